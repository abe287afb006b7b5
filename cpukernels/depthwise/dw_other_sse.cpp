// Other-size depthwise kernels at stride 1 and 2, SSE set: four lanes, multiply then add per tap.
#include "support/simd/simd_sse.h"
#include "cpukernels/depthwise/dw_other_body.h"

ZRKCNN_DW_DEFINE_OTHER(_sse, zrk_simd::F32x4, sse_weights, zrkcnn_conv_sse_row1_s2)
