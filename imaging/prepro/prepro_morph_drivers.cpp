// The level-free half of the SIMD-road dilation and erosion: the drivers with
// their iteration scheme, the pass by shape, the rectangle and cross routes,
// and the multi-thread splits of the running and offset-table passes. One
// generic body serves the four families of the table in prepro_morph_simd.h.
#include <math.h>

#include "imaging/morph/morph_internal.h"
#include "imaging/prepro/prepro_morph_simd.h"
#include "support/plane/zrk_plane.h"

namespace zrkprepro {

namespace {

// Applies a grey dilation or erosion to an 8-bit plane a given number of times. drive checks its
// arguments, sends small ROIs to the general routine and chooses between one thread and the pool.
// iterate then alternates between the destination and a scratch plane, calling pass once per
// iteration, and pass goes by shape to a ready-made square kernel, to running passes along columns
// and rows, or to an offset table. The steps reach each other through the function pointers in
// Family. All work areas are cut from one caller buffer by lay, so calls that run at the same time
// need separate buffers.
typedef void (*KernelFn)(const uint8_t*, int32_t, uint8_t*, int32_t, ZRK_SIZE);
typedef void (*RunFn)(ZRKTHREAD_HANDLE, const uint8_t*, int32_t, uint8_t*, int32_t, ZRK_SIZE,
                      int32_t);
// The first size is the ROI, the second the kernel. Both have the same type, so swapping them
// still compiles.
typedef void (*LineFn)(const uint8_t*, int32_t, uint8_t*, int32_t, ZRK_SIZE, ZRK_SIZE,
                       const ZRKPREPRO_MORPH_SCRATCH*);
typedef void (*ShapeFn)(const uint8_t*, int32_t, uint8_t*, int32_t, ZRK_SIZE,
                        const ZRKPREPRO_STREL_DESC*, const ZRKPREPRO_MORPH_SCRATCH*);
typedef void (*ProfileFn)(const uint8_t*, int32_t, uint8_t*, int32_t, ZRK_SIZE, ZRK_SIZE,
                          ZRK_POINT, const ZRKPREPRO_OFFSET_LIST*, const ZRKPREPRO_MORPH_SCRATCH*);
// Takes the caller's raw scratch buffer and divides it itself; the signatures above that carry
// scratch expect the areas already laid out.
typedef void (*StFn)(const uint8_t*, int32_t, uint8_t*, int32_t, ZRK_SIZE,
                     const ZRKPREPRO_STREL_DESC*, void*);

// The named members of one family, so that the generic body calls through them.
struct Family {
  // Together with avx2 this is the family's part of the key into kKernels. The families are
  // initialised by position and many fields share one signature, so a field moved here but not in
  // ZRK_DRV_FAMILY can call the wrong function without a compile error.
  bool erode;
  bool avx2;
  int32_t limit;  // ROIs narrower or lower than this take the general routine
  StFn st;
  // The plain form runs on the calling thread, the _mt form may use the pool. Both must give the
  // same pixels, because drive picks between them on pool, thread count and height alone.
  ShapeFn pass, pass_mt;
  LineFn rect, rect_mt, cross, cross_mt;
  ProfileFn profile, profile_mt;
  // cols overwrites the destination with the column extreme, while merge folds that extreme into
  // what the destination already holds, which is how a cross joins its two arms.
  LineFn rows, cols, merge, rows_mt, cols_mt, merge_mt;
  // A job gets a first index and a count. The index is an output row, except in blocks_job, where
  // it is a block of kernel-height rows.
  ZRKTHREAD_RANGE_FN rows_job, blocks_job, cols_job, merge_job, profile_job;
};

// ---- specialised square kernels -------------------------------------------------------

struct Kernel {
  bool erode, avx2, cross;
  int32_t k;
  KernelFn st;
  RunFn run;
};

// Token pasting turns the words of the .def file and the family list into booleans, so one
// spelling yields both a function's name and its key. An operation, level or shape word with no
// macro here fails to compile.
#define ZRK_DRV_erode true
#define ZRK_DRV_dilate false
#define ZRK_DRV_cross true
#define ZRK_DRV_rect false
#define ZRK_DRV_avx2 true
#define ZRK_DRV_sse false
// The rows come from including the .def file while the two macros below are in force. An entry
// added there is found by find_kernel with no change here, provided its plain and its run function
// both exist.
const Kernel kKernels[] = {
#define ZRK_MORPH_MEMBER(op, drv, lvl, shape, kk)                                       \
  {ZRK_DRV_##op, ZRK_DRV_##lvl, ZRK_DRV_##shape, kk, zrkprepro_##op##_##shape##kk##_##lvl, \
   zrkprepro_##op##_##shape##kk##_##lvl##_run},
// The internal members (sides 15 and 17) under their library-only names.
#define ZRK_MORPH_INNER(op, drv, lvl, shape, kk)                                           \
  {ZRK_DRV_##op, ZRK_DRV_##lvl, ZRK_DRV_##shape, kk, zrk_morph_kernel_##op##_##shape##kk##_##lvl, \
   zrk_morph_run_##op##_##shape##kk##_##lvl},
#include "imaging/morph/morph_kernels.def"
#undef ZRK_MORPH_INNER
#undef ZRK_MORPH_MEMBER
};

// The kernel of a square element of its family, or null.
const Kernel* find_kernel(const Family& f, bool cross, ZRK_SIZE e) {
  // A kernel has a single side length, so a 5 x 3 element can't match. Null is a normal answer and
  // sends rect and cross to the running passes.
  if (e.width != e.height) return nullptr;
  for (const Kernel& k : kKernels)
    if (k.erode == f.erode && k.avx2 == f.avx2 && k.cross == cross && k.k == e.width) return &k;
  return nullptr;
}

// ---- multi-thread splits --------------------------------------------------------------

bool use_pool(const ZRKPREPRO_MORPH_SCRATCH* a) { return a && a->pool && a->threads >= 2; }

// n items in chunks of ceil(n / threads) (single precision, at least 1).
// ZRKTHREAD_ParallelFor runs nothing when it refuses, so the items then run
// here; the result never depends on the pool.
void split(const ZRKPREPRO_MORPH_SCRATCH* a, ZRKTHREAD_RANGE_FN fn, void* ctx, int32_t n) {
  if (n < 1) return;
  if (use_pool(a)) {
    // 100 rows on 8 threads give 12.5, rounded up to 13: seven chunks of 13 and one of 9. Rounding
    // down to 12 would leave a ninth chunk of 4 rows.
    int32_t chunk = (int32_t)ceilf((float)n / (float)a->threads);
    if (chunk < 1) chunk = 1;
    if (ZRKTHREAD_ParallelFor(a->pool, fn, ctx, n, chunk) == ZRK_OK) return;
  }
  // The full range goes out as one call on the calling thread. The row, block and offset-table
  // jobs ignore the last argument.
  fn(ctx, 0, n, 0);
}

bool run_args(const uint8_t* src, const uint8_t* dst, ZRK_SIZE size, int32_t k,
              const ZRKPREPRO_MORPH_SCRATCH* a) {
  // k >= 1 also protects the division by the kernel height in cols_mt. When the check fails, the
  // callers return and leave the destination as it was.
  return src && dst && a && a->g && a->h && size.width >= 1 && size.height >= 1 && k >= 1;
}

void rows_mt(const Family& f, const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp,
             ZRK_SIZE size, ZRK_SIZE kernel, const ZRKPREPRO_MORPH_SCRATCH* a) {
  if (!run_args(src, dst, size, kernel.width, a)) return;
  ZRKPREPRO_MORPH_RUN_JOB j = {src, sp, dst, dp, size, kernel.width, a->g, a->h};
  split(a, f.rows_job, &j, size.height);
}

// Every block of G and H is complete before the first output row is written.
void cols_mt(const Family& f, bool merge, const uint8_t* src, int32_t sp, uint8_t* dst,
             int32_t dp, ZRK_SIZE size, ZRK_SIZE kernel, const ZRKPREPRO_MORPH_SCRATCH* a) {
  if (!run_args(src, dst, size, kernel.height, a)) return;
  ZRKPREPRO_MORPH_RUN_JOB j = {src, sp, dst, dp, size, kernel.height, a->g, a->h};
  // The height divided by the kernel height, rounded up: 100 rows with a kernel height of 7 give
  // 106 / 7 = 15 blocks, the last holding only rows 98 and 99. The sum is taken in 64 bits because
  // a very large kernel height could overflow 32.
  const int32_t blocks = (int32_t)(((int64_t)size.height + kernel.height - 1) / kernel.height);
  // This split has to finish before the next one starts. With a kernel height of 5, output row 4
  // covers rows 2 to 6, so it takes H at row 2 from block 0 and G at row 6 from block 1, which
  // another thread may have filled.
  split(a, f.blocks_job, &j, blocks);
  // Output rows read only the finished G and H planes, and when merging their own destination row,
  // so their order doesn't matter.
  split(a, merge ? f.merge_job : f.cols_job, &j, size.height);
}

void profile_mt(const Family& f, const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp,
                ZRK_SIZE size, ZRK_SIZE kernel, ZRK_POINT anchor,
                const ZRKPREPRO_OFFSET_LIST* table, const ZRKPREPRO_MORPH_SCRATCH* a) {
  // Scratch isn't checked because these rows need no work area; a null one only makes split run
  // them on this thread.
  if (!src || !dst || size.width < 1 || size.height < 1) return;
  if (kernel.width == 1 && kernel.height == 1) {
    zrkutil_copy_u8(src, sp, dst, dp, size);
    return;
  }
  ZRKPREPRO_MORPH_PROFILE_JOB j = {src, sp, dst, dp, size, kernel, anchor, table};
  // A row reads source rows around it and writes only its own output row, so chunks are
  // independent as long as source and destination don't overlap.
  split(a, f.profile_job, &j, size.height);
}

// ---- rectangle, cross, pass by shape ------------------------------------------------------

void rect(const Family& f, bool mt, const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp,
          ZRK_SIZE size, ZRK_SIZE e, const ZRKPREPRO_MORPH_SCRATCH* a) {
  // The extreme over a rectangle is the row extreme of its column extremes, so an element 5 wide
  // and 9 high becomes a window of 9 down the columns and then one of 5 along the rows. The second
  // pass works in place on the destination, which row_line allows because it finishes reading a
  // line before overwriting it.
  if (e.width == 1 && e.height == 1) {
    zrkutil_copy_u8(src, sp, dst, dp, size);
  } else if (const Kernel* k = find_kernel(f, false, e)) {
    // Kernels use neither G nor H, so the single-thread form can run without scratch. The running
    // passes in the last branch need it and write nothing when it is null.
    if (mt && a)
      k->run(a->pool, src, sp, dst, dp, size, a->threads);
    else
      k->st(src, sp, dst, dp, size);
  } else {
    (mt ? f.cols_mt : f.cols)(src, sp, dst, dp, size, e, a);
    (mt ? f.rows_mt : f.rows)(dst, dp, dst, dp, size, e, a);
  }
}

// Each output: the extreme of its row arm and its column arm.
void cross(const Family& f, bool mt, const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp,
           ZRK_SIZE size, ZRK_SIZE e, const ZRKPREPRO_MORPH_SCRATCH* a) {
  // Without a matching kernel the order is fixed: the row pass writes the row arm, then the merge
  // pass reads the source again and folds in the column arm. The other way round, the row pass
  // would overwrite the column arm. The source must stay intact until the second pass, so this
  // route can't run in place.
  if (e.width == 1 && e.height == 1) {
    zrkutil_copy_u8(src, sp, dst, dp, size);
  } else if (const Kernel* k = find_kernel(f, true, e)) {
    if (mt && a)
      k->run(a->pool, src, sp, dst, dp, size, a->threads);
    else
      k->st(src, sp, dst, dp, size);
  } else {
    (mt ? f.rows_mt : f.rows)(src, sp, dst, dp, size, e, a);
    (mt ? f.merge_mt : f.merge)(src, sp, dst, dp, size, e, a);
  }
}

void pass(const Family& f, bool mt, const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp,
          ZRK_SIZE size, const ZRKPREPRO_STREL_DESC* d, const ZRKPREPRO_MORPH_SCRATCH* a) {
  if (!src || !dst || !d || size.width < 1 || size.height < 1) return;
  const ZRK_SIZE e = {d->kernel_w, d->kernel_h};
  // Rectangles and crosses are fully described by their size, so they skip the element buffer and
  // the offset table. Every other shape value goes through the table.
  if (d->shape == 0) {
    (mt ? f.rect_mt : f.rect)(src, sp, dst, dp, size, e, a);
  } else if (d->shape == 2) {
    (mt ? f.cross_mt : f.cross)(src, sp, dst, dp, size, e, a);
  } else {
    ZRK_POINT anchor;
    // The anchor is needed by both the table call and the pass, so this comes first. Element and
    // table are built again on each pass, five times for five iterations.
    zrkprepro_make_strel(d->element, d->shape, e, &anchor);
    ZRKPREPRO_OFFSET_LIST* t = nullptr;
    // The scratch table area is handed over for the list, so these shapes can't run without
    // scratch. On failure the pass returns with its destination unchanged.
    if (!a || zrkprepro_strel_table_nonzero(d->element, e, anchor, a->table, &t) != ZRK_OK || !t)
      return;
    (mt ? f.profile_mt : f.profile)(src, sp, dst, dp, size, e, anchor, t, a);
  }
}

// ---- drivers ------------------------------------------------------------------------------

ZRKPREPRO_MORPH_SCRATCH lay(void* scratch, ZRK_SIZE size, ZRKTHREAD_HANDLE pool,
                            int32_t threads) {
  uint8_t* base = static_cast<uint8_t*>(scratch);
  // Plane size rounded up to a multiple of 128: 100 x 50 is 5000 bytes, so R is 5120 and the areas
  // start at 0, 5120, 10240 and 15360. The product is formed in 64 bits so that large planes don't
  // overflow.
  const uint64_t R = ((uint64_t)size.width * (uint64_t)size.height + 127) & ~(uint64_t)127;
  // No end is set for the fourth area, so the caller must size the buffer for three areas of R
  // bytes plus whatever the last one holds. Pool and thread count travel along for split to use.
  return ZRKPREPRO_MORPH_SCRATCH{base, base + R, base + 2 * R, base + 3 * R, threads, pool};
}

// n >= 1 passes with the result in the destination, n = 0 (or below) a copy.
void iterate(const Family& f, bool mt, const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp,
             ZRK_SIZE size, const ZRKPREPRO_STREL_DESC* d, const ZRKPREPRO_MORPH_SCRATCH& a) {
  const ShapeFn one = mt ? f.pass_mt : f.pass;
  const int32_t n = d->iterations > 0 ? d->iterations : 0;
  if (n & 1)
    one(src, sp, dst, dp, size, d, &a);
  else
    zrkutil_copy_u8(src, sp, dst, dp, size);
  // Each round makes two passes and ends in the destination. Five iterations are one pass from the
  // source plus two rounds; four are a copy plus two rounds. The source is never written.
  for (int32_t i = 0; i < n / 2; ++i) {
    // temp is packed, its pitch being the width, so it fits in R bytes. Going through it also
    // keeps a pass from reading and writing the same plane, which the cross and offset-table
    // routes depend on.
    one(dst, dp, a.temp, size.width, size, d, &a);
    one(a.temp, size.width, dst, dp, size, d, &a);
  }
}

bool driver_args(const uint8_t* src, const uint8_t* dst, ZRK_SIZE size,
                 const ZRKPREPRO_STREL_DESC* d, const void* scratch) {
  // The element buffer is required for all shapes, even the rectangle and cross that don't use it.
  // Kernel size and iteration count aren't checked here.
  return src && dst && d && d->element && scratch && size.width >= 1 && size.height >= 1;
}

void single(const Family& f, const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp,
            ZRK_SIZE size, const ZRKPREPRO_STREL_DESC* d, void* scratch) {
  if (!driver_args(src, dst, size, d, scratch)) return;
  // No size limit applies on this path: the running and offset-table bodies work pixel by pixel
  // when a line is shorter than one lane group.
  iterate(f, false, src, sp, dst, dp, size, d, lay(scratch, size, nullptr, 1));
}

void drive(const Family& f, ZRKTHREAD_HANDLE pool, const uint8_t* src, int32_t sp, uint8_t* dst,
           int32_t dp, ZRK_SIZE size, const ZRKPREPRO_STREL_DESC* d, void* scratch,
           int32_t threads) {
  if (!driver_args(src, dst, size, d, scratch)) return;
  // The limit is one more than the lane group, so with AVX2 a 32-pixel-wide ROI takes the general
  // routine and a 33-pixel one stays here.
  if (size.width < f.limit || size.height < f.limit) {
    (f.erode ? zrkprepro_grey_erode : zrkprepro_grey_dilate)(src, sp, dst, dp, size, d, scratch);
    return;
  }
  // A negative thread count is single-threaded.
  if (pool == nullptr || threads < 2 || (int64_t)threads + d->kernel_h > size.height) {
    // st receives the raw buffer and lays it out itself without a pool, so nothing may be laid out
    // before this point.
    f.st(src, sp, dst, dp, size, d, scratch);
    return;
  }
  // A pool and at least two threads are certain here, so use_pool holds in the splits that follow.
  iterate(f, true, src, sp, dst, dp, size, d, lay(scratch, size, pool, threads));
}

// ---- the four families ------------------------------------------------------------------

#define ZRK_DRV_FAMILY(op, ext, lvl)                                                            \
  const Family k_##op##_##lvl = {                                                               \
      ZRK_DRV_##op,                                                                             \
      ZRK_DRV_##lvl,                                                                            \
      ZRK_DRV_##lvl ? 33 : 17,                                                                  \
      zrkprepro_##op##_##lvl##_st,                                                              \
      zrkprepro_##op##_pass_##lvl,                                                              \
      zrkprepro_##op##_pass_##lvl##_mt,                                                         \
      zrkprepro_##op##_rect_##lvl,                                                              \
      zrkprepro_##op##_rect_##lvl##_mt,                                                         \
      zrkprepro_##op##_cross_##lvl,                                                             \
      zrkprepro_##op##_cross_##lvl##_mt,                                                        \
      zrkprepro_##op##_profile_##lvl,                                                           \
      zrkprepro_##op##_profile_##lvl##_mt,                                                      \
      zrkprepro_##ext##_rows_##lvl,                                                             \
      zrkprepro_##ext##_cols_##lvl,                                                             \
      zrkprepro_##ext##_cols_merge_##lvl,                                                       \
      zrkprepro_##ext##_rows_##lvl##_mt,                                                        \
      zrkprepro_##ext##_cols_##lvl##_mt,                                                        \
      zrkprepro_##ext##_cols_merge_##lvl##_mt,                                                  \
      zrkprepro_##ext##_rows_##lvl##_job,                                                       \
      zrkprepro_##ext##_blocks_##lvl##_job,                                                     \
      zrkprepro_##ext##_cols_##lvl##_job,                                                       \
      zrkprepro_##ext##_cols_merge_##lvl##_job,                                                 \
      zrkprepro_##op##_profile_##lvl##_job,                                                     \
  };
// Defines one constant per family, such as k_dilate_avx2, pairing dilation with the max passes and
// erosion with the min passes. The functions named are only declared at this point.
ZRKPREPRO_MORPH_SIMD_FAMILIES(ZRK_DRV_FAMILY)
#undef ZRK_DRV_FAMILY

}  // namespace

// Each function only binds its family constant and the thread flag to a generic body above. The
// plain row, column and offset-table passes and the jobs are left out because the per-level files
// emit them; adding them here would define them twice.
#define ZRK_DRV_DEFINE(op, ext, lvl)                                                              \
  void zrkprepro_##op##_##lvl(ZRKTHREAD_HANDLE pool, const uint8_t* src, int32_t sp,              \
                              uint8_t* dst, int32_t dp, ZRK_SIZE size,                            \
                              const ZRKPREPRO_STREL_DESC* d, void* scratch, int32_t threads) {    \
    drive(k_##op##_##lvl, pool, src, sp, dst, dp, size, d, scratch, threads);                     \
  }                                                                                               \
  void zrkprepro_##op##_##lvl##_st(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp,      \
                                   ZRK_SIZE size, const ZRKPREPRO_STREL_DESC* d, void* scratch) { \
    single(k_##op##_##lvl, src, sp, dst, dp, size, d, scratch);                                   \
  }                                                                                               \
  void zrkprepro_##op##_pass_##lvl(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp,      \
                                   ZRK_SIZE size, const ZRKPREPRO_STREL_DESC* d,                  \
                                   const ZRKPREPRO_MORPH_SCRATCH* a) {                            \
    pass(k_##op##_##lvl, false, src, sp, dst, dp, size, d, a);                                    \
  }                                                                                               \
  void zrkprepro_##op##_pass_##lvl##_mt(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp, \
                                        ZRK_SIZE size, const ZRKPREPRO_STREL_DESC* d,             \
                                        const ZRKPREPRO_MORPH_SCRATCH* a) {                       \
    pass(k_##op##_##lvl, true, src, sp, dst, dp, size, d, a);                                     \
  }                                                                                               \
  void zrkprepro_##op##_rect_##lvl(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp,      \
                                   ZRK_SIZE size, ZRK_SIZE e, const ZRKPREPRO_MORPH_SCRATCH* a) { \
    rect(k_##op##_##lvl, false, src, sp, dst, dp, size, e, a);                                    \
  }                                                                                               \
  void zrkprepro_##op##_rect_##lvl##_mt(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp, \
                                        ZRK_SIZE size, ZRK_SIZE e,                                \
                                        const ZRKPREPRO_MORPH_SCRATCH* a) {                       \
    rect(k_##op##_##lvl, true, src, sp, dst, dp, size, e, a);                                     \
  }                                                                                               \
  void zrkprepro_##op##_cross_##lvl(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp,     \
                                    ZRK_SIZE size, ZRK_SIZE e,                                    \
                                    const ZRKPREPRO_MORPH_SCRATCH* a) {                           \
    cross(k_##op##_##lvl, false, src, sp, dst, dp, size, e, a);                                   \
  }                                                                                               \
  void zrkprepro_##op##_cross_##lvl##_mt(const uint8_t* src, int32_t sp, uint8_t* dst,            \
                                         int32_t dp, ZRK_SIZE size, ZRK_SIZE e,                   \
                                         const ZRKPREPRO_MORPH_SCRATCH* a) {                      \
    cross(k_##op##_##lvl, true, src, sp, dst, dp, size, e, a);                                    \
  }                                                                                               \
  void zrkprepro_##op##_profile_##lvl##_mt(                                                       \
      const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp, ZRK_SIZE size, ZRK_SIZE e,        \
      ZRK_POINT anchor, const ZRKPREPRO_OFFSET_LIST* table, const ZRKPREPRO_MORPH_SCRATCH* a) {   \
    profile_mt(k_##op##_##lvl, src, sp, dst, dp, size, e, anchor, table, a);                      \
  }                                                                                               \
  void zrkprepro_##ext##_rows_##lvl##_mt(const uint8_t* src, int32_t sp, uint8_t* dst,            \
                                         int32_t dp, ZRK_SIZE size, ZRK_SIZE e,                   \
                                         const ZRKPREPRO_MORPH_SCRATCH* a) {                      \
    rows_mt(k_##op##_##lvl, src, sp, dst, dp, size, e, a);                                        \
  }                                                                                               \
  void zrkprepro_##ext##_cols_##lvl##_mt(const uint8_t* src, int32_t sp, uint8_t* dst,            \
                                         int32_t dp, ZRK_SIZE size, ZRK_SIZE e,                   \
                                         const ZRKPREPRO_MORPH_SCRATCH* a) {                      \
    cols_mt(k_##op##_##lvl, false, src, sp, dst, dp, size, e, a);                                 \
  }                                                                                               \
  void zrkprepro_##ext##_cols_merge_##lvl##_mt(const uint8_t* src, int32_t sp, uint8_t* dst,      \
                                               int32_t dp, ZRK_SIZE size, ZRK_SIZE e,             \
                                               const ZRKPREPRO_MORPH_SCRATCH* a) {                \
    cols_mt(k_##op##_##lvl, true, src, sp, dst, dp, size, e, a);                                  \
  }
// Expanded outside the anonymous namespace so that these definitions have external linkage and are
// the ones whose addresses the family constants hold.
ZRKPREPRO_MORPH_SIMD_FAMILIES(ZRK_DRV_DEFINE)
#undef ZRK_DRV_DEFINE

}  // namespace zrkprepro
