// Run selectors, pool drivers and band workers of every grey morphology
// member. The driver writes the top r rows, hands the interior rows to the
// pool in bands and writes the bottom rows; every row is computed by the same
// row body as the single-thread kernel, so any split gives the same bytes.
#include <math.h>
#include <string.h>

#include "imaging/morph/morph_internal.h"
#include "imaging/morph/zrk_morph.h"

namespace {

// Rows the driver writes after the pool call (the top rows are always r).
constexpr int32_t bottom_rows(int k) {
  return k == 3 ? 1 : k == 5 ? 3 : k == 7 ? 5 : k == 9 ? 6 : k == 11 ? 7 : 8;
}
// Rows that the bands of each size are cut in multiples of.
constexpr int32_t row_group(int k) { return k == 3 ? 1 : k == 5 ? 2 : 3; }

void fill(ZRKPREPRO_MORPH_BAND_CTX* c, const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp,
          ZRK_SIZE size) {
  c->src_stride = sp;
  c->dst_stride = dp;
  c->size = size;
  c->src = src;
  c->dst = dst;
}
void fill(ZRKPREPRO_MORPH_BAND* c, const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp,
          ZRK_SIZE size) {
  memset(c, 0, sizeof(*c));
  c->src_pitch = sp;
  c->dst_pitch = dp;
  c->size = size;
  c->src = src;
  c->dst = dst;
}
void unpack(const ZRKPREPRO_MORPH_BAND_CTX* c, const uint8_t** src, int32_t* sp, uint8_t** dst,
            int32_t* dp, ZRK_SIZE* size) {
  *src = c->src;
  *sp = c->src_stride;
  *dst = c->dst;
  *dp = c->dst_stride;
  *size = c->size;
}
void unpack(const ZRKPREPRO_MORPH_BAND* c, const uint8_t** src, int32_t* sp, uint8_t** dst,
            int32_t* dp, ZRK_SIZE* size) {
  *src = c->src;
  *sp = c->src_pitch;
  *dst = c->dst;
  *dp = c->dst_pitch;
  *size = c->size;
}

template <class Ctx, int K>
void band(zrk_morph_rows_fn rows, void* ctx, int32_t start, int32_t count) {
  if (!ctx || start < 0 || count < 1) return;
  const uint8_t* src;
  uint8_t* dst;
  int32_t sp, dp;
  ZRK_SIZE size;
  unpack(static_cast<const Ctx*>(ctx), &src, &sp, &dst, &dp, &size);
  const int64_t y0 = (int64_t)start + K / 2;
  const int64_t y1 = y0 + count;
  if (y0 >= size.height) return;
  rows(src, sp, dst, dp, size.width, size.height, (int32_t)y0,
       (int32_t)(y1 > size.height ? size.height : y1));
}

template <class Ctx, int K>
void drive(zrk_morph_rows_fn rows, ZRKTHREAD_RANGE_FN band_fn, ZRKTHREAD_HANDLE pool,
           const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp, ZRK_SIZE size,
           int32_t threads) {
  const int32_t w = size.width, h = size.height;
  if (!src || !dst || w <= 0 || h <= 0) return;
  constexpr int32_t top = K / 2;
  const int32_t n = h - top - bottom_rows(K);
  if (!pool || threads < 2 || n < 1) {
    rows(src, sp, dst, dp, w, h, 0, h);
    return;
  }
  int32_t chunk = (int32_t)ceilf((float)n / (float)threads);
  if (chunk < 1) chunk = 1;
  constexpr int32_t g = row_group(K);
  while (chunk % g) ++chunk;
  Ctx ctx;
  fill(&ctx, src, sp, dst, dp, size);
  rows(src, sp, dst, dp, w, h, 0, top);
  if (ZRKTHREAD_ParallelFor(pool, band_fn, &ctx, n, chunk) != 0) {
    // The pool refused: the interior on this thread.
    rows(src, sp, dst, dp, w, h, top, top + n);
  }
  rows(src, sp, dst, dp, w, h, top + n, h);
}

}  // namespace

#define ZRK_MORPH_CTX_mt ZRKPREPRO_MORPH_BAND_CTX
#define ZRK_MORPH_CTX_par ZRKPREPRO_MORPH_BAND

#define ZRK_MORPH_MEMBER(op, drv, lvl, shape, k)                                               \
  extern "C" void zrkprepro_##op##_##shape##k##_##lvl##_band(void* ctx, int32_t start,        \
                                                             int32_t count, int32_t) {        \
    band<ZRK_MORPH_CTX_##drv, k>(zrk_morph_rows_##op##_##shape##k##_##lvl, ctx, start, count); \
  }                                                                                           \
  extern "C" void zrkprepro_##op##_##shape##k##_##lvl##_##drv(                                \
      ZRKTHREAD_HANDLE pool, const uint8_t* src, int32_t src_pitch, uint8_t* dst,             \
      int32_t dst_pitch, ZRK_SIZE size, int32_t threads) {                                    \
    drive<ZRK_MORPH_CTX_##drv, k>(zrk_morph_rows_##op##_##shape##k##_##lvl,                   \
                                  zrkprepro_##op##_##shape##k##_##lvl##_band, pool, src,      \
                                  src_pitch, dst, dst_pitch, size, threads);                  \
  }                                                                                           \
  extern "C" void zrkprepro_##op##_##shape##k##_##lvl##_run(                                  \
      ZRKTHREAD_HANDLE pool, const uint8_t* src, int32_t src_pitch, uint8_t* dst,             \
      int32_t dst_pitch, ZRK_SIZE size, int32_t threads) {                                    \
    if (pool && threads >= 2) {                                                               \
      zrkprepro_##op##_##shape##k##_##lvl##_##drv(pool, src, src_pitch, dst, dst_pitch, size, \
                                                  threads);                                   \
    } else {                                                                                  \
      zrkprepro_##op##_##shape##k##_##lvl(src, src_pitch, dst, dst_pitch, size);              \
    }                                                                                         \
  }
#include "imaging/morph/morph_kernels.def"
#undef ZRK_MORPH_MEMBER

// The internal members: the same driver and band worker, kept inside the library.
#define ZRK_MORPH_INNER(op, drv, lvl, shape, k)                                                \
  namespace {                                                                                 \
  void band_##op##_##shape##k##_##lvl(void* ctx, int32_t start, int32_t count, int32_t) {     \
    band<ZRK_MORPH_CTX_##drv, k>(zrk_morph_rows_##op##_##shape##k##_##lvl, ctx, start, count); \
  }                                                                                           \
  }                                                                                           \
  void zrk_morph_run_##op##_##shape##k##_##lvl(ZRKTHREAD_HANDLE pool, const uint8_t* src,     \
                                               int32_t src_pitch, uint8_t* dst,               \
                                               int32_t dst_pitch, ZRK_SIZE size,              \
                                               int32_t threads) {                             \
    if (pool && threads >= 2) {                                                               \
      drive<ZRK_MORPH_CTX_##drv, k>(zrk_morph_rows_##op##_##shape##k##_##lvl,                 \
                                    band_##op##_##shape##k##_##lvl, pool, src, src_pitch, dst, \
                                    dst_pitch, size, threads);                                \
    } else {                                                                                  \
      zrk_morph_kernel_##op##_##shape##k##_##lvl(src, src_pitch, dst, dst_pitch, size);       \
    }                                                                                         \
  }
#define ZRK_MORPH_MEMBER(op, drv, lvl, shape, k)
#include "imaging/morph/morph_kernels.def"
#undef ZRK_MORPH_MEMBER
#undef ZRK_MORPH_INNER
