#pragma once
// Bodies of the 11x11 to 17x17 dilation and erosion row helpers, written once
// over the extreme. Each level's .cpp defines ZRK_MORPH_SSE or ZRK_MORPH_AVX2
// and includes this once; everything sits in an anonymous namespace so that
// no inline code is shared across levels. The entry points are emitted from
// the ZRK_ROWS_LARGE_* lines of each level's files.
//
// A k-tap row extreme (k = 2r + 1) folds a vector with its copies moved toward
// lane 0, zeros entering at the top: lanes 0 .. V - k are window extremes; the
// top k - 1 lanes (partial maxima, or 0 for the minimum) never reach an output.
#include <stddef.h>
#include <stdint.h>

#include "imaging/morph/morph_vec.h"
#include "imaging/morph/zrk_morph.h"

namespace {
namespace rows_large {

using rows_bytes::span;

// Lane i = extreme of lanes i .. i + 2r with zeros past lane V - 1. Windows of
// 2, 4 and 8 (and 16 for the 17 taps) by doubling, then one overlapping pair.
// Only the S = V - 2r lanes from 0 are exact, so the window needs S > 0.
template <class Op, int R>
ZRK_MORPH_INLINE Vec::T window(Vec::T v) {
  constexpr int K = 2 * R + 1;
  static_assert(K > 8 && K < Vec::V, "window side");
  const Vec::T w2 = Op::v(v, Vec::template shr<1>(v));
  const Vec::T w4 = Op::v(w2, Vec::template shr<2>(w2));
  const Vec::T w8 = Op::v(w4, Vec::template shr<4>(w4));
  if constexpr (K <= 16) {
    return Op::v(w8, Vec::template shr<K - 8>(w8));
  } else {
    const Vec::T w16 = Op::v(w8, Vec::template shr<8>(w8));
    return Op::v(w16, Vec::template shr<K - 16>(w16));
  }
}

// One cross step at column x (p, out at column x of the centre row and the
// output row, col the column extremes of columns x ..): the first Bytes lanes.
template <class F, int R, int Bytes>
ZRK_MORPH_INLINE void cross_step(const uint8_t* p, const uint8_t* col, uint8_t* out) {
  using Op = typename F::Op;
  Vec::template store_n<Bytes>(out, Op::v(window<Op, R>(Vec::load(p - R)), load_col<F>(col)));
}

// Square row head from the column extremes of columns 0 .. V - 1: columns
// 0 .. r - 1 by a running extreme, then the S window extremes from column r
// (none where 2r = V); nothing past them.
template <class F, int R>
ZRK_MORPH_INLINE void rect_head(const uint8_t* col, uint8_t* out) {
  using Op = typename F::Op;
  constexpr int S = Vec::V - 2 * R;
  static_assert(S >= 0, "window side");
  uint8_t m = span<Op>(col, 0, R);
  out[0] = m;
  for (int c = 1; c < R; ++c) {
    m = Op::s(m, col[c + R]);
    out[c] = m;
  }
  if constexpr (S > 0) Vec::template store_n<S>(out + R, window<Op, R>(load_col<F>(col)));
}

// Square row tail from column x, col holding the column extremes of columns
// x - r ..: the w - r - x full-window columns from the window extremes, then
// the r columns clipped on the right, a running extreme that grows leftward.
// No lane of a column past w - 1 reaches an output.
template <class F, int R>
ZRK_MORPH_INLINE void rect_tail(const uint8_t* col, uint8_t* out, int32_t w, int32_t x) {
  using Op = typename F::Op;
  // Where 2r = V no column of one vector sees its whole window: n <= S = 0.
  if constexpr (Vec::V > 2 * R) {
    const int32_t n = w - R - x;
    if (n > 0) Vec::store_first(out + x, window<Op, R>(load_col<F>(col)), (size_t)n);
  }
  const uint8_t* c0 = col - (x - R);  // indexed by column
  uint8_t m = span<Op>(c0, w - 1 - R, w - 1);
  out[w - 1] = m;
  for (int32_t c = w - 2; c >= w - R; --c) {
    m = Op::s(m, c0[c - R]);
    out[c] = m;
  }
}

// The cross tails keep their two contracts. The dilation's reads only the
// column extremes of columns x .. w - 1 and takes tails of up to V columns in
// further steps, the last anchored so that its load ends at column w - 1.
template <int R>
ZRK_MORPH_INLINE void dilate_cross_tail(const uint8_t* row, const uint8_t* colmax, uint8_t* out,
                                        int32_t w, int32_t x) {
  using Op = OpMax;
  constexpr int V = Vec::V;
  constexpr int S = V - 2 * R;
  alignas(32) uint8_t buf[V];
  const int32_t end = w - R;  // first border column
  const int32_t last = w - V + R;
  // Where 2r = V the tail holds border columns only (x = end).
  if constexpr (S > 0) {
    for (int32_t at = x; at < end; at += S) {
      const int32_t a = at == x || at < last ? at : last;
      Vec::store(buf, window<Op, R>(Vec::load(row + a - R)));
      const int32_t stop = at + S < end ? at + S : end;
      for (int32_t c = at; c < stop; ++c) out[c] = Op::s(buf[c - a], colmax[c - x]);
    }
  }
  uint8_t m = span<Op>(row, w - 1 - R, w - 1);
  for (int32_t c = w - 1; c >= end; --c) {
    if (c < w - 1) m = Op::s(m, row[c - R]);
    out[c] = Op::s(m, colmax[c - x]);
  }
}

// The erosion's reads the V column-minimum bytes as one vector: the first S
// full-window columns from one step, any further ones (up to the row's last
// full window, w - r - 1) one at a time, then the r columns clipped on the
// right by a running minimum that grows leftward.
template <int R>
ZRK_MORPH_INLINE void erode_cross_tail(const uint8_t* row, const uint8_t* vert, uint8_t* out,
                                       int32_t w, int32_t x) {
  using Op = OpMin;
  constexpr int S = Vec::V - 2 * R;
  const int32_t n = w - R - x;  // columns x .. w - r - 1 see their whole row window
  if constexpr (S > 0) {  // where 2r = V, x = w - r: border columns only
    const Vec::T v =
        Op::v(window<Op, R>(Vec::load(row + (ptrdiff_t)x - R)), load_col<RowsErode>(vert));
    const int32_t first = n < S ? n : S;
    if (first > 0) Vec::store_first(out + x, v, (size_t)first);
  }
  for (int32_t c = x + S; c < w - R; ++c) out[c] = Op::s(vert[c - x], span<Op>(row, c - R, c + R));
  uint8_t m = span<Op>(row, w - 1 - R, w - 1);
  out[w - 1] = Op::s(vert[w - 1 - x], m);
  for (int32_t c = w - 2; c >= w - R; --c) {
    m = Op::s(m, row[c - R]);
    out[c] = Op::s(vert[c - x], m);
  }
}

}  // namespace rows_large
}  // namespace

// Entry points, one line per name in each level's files; fam is RowsDilate or
// RowsErode, r the radius.
#define ZRK_ROWS_LARGE_WINDOW(name, fam, r)              \
  extern "C" Vec::T name(const uint8_t* p) {             \
    using F = fam;                                       \
    return rows_large::window<F::Op, r>(load_col<F>(p)); \
  }
#define ZRK_ROWS_LARGE_STEP(name, fam, r, bytes)                             \
  extern "C" void name(const uint8_t* p, const uint8_t* col, uint8_t* out) { \
    rows_large::cross_step<fam, r, bytes>(p, col, out);                      \
  }
// fn is dilate_cross_tail or erode_cross_tail.
#define ZRK_ROWS_LARGE_CROSS_TAIL(name, fn, r)                                          \
  extern "C" void name(const uint8_t* row, const uint8_t* col, uint8_t* out, int32_t w, \
                       int32_t x) {                                                     \
    rows_large::fn<r>(row, col, out, w, x);                                             \
  }
#define ZRK_ROWS_LARGE_RECT_HEAD(name, fam, r)             \
  extern "C" void name(const uint8_t* col, uint8_t* out) { \
    rows_large::rect_head<fam, r>(col, out);               \
  }
#define ZRK_ROWS_LARGE_RECT_TAIL(name, fam, r)                                   \
  extern "C" void name(const uint8_t* col, uint8_t* out, int32_t w, int32_t x) { \
    rows_large::rect_tail<fam, r>(col, out, w, x);                               \
  }

// Second names: thin forwarders with the same arguments.
#define ZRK_ROWS_LARGE_WINDOW_ALIAS(name, to)                \
  extern "C" Vec::T name(const uint8_t* p) { return to(p); }
#define ZRK_ROWS_LARGE_STEP_ALIAS(name, to)                                                     \
  extern "C" void name(const uint8_t* p, const uint8_t* col, uint8_t* out) { to(p, col, out); }
#define ZRK_ROWS_LARGE_CROSS_TAIL_ALIAS(name, to)                                       \
  extern "C" void name(const uint8_t* row, const uint8_t* col, uint8_t* out, int32_t w, \
                       int32_t x) {                                                     \
    to(row, col, out, w, x);                                                            \
  }
#define ZRK_ROWS_LARGE_RECT_HEAD_ALIAS(name, to)                           \
  extern "C" void name(const uint8_t* col, uint8_t* out) { to(col, out); }
#define ZRK_ROWS_LARGE_RECT_TAIL_ALIAS(name, to)                                 \
  extern "C" void name(const uint8_t* col, uint8_t* out, int32_t w, int32_t x) { \
    to(col, out, w, x);                                                          \
  }
