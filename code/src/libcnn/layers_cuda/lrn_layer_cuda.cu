// LRN launchers: 512 threads per block, one per output position.
#include "libcnn/layers_cuda/lrn_layer_cuda.h"

#include "libcnn/layers_cuda/lrn_kernel.h"

extern "C" int32_t cnn_lrn_forward_cudnn(const float* in, float* out, int32_t data_type, int32_t n,
                                         int32_t c, int32_t h, int32_t w, int32_t, int32_t,
                                         int32_t h_out, int32_t w_out, int32_t local_size,
                                         float alpha, float beta, qdev::cudaStream_t stream) {
  if (data_type != CNN_DT_FLT32) {
    CNN_LOG_STEP("data type not support", CNN_STATUS_NOT_SUPPORT);
    return CNN_STATUS_NOT_SUPPORT;
  }
  if (!cnn_dims_ok(n, c, h, w) || h_out < 0 || w_out < 0 || local_size <= 0)
    return CNN_STATUS_BAD_ARG;
  // The positions are those of the input planes the output shares.
  const int64_t positions = (int64_t)h_out * w_out;
  if (positions > (int64_t)h * w) return CNN_STATUS_BAD_ARG;
  if ((int64_t)n * c * h * w > 0 && (in == nullptr || out == nullptr))
    return CNN_STATUS_NULL_DEV_PTR;
  const lrn_cross_channel_kernel k{in, out, n, c, (int64_t)h * w, positions, (local_size - 1) >> 1,
                                   alpha / (float)local_size, beta};
  qdev::launch(qdev::dim3(cnn_blocks(positions, 512)), qdev::dim3(512), stream, k);
  return CNN_LAUNCH_RESULT("cnn_lrn_forward_kernel");
}

extern "C" int32_t cnn_lrn_forward_cuda_zip(const void*, int32_t data_type, int32_t n, int32_t c,
                                            int32_t h, int32_t w, int32_t n_out, int32_t c_out,
                                            int32_t h_out, int32_t w_out) {
  const bool same = n == n_out && c == c_out && h == h_out && w == w_out;
  return same && data_type == CNN_DT_FLT16 ? CNN_STATUS_OK : CNN_STATUS_BAD_ARG;
}
