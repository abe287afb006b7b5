// 3x3, 5x5 and 7x7 medians, 16-byte (SSE4.2) road.
#define ZRK_LEAF_SSE 1
#define LEAF_LVL sse
#include "imaging/leaf/leaf_median_body.h"
