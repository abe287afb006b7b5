// Far edges of the two timing borders, measured in the turned planes and
// checked against the driver's corners.
#include "grading/datamatrix/symverify_far_edge.h"

#include <float.h>
#include <math.h>
#include <string.h>

#include <algorithm>
#include <cmath>

#include "grading/analysis/symverify_fit.h"
#include "grading/datamatrix/symverify_module_grid.h"

namespace {

constexpr float kEps = 1.1920929e-07f;

inline float x_at(const float l[3], float y) { return -(l[1] * y + l[2]) / (l[0] + kEps); }
inline float y_at(const float l[3], float x) { return -(l[0] * x + l[2]) / (l[1] + kEps); }

// (m00 m01; m10 m11) (p - from) + to.
inline ZRK_POINT_F map(const float t[4], ZRK_POINT_F p, ZRK_POINT_F from, ZRK_POINT_F to) {
  const float x = p.x - from.x, y = p.y - from.y;
  return ZRK_POINT_F{t[0] * x + t[1] * y + to.x, t[2] * x + t[3] * y + to.y};
}

// Crossing of two lines; `fallback` when they are (nearly) parallel or the
// crossing is not finite.
inline ZRK_POINT_F cross(const float l[3], const float m[3], ZRK_POINT_F fallback) {
  const double det = (double)l[0] * m[1] - (double)l[1] * m[0];
  const double scale = fabs((double)l[0] * m[1]) + fabs((double)l[1] * m[0]);
  if (!(fabs(det) > 1e-6 * scale)) return fallback;
  const double x = ((double)l[1] * m[2] - (double)l[2] * m[1]) / det;
  const double y = ((double)l[2] * m[0] - (double)l[0] * m[2]) / det;
  if (!std::isfinite(x) || !std::isfinite(y)) return fallback;
  return ZRK_POINT_F{(float)x, (float)y};
}

// How far inside the first outer pixel of a band the symbol's edge lies. On
// an unturned plane (an exact copy) that is half a pixel; so it is on a turn
// too small to move any pixel of the plane by a hundredth of one, which is
// what finder edges fitted to an upright symbol give. A turned plane is
// interpolated and read above 200: its set areas shrink by 0.29 pixel, which
// leaves (255 - 200.5) / 255 of a pixel.
inline float edge_inset(const float m[4], int32_t side) {
  const float most = 0.01f / (float)side;
  return m[0] > 0.0f && fabsf(m[1]) < most && fabsf(m[2]) < most ? 0.5f
                                                                   : (255.0f - 200.5f) / 255.0f;
}

inline bool crosses(uint8_t p, uint8_t q) { return (p > 200) != (q > 200); }

struct Plane {
  const uint8_t* data;
  int32_t stride;
  int32_t width;
  int32_t height;
  uint8_t at(int64_t x, int64_t y) const { return data[y * stride + x]; }
};

// Pixels (x0 + k dx, y0 + k dy), k = 0 .. len - 1, all inside the plane.
struct Run {
  int64_t x0, y0, dx, dy, len;
};

// The part of the pixels from `from` to `to` (inclusive) of one column
// (vertical) or row that lies on the plane.
Run clip(const Plane& p, bool vertical, int64_t fixed, int64_t from, int64_t to) {
  const int64_t limit = vertical ? p.height : p.width;
  const int64_t across = vertical ? p.width : p.height;
  if (fixed < 0 || fixed >= across) return Run{0, 0, 0, 0, 0};
  from = std::max<int64_t>(from, 0);
  to = std::min<int64_t>(to, limit - 1);
  const int64_t len = to >= from ? to - from + 1 : 0;
  return vertical ? Run{fixed, from, 0, 1, len} : Run{from, fixed, 1, 0, len};
}

// Module-size shift from the set pixels and the transitions (at least gap + 1
// pixels apart) along the run, or `fallback` when none was counted.
int32_t run_shift(const Plane& p, const Run& r, int32_t gap, int32_t modules, float span,
                  int32_t fallback) {
  int64_t set = 0, counted = 0, last = 0;
  bool seen = false;
  for (int64_t k = 0; k < r.len; ++k) {
    const uint8_t v = p.at(r.x0 + k * r.dx, r.y0 + k * r.dy);
    set += v == 255 ? 1 : 0;
    if (k + 1 >= r.len || !crosses(v, p.at(r.x0 + (k + 1) * r.dx, r.y0 + (k + 1) * r.dy)))
      continue;
    if (!seen) {
      seen = true;
      last = k;
    } else if (k - last > gap) {
      ++counted;
      last = k;
    }
  }
  const int64_t divisor = std::min<int64_t>(modules, counted);
  if (divisor < 1) return fallback;
  int32_t run = symverify_rnd((double)((float)set / (float)divisor));
  const float cap = 0.375f * span / (float)modules;
  if ((float)run > cap) run = symverify_rnd(cap);
  return std::max(run - 2, 3);
}

// One fitted line of a band, if it has more than 10 points.
bool fit_band(ZRK_POINT* points, int32_t n, const ZRKSYMBOLVERIFY_MEASURE_LAYOUT& l,
              float line[3]) {
  if (n <= 10) return false;
  symverify_line_fit_robust(points, n, line, l.fit_histogram, l.edge_distances);
  return true;
}

// A far side's outline is the envelope of its dark modules: the smoothing
// rounds their corners, so a fit through every point (an exact rendering's
// included) lies a pixel or more inside. Refits the points of the whole band
// that lie no more than half a pixel inside the line (nor 2 pixels outside
// it, where the robust fit found the strays) until none drops out; (ox, oy)
// points outwards.
void fit_envelope(ZRK_POINT* points, int32_t n, float ox, float oy, float line[3]) {
  for (int32_t round = 0; round < 4; ++round) {
    const float norm = sqrtf(line[0] * line[0] + line[1] * line[1]);
    if (!(norm > 0.0f) || !std::isfinite(norm)) return;
    const float sign = line[0] * ox + line[1] * oy < 0.0f ? -1.0f : 1.0f;
    int32_t kept = 0;
    for (int32_t i = 0; i < n; ++i) {
      const float d =
          sign * (line[0] * (float)points[i].x + line[1] * (float)points[i].y + line[2]) / norm;
      if (d >= -0.5f && d <= 2.0f) points[kept++] = points[i];
    }
    if (kept <= 10) return;
    ZRKSYMBOLVERIFY_LINE fit;
    symverify_line_fit_int(points, kept, &fit);
    line[0] = fit.a;
    line[1] = fit.b;
    line[2] = fit.c;
    if (kept == n) return;
    n = kept;
  }
}

// Moves a fitted far line of a turned plane (to: its map into the grey
// region) onto the grey steps of the lines across it, lines `from` ..
// `to_line` (rows when the line is mostly vertical): the steps' distances
// outwards along the unit (ox, oy) are fitted as a straight function of the
// line, twice more through those within half and a quarter pixel of the
// fit. Lines through a clear module hold no step; one through a module's
// end sees its partial levels on both sides, so its step stays in place.
// Without more than 10 steps in a pass the line stays as it was.
void to_grey_steps(const SYMVERIFY_GREY_VIEW* g, const float to[4], int32_t from,
                   int32_t to_line, bool rows, float ox, float oy, float m, float* scratch,
                   int32_t capacity, float line[3]) {
  const int32_t half = capacity / 2;
  float* at = scratch + half;  // the line of each step
  int32_t n = 0;
  for (int32_t k = from; k <= to_line && n < half; ++k) {
    const ZRK_POINT_F p = rows ? ZRK_POINT_F{x_at(line, (float)k), (float)k}
                               : ZRK_POINT_F{(float)k, y_at(line, (float)k)};
    const float t = symverify_grey_step(g, to, ZRK_POINT_F{p.x - 0.5f * ox, p.y - 0.5f * oy},
                                        ZRK_POINT_F{ox, oy}, m);
    if (!std::isfinite(t)) continue;
    scratch[n] = t - 0.5f;
    at[n++] = (float)k;
  }
  // d = alpha + beta k, k taken about the band's middle.
  const float mid = 0.5f * ((float)from + (float)to_line);
  float alpha = 0.0f, beta = 0.0f;
  bool fitted = false;
  for (float window : {FLT_MAX, 0.5f, 0.25f}) {
    double s1 = 0, sk = 0, sd = 0, skk = 0, skd = 0;
    for (int32_t i = 0; i < n; ++i) {
      const float k = at[i] - mid;
      if (fitted && !(fabsf(scratch[i] - (alpha + beta * k)) <= window)) continue;
      s1 += 1;
      sk += k;
      sd += scratch[i];
      skk += (double)k * k;
      skd += (double)k * scratch[i];
    }
    const double det = s1 * skk - sk * sk;
    if (s1 <= 10 || !(det > 0)) break;
    alpha = (float)((sd * skk - sk * skd) / det);
    beta = (float)((s1 * skd - sk * sd) / det);
    fitted = true;
  }
  if (!fitted || !std::isfinite(alpha) || !std::isfinite(beta) || fabsf(alpha) > 1.5f) return;
  // The line moved by alpha + beta (k - mid) along (ox, oy).
  alpha -= beta * mid;
  if (rows)
    line[1] -= line[0] * ox * beta;
  else
    line[0] -= line[1] * oy * beta;
  line[2] -= (line[0] * ox + line[1] * oy) * alpha;
}

}  // namespace

extern "C" void symverify_corner_line(ZRK_POINT p, ZRK_POINT q, ZRK_POINT_F origin,
                                      ZRK_POINT_F centre, const float r[4],
                                      const float reference[3], int32_t flag, float* distance,
                                      float line[3]) {
  if (r == nullptr || reference == nullptr || distance == nullptr || line == nullptr) return;
  const ZRK_POINT_F u = map(r, ZRK_POINT_F{(float)p.x, (float)p.y}, origin, centre);
  const ZRK_POINT_F v = map(r, ZRK_POINT_F{(float)q.x, (float)q.y}, origin, centre);
  if (u.x == v.x) {
    line[0] = 1.0f;
    line[1] = 0.0f;
    line[2] = -u.x;
  } else {
    const float k = (u.y - v.y) / ((u.x - v.x) + kEps);
    line[0] = k;
    line[1] = -1.0f;
    line[2] = u.y - k * u.x;
  }
  if (flag < 1) {
    *distance = FLT_MAX;
    return;
  }
  const float a = reference[0], b = reference[1], c = reference[2];
  float du, dv;
  if (fabsf(u.x - v.x) <= fabsf(u.y - v.y)) {
    du = fabsf((-b * u.y - c) / (a + kEps) - u.x);
    dv = fabsf((-b * v.y - c) / (a + kEps) - v.x);
  } else {
    du = fabsf((-a * u.x - c) / (b + kEps) - u.y);
    dv = fabsf((-a * v.x - c) / (b + kEps) - v.y);
  }
  *distance = std::max(du, dv);
}

extern "C" void symverify_line_fit_robust(ZRK_POINT* points, int32_t n, float line[3],
                                          uint32_t* histogram, float* distances) {
  if (points == nullptr || line == nullptr || histogram == nullptr || distances == nullptr ||
      n < 2)
    return;
  memset(histogram, 0, SYMVERIFY_FIT_BINS * sizeof(uint32_t));
  ZRKSYMBOLVERIFY_LINE fit;
  symverify_line_fit_int(points, n, &fit);
  const float norm = sqrtf(fit.a * fit.a + fit.b * fit.b) + kEps;
  int64_t over = 0;
  for (int32_t i = 0; i < n; ++i) {
    const float d = fabsf(fit.a * (float)points[i].x + fit.b * (float)points[i].y + fit.c) / norm;
    distances[i] = d;
    const int32_t bin = symverify_rnd(5.0f * d);  // NaN lands far below 0
    if (bin >= 0 && bin < SYMVERIFY_FIT_BINS)
      ++histogram[bin];
    else
      ++over;
  }
  // Threshold below the worst quarter of the residuals.
  float limit = 0.0f;
  int64_t sum = over;
  for (int32_t bin = SYMVERIFY_FIT_BINS - 1; bin >= 0; --bin) {
    sum += histogram[bin];
    if ((float)sum / (float)n > 0.25f) {
      limit = (float)(bin + 1) / 5.0f;
      break;
    }
  }
  int32_t kept = 0;
  for (int32_t i = 0; i < n; ++i)
    if (distances[i] < limit) points[kept++] = points[i];
  // Too few survivors for a line: the first fit stands.
  if (kept >= 2) symverify_line_fit_int(points, kept, &fit);
  line[0] = fit.a;
  line[1] = fit.b;
  line[2] = fit.c;
}

extern "C" void symverify_measure_far_edges(
    const uint8_t* plane_1, const uint8_t* plane_2, int32_t stride, ZRK_SIZE plane_size,
    ZRK_POINT centre, ZRK_POINT_F corner, int32_t modules, float len_12, float len_23,
    const ZRK_POINT corners_in[4], const float m1[4], const float m2[4], const float line_1[3],
    const float line_2[3], int32_t mode, const ZRKSYMBOLVERIFY_TIMING_ROW* row_1,
    const ZRKSYMBOLVERIFY_TIMING_ROW* row_2, int32_t valid, float far_1[3], float far_2[3],
    float m21[4], float m12[4], int32_t* success, ZRK_POINT_F corners[4],
    const ZRKSYMBOLVERIFY_MEASURE_LAYOUT* layout, const SYMVERIFY_GREY_VIEW* grey, int32_t* shift_2,
    int32_t* shift_1) {
  if (success == nullptr) return;
  *success = 0;
  if (plane_1 == nullptr || plane_2 == nullptr || corners_in == nullptr || m1 == nullptr ||
      m2 == nullptr || line_1 == nullptr || line_2 == nullptr || row_1 == nullptr ||
      row_2 == nullptr || far_1 == nullptr || far_2 == nullptr || m21 == nullptr ||
      m12 == nullptr || corners == nullptr || layout == nullptr || shift_2 == nullptr ||
      shift_1 == nullptr)
    return;
  const ZRKSYMBOLVERIFY_MEASURE_LAYOUT& l = *layout;
  if (l.points == nullptr || l.fit_histogram == nullptr || l.edge_distances == nullptr ||
      l.pivots == nullptr)
    return;
  const int32_t pw = plane_size.width, ph = plane_size.height;
  if (pw < 2 || ph < 2 || stride < pw) return;
  *success = 1;

  // 1. Inverses and the two frame changes.
  float inv1[4], inv2[4];
  memcpy(inv1, m1, sizeof(inv1));
  memcpy(inv2, m2, sizeof(inv2));
  symverify_invert_matrix(inv1, 2, ZRK_SIZE{2, 2}, l.pivots);
  symverify_invert_matrix(inv2, 2, ZRK_SIZE{2, 2}, l.pivots);
  symverify_mat_mul(m2, 2, 2, inv1, 2, m21, 2, ZRK_SIZE{2, 2});
  symverify_mat_mul(m1, 2, 2, inv2, 2, m12, 2, ZRK_SIZE{2, 2});

  const float mx = (float)centre.x, my = (float)centre.y;
  const ZRK_POINT_F mid = {mx, my};
  const float n2 = 2.0f * (float)modules;
  const float m_12 = len_12 / (float)modules, m_23 = len_23 / (float)modules;
  // Far lines are moved from the symbol's edge to the middle of the timing
  // modules, half a module in.
  const float half_23 = len_23 / n2;
  const int32_t fallback = symverify_rnd(half_23);
  const ZRK_POINT p1 = corners_in[1], p2 = corners_in[2], p3 = corners_in[3];
  const Plane pl1 = {plane_1, stride, pw, ph}, pl2 = {plane_2, stride, pw, ph};
  ZRK_POINT* pts = l.points;
  const float zero[3] = {0.0f, 0.0f, 0.0f};

  // 2. The far ends of the finder edges, each in the other frame.
  const float yb1 = my - row_1->distance_b;
  const float y12 = symverify_map_about(m21, mid, ZRK_POINT_F{x_at(line_1, yb1), yb1}).y;
  const float xb2 = mx + row_2->distance_b;
  const float x21 = symverify_map_about(m12, mid, ZRK_POINT_F{xb2, y_at(line_2, xb2)}).x;

  // 3. Side 2: rows of plane 2 across the vertical timing border, each
  // walked inwards from the outside to its first transition.
  float fit2[3];
  bool fitted2 = false;
  const float xa2 = mx + row_2->distance_a;
  const float ya = y_at(line_2, xa2), yb = y_at(line_2, xb2);
  if (valid) {
    const int32_t bottom = symverify_rnd(std::min(yb, ya));
    const int32_t top = symverify_rnd(std::min(y12 + ya - my, y12 + yb - my));
    int32_t left, right;
    if (fabsf(xa2 - xb2) < m_12) {
      left = symverify_rnd(xa2 - m_12 / 2.0f);
      right = symverify_rnd(xb2 + m_12 / 2.0f);
    } else {
      left = symverify_rnd(xa2);
      right = symverify_rnd(xb2);
    }
    if (top < 1 || bottom <= top || bottom >= ph || left < 1 || right <= left || right >= pw) {
      *success = 0;
      return;
    }
    auto collect = [&] {
      int32_t n = 0;
      for (int32_t r = top; r <= bottom; ++r)
        for (int32_t x = right; x >= left; --x)
          if (crosses(pl2.at(x, r), pl2.at(x - 1, r))) {
            pts[n++] = ZRK_POINT{x, r};
            break;
          }
      return n;
    };
    int32_t n = collect();
    fitted2 = fit_band(pts, n, l, fit2);
    if (fitted2) fit_envelope(pts, collect(), 1.0f, 0.0f, fit2);
    // Points are the outer pixels; the edge lies a little further in.
    if (fitted2) fit2[2] += edge_inset(m2, pw) * fit2[0];
    if (fitted2 && grey != nullptr)
      to_grey_steps(grey, grey->to_region_2, top, bottom, true, 1.0f, 0.0f, m_12,
                    l.edge_distances, pw, fit2);
  }

  // 4, 5. Measured line or the driver's side, and the inward shift.
  const ZRK_POINT_F origin = corner;
  float delta2, side2[3];
  symverify_corner_line(p2, p1, origin, mid, m2, fitted2 ? fit2 : zero, valid, &delta2, side2);
  const bool use2 = fitted2 && (mode == 1 || 2.0f * delta2 <= 0.8f * m_23);
  const float* chosen2 = use2 ? fit2 : side2;
  int32_t s2 = fallback;
  float in2 = half_23;
  if (use2 && mode == 1) {
    const Run r = clip(pl2, true, (int64_t)symverify_rnd(xa2) - 3,
                       symverify_rnd(y12 + ya - my), (int64_t)symverify_rnd(ya) + 9);
    s2 = run_shift(pl2, r, 4, modules, my - y12, fallback);
    in2 = (float)s2;
  } else if (use2) {
    in2 = (my - y12) / n2;
    s2 = symverify_rnd(in2);
  }
  if (!std::isfinite(in2)) in2 = (float)s2;

  // 6.
  far_2[0] = chosen2[0];
  far_2[1] = chosen2[1];
  far_2[2] = chosen2[2] + in2 * chosen2[0];
  *shift_2 = s2;
  // The far line meets the other finder edge, which need not be square to
  // the axis (keystone).
  corners[3] = map(inv2, cross(chosen2, line_2, ZRK_POINT_F{x_at(chosen2, my), my}), mid, origin);

  // 7. Side 1: columns of plane 1 across the horizontal timing border,
  // walked downwards from the outside.
  float fit1[3];
  bool fitted1 = false;
  const float ya1 = my - row_1->distance_a;
  const float xa = x_at(line_1, ya1), xb = x_at(line_1, yb1);
  if (valid) {
    const int32_t start = symverify_rnd(std::min(xb, xa));
    const int32_t end = symverify_rnd(std::min(x21 + xa - mx, x21 + xb - mx));
    int32_t bottom, top;
    if (fabsf(ya1 - yb1) < m_23) {
      bottom = symverify_rnd(ya1 + m_23 / 2.0f);
      top = symverify_rnd(yb1 - m_23 / 2.0f);
    } else {
      bottom = symverify_rnd(ya1);
      top = symverify_rnd(yb1);
    }
    if (top < 1 || bottom <= top || bottom >= ph || start < 1 || end <= start || end >= pw) {
      *success = 0;
      return;
    }
    // Each pair needs the row below it on the plane.
    const int32_t last = std::min(bottom, ph - 2);
    auto collect = [&] {
      int32_t n = 0;
      for (int32_t x = end; x >= start; --x)
        for (int32_t y = top; y <= last; ++y)
          if (crosses(pl1.at(x, y), pl1.at(x, y + 1))) {
            pts[n++] = ZRK_POINT{x, y};
            break;
          }
      return n;
    };
    int32_t n = collect();
    fitted1 = fit_band(pts, n, l, fit1);
    if (fitted1) fit_envelope(pts, collect(), 0.0f, -1.0f, fit1);
    if (fitted1) fit1[2] -= edge_inset(m1, pw) * fit1[1];
    if (fitted1 && grey != nullptr)
      to_grey_steps(grey, grey->to_region_1, start, end, false, 0.0f, -1.0f, m_23,
                    l.edge_distances, pw, fit1);
  }

  // 8.
  float delta1, side1[3];
  symverify_corner_line(p2, p3, origin, mid, m1, fitted1 ? fit1 : zero, valid, &delta1, side1);
  const bool use1 = fitted1 && (mode == 1 || 2.0f * delta1 <= 0.8f * m_12);
  const float* chosen1 = use1 ? fit1 : side1;
  int32_t s1 = fallback;
  float in1 = half_23;
  if (use1 && mode == 1) {
    const Run r = clip(pl1, false, (int64_t)symverify_rnd(ya1) + 3,
                       (int64_t)symverify_rnd(xa) - 10, (int64_t)symverify_rnd(x21 + xa - mx) - 1);
    s1 = run_shift(pl1, r, 5, modules, x21 - mx, fallback);
    in1 = (float)s1;
  } else if (use1) {
    in1 = (x21 - mx) / n2;
    s1 = symverify_rnd(in1);
  }
  if (!std::isfinite(in1)) in1 = (float)s1;

  // 9.
  far_1[0] = chosen1[0];
  far_1[1] = chosen1[1];
  far_1[2] = chosen1[2] - in1 * chosen1[1];
  *shift_1 = s1;
  corners[1] = map(inv1, cross(chosen1, line_1, ZRK_POINT_F{mx, y_at(chosen1, mx)}), mid, origin);

  // 10. Corner 2: the two chosen lines crossed in frame 2.
  float carried[3];
  symverify_carry_line_h(chosen1, m21, mid, carried);
  const float k = carried[0], q = carried[2];
  const float a2 = chosen2[0], b2 = chosen2[1], c2 = chosen2[2];
  const float den = a2 + b2 * k;
  const ZRK_POINT_F x2 = {-(c2 + b2 * q) / den, (q * a2 - k * c2) / den};
  corners[2] = map(inv2, x2, mid, origin);
}
