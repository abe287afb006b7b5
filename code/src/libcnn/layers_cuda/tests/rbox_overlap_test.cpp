// Rotated-box overlap against OpenCV's rotated-rectangle intersection, its
// special cases and the top-k pick.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

#include "libcnn/layers_cuda/rbox_overlap.h"

namespace {

// The overlap turns both boxes by -90 degrees about their centres first.
double cv_iou(const float* a, const float* b) {
  const cv::RotatedRect ra({a[0], a[1]}, {a[2], a[3]}, a[4] - 90.0f);
  const cv::RotatedRect rb({b[0], b[1]}, {b[2], b[3]}, b[4] - 90.0f);
  std::vector<cv::Point2f> pts, hull;
  if (cv::rotatedRectangleIntersection(ra, rb, pts) == cv::INTERSECT_NONE) return 0.0;
  cv::convexHull(pts, hull);
  const double i = cv::contourArea(hull);
  return i / ((double)a[2] * a[3] + (double)b[2] * b[3] - i);
}

TEST(RboxOverlap, MatchesRotatedRectangleIntersection) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> pos(20.0f, 80.0f), size(5.0f, 60.0f), ang(-180.0f, 180.0f);
  int overlapping = 0;
  for (int t = 0; t < 3000; ++t) {
    const float a[5] = {pos(rng), pos(rng), size(rng), size(rng), ang(rng)};
    const float b[5] = {pos(rng), pos(rng), size(rng), size(rng), ang(rng)};
    const double ref = cv_iou(a, b);
    overlapping += ref > 0.0;
    // OpenCV's vertices carry float error of a few 1e-4 at these sizes.
    EXPECT_NEAR(cnn_rbox_iou(a, b), ref, 1e-3) << t;
  }
  EXPECT_GT(overlapping, 1000);
}

TEST(RboxOverlap, SpecialCases) {
  struct Case {
    const char* what;
    float a[5], b[5], iou;
  } cases[] = {
      {"identical", {10, 10, 4, 6, 30}, {10, 10, 4, 6, 30}, 1.0f},
      {"width over 100000", {10, 10, 200000, 6, 30}, {10, 10, 4, 6, 31}, 0.0f},
      {"shared edge", {0, 0, 10, 10, 90}, {10, 0, 10, 10, 90}, 0.0f},
      {"apart", {0, 0, 4, 4, 0}, {50, 50, 4, 4, 0}, 0.0f},
      {"quarter turn of a square", {0, 0, 4, 4, 0}, {0, 0, 4, 4, 90}, 1.0f},
  };
  for (const Case& c : cases) EXPECT_NEAR(cnn_rbox_iou(c.a, c.b), c.iou, 1e-5) << c.what;

  // A box's corners lie on its border; the centre inside, a far point not.
  const float box[5] = {5, 5, 4, 2, 20};
  cnn_pt P[4];
  cnn_rbox_corners(box, P);
  for (const cnn_pt& p : P) EXPECT_EQ(cnn_point_in_rect(p, P), 1);
  EXPECT_EQ(cnn_point_in_rect(cnn_pt{5, 5}, P), 1);
  EXPECT_EQ(cnn_point_in_rect(cnn_pt{9, 5}, P), 0);
  EXPECT_NEAR(cnn_rbox_intersection(box, box), 8.0f, 1e-4);
  EXPECT_FLOAT_EQ(cnn_triangle_area(cnn_pt{0, 0}, cnn_pt{2, 0}, cnn_pt{0, 2}), 2.0f);
  const float c1[4] = {0, 0, 2, 2}, c2[4] = {1, 1, 2, 2}, c3[4] = {2, 0, 2, 2};
  EXPECT_FLOAT_EQ(cnn_center_box_iou(c1, c2), 1.0f / 7.0f);
  EXPECT_EQ(cnn_center_box_intersection(c1, c3), 0.0f);  // touching edges
}

TEST(RboxOverlap, SelectTopK) {
  // Records of 8 floats, the score at float 5 and a tag at float 0.
  std::vector<float> rec;
  const float scores[5] = {0.3f, 0.9f, 0.5f, 0.9f, 0.1f};
  for (int i = 0; i < 5; ++i) {
    float r[8] = {(float)i, 0, 0, 0, 0, scores[i], 0, 0};
    rec.insert(rec.end(), r, r + 8);
  }
  ASSERT_EQ(cnn_rbox_select_topk(rec.data(), 5, 3), 3);
  const float tags[3] = {1, 3, 2};  // the first of equal maxima first
  for (int i = 0; i < 3; ++i) EXPECT_EQ(rec[8 * i], tags[i]) << i;
  EXPECT_EQ(cnn_rbox_select_topk(rec.data(), 2, 9), 2);
  EXPECT_EQ(cnn_rbox_select_topk(rec.data(), 0, 9), 0);
}

}  // namespace
