#pragma once
// Geometry and suppression shared by the detection-output layers: convex
// hulls, minimum-area rectangles (by hull calipers and by polygon edge
// directions), overlap ratios of boxes, rotated boxes and quadrilaterals, the
// region contours of a byte mask, a stable score sort of candidate records and
// the suppression rule with the greedy pass built on it. Everything works in
// caller memory on the caller's thread; nothing is allocated.
//
// Scratch blocks must be 8-byte aligned (the engine's blocks are 128-aligned);
// a misaligned block is refused like a missing one.
#include <stdint.h>

#include "support/contour/zrk_contour.h"
#include "support/hull/zrk_hull.h"
#include "support/zrk_types.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  ZRKCNN_GEOM_ERR_OVERFLOW = 0x10000015,  // a block size does not fit 64 bits
  // Room of the polygon that zrkcnn_convex_intersection writes.
  ZRKCNN_INTERSECTION_MAX = 10,
};

// ---- overlap ratios -----------------------------------------------------------

// Centre and size; every candidate record of the detection layers starts so.
typedef struct ZRKCNN_BOX {
  float cx;
  float cy;
  float w;
  float h;
} ZRKCNN_BOX;

// A box and its angle in radians (corners as zrkutil_rotated_rect_corners).
typedef struct ZRKCNN_RBOX {
  float cx;
  float cy;
  float w;
  float h;
  float angle;
} ZRKCNN_RBOX;

// ow·oh / (area a + area b − ow·oh + 1.1920929e-7), 0 when the boxes are apart
// or only touch. 0x10000014 (ratio untouched) for a missing pointer.
int32_t zrkcnn_box_iou(const ZRKCNN_BOX* a, const ZRKCNN_BOX* b, float* ratio);
// The same ratio for the corner quadrilaterals of two rotated boxes.
int32_t zrkcnn_rotated_iou_b(const ZRKCNN_RBOX* a, const ZRKCNN_RBOX* b, float* ratio);
// I / (area_a + area_b − I + 1.1920929e-7) with the areas as given: a caller
// passing 0 for area_a gets the intersection over the part of b outside a.
// When that denominator is not positive (I at or above area_b through
// rounding) the ratio is FLT_MAX. 0 for an empty intersection or missing input.
void zrkcnn_rotated_iou(const ZRK_POLYGON_F* a, const ZRK_POLYGON_F* b, float area_a,
                        float area_b, float* ratio);
// Every ratio above is 0 when it would be NaN or infinite (FLT_MAX aside).

// Intersection polygon of two convex polygons into out->points (room for
// ZRKCNN_INTERSECTION_MAX points), ordered by angle about its centroid; 1 when
// it has at least three points, else 0. When more points are found than fit,
// coincident ones are merged first, then the closest neighbours.
int32_t zrkcnn_convex_intersection(const ZRK_POLYGON_F* a, const ZRK_POLYGON_F* b,
                                   ZRK_POLYGON_F* out);

// ---- contours of a byte mask ----------------------------------------------------

typedef struct ZRKCNN_CONTOUR_LIST {
  int32_t width;
  int32_t height;
  int32_t count;
  int32_t reserved;
  ZRK_POINT_LIST* contours;  // count records {point count, points}
} ZRKCNN_CONTOUR_LIST;

// With N = ((w + 1)(h + 1)) / 2: the contour block holds
// round128(32N) + round128(4wh) + 128 bytes and the scratch block
// round128(4wh) + 3 · round128(wh) + round128(16N). 0x10000014 for a NULL
// out, 0x10000019 for a side below 1, 0x10000015 when the size overflows.
int32_t zrkcnn_contour_block_mem_size(ZRK_SIZE size, uint64_t* bytes);
int32_t zrkcnn_plane_set_mem_size(ZRK_SIZE size, uint64_t* bytes);

// The outer boundary of every outermost 8-connected region of non-zero pixels
// (regions inside another region's holes are not listed), as its distinct
// boundary pixels in boundary order, in the raster order of the regions' first
// pixels. The list lives in the contour block; *list is set whenever the block
// is usable (an empty list on failure), else NULL. Status 0; 0x10000014 for a
// missing pointer or a misaligned block; 0x10000019 for a side below 1 or above
// ZRK_CONTOUR_MAX_SIDE or a stride below the width; 0x10000004 when the
// boundaries outgrow the blocks (the contours found until then are listed).
int32_t zrkcnn_contour_list(const uint8_t* mask, int32_t stride, ZRK_SIZE size,
                            void* contour_block, void* scratch, ZRKCNN_CONTOUR_LIST** list);

// ---- score sort and suppression -------------------------------------------------

// Scratch of the score sort and the suppression pass: 8 · round128(4 · count)
// (the sort alone uses the first half).
// 0x10000014 for a NULL out, 0x10000019 for count < 0.
int32_t zrkcnn_score_sort_mem_size(int32_t count, uint64_t* size);

// Sorts count records of stride bytes by the f32 at score_offset, highest
// first; equal scores keep their order (-0 equals 0; NaN counts as the lowest
// score). Status 0; 0x10000014 for missing records or scratch (count > 1);
// 0x10000019 for a negative count, a stride below 4 or a score field outside
// the record; 0x10000004 when scratch_size is too small (records untouched).
int32_t zrkcnn_sort_records_by_score(void* records, int32_t count, int32_t stride,
                                     int32_t score_offset, void* scratch, uint64_t scratch_size);

// The suppression rule for a lower-ranked candidate j against a kept one:
// when overlap > nms_threshold, d = exp(-2·overlap²)·score_j with soft == 1,
// else d = -1; when confidence_threshold > d, *score_j becomes -1. Returns 1
// when j was suppressed, else 0 (the decayed value is never stored).
int32_t zrkcnn_suppress_decision(float overlap, float nms_threshold, float confidence_threshold,
                                 int32_t soft, float* score_j);

enum {
  // Overlap of kept candidate i and follower j.
  ZRKCNN_NMS_OVERLAP_BOX = 0,           // zrkcnn_box_iou on the first four fields
  ZRKCNN_NMS_OVERLAP_ROTATED = 1,       // zrkcnn_rotated_iou_b on the first five fields
  ZRKCNN_NMS_OVERLAP_QUAD = 2,          // zrkcnn_rotated_iou on stored corners and areas
  ZRKCNN_NMS_OVERLAP_QUAD_OUTSIDE = 3,  // the same with area 0 for i: I / (area_j − I + eps)
  // Which followers are compared.
  ZRKCNN_NMS_CLASS_SAME = 0,       // same class only
  ZRKCNN_NMS_CLASS_ANY = 1,        // every class
  ZRKCNN_NMS_CLASS_SAME_OR_FG = 2, // same class, or both classes non-zero
  // Which candidates suppress others.
  ZRKCNN_NMS_KEEP_POSITIVE = 0,   // score > 0
  ZRKCNN_NMS_KEEP_CONFIDENT = 1,  // score >= confidence_threshold
};

// Layout of a candidate record and the rules of one layer's suppression.
typedef struct ZRKCNN_NMS_DESC {
  int32_t stride;          // bytes per record
  int32_t score_offset;    // f32 score; -1 marks a suppressed record
  int32_t class_offset;    // i32 class (not read with ZRKCNN_NMS_CLASS_ANY)
  int32_t corners_offset;  // f32 x0, y0 … x3, y3 (quad overlaps only)
  int32_t area_offset;     // f32 area (quad overlaps only)
  int32_t overlap;         // ZRKCNN_NMS_OVERLAP_*
  int32_t class_rule;      // ZRKCNN_NMS_CLASS_*
  int32_t keep_rule;       // ZRKCNN_NMS_KEEP_*
  float nms_threshold;
  float confidence_threshold;
  int32_t soft;  // 1: the decayed score decides
} ZRKCNN_NMS_DESC;

// zrkcnn_sort_records_by_score, then for each record i in that order that
// passes the keep rule, every later record j with score > 0 that the class
// rule pairs with i gets the suppression decision. A record whose score or
// overlap geometry (the first four or five fields, or the corners and area)
// is not finite gets score -1 first. Scratch as the sort.
// Status as the sort, and 0x10000019 for an unknown rule or a field outside
// the record.
int32_t zrkcnn_nms_records(void* records, int32_t count, const ZRKCNN_NMS_DESC* desc,
                           void* scratch, uint64_t scratch_size);

#ifdef __cplusplus
}
static_assert(sizeof(ZRKCNN_BOX) == 16, "box is four floats");
static_assert(sizeof(ZRKCNN_RBOX) == 20, "rotated box is five floats");
#endif
