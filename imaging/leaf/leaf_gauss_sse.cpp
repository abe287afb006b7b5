// Correlation passes, 16-byte (SSE4.2) road.
#define ZRK_LEAF_SSE 1
#define LEAF_LVL sse
#include "imaging/leaf/leaf_gauss_body.h"
