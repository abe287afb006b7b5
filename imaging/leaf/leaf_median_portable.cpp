// 3x3, 5x5 and 7x7 medians, portable road.

#define LEAF_LVL c
#include "imaging/leaf/leaf_median_body.h"
