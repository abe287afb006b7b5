#pragma once
// Byte lanes of the filter leaf bodies and the per-level entry points they
// are compiled into. A body header is included by exactly one .cpp per level,
// after that .cpp defines ZRK_LEAF_SSE, ZRK_LEAF_AVX2 or neither; every body
// sits in an anonymous namespace. The lanes are the vector layer's types; the
// portable one is one lane wide, so the same body is the scalar tail of the
// vector roads and the whole of the portable road.
#include <math.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>

#if defined(ZRK_LEAF_SSE) || defined(ZRK_LEAF_AVX2)
#include <immintrin.h>
#endif

#include "support/simd/simd_lane.h"
#if defined(ZRK_LEAF_AVX2)
#include "support/simd/simd_avx.h"
#elif defined(ZRK_LEAF_SSE)
#include "support/simd/simd_sse.h"
#endif

#include "imaging/leaf/zrkprepro_leaf_filter.h"

namespace {

// The byte lanes of the bodies: the vector layer's types, read and written
// unaligned, under the names T, V, load and store that the bodies spell.
template <class B>
struct Bytes : B {
  using T = typename B::v;
  static constexpr int V = B::width;
  static T load(const uint8_t* p) { return B::loadu(p); }
  static void store(uint8_t* p, T x) { B::storeu(p, x); }
};

using VecScalar = Bytes<zrk_simd::U8x1>;
#if defined(ZRK_LEAF_AVX2)
using VecWide = Bytes<zrk_simd::U8x32>;
#elif defined(ZRK_LEAF_SSE)
using VecWide = Bytes<zrk_simd::U8x16>;
#else
using VecWide = VecScalar;
#endif

// Largest area that the reciprocal rounded up divides exactly, up to the
// saturation at 255: for quotients up to 256 the product's error stays below
// 1 / area, so it never reaches the next integer, and a multiple of area
// never falls below it; larger sums saturate either way. Checked at both ends
// of every quotient's range up to this area.
constexpr int32_t kDivideByReciprocalMax = 16384;

// 1 / area rounded up to a float.
inline float reciprocal_up(int32_t area) {
  float inv = 1.0f / (float)area;
  if ((double)inv * (double)area < 1.0) inv = nextafterf(inv, 2.0f);
  return inv;
}

// Exact truncated quotients q[i] = s[i] / area (0 <= s < 2^31, area >= 1),
// saturated to 255 as the vector packs do. The vector roads multiply by the
// reciprocal rounded up where that is exact (areas up to the bound above),
// and otherwise estimate in float and correct by one with an integer remainder,
// which lands on the integer quotient.
inline void divide_row(const int32_t* s, uint8_t* out, int n, int32_t area) {
  int i = 0;
#if defined(ZRK_LEAF_AVX2)
  if (area <= kDivideByReciprocalMax) {
    const __m256 up = _mm256_set1_ps(reciprocal_up(area));
    for (; i + 16 <= n; i += 16) {
      const __m256i q0 = _mm256_cvttps_epi32(_mm256_mul_ps(
          _mm256_cvtepi32_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i))), up));
      const __m256i q1 = _mm256_cvttps_epi32(_mm256_mul_ps(
          _mm256_cvtepi32_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + 8))), up));
      const __m256i p16 = _mm256_permute4x64_epi64(_mm256_packus_epi32(q0, q1), 0xD8);
      const __m128i p8 = _mm_packus_epi16(_mm256_castsi256_si128(p16),
                                          _mm256_extracti128_si256(p16, 1));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), p8);
    }
  }
  const __m256 inv = _mm256_set1_ps(1.0f / (float)area);
  const __m256i a = _mm256_set1_epi32(area);
  const __m256i one = _mm256_set1_epi32(1);
  for (; i + 8 <= n; i += 8) {
    const __m256i sv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
    __m256i q = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(sv), inv));
    __m256i r = _mm256_sub_epi32(sv, _mm256_mullo_epi32(q, a));
    // r < 0: one too many; r >= area: one too few.
    q = _mm256_add_epi32(q, _mm256_srai_epi32(r, 31));
    r = _mm256_sub_epi32(sv, _mm256_mullo_epi32(q, a));
    q = _mm256_add_epi32(q, _mm256_and_si256(_mm256_cmpgt_epi32(r, _mm256_sub_epi32(a, one)), one));
    const __m128i p16 = _mm_packus_epi32(_mm256_castsi256_si128(q), _mm256_extracti128_si256(q, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(p16, p16));
  }
#elif defined(ZRK_LEAF_SSE)
  if (area <= kDivideByReciprocalMax) {
    const __m128 up = _mm_set1_ps(reciprocal_up(area));
    for (; i + 16 <= n; i += 16) {
      __m128i q[4];
      for (int j = 0; j < 4; ++j)
        q[j] = _mm_cvttps_epi32(_mm_mul_ps(
            _mm_cvtepi32_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 4 * j))), up));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                       _mm_packus_epi16(_mm_packus_epi32(q[0], q[1]), _mm_packus_epi32(q[2], q[3])));
    }
  }
  const __m128 inv = _mm_set1_ps(1.0f / (float)area);
  const __m128i a = _mm_set1_epi32(area);
  const __m128i one = _mm_set1_epi32(1);
  for (; i + 4 <= n; i += 4) {
    const __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    __m128i q = _mm_cvttps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(sv), inv));
    __m128i r = _mm_sub_epi32(sv, _mm_mullo_epi32(q, a));
    q = _mm_add_epi32(q, _mm_srai_epi32(r, 31));
    r = _mm_sub_epi32(sv, _mm_mullo_epi32(q, a));
    q = _mm_add_epi32(q, _mm_and_si128(_mm_cmpgt_epi32(r, _mm_sub_epi32(a, one)), one));
    const __m128i p16 = _mm_packus_epi32(q, q);
    const int32_t four = _mm_cvtsi128_si32(_mm_packus_epi16(p16, p16));
    memcpy(out + i, &four, 4);
  }
#endif
  for (; i < n; ++i) out[i] = (uint8_t)std::min(s[i] / area, 255);
}

}  // namespace

// Flags of the histogram median's row passes: zero and refill the column
// histograms first; select full windows of an odd count by the odd rule.
enum { kHistFill = 1, kHistOddFull = 2 };

// Road of the filter leaf code: 2 AVX2, 1 SSE4.2, 0 portable.
int zrk_leaf_filter_road();

// Per-level entry points (suffix _c portable, _sse, _avx2).
#define ZRK_LEAF_FILTER_LEVEL_DECLS(L)                                                        \
  void zrk_leaf_box_core_##L(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp,        \
                             int32_t w, int32_t h, int32_t kw, int32_t kh, int32_t area,       \
                             uint32_t* scratch, int32_t first, int32_t count);                 \
  void zrk_leaf_box_row_##L(const uint32_t* sums, uint8_t* dst, int32_t w, int32_t kw,        \
                            int32_t area, int narrow);                                         \
  void zrk_leaf_median3_rows_##L(const ZRKPREPRO_MEDIAN_JOB* job, int32_t first,              \
                                 int32_t count);                                               \
  void zrk_leaf_median5_rows_##L(const ZRKPREPRO_MEDIAN_JOB* job, int32_t first,              \
                                 int32_t count);                                               \
  void zrk_leaf_median7_rows_##L(const ZRKPREPRO_MEDIAN_JOB* job, int32_t first,              \
                                 int32_t count);                                               \
  void zrk_leaf_hist8_rows_##L(const ZRKPREPRO_MEDIAN_JOB* job, int32_t first, int32_t count, \
                               void* coarse, void* fine, ZRKPREPRO_MEDIAN_WINDOW* window,      \
                               int flags);                                                     \
  void zrk_leaf_hist16_rows_##L(const ZRKPREPRO_MEDIAN_JOB* job, int32_t first,               \
                                int32_t count, void* coarse, void* fine,                       \
                                ZRKPREPRO_MEDIAN_WINDOW* window, int flags);

ZRK_LEAF_FILTER_LEVEL_DECLS(c)
ZRK_LEAF_FILTER_LEVEL_DECLS(sse)
ZRK_LEAF_FILTER_LEVEL_DECLS(avx2)
