#pragma once
// Row bodies of the grey morphology members, shared by the single-thread
// kernels (per instruction level) and the pool drivers (morph_pool.cpp).
#include <stddef.h>
#include <stdint.h>

// Writes destination rows y0 .. y1 - 1 (clamped to the plane) of one member.
typedef void (*zrk_morph_rows_fn)(const uint8_t* src, ptrdiff_t src_pitch, uint8_t* dst,
                                  ptrdiff_t dst_pitch, int32_t w, int32_t h, int32_t y0,
                                  int32_t y1);

#define ZRK_MORPH_MEMBER(op, drv, lvl, shape, k)                                            \
  void zrk_morph_rows_##op##_##shape##k##_##lvl(const uint8_t* src, ptrdiff_t src_pitch,    \
                                                uint8_t* dst, ptrdiff_t dst_pitch, int32_t w, \
                                                int32_t h, int32_t y0, int32_t y1);
#include "imaging/morph/morph_kernels.def"
#undef ZRK_MORPH_MEMBER
