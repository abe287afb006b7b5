#pragma once
// ROI mask rasterisers of the pre-processing library: polygons, annulus
// sectors and rotated boxes drawn into 8-bit planes (255 inside, the rest
// untouched or 0 as each routine says), and the contour-traced region fill
// behind the polygon and the sector.
//
// Planes are (data, i32 pitch in bytes, ZRK_SIZE); pixel (x, y) is byte
// y * pitch + x. Coordinates inside the fill are 16-bit, so planes may be at
// most ZRKPREPRO_MASK_MAX_SIDE pixels in either direction. Nothing here
// checks its arguments or allocates: the scratch is the caller's, of the size
// that the matching size function reports. Whatever the shape's coordinates,
// no routine writes outside the plane or past the scratch it was promised.
#include <stdint.h>

#include "support/contour/zrk_contour.h"
#include "support/zrk_types.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  ZRKPREPRO_MASK_MAX_SIDE = 32767,
  // Sine and cosine table of a full turn of the arc drawer (2 x 36005 floats),
  // laid at the start of the sector's scratch while its outline is drawn.
  ZRKPREPRO_ARC_TABLE_BYTES = 288040,
};

// Sides a shape leaves the image by (flags of the multi-contour fill).
enum {
  ZRKPREPRO_CLIP_LEFT = 1,
  ZRKPREPRO_CLIP_BOTTOM = 2,
  ZRKPREPRO_CLIP_RIGHT = 4,
  ZRKPREPRO_CLIP_TOP = 8,
};

// Trace record: start, chain length and the 8-direction codes (0 (+1, 0),
// 1 (+1, -1), 2 (0, -1) ... 7 (+1, +1), y downwards). Span-end list: after
// sorting, entries 2k and 2k + 1 are the two ends of one span of one row.
typedef ZRK_CHAIN ZRKPREPRO_CHAIN;
typedef ZRK_SPAN_LIST ZRKPREPRO_SPAN_LIST;

// ---- scratch sizes ------------------------------------------------------------
// Bytes for a w x h mask, every block rounded up to a multiple of 128, formed
// in 64 bits; UINT64_MAX when a size does not fit (negative sides count as 0).

// Span table of the rotated box: round128(8 h) (zrkprepro_rotrect_mem_size
// is the drawer's name for it).
void zrkprepro_rbox_mem_size(ZRK_SIZE size, uint64_t* bytes);
void zrkprepro_rotrect_mem_size(ZRK_SIZE size, uint64_t* bytes);
// round128(w h) + 256 + round128(2 (w + h)) + round128(4 w h); the polygon's
// and the border fill's names for it forward to it.
void zrkprepro_contour_mem_size_area(ZRK_SIZE size, uint64_t* bytes);
void zrkprepro_polygon_mem_size(ZRK_SIZE size, uint64_t* bytes);
void zrkprepro_border_fill_mem_size(ZRK_SIZE size, uint64_t* bytes);
// round128(max(zrkprepro_contour_mem_size_area, 288040)).
void zrkprepro_mask_draw_mem_size(ZRK_SIZE size, uint64_t* bytes);
// Polygon flavour of the fill, chain capacity N = 200 (w + h):
// round128(N) + 256 + round128(2 (w + h)) + round128(4 N); the clipped
// polygon's and the polygon fill's names for it forward to it.
void zrkprepro_polygon_contour_mem_size(ZRK_SIZE size, uint64_t* bytes);
void zrkprepro_polygon_clip_mem_size(ZRK_SIZE size, uint64_t* bytes);
void zrkprepro_polygon_fill_mem_size(ZRK_SIZE size, uint64_t* bytes);
// The same with the sector flavour's N = trunc((w + h) 6.2831855 2 + 0.5)
// (single precision).
void zrkprepro_sector_contour_mem_size(ZRK_SIZE size, uint64_t* bytes);
// round128(max(zrkprepro_sector_contour_mem_size, 288040)).
void zrkprepro_sector_mem_size(ZRK_SIZE size, uint64_t* bytes);

// ---- region fill ----------------------------------------------------------------
// The outer boundary of an 8-connected region of equal pixels is traced, its
// span ends sorted by row and column and each pair of ends filled with 255.
// The polygon and sector flavours differ only in the chain capacity N (see the
// size functions). Scratch: the flavour's contour size. A boundary longer than
// N codes, or with more span ends than the list holds, is not filled.

// Single contour: the first non-zero pixel at or after `start` in raster order
// (rest of the start row, then the following rows) seeds the trace. Nothing
// happens when there is none.
void zrkprepro_fill_contour_polygon(uint8_t* mask, int32_t pitch, ZRK_SIZE size,
                                    ZRK_POINT_S16 start, void* scratch);
void zrkprepro_fill_contour_sector(uint8_t* mask, int32_t pitch, ZRK_SIZE size,
                                   ZRK_POINT_S16 start, void* scratch);

// Multi contour: a trace starts at every outline pixel of the borders named by
// `clip` (ZRKPREPRO_CLIP_* bits) that no earlier fill of this call has reached;
// borders are visited left, bottom, right, top.
void zrkprepro_fill_from_borders_polygon(uint8_t* mask, int32_t pitch, ZRK_SIZE size,
                                         uint32_t clip, void* scratch);
void zrkprepro_fill_from_borders_sector(uint8_t* mask, int32_t pitch, ZRK_SIZE size,
                                        uint32_t clip, void* scratch);

// One trace from a border pixel (pass as below) and the fill of its spans
// with border marking; the trace scratch is laid from `trace`.
void zrkprepro_fill_border_contour_polygon(uint8_t* mask, int32_t pitch, ZRK_SIZE size,
                                           ZRK_POINT_S16 start, uint8_t* left, uint8_t* right,
                                           uint8_t* top, uint8_t* bottom, int32_t pass,
                                           void* trace);
void zrkprepro_fill_border_contour_sector(uint8_t* mask, int32_t pitch, ZRK_SIZE size,
                                          ZRK_POINT_S16 start, uint8_t* left, uint8_t* right,
                                          uint8_t* top, uint8_t* bottom, int32_t pass,
                                          void* trace);

// Boundary trace from a border pixel (start packed x | y << 16). The first
// search direction points out of the image: pass 0 (left column) 4, pass 1
// (bottom row) 6, pass 2 (right column) 0, pass 3 (top row) 2. At most
// `capacity` codes are written; a longer boundary gives length -1.
void zrkprepro_trace_from_border(const uint8_t* mask, int32_t pitch, ZRK_SIZE size,
                                 uint32_t start, int32_t pass, ZRKPREPRO_CHAIN* chain,
                                 int32_t capacity);

// Span ends of a traced boundary, in the order of the walk, into
// list->entries (room for `capacity` entries). A chain of length 0 gives its
// start twice; a negative length or a list that would overflow gives count 0.
void zrkprepro_chain_to_span_ends(const ZRKPREPRO_CHAIN* chain, ZRKPREPRO_SPAN_LIST* list,
                                  int32_t capacity);
// The same span ends sorted by row, then column.
void zrkprepro_chain_spans_sorted(const ZRKPREPRO_CHAIN* chain, ZRKPREPRO_SPAN_LIST* list,
                                  int32_t capacity);

// Fills every span (entries 2k and 2k + 1) with 255.
void zrkprepro_fill_spans(uint8_t* mask, int32_t pitch, const ZRKPREPRO_SPAN_LIST* list);
// Fills every span with 255 and marks the border pixels it covers in the
// touch arrays (left and right: h bytes, top and bottom: w bytes).
void zrkprepro_fill_spans_mark_borders(uint8_t* mask, int32_t pitch, ZRK_SIZE size,
                                       const ZRKPREPRO_SPAN_LIST* list, uint8_t* left,
                                       uint8_t* right, uint8_t* top, uint8_t* bottom);

// ---- polygon ----------------------------------------------------------------------

// Closed polygon (the last point joins the first) drawn with 255, outline and
// inside, clipped to a mask that is 0 on entry. *status = 1 and nothing drawn
// when two non-adjacent edges cross, else 0. A clipped polygon that neither
// holds an image corner nor has a vertex inside the image draws nothing.
// Scratch: the larger of zrkprepro_mask_draw_mem_size and
// zrkprepro_polygon_contour_mem_size.
void zrkprepro_draw_polygon_mask(uint8_t* mask, int32_t pitch, ZRK_SIZE size,
                                 const ZRK_POINT* points, int32_t count, void* scratch,
                                 uint32_t* status);
// The operation layer's name of the same drawer.
void zrkprepro_draw_polygon(uint8_t* plane, int32_t pitch, ZRK_SIZE size, const ZRK_POINT* points,
                            int32_t count, void* scratch, uint32_t* crossing);

// Even-odd crossing test of (x, y) against the polygon: *inside = 1 or 0.
void zrkprepro_point_in_polygon(const ZRK_POINT* points, int32_t count, int64_t x, int64_t y,
                                int32_t* inside);
// *convex = 1 when every turn of the polygon has one sign (zero turns
// allowed, an all-zero polygon and fewer than 3 vertices are not convex).
void zrkprepro_polygon_is_convex(const ZRK_POINT* points, int32_t count, int32_t* convex);
// *flag = 1 when two non-adjacent edges cross: the ends of the later edge lie
// strictly on both sides of the earlier edge's line, and the earlier edge's
// ends not strictly on one side of the later edge's line. Exact integers.
void zrkprepro_polygon_crosses_itself(const ZRK_POINT* points, int32_t count, int32_t* flag);

// ---- annulus sector ---------------------------------------------------------------

// The ring sector between the two radii from `start` over `range` (radians;
// angle a points along (cos a, sin a), y downwards) and its outline set to
// `value` (the inside fill is 255), clipped to a mask that is 0 on entry. The
// range is clamped to -2 pi .. 2 pi and stored back; a range below 1.1920929e-7
// in magnitude, an inner radius above the outer one, a negative inner radius
// or a non-finite field draws nothing. A negative range is turned round.
// Scratch: the larger of zrkprepro_sector_mem_size and
// zrkprepro_mask_draw_mem_size.
void zrkprepro_draw_sector_mask(uint8_t* mask, int32_t pitch, ZRK_SIZE size,
                                ZRK_RING_SECTOR* sector, uint8_t value, void* scratch);
// The operation layer's name of the same drawer.
void zrkprepro_draw_annulus_sector(uint8_t* plane, int32_t pitch, ZRK_SIZE size,
                                   ZRK_RING_SECTOR* sector, uint8_t value, void* scratch);

// ---- rotated box -------------------------------------------------------------------

// Writes the whole mask: 255 inside the box of integer centre and size turned
// by `angle` (radians), 0 elsewhere. The box's four integer corners are joined
// by integer lines; every row is filled between its leftmost and rightmost
// edge pixel, extended to the image border where the box leaves the image.
// Scratch: zrkprepro_rbox_mem_size.
void zrkprepro_draw_rbox(uint8_t* mask, int32_t pitch, ZRK_SIZE size, ZRK_POINT centre,
                         ZRK_SIZE box, float angle, void* scratch);
// The operation layer's name of the same drawer.
void zrkprepro_draw_rotated_rect(uint8_t* plane, int32_t pitch, ZRK_SIZE size, ZRK_POINT centre,
                                 ZRK_SIZE box, float angle, void* scratch);

// The steps of the drawer. The span table (the scratch, h rows of 8 bytes)
// keeps per row two spans, A = [a0, a1] and B = [b0, b1], that together
// reach from the row's leftmost to its rightmost recorded column inside the
// image; a0 = -1 marks an empty row, b0 = -1 an absent B.
typedef struct ZRKPREPRO_SPAN_PAIR {
  int16_t a0, a1, b0, b1;
} ZRKPREPRO_SPAN_PAIR;
// Disjoint spans are kept, the left one as A; equal ones become A alone;
// overlapping ones become A = [lo, lo] and B = [hi, hi] over their extent.
void zrkprepro_span_pair_normalize(ZRKPREPRO_SPAN_PAIR* pair);
// A becomes the extent of A and B; B is emptied.
void zrkprepro_span_pair_merge(ZRKPREPRO_SPAN_PAIR* pair);
// Sets every row empty and records the box: its four edges, then, when the
// box leaves the image, the image corners strictly inside it and the rows
// carried to the left and right borders.
void zrkprepro_rbox_build_spans(ZRK_SIZE size, ZRK_POINT centre, ZRK_SIZE box, float angle,
                                void* spans);
// Records the pixels of the integer line p -> q that lie in the image.
void zrkprepro_span_add_edge(ZRK_SIZE size, ZRK_POINT p, ZRK_POINT q, void* spans);
// Records the closed polygon's edges (last to first, then in order), or
// nothing with *crossing = 1 when two non-adjacent edges cross.
void zrkprepro_span_add_polygon(ZRK_SIZE size, const ZRK_POINT* corners, int32_t count,
                                uint32_t* crossing, void* spans);
// Rows from the first to the last one that begins at column 0 begin there;
// then rows from the first to the last one that ends at w - 1 end there.
void zrkprepro_rbox_extend_borders(void* spans, int32_t w, int32_t h);
// Writes every row: value over its recorded extent, 0 elsewhere; rows
// without one are 0.
void zrkprepro_fill_span_rows(uint8_t* mask, int32_t pitch, ZRK_SIZE size, const void* spans,
                              uint8_t value);

#ifdef __cplusplus
}
#endif
