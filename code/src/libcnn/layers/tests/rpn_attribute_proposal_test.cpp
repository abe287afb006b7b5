// RpnAttributeProposal through its registry entry on the host back end:
// planted boxes come back with their attributes, the placeholder row,
// memory sizing, keys and refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <tuple>
#include <string>
#include <vector>

#include "libcnn/layers/tests/rpn_test_heads.h"

namespace {

using rpn_test::Planted;
using rpn_test::TBlob;

// One ratio times two scales gives two anchors per cell, which the channel counts and output
// bounds below rely on.
const std::string kText =
    "stride:16,base_size:16,anchor_scales:1,2,anchor_ratios:1,min_size:4,conf_thresh:0.5";

// The first two rows are out of anchor order, so the output test sorts a copy before comparing.
const std::vector<Planted> kPlanted = {
    {0, 1, 2, 3, {40, 30, 70, 60}, 0.90f},
    {0, 0, 1, 1, {17, 18, 29, 27}, 0.95f},
    {1, 0, 3, 0, {0, 44, 6, 52}, 0.91f},
};

// Owns the four bottoms. list() hands out raw pointers into them, so an Inputs has to live as long
// as a layer uses it, and edits to a blob after create reach the next run.
struct Inputs {
  std::unique_ptr<TBlob> scores, deltas, info, attrs;
  std::vector<cnn_blob*> list() { return {&scores->b, &deltas->b, &info->b, &attrs->b}; }
};

// d attribute values per anchor: attribute k of anchor a at cell p is
// 100 a + 10 k + p / 100.
Inputs inputs_for(int d) {
  anchor_table t{};
  const float r[] = {1.0f}, s[] = {1.0f, 2.0f};
  generate_anchors(16, 16, 16, r, 1, s, 2, &t);
  const int N = 2, A = 2, H = 4, W = 5;
  const rpn_test::Heads h = rpn_test::plant(N, A, H, W, t.boxes, 16, 16, kPlanted, 0.2f, true);
  Inputs in;
  std::vector<float> sc = h.scores;
  // Each image stores A background planes and then A foreground planes. For n = 1 the slice starts
  // at plane 3 * A = 6 and ends before plane 8.
  if (d == 1) {  // A score channels: the foreground planes alone
    sc.clear();
    for (int n = 0; n < N; ++n)
      sc.insert(sc.end(), h.scores.begin() + (size_t)(n * 2 + 1) * A * H * W,
                h.scores.begin() + (size_t)(n * 2 + 2) * A * H * W);
  }
  in.scores = TBlob::floats({N, d == 1 ? A : 2 * A, H, W}, sc);
  in.deltas = TBlob::floats({N, 4 * A, H, W}, h.deltas);
  in.info = TBlob::floats({1, 3, 1, 1}, {64, 80, 1}, true);
  std::vector<float> at;
  // The image index is added too, so attributes taken from the wrong image show up. Image 1,
  // anchor 0, k = 1, cell 15 gives 0 + 10 + 0.15 + 1 = 11.15.
  for (int n = 0; n < N; ++n)
    for (int a = 0; a < A; ++a)
      for (int k = 0; k < d; ++k)
        for (int p = 0; p < H * W; ++p) at.push_back(100.0f * a + 10.0f * k + p / 100.0f + n);
  in.attrs = TBlob::floats({N, A * d, H, W}, at);
  return in;
}

TEST(RpnAttributeProposalLayer, PlantedBoxesKeepTheirAttributes) {
  for (int d : {1, 2}) {
    SCOPED_TRACE(d);
    Inputs in = inputs_for(d);
    direct_rig::Layer l;
    ASSERT_EQ(l.model("RpnAttributeProposal", kText, 4, 1), 1);
    ASSERT_EQ(l.create(in.list(), 1), 1);
    // After create the shape is the upper bound: 2 images * 2 anchors * 4 * 5 cells = 80 rows of 7
    // + 32 columns, 32 being the most values an anchor may have. The run then shrinks it to the
    // rows and columns in use.
    EXPECT_EQ(l.out().shape[0], 2 * 2 * 4 * 5);
    EXPECT_EQ(l.out().shape[1], 39);
    ASSERT_EQ(l.run(), 1);
    ASSERT_EQ(l.out().shape[0], 3);
    ASSERT_EQ(l.out().shape[1], 7 + d);
    // Rows in anchor order within each image, unsorted.
    std::vector<Planted> want = kPlanted;
    std::sort(want.begin(), want.end(), [](const Planted& a, const Planted& b) {
      return std::make_tuple(a.image, a.anchor, a.y, a.x) < std::make_tuple(b.image, b.anchor, b.y, b.x);
    });
    const float* host = static_cast<const float*>(l.out().host_data);
    const float* dev = static_cast<const float*>(l.out().gpu_data);
    for (size_t i = 0; i < want.size(); ++i) {
      // A row is image, four corners, score, a zero, then d attributes. Corners go through the
      // delta encoding and get a tolerance, while scores and attributes have to match to float
      // precision.
      const float* row = host + i * (7 + d);
      const Planted& p = want[i];
      EXPECT_EQ(row[0], (float)p.image);
      for (int c = 0; c < 4; ++c) EXPECT_NEAR(row[1 + c], p.box[c], 2e-3) << i;
      EXPECT_FLOAT_EQ(row[5], p.score);
      EXPECT_EQ(row[6], 0.0f);
      // The box of anchor 1 at y = 2, x = 3 sits in cell 2 * 5 + 3 = 13, so its attributes start
      // at 100.13 and, for d = 2, go on with 110.13.
      for (int k = 0; k < d; ++k)
        EXPECT_FLOAT_EQ(row[7 + k], 100.0f * p.anchor + 10.0f * k + (p.y * 5 + p.x) / 100.0f +
                                        p.image);
      for (int c = 0; c < 7 + d; ++c) EXPECT_EQ(dev[i * (7 + d) + c], row[c]);
    }
  }
}

TEST(RpnAttributeProposalLayer, PlaceholderWhenNothingPasses) {
  Inputs in = inputs_for(2);
  direct_rig::Layer l;
  ASSERT_EQ(l.model("RpnAttributeProposal",
                    "stride:16,base_size:16,anchor_scales:1,2,anchor_ratios:1,min_size:4,"
                    "conf_thresh:0.95",
                    4, 1), 1);
  ASSERT_EQ(l.create(in.list(), 1), 1);
  ASSERT_EQ(l.run(), 1);  // the best score, 0.95, is not above it
  ASSERT_EQ(l.out().shape[0], 1);
  const float* row = static_cast<const float*>(l.out().host_data);
  // The -1 in column 6, where a real row has 0, tells the placeholder from a detection.
  EXPECT_EQ(std::vector<float>(row, row + 7), std::vector<float>({0, 0, 0, 0, 0, 0, -1}));
}

TEST(RpnAttributeProposalLayer, MemoryKeysAndRefusals) {
  Inputs in = inputs_for(2);
  for (int e = 0; e < 3; ++e) {
    SCOPED_TRACE(e);
    EXPECT_EQ(rpn_test::create_short("RpnAttributeProposal", kText, in.list(), 1, e),
              CNN_STATUS_MEM_FAIL);
  }
  struct Case {
    std::string text;
    int32_t status;
  };
  // stride and anchor_scales have to be given. target_stds needs at least four numbers and
  // tolerates a fifth; target_means may be negative, min_width may not.
  const Case cases[] = {
      {"stride:16,anchor_scales:8", 1},
      {"anchor_scales:8", CNN_STATUS_NULL_PTR},
      {"stride:16", CNN_STATUS_NULL_PTR},
      {"stride:16,anchor_scales:8,target_stds:1,1,1", CNN_STATUS_MODEL_ERR},
      {"stride:16,anchor_scales:8,target_stds:1,1,1,1,7", 1},
      {"stride:16,anchor_scales:8,target_means:-1,0,0,0", 1},
      {"stride:16,anchor_scales:8,conf_thresh:x", CNN_STATUS_MODEL_ERR},
      {"stride:16,anchor_scales:8,min_width:-1", CNN_STATUS_MODEL_ERR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    direct_rig::Layer l;
    EXPECT_EQ(l.model("RpnAttributeProposal", c.text, 4, 1), c.status);
  }
  // Wrong input count at create; a non-float input and too many attribute
  // values at forward; a forward on more cells than create saw.
  direct_rig::Layer three;
  ASSERT_EQ(three.model("RpnAttributeProposal", kText, 3, 1), 1);
  EXPECT_EQ(three.create({&in.scores->b, &in.deltas->b, &in.info->b}, 1), CNN_STATUS_MODEL_ERR);
  direct_rig::Layer l;
  ASSERT_EQ(l.model("RpnAttributeProposal", kText, 4, 1), 1);
  ASSERT_EQ(l.create(in.list(), 1), 1);
  in.attrs->b.type = CNN_DT_FLT16;
  EXPECT_EQ(l.run(), CNN_STATUS_NULL_PTR);
  in.attrs->b.type = CNN_DT_FLT32;
  // 66 channels over 2 anchors is 33 values each, one above the limit. Only the shape changes and
  // the buffer still has 4 channels, so the refusal has to come before the scores are read.
  in.scores->b.shape[1] = 2 * 33;
  EXPECT_EQ(l.run(), CNN_STATUS_NOT_SUPPORT);
  EXPECT_EQ(l.forward(), CNN_STATUS_NOT_SUPPORT);
  {
    // More than 32 values per anchor is refused with the instance.
    direct_rig::Layer wide;
    ASSERT_EQ(wide.model("RpnAttributeProposal", kText, 4, 1), 1);
    EXPECT_EQ(wide.create(in.list(), 1), CNN_STATUS_NOT_SUPPORT);
    in.scores->b.shape[1] = 2 * 32;
    EXPECT_EQ(wide.create(in.list(), 1), 1);
  }
  in.scores->b.shape[1] = 4;
  // All three maps grow together to 4 * 6 = 24 cells against 20 at create, so the cell count is
  // the only thing wrong.
  in.scores->b.shape[3] = in.deltas->b.shape[3] = in.attrs->b.shape[3] = 6;
  EXPECT_EQ(l.run(), CNN_STATUS_BAD_ARG);
}

TEST(RpnAttributeProposalLayer, RandomInputsStayInsideTheOutput) {
  std::mt19937 rng(9);
  std::normal_distribution<float> g(0.0f, 3.0f);
  for (int trial = 0; trial < 6; ++trial) {
    Inputs in = inputs_for(2);
    for (size_t i = 0; i < in.deltas->f.size(); ++i) in.deltas->f[i] = g(rng);
    for (size_t i = 0; i < in.scores->f.size(); ++i) in.scores->f[i] = g(rng);
    direct_rig::Layer l;
    ASSERT_EQ(l.model("RpnAttributeProposal", kText, 4, 1), 1);
    ASSERT_EQ(l.create(in.list(), 1), 1);
    ASSERT_EQ(l.run(), 1);
    // 80 is the row bound set at create; large deltas and scores outside 0 to 1 must not push the
    // count past it.
    EXPECT_LE(l.out().shape[0], 80);
  }
}

}  // namespace
