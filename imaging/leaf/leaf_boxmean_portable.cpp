// Box mean, portable road.

#define LEAF_LVL c
#include "imaging/leaf/leaf_boxmean_body.h"
