// Sliding-window pooling launchers: 32 x 4 blocks over the output plane,
// one grid layer per channel; the reorder one grid row per output image.
#include "libcnn/layers_cuda/asi_pooling_kernel.h"
#include "libcnn/layers_cuda/asi_pooling_layer_cuda.h"

namespace {

int32_t type_refused(int32_t data_type) {
  if (data_type == CNN_DT_FLT32) return CNN_STATUS_OK;
  CNN_LOG_STEP("asi pooling data type not support", CNN_STATUS_NOT_SUPPORT);
  return CNN_STATUS_NOT_SUPPORT;
}

int32_t isqrt(int32_t v) {
  int32_t s = 0;
  while ((int64_t)(s + 1) * (s + 1) <= v) ++s;
  return s;
}

}  // namespace

extern "C" int32_t cnn_max_pooling_forward_asi_launch(
    const float* input, float* output, int32_t, int32_t mode, int32_t, int32_t c, int32_t h_in,
    int32_t w_in, int32_t n_out, int32_t c_out, int32_t h_out, int32_t w_out, int32_t kh,
    int32_t kw, int32_t sh, int32_t sw, int32_t ph, int32_t pw, const int32_t* col_offsets,
    const int32_t* row_offsets, int32_t data_type, qdev::cudaStream_t stream) {
  int32_t r = type_refused(data_type);
  if (r != CNN_STATUS_OK) return r;
  if (!cnn_dims_ok(n_out, c, h_in, w_in) || c_out < 0 || h_out < 0 || w_out < 0 || kh <= 0 ||
      kw <= 0 || sh <= 0 || sw <= 0 || ph < 0 || pw < 0 || c_out > c)
    return CNN_STATUS_BAD_ARG;
  const asi_pool_geometry g{n_out, c, h_in, w_in, h_out, w_out, kh, kw, sh, sw, ph, pw};
  const qdev::dim3 grid(cnn_blocks(w_out, 32), cnn_blocks(h_out, 4), (uint32_t)c_out);
  const qdev::dim3 block(32, 4);
  if (mode == 0) {
    if ((int64_t)sh * sw > 64) return CNN_STATUS_BAD_ARG;
    if (input == nullptr || output == nullptr || col_offsets == nullptr || row_offsets == nullptr)
      return CNN_STATUS_NULL_DEV_PTR;
    qdev::launch(grid, block, stream,
                 cnn_max_pooling_forward_kernel_asi{input, output, col_offsets, row_offsets, g});
  } else if (mode == 2) {
    if (input == nullptr || output == nullptr) return CNN_STATUS_NULL_DEV_PTR;
    qdev::launch(grid, block, stream, cnn_gav_pooling_forward_kernel_asi{input, output, g});
  }
  return CNN_LAUNCH_RESULT("CNN_pooling_layer_forward_kernel");
}

extern "C" int32_t cnn_pooling_shape_data_asi_launch(const float* input, float* output, int32_t,
                                                     int32_t s2, int32_t images, int32_t c,
                                                     int32_t h, int32_t w, int32_t sh, int32_t sw,
                                                     int32_t data_type, qdev::cudaStream_t stream) {
  int32_t r = type_refused(data_type);
  if (r != CNN_STATUS_OK) return r;
  const int32_t s = isqrt(s2);
  if (!cnn_dims_ok(images, c, h, w) || s2 < 0 || s < 1 || sh <= 0 || sw <= 0 ||
      (int64_t)s * s * sh * sw < images)
    return CNN_STATUS_BAD_ARG;
  if (input == nullptr || output == nullptr) return CNN_STATUS_NULL_DEV_PTR;
  const int64_t P = (int64_t)c * h * w;
  qdev::launch(qdev::dim3(cnn_blocks(P, 64), (uint32_t)images), qdev::dim3(64), stream,
               cnn_pooling_shape_data_kernel_asi{input, output, s, sh, sw, P});
  return CNN_LAUNCH_RESULT("CNN_pooling_layer_forward_kernel");
}
