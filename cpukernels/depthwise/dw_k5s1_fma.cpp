// 5x5 stride-1 depthwise kernel, FMA set: eight
// lanes, one fused multiply-add per tap; AVX and FMA3 only, no AVX2.
#include "cpukernels/depthwise/dw_vec_fma.h"
// (the traits come first: they switch AVX2 off for everything below)
#include "cpukernels/depthwise/dw_k5s1_body.h"

ZRKCNN_DW_DEFINE_K5S1(_fma, DwFma, fma_weights)
