#pragma once
// Records of the retries on a resampled symbol image.
#include <stdint.h>

#include "codereader/qr/qr_types.h"

// Source side of a retry, from the decode driver.
struct QrRetryImage {
  const uint8_t* image;
  int32_t stride;
  int32_t width;
  int32_t height;
  Code2dPoint* corners;   // TL, TR, BL, BR corner-module centres (pixels)
  int32_t small_symbol;   // 1 enables the corner refinement
  Code2dPoint reference;  // source centre of the bottom-right alignment pattern
  int32_t binarisation;   // selector: non-zero picks the block binarisation with a margin
};

struct QrRetryOutput {
  Code2dPoint corners[4];
  int32_t flags[4];
  uint8_t* text;
  int32_t* length;
};

// A resampled image as its helpers see it.
struct QrResampledImage {
  const uint8_t* image;
  int32_t stride;
  int32_t width;
  int32_t height;
  int32_t window_x;  // corner-refinement window in modules
  int32_t window_y;
  int32_t pitch;     // pixels per module
  Code2dPoint reference;  // (0, 0) when not found
};

// Coordinate tables of the finder-edge sampling (pixel positions, n entries each).
struct QrCoordTables {
  int32_t* top_x;
  int32_t* bottom_x;
  int32_t* left_y;
  int32_t* right_y;
};

// 5 pixels per module and one module of border around the symbol.
constexpr int32_t kQrRetryPitch = 5;
inline int32_t qr_retry_side(int32_t version) { return 20 * version + 95; }
