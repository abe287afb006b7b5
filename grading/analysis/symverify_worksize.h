#pragma once
// Work sizes and layouts of the grading stages. Every block is rounded up to
// a multiple of 128 bytes and blocks follow each other in a fixed order; each
// query returns exactly what its carving routine consumes.
#include <stdint.h>

#include "support/zrk_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Statuses of the checked queries and layouts (internal codes: -n stands for
// 0x10000000 + n - 1).
enum {
  ZRKSYMBOLVERIFY_SIZE_NULL = -21,      // output pointer null
  ZRKSYMBOLVERIFY_SIZE_OVERFLOW = -22,  // size above 2^63 - 1
  ZRKSYMBOLVERIFY_SIZE_VERSION = -26,   // QR version outside 1 .. 40
  ZRKSYMBOLVERIFY_SIZE_SIDE = -27,      // plane side below 64
};

// {26, 26}: the largest module grid of procedure 1; {252, 252}: the largest
// resampled symbol plane.
void symverify_default_limits(ZRK_SIZE* grid_limit, ZRK_SIZE* plane_limit);
// L(m, k): least-squares work of an m x k system.
void symverify_lsq_mem_size(int32_t m, int32_t k, uint64_t* out_size);
// F(n): homography-fit work for n point pairs.
void symverify_fit_mem_size(int32_t n, uint64_t* out_size);
// Work of the Data Matrix decode stage for a w x h plane: 0, -21 (null out)
// or -27 (w or h below 64; nothing written).
int32_t symverify_dm_decode_mem_size(ZRK_SIZE size, uint64_t* out_size);
// Work of the 2-D grading stages (585 x 585 planes).
void symverify_grading_mem_size(uint64_t* out_size);

// The grading stages' blocks, in carving order.
typedef struct ZRKSYMBOLVERIFY_GRADING_WORK {
  float* means;         // module means, row by row
  uint8_t* flags;       // 1 for a measured module
  uint8_t* dark_map;    // 255 for a module not lighter than its local mean
  uint8_t* planes[3];   // binarised symbol, its copy, a spare plane
  uint8_t* fit_work;
  uint8_t* scratch;
  uint64_t table_cells;  // cells the smallest table holds
  uint64_t plane_bytes;
  uint64_t scratch_bytes;
} ZRKSYMBOLVERIFY_GRADING_WORK;

// Carves base (128-aligned) on the plan of symverify_grading_mem_size and
// returns the same total; a null base only measures (null pointers, sizes
// filled). A null layout is allowed.
uint64_t symverify_grading_layout(void* base, ZRKSYMBOLVERIFY_GRADING_WORK* layout);
// Procedure-1 locating step: 13 slots (4 to 8 share one scratch); the
// layout's total equals the query. A null base only measures (null slots).
void symverify_locate_mem_size(ZRK_SIZE size, uint64_t* out_size);
void symverify_locate_layout(void* slots[13], ZRK_SIZE size, void* base, uint64_t* total);
// QR symbol workspace of version 1 .. 40: 0, -21 (null out), -26 (version).
int32_t symverify_qr_mem_size(int32_t version, uint64_t* out_size);
// The five blocks, then the six 8-byte slots in address order: 0, -21 (a
// null pointer), -26 (version) or -22 when the size exceeds 2^63 - 1.
int32_t symverify_qr_layout(int32_t version, uint64_t* out_size, void* slots[11], void* base);

#ifdef __cplusplus
}
#endif
