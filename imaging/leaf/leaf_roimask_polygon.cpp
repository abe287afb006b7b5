// Polygon and annulus-sector ROI masks: the outline is drawn with the support
// library's line and arc drawers, closed along the image borders where the
// shape leaves the image, and the inside is filled by tracing the outline.
//
// Where a shape leaves the image, three choices keep the outline closed, so
// that the trace finds the parts it has to fill:
//  - Edges and radial segments are drawn as the whole integer line with the
//    pixels outside skipped (zrkutil_draw_line_checked), not as a segment
//    whose end points were first moved onto the border and rounded: that
//    rounding bends the line by up to a pixel where it meets the border, and
//    a shallow line may keep a single pixel of the row it crosses.
//  - Arc points outside the image are skipped, not pulled onto the border: an
//    inner circle that leaves the image by less than a pixel would otherwise
//    lay a run of border pixels across the hole and seal it off.
//  - Along each border row and column, every gap between outline runs whose
//    middle lies inside the shape is set. The middle is the exact centre of
//    the gap, tested against the exact shape: rounded centres and truncated
//    quotients misjudge gaps of a pixel or two beside a crossing line.
#include <math.h>
#include <string.h>

#include <algorithm>
#include <initializer_list>

#include "imaging/leaf/leaf_mask_internal.h"
#include "support/draw/zrk_draw.h"

using namespace zrkprepro_leaf;

namespace {

constexpr float kEps = 1.1920929e-7f;
constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;

inline ZRK_POINT_S16 s16(int32_t x, int32_t y) { return ZRK_POINT_S16{(int16_t)x, (int16_t)y}; }

// Even-odd test of the point (x2 / 2, y2 / 2), exact.
bool inside_polygon_half(const ZRK_POINT* p, int32_t n, int64_t x2, int64_t y2) {
  bool in = false;
  for (int32_t i = 0, j = n - 1; i < n; j = i++) {
    const int64_t xi = p[i].x, yi = p[i].y, xj = p[j].x, yj = p[j].y;
    if ((2 * yi > y2) == (2 * yj > y2)) continue;
    // x < xi + (xj - xi)(y - yi) / (yj - yi), multiplied out by 2 (yj - yi).
    const __int128 lhs = (__int128)(x2 - 2 * xi) * (yj - yi);
    const __int128 rhs = (__int128)(xj - xi) * (y2 - 2 * yi);
    if (yj > yi ? lhs < rhs : lhs > rhs) in = !in;
  }
  return in;
}

// Along one border line of `len` pixels, sets every gap between outline runs
// (and before the first or after the last) whose centre lies inside the
// shape; inside(g0 + g1, ...) receives twice the centre's index.
template <class Pixel, class Inside>
void close_border_line(int32_t len, Pixel px, Inside inside) {
  int32_t i = 0;
  while (i < len) {
    if (px(i)) {
      ++i;
      continue;
    }
    const int32_t g0 = i;
    while (i < len && !px(i)) ++i;
    const int32_t g1 = i - 1;
    if (inside((int64_t)g0 + g1))
      for (int32_t k = g0; k <= g1; ++k) px(k) = 255;
  }
}

// One border row or column of the mask as a line of pixels.
struct BorderRow {
  uint8_t* row;
  uint8_t& operator()(int32_t i) const { return row[i]; }
};
struct BorderColumn {
  uint8_t* col;
  int32_t pitch;
  uint8_t& operator()(int32_t i) const { return col[(ptrdiff_t)i * pitch]; }
};

// ---- polygon ------------------------------------------------------------------

// Some image corner lies inside the polygon, some vertex inside the image, or
// some edge crosses the image border. Without the last test a polygon that
// covers the middle of the image but none of its corners, every vertex
// outside (a large diamond, a bar across the image), would draw nothing.
bool zrkprepro_polygon_meets_image(const ZRK_POINT* p, int32_t n, int32_t w1, int32_t h1) {
  const ZRK_POINT quad[4] = {{0, 0}, {w1, 0}, {w1, h1}, {0, h1}};
  for (const ZRK_POINT& c : quad)
    if (inside_polygon_half(p, n, 2 * (int64_t)c.x, 2 * (int64_t)c.y)) return true;
  for (int32_t i = 0; i < n; ++i)
    if (inside_polygon_half(quad, 4, 2 * (int64_t)p[i].x, 2 * (int64_t)p[i].y)) return true;
  for (int32_t i = 0; i < n; ++i) {
    const ZRK_POINT a = p[i], b = p[(i + 1) % n];
    for (int32_t k = 0; k < 4; ++k) {
      int32_t hit = 0;
      zrkutil_segment_boxes_overlap(a, b, quad[k], quad[(k + 1) & 3], &hit);
      if (hit) zrkutil_segments_touch(a, b, quad[k], quad[(k + 1) & 3], &hit);
      if (hit) return true;
    }
  }
  return false;
}

// Border closing of row y and of column x: the gaps whose centre lies inside
// the polygon are set.
void zrkprepro_polygon_close_row(uint8_t* mask, int32_t pitch, ZRK_SIZE size, const ZRK_POINT* p,
                                 int32_t n, int32_t y) {
  close_border_line(size.width, BorderRow{mask + (ptrdiff_t)y * pitch},
                    [&](int64_t x2) { return inside_polygon_half(p, n, x2, 2 * (int64_t)y); });
}

void zrkprepro_polygon_close_column(uint8_t* mask, int32_t pitch, ZRK_SIZE size,
                                    const ZRK_POINT* p, int32_t n, int32_t x) {
  close_border_line(size.height, BorderColumn{mask + x, pitch},
                    [&](int64_t y2) { return inside_polygon_half(p, n, 2 * (int64_t)x, y2); });
}

// *status = 1 and nothing drawn when the polygon crosses itself; else every
// edge with its pixels outside skipped, and the outline closed along the
// image borders.
void zrkprepro_polygon_outline_clipped(uint8_t* mask, int32_t pitch, ZRK_SIZE size,
                                       const ZRK_POINT* p, int32_t n, uint32_t* status) {
  int32_t crossing = 0;
  zrkprepro_polygon_crosses_itself(p, n, &crossing);
  if (crossing) {
    *status = 1;
    return;
  }
  zrkutil_draw_line_checked(mask, pitch, size, p[n - 1], p[0], 255);
  for (int32_t i = 0; i + 1 < n; ++i)
    zrkutil_draw_line_checked(mask, pitch, size, p[i], p[i + 1], 255);
  zrkprepro_polygon_close_row(mask, pitch, size, p, n, 0);
  zrkprepro_polygon_close_row(mask, pitch, size, p, n, size.height - 1);
  zrkprepro_polygon_close_column(mask, pitch, size, p, n, 0);
  zrkprepro_polygon_close_column(mask, pitch, size, p, n, size.width - 1);
}

void zrkprepro_draw_polygon_clipped(uint8_t* mask, int32_t pitch, ZRK_SIZE size,
                                    const ZRK_POINT* p, int32_t n, int64_t minx, int64_t miny,
                                    int64_t maxx, int64_t maxy, void* scratch, uint32_t* status) {
  const int32_t w1 = size.width - 1, h1 = size.height - 1;
  if (!zrkprepro_polygon_meets_image(p, n, w1, h1)) return;
  zrkprepro_polygon_outline_clipped(mask, pitch, size, p, n, status);
  if (*status) return;

  uint32_t clip = 0;
  if (minx < 0) clip |= ZRKPREPRO_CLIP_LEFT;
  if (maxy > h1) clip |= ZRKPREPRO_CLIP_BOTTOM;
  if (maxx > w1) clip |= ZRKPREPRO_CLIP_RIGHT;
  if (miny < 0) clip |= ZRKPREPRO_CLIP_TOP;
  minx = std::max<int64_t>(minx, 0);
  miny = std::max<int64_t>(miny, 0);
  maxx = std::min<int64_t>(maxx, w1);
  maxy = std::min<int64_t>(maxy, h1);
  if (minx > maxx || miny > maxy) return;
  int32_t convex = 0;
  zrkprepro_polygon_is_convex(p, n, &convex);
  if (convex)
    fill_contour(Flavour::Polygon, mask, pitch, size, s16((int32_t)minx, (int32_t)miny), scratch);
  else
    fill_from_borders(Flavour::Polygon, mask, pitch, size, clip, scratch);
}

// ---- annulus sector --------------------------------------------------------------

struct Sector {
  float cx, cy, r_in, r_out;
};

// Coordinates that may be negative are rounded as floor(v + 0.5) rather than
// truncated after adding 0.5. The two agree for v >= -0.5, every point in the
// image, but truncation moves points left of or above it by up to a pixel:
// it would bend the radial segments that leave the image there and take an
// inner circle that leaves the image by a pixel for one inside it.
inline int32_t round_half_down(float v) { return trunc_sat(floorf(v + 0.5f)); }

// Inside the ring and the sector's angles [start, start + range], range >= 0.
struct SectorTest {
  double cx, cy, r2i, r2o, start, range;
  bool inside(double x, double y) const {
    const double dx = x - cx, dy = y - cy, d2 = dx * dx + dy * dy;
    if (d2 < r2i || d2 > r2o) return false;
    if (range >= (double)kTwoPi) return true;
    double a = atan2(dy, dx) - start;
    a -= 2 * M_PI * floor(a / (2 * M_PI));
    return a <= range;
  }
};

// Border closing of row y and of column x: the gaps whose centre lies in the
// sector are set.
void zrkprepro_sector_close_row(uint8_t* mask, int32_t pitch, ZRK_SIZE size, const SectorTest& t,
                                int32_t y) {
  close_border_line(size.width, BorderRow{mask + (ptrdiff_t)y * pitch},
                    [&](int64_t x2) { return t.inside(0.5 * (double)x2, (double)y); });
}

void zrkprepro_sector_close_column(uint8_t* mask, int32_t pitch, ZRK_SIZE size,
                                   const SectorTest& t, int32_t x) {
  close_border_line(size.height, BorderColumn{mask + x, pitch},
                    [&](int64_t y2) { return t.inside((double)x, 0.5 * (double)y2); });
}

// Rows 0 and H1, then columns 0 and W1.
void zrkprepro_sector_close_borders(uint8_t* mask, int32_t pitch, ZRK_SIZE size, const Sector& s,
                                    float start, float range) {
  const SectorTest t = {s.cx, s.cy, (double)s.r_in * s.r_in, (double)s.r_out * s.r_out, start,
                        range};
  zrkprepro_sector_close_row(mask, pitch, size, t, 0);
  zrkprepro_sector_close_row(mask, pitch, size, t, size.height - 1);
  zrkprepro_sector_close_column(mask, pitch, size, t, 0);
  zrkprepro_sector_close_column(mask, pitch, size, t, size.width - 1);
}

// Both arcs and, short of a full turn, the two radial segments; arc points
// and line pixels outside the image are skipped. On the inside road every
// point lies inside and the checked drawers draw what the unchecked would.
void zrkprepro_sector_outline(uint8_t* mask, int32_t pitch, ZRK_SIZE size, const Sector& s,
                              float start, float range, uint8_t value) {
  const float end = start + range;
  zrkutil_draw_arc_checked(mask, pitch, size, ZRK_ARC{s.cx, s.cy, s.r_out, start, end}, value);
  zrkutil_draw_arc_checked(mask, pitch, size, ZRK_ARC{s.cx, s.cy, s.r_in, start, end}, value);
  if (fabsf(range - kTwoPi) > kEps) {
    const float ends[2] = {start, end};
    for (const float a : ends) {
      const float c = cosf(a), sn = sinf(a);
      const ZRK_POINT p = {round_half_down(s.r_in * c + s.cx), round_half_down(s.r_in * sn + s.cy)};
      const ZRK_POINT q = {round_half_down(s.r_out * c + s.cx),
                           round_half_down(s.r_out * sn + s.cy)};
      zrkutil_draw_line_checked(mask, pitch, size, p, q, value);
    }
  }
}

// The outline of a sector that leaves the image, closed along its borders.
void zrkprepro_sector_outline_clipped(uint8_t* mask, int32_t pitch, ZRK_SIZE size,
                                      const Sector& s, float start, float range, uint8_t value) {
  zrkprepro_sector_outline(mask, pitch, size, s, start, range, value);
  zrkprepro_sector_close_borders(mask, pitch, size, s, start, range);
}

struct Box {
  int32_t x, y, w, h;
};

Box zrkprepro_sector_bbox(const Sector& s, float start, float range) {
  float a0 = start;
  while (a0 < 0.0f) a0 += kTwoPi;
  while (a0 >= kTwoPi) a0 -= kTwoPi;
  const float a1 = a0 + range;
  float minx = INFINITY, maxx = -INFINITY, miny = INFINITY, maxy = -INFINITY;
  for (const float r : {s.r_in, s.r_out}) {
    for (const float a : {a0, a1}) {
      const float x = s.cx + r * cosf(a), y = s.cy + r * sinf(a);
      minx = std::min(minx, x);
      maxx = std::max(maxx, x);
      miny = std::min(miny, y);
      maxy = std::max(maxy, y);
    }
  }
  const double lo = (double)a0 - kEps, hi = (double)a1 + kEps;
  const double pi = kPi, two_pi = kTwoPi;
  if (hi > two_pi) maxx = std::max(maxx, s.cx + s.r_out);
  if ((lo < pi && pi < hi) || (lo > pi && hi > 3 * pi)) minx = std::min(minx, s.cx - s.r_out);
  if ((lo < 1.5 * pi && 1.5 * pi < hi) || (lo > 1.5 * pi && hi > 3.5 * pi))
    miny = std::min(miny, s.cy - s.r_out);
  if ((lo < 0.5 * pi && 0.5 * pi < hi) || (lo > 0.5 * pi && hi > 2.5 * pi))
    maxy = std::max(maxy, s.cy + s.r_out);
  return Box{trunc_sat(minx - 1.0f), trunc_sat(miny - 1.0f), trunc_sat(ceilf(maxx - minx) + 3.0f),
             trunc_sat(ceilf(maxy - miny) + 3.0f)};
}

constexpr uint32_t kAllBorders =
    ZRKPREPRO_CLIP_LEFT | ZRKPREPRO_CLIP_BOTTOM | ZRKPREPRO_CLIP_RIGHT | ZRKPREPRO_CLIP_TOP;

bool touches_border(const uint8_t* mask, int32_t pitch, ZRK_SIZE size) {
  const int32_t w = size.width, h = size.height;
  const uint8_t* last = mask + (ptrdiff_t)(h - 1) * pitch;
  for (int32_t x = 0; x < w; ++x)
    if (mask[x] || last[x]) return true;
  for (int32_t y = 0; y < h; ++y)
    if (mask[(ptrdiff_t)y * pitch] || mask[(ptrdiff_t)y * pitch + w - 1]) return true;
  return false;
}

// Fills the drawn sector outline. When the part of the sector in the image
// may be several parts, each of them reaches the border where it was cut off
// and is traced from there; an outline that touches no border is one part
// (the sector's box may cross the border where the sector itself does not).
void fill_sector_parts(uint8_t* mask, int32_t pitch, ZRK_SIZE size, bool one_part,
                        ZRK_POINT_S16 from, void* scratch) {
  if (one_part || !touches_border(mask, pitch, size))
    fill_contour(Flavour::Sector, mask, pitch, size, from, scratch);
  else
    fill_from_borders(Flavour::Sector, mask, pitch, size, kAllBorders, scratch);
}

// A full ring with a hole: one traced contour would fill the hole too, so
// the upper and the lower half are drawn and filled one after the other, the
// lower one on the rows from its centre row down (whose top row holds its
// radial segments). A half whose inner semicircle lies in the image is one
// part.
void draw_ring_halves(uint8_t* mask, int32_t pitch, ZRK_SIZE size, const Sector& s,
                      ZRK_POINT_S16 from, bool upper_part, bool lower_part, uint8_t value,
                      void* scratch, bool clipped) {
  const auto outline = clipped ? zrkprepro_sector_outline_clipped : zrkprepro_sector_outline;
  outline(mask, pitch, size, s, -kPi, kPi, value);
  fill_sector_parts(mask, pitch, size, upper_part, from, scratch);
  outline(mask, pitch, size, s, 0.0f, kPi, value);
  const int32_t r0 = std::min(std::max(trunc_sat((double)s.cy + 0.5), 0), size.height - 1);
  fill_sector_parts(mask + (ptrdiff_t)r0 * pitch, pitch, ZRK_SIZE{size.width, size.height - r0},
                     lower_part, s16(from.x, 0), scratch);
}

void zrkprepro_draw_sector_inside(uint8_t* mask, int32_t pitch, ZRK_SIZE size, const Sector& s,
                                  float start, float range, const Box& b, uint8_t value,
                                  void* scratch) {
  if (range >= kTwoPi && s.r_in >= kEps) {
    draw_ring_halves(mask, pitch, size, s, s16(b.x, b.y), true, true, value, scratch, false);
    return;
  }
  zrkprepro_sector_outline(mask, pitch, size, s, start, range, value);
  fill_contour(Flavour::Sector, mask, pitch, size, s16(b.x, b.y), scratch);
}

// With the inner circle inside, the part of the sector in the image is one
// part, filled from one trace. Otherwise the border may cut it into parts,
// each of which reaches the border: they are traced from every border. (The
// box of the inner circle does not tell which borders those are: a sector
// beside a centre near the left border may leave the image only at the top
// and the bottom.) A full ring is drawn in halves in both cases: an inner
// circle that leaves the image by less than a pixel is still closed by its
// drawn arc, and a trace of the whole ring would fill its hole.
void zrkprepro_draw_sector_clipped(uint8_t* mask, int32_t pitch, ZRK_SIZE size, const Sector& s,
                                   float start, float range, const Box& b, uint8_t value,
                                   void* scratch) {
  const int32_t w1 = size.width - 1, h1 = size.height - 1;
  const int32_t top = round_half_down(s.cy - s.r_in), bottom = round_half_down(s.cy + s.r_in);
  const int32_t left = round_half_down(s.cx - s.r_in), right = round_half_down(s.cx + s.r_in);
  const ZRK_POINT_S16 from = s16(std::min(std::max(b.x, 0), w1), std::min(std::max(b.y, 0), h1));
  const bool sides_inside = left >= 0 && right <= w1;
  const bool inner_inside = sides_inside && top >= 0 && bottom <= h1;
  if (range >= kTwoPi && s.r_in >= kEps) {
    const int32_t cyi = round_half_down(s.cy);
    draw_ring_halves(mask, pitch, size, s, from, sides_inside && top >= 0 && cyi <= h1,
                     sides_inside && bottom <= h1 && cyi >= 0, value, scratch, true);
    return;
  }
  zrkprepro_sector_outline_clipped(mask, pitch, size, s, start, range, value);
  fill_sector_parts(mask, pitch, size, inner_inside, from, scratch);
}

}  // namespace

extern "C" {

// The crossing is compared exactly, x < xi + (xj - xi)(y - yi) / (yj - yi),
// rather than against the quotient truncated toward zero, which moves the
// crossing by up to a pixel.
void zrkprepro_point_in_polygon(const ZRK_POINT* p, int32_t n, int64_t x, int64_t y,
                                int32_t* inside) {
  *inside = inside_polygon_half(p, n, 2 * x, 2 * y) ? 1 : 0;
}

void zrkprepro_polygon_is_convex(const ZRK_POINT* p, int32_t n, int32_t* convex) {
  *convex = 0;
  if (n < 3) return;
  bool neg = false, pos = false;
  for (int32_t i = 0; i < n; ++i) {
    const int s = side_of(p[i], p[(i + 1) % n], p[(i + 2) % n]);
    neg |= s < 0;
    pos |= s > 0;
  }
  *convex = neg != pos ? 1 : 0;
}

// The support library's self-intersection test also counts edges that only
// touch (an end point on another edge, collinear overlaps), which would refuse
// self-touching polygons and degenerate boxes. Here the later edge must reach
// strictly across the earlier edge's line.
void zrkprepro_polygon_crosses_itself(const ZRK_POINT* p, int32_t n, int32_t* flag) {
  *flag = 0;
  for (int32_t i = 0; i < n; ++i) {
    const ZRK_POINT a = p[i], b = p[(i + 1) % n];
    const int32_t last = std::min(i + n - 2, n - 1);
    for (int32_t j = i + 2; j <= last; ++j) {
      const ZRK_POINT c = p[j], d = p[(j + 1) % n];
      int32_t overlap = 0;
      zrkutil_segment_boxes_overlap(a, b, c, d, &overlap);
      if (!overlap) continue;
      if (side_of(a, b, c) * side_of(a, b, d) >= 0) continue;
      if (side_of(c, d, a) * side_of(c, d, b) > 0) continue;
      *flag = 1;
      return;
    }
  }
}

void zrkprepro_draw_polygon_mask(uint8_t* mask, int32_t pitch, ZRK_SIZE size,
                                 const ZRK_POINT* p, int32_t n, void* scratch, uint32_t* status) {
  *status = 0;
  if (n < 1 || size.width <= 0 || size.height <= 0) return;
  int64_t minx = p[0].x, maxx = p[0].x, miny = p[0].y, maxy = p[0].y;
  for (int32_t i = 1; i < n; ++i) {
    minx = std::min<int64_t>(minx, p[i].x);
    maxx = std::max<int64_t>(maxx, p[i].x);
    miny = std::min<int64_t>(miny, p[i].y);
    maxy = std::max<int64_t>(maxy, p[i].y);
  }
  if (minx < 0 || miny < 0 || maxx > size.width - 1 || maxy > size.height - 1) {
    zrkprepro_draw_polygon_clipped(mask, pitch, size, p, n, minx, miny, maxx, maxy, scratch,
                                   status);
    return;
  }
  int32_t crossing = 0;
  zrkprepro_polygon_crosses_itself(p, n, &crossing);
  if (crossing) {
    *status = 1;
    return;
  }
  // Every vertex lies inside: the unchecked line drawer is safe.
  zrkutil_draw_line(mask, pitch, p[n - 1], p[0], 255);
  for (int32_t i = 0; i + 1 < n; ++i) zrkutil_draw_line(mask, pitch, p[i], p[i + 1], 255);
  fill_contour(Flavour::Polygon, mask, pitch, size, s16((int32_t)minx, (int32_t)miny), scratch);
}

void zrkprepro_draw_sector_mask(uint8_t* mask, int32_t pitch, ZRK_SIZE size,
                                ZRK_RING_SECTOR* sector, uint8_t value, void* scratch) {
  float range = sector->range;
  if (!(range == range)) return;
  range = std::min(std::max(range, -kTwoPi), kTwoPi);
  sector->range = range;
  if (fabsf(range) < kEps) return;
  float start = sector->start;
  if (range < 0.0f) {
    start += range;
    range = -range;
  }
  const Sector s = {sector->center_x, sector->center_y, sector->inner_radius, sector->outer_radius};
  if (s.r_in > s.r_out) return;
  if (!(s.r_in >= 0.0f) || !isfinite(s.r_out) || !isfinite(s.cx) || !isfinite(s.cy) ||
      !isfinite(start))
    return;
  if (size.width <= 0 || size.height <= 0) return;
  // Far from 0 the running angle of the arcs loses precision; the turn is the same.
  if (fabsf(start) > 2.0f * kTwoPi) start = fmodf(start, kTwoPi);
  const Box b = zrkprepro_sector_bbox(s, start, range);
  if (b.x >= 0 && b.y >= 0 && (int64_t)b.x + b.w - 1 <= size.width - 1 &&
      (int64_t)b.y + b.h - 1 <= size.height - 1)
    zrkprepro_draw_sector_inside(mask, pitch, size, s, start, range, b, value, scratch);
  else
    zrkprepro_draw_sector_clipped(mask, pitch, size, s, start, range, b, value, scratch);
}

void zrkprepro_draw_polygon(uint8_t* plane, int32_t pitch, ZRK_SIZE size, const ZRK_POINT* points,
                            int32_t count, void* scratch, uint32_t* crossing) {
  zrkprepro_draw_polygon_mask(plane, pitch, size, points, count, scratch, crossing);
}

void zrkprepro_draw_annulus_sector(uint8_t* plane, int32_t pitch, ZRK_SIZE size,
                                   ZRK_RING_SECTOR* sector, uint8_t value, void* scratch) {
  zrkprepro_draw_sector_mask(plane, pitch, size, sector, value, scratch);
}

}  // extern "C"
