/*
 * Wraps the runtime's copy and fill calls for layers: the context's stream flag picks the
 * asynchronous call on the layer's stream or the plain call, and a failure is translated to a
 * library status and logged.
 */
#include "libcnn/layers/layer_stream_copy.h"

#include "libcnn/net/cnn_log.h"
#include "libcuda/qdev_context.h"
#include "libcuda/qdev_status.h"

namespace {

// A null layer or context counts as no stream, so the plain calls serve it.
bool uses_stream(const cnn_layer* layer) {
  return layer != nullptr && layer->cuda_handle != nullptr &&
         layer->cuda_handle->stream.stream_flag != 0;
}

}  // namespace

qdev::cudaStream_t cnn_layer_stream(const cnn_layer* layer) {
  return layer != nullptr && layer->cuda_handle != nullptr
             ? layer->cuda_handle->stream.qor_stream_handle
             : nullptr;
}

// On the stream path OK means the copy was queued; src and dst must stay valid until the stream
// has run it.
int32_t cnn_layer_copy(const cnn_layer* layer, void* dst, const void* src, size_t bytes) {
  if (bytes == 0) return CNN_STATUS_OK;
  const bool on_stream = uses_stream(layer);
  const qdev::cudaError_t e =
      on_stream ? qdev::cudaMemcpyAsync(dst, src, bytes, qdev::cudaMemcpyDeviceToDevice,
                                        cnn_layer_stream(layer))
                : qdev::cudaMemcpy(dst, src, bytes, qdev::cudaMemcpyDeviceToDevice);
  if (e == qdev::cudaSuccess) return CNN_STATUS_OK;
  const int32_t r = cnn_error_from_cuda(e);
  CNN_LOG_STEP(on_stream ? "stream copy failed" : "default stream copy failed", r);
  return r;
}

// Zero bytes return OK before dst is used.
int32_t cnn_layer_clear(const cnn_layer* layer, void* dst, size_t bytes, const char* fail_text) {
  if (bytes == 0) return CNN_STATUS_OK;
  const qdev::cudaError_t e = uses_stream(layer)
                                  ? qdev::cudaMemsetAsync(dst, 0, bytes, cnn_layer_stream(layer))
                                  : qdev::cudaMemset(dst, 0, bytes);
  if (e == qdev::cudaSuccess) return CNN_STATUS_OK;
  const int32_t r = cnn_error_from_cuda(e);
  CNN_LOG_STEP(fail_text, r);
  return r;
}
