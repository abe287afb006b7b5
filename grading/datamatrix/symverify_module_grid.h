#pragma once
// Module grid of the measuring stage: (N + 2) x (N + 2) sampling points in
// the frame of the second rotated plane, one per crossing of a row line and a
// column line, with the measured timing-track centres copied where a point
// falls on one. Also the line helpers the two timing-track grid methods
// share: crossing, mapping about a centre, carrying a line into the other
// frame. Lines are three floats (a, b, c), a x + b y + c = 0.
#include <stdint.h>

#include "grading/datamatrix/symverify_measure_layout.h"
#include "support/zrk_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// The grid block holds 144 x 144 points.
enum { SYMVERIFY_GRID_MAX_MODULES = 142 };

// The outer lines of the grid: rows 0, 1, N and N + 1, columns 0, 1, N and
// N + 1. Row 1 is the horizontal track line carried into frame 2, column N
// the vertical track line.
typedef struct ZRKSYMBOLVERIFY_GRID_LINES {
  float r0[3];
  float r1[3];
  float rn[3];
  float rn1[3];
  float c0[3];
  float c1[3];
  float cn[3];
  float cn1[3];
} ZRKSYMBOLVERIFY_GRID_LINES;

// h, h_shifted: N - 2 centres of the horizontal track (frame 1; the second
// moved outwards by about a module), mapped into frame 2 in place by t12
// about centre. v: N - 2 centres of the vertical track (frame 2). Writes the
// grid (layout->grid, N + 2 points a row), the inner row lines
// (layout->row_lines) and column lines (layout->column_lines). Nothing is read or written when N lies outside
// 2 .. SYMVERIFY_GRID_MAX_MODULES or a pointer is null.
void symverify_grid_from_lines(ZRK_POINT_F* h, const ZRK_POINT_F* v, ZRK_POINT_F* h_shifted,
                               int32_t n, ZRK_POINT centre, const ZRKSYMBOLVERIFY_GRID_LINES* lines,
                               const float t12[4], const ZRKSYMBOLVERIFY_MEASURE_LAYOUT* layout);
// The region method's grid: inner rows run through the vertical centres
// parallel to row N + 1, inner columns are upright through the shifted
// horizontal centres (row N + 1 and column N + 1 keep the first method's
// lines). Same contract.
void symverify_grid_from_lines_regions(ZRK_POINT_F* h, const ZRK_POINT_F* v,
                                       ZRK_POINT_F* h_shifted, int32_t n, ZRK_POINT centre,
                                       const ZRKSYMBOLVERIFY_GRID_LINES* lines, const float t12[4],
                                       const ZRKSYMBOLVERIFY_MEASURE_LAYOUT* layout);

// Crossing of l1 and l2 with FLT_EPSILON added to the determinant (parallel
// lines meet far away, never by a division by zero). The order matters:
// grid points are symverify_cross_lines(column line, row line).
ZRK_POINT_F symverify_cross_lines(const float l1[3], const float l2[3]);
// t (t0 t1; t2 t3) applied to p about centre.
ZRK_POINT_F symverify_map_about(const float t[4], ZRK_POINT_F centre, ZRK_POINT_F p);
// The line through the images under t (about centre) of two of its points,
// as (s, -1, k): for a mostly horizontal line the points at x = 400 and 100,
// for a mostly vertical one those at y = 400 and 100.
void symverify_carry_line_h(const float line[3], const float t[4], ZRK_POINT_F centre,
                            float out[3]);
void symverify_carry_line_v(const float line[3], const float t[4], ZRK_POINT_F centre,
                            float out[3]);

#ifdef __cplusplus
}
#endif
