// Edge filter rows, portable road.
#define CANNY_LVL c
#include "imaging/prepro/prepro_op_canny_body.h"
