#pragma once
// Version information beside a finder: the 18-bit BCH(18,6) word of versions 7 to 40.
#include <stdint.h>

#include "codereader/qr/qr_grid_types.h"

struct QrVersionImage {
  const uint8_t* plane;  // dark nonzero
  int32_t width;
  int32_t height;
  int32_t stride;
  int32_t axis;  // 0: the copy beside UR, 1: beside DL
};

// Version information word of versions 7 to 40 (version = word >> 12); 0 outside.
uint32_t qr_version_info_word(int32_t version);

// Version of an 18-bit word (bit k = 3 row + column): the table entry within 3 bits, or -1.
int32_t qr_decode_version_bits(uint32_t bits);

// Samples the six rows of three modules beside the finder and decodes them: 7 to 40 or -1.
int32_t qr_read_version_info(const QrFinder* finder, const QrHomography* map,
                             const QrVersionImage* image);
