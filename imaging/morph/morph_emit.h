#pragma once
// Emits one member's row body and single-thread kernel from its table line;
// included by each level's .cpp after morph_body.h.
#include "imaging/morph/zrk_morph.h"

#define ZRK_MORPH_OP_dilate OpMax
#define ZRK_MORPH_OP_erode OpMin
#define ZRK_MORPH_CROSS_cross true
#define ZRK_MORPH_CROSS_rect false

#define ZRK_MORPH_EMIT_ROWS(op, shape, k, lvl)                                                \
  void zrk_morph_rows_##op##_##shape##k##_##lvl(const uint8_t* src, ptrdiff_t sp,           \
                                                uint8_t* dst, ptrdiff_t dp, int32_t w,       \
                                                int32_t h, int32_t y0, int32_t y1) {         \
    morph_rows<ZRK_MORPH_OP_##op, k, ZRK_MORPH_CROSS_##shape>(src, sp, dst, dp, w, h, y0, y1); \
  }
#define ZRK_MORPH_EMIT_KERNEL(name, op, shape, k)                                           \
  void name(const uint8_t* src, int32_t src_pitch, uint8_t* dst, int32_t dst_pitch,         \
            ZRK_SIZE size) {                                                                \
    morph_rows<ZRK_MORPH_OP_##op, k, ZRK_MORPH_CROSS_##shape>(                              \
        src, src_pitch, dst, dst_pitch, size.width, size.height, 0, size.height);           \
  }

#define ZRK_MORPH_EMIT(op, shape, k, lvl) \
  ZRK_MORPH_EMIT_ROWS(op, shape, k, lvl)  \
  extern "C" ZRK_MORPH_EMIT_KERNEL(zrkprepro_##op##_##shape##k##_##lvl, op, shape, k)
// An internal member: the same row body and kernel under internal names.
#define ZRK_MORPH_EMIT_INNER(op, shape, k, lvl) \
  ZRK_MORPH_EMIT_ROWS(op, shape, k, lvl)        \
  ZRK_MORPH_EMIT_KERNEL(zrk_morph_kernel_##op##_##shape##k##_##lvl, op, shape, k)
