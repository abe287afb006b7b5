#pragma once
// Grey dilation and erosion of the SSE4.2 and AVX2 roads: the drivers, their
// passes by element shape, and the running maximum and minimum passes
// (van Herk / Gil-Werman) that serve rectangles and crosses of any size.
//
// Planes are (first pixel, byte pitch, ZRK_SIZE {w, h}). Windows of length k
// at position p: the maximum covers p - (k >> 1) .. p + k - 1 - (k >> 1),
// the minimum p - ((k - 1) >> 1) .. p + k - 1 - ((k - 1) >> 1), both clipped
// to the plane. For even k these are the windows of the general dilation and
// erosion, so every road gives the same bytes; for odd k they coincide.
//
// No routine reads or writes outside its w x h planes, at any w and h from 1.
// The SSE members need SSE4.2, the AVX2 members AVX2; the caller checks the CPU.
#include <stddef.h>
#include <stdint.h>

#include "imaging/morph/zrk_morph.h"
#include "imaging/prepro/prepro_op_morph.h"
#include "support/thread/zrk_thread.h"
#include "support/zrk_types.h"

namespace zrkprepro {

// The driver's areas in its scratch, R = round128(w h): T from 0, G from R,
// H from 2R (planes of w x h bytes, pitch w), the offset-table area from 3R
// (zrkprepro_strel_table_size of the element). pool and threads serve the
// multi-thread passes only.
struct ZRKPREPRO_MORPH_SCRATCH {
  uint8_t* temp;
  uint8_t* g;  // prefix extremes
  uint8_t* h;  // suffix extremes
  void* table;
  int32_t threads;
  ZRKTHREAD_HANDLE pool;
};

// Context of the running-pass jobs: k is the window length along the pass,
// g and h the G and H planes (pitch w).
struct ZRKPREPRO_MORPH_RUN_JOB {
  const uint8_t* src;
  int32_t src_pitch;
  uint8_t* dst;
  int32_t dst_pitch;
  ZRK_SIZE size;
  int32_t k;
  uint8_t* g;
  uint8_t* h;
};

// Context of the offset-table pass jobs.
struct ZRKPREPRO_MORPH_PROFILE_JOB {
  const uint8_t* src;
  int32_t src_pitch;
  uint8_t* dst;
  int32_t dst_pitch;
  ZRK_SIZE size;
  ZRK_SIZE kernel;
  ZRK_POINT anchor;
  const ZRKPREPRO_OFFSET_LIST* table;
};

// Members of one operation (dilate with running maxima, erode with minima) at
// one level:
//
// Drivers: pool, source, pitch, destination (distinct), pitch, size,
//   descriptor, scratch (zrkprepro_grey_morph_scratch_size_simd: T, G, H, table),
//   thread count. ROIs narrower or lower than one lane group plus one take the
//   general routine; iterations n >= 1 make n passes, 0 copies. The pool is
//   used with at least 2 threads (a negative count is one) when
//   threads + kernel_h <= h.
//   zrkprepro_<op>_<lvl>; zrkprepro_<op>_<lvl>_st has no pool and thread count
//   and runs the passes at any size.
// One pass by shape (0 rectangle, 2 cross, other: the element is rebuilt in the
//   descriptor's buffer and its non-zero entries listed in the table area):
//   zrkprepro_<op>_pass_<lvl>[_mt] (src, pitch, dst, pitch, size, descriptor, areas).
// Rectangle (column then row pass in place) and cross (row pass, then the
//   column pass merged in): zrkprepro_<op>_{rect,cross}_<lvl>[_mt] (src, pitch,
//   dst, pitch, size, element size, areas). 1 x 1 copies; odd squares 3 to 13
//   take the specialised kernels (their run selectors in the _mt forms).
// Offset-table pass: zrkprepro_<op>_profile_<lvl>[_mt] (src, pitch, dst, pitch,
//   size, element size, anchor, table of (dx, dy) entries, areas); dilation
//   reads (x - dx, y - dy), erosion (x + dx, y + dy), clamped into the plane; an
//   empty table gives 0 (dilation) or 255 (erosion). Its bands over rows
//   y0 .. y1 - 1: zrkprepro_<op>_profile_{top,middle,bottom}_<lvl>; top and
//   bottom clamp rows, middle reads rows unclamped where it can. The job takes
//   a ZRKPREPRO_MORPH_PROFILE_JOB and output rows first .. first + count - 1.
// Running passes of the extreme <ext> (max or min), window kernel.width along
//   rows or kernel.height along columns: zrkprepro_<ext>_rows_<lvl> (may work in
//   place; uses line 0 of G and H), zrkprepro_<ext>_cols_<lvl> (destination
//   distinct), zrkprepro_<ext>_cols_merge_<lvl> (each output the extreme of the
//   destination's value and the window's). The _mt forms split over areas->pool
//   with areas->threads (row pass: row y uses line y of G and H). Jobs take a
//   ZRKPREPRO_MORPH_RUN_JOB: rows_job and cols_job / cols_merge_job output rows
//   first .. first + count - 1, blocks_job the blocks of k rows first .. first +
//   count - 1 of G and H, all of which are done before a cols job runs.
//
// The family table: operation, running extreme, level.
#define ZRKPREPRO_MORPH_SIMD_FAMILIES(X) \
  X(dilate, max, sse)                    \
  X(dilate, max, avx2)                   \
  X(erode, min, sse)                     \
  X(erode, min, avx2)

#define ZRKPREPRO_MORPH_SIMD_DECLARE(op, ext, lvl)                                                 \
  void zrkprepro_##op##_##lvl(ZRKTHREAD_HANDLE pool, const uint8_t* src, int32_t src_pitch,        \
                              uint8_t* dst, int32_t dst_pitch, ZRK_SIZE size,                      \
                              const ZRKPREPRO_STREL_DESC* d, void* scratch, int32_t threads);      \
  void zrkprepro_##op##_##lvl##_st(const uint8_t* src, int32_t src_pitch, uint8_t* dst,            \
                                   int32_t dst_pitch, ZRK_SIZE size,                               \
                                   const ZRKPREPRO_STREL_DESC* d, void* scratch);                  \
  void zrkprepro_##op##_pass_##lvl(const uint8_t* src, int32_t src_pitch, uint8_t* dst,            \
                                   int32_t dst_pitch, ZRK_SIZE size,                               \
                                   const ZRKPREPRO_STREL_DESC* d,                                  \
                                   const ZRKPREPRO_MORPH_SCRATCH* areas);                          \
  void zrkprepro_##op##_pass_##lvl##_mt(const uint8_t* src, int32_t src_pitch, uint8_t* dst,       \
                                        int32_t dst_pitch, ZRK_SIZE size,                          \
                                        const ZRKPREPRO_STREL_DESC* d,                             \
                                        const ZRKPREPRO_MORPH_SCRATCH* areas);                     \
  void zrkprepro_##op##_rect_##lvl(const uint8_t* src, int32_t src_pitch, uint8_t* dst,            \
                                   int32_t dst_pitch, ZRK_SIZE size, ZRK_SIZE kernel,              \
                                   const ZRKPREPRO_MORPH_SCRATCH* areas);                          \
  void zrkprepro_##op##_rect_##lvl##_mt(const uint8_t* src, int32_t src_pitch, uint8_t* dst,       \
                                        int32_t dst_pitch, ZRK_SIZE size, ZRK_SIZE kernel,         \
                                        const ZRKPREPRO_MORPH_SCRATCH* areas);                     \
  void zrkprepro_##op##_cross_##lvl(const uint8_t* src, int32_t src_pitch, uint8_t* dst,           \
                                    int32_t dst_pitch, ZRK_SIZE size, ZRK_SIZE kernel,             \
                                    const ZRKPREPRO_MORPH_SCRATCH* areas);                         \
  void zrkprepro_##op##_cross_##lvl##_mt(const uint8_t* src, int32_t src_pitch, uint8_t* dst,      \
                                         int32_t dst_pitch, ZRK_SIZE size, ZRK_SIZE kernel,        \
                                         const ZRKPREPRO_MORPH_SCRATCH* areas);                    \
  void zrkprepro_##op##_profile_##lvl(const uint8_t* src, int32_t src_pitch, uint8_t* dst,         \
                                      int32_t dst_pitch, ZRK_SIZE size, ZRK_SIZE kernel,           \
                                      ZRK_POINT anchor, const ZRKPREPRO_OFFSET_LIST* table,        \
                                      const ZRKPREPRO_MORPH_SCRATCH* areas);                       \
  void zrkprepro_##op##_profile_##lvl##_mt(const uint8_t* src, int32_t src_pitch, uint8_t* dst,    \
                                           int32_t dst_pitch, ZRK_SIZE size, ZRK_SIZE kernel,      \
                                           ZRK_POINT anchor, const ZRKPREPRO_OFFSET_LIST* table,   \
                                           const ZRKPREPRO_MORPH_SCRATCH* areas);                  \
  void zrkprepro_##op##_profile_top_##lvl(const uint8_t* src, int32_t src_pitch, uint8_t* dst,     \
                                          int32_t dst_pitch, ZRK_SIZE size, ZRK_SIZE kernel,       \
                                          ZRK_POINT anchor, const ZRKPREPRO_OFFSET_LIST* table,    \
                                          int32_t y0, int32_t y1);                                 \
  void zrkprepro_##op##_profile_middle_##lvl(const uint8_t* src, int32_t src_pitch, uint8_t* dst,  \
                                             int32_t dst_pitch, ZRK_SIZE size, ZRK_SIZE kernel,    \
                                             ZRK_POINT anchor, const ZRKPREPRO_OFFSET_LIST* table, \
                                             int32_t y0, int32_t y1);                              \
  void zrkprepro_##op##_profile_bottom_##lvl(const uint8_t* src, int32_t src_pitch, uint8_t* dst,  \
                                             int32_t dst_pitch, ZRK_SIZE size, ZRK_SIZE kernel,    \
                                             ZRK_POINT anchor, const ZRKPREPRO_OFFSET_LIST* table, \
                                             int32_t y0, int32_t y1);                              \
  void zrkprepro_##op##_profile_##lvl##_job(void* ctx, int32_t first, int32_t count,               \
                                            int32_t worker);                                       \
  void zrkprepro_##ext##_rows_##lvl(const uint8_t* src, int32_t src_pitch, uint8_t* dst,           \
                                    int32_t dst_pitch, ZRK_SIZE size, ZRK_SIZE kernel,             \
                                    const ZRKPREPRO_MORPH_SCRATCH* areas);                         \
  void zrkprepro_##ext##_cols_##lvl(const uint8_t* src, int32_t src_pitch, uint8_t* dst,           \
                                    int32_t dst_pitch, ZRK_SIZE size, ZRK_SIZE kernel,             \
                                    const ZRKPREPRO_MORPH_SCRATCH* areas);                         \
  void zrkprepro_##ext##_cols_merge_##lvl(const uint8_t* src, int32_t src_pitch, uint8_t* dst,     \
                                          int32_t dst_pitch, ZRK_SIZE size, ZRK_SIZE kernel,       \
                                          const ZRKPREPRO_MORPH_SCRATCH* areas);                   \
  void zrkprepro_##ext##_rows_##lvl##_mt(const uint8_t* src, int32_t src_pitch, uint8_t* dst,      \
                                         int32_t dst_pitch, ZRK_SIZE size, ZRK_SIZE kernel,        \
                                         const ZRKPREPRO_MORPH_SCRATCH* areas);                    \
  void zrkprepro_##ext##_cols_##lvl##_mt(const uint8_t* src, int32_t src_pitch, uint8_t* dst,      \
                                         int32_t dst_pitch, ZRK_SIZE size, ZRK_SIZE kernel,        \
                                         const ZRKPREPRO_MORPH_SCRATCH* areas);                    \
  void zrkprepro_##ext##_cols_merge_##lvl##_mt(const uint8_t* src, int32_t src_pitch,              \
                                               uint8_t* dst, int32_t dst_pitch, ZRK_SIZE size,     \
                                               ZRK_SIZE kernel,                                    \
                                               const ZRKPREPRO_MORPH_SCRATCH* areas);              \
  void zrkprepro_##ext##_rows_##lvl##_job(void* ctx, int32_t first, int32_t count,                 \
                                          int32_t worker);                                         \
  void zrkprepro_##ext##_blocks_##lvl##_job(void* ctx, int32_t first, int32_t count,               \
                                            int32_t worker);                                       \
  void zrkprepro_##ext##_cols_##lvl##_job(void* ctx, int32_t first, int32_t count,                 \
                                          int32_t worker);                                         \
  void zrkprepro_##ext##_cols_merge_##lvl##_job(void* ctx, int32_t first, int32_t count,           \
                                                int32_t worker);

ZRKPREPRO_MORPH_SIMD_FAMILIES(ZRKPREPRO_MORPH_SIMD_DECLARE)

}  // namespace zrkprepro
