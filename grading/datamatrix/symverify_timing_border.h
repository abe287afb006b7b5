#pragma once
// Timing-border estimation of the measuring stage: the region is turned so
// that one solid finder edge lies on an image axis, grey-level transitions
// are counted on lines parallel to it at growing distance, and the distance
// at which they die out (within a module of the expected side) is the far
// timing border. Both edges are measured; the pair is kept only when the two
// distances agree. The turned planes, their matrices and the other edge's
// line in each frame are handed on to the far-edge measurement and the grid
// stages.
#include <stdint.h>

#include "grading/analysis/symverify_round.h"
#include "grading/datamatrix/symverify_edge_trace.h"
#include "grading/datamatrix/symverify_measure_layout.h"
#include "support/zrk_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Line a is the last line inside the symbol before the transitions collapse,
// line b the line where they have collapsed; distances in pixels from the
// finder edge.
typedef struct ZRKSYMBOLVERIFY_TIMING_ROW {
  float rate_a;
  int32_t line_a;
  float distance_a;
  float rate_b;
  int32_t line_b;
  float distance_b;
} ZRKSYMBOLVERIFY_TIMING_ROW;

// Transition counts are kept for this many lines of a profile.
enum { SYMVERIFY_TIMING_COUNT_LINES = 100 };

// dst(x, y) = src(c u + s v + cx, c v - s u + cy) with u = x - dw cx / sw,
// v = y - dh cy / sh, (c, s) = (cos angle, sin angle); mode 1 nearest, 4
// bicubic, anything else bilinear. Positions off the source (or not finite)
// take fill. Nothing is written for a null plane, a side below 1 or a stride
// below its width.
void symverify_rotate_plane(const uint8_t* src, int32_t src_stride, ZRK_SIZE src_size,
                            uint8_t* dst, int32_t dst_stride, ZRK_SIZE dst_size, float angle,
                            ZRK_POINT centre, uint8_t fill, int32_t mode);

// One profile of n lines: rates (smoothed in place), counts
// (SYMVERIFY_TIMING_COUNT_LINES entries, the first lines' transition counts),
// distances. expected: the expected border distance V, modules: N;
// module_override: the stage's module size, 0 for none (widens the window to
// 1.5 modules). *count is 1 with *record written, or 0 (also for n below 7).
void symverify_pick_timing_row(float* rates, const int32_t* counts, const float* distances,
                               int32_t n, float expected, int32_t modules,
                               int32_t module_override, ZRKSYMBOLVERIFY_TIMING_ROW* record,
                               int32_t* count);

// region: w x h bytes of 0 and 255, row stride stride. v1, v2: expected
// distances of the far borders from the frame-1 and frame-2 edges; t: start
// distance of the scans (7.5 apertures). edge_a, edge_b: the two finder edges
// (their end points are reordered so that p is the far end). Uses layout
// blocks 9 to 15 of a layout carved for size. Outputs: matrices (c, -s, s, c)
// of the two frames, the corner of the two edge lines, the other edge's line
// in each frame, the timing pair and *count = 1 when the two borders agree,
// 0 otherwise. Both frames (planes, matrices, lines) are made whenever the
// corner lies on the region, also when no border is found: the far edges
// then measure from the corners in them. A corner off the region leaves
// *count untouched, as do null arguments and a size or stride the region
// cannot have.
void symverify_find_timing_borders(const uint8_t* region, int32_t stride, ZRK_SIZE size, float v1,
                                   float v2, int32_t modules, float t, int32_t module_override,
                                   ZRKSYMBOLVERIFY_SEGMENT* edge_a, ZRKSYMBOLVERIFY_SEGMENT* edge_b,
                                   float matrix_1[4], float matrix_2[4], ZRK_POINT_F* corner,
                                   float line_1[3], float line_2[3],
                                   ZRKSYMBOLVERIFY_TIMING_ROW* row_1,
                                   ZRKSYMBOLVERIFY_TIMING_ROW* row_2, int32_t* count,
                                   const ZRKSYMBOLVERIFY_MEASURE_LAYOUT* layout);

#ifdef __cplusplus
}

#endif
