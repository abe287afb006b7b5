// Other-size depthwise kernels at stride 1 and 2, FMA set: eight
// lanes, one fused multiply-add per tap; AVX and FMA3 only, no AVX2.
#include "support/simd/simd_avx.h"
#include "cpukernels/depthwise/dw_other_body.h"

ZRKCNN_DW_DEFINE_OTHER(_fma, zrk_simd::F32x8, fma_weights, zrkcnn_conv_fma_row1_s2)
