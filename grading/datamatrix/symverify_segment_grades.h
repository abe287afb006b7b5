#pragma once
// Fixed-pattern segment grades of a Data Matrix symbol from its module table:
// the finder L (left column, bottom row), the quiet-zone lines outside it and
// the two clock tracks with their quiet-zone lines. Every grade is 0 .. 4.
//
// Module table: N x N floats (0 .. 255), row by row, N = n + 2 b; flags: N x N
// bytes, non-zero for a measured cell. The distance rule of each module is
// chosen by the caller's level record (split 0: by the contrast C, otherwise
// by the dark and light levels). A null pointer, n < 1 or b < 0 grades 0.
#include <stdint.h>

#include "grading/datamatrix/symverify_grade_records.h"

#ifdef __cplusplus
extern "C" {
#endif

// 4 at d >= 0.5, 3 at 0.4, 2 at 0.3, 1 at 0.2, else 0 (also for NaN).
int32_t symverify_level_grade(float d);

// Finder column and row, n cells each plus the quiet-zone cell at the finder's
// end. kind 1: that cell must be light; 2: it counts as perfect unread; any
// other kind leaves it uncounted, which is damage at every level.
void symverify_grade_segment_l1(const float* table, float threshold, float contrast,
                                const uint8_t* flags, const ZRKSYMBOLVERIFY_MODULE_GRID* grid,
                                const ZRKSYMBOLVERIFY_LEVEL_REF* levels, int32_t kind,
                                int32_t* out_grade);
void symverify_grade_segment_l2(const float* table, float threshold, float contrast,
                                const uint8_t* flags, const ZRKSYMBOLVERIFY_MODULE_GRID* grid,
                                const ZRKSYMBOLVERIFY_LEVEL_REF* levels, int32_t kind,
                                int32_t* out_grade);
// Quiet-zone column 0 and row N - 1, all N cells light.
void symverify_grade_segment_qzl1(const float* table, float threshold, float contrast,
                                  const uint8_t* flags, const ZRKSYMBOLVERIFY_MODULE_GRID* grid,
                                  const ZRKSYMBOLVERIFY_LEVEL_REF* levels, int32_t* out_grade);
void symverify_grade_segment_qzl2(const float* table, float threshold, float contrast,
                                  const uint8_t* flags, const ZRKSYMBOLVERIFY_MODULE_GRID* grid,
                                  const ZRKSYMBOLVERIFY_LEVEL_REF* levels, int32_t* out_grade);
// Top and right clock tracks with the quiet-zone lines outside them; the
// lower side grade. Reads no flags. kind 2 takes the quiet zone as perfect and
// skips the transition ratio; every other kind applies both. N < 2 grades 0.
void symverify_clock_segment_grade(const float* table, float threshold, float contrast,
                                   const ZRKSYMBOLVERIFY_MODULE_GRID* grid,
                                   const ZRKSYMBOLVERIFY_LEVEL_REF* levels, int32_t kind,
                                   int32_t* out_grade);

#ifdef __cplusplus
}
#endif
