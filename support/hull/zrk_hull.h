#pragma once
// Convex hulls and minimum-area rectangles (by hull calipers and by polygon
// edge directions). Everything works in caller memory on the caller's thread;
// nothing is allocated.
//
// Scratch blocks must be 8-byte aligned (the engines' blocks are 128-aligned);
// a misaligned block is refused like a missing one.
#include <stdint.h>

#include "support/zrk_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- convex hull ------------------------------------------------------------
// The hull of count points as its vertices, with no vertex on the line
// between its neighbours, going round with a negative shoelace sum
// (x_i·y_i+1 − x_i+1·y_i): for the square (0,0) (4,0) (4,4) (0,4) plus an
// inner point the result is (0,4) (4,4) (4,0) (0,0). The first vertex is the
// first one, walking on from the lowest point (smallest y, then smallest x),
// that is not on the line through that point and the reference point
// R = (sum of the other points) / (number of distinct points).
//
// count <= 2: *hull_count = count (0 when negative), out untouched.
// Otherwise duplicates are merged and *hull_count receives the number of
// vertices written to out (room for count points); when the distinct points
// are all on one line, or fewer than three, out receives the lowest point alone
// and *hull_count is 1. The float version ignores points with a NaN or
// infinite coordinate (none left: *hull_count = 0) and treats a turn within
// 1.1920929e-7 of straight as straight. Missing pointers or a misaligned
// scratch give *hull_count = 0 (when it can be written). The input is read only.

// size = count · 48 rounded up to a multiple of 128 (0 for count <= 0).
void zrkcnn_convex_hull_mem_size_i32(int32_t count, uint64_t* size);
void zrkcnn_convex_hull_mem_size_f32(int32_t count, uint64_t* size);
void zrkcnn_convex_hull_i32(const ZRK_POINT* points, int32_t count, ZRK_POINT* out,
                            int32_t* hull_count, void* scratch);
void zrkcnn_convex_hull_f32(const ZRK_POINT_F* points, int32_t count, ZRK_POINT_F* out,
                            int32_t* hull_count, void* scratch);

// ---- minimum-area rectangle by edge directions --------------------------------

typedef struct ZRKCNN_POINT_LIST_F {
  int32_t capacity;  // points the caller's buffers and scratch are sized for
  int32_t count;
  ZRK_POINT_F* points;
} ZRKCNN_POINT_LIST_F;

// Scratch for n points: round128(4n) + 2 · round128(8n). 0x10000014 for a
// NULL out, 0x10000019 for n < 0.
int32_t zrkcnn_min_rect_work_size(int32_t n, uint64_t* out);

// e_i = p_(i+1 mod m) − p_i.
void zrkcnn_polygon_edge_vectors(const ZRK_POINT_F* points, int32_t m, ZRK_POINT_F* edges);
// Direction of each edge reduced into [0, pi/2).
void zrkcnn_edge_angles_quarter(const ZRK_POINT_F* edges, int32_t m, float* angles);

// The least-area rectangle with a side parallel to one of the edges of the
// closed polygon (the first of equal areas wins). In the frame rotated by the
// winning angle: corner 1 (x'min, y'max), 2 (x'max, y'max), 3 (x'max, y'min),
// 4 (x'min, y'min). Status 0; 0x10000014 for a missing record, point array,
// corner, angle or scratch; 0x10000019 when count is below 1 or above
// capacity. Nothing is written on failure.
int32_t zrkcnn_min_rect_by_edges(const ZRKCNN_POINT_LIST_F* list, ZRK_POINT_F* c1, ZRK_POINT_F* c2,
                                 ZRK_POINT_F* c3, ZRK_POINT_F* c4, void* scratch);
// The same, and the winning direction in radians, in [0, pi/2).
int32_t zrkcnn_min_rect_by_edges_angle(const ZRKCNN_POINT_LIST_F* list, ZRK_POINT_F* c1,
                                       ZRK_POINT_F* c2, ZRK_POINT_F* c3, ZRK_POINT_F* c4,
                                       float* angle, void* scratch);

// ---- minimum-area rectangle of a point set --------------------------------------

// Centre, side along the winning hull edge (w), the other side (h), and the
// direction of w in degrees (-180..180).
typedef struct ZRKCNN_MIN_AREA_RECT {
  float cx;
  float cy;
  float w;
  float h;
  float angle;
} ZRKCNN_MIN_AREA_RECT;

// round128(round128(48n)) + round128(8n): the hull scratch and the hull.
// 0x10000014 for a NULL out, 0x10000019 for n < 0.
int32_t zrkcnn_min_area_rect_mem_size(int32_t count, uint64_t* size);

// Rotating calipers on the convex hull (four calipers, the first along
// (-1, 0)); among equal areas the last found wins. *result = 1 and the
// rectangle, or *result = 0 and an all-zero rectangle when the hull has fewer
// than three vertices. map_size is accepted for the callers' convenience and
// does not enter the fit. Status 0; 0x10000014 for a missing pointer or a
// misaligned scratch, 0x10000019 for count < 0, 0x10000004 when scratch_size
// is below zrkcnn_min_area_rect_mem_size(count) (*result = 0 then).
int32_t zrkcnn_min_area_rect(const ZRK_POINT* points, ZRK_SIZE map_size, int32_t count,
                             int32_t* result, ZRKCNN_MIN_AREA_RECT* rect, void* scratch,
                             uint64_t scratch_size);

#ifdef __cplusplus
}
static_assert(sizeof(ZRKCNN_MIN_AREA_RECT) == 20, "rectangle is five floats");
#endif
