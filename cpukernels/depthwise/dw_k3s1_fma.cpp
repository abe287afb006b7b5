// 3x3 stride-1 depthwise kernel, FMA set: eight lanes, one fused multiply-add per tap.
// The set is also chosen on processors with AVX and FMA3 but without AVX2, so
// the build gives the depthwise FMA files -mavx -mfma only.
#include "support/simd/simd_avx.h"
#include "cpukernels/depthwise/dw_k3s1_body.h"

extern "C" {

void zrkcnn_conv_k3s1_fma_channel(void* ctx, int32_t channel, int32_t worker) {
  dw_k3s1::channel<zrk_simd::F32x8>(ctx, channel, worker);
}

void zrkcnn_dwconv_k3s1_fma(ZRKCNN_DWCONV_STATE* state, const ZRKCNN_DW_TENSOR* input,
                            const ZRKCNN_DW_TENSOR* output, float* out_data) {
  if (!state) return;
  dw_k3s1::driver<zrk_simd::F32x8>(state, input, output, out_data, state->fma_weights,
                       zrkcnn_conv_k3s1_fma_channel);
}

void zrkcnn_conv_k3s1_fma_rows4(const float* plane, const int32_t* taps, int32_t ow,
                                const float* w, float bias, float* out0, float* out1,
                                float* out2, float* out3, float slope) {
  float* const o[4] = {out0, out1, out2, out3};
  dw_k3s1::rows<zrk_simd::F32x8, 4>(plane, taps, ow, w, bias, o, slope);
}

void zrkcnn_conv_k3s1_fma_rows3(const float* plane, const int32_t* taps, int32_t ow,
                                const float* w, float bias, float* out0, float* out1,
                                float* out2, float slope) {
  float* const o[3] = {out0, out1, out2};
  dw_k3s1::rows<zrk_simd::F32x8, 3>(plane, taps, ow, w, bias, o, slope);
}

void zrkcnn_conv_k3s1_fma_rows2(const float* plane, const int32_t* taps, int32_t ow,
                                const float* w, float bias, float* out0, float* out1,
                                float slope) {
  float* const o[2] = {out0, out1};
  dw_k3s1::rows<zrk_simd::F32x8, 2>(plane, taps, ow, w, bias, o, slope);
}

void zrkcnn_conv_fma_row1(const float* plane, const int32_t* taps, int32_t tap_count, int32_t ow,
                          const float* w, float bias, float* out, float slope) {
  dw_k3s1::row1<zrk_simd::F32x8>(plane, taps, tap_count, ow, w, bias, out, slope);
}

}  // extern "C"
