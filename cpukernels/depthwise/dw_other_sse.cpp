// Other-size depthwise kernels at stride 1 and 2, SSE set: four lanes, multiply then add per tap.
#include "cpukernels/depthwise/dw_vec_sse.h"
#include "cpukernels/depthwise/dw_other_body.h"

ZRKCNN_DW_DEFINE_OTHER(_sse, DwSse, sse_weights, zrkcnn_conv_sse_row1_s2)
