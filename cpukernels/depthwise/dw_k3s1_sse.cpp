// 3x3 stride-1 depthwise kernel, SSE set: four lanes, multiply then add.
// The set runs on any processor with SSE, so the build compiles the depthwise
// SSE files for the x86-64 base (SSE2) only.
#include <immintrin.h>

#include "cpukernels/depthwise/dw_k3s1_body.h"

namespace {

struct Sse {
  using V = __m128;
  static constexpr int lanes = 4;
  static V zero() { return _mm_setzero_ps(); }
  static V set1(float v) { return _mm_set1_ps(v); }
  static V loadu(const float* p) { return _mm_loadu_ps(p); }
  static V load(const float* p) { return _mm_load_ps(p); }
  static void storeu(float* p, V v) { _mm_storeu_ps(p, v); }
  static void store(float* p, V v) { _mm_store_ps(p, v); }
  static V add(V a, V b) { return _mm_add_ps(a, b); }
  static V madd(V acc, V p, V w) { return _mm_add_ps(acc, _mm_mul_ps(p, w)); }
  // max/min return their second operand when one is NaN: a NaN sum stays NaN.
  static V act(V s, V slope) {
    const V z = _mm_setzero_ps();
    return _mm_add_ps(_mm_max_ps(z, s), _mm_mul_ps(slope, _mm_min_ps(z, s)));
  }
};

}  // namespace

extern "C" {

void zrkcnn_conv_k3s1_sse_channel(void* ctx, int32_t channel, int32_t worker) {
  dw_k3s1::channel<Sse>(ctx, channel, worker);
}

void zrkcnn_conv_k3s1_sse(ZRKCNN_DWCONV_STATE* state, const ZRKCNN_BLOB* input,
                          const ZRKCNN_BLOB* output, float* out_data) {
  if (!state) return;
  dw_k3s1::driver<Sse>(state, input, output, out_data, state->sse_weights,
                       zrkcnn_conv_k3s1_sse_channel);
}

void zrkcnn_conv_k3s1_sse_rows4(const float* plane, const int32_t* taps, int32_t ow,
                                const float* w, float bias, float* out0, float* out1,
                                float* out2, float* out3, float slope) {
  float* const o[4] = {out0, out1, out2, out3};
  dw_k3s1::rows<Sse, 4>(plane, taps, ow, w, bias, o, slope);
}

void zrkcnn_conv_k3s1_sse_rows3(const float* plane, const int32_t* taps, int32_t ow,
                                const float* w, float bias, float* out0, float* out1,
                                float* out2, float slope) {
  float* const o[3] = {out0, out1, out2};
  dw_k3s1::rows<Sse, 3>(plane, taps, ow, w, bias, o, slope);
}

void zrkcnn_conv_k3s1_sse_rows2(const float* plane, const int32_t* taps, int32_t ow,
                                const float* w, float bias, float* out0, float* out1,
                                float slope) {
  float* const o[2] = {out0, out1};
  dw_k3s1::rows<Sse, 2>(plane, taps, ow, w, bias, o, slope);
}

void zrkcnn_conv_sse_row1(const float* plane, const int32_t* taps, int32_t tap_count, int32_t ow,
                          const float* w, float bias, float* out, float slope) {
  dw_k3s1::row1<Sse>(plane, taps, tap_count, ow, w, bias, out, slope);
}

}  // extern "C"
