// Resize launcher: 32 x 8 blocks over the output plane, one grid layer per
// channel.
#include "libcnn/layers_cuda/resize_layer_cuda.h"

#include "libcnn/layers_cuda/resize_kernel.h"

extern "C" int32_t RESIZE_BILINEAR_F32_launch(const float* src, int32_t in_w, int32_t in_h,
                                              float* dst, int32_t out_w, int32_t out_h,
                                              int32_t channels, int32_t batch, int32_t in_pad_h,
                                              int32_t in_pad_w, int32_t out_pad_h,
                                              int32_t out_pad_w, qdev::cudaStream_t stream) {
  if (in_w <= 0 || in_h <= 0 || !cnn_dims_ok(batch, channels, out_h, out_w) || in_pad_h < 0 ||
      in_pad_w < 0 || out_pad_h < 0 || out_pad_w < 0)
    return CNN_STATUS_BAD_ARG;
  if ((int64_t)batch * channels * out_h * out_w == 0) return CNN_STATUS_OK;
  if (src == nullptr || dst == nullptr) return CNN_STATUS_NULL_DEV_PTR;
  const float sx = (float)in_w / (float)out_w, sy = (float)in_h / (float)out_h;
  const qdev::dim3 grid(cnn_blocks(out_w, 32), cnn_blocks(out_h, 8), (uint32_t)channels);
  qdev::launch(grid, qdev::dim3(32, 8), stream,
               RESIZE_BILINEAR_F32_KERNEL{src, dst, in_w, in_h, out_w, out_h, channels, batch,
                                          in_pad_h, in_pad_w, out_pad_h, out_pad_w, sx, sy});
  return CNN_LAUNCH_RESULT("RESIZE_BILINEAR_F32_KERNEL");
}
