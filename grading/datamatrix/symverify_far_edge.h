#pragma once
// Far-edge measurement of the measuring stage: in each turned plane of the
// timing-border estimation the outermost transition of the timing border is
// taken on every line of a narrow band, a line is fitted with outlier
// rejection and compared with the side through the driver's corners; the
// agreeing line (else the corner line) is moved inwards by a module-dependent
// shift, and the four symbol corners follow.
//
// Frames are those of symverify_find_timing_borders: a region point p lies at
// Mk (p - C) + centre in frame k. Lines are (a, b, c), a x + b y + c = 0.
#include <stdint.h>

#include "grading/datamatrix/symverify_grey_step.h"
#include "grading/datamatrix/symverify_measure_layout.h"
#include "grading/datamatrix/symverify_timing_border.h"
#include "support/zrk_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Bins of the robust fit's residual histogram (0.2 pixels each).
enum { SYMVERIFY_FIT_BINS = 50 };

// The side through corners p and q carried into a frame (r about origin,
// placed at centre), and the larger offset of its two ends from reference
// along the axis across the side; the largest float when flag < 1.
void symverify_corner_line(ZRK_POINT p, ZRK_POINT q, ZRK_POINT_F origin, ZRK_POINT_F centre,
                           const float r[4], const float reference[3], int32_t flag,
                           float* distance, float line[3]);

// Fits all n points, drops those whose residual lies in the top quarter of
// the 0.2-pixel histogram and fits the rest (in input order). points are
// reordered: the kept ones move to the front. histogram: SYMVERIFY_FIT_BINS
// counters, distances: n floats. Nothing is written for n below 2.
void symverify_line_fit_robust(ZRK_POINT* points, int32_t n, float line[3], uint32_t* histogram,
                               float* distances);

// plane_1, plane_2: the turned planes (plane_size, one stride), centre (M, M)
// and corner C as in the timing-border estimation. len_12 = |p2 - p1|, len_23
// = |p2 - p3| of the driver's corners; mode 1 is the module-size mode; valid
// 1 when rows 1 and 2 hold a timing pair. Outputs: the far lines moved
// from the symbol's edge to the middle of the timing modules (half a module;
// *shift_1 and *shift_2 hold the shifts rounded to pixels), M2 M1^-1 and
// M1 M2^-1, corners 1 to 3 (1 and 3 where the far lines cross line_1 and
// line_2; corners[0] must hold C and is kept), *success 0 when a band falls
// off the plane. Uses the layout's point buffer, fit histogram, edge distances
// and pivots; bands are bounded by the plane, so a layout carved for the
// region of these planes holds every band.
// With grey non-null each fitted far line is moved to where the grey
// region steps along the lines across it (the median over the band).
void symverify_measure_far_edges(
    const uint8_t* plane_1, const uint8_t* plane_2, int32_t stride, ZRK_SIZE plane_size,
    ZRK_POINT centre, ZRK_POINT_F corner, int32_t modules, float len_12, float len_23,
    const ZRK_POINT corners_in[4], const float m1[4], const float m2[4], const float line_1[3],
    const float line_2[3], int32_t mode, const ZRKSYMBOLVERIFY_TIMING_ROW* row_1,
    const ZRKSYMBOLVERIFY_TIMING_ROW* row_2, int32_t valid, float far_1[3], float far_2[3],
    float m21[4], float m12[4], int32_t* success, ZRK_POINT_F corners[4],
    const ZRKSYMBOLVERIFY_MEASURE_LAYOUT* layout, const SYMVERIFY_GREY_VIEW* grey, int32_t* shift_2,
    int32_t* shift_1);

#ifdef __cplusplus
}
#endif
