// 3x3 stride-1 depthwise kernel, SSE set: four lanes, multiply then add.
// The set runs on any processor with SSE, so the build compiles the depthwise
// SSE files for the x86-64 base (SSE2) only.
#include "support/simd/simd_sse.h"
#include "cpukernels/depthwise/dw_k3s1_body.h"

extern "C" {

// Gives the four-lane instantiation of the channel template a plain C-linkage address, which the
// driver below passes on as its task. ctx arrives untyped and goes through unchanged.
void zrkcnn_conv_k3s1_sse_channel(void* ctx, int32_t channel, int32_t worker) {
  dw_k3s1::channel<zrk_simd::F32x4>(ctx, channel, worker);
}

void zrkcnn_dwconv_k3s1_sse(ZRKCNN_DWCONV_STATE* state, const ZRKCNN_DW_TENSOR* input,
                            const ZRKCNN_DW_TENSOR* output, float* out_data) {
  // The check must come first: the call below reads state->sse_weights while building its
  // arguments, before the template could test state itself.
  if (!state) return;
  // Weight copy, vector type and task must belong to the same set; the FMA driver pairs
  // fma_weights with F32x8.
  dw_k3s1::driver<zrk_simd::F32x4>(state, input, output, out_data, state->sse_weights,
                       zrkcnn_conv_k3s1_sse_channel);
}

void zrkcnn_conv_k3s1_sse_rows4(const float* plane, const int32_t* taps, int32_t ow,
                                const float* w, float bias, float* out0, float* out1,
                                float* out2, float* out3, float slope) {
  // Gathers the separate row pointers into the array that the template indexes by row; its length
  // must equal the template's row count.
  float* const o[4] = {out0, out1, out2, out3};
  dw_k3s1::rows<zrk_simd::F32x4, 4>(plane, taps, ow, w, bias, o, slope);
}

void zrkcnn_conv_k3s1_sse_rows3(const float* plane, const int32_t* taps, int32_t ow,
                                const float* w, float bias, float* out0, float* out1,
                                float* out2, float slope) {
  float* const o[3] = {out0, out1, out2};
  dw_k3s1::rows<zrk_simd::F32x4, 3>(plane, taps, ow, w, bias, o, slope);
}

void zrkcnn_conv_k3s1_sse_rows2(const float* plane, const int32_t* taps, int32_t ow,
                                const float* w, float bias, float* out0, float* out1,
                                float slope) {
  float* const o[2] = {out0, out1};
  dw_k3s1::rows<zrk_simd::F32x4, 2>(plane, taps, ow, w, bias, o, slope);
}

// Unlike the multi-row entries, the caller passes the number of taps, so it isn't fixed by the
// signature.
void zrkcnn_conv_sse_row1(const float* plane, const int32_t* taps, int32_t tap_count, int32_t ow,
                          const float* w, float bias, float* out, float slope) {
  dw_k3s1::row1<zrk_simd::F32x4>(plane, taps, tap_count, ow, w, bias, out, slope);
}

}  // extern "C"
