// FlowWarp launcher: the upload of input 0, then 16 x 16 blocks over the
// pixels, one grid layer per image.
#include "libcnn/layers/layer_stream_copy.h"
#include "libcnn/layers_cuda/flow_warp_kernel.h"
#include "libcnn/layers_cuda/flow_warp_layer_cuda.h"
#include "libcuda/qdev_context.h"

namespace {

int32_t cuda_fail(qdev::cudaError_t e, const char* step) {
  const int32_t r = cnn_error_from_cuda(e);
  CNN_LOG_STEP(step, r);
  return r;
}

// Host data into the work buffer; the copy is complete on return, so the
// caller may reuse its host buffer at once.
int32_t upload(const cnn_layer* layer, void* dst, const void* src, size_t bytes) {
  const cuda_handle* h = layer->cuda_handle;
  if (h != nullptr && h->stream.stream_flag != 0) {
    qdev::cudaError_t e = qdev::cudaMemcpyAsync(dst, src, bytes, qdev::cudaMemcpyHostToDevice,
                                                cnn_layer_stream(layer));
    if (e != qdev::cudaSuccess) return cuda_fail(e, "stream copy failed");
    e = qdev::cudaStreamSynchronize(cnn_layer_stream(layer));
    if (e != qdev::cudaSuccess) return cuda_fail(e, "stream sync failed");
    return CNN_STATUS_OK;
  }
  const qdev::cudaError_t e = qdev::cudaMemcpy(dst, src, bytes, qdev::cudaMemcpyHostToDevice);
  if (e != qdev::cudaSuccess) return cuda_fail(e, "default stream copy failed");
  return CNN_STATUS_OK;
}

}  // namespace

extern "C" int32_t FlowWarpForward32_launch(flow_warp_instance* state, cnn_layer* layer) {
  if (state == nullptr || layer == nullptr || layer->input_blobs_num < 2 ||
      layer->input_blobs[0] == nullptr || layer->input_blobs[1] == nullptr)
    return CNN_STATUS_NULL_PTR;
  const cnn_blob* in = layer->input_blobs[0];
  const cnn_blob* flow = layer->input_blobs[1];
  cnn_blob* out = &layer->output_blobs[0];
  if (in->type != CNN_DT_FLT32) return CNN_STATUS_BAD_ARG;
  const int32_t n = out->shape[0], c = out->shape[1], h = out->shape[2], w = out->shape[3];
  if (!cnn_dims_ok(n, c, h, w) || in->shape[0] != n || in->shape[1] != c || in->shape[2] != h ||
      in->shape[3] != w || flow->shape[0] != n || flow->shape[1] != 2 || flow->shape[2] != h ||
      flow->shape[3] != w)
    return CNN_STATUS_BAD_ARG;
  const uint64_t bytes = (uint64_t)n * c * h * w * sizeof(float);
  const void* image = in->gpu_data;
  if (in->host_data != nullptr) {
    if (bytes > state->work_bytes || state->work.gpu_data == nullptr) return CNN_STATUS_BAD_ARG;
    const int32_t r = upload(layer, state->work.gpu_data, in->host_data, (size_t)bytes);
    if (r != CNN_STATUS_OK) return r;
    image = state->work.gpu_data;
  }
  if (bytes > 0 && (image == nullptr || out->gpu_data == nullptr || flow->gpu_data == nullptr))
    return CNN_STATUS_NULL_DEV_PTR;
  const qdev::dim3 grid(cnn_blocks(w, 16), cnn_blocks(h, 16), (uint32_t)n);
  qdev::launch(
      grid, qdev::dim3(16, 16), cnn_layer_stream(layer),
      FlowWarpForward32{static_cast<const float*>(image), static_cast<float*>(out->gpu_data),
                        static_cast<const float*>(flow->gpu_data), c, h, w});
  return CNN_LAUNCH_RESULT("cnn_flow_warp_forward_cuda_kernel failed");
}
