// Convolution epilogues and the int8 tensor-core reorders.
#include "libcnn/layers_cuda/convolution_layer_cuda.h"

#include <cstdio>

#include "libcnn/layers_cuda/conv_epilogue_kernel.h"

namespace {

// fp32 only; fp16 is named as unsupported on this architecture.
int32_t pair_type_ok(int32_t data_type) {
  if (data_type == CNN_DT_FLT32) return CNN_STATUS_OK;
  if (data_type == CNN_DT_FLT16) std::printf("arch not support fp16\n");
  return CNN_STATUS_BAD_ARG;
}

int32_t run_pairs(const float* in, float* out, const float* bias, int64_t HW, int64_t C, int64_t N,
                  int32_t mode, float slope, qdev::cudaStream_t stream, const char* name) {
  const int64_t total = HW * C * N;
  const int64_t pairs = (total + 1) / 2;
  if (pairs == 0) return CNN_STATUS_OK;
  const conv_pair_kernel k{in, out, bias, total, HW, C, mode, slope};
  qdev::launch(qdev::dim3(cnn_blocks(pairs, 256)), qdev::dim3(256), stream, k);
  return CNN_LAUNCH_RESULT(name);
}

}  // namespace

namespace {

int32_t addbias(float* data, const float* bias, int32_t HW, int32_t C, int32_t N,
                int32_t data_type, bool relu, qdev::cudaStream_t stream, const char* name) {
  if (data_type != CNN_DT_FLT32) {
    if (data_type != CNN_DT_FLT16) std::printf("data type not support\n");
    return CNN_STATUS_BAD_ARG;
  }
  if ((int64_t)HW * C * N == 0) return CNN_STATUS_OK;
  const conv_addbias_kernel k{data, bias, HW, C, N, relu};
  qdev::launch(qdev::dim3(cnn_blocks(HW, 16), cnn_blocks(C, 16)), qdev::dim3(16, 16), stream, k);
  return CNN_LAUNCH_RESULT(name);
}

}  // namespace

extern "C" int32_t CNN_CONV_addbias_cuda(float* data, const float* bias, int32_t HW, int32_t C,
                                         int32_t N, int32_t data_type, qdev::cudaStream_t stream) {
  return addbias(data, bias, HW, C, N, data_type, false, stream, "CNN_CONV_addbias_kernel");
}

extern "C" int32_t CNN_CONV_addbias_with_relu_cuda(float* data, const float* bias, int32_t HW,
                                                   int32_t C, int32_t N, int32_t data_type,
                                                   qdev::cudaStream_t stream) {
  return addbias(data, bias, HW, C, N, data_type, true, stream,
                 "CNN_CONV_addbias_with_relu_cuda");
}

extern "C" int32_t CNN_CONV_addbias_int8_cuda(float* out, const float* bias, const float* alpha,
                                              int32_t HW, int32_t C, int32_t N, int32_t shift,
                                              const int32_t* acc, int32_t has_bias,
                                              int32_t alpha_flag, qdev::cudaStream_t stream) {
  const int64_t total = (int64_t)HW * C * N;
  if (total == 0) return CNN_STATUS_OK;
  const float scale = (float)(1.0 / (double)(1u << ((uint32_t)shift % 32u)));
  const conv_int8_acc_kernel k{out,   acc, has_bias ? bias : nullptr, alpha_flag ? alpha : nullptr,
                               scale, HW,  C,  cnn_round_up(C, 4),     total};
  qdev::launch(qdev::dim3(cnn_blocks(total, 512)), qdev::dim3(512), stream, k);
  return CNN_LAUNCH_RESULT("CNN_CONV_addbias_kernel");
}

extern "C" int32_t CNN_CONV_relu_bias_cuda(float* in, float* out, const float* bias,
                                           int32_t data_type, int32_t HW, int32_t C, int32_t N,
                                           int32_t relu, qdev::cudaStream_t stream, float slope) {
  const int32_t st = pair_type_ok(data_type);
  if (st != CNN_STATUS_OK) return st;
  if (relu != 0 && relu != 1) {
    std::printf("param set failure\n");
    return CNN_STATUS_BAD_ARG;
  }
  const int32_t mode =
      relu == 0 ? CONV_PAIR_BIAS : (slope == 0.0f ? CONV_PAIR_BIAS_RELU : CONV_PAIR_BIAS_LEAKY);
  // Without the ReLU the bias is added in place.
  return run_pairs(in, relu == 0 ? in : out, bias, HW, C, N, mode, slope, stream,
                   "CNN_activation_relu_forward_kernel");
}

extern "C" int32_t CNN_CONV_relu_cuda(const float* in, float* out, int32_t data_type, int32_t HW,
                                      int32_t C, int32_t N, qdev::cudaStream_t stream,
                                      float slope) {
  const int32_t st = pair_type_ok(data_type);
  if (st != CNN_STATUS_OK) return st;
  return run_pairs(in, out, nullptr, HW, C, N, slope == 0.0f ? CONV_PAIR_RELU : CONV_PAIR_LEAKY,
                   slope, stream, "CNN_CONV_relu_cuda");
}

extern "C" int32_t CNN_CONV_Reorder_filter_cuda_v2(const int8_t* src, int8_t* dst,
                                                   cnn_conv_filter_dims dims,
                                                   qdev::cudaStream_t stream) {
  const int64_t chunks = (int64_t)dims.c32 * dims.r * dims.s;
  if (dims.k32 <= 0 || chunks <= 0) return CNN_STATUS_OK;
  const conv_reorder_filter_kernel k{src, dst, dims.k32, chunks};
  qdev::launch(qdev::dim3(cnn_blocks(dims.k32, 128), (uint32_t)chunks), qdev::dim3(128), stream,
               k);
  return CNN_LAUNCH_RESULT("CNN_CONV_Reorder_filter_cuda");
}

extern "C" int32_t CNN_CONV_Reorder_bias_cuda(const float* src, float* dst,
                                              cnn_conv_filter_dims dims,
                                              qdev::cudaStream_t stream) {
  if (dims.k32 <= 0) return CNN_STATUS_OK;
  const conv_reorder_bias_kernel k{src, dst, dims.k32, dims.k32};
  qdev::launch(qdev::dim3(cnn_blocks(dims.k32, 128)), qdev::dim3(128), stream, k);
  return CNN_LAUNCH_RESULT("CNN_CONV_Reorder_filter_cuda");
}

extern "C" int32_t CNN_CONV_toC32RSK32_cuda(const int8_t* src, int8_t* dst, int32_t Kp, int32_t Cp,
                                            int32_t R, int32_t S, int32_t K, int32_t C,
                                            qdev::cudaStream_t stream) {
  // The grid covers whole groups of 32 on both channel axes, and the
  // source channels must fit inside them.
  if (Kp % 32 != 0 || Cp % 32 != 0 || K < 0 || C < 0 || K > Kp || C > Cp || R < 0 || S < 0) {
    CNN_LOG_CODE(CNN_STATUS_BAD_ARG);
    return CNN_STATUS_BAD_ARG;
  }
  const conv_c32rsk32_kernel k{src, dst, Kp, (int64_t)R * S, K, C};
  qdev::launch(qdev::dim3((uint32_t)(Cp / 32), (uint32_t)(R * S), (uint32_t)Kp), qdev::dim3(32),
               stream, k);
  return CNN_LAUNCH_RESULT("toC_32RSK32_native_kerenl");
}
