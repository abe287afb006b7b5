// FMA Winograd set: eight lanes, 4 x 3 micro-kernel blocks, fused multiply-add
// in the products and the transforms.
#include "cpukernels/winograd/wino_lanes8.h"

ZRKCNN_WINO_DEFINE_SET(_fma, Lanes8<true>, 4, 3, 1)
