// YoloRboxProposal and RboxNms through their registry entries: rotated boxes
// planted in orientation bins come back as rows; the suppression against
// cv::dnn::NMSBoxes on RotatedRects of the same boxes; edge cases, fp16
// heads, two instances on two threads, refusals.
#include <gtest/gtest.h>

#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <thread>

#include "libcnn/layers/tests/det_net_reference.h"
#include "libcnn/layers/tests/layer_net_rig.h"
#include "libcnn/layers/tests/yolo_layer_util.h"

namespace {

using yolo_test::Head;
using yolo_test::LayerRun;
using yolo_test::TBlob;
using Rows = std::vector<std::vector<float>>;

// Each size and bin pair takes kP = 8 channels: centre x and y, width, height, angle, objectness
// and two classes. The head therefore has 2 * 3 * 8 = 48 channels on 4 x 5 cells.
constexpr int kA = 2, kO = 3, kK = 2, kP = kK + 6, kH = 4, kW = 5;
// Width and height in cells; rbox_row multiplies them by the stride. The sizes, bins and gap here
// must agree with the numbers written out in proposal_text.
const float kSizes[kA][2] = {{1.0f, 2.0f}, {3.0f, 1.5f}};
const float kOries[kO] = {0.0f, 60.0f, 120.0f};
constexpr float kGap = 60.0f;

// output_mod stays behind the other fixed keys because Refusals cuts the text at that key to
// remove it.
std::string proposal_text(const std::string& extra = "", const char* conf = "0.3",
                          const char* mod = "0") {
  return "num_anchors:2,num_ories:3,anchors:1,2,3,1.5,ories:0,60,120,dw:16,num_classes:2,"
         "orie_gap:60,num_silent_classes:1,silent_classes:1,conf_thresh:" +
         std::string(conf) + ",output_mod:" + mod + extra;
}

// A box planted at size a, bin o of cell (row, col): activated values.
struct Box {
  // Image, size, bin, row and column. The offsets, angle, objectness and class values are given
  // after the sigmoid and must lie strictly between 0 and 1 for logit to be finite; tw and th are
  // logarithms of the scale.
  int n, a, o, row, col;
  float tx, ty, tw, th, ta, obj;
  float p[kK];
};

Head rbox_head(int N, const std::vector<Box>& boxes) {
  Head h(N, kA * kO * kP, kH, kW);
  // A raw objectness of -10 is about 0.00005 after the sigmoid, so entries that are not planted
  // fall below the gate whatever their other channels hold.
  for (int n = 0; n < N; ++n)
    for (int k = 0; k < kA * kO; ++k)
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) h.at(n, k * kP + 5, y, x) = -10.0f;
  for (const Box& b : boxes) {
    // Bins vary fastest within a size: size 1 and bin 2 give (1 * 3 + 2) * 8 = 40, the last block
    // of the 48 channels.
    const int base = (b.a * kO + b.o) * kP;
    // These are the inverses of the layer's activations. Width and height go in unchanged because
    // they pass through exp and not a sigmoid.
    const float raw[kP] = {yolo_test::logit(b.tx),
                           yolo_test::logit(b.ty),
                           b.tw,
                           b.th,
                           yolo_test::logit(b.ta),
                           yolo_test::logit(b.obj),
                           yolo_test::logit(b.p[0]),
                           yolo_test::logit(b.p[1])};
    for (int j = 0; j < kP; ++j) h.at(b.n, base + j, b.row, b.col) = raw[j];
  }
  return h;
}

// Class c's row of a planted box with the given stride (dw / scale).
std::vector<float> rbox_row(const Box& b, int c, float score, float stride) {
  // For column 3, row 2, offsets 0.5 and 0.25 and stride 32, the centre is (112, 72). An angle
  // value of 0.5 in the bin at 60 gives 0.5 * 60 + 60 = 90 degrees.
  return {((float)b.col + b.tx) * stride,
          ((float)b.row + b.ty) * stride,
          std::exp(b.tw) * kSizes[b.a][0] * stride,
          std::exp(b.th) * kSizes[b.a][1] * stride,
          b.ta * kGap + kOries[b.o],
          score,
          (float)c,
          (float)b.n};
}

// Rows in no defined order: sorted by image, class, then score.
Rows sorted(Rows r) {
  // Column 7 is the image, 6 the class and 5 the score, the last in falling order. Expected and
  // actual rows both go through this, so the layer's own order does not matter.
  std::sort(r.begin(), r.end(), [](const std::vector<float>& p, const std::vector<float>& q) {
    if (p[7] != q[7]) return p[7] < q[7];
    if (p[6] != q[6]) return p[6] < q[6];
    return p[5] > q[5];
  });
  return r;
}

Rows run_proposal(const std::string& text, const Head& h, bool half = false, float scale = 0.5f,
                  int32_t* status = nullptr) {
  // The 64 x 80 image matches 4 x 5 cells of 16 pixels.
  auto info = TBlob::im_info(64, 80, scale);
  auto map = half ? TBlob::halves(h.shape(), h.v) : TBlob::floats(h.shape(), h.v);
  LayerRun r("YoloRboxProposal", text, {&info->b, &map->b});
  EXPECT_TRUE(r.ok()) << r.model_status << " " << r.create_status;
  if (!r.ok()) return {};
  const int32_t st = r.run();
  // The status is stored before the early return, so a test that expects a failing run can read it
  // although no rows come back.
  if (status != nullptr) *status = st;
  if (st != 1) return {};
  EXPECT_EQ(r.out().shape[1], 8);
  return sorted(yolo_test::rows_of(r.out(), 8, true));
}

TEST(YoloRboxProposalLayer, PlantedBoxesComeBackInTheirBins) {
  const std::vector<Box> boxes = {
      {0, 0, 1, 2, 3, 0.5f, 0.25f, 0.2f, -0.1f, 0.5f, 0.9f, {0.8f, 0.1f}},
      {0, 1, 2, 0, 0, 0.75f, 0.5f, 0.0f, 0.3f, 0.2f, 0.7f, {0.6f, 0.9f}},
      {1, 1, 0, 3, 4, 0.1f, 0.9f, -0.5f, 0.1f, 0.9f, 0.95f, {0.2f, 0.7f}}};
  // One cell is 16 pixels of the scaled image, which is 16 / 0.5 = 32 pixels of the original one.
  const float stride = 16.0f / 0.5f;
  // output_mod 0: objectness x class; class 1 is silent (x 0.8 after the
  // threshold); box 0's class 1 and box 2's class 0 stay under 0.3.
  const Rows want0 = sorted({rbox_row(boxes[0], 0, 0.9f * 0.8f, stride),
                             rbox_row(boxes[1], 0, 0.7f * 0.6f, stride),
                             rbox_row(boxes[1], 1, 0.7f * 0.9f * 0.8f, stride),
                             rbox_row(boxes[2], 1, 0.95f * 0.7f * 0.8f, stride)});
  Head h = rbox_head(2, boxes);
  yolo_test::expect_rows(run_proposal(proposal_text(), h), want0, 1e-4f);
  // output_mod 1: the class score alone, still gated by the objectness.
  const Rows want1 = sorted(
      {rbox_row(boxes[0], 0, 0.8f, stride), rbox_row(boxes[1], 0, 0.6f, stride),
       rbox_row(boxes[1], 1, 0.9f * 0.8f, stride), rbox_row(boxes[2], 1, 0.7f * 0.8f, stride)});
  yolo_test::expect_rows(run_proposal(proposal_text("", "0.3", "1"), h), want1, 1e-4f);
  // An fp16 head of half-exact values gives the fp32 rows.
  Head exact = h;
  // Values that fp16 holds exactly leave no conversion error, so the two runs can be compared
  // without a tolerance.
  exact.v = yolo_test::half_exact(h.v);
  EXPECT_EQ(run_proposal(proposal_text(), exact, true), run_proposal(proposal_text(), exact));
}

// Inside a net: a box whose head value is not finite gives no row, the
// others come back as before.
TEST(YoloRboxProposalLayer, NonFiniteBoxesGiveNoRowInsideANet) {
  const std::vector<Box> boxes = {
      {0, 0, 1, 2, 3, 0.5f, 0.25f, 0.2f, -0.1f, 0.5f, 0.9f, {0.8f, 0.1f}},
      {0, 1, 2, 0, 0, 0.75f, 0.5f, 0.0f, 0.3f, 0.2f, 0.7f, {0.6f, 0.1f}}};
  const float stride = 16.0f / 0.5f;
  struct Case {
    const char* name;
    // The offset counts within the box's own eight channels, so 2 is the width and 4 the angle.
    int channel;  // of box 1's head; -1 none
    float value;
  } cases[] = {{"finite boxes as before", -1, 0.0f},
               {"a NaN width", 2, std::nanf("")},
               {"an infinite height", 3, INFINITY},
               {"a NaN angle", 4, std::nanf("")},
               {"a NaN centre offset", 0, std::nanf("")}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Head h = rbox_head(1, boxes);
    const Box& b = boxes[1];
    // Box 1 starts at channel 40, so a NaN width goes to channel 42 of its cell. The objectness
    // and classes stay good, so it is the box values that must cost it the row.
    if (c.channel >= 0) h.at(0, (b.a * kO + b.o) * kP + c.channel, b.row, b.col) = c.value;
    Rows want = {rbox_row(boxes[0], 0, 0.9f * 0.8f, stride)};
    // One row is added and not two: box 1's class 1 scores 0.7 * 0.1 = 0.07 and is below the
    // threshold anyway.
    if (c.channel < 0) want.push_back(rbox_row(b, 0, 0.7f * 0.6f, stride));
    want = sorted(want);
    const auto m = det_ref::one_layer({"im_info", "map"}, {{1, 3, 1, 1}, h.shape()},
                                      "YoloRboxProposal", proposal_text());
    layer_rig::NetRun net;
    ASSERT_EQ(net.build(m, m.input_shapes), 1);
    // The values follow the order of the declared inputs: image info first, then the map.
    ASSERT_EQ(net.run({{64, 80, 0.5f}, h.v}), 1);
    yolo_test::expect_rows(sorted(det_ref::split_rows(net.outputs[0].values, 8)), want, 1e-4f);
  }
}

TEST(YoloRboxProposalLayer, EdgeCases) {
  const float stride = 32.0f;
  // Objectness 0.5 passes the gate; a score equal to conf_thresh is kept;
  // a silent class's 0.5 is reported as 0.4.
  const Box at_gate{0, 0, 0, 1, 1, 0.5f, 0.5f, 0.0f, 0.0f, 0.5f, 0.5f, {0.5f, 0.5f}};
  // With output_mod 1 the reported score is the class value alone, and 0.9 would pass 0.5 easily.
  // The objectness of 0.45 is thus the one reason for this box to vanish.
  const Box under_gate{0, 1, 1, 2, 2, 0.5f, 0.5f, 0.0f, 0.0f, 0.5f, 0.45f, {0.9f, 0.9f}};
  struct Case {
    const char* name;
    std::vector<Box> boxes;
    const char* conf;
    Rows want;
  } cases[] = {
      {"gate, threshold and silent class",
       {at_gate, under_gate},
       "0.5",
       {rbox_row(at_gate, 0, 0.5f, stride), rbox_row(at_gate, 1, 0.4f, stride)}},
      {"nothing passes: one placeholder row", {under_gate}, "0.5", {{-1, 0, 0, 0, 0, 0, 0, 0}}},
  };
  // output_mod 1 keeps the class value of 0.5 as the score; the product with the objectness would
  // be 0.25 and miss the threshold. The silent class is reported as 0.4, below 0.5, which shows
  // that the threshold is applied before the factor.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    yolo_test::expect_rows(run_proposal(proposal_text("", c.conf, "1"), rbox_head(1, c.boxes)),
                           sorted(c.want), 1e-5f);
  }
  int32_t st = 0;
  // The stride is divided by the scale, so 0 cannot be used. Model and create still succeed,
  // because the value is not looked at until the run.
  run_proposal(proposal_text(), rbox_head(1, {at_gate}), false, 0.0f, &st);
  EXPECT_EQ(st, (int32_t)0x80000003);
}

// Every (image, anchor, cell, class) passes: the top holds all of them.
TEST(YoloRboxProposalLayer, EveryCandidateFitsTheTop) {
  // A raw 5 is about 0.993 after the sigmoid, so each entry passes the gate and each class passes
  // a threshold of 0.
  Head h(2, kA * kO * kP, kH, kW, 5.0f);
  const Rows rows = run_proposal(proposal_text("", "0.0"), h);
  // That is 2 * 2 * 3 * 4 * 5 * 2 = 480 rows.
  EXPECT_EQ(rows.size(), (size_t)(2 * kA * kO * kH * kW * kK));
}

TEST(YoloRboxProposalLayer, Refusals) {
  auto info = TBlob::im_info(64, 80, 0.5f);
  auto map = TBlob::floats({1, kA * kO * kP, kH, kW}, std::vector<float>(kA * kO * kP * kH * kW));
  // The map has 47 channels instead of 48. Its buffer keeps the full size, so the shape alone is
  // wrong.
  auto thin =
      TBlob::floats({1, kA * kO * kP - 1, kH, kW}, std::vector<float>(kA * kO * kP * kH * kW));
  // Text that follows the lists decides how a short list fails. In "ories:0,dw:16" a comma is
  // found but no number follows it, while an "ories:0" at the very end has no comma at all; the
  // two give different statuses.
  const std::string tail =
      ",dw:16,num_classes:2,orie_gap:60,num_silent_classes:0,conf_thresh:0.3,output_mod:0";
  struct Case {
    const char* name;
    std::string text;
    int32_t model_status;
  } cases[] = {
      {"241 anchor entries", "num_anchors:121,num_ories:2" + tail, (int32_t)0x80000031},
      {"501 classes", "num_anchors:1,num_ories:1,anchors:1,1,ories:0,dw:16,num_classes:501",
       (int32_t)0x80000031},
      {"silent class outside the classes",
       "num_anchors:1,num_ories:1,anchors:1,1,ories:0,dw:16,num_classes:2,orie_gap:60,"
       "num_silent_classes:1,silent_classes:2,conf_thresh:0.3,output_mod:0",
       (int32_t)0x80000031},
      {"silent classes short of a comma",
       "num_anchors:1,num_ories:1,anchors:1,1,ories:0,dw:16,num_classes:2,orie_gap:60,"
       "num_silent_classes:2,conf_thresh:0.3,output_mod:0,silent_classes:1",
       (int32_t)0x80000002},
      {"ories short of a comma", "num_anchors:1,num_ories:2,anchors:1,1" + tail + ",ories:0",
       (int32_t)0x80000002},
      {"an unreadable orientation", "num_anchors:1,num_ories:2,anchors:1,1,ories:0" + tail,
       (int32_t)0x80000031},
      {"no output_mod", proposal_text().substr(0, proposal_text().find(",output_mod")),
       (int32_t)0x80000002},
  };
  // Parsing alone decides these cases, so the good map is passed and the create status is not
  // looked at.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LayerRun("YoloRboxProposal", c.text, {&info->b, &map->b}).model_status,
              c.model_status);
  }
  // The channel count can be checked only against a real input, so the model loads and create
  // refuses.
  EXPECT_EQ(LayerRun("YoloRboxProposal", proposal_text(), {&info->b, &thin->b}).create_status,
            (int32_t)0x80000031);
}

// ---------------------------------------------------------------- RboxNms
Rows run_nms(const std::string& text, const Rows& in, int capacity_rows = -1) {
  // Rows are flattened into a table of 8 columns. capacity_rows sets how many rows create sees; by
  // default it is the number of rows given.
  std::vector<float> v;
  for (const auto& r : in) v.insert(v.end(), r.begin(), r.end());
  const int rows = capacity_rows >= 0 ? capacity_rows : (int)in.size();
  // The buffer covers the larger of the two counts and is padded with zeros, so an empty input
  // still has memory behind it.
  v.resize((size_t)std::max(rows, (int)in.size()) * 8, 0.0f);
  auto table = TBlob::floats({rows, 8, 1, 1}, v);
  LayerRun r("RboxNms", text, {&table->b});
  EXPECT_TRUE(r.ok()) << r.model_status << " " << r.create_status;
  if (!r.ok()) return {};
  // The row count is lowered after create, as happens when an earlier layer yields fewer rows than
  // its maximum. This is also how a table with no rows is reached.
  table->b.shape[0] = (int32_t)in.size();
  EXPECT_EQ(r.run(), 1);
  EXPECT_EQ(r.out().shape[1], 8);
  const Rows host = yolo_test::rows_of(r.out(), 8);
  // Both ways of reading the output must give the same rows.
  EXPECT_EQ(yolo_test::rows_of(r.out(), 8, true), host);
  return host;
}

TEST(RboxNmsLayer, SuppressionMatchesCvDnn) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  // The overlap measures the boxes turned back by 90 degrees.
  auto rect = [](const std::vector<float>& r) {
    return cv::RotatedRect(cv::Point2f(r[0], r[1]), cv::Size2f(r[2], r[3]), r[4] - 90.0f);
  };
  // cv::dnn counts a box inside another as overlap 1: no such pairs here.
  Rows rows;
  // The loop ends at 90 accepted rows, while i also counts the rejected ones. Class i % 3 and
  // image (i / 3) % 2 spread the boxes over six groups.
  for (int i = 0; (int)rows.size() < 90; ++i) {
    const std::vector<float> r = {20.0f + 60.0f * u(rng),  20.0f + 60.0f * u(rng),
                                  8.0f + 20.0f * u(rng),   8.0f + 20.0f * u(rng),
                                  180.0f * u(rng) - 90.0f, 0.05f + 0.9f * u(rng),
                                  (float)(i % 3),          (float)((i / 3) % 2)};
    bool inside = false;
    for (const auto& q : rows) {
      std::vector<cv::Point2f> pts;
      // The test runs against all earlier rows, including other classes and images, because mode 1
      // later puts the classes of an image together.
      inside =
          inside || cv::rotatedRectangleIntersection(rect(r), rect(q), pts) == cv::INTERSECT_FULL;
    }
    if (!inside) rows.push_back(r);
  }
  // With 90 rows, the 20 lowest scores drop out before grouping. The number has to equal
  // pre_nms_top_n in the text below.
  const int top_n = 70;
  // The best top_n rows by score, then NMS per group in image, class order.
  std::vector<int> order(rows.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = (int)i;
  std::stable_sort(order.begin(), order.end(),
                   [&](int p, int q) { return rows[p][5] > rows[q][5]; });
  order.resize(top_n);
  for (int mode : {0, 1}) {
    SCOPED_TRACE(mode);
    Rows want;
    // Mode 1 makes one pass per image over all classes; otherwise each of the three classes has
    // its own pass.
    for (int img = 0; img < 2; ++img)
      for (int cls = 0; cls < (mode == 1 ? 1 : 3); ++cls) {
        std::vector<cv::RotatedRect> boxes;
        std::vector<float> scores;
        std::vector<int> idx, keep;
        // Walking the sorted order keeps each group best first as well.
        for (int i : order) {
          if ((int)rows[i][7] != img || (mode != 1 && (int)rows[i][6] != cls)) continue;
          boxes.push_back(rect(rows[i]));
          scores.push_back(rows[i][5]);
          // NMSBoxes answers with positions inside the group, and idx turns them back into row
          // numbers.
          idx.push_back(i);
        }
        // The smallest score is 0.05, so the score threshold of 0.001 removes nothing and overlap
        // alone decides.
        cv::dnn::NMSBoxes(boxes, scores, 0.001f, 0.3f, keep);
        for (int k : keep) want.push_back(rows[idx[k]]);
      }
    // Guards against a comparison of nearly empty results.
    ASSERT_GT(want.size(), 10u);
    yolo_test::expect_rows(
        run_nms("nms_thresh:0.3,nms_mod:" + std::to_string(mode) + ",pre_nms_top_n:70", rows), want,
        1e-6f);
  }
}

TEST(RboxNmsLayer, EdgeCases) {
  const std::vector<float> a = {50, 50, 20, 10, 30, 0.9f, 0, 0};
  const std::vector<float> a_low = {50, 50, 20, 10, 30, 0.6f, 0, 0};
  // Shifted by 2 pixels, this box shares about 157 of a union of 243 with a, an overlap near 0.65.
  // That is above the 0.5 used below, so the class is what decides whether it stays.
  const std::vector<float> b_other_class = {52, 50, 20, 10, 30, 0.8f, 1, 0};
  // The box lies far from a, so its absence from the result cannot come from suppression.
  const std::vector<float> nan_image = {10, 10, 5, 5, 0, 0.7f, 0, std::nanf("")};
  // The placeholder's leading -1 must not come through: the output row is zero in every column.
  const Rows zero_row = {{0, 0, 0, 0, 0, 0, 0, 0}};
  struct Case {
    const char* name;
    std::string text;
    Rows in, want;
  } cases[] = {
      {"identical boxes: the lower score goes",
       "nms_thresh:0.9,nms_mod:0,pre_nms_top_n:8",
       {a_low, a},
       {a}},
      {"across classes the better one wins",
       "nms_thresh:0.5,nms_mod:1,pre_nms_top_n:8",
       {b_other_class, a},
       {a}},
      {"per class both stay",
       "nms_thresh:0.5,nms_mod:0,pre_nms_top_n:8",
       {b_other_class, a},
       {a, b_other_class}},
      {"only the best pre_nms_top_n take part",
       "nms_thresh:0.5,nms_mod:0,pre_nms_top_n:1",
       {b_other_class, a},
       {a}},
      {"the proposal placeholder gives one row of zeros",
       "nms_thresh:0.5,nms_mod:0,pre_nms_top_n:8",
       {{-1, 0, 0, 0, 0, 0, 0, 0}},
       zero_row},
      {"an image index that is not a number belongs to no image",
       "nms_thresh:0.5,nms_mod:0,pre_nms_top_n:8",
       {nan_image, a},
       {a}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    yolo_test::expect_rows(run_nms(c.text, c.in), c.want, 1e-6f);
  }
  // A table with no rows gives no rows, unlike the placeholder, which gives one. The capacity of 4
  // lets create succeed first.
  EXPECT_TRUE(run_nms("nms_thresh:0.5,nms_mod:0,pre_nms_top_n:8", {}, 4).empty());
}

TEST(RboxNmsLayer, TwoInstancesOnTwoThreadsAndRefusals) {
  std::mt19937 rng(9);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  std::vector<float> v1, v2;
  // The first 200 rows go to one table and the rest to the other. The limit of 150 is below 200,
  // so each run also has to select its best rows.
  for (int i = 0; i < 400; ++i) {
    const float r[8] = {100 * u(rng), 100 * u(rng), 5 + 20 * u(rng), 5 + 20 * u(rng),
                        90 * u(rng),  u(rng),       (float)(i % 4),  (float)(i % 2)};
    (i < 200 ? v1 : v2).insert((i < 200 ? v1 : v2).end(), r, r + 8);
  }
  const std::string text = "nms_thresh:0.3,nms_mod:0,pre_nms_top_n:150";
  auto t1 = TBlob::floats({200, 8, 1, 1}, v1), t2 = TBlob::floats({200, 8, 1, 1}, v2);
  LayerRun r1("RboxNms", text, {&t1->b});
  // The second instance is built from the first but has its own input table.
  LayerRun r2(r1, {&t2->b});
  ASSERT_TRUE(r1.ok() && r2.ok());
  // The staged copy is reordered, the input is not: runs repeat.
  ASSERT_EQ(r1.run(), 1);
  // Results of single runs, taken before the threads start, serve as the reference for the
  // parallel ones.
  const Rows want1 = yolo_test::rows_of(r1.out(), 8);
  ASSERT_EQ(r2.run(), 1);
  const Rows want2 = yolo_test::rows_of(r2.out(), 8);
  // The threads just store their status; the checks wait until both have been joined.
  int32_t s1 = 0, s2 = 0;
  std::thread th1([&] { s1 = r1.run(); });
  std::thread th2([&] { s2 = r2.run(); });
  th1.join();
  th2.join();
  EXPECT_EQ(s1, 1);
  EXPECT_EQ(s2, 1);
  EXPECT_EQ(yolo_test::rows_of(r1.out(), 8), want1);
  EXPECT_EQ(yolo_test::rows_of(r2.out(), 8), want2);

  // Seven columns instead of eight: the text is good, so create has to refuse it.
  auto narrow = TBlob::floats({2, 7, 1, 1}, std::vector<float>(14, 0.0f));
  // A pre_nms_top_n of 0 is a refused value, while the missing nms_mod in the next check gives a
  // different status.
  EXPECT_EQ(LayerRun("RboxNms", "nms_thresh:0.3,nms_mod:0,pre_nms_top_n:0", {&t1->b}).model_status,
            (int32_t)0x80000031);
  EXPECT_EQ(LayerRun("RboxNms", "nms_thresh:0.3,pre_nms_top_n:5", {&t1->b}).model_status,
            (int32_t)0x80000002);
  EXPECT_EQ(LayerRun("RboxNms", text, {&narrow->b}).create_status, (int32_t)0x80000031);
}

}  // namespace
