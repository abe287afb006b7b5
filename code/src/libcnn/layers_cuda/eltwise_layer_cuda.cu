// Element-wise combination launchers: 128 threads per block, one output
// element (fp32), one 4-byte group (vec4) or one byte (vec32) per thread.
#include "libcnn/layers_cuda/eltwise_kernel.h"
#include "libcnn/layers_cuda/eltwise_layer_cuda.h"
#include "libcnn/net/cnn_types.h"

namespace {

// Checks of the fp32 launchers after the input count: fp16 is refused, and
// other types have no kernel. Returns 0 when the launch is to go ahead.
int32_t fp32_type_check(int32_t data_type, int32_t* status) {
  if (data_type == CNN_DT_FLT16) {
    CNN_LOG_STEP("not support fp16", CNN_STATUS_BAD_ARG);
    *status = CNN_STATUS_BAD_ARG;
    return 1;
  }
  if (data_type != CNN_DT_FLT32) {
    CNN_LOG_STEP("not implement", CNN_STATUS_NOT_SUPPORT);
    *status = CNN_STATUS_NOT_SUPPORT;
    return 1;
  }
  return 0;
}

// Sum and product take 2 to kEltwiseMaxFloatInputs inputs, then the type checks.
int32_t fp32_count_type_check(int32_t N, int32_t data_type, int32_t* status) {
  if (N < 2 || N > kEltwiseMaxFloatInputs) {
    CNN_LOG_STEP("eltwise blob_num not support", CNN_STATUS_NOT_SUPPORT);
    *status = CNN_STATUS_NOT_SUPPORT;
    return 1;
  }
  return fp32_type_check(data_type, status);
}

template <int Op>
int32_t launch_fp32(const void* const* inputs, void* output, const float* coeff, int32_t fused,
                    const float* scale, const float* shift, float* second, int32_t n, int32_t c,
                    int32_t hw, int32_t N, qdev::cudaStream_t stream, const char* name) {
  if (inputs == nullptr || output == nullptr || (Op == ELTWISE_SUM && coeff == nullptr) ||
      (Op != ELTWISE_PROD && fused != 0 &&
       (scale == nullptr || shift == nullptr || second == nullptr)))
    return CNN_STATUS_NULL_DEV_PTR;
  eltwise_fp32_kernel<Op> k{};
  for (int i = 0; i < N; ++i) {
    if (inputs[i] == nullptr) return CNN_STATUS_NULL_DEV_PTR;
    k.in.p[i] = static_cast<const float*>(inputs[i]);
  }
  k.out = static_cast<float*>(output);
  k.coeff = coeff;
  k.fused = fused;
  k.scale = scale;
  k.shift = shift;
  k.second = second;
  k.total = (int64_t)n * c * hw;
  k.C = c;
  k.HW = hw;
  k.N = N;
  qdev::launch(qdev::dim3(cnn_blocks(k.total, 128)), qdev::dim3(128), stream, k);
  return CNN_LAUNCH_RESULT(name);
}

bool int8_ptrs(const void* const* inputs, int32_t count,
               eltwise_ptrs<int8_t, kEltwiseMaxInt8Inputs>* out) {
  if (inputs == nullptr) return false;
  for (int i = 0; i < count; ++i) {
    if (inputs[i] == nullptr) return false;
    out->p[i] = static_cast<const int8_t*>(inputs[i]);
  }
  return true;
}

template <int Op>
eltwise_int8_value<Op> int8_value(const float* factors, int32_t N, int32_t shift) {
  eltwise_int8_value<Op> v{};
  for (int i = 0; i < N && factors != nullptr; ++i) v.f[i] = factors[i];
  v.N = N;
  v.pscale = cnn_pow2f(-shift);
  return v;
}

// int8 out over every lane of the layout.
template <int Op>
int32_t launch_int8(const void* const* inputs, void* output, const float* factors, int32_t reads,
                    int32_t n, int32_t c, int32_t h, int32_t w, int32_t shift,
                    qdev::cudaStream_t stream, int32_t vec_align, int32_t ext, const char* name) {
  eltwise_ptrs<int8_t, kEltwiseMaxInt8Inputs> in{};
  if (!int8_ptrs(inputs, reads, &in) || output == nullptr ||
      (Op != ELTWISE_PROD && factors == nullptr))
    return CNN_STATUS_NULL_DEV_PTR;
  const eltwise_int8_value<Op> value = int8_value<Op>(factors, reads, shift);
  const int64_t hw = (int64_t)h * w;
  int8_t* out = static_cast<int8_t*>(output);
  if (vec_align == CNN_VEC_ALIGN_32) {
    const int64_t count = (int64_t)n * cnn_round_up(c, 32) * hw;
    qdev::launch(qdev::dim3(cnn_blocks(count, 128)), qdev::dim3(128), stream,
                 eltwise_int8_kernel<Op, 1>{in, out, value, count, ext});
  } else {
    const int64_t count = (int64_t)n * (cnn_round_up(c, 4) / 4) * hw;
    qdev::launch(qdev::dim3(cnn_blocks(count, 128)), qdev::dim3(128), stream,
                 eltwise_int8_kernel<Op, 4>{in, out, value, count, ext});
  }
  return CNN_LAUNCH_RESULT(name);
}

// Float out; names[0] is the vec32 kernel's, names[1] the vec4 kernel's.
template <int Op>
int32_t launch_int8_float(const void* const* inputs, float* output, const float* factors,
                          int32_t reads, int32_t n, int32_t c, int32_t h, int32_t w, int32_t shift,
                          float oscale, qdev::cudaStream_t stream, int32_t vec_align,
                          const char* const names[2]) {
  eltwise_ptrs<int8_t, kEltwiseMaxInt8Inputs> in{};
  if (!int8_ptrs(inputs, reads, &in) || output == nullptr ||
      (Op != ELTWISE_PROD && factors == nullptr))
    return CNN_STATUS_NULL_DEV_PTR;
  const eltwise_int8_value<Op> value = int8_value<Op>(factors, reads, shift);
  const int64_t hw = (int64_t)h * w;
  if (vec_align == CNN_VEC_ALIGN_32) {
    const int64_t total = (int64_t)n * c * hw;
    qdev::launch(qdev::dim3(cnn_blocks(total, 128)), qdev::dim3(128), stream,
                 eltwise_int8_float_vec32_kernel<Op>{in, output, value, oscale, total, c,
                                                     cnn_round_up(c, 32), hw});
    return CNN_LAUNCH_RESULT(names[0]);
  }
  const int64_t c4 = cnn_round_up(c, 4) / 4;
  qdev::launch(qdev::dim3(cnn_blocks(hw, 128), (uint32_t)c4), qdev::dim3(128), stream,
               eltwise_int8_float_vec4_kernel<Op>{in, output, value, oscale, n, c, c4, hw});
  return CNN_LAUNCH_RESULT(names[1]);
}

int32_t empty_count(int32_t st) {
  CNN_LOG_STEP("", st);
  return st;
}

}  // namespace

extern "C" {

int32_t cnn_eltwise_sum_forward_cuda_fp32(const void* const* inputs, void* output,
                                          const float* coeff, int32_t fused, const float* scale,
                                          const float* shift, float* second, int32_t n, int32_t c,
                                          int32_t hw, int32_t N, int32_t data_type,
                                          qdev::cudaStream_t stream) {
  int32_t st;
  if (fp32_count_type_check(N, data_type, &st)) return st;
  return launch_fp32<ELTWISE_SUM>(inputs, output, coeff, fused, scale, shift, second, n, c, hw, N,
                                  stream, "cnn_eltwise_sum_forward_kernel failed");
}

int32_t cnn_eltwise_prod_forward_cuda(const void* const* inputs, void* output, const float*,
                                      int32_t, const float*, const float*, float*, int32_t n,
                                      int32_t c, int32_t hw, int32_t N, int32_t data_type,
                                      qdev::cudaStream_t stream) {
  int32_t st;
  if (fp32_count_type_check(N, data_type, &st)) return st;
  return launch_fp32<ELTWISE_PROD>(inputs, output, nullptr, 0, nullptr, nullptr, nullptr, n, c, hw,
                                   N, stream, "cnn_eltwise_prod_forward_kernel failed");
}

int32_t cnn_eltwise_max_forward_cuda(const void* const* inputs, void* output, int32_t fused,
                                     const float* scale, const float* shift, float* second,
                                     int32_t n, int32_t c, int32_t hw, int32_t N, int32_t data_type,
                                     qdev::cudaStream_t stream) {
  if (N != 2) {
    CNN_LOG_STEP("blob_num != 2", CNN_STATUS_MODEL_ERR);
    return CNN_STATUS_MODEL_ERR;
  }
  int32_t st;
  if (fp32_type_check(data_type, &st)) return st;
  return launch_fp32<ELTWISE_MAX>(inputs, output, nullptr, fused, scale, shift, second, n, c, hw, N,
                                  stream, "cnn_eltwise_max_forward_kernel failed");
}

int32_t cnn_eltwise_sum_forward_cuda(const void* const* inputs, void* output, const float* factors,
                                     int32_t n, int32_t c, int32_t h, int32_t w, int32_t N,
                                     qdev::cudaStream_t stream, int32_t vec_align, int32_t ext) {
  if (N < 2 || N > kEltwiseMaxInt8Inputs) return empty_count(CNN_STATUS_NOT_SUPPORT);
  return launch_int8<ELTWISE_SUM>(inputs, output, factors, N, n, c, h, w, 0, stream, vec_align, ext,
                                  "cnn_eltwise_sum_forward_int8_vec_kernel");
}

int32_t cnn_eltwise_max_forward_cuda_vec(const void* const* inputs, void* output,
                                         const float* factors, int32_t n, int32_t c, int32_t h,
                                         int32_t w, int32_t, qdev::cudaStream_t stream,
                                         int32_t vec_align, int32_t ext) {
  return launch_int8<ELTWISE_MAX>(inputs, output, factors, 2, n, c, h, w, 0, stream, vec_align, ext,
                                  "cnn_eltwise_max_forward_int8_vec_kernel");
}

int32_t cnn_eltwise_prod_forward_cuda_vec(const void* const* inputs, void* output, int32_t n,
                                          int32_t c, int32_t h, int32_t w, int32_t N, int32_t shift,
                                          qdev::cudaStream_t stream, int32_t vec_align,
                                          int32_t ext) {
  if (N != 2) return empty_count(CNN_STATUS_NOT_SUPPORT);
  return launch_int8<ELTWISE_PROD>(inputs, output, nullptr, 2, n, c, h, w, shift, stream, vec_align,
                                   ext, "cnn_eltwise_prod_forward_int8_vec_kernel");
}

int32_t cnn_eltwise_sum4_forward_cuda(const void* const* inputs, float* output,
                                      const float* factors, int32_t n, int32_t c, int32_t h,
                                      int32_t w, int32_t N, int32_t fl_out,
                                      qdev::cudaStream_t stream, int32_t vec_align) {
  if (N < 2 || N > kEltwiseMaxInt8Inputs) return empty_count(CNN_STATUS_NOT_SUPPORT);
  static const char* const two[2] = {
      "cnn_eltwise_sum_forward_int8_vec_float_out_kernel_tensor_core",
      "cnn_eltwise_sum_forward_int8_vec_float_out_kernel"};
  static const char* const more[2] = {
      "cnn_eltwise_sum4_forward_int8_vec_float_out_kernel_tensor_core",
      "cnn_eltwise_sum4_forward_int8_vec_float_out_kernel"};
  return launch_int8_float<ELTWISE_SUM>(inputs, output, factors, N, n, c, h, w, 0,
                                        cnn_pow2f(-fl_out), stream, vec_align, N == 2 ? two : more);
}

int32_t cnn_eltwise_max_forward_cuda_vec_float_out(const void* const* inputs, float* output,
                                                   const float* factors, int32_t n, int32_t c,
                                                   int32_t h, int32_t w, int32_t N, int32_t fl_out,
                                                   qdev::cudaStream_t stream, int32_t vec_align) {
  if (N != 2) return empty_count(CNN_STATUS_NOT_SUPPORT);
  static const char* const names[2] = {
      "cnn_eltwise_max_forward_int8_vec_float_out_kernel_tensor_core",
      "cnn_eltwise_max_forward_int8_vec_float_out_kernel"};
  return launch_int8_float<ELTWISE_MAX>(inputs, output, factors, 2, n, c, h, w, 0,
                                        cnn_pow2f(-fl_out), stream, vec_align, names);
}

int32_t cnn_eltwise_prod_forward_cuda_vec_float_out(const void* const* inputs, float* output,
                                                    int32_t n, int32_t c, int32_t h, int32_t w,
                                                    int32_t N, int32_t shift,
                                                    qdev::cudaStream_t stream, int32_t vec_align) {
  if (N != 2) return empty_count(CNN_STATUS_NOT_SUPPORT);
  static const char* const names[2] = {
      "cnn_eltwise_sum_forward_int8_vec_float_out_kernel_tensor_core",
      "cnn_eltwise_sum_forward_int8_vec_float_out_kernel"};
  return launch_int8_float<ELTWISE_PROD>(inputs, output, nullptr, 2, n, c, h, w, shift, 1.0f,
                                         stream, vec_align, names);
}

}  // extern "C"
