#pragma once
// The byte vector of one instruction-set level for the morphology bodies: the
// shared byte type of that level (support/simd) with the shifts and partial
// stores the row passes need. Each level's .cpp defines ZRK_MORPH_SSE or
// ZRK_MORPH_AVX2 before including its body; what is defined here sits in an
// anonymous namespace so that none of it is shared across levels.
#include <immintrin.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "imaging/morph/morph_rows_bytes.h"
#include "support/simd/simd_sse.h"
#if defined(ZRK_MORPH_AVX2)
#include "support/simd/simd_avx.h"
#endif

namespace {

#if defined(ZRK_MORPH_AVX2)
// The shared 32-byte type under the bodies' names: load and store at any
// address, load_aligned on 32-byte boundaries.
struct Vec : zrk_simd::U8x32 {
  using B = zrk_simd::U8x32;
  using T = B::v;
  static constexpr int V = B::width;
  static T load(const uint8_t* p) { return B::loadu(p); }
  static T load_aligned(const uint8_t* p) { return B::load(p); }
  static void store(uint8_t* p, T v) { B::storeu(p, v); }
  // Moved toward lane 0 by N bytes across both halves, zeros entering.
  template <int N>
  static T shr(T v) {
    static_assert(N > 0 && N < V, "shift");
    const T hi = _mm256_permute2x128_si256(v, v, 0x81);
    if constexpr (N < 16) {
      return _mm256_alignr_epi8(hi, v, N);
    } else if constexpr (N == 16) {
      return hi;
    } else {
      return _mm256_srli_si256(hi, N - 16);
    }
  }
  // Lanes N .. N + 31 of the 64-byte concatenation a:b (N < 16).
  template <int N>
  static T cat_shr(T a, T b) {
    static_assert(N > 0 && N < 16, "shift");
    return _mm256_alignr_epi8(_mm256_permute2x128_si256(a, b, 0x21), a, N);
  }
  // Lanes 16 .. 47 of a:b: the 16-byte halves that follow a's halves.
  static T mid(T a, T b) { return _mm256_permute2x128_si256(a, b, 0x21); }
  // mid(load(p), load(p + V)) straight from memory.
  static T load_mid(const uint8_t* p, T) { return load(p + 16); }
  // cat_shr<N>(a, b) from a and m = mid(a, b), one in-half shuffle.
  template <int N>
  static T half_cat(T a, T m) {
    static_assert(N > 0 && N < 16, "shift");
    return _mm256_alignr_epi8(m, a, N);
  }
  // Each 16-byte half moved toward its lane 0 by N bytes, zeros entering.
  template <int N>
  static T half_shr(T v) {
    static_assert(N > 0 && N < 16, "shift");
    return _mm256_srli_si256(v, N);
  }
  // Exactly the first N bytes; 22 (the 11-tap steps' exact lanes) as 16 + 4 + 2
  // byte stores.
  template <int N>
  static void store_n(uint8_t* p, T v) {
    static_assert(N > 0 && N <= V, "store length");
    if constexpr (N == V) {
      store(p, v);
    } else if constexpr (N == 22) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(v));
      const __m128i hi = _mm256_extracti128_si256(v, 1);
      const int32_t four = _mm_cvtsi128_si32(hi);
      const uint16_t two = (uint16_t)_mm_extract_epi16(hi, 2);
      memcpy(p + 16, &four, 4);
      memcpy(p + 20, &two, 2);
    } else {
      store_first(p, v, (size_t)N);
    }
  }
#elif defined(ZRK_MORPH_SSE)
struct Vec : zrk_simd::U8x16 {
  using B = zrk_simd::U8x16;
  using T = B::v;
  static constexpr int V = B::width;
  static T load(const uint8_t* p) { return B::loadu(p); }
  static T load_aligned(const uint8_t* p) { return B::load(p); }
  static void store(uint8_t* p, T v) { B::storeu(p, v); }
  template <int N>
  static T shr(T v) {
    static_assert(N > 0 && N < V, "shift");
    return _mm_srli_si128(v, N);
  }
  template <int N>
  static T cat_shr(T a, T b) {
    static_assert(N > 0 && N < 16, "shift");
    return _mm_alignr_epi8(b, a, N);
  }
  // One half only: the vector after a is its own mid.
  static T mid(T, T b) { return b; }
  static T load_mid(const uint8_t*, T b) { return b; }
  template <int N>
  static T half_cat(T a, T m) {
    return cat_shr<N>(a, m);
  }
  template <int N>
  static T half_shr(T v) {
    return shr<N>(v);
  }
  // Exactly the first N bytes.
  template <int N>
  static void store_n(uint8_t* p, T v) {
    static_assert(N > 0 && N <= V, "store length");
    if constexpr (N == V) {
      store(p, v);
    } else {
      store_first(p, v, (size_t)N);
    }
  }
#else
#error "define ZRK_MORPH_SSE or ZRK_MORPH_AVX2 before including morph_vec.h"
#endif

  // Exactly the first n bytes (0 <= n <= V), through a stack copy.
  static void store_first(uint8_t* p, T v, size_t n) {
    alignas(32) uint8_t buf[V];
    store(buf, v);
    memcpy(p, buf, n);
  }
};

// The two extremes, in their vector and byte forms.
struct OpMax : rows_bytes::ByteMax {
  static Vec::T v(Vec::T a, Vec::T b) { return Vec::max(a, b); }
};
struct OpMin : rows_bytes::ByteMin {
  static Vec::T v(Vec::T a, Vec::T b) { return Vec::min(a, b); }
};

// The row helpers' two families: the extreme, and where their column vectors
// may sit (the SSE erosion routines take theirs on 16-byte boundaries, the
// others at any address).
struct RowsDilate {
  using Op = OpMax;
  static constexpr bool kAlignedCol = false;
};
struct RowsErode {
  using Op = OpMin;
  static constexpr bool kAlignedCol = Vec::V == 16;
};

template <class F>
ZRK_MORPH_INLINE Vec::T load_col(const uint8_t* p) {
  if constexpr (F::kAlignedCol) {
    return Vec::load_aligned(p);
  } else {
    return Vec::load(p);
  }
}

}  // namespace
