// Gradient magnitude, 16-byte (SSE4.2) road.
#define ZRK_LEAF_SSE 1
#include "imaging/leaf/leaf_edges_body.h"
