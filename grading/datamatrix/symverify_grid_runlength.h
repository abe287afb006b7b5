#pragma once
// Timing-track grid of the measuring stage, run-length method: both timing
// tracks are scanned pixel by pixel in their rotated planes (0/255, a sample
// above 200.5 is set), every transition found, the pitch and print growth of
// each track derived, every module centre placed and the (N + 2) x (N + 2)
// sampling grid built in the frame of plane 2.
#include <stdint.h>

#include "grading/datamatrix/symverify_grey_step.h"
#include "grading/datamatrix/symverify_measure_layout.h"
#include "support/zrk_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Counting and measuring passes over one track, n modules of m pixels.
// Rows first_row .. end_row - 1 (the rows variant: a mostly vertical line,
// pixel (x0, y) against (x1, y + 1)) or columns first .. end + 1 downwards
// (the columns variant: a mostly horizontal line, pixel (x, y) against
// (x - 1, y')); rows or columns whose pixels leave the plane are skipped.
// periods, runs, flags and edges each hold capacity entries; an entry that
// does not fit sets the damage flag. nominal_start (rows variant only):
// a first set-to-clear transition more than 1.5 modules from it is damage.
// Counts and the damage flag are written (counts 0 when the track holds
// more than n - 1 transitions). Returns the run count.
int32_t symverify_track_scan_rows(const uint8_t* plane, int32_t pitch, ZRK_SIZE size, float m,
                                  int32_t n, const float line[3], int32_t first_row,
                                  int32_t end_row, int32_t* period_count, int32_t* run_count,
                                  int32_t* edge_count, float* periods, float* runs,
                                  ZRK_POINT nominal_start, uint8_t* flags, ZRK_POINT* edges,
                                  int32_t capacity, int32_t* damage);
int32_t symverify_track_scan_columns(const uint8_t* plane, int32_t pitch, ZRK_SIZE size, float m,
                                     int32_t n, const float line[3], int32_t first_column,
                                     int32_t end_column, int32_t* period_count,
                                     int32_t* run_count, int32_t* edge_count, float* periods,
                                     float* runs, uint8_t* flags, ZRK_POINT* edges,
                                     int32_t capacity, int32_t* damage);

// plane1 holds the horizontal track along its rows, plane2 the vertical one
// along its columns (pitch and size shared). f1, t1: finder line and track
// line in frame 1; f2, t2 in frame 2. t12 / t21 carry frame 1 into frame 2
// and back. corners: track corner and far end of the vertical track in
// frame 2, then those of the horizontal track in frame 1. length1, length2:
// side lengths along the vertical and the horizontal track. layout_size: the
// region size the layout was carved for (it bounds the tables). *n_out = n;
// *result = 1 with the grid in layout->grid, -1 when a track gives fewer
// than 3 periods, n lies outside 2 .. 142 or the arguments cannot be used.
// at_1, at_2: the finder corner where plane 1 and plane 2 hold it. The planes are
// copies of the region turned about its corner rounded to the pixel, so the
// corner itself lies up to 0.71 pixel from centre; the outer lines along the
// finder edges are placed from it. With grey non-null each transition of
// an undamaged track is placed where the grey profile along the track line
// crosses the middle of its two neighbouring modules' levels.
void symverify_timing_grid_runs(const uint8_t* plane1, const uint8_t* plane2, int32_t pitch,
                                ZRK_SIZE size, ZRK_POINT centre, ZRK_POINT_F at_1, ZRK_POINT_F at_2,
                                float length1, float length2, int32_t n, const float f1[3],
                                const float f2[3], const float t1[3], const float t2[3],
                                const float t12[4], const float t21[4],
                                const ZRK_POINT_F corners[4],
                                const ZRKSYMBOLVERIFY_MEASURE_LAYOUT* layout, ZRK_SIZE layout_size,
                                const SYMVERIFY_GREY_VIEW* grey, int32_t* n_out, int32_t* result);

#ifdef __cplusplus
}

#include <math.h>

// The track walk both grid methods share: the transitions between
// neighbouring samples along a track line, in scan order.
namespace symverify_track {

constexpr float kEps = 1.1920929e-07f;

// rnd (halves away from zero, in double), saturated to int32; NaN gives
// INT32_MIN, which lies outside every plane.
inline int32_t rnd_sat(double v) {
  const double r = v < 0 ? v - 0.5 : v + 0.5;
  if (!(r > -2147483648.0)) return INT32_MIN;
  if (r >= 2147483648.0) return INT32_MAX;
  return (int32_t)r;
}

inline bool is_set(uint8_t v) { return v > 200; }  // above 200.5

// kind 0: clear to set (ends a clear run); 1: set to clear.
struct Transition {
  ZRK_POINT q;
  int kind;
};

// Rows first .. end - 1 of a mostly vertical line. visit returns false to
// stop the walk.
template <class F>
void walk_rows(const uint8_t* plane, int32_t pitch, ZRK_SIZE size, const float line[3],
               int32_t first, int32_t end, F&& visit) {
  const int64_t lo = first > 0 ? first : 0;
  const int64_t hi = end < size.height - 1 ? end : size.height - 1;
  const float a = line[0] + kEps;
  for (int64_t y = lo; y < hi; ++y) {
    const int32_t x0 = rnd_sat(-(line[1] * (float)y + line[2]) / a);
    const int32_t x1 = rnd_sat(-(line[1] * (float)(y + 1) + line[2]) / a);
    if (x0 < 0 || x0 >= size.width || x1 < 0 || x1 >= size.width) continue;
    const bool s0 = is_set(plane[y * pitch + x0]);
    const bool s1 = is_set(plane[(y + 1) * pitch + x1]);
    if (s0 != s1 && !visit(Transition{ZRK_POINT{x0, (int32_t)y}, s0 ? 1 : 0})) return;
  }
}

// Columns first down to end + 1 of a mostly horizontal line.
template <class F>
void walk_columns(const uint8_t* plane, int32_t pitch, ZRK_SIZE size, const float line[3],
                  int32_t first, int32_t end, F&& visit) {
  const int64_t hi = first < size.width - 1 ? first : size.width - 1;
  const int64_t lo = (int64_t)end + 1 > 1 ? (int64_t)end + 1 : 1;
  const float b = line[1] + kEps;
  for (int64_t x = hi; x >= lo; --x) {
    const int32_t y0 = rnd_sat(-(line[0] * (float)x + line[2]) / b);
    const int32_t y1 = rnd_sat(-(line[0] * (float)(x - 1) + line[2]) / b);
    if (y0 < 0 || y0 >= size.height || y1 < 0 || y1 >= size.height) continue;
    const bool s0 = is_set(plane[(int64_t)y0 * pitch + x]);
    const bool s1 = is_set(plane[(int64_t)y1 * pitch + x - 1]);
    if (s0 != s1 && !visit(Transition{ZRK_POINT{(int32_t)x, y0}, s0 ? 1 : 0})) return;
  }
}

inline float distance(ZRK_POINT a, ZRK_POINT b) {
  const double dx = (double)a.x - b.x, dy = (double)a.y - b.y;
  return (float)sqrt(dx * dx + dy * dy);
}

}  // namespace symverify_track
#endif
