// Threshold lists and their fit to the class count, box decode and clip,
// greedy per-class suppression over strided columns, and the k-th smallest
// selection against std::nth_element.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "libcnn/layers/frout_base_layer.h"
#include "libcnn/layers/tests/roi_test_util.h"

namespace {

constexpr int32_t kModelErr = (int32_t)0x80000031;

TEST(FroutThresholds, ParseAndFit) {
  const struct {
    const char* text;
    int32_t bg, classes, parse_status, fit_status;
    std::vector<float> want;
  } cases[] = {
      {"0.3", 0, 21, 1, 1, {}},  // filled below: 1.1 then twenty 0.3
      {"0.5", 0, 2, 1, 1, {1.1f, 0.5f}},
      {"0.5,0.6", 1, 3, 1, 1, {0.5f, 1.1f, 0.6f}},
      {"0.3", 4, 5, kModelErr, 0, {}},
      {"0.2,0.4,0.6", 0, 4, 1, 1, {1.1f, 0.2f, 0.4f, 0.6f}},
      {"0.2,0.4,0.6", 0, 3, 1, kModelErr, {}},  // C values give C + 1 entries
      {"0,1", 0, 3, 1, 1, {1.1f, 0.0f, 1.0f}},
      {"0.5,1.0001", 0, 3, kModelErr, 0, {}},
      {"-0.1", 0, 3, kModelErr, 0, {}},
      {"0.4", 1, 3, 1, 1, {0.4f, 1.1f, 0.4f}},
      {"0.4", 0, 129, 1, kModelErr, {}},
      {"0.4,bg_index:1", 0, 3, 1, 1, {1.1f, 0.4f, 0.4f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " bg " + std::to_string(c.bg));
    cnn_frout_thresh t{};
    t.bg_index = c.bg;
    t.count = -5;
    ASSERT_EQ(CNN_FROUT_parse_conf_thresh(c.text, t.thresholds, &t.count, 0.0f, 1.0f, c.bg, 128),
              c.parse_status);
    if (c.parse_status != 1) {
      EXPECT_EQ(t.count, -5);
      continue;
    }
    const cnn_frout_thresh before = t;
    cnn_frout_thresh fitted{};
    ASSERT_EQ(CNN_FROUT_set_class_thresh(&t, &fitted, c.classes), c.fit_status);
    // The model's table is only read.
    EXPECT_EQ(std::memcmp(&before, &t, sizeof(t)), 0);
    if (c.fit_status != 1) continue;
    std::vector<float> want = c.want;
    if (want.empty()) {
      want.assign(21, 0.3f);
      want[0] = 1.1f;
    }
    EXPECT_EQ(fitted.count, c.classes);
    EXPECT_EQ(std::vector<float>(fitted.thresholds, fitted.thresholds + fitted.count), want);
  }
}

// 128 entries in all are the most the table takes, the background included.
TEST(FroutThresholds, RefusesListsPastTheTable) {
  std::string fits, over;
  for (int i = 0; i < 127; ++i) fits += (i ? "," : "") + std::string("0.5");
  over = fits + ",0.5";
  for (int32_t bg : {0, 127}) {
    SCOPED_TRACE(bg);
    cnn_frout_thresh t{};
    EXPECT_EQ(CNN_FROUT_parse_conf_thresh(fits.c_str(), t.thresholds, &t.count, 0, 1, bg, 128), 1);
    EXPECT_EQ(t.count, 128);
    EXPECT_EQ(t.thresholds[bg], 1.1f);
    EXPECT_EQ(CNN_FROUT_parse_conf_thresh(over.c_str(), t.thresholds, &t.count, 0, 1, bg, 128),
              kModelErr);
  }
}

TEST(FroutBoxes, DecodeAndClip) {
  std::vector<float> rois = {10, 20, 29, 59, 0, 0, 0, 0};
  // Two classes per roi: zero deltas, then shifts and scales.
  std::vector<float> deltas = {0, 0, 0, 0, 0.5f, -0.25f, std::log(2.0f), 0,
                               0, 0, 0, 0, 0, 0, 0, 0};
  cnn_blob rv{}, dv{}, ov{};
  rv.shape[0] = 2;
  rv.host_data = rois.data();
  dv.host_data = deltas.data();
  std::vector<float> out(16, -1.0f);
  ov.host_data = out.data();
  CNN_FROUT_decode_boxes(&rv, &dv, &ov, 2, 2, 1.0f, 1.0f, 1.0f, 1.0f);
  // w 20, h 40, centre (20, 40): the second corner moves out by one.
  const std::vector<float> want = {10, 20, 30, 60, 10, 10, 50, 50, 0, 0, 1, 1, 0, 0, 1, 1};
  for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(out[i], want[i], 1e-5f) << i;
  // In place over the deltas.
  CNN_FROUT_decode_boxes(&rv, &dv, &dv, 2, 2, 1.0f, 1.0f, 1.0f, 1.0f);
  for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(deltas[i], want[i], 1e-5f) << i;
  // No roi: one zero box and a 1 x 4 view.
  rv.shape[0] = 0;
  out.assign(16, -1.0f);
  CNN_FROUT_decode_boxes(&rv, &dv, &ov, 0, 2, 1, 1, 1, 1);
  EXPECT_EQ(ov.shape[0], 1);
  EXPECT_EQ(ov.shape[1], 4);
  EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 5), (std::vector<float>{0, 0, 0, 0, -1}));

  std::vector<float> info = {50, 40, 1};
  std::vector<float> boxes = {-3, 5, 45, 60, 10, NAN, 39, 49.5f};
  cnn_blob iv{}, bv{};
  iv.host_data = info.data();
  bv.host_data = boxes.data();
  CNN_FROUT_clip_boxes(&iv, &bv, 1, 2);
  EXPECT_EQ(boxes[0], 0.0f);
  EXPECT_EQ(boxes[2], 39.0f);
  EXPECT_EQ(boxes[3], 49.0f);
  EXPECT_TRUE(std::isnan(boxes[5]));
  EXPECT_EQ(boxes[7], 49.0f);
}

TEST(FroutNms, GreedyOverStridedColumn) {
  const struct {
    const char* what;
    std::vector<float> boxes;  // score-sorted
    float thresh;
    std::vector<int32_t> kept;
  } cases[] = {
      {"identical pair", {0, 0, 9, 9, 0, 0, 9, 9}, 0.5f, {0}},
      {"threshold 1 keeps all", {0, 0, 9, 9, 0, 0, 9, 9}, 1.0f, {0, 1}},
      // Touching boxes share one pixel column: 10 / 190.
      {"touching", {0, 0, 9, 9, 9, 0, 18, 9}, 0.05f, {0}},
      {"touching, higher threshold", {0, 0, 9, 9, 9, 0, 18, 9}, 0.06f, {0, 1}},
      // b overlaps a; c overlaps only b, which is gone: c stays.
      {"chain", {0, 0, 9, 9, 5, 0, 14, 9, 11, 0, 20, 9}, 0.3f, {0, 2}},
      {"one candidate", {1, 2, 3, 4}, 0.1f, {0}},
  };
  const int32_t C = 3, col = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int32_t k = (int32_t)c.boxes.size() / 4;
    std::vector<float> boxes((size_t)k * C * 4, -9.0f), scores((size_t)k * C, -9.0f);
    std::vector<int32_t> index((size_t)k * C, -1);
    for (int32_t m = 0; m < k; ++m) {
      std::copy(&c.boxes[(size_t)m * 4], &c.boxes[(size_t)m * 4] + 4, &boxes[(size_t)(m * C + col) * 4]);
      scores[(size_t)(m * C + col)] = 0.9f - 0.1f * (float)m;
      index[(size_t)(m * C + col)] = 100 + m;
    }
    std::vector<float> b2 = boxes, s2 = scores;
    int32_t n = k, n2 = k;
    CNN_FROUT_nms(&boxes[(size_t)col * 4], &scores[col], &n, C, c.thresh);
    CNN_FROUT_nms_with_index(&b2[(size_t)col * 4], &s2[col], &n2, C, c.thresh, &index[col]);
    ASSERT_EQ(n, (int32_t)c.kept.size());
    ASSERT_EQ(n2, n);
    for (int32_t i = 0; i < n; ++i) {
      const int32_t m = c.kept[(size_t)i];
      EXPECT_EQ(scores[(size_t)(i * C + col)], 0.9f - 0.1f * (float)m);
      EXPECT_EQ(index[(size_t)(i * C + col)], 100 + m);
      for (int q = 0; q < 4; ++q) {
        EXPECT_EQ(boxes[(size_t)(i * C + col) * 4 + q], c.boxes[(size_t)m * 4 + q]);
        EXPECT_EQ(b2[(size_t)(i * C + col) * 4 + q], c.boxes[(size_t)m * 4 + q]);
      }
    }
    // Other columns untouched.
    for (int32_t m = 0; m < k; ++m) EXPECT_EQ(scores[(size_t)(m * C)], -9.0f);
  }
}

TEST(FroutSelect, MatchesNthElement) {
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    const size_t n = 1 + seed * 37 % 700;
    std::vector<float> v = roi_test::values(n, seed, -50.0f, 50.0f);
    if (seed % 4 == 0)
      for (auto& x : v) x = std::round(x / 10.0f);  // many repeats
    const int32_t lo = (int32_t)(seed % 5 < n ? seed % 5 : 0);
    const int32_t hi = (int32_t)n - 1 - (int32_t)(seed % 3 < n - lo ? seed % 3 : 0);
    const int32_t k = 1 + (int32_t)(seed * 13 % (uint32_t)(hi - lo + 1));
    SCOPED_TRACE(std::to_string(n) + " " + std::to_string(lo) + ".." + std::to_string(hi) +
                 " k " + std::to_string(k));
    std::vector<float> ref(v.begin() + lo, v.begin() + hi + 1);
    std::nth_element(ref.begin(), ref.begin() + (k - 1), ref.end());
    const std::vector<float> outside_lo(v.begin(), v.begin() + lo), outside_hi(v.begin() + hi + 1, v.end());
    std::vector<float> sorted_in(v.begin() + lo, v.begin() + hi + 1);
    std::sort(sorted_in.begin(), sorted_in.end());
    const int32_t p = CNN_FROUT_select_kth(v.data(), lo, hi, k);
    ASSERT_GE(p, lo);
    ASSERT_LE(p, hi);
    EXPECT_EQ(v[(size_t)p], ref[(size_t)(k - 1)]);
    EXPECT_EQ(p, lo + k - 1);
    for (int32_t i = lo; i < p; ++i) EXPECT_LE(v[(size_t)i], v[(size_t)p]);
    for (int32_t i = p + 1; i <= hi; ++i) EXPECT_GE(v[(size_t)i], v[(size_t)p]);
    std::vector<float> after_in(v.begin() + lo, v.begin() + hi + 1);
    std::sort(after_in.begin(), after_in.end());
    EXPECT_EQ(after_in, sorted_in);  // a permutation of the range
    EXPECT_EQ(std::vector<float>(v.begin(), v.begin() + lo), outside_lo);
    EXPECT_EQ(std::vector<float>(v.begin() + hi + 1, v.end()), outside_hi);
  }
  // 64 or more equal values stay as they are.
  std::vector<float> same(100, 3.0f);
  EXPECT_EQ(CNN_FROUT_select_kth(same.data(), 0, 99, 17), 16);
  EXPECT_EQ(same, std::vector<float>(100, 3.0f));
}

}  // namespace
