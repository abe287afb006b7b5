#pragma once
// One grey value per cell of a resampled Data Matrix grid: window means of
// every cell (range and mid-level), and module-centre means with a
// minimum within-class variance split into dark and light.
#include <stdint.h>

#include "support/zrk_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// M = n + 2 q cells a side, k pixels a cell; cell (r, c) covers rows
// r k .. r k + k - 1 and columns c k .. c k + k - 1.
typedef struct ZRKSYMBOLVERIFY_CELL_GRID {
  int32_t n;  // modules a side of the data area
  int32_t k;  // pixels a cell
  int32_t q;  // quiet-zone cells each side
} ZRKSYMBOLVERIFY_CELL_GRID;

// values: M x M floats, valid: M x M bytes. Only mask bytes equal to 1 count.
// Cells are measured only when k >= 7; otherwise every cell stays without
// value. The image and mask planes cover M k x M k pixels.
void symverify_proc12_helper_a(const uint8_t* image, int32_t pitch, const uint8_t* mask,
                               int32_t mask_pitch, float* values, uint8_t* valid,
                               float* mid_level, float* step, const ZRKSYMBOLVERIFY_CELL_GRID* grid);
// centres: n x n module centres (x, y) in resampled pixels, row-major; a
// centre whose 3 x 3 pixels lie off the plane (or is not a number) gives its
// cell no value. Cells outside the data area are measured over the window,
// as is the outer ring. The contrast ratio is 0 when the light mean is 0.
void symverify_proc12_helper_b(const ZRK_POINT_F* centres, const uint8_t* image, int32_t pitch,
                               const uint8_t* mask, int32_t mask_pitch, float* values,
                               uint8_t* valid, float* threshold, float* light_mean,
                               float* dark_mean, float* contrast,
                               const ZRKSYMBOLVERIFY_CELL_GRID* grid);

#ifdef __cplusplus
}
#endif
