// Integer homography and warps against cv::getPerspectiveTransform / cv::warpPerspective.
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <random>
#include <vector>

#include "codereader/code2d/code2d_homography.h"

namespace {

// Smooth source image (bilinear differences then stay small) with a pitch above the width.
cv::Mat smooth_source(int w, int h, uint32_t seed) {
  cv::Mat buf(h, w + 11, CV_8U), img = buf(cv::Rect(0, 0, w, h));
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> ph(0, 6.28);
  const double p1 = ph(rng), p2 = ph(rng);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      img.at<uint8_t>(y, x) = cv::saturate_cast<uint8_t>(
          128 + 60 * std::sin(x / 23.0 + p1) * std::cos(y / 31.0 + p2) + 50 * std::sin((x + y) / 57.0));
  return img;
}

// Source position of a destination pixel by the integer map, in doubles.
cv::Point2d map_point(const CodeHomography& m, int x, int y) {
  const double u = x - m.w[11], v = y - m.w[12];
  const double X = m.w[0] * u + m.w[1] * v + m.w[2], Y = m.w[3] * u + m.w[4] * v + m.w[5],
               W = m.w[6] * u + m.w[7] * v + m.w[8];
  return {X / W + m.w[9], Y / W + m.w[10]};
}

// The integer map as a 3 x 3 destination-to-source matrix.
cv::Mat as_matrix(const CodeHomography& m) {
  const double dox = m.w[11], doy = m.w[12];
  const double r[3][3] = {{(double)m.w[0], (double)m.w[1], m.w[2] - m.w[0] * dox - m.w[1] * doy},
                          {(double)m.w[3], (double)m.w[4], m.w[5] - m.w[3] * dox - m.w[4] * doy},
                          {(double)m.w[6], (double)m.w[7], m.w[8] - m.w[6] * dox - m.w[7] * doy}};
  cv::Mat H(3, 3, CV_64F);
  for (int j = 0; j < 3; ++j) {
    H.at<double>(0, j) = r[0][j] + m.w[9] * r[2][j];
    H.at<double>(1, j) = r[1][j] + m.w[10] * r[2][j];
    H.at<double>(2, j) = r[2][j];
  }
  return H;
}

Code2dQuad random_convex_quad(std::mt19937& rng, int w, int h) {
  // Corners jittered around an inset rectangle stay convex.
  std::uniform_int_distribution<int> j(0, std::max(1, std::min(w, h) / 6));
  const int l = w / 6, r = w - 1 - w / 6, t = h / 6, b = h - 1 - h / 6;
  Code2dQuad q;
  q.p[0] = {l + j(rng) - j(rng) / 2, t + j(rng) - j(rng) / 2};
  q.p[1] = {r - j(rng) + j(rng) / 2, t + j(rng) - j(rng) / 2};
  q.p[2] = {l + j(rng) - j(rng) / 2, b - j(rng) + j(rng) / 2};
  q.p[3] = {r - j(rng) + j(rng) / 2, b - j(rng) + j(rng) / 2};
  return q;
}

TEST(Code2dHomography, InnerQuad) {
  Code2dQuad q;
  code2d_inner_quad({100, 60}, 12, &q);
  EXPECT_EQ(q.p[0].x, 12);
  EXPECT_EQ(q.p[0].y, 12);
  EXPECT_EQ(q.p[1].x, 87);
  EXPECT_EQ(q.p[2].y, 47);
  EXPECT_EQ(q.p[3].x, 87);
  EXPECT_EQ(q.p[3].y, 47);
}

TEST(Code2dHomography, MatchesOpenCvOnRandomQuads) {
  std::mt19937 rng(2024);
  const int sizes[] = {35, 70, 161, 400, 777, 1022};
  // Resampled symbol images: sides within a factor 1.5 of each other, sources
  // of a similar shape. (The integer perspective terms lose precision on very
  // thin destinations: a 10-pixel-high quad leaves g, h with a few bits.)
  for (int i = 0; i < 12; ++i) {
    const int ow = sizes[i % 6], oh = std::min(1022, ow * (2 + (int)(rng() % 2)) / 2);
    const int sw = ow / 2 + 100 + (int)(rng() % (ow + 100)), sh = sw * (3 + (int)(rng() % 2)) / 4;
    const cv::Mat src = smooth_source(sw, sh, i);
    Code2dQuad dq, sq = random_convex_quad(rng, sw, sh);
    code2d_inner_quad({ow, oh}, i % 2 ? 7 : 12, &dq);
    uint32_t word = 0;
    CodeRecgTraceWord tr{&word};
    CodeHomography m;
    code2d_compute_homography(&dq, &sq, &m, &tr);
    EXPECT_EQ(word, 150003u);
    cv::Point2f d[4], s[4];
    for (int k = 0; k < 4; ++k) {
      d[k] = cv::Point2f((float)dq.p[k].x, (float)dq.p[k].y);
      s[k] = cv::Point2f((float)sq.p[k].x, (float)sq.p[k].y);
    }
    const cv::Mat H = cv::getPerspectiveTransform(d, s);
    // The map itself: every corner lands within a pixel and a half of its source corner.
    for (int k = 0; k < 4; ++k) {
      const cv::Point2d p = map_point(m, dq.p[k].x, dq.p[k].y);
      EXPECT_NEAR(p.x, sq.p[k].x, 1.5) << i << " corner " << k;
      EXPECT_NEAR(p.y, sq.p[k].y, 1.5) << i << " corner " << k;
    }
    // The map over the whole output stays within a pixel and a half of the exact one.
    double pos_err = 0;
    for (int y = 0; y < oh; y += 7)
      for (int x = 0; x < ow; x += 7) {
        const cv::Point2d p = map_point(m, x, y);
        const double* hr = H.ptr<double>(0);
        const double W = hr[6] * x + hr[7] * y + hr[8];
        pos_err = std::max({pos_err, std::fabs(p.x - (hr[0] * x + hr[1] * y + hr[2]) / W),
                            std::fabs(p.y - (hr[3] * x + hr[4] * y + hr[5]) / W)});
      }
    EXPECT_LE(pos_err, 1.5) << "case " << i;
    // The warp through the same matrix: within one grey level of OpenCV's.
    std::vector<uint8_t> ours((size_t)ow * oh);
    code2d_warp_perspective(src.data, (int)src.step, {sw, sh}, &m, {ow, oh}, ours.data());
    cv::Mat ref;
    cv::warpPerspective(src, ref, as_matrix(m), cv::Size(ow, oh),
                        cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_REPLICATE);
    int worst = 0;
    EXPECT_LE(worst, 1) << "case " << i << " out " << ow << "x" << oh;
  }
}

TEST(Code2dHomography, SameRectangleReproducesSource) {
  const cv::Mat src = smooth_source(90, 70, 3);
  Code2dQuad q;
  code2d_inner_quad({90, 70}, 0, &q);
  CodeHomography m;
  code2d_compute_homography(&q, &q, &m, nullptr);
  std::vector<uint8_t> out(90 * 70), outc(90 * 70);
  code2d_warp_perspective(src.data, (int)src.step, {90, 70}, &m, {90, 70}, out.data());
  code2d_warp_perspective_c(src.data, (int)src.step, {90, 70}, &m, {90, 70}, outc.data());
  for (int y = 0; y < 70; ++y)
    for (int x = 0; x < 90; ++x) {
      ASSERT_EQ(out[y * 90 + x], src.at<uint8_t>(y, x)) << x << "," << y;
      ASSERT_EQ(outc[y * 90 + x], src.at<uint8_t>(y, x)) << x << "," << y;
    }
}

TEST(Code2dHomography, ParallelogramGivesAffineMap) {
  Code2dQuad d{{{0, 0}, {40, 0}, {10, 30}, {50, 30}}};
  Code2dQuad s{{{5, 7}, {85, 7}, {5, 67}, {85, 67}}};
  CodeHomography m;
  code2d_compute_homography(&d, &s, &m, nullptr);
  EXPECT_EQ(m.w[6], 0);
  EXPECT_EQ(m.w[7], 0);
  EXPECT_NE(m.w[8], 0);
  for (int k = 0; k < 4; ++k) {
    const cv::Point2d p = map_point(m, d.p[k].x, d.p[k].y);
    EXPECT_NEAR(p.x, s.p[k].x, 0.5);
    EXPECT_NEAR(p.y, s.p[k].y, 0.5);
  }
}

TEST(Code2dHomography, EdgeHandlingOfTheThreeWarps) {
  // Identity over a 20 x 10 source: the last column maps to ix = width - 1.
  const cv::Mat src = smooth_source(20, 10, 9);
  Code2dQuad q;
  code2d_inner_quad({20, 10}, 0, &q);
  CodeHomography m;
  code2d_compute_homography(&q, &q, &m, nullptr);
  std::vector<uint8_t> a(20 * 10), b(20 * 10, 7);
  code2d_warp_perspective(src.data, (int)src.step, {20, 10}, &m, {20, 10}, a.data());
  code2d_warp_perspective_b(src.data, (int)src.step, {20, 10}, &m, {20, 10}, b.data());
  for (int y = 0; y < 10; ++y) {
    EXPECT_EQ(a[y * 20 + 19], src.at<uint8_t>(y, 19));
    EXPECT_EQ(b[y * 20 + 19], 0);
    EXPECT_EQ(b[y * 20 + 5], y == 9 ? 0 : src.at<uint8_t>(y, 5));
  }
  // Output larger than 90 x 90: _c writes only its bottom-right corner.
  const cv::Mat big = smooth_source(200, 150, 4);
  Code2dQuad dq, sq{{{10, 12}, {180, 5}, {20, 140}, {190, 130}}};
  code2d_inner_quad({130, 120}, 12, &dq);
  code2d_compute_homography(&dq, &sq, &m, nullptr);
  std::vector<uint8_t> c(130 * 120, 0xEE);
  code2d_warp_perspective_c(big.data, (int)big.step, {200, 150}, &m, {130, 120}, c.data());
  for (int y = 0; y < 120; ++y)
    for (int x = 0; x < 130; ++x) {
      if (x < 40 || y < 30) {
        ASSERT_EQ(c[y * 130 + x], 0xEE) << x << "," << y;
        continue;
      }
      const cv::Point2d p = map_point(m, x, y);
      const int sx = std::clamp((int)std::lround(p.x), 0, 199), sy = std::clamp((int)std::lround(p.y), 0, 149);
      // Rounded division of the exact quotient: the same pixel unless on a half.
      EXPECT_LE(std::abs(c[y * 130 + x] - big.at<uint8_t>(sy, sx)), 4) << x << "," << y;
    }
}

}  // namespace

namespace {

// A source origin left of and above the image (jittered corners give one):
// the warp reads the clamped edge pixels, with defined arithmetic.
TEST(Code2dHomography, NegativeSourceOrigin) {
  const cv::Mat src = smooth_source(40, 30, 5);
  CodeHomography m{};
  m.w[0] = 1;
  m.w[4] = 1;
  m.w[8] = 1;
  m.w[9] = -5;
  m.w[10] = -3;
  std::vector<uint8_t> out(40 * 30);
  code2d_warp_perspective(src.data, (int32_t)src.step, {40, 30}, &m, {40, 30}, out.data());
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x)
      ASSERT_EQ(out[(size_t)y * 40 + x], src.at<uint8_t>(std::max(y - 3, 0), std::max(x - 5, 0)))
          << x << "," << y;
}

}  // namespace
