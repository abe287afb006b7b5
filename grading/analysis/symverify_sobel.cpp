// Sobel edge step: 3 x 3 gradients of the interior, L1 magnitude, direction in
// whole degrees from a constant table, and a floor at the strongest fifth.
#include "grading/analysis/symverify_sobel.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "support/plane/zrk_plane.h"

namespace {

const int32_t kSide = 1021;  // |gx|, |gy| <= 4 x 255
const int32_t kTopBin = ZRKSYMBOLVERIFY_SOBEL_BINS - 1;
const int32_t kMinFloor = 15;

// Entry gx + 1021 gy: round(degrees(atan2(gy, gx))), 0 .. 90, built once on
// first use (thread-safe static) in static storage. The entry is the number of
// half-degree bounds d + 0.5 below the angle, gy >= gx tan(d + 0.5 degrees),
// which only falls along a row as gx grows: one sweep per row, no arctangent.
// No pair of the table lies within 1e-5 degrees of a bound, so rounding in
// the products cannot move an entry.
struct DirectionTable {
  uint8_t deg[kSide * kSide];
  DirectionTable() {
    double slope[90];
    for (int32_t d = 0; d < 90; ++d) slope[d] = tan((d + 0.5) * (3.14159265358979323846 / 180.0));
    for (int32_t gy = 0; gy < kSide; ++gy) {
      uint8_t* row = deg + gy * kSide;
      int32_t d = gy > 0 ? 90 : 0;
      row[0] = (uint8_t)d;
      for (int32_t gx = 1; gx < kSide; ++gx) {
        while (d > 0 && gy < gx * slope[d - 1]) --d;
        row[gx] = (uint8_t)d;
      }
    }
  }
};

const uint8_t* direction_table() {
  static const DirectionTable table;
  return table.deg;
}

// The magnitude at which the top N = (w - 2)(h - 2) / 5 pixels begin: walk
// down from the top bin until N pixels are counted; 1 when the walk reaches
// bin 0, never below 15.
int32_t magnitude_floor(const uint32_t* hist, int32_t w, int32_t h) {
  const int64_t n = (int64_t)(w - 2) * (h - 2) / 5;
  int64_t sum = 0;
  int32_t b = kTopBin;
  while (sum < n && b > 0) sum += hist[b--];
  const int32_t f = b == 0 ? 1 : b;
  return f > kMinFloor ? f : kMinFloor;
}

}  // namespace

extern "C" {

void symverify_sobel_edges(const uint8_t* image, int32_t stride, ZRK_SIZE size,
                           ZRKSYMBOLVERIFY_GRAD_PLANES gradients, ZRKSYMBOLVERIFY_EDGE_PLANES out,
                           uint32_t* histogram) {
  const int32_t w = size.width, h = size.height;
  if (!image || !gradients.gx || !gradients.gy || !out.magnitude || !out.direction ||
      !histogram || w < 1 || h < 1)
    return;
  const size_t count = (size_t)w * (size_t)h;
  int16_t* gxp = gradients.gx;
  int16_t* gyp = gradients.gy;
  zrkutil_set_s16(0, gxp, w, size);
  zrkutil_set_s16(0, gyp, w, size);
  for (int32_t y = 1; y + 1 < h; ++y) {
    const uint8_t* a = image + (ptrdiff_t)(y - 1) * stride;
    const uint8_t* m = a + stride;
    const uint8_t* b = m + stride;
    int16_t* gx = gxp + (ptrdiff_t)y * w;
    int16_t* gy = gyp + (ptrdiff_t)y * w;
    for (int32_t x = 1; x + 1 < w; ++x) {
      gx[x] = (int16_t)((a[x + 1] - a[x - 1]) + 2 * (m[x + 1] - m[x - 1]) + (b[x + 1] - b[x - 1]));
      gy[x] = (int16_t)((b[x - 1] + 2 * b[x] + b[x + 1]) - (a[x - 1] + 2 * a[x] + a[x + 1]));
    }
  }

  const uint8_t* table = direction_table();
  memset(histogram, 0, ZRKSYMBOLVERIFY_SOBEL_BINS * sizeof(uint32_t));
  for (size_t i = 0; i < count; ++i) {
    const int32_t gx = gxp[i], gy = gyp[i], ax = abs(gx), ay = abs(gy);
    const int32_t angle = table[ax + kSide * ay];
    out.magnitude[i] = (int16_t)(ax + ay);
    out.direction[i] = (int8_t)(gx * gy >= 0 ? angle : -angle);
    ++histogram[ax + ay];
  }

  const int32_t floor_at = magnitude_floor(histogram, w, h);
  for (size_t i = 0; i < count; ++i)
    if (out.magnitude[i] < floor_at) {
      out.magnitude[i] = 0;
      out.direction[i] = (int8_t)ZRKSYMBOLVERIFY_DIRECTION_NONE;
    }
}

}  // extern "C"
