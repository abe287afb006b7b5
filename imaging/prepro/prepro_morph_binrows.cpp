// Binary dilation and erosion on the grey row bodies, capped band by band.
#include "imaging/prepro/prepro_morph_binrows.h"

#include <emmintrin.h>
#include <stddef.h>

#include "imaging/morph/morph_internal.h"
#include "support/cpu/zrk_cpu.h"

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
const Member kMembers[] = {
#define ZRK_MORPH_MEMBER(op, drv, lvl, shape, kk) \
  {ZRK_BIN_##op, ZRK_BIN_##lvl, ZRK_BIN_##shape, kk, zrk_morph_rows_##op##_##shape##kk##_##lvl},
#include "imaging/morph/morph_kernels.def"
#undef ZRK_MORPH_MEMBER
};

// 0 not a member shape, 1 the full square, 2 the centred cross.
int shape_of(const uint8_t* e, int32_t k) {
  bool square = true, cross = true;
  const int32_t c = k / 2;
  for (int32_t y = 0; y < k; ++y)
    for (int32_t x = 0; x < k; ++x) {
      const bool on = e[(size_t)y * (size_t)k + (size_t)x] != 0;
      square = square && on;
      cross = cross && on == (x == c || y == c);
    }
  return square ? 1 : cross ? 2 : 0;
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

// Rows y0 .. y1 - 1 of the plane: 1 where non-zero. A 0/1 source gives 0/1
// extremes, so the band is only read unless a value above 1 shows.
void cap_rows(uint8_t* d, int32_t dp, int32_t w, int32_t y0, int32_t y1, bool avx2) {
  if (!(avx2 ? band_above_1_avx2(d, dp, w, y0, y1) : band_above_1(d, dp, w, y0, y1))) return;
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

// One pass over bands of rows, each capped when `cap` is set.
struct Bands {
  zrk_morph_rows_fn rows;
  const uint8_t* from;
  int32_t fp;
  uint8_t* to;
  int32_t tp, w, h, band;
  bool cap;
  bool avx2;  // the band check's road
};

void run_bands(void* ctx, int32_t first, int32_t count, int32_t) {
  const Bands& b = *static_cast<const Bands*>(ctx);
  for (int32_t i = first; i < first + count; ++i) {
    const int64_t y = (int64_t)i * b.band;
    if (y >= b.h) return;
    const int32_t y1 = b.h - y > b.band ? (int32_t)y + b.band : b.h;
    b.rows(b.from, b.fp, b.to, b.tp, b.w, b.h, (int32_t)y, y1);
    if (b.cap) cap_rows(b.to, b.tp, b.w, (int32_t)y, y1, b.avx2);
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

}  // namespace

bool binary_rows_morph(bool erode, const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp,
                       ZRK_SIZE size, const uint8_t* element, ZRK_SIZE kernel, ZRK_POINT anchor,
                       int32_t passes, uint8_t* plane, ZRKTHREAD_HANDLE pool, int32_t threads,
                       bool source_0_1) {
  const int32_t k = kernel.width;
  if (!src || !dst || !element || size.width < 1 || size.height < 1 || k != kernel.height ||
      k < 3 || k > 13 || !(k & 1) || anchor.x != k / 2 || anchor.y != k / 2)
    return false;
  if (passes < 1) passes = 1;
  if (passes > 1 && !plane) return false;
  int32_t avx = 0, sse = 0;
  zrkutil_avx_level(&avx);
  zrkutil_sse_level(&sse);
  if (avx != 2 && sse != 6) return false;
  const int shape = shape_of(element, k);
  if (shape == 0) return false;
  const Member* m = nullptr;
  for (const Member& c : kMembers)
    if (c.erode == erode && c.avx2 == (avx == 2) && c.cross == (shape == 2) && c.k == k) m = &c;
  if (!m) return false;

  const int32_t w = size.width, h = size.height;
  // Bands of about 12 KiB, each capped while in the first level cache;
  // whole row groups of the bodies (3 rows for side 3, else 4).
  const int32_t group = k == 3 ? 3 : 4;
  const int32_t band = group * (w >= 4096 / group ? 1 : (int32_t)(4096 / group / w) + 1);
  // Passes alternate between the destination and the plane, ending in the
  // destination; only the last is capped.
  Bands b = {m->rows, src, sp, dst, dp, w, h, band, false, avx == 2};
  for (int32_t i = 0; i < passes; ++i) {
    const bool last = i == passes - 1;
    b.to = !last && ((passes - 1 - i) & 1) ? plane : dst;
    b.tp = b.to == plane ? w : dp;
    b.cap = last && !source_0_1;
    pass(b, pool, threads);
    b.from = b.to;
    b.fp = b.tp;
  }
  return true;
}

}  // namespace morph
}  // namespace zrkprepro
