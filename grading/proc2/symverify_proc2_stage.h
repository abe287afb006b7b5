#pragma once
// Grading stage of procedure 2: samples every module of a decoded Data Matrix
// or QR Code symbol from its measured centre grid and fills the stage grade
// record (contrast, modulation, margin, fixed pattern damage, axial and grid
// nonuniformity, unused error correction, print growth, decode).
#include <stdint.h>

#include "grading/datamatrix/symverify_grade_records.h"
#include "support/zrk_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// grid, flags: W x W cells, W = n + 2 (Data Matrix) or n + 8 (QR); grey and
// binary: size.width x size.height, row stride size.width. map: the codeword
// map of the data region (Data Matrix) or n x n order numbers (QR). The grid
// is reflected while a mirrored symbol is sampled and restored before return.
// work: symverify_grading_mem_size bytes, 128-aligned. grade is zeroed by the
// caller; no status: failed measurements give low grades. A missing pointer
// (map excepted), b other than 1, or n outside 2 .. 28 (Data Matrix) or
// 21 .. 57 (QR) leaves the record untouched.
void symverify_proc2_stage(const int32_t* map, ZRK_POINT_F* grid, const uint8_t* flags,
                           const uint8_t* grey, const uint8_t* binary, ZRK_SIZE size, int32_t rmax,
                           int32_t rmin, uint8_t threshold, const ZRKSYMBOLVERIFY_DECODE_INFO* info,
                           ZRKSYMBOLVERIFY_STAGE_GRADE* grade,
                           const ZRKSYMBOLVERIFY_MODULE_GRID* mg, void* work);

#ifdef __cplusplus
}
#endif
