#pragma once
// Readers of a labelling area (symverify_label.h): from a region's entry in
// the region table to its header, box, pixel count and centroid; the region
// under a pixel; regions by size; the traced outer boundary and the list of
// boundary pixels. All scratch is the caller's.
//
// An entry is the address of one region-table slot; the slot sits
// 8 * index + 128 bytes after the header, which is how an entry finds the run
// table and the plane size. Routines without a status trust their caller.
#include <stdint.h>

#include "grading/analysis/symverify_label.h"
#include "support/zrk_status.h"
#include "support/zrk_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef ZRKSYMBOLVERIFY_RUN** ZRKSYMBOLVERIFY_REGION_ENTRY;

// One boundary pixel: column, row.
typedef struct ZRKSYMBOLVERIFY_PIXEL16 {
  uint16_t x;
  uint16_t y;
} ZRKSYMBOLVERIFY_PIXEL16;

// Chain buffer (record, codes 128 bytes after it) and region mask.
typedef struct ZRKSYMBOLVERIFY_REGION_SCRATCH {
  ZRK_CHAIN* chain;
  uint8_t* mask;
} ZRKSYMBOLVERIFY_REGION_SCRATCH;

// Run sums of one region (64-bit: large regions overflow 32 bits).
typedef struct ZRKSYMBOLVERIFY_RUN_SUMS {
  int64_t count;
  int64_t sum_columns;
  int64_t sum_rows;
  int32_t left, right, top, bottom;
} ZRKSYMBOLVERIFY_RUN_SUMS;

void symverify_region_slot(const ZRKSYMBOLVERIFY_LABELS* labels, uint32_t index,
                           ZRKSYMBOLVERIFY_REGION_ENTRY* out_entry);
// NULL for an entry whose runs no longer carry a region index.
ZRKSYMBOLVERIFY_LABELS* symverify_labels_of_slot(ZRKSYMBOLVERIFY_REGION_ENTRY entry);

void symverify_region_run_sums(ZRKSYMBOLVERIFY_REGION_ENTRY entry, ZRKSYMBOLVERIFY_RUN_SUMS* sums);
// {left, top, width, height}.
void symverify_region_bbox(ZRKSYMBOLVERIFY_REGION_ENTRY entry, ZRK_RECT* box);
void symverify_region_area(ZRKSYMBOLVERIFY_REGION_ENTRY entry, uint32_t* count);
// Mean column + 0.5, mean row + 0.5 (pixel centres).
void symverify_region_centroid(ZRKSYMBOLVERIFY_REGION_ENTRY entry, ZRK_POINT_F* centroid);

// ZRK_ERR_NULL for a null header or out, ZRK_ERR_PARAM for a pixel outside
// the plane (out untouched); else the unchecked form and ZRK_OK.
int32_t symverify_label_at(const ZRKSYMBOLVERIFY_LABELS* labels, ZRK_POINT pixel,
                           uint32_t* out_index);
// The region covering the pixel, 0xFFFFFFFF for background.
void symverify_label_at_unchecked(const ZRKSYMBOLVERIFY_LABELS* labels, ZRK_POINT pixel,
                                  uint32_t* out_index);
// Region indices with minimum <= pixel count <= maximum, in region order.
void symverify_select_labels_by_area(const ZRKSYMBOLVERIFY_LABELS* labels, int32_t minimum,
                                     int32_t maximum, uint32_t* out_list, uint32_t* out_count);

// Carves chain buffer (symverify_chain_bytes) and mask (symverify_plane_bytes)
// for the labelled plane from work (8-aligned); total = their sum.
void symverify_region_scratch(ZRKSYMBOLVERIFY_REGION_ENTRY entry, void* work,
                              ZRKSYMBOLVERIFY_REGION_SCRATCH* out, uint64_t* out_total);
// Paints the region into the mask of its box and traces its outer boundary
// into the record at the start of chain_buffer (start in box coordinates).
// A boundary longer than the buffer's codes is refused with ZRK_ERR_MEM_SIZE
// and the chain then has no codes.
int32_t symverify_region_chain(ZRKSYMBOLVERIFY_REGION_ENTRY entry, const ZRK_RECT* box,
                               void* chain_buffer, uint8_t* mask, ZRK_CHAIN** out_chain);
// Every run end pixel (a one-pixel run twice) and every interior run pixel
// that is not strictly inside a run both above and below, in chain order.
void symverify_region_boundary(ZRKSYMBOLVERIFY_REGION_ENTRY entry, ZRKSYMBOLVERIFY_PIXEL16* out,
                               uint32_t* out_count);

// 0 for n < 1.
int64_t symverify_sum_i32(const int32_t* values, int32_t n);

// round128(w h); round128(w h) + 128.
void symverify_plane_bytes(ZRK_SIZE size, uint64_t* out);
void symverify_chain_bytes(ZRK_SIZE size, uint64_t* out);
// round128(4 ((w + 1)(h + 1) / 2)): every region index of an 8-connected labelling.
void symverify_label_list_size(ZRK_SIZE size, uint64_t* out);
// round128(8 (w h + max(w, h))).
uint64_t symverify_boundary_buf_bytes(ZRK_SIZE size);
// SYMVERIFY_ERR_NEGATIVE_SIZE for a negative side (checked first), ZRK_ERR_NULL
// for a null out.
int32_t symverify_boundary_buf_size(ZRK_SIZE size, uint64_t* out);

enum { SYMVERIFY_ERR_NEGATIVE_SIZE = ZRK_ERR_NEGATIVE_SIZE };

#ifdef __cplusplus
}
#endif
