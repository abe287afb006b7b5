#pragma once
// Finder and alignment pattern search of the QR grid stage: a row scan for
// the 1:1:3:1:1 finder signature with a region-based check behind it, and a
// region search near an expected point for the small patterns.
#include <stdint.h>

#include "grading/qr/symverify_qr_records.h"
#include "support/zrk_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Row scan for the three finders near their expected centres. Row stride is
// size.width. Uses entries QRW_RUNS, QRW_CANDIDATES, QRW_WIDTHS and
// QRW_CENTRES (2 * work->max_side entries each).
void symverify_qr_find_finders(const uint8_t* binary, ZRK_SIZE size, const ZRKSYMBOLVERIFY_QR_SYMBOL* symbol,
                               float module, const ZRKSYMBOLVERIFY_QR_PATTERN_SET* expected,
                               ZRKSYMBOLVERIFY_QR_PATTERN_SET* found, const ZRKSYMBOLVERIFY_QR_STAGE_WORK* work);

// Region check of the finders (and the alignment patterns): confirms or
// replaces the scan's centres; flags[i] is 1 where finder i shows an intact
// light ring around its core.
void symverify_qr_check_patterns(const uint8_t* binary, int32_t pitch, ZRK_SIZE size,
                                 const ZRKSYMBOLVERIFY_QR_SYMBOL* symbol, float module,
                                 const ZRKSYMBOLVERIFY_QR_PATTERN_SET* expected,
                                 ZRKSYMBOLVERIFY_QR_PATTERN_SET* found, int32_t flags[3],
                                 const ZRKSYMBOLVERIFY_QR_STAGE_WORK* work);

// Looks for non-zero regions of area [min_area, max_area] within r of the
// expected point (window coordinates; origin is the window's top-left in the
// image). *mode_found is the mode on entry (0, 1 centroids; 2 rectangle
// centres; 3 one square-looking region only) and the found flag on return,
// with the centre in image coordinates. Returns ZRK_OK or the labelling's or
// region analysis's failure (then not found).
int32_t symverify_blob_near_point(const uint8_t* window, int32_t pitch, ZRK_SIZE window_size, ZRK_POINT_F origin,
                                  ZRK_POINT_F expected, int32_t min_area, int32_t max_area, float r,
                                  ZRK_POINT_F* centre, int32_t* mode_found,
                                  const ZRKSYMBOLVERIFY_QR_STAGE_WORK* work);

#ifdef __cplusplus
}
#endif
