#pragma once
// Small single-precision geometry: rotated-rectangle corners, point tests,
// convex polygon intersection, shoelace area and the overlap ratio
// (intersection over the smaller area) of two rotated rectangles. Every
// function is pure: it reads its inputs and writes only its outputs.
// Image coordinates: x to the right, y downwards; angles in radians.
#include <stdint.h>

#include "support/zrk_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Points the buffer of zrkutil_polygon_intersection must hold. Two polygons of
// n and m vertices fit whenever n + m + n*m <= 64; beyond that the call still
// never writes past 64 points (see zrkutil_polygon_intersection).
#define ZRKUTIL_POLY_CAPACITY 64

// Corners c - (w/2)u - (h/2)v, c + (w/2)u - (h/2)v, c + (w/2)u + (h/2)v,
// c - (w/2)u + (h/2)v with u = (cos a, sin a), v = (-sin a, cos a); for angle 0
// top-left, top-right, bottom-right, bottom-left.
void zrkutil_rotated_rect_corners(ZRK_ROTATED_RECT rect, ZRK_POINT_F corners[4]);
// The same; ZRK_ERR_NULL when either pointer is null, else 0.
int32_t ZRKUTIL_GetRectCorners(const ZRK_ROTATED_RECT* rect, ZRK_POINT_F* corners);

// 1 when p lies inside the polygon or on one of its edges, else 0 (also for a
// null array or count < 1).
int32_t zrkutil_point_in_polygon(ZRK_POINT_F p, const ZRK_POINT_F* points, int32_t count);

// position: -1 inside, 0 on the border (corners included), 1 outside. The
// border is a band about each edge of 16 float epsilons times the edge's
// length.
void zrkutil_point_in_rotated_rect(ZRK_ROTATED_RECT rect, ZRK_POINT_F p, int32_t* position);

// sign: 0 when p0, p1, p2 are collinear within FLT_EPSILON, -1 when
// (p0 - p1) x (p2 - p1) > 0, 1 when it is < 0.
void zrkutil_turn_sign(ZRK_POINT_F p0, ZRK_POINT_F p1, ZRK_POINT_F p2, int32_t* sign);

// 1 and the crossing point when segment ab crosses segment cd (computed in
// double precision), else 0 and *point untouched. Parallel segments give 0;
// touching at the far ends counts for one orientation only.
int32_t zrkutil_segment_intersect(ZRK_POINT_F a, ZRK_POINT_F b, ZRK_POINT_F c, ZRK_POINT_F d,
                                  ZRK_POINT_F* point);

// Intersection of two convex polygons. out->points is the caller's buffer of
// ZRKUTIL_POLY_CAPACITY points; out->count receives the number of points.
// Returns 1 when the intersection has at least 3 points (sorted by angle),
// else 0. Candidate points (vertices inside the other polygon, then edge
// crossings) are not de-duplicated; if more than ZRKUTIL_POLY_CAPACITY of them
// arise the result cannot be represented: 0 is returned with count 0.
// Null arguments or a count < 1 give 0.
int32_t zrkutil_polygon_intersection(const ZRK_POLYGON_F* a, const ZRK_POLYGON_F* b,
                                     ZRK_POLYGON_F* out);

// Orders the vertices by atan2 around their centroid, ascending (equal keys in
// unspecified order).
void zrkutil_sort_polygon(ZRK_POLYGON_F* polygon);

// Shoelace area, >= 0; 0 for a null polygon or fewer than 3 vertices.
float zrkutil_polygon_area(const ZRK_POLYGON_F* polygon);

// Area of the intersection of two convex polygons; 0 when it has fewer than 3 points.
void zrkutil_polygon_intersection_area(const ZRK_POLYGON_F* a, const ZRK_POLYGON_F* b,
                                       float* area);

// Intersection area / min(area a, area b), in [0, 1]; 0 when the intersection
// is empty or the smaller area is not positive. Not the intersection over union.
void zrkutil_polygon_overlap(const ZRK_POLYGON_F* a, const ZRK_POLYGON_F* b, float* ratio);

// zrkutil_polygon_overlap of the two corner quadrilaterals.
void zrkutil_rotated_rect_overlap(ZRK_ROTATED_RECT a, ZRK_ROTATED_RECT b, float* ratio);

// Integer corners of a size.width x size.height rectangle rotated by angle
// about center. At angles 0 and pi (within FLT_EPSILON) the axis-aligned
// corners (x0, y0), (x0 + w - 1, y0), (x0 + w - 1, y0 + h - 1), (x0, y0 + h - 1)
// with x0 = cx - w/2, y0 = cy - h/2; at +-pi/2 the same with w and h exchanged.
// Otherwise c - (w/2)u + (h/2)v, c - (w/2)u - (h/2)v and their reflections
// through the centre, each truncated towards zero: bottom-left, top-left,
// top-right, bottom-right for small angles. Both orders run round the
// rectangle in the same sense. Coordinates saturate to the i32 range (NaN gives 0).
void zrkutil_rect_corners_int(ZRK_POINT center, ZRK_SIZE size, float angle, ZRK_POINT corners[4]);
// The general-angle formula above from a float centre, without truncation or
// the axis-aligned cases.
void zrkutil_rect_corners_f32(ZRK_POINT_F center, ZRK_SIZE size, float angle,
                              ZRK_POINT_F corners[4]);

#ifdef __cplusplus
}
#endif
