// AVX Winograd set: eight lanes, 4 x 3 micro-kernel blocks, multiply then add.
#include "cpukernels/winograd/wino_lanes8.h"

ZRKCNN_WINO_DEFINE_SET(_avx, Lanes8<false>, 4, 3, 1)
