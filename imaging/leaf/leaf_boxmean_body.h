#pragma once
// Box mean body: 32-bit column sums kept incrementally down a band of rows,
// then one row pass per output row. Include once per level after
// leaf_filter_simd.h; LEAF_LVL names the level's suffix.
#include "imaging/leaf/leaf_filter_simd.h"

namespace {

// Row of the reflected plane (edge row repeated): -1 -> 0, h -> h - 1.
inline int32_t box_reflect(int32_t i, int32_t n) {
  if (i < 0) return -1 - i;
  if (i >= n) return 2 * n - 1 - i;
  return i;
}

// Sums of KW neighbouring column sums, KW fixed so the loop vectorises.
template <int KW>
inline void box_narrow(const uint32_t* sums, uint8_t* dst, int32_t w, int32_t area) {
  enum { kChunk = 256 };
  int32_t s[kChunk];
  for (int32_t x0 = 0; x0 < w; x0 += kChunk) {
    const int32_t n = std::min<int32_t>(kChunk, w - x0);
    const uint32_t* p = sums + x0;
    for (int32_t i = 0; i < n; ++i) {
      uint32_t acc = 0;
      for (int j = 0; j < KW; ++j) acc += p[i + j];
      s[i] = (int32_t)acc;
    }
    divide_row(s, dst + x0, n, area);
  }
}

// s[i] = acc + the running sum of d[x] = sums[x + kw - 1] - sums[x - 1] over
// x = x0 .. x0 + i: the window sums of outputs x0 .. x0 + n - 1 (x0 >= 1),
// formed a vector at a time by prefix sums in the registers. The sums wrap
// as the scalar recurrence's do, so both give the same exact values.
inline int32_t box_running(const uint32_t* sums, int32_t* s, int32_t x0, int32_t n, int32_t kw,
                           uint32_t* acc) {
  int32_t i = 0;
#if defined(ZRK_LEAF_AVX2)
  __m256i carry = _mm256_set1_epi32((int32_t)*acc);
  const __m256i last = _mm256_set1_epi32(7);
  for (; i + 8 <= n; i += 8) {
    const uint32_t* p = sums + x0 + i;
    __m256i v = _mm256_sub_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + kw - 1)),
                                 _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p - 1)));
    v = _mm256_add_epi32(v, _mm256_slli_si256(v, 4));
    v = _mm256_add_epi32(v, _mm256_slli_si256(v, 8));
    // The low half's total into every lane of the high half.
    v = _mm256_add_epi32(v, _mm256_shuffle_epi32(_mm256_permute2x128_si256(v, v, 0x08), 0xFF));
    // The carry chain is one add a step; the step's total is found beside it.
    const __m256i total = _mm256_permutevar8x32_epi32(v, last);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(s + i), _mm256_add_epi32(v, carry));
    carry = _mm256_add_epi32(carry, total);
  }
  *acc = (uint32_t)_mm256_cvtsi256_si32(carry);
#elif defined(ZRK_LEAF_SSE)
  __m128i carry = _mm_set1_epi32((int32_t)*acc);
  for (; i + 4 <= n; i += 4) {
    const uint32_t* p = sums + x0 + i;
    __m128i v = _mm_sub_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + kw - 1)),
                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(p - 1)));
    v = _mm_add_epi32(v, _mm_slli_si128(v, 4));
    v = _mm_add_epi32(v, _mm_slli_si128(v, 8));
    const __m128i total = _mm_shuffle_epi32(v, 0xFF);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(s + i), _mm_add_epi32(v, carry));
    carry = _mm_add_epi32(carry, total);
  }
  *acc = (uint32_t)_mm_cvtsi128_si32(carry);
#else
  (void)sums, (void)s, (void)x0, (void)n, (void)kw, (void)acc;
#endif
  return i;
}

// sums points at position -rw; w outputs.
inline void box_row(const uint32_t* sums, uint8_t* dst, int32_t w, int32_t kw, int32_t area,
                    bool narrow) {
  enum { kChunk = 256 };
  int32_t s[kChunk];
  if (narrow) {
    switch (kw) {
      case 1: box_narrow<1>(sums, dst, w, area); return;
      case 2: box_narrow<2>(sums, dst, w, area); return;
      case 3: box_narrow<3>(sums, dst, w, area); return;
      case 4: box_narrow<4>(sums, dst, w, area); return;
      case 5: box_narrow<5>(sums, dst, w, area); return;
      default: break;  // the running sum serves any width
    }
  }
  uint32_t acc = 0;
  for (int32_t j = 0; j < kw; ++j) acc += sums[j];
  for (int32_t x0 = 0; x0 < w; x0 += kChunk) {
    const int32_t n = std::min<int32_t>(kChunk, w - x0);
    int32_t i = 0;
    if (x0 == 0) s[i++] = (int32_t)acc;
    i += box_running(sums, s + i, x0 + i, n - i, kw, &acc);
    for (; i < n; ++i) {
      const int32_t x = x0 + i;
      acc += sums[x + kw - 1] - sums[x - 1];
      s[i] = (int32_t)acc;
    }
    divide_row(s, dst + x0, n, area);
  }
}

// Output rows first .. first + count - 1. The column sums of the first row
// come straight from its kh window rows (reflected past the top or bottom),
// so a band starts anywhere; each further row adds the entering row and
// subtracts the leaving one.
inline void box_core(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp, int32_t w,
                     int32_t h, int32_t kw, int32_t kh, int32_t area, uint32_t* scratch,
                     int32_t first, int32_t count) {
  const int32_t rw = kw >> 1, rh = kh >> 1;
  // First real column on a multiple of 8 entries from the block start.
  uint32_t* const row = scratch + (8 - (rw & 7));
  uint32_t* const col = row + rw;
  const bool narrow = kw <= 5;
  memset(row, 0, sizeof(uint32_t) * (size_t)(2 * rw + w));
  for (int32_t r = 0; r < kh; ++r) {
    const uint8_t* s = src + (ptrdiff_t)box_reflect(first - rh + r, h) * sp;
    for (int32_t x = 0; x < w; ++x) col[x] += s[x];
  }
  for (int32_t y = first; y < first + count; ++y) {
    if (y > first) {
      const uint8_t* in = src + (ptrdiff_t)box_reflect(y - rh + kh - 1, h) * sp;
      const uint8_t* out = src + (ptrdiff_t)box_reflect(y - rh - 1, h) * sp;
      for (int32_t x = 0; x < w; ++x) col[x] += (uint32_t)in[x] - (uint32_t)out[x];
    }
    for (int32_t k = 0; k < rw; ++k) {
      col[-1 - k] = col[k];
      col[w + k] = col[w - 1 - k];
    }
    box_row(row, dst + (ptrdiff_t)y * dp, w, kw, area, narrow);
  }
}

}  // namespace

#define ZRK_LEAF_CAT2(a, b) a##b
#define ZRK_LEAF_CAT(a, b) ZRK_LEAF_CAT2(a, b)

void ZRK_LEAF_CAT(zrk_leaf_box_core_, LEAF_LVL)(const uint8_t* src, int32_t sp, uint8_t* dst,
                                                int32_t dp, int32_t w, int32_t h, int32_t kw,
                                                int32_t kh, int32_t area, uint32_t* scratch,
                                                int32_t first, int32_t count) {
  box_core(src, sp, dst, dp, w, h, kw, kh, area, scratch, first, count);
}

void ZRK_LEAF_CAT(zrk_leaf_box_row_, LEAF_LVL)(const uint32_t* sums, uint8_t* dst, int32_t w,
                                               int32_t kw, int32_t area, int narrow) {
  box_row(sums, dst, w, kw, area, narrow != 0);
}
