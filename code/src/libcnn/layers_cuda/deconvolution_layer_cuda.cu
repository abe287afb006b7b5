// Deconvolution launchers: the gather fold over 256-thread blocks and the
// bias over 16 x 4 x 4 blocks.
#include "libcnn/layers_cuda/deconvolution_kernel.h"
#include "libcnn/layers_cuda/deconvolution_layer_cuda.h"

extern "C" int32_t col2im_dilated_launch(const float* columns, int32_t C, int32_t H, int32_t W,
                                         int32_t kh, int32_t kw, int32_t ph, int32_t pw,
                                         int32_t sh, int32_t sw, int32_t dh, int32_t dw,
                                         float* image, qdev::cudaStream_t stream) {
  if (!cnn_dims_ok(1, C, H, W) || kh <= 0 || kw <= 0 || sh <= 0 || sw <= 0 || ph < 0 || pw < 0 ||
      dh <= 0 || dw <= 0)
    return CNN_STATUS_BAD_ARG;
  const int64_t ekh = (int64_t)dh * (kh - 1) + 1, ekw = (int64_t)dw * (kw - 1) + 1;
  const int64_t hc = ((int64_t)H + 2LL * ph - ekh) / sh + 1;
  const int64_t wc = ((int64_t)W + 2LL * pw - ekw) / sw + 1;
  if (hc > INT32_MAX || wc > INT32_MAX) return CNN_STATUS_BAD_ARG;
  const col2im_geometry g{C, H, W, kh, kw, ph, pw, sh, sw, dh, dw, (int32_t)hc, (int32_t)wc};
  const int64_t count = (int64_t)C * H * W;
  if (count > 0 && (columns == nullptr || image == nullptr)) return CNN_STATUS_NULL_DEV_PTR;
  qdev::launch(qdev::dim3(cnn_blocks(count, 256)), qdev::dim3(256), stream,
               col2im_kernel{columns, image, g});
  return CNN_LAUNCH_RESULT("col2im_kernel");
}

extern "C" int32_t col2im_launch(const float* columns, int32_t C, int32_t H, int32_t W, int32_t kh,
                                 int32_t kw, int32_t ph, int32_t pw, int32_t sh, int32_t sw,
                                 float* image, qdev::cudaStream_t stream) {
  return col2im_dilated_launch(columns, C, H, W, kh, kw, ph, pw, sh, sw, 1, 1, image, stream);
}

extern "C" int32_t calc_bias_launch(const float* bias, int32_t C, int32_t H, int32_t W,
                                    float* image, qdev::cudaStream_t stream) {
  if (!cnn_dims_ok(1, C, H, W)) return CNN_STATUS_BAD_ARG;
  if ((int64_t)C * H * W > 0 && (bias == nullptr || image == nullptr))
    return CNN_STATUS_NULL_DEV_PTR;
  const qdev::dim3 grid(cnn_blocks(C, 16), cnn_blocks(H, 4), cnn_blocks(W, 4));
  qdev::launch(grid, qdev::dim3(16, 4, 4), stream, calc_bias_kernel{bias, image, C, H, W});
  return CNN_LAUNCH_RESULT("CNN_DECONV_calc_bias_gpu err");
}
