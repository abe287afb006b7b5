// Byte and element positions of int8 filters and float biases in the
// layouts the int8 convolutions read, shared by the reorder kernels (which
// write them) and the host convolution reference (which reads them).
//
// vec32 filter: K32 rows (output channels rounded up to 32), each row
// C32·R·S chunks of 32 bytes in the order channel group, filter row, filter
// column; a chunk holds the 32 input channels of one group at one tap.
//
// Tensor-core filter (the reorder of the vec32 filter): entry (chunk, t) is
// the 32 bytes at (chunk·K32 + t)·32. With t = 32a + 8b + 4c + d (b, d in
// 0..3, c in 0..1) it gathers the four rows r_j = 32a + 8b + c + 2j
// (j = 0..3): bytes 4j..4j+3 are bytes 8d..8d+3 of row r_j's chunk, bytes
// 16+4j..19+4j its bytes 8d+4..8d+7.
//
// Tensor-core bias: destination t = 32a + 16e + 4c + d (e in 0..1, c and d
// in 0..3) holds source 32a + d + 8c + 4e.
#pragma once

#include <cstdint>

#include "libcuda/qdev_defs.h"

namespace qdev {

// Byte of (k, channel ch, tap r, s) in a vec32 filter; c32 = channel groups.
QDEV_HD inline int64_t vec32_filter_offset(int64_t k, int64_t ch, int64_t r, int64_t s,
                                           int64_t c32, int64_t R, int64_t S) {
  const int64_t chunk = ((ch / 32) * R + r) * S + s;
  return (k * c32 * R * S + chunk) * 32 + ch % 32;
}

// Source row j (0..3) of tensor-core entry t.
QDEV_HD inline int64_t imma_filter_source_row(int64_t t, int j) {
  const int64_t a = t / 32, b = (t % 32) / 8, c = (t % 8) / 4;
  return 32 * a + 8 * b + c + 2 * j;
}

// Source byte (0..31 within the chunk) of destination byte q (0..31) of an
// entry with d = t % 4, and the row index j it comes from.
QDEV_HD inline int imma_filter_source_byte(int64_t t, int q, int* j) {
  const int d = (int)(t % 4);
  const int half = q / 16, within = q % 16;
  *j = within / 4;
  return 8 * d + 4 * half + within % 4;
}

// Byte of (k, channel ch, tap r, s) in a tensor-core filter with k32 rows.
QDEV_HD inline int64_t imma_filter_offset(int64_t k, int64_t ch, int64_t r, int64_t s,
                                          int64_t k32, int64_t R, int64_t S) {
  const int64_t chunk = ((ch / 32) * R + r) * S + s;
  const int64_t km = k % 32, a = k / 32;
  const int64_t b = km / 8, c = km % 2, j = (km % 8) / 2;
  const int64_t cw = ch % 32, d = cw / 8, e = cw % 8;
  const int64_t t = 32 * a + 8 * b + 4 * c + d;
  const int64_t q = e < 4 ? 4 * j + e : 16 + 4 * j + (e - 4);
  return (chunk * k32 + t) * 32 + q;
}

// Source index of tensor-core bias entry t.
QDEV_HD inline int64_t imma_bias_source(int64_t t) {
  const int64_t a = t / 32, e = (t % 32) / 16, c = (t % 16) / 4, d = t % 4;
  return 32 * a + d + 8 * c + 4 * e;
}

// Entry of a tensor-core bias that holds output channel k.
QDEV_HD inline int64_t imma_bias_offset(int64_t k) {
  const int64_t a = k / 32, km = k % 32;
  const int64_t d = km % 4, e = (km / 4) % 2, c = km / 8;
  return 32 * a + 16 * e + 4 * c + d;
}

}  // namespace qdev
