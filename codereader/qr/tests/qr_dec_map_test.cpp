// The integer projective mappings against a double-precision map, and their rounding and
// saturation rules.
#include <gtest/gtest.h>

#include <limits.h>

#include <opencv2/imgproc.hpp>
#include <random>

#include "codereader/qr/qr_grid_map.h"

namespace {

TEST(QrDecMap, QuadMappingTracksTheExactMapOnLargeQuads) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> jitter(-0.2, 0.2);
  double worst_fwd = 0, worst_inv = 0;
  for (int trial = 0; trial < 300; ++trial) {
    // Quads up to 750 pixels a side, in quarter pixels, anywhere in a 750 x 750 region.
    const double side = 40 + (trial % 10) * 71.0;
    const double cx = 1500, cy = 1500, hs = side * 2;
    const double ang = trial * 0.37;
    auto corner = [&](double a, double b) {
      const double x = a * hs * (1 + jitter(rng)), y = b * hs * (1 + jitter(rng));
      return cv::Point2f(static_cast<float>(std::lround(std::clamp(cx + x * std::cos(ang) - y * std::sin(ang), 0.0, 3000.0))),
                         static_cast<float>(std::lround(std::clamp(cy + x * std::sin(ang) + y * std::cos(ang), 0.0, 3000.0))));
    };
    const cv::Point2f quad[4] = {corner(-1, -1), corner(1, -1), corner(-1, 1), corner(1, 1)};
    const cv::Point2f unit[4] = {{0, 0}, {16384, 0}, {0, 16384}, {16384, 16384}};
    const cv::Mat H = cv::getPerspectiveTransform(unit, quad);
    Code2dPoint q[4];
    for (int i = 0; i < 4; ++i) q[i] = {static_cast<int32_t>(quad[i].x), static_cast<int32_t>(quad[i].y)};
    QrHomography map{};
    qr_mapping_from_quad(&map, q, 14, nullptr);
    for (int32_t u = -2048; u <= 16384 + 2048; u += 1024)
      for (int32_t v = -2048; v <= 16384 + 2048; v += 1024) {
        const double W = H.at<double>(2, 0) * u + H.at<double>(2, 1) * v + H.at<double>(2, 2);
        const double X = (H.at<double>(0, 0) * u + H.at<double>(0, 1) * v + H.at<double>(0, 2)) / W;
        const double Y = (H.at<double>(1, 0) * u + H.at<double>(1, 1) * v + H.at<double>(1, 2)) / W;
        Code2dPoint p;
        qr_map_forward(&p, &map, u, v);
        const double e = std::max(std::abs(p.x - X), std::abs(p.y - Y));
        worst_fwd = std::max(worst_fwd, e);
        ASSERT_LE(e, 1.0) << trial << " " << u << " " << v;
        // Back to module space: the forward point is itself rounded to a quarter pixel, so
        // allow two quarter pixels' worth of module units.
        Code2dPoint back;
        int32_t status = 7;
        qr_map_point(&back, &map, p.x, p.y, &status, nullptr);
        ASSERT_EQ(status, 0);
        const double unit_per_qpx = 16384.0 / (side * 4 * 0.6);
        const double ei = std::max(std::abs(back.x - u), std::abs(back.y - v)) / unit_per_qpx;
        worst_inv = std::max(worst_inv, ei);
        ASSERT_LE(ei, 2.0) << trial << " " << u << " " << v;
      }
  }
  RecordProperty("worst_forward_qpx", std::to_string(worst_fwd));
  RecordProperty("worst_inverse_qpx", std::to_string(worst_inv));
}

TEST(QrDecMap, DivisionRoundsHalfAwayAndSaturates) {
  QrHomography map{};
  map.x0 = 10;
  map.y0 = -10;
  struct Case {
    int32_t X, Y, W, x, y;
  } cases[] = {
      {7, -7, 2, 14, -14},               // 3.5 -> 4, -3.5 -> -4
      {-7, 7, -2, 14, -14},              // negative divisor negates all three
      {5, 0, 0, INT_MAX, INT_MAX},       // zero divisor: by the numerator's sign
      {-5, -1, 0, INT_MIN, INT_MIN},
      {INT_MAX, 4, INT_MIN, 9, -10},  // negating the extreme divisor stays in range
  };
  for (const Case& c : cases) {
    Code2dPoint p;
    qr_projective_divide(&p, &map, c.X, c.Y, c.W);
    if (c.W == 0) {
      EXPECT_EQ(p.x, c.x);
      EXPECT_EQ(p.y, c.y);
    } else {
      EXPECT_EQ(p.x, c.x) << c.X << "/" << c.W;
      EXPECT_EQ(p.y, c.y) << c.Y << "/" << c.W;
    }
  }
}

TEST(QrDecMap, CoincidentCornersSaturateAndTheInverseReportsIt) {
  // p1 on p3 and p2 on p3: the divisor is 0 at the origin.
  const Code2dPoint q[4] = {{100, 100}, {900, 900}, {900, 900}, {900, 900}};
  QrHomography map{};
  qr_mapping_from_quad(&map, q, 14, nullptr);
  Code2dPoint p;
  qr_map_forward(&p, &map, 0, 0);
  EXPECT_TRUE((p.x == INT_MAX || p.x == INT_MIN) && (p.y == INT_MAX || p.y == INT_MIN));
  int32_t status = 0;
  Code2dPoint back;
  qr_map_point(&back, &map, 500, 500, &status, nullptr);
  EXPECT_EQ(status, -1);
  EXPECT_TRUE(back.x == INT_MAX || back.x == INT_MIN);
}

}  // namespace

namespace {

TEST(QrDecMap, CellMappingFromPointsTracksTheExactMap) {
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> off(-120, 120);
  for (int trial = 0; trial < 200; ++trial) {
    // A cell of up to 40 modules spanning up to 750 pixels, in perspective.
    const int span = 6 + trial % 35;
    const int px = 400 + 2600 * (trial % 7) / 7;
    const Code2dPoint grid[4] = {{0, 0}, {span, 0}, {0, span}, {span, span}};
    const Code2dPoint image[4] = {{200 + off(rng), 200 + off(rng)},
                                  {200 + px + off(rng), 200 + off(rng)},
                                  {200 + off(rng), 200 + px + off(rng)},
                                  {200 + px + off(rng), 200 + px + off(rng)}};
    QrRegionTransform cell{};
    qr_mapping_from_points(&cell, grid, image);
    cv::Point2f g[4], im[4];
    for (int i = 0; i < 4; ++i) {
      g[i] = cv::Point2f(static_cast<float>(grid[i].x), static_cast<float>(grid[i].y));
      im[i] = cv::Point2f(static_cast<float>(image[i].x), static_cast<float>(image[i].y));
    }
    const cv::Mat H = cv::getPerspectiveTransform(g, im);
    for (int s : {0, 2}) {
      for (int u = 0; u <= span; ++u)
        for (int v = 0; v <= span; v += 3) {
          const double W = H.at<double>(2, 0) * u + H.at<double>(2, 1) * v + H.at<double>(2, 2);
          const double X = (H.at<double>(0, 0) * u + H.at<double>(0, 1) * v + H.at<double>(0, 2)) / W;
          const double Y = (H.at<double>(1, 0) * u + H.at<double>(1, 1) * v + H.at<double>(1, 2)) / W;
          Code2dPoint p;
          ASSERT_TRUE(qr_map_and_divide({u << s, v << s}, &p, &cell, s, nullptr));
          // Half a quarter pixel of rounding plus the cell's fixed-point precision.
          ASSERT_LE(std::max(std::abs(p.x - X), std::abs(p.y - Y)), 1.25)
              << trial << " s " << s << " " << u << "," << v;
        }
    }
  }
}

}  // namespace

namespace {

TEST(QrDecMap, RegionCornersAt750PixelsMapExactlyAndBack) {
  // The largest quads the grid builders see: corners at the ends of a 750-pixel region in
  // quarter pixels, square and with the strongest perspective that keeps them convex.
  const Code2dPoint quads[3][4] = {{{0, 0}, {2996, 0}, {0, 2996}, {2996, 2996}},
                                   {{0, 0}, {2996, 600}, {0, 2996}, {1500, 1500}},
                                   {{2996, 2996}, {0, 2996}, {2996, 0}, {0, 0}}};
  for (const auto& q : quads) {
    QrHomography map{};
    qr_mapping_from_quad(&map, q, 14, nullptr);
    const int32_t m[4][2] = {{0, 0}, {16384, 0}, {0, 16384}, {16384, 16384}};
    for (int k = 0; k < 4; ++k) {
      Code2dPoint p;
      qr_map_forward(&p, &map, m[k][0], m[k][1]);
      EXPECT_NEAR(p.x, q[k].x, 1) << k;
      EXPECT_NEAR(p.y, q[k].y, 1) << k;
      int32_t status = -5;
      Code2dPoint back;
      qr_map_point(&back, &map, q[k].x, q[k].y, &status, nullptr);
      EXPECT_EQ(status, 0);
      EXPECT_NEAR(back.x, m[k][0], 8) << k;
      EXPECT_NEAR(back.y, m[k][1], 8) << k;
    }
  }
}

}  // namespace
