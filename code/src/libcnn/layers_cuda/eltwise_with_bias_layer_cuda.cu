// EltwiseWithBias launchers: fp32 one element per thread in blocks of 128,
// int8 one byte per thread in blocks of 512; host references as plain loops
// over the same integer rule.
#include "libcnn/layers_cuda/eltwise_bias_kernel.h"
#include "libcnn/layers_cuda/eltwise_with_bias_layer_cuda.h"
#include "libcnn/net/cnn_log.h"

namespace {

constexpr int32_t kModeSum = 1;

// Each pointer has its own line, so the log tells which one was null.
int32_t null_check(const void* x0, const void* x1, const void* w0, const void* w1, const void* bias,
                   const void* out) {
  const int32_t st = CNN_STATUS_NULL_PTR;
  if (x0 == nullptr) return CNN_LOG_STEP("invalid data ptr", st), st;
  if (x1 == nullptr) return CNN_LOG_STEP("invalid data ptr", st), st;
  if (w0 == nullptr) return CNN_LOG_STEP("invalid data ptr", st), st;
  if (w1 == nullptr) return CNN_LOG_STEP("invalid data ptr", st), st;
  if (bias == nullptr) return CNN_LOG_STEP("invalid data ptr", st), st;
  if (out == nullptr) return CNN_LOG_STEP("invalid data ptr", st), st;
  return CNN_STATUS_OK;
}

// Only the sum has a kernel; other modes are refused with the output untouched.
int32_t not_sum() {
  CNN_LOG_STEP("not implement", CNN_STATUS_NOT_SUPPORT);
  return CNN_STATUS_NOT_SUPPORT;
}

template <int L>
int32_t launch_packed(int32_t mode, int32_t n, int32_t c, int32_t h, int32_t w, const int8_t* x0,
                      const int8_t* x1, const float* w0, const float* w1, const float* bias,
                      int8_t* out, float s0, float s1, float sb, float so, int32_t ext,
                      qdev::cudaStream_t stream, const char* name) {
  const int32_t r = null_check(x0, x1, w0, w1, bias, out);
  if (r != CNN_STATUS_OK) return r;
  if (mode != kModeSum) return not_sum();
  const int64_t HW = (int64_t)h * w, CL = cnn_round_up(c, L) / L;
  const int64_t bytes = (int64_t)n * CL * L * HW;
  const channel_affine_int8_kernel<L, 1> k{x0, x1, w0,    w1, bias, out, s0, s1,
                                           sb, so, bytes, c,  CL,   HW,  ext};
  qdev::launch(qdev::dim3(cnn_blocks(bytes, 512)), qdev::dim3(512), stream, k);
  return CNN_LAUNCH_RESULT(name);
}

// Host loop of the integer rule over a layout of L lanes per cell.
int32_t host_sum(int64_t L, int32_t mode, int32_t n, int32_t c, int32_t h, int32_t w,
                 const int8_t* x0, const int8_t* x1, const int8_t* w0, const int8_t* w1,
                 const int8_t* bias, int32_t* out) {
  const int32_t r = null_check(x0, x1, w0, w1, bias, out);
  if (r != CNN_STATUS_OK) return r;
  if (mode != kModeSum) return not_sum();
  if (!cnn_dims_ok(n, c, h, w)) return CNN_STATUS_BAD_ARG;
  const int64_t HW = (int64_t)h * w, CL = cnn_round_up(c, L) / L;
  const int64_t total = (int64_t)n * CL * L * HW;
  for (int64_t i = 0; i < total; ++i) {
    const int64_t ch = cnn_lane_channel(i, L, CL, HW);
    out[i] = ch < c ? ewb_int8_value(x0[i], x1[i], w0[ch], w1[ch], bias[ch]) : 0;
  }
  return CNN_STATUS_OK;
}

}  // namespace

extern "C" {

int32_t EltwiseWithBiasLayerForward_sum_launch(int32_t mode, int32_t n, int32_t c, int32_t h,
                                               int32_t w, const float* x0, const float* x1,
                                               const float* w0, const float* w1, const float* bias,
                                               float* output, qdev::cudaStream_t stream) {
  const int32_t r = null_check(x0, x1, w0, w1, bias, output);
  if (r != CNN_STATUS_OK) return r;
  if (mode != kModeSum) return not_sum();
  const int64_t HW = (int64_t)h * w, total = (int64_t)n * c * HW;
  const ewb_fp32_kernel k{x0, x1, w0, w1, bias, output, total, c, HW};
  qdev::launch(qdev::dim3(cnn_blocks(total, 128)), qdev::dim3(128), stream, k);
  return CNN_LAUNCH_RESULT("EltwiseWithBiasLayerForward_sum_kernel");
}

int32_t EltwiseWithBiasLayerForward_NC4HW4_int8_sum_launch(
    int32_t mode, int32_t n, int32_t c, int32_t h, int32_t w, const int8_t* x0, const int8_t* x1,
    const float* w0, const float* w1, const float* bias, int8_t* output, float s0, float s1,
    float sb, float s_out, int32_t ext, qdev::cudaStream_t stream) {
  return launch_packed<4>(mode, n, c, h, w, x0, x1, w0, w1, bias, output, s0, s1, sb, s_out, ext,
                          stream, "EltwiseWithBiasLayerForward_NC4HW4_int8_sum_kernel");
}

int32_t EltwiseWithBiasLayerForward_NC32HW32_int8_sum_launch(
    int32_t mode, int32_t n, int32_t c, int32_t h, int32_t w, const int8_t* x0, const int8_t* x1,
    const float* w0, const float* w1, const float* bias, int8_t* output, float s0, float s1,
    float sb, float s_out, int32_t ext, qdev::cudaStream_t stream) {
  return launch_packed<32>(mode, n, c, h, w, x0, x1, w0, w1, bias, output, s0, s1, sb, s_out, ext,
                           stream, "EltwiseWithBiasLayerForward_NC32HW32_int8_sum_kernel");
}

int32_t EltwiseWithBiasLayerForward_int8_sum_launch(int32_t mode, int32_t n, int32_t c, int32_t h,
                                                    int32_t w, const int8_t* x0, const int8_t* x1,
                                                    const int8_t* w0, const int8_t* w1,
                                                    const int8_t* bias, int32_t* output,
                                                    qdev::cudaStream_t stream) {
  const int32_t r = null_check(x0, x1, w0, w1, bias, output);
  if (r != CNN_STATUS_OK) return r;
  if (mode != kModeSum) return not_sum();
  const int64_t HW = (int64_t)h * w, total = (int64_t)n * c * HW;
  const ewb_int8_plain_kernel k{x0, x1, w0, w1, bias, output, total, c, HW};
  qdev::launch(qdev::dim3(cnn_blocks(total, 512)), qdev::dim3(512), stream, k);
  return CNN_LAUNCH_RESULT("EltwiseWithBiasLayerForward_int8_sum_kernel");
}

int32_t EltwiseWithBiasLayerForward_sum_cpu(int32_t mode, int32_t n, int32_t c, int32_t h,
                                            int32_t w, const int8_t* x0, const int8_t* x1,
                                            const int8_t* w0, const int8_t* w1, const int8_t* bias,
                                            int32_t* output) {
  return host_sum(1, mode, n, c, h, w, x0, x1, w0, w1, bias, output);
}

int32_t EltwiseWithBiasLayerForward_NC4HW4_int8_sum_cpu(int32_t mode, int32_t n, int32_t c,
                                                        int32_t h, int32_t w, const int8_t* x0,
                                                        const int8_t* x1, const int8_t* w0,
                                                        const int8_t* w1, const int8_t* bias,
                                                        int32_t* output) {
  return host_sum(4, mode, n, c, h, w, x0, x1, w0, w1, bias, output);
}

int32_t EltwiseWithBiasLayerForward_NC32HW32_int8_sum_cpu(int32_t mode, int32_t n, int32_t c,
                                                          int32_t h, int32_t w, const int8_t* x0,
                                                          const int8_t* x1, const int8_t* w0,
                                                          const int8_t* w1, const int8_t* bias,
                                                          int32_t* output) {
  return host_sum(32, mode, n, c, h, w, x0, x1, w0, w1, bias, output);
}

}  // extern "C"
