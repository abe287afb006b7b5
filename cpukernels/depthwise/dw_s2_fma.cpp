// 3x3 and 5x5 stride-2 depthwise kernels, FMA set: eight
// lanes, one fused multiply-add per tap; AVX and FMA3 only, no AVX2.
#include "support/simd/simd_avx.h"
#include "cpukernels/depthwise/dw_s2_body.h"

ZRKCNN_DW_DEFINE_S2(3, _fma, zrk_simd::F32x8, fma_weights)
ZRKCNN_DW_DEFINE_S2(5, _fma, zrk_simd::F32x8, fma_weights)
