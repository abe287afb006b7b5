// Timing-border estimation: transition profiles parallel to each finder edge
// in a turned copy of the region, and the line where they collapse.
#include "grading/datamatrix/symverify_timing_border.h"

#include <math.h>
#include <string.h>

#include <algorithm>

#include "grading/analysis/symverify_sort.h"
#include "grading/datamatrix/symverify_module_grid.h"
#include "imaging/leaf/zrkprepro_leaf_geom.h"

namespace {

constexpr float kEps = 1.1920929e-07f;
constexpr float kPi = 3.14159265358979f;
// Sides beyond this would overflow the 2M x 2M plane arithmetic.
constexpr int32_t kMaxSide = 1 << 28;

inline float clamp_unit(float v) { return std::min(1.0f, std::max(-1.0f, v)); }

// Angle of the frame whose cosine and sine are (c, s). The pair is only
// nearly unit length, so the inverse functions get it clamped.
float frame_angle(float c, float s) {
  if ((c >= 0.0f && s > 0.0f) || (c < 0.0f && s >= 0.0f)) return acosf(clamp_unit(c));
  if (c <= 0.0f && s < 0.0f) return kPi - asinf(clamp_unit(s));
  if (c > 0.0f && s <= 0.0f) return asinf(clamp_unit(s));
  return 0.0f;
}

inline float dist(ZRK_POINT_F a, ZRK_POINT_F b) {
  const float dx = a.x - b.x, dy = a.y - b.y;
  return sqrtf(dx * dx + dy * dy);
}

// Far end first.
void order_ends(ZRKSYMBOLVERIFY_SEGMENT* e, ZRK_POINT_F c) {
  if (dist(e->p, c) <= dist(e->q, c)) std::swap(e->p, e->q);
}

inline bool crosses(uint8_t p, uint8_t q) { return ((int32_t)p - 200) * ((int32_t)q - 200) < 0; }

// Square plane of side `side` holding the transition test of both scans.
struct Plane {
  const uint8_t* data;
  int64_t side;
  bool inside(int64_t v) const { return v >= 6 && v <= side - 6; }
  // Pairs (x, x + 1), x = from .. to, on row y.
  int32_t row_crossings(int64_t y, int64_t from, int64_t to) const {
    const uint8_t* r = data + y * side;
    int32_t n = 0;
    for (int64_t x = from; x <= to; ++x) n += crosses(r[x], r[x + 1]) ? 1 : 0;
    return n;
  }
  // Pairs (y, y + 1), y = from .. to, in column x.
  int32_t column_crossings(int64_t x, int64_t from, int64_t to) const {
    int32_t n = 0;
    for (int64_t y = from; y <= to; ++y)
      n += crosses(data[y * side + x], data[(y + 1) * side + x]) ? 1 : 0;
    return n;
  }
};

// One line of a profile.
inline void store_line(int64_t i, int32_t crossings, float l, int64_t span, float t, float* rates,
                       float* distances, int32_t* counts) {
  if (i < SYMVERIFY_TIMING_COUNT_LINES) counts[i] = crossings;
  // A line without crossings rates 0 also where its span is empty.
  rates[i] = crossings == 0 ? 0.0f : (float)crossings * l / (float)span;
  distances[i] = (float)i + t;
}

// Region point relative to the centred copy's centre, turned by (c, -s, s, c).
inline ZRK_POINT_F to_frame(ZRK_POINT_F p, float ox, float oy, float c, float s, float m) {
  const float x = p.x + ox, y = p.y + oy;
  return ZRK_POINT_F{c * x - s * y + m, s * x + c * y + m};
}

}  // namespace

extern "C" void symverify_rotate_plane(const uint8_t* src, int32_t src_stride, ZRK_SIZE src_size,
                                       uint8_t* dst, int32_t dst_stride, ZRK_SIZE dst_size,
                                       float angle, ZRK_POINT centre, uint8_t fill, int32_t mode) {
  if (src == nullptr || dst == nullptr) return;
  const int32_t sw = src_size.width, sh = src_size.height;
  const int32_t dw = dst_size.width, dh = dst_size.height;
  if (sw < 1 || sh < 1 || dw < 1 || dh < 1 || src_stride < sw || dst_stride < dw) return;
  const float c = cosf(angle), s = sinf(angle);
  const float cx = (float)centre.x, cy = (float)centre.y;
  const float u0 = (float)dw * cx / (float)sw, v0 = (float)dh * cy / (float)sh;
  const float xmax = (float)(sw - 1), ymax = (float)(sh - 1);
  for (int32_t y = 0; y < dh; ++y) {
    uint8_t* row = dst + (int64_t)y * dst_stride;
    const float v = (float)y - v0;
    for (int32_t x = 0; x < dw; ++x) {
      const float u = (float)x - u0;
      const float sx = c * u + s * v + cx, sy = c * v - s * u + cy;
      if (!(sx >= 0.0f && sx <= xmax && sy >= 0.0f && sy <= ymax)) {
        row[x] = fill;
        continue;
      }
      row[x] = mode == 1   ? zrkprepro_sample_nearest(src, src_stride, src_size, sx, sy)
               : mode == 4 ? zrkprepro_sample_bicubic(src, src_stride, src_size, sx, sy)
                           : zrkprepro_sample_bilinear(src, src_stride, src_size, sx, sy);
    }
  }
}

extern "C" void symverify_pick_timing_row(float* rates, const int32_t* counts,
                                          const float* distances, int32_t n, float expected,
                                          int32_t modules, int32_t module_override,
                                          ZRKSYMBOLVERIFY_TIMING_ROW* record, int32_t* count) {
  if (count == nullptr) return;
  *count = 0;
  if (rates == nullptr || counts == nullptr || distances == nullptr || record == nullptr) return;
  // The median window needs seven lines; a shorter profile has no border.
  if (n < 7) return;
  const float t = module_override != 0 ? 1.5f * expected / (float)modules
                                       : expected / (float)modules;
  const float lo = expected - t, hi = expected + t;

  float window[7];
  for (int32_t i = 3; i <= n - 5; ++i) {
    memcpy(window, rates + i - 3, sizeof(window));
    symverify_sort_floats(window, 7);
    rates[i] = window[3];
  }
  memcpy(window, rates, sizeof(window));
  symverify_sort_floats(window, 7);
  rates[0] = rates[1] = rates[2] = window[3];

  // Collapses closer than 6 lines to the opening line of the last record
  // extend it; the record with the highest rate before its collapse wins,
  // the later one on ties.
  ZRKSYMBOLVERIFY_TIMING_ROW last{}, best{};
  int32_t records = 0;
  for (int32_t i = 0; i + 2 < n; ++i) {
    const float a = rates[i], b = rates[i + 2];
    if (!(b < a && std::max(b - 1.0f, 0.0f) < 0.15f * a)) continue;
    if (!(lo < distances[i] && distances[i] < hi)) continue;
    if (records > 0 && i - last.line_a < 6) {
      last.rate_b = b;
      last.line_b = i + 2;
      last.distance_b = distances[i + 2];
      continue;
    }
    if (records == 1 || (records > 1 && last.rate_a >= best.rate_a)) best = last;
    last = ZRKSYMBOLVERIFY_TIMING_ROW{a, i, distances[i], b, i + 2, distances[i + 2]};
    ++records;
  }
  if (records == 0) return;
  if (records == 1 || last.rate_a >= best.rate_a) best = last;

  // A collapse line with few transitions is a damaged track line: move the
  // record back to the nearest line that still has the track's transitions.
  const int32_t i0 = best.line_a;
  if (i0 < SYMVERIFY_TIMING_COUNT_LINES - 1 && counts[i0] < 7) {
    int32_t j = i0 + 1;
    while (j >= 1 && counts[j] <= 7) --j;
    if (j >= 1 && j <= i0 - 2)
      best = ZRKSYMBOLVERIFY_TIMING_ROW{rates[j],     j,         distances[j],
                                        rates[j + 2], j + 2,     distances[j + 2]};
  }
  *record = best;
  *count = 1;
}

extern "C" void symverify_find_timing_borders(
    const uint8_t* region, int32_t stride, ZRK_SIZE size, float v1, float v2, int32_t modules,
    float t, int32_t module_override, ZRKSYMBOLVERIFY_SEGMENT* edge_a,
    ZRKSYMBOLVERIFY_SEGMENT* edge_b, float matrix_1[4], float matrix_2[4], ZRK_POINT_F* corner,
    float line_1[3], float line_2[3], ZRKSYMBOLVERIFY_TIMING_ROW* row_1,
    ZRKSYMBOLVERIFY_TIMING_ROW* row_2, int32_t* count,
    const ZRKSYMBOLVERIFY_MEASURE_LAYOUT* layout) {
  if (region == nullptr || edge_a == nullptr || edge_b == nullptr || matrix_1 == nullptr ||
      matrix_2 == nullptr || corner == nullptr || line_1 == nullptr || line_2 == nullptr ||
      row_1 == nullptr || row_2 == nullptr || count == nullptr || layout == nullptr)
    return;
  const int32_t w = size.width, h = size.height;
  if (w < 1 || h < 1 || stride < w || w > kMaxSide || h > kMaxSide) return;
  const ZRKSYMBOLVERIFY_MEASURE_LAYOUT& l = *layout;
  if (l.rates_1 == nullptr || l.distances_1 == nullptr || l.rates_2 == nullptr ||
      l.distances_2 == nullptr || l.rotated_1 == nullptr || l.rotated_2 == nullptr ||
      l.centred == nullptr)
    return;

  // 1. Corner of the two edge lines.
  const float la[3] = {edge_a->a, edge_a->b, edge_a->c};
  const float lb[3] = {edge_b->a, edge_b->b, edge_b->c};
  const ZRK_POINT_F c0 = symverify_cross_lines(la, lb);
  *corner = c0;
  if (!(c0.x >= 0.0f && c0.y >= 0.0f && c0.x < (float)w && c0.y < (float)h)) return;

  // 2. Far ends first.
  order_ends(edge_a, c0);
  order_ends(edge_b, c0);
  const float len = std::max(dist(edge_a->p, c0), dist(edge_b->p, c0));

  // 3. Frame 1 turns one edge onto the +x axis, chosen so that the other
  // edge points up (towards lower y) in it.
  auto direction = [&](ZRK_POINT_F p, float* c, float* s) {
    const float dx = p.x - c0.x, dy = p.y - c0.y;
    const float n = sqrtf(dx * dx + dy * dy) + kEps;
    *c = dx / n;
    *s = -dy / n;
    const float r = *c * *c + *s * *s;
    *c /= r;
    *s /= r;
  };
  float c1, s1;
  direction(edge_a->p, &c1, &s1);
  const ZRKSYMBOLVERIFY_SEGMENT* first = edge_a;
  const ZRKSYMBOLVERIFY_SEGMENT* other = edge_b;
  if (s1 * (edge_b->p.x - c0.x) + c1 * (edge_b->p.y - c0.y) > 0.0f) {
    direction(edge_b->p, &c1, &s1);
    first = edge_b;
    other = edge_a;
  }

  // 4. Centred copy: the rounded corner at (M, M) of a 2M x 2M plane.
  const int32_t m = std::max(w, h);
  const int64_t side = 2 * (int64_t)m;
  const float mf = (float)m;
  const int32_t ox = m - symverify_rnd(c0.x), oy = m - symverify_rnd(c0.y);
  memset(l.centred, 0, (size_t)(side * side));
  const int64_t columns = std::min<int64_t>(w, side - ox);
  for (int32_t y = 0; y < h && y + oy < side; ++y)
    memcpy(l.centred + (y + oy) * side + ox, region + (int64_t)y * stride, (size_t)columns);
  const ZRK_SIZE plane_size = {(int32_t)side, (int32_t)side};
  const ZRK_POINT centre = {m, m};
  const float fox = (float)(ox - m), foy = (float)(oy - m);

  // 5. Plane 1.
  symverify_rotate_plane(l.centred, (int32_t)side, plane_size, l.rotated_1, (int32_t)side,
                         plane_size, frame_angle(c1, s1), centre, 0, 2);
  matrix_1[0] = c1;
  matrix_1[1] = -s1;
  matrix_1[2] = s1;
  matrix_1[3] = c1;

  // 6. The other edge in frame 1.
  const ZRK_POINT_F f1 = to_frame(other->p, fox, foy, c1, s1, mf);
  if (fabsf(f1.x - mf) <= kEps) {
    line_1[0] = 1.0f;
    line_1[1] = 0.0f;
    line_1[2] = -f1.x;
  } else {
    const float k = (f1.y - mf) / ((f1.x - mf) + kEps);
    line_1[0] = k;
    line_1[1] = -1.0f;
    line_1[2] = mf - mf * k;
  }

  // 7. Bisector between the axis and line 1 (y = beta x + q).
  float beta, q;
  {
    const float dx = f1.x - mf, dy = f1.y - mf;
    const float n = sqrtf(dx * dx + dy * dy) + kEps;
    beta = (dy / n) / (dx / n + 1.0f + kEps);
    q = mf - mf * beta;
  }

  // Profiles are bounded by their distance arrays (h lines).
  const int64_t capacity = h;
  int32_t counts[SYMVERIFY_TIMING_COUNT_LINES];

  // 8. Scan 1: rows away from the axis, between line 1 and the bisector.
  const Plane p1 = {l.rotated_1, side};
  memset(counts, 0, sizeof(counts));
  int32_t n1 = 0;
  {
    const int64_t y0 = symverify_rnd(mf - t);
    for (int64_t i = 0; i < capacity; ++i) {
      const int64_t y = y0 - i;
      const float fy = (float)y;
      const int64_t x1 = symverify_rnd(-(line_1[1] * fy + line_1[2]) / (line_1[0] + kEps));
      const int64_t x2 = symverify_rnd((fy - q) / (beta + kEps));
      if (!p1.inside(x1) || !p1.inside(x2) || !p1.inside(y)) break;
      if ((float)(x2 - x1) >= 1.5f * len) break;
      const int32_t n = p1.row_crossings(y, x1 + 1, x2 - 1);
      store_line(i, n, len, x2 - x1, t, l.rates_1, l.distances_1, counts);
      n1 = (int32_t)(i + 1);
    }
  }

  // 9. Without a border in profile 1 frame 2 is made all the same: the far
  // edges then measure from the corners in both frames.
  ZRKSYMBOLVERIFY_TIMING_ROW r1{}, r2{};
  int32_t k1 = 0, k2 = 0;
  symverify_pick_timing_row(l.rates_1, counts, l.distances_1, n1, v1, modules, module_override,
                            &r1, &k1);

  // 10. Frame 2 turns the other edge onto the -y axis.
  float c2, s2;
  {
    const float dx = other->p.x - c0.x, dy = other->p.y - c0.y;
    const float n = sqrtf(dx * dx + dy * dy) + kEps;
    c2 = -dy / n;
    s2 = -dx / n;
  }
  symverify_rotate_plane(l.centred, (int32_t)side, plane_size, l.rotated_2, (int32_t)side,
                         plane_size, frame_angle(c2, s2), centre, 0, 2);
  matrix_2[0] = c2;
  matrix_2[1] = -s2;
  matrix_2[2] = s2;
  matrix_2[3] = c2;

  // 11. The frame-1 edge in frame 2.
  const ZRK_POINT_F f2 = to_frame(first->p, fox, foy, c2, s2, mf);
  if (fabsf(f2.y - mf) <= kEps) {
    line_2[0] = 0.0f;
    line_2[1] = 1.0f;
    line_2[2] = -f2.y;
  } else {
    const float g = -(f2.x - mf) / ((f2.y - mf) + kEps);
    line_2[0] = 1.0f;
    line_2[1] = g;
    line_2[2] = -mf * g - mf;
  }

  // 12. Bisector between the -y axis and line 2.
  float beta2, q2;
  {
    const float dx = f2.x - mf, dy = f2.y - mf;
    const float n = sqrtf(dx * dx + dy * dy) + kEps;
    beta2 = (dy / n - 1.0f) / (dx / n + kEps);
    q2 = mf - mf * beta2;
  }

  if (k1 < 1) {
    *count = 0;
    return;
  }

  // 13. Scan 2: columns away from the axis, between the bisector and line 2.
  const Plane p2 = {l.rotated_2, side};
  memset(counts, 0, sizeof(counts));
  int32_t n2 = 0;
  {
    const int64_t x0 = symverify_rnd(mf + t);
    for (int64_t i = 0; i < capacity; ++i) {
      const int64_t x = x0 + i;
      const float fx = (float)x;
      const int64_t yl = symverify_rnd(-(line_2[0] * fx + line_2[2]) / (line_2[1] + kEps));
      const int64_t yb = symverify_rnd((beta2 * fx + q2) / (1.0f - kEps));
      if (!p2.inside(yb) || !p2.inside(yl) || !p2.inside(x)) break;
      if ((float)(yl - yb) >= 1.5f * len) break;
      const int32_t n = p2.column_crossings(x, yb + 1, yl - 1);
      store_line(i, n, len, yl - yb, t, l.rates_2, l.distances_2, counts);
      n2 = (int32_t)(i + 1);
    }
  }

  // 14, 15. The two borders must agree within 15 %.
  symverify_pick_timing_row(l.rates_2, counts, l.distances_2, n2, v2, modules, module_override,
                            &r2, &k2);
  const bool agree = k2 >= 1 &&
                     fabsf(r1.distance_a - r2.distance_a) / (r2.distance_a + kEps) < 0.15f &&
                     fabsf(r1.distance_b - r2.distance_b) / (r2.distance_b + kEps) < 0.15f;
  if (agree) {
    *row_1 = r1;
    *row_2 = r2;
  }
  *count = agree ? 1 : 0;
}
