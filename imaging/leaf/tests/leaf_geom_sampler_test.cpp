// Point samplers: against a double-precision evaluation of the same formulas,
// against cv::remap with replicated borders, at the borders, outside the plane
// and at hostile positions. Planes end at guard pages and have padded pitches.
#include <gtest/gtest.h>
#include <math.h>

#include <limits>
#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

#include "imaging/leaf/zrkprepro_leaf_geom.h"
#include "testkit/plane.h"

namespace {

using zrk_test::PlaneU8;

using Sampler = uint8_t (*)(const uint8_t*, int32_t, ZRK_SIZE, float, float);

double clampd(double v, double m) { return v < 0 ? 0 : (v >= m ? m : v); }

struct Ref {
  const PlaneU8& p;
  double W1() const { return p.width() - 1; }
  double H1() const { return p.height() - 1; }
  double px(int c, int r) const { return p.at(c, r); }

  int nearest(float x, float y) const {
    const double xs = clampd((double)x + 0.5, W1()), ys = clampd((double)y + 0.5, H1());
    return p.at((int)xs, (int)ys);
  }
  // Unrounded value v + 0.5 of the bilinear definition.
  double bilinear(float x, float y) const {
    const double xc = clampd(x, W1()), yc = clampd(y, H1());
    const int x0 = (int)xc, y0 = (int)yc;
    const int x1 = std::min<int>(x0 + 1, (int)W1()), y1 = std::min<int>(y0 + 1, (int)H1());
    const double fx = xc - x0, fy = yc - y0;
    return (px(x1, y0) * fx + px(x0, y0) * (1 - fx)) * (1 - fy) +
           (px(x1, y1) * fx + px(x0, y1) * (1 - fx)) * fy + 0.5;
  }
  static double K(const double q[4], double t) {
    return q[1] + (t * 0.5) * ((q[2] - q[0]) + t * ((2 * q[0] - 5 * q[1] + 4 * q[2] - q[3]) +
                                                     t * (3 * (q[1] - q[2]) + q[3] - q[0])));
  }
  double bicubic(float x, float y) const {
    const double xc = clampd(x, W1()), yc = clampd(y, H1());
    const int x0 = (int)xc, y0 = (int)yc, w1 = (int)W1(), h1 = (int)H1();
    const int cs[4] = {std::max(x0 - 1, 0), x0, std::min(x0 + 1, w1), std::min(x0 + 2, w1)};
    const int rs[4] = {std::max(y0 - 1, 0), y0, std::min(y0 + 1, h1), std::min(y0 + 2, h1)};
    double rows[4];
    for (int i = 0; i < 4; ++i) {
      const double q[4] = {px(cs[0], rs[i]), px(cs[1], rs[i]), px(cs[2], rs[i]), px(cs[3], rs[i])};
      rows[i] = K(q, xc - x0);
    }
    return K(rows, yc - y0) + 0.5;
  }
  // The fixed-point definition is exact integer arithmetic on the float position.
  int fx(float x, float y) const {
    const double xc = clampd(x, W1()), yc = clampd(y, H1());
    const int64_t x0 = (int64_t)xc, y0 = (int64_t)yc;
    const int64_t x1 = std::min<int64_t>(x0 + 1, (int64_t)W1()),
                  y1 = std::min<int64_t>(y0 + 1, (int64_t)H1());
    const int64_t wl = (x0 + 1) * 2048 - (int64_t)(xc * 2048.0);
    const int64_t wb = (int64_t)(yc * 2048.0) - y0 * 2048;
    const int64_t top = (int64_t)(px(x0, y0) - px(x1, y0)) * wl + (int64_t)px(x1, y0) * 2048;
    const int64_t bot = (int64_t)(px(x0, y1) - px(x1, y1)) * wl + (int64_t)px(x1, y1) * 2048;
    return (int)(((2048 - wb) * top + wb * bot + (1 << 21)) >> 22);
  }
};

int saturate_trunc(double v) { return v < 0 ? 0 : (v >= 255 ? 255 : (int)v); }
// Rounding of v is only decided by single precision when v lies this close to an integer.
bool near_integer(double v) { return fabs(v - floor(v + 0.5)) < 1e-3; }

// Positions over and around a w x h plane: random reals, integers, halves and
// points on a 1/32 grid, from three pixels outside to three beyond.
std::vector<cv::Point2f> positions(int w, int h, uint32_t seed, int n) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> ux(-3.7f, w + 2.7f), uy(-3.7f, h + 2.7f);
  std::uniform_int_distribution<int> gx(-3 * 32, (w + 2) * 32), gy(-3 * 32, (h + 2) * 32);
  std::vector<cv::Point2f> v;
  for (int i = 0; i < n; ++i) {
    switch (i % 4) {
      case 0: v.emplace_back(ux(rng), uy(rng)); break;
      case 1: v.emplace_back((float)gx(rng) / 32.0f, (float)gy(rng) / 32.0f); break;
      case 2: v.emplace_back(std::floor(ux(rng)), std::floor(uy(rng))); break;
      default: v.emplace_back(std::floor(ux(rng)) + 0.5f, std::floor(uy(rng)) + 0.5f); break;
    }
  }
  return v;
}

struct PlaneCase {
  int w, h, pitch;
};
const PlaneCase kPlanes[] = {{1, 1, 3}, {2, 1, 9}, {1, 5, 4}, {3, 2, 3}, {17, 9, 29}, {64, 33, 70}};

TEST(LeafSampler, MatchesDoubleReferenceOnAndAroundThePlane) {
  for (const PlaneCase& pc : kPlanes) {
    SCOPED_TRACE(testing::Message() << pc.w << "x" << pc.h);
    PlaneU8 p(pc.w, pc.h, pc.pitch);
    p.randomize(7 + pc.w, 0, 255);
    const Ref ref{p};
    int decided = 0, total = 0;
    for (const cv::Point2f& q : positions(pc.w, pc.h, 11 + pc.h, 4000)) {
      const float x = q.x, y = q.y;
      SCOPED_TRACE(testing::Message() << "x=" << x << " y=" << y);
      const double xs = (double)x + 0.5, ys = (double)y + 0.5;
      if (!near_integer(xs) && !near_integer(ys)) {
        // x + 0.5 in single precision can round up to the next integer.
        ASSERT_EQ(zrkprepro_sample_nearest(p.data(), p.pitch(), p.size(), x, y),
                  ref.nearest(x, y));
      }
      ASSERT_EQ(zrkprepro_sample_bilinear_fx(p.data(), p.pitch(), p.size(), x, y), ref.fx(x, y));
      const double bl = ref.bilinear(x, y), bc = ref.bicubic(x, y);
      const int gbl = zrkprepro_sample_bilinear(p.data(), p.pitch(), p.size(), x, y);
      const int gbc = zrkprepro_sample_bicubic(p.data(), p.pitch(), p.size(), x, y);
      ASSERT_LE(abs(gbl - (int)bl), 1);
      ASSERT_LE(abs(gbc - saturate_trunc(bc)), 1);
      ++total;
      if (!near_integer(bl)) {
        ASSERT_EQ(gbl, (int)bl);
        ++decided;
      }
      if (!near_integer(bc)) {
        ASSERT_EQ(gbc, saturate_trunc(bc));
      }
    }
    EXPECT_GT(decided, total / 2);  // the exact comparison is not vacuous
  }
}

// The cases of the definitions worth naming.
TEST(LeafSampler, NamedCases) {
  PlaneU8 p(4, 3, 11);
  const uint8_t v[3][4] = {{10, 20, 10, 11}, {30, 40, 50, 60}, {70, 80, 90, 200}};
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) p.at(x, y) = v[y][x];
  const uint8_t* d = p.data();
  const int pt = p.pitch();
  const ZRK_SIZE s = p.size();
  const Sampler all[] = {zrkprepro_sample_nearest, zrkprepro_sample_bilinear,
                         zrkprepro_sample_bicubic, zrkprepro_sample_bilinear_fx};
  for (Sampler f : all) {
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 4; ++x) EXPECT_EQ(f(d, pt, s, (float)x, (float)y), v[y][x]);
    EXPECT_EQ(f(d, pt, s, -3.7f, 1.0f), 30);   // left of the plane: column 0
    EXPECT_EQ(f(d, pt, s, 2.0f, -3.7f), 10);   // above: row 0
    EXPECT_EQ(f(d, pt, s, 9.25f, 1.0f), 60);   // right: column W1
    EXPECT_EQ(f(d, pt, s, 1.0f, 8.0f), 80);    // below: row H1
    EXPECT_EQ(f(d, pt, s, -50.0f, 50.0f), 70);  // outside in both directions: corner
  }
  EXPECT_EQ(zrkprepro_sample_nearest(d, pt, s, 0.49f, 0.0f), 10);
  EXPECT_EQ(zrkprepro_sample_nearest(d, pt, s, 0.5f, 0.0f), 20);
  EXPECT_EQ(zrkprepro_sample_nearest(d, pt, s, 2.5f, 1.0f), 60);  // half rounds up
  EXPECT_EQ(zrkprepro_sample_bilinear(d, pt, s, 0.5f, 0.0f), 15);  // 15.0 + 0.5
  EXPECT_EQ(zrkprepro_sample_bilinear(d, pt, s, 2.5f, 0.0f), 11);  // 10.5 + 0.5
  EXPECT_EQ(zrkprepro_sample_bilinear_fx(d, pt, s, 0.5f, 0.0f), 15);
  EXPECT_EQ(zrkprepro_sample_bilinear_fx(d, pt, s, 3.0f, 2.0f), 200);  // x = W1: full weight
  EXPECT_EQ(zrkprepro_sample_bilinear_fx(d, pt, s, 2.75f, 2.0f), 173);  // 172.5 rounds up

  PlaneU8 one(1, 1, 1);
  one.at(0, 0) = 77;
  for (Sampler f : all)
    for (float q : {-2.0f, 0.0f, 0.3f, 0.5f, 1.0f, 4.5f}) EXPECT_EQ(f(one.data(), 1, one.size(), q, -q), 77);
}

TEST(LeafSampler, BicubicConstantAndStepOvershoot) {
  PlaneU8 c(9, 7, 13);
  c.fill(123);
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-2.0f, 10.0f);
  for (int i = 0; i < 500; ++i)
    EXPECT_EQ(zrkprepro_sample_bicubic(c.data(), c.pitch(), c.size(), u(rng), u(rng)), 123);
  // A vertical step 0 | 255: Catmull-Rom undershoots just before the step and
  // overshoots just after it; both are clamped.
  PlaneU8 st(8, 3, 8);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 8; ++x) st.at(x, y) = x < 4 ? 0 : 255;
  const Ref ref{st};
  EXPECT_LT(ref.bicubic(2.5f, 1.0f), 0.0);
  EXPECT_GT(ref.bicubic(4.5f, 1.0f), 255.0);
  EXPECT_EQ(zrkprepro_sample_bicubic(st.data(), st.pitch(), st.size(), 2.5f, 1.0f), 0);
  EXPECT_EQ(zrkprepro_sample_bicubic(st.data(), st.pitch(), st.size(), 4.5f, 1.0f), 255);
}

// NaN, infinities and huge values clamp like any other position: NaN to 0,
// +inf to the last column or row. The guard page after the plane and the
// sanitizer catch any read outside it.
TEST(LeafSampler, HostilePositionsStayInsideThePlane) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float vals[] = {nan, -nan, inf, -inf, 3.0e38f, -3.0e38f, 2147483648.0f, -2147483648.0f,
                        16777217.0f, 1e-45f, -1e-45f, -0.0f};
  const Sampler all[] = {zrkprepro_sample_nearest, zrkprepro_sample_bilinear,
                         zrkprepro_sample_bicubic, zrkprepro_sample_bilinear_fx};
  for (const PlaneCase& pc : kPlanes) {
    PlaneU8 p(pc.w, pc.h, pc.pitch);
    p.randomize(99, 0, 255);
    const int W1 = pc.w - 1, H1 = pc.h - 1;
    auto expect_col = [&](float v, int last) {
      if (v != v || v <= 0.0f) return 0;
      return v >= 1.0f ? last : 0;
    };
    for (float x : vals)
      for (float y : vals) {
        const int c = expect_col(x, W1), r = expect_col(y, H1);
        for (Sampler f : all) {
          // Tiny and negative values sit at 0 (nearest rounds 1e-45 + 0.5 down).
          EXPECT_EQ(f(p.data(), p.pitch(), p.size(), x, y), p.at(c, r))
              << pc.w << "x" << pc.h << " x=" << x << " y=" << y;
        }
      }
  }
  // Empty planes are never read.
  for (Sampler f : all) {
    EXPECT_EQ(f(nullptr, 0, ZRK_SIZE{0, 5}, 1.0f, 1.0f), 0);
    EXPECT_EQ(f(nullptr, 0, ZRK_SIZE{5, -1}, nan, 1.0f), 0);
  }
}

// cv::remap with replicated borders clamps the same way. Nearest coincides
// wherever x and y are not exact halves (OpenCV rounds halves to even).
// Bilinear: OpenCV quantises positions to 1/32 pixel and weights to 15 bits,
// so on positions of that grid both compute the exact bilinear value and may
// differ only where its rounding is decided by single precision: at most one
// grey level. OpenCV's bicubic kernel is a = -0.75, not Catmull-Rom (-0.5):
// both reproduce constants and linear ramps and the pixels at integer
// positions, so they are compared there (a ramp's replicated border is not
// linear, so the ramp positions keep two pixels away from it).
TEST(LeafSampler, AgreesWithRemap) {
  for (const PlaneCase& pc : kPlanes) {
    SCOPED_TRACE(testing::Message() << pc.w << "x" << pc.h);
    PlaneU8 p(pc.w, pc.h, pc.pitch);
    p.randomize(5 + pc.w * pc.h, 0, 255);
    std::vector<cv::Point2f> pos = positions(pc.w, pc.h, 17, 4000);
    cv::Mat map(1, (int)pos.size(), CV_32FC2, pos.data());
    cv::Mat nn, lin;
    cv::remap(p.mat(), nn, map, cv::noArray(), cv::INTER_NEAREST, cv::BORDER_REPLICATE);
    cv::remap(p.mat(), lin, map, cv::noArray(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    int lin_exact = 0, lin_grid = 0;
    for (size_t i = 0; i < pos.size(); ++i) {
      const float x = pos[i].x, y = pos[i].y;
      SCOPED_TRACE(testing::Message() << "x=" << x << " y=" << y);
      const bool half = x - floorf(x) == 0.5f || y - floorf(y) == 0.5f;
      if (!half) {
        ASSERT_EQ(zrkprepro_sample_nearest(p.data(), p.pitch(), p.size(), x, y),
                  nn.at<uint8_t>(0, (int)i));
      }
      const bool grid = x * 32.0f == floorf(x * 32.0f) && y * 32.0f == floorf(y * 32.0f);
      if (grid) {
        const int a = zrkprepro_sample_bilinear(p.data(), p.pitch(), p.size(), x, y);
        const int b = lin.at<uint8_t>(0, (int)i);
        ASSERT_LE(abs(a - b), 1);
        ++lin_grid;
        lin_exact += a == b;
      }
    }
    EXPECT_GT(lin_exact, lin_grid * 9 / 10);
  }

  PlaneU8 ramp(40, 30, 47);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) ramp.at(x, y) = (uint8_t)(3 * x + 4 * y + 7);
  std::vector<cv::Point2f> pos;
  std::mt19937 rng(23);
  std::uniform_real_distribution<float> ux(2.0f, 36.0f), uy(2.0f, 26.0f);
  for (int i = 0; i < 3000; ++i) pos.emplace_back(ux(rng), uy(rng));
  for (int i = -4; i < 44; ++i) pos.emplace_back((float)i, (float)(i % 35 - 3));  // integers, outside too
  cv::Mat map(1, (int)pos.size(), CV_32FC2, pos.data());
  cv::Mat cub;
  cv::remap(ramp.mat(), cub, map, cv::noArray(), cv::INTER_CUBIC, cv::BORDER_REPLICATE);
  for (size_t i = 0; i < pos.size(); ++i) {
    const int a = zrkprepro_sample_bicubic(ramp.data(), ramp.pitch(), ramp.size(), pos[i].x, pos[i].y);
    ASSERT_LE(abs(a - (int)cub.at<uint8_t>(0, (int)i)), 1) << pos[i].x << " " << pos[i].y;
  }
}

}  // namespace
