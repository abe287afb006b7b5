#pragma once
// Fixed-point resampling of 1-D scan strips: positions in 1/4096 pixel,
// bilinear blend with each weighted term shifted right by 24.
#include <stdint.h>

#include "codereader/code2d/code2d_morph.h"
#include "codereader/code2d/code2d_types.h"

#include <algorithm>

// v x 4096 truncated, held to the 32-bit range (NaN gives 0): tangents near
// 90 degrees and huge steps leave it.
inline int32_t code1d_q12(float v) {
  const float f = 4096.0f * v;
  return f == f ? (int32_t)std::min(std::max(f, -2.0e9f), 2.0e9f) : 0;
}

// Scan box: the edge angle b, the code direction a (degrees), corners P0..P3;
// P0P1 is the short side (height), P0P3 the long side (length).
struct Code1dScanBox {
  float edge_angle;
  float code_angle;
  Code2dPoint p[4];
};

// Bilinear value at (X, Y) in 1/4096 pixel; 0 unless 0 <= X < 4096 (w - 1)
// and 0 <= Y < 4096 (h - 1).
uint8_t code1d_bilinear_q12(const uint8_t* pixels, int32_t stride, Code2dSize size, int32_t x,
                            int32_t y);

// Cuts strip_size.height rows of strip_size.width pixels from `origin` along
// angle a, rows sheared towards the edge angle b, `row_step` pixels apart.
void code1d_cut_rotated_strip(const uint8_t* pixels, int32_t stride, Code2dSize size,
                              Code2dPoint origin, float a, float b, uint8_t* out,
                              Code2dSize strip_size, float row_step);

// Cuts the box's strip with `rows` rows; the length is capped so that the strip
// fits `capacity` bytes. Returns -21 for nulls, -26 for rows < 1.
int32_t code1d_strip_from_box(const uint8_t* pixels, int32_t stride, Code2dSize size,
                              const Code1dScanBox* box, uint8_t* out, int64_t capacity,
                              Code2dSize* strip_size, int32_t rows);
