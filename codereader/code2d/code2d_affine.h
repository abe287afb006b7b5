#pragma once
// The affine frame of three points and the integer point arithmetic the grid
// builders and the light-line scans share.
#include <stdint.h>

#include "codereader/code2d/code2d_types.h"

// UL at the origin, UR at (2^res, 0), DL at (0, 2^res).
struct QrAffine {
  int32_t fwd[2][2];
  int32_t inv[2][2];
  int32_t x0, y0;
  int32_t res;
};

// Frame point to image (quarter pixels).
inline Code2dPoint qr_affine_forward(const QrAffine* f, int32_t u, int32_t v) {
  const int64_t half = int64_t{1} << (f->res - 1);
  const int64_t x = (int64_t{f->fwd[0][0]} * u + int64_t{f->fwd[0][1]} * v + half) >> f->res;
  const int64_t y = (int64_t{f->fwd[1][0]} * u + int64_t{f->fwd[1][1]} * v + half) >> f->res;
  return {static_cast<int32_t>(x + f->x0), static_cast<int32_t>(y + f->y0)};
}

int64_t code2d_cross(Code2dPoint a, Code2dPoint b, Code2dPoint c);
int64_t code2d_dist2(Code2dPoint a, Code2dPoint b);

// Image point (quarter pixels) into the frame.
void code2d_affine_point(Code2dPoint* out, const QrAffine* frame, int32_t x, int32_t y);
