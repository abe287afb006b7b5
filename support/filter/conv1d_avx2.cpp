// Correlation passes, 32-byte (AVX2) road.
#define ZRK_CONV1D_AVX2 1
#define CONV1D_LVL avx2
#include "support/filter/conv1d_body.h"
