#include "grading/proc2/symverify_proc2_growth.h"

#include <math.h>
#include <stddef.h>

#include <algorithm>

#include "grading/analysis/symverify_fit.h"

namespace {

constexpr float kEps = 1.1920929e-07f;
// Fit points of a clock track: at most n - 1.
constexpr int32_t kMaxFitPoints = 30;

// Nearest integer, halves away from zero; false for a value that is not a
// number or lies beyond any image, so no conversion can overflow.
bool nearest(float v, int64_t* out) {
  if (!(v > -1.0e9f && v < 1.0e9f)) return false;
  *out = (int64_t)roundf(v);
  return true;
}

// The other coordinate of the line at t: y at x = t when stepping in x,
// x at y = t when stepping in y.
bool on_line(const ZRKSYMBOLVERIFY_LINE& l, bool x_steps, int64_t t, int64_t* out) {
  const float ft = (float)t;
  if (x_steps) return nearest(-(l.a * ft + l.c) / (l.b + kEps), out);
  return nearest(-(l.b * ft + l.c) / (l.a + kEps), out);
}

struct Plane {
  const uint8_t* p;
  uint32_t stride;
  int64_t w, h;
  bool inside(int64_t x, int64_t y) const { return x >= 0 && x < w && y >= 0 && y < h; }
  uint8_t at(int64_t x, int64_t y) const { return p[(size_t)y * stride + (size_t)x]; }
};

// Pixel of the line at step t, when it lies in the image.
bool line_pixel(const Plane& img, const ZRKSYMBOLVERIFY_LINE& l, bool x_steps, int64_t t,
                uint8_t* v) {
  int64_t o;
  if (!on_line(l, x_steps, t, &o)) return false;
  const int64_t x = x_steps ? t : o, y = x_steps ? o : t;
  if (!img.inside(x, y)) return false;
  *v = img.at(x, y);
  return true;
}

ZRK_POINT_F midpoint(ZRK_POINT_F a, ZRK_POINT_F b) {
  return ZRK_POINT_F{(a.x + b.x) / 2.0f, (a.y + b.y) / 2.0f};
}

// The step range [lo, hi] is cut to the image first so that a far point
// cannot make the walk long; steps outside are skipped anyway.
void clip(int64_t* lo, int64_t* hi, int64_t limit) {
  *lo = std::max<int64_t>(*lo, -1);
  *hi = std::min<int64_t>(*hi, limit);
}

struct Track {
  int32_t fit_r0, fit_c0, fit_dr, fit_dc;  // first fit cell and its step
  int32_t s0[2], s1[2], e0[2], e1[2];       // edge-point cell pairs (row, column)
  int32_t a[2], b[2];                       // scan cells
};

void growth_runs(const ZRK_POINT_F* grid, const uint8_t* image, uint32_t stride, ZRK_SIZE size,
                 const uint8_t* flags, float* out, const ZRKSYMBOLVERIFY_MODULE_GRID* mg,
                 const Track& tr) {
  if (grid == nullptr || image == nullptr || flags == nullptr || out == nullptr || mg == nullptr)
    return;
  const int32_t n = mg->n;
  if (n < 2 || n > kMaxFitPoints + 1) return;
  const int32_t side = n + 2;
  auto cell = [&](int32_t r, int32_t c) { return (size_t)r * (size_t)side + (size_t)c; };

  ZRK_POINT_F fit[kMaxFitPoints];
  int32_t used = 0;
  for (int32_t i = 0; i < n - 1; ++i) {
    const size_t at = cell(tr.fit_r0 + i * tr.fit_dr, tr.fit_c0 + i * tr.fit_dc);
    if (flags[at] != 0) fit[used++] = grid[at];
  }

  const ZRK_POINT_F s = midpoint(grid[cell(tr.s0[0], tr.s0[1])], grid[cell(tr.s1[0], tr.s1[1])]);
  const ZRK_POINT_F e = midpoint(grid[cell(tr.e0[0], tr.e0[1])], grid[cell(tr.e1[0], tr.e1[1])]);
  const float dx = roundf(e.x) - roundf(s.x), dy = roundf(e.y) - roundf(s.y);
  const float d = fabsf(dx) >= fabsf(dy) ? dx : dy;
  const float pitch2 = 2.0f * fabsf(d - 1.0f) / ((float)n + kEps);

  int64_t count = 0, total = 0;
  const ZRK_POINT_F pa = grid[cell(tr.a[0], tr.a[1])], pb = grid[cell(tr.b[0], tr.b[1])];
  int64_t ax, ay, bx, by;
  // Fewer than two fit points leave no line.
  if (used >= 2 && nearest(pa.x, &ax) && nearest(pa.y, &ay) && nearest(pb.x, &bx) &&
      nearest(pb.y, &by)) {
    ZRKSYMBOLVERIFY_LINE line;
    symverify_line_fit(fit, used, &line);
    const Plane img{image, stride, size.width, size.height};
    const bool x_steps = llabs(bx - ax) >= llabs(by - ay);
    int64_t lo = x_steps ? std::min(ax, bx) : std::min(ay, by);
    int64_t hi = x_steps ? std::max(ax, bx) : std::max(ay, by);
    clip(&lo, &hi, x_steps ? img.w : img.h);
    bool open = false;
    int64_t length = 0;
    for (int64_t t = lo; t < hi; ++t) {
      uint8_t p0, p1;
      if (!line_pixel(img, line, x_steps, t, &p0) || !line_pixel(img, line, x_steps, t + 1, &p1))
        continue;
      const bool low0 = p0 < 125, high0 = p0 > 125, low1 = p1 < 125, high1 = p1 > 125;
      if (low0 && high1) {
        open = true;
        length = 1;
      } else if (high0 && high1) {
        if (open) ++length;
      } else if (high0 && low1) {
        // A short run stays open until the next rise restarts it; a run of
        // two modules or more is damage (flipped background modules join
        // its neighbours), not growth.
        if (open && length >= 5 && (pitch2 < 5.0f || (float)length < pitch2)) {
          ++count;
          total += length;
          open = false;
        }
      }
    }
  }
  const float runs = (float)std::min<int64_t>(n / 2, count) + kEps;
  *out = ((float)total / runs / std::max(1.0f, pitch2) - 0.5f) / 0.15f;
}

}  // namespace

extern "C" {

void symverify_line_dark_fraction(const uint8_t* image, uint32_t stride, ZRK_SIZE size,
                                  const ZRK_POINT_F points[9], int32_t polarity, float* out) {
  if (out == nullptr) return;
  *out = 0.0f;
  if (image == nullptr || points == nullptr) return;
  ZRKSYMBOLVERIFY_LINE line;
  symverify_line_fit(points, 9, &line);
  const ZRK_POINT_F s = midpoint(points[0], points[1]);
  const ZRK_POINT_F e = midpoint(points[7], points[8]);
  int64_t sx, sy, ex, ey;
  if (!nearest(s.x, &sx) || !nearest(s.y, &sy) || !nearest(e.x, &ex) || !nearest(e.y, &ey))
    return;
  const Plane img{image, stride, size.width, size.height};
  const bool x_steps = llabs(ex - sx) >= llabs(ey - sy);
  int64_t lo, hi;
  if (x_steps) {
    lo = std::min(sx, ex);
    hi = std::max(sx, ex);
  } else {
    lo = std::min(sy, ey);
    const int64_t sum = sy + ey;
    hi = sum >= 0 ? sum / 2 : -((-sum + 1) / 2);  // floor
  }
  clip(&lo, &hi, x_steps ? img.w : img.h);
  int64_t total = 0, foreground = 0;
  for (int64_t t = lo; t <= hi; ++t) {
    uint8_t p;
    if (!line_pixel(img, line, x_steps, t, &p)) continue;
    ++total;
    foreground += (polarity == 0 ? p < 125 : p > 125) ? 1 : 0;
  }
  *out = (float)foreground / (float)std::max<int64_t>(total, 1);
}

void symverify_print_growth_runs_h(const ZRK_POINT_F* grid, const uint8_t* image, uint32_t stride,
                                   ZRK_SIZE size, const uint8_t* module_map,
                                   const uint8_t* flags, float* out,
                                   const ZRKSYMBOLVERIFY_MODULE_GRID* mg) {
  (void)module_map;
  if (mg == nullptr) return;
  const int32_t n = mg->n;
  // Top clock row: symbol row 0 is table row 1.
  const Track tr{1, 2, 0, 1, {1, 0}, {1, 1}, {1, n}, {1, n + 1}, {1, 0}, {1, n}};
  growth_runs(grid, image, stride, size, flags, out, mg, tr);
}

void symverify_print_growth_runs_v(const ZRK_POINT_F* grid, const uint8_t* image, uint32_t stride,
                                   ZRK_SIZE size, const uint8_t* module_map,
                                   const uint8_t* flags, float* out,
                                   const ZRKSYMBOLVERIFY_MODULE_GRID* mg) {
  (void)module_map;
  if (mg == nullptr) return;
  const int32_t n = mg->n;
  // Right clock column: symbol column n - 1 is table column n.
  const Track tr{1, n, 1, 0, {0, n}, {1, n}, {n, n}, {n + 1, n}, {1, n}, {n + 1, n}};
  growth_runs(grid, image, stride, size, flags, out, mg, tr);
}

}  // extern "C"
