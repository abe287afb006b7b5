// Pooling launchers: 32 x 4 thread blocks over the output plane, one grid
// layer per channel (fp32) or 4-channel group (int8 vec4). An empty output
// is a grid without blocks, which the launch reports.
#include <cmath>

#include "libcnn/layers_cuda/pooling_kernel.h"
#include "libcnn/layers_cuda/pooling_layer_cuda.h"

namespace {

const qdev::dim3 kBlock(32, 4);

qdev::dim3 pool_grid(int32_t w_out, int32_t h_out, int64_t planes) {
  return qdev::dim3(cnn_blocks(w_out, 32), cnn_blocks(h_out, 4),
                    planes > 0 && planes <= INT32_MAX ? (uint32_t)planes : 0u);
}

bool geometry_ok(int32_t n, int32_t c, int32_t h_in, int32_t w_in, int32_t kh, int32_t kw,
                 int32_t sh, int32_t sw, int32_t ph, int32_t pw) {
  return cnn_dims_ok(n, c, h_in, w_in) && kh > 0 && kw > 0 && sh > 0 && sw > 0 && ph >= 0 &&
         pw >= 0;
}

bool empty(int32_t n, int32_t c_out, int32_t h_out, int32_t w_out) {
  return n <= 0 || c_out <= 0 || h_out <= 0 || w_out <= 0;
}

}  // namespace

extern "C" int32_t cnn_pooling_forward_cuda(const void* input, void* output, float* mask, int32_t,
                                            int32_t n, int32_t c, int32_t h_in, int32_t w_in,
                                            int32_t, int32_t c_out, int32_t h_out, int32_t w_out,
                                            int32_t kh, int32_t kw, int32_t sh, int32_t sw,
                                            int32_t ph, int32_t pw, int32_t, int32_t,
                                            int32_t data_type, qdev::cudaStream_t stream) {
  if (data_type != CNN_DT_FLT32 && data_type != CNN_DT_INT8 && data_type != CNN_DT_FLT16)
    return CNN_STATUS_BAD_ARG;
  // No fp16 kernel: refused rather than leaving the output unwritten.
  if (data_type == CNN_DT_FLT16 || (data_type == CNN_DT_INT8 && mask != nullptr)) {
    CNN_LOG_STEP("not implement", CNN_STATUS_NOT_SUPPORT);
    return CNN_STATUS_NOT_SUPPORT;
  }
  if (!geometry_ok(n, c, h_in, w_in, kh, kw, sh, sw, ph, pw)) return CNN_STATUS_BAD_ARG;
  if (!empty(n, c_out, h_out, w_out) && (input == nullptr || output == nullptr))
    return CNN_STATUS_NULL_DEV_PTR;
  if (data_type == CNN_DT_FLT32) {
    const pool_geometry g{n, c, h_in, w_in, h_out, w_out, kh, kw, sh, sw, ph, pw};
    const qdev::dim3 grid = pool_grid(w_out, h_out, c_out);
    const float* x = static_cast<const float*>(input);
    float* y = static_cast<float*>(output);
    if (mask != nullptr) {
      qdev::launch(grid, kBlock, stream, max_pool_fp32_kernel<true>{x, y, mask, g});
    } else {
      qdev::launch(grid, kBlock, stream, max_pool_fp32_kernel<false>{x, y, nullptr, g});
    }
  } else {
    const int32_t c4 = (int32_t)(cnn_round_up(c, 4) / 4);
    const pool_geometry g{n, c4, h_in, w_in, h_out, w_out, kh, kw, sh, sw, ph, pw};
    qdev::launch(pool_grid(w_out, h_out, cnn_round_up(c_out, 4) / 4), kBlock, stream,
                 max_pool_int8_vec_kernel{static_cast<const int8_t*>(input),
                                          static_cast<int8_t*>(output), g});
  }
  return CNN_LAUNCH_RESULT("CNN_pooling_layer_forward_kernel");
}

namespace {

int32_t ave_pool_int8(const int8_t* input, int8_t* output, int32_t n, int32_t c, int32_t h_in,
                      int32_t w_in, int32_t c_out, int32_t h_out, int32_t w_out, int32_t kh,
                      int32_t kw, int32_t sh, int32_t sw, int32_t ph, int32_t pw, int32_t shift,
                      qdev::cudaStream_t stream, int32_t ext, int32_t vec) {
  if (!geometry_ok(n, c, h_in, w_in, kh, kw, sh, sw, ph, pw)) return CNN_STATUS_BAD_ARG;
  if (!empty(n, c_out, h_out, w_out) && (input == nullptr || output == nullptr))
    return CNN_STATUS_NULL_DEV_PTR;
  const int32_t groups = (int32_t)(cnn_round_up(c, vec) / vec);
  const pool_geometry g{n, groups, h_in, w_in, h_out, w_out, kh, kw, sh, sw, ph, pw};
  const ave_pool_int8_vec_kernel k{input, output, g, powf(2.0f, (float)shift), ext, vec};
  qdev::launch(pool_grid(w_out, h_out, cnn_round_up(c_out, vec) / vec), kBlock, stream, k);
  return CNN_STATUS_OK;
}

}  // namespace

extern "C" int32_t cnn_ave_pooling_forward_cuda(const int8_t* input, int8_t* output, int32_t n,
                                                int32_t c, int32_t h_in, int32_t w_in, int32_t,
                                                int32_t c_out, int32_t h_out, int32_t w_out,
                                                int32_t kh, int32_t kw, int32_t sh, int32_t sw,
                                                int32_t ph, int32_t pw, int32_t shift,
                                                qdev::cudaStream_t stream, int32_t ext) {
  const int32_t r = ave_pool_int8(input, output, n, c, h_in, w_in, c_out, h_out, w_out, kh, kw, sh,
                                  sw, ph, pw, shift, stream, ext, 4);
  if (r != CNN_STATUS_OK) return r;
  return CNN_LAUNCH_RESULT("cnn_ave_pooling_forward_cuda");
}

extern "C" int32_t cnn_ave_pooling_forward_cudnn_tensor_core(
    const int8_t* input, int8_t* output, int32_t n, int32_t c, int32_t h_in, int32_t w_in,
    int32_t c_out, int32_t h_out, int32_t w_out, int32_t kh, int32_t kw, int32_t sh, int32_t sw,
    int32_t ph, int32_t pw, int32_t shift, qdev::cudaStream_t stream, int32_t ext) {
  const int32_t r = ave_pool_int8(input, output, n, c, h_in, w_in, c_out, h_out, w_out, kh, kw, sh,
                                  sw, ph, pw, shift, stream, ext, 32);
  if (r != CNN_STATUS_OK) return r;
  return CNN_LAUNCH_RESULT("cnn_ave_pooling_forward_cudnn_tensor_core");
}

extern "C" int32_t cnn_pooling_forward_cuda_unsupported(const void*, void*, int32_t, int32_t,
                                                        int32_t, int32_t, int32_t, int32_t, int32_t,
                                                        int32_t, int32_t, int32_t, int32_t, int32_t,
                                                        int32_t, int32_t, int32_t, int32_t,
                                                        int32_t data_type) {
  if (data_type != CNN_DT_FLT16) return CNN_STATUS_BAD_ARG;
  CNN_LOG_STEP("not implement", CNN_STATUS_NOT_SUPPORT);
  return CNN_STATUS_NOT_SUPPORT;
}
