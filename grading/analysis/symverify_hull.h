#pragma once
// Smallest enclosing rectangle of a region at any angle: the leftmost and
// rightmost pixel of each row (a simple zig-zag polyline), their convex hull
// by a double-ended queue, and rotating calipers over the hull. Coordinates
// are integer pixel positions; each side of the rectangle gets + 1 so that n
// pixels in a row measure n. Collinear points leave the hull.
//
// Work for a box {w, h}: S = round128(16 (w + h) + 32) per block (points are
// 8 bytes, at most 2h of them; the queue holds 2n + 1 indices of 4 bytes).
// symverify_region_min_rect: hull points S, then row-extreme points S and the
// queue S; the second block is reused for the calipers' unit edge vectors.
#include <stdint.h>

#include "grading/analysis/symverify_regions.h"
#include "support/zrk_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZRKSYMBOLVERIFY_MIN_RECT {
  float center_x;
  float center_y;
  float long_side;
  float short_side;
  float angle;  // of the long side, in (-pi/2, pi/2], y downward
} ZRKSYMBOLVERIFY_MIN_RECT;

// Queue of point indices, bottom .. top inclusive, in caller memory.
typedef struct ZRKSYMBOLVERIFY_HULL_DEQUE {
  int32_t* slots;
  int32_t bottom;
  int32_t top;
} ZRKSYMBOLVERIFY_HULL_DEQUE;

void symverify_hull_block_bytes(ZRK_SIZE box, uint64_t* out);
void symverify_hull_points_bytes(ZRK_SIZE box, uint64_t* out);
void symverify_hull_deque_bytes(ZRK_SIZE box, uint64_t* out);
// 2S: row-extreme points and queue.
void symverify_hull_scratch_bytes(ZRK_SIZE box, uint64_t* out);
// 3S: what symverify_region_min_rect needs for the largest box met.
void symverify_hull_work_size(ZRK_SIZE size, uint64_t* out);

void symverify_region_min_rect(ZRKSYMBOLVERIFY_REGION_ENTRY entry, ZRKSYMBOLVERIFY_MIN_RECT* out,
                               void* work);
// Hull of the region's row-extreme points; scratch holds
// symverify_hull_scratch_bytes of the box, hull room for S bytes.
void symverify_region_hull(ZRKSYMBOLVERIFY_REGION_ENTRY entry, ZRK_POINT* hull,
                           uint32_t* out_count, void* scratch);
// The same with the region's own box given.
void symverify_region_hull_in_box(ZRKSYMBOLVERIFY_REGION_ENTRY entry, const ZRK_RECT* box,
                                  ZRK_POINT* hull, uint32_t* out_count, void* scratch);
// Hull vertices of a simple polyline; the queue has room for 2n + 1 indices.
// Fewer than 3 points are copied; all collinear gives the first and last.
void symverify_convex_hull(const ZRK_POINT* points, uint32_t n, ZRK_POINT* out_hull,
                           uint32_t* out_count, int32_t* deque);
// Seeds the queue with the first triangle; returns the index of the next
// point to add, or 0 when all points are collinear (the queue then holds the
// first and the last point).
uint32_t symverify_hull_start(const ZRK_POINT* points, uint32_t n, ZRKSYMBOLVERIFY_HULL_DEQUE* dq);
void symverify_hull_extend(const ZRK_POINT* points, uint32_t index, ZRKSYMBOLVERIFY_HULL_DEQUE* dq);
// Minimum-area rectangle of n hull points; edges holds 8 n bytes.
void symverify_min_area_rect(const ZRK_POINT* hull, float* edges, uint32_t n,
                             ZRKSYMBOLVERIFY_MIN_RECT* out);

#ifdef __cplusplus
}
#endif
