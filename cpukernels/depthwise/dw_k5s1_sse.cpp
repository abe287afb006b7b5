// 5x5 stride-1 depthwise kernel, SSE set: four lanes, multiply then add per tap.
#include "cpukernels/depthwise/dw_vec_sse.h"
#include "cpukernels/depthwise/dw_k5s1_body.h"

ZRKCNN_DW_DEFINE_K5S1(_sse, DwSse, sse_weights)
