#pragma once
// Bodies of the running maximum and minimum passes on one lane-group width.
// A level's .cpp defines ZRK_PREPRO_RUNS_SSE or ZRK_PREPRO_RUNS_AVX2, includes
// this once and emits its members with ZRK_PREPRO_RUNS_EMIT; the bodies sit in
// an anonymous namespace, so no inline code is shared across levels.
//
// Lines are cut into blocks of k from their start; G holds the extreme from
// the block start up to each pixel, H from each pixel to the block end. A
// window of length k then spans at most two blocks and is H at its first
// pixel against G at its last. Index arithmetic on k runs in 64 bits, so any
// k >= 1 is exact (k beyond the line makes one block).
#include <stdint.h>
#include <string.h>

#include <algorithm>

#include "imaging/prepro/prepro_morph_simd.h"
#if defined(ZRK_PREPRO_RUNS_AVX2)
#include "support/simd/simd_avx.h"
#else
#include "support/simd/simd_sse.h"
#endif

namespace zrkprepro {
namespace {

#if defined(ZRK_PREPRO_RUNS_AVX2)
using Lane = zrk_simd::U8x32;
#elif defined(ZRK_PREPRO_RUNS_SSE)
using Lane = zrk_simd::U8x16;
#else
#error "define ZRK_PREPRO_RUNS_SSE or ZRK_PREPRO_RUNS_AVX2 before including this body"
#endif

// kSign: the offset-table pass reads (x + kSign dx, y + kSign dy).
// before(k): window pixels ahead of the position; the minimum's even window
// sits one pixel later, as the general erosion's does.
struct OpMax {
  static constexpr uint8_t kInit = 0;
  static constexpr int32_t kSign = -1;
  static uint8_t s(uint8_t a, uint8_t b) { return a > b ? a : b; }
  static Lane::v v(Lane::v a, Lane::v b) { return Lane::max(a, b); }
  static int64_t before(int64_t k) { return k >> 1; }
};
struct OpMin {
  static constexpr uint8_t kInit = 255;
  static constexpr int32_t kSign = 1;
  static uint8_t s(uint8_t a, uint8_t b) { return a < b ? a : b; }
  static Lane::v v(Lane::v a, Lane::v b) { return Lane::min(a, b); }
  static int64_t before(int64_t k) { return (k - 1) >> 1; }
};

// Runs vec(x) over whole lane groups of [0, w) and one more group ending at w
// (vec must be idempotent where groups overlap); below one group, scalar(x).
template <class V, class S>
inline void each_group(int32_t w, V vec, S scalar) {
  if (w < Lane::width) {
    for (int32_t x = 0; x < w; ++x) scalar(x);
    return;
  }
  int32_t x = 0;
  for (; x + Lane::width <= w; x += Lane::width) vec(x);
  if (x < w) vec(w - Lane::width);
}

// o = p (q null) or the extreme of p and q; Merge folds o's own value in.
template <class Op, bool Merge>
void combine(uint8_t* o, const uint8_t* p, const uint8_t* q, int32_t w) {
  if (q == nullptr && !Merge) {
    memcpy(o, p, (size_t)w);
    return;
  }
  each_group(
      w,
      [&](int32_t x) {
        Lane::v v = Lane::loadu(p + x);
        if (q) v = Op::v(v, Lane::loadu(q + x));
        if (Merge) v = Op::v(v, Lane::loadu(o + x));
        Lane::storeu(o + x, v);
      },
      [&](int32_t x) {
        uint8_t v = p[x];
        if (q) v = Op::s(v, q[x]);
        if (Merge) v = Op::s(v, o[x]);
        o[x] = v;
      });
}

// ---- row pass -------------------------------------------------------------------------

// One row's outputs: o[x] is the extreme of s over [x - lo, x + hi] clipped to
// the line. Windows inside the line are a sparse-table pair: m holds the
// extreme of p consecutive pixels (p the largest power of two within the
// window), built by log2(p) in-place vector doublings; the two length-p runs
// at the window's ends cover it. The clipped windows at either end are running
// extremes kept in edge until the interior is written, so o may be s.
template <class Op>
void row_line(const uint8_t* s, int32_t w, int64_t k, uint8_t* m, uint8_t* edge, uint8_t* o) {
  const int64_t lo = std::min<int64_t>(Op::before(k), w - 1);
  const int64_t hi = std::min<int64_t>(k - 1 - Op::before(k), w - 1);
  const int64_t n = lo + hi + 1;
  const int64_t ie = std::max<int64_t>(lo, (int64_t)w - hi);  // interior: x in [lo, ie)
  // Left ends: window [0, min(x + hi, w - 1)].
  {
    uint8_t v = Op::kInit;
    int64_t t = 0;
    for (int64_t x = 0; x < lo; ++x) {
      const int64_t end = std::min<int64_t>(x + hi, w - 1);
      for (; t <= end; ++t) v = Op::s(v, s[t]);
      edge[x] = v;
    }
  }
  // Right ends: window [x - lo, w - 1].
  {
    uint8_t v = Op::kInit;
    int64_t t = w - 1;
    for (int64_t x = w - 1; x >= ie; --x) {
      for (; t >= x - lo; --t) v = Op::s(v, s[t]);
      edge[x] = v;
    }
  }
  if (ie > lo) {
    if (n == 1) {
      if (o != s) memcpy(o, s, (size_t)w);
    } else {
      // m[i] = extreme of s[i .. i + d - 1] for i in [0, w - d].
      int64_t d = 1;
      const uint8_t* from = s;
      while (2 * d <= n) {
        const int64_t last = w - 2 * d;  // new valid range [0, last]
        int64_t i = 0;
        for (; i + Lane::width <= last + 1; i += Lane::width)
          Lane::storeu(m + i, Op::v(Lane::loadu(from + i), Lane::loadu(from + i + d)));
        for (; i <= last; ++i) m[i] = Op::s(from[i], from[i + d]);
        from = m;
        d *= 2;
      }
      const int64_t shift = hi - d + 1;  // second run starts at x + shift
      const int64_t count = ie - lo;
      if (count >= Lane::width) {
        int64_t x = lo;
        for (; x + Lane::width <= ie; x += Lane::width)
          Lane::storeu(o + x, Op::v(Lane::loadu(m + x - lo), Lane::loadu(m + x + shift)));
        if (x < ie) {
          x = ie - Lane::width;
          Lane::storeu(o + x, Op::v(Lane::loadu(m + x - lo), Lane::loadu(m + x + shift)));
        }
      } else {
        for (int64_t x = lo; x < ie; ++x) o[x] = Op::s(m[x - lo], m[x + shift]);
      }
    }
  }
  if (lo > 0) memcpy(o, edge, (size_t)lo);
  if (ie < w) memcpy(o + ie, edge + ie, (size_t)(w - ie));
}

// Rows y0 .. y1 - 1; per_row gives row y its own G and H line (line y).
template <class Op>
void rows_body(const ZRKPREPRO_MORPH_RUN_JOB& j, int32_t y0, int32_t y1, bool per_row) {
  const int32_t w = j.size.width;
  y0 = std::max(y0, 0);
  y1 = std::min(y1, j.size.height);
  for (int32_t y = y0; y < y1; ++y) {
    uint8_t* g = j.g + (per_row ? (ptrdiff_t)y * w : 0);
    uint8_t* hh = j.h + (per_row ? (ptrdiff_t)y * w : 0);
    row_line<Op>(j.src + (ptrdiff_t)y * j.src_pitch, w, j.k, g, hh,
                 j.dst + (ptrdiff_t)y * j.dst_pitch);
  }
}

// ---- column pass ----------------------------------------------------------------------

// G and H of the blocks b0 .. b1 - 1 (rows b k .. b k + k - 1, the last one clipped).
template <class Op>
void blocks_body(const ZRKPREPRO_MORPH_RUN_JOB& j, int32_t b0, int32_t b1) {
  const int32_t w = j.size.width, h = j.size.height;
  const int64_t k = j.k;
  for (int64_t b = std::max(b0, 0); b < b1; ++b) {
    const int64_t top = b * k;
    if (top >= h) break;
    const int64_t end = std::min<int64_t>(top + k, h);
    auto src_row = [&](int64_t y) { return j.src + (ptrdiff_t)y * j.src_pitch; };
    auto plane_row = [&](uint8_t* p, int64_t y) { return p + (ptrdiff_t)y * w; };
    memcpy(plane_row(j.g, top), src_row(top), (size_t)w);
    for (int64_t y = top + 1; y < end; ++y)
      combine<Op, false>(plane_row(j.g, y), plane_row(j.g, y - 1), src_row(y), w);
    memcpy(plane_row(j.h, end - 1), src_row(end - 1), (size_t)w);
    for (int64_t y = end - 2; y >= top; --y)
      combine<Op, false>(plane_row(j.h, y), plane_row(j.h, y + 1), src_row(y), w);
  }
}

// Output rows y0 .. y1 - 1 from complete G and H planes.
template <class Op, bool Merge>
void col_rows_body(const ZRKPREPRO_MORPH_RUN_JOB& j, int32_t y0, int32_t y1) {
  const int32_t w = j.size.width, h = j.size.height;
  const int64_t k = j.k, lo = Op::before(k), hi = k - 1 - lo;
  const int64_t last = (h - 1) / k;
  const uint8_t* glast = j.g + (ptrdiff_t)(h - 1) * w;
  y0 = std::max(y0, 0);
  y1 = std::min(y1, h);
  for (int64_t y = y0; y < y1; ++y) {
    const int64_t a = y - lo, b = y + hi;
    const uint8_t* p;
    const uint8_t* q = nullptr;
    if (a < 0) {
      p = j.g + (ptrdiff_t)std::min<int64_t>(b, h - 1) * w;
    } else if (b > h - 1) {
      p = j.h + (ptrdiff_t)a * w;
      if (a / k != last) q = glast;
    } else {
      p = j.h + (ptrdiff_t)a * w;
      q = j.g + (ptrdiff_t)b * w;
    }
    combine<Op, Merge>(j.dst + (ptrdiff_t)y * j.dst_pitch, p, q, w);
  }
}

inline bool run_args(const uint8_t* src, const uint8_t* dst, ZRK_SIZE size, int32_t k,
                     const ZRKPREPRO_MORPH_SCRATCH* a) {
  return src && dst && a && a->g && a->h && size.width >= 1 && size.height >= 1 && k >= 1;
}

template <class Op>
void rows_pass(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp, ZRK_SIZE size,
               ZRK_SIZE kernel, const ZRKPREPRO_MORPH_SCRATCH* a) {
  if (!run_args(src, dst, size, kernel.width, a)) return;
  const ZRKPREPRO_MORPH_RUN_JOB j = {src, sp, dst, dp, size, kernel.width, a->g, a->h};
  rows_body<Op>(j, 0, size.height, false);
}

// G and H of block b into ring slot b & 1 (rows (b & 1) k .. of the planes:
// within the plane, since three or more blocks mean h > 2 k).
template <class Op>
void ring_block(const ZRKPREPRO_MORPH_RUN_JOB& j, int64_t b) {
  const int32_t w = j.size.width, h = j.size.height;
  const int64_t k = j.k, top = b * k, end = std::min<int64_t>(top + k, h);
  const ptrdiff_t base = (ptrdiff_t)((b & 1) * k - top) * w;
  auto src_row = [&](int64_t y) { return j.src + (ptrdiff_t)y * j.src_pitch; };
  auto g_row = [&](int64_t y) { return j.g + base + (ptrdiff_t)y * w; };
  auto h_row = [&](int64_t y) { return j.h + base + (ptrdiff_t)y * w; };
  memcpy(g_row(top), src_row(top), (size_t)w);
  for (int64_t y = top + 1; y < end; ++y) combine<Op, false>(g_row(y), g_row(y - 1), src_row(y), w);
  memcpy(h_row(end - 1), src_row(end - 1), (size_t)w);
  for (int64_t y = end - 2; y >= top; --y) combine<Op, false>(h_row(y), h_row(y + 1), src_row(y), w);
}

// One thread: the same G and H per block, but only two blocks live at a time
// in a ring, each output row written as soon as its blocks exist, so G and H
// stay in cache instead of making two round trips of the plane to memory.
template <class Op, bool Merge>
void cols_pass(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp, ZRK_SIZE size,
               ZRK_SIZE kernel, const ZRKPREPRO_MORPH_SCRATCH* a) {
  if (!run_args(src, dst, size, kernel.height, a)) return;
  const ZRKPREPRO_MORPH_RUN_JOB j = {src, sp, dst, dp, size, kernel.height, a->g, a->h};
  const int32_t w = size.width, h = size.height;
  const int64_t k = j.k, lo = Op::before(k), hi = k - 1 - lo;
  const int64_t last = (h - 1) / k;
  auto g_at = [&](int64_t y) { return j.g + (ptrdiff_t)((y / k & 1) * k + y % k) * w; };
  auto h_at = [&](int64_t y) { return j.h + (ptrdiff_t)((y / k & 1) * k + y % k) * w; };
  int64_t y = 0;
  for (int64_t b = 0; b <= last; ++b) {
    ring_block<Op>(j, b);
    // Rows whose furthest block (that of min(y + hi, h - 1)) is b.
    const int64_t y_end = b == last ? h : std::min<int64_t>((b + 1) * k - hi, h);
    for (; y < y_end; ++y) {
      const int64_t ya = y - lo, yb = y + hi;
      const uint8_t* p;
      const uint8_t* q = nullptr;
      if (ya < 0) {
        p = g_at(std::min<int64_t>(yb, h - 1));
      } else if (yb > h - 1) {
        p = h_at(ya);
        if (ya / k != last) q = g_at(h - 1);
      } else {
        p = h_at(ya);
        q = g_at(yb);
      }
      combine<Op, Merge>(dst + (ptrdiff_t)y * dp, p, q, w);
    }
  }
}

inline const ZRKPREPRO_MORPH_RUN_JOB& run_job(void* ctx) {
  return *static_cast<const ZRKPREPRO_MORPH_RUN_JOB*>(ctx);
}

// first + count in 64 bits, clipped to i32.
inline int32_t range_end(int32_t first, int32_t count) {
  return (int32_t)std::min<int64_t>((int64_t)first + count, INT32_MAX);
}

}  // namespace
}  // namespace zrkprepro

// The single-thread passes and the jobs of one extreme at one level (the _mt
// forms split in prepro_morph_drivers.cpp). Expand inside namespace zrkprepro.
#define ZRK_PREPRO_RUNS_EMIT(ext, Op, lvl)                                                       \
  void zrkprepro_##ext##_rows_##lvl(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp,    \
                                    ZRK_SIZE size, ZRK_SIZE kernel,                              \
                                    const ZRKPREPRO_MORPH_SCRATCH* a) {                          \
    rows_pass<Op>(src, sp, dst, dp, size, kernel, a);                                            \
  }                                                                                              \
  void zrkprepro_##ext##_cols_##lvl(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp,    \
                                    ZRK_SIZE size, ZRK_SIZE kernel,                              \
                                    const ZRKPREPRO_MORPH_SCRATCH* a) {                          \
    cols_pass<Op, false>(src, sp, dst, dp, size, kernel, a);                                     \
  }                                                                                              \
  void zrkprepro_##ext##_cols_merge_##lvl(const uint8_t* src, int32_t sp, uint8_t* dst,          \
                                          int32_t dp, ZRK_SIZE size, ZRK_SIZE kernel,            \
                                          const ZRKPREPRO_MORPH_SCRATCH* a) {                    \
    cols_pass<Op, true>(src, sp, dst, dp, size, kernel, a);                                      \
  }                                                                                              \
  void zrkprepro_##ext##_rows_##lvl##_job(void* ctx, int32_t first, int32_t count, int32_t) {    \
    rows_body<Op>(run_job(ctx), first, range_end(first, count), true);                           \
  }                                                                                              \
  void zrkprepro_##ext##_blocks_##lvl##_job(void* ctx, int32_t first, int32_t count, int32_t) {  \
    blocks_body<Op>(run_job(ctx), first, range_end(first, count));                               \
  }                                                                                              \
  void zrkprepro_##ext##_cols_##lvl##_job(void* ctx, int32_t first, int32_t count, int32_t) {    \
    col_rows_body<Op, false>(run_job(ctx), first, range_end(first, count));                      \
  }                                                                                              \
  void zrkprepro_##ext##_cols_merge_##lvl##_job(void* ctx, int32_t first, int32_t count,         \
                                                int32_t) {                                       \
    col_rows_body<Op, true>(run_job(ctx), first, range_end(first, count));                       \
  }
