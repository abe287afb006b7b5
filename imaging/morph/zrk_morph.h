#pragma once
// Grey dilation and erosion kernels (flat square or cross, odd side 3 to 13),
// their run selectors, pool drivers and band workers, the scalar 3-tap passes,
// and the structuring-element tables with the binary 3x3 morphology passes.
//
// Every destination pixel is the maximum (dilate) or minimum (erode) of the
// source over the element clipped to the plane: pixels outside the plane take
// no part. Planes are 8-bit, addressed by pixel (0, 0) and a signed byte pitch
// of at least the width; the size travels as one ZRK_SIZE word. The kernels
// read only inside the w x h source pixels and write only the w x h
// destination pixels, at every width and height from 1 up. Source and
// destination must not overlap (a caller that works in place stages the
// source through its scratch plane).
#include <stddef.h>
#include <stdint.h>

#include "support/thread/zrk_thread.h"
#include "support/zrk_export.h"
#include "support/zrk_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Band record of the dilation pool drivers.
typedef struct ZRKPREPRO_MORPH_BAND_CTX {
  int32_t src_stride;
  int32_t dst_stride;
  ZRK_SIZE size;
  const uint8_t* src;
  uint8_t* dst;
} ZRKPREPRO_MORPH_BAND_CTX;

// Band record of the erosion pool drivers (shared with the generic morphology
// road, which also fills ksize and option).
typedef struct ZRKPREPRO_MORPH_BAND {
  int32_t src_pitch;
  int32_t dst_pitch;
  ZRK_SIZE size;
  uint64_t ksize;
  uint64_t reserved0;
  const uint8_t* src;
  uint8_t* dst;
  const void* option;
  uint64_t reserved1;
} ZRKPREPRO_MORPH_BAND;

// For each member of morph_kernels.def, e.g. dilate/mt/sse/cross/3:
//   zrkprepro_dilate_cross3_sse      (src, src_pitch, dst, dst_pitch, size)   single thread
//   zrkprepro_dilate_cross3_sse_run  (pool, src, src_pitch, dst, dst_pitch, size, threads)
//       pool and threads >= 2: the pool driver, else the single-thread kernel;
//       a negative thread count is single-threaded
//   zrkprepro_dilate_cross3_sse_mt   (same arguments) pool driver; erosion drivers end in _par
//   zrkprepro_dilate_cross3_sse_band (ctx, start, count, worker) band worker run by
//       ZRKTHREAD_ParallelFor: destination rows start + r .. start + r + count - 1
// The SSE members need SSE4.2, the AVX2 members AVX2; the caller checks the CPU.
#define ZRK_MORPH_MEMBER(op, drv, lvl, shape, k)                                            \
  ZRK_EXPORT void zrkprepro_##op##_##shape##k##_##lvl(const uint8_t* src, int32_t src_pitch, \
                                                      uint8_t* dst, int32_t dst_pitch,       \
                                                      ZRK_SIZE size);                        \
  ZRK_EXPORT void zrkprepro_##op##_##shape##k##_##lvl##_run(                                 \
      ZRKTHREAD_HANDLE pool, const uint8_t* src, int32_t src_pitch, uint8_t* dst,            \
      int32_t dst_pitch, ZRK_SIZE size, int32_t threads);                                    \
  ZRK_EXPORT void zrkprepro_##op##_##shape##k##_##lvl##_##drv(                               \
      ZRKTHREAD_HANDLE pool, const uint8_t* src, int32_t src_pitch, uint8_t* dst,            \
      int32_t dst_pitch, ZRK_SIZE size, int32_t threads);                                    \
  ZRK_EXPORT void zrkprepro_##op##_##shape##k##_##lvl##_band(void* ctx, int32_t start,       \
                                                             int32_t count, int32_t worker);
#include "imaging/morph/morph_kernels.def"
#undef ZRK_MORPH_MEMBER

// Scalar 3-tap passes (any width and height from 1; a 1-pixel side copies).
// Maximum over the rows y - 1 .. y + 1 inside the plane.
ZRK_EXPORT void zrkprepro_dilate_v3(const uint8_t* src, int32_t src_pitch, uint8_t* dst,
                                    int32_t dst_pitch, ZRK_SIZE size);
// Maximum over the columns x - 1 .. x + 1 inside the row.
ZRK_EXPORT void zrkprepro_dilate_h3(const uint8_t* src, int32_t src_pitch, uint8_t* dst,
                                    int32_t dst_pitch, ZRK_SIZE size);
// Minimum over the columns x - 1 .. x + 1 inside the row.
ZRK_EXPORT void zrkprepro_min3_rows(const uint8_t* src, int32_t src_pitch, uint8_t* dst,
                                    int32_t dst_pitch, ZRK_SIZE size);
// Minimum over the rows y - 1 .. y + 1 inside the plane.
ZRK_EXPORT void zrkprepro_min_filter_3_vert(const uint8_t* src, int32_t src_pitch, uint8_t* dst,
                                            int32_t dst_pitch, ZRK_SIZE size);

// Structuring-element tables. The element is kw x kh bytes, dense (pitch kw);
// an entry is part of it when non-zero. Offsets are (column - ax, row - ay) in
// row-major order.
typedef struct ZRKPREPRO_OFFSET_LIST {
  uint32_t count;
  int32_t* offsets;  // count (dx, dy) pairs
  uint32_t* values;  // count element values, tables only (else null)
} ZRKPREPRO_OFFSET_LIST;

// Block sizes: round128(kw*kh*8) + 128 and round128(kw*kh*4) + 128 + round128(kw*kh*8).
// ZRK_ERR_NULL without an out pointer, ZRK_ERR_PARAM for a side below 1 or a
// size that does not fit 32 bits.
ZRK_EXPORT int32_t zrkprepro_offset_list_size(ZRK_SIZE ksize, uint32_t* size);
ZRK_EXPORT int32_t zrkprepro_strel_table_size(ZRK_SIZE ksize, uint32_t* size);
// Builders: the record at the block start, offsets at +128, values (tables) at
// +128 + round128(kw*kh*8). The block must hold the matching size above.
ZRK_EXPORT int32_t zrkprepro_offset_list_nonzero(const uint8_t* element, ZRK_SIZE ksize,
                                                 ZRK_POINT anchor, void* block,
                                                 ZRKPREPRO_OFFSET_LIST** list);
ZRK_EXPORT int32_t zrkprepro_strel_table_all(const uint8_t* element, ZRK_SIZE ksize,
                                             ZRK_POINT anchor, void* block,
                                             ZRKPREPRO_OFFSET_LIST** list);
ZRK_EXPORT int32_t zrkprepro_strel_table_nonzero(const uint8_t* element, ZRK_SIZE ksize,
                                                 ZRK_POINT anchor, void* block,
                                                 ZRKPREPRO_OFFSET_LIST** list);
// flag = 1 when every entry equals the first.
ZRK_EXPORT int32_t zrkprepro_strel_is_flat(const uint8_t* element, ZRK_SIZE ksize,
                                           uint32_t* flag);

// Binary 3x3 passes (source and destination distinct, w and h at least 1).
// mark: destination = 1 where a set pixel lies within one column (mark) or one
// row (mark2), else 0. gate: product of the two in-plane neighbours along the
// row (gate) or column (gate2) where the centre is set, else 0; a missing
// neighbour counts as set.
ZRK_EXPORT void zrkprepro_binmorph_mark(const uint8_t* src, int32_t src_pitch, uint8_t* dst,
                                        int32_t dst_pitch, ZRK_SIZE size);
ZRK_EXPORT void zrkprepro_binmorph_mark2(const uint8_t* src, int32_t src_pitch, uint8_t* dst,
                                         int32_t dst_pitch, ZRK_SIZE size);
ZRK_EXPORT void zrkprepro_binmorph_gate(const uint8_t* src, int32_t src_pitch, uint8_t* dst,
                                        int32_t dst_pitch, ZRK_SIZE size);
ZRK_EXPORT void zrkprepro_binmorph_gate2(const uint8_t* src, int32_t src_pitch, uint8_t* dst,
                                         int32_t dst_pitch, ZRK_SIZE size);
// second = first AND NOT second; first = first AND NOT second.
ZRK_EXPORT void zrkprepro_binmorph_diff_into_b(const uint8_t* a, int32_t a_pitch, uint8_t* b,
                                               int32_t b_pitch, ZRK_SIZE size);
ZRK_EXPORT void zrkprepro_binmorph_diff_into_a(uint8_t* a, int32_t a_pitch, const uint8_t* b,
                                               int32_t b_pitch, ZRK_SIZE size);

#ifdef __cplusplus
}
#endif

// Row helpers of the larger kernels, one header per group.
#include "imaging/morph/zrk_morph_rows_dilate_small.h"
#include "imaging/morph/zrk_morph_rows_dilate_large.h"
#include "imaging/morph/zrk_morph_rows_erode_small.h"
#include "imaging/morph/zrk_morph_rows_erode_large.h"
