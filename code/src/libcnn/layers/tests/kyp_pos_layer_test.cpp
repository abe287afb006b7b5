// KypPos: keypoint positions against a double softmax, the grouping rules,
// ties, small boxes, empty groups and results, and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "testkit/cnn_layer_cvdnn_ref.h"
#include "testkit/cnn_layer_direct_rig.h"

namespace {

constexpr int32_t kModelErr = (int32_t)0x80000031;

struct Group {
  std::vector<float> boxes;  // 7 per box
  int32_t points;
  std::vector<float> heat;  // boxes x points x H x W
};

// Expected row: box, point count, image, then (x, y, p) per point, where the
// cell is the last most probable one of a double softmax shifted by max(0, max).
std::vector<float> ref_row(const float* box, int32_t points, const float* heat, int H, int W,
                           int max_points) {
  std::vector<float> row(3 * max_points + 8, 0.0f);
  row[0] = box[0] + 1;
  for (int j = 1; j < 6; ++j) row[j] = box[j];
  row[6] = (float)points;
  row[7] = box[6];
  for (int k = 0; k < points; ++k) {
    const float* v = heat + (size_t)k * H * W;
    double m = 0;
    for (int i = 0; i < H * W; ++i) m = std::max(m, (double)v[i]);
    double s = 0;
    for (int i = 0; i < H * W; ++i) s += std::exp(v[i] - m);
    int best = 0;
    double bp = -1;
    for (int i = 0; i < H * W; ++i) {
      const double p = std::exp(v[i] - m) / s;
      if (p >= bp) {
        bp = p;
        best = i;
      }
    }
    const float bw = std::max(box[4] - box[2], 1.0f), bh = std::max(box[5] - box[3], 1.0f);
    row[8 + 3 * k] = (float)(best % W) / (float)W * bw + box[2];
    row[9 + 3 * k] = (float)(best / W) / (float)H * bh + box[3];
    row[10 + 3 * k] = (float)bp;
  }
  return row;
}

struct KypRun {
  direct_rig::Layer l;
  std::vector<direct_rig::Blob> blobs;
  int32_t model_st = 0, create_st = 0;
  KypRun(const std::vector<Group>& groups, int H, int W, int max_points, const std::string& extra) {
    std::string nums;
    for (const Group& g : groups) nums += (nums.empty() ? "" : ",") + std::to_string(g.points);
    const std::string text = "bottom_num:" + std::to_string(groups.size()) +
                             ",max_point_num:" + std::to_string(max_points) + ",point_nums:" +
                             nums + extra;
    const int32_t G = (int32_t)groups.size();
    model_st = l.model("KypPos", text, 2 * G, 1);
    if (model_st != 1) return;
    for (const Group& g : groups)
      blobs.push_back(direct_rig::Blob::floats({(int32_t)g.boxes.size() / 7, 7, 1, 1}, g.boxes));
    for (const Group& g : groups)
      blobs.push_back(
          direct_rig::Blob::floats({(int32_t)g.boxes.size() / 7, g.points, H, W}, g.heat));
    std::vector<cnn_blob*> in;
    for (direct_rig::Blob& b : blobs) in.push_back(&b.b);
    create_st = l.create(in);
  }
  std::vector<float> top() const {
    const cnn_blob& o = l.layer.output_blobs[0];
    const float* d = static_cast<const float*>(o.gpu_data);
    return std::vector<float>(d, d + (size_t)o.shape[0] * o.shape[1]);
  }
};

void expect_rows(const std::vector<float>& got, const std::vector<std::vector<float>>& want) {
  ASSERT_EQ(got.size(), want.size() * (want.empty() ? 0 : want[0].size()));
  size_t i = 0;
  for (size_t r = 0; r < want.size(); ++r)
    for (size_t j = 0; j < want[r].size(); ++j, ++i)
      EXPECT_NEAR(got[i], want[r][j], 1e-6f * std::max(1.0f, std::fabs(want[r][j])))
          << "row " << r << " col " << j;
}

TEST(KypPosForward, MatchesDoubleSoftmaxOverGroups) {
  const int H = 4, W = 5, K = 3;
  Group a{{0, 0.9f, 10, 20, 50, 60, 0, 2, 0.8f, 5, 5, 25, 45, 1}, 2, {}};
  a.heat = cvdnn_ref::random_values(2 * 2 * H * W, 7, -3.0f, 4.0f);
  Group b{{1, 0.7f, 100, 80, 140, 160, 1}, 3, {}};
  b.heat = cvdnn_ref::random_values(1 * 3 * H * W, 8, -3.0f, 4.0f);
  KypRun run({a, b}, H, W, K, "");
  ASSERT_EQ(run.model_st, 1);
  ASSERT_EQ(run.create_st, 1);
  ASSERT_EQ(run.l.run(), 1);
  EXPECT_EQ(run.l.out().shape[0], 3);
  EXPECT_EQ(run.l.out().shape[1], 3 * K + 8);
  expect_rows(run.top(), {ref_row(&a.boxes[0], 2, &a.heat[0], H, W, K),
                          ref_row(&a.boxes[7], 2, &a.heat[2 * H * W], H, W, K),
                          ref_row(&b.boxes[0], 3, &b.heat[0], H, W, K)});
}

TEST(KypPosForward, PlaneEdgeCases) {
  const int H = 2, W = 3;
  // All negative: the shift is 0 and the plane still sums to one.
  Group neg{{0, 1, 0, 0, 30, 20, 0}, 1, {-5, -4, -1, -3, -2, -6}};
  // Two equal maxima: the later one in row-major order.
  Group tie{{0, 1, 0, 0, 30, 20, 0}, 1, {1, 4, 0, 4, 2, 3}};
  // A box at most one pixel wide and high scales by 1.
  Group thin{{0, 1, 7, 9, 7.5f, 9, 0}, 1, {0, 0, 0, 0, 0, 5}};
  for (const Group& g : {neg, tie, thin}) {
    KypRun run({g}, H, W, 2, "");
    ASSERT_EQ(run.create_st, 1);
    ASSERT_EQ(run.l.run(), 1);
    expect_rows(run.top(), {ref_row(&g.boxes[0], 1, &g.heat[0], H, W, 2)});
  }
  KypRun tie_run({tie}, H, W, 1, "");
  ASSERT_EQ(tie_run.l.run(), 1);
  EXPECT_FLOAT_EQ(tie_run.top()[8], 0.0f);  // column 0 of row 1
  EXPECT_FLOAT_EQ(tie_run.top()[9], 10.0f);
  KypRun thin_run({thin}, H, W, 1, "");
  ASSERT_EQ(thin_run.l.run(), 1);
  EXPECT_FLOAT_EQ(thin_run.top()[8], 7.0f + 2.0f / 3.0f);
  EXPECT_FLOAT_EQ(thin_run.top()[9], 9.0f + 0.5f);
}

TEST(KypPosForward, EmptyGroupsAndResults) {
  const int H = 2, W = 2;
  Group empty{{0, 0, 0, 0, 0, 0, 3, 1, 1, 1, 1, 1, 1, 1}, 1, std::vector<float>(8, 1.0f)};
  Group full{{2, 0.5f, 1, 1, 9, 9, 0}, 2, {0, 1, 2, 3, 3, 2, 1, 0}};
  // An empty group writes nothing; the next one takes its offsets.
  KypRun run({empty, full}, H, W, 2, "");
  ASSERT_EQ(run.create_st, 1);
  ASSERT_EQ(run.l.run(), 1);
  EXPECT_EQ(run.l.out().shape[0], 1);
  expect_rows(run.top(), {ref_row(&full.boxes[0], 2, &full.heat[0], H, W, 2)});
  // Nothing at all: one cleared row.
  KypRun none({empty}, H, W, 2, "");
  ASSERT_EQ(none.create_st, 1);
  ASSERT_EQ(none.l.run(), 1);
  EXPECT_EQ(none.l.out().shape[0], 1);
  expect_rows(none.top(), {std::vector<float>(14, 0.0f)});
}

TEST(KypPosForward, TwoDigitPointCounts) {
  const int H = 1, W = 4;
  Group a{{0, 1, 0, 0, 8, 8, 0}, 12, cvdnn_ref::random_values(12 * 4, 3)};
  Group b{{0, 1, 0, 0, 8, 8, 0}, 11, cvdnn_ref::random_values(11 * 4, 4)};
  Group c{{0, 1, 0, 0, 8, 8, 0}, 3, cvdnn_ref::random_values(3 * 4, 5)};
  KypRun run({a, b, c}, H, W, 12, "");
  ASSERT_EQ(run.model_st, 1);
  ASSERT_EQ(run.create_st, 1);
  ASSERT_EQ(run.l.run(), 1);
  expect_rows(run.top(), {ref_row(&a.boxes[0], 12, &a.heat[0], H, W, 12),
                          ref_row(&b.boxes[0], 11, &b.heat[0], H, W, 12),
                          ref_row(&c.boxes[0], 3, &c.heat[0], H, W, 12)});
}

TEST(KypPosRefusals, StatusTable) {
  const Group one{{0, 1, 0, 0, 4, 4, 0}, 2, std::vector<float>(2 * 4, 0.5f)};
  // The bottom count must be twice bottom_num.
  direct_rig::Layer wrong;
  EXPECT_EQ(wrong.model("KypPos", "bottom_num:2,max_point_num:2,point_nums:2,2", 2, 1), 0);
  direct_rig::Layer bad_num;
  EXPECT_EQ(bad_num.model("KypPos", "bottom_num:x", 2, 1), kModelErr);
  direct_rig::Layer bad_list;
  EXPECT_EQ(bad_list.model("KypPos", "bottom_num:2,max_point_num:3,point_nums:2", 4, 1),
            kModelErr);
  // More planes than max_point_num.
  KypRun wide({one}, 2, 2, 1, "");
  ASSERT_EQ(wide.model_st, 1);
  EXPECT_EQ(wide.create_st, kModelErr);
  // Eleven groups.
  KypRun many(std::vector<Group>(11, one), 2, 2, 2, "");
  ASSERT_EQ(many.model_st, 1);
  EXPECT_EQ(many.create_st, kModelErr);
  // Heat maps of differing sizes.
  {
    direct_rig::Layer l;
    ASSERT_EQ(l.model("KypPos", "bottom_num:2,max_point_num:2,point_nums:2,2", 4, 1), 1);
    direct_rig::Blob b0 = direct_rig::Blob::floats({1, 7, 1, 1}, one.boxes);
    direct_rig::Blob h0 = direct_rig::Blob::floats({1, 2, 2, 2}, one.heat);
    direct_rig::Blob h1 = direct_rig::Blob::floats({1, 2, 2, 3}, std::vector<float>(12, 0.0f));
    EXPECT_EQ(l.create({&b0.b, &b0.b, &h0.b, &h1.b}), kModelErr);
  }
  // A plane count other than point_nums fails the forward with 0.
  {
    KypRun run({one}, 2, 2, 3, "");
    ASSERT_EQ(run.create_st, 1);
    run.l.layer.desc->model_priv = run.l.desc.model_priv;
    static_cast<int32_t*>(run.l.desc.model_priv)[2] = 3;  // point_nums[0]
    EXPECT_EQ(run.l.run(), 0);
  }
  // Box and heat counts that differ fail the forward with 0.
  {
    KypRun run({one}, 2, 2, 2, "");
    ASSERT_EQ(run.create_st, 1);
    run.blobs[1].b.shape[0] = 0;
    EXPECT_EQ(run.l.run(), 0);
  }
  // Bottoms larger than at creation are refused, not written past.
  {
    KypRun run({one}, 2, 2, 2, "");
    ASSERT_EQ(run.create_st, 1);
    direct_rig::Blob b = direct_rig::Blob::floats({2, 7, 1, 1}, std::vector<float>(14, 1.0f));
    direct_rig::Blob h = direct_rig::Blob::floats({2, 2, 2, 2}, std::vector<float>(16, 1.0f));
    run.l.layer.input_blobs[0] = &b.b;
    run.l.layer.input_blobs[1] = &h.b;
    EXPECT_EQ(run.l.run(), kModelErr);
  }
}

}  // namespace
