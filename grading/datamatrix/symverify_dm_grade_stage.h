#pragma once
// Grading stages of procedure 1: a decoded Data Matrix symbol, resampled at c
// pixels a module with b quiet-zone rings, measured and graded on the 2-D
// print-quality parameters (symbol contrast, modulation, reflectance margin,
// fixed pattern damage, axial and grid nonuniformity, unused error
// correction, print growth, decode). Stage a serves label type 1, stage b
// every other label type (mean modulation, reflectance margin equal to it,
// fixed pattern damage from the finder and clock segments only). Grades run
// from 4 (best) to 0.
#include <stdint.h>

#include "grading/datamatrix/symverify_grade_records.h"
#include "support/zrk_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// The grading-stage work block, carved in the order its size query plans it:
// three module tables, three planes, the fit work of four point pairs, then
// one scratch that the histogram, the local-mean threshold and the region
// binarisation use in turn.
// The work layout is symverify_grading_layout (grading/analysis/symverify_worksize.h).

// The parameters that a threshold table grades.
enum {
  ZRKSYMBOLVERIFY_SCORE_SC_SYMBOL = 1,  // symbol contrast, standard type 1: above 0.70 .. 0.20
  ZRKSYMBOLVERIFY_SCORE_SC_CELL = 2,    // cell contrast, standard type 2: above 0.30 .. 0.15
  ZRKSYMBOLVERIFY_SCORE_MOD = 3,        // mean modulation: above 0.70 .. 0.20
  ZRKSYMBOLVERIFY_SCORE_AN = 4,         // below 0.06 .. 0.12
  ZRKSYMBOLVERIFY_SCORE_GN = 5,         // below 0.38 .. 0.75
  ZRKSYMBOLVERIFY_SCORE_PG = 6,         // magnitude below 0.50 .. 1.00
  ZRKSYMBOLVERIFY_SCORE_UEC = 7,        // at least 0.62 .. 0.25
};
// 4 .. 0 by the kind's table; 0 for NaN and for an unknown kind.
uint8_t symverify_dm_score_grade(int32_t kind, float value);

// Axial nonuniformity |X - Y| / ((X + Y) / 2) of the mean spacings of
// horizontally (X) and vertically (Y) adjacent centres, and grid
// nonuniformity 2 D / (X + Y), D the largest distance of a centre from the
// grid spanned by the four corner centres. centres: n x n points, row by
// row. n below 2 gives NaN for both; nothing is written for a null pointer.
void symverify_dm_nonuniformity(const ZRK_POINT_F* centres, int32_t n, float* an, float* gn);

// Unused error correction 1 - (e0 + e1) / (e0 - e1 + d), d the check
// codewords of the square size index 1 .. 24; 0 for an undecoded symbol, a
// size index outside the table, e0 - e1 + d <= 0 or e1 > d - e1.
float symverify_dm_unused_ec(const ZRKSYMBOLVERIFY_DECODE_INFO* info);
// The same formula for d check codewords given by the caller (QR: blocks x
// check codewords a block); 0 for a null or undecoded record.
float symverify_unused_ec(const ZRKSYMBOLVERIFY_DECODE_INFO* info, int64_t d);
// QR: the formula block by block, d = 2 block_t (the check codewords less
// those kept against misdecodes), e0 = e1 = the block's corrected codewords
// (the decoder corrects only the errors it locates); the lowest block's
// value. 0 for a null or undecoded record or one without blocks.
float symverify_qr_unused_ec(const ZRKSYMBOLVERIFY_DECODE_INFO* info);

// Fixed pattern damage of stage a from the segment grades L1, QZL1, L2,
// QZL2, CT: the smallest of them and of the grade of their mean (4 at 4.0,
// 3 from 3.5, 2 from 3.0, 1 from 2.5). Stage b: the mean of L1, L2, CT
// rounded half up. Grades outside 0 .. 4 count as the nearest end.
uint8_t symverify_dm_fpd_five(const int32_t grades[5]);
uint8_t symverify_dm_fpd_three(const int32_t grades[3]);
// The number a fixed-pattern grade came from: the mean of its part grades
// (each clamped to 0 .. 4); 0 without parts.
float symverify_dm_fpd_mean(const int32_t* grades, int32_t count);

// codeword_map: (n - 2) x (n - 2) codeword numbers (from 1) of the data
// region, as symverify_dm_codeword_map lays them out; geometry: n x n module
// centres for the nonuniformity measures; sampling: n x n module centres in
// the resampled image (read under standard types other than 1). image and
// mask: W x H with their own pitches (mask byte 1 = usable pixel), covering
// at least N c x N c pixels, N = n + 2 b. info: the decoder's report and the
// standard type (1 symbol contrast, 2 cell contrast). work:
// symverify_grading_mem_size bytes, 128-aligned. The driver zeroes grade
// first. Stage a writes every grade and every score but rm_score, stage b
// every grade and every score; under a standard type other than 1 and 2
// neither writes the sc and overall grades. Inputs the work block cannot
// hold (N above 65, W H above 585 x 585), a missing pointer (the codeword
// map and the sampling centres excepted), n, c or b below 1 or a pitch below
// W leave the record all zero.
void symverify_proc1_stage_a(const int32_t* codeword_map, const ZRK_POINT_F* geometry,
                             const ZRK_POINT_F* sampling, const uint8_t* image,
                             int32_t image_pitch, const uint8_t* mask, int32_t mask_pitch,
                             ZRK_SIZE size, const ZRKSYMBOLVERIFY_DECODE_INFO* info,
                             ZRKSYMBOLVERIFY_STAGE_GRADE* grade,
                             const ZRKSYMBOLVERIFY_MODULE_GRID* grid, void* work);
void symverify_proc1_stage_b(const int32_t* codeword_map, const ZRK_POINT_F* geometry,
                             const ZRK_POINT_F* sampling, const uint8_t* image,
                             int32_t image_pitch, const uint8_t* mask, int32_t mask_pitch,
                             ZRK_SIZE size, const ZRKSYMBOLVERIFY_DECODE_INFO* info,
                             ZRKSYMBOLVERIFY_STAGE_GRADE* grade,
                             const ZRKSYMBOLVERIFY_MODULE_GRID* grid, void* work);

#ifdef __cplusplus
}
#endif
