#pragma once
// Bodies of the dilate small row helpers. Each level's .cpp defines
// ZRK_ROWS_DS_SSE or ZRK_ROWS_DS_AVX2 and includes this once; everything sits
// in an anonymous namespace so that no inline code is shared across levels.
#include <immintrin.h>
#include <stdint.h>
#include <string.h>

#include <utility>

#include "imaging/morph/zrk_morph.h"

namespace {

#if defined(ZRK_ROWS_DS_AVX2)
struct Lvl {
  using T = __m256i;
  static constexpr int V = 32;
  static T load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const T*>(p)); }
  static void store(uint8_t* p, T v) { _mm256_storeu_si256(reinterpret_cast<T*>(p), v); }
  static T max(T a, T b) { return _mm256_max_epu8(a, b); }
  // Moved toward lane 0 by N bytes across both halves, zeros entering.
  template <int N>
  static T shr(T v) {
    static_assert(N > 0 && N < 16, "shift");
    return _mm256_alignr_epi8(_mm256_permute2x128_si256(v, v, 0x81), v, N);
  }
};
#elif defined(ZRK_ROWS_DS_SSE)
struct Lvl {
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
#error "define ZRK_ROWS_DS_SSE or ZRK_ROWS_DS_AVX2 before including morph_rows_dilate_small_body.h"
#endif

template <int... N>
inline Lvl::T fwd_max_folded(Lvl::T a, std::integer_sequence<int, N...>) {
  Lvl::T m = a;
  ((m = Lvl::max(m, Lvl::template shr<N + 1>(a))), ...);
  return m;
}

// Lane i = max of lanes i .. min(i + K - 1, V - 1): exact K-wide maxima in
// lanes 0 .. V - K.
template <int K>
inline Lvl::T fwd_max(Lvl::T a) {
  return fwd_max_folded(a, std::make_integer_sequence<int, K - 1>{});
}

inline uint8_t max_u8(uint8_t a, uint8_t b) { return a > b ? a : b; }

inline uint8_t max_span(const uint8_t* p, int32_t first, int32_t last) {
  uint8_t m = p[first];
  for (int32_t i = first + 1; i <= last; ++i) m = max_u8(m, p[i]);
  return m;
}

// Columns x0 .. w - 1 of a cross row; cv[i] = C(x0 + i).
template <int R>
inline void cross_tail(const uint8_t* row, const uint8_t* cv, uint8_t* out, int32_t w,
                       int32_t x0) {
  constexpr int V = Lvl::V;
  constexpr int S = V - 2 * R;
  alignas(32) uint8_t buf[V];
  Lvl::store(buf, Lvl::max(fwd_max<2 * R + 1>(Lvl::load(row + x0 - R)), Lvl::load(cv)));
  const int32_t n = w - R - x0;
  memcpy(out + x0, buf, (size_t)(n < S ? n : S));
  // Past the step's exact lanes: full arms, all inside the row.
  for (int32_t c = x0 + S; c < w - R; ++c)
    out[c] = max_u8(max_span(row, c - R, c + R), cv[c - x0]);
  uint8_t m = max_span(row, w - 1 - R, w - 1);
  out[w - 1] = max_u8(m, cv[w - 1 - x0]);
  for (int32_t c = w - 2; c >= w - R; --c) {
    m = max_u8(m, row[c - R]);
    out[c] = max_u8(m, cv[c - x0]);
  }
}

// Columns x0 .. w - 1 of a square row; cm[i] = C(x0 - R + i).
template <int R>
inline void rect_tail(const uint8_t* cm, uint8_t* out, int32_t w, int32_t x0) {
  constexpr int V = Lvl::V;
  alignas(32) uint8_t buf[V];
  Lvl::store(buf, fwd_max<2 * R + 1>(Lvl::load(cm)));
  memcpy(out + x0, buf, (size_t)(w - R - x0));
  // C(c) is cm[c - x0 + R]; column w - 1 takes C(w - 1 - R .. w - 1).
  const int32_t last = w - 1 - x0 + R;
  uint8_t m = max_span(cm, last - R, last);
  out[w - 1] = m;
  for (int32_t i = 1; i < R; ++i) {
    m = max_u8(m, cm[last - R - i]);
    out[w - 1 - i] = m;
  }
}

// Columns 0 .. V - R - 1 of a square row; cm[i] = C(i). Only the exact lanes
// of the first step are stored, so nothing lands past a narrow row's end.
template <int R>
inline void rect_head(const uint8_t* cm, uint8_t* out) {
  constexpr int V = Lvl::V;
  constexpr int S = V - 2 * R;
  uint8_t m = max_span(cm, 0, R);
  out[0] = m;
  for (int c = 1; c < R; ++c) {
    m = max_u8(m, cm[c + R]);
    out[c] = m;
  }
  alignas(32) uint8_t buf[V];
  Lvl::store(buf, fwd_max<2 * R + 1>(Lvl::load(cm)));
  memcpy(out + R, buf, S);
}

// Columns 0 .. R - 1 of a cross row; colmax[c] = C(c).
template <int R>
inline void cross_head(const uint8_t* row, const uint8_t* colmax, uint8_t* out) {
  uint8_t m = max_span(row, 0, R);
  out[0] = max_u8(m, colmax[0]);
  for (int c = 1; c < R; ++c) {
    m = max_u8(m, row[c + R]);
    out[c] = max_u8(m, colmax[c]);
  }
}

}  // namespace

// Entry points, one line each in the level's .cpp.
#define ZRK_ROWS_DS_CROSS_TAIL(k, lvl)                                                      \
  extern "C" void zrkprepro_dilate_cross##k##_##lvl##_tail(                                  \
      const uint8_t* row, const uint8_t* cv, uint8_t* out, int32_t w, int32_t x0) {          \
    cross_tail<(k) / 2>(row, cv, out, w, x0);                                                \
  }
#define ZRK_ROWS_DS_RECT_TAIL(k, lvl)                                                       \
  extern "C" void zrkprepro_dilate_rect##k##_##lvl##_tail(const uint8_t* cm, uint8_t* out,   \
                                                          int32_t w, int32_t x0) {           \
    rect_tail<(k) / 2>(cm, out, w, x0);                                                      \
  }
// The head under its own name and a forwarder under the row-parallel name.
#define ZRK_ROWS_DS_RECT_HEAD(k, lvl, alias)                                                \
  extern "C" void zrkprepro_dilate_rect##k##_##lvl##_row_head(const uint8_t* cm,             \
                                                              uint8_t* out) {                \
    rect_head<(k) / 2>(cm, out);                                                             \
  }                                                                                          \
  extern "C" void zrkprepro_dilate_rect##k##_##lvl##_##alias(const uint8_t* cm, uint8_t* out) { \
    zrkprepro_dilate_rect##k##_##lvl##_row_head(cm, out);                                    \
  }
#define ZRK_ROWS_DS_CROSS_HEAD(k, lvl)                                                      \
  extern "C" void zrkprepro_dilate_cross##k##_##lvl##_row_head(                              \
      const uint8_t* row, const uint8_t* colmax, uint8_t* out) {                             \
    cross_head<(k) / 2>(row, colmax, out);                                                   \
  }
