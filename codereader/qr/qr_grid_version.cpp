/*
 * Builds the table of version information words at compile time and uses it to decode the copy
 * printed beside a finder. qr_read_version_info samples 18 modules through the homography and
 * hands the collected bits to qr_decode_version_bits, which corrects up to three wrong bits.
 */
#include "codereader/qr/qr_grid_version.h"

#include <stddef.h>

#include <array>

#include "codereader/code2d/code2d_intmath.h"
#include "codereader/qr/qr_grid_map.h"

namespace {

constexpr std::array<uint32_t, 34> make_table() {
  std::array<uint32_t, 34> t{};
  for (uint32_t v = 7; v <= 40; ++v) {
    uint32_t rem = v << 12;
    // Polynomial division leaves the check bits in the low 12 bits. For version 7, 0x7000 ^
    // (0x1F25 << 2) = 0x0C94, so the word is 0x7C94.
    for (int b = 17; b >= 12; --b)
      if (rem & (1u << b)) rem ^= 0x1F25u << (b - 12);
    t[v - 7] = (v << 12) | rem;
  }
  return t;
}

constexpr std::array<uint32_t, 34> kVersionInfo = make_table();

}  // namespace

uint32_t qr_version_info_word(int32_t version) {
  return version >= 7 && version <= 40 ? kVersionInfo[static_cast<size_t>(version - 7)] : 0;
}

int32_t qr_decode_version_bits(uint32_t bits) {
  const int32_t guess = static_cast<int32_t>(bits >> 12) - 7;
  // Tries the version named by the top six bits first. Words differ in at least 8 bits, so at most
  // one lies within 3 and the search order cannot change the result.
  if (guess >= 0 && guess <= 33 &&
      code2d_hamming_bounded(bits, kVersionInfo[static_cast<size_t>(guess)], 4) < 4)
    return static_cast<int32_t>(kVersionInfo[static_cast<size_t>(guess)] >> 12);
  for (int32_t i = 0; i < 34; ++i) {
    if (i == guess) continue;
    if (code2d_hamming_bounded(bits, kVersionInfo[static_cast<size_t>(i)], 4) < 4)
      return static_cast<int32_t>(kVersionInfo[static_cast<size_t>(i)] >> 12);
  }
  return -1;
}

int32_t qr_read_version_info(const QrFinder* f, const QrHomography* map,
                             const QrVersionImage* img) {
  if (f == nullptr || map == nullptr || img == nullptr || img->plane == nullptr ||
      img->width < 1 || img->height < 1 || img->stride < img->width)
    return -1;
  const int32_t d = img->axis == 0 ? 0 : 1;
  int32_t q[2];
  // Starts seven modules before the finder centre along d and three before it across, just beyond
  // the finder and its separator; swapping the axes reads the transposed copy.
  q[d] = f->o[d] - 7 * f->size[d];
  q[1 - d] = f->o[1 - d] - 3 * f->size[1 - d];
  const Code2dSize size{img->width, img->height};
  uint32_t bits = 0;
  for (int32_t row = 0; row < 6; ++row)
    for (int32_t col = 0; col < 3; ++col) {
      int32_t m[2];
      m[d] = q[d] + col * f->size[d];
      m[1 - d] = q[1 - d] + row * f->size[1 - d];
      Code2dPoint p;
      qr_map_forward(&p, map, m[0], m[1]);
      if (code2d_quarter_px(img->plane, img->stride, size, p.x, p.y) != 0)
        bits |= 1u << (3 * row + col);
    }
  return qr_decode_version_bits(bits);
}
