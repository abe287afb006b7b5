#include "codereader/qr/qr_grid_map.h"

#include <stdint.h>

#include "codereader/code2d/code2d_intmath.h"
#include "codereader/qr/qr_map.h"

namespace {

// The division rule on 64-bit terms: w = 0 saturates each coordinate by its numerator's
// sign, a negative w negates all three, quotients round half away from zero, and the
// result plus the offset is clamped to 32 bits.
int32_t clamp32(int64_t v) {
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
}

void divide(Code2dPoint* out, int64_t xp, int64_t yp, int64_t w, int32_t x0, int32_t y0) {
  if (w == 0) {
    out->x = xp < 0 ? INT32_MIN : INT32_MAX;
    out->y = yp < 0 ? INT32_MIN : INT32_MAX;
    return;
  }
  if (w < 0) {
    xp = -xp;
    yp = -yp;
    w = -w;
  }
  out->x = clamp32(code2d_round_div64(xp, w) + x0);
  out->y = clamp32(code2d_round_div64(yp, w) + y0);
}

int32_t bits128(__int128 v) {
  unsigned __int128 m = v < 0 ? 0 - static_cast<unsigned __int128>(v) : static_cast<unsigned __int128>(v);
  int32_t n = 0;
  while (m != 0) {
    ++n;
    m >>= 1;
  }
  return n;
}

// v / 2^s rounded half up; a negative s shifts left.
int32_t shift_round(__int128 v, int32_t s) {
  if (s <= 0) return static_cast<int32_t>(v * (static_cast<__int128>(1) << -s));
  return static_cast<int32_t>((v + (static_cast<__int128>(1) << (s - 1))) >> s);
}

}  // namespace

void qr_projective_divide(Code2dPoint* out, const QrHomography* map, int32_t xp, int32_t yp,
                          int32_t w) {
  divide(out, xp, yp, w, map->x0, map->y0);
}

// The terms are formed in 64 bits: at 750 pixels a 32-bit sum cannot hold both the
// quarter-pixel span and the perspective terms at 2^14 module units.
void qr_map_forward(Code2dPoint* out, const QrHomography* map, int32_t u, int32_t v) {
  const int64_t xp = int64_t{map->fwd[0][0]} * u + int64_t{map->fwd[0][1]} * v;
  const int64_t yp = int64_t{map->fwd[1][0]} * u + int64_t{map->fwd[1][1]} * v;
  const int64_t w = int64_t{map->fwd[2][0]} * u + int64_t{map->fwd[2][1]} * v + map->fwd22;
  divide(out, xp, yp, w, map->x0, map->y0);
}

void qr_map_point(Code2dPoint* out, const QrHomography* map, int32_t x, int32_t y,
                  int32_t* status, CodeRecgTraceWord*) {
  const int64_t dx = int64_t{x} - map->x0;
  const int64_t dy = int64_t{y} - map->y0;
  const int64_t U = map->inv[0][0] * dx + map->inv[0][1] * dy;
  const int64_t V = map->inv[1][0] * dx + map->inv[1][1] * dy;
  int64_t w = map->inv[2][0] * dx + map->inv[2][1] * dy + map->inv22;
  const int32_t res = map->res < 0 ? 0 : map->res > 30 ? 30 : map->res;
  if (res > 0) w = (w + (int64_t{1} << (res - 1))) >> res;
  divide(out, U, V, w, 0, 0);
  if (status != nullptr) *status = w == 0 ? -1 : 0;
}

void qr_mapping_from_quad(QrHomography* map, const Code2dPoint p[4], int32_t res,
                          CodeRecgTraceWord*) {
  res = res < 0 ? 0 : res > 24 ? 24 : res;
  const int64_t x0 = p[0].x, y0 = p[0].y;
  const int64_t d1x = int64_t{p[1].x} - p[3].x, d1y = int64_t{p[1].y} - p[3].y;
  const int64_t d2x = int64_t{p[2].x} - p[3].x, d2y = int64_t{p[2].y} - p[3].y;
  const int64_t sx = x0 - p[1].x + p[3].x - p[2].x, sy = y0 - p[1].y + p[3].y - p[2].y;
  const __int128 det = static_cast<__int128>(d1x) * d2y - static_cast<__int128>(d2x) * d1y;
  const __int128 g = static_cast<__int128>(sx) * d2y - static_cast<__int128>(d2x) * sy;
  const __int128 h = static_cast<__int128>(d1x) * sy - static_cast<__int128>(sx) * d1y;
  const __int128 e[7] = {(p[1].x - x0) * (g + det), (p[2].x - x0) * (h + det),
                         (p[1].y - y0) * (g + det), (p[2].y - y0) * (h + det),
                         g, h, det * (static_cast<__int128>(1) << res)};
  // Every entry in 31 bits; the evaluation widens the sums.
  int32_t b = 0;
  for (__int128 v : e) b = bits128(v) > b ? bits128(v) : b;
  const int32_t s = b - 30 > 0 ? b - 30 : 0;
  map->fwd[0][0] = shift_round(e[0], s);
  map->fwd[0][1] = shift_round(e[1], s);
  map->fwd[1][0] = shift_round(e[2], s);
  map->fwd[1][1] = shift_round(e[3], s);
  map->fwd[2][0] = shift_round(e[4], s);
  map->fwd[2][1] = shift_round(e[5], s);
  map->fwd22 = shift_round(e[6], s);
  map->x0 = p[0].x;
  map->y0 = p[0].y;
  map->res = res;

  // Adjugate of [[f00 f01 0] [f10 f11 0] [f20 f21 f22]]; its last row carries res more
  // fraction bits, which the inverse's divisor drops again.
  const __int128 f00 = map->fwd[0][0], f01 = map->fwd[0][1], f10 = map->fwd[1][0];
  const __int128 f11 = map->fwd[1][1], f20 = map->fwd[2][0], f21 = map->fwd[2][1];
  const __int128 f22 = map->fwd22;
  const __int128 one = static_cast<__int128>(1) << res;
  const __int128 a[7] = {f11 * f22, -f01 * f22, -f10 * f22, f00 * f22,
                         (f10 * f21 - f11 * f20) * one, -(f00 * f21 - f01 * f20) * one,
                         (f00 * f11 - f01 * f10) * one};
  int32_t ab = 0;
  for (__int128 v : a) ab = bits128(v) > ab ? bits128(v) : ab;
  const int32_t t = ab - 30 > 0 ? ab - 30 : 0;
  map->inv[0][0] = shift_round(a[0], t);
  map->inv[0][1] = shift_round(a[1], t);
  map->inv[1][0] = shift_round(a[2], t);
  map->inv[1][1] = shift_round(a[3], t);
  map->inv[2][0] = shift_round(a[4], t);
  map->inv[2][1] = shift_round(a[5], t);
  map->inv22 = shift_round(a[6], t);
}

namespace {

// Unit square onto the quad q (origin, +u, +v, opposite), 3 x 3 row-major, in doubles.
void square_to_quad(const Code2dPoint q[4], double h[9]) {
  const double x0 = q[0].x, y0 = q[0].y, x1 = q[1].x, y1 = q[1].y;
  const double x2 = q[2].x, y2 = q[2].y, x3 = q[3].x, y3 = q[3].y;
  const double d1x = x1 - x3, d1y = y1 - y3, d2x = x2 - x3, d2y = y2 - y3;
  const double sx = x0 - x1 + x3 - x2, sy = y0 - y1 + y3 - y2;
  double det = d1x * d2y - d2x * d1y;
  if (det == 0) det = 1e-12;
  const double g = (sx * d2y - d2x * sy) / det, k = (d1x * sy - sx * d1y) / det;
  const double m[9] = {x1 - x0 + g * x1, x2 - x0 + k * x2, x0,
                       y1 - y0 + g * y1, y2 - y0 + k * y2, y0,
                       g,                k,                1};
  for (int i = 0; i < 9; ++i) h[i] = m[i];
}

}  // namespace

// Built in doubles and scaled so that X, Y and W stay within 30 bits over the cell and a
// margin around it; fitting W to the cell rather than the symbol keeps its perspective
// terms precise.
void qr_mapping_from_points(QrRegionTransform* cell, const Code2dPoint grid[4],
                            const Code2dPoint image[4]) {
  // Relative to the first grid and image points.
  Code2dPoint g[4], im[4];
  for (int i = 0; i < 4; ++i) {
    g[i] = {grid[i].x - grid[0].x, grid[i].y - grid[0].y};
    im[i] = {image[i].x - image[0].x, image[i].y - image[0].y};
  }
  double a[9], b[9];
  square_to_quad(im, a);
  square_to_quad(g, b);
  // b^-1 by its adjugate (the scale drops out).
  const double bi[9] = {b[4] * b[8] - b[5] * b[7], b[2] * b[7] - b[1] * b[8], b[1] * b[5] - b[2] * b[4],
                        b[5] * b[6] - b[3] * b[8], b[0] * b[8] - b[2] * b[6], b[2] * b[3] - b[0] * b[5],
                        b[3] * b[7] - b[4] * b[6], b[1] * b[6] - b[0] * b[7], b[0] * b[4] - b[1] * b[3]};
  double h[9];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      h[3 * r + c] = a[3 * r] * bi[c] + a[3 * r + 1] * bi[3 + c] + a[3 * r + 2] * bi[6 + c];
  // Offsets reach the cell's span plus a few modules of extrapolation; points with
  // fraction bits are evaluated in 64 bits.
  int32_t span = 0;
  for (int i = 1; i < 4; ++i) {
    const int32_t ax = g[i].x < 0 ? -g[i].x : g[i].x, ay = g[i].y < 0 ? -g[i].y : g[i].y;
    span = ax > span ? ax : span;
    span = ay > span ? ay : span;
  }
  const double reach = span + 8.0;
  double peak = 0;
  for (int r = 0; r < 3; ++r) {
    const double bound = (h[3 * r] < 0 ? -h[3 * r] : h[3 * r]) * reach +
                         (h[3 * r + 1] < 0 ? -h[3 * r + 1] : h[3 * r + 1]) * reach +
                         (h[3 * r + 2] < 0 ? -h[3 * r + 2] : h[3 * r + 2]);
    peak = bound > peak ? bound : peak;
  }
  const double scale = peak > 0 ? static_cast<double>(1 << 30) / peak : 1.0;
  for (int i = 0; i < 9; ++i) {
    const double v = h[i] * scale;
    cell->w[i] = static_cast<int32_t>(v < 0 ? v - 0.5 : v + 0.5);
  }
  cell->w[9] = image[0].x;
  cell->w[10] = image[0].y;
  cell->w[11] = grid[0].x;
  cell->w[12] = grid[0].y;
}

bool qr_map_and_divide(Code2dPoint uv, Code2dPoint* out, const QrRegionTransform* cell, int32_t s,
                       CodeRecgTraceWord*) {
  if (s <= 0) return qr_transform_point(cell, uv.x, uv.y, &out->x, &out->y);
  s = s > 30 ? 30 : s;
  const int32_t* m = cell->w;
  const int64_t one = int64_t{1} << s;
  const int64_t du = int64_t{uv.x} - int64_t{m[11]} * one;
  const int64_t dv = int64_t{uv.y} - int64_t{m[12]} * one;
  const int64_t X = m[0] * du + m[1] * dv + m[2] * one;
  const int64_t Y = m[3] * du + m[4] * dv + m[5] * one;
  const int64_t W = m[6] * du + m[7] * dv + m[8] * one;
  divide(out, X, Y, W, m[9], m[10]);
  return W != 0;
}
