#pragma once
// Helpers shared by the shape tests: masks on guard-page planes with padded
// rows, brute-force references and comparisons.
#include <gtest/gtest.h>

#include <math.h>

#include <algorithm>
#include <functional>
#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>
#include <sstream>
#include <string>

#include "testkit/plane.h"

namespace shape_test {

constexpr uint8_t kPad = 0xA5;  // what Plane puts in the padding

// Visible pixels 0, padding left as the plane made it.
inline void clear(zrk_test::PlaneU8& p, uint8_t v = 0) { p.fill(v); }

// The padding of every row except the last (which ends at the guard page)
// still holds kPad.
inline ::testing::AssertionResult padding_intact(const zrk_test::PlaneU8& p) {
  for (int y = 0; y + 1 < p.height(); ++y)
    for (int x = p.width(); x < p.pitch(); ++x)
      if (p.at(x, y) != kPad)
        return ::testing::AssertionFailure() << "padding byte (" << x << ", " << y << ") written";
  return ::testing::AssertionSuccess();
}

inline int count_value(const zrk_test::PlaneU8& p, uint8_t v) {
  int n = 0;
  for (int y = 0; y < p.height(); ++y)
    for (int x = 0; x < p.width(); ++x) n += p.at(x, y) == v;
  return n;
}

// Every pixel is `on` where inside(x, y), else `off`.
inline ::testing::AssertionResult matches(const zrk_test::PlaneU8& p,
                                          const std::function<bool(int, int)>& inside,
                                          uint8_t on = 255, uint8_t off = 0) {
  int bad = 0;
  std::ostringstream os;
  for (int y = 0; y < p.height(); ++y)
    for (int x = 0; x < p.width(); ++x) {
      const uint8_t want = inside(x, y) ? on : off;
      if (p.at(x, y) != want) {
        if (bad < 5)
          os << " (" << x << ", " << y << ") is " << (int)p.at(x, y) << " want " << (int)want
             << ";";
        ++bad;
      }
    }
  if (bad == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << bad << " pixels differ:" << os.str();
}

// The sector rule written out independently of the filler's loop structure.
struct SectorRef {
  ZRK_RING_SECTOR s;
  bool operator()(int x, int y) const {
    const int cx = (int)(s.center_x + 0.5f), cy = (int)(s.center_y + 0.5f);
    const int R = (int)(s.outer_radius + 0.5f);
    if (x < cx - R || x > cx + R || y < cy - R || y > cy + R) return false;
    const long d2 = (long)(x - cx) * (x - cx) + (long)(y - cy) * (y - cy);
    if (d2 < (long)(s.inner_radius * s.inner_radius + 0.5f)) return false;
    if (d2 > (long)(s.outer_radius * s.outer_radius + 0.5f)) return false;
    if (s.range == 6.2831855f) return true;
    float a = s.start, b = s.start + s.range;
    for (float* v : {&a, &b}) {
      if (*v > 6.2831855f) *v -= 6.2831855f;
      if (*v < -6.2831855f) *v += 6.2831855f;
      if (*v > 3.1415927f) *v -= 6.2831855f;
      if (*v < -3.1415927f) *v += 6.2831855f;
    }
    const float t = atan2f((float)(y - cy), (float)(x - cx));
    return a <= b ? (a <= t && t <= b) : (t >= a || t <= b);
  }
};

inline std::string describe(const std::vector<ZRK_POINT>& p) {
  std::ostringstream os;
  os << "polygon";
  for (const ZRK_POINT& v : p) os << " (" << v.x << ", " << v.y << ")";
  return os.str();
}

// Random simple polygons about (cx, cy): convex hulls of random points, or
// star-shaped (simple before rounding) concave polygons.
inline std::vector<ZRK_POINT> random_polygon(std::mt19937& rng, bool convex, int cx, int cy, int radius) {
  std::uniform_int_distribution<int> n_pts(3, 14);
  std::uniform_real_distribution<double> unit(0, 1);
  const int n = n_pts(rng);
  std::vector<ZRK_POINT> out;
  if (convex) {
    std::vector<cv::Point> pts, hull;
    for (int i = 0; i < n + 3; ++i)
      pts.emplace_back(cx + (int)lround((unit(rng) * 2 - 1) * radius),
                       cy + (int)lround((unit(rng) * 2 - 1) * radius));
    cv::convexHull(pts, hull);
    for (const cv::Point& p : hull) out.push_back(ZRK_POINT{p.x, p.y});
  } else {
    std::vector<double> angles;
    for (int i = 0; i < n; ++i) angles.push_back(unit(rng) * 2 * M_PI);
    std::sort(angles.begin(), angles.end());
    for (double t : angles) {
      const double r = radius * (0.25 + 0.75 * unit(rng));
      out.push_back(ZRK_POINT{cx + (int)lround(r * cos(t)), cy + (int)lround(r * sin(t))});
    }
  }
  return out;
}

}  // namespace shape_test
