#pragma once
// Modulation and reflectance-margin grades through the codewords: each
// codeword takes the modulation of its worst module, and a level is acceptable
// while the codewords below it (for the margin also every corrected one) fit
// in the error-correction capacity. Grades 0 .. 4.
//
// A module counts only when its flag byte is exactly 1. Standard type 1 scales
// by the contrast C, any other type by the dark and light levels D and L; the
// modulation capacity scale of the latter knows only grades 4, 3 and 0.
#include <stdint.h>

#include "grading/datamatrix/symverify_grade_records.h"

#ifdef __cplusplus
extern "C" {
#endif

// Data Matrix ECC 200, square size index 1 .. 24. map: (n - 2) x (n - 2)
// codeword numbers of the data region, entry (i, j) at table cell
// (i + b + 1, j + b + 1) of the (n + 2 b) x (n + 2 b) table. errors: the
// numbers of the corrected codewords, at most 256 of them read. Both grades
// are 0 for a size index outside 1 .. 24, b < 0 or a missing input.
// out_scores (may be null) receives the numbers the two grades came from:
// the share of the correction capacity left at the grade level that set
// each grade, codewords below that level charged as errors (level 1 when no
// level passes), at least 0.
void symverify_grade_codewords_dm(int32_t error_count, const int32_t* errors, const int32_t* map,
                                  const float* table, const uint8_t* flags, float threshold,
                                  float contrast, float dark, float light, int32_t standard_type,
                                  int32_t size_index, const ZRKSYMBOLVERIFY_MODULE_GRID* grid,
                                  uint32_t* out_modulation, uint32_t* out_margin,
                                  float* out_scores);

// QR Code, block by block from the decode information (block lists of order
// numbers, the per-block capacity block_t, the error list and the standard
// type); the symbol takes the lowest block grades, 4 without blocks. map:
// n x n order numbers, entry (i, j) at table cell (i + 4 b, j + 4 b) of the
// (n + 8 b) x (n + 8 b) table. The contrast carries no epsilon, so C = 0 gives
// modulation 0. A block with block_t < 1 or no list grades 0. out_scores:
// as for Data Matrix, of the block that gives each grade (1 without blocks).
void symverify_grade_codewords_qr(const ZRKSYMBOLVERIFY_DECODE_INFO* info, const int32_t* map,
                                  const float* table, const uint8_t* flags, float threshold,
                                  float contrast, float dark, float light,
                                  const ZRKSYMBOLVERIFY_MODULE_GRID* grid,
                                  uint32_t* out_modulation, uint32_t* out_margin,
                                  float* out_scores);

#ifdef __cplusplus
}
#endif
