// Text-quadrilateral geometry and merging on the host: intersections
// against OpenCV, the overlap measures, rectification, merging, the
// suppressions and a round trip of planted quads.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "libcnn/layers_cuda/east_quad_geometry.h"
#include "libcnn/layers_cuda/east_quad_merge.h"

namespace {

// A convex quad: four points on an ellipse at increasing angles, in either
// winding, at the layers' scale (coordinates times 10000).
std::vector<float> random_quad(std::mt19937& g, bool clockwise) {
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  const float cx = 2e5f + 6e5f * u(g), cy = 2e5f + 6e5f * u(g);
  const float rx = 2e4f + 2e5f * u(g), ry = 2e4f + 2e5f * u(g), rot = 6.28f * u(g);
  float a[4];
  for (float& v : a) v = 6.2831853f * u(g);
  std::sort(a, a + 4);
  std::vector<float> q(8);
  for (int k = 0; k < 4; ++k) {
    const float t = clockwise ? -a[k] : a[k];
    const float x = rx * std::cos(t), y = ry * std::sin(t);
    q[2 * k] = cx + x * std::cos(rot) - y * std::sin(rot);
    q[2 * k + 1] = cy + x * std::sin(rot) + y * std::cos(rot);
  }
  return q;
}

double cv_intersection(const std::vector<float>& a, const std::vector<float>& b) {
  std::vector<cv::Point2f> pa, pb, out;
  for (int k = 0; k < 4; ++k) {
    pa.emplace_back(a[2 * k], a[2 * k + 1]);
    pb.emplace_back(b[2 * k], b[2 * k + 1]);
  }
  return cv::intersectConvexConvex(pa, pb, out, true);
}

TEST(EastQuadGeometry, IntersectionMatchesOpenCv) {
  std::mt19937 g(3);
  int overlapping = 0;
  for (int t = 0; t < 400; ++t) {
    const auto a = random_quad(g, t % 2), b = random_quad(g, t % 3 == 0);
    const double want = cv_intersection(a, b);
    const double got = cnn_east_quad_intersection(a.data(), b.data());
    overlapping += want > 0;
    // Single precision around the origin: errors grow with the areas.
    const double area = std::max(
        std::fabs(cnn_east_poly_area(reinterpret_cast<const cnn_pt*>(a.data()), 4)),
        std::fabs(cnn_east_poly_area(reinterpret_cast<const cnn_pt*>(b.data()), 4)));
    EXPECT_NEAR(got, want, 1e-4 * area) << t;
    EXPECT_NEAR(cnn_east_quad_intersection_clip(a.data(), b.data(), nullptr, nullptr), want,
                1e-4 * area)
        << t;
  }
  EXPECT_GT(overlapping, 30);
}

TEST(EastQuadGeometry, OrientationAndIdentity) {
  const float ccw[8] = {0, 0, 40000, 0, 40000, 30000, 0, 30000};
  const float cw[8] = {0, 30000, 40000, 30000, 40000, 0, 0, 0};
  const float shifted[8] = {20000, 0, 60000, 0, 60000, 30000, 20000, 30000};
  EXPECT_FLOAT_EQ(cnn_east_poly_area(reinterpret_cast<const cnn_pt*>(ccw), 4), 1.2e9f);
  EXPECT_FLOAT_EQ(cnn_east_poly_area(reinterpret_cast<const cnn_pt*>(cw), 4), -1.2e9f);
  EXPECT_NEAR(cnn_east_quad_intersection(cw, shifted), 6e8f, 1e3);
  EXPECT_NEAR(cnn_east_quad_intersection(ccw, shifted), 6e8f, 1e3);
  EXPECT_NEAR(cnn_east_quad_iou(ccw, cw), 1.0f, 1e-6);
  EXPECT_NEAR(cnn_east_quad_iom(ccw, ccw), 1.0f, 1e-6);
  EXPECT_NEAR(cnn_east_quad_iou(ccw, shifted), 6e8 / (2.4e9 - 6e8), 1e-6);
  EXPECT_NEAR(cnn_east_quad_iom(ccw, shifted), 0.5f, 1e-6);
  // The alternative routine on containment and a plain overlap.
  const float inner[8] = {10000, 10000, 20000, 10000, 20000, 20000, 10000, 20000};
  float sa = 0, sb = 0;
  EXPECT_FLOAT_EQ(cnn_east_quad_intersection_clip(inner, cw, &sa, &sb), 1e8f);
  EXPECT_FLOAT_EQ(sb, -1.2e9f);
  EXPECT_FLOAT_EQ(cnn_east_quad_intersection_clip(cw, inner, &sa, &sb), 1e8f);
  const float raised[8] = {20000, 10000, 60000, 10000, 60000, 40000, 20000, 40000};
  EXPECT_NEAR(cnn_east_quad_intersection_clip(ccw, raised, &sa, &sb), 4e8f, 1e3);
  EXPECT_NEAR(cnn_east_quad_intersection_clip(raised, cw, &sa, &sb), 4e8f, 1e3);
  EXPECT_NEAR(cnn_east_quad_iou_clip(ccw, raised), 4e8 / (2.4e9 - 4e8), 1e-6);
  EXPECT_NEAR(cnn_east_quad_intersection(ccw, raised), 4e8f, 1e3);
  // Disjoint quads.
  const float far[8] = {1e6f, 1e6f, 1.1e6f, 1e6f, 1.1e6f, 1.1e6f, 1e6f, 1.1e6f};
  EXPECT_NEAR(cnn_east_quad_intersection(ccw, far), 0.0f, 1e4);
}

TEST(EastQuadGeometry, Rectification) {
  struct Case {
    const char* name;
    float in[8];
    float want[8];
    bool horizontal;
  };
  const Case cases[] = {
      {"axis rectangle unchanged", {0, 0, 10, 0, 10, 5, 0, 5}, {0, 0, 10, 0, 10, 5, 0, 5}, false},
      {"axis rectangle unchanged, horizontal", {0, 0, 10, 0, 10, 5, 0, 5}, {0, 0, 10, 0, 10, 5, 0, 5},
       true},
      // Long edge 0-1 along x; the lower corners lean: squared onto it.
      {"fit along x", {0, 0, 20, 0, 19, 5, 1, 4}, {0, 0, 20, 0, 20, 5, 0, 5}, false},
      // Long edge 1-2 along y.
      {"fit along y", {0, 0, 5, 1, 4, 19, 0, 20}, {0, 0, 5, 0, 5, 20, 0, 20}, false},
      {"horizontal fit", {0, 0, 20, 0, 19, 5, 1, 4}, {0, 0, 20, 0, 20, 5, 0, 5}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    float q[8];
    std::copy(c.in, c.in + 8, q);
    if (c.horizontal)
      cnn_east_rectify_quad_horizontal(q, 0);
    else
      cnn_east_rectify_quad(q, 0);
    for (int k = 0; k < 8; ++k) EXPECT_NEAR(q[k], c.want[k], 1e-4) << k;
  }
}

TEST(EastQuadMerge, LocalityMergeAndSort) {
  float quads[16] = {0, 0, 40000, 0, 40000, 30000, 0, 30000, 0, 0, 40000, 0, 40000, 30000, 0, 30000};
  float scores[2] = {0.9f, 0.6f};
  ASSERT_EQ(cnn_east_locality_merge(quads, scores, 2, 0.5f), 1);
  EXPECT_FLOAT_EQ(scores[0], 1.5f);
  EXPECT_NEAR(quads[4], 40000.0f, 0.05f);
  EXPECT_EQ(cnn_east_locality_merge(quads, scores, 0, 0.5f), 0);
  EXPECT_EQ(cnn_east_quad_nms(quads, scores, 0.5f, -1), 0);

  // Not stable: a, c, b with 0.5, 0.5, 0.9 become b, c, a.
  float q[24] = {};
  q[0] = 1, q[8] = 3, q[16] = 2;  // a, c, b
  float s[3] = {0.5f, 0.5f, 0.9f}, labels[3] = {10, 30, 20};
  cnn_east_sort_quads_labels(q, s, labels, 3);
  EXPECT_EQ(q[0], 2.0f);
  EXPECT_EQ(q[8], 3.0f);
  EXPECT_EQ(q[16], 1.0f);
  EXPECT_EQ(labels[0], 20.0f);
}

TEST(EastQuadMerge, SuppressionScales) {
  const float base[24] = {0, 0, 40000, 0, 40000, 30000, 0, 30000,
                          1000, 0, 41000, 0, 41000, 30000, 1000, 30000,
                          90000, 0, 130000, 0, 130000, 30000, 90000, 30000};
  float q[24], s[3] = {0.7f, 0.8f, 0.6f}, l[3] = {1, 2, 3};
  std::copy(base, base + 24, q);
  ASSERT_EQ(cnn_east_quad_nms(q, s, 0.5f, 3), 2);
  EXPECT_FLOAT_EQ(q[0], 0.1f);  // the better overlapping one, divided by 10000
  EXPECT_FLOAT_EQ(q[8], 9.0f);
  EXPECT_FLOAT_EQ(s[0], 0.8f);
  std::copy(base, base + 24, q);
  float s2[3] = {0.7f, 0.8f, 0.6f};
  ASSERT_EQ(cnn_east_poly_nms(q, s2, l, 0.5f, 3), 2);
  EXPECT_FLOAT_EQ(q[0], 1000.0f);  // not divided
  EXPECT_EQ(l[0], 2.0f);
  EXPECT_EQ(l[1], 3.0f);
}

TEST(EastQuadMerge, CornerVotesAndBoxOutput) {
  // One candidate: corner 0 voted to (-10000, -10000) with weight w.
  for (float w : {0.4f, 0.5f}) {
    SCOPED_TRACE(w);
    float q[8] = {0, 0, 40000, 0, 40000, 30000, 0, 30000}, s[1] = {0.9f};
    float rec[12] = {-10000, -10000, w};
    ASSERT_EQ(cnn_east_output_boxes(q, s, 0.5f, rec, 1, 0), 1);
    EXPECT_FLOAT_EQ(q[0], w >= 0.5f ? -1.0f : 0.0f);
    EXPECT_FLOAT_EQ(q[4], 4.0f);
  }
  // Corner vote through the collect path: both candidates' nearest corner to
  // their anchor is corner 2.
  float q[16] = {0, 0, 40000, 0, 40000, 30000, 0, 30000, 0, 0, 40000, 0, 42000, 32000, 0, 30000};
  float s[2] = {0.9f, 0.6f}, anchors[4] = {39000, 29000, 41000, 31000}, rec[24];
  ASSERT_EQ(cnn_east_collect_quads(q, s, 2, 0.5f, anchors, rec), 1);
  EXPECT_FLOAT_EQ(rec[8], 2.0f);
  EXPECT_FLOAT_EQ(rec[6], 41000.0f);
  EXPECT_FLOAT_EQ(rec[2], 0.0f);
  EXPECT_EQ(cnn_east_collect_quads(q, s, 0, 0.5f, anchors, rec), 0);
}

TEST(EastQuadMerge, SecondPassJoinsFragments) {
  // Two fragments of one line overlapping by a third of the smaller: IoU
  // 0.197 stays below 0.2, the containment measure does not. Every corner
  // carries a vote at its own position.
  const float frag[16] = {0, 0, 60000, 0, 60000, 20000, 0, 21000,
                          40000, 0, 100000, 0, 100000, 20000, 40000, 20000};
  for (int mode : {1, 0}) {
    SCOPED_TRACE(mode);
    float q[16], s[2] = {0.9f, 0.8f}, rec[24];
    std::copy(frag, frag + 16, q);
    for (int b = 0; b < 2; ++b)
      for (int c = 0; c < 4; ++c) {
        rec[b * 12 + 3 * c] = frag[b * 8 + 2 * c];
        rec[b * 12 + 3 * c + 1] = frag[b * 8 + 2 * c + 1];
        rec[b * 12 + 3 * c + 2] = 1.0f;
      }
    const int32_t k = cnn_east_output_boxes(q, s, 0.2f, rec, 2, mode);
    if (mode == 1) {
      ASSERT_EQ(k, 1);
      EXPECT_FLOAT_EQ(s[0], 1.7f);
      EXPECT_NEAR(q[0], 0.0f, 0.05f);  // leftmost left corners
      EXPECT_NEAR(q[6], 0.0f, 0.05f);
      EXPECT_NEAR(q[2], 10.0f, 0.05f);  // rightmost right corners
      EXPECT_NEAR(q[4], 10.0f, 0.05f);
      // Rectified: adjacent edges at right angles.
      for (int c = 0; c < 4; ++c) {
        const int n = (c + 1) % 4, p = (c + 3) % 4;
        const float ux = q[2 * n] - q[2 * c], uy = q[2 * n + 1] - q[2 * c + 1];
        const float vx = q[2 * p] - q[2 * c], vy = q[2 * p + 1] - q[2 * c + 1];
        EXPECT_NEAR(ux * vx + uy * vy, 0.0f, 1e-3) << c;
      }
    } else {
      ASSERT_EQ(k, 2);
      EXPECT_FLOAT_EQ(q[7], 2.1f);  // left as it was
    }
  }
}

TEST(EastQuadMerge, PlantedQuadsRoundTrip) {
  // Each planted quad yields jittered candidates in pixel order; the merge
  // and the suppression give the planted quads back.
  const float planted[2][8] = {{100000, 100000, 500000, 120000, 490000, 300000, 90000, 280000},
                               {700000, 600000, 900000, 600000, 900000, 700000, 700000, 700000}};
  std::mt19937 g(5);
  std::uniform_real_distribution<float> jit(-500.0f, 500.0f);
  std::vector<float> q, s;
  for (int p = 0; p < 2; ++p)
    for (int k = 0; k < 30; ++k) {
      for (int c = 0; c < 8; ++c) q.push_back(planted[p][c] + jit(g));
      s.push_back(0.5f + 0.01f * (float)(k % 7));
    }
  const int32_t m = cnn_east_locality_merge(q.data(), s.data(), (int32_t)s.size(), 0.3f);
  EXPECT_EQ(m, 2);
  const int32_t k = cnn_east_quad_nms(q.data(), s.data(), 0.3f, m);
  ASSERT_EQ(k, 2);
  // Both groups sum the same scores: match each output to its planted quad.
  for (int i = 0; i < 2; ++i) {
    const int p = std::fabs(q[i * 8] - 10.0f) < 1.0f ? 0 : 1;
    for (int c = 0; c < 8; ++c) EXPECT_NEAR(q[i * 8 + c], planted[p][c] / 10000.0f, 0.05f) << i << c;
  }
}

}  // namespace
