// 32-byte road of the 8-bit point routines.
#define ZRK_POINT_NS zrk_point_avx2
#define ZRK_POINT_ROAD_FN zrk_point_road_avx2
#include "imaging/leaf/leaf_pixelops_body.h"
