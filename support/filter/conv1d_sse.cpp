// Correlation passes, 16-byte (SSE4.2) road.
#define ZRK_CONV1D_SSE 1
#define CONV1D_LVL sse
#include "support/filter/conv1d_body.h"
