#pragma once
// Local-mean thresholds: a pixel is "on" when it is darker than the mean of
// its window by more than `offset` grey levels.
#include <stdint.h>

#include "codereader/code2d/code2d_types.h"

// Where a window meets the image edge.
enum Code2dMeanBorder : uint8_t {
  kCode2dBorderRepeat = 0,   // positions outside repeat the nearest edge row or column
  kCode2dBorderShiftIn = 1,  // the window moves inward to stay inside (repeats only when
                             // it is larger than the image)
};

struct Code2dMeanRule {
  int32_t window;    // width, rounded down to even; columns -w/2 .. w/2 - 1
  int32_t window_h;  // height likewise (rows); 0 means square
  int32_t offset;    // on when (pixel + offset) * w * h < window sum (32-bit unsigned)
  uint8_t on;
  uint8_t off;
  Code2dMeanBorder border = kCode2dBorderRepeat;
};

// The shared core. colsum: one 32-bit word per column. Output rows are
// out_stride apart.
void code2d_local_mean_threshold(const uint8_t* img, int32_t stride, Code2dSize size,
                                 uint8_t* out, int32_t out_stride, const Code2dMeanRule& rule,
                                 uint32_t* colsum);

// Offset 3, output 1/0, packed.
void code2d_binarize_local_mean(const uint8_t* img, int32_t stride, Code2dSize size,
                                uint8_t* binary, int32_t window, uint32_t* colsum);

// Power-of-two window 2^lw x 2^lh from the region size (lw = the smallest l in
// 4..8 with 2^l >= (width + 7) >> 3, else 8, minus 1; likewise lh), or 16 x 16
// with `fixed`. 255 dark, 0 light. colsum: 8 bytes per column.
void qr_window_logs(Code2dSize size, int32_t* log_w, int32_t* log_h);
void qr_binarize(const uint8_t* src, int32_t stride, uint8_t* dst, int32_t dst_stride,
                 Code2dSize size, int32_t offset, uint8_t* colsum, int32_t fixed);
// Offset 3; with `use_logs` the caller's window logarithms {log w, log h}.
void qr_binarize_fixed_offset(const uint8_t* src, int32_t stride, uint8_t* dst,
                              int32_t dst_stride, Code2dSize size, uint8_t* colsum,
                              int32_t use_logs, const int32_t logs[2]);

// Work bytes of the Data Matrix binarisation (dm_binarize) of a size x size
// image: sized here, as the symbol work query below the decoders counts it.
// 0 with the work bytes, -21 null out, -27 negative side, -22 beyond int64.
int32_t dm_binarize_get_size(Code2dSize size, int64_t* bytes);
