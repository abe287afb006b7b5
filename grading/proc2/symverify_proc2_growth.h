#pragma once
// Print growth measurements of procedure 2 in the binarised symbol image
// (0 / 255; below 125 low, above 125 high) along lines fitted through module
// centres. The image holds size.height rows of stride bytes; pixels of a
// line outside it are skipped.
#include <stdint.h>

#include "grading/datamatrix/symverify_grade_records.h"
#include "support/zrk_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Foreground fraction along the line through nine consecutive module centres,
// from the edge before the second centre to the edge after the eighth (only
// the first half of a mostly vertical segment). Foreground is below 125 for
// polarity 0, above 125 otherwise. 0 when no pixel is visited.
void symverify_line_dark_fraction(const uint8_t* image, uint32_t stride, ZRK_SIZE size,
                                  const ZRK_POINT_F points[9], int32_t polarity, float* out);

// Mean bright run along the top (_h) or right (_v) clock track of a Data
// Matrix symbol, in units of twice the module pitch, mapped so that one module
// gives 0; -0.5 / 0.15 when no run is recorded. grid and flags: (n + 2) x
// (n + 2) cells; module_map is not read. n below 2 or above 31 (30 fit
// points), or a null pointer, writes nothing.
void symverify_print_growth_runs_h(const ZRK_POINT_F* grid, const uint8_t* image, uint32_t stride,
                                   ZRK_SIZE size, const uint8_t* module_map,
                                   const uint8_t* flags, float* out,
                                   const ZRKSYMBOLVERIFY_MODULE_GRID* mg);
void symverify_print_growth_runs_v(const ZRK_POINT_F* grid, const uint8_t* image, uint32_t stride,
                                   ZRK_SIZE size, const uint8_t* module_map,
                                   const uint8_t* flags, float* out,
                                   const ZRKSYMBOLVERIFY_MODULE_GRID* mg);

#ifdef __cplusplus
}
#endif
