#pragma once
// Integer raster drawing into 8-bit planes: lines, polygons, circular arcs,
// pairs of concentric arcs and ring-sector outlines. Each routine writes one
// byte value and nothing else, and allocates nothing. Pixel (x, y) of a plane
// is byte y * pitch + x. Three policies for pixels outside the plane:
// unchecked (the caller guarantees every pixel lies inside), checked (outside
// pixels skipped) and clamped (pixels moved onto the nearest border pixel).
// The checked and clamped routines never write outside the plane, whatever the
// coordinates (NaN included); a plane with width or height <= 0 gets nothing.
#include <stdint.h>

#include "support/zrk_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Angle step of every arc: 0.01 degree, added to a single-precision running angle.
#define ZRKUTIL_ARC_STEP 0.00017453292f

// ---- Lines -------------------------------------------------------------------

// Bresenham line p0 -> p1, both ends drawn; no bounds check.
void zrkutil_draw_line(uint8_t* data, int32_t pitch, ZRK_POINT p0, ZRK_POINT p1, uint8_t value);
// The same pixels; those outside the plane are skipped.
void zrkutil_draw_line_checked(uint8_t* data, int32_t pitch, ZRK_SIZE size, ZRK_POINT p0,
                               ZRK_POINT p1, uint8_t value);
// A variant rasteriser (half-delta threshold) whose pixels are clamped into the
// plane. May differ from the Bresenham line by one pixel for odd deltas.
void zrkutil_draw_line_clamped(uint8_t* data, int32_t pitch, ZRK_SIZE size, ZRK_POINT p0,
                               ZRK_POINT p1, uint8_t value);
// Both ends inside: zrkutil_draw_line. Otherwise the segment clipped with
// zrkutil_clip_segment is drawn, nothing when it is invisible.
void zrkutil_draw_line_clipped(uint8_t* data, int32_t pitch, ZRK_SIZE size, ZRK_POINT p0,
                               ZRK_POINT p1, uint8_t value);

// Clips p0 -> p1 to a width x height plane. visible = 0 when both ends lie
// beyond the same side (or the plane is empty); otherwise q0 and q1 lie inside
// the plane and visible = 1. Segments passing outside a corner are not
// rejected: they collapse onto the border.
void zrkutil_clip_segment(int32_t width, int32_t height, ZRK_POINT p0, ZRK_POINT p1,
                          ZRK_POINT* q0, ZRK_POINT* q1, int32_t* visible);
// 1 when both ends lie inside the plane, else 0.
int32_t zrkutil_segment_inside(ZRK_POINT p0, ZRK_POINT p1, ZRK_SIZE size);

// The polyline a -> b -> c -> d (note the argument order a, d, b, c): a -> b
// with the clamped rasteriser continued one pixel past b, b -> c with
// zrkutil_draw_line (b and c must lie inside), c -> d with the clamped
// rasteriser started one pixel before c.
void zrkutil_draw_polyline3_clamped(uint8_t* data, int32_t pitch, ZRK_SIZE size, ZRK_POINT a,
                                    ZRK_POINT d, ZRK_POINT b, ZRK_POINT c, uint8_t value);

// ---- Polygons ----------------------------------------------------------------

// refused = 1 and nothing drawn when the polygon crosses itself (or points is
// null); else the closed outline with zrkutil_draw_line_checked, edges
// (count-1 -> 0), (0 -> 1), ..., (count-2 -> count-1), and refused = 0.
void zrkutil_draw_polygon(uint8_t* data, int32_t pitch, ZRK_SIZE size, const ZRK_POINT* points,
                          int32_t count, uint8_t value, int32_t* refused);
// flag = 1 when two non-adjacent edges of the closed polygon touch or cross,
// else 0 (also for count < 1 and for triangles).
void zrkutil_polygon_self_intersects(const ZRK_POINT* points, int32_t count, int32_t* flag);
// Integer straddle test of segments ab and cd (touching counts); no bounding-box
// test, so collinear disjoint segments also give 1.
void zrkutil_segments_touch(ZRK_POINT a, ZRK_POINT b, ZRK_POINT c, ZRK_POINT d, int32_t* flag);
// flag = 1 when the bounding boxes of ab and cd overlap, edges inclusive.
void zrkutil_segment_boxes_overlap(ZRK_POINT a, ZRK_POINT b, ZRK_POINT c, ZRK_POINT d,
                                   int32_t* flag);
// a.x*b.y - a.y*b.x in 32-bit (wrapping) arithmetic.
int32_t zrkutil_cross_i32(ZRK_POINT a, ZRK_POINT b);

// ---- Arcs --------------------------------------------------------------------

// Points (radius*cos t + center_x, radius*sin t + center_y), rounded half away
// from zero, for t = start, start + step, ... while t <= end (y grows
// downwards: clockwise on the screen). end < start draws nothing.
void zrkutil_draw_arc(uint8_t* data, int32_t pitch, ZRK_ARC arc, uint8_t value);
void zrkutil_draw_arc_clamped(uint8_t* data, int32_t pitch, ZRK_SIZE size, ZRK_ARC arc,
                              uint8_t value);
void zrkutil_draw_arc_checked(uint8_t* data, int32_t pitch, ZRK_SIZE size, ZRK_ARC arc,
                              uint8_t value);

// Entries n = int((end - start) / step) + 5 of a sine/cosine table, computed
// in single precision; 0 when that is not a positive count below 2^30 (NaN,
// infinite or huge ranges, step <= 0).
int32_t zrkutil_sincos_table_count(float start, float end, float step);
// Fills n = zrkutil_sincos_table_count(start, end, step) entries of each array
// with sinf and cosf of the running angle start, start + step, ...
void zrkutil_sincos_table(float* sines, float* cosines, float start, float end, float step);
// The same table four angles at a time (zrkutil_sincos4); needs SSE4.2.
void zrkutil_sincos_table_sse(float* sines, float* cosines, float start, float end, float step);

// Two concentric arcs about center from start to end at radius1 and radius2.
// table: caller scratch of 2 * zrkutil_sincos_table_count(start, end,
// ZRKUTIL_ARC_STEP) floats (n sines then n cosines; a full turn needs 288040
// bytes). Unchecked: every point must lie inside.
void zrkutil_draw_ring_arcs(uint8_t* data, int32_t pitch, ZRK_SIZE size, ZRK_POINT_F center,
                            float start, float end, float radius1, float radius2, uint8_t value,
                            float* table);
// Points inside drawn; points at most one pixel outside (x in -1..width,
// y in -1..height) written at the nearest border pixel; others skipped.
void zrkutil_draw_ring_arcs_clipped(uint8_t* data, int32_t pitch, ZRK_SIZE size,
                                    ZRK_POINT_F center, float start, float end, float radius1,
                                    float radius2, uint8_t value, float* table);
// Every point clamped into the plane.
void zrkutil_draw_ring_arcs_clamped(uint8_t* data, int32_t pitch, ZRK_SIZE size,
                                    ZRK_POINT_F center, float start, float end, float radius1,
                                    float radius2, uint8_t value, float* table);

// Outline of an annulus sector: both arcs with zrkutil_draw_arc_checked and,
// unless the range is a full turn, the two radial segments (checked lines).
void zrkutil_draw_ring_sector(uint8_t* data, int32_t pitch, ZRK_SIZE size, ZRK_RING_SECTOR sector,
                              uint8_t value);

// Four-wide single-precision sine and cosine (Cephes reduction and
// polynomials); need SSE4.2. Accurate to about 1e-7 for |x| up to a few
// thousand radians.
void zrkutil_sin4(const float x[4], float out[4]);
void zrkutil_cos4(const float x[4], float out[4]);
void zrkutil_sincos4(const float x[4], float sines[4], float cosines[4]);

#ifdef __cplusplus
}
#endif
