// 5x5 stride-1 depthwise kernel, FMA set: eight
// lanes, one fused multiply-add per tap; AVX and FMA3 only, no AVX2.
#include "support/simd/simd_avx.h"
#include "cpukernels/depthwise/dw_k5s1_body.h"

ZRKCNN_DW_DEFINE_K5S1(_fma, zrk_simd::F32x8, fma_weights)
