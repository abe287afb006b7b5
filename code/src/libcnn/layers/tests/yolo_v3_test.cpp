// YoloV3Output and YoloV3Combine through their registry entries: three
// scales with masked anchors decode planted boxes, the combine merges and
// suppresses them image by image.
#include <gtest/gtest.h>

#include "libcnn/layers/tests/yolo_layer_util.h"

namespace {

using yolo_test::Head;
using yolo_test::LayerRun;
using yolo_test::TBlob;

constexpr int kC = 2;
constexpr float kImg = 256.0f;
constexpr float kClassLogit = 3.0f;
// Nine width and height pairs in cells of 32 pixels, picked by the mask entries. Pair 5 is (2.0,
// 2.5).
const float kAnchors[18] = {0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.5f, 1.0f, 1.2f, 1.5f,
                            1.0f, 2.0f, 2.5f, 3.0f, 2.0f, 3.5f, 4.0f, 5.0f, 5.0f};

// One output scale: its stride in pixels and the three anchors it uses. It supplies both the
// layer's parameter text and the sizes from which heads and expected rows are computed, so the two
// stay in step.
struct Scale {
  int dw;
  int mask[3];
  // Cells per side: 8, 16 and 32 for strides 32, 16 and 8.
  int size() const { return (int)kImg / dw; }
  std::string text(const char* dw_key = nullptr) const {
    std::string t =
        "conf_thresh:0.3,anchor_dw:32,num_classes:2,num_anchors:9,num_mask:3,absolute:1";
    // A null dw_key writes this scale's own dw, and an empty string leaves the key out.
    t += dw_key != nullptr ? dw_key : ",dw:" + std::to_string(dw);
    t += ",anchors:";
    for (int i = 0; i < 18; ++i) t += (i ? "," : "") + std::to_string(kAnchors[i]);
    return t + ",mask:" + std::to_string(mask[0]) + "," + std::to_string(mask[1]) + "," +
           std::to_string(mask[2]);
  }
  // Anchor slot a in cells of this scale, with k 0 for width and 1 for height. At stride 16, slot
  // 2 has mask 5, so (2.0, 2.5) becomes (4, 5) cells.
  float scaled(int a, int k) const { return kAnchors[2 * mask[a] + k] * 32.0f / (float)dw; }
};

// One planted box. Here a is the slot in the scale's mask, not an index into kAnchors, and fx and
// fy are the centre's position inside its cell. They must lie strictly between 0 and 1, where the
// logit is finite.
struct Obj {
  int n, a, row, col;
  float fx, fy, bw, bh;  // size: fraction of the image
  int cls;
  float obj;
};

Head head_of(const Scale& s, int N, const std::vector<Obj>& objs) {
  // Each anchor slot has 7 channels: x, y, width, height, objectness and two classes.
  const int S = s.size(), E = kC + 5;
  Head h(N, 3 * E, S, S);
  // Objectness starts at logit -20 everywhere, so only the planted cells can pass the threshold.
  for (int n = 0; n < N; ++n)
    for (int a = 0; a < 3; ++a)
      for (int y = 0; y < S; ++y)
        for (int x = 0; x < S; ++x) h.at(n, a * E + 4, y, x) = -20.0f;
  for (const Obj& o : objs) {
    const int b = o.a * E;
    const float g = (float)S;  // the grid is W / dw cells
    h.at(o.n, b, o.row, o.col) = yolo_test::logit(o.fx);
    h.at(o.n, b + 1, o.row, o.col) = yolo_test::logit(o.fy);
    // Sizes are stored as the log of the box over its anchor, both in cells. A width of 0.3 on the
    // 8-cell grid is 2.4 cells, and against an anchor of 3.5 that gives ln(2.4 / 3.5), about
    // -0.38.
    h.at(o.n, b + 2, o.row, o.col) = std::log(o.bw * g / s.scaled(o.a, 0));
    h.at(o.n, b + 3, o.row, o.col) = std::log(o.bh * g / s.scaled(o.a, 1));
    h.at(o.n, b + 4, o.row, o.col) = yolo_test::logit(o.obj);
    h.at(o.n, b + 5 + o.cls, o.row, o.col) = kClassLogit;
  }
  return h;
}

// The expected row is class, score, x1, y1, x2, y2, image, in pixels clipped to 0..256. For column
// 3, fx 0.5 and width 0.3 on the 8-cell grid, cx is 3.5 / 8 = 0.4375, so x runs from 73.6 to
// 150.4.
std::vector<float> row_of(const Scale& s, const Obj& o) {
  const float g = (float)s.size();
  const float cx = (o.fx + (float)o.col) / g, cy = (o.fy + (float)o.row) / g;
  const float x1 = std::max(0.0f, (cx - o.bw / 2) * kImg),
              y1 = std::max(0.0f, (cy - o.bh / 2) * kImg);
  const float p = std::exp(kClassLogit) / (std::exp(kClassLogit) + 1.0f);
  return {(float)o.cls,
          o.obj * p,
          x1,
          y1,
          std::min(kImg, (cx + o.bw / 2) * kImg),
          std::min(kImg, (cy + o.bh / 2) * kImg),
          (float)o.n};
}

const Scale kScales[3] = {{32, {6, 7, 8}}, {16, {3, 4, 5}}, {8, {0, 1, 2}}};

TEST(YoloV3Layer, ThreeScalesMergeIntoOneSuppressedList) {
  const Obj a{0, 1, 3, 3, 0.5f, 0.5f, 0.3f, 0.3f, 1, 0.9f};
  // It overlaps a by about 0.90, well above the combine's 0.45, and scores 0.667 against 0.857, so
  // a stays and this one goes.
  const Obj a_copy{0, 2, 7, 7, 0.1f, 0.1f, 0.3f, 0.28f, 1, 0.7f};  // same box at stride 16
  const Obj b{1, 0, 10, 2, 0.5f, 0.5f, 0.1f, 0.1f, 0, 0.8f};
  const Obj c{0, 0, 25, 28, 0.5f, 0.5f, 0.05f, 0.06f, 0, 0.6f};
  const Obj d{2, 2, 4, 4, 0.3f, 0.3f, 0.04f, 0.04f, 1, 0.85f};
  // Objects are listed in the order their scale should output them. Image 1 has a box only at
  // stride 16 and image 2 only at stride 8.
  const std::vector<Obj> per_scale[3] = {{a}, {a_copy, b}, {c, d}};
  auto info = TBlob::im_info(kImg, kImg);
  // The combine reads the runs' own output blobs, so maps and runs must outlive the loop. The
  // unique_ptrs keep the blob addresses fixed while the vectors grow.
  std::vector<std::unique_ptr<TBlob>> maps;
  std::vector<std::unique_ptr<LayerRun>> runs;
  for (int s = 0; s < 3; ++s) {
    SCOPED_TRACE(s);
    Head h = head_of(kScales[s], 3, per_scale[s]);
    maps.push_back(TBlob::floats(h.shape(), h.v));
    runs.push_back(std::make_unique<LayerRun>("YoloV3Output", kScales[s].text(),
                                              std::vector<cnn_blob*>{&info->b, &maps.back()->b}));
    ASSERT_TRUE(runs.back()->ok());
    ASSERT_EQ(runs.back()->run(), 1);
    // Box order (anchor-major, images in turn), no suppression.
    std::vector<std::vector<float>> want;
    for (const Obj& o : per_scale[s]) want.push_back(row_of(kScales[s], o));
    yolo_test::expect_rows(yolo_test::rows_of(runs.back()->out(), 7), want, 1e-4f);
  }
  // The combine takes im_info first, then the three scale outputs.
  LayerRun comb("YoloV3Combine", "num_classes:2,nms_thresh:0.45,nms_mod:1",
                {&info->b, &runs[0]->out(), &runs[1]->out(), &runs[2]->out()});
  ASSERT_TRUE(comb.ok());
  ASSERT_EQ(comb.run(), 1);
  // Rows come back image by image and by falling score within an image: a and c from image 0, then
  // b, then d. The scale a box came from does not affect the order.
  yolo_test::expect_rows(
      yolo_test::rows_of(comb.out(), 7),
      {row_of(kScales[0], a), row_of(kScales[2], c), row_of(kScales[1], b), row_of(kScales[2], d)},
      1e-3f);
}

TEST(YoloV3Layer, CombineEdgeCases) {
  auto info = TBlob::im_info(100, 200);
  // Rows [class, score, x1, y1, x2, y2, image].
  const std::vector<float> r0 = {0, 0.9f, 0, 10, 40, 50, 0}, r1 = {1, 0.8f, 2, 12, 42, 52, 0},
                           r2 = {0, 0.7f, 100, 10, 150, 50, 2};
  // The better r0 sits in the second input in several cases, so the result has to follow score and
  // image, not input order. nms_mod 1 suppresses across classes, 2 within each class.
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::vector<float>> in1, in2;
    std::vector<std::vector<float>> want;
  } cases[] = {
      {"nothing in any input", "num_classes:2,nms_thresh:0.5,nms_mod:1", {}, {}, {}},
      {"an empty scale does not stop the others",
       "num_classes:2,nms_thresh:0.5,nms_mod:1",
       {},
       {r0, r2},
       {r0, r2}},
      {"across classes the better one wins",
       "num_classes:2,nms_thresh:0.5,nms_mod:1",
       {r1},
       {r0},
       {r0}},
      {"per class both stay", "num_classes:2,nms_thresh:0.5,nms_mod:2", {r1}, {r0}, {r0, r1}},
      {"image 2 without image 1 follows image 0",
       "num_classes:2,nms_thresh:0.5,nms_mod:1",
       {r2},
       {r0},
       {r0, r2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Flattens the rows into a table of 7 columns; no rows gives a first dimension of 0.
    auto table = [](const std::vector<std::vector<float>>& rows, bool device) {
      std::vector<float> v;
      for (const auto& r : rows) v.insert(v.end(), r.begin(), r.end());
      return TBlob::floats({(int32_t)rows.size(), 7, 1, 1}, v, !device, device);
    };
    // A device table and a host table (as a scale's top is).
    auto t1 = table(c.in1, true), t2 = table(c.in2, false);
    t1->b.shape[0] = 4;  // sized for four rows at create
    t2->b.shape[0] = 4;
    LayerRun r("YoloV3Combine", c.text, {&info->b, &t1->b, &t2->b});
    ASSERT_TRUE(r.ok());
    // The real row counts go back before the run, so the layer reads as many rows as were filled
    // in: 0 and 2 in the second case.
    t1->b.shape[0] = (int32_t)c.in1.size();
    t2->b.shape[0] = (int32_t)c.in2.size();
    ASSERT_EQ(r.run(), 1);
    EXPECT_EQ(r.out().shape[1], 7);
    yolo_test::expect_rows(yolo_test::rows_of(r.out(), 7), c.want, 1e-6f);
  }
}

TEST(YoloV3Layer, OutputKeysHeadsAndRefusals) {
  const Scale s = kScales[0];
  const Obj a{0, 1, 3, 3, 0.5f, 0.5f, 0.3f, 0.3f, 1, 0.9f};
  Head h = head_of(s, 1, {a});
  auto info = TBlob::im_info(kImg, kImg);
  {
    // "dw" only as a key of its own: absent, it is 32 whatever anchor_dw is.
    std::string text = s.text("");
    auto map = TBlob::floats(h.shape(), h.v);
    LayerRun r("YoloV3Output", text, {&info->b, &map->b});
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r.run(), 1);
    yolo_test::expect_rows(yolo_test::rows_of(r.out(), 7), {row_of(s, a)}, 1e-4f);
  }
  {
    const std::vector<float> exact = yolo_test::half_exact(h.v);
    auto f32 = TBlob::floats(h.shape(), exact);
    auto f16 = TBlob::halves(h.shape(), exact);
    LayerRun r32("YoloV3Output", s.text(), {&info->b, &f32->b});
    LayerRun r16("YoloV3Output", s.text(), {&info->b, &f16->b});
    ASSERT_TRUE(r32.ok() && r16.ok());
    ASSERT_EQ(r32.run(), 1);
    ASSERT_EQ(r16.run(), 1);
    // One row is required here, as two empty results would also compare equal below.
    EXPECT_EQ(r32.out().shape[0], 1);
    EXPECT_EQ(yolo_test::rows_of(r16.out(), 7), yolo_test::rows_of(r32.out(), 7));
  }
  // Two anchors are listed, so mask entries 0 and 1 are valid. Each case below breaks a single
  // parameter, and dw is left out except where it is under test.
  const std::string base = "conf_thresh:0.3,num_classes:2,absolute:1,anchors:1,1,2,2";
  struct Case {
    const char* name;
    std::string text;
    int32_t model_status;
  } cases[] = {
      {"mask past the list", base + ",num_anchors:2,num_mask:1,mask:2", (int32_t)0x80000031},
      {"negative mask", base + ",num_anchors:2,num_mask:1,mask:-1", (int32_t)0x80000031},
      {"21 anchors", base + ",num_anchors:21,num_mask:1,mask:0", (int32_t)0x80000031},
      {"21 mask entries", base + ",num_anchors:2,num_mask:21,mask:0", (int32_t)0x80000031},
      {"mask short of a comma", base + ",num_anchors:2,num_mask:2,mask:0", (int32_t)0x80000002},
      {"no mask", base + ",num_anchors:2,num_mask:1", (int32_t)0x80000002},
      {"dw 0", base + ",num_anchors:2,num_mask:1,mask:0,dw:0", (int32_t)0x80000031},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The map fits one mask entry: 1 * (2 + 5) = 7 channels. EXPECT_EQ looks only at the model
    // status, so nothing is run.
    auto map = TBlob::floats({1, 7, 2, 2}, std::vector<float>(28, 0.0f));
    EXPECT_EQ(LayerRun("YoloV3Output", c.text, {&info->b, &map->b}).model_status, c.model_status);
  }
  // Entry 1 is the last valid one, so this text passes the model and the next two refusals come
  // from the map at creation.
  const std::string ok = base + ",num_anchors:2,num_mask:1,mask:1";
  auto thin = TBlob::floats({1, 6, 2, 2}, std::vector<float>(24, 0.0f));
  EXPECT_EQ(LayerRun("YoloV3Output", ok, {&info->b, &thin->b}).create_status, (int32_t)0x80000031);
  // An int8 map of the right shape is refused with a code of its own, distinct from the one for a
  // wrong channel count.
  auto q = direct_rig::Blob::int8({1, 7, 2, 2}, std::vector<int32_t>(28, 0), 0, CNN_VEC_ALIGN_4);
  EXPECT_EQ(LayerRun("YoloV3Output", ok, {&info->b, &q.b}).create_status, (int32_t)0x86004E21);
  // Five columns cannot hold the 7 values of a combine row, which is refused at creation.
  auto rows = TBlob::floats({1, 5, 1, 1}, std::vector<float>(5, 0.0f));
  EXPECT_EQ(
      LayerRun("YoloV3Combine", "num_classes:2,nms_thresh:0.5,nms_mod:1", {&info->b, &rows->b})
          .create_status,
      (int32_t)0x80000031);
  // A missing nms_thresh already fails the model.
  EXPECT_EQ(LayerRun("YoloV3Combine", "num_classes:2,nms_mod:1", {&info->b, &rows->b}).model_status,
            (int32_t)0x80000002);
}

}  // namespace
