#pragma once
// Binary dilation and erosion with the square or cross of an odd side that
// the grey row bodies have, on the SSE4.2 and AVX2 roads: the bodies run on
// the source's own values (their extreme over a window is non-zero exactly
// where the set result is set), and each band of rows is capped to 1 while it
// is still in the cache; side 3 in one pass has set bodies of its own.
#include <stddef.h>
#include <stdint.h>

#include "support/thread/zrk_thread.h"
#include "support/zrk_types.h"

namespace zrkprepro {
namespace morph {

// `passes` (at least 1) passes with the element (kernel.width x
// kernel.height bytes at `anchor`) from `src` into `dst` (distinct planes);
// further passes go through `plane` (round128(w h) bytes, pitch w). False,
// with nothing written, when the element is not a centred square or cross of
// such a side, when the processor has neither road, or without a
// plane for several passes. With a pool and threads >= 2, planes of at least
// kBinaryRowsPoolPixels split their bands over the pool (the same bytes).
// `source_0_1`: the caller has seen only 0 and 1 in the source, whose extremes
// need no capping.
constexpr int64_t kBinaryRowsPoolPixels = (int64_t)1 << 20;
bool binary_rows_morph(bool erode, const uint8_t* src, int32_t src_pitch, uint8_t* dst,
                       int32_t dst_pitch, ZRK_SIZE size, const uint8_t* element, ZRK_SIZE kernel,
                       ZRK_POINT anchor, int32_t passes, uint8_t* plane, ZRKTHREAD_HANDLE pool,
                       int32_t threads, bool source_0_1 = false);

// Whether one pass with the element, on one thread, costs less on bit planes
// (prepro_morph_bits.h) than on the row bodies: centred squares and crosses
// of an odd side from kBitPlaneSide on, on the AVX2 road.
constexpr int32_t kBitPlaneSide = 15;
bool bit_planes_first(const uint8_t* element, ZRK_SIZE kernel, ZRK_POINT anchor);

// The 3 x 3 square erosion, one pass, from `src` into `dst` (distinct): bands
// of rows whose source holds only 0/1 on the row bodies, any other band
// through the gate products (zrkprepro_binmorph_gate, then gate2), so that
// every byte is theirs. Pool bands as above. False, with nothing written,
// when the processor has neither road.
bool binary_erode3_gates(const uint8_t* src, int32_t src_pitch, uint8_t* dst, int32_t dst_pitch,
                         ZRK_SIZE size, ZRKTHREAD_HANDLE pool, int32_t threads);

// Rows y0 .. y1 - 1 of the set dilation or erosion (non-zero = set) with the
// 3 x 3 square or cross, 1 or 0 into `d` (distinct from `s`); rows of at
// least 32 bytes (narrower ones are left alone). AVX2 and SSSE3. The _seen
// form of the square erosion also answers whether the source rows it read
// (y0 - 1 .. y1 within the plane) hold a value above 1.
#define ZRK_SET3_DECLARE(lvl)                                                                 \
  void set3_dilate_rect_##lvl(const uint8_t* s, ptrdiff_t sp, uint8_t* d, ptrdiff_t dp,       \
                              int32_t w, int32_t h, int32_t y0, int32_t y1);                  \
  void set3_dilate_cross_##lvl(const uint8_t* s, ptrdiff_t sp, uint8_t* d, ptrdiff_t dp,      \
                               int32_t w, int32_t h, int32_t y0, int32_t y1);                 \
  void set3_erode_rect_##lvl(const uint8_t* s, ptrdiff_t sp, uint8_t* d, ptrdiff_t dp,        \
                             int32_t w, int32_t h, int32_t y0, int32_t y1);                   \
  void set3_erode_cross_##lvl(const uint8_t* s, ptrdiff_t sp, uint8_t* d, ptrdiff_t dp,       \
                              int32_t w, int32_t h, int32_t y0, int32_t y1);                  \
  bool set3_erode_rect_seen_##lvl(const uint8_t* s, ptrdiff_t sp, uint8_t* d, ptrdiff_t dp,   \
                                  int32_t w, int32_t h, int32_t y0, int32_t y1);
ZRK_SET3_DECLARE(avx2)
ZRK_SET3_DECLARE(sse)
#undef ZRK_SET3_DECLARE

// Whether rows y0 .. y1 - 1 (w bytes each) hold a value above 1; AVX2.
bool band_above_1_avx2(const uint8_t* d, int32_t dp, int32_t w, int32_t y0, int32_t y1);

}  // namespace morph
}  // namespace zrkprepro
