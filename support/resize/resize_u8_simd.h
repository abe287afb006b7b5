#pragma once
// Vector body of the 8-bit resize, compiled once per instruction set: each
// unit defines an Isa record (block width, byte widening, accumulate, store)
// and instantiates the drivers below. Internal linkage throughout, so the
// SSE and AVX2 builds of these functions never meet at link time.
//
// Float sums are those of zrkutil_resize_u8 bit for bit: the same products,
// added in tap order to sums that start at 0, with no fused multiply-add.
#include <immintrin.h>
#include <math.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "support/plane/zrk_plane.h"
#include "support/resize/resize_store.h"
#include "support/resize/zrk_resize.h"
#include "support/thread/zrk_thread.h"

namespace {
namespace resize_u8_simd {

// What the row tasks read; tables and sizes fixed for the duration of a pass.
struct Job {
  const uint8_t* src;
  int32_t src_pitch;
  int32_t src_width;
  uint8_t* dst;
  int32_t dst_pitch;
  int32_t dst_width;
  int32_t dst_height;
  float* plane;
  const int32_t* index;
  const float* weight;
  int32_t taps;
  bool shorten_all;  // pool road: every row uses the shortened block bound
};

template <class Isa>
void vertical_rows(const Job& j, int32_t first, int32_t end) {
  const int32_t sw = j.src_width;
  const int32_t full = sw / Isa::kBlock * Isa::kBlock;
  const int32_t shortened = Isa::shortened_columns(sw);
  for (int32_t r = first; r < end; ++r) {
    const int32_t cols = (j.shorten_all || r == j.dst_height - 1) ? shortened : full;
    const int32_t* idx = j.index + (ptrdiff_t)r * j.taps;
    const float* wt = j.weight + (ptrdiff_t)r * j.taps;
    float* out = j.plane + (ptrdiff_t)r * sw;
    int32_t x = 0;
    for (; x < cols; x += Isa::kBlock) {
      typename Isa::Acc acc;
      Isa::zero(acc);
      for (int32_t t = 0; t < j.taps; ++t)
        Isa::madd(acc, j.src + (ptrdiff_t)idx[t] * j.src_pitch + x, wt[t]);
      Isa::store(out + x, acc);
    }
    for (; x < sw; ++x) {
      float s = 0.0f;
      for (int32_t t = 0; t < j.taps; ++t)
        s += (float)j.src[(ptrdiff_t)idx[t] * j.src_pitch + x] * wt[t];
      out[x] = s;
    }
  }
}

inline __m128 gather4(const float* row, const int32_t* i) {
  return _mm_setr_ps(row[i[0]], row[i[1]], row[i[2]], row[i[3]]);
}

inline void store4(uint8_t* out, __m128 sum) {
  __m128i n = _mm_cvtps_epi32(sum);
  n = _mm_packus_epi32(n, n);
  n = _mm_packus_epi16(n, n);
  const int32_t four = _mm_cvtsi128_si32(n);
  memcpy(out, &four, 4);
}

inline void scalar_tail(const Job& j, const float* in, uint8_t* out, int32_t from) {
  const ptrdiff_t group_stride = (ptrdiff_t)j.taps * 4;
  for (int32_t y = from; y < j.dst_width; ++y) {
    const ptrdiff_t base = (ptrdiff_t)(y >> 2) * group_stride + (y & 3);
    float s = 0.0f;
    for (int32_t t = 0; t < j.taps; ++t) s += in[j.index[base + 4 * t]] * j.weight[base + 4 * t];
    out[y] = resize_store::U8::apply(s);
  }
}

// Grouped table; groups 0 ... dst_width / 4 - 2 four at a time with the
// current rounding mode (ties to even), the last group and the remainder one
// by one with ties away from zero. Each group's four outputs are the plane
// values at its four indices of each tap, times the tap's four weights, added
// in tap order from 0. Rows go in pairs so that a pair shares its table loads.
template <int Taps>
void horizontal_rows_n(const Job& j, int32_t first, int32_t end) {
  const int32_t groups = j.dst_width / 4 - 1 > 0 ? j.dst_width / 4 - 1 : 0;
  const int32_t taps = Taps > 0 ? Taps : j.taps;
  const ptrdiff_t group_stride = (ptrdiff_t)j.taps * 4;
  int32_t r = first;
  for (; r + 1 < end; r += 2) {
    const float* a = j.plane + (ptrdiff_t)r * j.src_width;
    const float* b = a + j.src_width;
    uint8_t* oa = j.dst + (ptrdiff_t)r * j.dst_pitch;
    uint8_t* ob = oa + j.dst_pitch;
    for (int32_t g = 0; g < groups; ++g) {
      const int32_t* gi = j.index + g * group_stride;
      const float* gw = j.weight + g * group_stride;
      __m128 sa = _mm_setzero_ps(), sb = _mm_setzero_ps();
      for (int32_t t = 0; t < taps; ++t) {
        const __m128 w = _mm_loadu_ps(gw + 4 * t);
        sa = _mm_add_ps(sa, _mm_mul_ps(gather4(a, gi + 4 * t), w));
        sb = _mm_add_ps(sb, _mm_mul_ps(gather4(b, gi + 4 * t), w));
      }
      store4(oa + 4 * g, sa);
      store4(ob + 4 * g, sb);
    }
    scalar_tail(j, a, oa, groups * 4);
    scalar_tail(j, b, ob, groups * 4);
  }
  for (; r < end; ++r) {
    const float* a = j.plane + (ptrdiff_t)r * j.src_width;
    uint8_t* oa = j.dst + (ptrdiff_t)r * j.dst_pitch;
    for (int32_t g = 0; g < groups; ++g) {
      const int32_t* gi = j.index + g * group_stride;
      const float* gw = j.weight + g * group_stride;
      __m128 sa = _mm_setzero_ps();
      for (int32_t t = 0; t < taps; ++t)
        sa = _mm_add_ps(sa, _mm_mul_ps(gather4(a, gi + 4 * t), _mm_loadu_ps(gw + 4 * t)));
      store4(oa + 4 * g, sa);
    }
    scalar_tail(j, a, oa, groups * 4);
  }
}

// The tap counts of the usual factors get unrolled bodies.
inline void horizontal_rows(const Job& j, int32_t first, int32_t end) {
  switch (j.taps) {
    case 1: return horizontal_rows_n<1>(j, first, end);
    case 2: return horizontal_rows_n<2>(j, first, end);
    case 3: return horizontal_rows_n<3>(j, first, end);
    case 4: return horizontal_rows_n<4>(j, first, end);
    case 5: return horizontal_rows_n<5>(j, first, end);
    case 6: return horizontal_rows_n<6>(j, first, end);
    default: return horizontal_rows_n<0>(j, first, end);
  }
}

template <class Isa>
void vertical_task(void* ctx, int32_t first, int32_t count, int32_t) {
  vertical_rows<Isa>(*static_cast<const Job*>(ctx), first, first + count);
}

inline void horizontal_task(void* ctx, int32_t first, int32_t count, int32_t) {
  horizontal_rows(*static_cast<const Job*>(ctx), first, first + count);
}

inline bool usable(const void* src, const void* dst, ZRK_SIZE ss, ZRK_SIZE ds) {
  return src && dst && ss.width > 0 && ss.height > 0 && ds.width > 0 && ds.height > 0;
}

// Equal sizes and narrow planes; true when the call was answered here.
template <class Isa>
bool answered_elsewhere(const uint8_t* src, int32_t src_pitch, ZRK_SIZE ss, uint8_t* dst,
                        int32_t dst_pitch, ZRK_SIZE ds, int32_t type, void* work) {
  if (!usable(src, dst, ss, ds)) return true;
  if (ss.width == ds.width && ss.height == ds.height) {
    zrkutil_copy_u8(src, src_pitch, dst, dst_pitch, ss);
    return true;
  }
  if (ss.width <= Isa::kScalarWidth || ds.width <= Isa::kScalarWidth) {
    zrkutil_resize_u8(src, src_pitch, ss, dst, dst_pitch, ds, type, work);
    return true;
  }
  return false;
}

inline bool make_job(const uint8_t* src, int32_t src_pitch, ZRK_SIZE ss, uint8_t* dst,
                     int32_t dst_pitch, ZRK_SIZE ds, void* work, ZRKUTIL_RESIZE_WORK* w,
                     Job* j) {
  zrkutil_resize_layout_u8(ss, ds, work, w);
  if (!w->plane) return false;
  *j = Job{src,      src_pitch, ss.width, dst,       dst_pitch, ds.width,
           ds.height, static_cast<float*>(w->plane), w->index, w->weight, 0, false};
  return true;
}

template <class Isa>
void resize_single(const uint8_t* src, int32_t src_pitch, ZRK_SIZE ss, uint8_t* dst,
                   int32_t dst_pitch, ZRK_SIZE ds, int32_t type, void* work) {
  ZRKUTIL_RESIZE_WORK w;
  Job j;
  if (!make_job(src, src_pitch, ss, dst, dst_pitch, ds, work, &w, &j)) return;
  j.taps = zrkutil_resize_weights(ss.height, ds.height, type, w.index, w.weight, w.scratch_index,
                                  w.scratch_weight, w.kept);
  vertical_rows<Isa>(j, 0, ds.height);
  j.taps = zrkutil_resize_weights_simd(ss.width, ds.width, type, w.index, w.weight,
                                       w.scratch_index, w.scratch_weight, w.kept);
  horizontal_rows(j, 0, ds.height);
}

// Both passes split into chunks of ceil(height / threads) rows; the tables are
// built on the calling thread between the passes. A pool that refuses the job
// leaves its pass to the calling thread, so the result is always complete.
template <class Isa>
void resize_pooled(const uint8_t* src, int32_t src_pitch, ZRK_SIZE ss, uint8_t* dst,
                   int32_t dst_pitch, ZRK_SIZE ds, int32_t type, void* work, uint32_t threads,
                   ZRKTHREAD_HANDLE pool) {
  ZRKUTIL_RESIZE_WORK w;
  Job j;
  if (!make_job(src, src_pitch, ss, dst, dst_pitch, ds, work, &w, &j)) return;
  int32_t chunk = (int32_t)ceilf((float)ds.height / (float)threads);
  if (chunk < 1) chunk = 1;
  j.shorten_all = true;
  j.taps = zrkutil_resize_weights(ss.height, ds.height, type, w.index, w.weight, w.scratch_index,
                                  w.scratch_weight, w.kept);
  if (ZRKTHREAD_ParallelFor(pool, vertical_task<Isa>, &j, ds.height, chunk) != 0)
    vertical_rows<Isa>(j, 0, ds.height);
  j.taps = zrkutil_resize_weights_simd(ss.width, ds.width, type, w.index, w.weight,
                                       w.scratch_index, w.scratch_weight, w.kept);
  if (ZRKTHREAD_ParallelFor(pool, horizontal_task, &j, ds.height, chunk) != 0)
    horizontal_rows(j, 0, ds.height);
}

template <class Isa>
void resize(const uint8_t* src, int32_t src_pitch, ZRK_SIZE ss, uint8_t* dst, int32_t dst_pitch,
            ZRK_SIZE ds, int32_t type, void* work) {
  if (answered_elsewhere<Isa>(src, src_pitch, ss, dst, dst_pitch, ds, type, work)) return;
  resize_single<Isa>(src, src_pitch, ss, dst, dst_pitch, ds, type, work);
}

template <class Isa>
void resize_mt(const uint8_t* src, int32_t src_pitch, ZRK_SIZE ss, uint8_t* dst,
               int32_t dst_pitch, ZRK_SIZE ds, int32_t type, void* work, int32_t threads,
               ZRKTHREAD_HANDLE pool) {
  if (answered_elsewhere<Isa>(src, src_pitch, ss, dst, dst_pitch, ds, type, work)) return;
  if ((uint32_t)threads > 1u && pool)
    resize_pooled<Isa>(src, src_pitch, ss, dst, dst_pitch, ds, type, work, (uint32_t)threads,
                       pool);
  else
    resize_single<Isa>(src, src_pitch, ss, dst, dst_pitch, ds, type, work);
}

}  // namespace resize_u8_simd
}  // namespace
