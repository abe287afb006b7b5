#pragma once
// Bodies of the 7x7 and 9x9 erosion row helpers. Each level's .cpp defines
// ZRK_ROWS_SSE or ZRK_ROWS_AVX2 and includes this once; everything sits in an
// anonymous namespace so that no inline code is shared across levels.
//
// A k-tap row minimum is the vector combined with its copies moved toward lane
// 0 by 1 .. k - 1 bytes, zeros entering at the top: lanes 0 .. V - k are exact,
// the top k - 1 lanes are 0 and never reach an output.
#include <immintrin.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "imaging/morph/zrk_morph_rows_erode_small.h"

namespace {

#if defined(ZRK_ROWS_AVX2)
struct RowVec {
  using T = __m256i;
  static constexpr int V = 32;
  static T load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const T*>(p)); }
  // Column-minimum vectors come at any address.
  static T load_colmin(const uint8_t* p) { return load(p); }
  static void store(uint8_t* p, T v) { _mm256_storeu_si256(reinterpret_cast<T*>(p), v); }
  static T min(T a, T b) { return _mm256_min_epu8(a, b); }
  // Moved toward lane 0 by N < 16 bytes across both halves: the upper half
  // brought down with zeros above, then a per-half byte alignment.
  template <int N>
  static T shr(T v) {
    return _mm256_alignr_epi8(_mm256_permute2x128_si256(v, v, 0x81), v, N);
  }
};
#elif defined(ZRK_ROWS_SSE)
struct RowVec {
  using T = __m128i;
  static constexpr int V = 16;
  static T load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const T*>(p)); }
  // The SSE kernels keep their column-minimum vectors on 16-byte boundaries.
  static T load_colmin(const uint8_t* p) { return _mm_load_si128(reinterpret_cast<const T*>(p)); }
  static void store(uint8_t* p, T v) { _mm_storeu_si128(reinterpret_cast<T*>(p), v); }
  static T min(T a, T b) { return _mm_min_epu8(a, b); }
  template <int N>
  static T shr(T v) {
    return _mm_srli_si128(v, N);
  }
};
#else
#error "define ZRK_ROWS_SSE or ZRK_ROWS_AVX2 before including morph_rows_erode_small_body.h"
#endif

template <int N, int K>
inline RowVec::T row_min_from(RowVec::T v, RowVec::T acc) {
  if constexpr (N < K) {
    return row_min_from<N + 1, K>(v, RowVec::min(acc, RowVec::template shr<N>(v)));
  } else {
    (void)v;
    return acc;
  }
}

template <int K>
inline RowVec::T row_min(RowVec::T v) {
  return row_min_from<1, K>(v, v);
}

inline uint8_t min_u8(uint8_t a, uint8_t b) { return a < b ? a : b; }

// Row tail of a cross row from column x (see the header for the contract).
template <int R>
inline void cross_tail(const uint8_t* src, const uint8_t* colmin, uint8_t* dst, int32_t w,
                       int32_t x) {
  constexpr int V = RowVec::V;
  constexpr int S = V - 2 * R;
  alignas(32) uint8_t t[V];
  const RowVec::T row = row_min<2 * R + 1>(RowVec::load(src + ((ptrdiff_t)x - R)));
  RowVec::store(t, RowVec::min(row, RowVec::load_colmin(colmin)));
  // Columns x .. w - r - 1 have their whole row window inside the row.
  const int32_t n = w - R - x;
  if (n > 0) {
    memcpy(dst + x, t, (size_t)(n < S ? n : S));
    // Past the vector's exact lanes (a tail may reach V - r columns).
    for (int32_t c = x + S; c < w - R; ++c) {
      uint8_t m = colmin[c - x];
      for (int32_t j = c - R; j <= c + R; ++j) m = min_u8(m, src[j]);
      dst[c] = m;
    }
  }
  // Right border, right to left, the row part a running minimum.
  uint8_t m = src[w - 1];
  for (int32_t j = w - 1 - R; j < w - 1; ++j) m = min_u8(m, src[j]);
  const int32_t first = x > w - R ? x : w - R;
  for (int32_t c = w - 1; c >= first; --c) {
    if (c < w - 1) m = min_u8(m, src[c - R]);
    dst[c] = min_u8(m, colmin[c - x]);
  }
}

// Row tail of a square row from column x; lane i of colmin is column x - r + i.
template <int R>
inline void rect_tail(const uint8_t* colmin, uint8_t* dst, int32_t w, int32_t x) {
  constexpr int V = RowVec::V;
  alignas(32) uint8_t t[V];
  RowVec::store(t, row_min<2 * R + 1>(RowVec::load_colmin(colmin)));
  const int32_t n = w - R - x;
  if (n > 0) memcpy(dst + x, t, (size_t)n);
  // Lane of column c - r is c - x: the right border takes in one lane more
  // per column going left.
  uint8_t m = colmin[w - 1 - x];
  for (int32_t j = w - x; j <= w - 1 - x + R; ++j) m = min_u8(m, colmin[j]);
  dst[w - 1] = m;
  const int32_t first = x > w - R ? x : w - R;
  for (int32_t c = w - 2; c >= first; --c) {
    m = min_u8(m, colmin[c - x]);
    dst[c] = m;
  }
}

// Row head and first step of a square row: columns 0 .. r - 1 by a running
// minimum, then the k-tap row minimum of the same vector at column r. Whole
// stores all V lanes (its top 2r lanes 0, for the caller to overwrite);
// otherwise only the V - 2r final columns are written.
template <int R, bool Whole>
inline void rect_head(const uint8_t* colmin, uint8_t* dst) {
  constexpr int V = RowVec::V;
  constexpr int S = V - 2 * R;
  uint8_t m = colmin[0];
  for (int j = 1; j <= R; ++j) m = min_u8(m, colmin[j]);
  dst[0] = m;
  for (int c = 1; c < R; ++c) {
    m = min_u8(m, colmin[c + R]);
    dst[c] = m;
  }
  const RowVec::T t = row_min<2 * R + 1>(RowVec::load_colmin(colmin));
  if constexpr (Whole) {
    RowVec::store(dst + R, t);
  } else {
    alignas(32) uint8_t buf[V];
    RowVec::store(buf, t);
    memcpy(dst + R, buf, S);
  }
}

// Row head of a cross row, columns 0 .. r - 1.
template <int R>
inline void cross_head(const uint8_t* src, const uint8_t* colmin, uint8_t* dst) {
  uint8_t m = src[0];
  for (int j = 1; j <= R; ++j) m = min_u8(m, src[j]);
  dst[0] = min_u8(m, colmin[0]);
  for (int c = 1; c < R; ++c) {
    m = min_u8(m, src[c + R]);
    dst[c] = min_u8(m, colmin[c]);
  }
}

}  // namespace

// Entry points, one line each in the level's .cpp.
#define ZRK_ROWS_CROSS_TAIL(name, r)                                                       \
  extern "C" void name(const uint8_t* srcRow, const uint8_t* colMin, uint8_t* dstRow,    \
                       int32_t width, int32_t x) {                                       \
    cross_tail<r>(srcRow, colMin, dstRow, width, x);                                     \
  }
#define ZRK_ROWS_RECT_TAIL(name, r)                                                        \
  extern "C" void name(const uint8_t* colMin, uint8_t* dstRow, int32_t width, int32_t x) { \
    rect_tail<r>(colMin, dstRow, width, x);                                                \
  }
#define ZRK_ROWS_RECT_HEAD(name, r, whole) \
  extern "C" void name(const uint8_t* colMin, uint8_t* dstRow) { rect_head<r, whole>(colMin, dstRow); }
#define ZRK_ROWS_CROSS_HEAD(name, r)                                                      \
  extern "C" void name(const uint8_t* srcRow, const uint8_t* colMin, uint8_t* dstRow) { \
    cross_head<r>(srcRow, colMin, dstRow);                                              \
  }
// Second names of one routine.
#define ZRK_ROWS_FORWARD_CROSS_TAIL(name, to)                                            \
  extern "C" void name(const uint8_t* srcRow, const uint8_t* colMin, uint8_t* dstRow,  \
                       int32_t width, int32_t x) {                                     \
    to(srcRow, colMin, dstRow, width, x);                                              \
  }
#define ZRK_ROWS_FORWARD_RECT_TAIL(name, to)                                               \
  extern "C" void name(const uint8_t* colMin, uint8_t* dstRow, int32_t width, int32_t x) { \
    to(colMin, dstRow, width, x);                                                          \
  }
#define ZRK_ROWS_FORWARD_RECT_HEAD(name, to) \
  extern "C" void name(const uint8_t* colMin, uint8_t* dstRow) { to(colMin, dstRow); }
