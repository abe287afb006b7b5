#pragma once
// Edge-segment tracer of the measuring stage: a one-pixel boundary plane of
// the 0/255 region, column and row scans from a seed, and at every boundary
// crossing a trace that checks an edge for straightness, follows it to its
// corners, trims the corners off and records the fitted line and the side on
// which the bright pixels lie.
//
// x-tracers step one column at a time (mostly horizontal edges, started by
// the column scan); y-tracers step one row at a time (mostly vertical edges,
// started by the row scan). All planes are w x h bytes with one row stride;
// every read and write is bounded by the plane, whatever the seed.
#include <stdint.h>

#include "support/zrk_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// 36 bytes; side is 0xFF when the pixels left of P -> Q (y downwards)
// average above 100. Line: a x + b y + c = 0 with a^2 + b^2 = 1.
typedef struct ZRKSYMBOLVERIFY_SEGMENT {
  uint8_t side;
  ZRK_POINT_F p;
  ZRK_POINT_F q;
  float a;
  float b;
  float c;
  uint32_t reserved;  // written 0
} ZRKSYMBOLVERIFY_SEGMENT;

// Appending stores at index count while count < capacity; a full list
// drops the record.
typedef struct ZRKSYMBOLVERIFY_SEGMENT_LIST {
  int32_t count;
  int32_t capacity;
  ZRKSYMBOLVERIFY_SEGMENT* items;
} ZRKSYMBOLVERIFY_SEGMENT_LIST;

// boundary = 255 where the region pixel is non-zero and a pixel of its 3 x 3
// neighbourhood is zero; the outermost rows and columns stay 0.
void symverify_mark_boundary(const uint8_t* bilevel, uint8_t* boundary, int32_t stride,
                             ZRK_SIZE size);

// Shared arguments of the scans and traces:
//   u: length unit (1.25 apertures); module_override: the stage's module
//   size in pixels, 0 for none; the trace length comes from it when set.
//   points: scratch of point_capacity points (2 (w + h) in the stage).
//   found: 1 when at least one segment was appended.
// Column scan through seed.x, upwards from seed.y, then downwards.
void symverify_scan_column(const uint8_t* boundary, const uint8_t* bilevel, uint8_t* marker_a,
                           uint8_t* marker_b, int32_t stride, ZRK_SIZE size, float u,
                           int32_t module_override, ZRK_POINT seed, ZRK_POINT* points,
                           int32_t point_capacity, ZRKSYMBOLVERIFY_SEGMENT_LIST* list,
                           uint32_t* found);
// Row scan along seed.y, leftwards from seed.x (two attempts per crossing),
// then rightwards (one attempt).
void symverify_scan_row(const uint8_t* boundary, const uint8_t* bilevel, uint8_t* marker_a,
                        uint8_t* marker_b, int32_t stride, ZRK_SIZE size, float u,
                        int32_t module_override, ZRK_POINT seed, ZRK_POINT* points,
                        int32_t point_capacity, ZRKSYMBOLVERIFY_SEGMENT_LIST* list,
                        uint32_t* found);

// One trace from seed: t is the tolerance factor of the straightness walk,
// d = +1 or -1 its direction (+1 steps towards lower x or y), k the attempt
// (0 or 1) that picks the mark values.
void symverify_trace_segment_x(const uint8_t* boundary, const uint8_t* bilevel, uint8_t* marker,
                               int32_t stride, ZRK_SIZE size, float u, int32_t module_override,
                               float t, int32_t d, int32_t k, ZRK_POINT seed, ZRK_POINT* points,
                               int32_t point_capacity, ZRKSYMBOLVERIFY_SEGMENT_LIST* list,
                               uint32_t* found);
void symverify_trace_segment_y(const uint8_t* boundary, const uint8_t* bilevel, uint8_t* marker,
                               int32_t stride, ZRK_SIZE size, float u, int32_t module_override,
                               float t, int32_t d, int32_t k, ZRK_POINT seed, ZRK_POINT* points,
                               int32_t point_capacity, ZRKSYMBOLVERIFY_SEGMENT_LIST* list,
                               uint32_t* found);

// Walks on from start until the deviation from the line through reference
// with slope m (along the family's stepping axis; m == FLT_EPSILON marks a
// line across it) reaches e: flag 1. Border or dead end: flag 0. previous
// is the last pixel within tolerance, stop the pixel where the walk ended.
// When no forward move is left it steps back along the axis, so that it
// follows the next edge past a corner whichever way that edge runs.
void symverify_extend_segment_x(const uint8_t* boundary, uint8_t* marker, int32_t stride,
                                ZRK_SIZE size, ZRK_POINT start, ZRK_POINT reference, float m,
                                float e, uint8_t v, int32_t d, ZRK_POINT* previous,
                                ZRK_POINT* stop, uint32_t* flag);
void symverify_extend_segment_y(const uint8_t* boundary, uint8_t* marker, int32_t stride,
                                ZRK_SIZE size, ZRK_POINT start, ZRK_POINT reference, float m,
                                float e, uint8_t v, int32_t d, ZRK_POINT* previous,
                                ZRK_POINT* stop, uint32_t* flag);

// Walks back over marked pixels until trunc(u) from start: the end point
// and flag 1, or (0, 0) and flag 0. It may step against d as the extension
// does, to retrace it.
void symverify_step_back_x(const uint8_t* boundary, uint8_t* marker, int32_t stride,
                           ZRK_SIZE size, ZRK_POINT start, float u, uint8_t v, int32_t d,
                           ZRK_POINT* point, uint32_t* flag);
void symverify_step_back_y(const uint8_t* boundary, uint8_t* marker, int32_t stride,
                           ZRK_SIZE size, ZRK_POINT start, float u, uint8_t v, int32_t d,
                           ZRK_POINT* point, uint32_t* flag);

// Walks the marked pixels from a to c, fits the line, projects a (P) and c
// (Q) onto it and sets the side flag. 1 when the record holds a finite
// segment; 0 when the walk gave fewer than two points or the fit is not
// finite (the record is then not to be used).
uint32_t symverify_finish_segment(const uint8_t* bilevel, const uint8_t* boundary,
                                  uint8_t* marker, int32_t stride, ZRK_SIZE size, ZRK_POINT a,
                                  ZRK_POINT c, ZRK_POINT* points, int32_t point_capacity,
                                  ZRKSYMBOLVERIFY_SEGMENT* segment);

// Foot of p on a x + b y + c = 0 by the tracer's slope construction (the
// merge and the pairing use the same); fallback when |a| and |b| are both
// at most FLT_EPSILON.
ZRK_POINT_F symverify_line_foot(float a, float b, float c, ZRK_POINT_F p, ZRK_POINT_F fallback);

#ifdef __cplusplus
}
#endif
