#pragma once
// 1-D correlation passes with replicated borders. Each output sums its taps
// in order, tap 0 first; the vector lanes are neighbouring outputs, so no
// output's order of additions changes with the road. Include once per level;
// the .cpp defines ZRK_CONV1D_SSE, ZRK_CONV1D_AVX2 or neither and CONV1D_LVL.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>

#if defined(ZRK_CONV1D_AVX2)
#include "support/simd/simd_avx.h"
#elif defined(ZRK_CONV1D_SSE)
#include "support/simd/simd_sse.h"
#else
#include "support/simd/simd_lane.h"
#endif

#include "support/filter/conv1d_levels.h"

namespace {

#if defined(ZRK_CONV1D_AVX2)
typedef zrk_simd::F32x8 F;
typedef zrk_simd::I32x8 I;
#elif defined(ZRK_CONV1D_SSE)
typedef zrk_simd::F32x4 F;
typedef zrk_simd::I32x4 I;
#else
typedef zrk_simd::F32x1 F;
typedef zrk_simd::I32x1 I;
#endif

// Float lanes of the passes, from floats, bytes or words.
struct Px {
  // The pointer type selects the conversion, so the templates below need no cases of their own.
  // Bytes and words pass through 32-bit integers, and their values are exact as floats.
  static F::v load(const float* p) { return F::loadu(p); }
  static F::v load(const uint8_t* p) { return I::to_f32(I::load_u8(p)); }
  static F::v load(const uint16_t* p) { return I::to_f32(I::load_u16(p)); }
  // Multiply then add, never fused.
  static F::v madd(F::v acc, F::v k, F::v x) { return F::add(acc, F::mul(k, x)); }
  static void store(float* p, F::v x) { F::storeu(p, x); }
  // Truncated toward zero, low 8 bits kept.
  static void store(uint8_t* p, F::v x) {
    // The mask comes before the saturating store, which then finds nothing to saturate: 300.7
    // becomes 300 and is stored as 44, not 255.
    I::store_u8_sat(p, I::and_(I::trunc_f32(x), I::set1(0xFF)));
  }
};

// Splits the line into a left border, a middle where the kernel fits without clamping, and a right
// border. For len 10 and 5 taps r is 2 and tail is 8, so positions 0-1 and 8-9 clamp their indices
// and 2-7 do not. An even count reaches one element further to the right than to the left.
template <typename In>
inline void conv_line(const In* in, int32_t len, float* out, const float* k, int32_t n) {
  const int32_t r = (n - 1) >> 1;
  const int32_t tail = len - (n - r - 1);  // first position the upper clamp reaches
  // Never below r, so on a line too short for a middle part the right border loop takes over where
  // the left one stopped.
  const int32_t mid_end = std::max(r, tail);
  for (int32_t x = 0; x < std::min(r, len); ++x) {
    float acc = 0.0f;
    for (int32_t j = 0; j < n; ++j)
      acc = acc + k[j] * (float)in[std::min(std::max(x - r + j, 0), len - 1)];
    out[x] = acc;
  }
  int32_t x = r;
  // The last lane is at most mid_end - 1 and its last tap lands on in[len - 1], so no lane needs
  // an element beyond the line.
  for (; x + F::width <= mid_end; x += F::width) {
    F::v acc = F::zero();
    for (int32_t j = 0; j < n; ++j) acc = Px::madd(acc, F::set1(k[j]), Px::load(in + x - r + j));
    Px::store(out + x, acc);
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

// Rows are independent of each other. Source and destination must not overlap, because a position
// reads neighbours that an earlier store would already have replaced. The row offset is computed
// in ptrdiff_t, as y * pitch may exceed 32 bits.
template <typename In>
inline void conv_rows(const In* src, int32_t sp, float* dst, int32_t dp, int32_t w, int32_t h,
                      const float* k, int32_t n) {
  for (int32_t y = 0; y < h; ++y)
    conv_line(src + (ptrdiff_t)y * sp, w, dst + (ptrdiff_t)y * dp, k, n);
}

inline void store_scalar(float* d, float v) { *d = v; }
// Goes through int32_t to wrap like Px::store, so leftover columns match the vector ones.
inline void store_scalar(uint8_t* d, float v) { *d = (uint8_t)(int32_t)v; }

// Works on one output row at a time: it first collects pointers to the source rows under the taps,
// then sums across them. The clamping is thus done once per row and not once per element.
template <typename Out>
inline void conv_cols(const float* src, int32_t sp, Out* dst, int32_t dp, int32_t w, int32_t h,
                      const float* k, int32_t n) {
  const int32_t r = (n - 1) >> 1;
  // Bounds the pointer array on the stack, which keeps the pass free of allocation.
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
    // Rows beyond the top or bottom repeat the border row: with h = 4 and 5 taps, y = 0 uses rows
    // 0, 0, 0, 1, 2 and y = 3 uses 1, 2, 3, 3, 3.
    for (int32_t j = 0; j < n; ++j)
      rows[j] = src + (ptrdiff_t)std::min(std::max(y - r + j, 0), h - 1) * sp;
    int32_t x = 0;
    for (; x + F::width <= w; x += F::width) {
      F::v acc = F::zero();
      for (int32_t j = 0; j < n; ++j)
        acc = Px::madd(acc, F::set1(k[j]), Px::load(rows[j] + x));
      Px::store(d + x, acc);
    }
    for (; x < w; ++x) {
      float acc = 0.0f;
      for (int32_t j = 0; j < n; ++j) acc = acc + k[j] * rows[j][x];
      store_scalar(d + x, acc);
    }
  }
}

}  // namespace

// Two steps are needed so that CONV1D_LVL is expanded before the pasting; a single one would paste
// the macro's own name.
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
