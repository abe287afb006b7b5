// Axis swap launcher: 256 threads a block, one per element.
#include "libcnn/layers_cuda/shape_layer_cuda.h"
#include "libcnn/net/cnn_log.h"

extern "C" {

int32_t cnn_axis_swap_launch(const float* src, float* dst, int32_t n, int32_t c, int32_t w,
                             qdev::cudaStream_t stream) {
  if (src == nullptr || dst == nullptr) return CNN_STATUS_NULL_DEV_PTR;
  const int64_t count = (int64_t)n * c * w;
  if (count <= 0) return CNN_STATUS_OK;
  qdev::launch(qdev::dim3(cnn_blocks(count, 256)), qdev::dim3(256), stream,
               cnn_axis_swap_kernel{src, dst, n, c, w});
  return CNN_LAUNCH_RESULT("cnn_axis_swap_forward_cuda failed");
}

int32_t cnn_axis_swap_forward_cuda(const float* src, float* dst, int32_t n, int32_t c, int32_t w,
                                   qdev::cudaStream_t stream) {
  return cnn_axis_swap_launch(src, dst, n, c, w, stream);
}

}  // extern "C"
