/*
 * Resizes a float plane in two passes: source rows are blended into a packed plane of source width
 * and destination height, then each plane row is blended across into dst. Both passes read taps
 * and weights from tables in the caller's work buffer, the second table replacing the first. Equal
 * sizes are copied instead.
 */
#pragma once
// Vector body of the f32 resize, compiled once per instruction set: each unit
// passes the float vector of its level (support/simd) for the vertical pass;
// the horizontal pass uses 4-float vectors in both builds.
// The sums are those of zrkutil_resize_f32 bit for bit.
#include <immintrin.h>
#include <stddef.h>
#include <stdint.h>

#include "support/plane/zrk_plane.h"
#include "support/resize/zrk_resize.h"

namespace {
namespace resize_f32_simd {

template <class Vec>
void resize(const float* src, int32_t src_pitch, ZRK_SIZE ss, float* dst, int32_t dst_pitch,
            ZRK_SIZE ds, int32_t type, void* work) {
  if (!src || !dst || ss.width <= 0 || ss.height <= 0 || ds.width <= 0 || ds.height <= 0) return;
  if (ss.width == ds.width && ss.height == ds.height) {
    zrkutil_copy_f32(src, src_pitch, dst, dst_pitch, ss);
    return;
  }
  // Only a real resize gets here and needs work. A null buffer or an overflowing size plan leaves
  // plane null, and dst stays untouched.
  ZRKUTIL_RESIZE_WORK w;
  zrkutil_resize_layout_u8(ss, ds, work, &w);
  if (!w.plane) return;
  float* plane = static_cast<float*>(w.plane);
  const int32_t sw = ss.width;
  constexpr int32_t L = Vec::width;

  const int32_t jv = zrkutil_resize_weights(ss.height, ds.height, type, w.index, w.weight,
                                            w.scratch_index, w.scratch_weight, w.kept);
  // With sw = 10 and L = 4, full is 8; columns 8 and 9 go one by one, so no load runs past the
  // row.
  const int32_t full = sw / L * L;
  for (int32_t r = 0; r < ds.height; ++r) {
    const int32_t* idx = w.index + (ptrdiff_t)r * jv;
    const float* wt = w.weight + (ptrdiff_t)r * jv;
    float* out = plane + (ptrdiff_t)r * sw;
    int32_t x = 0;
    for (; x < full; x += L) {
      typename Vec::v acc = Vec::zero();
      for (int32_t t = 0; t < jv; ++t)
        acc = Vec::add(acc, Vec::mul(Vec::loadu(src + (ptrdiff_t)idx[t] * src_pitch + x),
                                     Vec::set1(wt[t])));
      Vec::storeu(out + x, acc);
    }
    for (; x < sw; ++x) {
      float s = 0.0f;
      for (int32_t t = 0; t < jv; ++t) s += src[(ptrdiff_t)idx[t] * src_pitch + x] * wt[t];
      out[x] = s;
    }
  }

  // The plane must be complete by now, as this call overwrites the vertical table. The new one is
  // interleaved by four outputs: their first taps, then their second taps.
  const int32_t jh = zrkutil_resize_weights_simd(ss.width, ds.width, type, w.index, w.weight,
                                                 w.scratch_index, w.scratch_weight, w.kept);
  const int32_t groups = ds.width / 4;
  const ptrdiff_t stride = (ptrdiff_t)jh * 4;
  for (int32_t r = 0; r < ds.height; ++r) {
    const float* in = plane + (ptrdiff_t)r * sw;
    float* out = dst + (ptrdiff_t)r * dst_pitch;
    for (int32_t g = 0; g < groups; ++g) {
      const int32_t* gi = w.index + g * stride;
      const float* gw = w.weight + g * stride;
      __m128 sum = _mm_setzero_ps();
      for (int32_t t = 0; t < jh; ++t) {
        const int32_t* i = gi + 4 * t;
        const __m128 v = _mm_setr_ps(in[i[0]], in[i[1]], in[i[2]], in[i[3]]);
        sum = _mm_add_ps(sum, _mm_mul_ps(v, _mm_loadu_ps(gw + 4 * t)));
      }
      _mm_storeu_ps(out + 4 * g, sum);
    }
    // Leftover outputs use the last, partly filled group. With ds.width = 10 and jh = 2, stride is
    // 8, so y = 9 reads entries 2 * 8 + 1 = 17 and 21.
    for (int32_t y = groups * 4; y < ds.width; ++y) {
      const ptrdiff_t base = (ptrdiff_t)(y >> 2) * stride + (y & 3);
      float s = 0.0f;
      for (int32_t t = 0; t < jh; ++t) s += in[w.index[base + 4 * t]] * w.weight[base + 4 * t];
      out[y] = s;
    }
  }
}

}  // namespace resize_f32_simd
}  // namespace
