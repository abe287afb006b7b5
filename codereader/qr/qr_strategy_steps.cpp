/*
 * Pixel filters that prepare a grey image for a second detection, plus the rule that turns a grid
 * builder's outcome into a decoder mode. The filters run as a pair, sharpening and then smoothing,
 * and neither can work in place because both read the row above after its output has been written.
 */
#include "codereader/qr/qr_strategy_steps.h"

#include <string.h>

void qr_sharpen_cross(const uint8_t* src, int32_t stride, uint8_t* dst, Code2dSize size) {
  const int32_t w = size.width, h = size.height;
  if (w < 1 || h < 1) return;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* s = src + (int64_t)y * stride;
    uint8_t* d = dst + (int64_t)y * stride;
    if (y == 0 || y == h - 1) {
      memset(d, 0, (size_t)w);
      continue;
    }
    d[0] = 0;
    for (int32_t x = 1; x < w - 1; ++x) {
      // Flat areas keep their value, as 5v - 4v = v, while contrast grows: a centre of 100 among
      // neighbours of 90 becomes 500 - 360 = 140.
      const int32_t v = 5 * s[x] - s[x - stride] - s[x + stride] - s[x - 1] - s[x + 1];
      d[x] = (uint8_t)(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
    d[w - 1] = 0;
  }
}

void qr_smooth_3x3(const uint8_t* src, int32_t stride, uint8_t* dst, Code2dSize size) {
  const int32_t w = size.width, h = size.height;
  if (w < 1 || h < 1) return;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* s = src + (int64_t)y * stride;
    uint8_t* d = dst + (int64_t)y * w;
    if (y == 0 || y == h - 1) {
      memset(d, 0, (size_t)w);
      continue;
    }
    d[0] = 0;
    for (int32_t x = 1; x < w - 1; ++x) {
      const uint8_t* u = s - stride;
      const uint8_t* b = s + stride;
      // The weights add up to 16, so the shift restores the range and no clamp is needed: 255 * 16
      // >> 4 is 255.
      const int32_t v = 4 * s[x] + 2 * (u[x] + b[x] + s[x - 1] + s[x + 1]) + u[x - 1] + u[x + 1] +
                        b[x - 1] + b[x + 1];
      d[x] = (uint8_t)(v >> 4);
    }
    d[w - 1] = 0;
  }
}

void qr_copy_image(const uint8_t* src, int32_t src_stride, uint8_t* dst, int32_t dst_stride,
                   Code2dSize size) {
  for (int32_t y = 0; y < size.height; ++y) {
    memcpy(dst + (int64_t)y * dst_stride, src + (int64_t)y * src_stride, (size_t)size.width);
  }
}

int32_t qr_sampling_mode(int32_t status, int32_t version, int32_t format_b, int32_t mirror,
                         int64_t y_sum) {
  if (status == 0) return (mirror == 2 && version > 0 && y_sum >= 1 && format_b >= 0) ? 2 : 0;
  // A rejected grid can still be read transposed if mirrored symbols are allowed and the builder
  // left a version, a format and fitted corners.
  if (mirror == 2 && version >= 1 && y_sum >= 1 && format_b >= 0) return 1;
  return -1;
}
