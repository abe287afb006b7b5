// Edge filter rows, 32-byte (AVX2) road.
#define ZRK_CANNY_AVX2 1
#define CANNY_LVL avx2
#include "imaging/prepro/prepro_op_canny_body.h"
