// Lines, segment clipping and polygon outlines.
//
// Both rasterisers are driven by a step index i along the major axis. The
// minor coordinate at any i has a closed form, so the checked and clamped
// variants start at the first step inside the plane instead of walking every
// step of a line that reaches far outside: the pixels are the same, the work
// is bounded by the plane size.
#include <stdint.h>
#include <stdlib.h>

#include "support/draw/zrk_draw.h"

namespace {

typedef __int128 i128;

struct Line {
  bool xmajor;
  int64_t a0, b0;  // start on the major and minor axis
  int64_t d, dm;   // major and minor deltas, d >= dm >= 0
  int64_t sa, sb;  // steps, +1 or -1
};

Line make_line(ZRK_POINT p0, ZRK_POINT p1) {
  const int64_t dx = llabs((int64_t)p1.x - p0.x), dy = llabs((int64_t)p1.y - p0.y);
  const int64_t sx = p1.x > p0.x ? 1 : -1, sy = p1.y > p0.y ? 1 : -1;
  if (dy < dx) return {true, p0.x, p0.y, dx, dy, sx, sy};
  return {false, p0.y, p0.x, dy, dx, sy, sx};
}

inline int64_t floor_div(i128 num, int64_t den) {  // den > 0
  i128 q = num / den;
  if (num % den != 0 && num < 0) --q;
  return (int64_t)q;
}

inline int64_t clamp64(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// Steps i (within [lo, hi]) whose major coordinate lies in [0, extent - 1].
void major_range(const Line& l, int64_t extent, int64_t* lo, int64_t* hi) {
  int64_t a, b;
  if (l.sa > 0) {
    a = -l.a0;
    b = extent - 1 - l.a0;
  } else {
    a = l.a0 - (extent - 1);
    b = l.a0;
  }
  if (a > *lo) *lo = a;
  if (b < *hi) *hi = b;
}

struct Plane {
  uint8_t* data;
  int64_t pitch;
  int64_t w, h;
  uint8_t value;
  void put(int64_t x, int64_t y) const { data[y * pitch + x] = value; }
};

// Bresenham: e stays in [-d, d) / 2; the minor coordinate after i steps is
// floor((2 i dm + d) / (2 d)).
template <class Plot>
void run_bresenham(const Line& l, int64_t i0, int64_t i1, Plot plot) {
  if (i0 > i1) return;
  int64_t k = 0, e = 0;
  if (i0 > 0) {
    k = (int64_t)(((i128)2 * i0 * l.dm + l.d) / ((i128)2 * l.d));
    e = (int64_t)((i128)i0 * l.dm - (i128)k * l.d);
  }
  int64_t a = l.a0 + l.sa * i0, b = l.b0 + l.sb * k;
  for (int64_t i = i0;; ++i) {
    if (l.xmajor)
      plot(a, b);
    else
      plot(b, a);
    if (i == i1) break;
    if (2 * (e + l.dm) < l.d) {
      e += l.dm;
    } else {
      b += l.sb;
      e += l.dm - l.d;
    }
    a += l.sa;
  }
}

// The half-delta rasteriser: the minor coordinate steps when the error reaches
// floor(d / 2). A straight line (dm = 0) never steps sideways.
struct Clamped {
  const Line& l;
  int64_t t;
  explicit Clamped(const Line& line) : l(line), t(line.d / 2) {}
  int64_t minor_steps(int64_t i) const {
    if (l.dm == 0) return 0;
    if (l.d == 1) return i;  // the diagonal pair; t = 0 breaks the formula below
    return floor_div((i128)i * l.dm - t, l.d) + 1;
  }
};

void clamped_line(const Plane& p, const Line& l, int64_t i0, int64_t i1) {
  if (i0 > i1) return;
  const Clamped c(l);
  const int64_t ext_a = l.xmajor ? p.w : p.h, ext_b = l.xmajor ? p.h : p.w;
  auto put = [&](int64_t a, int64_t b) {
    if (l.xmajor)
      p.put(a, b);
    else
      p.put(b, a);
  };
  // Steps with the major coordinate outside all land on one border line, the
  // minor coordinate (moving at most one per step) covering a contiguous run.
  auto border_run = [&](int64_t from, int64_t to) {
    if (from > to) return;
    const int64_t a = clamp64(l.a0 + l.sa * from, 0, ext_a - 1);
    int64_t b0 = clamp64(l.b0 + l.sb * c.minor_steps(from), 0, ext_b - 1);
    int64_t b1 = clamp64(l.b0 + l.sb * c.minor_steps(to), 0, ext_b - 1);
    if (b0 > b1) {
      const int64_t s = b0;
      b0 = b1;
      b1 = s;
    }
    for (int64_t b = b0; b <= b1; ++b) put(a, b);
  };
  int64_t m0 = i0, m1 = i1;
  major_range(l, ext_a, &m0, &m1);
  if (m0 > m1) {
    border_run(i0, i1);
    return;
  }
  border_run(i0, m0 - 1);
  border_run(m1 + 1, i1);
  int64_t k = c.minor_steps(m0);
  int64_t e = (int64_t)((i128)m0 * l.dm - (i128)k * l.d);
  int64_t a = l.a0 + l.sa * m0, b = l.b0 + l.sb * k;
  for (int64_t i = m0;; ++i) {
    put(a, clamp64(b, 0, ext_b - 1));
    if (i == m1) break;
    e += l.dm;
    a += l.sa;
    if (l.dm > 0 && e >= c.t) {
      b += l.sb;
      e -= l.d;
    }
  }
}

inline bool inside(ZRK_POINT p, ZRK_SIZE s) {
  return p.x >= 0 && p.x < s.width && p.y >= 0 && p.y < s.height;
}

inline int32_t trunc_sat(float v) {
  if (!(v == v)) return 0;
  if (v >= 2147483648.0f) return INT32_MAX;
  if (v <= -2147483648.0f) return INT32_MIN;
  return (int32_t)v;
}

inline int sign128(i128 v) { return v > 0 ? 1 : v < 0 ? -1 : 0; }

// Sign of (p - o) x (q - o), exact for every i32 input.
inline int cross_sign(ZRK_POINT p, ZRK_POINT q, ZRK_POINT o) {
  const int64_t px = (int64_t)p.x - o.x, py = (int64_t)p.y - o.y;
  const int64_t qx = (int64_t)q.x - o.x, qy = (int64_t)q.y - o.y;
  return sign128((i128)px * qy - (i128)py * qx);
}

}  // namespace

extern "C" {

void zrkutil_draw_line(uint8_t* data, int32_t pitch, ZRK_POINT p0, ZRK_POINT p1, uint8_t value) {
  const Line l = make_line(p0, p1);
  const int64_t step = pitch;
  run_bresenham(l, 0, l.d, [&](int64_t x, int64_t y) { data[y * step + x] = value; });
}

void zrkutil_draw_line_checked(uint8_t* data, int32_t pitch, ZRK_SIZE size, ZRK_POINT p0,
                               ZRK_POINT p1, uint8_t value) {
  if (size.width <= 0 || size.height <= 0) return;
  const Line l = make_line(p0, p1);
  const Plane p = {data, pitch, size.width, size.height, value};
  int64_t i0 = 0, i1 = l.d;
  major_range(l, l.xmajor ? p.w : p.h, &i0, &i1);
  run_bresenham(l, i0, i1, [&](int64_t x, int64_t y) {
    if (x >= 0 && x < p.w && y >= 0 && y < p.h) p.put(x, y);
  });
}

void zrkutil_draw_line_clamped(uint8_t* data, int32_t pitch, ZRK_SIZE size, ZRK_POINT p0,
                               ZRK_POINT p1, uint8_t value) {
  if (size.width <= 0 || size.height <= 0) return;
  const Line l = make_line(p0, p1);
  clamped_line({data, pitch, size.width, size.height, value}, l, 0, l.d);
}

void zrkutil_draw_polyline3_clamped(uint8_t* data, int32_t pitch, ZRK_SIZE size, ZRK_POINT a,
                                    ZRK_POINT d, ZRK_POINT b, ZRK_POINT c, uint8_t value) {
  if (size.width <= 0 || size.height <= 0) return;
  const Plane p = {data, pitch, size.width, size.height, value};
  const Line first = make_line(a, b);
  clamped_line(p, first, 0, first.d + (first.d > 0 ? 1 : 0));
  zrkutil_draw_line(data, pitch, b, c, value);
  const Line last = make_line(c, d);
  clamped_line(p, last, last.d > 0 ? -1 : 0, last.d);
}

int32_t zrkutil_segment_inside(ZRK_POINT p0, ZRK_POINT p1, ZRK_SIZE size) {
  return inside(p0, size) && inside(p1, size) ? 1 : 0;
}

void zrkutil_clip_segment(int32_t width, int32_t height, ZRK_POINT p0, ZRK_POINT p1,
                          ZRK_POINT* q0, ZRK_POINT* q1, int32_t* visible) {
  *visible = 0;
  if (width <= 0 || height <= 0) return;
  const int32_t wm = width - 1, hm = height - 1;
  if ((p0.x < 0 && p1.x < 0) || (p0.x > wm && p1.x > wm) || (p0.y < 0 && p1.y < 0) ||
      (p0.y > hm && p1.y > hm))
    return;
  if (p0.x == p1.x) {
    if (p0.x < 0 || p0.x > wm) return;
    *q0 = {p0.x, (int32_t)clamp64(p0.y, 0, hm)};
    *q1 = {p1.x, (int32_t)clamp64(p1.y, 0, hm)};
    *visible = 1;
    return;
  }
  const float k = (float)((int64_t)p0.y - p1.y) / (float)((int64_t)p0.x - p1.x);
  const float r = (float)p0.y - (float)p0.x * k;
  const float tx = 0.5f - r / k;                // x on the top row
  const float bx = ((float)hm - r) / k + 0.5f;  // x on the bottom row
  const float ry = (float)wm * k + r;           // y on the right column
  auto fix = [&](ZRK_POINT e) {
    int64_t x = e.x, y = e.y;
    if (x < 0) {
      x = 0;
      y = trunc_sat(r + 0.5f);
    } else if (x > wm) {
      x = wm;
      y = trunc_sat(ry + 0.5f);
    }
    if (y < 0) {
      x = trunc_sat(tx);
      y = 0;
    } else if (y > hm) {
      x = trunc_sat(bx);
      y = hm;
    }
    return ZRK_POINT{(int32_t)clamp64(x, 0, wm), (int32_t)clamp64(y, 0, hm)};
  };
  *q0 = fix(p0);
  *q1 = fix(p1);
  *visible = 1;
}

void zrkutil_draw_line_clipped(uint8_t* data, int32_t pitch, ZRK_SIZE size, ZRK_POINT p0,
                               ZRK_POINT p1, uint8_t value) {
  if (size.width <= 0 || size.height <= 0) return;
  if (zrkutil_segment_inside(p0, p1, size)) {
    zrkutil_draw_line(data, pitch, p0, p1, value);
    return;
  }
  ZRK_POINT q0, q1;
  int32_t visible = 0;
  zrkutil_clip_segment(size.width, size.height, p0, p1, &q0, &q1, &visible);
  if (visible) zrkutil_draw_line(data, pitch, q0, q1, value);
}

int32_t zrkutil_cross_i32(ZRK_POINT a, ZRK_POINT b) {
  return (int32_t)((uint32_t)a.x * (uint32_t)b.y - (uint32_t)a.y * (uint32_t)b.x);
}

void zrkutil_segment_boxes_overlap(ZRK_POINT a, ZRK_POINT b, ZRK_POINT c, ZRK_POINT d,
                                   int32_t* flag) {
  auto lo = [](int32_t u, int32_t v) { return u < v ? u : v; };
  auto hi = [](int32_t u, int32_t v) { return u < v ? v : u; };
  *flag = hi(lo(a.x, b.x), lo(c.x, d.x)) <= lo(hi(a.x, b.x), hi(c.x, d.x)) &&
                  hi(lo(a.y, b.y), lo(c.y, d.y)) <= lo(hi(a.y, b.y), hi(c.y, d.y))
              ? 1
              : 0;
}

void zrkutil_segments_touch(ZRK_POINT a, ZRK_POINT b, ZRK_POINT c, ZRK_POINT d, int32_t* flag) {
  // c-d against the line through a-b is checked second; both with exact signs.
  const int s1 = cross_sign(a, d, c), s2 = cross_sign(d, b, c);
  if (s1 * s2 < 0) {
    *flag = 0;
    return;
  }
  const int s3 = cross_sign(c, b, a), s4 = cross_sign(b, d, a);
  *flag = s3 * s4 >= 0 ? 1 : 0;
}

void zrkutil_polygon_self_intersects(const ZRK_POINT* pts, int32_t count, int32_t* flag) {
  *flag = 0;
  if (!pts || count < 4) return;  // a triangle's edges are all adjacent
  for (int32_t j = 0; j + 2 < count; ++j) {
    const ZRK_POINT a = pts[j], b = pts[j + 1];
    for (int32_t k = j + 2; k < count; ++k) {
      if (j == 0 && k == count - 1) continue;  // shares vertex 0
      const ZRK_POINT c = pts[k], d = pts[k + 1 < count ? k + 1 : 0];
      int32_t hit = 0;
      zrkutil_segment_boxes_overlap(a, b, c, d, &hit);
      if (hit) zrkutil_segments_touch(a, b, c, d, &hit);
      if (hit) {
        *flag = 1;
        return;
      }
    }
  }
}

void zrkutil_draw_polygon(uint8_t* data, int32_t pitch, ZRK_SIZE size, const ZRK_POINT* pts,
                          int32_t count, uint8_t value, int32_t* refused) {
  if (!pts && count > 0) {
    *refused = 1;
    return;
  }
  int32_t crossing = 0;
  zrkutil_polygon_self_intersects(pts, count, &crossing);
  if (crossing) {
    *refused = 1;
    return;
  }
  *refused = 0;
  if (!data) return;
  int32_t prev = count - 1;
  for (int32_t i = 0; i < count; prev = i, ++i)
    zrkutil_draw_line_checked(data, pitch, size, pts[prev], pts[i], value);
}

}  // extern "C"
