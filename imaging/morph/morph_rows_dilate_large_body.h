#pragma once
// Bodies of the 11x11 and 13x13 dilation row helpers. Each level's .cpp defines
// ZRK_ROWS_DL_SSE or ZRK_ROWS_DL_AVX2 and includes this once; everything sits in
// an anonymous namespace so that no inline code is shared across levels. The
// entry points are emitted from the ZRK_ROWS_DL_* lines of each level's file.
#include <immintrin.h>
#include <stdint.h>
#include <string.h>

#include "imaging/morph/zrk_morph.h"

namespace {

#if defined(ZRK_ROWS_DL_AVX2)
struct Vec {
  using T = __m256i;
  static constexpr int V = 32;
  static T load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const T*>(p)); }
  static void store(uint8_t* p, T v) { _mm256_storeu_si256(reinterpret_cast<T*>(p), v); }
  static T max(T a, T b) { return _mm256_max_epu8(a, b); }
  // Moved toward lane 0 by N bytes across both halves, zeros entering.
  template <int N>
  static T shr(T v) {
    const T hi = _mm256_permute2x128_si256(v, v, 0x81);
    if constexpr (N < 16) {
      return _mm256_alignr_epi8(hi, v, N);
    } else {
      return _mm256_srli_si256(hi, N - 16);
    }
  }
  // The first 22 bytes, as 16 + 4 + 2 byte stores.
  static void store22(uint8_t* p, T v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(v));
    const __m128i hi = _mm256_extracti128_si256(v, 1);
    const int32_t four = _mm_cvtsi128_si32(hi);
    const uint16_t two = (uint16_t)_mm_extract_epi16(hi, 2);
    memcpy(p + 16, &four, 4);
    memcpy(p + 20, &two, 2);
  }
};
#elif defined(ZRK_ROWS_DL_SSE)
struct Vec {
  using T = __m128i;
  static constexpr int V = 16;
  static T load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const T*>(p)); }
  static void store(uint8_t* p, T v) { _mm_storeu_si128(reinterpret_cast<T*>(p), v); }
  static T max(T a, T b) { return _mm_max_epu8(a, b); }
  template <int N>
  static T shr(T v) {
    return _mm_srli_si128(v, N);
  }
};
#else
#error "define ZRK_ROWS_DL_SSE or ZRK_ROWS_DL_AVX2 before including morph_rows_dilate_large_body.h"
#endif

using T = Vec::T;
constexpr int V = Vec::V;

inline uint8_t umax(uint8_t a, uint8_t b) { return a > b ? a : b; }

// Lane i = max of lanes i .. min(i + K - 1, V - 1); zeros shifted in never win.
// Windows of 2, 4 and 8 by doubling, then one overlapping pair.
template <int K>
inline T window(T v) {
  static_assert(K > 8 && K <= 16, "window side");
  const T w2 = Vec::max(v, Vec::template shr<1>(v));
  const T w4 = Vec::max(w2, Vec::template shr<2>(w2));
  const T w8 = Vec::max(w4, Vec::template shr<4>(w4));
  return Vec::max(w8, Vec::template shr<K - 8>(w8));
}

// Cross row tail from column x (see the header). The first step reads the
// row from x - R, possibly past w - 1; wider tails take further steps, the
// last anchored so that its load ends at column w - 1.
template <int K>
inline void cross_tail(const uint8_t* row, const uint8_t* colmax, uint8_t* out, int32_t w,
                       int32_t x) {
  constexpr int R = K / 2;
  constexpr int S = V - 2 * R;
  alignas(32) uint8_t buf[V];
  const int32_t end = w - R;  // first border column
  const int32_t last = w - V + R;
  for (int32_t at = x; at < end; at += S) {
    const int32_t a = at == x || at < last ? at : last;
    Vec::store(buf, window<K>(Vec::load(row + a - R)));
    const int32_t stop = at + S < end ? at + S : end;
    for (int32_t c = at; c < stop; ++c) out[c] = umax(buf[c - a], colmax[c - x]);
  }
  uint8_t m = row[w - 1];
  for (int32_t c = w - 1 - R; c < w - 1; ++c) m = umax(m, row[c]);
  for (int32_t c = w - 1; c >= end; --c) {
    if (c < w - 1) m = umax(m, row[c - R]);
    out[c] = umax(m, colmax[c - x]);
  }
}

// Square row tail from column x; cm holds the column maxima of columns x - R on.
template <int K>
inline void rect_tail(const uint8_t* cm, uint8_t* out, int32_t w, int32_t x) {
  constexpr int R = K / 2;
  alignas(32) uint8_t buf[V];
  Vec::store(buf, window<K>(Vec::load(cm)));
  const int32_t n = w - R - x;
  if (n > 0) memcpy(out + x, buf, (size_t)n);
  const uint8_t* c0 = cm - (x - R);  // indexed by column
  uint8_t m = c0[w - 1];
  for (int32_t c = w - 1 - R; c < w - 1; ++c) m = umax(m, c0[c]);
  out[w - 1] = m;
  for (int32_t c = w - 2; c >= w - R; --c) {
    m = umax(m, c0[c - R]);
    out[c] = m;
  }
}

// Square row head: columns 0 .. R - 1 by a running maximum, then Bytes lanes
// of the window of cm stored from column R.
template <int K, int Bytes>
inline void rect_head(const uint8_t* cm, uint8_t* out) {
  constexpr int R = K / 2;
  static_assert(Bytes > 0 && Bytes <= V, "head store");
  uint8_t m = cm[0];
  for (int c = 1; c <= R; ++c) m = umax(m, cm[c]);
  out[0] = m;
  for (int c = 1; c < R; ++c) {
    m = umax(m, cm[c + R]);
    out[c] = m;
  }
  const T v = window<K>(Vec::load(cm));
  if constexpr (Bytes == V) {
    Vec::store(out + R, v);
  } else {
    alignas(32) uint8_t buf[V];
    Vec::store(buf, v);
    memcpy(out + R, buf, Bytes);
  }
}

// One cross step at column x (row and out at x).
template <int K>
inline T cross_step(const uint8_t* row, const uint8_t* colmax) {
  constexpr int R = K / 2;
  return Vec::max(window<K>(Vec::load(row - R)), Vec::load(colmax));
}

}  // namespace

// Entry points, one line per name in each level's file.
#define ZRK_ROWS_DL_WINDOW(name, k, attr) \
  extern "C" attr T name(const uint8_t* b) { return window<k>(Vec::load(b)); }
#define ZRK_ROWS_DL_CROSS_TAIL(name, k)                                                     \
  extern "C" void name(const uint8_t* row, const uint8_t* colmax, uint8_t* out, int32_t w, \
                       int32_t x) {                                                         \
    cross_tail<k>(row, colmax, out, w, x);                                                  \
  }
#define ZRK_ROWS_DL_RECT_TAIL(name, k)                                           \
  extern "C" void name(const uint8_t* cm, uint8_t* out, int32_t w, int32_t x) { \
    rect_tail<k>(cm, out, w, x);                                                 \
  }
#define ZRK_ROWS_DL_RECT_HEAD(name, k, bytes) \
  extern "C" void name(const uint8_t* cm, uint8_t* out) { rect_head<k, bytes>(cm, out); }
// Second names of the same routines.
#define ZRK_ROWS_DL_WINDOW_ALIAS(name, target, attr) \
  extern "C" attr T name(const uint8_t* b) { return target(b); }
#define ZRK_ROWS_DL_HEAD_ALIAS(name, target) \
  extern "C" void name(const uint8_t* cm, uint8_t* out) { target(cm, out); }
#define ZRK_ROWS_DL_STEP_ALIAS(name, target)                                           \
  extern "C" void name(const uint8_t* row, const uint8_t* colmax, uint8_t* out) { \
    target(row, colmax, out);                                                      \
  }
