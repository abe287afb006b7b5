#pragma once
// The row helpers' code that needs no vector: the extreme of a run of
// bytes and the cross row's left border. Op is any type with a byte extreme
// Op::s; this header holds no vector code, so it serves every level.
#include <stddef.h>
#include <stdint.h>

#ifndef ZRK_MORPH_INLINE
#define ZRK_MORPH_INLINE inline __attribute__((always_inline))
#endif

namespace {
namespace rows_bytes {

struct ByteMax {
  static uint8_t s(uint8_t a, uint8_t b) { return a > b ? a : b; }
};
struct ByteMin {
  static uint8_t s(uint8_t a, uint8_t b) { return a < b ? a : b; }
};

// Extreme of p[first .. last], first <= last.
template <class Op>
ZRK_MORPH_INLINE uint8_t span(const uint8_t* p, int32_t first, int32_t last) {
  uint8_t m = p[first];
  for (int32_t i = first + 1; i <= last; ++i) m = Op::s(m, p[i]);
  return m;
}

// Columns 0 .. R - 1 of a cross row: out[c] = extreme of col[c] and
// row[0 .. c + R]. The centre row's window is clipped on the left, so one
// running extreme grows by a column per output. Reads row[0 .. 2R - 1] and
// col[0 .. R - 1], writes exactly R bytes.
template <class Op, int R>
ZRK_MORPH_INLINE void cross_head(const uint8_t* row, const uint8_t* col, uint8_t* out) {
  uint8_t m = span<Op>(row, 0, R);
  out[0] = Op::s(m, col[0]);
  for (int c = 1; c < R; ++c) {
    m = Op::s(m, row[c + R]);
    out[c] = Op::s(m, col[c]);
  }
}

}  // namespace rows_bytes
}  // namespace
