// 3x3 stride-1 depthwise kernel, FMA set: eight lanes, one fused multiply-add per tap.
// The set is also chosen on processors with AVX and FMA3 but without AVX2, so
// the build gives the depthwise FMA files -mavx -mfma only.
#include <immintrin.h>

#include "cpukernels/depthwise/dw_k3s1_body.h"

namespace {

struct Fma {
  using V = __m256;
  static constexpr int lanes = 8;
  static V zero() { return _mm256_setzero_ps(); }
  static V set1(float v) { return _mm256_set1_ps(v); }
  static V loadu(const float* p) { return _mm256_loadu_ps(p); }
  static V load(const float* p) { return _mm256_load_ps(p); }
  static void storeu(float* p, V v) { _mm256_storeu_ps(p, v); }
  static void store(float* p, V v) { _mm256_store_ps(p, v); }
  static V add(V a, V b) { return _mm256_add_ps(a, b); }
  static V madd(V acc, V p, V w) { return _mm256_fmadd_ps(p, w, acc); }
  // max/min return their second operand when one is NaN: a NaN sum stays NaN.
  static V act(V s, V slope) {
    const V z = _mm256_setzero_ps();
    return _mm256_add_ps(_mm256_max_ps(z, s), _mm256_mul_ps(slope, _mm256_min_ps(z, s)));
  }
};

}  // namespace

extern "C" {

void zrkcnn_conv_k3s1_fma_channel(void* ctx, int32_t channel, int32_t worker) {
  dw_k3s1::channel<Fma>(ctx, channel, worker);
}

void zrkcnn_conv_k3s1_fma(ZRKCNN_DWCONV_STATE* state, const ZRKCNN_BLOB* input,
                          const ZRKCNN_BLOB* output, float* out_data) {
  if (!state) return;
  dw_k3s1::driver<Fma>(state, input, output, out_data, state->fma_weights,
                       zrkcnn_conv_k3s1_fma_channel);
}

void zrkcnn_conv_k3s1_fma_rows4(const float* plane, const int32_t* taps, int32_t ow,
                                const float* w, float bias, float* out0, float* out1,
                                float* out2, float* out3, float slope) {
  float* const o[4] = {out0, out1, out2, out3};
  dw_k3s1::rows<Fma, 4>(plane, taps, ow, w, bias, o, slope);
}

void zrkcnn_conv_k3s1_fma_rows3(const float* plane, const int32_t* taps, int32_t ow,
                                const float* w, float bias, float* out0, float* out1,
                                float* out2, float slope) {
  float* const o[3] = {out0, out1, out2};
  dw_k3s1::rows<Fma, 3>(plane, taps, ow, w, bias, o, slope);
}

void zrkcnn_conv_k3s1_fma_rows2(const float* plane, const int32_t* taps, int32_t ow,
                                const float* w, float bias, float* out0, float* out1,
                                float slope) {
  float* const o[2] = {out0, out1};
  dw_k3s1::rows<Fma, 2>(plane, taps, ow, w, bias, o, slope);
}

void zrkcnn_conv_fma_row1(const float* plane, const int32_t* taps, int32_t tap_count, int32_t ow,
                          const float* w, float bias, float* out, float slope) {
  dw_k3s1::row1<Fma>(plane, taps, tap_count, ow, w, bias, out, slope);
}

}  // extern "C"
