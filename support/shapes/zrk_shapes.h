#pragma once
// Region-of-interest masks and the shape fillers behind them. Planes are
// (data, i32 pitch in bytes, ZRK_SIZE); pixel (x, y) is byte y * pitch + x.
// The fillers clip to the plane, write one byte value, check nothing and
// allocate nothing; a width or height of 0 or below touches nothing. The
// outline-based fillers (rotated rectangle, polygon) draw a closed outline and
// fill it by boundary tracing, so they expect a plane that is 0 everywhere and
// a work block of the size their size function reports.
#include <stdint.h>

#include "support/zrk_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- masks ------------------------------------------------------------------

// Types 0 to 4 clear the mask to 0 and fill the shape with 255; any other type
// sets the whole mask to 255. Types 1 and 4 need `work` of
// zrkutil_roi_work_size(size) bytes (8-aligned at least); the others ignore
// it. A self-crossing polygon leaves the mask all 0; so does a rotated
// rectangle whose rounded width or height is 0 or below. A polygon's vertex
// array is moved and restored during the call (zrkutil_fill_polygon_u8), so it
// must be writable and not shared with another thread meanwhile.
// Returns ZRK_OK, or (the mask unchanged) ZRK_ERR_NULL for a null shape, a null
// mask of positive size, a null work block where one is needed or a null
// vertex array with count > 0; ZRK_ERR_MEM_ALIGN for a work block that is not
// 8-aligned; ZRK_ERR_PARAM for non-finite shape parameters, a negative vertex
// count, an outline shape (types 1 and 4) on a plane wider or taller than
// 32767 (the boundary tracing's 16-bit coordinates), or a rotated rectangle
// whose rounded centre coordinates, width or height lie beyond
// +-ZRK_SHAPE_ROTATED_LIMIT (its corners and the corner test are single
// precision). Other float parameters that round beyond the i32 range saturate. When the outline fill fails
// (ZRK_ERR_MEM_SIZE from the boundary tracing) the mask is all 0.
int32_t zrkutil_draw_roi_mask(const ZRK_ROI_SHAPE* shape, uint8_t* mask, int32_t pitch,
                              ZRK_SIZE size, void* work);

enum { ZRK_SHAPE_ROTATED_LIMIT = 1 << 20 };

// Work sizes in bytes (64-bit). ZRK_ERR_NULL for a null output, ZRK_ERR_PARAM
// for a negative width or height or a size that does not fit 64 bits.
// Mask rasteriser: the larger of the fill work size and the polygon's.
int32_t zrkutil_roi_work_size(ZRK_SIZE size, uint64_t* bytes);
// max(fill work size, round128(width * height)).
int32_t zrkutil_polygon_fill_work_size(ZRK_SIZE size, uint64_t* bytes);
// 8-connected labelling block + max(equivalence table, fill work size).
int32_t zrkutil_polygon_fill_labelled_work_size(ZRK_SIZE size, uint64_t* bytes);

// ---- axis-aligned fillers ---------------------------------------------------

// Rows max(y, 0) ... min(height - 1, y + rect.height - 1), columns likewise.
void zrkutil_fill_rect_u8(uint8_t* data, int32_t pitch, ZRK_SIZE size, ZRK_RECT rect,
                          uint8_t value);
// Every pixel with (x - cx)^2 + (y - cy)^2 <= r^2; a negative radius fills nothing.
void zrkutil_fill_circle_u8(uint8_t* data, int32_t pitch, ZRK_SIZE size, ZRK_POINT centre,
                            int32_t radius, uint8_t value);
// The same pixels; rows through the square inscribed in the disc fill the
// square's columns as one run and test only the pixels beside it.
void zrkutil_fill_disc_banded_u8(uint8_t* data, int32_t pitch, ZRK_SIZE size, ZRK_POINT centre,
                                 int32_t radius, uint8_t value);
// Ring inner^2 <= d^2 <= outer^2 about the rounded centre, limited to the
// angles start ... start + range (atan2, growing towards +y); range 2*pi
// exactly gives the whole ring. Non-finite parameters fill nothing.
void zrkutil_fill_ring_sector_u8(uint8_t* data, int32_t pitch, ZRK_SIZE size,
                                 ZRK_RING_SECTOR sector, uint8_t value);

// ---- rotated rectangle ------------------------------------------------------

// Closed outline of the rectangle with integer corners; where it sticks out of
// the plane it is closed along the plane border.
void zrkutil_draw_rotated_rect_outline(uint8_t* data, int32_t pitch, ZRK_SIZE size,
                                       ZRK_POINT centre, ZRK_SIZE rect_size, float angle,
                                       uint8_t value);
// Outline with 255, then the outline fill. `work`: zrkutil_fill_work_size(size).
// Returns the status of zrkutil_fill_outline.
int32_t zrkutil_fill_rotated_rect_u8(uint8_t* data, int32_t pitch, ZRK_SIZE size,
                                     ZRK_POINT centre, ZRK_SIZE rect_size, float angle,
                                     void* work);
// Along `count` bytes `step` bytes apart: when the first and the last non-zero
// byte are two different bytes, writes `value` from the first to the last.
void zrkutil_fill_between_extremes(uint8_t* line, int32_t step, int32_t count, uint8_t value);

// ---- polygons ---------------------------------------------------------------

// Fills the polygon with 255 (outline included). refused = 1 and nothing
// written when it crosses itself, else 0. Direct path when all vertices lie in
// the plane, else the shifted path. The vertices are moved and restored on the
// shifted path, so the array must be writable; afterwards it is unchanged.
// `work`: zrkutil_polygon_fill_work_size(size) bytes. count <= 0 fills nothing.
// Returns the status of the outline fill (ZRK_OK when refused); when it fails
// the outline may stay unfilled.
int32_t zrkutil_fill_polygon_u8(uint8_t* data, int32_t pitch, ZRK_SIZE size, ZRK_POINT* points,
                                int32_t count, void* work, int32_t* refused);
// Outline and outline fill on the whole plane; every vertex must lie inside it.
int32_t zrkutil_fill_polygon_direct(uint8_t* data, int32_t pitch, ZRK_SIZE size,
                                    const ZRK_POINT* points, int32_t count, void* work,
                                    int32_t* refused);
// Polygon sticking out of the plane. When the polygon, moved so that its vertex
// mean sits at the plane centre, fits the plane, it is filled there and its
// visible part moved back; otherwise (larger than the plane, or lopsided) the
// outline is drawn clipped and the interior filled row by row, clipped: pixel
// centres inside the polygon by the even-odd rule. Never writes outside.
int32_t zrkutil_fill_polygon_shifted(uint8_t* data, int32_t pitch, ZRK_SIZE size,
                                     ZRK_POINT* points, int32_t count, void* work,
                                     int32_t* refused);
// Draws the polygon with 1, labels the plane (8-connectivity) and fills the
// first boundary inside each region's bounding box.
// `work`: zrkutil_polygon_fill_labelled_work_size(size) bytes. Returns the
// first failing status of the labelling or of a fill, else ZRK_OK.
int32_t zrkutil_fill_polygon_labelled_u8(uint8_t* data, int32_t pitch, ZRK_SIZE size,
                                         const ZRK_POINT* points, int32_t count, void* work,
                                         int32_t* refused);

// Bounds of the vertices; size = {max x - min x + 1, max y - min y + 1},
// saturated at INT32_MAX. count <= 0 gives minima INT32_MAX, maxima INT32_MIN
// and size {0, 0}.
void zrkutil_polygon_bounds(const ZRK_POINT* points, int32_t count, int32_t* min_x,
                            int32_t* max_x, int32_t* min_y, int32_t* max_y, ZRK_SIZE* size);
// Coordinate sums divided by the count, truncated; {0, 0} for count <= 0.
void zrkutil_polygon_mean(const ZRK_POINT* points, int32_t count, ZRK_POINT* mean);
// Adds (dx, dy) to every vertex in place (wrapping, so a move is always undone
// by the opposite move).
void zrkutil_translate_points(ZRK_POINT* points, int32_t count, int32_t dx, int32_t dy);

#ifdef __cplusplus
}
#endif
