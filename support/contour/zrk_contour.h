#pragma once
// Boundary following on 8-bit planes with 8-neighbour chain codes, and the
// scanline fill that turns a traced boundary back into a filled region.
// Planes are (data, i32 pitch in bytes, ZRK_SIZE); pixel (x, y) is byte
// y * pitch + x. Everything works in caller memory and allocates nothing.
//
// Chain codes, y downwards: 0 (1,0) 1 (1,-1) 2 (0,-1) 3 (-1,-1) 4 (-1,0)
// 5 (-1,1) 6 (0,1) 7 (1,1). Chains and span lists hold 16-bit coordinates, so
// the tracing and filling routines refuse planes wider or taller than
// ZRK_CONTOUR_MAX_SIDE.
#include <stdint.h>

#include "support/zrk_types.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  ZRK_CONTOUR_MAX_SIDE = 32767,
  // Codes of a chain record in a work block, entries of a span-list record.
  ZRK_CHAIN_CODE_OFFSET = 128,
};

// A pixel position as two 16-bit coordinates (x first).
typedef struct ZRK_POINT_S16 {
  int16_t x;
  int16_t y;
} ZRK_POINT_S16;

// One point list per chain (zrkutil_chains_to_points); the caller sets
// `points`, room for max(1, chain length) points.
typedef struct ZRK_POINT_LIST {
  int32_t count;
  ZRK_POINT_S16* points;
} ZRK_POINT_LIST;

// The outline-fill work block carved by zrkutil_fill_work_layout.
typedef struct ZRK_FILL_WORK {
  ZRK_CHAIN* chain;        // codes 128 bytes after the record
  int32_t code_capacity;   // round128(w*h) codes
  int32_t marks_pitch;     // = width
  uint8_t* marks;          // round128(w*h) bytes
  ZRK_SPAN_LIST* spans;    // entries 128 bytes after the record
  int32_t span_capacity;   // round128(4*w*h) / 4 entries
  int32_t reserved;
} ZRK_FILL_WORK;

// Tree node of the nested-boundary tracer (32 bytes); links are node indices,
// -1 for none.
typedef struct ZRK_CONTOUR_NODE {
  int32_t level;
  int32_t parent;
  int32_t first_child;
  int32_t next_sibling;
  ZRK_CHAIN* chain;
  int64_t reserved;
} ZRK_CONTOUR_NODE;

// ---- search and trace -------------------------------------------------------

// First non-zero pixel at or after `from` in raster order (rest of the from
// row, then the following rows from column 0): *found = 1 and *point, or
// *found = 0 and *exhausted = 1 (*exhausted is not written when a pixel is
// found). A negative from.x starts at column 0 of the from row, a negative
// from.y at (0, 0).
void zrkutil_find_next_pixel(const uint8_t* data, int32_t pitch, ZRK_SIZE size,
                             ZRK_POINT_S16* point, ZRK_POINT_S16 from, int32_t* exhausted,
                             int32_t* found);

// Traces the boundary of the 8-connected region of pixels equal to the start
// pixel's value; start packed as x (i16) in the low and y (i16) in the high
// half. Writes start, length and at most `capacity` codes into chain->codes
// (the caller sets the pointer). An isolated pixel gives length 0.
// Returns ZRK_OK; ZRK_ERR_NULL for a null data, chain or code pointer;
// ZRK_ERR_PARAM for a start outside the plane, a side beyond
// ZRK_CONTOUR_MAX_SIDE or a negative capacity; ZRK_ERR_MEM_SIZE when the
// boundary needs more than `capacity` codes (length is then -1, which every
// chain consumer below treats as an empty chain).
int32_t zrkutil_trace_contour(const uint8_t* data, int32_t pitch, ZRK_SIZE size, uint32_t start,
                              ZRK_CHAIN* chain, int32_t capacity);

// ---- boundary to spans ------------------------------------------------------

// Adds the crossing marks of the boundary to a zeroed marks plane (same size as
// the traced plane) and returns the boundary's bounding box. A chain of
// negative length marks nothing and gives {0, 0, 0, 0}.
void zrkutil_mark_crossings(const ZRK_CHAIN* chain, uint8_t* marks, int32_t marks_pitch,
                            ZRK_RECT* rect);

// Lists every marked pixel of rect in raster order, each as many times as its
// mark, into spans->entries (at most `capacity` entries), and clears the marks
// of rect. Returns ZRK_OK, or ZRK_ERR_MEM_SIZE when the list would exceed
// `capacity` (count is then 0; the marks are cleared all the same).
// The _fast form skips eight zero marks at a time.
int32_t zrkutil_collect_crossings(uint8_t* marks, int32_t marks_pitch, const ZRK_RECT* rect,
                                  ZRK_SPAN_LIST* spans, int32_t capacity);
int32_t zrkutil_collect_crossings_fast(uint8_t* marks, int32_t marks_pitch, const ZRK_RECT* rect,
                                       ZRK_SPAN_LIST* spans, int32_t capacity);

// zrkutil_mark_crossings, then zrkutil_collect_crossings over the bounding box.
int32_t zrkutil_trace_region(const ZRK_CHAIN* chain, uint8_t* marks, int32_t marks_pitch,
                             ZRK_SPAN_LIST* spans, int32_t capacity);

// Write 255 / 0 / the region mark (2 for an odd label, 1 for an even one) over
// every span; spans whose last column is below their first are skipped.
void zrkutil_fill_spans(uint8_t* data, int32_t pitch, const ZRK_SPAN_LIST* spans);
void zrkutil_clear_runs(uint8_t* data, int32_t pitch, const ZRK_SPAN_LIST* spans);
void zrkutil_mark_spans(uint8_t* plane, int32_t pitch, int32_t label, const ZRK_SPAN_LIST* spans);

// ---- outline fill -----------------------------------------------------------

// Work block size: round128(4*w*h) + 2*round128(w*h) + 256 bytes.
// ZRK_ERR_NULL for a null output, ZRK_ERR_PARAM for a negative side or a size
// beyond 64 bits.
int32_t zrkutil_fill_work_size(ZRK_SIZE size, uint64_t* bytes);

// Carves the work block (8-aligned at least): chain record, codes 128 bytes
// after it (round128(w*h)), marks plane (round128(w*h), pitch = width), span
// record, entries 128 bytes after it (round128(4*w*h) bytes), in this order.
// ZRK_ERR_NULL / ZRK_ERR_PARAM as zrkutil_fill_work_size, and ZRK_ERR_PARAM
// for a side beyond ZRK_CONTOUR_MAX_SIDE.
int32_t zrkutil_fill_work_layout(void* work, ZRK_SIZE size, ZRK_FILL_WORK* layout);

// Fills the interior of the first boundary found in raster order with 255;
// `work` holds zrkutil_fill_work_size(size) bytes. An all-zero plane is left
// unchanged. Returns ZRK_OK; ZRK_ERR_NULL, ZRK_ERR_PARAM as the layout;
// ZRK_ERR_MEM_SIZE when the boundary or its spans do not fit the work block
// (nothing is filled then).
int32_t zrkutil_fill_outline(uint8_t* data, int32_t pitch, ZRK_SIZE size, void* work);

// ---- chains to points -------------------------------------------------------

// The boundary as distinct pixels in boundary order: each emitted pixel is set
// to 3 in `plane` (the traced plane; its pixels must never be 3 otherwise).
// `points` holds max(1, length) points. Length 0 gives the start alone (nothing
// marked); a negative length gives count 0.
void zrkutil_chain_to_points(const ZRK_CHAIN* chain, uint8_t* plane, int32_t pitch,
                             ZRK_POINT_S16* points, int32_t* count);
// The same for `chain_count` chains, list k receiving chain k.
void zrkutil_chains_to_points(uint8_t* plane, int32_t pitch, const ZRK_CHAIN* chains,
                              int32_t chain_count, ZRK_POINT_LIST* lists);

// Points record->codes at the byte 128 after the record and returns it.
uint8_t* zrkutil_chain_attach(ZRK_CHAIN* record);

// ((w + 1) * (h + 1)) / 2: the most separate boundaries a plane can hold.
// ZRK_ERR_NULL for a null output, ZRK_ERR_PARAM for a negative side or a
// count beyond INT32_MAX.
int32_t zrkutil_contour_mem_size(ZRK_SIZE size, int32_t* count);

// ---- nested boundaries ------------------------------------------------------
// Label L selects pixels of value L mod 2 (L = -1: value 1) whose region mark
// is 2 for odd L, 1 for even L and 0 for L = -1.

// zrkutil_trace_contour over those pixels; same results.
int32_t zrkutil_trace_labelled_contour(const uint8_t* data, int32_t pitch,
                                       const uint8_t* region_marks, int32_t marks_pitch,
                                       ZRK_SIZE size, uint32_t start, int32_t label,
                                       ZRK_CHAIN* chain, int32_t capacity);

// Next start for label L: for L = -1 the first pixel at or after `from` in
// raster order of value 1 and region mark 0; otherwise the first pixel inside
// `spans` (each span's end columns excluded) of value L mod 2 whose region
// mark matches L (from is ignored). *found = 1 and *point, or *found = 0.
void zrkutil_find_next_start(const uint8_t* data, int32_t pitch, const uint8_t* region_marks,
                             int32_t marks_pitch, ZRK_SIZE size, int32_t label,
                             const ZRK_SPAN_LIST* spans, ZRK_POINT_S16 from,
                             ZRK_POINT_S16* point, int32_t* found);

// Stores level L + 1 in nodes[index] and links it as the first child of
// nodes[index - 1] when that is one level higher, else as the next sibling of
// the nearest earlier node of the same level (a root when there is none).
void zrkutil_link_contour(ZRK_CONTOUR_NODE* nodes, int32_t index, int32_t label);

#ifdef __cplusplus
}
static_assert(sizeof(ZRK_CONTOUR_NODE) == 32, "contour tree node is 32 bytes");
static_assert(sizeof(ZRK_POINT_S16) == 4, "16-bit point pair");
#endif
