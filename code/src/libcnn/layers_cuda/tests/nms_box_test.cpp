// Centre-format overlap and the two host greedy suppressions: against
// cv::dnn::NMSBoxes on distinct scores, then the rules that only this code
// has (exchange order, class-aware mode, NaN overlaps).
#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/dnn.hpp>
#include <random>
#include <vector>

#include "libcnn/layers_cuda/ylout_box_nms.h"

namespace {

struct Dets {
  std::vector<float> boxes, scores, classes;  // cx, cy, w, h
};

// Integer centres and sizes: every overlap is an exact ratio, far from the
// dyadic thresholds used.
Dets random_dets(int n, uint32_t seed, int classes = 1) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> pos(0, 150), size(1, 50), cls(0, classes - 1);
  std::vector<float> s((size_t)n);
  for (int i = 0; i < n; ++i) s[i] = (float)(i + 1) / (float)(n + 1);
  std::shuffle(s.begin(), s.end(), rng);
  Dets d;
  for (int i = 0; i < n; ++i) {
    d.boxes.insert(d.boxes.end(),
                   {(float)pos(rng), (float)pos(rng), (float)size(rng), (float)size(rng)});
    d.scores.push_back(s[i]);
    d.classes.push_back((float)cls(rng) + 0.25f);
  }
  return d;
}

std::vector<int> nms_boxes_ref(const Dets& d, float thresh, const std::vector<int>& subset) {
  std::vector<cv::Rect2d> rects;
  std::vector<float> scores;
  for (int i : subset) {
    const float* b = &d.boxes[4 * (size_t)i];
    rects.emplace_back(b[0] - b[2] / 2, b[1] - b[3] / 2, b[2], b[3]);
    scores.push_back(d.scores[i]);
  }
  std::vector<int> keep;
  cv::dnn::NMSBoxes(rects, scores, 0.0f, thresh, keep);
  std::vector<int> out;
  for (int k : keep) out.push_back(subset[k]);
  return out;
}

// Kept entries as input indices (scores are distinct).
std::vector<int> as_indices(const Dets& in, const float* scores, int kept) {
  std::vector<int> out;
  for (int k = 0; k < kept; ++k)
    for (int i = 0; i < (int)in.scores.size(); ++i)
      if (in.scores[i] == scores[k]) out.push_back(i);
  return out;
}

TEST(NmsBoxes, MatchNmsBoxesAcrossAndWithinClasses) {
  for (const int n : {1, 40, 500}) {
    for (const float thresh : {0.25f, 0.5f, 0.625f}) {
      SCOPED_TRACE(testing::Message() << "n " << n << " thresh " << thresh);
      const Dets d = random_dets(n, (uint32_t)n + (uint32_t)(thresh * 16), 3);
      std::vector<int> all(n);
      for (int i = 0; i < n; ++i) all[i] = i;
      // Across classes.
      Dets a = d;
      int kept = cnn_nms_boxes(a.boxes.data(), a.scores.data(), a.classes.data(), thresh, n, 3, 1);
      EXPECT_EQ(as_indices(d, a.scores.data(), kept), nms_boxes_ref(d, thresh, all));
      // Records, class-aware: per class, then merged in score order.
      std::vector<_YLOUT_SORTED_BOX_> recs((size_t)n);
      for (int i = 0; i < n; ++i)
        recs[i] = {d.boxes[4 * i],
                   d.boxes[4 * i + 1],
                   d.boxes[4 * i + 2],
                   d.boxes[4 * i + 3],
                   d.classes[i],
                   d.scores[i],
                   i,
                   0};
      kept = cnn_ylout_nms_boxes(recs.data(), thresh, n, 3, CNN_NMS_MODE_PER_CLASS);
      std::vector<int> want;
      for (int c = 0; c < 3; ++c) {
        std::vector<int> subset;
        for (int i = 0; i < n; ++i)
          if ((int)d.classes[i] == c) subset.push_back(i);
        for (int i : nms_boxes_ref(d, thresh, subset)) want.push_back(i);
      }
      std::sort(want.begin(), want.end(), [&](int x, int y) { return d.scores[x] > d.scores[y]; });
      std::vector<int> got;
      for (int k = 0; k < kept; ++k) {
        got.push_back(recs[k].index);
        EXPECT_EQ(recs[k].spare, 0);
      }
      EXPECT_EQ(got, want);
    }
  }
}

TEST(NmsBoxes, OverlapRules) {
  // Touching boxes: no intersection; identical: IoU 1; empty boxes: 0 / 0.
  EXPECT_EQ(cnn_box_intersection(0, 0, 2, 2, 2, 0, 2, 2), 0.0f);
  EXPECT_EQ(cnn_box_iou(5, 5, 4, 3, 5, 5, 4, 3), 1.0f);
  EXPECT_TRUE(std::isnan(cnn_box_iou(1, 1, 0, 0, 1, 1, 0, 0)));
  EXPECT_EQ(cnn_box_overlap(0, 2, 5, 2), -3.0f);
  EXPECT_EQ(cnn_box_union(0, 0, 2, 2, 1, 0, 2, 2), 6.0f);
  EXPECT_FLOAT_EQ(cnn_sigmoid(0.0f), 0.5f);
  EXPECT_FLOAT_EQ(cnn_sigmoid(-2.0f), (float)(1.0 / (1.0 + std::exp(2.0))));

  struct Row {
    const char* what;
    std::vector<float> boxes, scores, classes;
    float thresh;
    int mode, kept;
  } rows[] = {
      {"touching", {0, 0, 2, 2, 2, 0, 2, 2}, {0.9f, 0.8f}, {0, 0}, 0.0f, 1, 2},
      {"identical", {3, 3, 2, 2, 3, 3, 2, 2}, {0.4f, 0.8f}, {0, 0}, 0.99f, 1, 1},
      {"empty boxes, NaN overlap", {1, 1, 0, 0, 1, 1, 0, 0}, {0.4f, 0.8f}, {0, 0}, 0.0f, 1, 2},
      {"classes 1.0 and 1.9 are one class",
       {3, 3, 2, 2, 3, 3, 2, 2},
       {0.4f, 0.8f},
       {1.0f, 1.9f},
       0.5f,
       2,
       1},
      {"classes 1 and 2 apart in mode 2",
       {3, 3, 2, 2, 3, 3, 2, 2},
       {0.4f, 0.8f},
       {1.0f, 2.0f},
       0.5f,
       2,
       2},
      {"classes 1 and 2 together in mode 1",
       {3, 3, 2, 2, 3, 3, 2, 2},
       {0.4f, 0.8f},
       {1.0f, 2.0f},
       0.5f,
       1,
       1},
      {"pre-suppressed entry dropped",
       {0, 0, 1, 1, 9, 9, 1, 1},
       {0.4f, 0.8f},
       {-1.0f, 0},
       0.5f,
       1,
       1},
  };
  for (Row& r : rows) {
    const int n = (int)r.scores.size();
    EXPECT_EQ(
        cnn_nms_boxes(r.boxes.data(), r.scores.data(), r.classes.data(), r.thresh, n, 0, r.mode),
        r.kept)
        << r.what;
  }
  EXPECT_EQ(cnn_nms_boxes(nullptr, nullptr, nullptr, 0.5f, 0, 0, 1), 0);
}

// Scores 1, 1, 2: the exchange puts 2 first and the two 1-entries in
// reverse input order, in both forms.
TEST(NmsBoxes, ExchangeSortKeepsItsPermutation) {
  std::vector<float> boxes = {10, 0, 1, 1, 20, 0, 1, 1, 30, 0, 1, 1};
  std::vector<float> scores = {1, 1, 2}, classes = {0, 1, 2};
  cnn_sort_boxes_desc(boxes.data(), scores.data(), classes.data(), 3);
  EXPECT_EQ(scores, (std::vector<float>{2, 1, 1}));
  EXPECT_EQ(classes, (std::vector<float>{2, 1, 0}));
  EXPECT_EQ(boxes[0], 30.0f);
  EXPECT_EQ(boxes[4], 20.0f);
  EXPECT_EQ(boxes[8], 10.0f);
  std::vector<_YLOUT_SORTED_BOX_> recs = {
      {0, 0, 1, 1, 0, 1, 0, 0}, {0, 0, 1, 1, 0, 1, 1, 0}, {0, 0, 1, 1, 0, 2, 2, 0}};
  cnn_ylout_sort_boxes(recs.data(), 3);
  EXPECT_EQ(recs[0].index, 2);
  EXPECT_EQ(recs[1].index, 1);
  EXPECT_EQ(recs[2].index, 0);
}

}  // namespace
