// YoloParkOutput and YoloPolyOutput through their registry entries: corners
// planted around rotated anchors come back as quadrilateral rows after
// suppression; fp16 heads; refusals.
#include <gtest/gtest.h>

#include "libcnn/layers/tests/det_net_reference.h"
#include "libcnn/layers/tests/layer_net_rig.h"
#include "libcnn/layers/tests/yolo_layer_util.h"

namespace {

using yolo_test::Head;
using yolo_test::LayerRun;
using yolo_test::TBlob;

constexpr int kA = 2, kC = 2, kH = 6, kW = 8;
const float kAnchors[kA][3] = {{2.0f, 1.0f, 0.0f}, {1.5f, 1.0f, 30.0f}};  // cells, degrees
// A planted class is worth e^3 / (e^3 + 1), about 0.953, in the expected scores. The weakest
// planted objectness, 0.6, still gives 0.57, so conf_thresh 0.5 alone removes none of the planted
// quads.
constexpr float kClassLogit = 3.0f;

struct Pt {
  float x, y;
};

// The rotated anchor's corners about the cell centre, in decode order.
std::vector<Pt> anchor_corners(int a, int row, int col) {
  // Positions are in cells with y growing downwards, and the angle is turned from degrees into
  // radians.
  const float aw = kAnchors[a][0], ah = kAnchors[a][1], ang = kAnchors[a][2];
  const float t = ang * 3.1415925f / 180.0f, c = std::cos(t), s = std::sin(t);
  const float cx = (float)col + 0.5f, cy = (float)row + 0.5f;
  // p1 is the offset (-aw/2, -ah/2) turned by the angle, and p2 is (aw/2, -ah/2) turned likewise.
  // Anchor 0 at row 2, column 2 has its centre at (2.5, 2.5), so p1 is (1.5, 2) and p2 is (3.5,
  // 2).
  const Pt p1{cx - aw / 2 * c + ah / 2 * s, cy - aw / 2 * s - ah / 2 * c};
  const Pt p2{cx + aw / 2 * c + ah / 2 * s, cy + aw / 2 * s - ah / 2 * c};
  // The opposite corners are mirrored through the centre: here p3 is (3.5, 3) and p4 is (1.5, 3).
  const Pt p3{2 * cx - p1.x, 2 * cy - p1.y}, p4{2 * cx - p2.x, 2 * cy - p2.y};
  // The starting corner depends on the angle: anchor 0 (0 degrees) starts at p1, anchor 1 (30
  // degrees) at p2. The rows list corners in this order, so a different start would put the right
  // corners in the wrong columns.
  if (ang <= 1.0f) return {p1, p2, p3, p4};
  return {p2, p3, p4, p1};
}

// One planted detection: image n, anchor a and grid cell, with class and objectness. The fields
// are filled by position in the tests, so their order matters.
struct Quad {
  int n, a, row, col;
  float dx, dy;  // the planted quad: the anchor's moved by (dx, dy) cells
  int cls;
  float obj;
};

// NaN fails the first comparison and becomes 0.
float clamp01(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }

// scaled: offsets in anchor sizes (else in cells).
Head quad_head(int N, const std::vector<Quad>& qs, bool scaled) {
  // Each anchor owns 11 channels: 0 to 7 hold x and y offsets of the four corners in turn, 8 the
  // objectness logit, 9 and 10 the class logits.
  const int E = kC + 9;
  Head h(N, kA * E, kH, kW);
  // Objectness is pushed down to logit -20 (a sigmoid of about 2e-9) in all cells first, because a
  // logit of 0 would already mean 0.5. The planted quads then overwrite their own cells, so this
  // loop has to come first.
  for (int n = 0; n < N; ++n)
    for (int a = 0; a < kA; ++a)
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) h.at(n, a * E + 8, y, x) = -20.0f;
  for (const Quad& q : qs) {
    const int b = q.a * E;
    // A shift in cells is divided by the anchor size when the layer multiplies by it: dx 0.1 on
    // the 2-cell-wide anchor 0 is stored as 0.05.
    const float sx = scaled ? kAnchors[q.a][0] : 1.0f, sy = scaled ? kAnchors[q.a][1] : 1.0f;
    // The four corners get the same offset, so the anchor moves without changing shape.
    for (int i = 0; i < 4; ++i) {
      h.at(q.n, b + 2 * i, q.row, q.col) = q.dx / sx;
      h.at(q.n, b + 2 * i + 1, q.row, q.col) = q.dy / sy;
    }
    h.at(q.n, b + 8, q.row, q.col) = yolo_test::logit(q.obj);
    h.at(q.n, b + 9 + q.cls, q.row, q.col) = kClassLogit;
  }
  return h;
}

// Builds the expected row: eight corner coordinates, score, class and, if asked for, the image
// index. That makes 11 columns, or 10 without the image.
std::vector<float> quad_row(const Quad& q, bool class_score, bool image_column) {
  std::vector<float> r;
  for (const Pt& p : anchor_corners(q.a, q.row, q.col)) {
    // The shift is added in cells before scaling and clamping. With anchor 0 at row 1, column 0
    // and dx -0.4, p1.x is -0.5 - 0.4 = -0.9 and becomes 0, while p2.x is 1.1 / 8 = 0.1375.
    r.push_back(clamp01((p.x + q.dx) / (float)kW));
    r.push_back(clamp01((p.y + q.dy) / (float)kH));
  }
  // This is the sigmoid of the class logit, and equally a two-class softmax against a logit of 0.
  const float p = std::exp(kClassLogit) / (std::exp(kClassLogit) + 1.0f);
  r.push_back(class_score ? q.obj * p : q.obj);
  r.push_back((float)q.cls);
  if (image_column) r.push_back((float)q.n);
  return r;
}

const std::string kAnchorText = "anchors:2,1,0,1.5,1,30";

// Inside a net: a quadrilateral with a corner offset that is not finite
// gives no row and suppresses nothing; the other comes back as before.
TEST(YoloQuadLayers, NonFiniteCornersGiveNoRowInsideANet) {
  const std::vector<Quad> qs = {{0, 0, 2, 2, 0.1f, 0.0f, 1, 0.9f}, {0, 1, 4, 6, 0.0f, -0.1f, 0, 0.8f}};
  const std::string park =
      "nms_thresh:0.3,conf_thresh:0.5,num_classes:2,num_anchors:2,absolute:0," + kAnchorText;
  const std::string poly = "nms_thresh:0.3,conf_thresh:0.5,num_classes:2,num_anchors:2,absolute:0,"
                           "poly_predict_mode:0,nms_mid_filter:0," + kAnchorText;
  // Channel 0 is the x offset of the first corner and channel 5 the y offset of the third (2 * 2 +
  // 1).
  struct Case {
    const char* name;
    int channel;  // of the first quad's head; -1 none
    float value;
  } cases[] = {{"finite corners as before", -1, 0.0f},
               {"a NaN x offset", 0, std::nanf("")},
               {"an infinite y offset", 5, INFINITY}};
  for (const char* type : {"YoloParkOutput", "YoloPolyOutput"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(type) + ": " + c.name);
      Head h = quad_head(1, qs, true);
      const Quad& q = qs[0];
      // Only one offset is spoiled. Objectness stays at 0.9, so the quad would still pass the
      // threshold, and its missing row must come from the corner value.
      if (c.channel >= 0) h.at(q.n, q.a * (kC + 9) + c.channel, q.row, q.col) = c.value;
      std::vector<std::vector<float>> want;
      if (c.channel < 0) want.push_back(quad_row(qs[0], true, true));
      want.push_back(quad_row(qs[1], true, true));
      const auto m = det_ref::one_layer({"im_info", "map"}, {{1, 3, 1, 1}, h.shape()}, type,
                                        std::string(type) == "YoloParkOutput" ? park : poly);
      layer_rig::NetRun net;
      ASSERT_EQ(net.build(m, m.input_shapes), 1);
      ASSERT_EQ(net.run({{1, 1, 1}, h.v}), 1);
      yolo_test::expect_rows(det_ref::split_rows(net.outputs[0].values, 11), want, 1e-4f);
    }
  }
}

TEST(YoloQuadLayers, PlantedQuadsComeBackAfterSuppression) {
  // A copy of the first, moved a little, of another class and a lower score:
  // suppressed whatever its class. The last one leaves the map on the left.
  const std::vector<Quad> qs = {{0, 0, 2, 2, 0.1f, 0.0f, 1, 0.9f},
                                {0, 1, 2, 2, 0.0f, 0.0f, 0, 0.6f},
                                {0, 1, 4, 6, 0.0f, -0.1f, 0, 0.8f},
                                {1, 0, 1, 0, -0.4f, 0.2f, 1, 0.7f}};
  // Indexes into qs in the order of the expected rows: image 0 by falling score, then image 1.
  // Quad 1 covers about 1.28 square cells of quad 0 in a union of about 2.22, an overlap near 0.58
  // against nms_thresh 0.3.
  const std::vector<int> kept = {0, 2, 3};
  // The flags describe what each configuration implies. With poly_predict_mode 1 the offsets are
  // in cells, the score is objectness alone and the image column is absent, so rows are 10 wide.
  struct Case {
    const char* type;
    std::string text;
    bool scaled, class_score, image_column;
  } cases[] = {
      {"YoloParkOutput", "nms_thresh:0.3,conf_thresh:0.5,num_classes:2,num_anchors:2,absolute:0,",
       true, true, true},
      {"YoloPolyOutput",
       "nms_thresh:0.3,conf_thresh:0.5,num_classes:2,num_anchors:2,absolute:0,"
       "poly_predict_mode:0,nms_mid_filter:0,",
       true, true, true},
      {"YoloPolyOutput",
       "nms_thresh:0.3,conf_thresh:0.5,num_classes:2,num_anchors:2,absolute:0,"
       "poly_predict_mode:1,nms_mid_filter:0,",
       false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Head h = quad_head(2, qs, c.scaled);
    auto info = TBlob::im_info(1, 1);
    auto map = TBlob::floats(h.shape(), h.v);
    LayerRun r(c.type, c.text + kAnchorText, {&info->b, &map->b});
    ASSERT_TRUE(r.ok()) << r.model_status << " " << r.create_status;
    ASSERT_EQ(r.run(), 1);
    const int width = c.image_column ? 11 : 10;
    ASSERT_EQ(r.out().shape[1], width);
    std::vector<std::vector<float>> want;
    for (int i : kept) want.push_back(quad_row(qs[i], c.class_score, c.image_column));
    yolo_test::expect_rows(yolo_test::rows_of(r.out(), width), want, 1e-4f);
    // The same rows from an fp16 head of half-exact values.
    const std::vector<float> exact = yolo_test::half_exact(h.v);
    auto m32 = TBlob::floats(h.shape(), exact), m16 = TBlob::halves(h.shape(), exact);
    // Rounding may have changed the head, so the fp16 run is compared with a new float run on the
    // same rounded values and not with the planted rows. That allows exact equality.
    LayerRun r32(c.type, c.text + kAnchorText, {&info->b, &m32->b});
    LayerRun r16(c.type, c.text + kAnchorText, {&info->b, &m16->b});
    ASSERT_TRUE(r32.ok() && r16.ok());
    ASSERT_EQ(r32.run(), 1);
    ASSERT_EQ(r16.run(), 1);
    EXPECT_EQ(yolo_test::rows_of(r16.out(), width), yolo_test::rows_of(r32.out(), width));
  }
}

TEST(YoloQuadLayers, EmptyResultsAndRefusals) {
  const std::string park = "nms_thresh:0.3,conf_thresh:0.5,num_classes:2,num_anchors:2,absolute:0,";
  const std::string poly = park + "poly_predict_mode:0,nms_mid_filter:1,";
  // With no quads planted, each cell keeps objectness logit -20 and nothing reaches the threshold.
  Head h = quad_head(1, {}, true);
  auto info = TBlob::im_info(1, 1);
  auto map = TBlob::floats(h.shape(), h.v);
  for (const std::string type : {"YoloParkOutput", "YoloPolyOutput"}) {
    SCOPED_TRACE(type);
    LayerRun r(type, (type == "YoloParkOutput" ? park : poly) + kAnchorText, {&info->b, &map->b});
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r.run(), 1);
    // An empty result still succeeds and keeps its column count: 0 rows by 11.
    EXPECT_EQ(r.out().shape[0], 0);
    EXPECT_EQ(r.out().shape[1], 11);
  }
  // Refusals come at two stages. Bad parameters show in model_status and leave create_status at 0;
  // a map that does not fit passes the model with 1 and is refused at creation. Two anchors need 2
  // * (2 + 9) = 22 channels, so 21 is one short. The same short anchor list gives different codes
  // in the two layers.
  struct Case {
    const char* name;
    const char* type;
    std::string text;
    std::vector<int32_t> shape;
    int32_t model_status, create_status;
  } cases[] = {
      {"129 park anchors",
       "YoloParkOutput",
       "nms_thresh:0.3,conf_thresh:0.5,num_classes:2,num_anchors:129,absolute:0",
       {1, 22, 2, 2},
       (int32_t)0x80000031,
       0},
      {"51 polygon anchors",
       "YoloPolyOutput",
       "nms_thresh:0.3,conf_thresh:0.5,num_classes:2,num_anchors:51,absolute:0,"
       "poly_predict_mode:0,nms_mid_filter:0",
       {1, 22, 2, 2},
       (int32_t)0x80000031,
       0},
      {"polygon anchors short of a comma",
       "YoloPolyOutput",
       poly + "anchors:2,1,0,1.5,1",
       {1, 22, 2, 2},
       (int32_t)0x80000031,
       0},
      {"park anchors short of a comma",
       "YoloParkOutput",
       park + "anchors:2,1,0,1.5,1",
       {1, 22, 2, 2},
       (int32_t)0x80000002,
       0},
      {"no poly_predict_mode",
       "YoloPolyOutput",
       park + kAnchorText,
       {1, 22, 2, 2},
       (int32_t)0x80000002,
       0},
      {"park map short of a channel",
       "YoloParkOutput",
       park + kAnchorText,
       {1, 21, 2, 2},
       1,
       (int32_t)0x80000031},
      {"polygon map short of a channel",
       "YoloPolyOutput",
       poly + kAnchorText,
       {1, 21, 2, 2},
       1,
       (int32_t)0x80000031},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    size_t n = 1;
    for (int32_t d : c.shape) n *= (size_t)d;
    auto m = TBlob::floats(c.shape, std::vector<float>(n, 0.0f));
    LayerRun r(c.type, c.text, {&info->b, &m->b});
    EXPECT_EQ(r.model_status, c.model_status);
    EXPECT_EQ(r.create_status, c.create_status);
  }
}

}  // namespace
