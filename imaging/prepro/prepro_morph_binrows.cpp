// Binary dilation and erosion on the grey row bodies, capped band by band.
#include "imaging/prepro/prepro_cpu.h"
#include "imaging/prepro/prepro_morph_binrows.h"

#include <emmintrin.h>
#include <stddef.h>
#include <string.h>

#include <algorithm>

#include "imaging/morph/morph_internal.h"
#include "imaging/morph/zrk_morph.h"
#include "imaging/prepro/prepro_morph_simd.h"

namespace zrkprepro {
namespace morph {

namespace {

struct Member {
  bool erode, avx2, cross;
  int32_t k;
  zrk_morph_rows_fn rows;
};

#define ZRK_BIN_erode true
#define ZRK_BIN_dilate false
#define ZRK_BIN_cross true
#define ZRK_BIN_rect false
#define ZRK_BIN_avx2 true
#define ZRK_BIN_sse false
// The library's own members too: their row bodies are there for its roads.
const Member kMembers[] = {
#define ZRK_MORPH_MEMBER(op, drv, lvl, shape, kk) \
  {ZRK_BIN_##op, ZRK_BIN_##lvl, ZRK_BIN_##shape, kk, zrk_morph_rows_##op##_##shape##kk##_##lvl},
#define ZRK_MORPH_INNER(op, drv, lvl, shape, kk) ZRK_MORPH_MEMBER(op, drv, lvl, shape, kk)
#include "imaging/morph/morph_kernels.def"
#undef ZRK_MORPH_INNER
#undef ZRK_MORPH_MEMBER
};

// 0 not a member shape, 1 the full square, 2 the centred cross. Row by row
// with early exits: the side may be 51.
int shape_of(const uint8_t* e, int32_t k) {
  if (!memchr(e, 0, (size_t)k * (size_t)k)) return 1;
  const int32_t c = k / 2;
  for (int32_t y = 0; y < k; ++y) {
    const uint8_t* row = e + (size_t)y * (size_t)k;
    if (y == c) {
      if (memchr(row, 0, (size_t)k)) return 0;
      continue;
    }
    for (int32_t x = 0; x < k; ++x)
      if ((row[x] != 0) != (x == c)) return 0;
  }
  return 2;
}

// Whether the band holds a value above 1 (SSE2).
bool band_above_1(const uint8_t* d, int32_t dp, int32_t w, int32_t y0, int32_t y1) {
  const __m128i one = _mm_set1_epi8(1);
  // Bits above the lowest, gathered by OR in four independent chains.
  __m128i a0 = _mm_setzero_si128(), a1 = a0, a2 = a0, a3 = a0;
  uint8_t tail = 0;
  for (int32_t y = y0; y < y1; ++y) {
    const __m128i* r = reinterpret_cast<const __m128i*>(d + (ptrdiff_t)y * dp);
    int32_t x = 0;
    for (; x + 64 <= w; x += 64, r += 4) {
      a0 = _mm_or_si128(a0, _mm_loadu_si128(r));
      a1 = _mm_or_si128(a1, _mm_loadu_si128(r + 1));
      a2 = _mm_or_si128(a2, _mm_loadu_si128(r + 2));
      a3 = _mm_or_si128(a3, _mm_loadu_si128(r + 3));
    }
    for (; x + 16 <= w; x += 16, ++r) a0 = _mm_or_si128(a0, _mm_loadu_si128(r));
    const uint8_t* b = reinterpret_cast<const uint8_t*>(r);
    for (; x < w; ++x, ++b) tail |= *b;
  }
  const __m128i top =
      _mm_andnot_si128(one, _mm_or_si128(_mm_or_si128(a0, a1), _mm_or_si128(a2, a3)));
  return tail > 1 || _mm_movemask_epi8(_mm_cmpeq_epi8(top, _mm_setzero_si128())) != 0xffff;
}

// Whether rows y0 .. y1 - 1 show a value above 1 that lies on a run of
// `stride` (the side k) rows of its column, or of fewer where the run meets
// the plane's edge: such a run reaches the first or last row or holds one of
// every k-th rows between them.
bool spread_above_1(const uint8_t* d, int32_t dp, int32_t w, int32_t y0, int32_t y1, bool avx2,
                    int32_t stride) {
  auto above = [&](int32_t ya, int32_t yb) {
    return avx2 ? band_above_1_avx2(d, dp, w, ya, yb) : band_above_1(d, dp, w, ya, yb);
  };
  for (int32_t y = y0; y < y1 - 1; y += stride)
    if (above(y, y + 1)) return true;
  return above(y1 - 1, y1);
}

// Rows y0 .. y1 - 1 of the plane: 1 where non-zero.
void cap_rows(uint8_t* d, int32_t dp, int32_t w, int32_t y0, int32_t y1) {
  const __m128i one = _mm_set1_epi8(1);
  for (int32_t y = y0; y < y1; ++y) {
    uint8_t* r = d + (ptrdiff_t)y * dp;
    int32_t x = 0;
    for (; x + 16 <= w; x += 16) {
      __m128i* p = reinterpret_cast<__m128i*>(r + x);
      _mm_storeu_si128(p, _mm_min_epu8(_mm_loadu_si128(p), one));
    }
    for (; x < w; ++x) r[x] = r[x] != 0;
  }
}

// Rows y0 .. y1 - 1 of the 3 x 3 gate products (row gates, then column
// gates over them), by column strips of the source rows around the band in
// stack buffers; each strip's edge columns and rows are the next one's or
// the neighbour band's, and only its inner part is kept.
void gate_band(const uint8_t* s, int32_t sp, uint8_t* d, int32_t dp, int32_t w, int32_t h,
               int32_t y0, int32_t y1) {
  constexpr int32_t kBuf = 16384;  // rows of a band (at most about 4100) times 3 columns fit
  alignas(16) uint8_t g[kBuf], e[kBuf];
  const int32_t lo = y0 > 0 ? y0 - 1 : 0, hi = y1 < h ? y1 + 1 : h, rows = hi - lo;
  const int32_t bw = std::min(w, kBuf / rows);
  for (int32_t x0 = 0; x0 < w;) {
    const int32_t a = x0 > 0 ? x0 - 1 : 0, b = std::min(w, a + bw);
    const int32_t x1 = b == w ? w : b - 1, sw = b - a;
    const ZRK_SIZE sub = {sw, rows};
    zrkprepro_binmorph_gate(s + (ptrdiff_t)lo * sp + a, sp, g, sw, sub);
    zrkprepro_binmorph_gate2(g, sw, e, sw, sub);
    for (int32_t y = y0; y < y1; ++y)
      memcpy(d + (ptrdiff_t)y * dp + x0, e + (ptrdiff_t)(y - lo) * sw + (x0 - a),
             (size_t)(x1 - x0));
    x0 = x1;
  }
}

// One pass over bands of rows, each capped when `cap` is set and a value
// above 1 shows: in a dilation's result, which spreads it over a column's
// window rows, or in an erosion's source rows, where a result above 1 needs
// such values over the window rows of its column. With `gates` (the 3 x 3
// square erosion, one pass) nothing is capped: a band whose source rows hold
// only 0/1 keeps the row bodies' minima, which are the gate products there,
// and any other band is rewritten with the gate products themselves. The
// checks follow the bodies, whose reads they find in the cache.
// Rows as zrk_morph_rows_fn, and whether the source rows read hold a value
// above 1.
typedef bool (*SeenRowsFn)(const uint8_t*, ptrdiff_t, uint8_t*, ptrdiff_t, int32_t, int32_t,
                           int32_t, int32_t);

struct Bands {
  zrk_morph_rows_fn rows;
  const uint8_t* from;
  int32_t fp;
  uint8_t* to;
  int32_t tp, w, h, band;
  int32_t k;  // the element's side
  bool erode, cap;
  bool avx2;  // the band check's road
  bool gates;
  SeenRowsFn seen;  // the gates' rows with their check, or null
};

bool above_1(bool avx2, const uint8_t* d, int32_t dp, int32_t w, int32_t y0, int32_t y1) {
  return y0 < y1 && (avx2 ? band_above_1_avx2(d, dp, w, y0, y1) : band_above_1(d, dp, w, y0, y1));
}

void run_bands(void* ctx, int32_t first, int32_t count, int32_t) {
  const Bands& b = *static_cast<const Bands*>(ctx);
  // Source rows [clean0, clean1) seen to hold only 0/1: consecutive bands
  // share their edge rows, each read once.
  int32_t clean0 = 0, clean1 = 0;
  // The previous band's last row showed a value above 1.
  bool carry = false;
  for (int32_t i = first; i < first + count; ++i) {
    const int64_t y = (int64_t)i * b.band;
    if (y >= b.h) return;
    const int32_t y1 = b.h - y > b.band ? (int32_t)y + b.band : b.h;
    if (b.seen) {
      if (b.seen(b.from, b.fp, b.to, b.tp, b.w, b.h, (int32_t)y, y1))
        gate_band(b.from, b.fp, b.to, b.tp, b.w, b.h, (int32_t)y, y1);
      continue;
    }
    b.rows(b.from, b.fp, b.to, b.tp, b.w, b.h, (int32_t)y, y1);
    if (b.gates) {
      const int32_t lo = y > 0 ? (int32_t)y - 1 : 0, hi = y1 < b.h ? y1 + 1 : b.h;
      const bool joined = clean1 > clean0 && lo >= clean0 && lo <= clean1;
      if (above_1(b.avx2, b.from, b.fp, b.w, joined ? clean1 : lo, hi)) {
        gate_band(b.from, b.fp, b.to, b.tp, b.w, b.h, (int32_t)y, y1);
        clean0 = clean1 = 0;
      } else {
        if (!joined) clean0 = lo;
        clean1 = hi;
      }
    } else if (b.cap) {
      // A run of values above 1 (see spread_above_1) that meets this band
      // holds its last row, a row k - 1, 2 k - 1, ... rows in, or its first
      // row; a run through the first row of any band but a call's first
      // also holds the previous band's last row, whose check carries over.
      const uint8_t* d = b.erode ? b.from : b.to;
      const int32_t dp = b.erode ? b.fp : b.tp;
      const bool last = above_1(b.avx2, d, dp, b.w, y1 - 1, y1);
      bool cap =
          last || carry || (i == first && above_1(b.avx2, d, dp, b.w, (int32_t)y, (int32_t)y + 1));
      for (int32_t r = (int32_t)y + b.k - 1; !cap && r < y1 - 1; r += b.k)
        cap = above_1(b.avx2, d, dp, b.w, r, r + 1);
      if (cap) cap_rows(b.to, b.tp, b.w, (int32_t)y, y1);
      carry = last;
    }
  }
}

// On the pool when it has several workers and the plane is large enough;
// a refused call runs on this thread.
void pass(const Bands& b, ZRKTHREAD_HANDLE pool, int32_t threads) {
  const int32_t n = (int32_t)(((int64_t)b.h + b.band - 1) / b.band);
  if (pool && threads >= 2 && (int64_t)b.w * b.h >= kBinaryRowsPoolPixels) {
    const int32_t chunk = (n + threads - 1) / threads;
    if (ZRKTHREAD_ParallelFor(pool, run_bands, const_cast<Bands*>(&b), n, chunk) == 0) return;
  }
  run_bands(const_cast<Bands*>(&b), 0, n, 0);
}

// The member of this processor's road for the element; false when none.
bool member_of(bool erode, const uint8_t* element, ZRK_SIZE kernel, ZRK_POINT anchor,
               const Member** out, bool* avx2) {
  const int32_t k = kernel.width;
  if (!element || k != kernel.height || k < 3 || !(k & 1) || anchor.x != k / 2 ||
      anchor.y != k / 2)
    return false;
  bool listed = false;
  for (const Member& c : kMembers) listed = listed || c.k == k;
  if (!listed) return false;
  const CpuLevels cpu = cpu_levels();
  const int32_t avx = cpu.avx, sse = cpu.sse;
  if (avx != 2 && sse != 6) return false;
  const int shape = shape_of(element, k);
  if (shape == 0) return false;
  for (const Member& c : kMembers)
    if (c.erode == erode && c.avx2 == (avx == 2) && c.cross == (shape == 2) && c.k == k) {
      *out = &c;
      *avx2 = avx == 2;
      return true;
    }
  return false;
}

// Bands of whole row groups of the bodies (3 rows for side 3, else 4): the
// gates' bands about 4 KiB, so that a band of many rows still fits their
// buffers; the others about 16 KiB, and at least four windows of rows where
// the bodies stage their window rows (pitches near a multiple of 2048), which
// each band call stages anew.
int32_t band_rows(int32_t w, int32_t k, bool gates, int32_t pitch) {
  const int32_t group = k == 3 ? 3 : 4;
  if (gates) return group * (w >= 4096 / group ? 1 : (int32_t)(4096 / group / w) + 1);
  int32_t groups = (int32_t)((16384 + (int64_t)group * w - 1) / ((int64_t)group * w));
  const int32_t window = k + group - 1, near = pitch & 2047;
  if (window >= 8 && (near < 64 || near > 2048 - 64))
    groups = std::max(groups, (4 * window + group - 1) / group);
  // The library's own sides: four windows of rows, so that a band checks
  // about one row in k.
  if (k > 13) groups = std::max(groups, (4 * k + group - 1) / group);
  return group * groups;
}

// Squares and crosses past the members, one pass on one thread: the grey
// running passes (binary is the capped grey result), G and H in the plane as
// the column pass's two-block rings, which need 4 k rows. False when the case
// is not one of these.
bool runs_morph(bool erode, const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp,
                ZRK_SIZE size, const uint8_t* element, ZRK_SIZE kernel, ZRK_POINT anchor,
                uint8_t* plane, bool source_0_1) {
  const int32_t k = kernel.width, w = size.width, h = size.height;
  if (!element || !plane || src == dst || k != kernel.height || k <= 13 || !(k & 1) ||
      anchor.x != k / 2 || anchor.y != k / 2 || (int64_t)h < 4 * (int64_t)k)
    return false;
  const CpuLevels cpu = cpu_levels();
  const int32_t avx = cpu.avx, sse = cpu.sse;
  if (avx != 2 && sse != 6) return false;
  const int shape = shape_of(element, k);
  if (shape == 0) return false;
  typedef void (*Pass)(const uint8_t*, int32_t, uint8_t*, int32_t, ZRK_SIZE, ZRK_SIZE,
                       const ZRKPREPRO_MORPH_SCRATCH*);
  const bool a = avx == 2;
  const Pass rows = erode ? (a ? zrkprepro_min_rows_avx2 : zrkprepro_min_rows_sse)
                          : (a ? zrkprepro_max_rows_avx2 : zrkprepro_max_rows_sse);
  const Pass cols = erode ? (a ? zrkprepro_min_cols_avx2 : zrkprepro_min_cols_sse)
                          : (a ? zrkprepro_max_cols_avx2 : zrkprepro_max_cols_sse);
  const Pass merge = erode ? (a ? zrkprepro_min_cols_merge_avx2 : zrkprepro_min_cols_merge_sse)
                           : (a ? zrkprepro_max_cols_merge_avx2 : zrkprepro_max_cols_merge_sse);
  const ZRKPREPRO_MORPH_SCRATCH r = {nullptr, plane, plane + (ptrdiff_t)2 * k * w, nullptr, 1,
                                     nullptr};
  if (shape == 1) {
    cols(src, sp, dst, dp, size, kernel, &r);
    rows(dst, dp, dst, dp, size, kernel, &r);
  } else {
    rows(src, sp, dst, dp, size, kernel, &r);
    merge(src, sp, dst, dp, size, kernel, &r);
  }
  // A value above 1 in a dilation's result lies on a run of k rows of its
  // column (clipped to the plane), and one in an erosion's result needs such
  // a run in the source: every k-th row finds them.
  if (!source_0_1 && (erode ? spread_above_1(src, sp, w, 0, h, a, k)
                            : spread_above_1(dst, dp, w, 0, h, a, k)))
    cap_rows(dst, dp, w, 0, h);
  return true;
}

}  // namespace

bool binary_rows_morph(bool erode, const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp,
                       ZRK_SIZE size, const uint8_t* element, ZRK_SIZE kernel, ZRK_POINT anchor,
                       int32_t passes, uint8_t* plane, ZRKTHREAD_HANDLE pool, int32_t threads,
                       bool source_0_1) {
  const Member* m = nullptr;
  bool avx2 = false;
  if (!src || !dst || size.width < 1 || size.height < 1) return false;
  if (!member_of(erode, element, kernel, anchor, &m, &avx2))
    return passes == 1 && (!pool || threads < 2) &&
           runs_morph(erode, src, sp, dst, dp, size, element, kernel, anchor, plane, source_0_1);
  if (passes < 1) passes = 1;
  if (passes > 1 && !plane) return false;
  const int32_t w = size.width, h = size.height;
  // Passes alternate between the destination and the plane, ending in the
  // destination; only the last is capped.
  Bands b = {m->rows, src, sp, dst, dp, w, h, 0, kernel.width, erode, false, avx2, false, nullptr};
  if (passes == 1 && kernel.width == 3 && w >= 32) {
    // The set bodies store 0/1 themselves.
    b.rows = avx2 ? (erode ? (m->cross ? set3_erode_cross_avx2 : set3_erode_rect_avx2)
                           : (m->cross ? set3_dilate_cross_avx2 : set3_dilate_rect_avx2))
                  : (erode ? (m->cross ? set3_erode_cross_sse : set3_erode_rect_sse)
                           : (m->cross ? set3_dilate_cross_sse : set3_dilate_rect_sse));
    b.band = band_rows(w, 3, false, sp);
    pass(b, pool, threads);
    return true;
  }
  for (int32_t i = 0; i < passes; ++i) {
    const bool last = i == passes - 1;
    b.to = !last && ((passes - 1 - i) & 1) ? plane : dst;
    b.tp = b.to == plane ? w : dp;
    b.band = band_rows(w, kernel.width, false, b.fp);
    b.cap = last && !source_0_1;
    pass(b, pool, threads);
    b.from = b.to;
    b.fp = b.tp;
  }
  return true;
}

bool bit_planes_first(const uint8_t* element, ZRK_SIZE kernel, ZRK_POINT anchor) {
  const int32_t k = kernel.width;
  return element && k == kernel.height && k >= kBitPlaneSide && (k & 1) && anchor.x == k / 2 &&
         anchor.y == k / 2 && cpu_levels().avx == 2 && shape_of(element, k) != 0;
}

bool binary_erode3_gates(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp,
                         ZRK_SIZE size, ZRKTHREAD_HANDLE pool, int32_t threads) {
  static const uint8_t kSquare[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
  const Member* m = nullptr;
  bool avx2 = false;
  if (!src || !dst || src == dst || size.width < 1 || size.height < 1 ||
      !member_of(true, kSquare, {3, 3}, {1, 1}, &m, &avx2))
    return false;
  // The set body's 0/1 is the minimum wherever the source is 0/1, and it
  // sees the source rows' values as it reads them.
  const SeenRowsFn seen =
      size.width < 32 ? nullptr : avx2 ? set3_erode_rect_seen_avx2 : set3_erode_rect_seen_sse;
  const Bands b = {m->rows, src, sp, dst, dp, size.width, size.height,
                   band_rows(size.width, 3, true, sp), 3, true, false, avx2, true, seen};
  pass(b, pool, threads);
  return true;
}

}  // namespace morph
}  // namespace zrkprepro
