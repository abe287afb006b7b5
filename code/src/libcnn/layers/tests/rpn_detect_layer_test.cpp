// RpnDetect through its registry entry on the host back end: planted boxes
// back in both modes, suppression against cv::dnn::NMSBoxes, memory sizing,
// keys and refusals.
#include <gtest/gtest.h>

#include <opencv2/dnn.hpp>

#include <algorithm>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "libcnn/layers/tests/rpn_test_heads.h"

namespace {

using rpn_test::Planted;
using rpn_test::TBlob;

// pre_nms_top_n 40 equals 2 anchors * 4 * 5 cells, so on maps of that size no box is cut before
// suppression; post_nms_top_n then leaves at most three per image.
const std::string kBase =
    "pre_nms_top_n:40,post_nms_top_n:3,nms_thresh:0.7,stride:16,min_size:4,"
    "num_anchor_ratios:1,anchor_ratios:1,num_anchor_scales:2,anchor_scales:1,2";

// The FPN test reads the last entry as image 2's only box, so it has to stay last. Scores within
// an image differ, which keeps the sorted order unique.
const std::vector<Planted> kPlanted = {
    {0, 0, 1, 1, {17, 18, 29, 27}, 0.95f}, {0, 1, 2, 3, {40, 30, 70, 60}, 0.90f},
    {0, 0, 0, 0, {2, 3, 10, 12}, 0.85f},   {1, 1, 3, 4, {50, 40, 79, 63}, 0.97f},
    {1, 0, 0, 2, {30, 2, 41, 15}, 0.93f},  {1, 0, 3, 0, {0, 44, 6, 52}, 0.91f},
    {2, 1, 1, 2, {20, 10, 60, 45}, 0.99f},
};

struct Inputs {
  std::unique_ptr<TBlob> scores, deltas, info;
  std::vector<cnn_blob*> list() { return {&scores->b, &deltas->b, &info->b}; }
};

// The default im_info fits a 4 by 5 map at stride 16: 4 * 16 = 64 high and 5 * 16 = 80 wide, at
// scale 1.
Inputs inputs_for(const rpn_test::Heads& h, std::vector<float> info = {64, 80, 1}) {
  Inputs in;
  in.scores = TBlob::floats({h.N, 2 * h.A, h.H, h.W}, h.scores);
  in.deltas = TBlob::floats({h.N, 4 * h.A, h.H, h.W}, h.deltas);
  in.info = TBlob::floats({1, 3, 1, 1}, info, true);
  return in;
}

// Boxes of images at or beyond N are left out, as the maps have no place for them.
rpn_test::Heads heads(int N) {
  anchor_table t{};
  const float r[] = {1.0f}, s[] = {1.0f, 2.0f};
  generate_anchors(16, 16, 16, r, 1, s, 2, &t);
  std::vector<Planted> p;
  for (const Planted& b : kPlanted)
    if (b.image < N) p.push_back(b);
  return rpn_test::plant(N, 2, 4, 5, t.boxes, 16, 16, p, 0.2f);
}

// Reads gpu_data directly, which works because these tests run on the host back end. The size
// comes from the current shape, so zero rows give an empty vector.
std::vector<float> dev_rows(const cnn_blob& b) {
  const float* v = static_cast<const float*>(b.gpu_data);
  return std::vector<float>(v, v + (size_t)b.shape[0] * b.shape[1]);
}

std::vector<Planted> sorted_of(int image) {
  std::vector<Planted> p;
  for (const Planted& b : kPlanted)
    if (b.image == image) p.push_back(b);
  std::sort(p.begin(), p.end(), [](const Planted& a, const Planted& b) { return a.score > b.score; });
  return p;
}

// A size mismatch only leaves this helper, not the calling test, so a caller that indexes the rows
// has to check the shape itself first.
void expect_near(const std::vector<float>& got, const std::vector<float>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 2e-3) << "value " << i;
}

TEST(RpnDetectLayer, FpnModeGivesEveryImagesBoxes) {
  const rpn_test::Heads h = heads(3);
  Inputs in = inputs_for(h);
  direct_rig::Layer l;
  ASSERT_EQ(l.model("RpnDetect", kBase + ",fpn_rpn_on:1", 3, 3), 1);
  ASSERT_EQ(l.create(in.list(), 3), 1);
  // Upper bounds after create: 3 images * 3 boxes = 9 rows, and one more in top 2 for the
  // whole-image row that the single-level mode puts there. In FPN mode the run leaves top 2 empty.
  EXPECT_EQ(l.out(0).shape[0], 9);
  EXPECT_EQ(l.out(2).shape[0], 10);
  ASSERT_EQ(l.run(), 1);
  std::vector<float> want0, want1;
  // Image 2 has one planted box; its other two rows are background anchors.
  for (int i = 0; i < 2; ++i)
    for (const Planted& b : sorted_of(i)) {
      // FPN rows are 1, score, four corners and image index; single-level rows are a leading 0 and
      // the corners, with the score only in top 1.
      want0.insert(want0.end(), {1, b.score, b.box[0], b.box[1], b.box[2], b.box[3], (float)i});
      want1.push_back(b.score);
    }
  ASSERT_EQ(l.out(0).shape[0], 9);
  ASSERT_EQ(l.out(0).shape[1], 7);
  ASSERT_EQ(l.out(1).shape[0], 9);
  EXPECT_EQ(l.out(2).shape[0], 0);
  std::vector<float> got0 = dev_rows(l.out(0)), got1 = dev_rows(l.out(1));
  // Images 0 and 1 fill six rows of seven values, hence 42; values 42 to 48 are image 2's planted
  // box.
  expect_near(std::vector<float>(got0.begin(), got0.begin() + 42), want0);
  expect_near(std::vector<float>(got1.begin(), got1.begin() + 6), want1);
  const Planted& last = kPlanted.back();
  expect_near(std::vector<float>(got0.begin() + 42, got0.begin() + 49),
              {1, last.score, last.box[0], last.box[1], last.box[2], last.box[3], 2});
  // Value 55 is row 7, column 6: a background row of image 2 still carries its image index.
  EXPECT_EQ(got0[55], 2.0f);
}

TEST(RpnDetectLayer, SingleLevelModeTakesTheFirstImage) {
  const rpn_test::Heads h = heads(2);
  Inputs in = inputs_for(h);
  direct_rig::Layer l;
  ASSERT_EQ(l.model("RpnDetect", kBase + ",conf_thresh:0.5", 3, 3), 1);
  ASSERT_EQ(l.create(in.list(), 3), 1);
  ASSERT_EQ(l.run(), 1);
  // Top 2 starts with the whole image, up to pixel 80 - 1 = 79 and 64 - 1 = 63, followed by the
  // rows of top 0. Image 1 is fed as well but must not appear.
  std::vector<float> want0 = {}, want1, want2 = {0, 0, 0, 79, 63};
  for (const Planted& b : sorted_of(0)) {
    want0.insert(want0.end(), {0, b.box[0], b.box[1], b.box[2], b.box[3]});
    want1.push_back(b.score);
  }
  want2.insert(want2.end(), want0.begin(), want0.end());
  ASSERT_EQ(l.out(0).shape[1], 5);
  expect_near(dev_rows(l.out(0)), want0);
  expect_near(dev_rows(l.out(1)), want1);
  expect_near(dev_rows(l.out(2)), want2);

  // Everything under conf_thresh: no rows, and top 2 has the whole image only.
  direct_rig::Layer none;
  ASSERT_EQ(none.model("RpnDetect", kBase + ",conf_thresh:0.999", 3, 3), 1);
  ASSERT_EQ(none.create(in.list(), 3), 1);
  ASSERT_EQ(none.run(), 1);
  EXPECT_EQ(none.out(0).shape[0], 0);
  expect_near(dev_rows(none.out(2)), {0, 0, 0, 79, 63});
}

TEST(RpnDetectLayer, PerAxisStridesCentreAndShiftSingleLevelAnchors) {
  anchor_table t{};
  const float r[] = {1.0f}, s[] = {1.0f, 2.0f};
  // The strides differ, 16 across and 8 down, so mixing the axes would move the boxes: cell y = 3,
  // x = 2 is shifted by (32, 24). The layer text sets no base_size, so its default has to agree
  // with the 16 used here.
  generate_anchors(16, 16, 8, r, 1, s, 2, &t);
  const std::vector<Planted> p = {{0, 0, 3, 2, {30, 20, 45, 30}, 0.9f},
                                  {0, 1, 1, 4, {55, 2, 79, 20}, 0.8f}};
  const rpn_test::Heads h = rpn_test::plant(1, 2, 4, 5, t.boxes, 16, 8, p, 0.2f);
  Inputs in = inputs_for(h, {32, 80, 1});
  direct_rig::Layer l;
  ASSERT_EQ(l.model("RpnDetect", "pre_nms_top_n:40,post_nms_top_n:2,stride_w:16,stride_h:8,"
                                 "min_size:4,conf_thresh:0.5,num_anchor_ratios:1,anchor_ratios:1,"
                                 "num_anchor_scales:2,anchor_scales:1,2", 3, 1), 1);
  ASSERT_EQ(l.create(in.list(), 1), 1);
  ASSERT_EQ(l.run(), 1);
  expect_near(dev_rows(l.out(0)), {0, 30, 20, 45, 30, 0, 55, 2, 79, 20});
}

TEST(RpnDetectLayer, FpnPlaceholderWhenNothingIsKept) {
  const rpn_test::Heads h = heads(1);
  Inputs in = inputs_for(h);
  // post_nms_top_n 0 keeps nothing; the default 9 anchors need 18 score
  // channels. The tops still hold the placeholder row.
  rpn_test::Heads z{1, 9, 2, 2, std::vector<float>(1 * 18 * 4, 0.5f),
                    std::vector<float>(1 * 36 * 4, 0.0f)};
  Inputs zi = inputs_for(z);
  direct_rig::Layer p;
  ASSERT_EQ(p.model("RpnDetect", "pre_nms_top_n:40,post_nms_top_n:0,stride:16,min_size:4,"
                                 "fpn_rpn_on:1", 3, 2), 1);
  ASSERT_EQ(p.create(zi.list(), 2), 1);
  ASSERT_EQ(p.run(), 1);
  // Here the -1 stands in column 0, where a real FPN row has 1; the score top gets a single 0.
  expect_near(dev_rows(p.out(0)), {-1, 0, 0, 0, 0, 0, 0});
  expect_near(dev_rows(p.out(1)), {0});
}

TEST(RpnDetectLayer, SuppressionMatchesOpenCv) {
  // 6 * 7 * 3 = 126 boxes exceed the pre_nms_top_n of 100, so the cut before suppression is
  // exercised, while the post_nms_top_n of 200 never takes effect.
  const int H = 6, W = 7, A = 3;
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(0.01f, 1.0f);
  anchor_table t{};
  const float r[] = {0.5f, 1.0f, 2.0f}, s[] = {2.0f};
  generate_anchors(8, 4, 4, r, 3, s, 1, &t);
  rpn_test::Heads h = rpn_test::plant(1, A, H, W, t.boxes, 4, 4, {}, 0.2f);
  for (int a = 0; a < A; ++a)
    for (int p = 0; p < H * W; ++p) h.scores[(size_t)(A + a) * H * W + p] = u(rng);
  // A standard-deviation count without its list gives deviations of 0: the
  // deltas play no part and every box comes from the zero means.
  for (float& d : h.deltas) d = u(rng) * 4.0f - 2.0f;
  Inputs in = inputs_for(h, {20, 25, 1});
  for (int fpn = 0; fpn < 2; ++fpn) {
    SCOPED_TRACE(fpn);
    direct_rig::Layer l;
    // Ratios are left to the default, which has to equal the 0.5, 1, 2 used for t. A conf_thresh
    // of 0 lets every score pass, as they start at 0.01.
    const std::string text = "pre_nms_top_n:100,post_nms_top_n:200,nms_thresh:0.6,stride:4,"
                             "base_size:8,min_size:1,conf_thresh:0,num_anchor_scales:1,"
                             "anchor_scales:2,num_target_stds:1,fpn_rpn_on:" + std::to_string(fpn);
    ASSERT_EQ(l.model("RpnDetect", text, 3, 1), 1);
    ASSERT_EQ(l.create(in.list(), 1), 1);
    ASSERT_EQ(l.run(), 1);
    // The anchor widened by one pixel right and down, clipped.
    std::vector<std::array<float, 4>> boxes;
    std::vector<float> scores;
    for (int a = 0; a < A; ++a)
      for (int p = 0; p < H * W; ++p) {
        const float sx = (float)(p % W * 4), sy = (float)(p / W * 4);
        std::array<float, 4> b = {t.boxes[a][0] + sx, t.boxes[a][1] + sy,
                                  t.boxes[a][2] + sx + 1, t.boxes[a][3] + sy + 1};
        for (int k = 0; k < 4; ++k)
          b[k] = std::max(0.0f, std::min(b[k], k % 2 == 0 ? 24.0f : 19.0f));
        boxes.push_back(b);
        scores.push_back(h.scores[(size_t)(A + a) * H * W + p]);
      }
    // Only the pre_nms_top_n best enter suppression.
    std::vector<int> order(boxes.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = (int)i;
    std::stable_sort(order.begin(), order.end(),
                     [&](int x, int y) { return scores[(size_t)x] > scores[(size_t)y]; });
    order.resize(100);
    std::vector<cv::Rect2d> rects;
    std::vector<float> sc;
    for (int i : order) {
      const auto& b = boxes[(size_t)i];
      // Corners count as inclusive pixels, so 3 to 10 is 8 wide; without the + 1 the overlaps
      // would differ from the layer's and pairs near 0.6 could be decided the other way.
      rects.emplace_back(b[0], b[1], b[2] - b[0] + 1, b[3] - b[1] + 1);
      sc.push_back(scores[(size_t)i]);
    }
    std::vector<int> keep;
    // keep indexes rects, which follows order, so kept entry k is boxes[order[keep[k]]]. It comes
    // best score first, as the layer's rows have to.
    cv::dnn::NMSBoxes(rects, sc, 0.0f, 0.6f, keep);
    const int cols = fpn ? 7 : 5, at = fpn ? 2 : 1;
    const std::vector<float> got = dev_rows(l.out(0));
    ASSERT_EQ(got.size(), keep.size() * (size_t)cols);
    for (size_t k = 0; k < keep.size(); ++k)
      for (int c = 0; c < 4; ++c)
        EXPECT_FLOAT_EQ(got[k * cols + at + c], boxes[(size_t)order[(size_t)keep[k]]][c]) << k;
  }
}

TEST(RpnDetectLayer, MemoryIsExact) {
  const rpn_test::Heads h = heads(2);
  for (int fpn = 0; fpn < 2; ++fpn)
    for (int tops = 1; tops <= 3; ++tops) {
      Inputs in = inputs_for(h);
      const std::string text = kBase + ",fpn_rpn_on:" + std::to_string(fpn);
      for (int e = 0; e < 3; ++e) {
        SCOPED_TRACE(std::to_string(fpn) + " tops " + std::to_string(tops) + " entry " +
                     std::to_string(e));
        EXPECT_EQ(rpn_test::create_short("RpnDetect", text, in.list(), tops, e),
                  CNN_STATUS_MEM_FAIL);
      }
      // The same setup with the full grant must succeed, otherwise the refusals above could have
      // another cause.
      direct_rig::Layer l;
      ASSERT_EQ(l.model("RpnDetect", text, 3, tops), 1);
      ASSERT_EQ(l.create(in.list(), tops), 1);
    }
}

TEST(RpnDetectLayer, KeysAndRefusals) {
  struct Case {
    std::string text;
    int32_t status;
  };
  // A count and its list have to agree in both directions: two ratios with one value fail, and so
  // does one mean with two values. Six ratios, fourteen scales or 3 * 11 = 33 anchors are refused
  // too.
  const Case cases[] = {
      {"stride:16,min_size:4", 1},
      {"min_size:4", CNN_STATUS_MODEL_ERR},                    // no stride
      {"stride_w:8,min_size:4", CNN_STATUS_MODEL_ERR},         // half a pair
      {"stride_w:8,stride_h:4,min_size:4", 1},
      {"stride:0,min_size:4", CNN_STATUS_MODEL_ERR},
      {"stride:16", CNN_STATUS_MODEL_ERR},                     // no minimum
      {"stride:16,min_width:2,min_height:0", CNN_STATUS_MODEL_ERR},
      {"stride:16,min_size:4,nms_thresh:x", CNN_STATUS_MODEL_ERR},
      {"stride:16,min_size:4,num_anchor_ratios:6", CNN_STATUS_MODEL_ERR},
      {"stride:16,min_size:4,num_anchor_scales:14", CNN_STATUS_MODEL_ERR},
      {"stride:16,min_size:4,num_anchor_ratios:3,num_anchor_scales:11,"
       "anchor_scales:1,2,3,4,5,6,7,8,9,10,11", CNN_STATUS_MODEL_ERR},  // 33 anchors
      {"stride:16,min_size:4,num_anchor_ratios:2,anchor_ratios:1", CNN_STATUS_MODEL_ERR},
      {"stride:16,min_size:4,num_target_means:1,target_means:1,2", CNN_STATUS_MODEL_ERR},
      {"stride:16,min_size:4,pre_nms_top_n:-1", CNN_STATUS_MODEL_ERR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    direct_rig::Layer l;
    EXPECT_EQ(l.model("RpnDetect", c.text, 3, 1), c.status);
  }

  const rpn_test::Heads h = heads(1);
  struct Shape {
    const char* what;
    int score_c, delta_c, type;
    int32_t status;
  };
  // Two anchors need 2 * 2 = 4 score and 2 * 4 = 8 delta channels; each row after the first breaks
  // one thing only. The type is set on the deltas alone.
  const Shape shapes[] = {
      {"ok", 4, 8, CNN_DT_FLT32, 1},
      {"score channels", 6, 8, CNN_DT_FLT32, CNN_STATUS_MODEL_ERR},
      {"delta channels", 4, 12, CNN_DT_FLT32, CNN_STATUS_MODEL_ERR},
      {"fp16 bottom", 4, 8, CNN_DT_FLT16, CNN_STATUS_NOT_SUPPORT},
  };
  for (const Shape& s : shapes) {
    SCOPED_TRACE(s.what);
    Inputs in = inputs_for(h);
    in.scores->b.shape[1] = s.score_c;
    in.deltas->b.shape[1] = s.delta_c;
    in.deltas->b.type = s.type;
    direct_rig::Layer l;
    ASSERT_EQ(l.model("RpnDetect", kBase, 3, 2), 1);
    EXPECT_EQ(l.create(in.list(), 2), s.status);
    // Instance sizing alone gives the same answer.
    EXPECT_EQ(l.reg->get_memsize(&l.layer, l.inst_tab), s.status);
  }
  // A forward on more cells than create saw is refused.
  Inputs in = inputs_for(h);
  direct_rig::Layer l;
  ASSERT_EQ(l.model("RpnDetect", kBase, 3, 2), 1);
  ASSERT_EQ(l.create(in.list(), 2), 1);
  // 25 cells against the 20 of create. Both shapes change together so that they still match each
  // other.
  in.scores->b.shape[2] = in.deltas->b.shape[2] = 5;
  EXPECT_EQ(l.forward(), CNN_STATUS_BAD_ARG);
}

TEST(RpnDetectLayer, TwoInstancesOnTwoThreadsAndRandomInputs) {
  std::mt19937 rng(5);
  std::normal_distribution<float> g(0.0f, 2.0f);
  rpn_test::Heads h = heads(2);
  for (float& v : h.scores) v = g(rng);
  for (float& v : h.deltas) v = g(rng);
  // kBase already holds post_nms_top_n and min_size; the repeated keys come later in the text.
  // Seven boxes for each of two images bound the rows at 14.
  const std::string text = kBase + ",fpn_rpn_on:1,post_nms_top_n:7,min_size:1";
  direct_rig::Layer a;
  ASSERT_EQ(a.model("RpnDetect", text, 3, 2), 1);
  direct_rig::Layer b;
  // b borrows a's description and registry entry, so two instances share one model while their
  // inputs are separate. a is declared first and is therefore destroyed after b.
  b.desc = a.desc;
  b.reg = a.reg;
  Inputs ia = inputs_for(h), ib = inputs_for(h);
  ASSERT_EQ(a.create(ia.list(), 2), 1);
  ASSERT_EQ(b.create(ib.list(), 2), 1);
  ASSERT_EQ(a.run(), 1);
  EXPECT_LE(a.out(0).shape[0], 14);
  // A run before the threads start gives the reference; both inputs hold the same values, so both
  // threads have to reproduce it.
  const std::vector<float> want = dev_rows(a.out(0));
  // Each status is written by one thread and read only after join, so neither needs a lock.
  // Breaking at the first failure keeps its status from being overwritten.
  int32_t sa = 0, sb = 0;
  std::thread ta([&] {
    for (int k = 0; k < 10; ++k)
      if ((sa = a.run()) != 1) break;
  });
  std::thread tb([&] {
    for (int k = 0; k < 10; ++k)
      if ((sb = b.run()) != 1) break;
  });
  ta.join();
  tb.join();
  EXPECT_EQ(sa, 1);
  EXPECT_EQ(sb, 1);
  EXPECT_EQ(dev_rows(a.out(0)), want);
  EXPECT_EQ(dev_rows(b.out(0)), want);
}

}  // namespace
