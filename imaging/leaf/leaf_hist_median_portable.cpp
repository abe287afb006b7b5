// Histogram median engine, portable road.

#define LEAF_LVL c
#include "imaging/leaf/leaf_hist_median_body.h"
