#pragma once
// Quadrilateral tests of the pipeline: point in quadrilateral and the
// intersection over union of two quadrilaterals (corners in cyclic order).
#include <stdint.h>

#include "codereader/code2d/code2d_types.h"

// 1 when q lies inside the quadrilateral or on its border.
int32_t recg_point_in_quad(const Code2dPoint quad[4], Code2dPoint q);
// The same for four corners in any order (the 2-D branches give theirs as
// top-left, top-right, bottom-left, bottom-right): they are taken around
// their mean first.
int32_t recg_point_in_corners(const Code2dPoint corners[4], Code2dPoint q);
// Intersection over union on the integer corners; 0 for disjoint boxes.
float recg_quad_overlap(const Code2dPoint a[4], const Code2dPoint b[4]);
