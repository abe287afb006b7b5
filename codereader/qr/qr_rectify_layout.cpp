/*
 * Carves one caller-owned block into the rectification's buffers. The same walk sizes the block
 * and hands out the pointers, so both calls must see equal extents.
 */
#include "codereader/qr/qr_rectify_layout.h"

#include <algorithm>

#include "codereader/code2d/code2d_carve.h"
#include "codereader/qr/qr_canonical.h"

namespace {

constexpr int32_t kMaxSide = 750;
constexpr int32_t kPairs = 13;  // reference points of the cubic fit

}  // namespace

void qr_rectify_layout(Code2dSize s, void* base, QrRectifyWork* k, int64_t* total) {
  const int64_t w = std::min(s.width, kMaxSide), h = std::min(s.height, kMaxSide);
  Code2dCarver c{(uint8_t*)base};
  *k = QrRectifyWork{};
  k->side_lists = (Code2dPoint*)c.take(2048);
  // Fixed at the limit whatever the input: version 30 gives side 703, which fits.
  k->canonical = c.take((int64_t)kMaxSide * kMaxSide);
  k->packed[0] = c.take(w * h);
  k->packed[1] = c.take(w * h);
  // A 640 x 480 image gets room for 561 points of 8 bytes per trace.
  for (auto& t : k->traces) t = (Code2dPoint*)c.take(8 * ((w + h) / 2 + 1));
  k->curve_matrix = (float*)c.take(64 * 4);
  k->lsq_f[0] = (float*)c.take(48 * 4);
  k->lsq_f[1] = (float*)c.take(9 * 4);
  k->lsq_f[2] = (float*)c.take(3 * 4);
  k->piv_f = (int32_t*)c.take(6 * 4);
  k->cubic = (double*)c.take(8 * (int64_t)qr_cubic_buffer_size(kPairs));
  // kPairs must equal the number of pairs qr_rectify_symbol fits.
  k->lsq_d[0] = (double*)c.take(8 * kQrCubicTerms * kPairs);
  k->lsq_d[1] = (double*)c.take(8 * kQrCubicTerms * kQrCubicTerms);
  k->lsq_d[2] = (double*)c.take(8 * kQrCubicTerms);
  k->piv_d = (int32_t*)c.take(4 * 2 * kQrCubicTerms);
  k->colsum = c.take(8 * (int64_t)kMaxSide);
  *total = c.total();
}
