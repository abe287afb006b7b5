// Correlation passes, 32-byte (AVX2) road.
#define ZRK_LEAF_AVX2 1
#define LEAF_LVL avx2
#include "imaging/leaf/leaf_gauss_body.h"
