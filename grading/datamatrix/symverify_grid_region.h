#pragma once
// Timing-track grid of the measuring stage, region method (module-size
// mode): every transition along each track is listed with a 4-pixel merge
// distance, module centres are the midpoints between transitions with gaps
// and uneven spacing repaired, then pulled onto the centres of the caller's
// candidate module regions and straightened along a fitted line, which
// replaces the track line. The grid's outer lines come from the per-colour
// median run widths.
#include <stdint.h>

#include "grading/datamatrix/symverify_measure_layout.h"
#include "support/zrk_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// The caller's candidate module regions: count records of record_bytes
// bytes each, the region centre (x, y) as two floats in the sixth and seventh
// 32-bit fields (region coordinates). A set with record_bytes below 28 is
// read as empty.
typedef struct ZRKSYMBOLVERIFY_REGION_SET {
  const void* records;
  int32_t count;
  int32_t record_bytes;
} ZRKSYMBOLVERIFY_REGION_SET;

// Centres of n listed edges for a track of modules modules: midpoints of
// neighbouring edges, gaps of missing edges filled and, with the expected
// modules - 2 centres, runs of uneven spacing evened out. *pitch: the lower
// median of the centre distances (0 with fewer than two centres). At most
// 145 edges are read (centres holds 144 points). Returns the centre count.
int32_t symverify_centres_from_edges(int32_t n, const ZRK_POINT* edges, int32_t modules,
                                     float* pitch, ZRK_POINT_F* centres);

// Pulls each of n centres (frame coordinates) onto the first region within
// 0.6 radius_base whose centre, mapped by m about origin onto plane_centre,
// lies less than 5 pixels below the lowest centre. With 3 or more snapped,
// odd centres between two snapped ones move to their midpoint, a line is
// fitted through the snapped centres 0 .. n - 2 into line (a^2 + b^2 = 1),
// and the others move onto it: along x (the vertical track, _x) or along y
// (the horizontal track, _y). Otherwise line is left as it was.
void symverify_snap_centres_x(const ZRKSYMBOLVERIFY_REGION_SET* regions, ZRK_POINT_F* centres,
                              int32_t n, int32_t radius_base, ZRK_POINT_F origin,
                              ZRK_POINT_F plane_centre, const float m[4], float line[3]);
void symverify_snap_centres_y(const ZRKSYMBOLVERIFY_REGION_SET* regions, ZRK_POINT_F* centres,
                              int32_t n, int32_t radius_base, ZRK_POINT_F origin,
                              ZRK_POINT_F plane_centre, const float m[4], float line[3]);

// Arguments as symverify_timing_grid_runs, plus: m2, m1 the rotations of the
// two frames and origin the finder corner in the region (a region point p
// lies at mk (p - origin) + plane centre in frame k); t1 and t2 are replaced
// by the fitted track lines; shift_h, shift_v the inward shifts of the far
// lines; regions the candidate module regions. length1, length2 and
// candidate_index are not used by this method. *result: 1 with the grid in
// layout->grid, 0 when a track corner or end lies outside the plane, n lies
// outside 2 .. 142 or the arguments cannot be used. *mean_pitch: the mean of
// the two module pitches.
void symverify_timing_grid_regions(const uint8_t* plane1, const uint8_t* plane2, int32_t pitch,
                                   ZRK_SIZE size, ZRK_POINT centre, float length1, float length2,
                                   int32_t n, int32_t candidate_index, const float m2[4],
                                   const float m1[4], ZRK_POINT_F origin, const float f1[3],
                                   const float f2[3], float t1[3], float t2[3], int32_t shift_h,
                                   int32_t shift_v, const float t12[4], const float t21[4],
                                   const ZRK_POINT_F corners[4],
                                   const ZRKSYMBOLVERIFY_REGION_SET* regions,
                                   const ZRKSYMBOLVERIFY_MEASURE_LAYOUT* layout,
                                   ZRK_SIZE layout_size, int32_t* n_out, float* mean_pitch,
                                   int32_t* result);

#ifdef __cplusplus
}
#endif
