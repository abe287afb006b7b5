// Gradient magnitude, 32-byte (AVX2) road.
#define ZRK_LEAF_AVX2 1
#include "imaging/leaf/leaf_edges_body.h"
