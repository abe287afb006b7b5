// Correlation passes, portable road.

#define LEAF_LVL c
#include "imaging/leaf/leaf_gauss_body.h"
