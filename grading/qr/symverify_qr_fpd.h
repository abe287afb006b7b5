#pragma once
// Fixed pattern damage of a QR Code symbol (versions 1 .. 10): finders with
// their separators (and, for label type 1, the quiet zone around them), the
// two timing patterns and the alignment patterns, each graded at the four
// modulation levels; the result is the lowest segment grade, 0 .. 4.
#include <stdint.h>

#include "grading/datamatrix/symverify_grade_records.h"

#ifdef __cplusplus
extern "C" {
#endif

// table, agreement, flags: (N + 8) x (N + 8) cells, symbol module (r, c) at
// cell (r + 4, c + 4), N = grid->n. work: (N + 8) x (N + 8) bytes, receives
// the module grades. threshold, dark and light on the 0 .. 255 scale,
// contrast a fraction. Standard type 1 scales a module's distance from the
// threshold by the contrast, any other type by the dark and light levels. A
// null pointer, a version outside 1 .. 10 or N other than 4 version + 17
// grades 0. out_score (may be null): the mean of the six pattern grades
// (three finders, two timing patterns, the alignment patterns).
void symverify_qr_fixed_pattern_grade(const float* table, float threshold, float dark, float light,
                                      int32_t standard_type, int32_t label_type,
                                      const uint8_t* agreement, float contrast,
                                      const uint8_t* flags,
                                      const ZRKSYMBOLVERIFY_MODULE_GRID* grid, uint8_t* work,
                                      int32_t* out_grade, float* out_score);

#ifdef __cplusplus
}
#endif
