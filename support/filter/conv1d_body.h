#pragma once
// 1-D correlation passes with replicated borders. Each output sums its taps
// in order, tap 0 first; the vector lanes are neighbouring outputs, so no
// output's order of additions changes with the road. Include once per level;
// the .cpp defines ZRK_CONV1D_SSE, ZRK_CONV1D_AVX2 or neither and CONV1D_LVL.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>

#if defined(ZRK_CONV1D_SSE) || defined(ZRK_CONV1D_AVX2)
#include <immintrin.h>
#endif

#include "support/filter/conv1d_levels.h"

namespace {

// Float lanes of the passes; multiply then add, never fused.
#if defined(ZRK_CONV1D_AVX2)
struct VecF {
  using T = __m256;
  static constexpr int V = 8;
  static T zero() { return _mm256_setzero_ps(); }
  static T set1(float v) { return _mm256_set1_ps(v); }
  static T load(const float* p) { return _mm256_loadu_ps(p); }
  static T load(const uint8_t* p) {
    return _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
  }
  static T load(const uint16_t* p) {
    return _mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
  }
  static T madd(T acc, T k, T x) { return _mm256_add_ps(acc, _mm256_mul_ps(k, x)); }
  static void store(float* p, T v) { _mm256_storeu_ps(p, v); }
  // Truncated toward zero, low 8 bits kept.
  static void store(uint8_t* p, T v) {
    const __m256i q = _mm256_and_si256(_mm256_cvttps_epi32(v), _mm256_set1_epi32(0xFF));
    const __m128i w = _mm_packus_epi32(_mm256_castsi256_si128(q), _mm256_extracti128_si256(q, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(w, w));
  }
};
#elif defined(ZRK_CONV1D_SSE)
struct VecF {
  using T = __m128;
  static constexpr int V = 4;
  static T zero() { return _mm_setzero_ps(); }
  static T set1(float v) { return _mm_set1_ps(v); }
  static T load(const float* p) { return _mm_loadu_ps(p); }
  static T load(const uint8_t* p) {
    int32_t v;
    memcpy(&v, p, 4);
    return _mm_cvtepi32_ps(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(v)));
  }
  static T load(const uint16_t* p) {
    return _mm_cvtepi32_ps(_mm_cvtepu16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
  }
  static T madd(T acc, T k, T x) { return _mm_add_ps(acc, _mm_mul_ps(k, x)); }
  static void store(float* p, T v) { _mm_storeu_ps(p, v); }
  static void store(uint8_t* p, T v) {
    const __m128i q = _mm_and_si128(_mm_cvttps_epi32(v), _mm_set1_epi32(0xFF));
    const __m128i w = _mm_packus_epi32(q, q);
    const int32_t four = _mm_cvtsi128_si32(_mm_packus_epi16(w, w));
    memcpy(p, &four, 4);
  }
};
#else
struct VecF {
  using T = float;
  static constexpr int V = 1;
  static T zero() { return 0.0f; }
  static T set1(float v) { return v; }
  static T load(const float* p) { return *p; }
  static T load(const uint8_t* p) { return (float)*p; }
  static T load(const uint16_t* p) { return (float)*p; }
  static T madd(T acc, T k, T x) { return acc + k * x; }
  static void store(float* p, T v) { *p = v; }
  static void store(uint8_t* p, T v) { *p = (uint8_t)(int32_t)v; }
};
#endif

template <typename In>
inline void conv_line(const In* in, int32_t len, float* out, const float* k, int32_t n) {
  const int32_t r = (n - 1) >> 1;
  const int32_t tail = len - (n - r - 1);  // first position the upper clamp reaches
  const int32_t mid_end = std::max(r, tail);
  for (int32_t x = 0; x < std::min(r, len); ++x) {
    float acc = 0.0f;
    for (int32_t j = 0; j < n; ++j)
      acc = acc + k[j] * (float)in[std::min(std::max(x - r + j, 0), len - 1)];
    out[x] = acc;
  }
  int32_t x = r;
  for (; x + VecF::V <= mid_end; x += VecF::V) {
    typename VecF::T acc = VecF::zero();
    for (int32_t j = 0; j < n; ++j) acc = VecF::madd(acc, VecF::set1(k[j]), VecF::load(in + x - r + j));
    VecF::store(out + x, acc);
  }
  for (; x < mid_end; ++x) {
    float acc = 0.0f;
    for (int32_t j = 0; j < n; ++j) acc = acc + k[j] * (float)in[x - r + j];
    out[x] = acc;
  }
  for (int32_t x = std::max(mid_end, std::min(r, len)); x < len; ++x) {
    float acc = 0.0f;
    for (int32_t j = 0; j < n; ++j)
      acc = acc + k[j] * (float)in[std::min(std::max(x - r + j, 0), len - 1)];
    out[x] = acc;
  }
}

template <typename In>
inline void conv_rows(const In* src, int32_t sp, float* dst, int32_t dp, int32_t w, int32_t h,
                      const float* k, int32_t n) {
  for (int32_t y = 0; y < h; ++y)
    conv_line(src + (ptrdiff_t)y * sp, w, dst + (ptrdiff_t)y * dp, k, n);
}

inline void store_scalar(float* d, float v) { *d = v; }
inline void store_scalar(uint8_t* d, float v) { *d = (uint8_t)(int32_t)v; }

template <typename Out>
inline void conv_cols(const float* src, int32_t sp, Out* dst, int32_t dp, int32_t w, int32_t h,
                      const float* k, int32_t n) {
  const int32_t r = (n - 1) >> 1;
  enum { kMaxTaps = 64 };
  const float* rows[kMaxTaps];
  for (int32_t y = 0; y < h; ++y) {
    Out* d = dst + (ptrdiff_t)y * dp;
    if (n > kMaxTaps) {
      // Long kernels: one position at a time.
      for (int32_t x = 0; x < w; ++x) {
        float acc = 0.0f;
        for (int32_t j = 0; j < n; ++j)
          acc = acc + k[j] * src[(ptrdiff_t)std::min(std::max(y - r + j, 0), h - 1) * sp + x];
        store_scalar(d + x, acc);
      }
      continue;
    }
    for (int32_t j = 0; j < n; ++j)
      rows[j] = src + (ptrdiff_t)std::min(std::max(y - r + j, 0), h - 1) * sp;
    int32_t x = 0;
    for (; x + VecF::V <= w; x += VecF::V) {
      typename VecF::T acc = VecF::zero();
      for (int32_t j = 0; j < n; ++j)
        acc = VecF::madd(acc, VecF::set1(k[j]), VecF::load(rows[j] + x));
      VecF::store(d + x, acc);
    }
    for (; x < w; ++x) {
      float acc = 0.0f;
      for (int32_t j = 0; j < n; ++j) acc = acc + k[j] * rows[j][x];
      store_scalar(d + x, acc);
    }
  }
}

}  // namespace

#define ZRK_CONV1D_CAT2(a, b) a##b
#define ZRK_CONV1D_CAT(a, b) ZRK_CONV1D_CAT2(a, b)

void ZRK_CONV1D_CAT(zrk_conv1d_rows_u8_f32_, CONV1D_LVL)(const uint8_t* src, int32_t sp, float* dst,
                                                        int32_t dp, int32_t w, int32_t h,
                                                        const float* k, int32_t n) {
  conv_rows(src, sp, dst, dp, w, h, k, n);
}
void ZRK_CONV1D_CAT(zrk_conv1d_rows_u16_f32_, CONV1D_LVL)(const uint16_t* src, int32_t sp,
                                                         float* dst, int32_t dp, int32_t w,
                                                         int32_t h, const float* k, int32_t n) {
  conv_rows(src, sp, dst, dp, w, h, k, n);
}
void ZRK_CONV1D_CAT(zrk_conv1d_rows_f32_, CONV1D_LVL)(const float* src, int32_t sp, float* dst,
                                                     int32_t dp, int32_t w, int32_t h,
                                                     const float* k, int32_t n) {
  conv_rows(src, sp, dst, dp, w, h, k, n);
}
void ZRK_CONV1D_CAT(zrk_conv1d_cols_f32_u8_, CONV1D_LVL)(const float* src, int32_t sp, uint8_t* dst,
                                                        int32_t dp, int32_t w, int32_t h,
                                                        const float* k, int32_t n) {
  conv_cols(src, sp, dst, dp, w, h, k, n);
}
void ZRK_CONV1D_CAT(zrk_conv1d_cols_f32_, CONV1D_LVL)(const float* src, int32_t sp, float* dst,
                                                     int32_t dp, int32_t w, int32_t h,
                                                     const float* k, int32_t n) {
  conv_cols(src, sp, dst, dp, w, h, k, n);
}
