#pragma once
// Bodies of the 7x7 and 9x9 dilation and erosion row helpers, written once
// over the extreme. Each level's .cpp defines ZRK_MORPH_SSE or ZRK_MORPH_AVX2
// and includes this once; everything sits in an anonymous namespace so that
// no inline code is shared across levels.
//
// A k-tap row extreme is the vector combined with its copies moved toward lane
// 0 by 1 .. k - 1 bytes, zeros entering at the top: lanes 0 .. V - k are
// exact; the top k - 1 lanes (partial maxima, or 0 for the minimum) never
// reach an output.
#include <stddef.h>
#include <stdint.h>

#include "imaging/morph/morph_vec.h"
#include "imaging/morph/zrk_morph_rows_dilate_small.h"
#include "imaging/morph/zrk_morph_rows_erode_small.h"

namespace {
namespace rows_small {

using rows_bytes::span;

template <class Op, int N, int K>
ZRK_MORPH_INLINE Vec::T row_ext_from(Vec::T v, Vec::T acc) {
  if constexpr (N < K) {
    return row_ext_from<Op, N + 1, K>(v, Op::v(acc, Vec::template shr<N>(v)));
  } else {
    (void)v;
    return acc;
  }
}

template <class Op, int K>
ZRK_MORPH_INLINE Vec::T row_ext(Vec::T v) {
  return row_ext_from<Op, 1, K>(v, v);
}

// Row tail of a cross row from column x; col lane i is column x + i (see the
// headers for the contracts).
template <class F, int R>
ZRK_MORPH_INLINE void cross_tail(const uint8_t* src, const uint8_t* col, uint8_t* dst, int32_t w,
                                 int32_t x) {
  using Op = typename F::Op;
  constexpr int S = Vec::V - 2 * R;
  const Vec::T row = row_ext<Op, 2 * R + 1>(Vec::load(src + ((ptrdiff_t)x - R)));
  const Vec::T t = Op::v(row, load_col<F>(col));
  // Columns x .. w - r - 1 have their whole row window inside the row.
  const int32_t n = w - R - x;
  if (n > 0) {
    Vec::store_first(dst + x, t, (size_t)(n < S ? n : S));
    // Past the vector's exact lanes (a tail may reach V - r columns).
    for (int32_t c = x + S; c < w - R; ++c) dst[c] = Op::s(span<Op>(src, c - R, c + R), col[c - x]);
  }
  // Right border, right to left, the row part a running extreme.
  uint8_t m = span<Op>(src, w - 1 - R, w - 1);
  const int32_t first = x > w - R ? x : w - R;
  for (int32_t c = w - 1; c >= first; --c) {
    if (c < w - 1) m = Op::s(m, src[c - R]);
    dst[c] = Op::s(m, col[c - x]);
  }
}

// Row tail of a square row from column x; col lane i is column x - r + i.
template <class F, int R>
ZRK_MORPH_INLINE void rect_tail(const uint8_t* col, uint8_t* dst, int32_t w, int32_t x) {
  using Op = typename F::Op;
  const Vec::T t = row_ext<Op, 2 * R + 1>(load_col<F>(col));
  const int32_t n = w - R - x;
  if (n > 0) Vec::store_first(dst + x, t, (size_t)n);
  // Lane of column c - r is c - x: the right border takes in one lane more
  // per column going left.
  uint8_t m = span<Op>(col, w - 1 - x, w - 1 - x + R);
  dst[w - 1] = m;
  const int32_t first = x > w - R ? x : w - R;
  for (int32_t c = w - 2; c >= first; --c) {
    m = Op::s(m, col[c - x]);
    dst[c] = m;
  }
}

// Row head and first step of a square row: columns 0 .. r - 1 by a running
// extreme, then the k-tap row extreme of the same vector at column r. Whole
// stores all V lanes (the top 2r not final, for the caller to overwrite);
// otherwise only the V - 2r final columns are written.
template <class F, int R, bool Whole>
ZRK_MORPH_INLINE void rect_head(const uint8_t* col, uint8_t* dst) {
  using Op = typename F::Op;
  constexpr int S = Vec::V - 2 * R;
  uint8_t m = span<Op>(col, 0, R);
  dst[0] = m;
  for (int c = 1; c < R; ++c) {
    m = Op::s(m, col[c + R]);
    dst[c] = m;
  }
  Vec::template store_n<Whole ? Vec::V : S>(dst + R, row_ext<Op, 2 * R + 1>(load_col<F>(col)));
}

}  // namespace rows_small
}  // namespace

// Entry points, one line each in the level's .cpp; fam is RowsDilate or RowsErode.
#define ZRK_ROWS_SMALL_CROSS_TAIL(name, fam, r)                                    \
  extern "C" void name(const uint8_t* srcRow, const uint8_t* col, uint8_t* dstRow, \
                       int32_t width, int32_t x) {                                 \
    rows_small::cross_tail<fam, r>(srcRow, col, dstRow, width, x);                 \
  }
#define ZRK_ROWS_SMALL_RECT_TAIL(name, fam, r)                                          \
  extern "C" void name(const uint8_t* col, uint8_t* dstRow, int32_t width, int32_t x) { \
    rows_small::rect_tail<fam, r>(col, dstRow, width, x);                               \
  }
#define ZRK_ROWS_SMALL_RECT_HEAD(name, fam, r, whole)         \
  extern "C" void name(const uint8_t* col, uint8_t* dstRow) { \
    rows_small::rect_head<fam, r, whole>(col, dstRow);        \
  }
#define ZRK_ROWS_SMALL_CROSS_HEAD(name, fam, r)                                      \
  extern "C" void name(const uint8_t* srcRow, const uint8_t* col, uint8_t* dstRow) { \
    rows_bytes::cross_head<fam::Op, r>(srcRow, col, dstRow);                         \
  }
// Second names of one routine.
#define ZRK_ROWS_SMALL_FORWARD_CROSS_TAIL(name, to)                                \
  extern "C" void name(const uint8_t* srcRow, const uint8_t* col, uint8_t* dstRow, \
                       int32_t width, int32_t x) {                                 \
    to(srcRow, col, dstRow, width, x);                                             \
  }
#define ZRK_ROWS_SMALL_FORWARD_RECT_TAIL(name, to)                                      \
  extern "C" void name(const uint8_t* col, uint8_t* dstRow, int32_t width, int32_t x) { \
    to(col, dstRow, width, x);                                                          \
  }
#define ZRK_ROWS_SMALL_FORWARD_RECT_HEAD(name, to)                               \
  extern "C" void name(const uint8_t* col, uint8_t* dstRow) { to(col, dstRow); }
