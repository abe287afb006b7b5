// Edge filter rows, 16-byte (SSE4.2) road.
#define ZRK_CANNY_SSE 1
#define CANNY_LVL sse
#include "imaging/prepro/prepro_op_canny_body.h"
