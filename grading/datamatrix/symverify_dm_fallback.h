#pragma once
// Second read of a Data Matrix symbol whose corner-based read could not be
// corrected, for symbols of uneven module pitch: the symbol is resampled at 5
// pixels per module, split at the strongest module boundaries near its centre
// and each quadrant gets its own module grid from its transition profiles.
#include <stdint.h>

#include "grading/datamatrix/symverify_dm_decode.h"
#include "grading/datamatrix/symverify_dm_rs.h"
#include "support/zrk_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Reads, corrects and decodes the re-estimated grid; result->decoded is 1 on
// success, else 0. n = S - 2 with S in 10 .. 26; corners, mirrored and the
// plane as for symverify_dm_decode; map: n x n u32. errors, located and
// positions receive the correction's outputs (errors and located 0 unless it
// decoded). work: the decode stage's carved blocks.
void symverify_dm_decode_fallback(int32_t n, const uint8_t* plane, uint32_t* map, ZRK_SIZE size,
                                  const float* corners, int32_t mirrored,
                                  const ZRKSYMBOLVERIFY_DM_COUNTS* counts,
                                  const ZRKSYMBOLVERIFY_DM_GF* tables, uint32_t* errors,
                                  uint32_t* positions, uint32_t* located,
                                  ZRKSYMBOLVERIFY_DM_RESULT* result,
                                  const ZRKSYMBOLVERIFY_DM_WORK* work);

// Row profile (h entries): entry i counts the columns where row i differs
// from row i - 1; column profile (w entries) likewise. Counts below 3 become
// 0, others are scaled by 64, then smoothed by (1 2 1) / 4 in place.
void symverify_transition_profiles(const uint8_t* plane, uint32_t stride, ZRK_SIZE size,
                                   int32_t* row_profile, int32_t* column_profile);

// Module grid of one quadrant of the fallback plane (the split row and column
// on the side toward the symbol's centre) sampled at the middle of its module
// boundaries into matrix (dims->height rows of dims->width bytes, at most
// 25 x 25). dims = {columns, rows}, {0, 0} when no grid is found. Uses the
// profile, boundary and centre blocks of work; quadrant sides above
// ZRKSYMBOLVERIFY_DM_PROFILE_ENTRIES find no grid.
void symverify_quadrant_grid_tl(const uint8_t* origin, uint32_t stride, ZRK_SIZE size,
                                uint8_t* matrix, ZRK_SIZE* dims,
                                const ZRKSYMBOLVERIFY_DM_WORK* work);
void symverify_quadrant_grid_tr(const uint8_t* origin, uint32_t stride, ZRK_SIZE size,
                                uint8_t* matrix, ZRK_SIZE* dims,
                                const ZRKSYMBOLVERIFY_DM_WORK* work);
void symverify_quadrant_grid_bl(const uint8_t* origin, uint32_t stride, ZRK_SIZE size,
                                uint8_t* matrix, ZRK_SIZE* dims,
                                const ZRKSYMBOLVERIFY_DM_WORK* work);
void symverify_quadrant_grid_br(const uint8_t* origin, uint32_t stride, ZRK_SIZE size,
                                uint8_t* matrix, ZRK_SIZE* dims,
                                const ZRKSYMBOLVERIFY_DM_WORK* work);

#ifdef __cplusplus
}
#endif
