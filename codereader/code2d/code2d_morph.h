#pragma once
// 8-bit grey operators of the 2-D roads: inversion, the ten morphology kinds,
// the 3-tap minimum filters, erosion with local-mean binarisation.
#include <stdint.h>

#include "codereader/code2d/code2d_types.h"

// Scratch bytes of code2d_morphology: 2 x align128(2 w h) + 1704; false when
// the size does not fit in a signed 64-bit value.
bool code2d_morph_scratch_bytes(int32_t width, int32_t height, int64_t* bytes);

// dst = 255 - src, both with rows `stride` apart.
void code2d_invert_image(const uint8_t* src, int32_t stride, Code2dSize size, uint8_t* dst,
                         CodeRecgTraceWord* trace);

// Kinds 1..10 (erode, dilate, open, close, h-min, h-max, block clip + mean,
// v-min, v-max, weighted mean). Output packed. dst may equal src for 1..4.
// 0, -21 missing pointer, -28 stride < width, -27 side < 40, -26 bad kind,
// -22 scratch size overflow. Nothing is written on error.
int32_t code2d_morphology(const uint8_t* src, int32_t stride, Code2dSize size, uint8_t* dst,
                          uint8_t* scratch, int32_t kind, CodeRecgTraceWord* trace);

// The named steps of the kinds (callers guarantee sizes).
void morph_min_h3(const uint8_t* src, int32_t sstride, uint8_t* dst, int32_t dstride, Code2dSize s);
void morph_max_h3(const uint8_t* src, int32_t sstride, uint8_t* dst, int32_t dstride, Code2dSize s);
void morph_min_v3(const uint8_t* src, int32_t sstride, uint8_t* dst, int32_t dstride, Code2dSize s);
void morph_max_v3(const uint8_t* src, int32_t sstride, uint8_t* dst, int32_t dstride, Code2dSize s);
// Kind 7: block values in `table` (529 bytes), histogram of 256 counters.
void morph_block_clip(const uint8_t* src, int32_t stride, Code2dSize s, uint8_t* dst,
                      uint32_t* hist, uint8_t* table);
// In place on img (packed), through tmp (w h bytes).
void morph_mean_3x3(uint8_t* img, Code2dSize s, uint8_t* tmp);
// 16-bit sums of three neighbours (inner positions only), packed.
void morph_sum_h3(const uint8_t* src, int32_t stride, Code2dSize s, uint16_t* out);
void morph_sum_v3(const uint16_t* in, Code2dSize s, uint16_t* out);
void morph_weighted_mean_3x3(const uint8_t* src, int32_t stride, Code2dSize s, uint8_t* dst,
                             uint16_t* tmp1, uint16_t* tmp2);

// 3-tap horizontal / vertical minimum into dst rows `dst_stride` apart.
void code2d_min_filter_3(const uint8_t* src, int32_t stride, uint8_t* dst, int32_t dst_stride,
                         Code2dSize size);
void code2d_min_filter_3v(const uint8_t* src, int32_t stride, uint8_t* dst, int32_t dst_stride,
                          Code2dSize size);

// 3 x 3 maximum / minimum: row pass into scratch (w h bytes), column pass into dst.
void code2d_dilate3x3(const uint8_t* src, int32_t stride, uint8_t* dst, int32_t dst_stride,
                      Code2dSize size, uint8_t* scratch);
void code2d_erode3x3(const uint8_t* src, int32_t stride, uint8_t* dst, int32_t dst_stride,
                     Code2dSize size, uint8_t* scratch);

struct Code2dImage {
  const uint8_t* pixels;
  int32_t stride;
  int32_t width;
  int32_t height;
};

// 3 x 3 erosion into `eroded` (packed), then local-mean binarisation with
// window 6 x module into `binary`. `scratch` holds max(w h, 4 w) bytes.
void code2d_erode_image(const Code2dImage* image, uint8_t* eroded, uint8_t* scratch,
                        Code2dSize size, uint8_t* binary, int32_t module, CodeRecgTraceWord* trace);
