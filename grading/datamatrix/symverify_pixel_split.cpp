/*
 * Counts the masked pixels inside the border into the caller's scratch, narrows the 256 bins to
 * the occupied range and lets symverify_hist_split turn that range into the threshold. Scratch
 * needs no clearing beforehand.
 */
#include "grading/datamatrix/symverify_pixel_split.h"

#include <stddef.h>
#include <string.h>

#include "grading/proc2/symverify_grey_stats.h"

extern "C" {

void symverify_inner_pixel_histogram(const uint8_t* image, int32_t image_pitch,
                                     const uint8_t* mask, int32_t mask_pitch, ZRK_SIZE size,
                                     const ZRKSYMBOLVERIFY_MODULE_GRID* grid, uint32_t* hist) {
  memset(hist, 0, 256 * sizeof(uint32_t));
  // Widened before multiplying, so the product of two 32-bit values cannot overflow.
  const int64_t border = (int64_t)grid->b * grid->c;
  const int64_t w = size.width, h = size.height;
  // With h = 50 and border = 10, rows 10 to 39 are read; with border = 25 the loop never runs.
  for (int64_t y = border; y <= h - border - 1; ++y) {
    const uint8_t* row = image + y * image_pitch;
    const uint8_t* m = mask + y * mask_pitch;
    for (int64_t x = border; x <= w - border - 1; ++x)
      if (m[x] == 1) ++hist[row[x]];
  }
}

void symverify_pixel_split(const uint8_t* image, int32_t image_pitch, const uint8_t* mask,
                           int32_t mask_pitch, ZRK_SIZE size, float* threshold,
                           const ZRKSYMBOLVERIFY_MODULE_GRID* grid, void* scratch) {
  if (threshold == nullptr) return;
  if (image == nullptr || mask == nullptr || grid == nullptr || scratch == nullptr ||
      grid->b < 0 || grid->c < 0) {
    *threshold = symverify_hist_split(nullptr, 0, 0);
    return;
  }
  uint32_t* hist = static_cast<uint32_t*>(scratch);
  symverify_inner_pixel_histogram(image, image_pitch, mask, mask_pitch, size, grid, hist);
  int32_t lo = 0, hi = 0;
  while (lo < 256 && hist[lo] == 0) ++lo;
  // No bin is occupied: lo must return to 0, since 256 lies past the last bin.
  if (lo == 256) {
    lo = 0;
  } else {
    // Needs no lower bound, because the non-zero bin at lo stops the scan.
    hi = 255;
    while (hist[hi] == 0) --hi;
  }
  *threshold = symverify_hist_split(hist, lo, hi);
}

}  // extern "C"
