// YoloProposal and YoloOutputLand through their registry entries: pixel
// proposals from one combined or three split heads (softmax and sigmoid
// classes), landmark boxes from two or five bottoms; empty results and
// refusals.
#include <gtest/gtest.h>

#include "libcnn/layers/tests/det_net_reference.h"
#include "libcnn/layers/tests/layer_net_rig.h"
#include "libcnn/layers/tests/yolo_layer_util.h"

namespace {

using yolo_test::Head;
using yolo_test::LayerRun;
using yolo_test::TBlob;

// Logit of a planted class. Against two classes at 0 its softmax is 20.1 / 22.1, about 0.909; its
// sigmoid is about 0.953.
constexpr float kLogit = 3.0f;

struct Obj {
  int n, a, row, col;
  // tw and th are the raw channel values, logarithms of the size relative to the anchor, and may
  // be negative. fx and fy are offsets inside the cell, strictly between 0 and 1.
  float fx, fy, tw, th;
  int cls;
  float obj;
};

// Channels of one (image, anchor, cell) in either layout: combined
// (anchor a owns E channels from a E on) or split into the given maps.
struct Maps {
  // Lets a test plant the same boxes in both layouts: callers address a value by image, anchor and
  // logical channel, and at() finds the map that holds it.
  int N, A, C, H, W, extra;  // extra: landmark channels per anchor
  bool split;
  std::vector<Head> heads;
  Maps(int n, int a, int c, int h, int w, bool s, int ex = 0)
      : N(n), A(a), C(c), H(h), W(w), extra(ex), split(s) {
    if (!split) {
      // One map with all channels of an anchor together: two anchors and three classes without
      // landmarks make 2 * 8 = 16 channels.
      heads.emplace_back(N, A * (C + 5 + extra), H, W);
    } else {
      // The order of the pushes is the order of the bottoms: boxes, objectness, classes, then
      // landmarks if there are any. blobs() and inputs() keep it.
      heads.emplace_back(N, 4 * A, H, W);
      heads.emplace_back(N, A, H, W);
      heads.emplace_back(N, A * C, H, W);
      if (extra > 0) heads.emplace_back(N, A * extra, H, W);
    }
    // Sets the objectness of every anchor and cell to a sigmoid of about 2e-9, so only planted
    // boxes can pass a threshold.
    for (int i = 0; i < N; ++i)
      for (int k = 0; k < A; ++k)
        for (int y = 0; y < H; ++y)
          for (int x = 0; x < W; ++x) at(i, k, 4, y, x) = -20.0f;
  }
  // j: 0..3 box, 4 objectness, 5.. classes, then landmarks.
  float& at(int n, int a, int j, int y, int x) {
    // For anchor 1 and j = 6 with three classes, the combined map gives channel 1 * 8 + 6 = 14,
    // and the split class map gives 1 * 3 + 6 - 5 = 4.
    if (!split) return heads[0].at(n, a * (C + 5 + extra) + j, y, x);
    if (j < 4) return heads[0].at(n, 4 * a + j, y, x);
    if (j == 4) return heads[1].at(n, a, y, x);
    if (j < 5 + C) return heads[2].at(n, a * C + j - 5, y, x);
    return heads[3].at(n, a * extra + j - 5 - C, y, x);
  }
  // Writes one object through at(), so the same call serves both layouts. The landmark values are
  // stored as they are, and passing more than `extra` of them would run past the anchor's
  // channels.
  void plant(const Obj& o, const std::vector<float>& lands = {}) {
    at(o.n, o.a, 0, o.row, o.col) = yolo_test::logit(o.fx);
    at(o.n, o.a, 1, o.row, o.col) = yolo_test::logit(o.fy);
    at(o.n, o.a, 2, o.row, o.col) = o.tw;
    at(o.n, o.a, 3, o.row, o.col) = o.th;
    at(o.n, o.a, 4, o.row, o.col) = yolo_test::logit(o.obj);
    at(o.n, o.a, 5 + o.cls, o.row, o.col) = kLogit;
    for (size_t i = 0; i < lands.size(); ++i) at(o.n, o.a, 5 + C + (int)i, o.row, o.col) = lands[i];
  }
  // The result owns the blobs; the pointers made from it by inputs() are good only while it lives,
  // so tests keep it in a local variable.
  std::vector<std::unique_ptr<TBlob>> blobs() const {
    std::vector<std::unique_ptr<TBlob>> b;
    for (const Head& h : heads) b.push_back(TBlob::floats(h.shape(), h.v));
    return b;
  }
};

// im_info is always the first bottom, and the maps follow in the order of Maps::heads. The
// returned pointers own nothing.
std::vector<cnn_blob*> inputs(TBlob* info, const std::vector<std::unique_ptr<TBlob>>& maps) {
  std::vector<cnn_blob*> in = {&info->b};
  for (const auto& m : maps) in.push_back(&m->b);
  return in;
}

// The same four numbers as the anchors in kProposalBase; change both together, or the expected
// rows no longer describe the configured layer.
const float kAnchors[4] = {1.0f, 2.0f, 3.0f, 1.5f};
// Leaves out conf_thresh, which each test appends; used bare, it serves as the case of a missing
// threshold.
const std::string kProposalBase = "num_anchors:2,num_classes:3,dw:16,anchors:1,2,3,1.5";

std::vector<float> proposal_row(const Obj& o, float stride, float score, float cls, float W,
                                float H) {
  // stride is pixels per cell, and the anchors count cells. For column 0, fx 0.2 and stride 16 the
  // centre is at 3.2 pixels. Anchor width 1 with tw 0.3 gives 21.6 pixels, so the box runs from
  // -7.6, clamped to 0, to 14.0.
  const float x = stride * ((float)o.col + o.fx), y = stride * ((float)o.row + o.fy);
  const float w = stride * kAnchors[2 * o.a] * std::exp(o.tw);
  const float h = stride * kAnchors[2 * o.a + 1] * std::exp(o.th);
  return {cls,
          score,
          std::max(0.0f, x - w / 2),
          std::max(0.0f, y - h / 2),
          std::min(W, x + w / 2),
          std::min(H, y + h / 2),
          (float)o.n};
}

// Inside a net: a box whose offset or size channel is not finite gives no
// row; the others come back as before.
TEST(YoloProposalLayer, NonFiniteBoxesGiveNoRowInsideANet) {
  const float W = 256, H = 192;
  const std::vector<Obj> objs = {{0, 1, 1, 2, 0.5f, 0.5f, 0.1f, -0.2f, 2, 0.9f},
                                 {0, 0, 3, 0, 0.2f, 0.4f, 0.3f, 0.0f, 0, 0.7f}};
  // Softmax of the planted class among three. The weaker object then scores 0.7 * 0.909 = 0.64,
  // which clears the threshold of 0.5.
  const float soft = std::exp(kLogit) / (std::exp(kLogit) + 2.0f);
  struct Case {
    const char* name;
    int channel;  // of the first object's box; -1 none
    float value;
  } cases[] = {{"finite boxes as before", -1, 0.0f},
               {"a NaN width", 2, std::nanf("")},
               {"an infinite height", 3, INFINITY},
               {"a NaN centre", 0, std::nanf("")}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Maps m(1, 2, 3, 6, 8, false);
    for (const Obj& o : objs) m.plant(o);
    const Obj& o = objs[0];
    // Spoils a single box channel after planting; objectness and class still pass, so the row can
    // only be missing because of the value that is not finite.
    if (c.channel >= 0) m.at(o.n, o.a, c.channel, o.row, o.col) = c.value;
    // The second object comes first because it sits on anchor 0, although its cell lies further
    // down the map.
    std::vector<std::vector<float>> want = {proposal_row(objs[1], 16.0f, 0.7f * soft, 0, W, H)};
    if (c.channel < 0) want.push_back(proposal_row(objs[0], 16.0f, 0.9f * soft, 2, W, H));
    const auto model = det_ref::one_layer({"im_info", "map"}, {{1, 3, 1, 1}, m.heads[0].shape()},
                                          "YoloProposal", kProposalBase + ",conf_thresh:0.5");
    layer_rig::NetRun net;
    ASSERT_EQ(net.build(model, model.input_shapes), 1);
    // im_info is passed as height, width, scale.
    ASSERT_EQ(net.run({{H, W, 1.0f}, m.heads[0].v}), 1);
    yolo_test::expect_rows(det_ref::split_rows(net.outputs[0].values, 7), want, 1e-4f);
  }
}

TEST(YoloProposalLayer, PlantedBoxesComeBackAsPixelRows) {
  const float W = 256, H = 192;
  const std::vector<Obj> objs = {{0, 1, 1, 2, 0.5f, 0.5f, 0.1f, -0.2f, 2, 0.9f},
                                 {0, 0, 3, 0, 0.2f, 0.4f, 0.3f, 0.0f, 0, 0.7f},
                                 {1, 1, 5, 7, 0.9f, 0.8f, 0.5f, 0.5f, 1, 0.8f}};
  const float soft = std::exp(kLogit) / (std::exp(kLogit) + 2.0f);
  for (bool split : {false, true})
    for (float scale : {1.0f, 0.5f}) {
      SCOPED_TRACE(std::string(split ? "split" : "combined") + " scale " + std::to_string(scale));
      // Halving the scale doubles the pixels per cell, 16 / 0.5 = 32, so the same head gives
      // centres and sizes twice as large, still clamped to the height and width in im_info.
      const float stride = 16.0f / scale;
      Maps m(2, 2, 3, 6, 8, split);
      for (const Obj& o : objs) m.plant(o);
      auto info = TBlob::im_info(H, W, scale);
      // Shared by both layers created below, so they read the same planted head and differ only in
      // activation and threshold.
      auto maps = m.blobs();
      {
        LayerRun r("YoloProposal", kProposalBase + ",conf_thresh:0.5", inputs(info.get(), maps));
        ASSERT_TRUE(r.ok()) << r.model_status << " " << r.create_status;
        ASSERT_EQ(r.run(), 1);
        // Anchor-major within an image: anchor 0's box of a later cell first.
        const std::vector<std::vector<float>> want = {
            proposal_row(objs[1], stride, 0.7f * soft, 0, W, H),
            proposal_row(objs[0], stride, 0.9f * soft, 2, W, H),
            proposal_row(objs[2], stride, 0.8f * soft, 1, W, H)};
        yolo_test::expect_rows(yolo_test::rows_of(r.out(), 7), want, 1e-4f);
        yolo_test::expect_rows(yolo_test::rows_of(r.out(), 7, true), want, 1e-4f);
      }
      {
        // Sigmoid classes: class-major within an image; class 1 of image 0
        // stays under the threshold everywhere.
        LayerRun r("YoloProposal", kProposalBase + ",conf_thresh:0.6,cls_acti_type:SIGMOID",
                   inputs(info.get(), maps));
        ASSERT_TRUE(r.ok());
        ASSERT_EQ(r.run(), 1);
        // Each class is now scored on its own. A class left at logit 0 reaches at most 0.9 * 0.5 =
        // 0.45, under the threshold of 0.6, while the weakest planted score is 0.7 * 0.953 = 0.67,
        // so each box still gives one row.
        const float sg = yolo_test::sigmoid(kLogit);
        const std::vector<std::vector<float>> want = {
            proposal_row(objs[1], stride, 0.7f * sg, 0, W, H),
            proposal_row(objs[0], stride, 0.9f * sg, 2, W, H),
            proposal_row(objs[2], stride, 0.8f * sg, 1, W, H)};
        yolo_test::expect_rows(yolo_test::rows_of(r.out(), 7), want, 1e-4f);
      }
    }
}

TEST(YoloProposalLayer, EmptyResultScaleAndRefusals) {
  // Nothing is planted, so only the background objectness remains and no box can pass.
  Maps m(1, 2, 3, 4, 4, false);
  auto info = TBlob::im_info(64, 64);
  auto maps = m.blobs();
  {
    LayerRun r("YoloProposal", kProposalBase + ",conf_thresh:0.5", inputs(info.get(), maps));
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r.run(), 1);
    // No proposal is reported as one row with class -1 and zeros, not as zero rows, so a reader of
    // the output has to test the class.
    const std::vector<std::vector<float>> empty = {{-1, 0, 0, 0, 0, 0, 0}};
    EXPECT_EQ(yolo_test::rows_of(r.out(), 7), empty);
    EXPECT_EQ(yolo_test::rows_of(r.out(), 7, true), empty);
    auto no_scale = TBlob::im_info(64, 64, 0.0f);
    // Replaces the bottom of a layer that already exists. The scale divides the stride, so 0 must
    // be refused at run time, when its value is first known; no_scale has to outlive that run.
    r.l.layer.input_blobs[0] = &no_scale->b;
    EXPECT_EQ(r.run(), (int32_t)0x80000003);
  }
  struct Case {
    const char* name;
    std::string text;
    int32_t model_status;
  } cases[] = {
      {"51 anchors", "num_anchors:51,conf_thresh:0.5", (int32_t)0x80000031},
      {"no conf_thresh", kProposalBase, (int32_t)0x80000002},
      {"lower-case activation", kProposalBase + ",conf_thresh:0.5,cls_acti_type:sigmoid",
       (int32_t)0x80000031},
      {"anchors short of a comma", "num_anchors:2,num_classes:3,conf_thresh:0.5,anchors:1,2,3",
       (int32_t)0x80000002},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LayerRun("YoloProposal", c.text, inputs(info.get(), maps)).model_status,
              c.model_status);
  }
  const std::string ok = kProposalBase + ",conf_thresh:0.5";
  // The model itself is valid. Three classes need 2 * 3 = 6 class channels and this map has 4, so
  // the refusal comes with the instance, where the shapes are known.
  Maps thin(1, 2, 2, 4, 4, true);  // class map of 2 A channels for 3 classes
  auto thin_maps = thin.blobs();
  EXPECT_EQ(LayerRun("YoloProposal", ok, inputs(info.get(), thin_maps)).create_status,
            (int32_t)0x80000031);
  // Two or four bottoms: three are refused with the model.
  auto three = inputs(info.get(), thin_maps);
  // Drops the class map and leaves im_info, boxes and objectness.
  three.pop_back();
  EXPECT_EQ(LayerRun("YoloProposal", ok, three).model_status, (int32_t)0x80000031);
  // A half map has no decode: refused with the instance, and by the forward
  // for a map turned half after creation.
  auto half = TBlob::halves(m.heads[0].shape(), m.heads[0].v);
  LayerRun h16("YoloProposal", ok, {&info->b, &half->b});
  EXPECT_EQ(h16.create_status, (int32_t)0x80000003);
  // A separate blob, because its type is changed below and the shared maps must stay as they are.
  auto full = TBlob::floats(m.heads[0].shape(), m.heads[0].v);
  LayerRun f32("YoloProposal", ok, {&info->b, &full->b});
  ASSERT_TRUE(f32.ok());
  // Only the type tag changes and the layer was created for floats, so the forward has to check
  // the type again instead of relying on the check at creation.
  full->b.type = CNN_DT_FLT16;
  EXPECT_EQ(f32.run(), (int32_t)0x80000003);
}

// ---------------------------------------------------------------- landmarks
constexpr int kL = 2;
// Has neither dw nor refine; each test appends what it needs. The four numbers after lands are two
// x, y pairs.
const std::string kLandBase =
    "nms_thresh:0.4,conf_thresh:0.5,num_classes:2,num_anchors:2,anchors:1,1,2,1.5,coords:4,"
    "absolute:0,num_lands:2,lands:3,3,4.5,1.5";
// The lands of the text after v / 6 - 0.5: 3 gives 0, 4.5 gives 0.25 and 1.5 gives -0.25. Keep it
// in step with kLandBase.
const float kLand[2 * kL] = {0.0f, 0.0f, 0.25f, -0.25f};  // v / 6 - 0.5
const float kLandAnchors[4] = {1.0f, 1.0f, 2.0f, 1.5f};

// Pairs a layout with a normaliser: refine 1 divides by the map size, refine 0 by the scaled image
// size over dw.
struct LandCase {
  bool split;
  int refine;
};

// The row differs from the other layers here: image and class first, then the box as fractions of
// the image, the score, and the landmarks. cx_norm and cy_norm are the cells across and down.
std::vector<float> land_row(const Obj& o, const std::vector<float>& d, float cx_norm, float cy_norm,
                            float score) {
  const float aw = kLandAnchors[2 * o.a], ah = kLandAnchors[2 * o.a + 1];
  const double x = ((float)o.col + o.fx) / cx_norm, y = ((float)o.row + o.fy) / cy_norm;
  const double w = std::exp(o.tw) * aw / cx_norm, h = std::exp(o.th) * ah / cy_norm;
  // Each coordinate is held in 0 to 1 on its own, landmarks included.
  auto c01 = [](double v) { return (float)std::min(1.0, std::max(0.0, v)); };
  std::vector<float> r = {(float)o.n,     (float)o.cls,   c01(x - w / 2), c01(y - h / 2),
                          c01(x + w / 2), c01(y + h / 2), score};
  for (int l = 0; l < kL; ++l) {
    // Landmarks start from the middle of the cell, not from the decoded box centre, and scale with
    // the anchor, not with the box size. For the first object, column 2, anchor width 1 and offset
    // 0.1 over 8 cells give (2.5 + 0.1) / 8 = 0.325.
    r.push_back(c01(((o.col + 0.5) + aw * (d[2 * l] + kLand[2 * l])) / cx_norm));
    r.push_back(c01(((o.row + 0.5) + ah * (d[2 * l + 1] + kLand[2 * l + 1])) / cy_norm));
  }
  return r;
}

TEST(YoloOutputLandLayer, PlantedLandmarksComeBackAfterSuppression) {
  const int H = 6, W = 8;
  const float img_h = 96, img_w = 128, scale = 1.0f;
  // The second box shares the first one's centre and encloses it, with areas of 3.32 and 2.72
  // cells, so they overlap at about 0.82, above the 0.4 limit. It has the lower score and another
  // class, so this also checks that suppression works across classes.
  const std::vector<Obj> objs = {{0, 0, 2, 2, 0.5f, 0.5f, 0.5f, 0.5f, 1, 0.8f},
                                 {0, 1, 2, 2, 0.5f, 0.5f, -0.1f, 0.2f, 0, 0.7f},  // suppressed
                                 {0, 1, 4, 6, 0.3f, 0.6f, 0.0f, 0.0f, 0, 0.9f},
                                 {1, 0, 0, 0, 0.1f, 0.1f, 0.2f, 0.2f, 1, 0.95f}};
  // d[i] belongs to objs[i]. The row of zeros goes with the suppressed box and never reaches the
  // expected output.
  const std::vector<float> d[4] = {
      {0.1f, 0.2f, -0.3f, 0.4f}, {0, 0, 0, 0}, {0.5f, 0.5f, 0, 0}, {-1.0f, -1.0f, 0.2f, 0.1f}};
  // Softmax over two classes, 20.1 / 21.1, about 0.953.
  const float p = std::exp(kLogit) / (std::exp(kLogit) + 1.0f);
  for (const LandCase& lc : {LandCase{false, 1}, LandCase{true, 0}}) {
    SCOPED_TRACE(lc.split ? "five bottoms, image normaliser" : "two bottoms, map normaliser");
    Maps m(2, 2, 2, H, W, lc.split, 2 * kL);
    for (size_t i = 0; i < objs.size(); ++i) m.plant(objs[i], d[i]);
    auto info = TBlob::im_info(img_h, img_w, scale);
    auto maps = m.blobs();
    const std::string text = kLandBase + ",dw:8,refine:" + std::to_string(lc.refine);
    LayerRun r("YoloOutputLand", text, inputs(info.get(), maps));
    ASSERT_TRUE(r.ok()) << r.model_status << " " << r.create_status;
    ASSERT_EQ(r.run(), 1);
    // The two normalisers differ on purpose: the map is 8 by 6, while the image over dw gives 128
    // / 8 = 16 by 96 / 8 = 12. Mixing them up would double or halve the coordinates.
    const float cx = lc.refine ? (float)W : scale * img_w / 8.0f;
    const float cy = lc.refine ? (float)H : scale * img_h / 8.0f;
    // Within image 0 the better score, 0.9, comes before 0.8, although it was planted later; image
    // 1 follows even though its score is the highest.
    const std::vector<std::vector<float>> want = {land_row(objs[2], d[2], cx, cy, 0.9f * p),
                                                  land_row(objs[0], d[0], cx, cy, 0.8f * p),
                                                  land_row(objs[3], d[3], cx, cy, 0.95f * p)};
    yolo_test::expect_rows(yolo_test::rows_of(r.out(), 2 * kL + 7), want, 1e-4f);
    yolo_test::expect_rows(yolo_test::rows_of(r.out(), 2 * kL + 7, true), want, 1e-4f);
  }
}

TEST(YoloOutputLandLayer, EmptyResultAndRefusals) {
  Maps m(1, 2, 2, 4, 4, false, 2 * kL);
  auto info = TBlob::im_info(32, 32);
  auto maps = m.blobs();
  {
    LayerRun r("YoloOutputLand", kLandBase + ",refine:1", inputs(info.get(), maps));
    ASSERT_TRUE(r.ok());
    // Puts a value other than zero in the output first, so the zero found afterwards must have
    // been written by the run.
    static_cast<float*>(r.out().host_data)[0] = 5.0f;
    ASSERT_EQ(r.run(), 1);
    // With no box left the top shrinks to a single zero, unlike the row of seven with class -1
    // that YoloProposal gives.
    EXPECT_EQ(r.out().shape[0], 1);
    EXPECT_EQ(r.out().shape[1], 1);
    EXPECT_EQ(static_cast<float*>(r.out().host_data)[0], 0.0f);
    EXPECT_EQ(static_cast<float*>(r.out().gpu_data)[0], 0.0f);
  }
  // This layer expects 0x80000031 for a missing threshold and for a short list, where the other
  // two layers report 0x80000002.
  struct Case {
    const char* name;
    std::string text;
    int32_t model_status;
  } cases[] = {
      {"no nms_thresh", "conf_thresh:0.5,num_classes:2", (int32_t)0x80000031},
      {"41 anchors", "nms_thresh:0.4,conf_thresh:0.5,num_classes:2,num_anchors:41",
       (int32_t)0x80000031},
      {"41 landmarks",
       "nms_thresh:0.4,conf_thresh:0.5,num_classes:2,num_anchors:1,anchors:1,1,"
       "coords:4,absolute:0,num_lands:41",
       (int32_t)0x80000031},
      {"landmarks short of a comma",
       "nms_thresh:0.4,conf_thresh:0.5,num_classes:2,num_anchors:1,"
       "anchors:1,1,coords:4,absolute:0,num_lands:2,lands:3,3,4.5",
       (int32_t)0x80000031},
      {"dw 0 without refine", kLandBase + ",dw:0", (int32_t)0x80000031},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LayerRun("YoloOutputLand", c.text, inputs(info.get(), maps)).model_status,
              c.model_status);
  }
  const std::string ok = kLandBase + ",refine:1";
  // Two or five bottoms: three or four are refused with the model.
  for (size_t extra : {1u, 2u}) {
    SCOPED_TRACE(extra);
    auto more = inputs(info.get(), maps);
    // Repeats the last map to reach three and then four bottoms; the shapes do not matter, because
    // the count alone is refused.
    for (size_t k = 0; k < extra; ++k) more.push_back(more.back());
    EXPECT_EQ(LayerRun("YoloOutputLand", ok, more).model_status, (int32_t)0x86004E21);
  }
  // Gives 2 * (3 + 5 + 4) = 24 channels where the two-class model needs 22, so a map that is too
  // large is refused as well.
  Maps wide(1, 2, 3, 4, 4, false, 2 * kL);  // channels of three classes
  auto wide_maps = wide.blobs();
  EXPECT_EQ(LayerRun("YoloOutputLand", ok, inputs(info.get(), wide_maps)).create_status,
            (int32_t)0x80000031);
  auto half = TBlob::halves(m.heads[0].shape(), m.heads[0].v);
  EXPECT_EQ(LayerRun("YoloOutputLand", ok, {&info->b, &half->b}).create_status,
            (int32_t)0x80000031);
  // Without refine the normaliser is built from the image size times the scale, so a scale of 0
  // would make it a zero divisor. Creation succeeds with a good im_info, and the run must refuse
  // the replaced one.
  LayerRun no_scale("YoloOutputLand", kLandBase + ",dw:8", inputs(info.get(), maps));
  ASSERT_TRUE(no_scale.ok());
  auto zero = TBlob::im_info(32, 32, 0.0f);
  no_scale.l.layer.input_blobs[0] = &zero->b;
  EXPECT_EQ(no_scale.run(), (int32_t)0x80000003);
}

}  // namespace
