#pragma once
// Scenes for the timing-track grid tests: an L-finder symbol with two timing
// borders rasterised into a 0/255 region (255 dark) at an angle, its two
// turned planes as the timing-border step makes them, the lines, corners
// and matrices the grid stages receive, the measuring-stage blocks in
// exact-size guard buffers, and the true module centres.
#include <math.h>
#include <string.h>

#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "grading/datamatrix/symverify_measure_layout.h"
#include "testkit/guard_buffer.h"

namespace timing_rig {

using zrk_test::GuardBuffer;

// The stage's tables for a w x h region, each block exactly as large as
// the layout says it holds, the fixed ones at their byte sizes.
struct Blocks {
  std::vector<std::unique_ptr<GuardBuffer>> bufs;
  ZRKSYMBOLVERIFY_MEASURE_LAYOUT layout;
  ZRK_SIZE size;

  explicit Blocks(ZRK_SIZE region) : size(region) {
    memset(&layout, 0, sizeof(layout));
    const size_t w = (size_t)region.width, h = (size_t)region.height;
    layout.rates_1 = take<float>((w + h) * 4);
    layout.distances_1 = take<float>(h * 4);
    layout.rates_2 = take<float>((w + h) * 4);
    layout.distances_2 = take<float>(h * 4);
    layout.run_colours = take<uint8_t>(h);
    layout.pivots = take<ZRKSYMBOLVERIFY_PIVOT>(128);
    layout.track_edges_h = take<ZRK_POINT>(h * 8);
    layout.track_edges_v = take<ZRK_POINT>(h * 8);
    layout.nominal = take<ZRK_POINT>(h * 8);
    layout.centres_h = take<ZRK_POINT_F>(1152);
    layout.shifted_h = take<ZRK_POINT_F>(1152);
    layout.centres_v = take<ZRK_POINT_F>(1152);
    layout.shifted_v = take<ZRK_POINT_F>(1152);
    layout.row_lines = take<ZRKSYMBOLVERIFY_LINE>(1792);
    layout.column_lines = take<ZRKSYMBOLVERIFY_LINE>(1792);
    layout.grid = take<ZRK_POINT_F>(165888);
  }
  template <typename T>
  T* take(size_t bytes) {
    bufs.push_back(std::make_unique<GuardBuffer>(bytes, 4));
    memset(bufs.back()->data(), 0, bytes);
    return bufs.back()->as<T>();
  }
  ZRK_POINT_F grid(int n, int r, int c) const { return layout.grid[r * (n + 2) + c]; }
};

struct Symbol {
  int n;              // modules a side (even)
  float module;       // pixels a module
  float angle_deg;    // turn of the symbol in the region
  float skew_deg;     // the left edge leans off square by this much
  bool dots;          // dark modules as discs of 0.8 module
  uint32_t seed = 1;  // interior modules
};

struct Line3 {
  float v[3];
};

// Line through p and q, normal (-dy, dx).
inline Line3 through(float px, float py, float qx, float qy) {
  const float a = -(qy - py), b = qx - px;
  const float k = 1.0f / sqrtf(a * a + b * b);
  return Line3{{a * k, b * k, -(a * px + b * py) * k}};
}

struct Scene {
  Symbol sym;
  int w = 0, h = 0, M = 0, pitch = 0;
  std::vector<uint8_t> region;  // w x h, row stride w
  std::unique_ptr<GuardBuffer> plane1, plane2;
  double ax, ay, bx, by;  // one module right along the bottom edge, one up the left edge
  ZRK_POINT_F C;          // outer corner of the L
  float m1[4], m2[4], t12[4], t21[4];
  float f1[3], f2[3], t1[3], t2[3];
  ZRK_POINT_F corners[4];
  float length1, length2;
  int s1, s2;  // inward shifts of the far lines, in pixels
  std::vector<uint8_t> dark;  // n x n, row 0 at the top

  explicit Scene(const Symbol& s) : sym(s) {
    const int n = s.n;
    const double th = s.angle_deg * M_PI / 180.0, ph = (s.angle_deg + s.skew_deg) * M_PI / 180.0;
    ax = cos(th) * s.module;
    ay = sin(th) * s.module;
    bx = sin(ph) * s.module;
    by = -cos(ph) * s.module;
    std::mt19937 rng(s.seed);
    dark.assign((size_t)n * n, 0);
    for (int r = 0; r < n; ++r)
      for (int c = 0; c < n; ++c) {
        bool d = (rng() & 1) != 0;
        if (r == 0) d = c % 2 == 0;
        if (c == n - 1) d = r % 2 == 1;
        if (c == 0 || r == n - 1) d = true;
        dark[(size_t)r * n + c] = d ? 1 : 0;
      }
    // Region: the symbol with three modules of quiet zone all round.
    double lo_x = 1e9, lo_y = 1e9, hi_x = -1e9, hi_y = -1e9;
    for (int X : {-3, n + 3})
      for (int Y : {-3, n + 3}) {
        const double x = X * ax + Y * bx, y = X * ay + Y * by;
        lo_x = fmin(lo_x, x), hi_x = fmax(hi_x, x), lo_y = fmin(lo_y, y), hi_y = fmax(hi_y, y);
      }
    w = (int)ceil(hi_x - lo_x) + 1;
    h = (int)ceil(hi_y - lo_y) + 1;
    C = ZRK_POINT_F{(float)-lo_x, (float)-lo_y};
    region.assign((size_t)w * h, 0);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        int hits = 0;
        for (int j = 0; j < 4; ++j)
          for (int i = 0; i < 4; ++i) hits += ink(x - 0.375 + 0.25 * i, y - 0.375 + 0.25 * j);
        region[(size_t)y * w + x] = hits >= 8 ? 255 : 0;
      }
    // Frame 1 lays the bottom edge along +x, frame 2 the left edge along -y.
    const float c1 = cosf((float)th), sn1 = sinf((float)th);
    const float c2 = cosf((float)ph), sn2 = sinf((float)ph);
    const float a1[4] = {c1, sn1, -sn1, c1}, a2[4] = {c2, sn2, -sn2, c2};
    memcpy(m1, a1, sizeof(m1));
    memcpy(m2, a2, sizeof(m2));
    mul_t(m2, m1, t12);
    mul_t(m1, m2, t21);
    M = w > h ? w : h;
    pitch = 2 * M + 3;
    plane1 = make_plane(m1);
    plane2 = make_plane(m2);

    // The far lines run through the middle of the timing modules; the
    // integer shifts are what the far-edge step reports for them.
    s1 = (int)lround(s.module / 2) - 1;
    s2 = s1;
    const double in1 = n - 0.5, in2 = n - 0.5;
    ZRK_POINT_F p, q;
    p = frame(m1, 0, 0), q = frame(m1, 0, n);
    set(f1, through(p.x, p.y, q.x, q.y));
    p = frame(m2, 0, 0), q = frame(m2, n, 0);
    set(f2, through(p.x, p.y, q.x, q.y));
    p = frame(m1, 0, in1), q = frame(m1, n, in1);
    set(t1, through(p.x, p.y, q.x, q.y));
    p = frame(m2, in2, 0), q = frame(m2, in2, n);
    set(t2, through(p.x, p.y, q.x, q.y));
    corners[0] = frame(m2, n, n);
    corners[1] = frame(m2, n, 0);
    corners[2] = frame(m1, n, n);
    corners[3] = frame(m1, 0, n);
    length1 = length2 = (float)(n * s.module);
  }

  // 1 when the region point (x, y) lies on ink.
  int ink(double x, double y) const {
    const double px = x - C.x, py = y - C.y;
    const double det = ax * by - ay * bx;
    const double X = (px * by - py * bx) / det, Y = (ax * py - ay * px) / det;
    const int n = sym.n;
    if (X < 0 || Y < 0 || X >= n || Y >= n) return 0;
    const int c = (int)X, r = n - 1 - (int)Y;
    if (!dark[(size_t)r * n + c]) return 0;
    if (!sym.dots) return 1;
    const double dx = X - (c + 0.5), dy = Y - (int)Y - 0.5;
    return dx * dx + dy * dy < 0.16 ? 1 : 0;
  }
  // Symbol point (X modules right, Y modules up from the L corner) in the
  // region and in frame k.
  ZRK_POINT_F point(double X, double Y) const {
    return ZRK_POINT_F{(float)(C.x + X * ax + Y * bx), (float)(C.y + X * ay + Y * by)};
  }
  ZRK_POINT_F frame(const float* mk, double X, double Y) const {
    const ZRK_POINT_F p = point(X, Y);
    return to_frame(mk, p);
  }
  ZRK_POINT_F to_frame(const float* mk, ZRK_POINT_F p) const {
    const float x = p.x - C.x, y = p.y - C.y;
    return ZRK_POINT_F{mk[0] * x + mk[1] * y + M, mk[2] * x + mk[3] * y + M};
  }
  // Frame k point back into the region (the matrices are rotations).
  ZRK_POINT_F from_frame(const float* mk, ZRK_POINT_F f) const {
    const float x = f.x - M, y = f.y - M;
    return ZRK_POINT_F{mk[0] * x + mk[2] * y + C.x, mk[1] * x + mk[3] * y + C.y};
  }
  // Centre of grid cell (r, c) of the (n + 2)-point grid, quiet ring included.
  ZRK_POINT_F truth(int r, int c) const { return point(c - 1 + 0.5, sym.n - r + 0.5); }
  // Largest distance, in modules, between grid and truth over the symbol's
  // modules (ring 0) or the quiet-zone ring around them (ring 1).
  float worst(const Blocks& b, int* at_r = nullptr, int* at_c = nullptr, int ring = 0) const {
    float wmax = 0;
    const int n = sym.n;
    for (int r = 0; r < n + 2; ++r)
      for (int c = 0; c < n + 2; ++c) {
        const bool outer = r == 0 || c == 0 || r == n + 1 || c == n + 1;
        if (outer != (ring == 1)) continue;
        const ZRK_POINT_F g = from_frame(m2, b.grid(n, r, c)), t = truth(r, c);
        const float d = hypotf(g.x - t.x, g.y - t.y) / sym.module;
        if (!(d <= wmax)) {
          wmax = d;
          if (at_r) *at_r = r;
          if (at_c) *at_c = c;
        }
      }
    return wmax;
  }
  ZRK_SIZE plane_size() const { return ZRK_SIZE{2 * M, 2 * M}; }
  const uint8_t* p1() const { return plane1->data(); }
  const uint8_t* p2() const { return plane2->data(); }
  uint8_t& at(GuardBuffer& p, int x, int y) { return p.data()[(size_t)y * pitch + x]; }

 private:
  static void set(float* out, const Line3& l) { memcpy(out, l.v, sizeof(l.v)); }
  // c = a b^T for rotations a, b (b^T is b's inverse).
  static void mul_t(const float* a, const float* b, float* c) {
    c[0] = a[0] * b[0] + a[1] * b[1];
    c[1] = a[0] * b[2] + a[1] * b[3];
    c[2] = a[2] * b[0] + a[3] * b[1];
    c[3] = a[2] * b[2] + a[3] * b[3];
  }
  // Bilinear samples of the region through frame k, 0 outside.
  std::unique_ptr<GuardBuffer> make_plane(const float* mk) {
    const int side = 2 * M;
    auto buf = std::make_unique<GuardBuffer>((size_t)(side - 1) * pitch + side);
    memset(buf->data(), 0, buf->size());
    for (int y = 0; y < side; ++y)
      for (int x = 0; x < side; ++x) {
        const ZRK_POINT_F p = from_frame(mk, ZRK_POINT_F{(float)x, (float)y});
        if (p.x < 0 || p.y < 0 || p.x > w - 1 || p.y > h - 1) continue;
        const int x0 = (int)p.x, y0 = (int)p.y;
        const int x1 = x0 + 1 < w ? x0 + 1 : x0, y1 = y0 + 1 < h ? y0 + 1 : y0;
        const float fx = p.x - x0, fy = p.y - y0;
        auto px = [&](int xx, int yy) { return (float)region[(size_t)yy * w + xx]; };
        const float v = (1 - fy) * ((1 - fx) * px(x0, y0) + fx * px(x1, y0)) +
                        fy * ((1 - fx) * px(x0, y1) + fx * px(x1, y1));
        buf->data()[(size_t)y * pitch + x] = (uint8_t)(v + 0.5f);
      }
    return buf;
  }
};

// One of the values no caller should pass.
inline float Special(std::mt19937& rng) {
  static const float specials[] = {std::numeric_limits<float>::quiet_NaN(),
                                   std::numeric_limits<float>::infinity(),
                                   -std::numeric_limits<float>::infinity(), 3e38f, -3e38f, 0.0f,
                                   1e-30f};
  return specials[rng() % 7];
}

// Sets each pixel of both planes to a random value with chance `flip`, and
// moves each finder and track line by up to offset / 2 and its normal by up
// to turn / 2, now and then to a special value instead.
inline void Damage(Scene& s, std::mt19937& rng, std::uniform_real_distribution<float>& u,
                   float flip, float offset, float turn) {
  for (GuardBuffer* p : {s.plane1.get(), s.plane2.get()})
    for (size_t i = 0; i < p->size(); ++i)
      if (u(rng) < flip) p->data()[i] = (uint8_t)rng();
  for (float* l : {s.f1, s.f2, s.t1, s.t2})
    for (int k = 0; k < 3; ++k) {
      if (u(rng) < 0.03f) l[k] = Special(rng);
      else l[k] += (u(rng) - 0.5f) * (k == 2 ? offset : turn);
    }
}

}  // namespace timing_rig
