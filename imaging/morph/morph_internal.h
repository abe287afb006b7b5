#pragma once
// Row bodies of the grey morphology members, shared by the single-thread
// kernels (per instruction level) and the pool drivers (morph_pool.cpp).
#include <stddef.h>
#include <stdint.h>

#include "support/thread/zrk_thread.h"
#include "support/zrk_types.h"

// Writes destination rows y0 .. y1 - 1 (clamped to the plane) of one member.
typedef void (*zrk_morph_rows_fn)(const uint8_t* src, ptrdiff_t src_pitch, uint8_t* dst,
                                  ptrdiff_t dst_pitch, int32_t w, int32_t h, int32_t y0,
                                  int32_t y1);

#define ZRK_MORPH_MEMBER(op, drv, lvl, shape, k)                                            \
  void zrk_morph_rows_##op##_##shape##k##_##lvl(const uint8_t* src, ptrdiff_t src_pitch,    \
                                                uint8_t* dst, ptrdiff_t dst_pitch, int32_t w, \
                                                int32_t h, int32_t y0, int32_t y1);
// The internal members also have the kernel and run selector of zrk_morph.h,
// under zrk_morph_kernel_ and zrk_morph_run_ names, outside the exported set.
#define ZRK_MORPH_INNER(op, drv, lvl, shape, k)                                             \
  ZRK_MORPH_MEMBER(op, drv, lvl, shape, k)                                                  \
  void zrk_morph_kernel_##op##_##shape##k##_##lvl(const uint8_t* src, int32_t src_pitch,    \
                                                  uint8_t* dst, int32_t dst_pitch,         \
                                                  ZRK_SIZE size);                          \
  void zrk_morph_run_##op##_##shape##k##_##lvl(ZRKTHREAD_HANDLE pool, const uint8_t* src,   \
                                               int32_t src_pitch, uint8_t* dst,             \
                                               int32_t dst_pitch, ZRK_SIZE size,            \
                                               int32_t threads);
#include "imaging/morph/morph_kernels.def"
#undef ZRK_MORPH_INNER
#undef ZRK_MORPH_MEMBER
