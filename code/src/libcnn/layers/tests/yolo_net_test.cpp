// YOLO outputs inside nets: YoloOutput at the image border and on non-finite
// channels; YoloV3Output scales and YoloV3Combine in one net, random heads of
// three scales decoded by a reference written here, merged image by image and
// suppressed by the greedy rule; and the combine alone on tables of 1 to 300
// rows.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "libcnn/layers/tests/det_net_reference.h"
#include "libcnn/layers/tests/layer_net_rig.h"

namespace {

using det_ref::Row;

// Two classes and three anchors per scale give (2 + 5) * 3 = 21 channels in each head.
constexpr int kC = 2, kA = 3;
constexpr float kW = 640.0f, kH = 512.0f;
// Nine width and height pairs in units of 32 pixels, matching anchor_dw in the layer text: the
// first is 9.6 x 12.8 pixels.
const float kAnchors[18] = {0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.5f, 1.0f, 1.2f, 1.5f,
                            1.0f, 2.0f, 2.5f, 3.0f, 2.0f, 3.5f, 4.0f, 5.0f, 5.0f};

// One detection scale: dw is the number of image pixels per grid cell, and mask names the three
// anchor pairs it uses. The layer text and the reference decode both read this struct, so they
// cannot drift apart.
struct Scale {
  int dw;
  int mask[3];
  int h() const { return (int)kH / dw; }
  int w() const { return (int)kW / dw; }
  // Each layer is given all 18 anchor numbers and picks its own three pairs by mask, so the
  // indices count from the start of the full list.
  std::string text() const {
    std::string t = "conf_thresh:0.3,anchor_dw:32,num_classes:2,num_anchors:9,num_mask:3,"
                    "absolute:1,dw:" + std::to_string(dw) + ",anchors:";
    for (int i = 0; i < 18; ++i) t += (i ? "," : "") + std::to_string(kAnchors[i]);
    return t + ",mask:" + std::to_string(mask[0]) + "," + std::to_string(mask[1]) + "," +
           std::to_string(mask[2]);
  }
};

// 16 x 20, 8 x 10 and 4 x 5 grids of a 640 x 512 image.
const Scale kScales[3] = {{32, {0, 1, 2}}, {64, {3, 4, 5}}, {128, {6, 7, 8}}};

double sig(double v) { return 1.0 / (1.0 + std::exp(-v)); }

// The decode and threshold rule: rows in box order (anchor-major), images in
// turn, corners from the unclamped box clamped to the image.
std::vector<Row> decode(const Scale& s, int N, const std::vector<float>& head) {
  const int H = s.h(), W = s.w(), E = kC + 5, hw = H * W;
  const double gw = kW / s.dw, gh = kH / s.dw;
  std::vector<Row> rows;
  for (int n = 0; n < N; ++n)
    for (int a = 0; a < kA; ++a)
      for (int p = 0; p < hw; ++p) {
        // Layout of the head: image, anchor, channel, cell. Channels 0 to 3 are the box, 4 the
        // objectness, and the class logits start at 5.
        auto at = [&](int c) { return (double)head[(((size_t)n * kA * E) + a * E + c) * hw + p]; };
        double best = at(5), sum = 0;
        int cls = 0;
        // The strict comparison leaves a tie with the lower class.
        for (int c = 1; c < kC; ++c)
          if (at(5 + c) > best) best = at(5 + c), cls = c;
        // Dividing by this sum multiplies the objectness by the best class's softmax share.
        // Subtracting the largest logit first keeps the exponentials at 1 or below. Logits 2 and 0
        // give 1.135, so an objectness of 0.5 scores 0.44.
        for (int c = 0; c < kC; ++c) sum += std::exp(at(5 + c) - best);
        const double score = sig(at(4)) / sum;
        // A score equal to the threshold is dropped, and so is NaN, since the negated comparison
        // is then true.
        if (!(score > 0.3)) continue;
        // Converts the anchor from units of 32 pixels to cells of this grid; dividing by the grid
        // size below turns it into a fraction of the image.
        const double sw = kAnchors[2 * s.mask[a]] * 32.0 / s.dw;
        const double sh = kAnchors[2 * s.mask[a] + 1] * 32.0 / s.dw;
        const double cx = (sig(at(0)) + p % W) / gw, cy = (sig(at(1)) + p / W) / gh;
        const double bw = std::exp(at(2)) * sw / gw, bh = std::exp(at(3)) * sh / gh;
        // Must come before the clamping: std::max and std::min return their first argument when
        // the second is NaN, which would turn such a box into one spanning the whole image.
        if (!std::isfinite(bw) || !std::isfinite(bh)) continue;  // no box to write
        rows.push_back({(float)cls, (float)score, (float)std::max(0.0, (cx - bw / 2) * kW),
                        (float)std::max(0.0, (cy - bh / 2) * kH),
                        (float)std::min((double)kW, (cx + bw / 2) * kW),
                        (float)std::min((double)kH, (cy + bh / 2) * kH), (float)n});
      }
  return rows;
}

// Image by image over every input's rows, suppressed together.
std::vector<Row> combine(const std::vector<Row>& all, float thresh, bool per_class) {
  // Finds the highest image index in the rows. With no rows it stays -1, the loop below does not
  // run and the result is empty.
  int last = -1;
  for (const Row& r : all) last = std::max(last, (int)r[6]);
  std::vector<Row> out;
  for (int b = 0; b <= last; ++b) {
    std::vector<Row> mine;
    // Picks one image's rows in their original order. Suppressing each group by itself keeps boxes
    // of different images from removing one another.
    for (const Row& r : all)
      if ((int)r[6] == b) mine.push_back(r);
    for (const Row& r : det_ref::greedy(mine, thresh, per_class)) out.push_back(r);
  }
  return out;
}

std::vector<float> random_head(std::mt19937& g, const Scale& s, int N, float obj_hi) {
  const int E = kC + 5;
  std::vector<float> v((size_t)N * kA * E * s.h() * s.w());
  std::uniform_real_distribution<float> off(-1.5f, 1.5f), obj(-6.0f, obj_hi), cls(-2.0f, 2.0f);
  const size_t hw = (size_t)s.h() * s.w();
  for (size_t i = 0; i < v.size(); ++i) {
    // Recovers the channel within an anchor from the flat index, so box offsets, objectness and
    // class logits each draw from their own range.
    const size_t c = (i / hw) % E;
    v[i] = c < 4 ? off(g) : c == 4 ? obj(g) : cls(g);
  }
  return v;
}

zrk_test::CnnLayer layer(const std::string& name, const std::string& type, const std::string& hyper,
                         const std::vector<std::string>& bottoms, const std::string& top) {
  zrk_test::CnnLayer l;
  l.name = name;
  l.type = type;
  l.hyper = hyper;
  l.bottoms = bottoms;
  l.tops = {top};
  return l;
}

TEST(YoloV3Net, ThreeScalesDecodeMergeAndSuppress) {
  // An upper objectness logit of -0.5 means at most 0.378 after the sigmoid, so a class share of
  // about 0.8 is needed to pass 0.3 and few boxes survive. With 3.0 the limit is 0.95 and many do.
  struct Case {
    const char* name;
    int images;
    float obj_hi[3];  // the highest objectness logit of each scale
    float thresh;
    bool per_class;
    bool nan_widths = false;  // every fifth width channel of the first scale
  } cases[] = {
      {"one image, few candidates", 1, {-0.5f, -0.5f, -0.5f}, 0.45f, false},
      {"two images, many candidates", 2, {3.0f, 3.0f, 3.0f}, 0.45f, false},
      {"per class", 2, {3.0f, 3.0f, 3.0f}, 0.3f, true},
      {"a scale with nothing", 2, {3.0f, -20.0f, 3.0f}, 0.45f, false},
      {"NaN widths in one scale", 2, {3.0f, 3.0f, 3.0f}, 0.45f, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Seeded afresh in each case, so a case's heads do not depend on the ones before it.
    std::mt19937 g(7);
    zrk_test::CnnModel m;
    m.input_num = 4;
    m.input_shapes = {{1, 3, 1, 1}};
    m.layers.push_back(zrk_test::cnn_input_layer({"im_info", "s0", "s1", "s2"}));
    std::vector<std::vector<float>> inputs = {{kH, kW, 1.0f}};
    std::vector<Row> all;
    std::vector<std::vector<Row>> per_scale;
    for (int s = 0; s < 3; ++s) {
      const Scale& sc = kScales[s];
      m.input_shapes.push_back({c.images, kA * (kC + 5), sc.h(), sc.w()});
      inputs.push_back(random_head(g, sc, c.images, c.obj_hi[s]));
      const size_t hw = (size_t)sc.h() * sc.w();
      // Channel 2 is the width. The outer loop starts there and steps over one anchor's seven
      // channels, which reaches each anchor of each image; the inner one spoils every fifth cell.
      // It runs before decode, so the reference sees the same NaNs.
      if (c.nan_widths && s == 0)
        for (size_t i = 2 * hw; i < inputs.back().size(); i += (kC + 5) * hw)
          for (size_t p = 0; p < hw; p += 5) inputs.back()[i + p] = std::nanf("");
      per_scale.push_back(decode(sc, c.images, inputs.back()));
      // Rows are gathered scale by scale, the order in which d0, d1 and d2 feed the combine layer.
      for (const Row& r : per_scale.back()) all.push_back(r);
      m.layers.push_back(layer("scale" + std::to_string(s), "YoloV3Output", sc.text(),
                               {"im_info", "s" + std::to_string(s)}, "d" + std::to_string(s)));
    }
    // Mode 2 goes with suppression within a class and mode 1 with suppression across classes, as
    // the reference is told through per_class.
    const std::string nms = "num_classes:2,nms_thresh:" + std::to_string(c.thresh) +
                            ",nms_mod:" + (c.per_class ? "2" : "1");
    m.layers.push_back(layer("combine", "YoloV3Combine", nms,
                             {"im_info", "d0", "d1", "d2"}, "out"));
    layer_rig::NetRun net;
    // Asks for the three scale layers' tops as well as the combined one, so a wrong result can be
    // traced to decoding or to merging. Layer 0 is the input layer, hence the indices from 1.
    ASSERT_EQ(net.build(m, m.input_shapes, {{1, 0}, {2, 0}, {3, 0}, {4, 0}}), 1);
    ASSERT_EQ(net.run(inputs), 1);
    ASSERT_EQ(net.outputs.size(), 4u);
    // Each scale's rows in box order, then the merge.
    for (int s = 0; s < 3; ++s) {
      SCOPED_TRACE(s);
      det_ref::expect_rows(det_ref::rows_of(net.outputs[(size_t)s].values), per_scale[(size_t)s],
                           0.02f);
    }
    const std::vector<Row> want = combine(all, c.thresh, c.per_class);
    EXPECT_EQ(net.outputs[3].shape[1], 7);
    det_ref::expect_rows(det_ref::rows_of(net.outputs[3].values), want, 0.02f);
  }
}

TEST(YoloV3Net, CombineHoldsEveryRowOfItsTables) {
  // A table of n rows as a net input, suppressed alone.
  struct Case {
    const char* name;
    int rows;
    int images;
    float thresh;
  } cases[] = {
      {"one row", 1, 1, 0.5f},          {"seven rows", 7, 2, 0.5f},
      {"eight rows", 8, 1, 0.99f},      {"nine rows, two images", 9, 2, 0.5f},
      {"44 rows", 44, 2, 0.45f},        {"300 rows, three images", 300, 3, 0.45f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Seeding with the row count gives each case a table of its own that is the same on each run.
    std::mt19937 g((unsigned)c.rows);
    const std::vector<Row> rows = det_ref::random_rows(g, c.rows, c.images, 2, 200);
    // Feeds the table straight into the combine layer, so no decoding error can enter. The first
    // extent of the input is the number of rows.
    const auto m = det_ref::one_layer({"im_info", "rows"}, {{1, 3, 1, 1}, {c.rows, 7, 1, 1}},
                                      "YoloV3Combine",
                                      "num_classes:2,nms_mod:1,nms_thresh:" + std::to_string(c.thresh));
    layer_rig::NetRun net;
    ASSERT_EQ(net.build(m, m.input_shapes), 1);
    ASSERT_EQ(net.run({{200.0f, 200.0f, 1.0f}, det_ref::flat(rows)}), 1);
    // The tolerance is tighter than in the three-scale test, because the rows pass through
    // suppression without having been decoded from logits.
    det_ref::expect_rows(det_ref::rows_of(net.outputs[0].values), combine(rows, c.thresh, false),
                         1e-4f);
  }
}

TEST(YoloV3Net, CombineDropsNonFiniteRowsAndKeepsBothCorners) {
  const float nan = std::nanf("");
  // The first two boxes overlap by 1444 / 1756 = 0.82, above 0.45, so the weaker goes even though
  // its class differs. When the stronger one has a NaN score or corner it is removed instead, and
  // the weaker must survive. Corners are clamped to the 200 x 200 image: -20 becomes 0 and 230
  // becomes 200.
  struct Case {
    const char* name;
    std::vector<Row> in, want;
  } cases[] = {
      {"finite rows as before",
       {{0, 0.9f, 10, 10, 50, 50, 0}, {1, 0.8f, 12, 12, 52, 52, 0}},
       {{0, 0.9f, 10, 10, 50, 50, 0}}},
      {"a NaN score suppresses nothing",
       {{0, nan, 10, 10, 50, 50, 0}, {0, 0.8f, 12, 12, 52, 52, 0}, {0, 0.7f, 100, 10, 150, 50, 0}},
       {{0, 0.8f, 12, 12, 52, 52, 0}, {0, 0.7f, 100, 10, 150, 50, 0}}},
      {"a NaN corner is dropped",
       {{0, 0.9f, nan, 10, 50, 50, 0}, {0, 0.8f, 12, 12, 52, 52, 0}},
       {{0, 0.8f, 12, 12, 52, 52, 0}}},
      {"a box past the left edge keeps its right edge",
       {{0, 0.9f, -20, -8, 30, 40, 0}, {0, 0.6f, 180, 150, 230, 260, 0}},
       {{0, 0.9f, 0, 0, 30, 40, 0}, {0, 0.6f, 180, 150, 200, 200, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int n = (int)c.in.size();
    const auto m = det_ref::one_layer({"im_info", "rows"}, {{1, 3, 1, 1}, {n, 7, 1, 1}},
                                      "YoloV3Combine", "num_classes:2,nms_mod:1,nms_thresh:0.45");
    layer_rig::NetRun net;
    ASSERT_EQ(net.build(m, m.input_shapes), 1);
    ASSERT_EQ(net.run({{200.0f, 200.0f, 1.0f}, det_ref::flat(c.in)}), 1);
    det_ref::expect_rows(det_ref::rows_of(net.outputs[0].values), c.want, 1e-4f);
  }
}

// One 4 x 4 map (the map is the grid), one anchor of half the image, two
// classes; cells set by hand, the rest below any threshold.
TEST(YoloNet, OutputClampsEachEdgeAndDropsNonFiniteBoxes) {
  const float nan = std::nanf(""), inf = std::numeric_limits<float>::infinity();
  struct Cell {
    int row, col;
    float tx, ty, tw, th, obj;
  };
  // The non-finite boxes have the higher objectness, 3 against 2, so if they took part in
  // suppression they would come first and could remove the valid one.
  struct Case {
    const char* name;
    std::vector<Cell> cells;
    size_t rows;  // rows expected, from the first cells in score order
  } cases[] = {
      {"inside the image", {{1, 1, 0.0f, 0.0f, -1.0f, -1.0f, 3.0f}}, 1},
      {"over the left and top edges", {{0, 0, -1.0f, -1.0f, 0.0f, 0.0f, 3.0f}}, 1},
      {"over the right and bottom edges", {{3, 3, 1.0f, 1.0f, 0.2f, 0.1f, 3.0f}}, 1},
      {"a NaN width", {{0, 3, 0.0f, 0.0f, -1.0f, -1.0f, 2.0f}, {2, 0, 0.0f, 0.0f, nan, 0.0f, 3.0f}},
       1},
      {"a NaN height suppresses nothing",
       {{1, 1, 0.0f, 0.0f, 1.0f, 1.0f, 2.0f}, {1, 2, 0.0f, 0.0f, 1.0f, nan, 3.0f}}, 1},
      {"an infinite width", {{1, 2, 0.0f, 0.0f, -1.0f, -1.0f, 2.0f}, {3, 0, 0.0f, 0.0f, inf, 0.0f, 3.0f}},
       1},
  };
  const float W = 64.0f, H = 48.0f;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> head(7 * 16, 0.0f);
    // Channel 4 is the objectness; a logit of -20 leaves the untouched cells far below the 0.3
    // threshold.
    for (int p = 0; p < 16; ++p) head[4 * 16 + p] = -20.0f;
    std::vector<Row> want;
    for (const Cell& e : c.cells) {
      const int p = e.row * 4 + e.col;
      const float v[5] = {e.tx, e.ty, e.tw, e.th, e.obj};
      for (int k = 0; k < 5; ++k) head[k * 16 + p] = v[k];
      // The other class logit stays 0, so class 0 has a share of 0.88; with an objectness logit of
      // 3 the score is 0.95 * 0.88 = 0.84.
      head[5 * 16 + p] = 2.0f;  // class 0
      const double cx = (sig(e.tx) + e.col) / 4, cy = (sig(e.ty) + e.row) / 4;
      // The anchor of 0.5 is already a fraction of the image here, so no cell size enters: a logit
      // of 0 gives a box 32 pixels wide and 24 high.
      const double bw = std::exp((double)e.tw) * 0.5, bh = std::exp((double)e.th) * 0.5;
      const double score = sig(e.obj) * std::exp(2.0) / (std::exp(2.0) + 1.0);
      if (!std::isfinite(bw) || !std::isfinite(bh)) continue;  // no box to write
      // Clamps after both corners are known. In cell 0, 0 with offset logits of -1 the centre is
      // at 0.067 and the left edge at -0.183, which becomes 0 while the right edge keeps its
      // place.
      want.push_back({0.0f, (float)score, (float)std::max(0.0, (cx - bw / 2) * W),
                      (float)std::max(0.0, (cy - bh / 2) * H),
                      (float)std::min((double)W, (cx + bw / 2) * W),
                      (float)std::min((double)H, (cy + bh / 2) * H), 0.0f});
    }
    want = det_ref::greedy(want, 0.45f, false);
    // Checks the reference against the count given in the case, so that a mistake in the case or
    // the reference is not taken for a fault in the layer.
    ASSERT_EQ(want.size(), c.rows);
    const auto m = det_ref::one_layer(
        {"im_info", "map"}, {{1, 3, 1, 1}, {1, 7, 4, 4}}, "YoloOutput",
        "nms_thresh:0.45,conf_thresh:0.3,num_classes:2,num_anchors:1,absolute:0,anchors:0.5,0.5");
    layer_rig::NetRun net;
    ASSERT_EQ(net.build(m, m.input_shapes), 1);
    ASSERT_EQ(net.run({{H, W, 1.0f}, head}), 1);
    det_ref::expect_rows(det_ref::rows_of(net.outputs[0].values), want, 1e-3f);
  }
}

}  // namespace
