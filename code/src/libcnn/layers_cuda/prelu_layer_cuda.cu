// PReLU launchers: per-channel planes of floats, one int8 code per thread.
#include "libcnn/layers_cuda/prelu_layer_cuda.h"

#include "libcnn/layers_cuda/prelu_kernel.h"

extern "C" int32_t CNN_PRELU_nchw_launch(const float* in, float* out, const float* slope,
                                         int32_t n, int32_t c, int32_t hw,
                                         int32_t channel_stride, int32_t data_type,
                                         qdev::cudaStream_t stream) {
  if (data_type != CNN_DT_FLT32) return CNN_STATUS_BAD_ARG;
  if (n < 0 || c < 0 || hw < 0 || channel_stride < 0) return CNN_STATUS_BAD_ARG;
  if ((int64_t)n * c * hw > 0 && (in == nullptr || out == nullptr || slope == nullptr))
    return CNN_STATUS_NULL_DEV_PTR;
  const prelu_nchw_kernel k{in, out, slope, n, c, hw, channel_stride};
  qdev::launch(qdev::dim3(cnn_blocks(hw, 256), (uint32_t)c), qdev::dim3(256), stream, k);
  return CNN_LAUNCH_RESULT("CNN_PRELU_nchw_kernel");
}

extern "C" int32_t CNN_PRELU_QUANTI_launch(const int8_t* in, int8_t* out, const float* slope,
                                           int32_t n, int32_t c, int32_t hw, int32_t pos_shift,
                                           int32_t neg_shift, int32_t ext,
                                           qdev::cudaStream_t stream, int32_t vec_align) {
  if (n < 0 || c < 0 || hw < 0) return CNN_STATUS_BAD_ARG;
  const int32_t lanes = vec_align == CNN_VEC_ALIGN_32 ? 32 : (vec_align == CNN_VEC_ALIGN_4 ? 4 : 1);
  const int64_t padded_c = cnn_round_up(c, lanes);
  const int64_t count = (int64_t)n * padded_c * hw;
  if (count > 0 && (in == nullptr || out == nullptr || slope == nullptr))
    return CNN_STATUS_NULL_DEV_PTR;
  if (padded_c > INT32_MAX) return CNN_STATUS_BAD_ARG;
  const prelu_int8_kernel k{in,    out,   slope, count,
                            hw,    c,     (int32_t)padded_c,
                            lanes, cnn_pow2f(pos_shift), cnn_pow2f(neg_shift), ext};
  // An empty buffer still gets one block.
  const int64_t blocks = count > 0 ? (count - 1) / 128 + 1 : 1;
  qdev::launch(qdev::dim3(blocks > INT32_MAX ? 0u : (uint32_t)blocks), qdev::dim3(128), stream, k);
  return CNN_LAUNCH_RESULT("CNN_PRELU_QUANTI_kernel");
}
