// Quadrilateral overlap against OpenCV's convex intersection, the overlap's
// special cases and the two greedy suppressions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

#include "libcnn/layers_cuda/ylout_quad_nms.h"

namespace {

struct Quad {
  float v[8];
};

// A convex quad: four points on an ellipse at increasing angles.
Quad random_convex(std::mt19937& rng) {
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  const float cx = 0.3f + 0.4f * u(rng), cy = 0.3f + 0.4f * u(rng);
  const float rx = 0.05f + 0.25f * u(rng), ry = 0.05f + 0.25f * u(rng);
  float a = 6.2831853f * u(rng);
  Quad q;
  for (int k = 0; k < 4; ++k) {
    a += 0.5f + 1.0f * u(rng);  // four steps of 0.5 .. 1.5 rad stay under a full turn
    q.v[2 * k] = cx + rx * std::cos(a);
    q.v[2 * k + 1] = cy + ry * std::sin(a);
  }
  return q;
}

// OpenCV's IoU, or -1 where its intersection comes out larger than the
// smaller quad (it does for a few thin pairs).
double cv_iou(const Quad& a, const Quad& b) {
  std::vector<cv::Point2f> pa, pb, inter;
  for (int k = 0; k < 4; ++k) {
    pa.emplace_back(a.v[2 * k], a.v[2 * k + 1]);
    pb.emplace_back(b.v[2 * k], b.v[2 * k + 1]);
  }
  const double i = cv::intersectConvexConvex(pa, pb, inter, true);
  const double sa = cv::contourArea(pa), sb = cv::contourArea(pb);
  if (i > std::min(sa, sb) * (1 + 1e-4)) return -1.0;
  return i / (sa + sb - i);
}

Quad rect(float x0, float y0, float x1, float y1) { return Quad{{x0, y0, x1, y0, x1, y1, x0, y1}}; }

TEST(QuadOverlap, MatchesConvexIntersectionOnRandomQuads) {
  std::mt19937 rng(7);
  int overlapping = 0, unusable = 0;
  for (int t = 0; t < 3000; ++t) {
    const Quad a = random_convex(rng), b = random_convex(rng);
    const double ref = cv_iou(a, b);
    if (ref < 0) {
      ++unusable;
      continue;
    }
    overlapping += ref > 0.0;
    EXPECT_NEAR(cnn_quad_iou(a.v, b.v), ref, 2e-4) << t;
    EXPECT_NEAR(cnn_quad_iou_bbox_fallback(a.v, b.v), ref, 2e-4) << t;
    // A bow-tie order of the same corners is repaired before the overlap.
    const Quad bow{{a.v[0], a.v[1], a.v[4], a.v[5], a.v[2], a.v[3], a.v[6], a.v[7]}};
    EXPECT_NEAR(cnn_quad_iou(bow.v, b.v), ref, 2e-4) << t;
  }
  EXPECT_GT(overlapping, 1000);
  EXPECT_LT(unusable, 10);
}

TEST(QuadOverlap, SpecialCases) {
  const Quad big = rect(0.1f, 0.1f, 0.5f, 0.5f), small = rect(0.2f, 0.2f, 0.3f, 0.3f);
  const Quad right = rect(0.5f, 0.1f, 0.9f, 0.5f);
  // A dart: vertex 3 pushed inside, so one turn goes the other way.
  const Quad concave{{0.1f, 0.1f, 0.5f, 0.1f, 0.5f, 0.5f, 0.4f, 0.2f}};
  struct Case {
    const char* what;
    Quad a, b;
    float iou, fallback;
  } cases[] = {
      {"identical", big, big, 1.0f, 1.0f},
      {"nested", small, big, 0.0625f, 0.0625f},
      {"nested reversed", big, small, 0.0625f, 0.0625f},
      {"bounding boxes touch", big, right, 0.0f, 0.0f},
      {"concave", concave, big, 0.0f, 1.0f},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(cnn_quad_iou(c.a.v, c.b.v), c.iou, 1e-5) << c.what;
    EXPECT_NEAR(cnn_quad_iou_bbox_fallback(c.a.v, c.b.v), c.fallback, 1e-5) << c.what;
  }
  EXPECT_EQ(cnn_quad_shape(big.v), 0);
  EXPECT_EQ(cnn_quad_shape(concave.v), 1);
  const Quad bow{{0.1f, 0.1f, 0.5f, 0.5f, 0.5f, 0.1f, 0.1f, 0.5f}};
  EXPECT_EQ(cnn_quad_shape(bow.v), 2);
}

TEST(QuadOverlap, SegmentAndPointTests) {
  const cnn_pt a{0, 0}, b{2, 2}, c{0, 2}, d{2, 0}, e{1, 1};
  float x = -5, y = -5;
  ASSERT_EQ(cnn_segment_intersection(a, b, c, d, &x, &y), 1);
  EXPECT_FLOAT_EQ(x, 1.0f);
  EXPECT_FLOAT_EQ(y, 1.0f);
  // Touching at an end point is no crossing; the outputs stay.
  x = y = -5;
  EXPECT_EQ(cnn_segment_intersection(a, e, e, d, &x, &y), 0);
  EXPECT_EQ(x, -5.0f);
  const float sq[8] = {0, 0, 2, 0, 2, 2, 0, 2};
  EXPECT_EQ(cnn_point_on_quad_edge(sq, cnn_pt{1, 0}), 1);
  EXPECT_EQ(cnn_point_on_quad_edge(sq, cnn_pt{2, 1}), 1);
  EXPECT_EQ(cnn_point_on_quad_edge(sq, cnn_pt{2, 2}), 0);  // a corner
  EXPECT_EQ(cnn_point_on_quad_edge(sq, cnn_pt{1, 1}), 0);
  const cnn_pt poly[4] = {{0, 0}, {2, 0}, {2, 2}, {0, 2}};
  EXPECT_EQ(cnn_point_in_poly(poly, cnn_pt{1, 1}, 4), 1);
  EXPECT_EQ(cnn_point_in_poly(poly, cnn_pt{3, 1}, 4), 0);
  EXPECT_FLOAT_EQ(cnn_poly_area(poly, 4), 4.0f);
  EXPECT_EQ(cnn_poly_area(poly, 2), 0.0f);
  cnn_pt mixed[4] = {{2, 2}, {0, 0}, {0, 2}, {2, 0}};
  ASSERT_EQ(cnn_poly_sort_vertices(mixed, 4), 1);
  EXPECT_FLOAT_EQ(cnn_poly_area(mixed, 4), 4.0f);
  EXPECT_EQ(cnn_poly_sort_vertices(mixed, 2), 0);
}

// Planted quads, each with two shifted copies of lower score, come back
// alone, best first.
TEST(QuadNms, PlantedQuadsSurviveTheirCopies) {
  std::vector<Quad> planted = {rect(0.05f, 0.05f, 0.3f, 0.3f), rect(0.5f, 0.1f, 0.9f, 0.4f),
                               Quad{{0.2f, 0.6f, 0.45f, 0.55f, 0.5f, 0.9f, 0.25f, 0.95f}}};
  std::vector<float> quads, scores, classes;
  for (size_t p = 0; p < planted.size(); ++p)
    for (int copy = 0; copy < 3; ++copy) {
      for (int k = 0; k < 8; ++k) quads.push_back(planted[p].v[k] + 0.01f * copy * (k % 2 ? 1 : -1));
      scores.push_back(0.9f - 0.1f * (float)p - 0.02f * (float)copy);
      classes.push_back((float)p);
    }
  for (int mode = 0; mode < 2; ++mode) {
    std::vector<float> q = quads, s = scores, c = classes;
    const int32_t kept = mode == 0 ? cnn_nms_quads(q.data(), s.data(), c.data(), 0.5f, (int32_t)s.size())
                                   : cnn_nms_polys(q.data(), s.data(), c.data(), 0.5f, (int32_t)s.size(), 3, 0);
    ASSERT_EQ(kept, 3) << mode;
    for (int p = 0; p < 3; ++p) {
      EXPECT_FLOAT_EQ(s[p], 0.9f - 0.1f * (float)p);
      EXPECT_EQ(c[p], (float)p);
      for (int k = 0; k < 8; ++k) EXPECT_FLOAT_EQ(q[8 * p + k], planted[p].v[k]);
    }
  }
  EXPECT_EQ(cnn_nms_quads(nullptr, nullptr, nullptr, 0.5f, 0), 0);
}

TEST(QuadNms, ConcaveAndMidFilterRules) {
  const Quad big = rect(0.1f, 0.1f, 0.6f, 0.6f), inner = rect(0.3f, 0.3f, 0.4f, 0.4f);
  const Quad concave{{0.1f, 0.1f, 0.6f, 0.1f, 0.6f, 0.6f, 0.45f, 0.25f}};
  auto run = [](std::vector<Quad> qs, int32_t mid, bool polys) {
    std::vector<float> q, s, c;
    for (size_t i = 0; i < qs.size(); ++i) {
      q.insert(q.end(), qs[i].v, qs[i].v + 8);
      s.push_back(1.0f - 0.1f * (float)i);
      c.push_back(0.0f);
    }
    return polys ? cnn_nms_polys(q.data(), s.data(), c.data(), 0.5f, (int32_t)s.size(), 1, mid)
                 : cnn_nms_quads(q.data(), s.data(), c.data(), 0.5f, (int32_t)s.size());
  };
  // IoU 0.04: only the centre test suppresses the small quad.
  EXPECT_EQ(run({big, inner}, 1, true), 1);
  EXPECT_EQ(run({big, inner}, 0, true), 2);
  // A concave copy never suppresses under the plain overlap; the fallback
  // compares bounding boxes and does.
  EXPECT_EQ(run({concave, big}, 0, false), 2);
  EXPECT_EQ(run({concave, big}, 0, true), 1);
}

TEST(QuadNms, ExchangeSortOrder) {
  float q[24] = {}, s[3] = {1, 1, 2}, c[3] = {10, 11, 12};
  for (int i = 0; i < 3; ++i) q[8 * i] = (float)i;
  cnn_sort_quads_desc(q, s, c, 3);
  EXPECT_EQ(s[0], 2.0f);
  EXPECT_EQ(c[0], 12.0f);
  EXPECT_EQ(c[1], 11.0f);  // the equal pair changed order past the larger score
  EXPECT_EQ(c[2], 10.0f);
  EXPECT_EQ(q[8], 1.0f);
}

}  // namespace
