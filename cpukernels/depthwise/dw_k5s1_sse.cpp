// 5x5 stride-1 depthwise kernel, SSE set: four lanes, multiply then add per tap.
#include "support/simd/simd_sse.h"
#include "cpukernels/depthwise/dw_k5s1_body.h"

ZRKCNN_DW_DEFINE_K5S1(_sse, zrk_simd::F32x4, sse_weights)
