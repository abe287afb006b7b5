#pragma once
// Check of a proposed module count along a clock edge: grey sums of
// alternate cells, read from an integral image, along the side walked with
// small shifts of its end points.
#include <stdint.h>

#include "codereader/code2d/code2d_types.h"

// Inclusive summed-area table of the search image (code2d_integral_image).
struct DmIntegral {
  const uint32_t* sums;
  int32_t stride;  // elements per row
  int32_t width;
  int32_t height;
};

// |even cell total - odd cell total| of n cells from start to end: cells of
// box size m across the drifted line (slope k in 1/1024 pixel per pixel), on
// the side that the minor component of the direction pair D gives. The walk
// runs along x when |D.x| = n. *out is left unwritten when the walk cannot
// start (its first point outside the image, or end not ahead of start).
void dm_trace_edge_contrast(const DmIntegral* integral, Code2dPoint start, Code2dPoint end,
                            int32_t m, Code2dPoint d, int32_t k, int32_t n, int64_t* out);

// Best contrast over shifts of the side p3 -> p2 (side != 0) or p1 -> p2
// (side 0) for module count n; n = 0 leaves *out unwritten.
void dm_clock_contrast(const DmIntegral* integral, const Code2dPoint quad[4], int32_t side,
                       int32_t n, int64_t* out, CodeRecgTraceWord* trace);
