#pragma once
// Small geometry helpers of the 2-D sub-stage: the strict point-in-quadrilateral
// test at a scale and the corner direction; its integer down-sampling comes
// from code2d/.
#include <stdint.h>

#include "codereader/code2d/code2d_image_buf.h"
#include "codereader/code2d/code2d_types.h"

// 1 when point x factor lies strictly inside the quadrilateral (all four
// edge cross products share one non-zero sign), else 0.
int32_t code2d_point_in_quad_scaled(int32_t factor, Code2dPoint point, const Code2dPoint quad[4]);

// Direction of p1 - p0 in degrees [0, 360), counter-clockwise on screen
// (image y grows downward).
float code2d_vector_angle(Code2dPoint p0, Code2dPoint p1);
