#pragma once
// Small geometry and image helpers of the 2-D sub-stage: integer down-sampling,
// the strict point-in-quadrilateral test at a scale, and the corner direction.
#include <stdint.h>

#include "codereader/code2d/code2d_types.h"

// out pixel (c, r) = in pixel (c f + f / 2, r f + f / 2); out size (w / f, h / f),
// rows packed. Returns the output size; factor below 1 or a missing pointer
// gives (0, 0) and writes nothing.
Code2dSize code2d_downsample(const uint8_t* image, int32_t stride, Code2dSize size,
                             int32_t factor, uint8_t* out);

// 1 when point x factor lies strictly inside the quadrilateral (all four
// edge cross products share one non-zero sign), else 0.
int32_t code2d_point_in_quad_scaled(int32_t factor, Code2dPoint point, const Code2dPoint quad[4]);

// Direction of p1 - p0 in degrees [0, 360), counter-clockwise on screen
// (image y grows downward).
float code2d_vector_angle(Code2dPoint p0, Code2dPoint p1);
