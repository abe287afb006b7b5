// Structuring elements, the general table-driven dilation and erosion (the
// reference of every road), the scalar 3 x 3 square, and the running maximum
// and minimum passes the SIMD-road drivers use for rectangles and crosses.
#include <math.h>
#include <string.h>

#include <algorithm>

#include "imaging/prepro/prepro_op_morph.h"
#include "support/plane/zrk_plane.h"

namespace zrkprepro {

namespace {

inline uint64_t r128(uint64_t v) { return (v + 127) & ~(uint64_t)127; }

struct Max {
  static constexpr uint8_t kInit = 0;
  static uint8_t f(uint8_t a, uint8_t b) { return a > b ? a : b; }
};
struct Min {
  static constexpr uint8_t kInit = 255;
  static uint8_t f(uint8_t a, uint8_t b) { return a < b ? a : b; }
};

inline int32_t clampi(int64_t v, int32_t lo, int32_t hi) {
  return v < lo ? lo : v > hi ? hi : (int32_t)v;
}

// Each entry adds one shifted source row to the output row: the columns that
// fall outside the plane take the edge pixel, the rest read straight through.
template <class Op>
void table_pass(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp, ZRK_SIZE size,
                const ZRKPREPRO_OFFSET_LIST* t, int32_t sign, int32_t y0, int32_t y1) {
  const int32_t w = size.width, h = size.height;
  y0 = std::max(y0, 0);
  y1 = std::min(y1, h);
  for (int32_t y = y0; y < y1; ++y) {
    uint8_t* o = dst + (ptrdiff_t)y * dp;
    memset(o, Op::kInit, (size_t)w);
    for (uint32_t i = 0; i < t->count; ++i) {
      const int64_t dx = (int64_t)sign * t->offsets[2 * i];
      const int64_t dy = (int64_t)sign * t->offsets[2 * i + 1];
      const uint8_t* s = src + (ptrdiff_t)clampi(y + dy, 0, h - 1) * sp;
      // Columns x with 0 <= x + dx < w read unclamped.
      const int32_t xl = clampi(-dx, 0, w);
      const int32_t xr = std::max(xl, clampi((int64_t)w - dx, 0, w));
      for (int32_t x = 0; x < xl; ++x) o[x] = Op::f(o[x], s[0]);
      for (int32_t x = xl; x < xr; ++x) o[x] = Op::f(o[x], s[x + dx]);
      for (int32_t x = xr; x < w; ++x) o[x] = Op::f(o[x], s[w - 1]);
    }
  }
}

template <class Op>
void general(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp, ZRK_SIZE size,
             const ZRKPREPRO_STREL_DESC* d, void* scratch, int32_t sign) {
  const int32_t w = size.width, h = size.height;
  uint8_t* T = static_cast<uint8_t*>(scratch);
  uint8_t* area = T + r128((uint64_t)w * (uint64_t)h);
  const ZRK_SIZE k = {d->kernel_w, d->kernel_h};
  const ZRK_POINT anchor = {d->anchor_x, d->anchor_y};
  uint32_t flat = 0;
  ZRKPREPRO_OFFSET_LIST* t = nullptr;
  zrkprepro_strel_is_flat(d->element, k, &flat);
  const int32_t s = flat ? zrkprepro_strel_table_all(d->element, k, anchor, area, &t)
                         : zrkprepro_strel_table_nonzero(d->element, k, anchor, area, &t);
  if (s != ZRK_OK || t == nullptr) return;
  table_pass<Op>(src, sp, dst, dp, size, t, sign, 0, h);
  for (int32_t i = 1; i < d->iterations; ++i) {
    zrkutil_copy_u8(dst, dp, T, w, size);
    table_pass<Op>(T, w, dst, dp, size, t, sign, 0, h);
  }
}

void min3_rows(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp, ZRK_SIZE size) {
  const int32_t w = size.width;
  for (int32_t y = 0; y < size.height; ++y) {
    const uint8_t* s = src + (ptrdiff_t)y * sp;
    uint8_t* o = dst + (ptrdiff_t)y * dp;
    if (w == 1) {
      o[0] = s[0];
      continue;
    }
    o[0] = Min::f(s[0], s[1]);
    for (int32_t x = 1; x < w - 1; ++x) o[x] = Min::f(Min::f(s[x - 1], s[x]), s[x + 1]);
    o[w - 1] = Min::f(s[w - 2], s[w - 1]);
  }
}

// ---- running passes ------------------------------------------------------------------

// Prefix (G) and suffix (H) extremes of one line in blocks of k.
template <class Op>
void line_blocks(const uint8_t* s, int32_t w, int32_t k, uint8_t* g, uint8_t* hh) {
  for (int32_t j = 0; j < w; j += k) {
    const int32_t e = std::min(j + k, w);
    g[j] = s[j];
    for (int32_t x = j + 1; x < e; ++x) g[x] = Op::f(g[x - 1], s[x]);
    hh[e - 1] = s[e - 1];
    for (int32_t x = e - 2; x >= j; --x) hh[x] = Op::f(hh[x + 1], s[x]);
  }
}

template <class Op>
void rows_range(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp, int32_t w, int32_t k,
                uint8_t* G, uint8_t* H, int32_t y0, int32_t y1) {
  const int32_t r = k >> 1, e = (k & 1) ? 0 : 1;
  const int32_t last_block = (w - 1) / k;
  for (int32_t y = y0; y < y1; ++y) {
    const uint8_t* s = src + (ptrdiff_t)y * sp;
    uint8_t* g = G + (ptrdiff_t)y * w;
    uint8_t* hh = H + (ptrdiff_t)y * w;
    line_blocks<Op>(s, w, k, g, hh);  // complete before any output: safe in place
    uint8_t* o = dst + (ptrdiff_t)y * dp;
    for (int32_t x = 0; x < w; ++x) {
      const int32_t a = x - r, b = x + r - e;
      uint8_t v;
      if (a < 0) {
        v = g[std::min(b, w - 1)];
      } else if (b > w - 1) {
        v = hh[a];
        if (a / k != last_block) v = Op::f(v, g[w - 1]);
      } else {
        v = Op::f(hh[a], g[b]);
      }
      o[x] = v;
    }
  }
}

template <class Op>
void col_blocks(const uint8_t* src, int32_t sp, int32_t w, int32_t h, int32_t k, uint8_t* G,
                uint8_t* H, int32_t b0, int32_t b1) {
  for (int32_t b = b0; b < b1; ++b) {
    const int32_t j = b * k;
    if (j >= h) break;
    const int32_t e = std::min(j + k, h);
    memcpy(G + (ptrdiff_t)j * w, src + (ptrdiff_t)j * sp, (size_t)w);
    for (int32_t y = j + 1; y < e; ++y) {
      const uint8_t* s = src + (ptrdiff_t)y * sp;
      const uint8_t* up = G + (ptrdiff_t)(y - 1) * w;
      uint8_t* g = G + (ptrdiff_t)y * w;
      for (int32_t x = 0; x < w; ++x) g[x] = Op::f(up[x], s[x]);
    }
    memcpy(H + (ptrdiff_t)(e - 1) * w, src + (ptrdiff_t)(e - 1) * sp, (size_t)w);
    for (int32_t y = e - 2; y >= j; --y) {
      const uint8_t* s = src + (ptrdiff_t)y * sp;
      const uint8_t* dn = H + (ptrdiff_t)(y + 1) * w;
      uint8_t* hh = H + (ptrdiff_t)y * w;
      for (int32_t x = 0; x < w; ++x) hh[x] = Op::f(dn[x], s[x]);
    }
  }
}

template <class Op>
void col_rows(uint8_t* dst, int32_t dp, int32_t w, int32_t h, int32_t k, const uint8_t* G,
              const uint8_t* H, bool merge, int32_t y0, int32_t y1) {
  const int32_t r = k >> 1, e = (k & 1) ? 0 : 1;
  const int32_t last_block = (h - 1) / k;
  const uint8_t* glast = G + (ptrdiff_t)(h - 1) * w;
  for (int32_t y = y0; y < y1; ++y) {
    const int32_t a = y - r, b = y + r - e;
    const uint8_t* p = nullptr;
    const uint8_t* q = nullptr;
    if (a < 0) {
      p = G + (ptrdiff_t)std::min(b, h - 1) * w;
    } else if (b > h - 1) {
      p = H + (ptrdiff_t)a * w;
      if (a / k != last_block) q = glast;
    } else {
      p = H + (ptrdiff_t)a * w;
      q = G + (ptrdiff_t)b * w;
    }
    uint8_t* o = dst + (ptrdiff_t)y * dp;
    if (q) {
      if (merge)
        for (int32_t x = 0; x < w; ++x) o[x] = Op::f(o[x], Op::f(p[x], q[x]));
      else
        for (int32_t x = 0; x < w; ++x) o[x] = Op::f(p[x], q[x]);
    } else {
      if (merge)
        for (int32_t x = 0; x < w; ++x) o[x] = Op::f(o[x], p[x]);
      else
        memcpy(o, p, (size_t)w);
    }
  }
}

struct RunJob {
  const uint8_t* src;
  int32_t sp;
  uint8_t* dst;
  int32_t dp;
  int32_t w, h, k;
  uint8_t* G;
  uint8_t* H;
  bool minimum;
  bool merge;
};

void rows_job(void* ctx, int32_t first, int32_t count, int32_t) {
  const RunJob* j = static_cast<const RunJob*>(ctx);
  const int32_t y1 = std::min(first + count, j->h);
  if (j->minimum)
    rows_range<Min>(j->src, j->sp, j->dst, j->dp, j->w, j->k, j->G, j->H, first, y1);
  else
    rows_range<Max>(j->src, j->sp, j->dst, j->dp, j->w, j->k, j->G, j->H, first, y1);
}

void blocks_job(void* ctx, int32_t first, int32_t count, int32_t) {
  const RunJob* j = static_cast<const RunJob*>(ctx);
  if (j->minimum)
    col_blocks<Min>(j->src, j->sp, j->w, j->h, j->k, j->G, j->H, first, first + count);
  else
    col_blocks<Max>(j->src, j->sp, j->w, j->h, j->k, j->G, j->H, first, first + count);
}

void col_rows_job(void* ctx, int32_t first, int32_t count, int32_t) {
  const RunJob* j = static_cast<const RunJob*>(ctx);
  const int32_t y1 = std::min(first + count, j->h);
  if (j->minimum)
    col_rows<Min>(j->dst, j->dp, j->w, j->h, j->k, j->G, j->H, j->merge, first, y1);
  else
    col_rows<Max>(j->dst, j->dp, j->w, j->h, j->k, j->G, j->H, j->merge, first, y1);
}

// Splits n items over the pool in chunks of ceil(n / threads); without a
// usable pool, or when the pool refuses, the items run on this thread.
void split(ZRKTHREAD_RANGE_FN fn, RunJob* job, int32_t n, const MorphRunArea& a) {
  if (n < 1) return;
  if (a.pool != nullptr && a.threads >= 2) {
    int32_t chunk = (int32_t)ceilf((float)n / (float)a.threads);
    if (chunk < 1) chunk = 1;
    if (ZRKTHREAD_ParallelFor(a.pool, fn, job, n, chunk) == ZRK_OK) return;
  }
  fn(job, 0, n, 0);
}

}  // namespace

void zrkprepro_make_strel(uint8_t* element, int32_t shape, ZRK_SIZE kernel, ZRK_POINT* anchor) {
  const int32_t w = kernel.width, h = kernel.height;
  if (!element || w < 1 || h < 1) return;
  const int32_t a = (w - 1) >> 1, b = (h - 1) >> 1;
  if (anchor) *anchor = ZRK_POINT{a, b};
  if (shape == 2) {
    memset(element, 0, (size_t)w * (size_t)h);
    for (int32_t r = 0; r < h; ++r) element[(size_t)r * w + a] = 1;
    memset(element + (size_t)b * w, 1, (size_t)w);
  } else if (shape == 1) {
    // Single precision throughout: the half-widths follow its rounding.
    const float s = b >= 2 ? 1.0f / (float)(b * b) : 1.0f;
    for (int32_t r = 0; r < h; ++r) {
      const int32_t i = r - b;
      const float tf = ((float)(b * b - i * i) * s) * (float)a;
      const int32_t t = (int32_t)tf;
      const int32_t lo = std::max(a - t, 0), hi = std::min(a + t, w - 1);
      uint8_t* row = element + (size_t)r * w;
      for (int32_t x = 0; x < w; ++x) row[x] = (x >= lo && x <= hi) ? 1 : 0;
    }
  } else {
    memset(element, 1, (size_t)w * (size_t)h);
  }
}

void zrkprepro_grey_dilate_pass(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp,
                                ZRK_SIZE size, const ZRKPREPRO_OFFSET_LIST* table, int32_t y0,
                                int32_t y1) {
  table_pass<Max>(src, sp, dst, dp, size, table, -1, y0, y1);
}

void zrkprepro_grey_erode_pass(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp,
                               ZRK_SIZE size, const ZRKPREPRO_OFFSET_LIST* table, int32_t y0,
                               int32_t y1) {
  table_pass<Min>(src, sp, dst, dp, size, table, 1, y0, y1);
}

void zrkprepro_grey_dilate(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp, ZRK_SIZE size,
                           const ZRKPREPRO_STREL_DESC* d, void* scratch) {
  general<Max>(src, sp, dst, dp, size, d, scratch, -1);
}

void zrkprepro_grey_erode(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp, ZRK_SIZE size,
                          const ZRKPREPRO_STREL_DESC* d, void* scratch) {
  general<Min>(src, sp, dst, dp, size, d, scratch, 1);
}

void zrkprepro_dilate_rect3_c(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp,
                              ZRK_SIZE size, int32_t iterations, void* scratch) {
  uint8_t* t = static_cast<uint8_t*>(scratch);
  zrkutil_copy_u8(src, sp, dst, dp, size);
  for (int32_t i = 0; i < iterations; ++i) {
    zrkprepro_dilate_h3(dst, dp, t, size.width, size);
    zrkprepro_dilate_v3(t, size.width, dst, dp, size);
  }
}

void zrkprepro_erode_rect3_c(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp,
                             ZRK_SIZE size, int32_t iterations, void* scratch) {
  uint8_t* t = static_cast<uint8_t*>(scratch);
  zrkutil_copy_u8(src, sp, dst, dp, size);
  for (int32_t i = 0; i < iterations; ++i) {
    min3_rows(dst, dp, t, size.width, size);
    zrkprepro_min_filter_3_vert(t, size.width, dst, dp, size);
  }
}

void zrkprepro_run_rows(bool minimum, const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp,
                        ZRK_SIZE size, int32_t k, const MorphRunArea& a) {
  if (size.width < 1 || size.height < 1 || k < 1) return;
  RunJob j = {src, sp, dst, dp, size.width, size.height, k, a.g, a.h, minimum, false};
  split(rows_job, &j, size.height, a);
}

void zrkprepro_run_cols(bool minimum, bool merge, const uint8_t* src, int32_t sp, uint8_t* dst,
                        int32_t dp, ZRK_SIZE size, int32_t k, const MorphRunArea& a) {
  if (size.width < 1 || size.height < 1 || k < 1) return;
  RunJob j = {src, sp, dst, dp, size.width, size.height, k, a.g, a.h, minimum, merge};
  // Every block is complete before the first output row is written.
  split(blocks_job, &j, (size.height + k - 1) / k, a);
  split(col_rows_job, &j, size.height, a);
}

}  // namespace zrkprepro
