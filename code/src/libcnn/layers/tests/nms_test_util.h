// Helpers of the suppression and two-stage output tests: one layer through
// its registry entry, rows of a top, cv::dnn::NMSBoxes on inclusive or
// continuous boxes, random detection tables.
#pragma once

#include <gtest/gtest.h>

#include <opencv2/dnn.hpp>

#include <algorithm>
#include <array>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "testkit/cnn_layer_direct_rig.h"
#include "libcnn/layers/tests/rpn_test_heads.h"

namespace nms_test {

using rpn_test::TBlob;

// One detection row: [class, score, x1, y1, x2, y2, image].
struct Det {
  float cls, score;
  std::array<float, 4> box;
  float image;
};

inline std::vector<float> det_rows(const std::vector<Det>& d) {
  std::vector<float> v;
  for (const Det& x : d)
    v.insert(v.end(), {x.cls, x.score, x.box[0], x.box[1], x.box[2], x.box[3], x.image});
  return v;
}

inline std::vector<float> rows_of(const cnn_blob& b) {
  const float* v = static_cast<const float*>(b.host_data);
  return std::vector<float>(v, v + (size_t)b.shape[0] * b.shape[1]);
}

// Indexes kept by cv::dnn::NMSBoxes, best score first; boxes x1 y1 x2 y2.
inline std::vector<int> cv_keep(const std::vector<std::array<float, 4>>& boxes,
                                const std::vector<float>& scores, float thresh, bool inclusive) {
  std::vector<cv::Rect2d> r;
  const double e = inclusive ? 1.0 : 0.0;
  for (const auto& b : boxes) r.emplace_back(b[0], b[1], b[2] - b[0] + e, b[3] - b[1] + e);
  std::vector<int> keep;
  cv::dnn::NMSBoxes(r, scores, 0.0f, thresh, keep);  // scores are positive
  return keep;
}

// A random box with integer corners inside size x size.
inline std::array<float, 4> random_box(std::mt19937& g, int size) {
  std::uniform_int_distribution<int> pos(0, size - 20), len(4, 40);
  const float x1 = (float)pos(g), y1 = (float)pos(g);
  return {x1, y1, x1 + (float)len(g), y1 + (float)len(g)};
}

// Distinct scores in (0, 1) in random order.
inline std::vector<float> distinct_scores(std::mt19937& g, int n) {
  std::vector<float> s;
  for (int i = 0; i < n; ++i) s.push_back(0.05f + 0.9f * (float)(i + 1) / (float)(n + 1));
  std::shuffle(s.begin(), s.end(), g);
  return s;
}

}  // namespace nms_test
