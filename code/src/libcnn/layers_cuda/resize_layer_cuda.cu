// Resize launcher: 32 x 8 blocks over the output plane, one grid layer per
// channel. Resample launcher: 128-thread blocks over the output elements.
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

extern "C" int32_t ResampleForward_launch(const cnn_blob* in, cnn_blob* out, const void*,
                                          qdev::cudaStream_t stream) {
  if (in == nullptr || out == nullptr) return CNN_STATUS_NULL_PTR;
  if (out->type == CNN_DT_FLT16) {
    CNN_LOG_STEP("not support fp16", CNN_STATUS_BAD_ARG);
    return CNN_STATUS_BAD_ARG;
  }
  if (out->type == CNN_DT_FLT32) {
    const int32_t n = out->shape[0], c = out->shape[1], oh = out->shape[2], ow = out->shape[3];
    const int32_t ih = in->shape[2], iw = in->shape[3];
    if (in->ndims != 4 || out->ndims != 4 || !cnn_dims_ok(n, c, oh, ow) || ih <= 0 || iw <= 0 ||
        in->shape[0] != n || in->shape[1] != c)
      return CNN_STATUS_BAD_ARG;
    const int64_t count = (int64_t)n * c * oh * ow;
    if (count > 0 && (in->gpu_data == nullptr || out->gpu_data == nullptr))
      return CNN_STATUS_NULL_DEV_PTR;
    const float fx = (float)iw / (float)ow, fy = (float)ih / (float)oh;
    qdev::launch(qdev::dim3(cnn_blocks(count, 128)), qdev::dim3(128), stream,
                 ResampleForward{static_cast<const float*>(in->gpu_data),
                                 static_cast<float*>(out->gpu_data), count, ih, iw, oh, ow, fy,
                                 fx});
  }
  return CNN_LAUNCH_RESULT("cnn_resample_forward_kernel failed");
}
