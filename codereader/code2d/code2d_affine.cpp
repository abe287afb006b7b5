#include "codereader/code2d/code2d_affine.h"

#include "codereader/code2d/code2d_intmath.h"

int64_t code2d_cross(Code2dPoint a, Code2dPoint b, Code2dPoint c) {
  return (int64_t{c.y} - a.y) * (int64_t{b.x} - a.x) - (int64_t{b.y} - a.y) * (int64_t{c.x} - a.x);
}

int64_t code2d_dist2(Code2dPoint a, Code2dPoint b) {
  const int64_t dx = int64_t{a.x} - b.x, dy = int64_t{a.y} - b.y;
  return dx * dx + dy * dy;
}

// Divides by the determinant instead of applying the rounded inverse entries: at 18
// fraction bits those entries are near 100 for a 700-pixel finder spacing, and their
// rounding alone moved the far finder by more than half a module.
void code2d_affine_point(Code2dPoint* out, const QrAffine* f, int32_t x, int32_t y) {
  const int64_t dx = int64_t{x} - f->x0, dy = int64_t{y} - f->y0;
  const int64_t det =
      int64_t{f->fwd[0][0]} * f->fwd[1][1] - int64_t{f->fwd[0][1]} * f->fwd[1][0];
  if (det == 0) {
    out->x = out->y = 0;
    return;
  }
  const int64_t nu = (f->fwd[1][1] * dx - f->fwd[0][1] * dy) * (int64_t{1} << f->res);
  const int64_t nv = (f->fwd[0][0] * dy - f->fwd[1][0] * dx) * (int64_t{1} << f->res);
  out->x = static_cast<int32_t>(code2d_round_div64(nu, det));
  out->y = static_cast<int32_t>(code2d_round_div64(nv, det));
}
