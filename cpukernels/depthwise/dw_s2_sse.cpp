// 3x3 and 5x5 stride-2 depthwise kernels, SSE set: four lanes, multiply then add per tap.
#include "support/simd/simd_sse.h"
#include "cpukernels/depthwise/dw_s2_body.h"

ZRKCNN_DW_DEFINE_S2(3, _sse, zrk_simd::F32x4, sse_weights)
ZRKCNN_DW_DEFINE_S2(5, _sse, zrk_simd::F32x4, sse_weights)
