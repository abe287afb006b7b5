#pragma once
// Print growth of a Data Matrix symbol along its clock tracks: isolated
// modules of the track (an ink module between two background ones, a
// background module between two ink ones) and the ink pixels of a three-pixel
// band through each. Horizontal growth reads the top track, vertical growth
// the right one.
//
// image: the binarised symbol, N c rows of pitch bytes (N = n + 2 b, pitch at
// least N c), non-zero for a dark pixel; dark_map and flags: N x N module
// bytes, dark_map non-zero for a dark module, flags 1 for a measured one.
// Ink is the dark shade for polarity 0 or less and the light shade for a
// positive polarity, so an inverted symbol measures as its normal twin.
// out = ((rd + rl) / 2 - 0.5) / 0.15 with rd, rl the ink shares of the
// qualifying ink and background modules (0 when none qualifies): 0 for a
// clean print, above 0 for spreading ink. Nothing is written for a null
// pointer, n < 1, c < 1, b < 1 or a pitch below N c.
#include <stdint.h>

#include "grading/datamatrix/symverify_grade_records.h"

#ifdef __cplusplus
extern "C" {
#endif

void symverify_print_growth_h(const uint8_t* image, int32_t pitch, const uint8_t* dark_map,
                              const uint8_t* flags, float* out,
                              const ZRKSYMBOLVERIFY_MODULE_GRID* grid);
void symverify_print_growth_v(const uint8_t* image, int32_t pitch, const uint8_t* dark_map,
                              const uint8_t* flags, float* out,
                              const ZRKSYMBOLVERIFY_MODULE_GRID* grid);

#ifdef __cplusplus
}
#endif
