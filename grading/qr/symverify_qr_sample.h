#pragma once
// Module sampler of the QR grid stage: reads the binarised image at each grid
// point (bilinear between the four neighbours) into a module matrix.
#include <stdint.h>

#include "support/zrk_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// grid holds (n + 8)^2 points, row-major, the symbol starting at (4, 4);
// a point of (0, 0) lies outside the image and is not sampled. modules gets
// n x n values (1 dark), samples and valid (n + 8)^2 bytes each.
void symverify_qr_sample_modules(const uint8_t* binary, int32_t pitch, ZRK_SIZE size, int32_t polarity,
                                 int32_t* modules, uint8_t* samples, const ZRK_POINT_F* grid, uint8_t* valid,
                                 int32_t n);

#ifdef __cplusplus
}
#endif
