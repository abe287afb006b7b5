// Suppression tables on the host back end: every bit against overlaps in
// double, the table sizes of both forms, the exact block-pair inverse, and
// the greedy walk against cv::dnn::NMSBoxes.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <opencv2/dnn.hpp>
#include <random>
#include <vector>

#include "libcnn/layers_cuda/nms_table_kernel.h"
#include "libcnn/layers_cuda/nms_table_walk.h"
#include "libcnn/layers_cuda/proposal_layer_cuda.h"
#include "libcnn/layers_cuda/rpn_detect_layer_cuda.h"
#include "libcuda/qdev_host.h"

namespace {

// Score-sorted boxes (distinct scores) with corners on a half-pixel grid, so
// that areas and thresholded unions are exact in float and double.
struct Boxes {
  std::vector<float> corners;  // x1, y1, x2, y2
  std::vector<float> scores;
  int n() const { return (int)scores.size(); }
};

Boxes random_boxes(int n, uint32_t seed, float extent = 200.0f) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> pos(0, (int)(2 * extent)), size(0, 120);
  Boxes b;
  for (int i = 0; i < n; ++i) {
    const float x1 = pos(rng) * 0.5f, y1 = pos(rng) * 0.5f;
    b.corners.insert(b.corners.end(), {x1, y1, x1 + size(rng) * 0.5f, y1 + size(rng) * 0.5f});
    b.scores.push_back(1.0f - (float)i / (float)(n + 1));
  }
  return b;
}

bool overlaps(const float* a, const float* b, float thresh) {
  const double w = std::max(
      0.0, std::min((double)a[2], (double)b[2]) - std::max((double)a[0], (double)b[0]) + 1.0);
  const double h = std::max(
      0.0, std::min((double)a[3], (double)b[3]) - std::max((double)a[1], (double)b[1]) + 1.0);
  const double inter = w * h;
  const double ua = ((double)a[2] - a[0] + 1) * ((double)a[3] - a[1] + 1);
  const double ub = ((double)b[2] - b[0] + 1) * ((double)b[3] - b[1] + 1);
  return inter > (ua + ub - inter) * (double)thresh;
}

std::vector<_RPN_DETECT_RECT_> records(const Boxes& b) {
  std::vector<_RPN_DETECT_RECT_> r((size_t)b.n());
  for (int i = 0; i < b.n(); ++i)
    r[i] = {b.corners[4 * i], b.corners[4 * i + 1], b.corners[4 * i + 2], b.corners[4 * i + 3],
            b.scores[i]};
  return r;
}

// Both forms for n boxes; 0xAA.. marks words no thread wrote.
struct Tables {
  std::vector<uint64_t> tri, sq;
  int32_t tri_status, sq_status;
  Tables(const Boxes& b, float thresh) {
    const int n = b.n();
    tri.assign((size_t)cnn_nms_table_words(n, CNN_NMS_TABLE_TRIANGULAR), 0xAAAAAAAAAAAAAAAAull);
    sq.assign((size_t)cnn_nms_table_words(n, CNN_NMS_TABLE_SQUARE), 0xAAAAAAAAAAAAAAAAull);
    tri_status = cnn_proposal_init_nms_table_cuda(n, thresh, b.corners.data(), tri.data(), nullptr);
    const std::vector<_RPN_DETECT_RECT_> r = records(b);
    sq_status = cnn_rpn_detect_init_nms_table_launch(n, thresh, r.data(), sq.data(), nullptr);
  }
};

TEST(NmsTable, EveryBitMatchesDoubleOverlap) {
  struct Row {
    int n;
    float thresh;
  } rows[] = {{1, 0.5f}, {63, 0.25f}, {64, 0.5f}, {65, 0.375f}, {200, 0.625f}, {129, 0.0f}};
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "n " << row.n << " thresh " << row.thresh);
    const Boxes b = random_boxes(row.n, 100 + row.n, 60.0f);
    const Tables t(b, row.thresh);
    ASSERT_EQ(t.tri_status, CNN_STATUS_OK);
    ASSERT_EQ(t.sq_status, CNN_STATUS_OK);
    const int n = row.n, c = (n + 63) / 64;
    for (int r = 0; r < n; ++r) {
      const int g0 = r / 64;
      for (int k = 0; k < n; ++k) {
        const bool want = overlaps(&b.corners[4 * r], &b.corners[4 * k], row.thresh);
        const int g = k / 64;
        const uint64_t bit = (uint64_t)1 << (k % 64);
        ASSERT_EQ((t.sq[(size_t)r * c + g] & bit) != 0, want) << r << " " << k;
        if (g >= g0) {
          const size_t w =
              32 * (size_t)g0 * (2 * c + 1 - g0) + (size_t)(r % 64) * (c - g0) + (g - g0);
          ASSERT_EQ((t.tri[w] & bit) != 0, want) << r << " " << k;
        }
      }
      // Bits past the last box stay clear.
      const int tail = n % 64;
      if (tail != 0) {
        EXPECT_EQ(t.sq[(size_t)r * c + c - 1] >> tail, 0u);
      }
    }
  }
}

TEST(NmsTable, SizesAndEdgeBits) {
  EXPECT_EQ(cnn_nms_table_words(65, CNN_NMS_TABLE_TRIANGULAR), 192);
  EXPECT_EQ(cnn_nms_table_words(65, CNN_NMS_TABLE_SQUARE), 130);
  EXPECT_EQ(cnn_nms_table_words(1, CNN_NMS_TABLE_TRIANGULAR), 64);
  // n = 65: every word of both forms is written (the triangular table's
  // rows of a partial last group beyond n excepted).
  const Boxes b = random_boxes(65, 7);
  const Tables t(b, 0.5f);
  for (size_t w = 0; w < t.sq.size(); ++w) EXPECT_NE(t.sq[w], 0xAAAAAAAAAAAAAAAAull) << w;
  for (size_t w = 0; w < 129; ++w) EXPECT_NE(t.tri[w], 0xAAAAAAAAAAAAAAAAull) << w;
  // A box overlaps itself; a threshold of 1 clears every bit; boxes sharing
  // one edge column overlap by that column.
  Boxes two;
  two.corners = {0, 0, 9, 9, 9, 0, 18, 9};
  two.scores = {0.9f, 0.8f};
  const Tables t1(two, 0.0f), t2(two, 1.0f);
  EXPECT_EQ(t1.sq[0], 3u);
  EXPECT_EQ(t1.sq[1], 3u);
  EXPECT_EQ(t1.tri[0], 3u);
  EXPECT_EQ(t2.sq[0] | t2.sq[1] | t2.tri[0] | t2.tri[1], 0u);
  // No boxes: an empty grid.
  uint64_t word = 0;
  EXPECT_EQ(cnn_proposal_init_nms_table_cuda(0, 0.5f, b.corners.data(), &word, nullptr),
            CNN_STATUS_CUDA_BASE + 9);
}

TEST(NmsTable, BlockPairInverseIsExact) {
  for (int64_t c : {1, 2, 3, 7, 64, 65, 1000, 46341, 200000}) {
    const int64_t blocks = c * (c + 1) / 2;
    const int64_t step = blocks > 20000 ? blocks / 9973 : 1;
    for (int64_t b = 0; b < blocks; b += step) {
      int64_t i, j;
      nms_tri_pair(b, c, &i, &j);
      ASSERT_TRUE(i >= 0 && i <= j && j < c) << c << " " << b;
      ASSERT_EQ(i * c - i * (i - 1) / 2 + (j - i), b) << c;
    }
    int64_t i, j;
    nms_tri_pair(blocks - 1, c, &i, &j);
    EXPECT_EQ(i, c - 1);
    EXPECT_EQ(j, c - 1);
  }
}

// Both tables walked greedily keep what NMSBoxes keeps (inclusive corners
// as Rect2d of width x2 - x1 + 1), in the same order, with and without a cap.
TEST(NmsTable, WalkMatchesNmsBoxes) {
  for (const int n : {1, 90, 700}) {
    for (const float thresh : {0.25f, 0.5f, 0.625f}) {
      SCOPED_TRACE(testing::Message() << "n " << n << " thresh " << thresh);
      const Boxes b = random_boxes(n, (uint32_t)n * 31 + (uint32_t)(thresh * 8));
      std::vector<cv::Rect2d> rects;
      for (int i = 0; i < n; ++i) {
        const float* p = &b.corners[4 * i];
        rects.emplace_back(p[0], p[1], p[2] - p[0] + 1, p[3] - p[1] + 1);
      }
      std::vector<int> want;
      cv::dnn::NMSBoxes(rects, b.scores, 0.0f, thresh, want);
      const Tables t(b, thresh);
      std::vector<uint64_t> mask((size_t)(n + 63) / 64);
      std::vector<int32_t> keep((size_t)n);
      for (const int form : {CNN_NMS_TABLE_TRIANGULAR, CNN_NMS_TABLE_SQUARE}) {
        const uint64_t* table = form == CNN_NMS_TABLE_SQUARE ? t.sq.data() : t.tri.data();
        const int kept = cnn_nms_table_walk(table, n, form, n, mask.data(), keep.data());
        ASSERT_EQ(std::vector<int>(keep.begin(), keep.begin() + kept), want) << form;
        const int cap = (int)want.size() / 2;
        EXPECT_EQ(cnn_nms_table_walk(table, n, form, cap, mask.data(), keep.data()), cap);
        EXPECT_TRUE(std::equal(keep.begin(), keep.begin() + cap, want.begin()));
      }
    }
  }
}

TEST(NmsTable, LaunchFailureIsReported) {
  const Boxes b = random_boxes(3, 1);
  std::vector<uint64_t> table(64);
  qdev::host_inject_launch_error(2);
  EXPECT_EQ(cnn_proposal_init_nms_table_cuda(3, 0.5f, b.corners.data(), table.data(), nullptr),
            CNN_STATUS_CUDA_BASE + 2);
  const std::vector<_RPN_DETECT_RECT_> r = records(b);
  qdev::host_inject_launch_error(700);
  EXPECT_EQ(cnn_rpn_detect_init_nms_table_launch(3, 0.5f, r.data(), table.data(), nullptr),
            CNN_STATUS_CUDA_BASE + 700);
}

}  // namespace
