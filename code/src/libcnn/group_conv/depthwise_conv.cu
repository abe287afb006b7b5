// Depthwise convolution launchers: the kernel by tap count (1, 9, 25 on the
// tiled templates when undilated, anything else on the default kernel), the
// channel-looping 3x3 kernels for bias-only layers that ask for them.
#include "libcnn/group_conv/depthwise_conv.h"

#include <cstdio>

namespace {

constexpr uint32_t kBlock = 128;

template <bool BIAS, bool RELU>
int32_t launch_family(dw_info d, const float* in, const float* filter, const float* bias,
                      float* out, qdev::cudaStream_t stream, const char* name) {
  const int32_t taps = d.kernel_h * d.kernel_w;
  const bool undilated = d.dilation_h == 1 && d.dilation_w == 1;
  dw_tile_rows4(d);
  const uint32_t blocks = cnn_blocks(taps > 121 ? d.out_count : d.thread_count, kBlock);
  const qdev::dim3 grid(blocks), block(kBlock);
  if (undilated && taps == 1) {
    qdev::launch(grid, block, stream,
                 depthwise_conv_fp32_kernel<1, BIAS, RELU>{d, in, filter, bias, out});
  } else if (undilated && taps == 9) {
    qdev::launch(grid, block, stream,
                 depthwise_conv_fp32_kernel<3, BIAS, RELU>{d, in, filter, bias, out});
  } else if (undilated && taps == 25) {
    qdev::launch(grid, block, stream,
                 depthwise_conv_fp32_kernel<5, BIAS, RELU>{d, in, filter, bias, out});
  } else {
    qdev::launch(grid, block, stream,
                 depthwise_conv_fp32_default_kernel<BIAS, RELU>{d, in, filter, bias, out,
                                                                d.kernel_h, taps});
  }
  return CNN_LAUNCH_RESULT(name);
}

}  // namespace

extern "C" int32_t dw_conv_bias_fp32(dw_info d, const float* in, const float* filter,
                                     const float* bias, float* out, int32_t channel_loop,
                                     qdev::cudaStream_t stream) {
  if (channel_loop == 0 || d.kernel_h * d.kernel_w != 9)
    return launch_family<true, false>(d, in, filter, bias, out, stream, "dw_conv_bias_fp32");
  if (dw_pairs_fit(d)) {
    dw_tile_pairs(d);
    const depthwise_conv_bias_const_pair_fp32_kernel k{d, in, filter, bias, out};
    qdev::launch(qdev::dim3(cnn_blocks(d.thread_count, kBlock)), qdev::dim3(kBlock), stream, k);
  } else {
    dw_tile_positions(d);
    const depthwise_conv_bias_const_fp32_kernel k{d, in, filter, bias, out};
    qdev::launch(qdev::dim3(cnn_blocks(d.thread_count, kBlock)), qdev::dim3(kBlock), stream, k);
  }
  return CNN_LAUNCH_RESULT("dw_conv_bias_fp32");
}

extern "C" int32_t dw_conv_bias_relu_fp32(dw_info d, const float* in, const float* filter,
                                          const float* bias, float* out, int32_t,
                                          qdev::cudaStream_t stream) {
  return launch_family<true, true>(d, in, filter, bias, out, stream, "dw_conv_bias_relu_fp32");
}

extern "C" int32_t dw_conv_fp32(dw_info d, const float* in, const float* filter,
                                const float* bias, float* out, int32_t,
                                qdev::cudaStream_t stream) {
  return launch_family<false, false>(d, in, filter, bias, out, stream, "dw_conv_fp32");
}

extern "C" int32_t dw_conv_relu_fp32(dw_info d, const float* in, const float* filter,
                                     const float* bias, float* out, int32_t,
                                     qdev::cudaStream_t stream) {
  return launch_family<false, true>(d, in, filter, bias, out, stream, "dw_conv_relu_fp32");
}

extern "C" int32_t depthwise_conv_fp32_entry(dw_info info, const float* in, const float* filter,
                                             int32_t has_bias, int32_t relu, const float* bias,
                                             float* out, int32_t channel_loop,
                                             qdev::cudaStream_t stream) {
  int32_t st;
  if (has_bias && relu)
    st = dw_conv_bias_relu_fp32(info, in, filter, bias, out, channel_loop, stream);
  else if (has_bias)
    st = dw_conv_bias_fp32(info, in, filter, bias, out, channel_loop, stream);
  else if (relu)
    st = dw_conv_relu_fp32(info, in, filter, bias, out, channel_loop, stream);
  else
    st = dw_conv_fp32(info, in, filter, bias, out, channel_loop, stream);
  if (st != CNN_STATUS_OK) CNN_LOG_STEP("depthwise_conv_fp32_entry failed", st);
  return st;
}

extern "C" int32_t depthwise_conv_entry(int32_t data_type, dw_info info, const float* in,
                                        const float* filter, int32_t has_bias, int32_t relu,
                                        const float* bias, float* out, int32_t channel_loop,
                                        qdev::cudaStream_t stream) {
  if (data_type == CNN_DT_FLT16) return CNN_STATUS_BAD_ARG;
  if (data_type != CNN_DT_FLT32) {
    CNN_LOG_MSG("data_type unsupport");
    return CNN_STATUS_BAD_ARG;
  }
  return depthwise_conv_fp32_entry(info, in, filter, has_bias, relu, bias, out, channel_loop,
                                   stream);
}

extern "C" int32_t depthwise_warm_up() {
  qdev::launch(qdev::dim3(1), qdev::dim3(1), nullptr, warm_up_kernel{});
  const int32_t st = CNN_LAUNCH_RESULT("warm_up_kernel");
  if (st != CNN_STATUS_OK) return st;
  const qdev::cudaError_t e = qdev::cudaDeviceSynchronize();
  return e == qdev::cudaSuccess ? CNN_STATUS_OK : cnn_error_from_cuda(e);
}
