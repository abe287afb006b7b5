// YoloOutput and YoloOutputMultitask through their registry entries: heads
// built around planted boxes come back as detection rows after
// suppression; suppression against cv::dnn::NMSBoxes; edge cases, fp16 and
// int8 heads, two instances on two threads, refusals.
#include <gtest/gtest.h>

#include <opencv2/dnn.hpp>
#include <random>
#include <thread>

#include "libcnn/layers/tests/det_net_reference.h"
#include "libcnn/layers/tests/layer_net_rig.h"
#include "libcnn/layers/tests/yolo_layer_util.h"

namespace {

using yolo_test::Head;
using yolo_test::LayerRun;
using yolo_test::TBlob;

// A box planted at anchor a of cell (row, col) of image n: centre offsets
// inside the cell, size as a fraction of the image, class and objectness.
struct Obj {
  int n, a, row, col;
  // fx and fy must lie strictly between 0 and 1, because region_head stores their logits and 0 or
  // 1 would give an infinity. bw and bh must be positive, because it takes their logarithm.
  float fx, fy, bw, bh;
  int cls;
  // Strictly between 0 and 1 for the same reason; the row's score is this value times the class
  // probability, unless output_mod is 0.
  float obj;
};

// One layer configuration together with the head it reads. text() turns it into the layer's
// parameter string, while region_head and row_of use the same fields to encode a box and to
// predict its row, so the two sides cannot drift apart.
struct Grid {
  int A, C, h, w;
  float img_w, img_h;
  int dw;  // -1: the map is the grid
  // 1 when the anchors are measured in grid cells, 0 when they are fractions of the image;
  // region_head has to encode sizes to match.
  int absolute;
  std::vector<float> anchors;  // w, h per anchor
  // Number of cells across the image, which turns a cell position into a fraction. With dw 32 and
  // an image 320 wide it is 320 / 32 = 10. The grids here that set dw choose image sizes for which
  // this equals the map's own width.
  float gw() const { return dw < 0 ? (float)w : img_w / (float)dw; }
  float gh() const { return dw < 0 ? (float)h : img_h / (float)dw; }
  // conf is a string so that a test can pass the threshold exactly as the parser will see it;
  // extra is appended last and has to bring its own leading comma.
  std::string text(const std::string& extra = "", const char* conf = "0.3") const {
    std::string t = std::string("nms_thresh:0.45,conf_thresh:") + conf +
                    ",num_classes:" + std::to_string(C) + ",num_anchors:" + std::to_string(A) +
                    ",absolute:" + std::to_string(absolute);
    // With dw at -1 the key is left out altogether, which is how a test asks for the map itself to
    // serve as the grid.
    if (dw > 0) t += ",dw:" + std::to_string(dw);
    t += ",anchors:";
    // Commas go between values only, so A anchors give 2 A numbers and 2 A - 1 commas.
    // std::to_string writes six decimals, 0.05 as 0.050000.
    for (size_t i = 0; i < anchors.size(); ++i) t += (i ? "," : "") + std::to_string(anchors[i]);
    return t + extra;
  }
};

// Logit of the planted class; the expected scores take the other classes of that box to be at
// logit 0.
constexpr float kClassLogit = 4.0f;

// Softmax of one logit at 4 against C - 1 logits at 0, each of which adds exp(0) = 1. For C = 3
// this is 54.6 / 56.6, about 0.965, so an objectness of 0.9 is reported as about 0.868.
float best_prob(int C) { return std::exp(kClassLogit) / (std::exp(kClassLogit) + (float)(C - 1)); }

// Background objectness far below any threshold.
Head region_head(const Grid& g, int N, const std::vector<Obj>& objs, int extra_channels = 0) {
  // Each anchor owns C + 5 neighbouring channels: x, y, width, height, objectness, then the
  // classes. With C = 4, anchor 2 starts at channel 18. Extra channels come after the last anchor.
  Head h(N, g.A * (g.C + 5) + extra_channels, g.h, g.w);
  for (int n = 0; n < N; ++n)
    for (int a = 0; a < g.A; ++a)
      for (int y = 0; y < g.h; ++y)
        for (int x = 0; x < g.w; ++x) h.at(n, a * (g.C + 5) + 4, y, x) = -20.0f;
  // Objects must differ in image, anchor or cell. A second one at the same place would overwrite
  // the box channels but leave the first one's class logit standing, and best_prob would no longer
  // hold.
  for (const Obj& o : objs) {
    const int b = o.a * (g.C + 5);
    const float aw = g.anchors[2 * o.a], ah = g.anchors[2 * o.a + 1];
    // Absolute anchors count cells, so the size is first converted from an image fraction to
    // cells: 0.3 of a 13-cell grid is 3.9 cells, stored as log(3.9 / anchor). Fractional anchors
    // need no conversion.
    const float sw = g.absolute ? g.gw() : 1.0f, sh = g.absolute ? g.gh() : 1.0f;
    // The layer is expected to undo these with a sigmoid for centre and objectness and an
    // exponential for the size, so each stored value is the inverse of that step.
    h.at(o.n, b, o.row, o.col) = yolo_test::logit(o.fx);
    h.at(o.n, b + 1, o.row, o.col) = yolo_test::logit(o.fy);
    h.at(o.n, b + 2, o.row, o.col) = std::log(o.bw * sw / aw);
    h.at(o.n, b + 3, o.row, o.col) = std::log(o.bh * sh / ah);
    h.at(o.n, b + 4, o.row, o.col) = yolo_test::logit(o.obj);
    h.at(o.n, b + 5 + o.cls, o.row, o.col) = kClassLogit;
  }
  return h;
}

// The detection row of a planted box: each edge of the box clamped to the
// image on its own.
std::vector<float> row_of(const Grid& g, const Obj& o, bool times_class = true) {
  // The centre is the cell index plus the offset inside it, divided by the grid size. Column 0
  // with fx 0.1 on an 8-cell grid gives 0.0125 of the width.
  const float cx = (o.fx + (float)o.col) / g.gw(), cy = (o.fy + (float)o.row) / g.gh();
  // A clamped edge does not move the opposite one. For that centre, a width of 0.3 and a 256-pixel
  // image, the left edge is -35.2 and becomes 0, while the right edge stays at 41.6 and the row is
  // narrower than the box.
  const float x1 = std::max(0.0f, (cx - o.bw / 2) * g.img_w);
  const float y1 = std::max(0.0f, (cy - o.bh / 2) * g.img_h);
  // Row layout: class, score, x1, y1, x2, y2, image index.
  return {(float)o.cls,
          times_class ? o.obj * best_prob(g.C) : o.obj,
          x1,
          y1,
          std::min(g.img_w, (cx + o.bw / 2) * g.img_w),
          std::min(g.img_h, (cy + o.bh / 2) * g.img_h),
          (float)o.n};
}

// Creates the layer, runs it once and returns its rows. It borrows the blobs in `in`, so the
// caller must keep their owners alive until it returns. It checks with EXPECT because gtest's
// ASSERT macros need a function returning void.
std::vector<std::vector<float>> run_rows(const std::string& type, const std::string& text,
                                         std::vector<cnn_blob*> in, int width,
                                         int32_t hw_type = 0) {
  LayerRun r(type, text, in, 1, hw_type);
  EXPECT_TRUE(r.ok()) << r.model_status << " " << r.create_status;
  // An empty result keeps a refused layer from being run; the failure has been recorded by then,
  // and the caller's row comparison goes on with no rows.
  if (!r.ok()) return {};
  EXPECT_EQ(r.run(), 1);
  // The row width is a check of its own, as splitting the values with a wrong width would shift
  // every column.
  EXPECT_EQ(r.out().shape[1], width);
  return yolo_test::rows_of(r.out(), width);
}

// Three configurations cover fractional anchors with dw, fractional anchors on the map's own grid,
// and absolute anchors. Each must return the planted boxes in image pixels.
TEST(YoloOutputLayer, PlantedBoxesComeBackAtSeveralStrides) {
  const Grid grids[] = {
      {1, 3, 8, 10, 320, 256, 32, 0, {0.2f, 0.3f}},
      {3, 4, 16, 20, 320, 256, -1, 0, {0.1f, 0.1f, 0.2f, 0.25f, 0.4f, 0.3f}},
      {3, 2, 13, 13, 416, 416, 32, 1, {1.0f, 1.5f, 2.5f, 3.0f, 5.0f, 4.0f}},
  };
  for (const Grid& g : grids) {
    SCOPED_TRACE(g.text());
    // Last anchor, so that planting also reaches the final channel group; with a single anchor it
    // is 0 again.
    const int a2 = g.A - 1;
    // Three apart, then a near copy of the first at a lower score that the
    // suppression removes; image 1 has one box.
    // With one anchor the copy sits in the next cell.
    const bool one = g.A == 1;
    // The copy needs its own anchor or cell, or it would overwrite the box it imitates. In the
    // one-anchor grid its centre is 0.055 of the width away, which leaves an overlap ratio of
    // about 0.67, still above the 0.45 limit, so it must go.
    const std::vector<Obj> objs = {
        {0, 0, 2, 3, 0.5f, 0.5f, 0.3f, 0.3f, 1, 0.9f},
        {0, a2, 5, 7, 0.3f, 0.6f, 0.1f, 0.12f, 0, 0.8f},
        {0, 0, 6, 1, 0.7f, 0.2f, 0.2f, 0.1f, 1, 0.7f},
        {0, a2, 2, one ? 4 : 3, one ? 0.05f : 0.55f, 0.5f, 0.3f, 0.29f, 1, 0.6f},
        {1, 0, 4, 4, 0.5f, 0.5f, 0.1f, 0.1f, 0, 0.95f}};
    Head h = region_head(g, 2, objs);
    auto info = TBlob::im_info(g.img_h, g.img_w);
    auto map = TBlob::floats(h.shape(), h.v);
    const auto got = run_rows("YoloOutput", g.text(), {&info->b, &map->b}, 7);
    // objs[3] is absent because it is the suppressed copy. Image 1's box stays, being the only one
    // in its image.
    yolo_test::expect_rows(
        got, {row_of(g, objs[0]), row_of(g, objs[1]), row_of(g, objs[2]), row_of(g, objs[4])},
        1e-4f);
  }
}

// Boxes of a random head over the threshold, suppressed by cv::dnn::NMSBoxes
// on the same normalised boxes: across classes, and class by class.
TEST(YoloOutputLayer, SuppressionMatchesCvDnn) {
  const Grid g{3, 3, 13, 13, 416, 416, 32, 0, {0.05f, 0.08f, 0.1f, 0.1f, 0.2f, 0.15f}};
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(-2.0f, 2.0f);
  Head h(1, g.A * (g.C + 5), g.h, g.w);
  // Every channel is random here, so boxes overlap heavily and the suppression has real work; the
  // fixed seed repeats the same head on each run.
  for (float& v : h.v) v = u(rng);
  // Mode 1 lets all classes compete with each other, mode 2 suppresses within one class at a time.
  for (int mode : {1, 2}) {
    SCOPED_TRACE(mode);
    // These four vectors run in parallel: index i is the same anchor and cell in each, which is
    // what lets the kept indices pick rows later.
    std::vector<cv::Rect2d> boxes;
    std::vector<float> scores;
    std::vector<int> classes;
    std::vector<std::vector<float>> rows;
    for (int a = 0; a < g.A; ++a)
      for (int y = 0; y < g.h; ++y)
        for (int x = 0; x < g.w; ++x) {
          const int b = a * (g.C + 5);
          float logits[3], best = -1e30f;
          int cls = 0;
          for (int k = 0; k < g.C; ++k) {
            logits[k] = h.at(0, b + 5 + k, y, x);
            // The strict comparison keeps the lowest class index if two logits are equal.
            if (logits[k] > best) best = logits[k], cls = k;
          }
          float sum = 0.0f;
          // Subtracting the best logit makes this sum the reciprocal of the best class's softmax
          // probability. Logits 2, 1, 0 give 1 + 0.368 + 0.135 = 1.503, hence 1 / 1.503 = 0.665,
          // and dividing the objectness by the sum gives the score.
          for (int k = 0; k < g.C; ++k) sum += std::exp(logits[k] - best);
          const float score = yolo_test::sigmoid(h.at(0, b + 4, y, x)) / sum;
          const float cx = (yolo_test::sigmoid(h.at(0, b, y, x)) + (float)x) / g.gw();
          const float cy = (yolo_test::sigmoid(h.at(0, b + 1, y, x)) + (float)y) / g.gh();
          const float bw = std::exp(h.at(0, b + 2, y, x)) * g.anchors[2 * a];
          const float bh = std::exp(h.at(0, b + 3, y, x)) * g.anchors[2 * a + 1];
          // Suppression sees the unclamped, normalised box, given as corner plus size. Clamping
          // first would change the overlap of boxes that cross the border and could change which
          // ones survive; only the reported row is clamped.
          boxes.emplace_back(cx - bw / 2, cy - bh / 2, bw, bh);
          scores.push_back(score);
          classes.push_back(cls);
          const float x1 = std::max(0.0f, (cx - bw / 2) * g.img_w);
          const float y1 = std::max(0.0f, (cy - bh / 2) * g.img_h);
          rows.push_back({(float)cls, score, x1, y1, std::min(g.img_w, (cx + bw / 2) * g.img_w),
                          std::min(g.img_h, (cy + bh / 2) * g.img_h), 0.0f});
        }
    std::vector<int> keep;
    if (mode == 1) {
      // Boxes under 0.3 are still in the lists and are dropped by this call, with the same two
      // thresholds that g.text() hands to the layer.
      cv::dnn::NMSBoxes(boxes, scores, 0.3f, 0.45f, keep);
    } else {
      for (int c = 0; c < g.C; ++c) {
        std::vector<cv::Rect2d> cb;
        std::vector<float> cs;
        std::vector<int> idx, k;
        // Each class gets its own compact list, and idx leads from a position in it back to the
        // index in the full vectors.
        for (size_t i = 0; i < boxes.size(); ++i)
          if (classes[i] == c)
            cb.push_back(boxes[i]), cs.push_back(scores[i]), idx.push_back((int)i);
        cv::dnn::NMSBoxes(cb, cs, 0.3f, 0.45f, k);
        for (int i : k) keep.push_back(idx[i]);
      }
      // The survivors were gathered class by class, so they need sorting into one list by falling
      // score, the order that mode 1 gets directly from NMSBoxes.
      std::sort(keep.begin(), keep.end(), [&](int p, int q) { return scores[p] > scores[q]; });
    }
    std::vector<std::vector<float>> want;
    for (int i : keep) want.push_back(rows[i]);
    // Guards against a comparison that passes on next to nothing.
    ASSERT_GT(want.size(), 20u);
    auto info = TBlob::im_info(g.img_h, g.img_w);
    auto map = TBlob::floats(h.shape(), h.v);
    const auto got =
        run_rows("YoloOutput", g.text(",nms_mod:" + std::to_string(mode)), {&info->b, &map->b}, 7);
    yolo_test::expect_rows(got, want, 1e-4f);
  }
}

TEST(YoloOutputLayer, EdgeCases) {
  const Grid g{2, 3, 8, 8, 256, 256, 32, 0, {0.2f, 0.2f, 0.3f, 0.3f}};
  // Centred 0.1 of a cell from the left border and 0.3 of the image wide, so more than half of its
  // width would hang outside.
  const Obj left{0, 0, 3, 0, 0.1f, 0.5f, 0.3f, 0.2f, 2, 0.9f};
  const Obj a{0, 0, 3, 3, 0.5f, 0.5f, 0.3f, 0.3f, 0, 0.9f};
  // Only 0.05 of a cell lower than a, that is 0.00625 of the height, so the two overlap at about
  // 0.96. Only the class can keep it alive beside a.
  const Obj b_other_class{0, 1, 3, 3, 0.5f, 0.55f, 0.3f, 0.3f, 1, 0.8f};
  // Same box and same score as a, with another anchor and class, so only the order of the boxes
  // can decide between them.
  const Obj a_twin_other_class{0, 1, 3, 3, 0.5f, 0.5f, 0.3f, 0.3f, 1, 0.9f};
  // extra is added to the parameter text. The tie case sets no nms_mod yet expects one row for two
  // classes, so it also pins the default to suppression across classes.
  struct Case {
    const char* name;
    std::string extra;
    std::vector<Obj> objs;
    std::vector<std::vector<float>> want;
  } cases[] = {
      {"nothing over the threshold", "", {}, {}},
      {"left border: x1 0, x2 where the box ends", "", {left}, {row_of(g, left)}},
      {"output_mod 0 scores the objectness", ",output_mod:0", {a}, {row_of(g, a, false)}},
      {"across classes the better one wins", ",nms_mod:1", {a, b_other_class}, {row_of(g, a)}},
      {"per class both stay",
       ",nms_mod:2",
       {a, b_other_class},
       {row_of(g, a), row_of(g, b_other_class)}},
      // Equal scores: the exchange sort keeps box order, so anchor 0 survives.
      {"a tie keeps the first box", "", {a, a_twin_other_class}, {row_of(g, a)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Head h = region_head(g, 1, c.objs);
    auto info = TBlob::im_info(g.img_h, g.img_w);
    auto map = TBlob::floats(h.shape(), h.v);
    LayerRun r("YoloOutput", g.text(c.extra), {&info->b, &map->b});
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r.run(), 1);
    // The width is checked separately because it must be 7 even when there are no rows.
    EXPECT_EQ(r.out().shape[1], 7);
    yolo_test::expect_rows(yolo_test::rows_of(r.out(), 7), c.want, 1e-4f);
  }
}

// fp16 and int8 heads of exactly representable values give the fp32 rows.
TEST(YoloOutputLayer, HalfAndInt8HeadsGiveTheFloatRows) {
  const Grid g{3, 2, 8, 8, 256, 256, 32, 0, {0.2f, 0.2f, 0.3f, 0.3f, 0.1f, 0.15f}};
  const std::vector<Obj> objs = {{0, 0, 1, 1, 0.5f, 0.5f, 0.2f, 0.2f, 1, 0.9f},
                                 {0, 2, 6, 5, 0.25f, 0.75f, 0.1f, 0.15f, 0, 0.8f}};
  Head h = region_head(g, 1, objs);
  auto info = TBlob::im_info(g.img_h, g.img_w);
  {
    // The values are rounded to what fp16 can hold before either blob is made, so both layers
    // start from identical numbers.
    const std::vector<float> exact = yolo_test::half_exact(h.v);
    auto f32 = TBlob::floats(h.shape(), exact);
    auto f16 = TBlob::halves(h.shape(), exact);
    const auto want = run_rows("YoloOutput", g.text(), {&info->b, &f32->b}, 7);
    // Without this, two empty results would compare equal and the test would prove nothing.
    ASSERT_EQ(want.size(), 2u);
    // No tolerance: equal inputs have to give bit-equal rows whatever the storage type.
    EXPECT_EQ(run_rows("YoloOutput", g.text(), {&info->b, &f16->b}, 7), want);
  }
  // Codes q standing for q / 16.
  std::vector<int32_t> codes;
  std::vector<float> values;
  for (float v : h.v) {
    // The background objectness of -20 would be -320 and is held at -127, which reads back as
    // -7.94. Its sigmoid is about 0.0004, still far under the threshold. The class logit 4 becomes
    // 64 without loss.
    const int q = std::max(-127, std::min(127, (int)std::lround(v * 16.0f)));
    codes.push_back(q);
    // The reference head uses the rounded values, not h.v, so rounding error cannot show up as a
    // difference between the two types.
    values.push_back((float)q / 16.0f);
  }
  auto f32 = TBlob::floats(h.shape(), values);
  const auto want = run_rows("YoloOutput", g.text(), {&info->b, &f32->b}, 7);
  ASSERT_EQ(want.size(), 2u);
  for (int32_t hw_type : {0, 2}) {
    SCOPED_TRACE(hw_type);
    // The blob's vector alignment has to go with the hardware type the layer is created for.
    const int32_t vec = hw_type == 2 ? CNN_VEC_ALIGN_32 : CNN_VEC_ALIGN_4;
    auto q = direct_rig::Blob::int8(h.shape(), codes, 4, vec);
    EXPECT_EQ(run_rows("YoloOutput", g.text(), {&info->b, &q.b}, 7, hw_type), want);
  }
}

TEST(YoloOutputLayer, TwoInstancesOnTwoThreads) {
  const Grid g{3, 4, 16, 16, 512, 512, 32, 0, {0.05f, 0.05f, 0.1f, 0.1f, 0.2f, 0.2f}};
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-2.0f, 2.0f);
  // h2 starts as a copy only to get the same shape; both are then filled in turn from one
  // generator and so differ.
  Head h1(1, g.A * (g.C + 5), g.h, g.w), h2 = h1;
  for (float& v : h1.v) v = u(rng);
  for (float& v : h2.v) v = u(rng);
  auto info = TBlob::im_info(g.img_h, g.img_w);
  auto m1 = TBlob::floats(h1.shape(), h1.v), m2 = TBlob::floats(h2.shape(), h2.v);
  LayerRun r1("YoloOutput", g.text(), {&info->b, &m1->b});
  // Built from r1 with a map of its own; both instances take the same im_info blob as input, so
  // the two threads read it at the same time.
  LayerRun r2(r1, {&info->b, &m2->b});
  ASSERT_TRUE(r1.ok() && r2.ok());
  // Each instance runs alone first, which gives the rows that the threaded runs are compared with.
  ASSERT_EQ(r1.run(), 1);
  const auto want1 = yolo_test::rows_of(r1.out(), 7);
  ASSERT_EQ(r2.run(), 1);
  const auto want2 = yolo_test::rows_of(r2.out(), 7);
  // If both heads gave the same rows, one instance writing into the other's results would go
  // unnoticed.
  ASSERT_NE(want1, want2);
  // Each thread writes only its own status, and both are read after the joins, so the test itself
  // adds no data race.
  int32_t s1 = 0, s2 = 0;
  std::thread t1([&] { s1 = r1.run(); });
  std::thread t2([&] { s2 = r2.run(); });
  t1.join();
  t2.join();
  EXPECT_EQ(s1, 1);
  EXPECT_EQ(s2, 1);
  EXPECT_EQ(yolo_test::rows_of(r1.out(), 7), want1);
  EXPECT_EQ(yolo_test::rows_of(r2.out(), 7), want2);
}

TEST(YoloOutputLayer, RefusesBadModelsAndInputs) {
  const std::string ok =
      "nms_thresh:0.4,conf_thresh:0.5,num_classes:2,num_anchors:1,absolute:0,"
      "anchors:1,1";
  struct Case {
    const char* name;
    std::string text;
    std::vector<int32_t> shape;
    // 1 means accepted. When the model is refused, create_status is expected to be 0; when the map
    // does not fit, the model is accepted and the instance refused. The casts are there because
    // the codes exceed the int32_t range as written.
    int32_t model_status, create_status;
  } cases[] = {
      {"no nms_thresh",
       "conf_thresh:0.5,num_classes:2,num_anchors:1,absolute:0,anchors:1,1",
       {1, 7, 4, 4},
       (int32_t)0x80000002,
       0},
      {"unreadable conf_thresh",
       "nms_thresh:0.4,conf_thresh:x,num_classes:2,num_anchors:1",
       {1, 7, 4, 4},
       (int32_t)0x80000031,
       0},
      {"41 anchors",
       "nms_thresh:0.4,conf_thresh:0.5,num_classes:2,num_anchors:41,absolute:0",
       {1, 7, 4, 4},
       (int32_t)0x80000031,
       0},
      {"no class",
       "nms_thresh:0.4,conf_thresh:0.5,num_classes:0,num_anchors:1,absolute:0",
       {1, 7, 4, 4},
       (int32_t)0x80000031,
       0},
      {"dw 0", ok + ",dw:0", {1, 7, 4, 4}, (int32_t)0x80000031, 0},
      {"anchor list short of a comma",
       "nms_thresh:0.4,conf_thresh:0.5,num_classes:2,"
       "num_anchors:2,absolute:0,anchors:1,1,2",
       {1, 14, 4, 4},
       (int32_t)0x80000002,
       0},
      {"map short of the class channels", ok, {1, 6, 4, 4}, 1, (int32_t)0x80000031},
      {"map of 3 dimensions", ok, {1, 7, 4}, 1, (int32_t)0x80000031},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    size_t n = 1;
    // One zero per element, whatever the number of dimensions: {1, 7, 4, 4} needs 112.
    for (int32_t d : c.shape) n *= (size_t)d;
    auto info = TBlob::im_info(64, 64);
    auto map = TBlob::floats(c.shape, std::vector<float>(n, 0.0f));
    LayerRun r("YoloOutput", c.text, {&info->b, &map->b});
    EXPECT_EQ(r.model_status, c.model_status);
    EXPECT_EQ(r.create_status, c.create_status);
  }
}

// Every box of a random head over the threshold and small enough to survive:
// the rows fill the top exactly (guard pages behind every block).
TEST(YoloOutputLayer, RandomHeadsStayInTheTop) {
  const Grid g{3, 2, 7, 9, 288, 224, 32, 0, {0.01f, 0.01f, 0.02f, 0.01f, 0.01f, 0.02f}};
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (int trial = 0; trial < 3; ++trial) {
    Head h(2, g.A * (g.C + 5), g.h, g.w);
    for (float& v : h.v) v = u(rng) * 6.0f;
    for (int n = 0; n < 2; ++n)
      for (int a = 0; a < g.A; ++a)
        for (int y = 0; y < g.h; ++y)
          for (int x = 0; x < g.w; ++x) {
            // Width and height are drawn again from [-4, -2), so with anchors of at most 0.02 no
            // box exceeds 0.0027 of the image, against a cell of 1/9 by 1/7. Overlap is therefore
            // rare even though the threshold is 0.
            h.at(n, a * (g.C + 5) + 2, y, x) = -3.0f + u(rng);
            h.at(n, a * (g.C + 5) + 3, y, x) = -3.0f + u(rng);
          }
    auto info = TBlob::im_info(g.img_h, g.img_w);
    auto map = TBlob::floats(h.shape(), h.v);
    LayerRun r("YoloOutput", g.text("", "0.0"), {&info->b, &map->b});
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r.run(), 1);
    // One row per image, anchor and cell is the upper bound: 2 * 3 * 7 * 9 = 378.
    EXPECT_LE(r.out().shape[0], 2 * g.A * g.h * g.w);
  }
}

// Inside a net: a box of the multitask twin whose width or height is not
// finite gives no row; the others keep their rows and task values.
TEST(YoloOutputMultitaskLayer, NonFiniteBoxesGiveNoRowInsideANet) {
  const Grid g{3, 2, 6, 8, 256, 192, 32, 0, {0.2f, 0.2f, 0.3f, 0.3f, 0.1f, 0.15f}};
  const int K = 2;
  const std::vector<Obj> objs = {{0, 1, 2, 3, 0.5f, 0.5f, 0.2f, 0.2f, 1, 0.9f},
                                 {0, 2, 4, 6, 0.25f, 0.75f, 0.1f, 0.15f, 0, 0.8f}};
  struct Case {
    const char* name;
    int channel;  // of the first box; -1 none
    float value;
  } cases[] = {{"finite boxes as before", -1, 0.0f},
               {"a NaN width", 2, std::nanf("")},
               {"an infinite height", 3, INFINITY}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Head h = region_head(g, 1, objs);
    const Obj& o = objs[0];
    // Overwrites one channel after planting, so class and objectness still pass the threshold and
    // only the size can reject the box.
    if (c.channel >= 0) h.at(0, o.a * (g.C + 5) + c.channel, o.row, o.col) = c.value;
    Head task(1, K * g.A, g.h, g.w);
    // Each element has its own value, an exact multiple of 0.25, so a read from the wrong place
    // shows up as a wrong number.
    for (size_t i = 0; i < task.v.size(); ++i) task.v[i] = (float)i * 0.25f;
    std::vector<std::vector<float>> want;
    // Starts at 1 when the first box has been spoilt, as only the second may then give a row.
    for (size_t k = c.channel < 0 ? 0 : 1; k < objs.size(); ++k) {
      std::vector<float> r = row_of(g, objs[k]);
      // A flat index into the task values, not a channel, row, column access. For the first box,
      // ((2 * 8 + 3) * 3 + 1) * 2 = 116, which holds 29.0, followed by 29.25.
      const size_t at = ((size_t)(objs[k].row * g.w + objs[k].col) * g.A + objs[k].a) * K;
      for (int q = 0; q < K; ++q) r.push_back(task.v[at + q]);
      want.push_back(r);
    }
    const auto m = det_ref::one_layer({"im_info", "map", "task"},
                                      {{1, 3, 1, 1}, h.shape(), task.shape()},
                                      "YoloOutputMultitask", g.text());
    layer_rig::NetRun net;
    ASSERT_EQ(net.build(m, m.input_shapes), 1);
    // Values go in the order of the input names; im_info is height, width, scale.
    ASSERT_EQ(net.run({{g.img_h, g.img_w, 1.0f}, h.v, task.v}), 1);
    yolo_test::expect_rows(det_ref::split_rows(net.outputs[0].values, 7 + K), want, 1e-4f);
  }
}

// The multitask twin: each row carries the K task values of its box, read
// at ((row w + col) A + a) K of its image.
TEST(YoloOutputMultitaskLayer, RowsCarryTheirTaskVectors) {
  const Grid g{3, 2, 6, 8, 256, 192, 32, 0, {0.2f, 0.2f, 0.3f, 0.3f, 0.1f, 0.15f}};
  const int K = 2;
  const std::vector<Obj> objs = {{0, 1, 2, 3, 0.5f, 0.5f, 0.2f, 0.2f, 1, 0.9f},
                                 {1, 2, 4, 6, 0.25f, 0.75f, 0.1f, 0.15f, 0, 0.8f},
                                 {1, 0, 1, 1, 0.5f, 0.5f, 0.1f, 0.1f, 1, 0.7f}};
  Head h = region_head(g, 2, objs);
  // The task head as K consecutive floats per (cell, anchor).
  Head task(2, K * g.A, g.h, g.w);
  for (size_t i = 0; i < task.v.size(); ++i) task.v[i] = (float)i * 0.25f;
  auto info = TBlob::im_info(g.img_h, g.img_w);
  auto map = TBlob::floats(h.shape(), h.v);
  auto tmap = TBlob::floats(task.shape(), task.v);
  std::vector<std::vector<float>> want;
  for (const Obj& o : objs) {
    std::vector<float> r = row_of(g, o);
    // Each image before this one takes K A h w = 288 values. The box of image 1 at anchor 2, row
    // 4, column 6 reads from 288 + ((4 * 8 + 6) * 3 + 2) * 2 = 520.
    const size_t at =
        (size_t)o.n * K * g.A * g.h * g.w + ((size_t)(o.row * g.w + o.col) * g.A + o.a) * K;
    for (int k = 0; k < K; ++k) r.push_back(task.v[at + k]);
    want.push_back(r);
  }
  const auto got = run_rows("YoloOutputMultitask", g.text(), {&info->b, &map->b, &tmap->b}, 7 + K);
  yolo_test::expect_rows(got, want, 1e-4f);
  // fp16 heads of the same (half-exact) values give the same rows.
  const std::vector<float> hv = yolo_test::half_exact(h.v), tv = yolo_test::half_exact(task.v);
  // The largest task value is 143.75, and fp16 still resolves steps of 0.125 there, so these
  // quarters survive the conversion unchanged.
  auto m32 = TBlob::floats(h.shape(), hv), t32 = TBlob::floats(task.shape(), tv);
  auto m16 = TBlob::halves(h.shape(), hv), t16 = TBlob::halves(task.shape(), tv);
  EXPECT_EQ(run_rows("YoloOutputMultitask", g.text(), {&info->b, &m16->b, &t16->b}, 7 + K),
            run_rows("YoloOutputMultitask", g.text(), {&info->b, &m32->b, &t32->b}, 7 + K));
}

TEST(YoloOutputMultitaskLayer, RefusesBadInputs) {
  const std::string text =
      "nms_thresh:0.4,conf_thresh:0.5,num_classes:2,num_anchors:2,"
      "absolute:0,anchors:1,1,2,2";
  auto info = TBlob::im_info(64, 64);
  auto map = TBlob::floats({1, 14, 4, 4}, std::vector<float>(14 * 16, 0.0f));
  // Four channels over two anchors make two task values per box, hence the row width of 9 at the
  // end.
  auto task = TBlob::floats({1, 4, 4, 4}, std::vector<float>(64, 0.0f));
  // Right number of channels but half the columns of the map, so its cells cannot be matched with
  // the boxes.
  auto other_grid = TBlob::floats({1, 4, 4, 2}, std::vector<float>(32, 0.0f));
  EXPECT_EQ(LayerRun("YoloOutputMultitask", text, {&info->b, &map->b}).create_status,
            (int32_t)0x80000031);
  EXPECT_EQ(
      LayerRun("YoloOutputMultitask", text, {&info->b, &map->b, &other_grid->b}).create_status,
      (int32_t)0x80000031);
  LayerRun r("YoloOutputMultitask", text, {&info->b, &map->b, &task->b});
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r.run(), 1);
  // An all-zero head scores 0.5 * 0.5 = 0.25, under the threshold of 0.5, so the accepted layer
  // gives no rows but keeps its width.
  EXPECT_EQ(r.out().shape[0], 0);
  EXPECT_EQ(r.out().shape[1], 9);
}

}  // namespace
