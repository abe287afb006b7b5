// Correlation passes, portable road.

#define CONV1D_LVL c
#include "support/filter/conv1d_body.h"
