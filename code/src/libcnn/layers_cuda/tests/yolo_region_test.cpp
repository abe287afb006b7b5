// YOLO region output and its multitask variant: boxes planted in heads built
// by inverting the decoding come back after suppression (fp32 and int8),
// with each detection's own attributes; the record edges, the grid scale,
// the threshold and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "libcnn/layers_cuda/ylout_layer_cuda.h"
#include "libcnn/layers_cuda/ylout_multitask_layer_cuda.h"
#include <random>

#include "libcuda/qdev_host.h"
#include "yolo_test_rig.h"

namespace {

using yolo_rig::logit;

constexpr int32_t kAttr = 3;  // attribute values per detection

// A box to plant at anchor a of cell (y, x) in image b. Its centre has to lie strictly inside that
// cell for the centre logits to be finite: 0.45 on 5 columns is 2.25, so column 2 with a remainder
// of 0.25.
struct Plant {
  int32_t b, a, y, x, cls;
  float box[4];  // cx, cy, w, h normalised
  float obj_logit;
};

struct Rig {
  int32_t N, A = 2, d, H, W;
  // Image height first, then width: x values scale by 96 and y values by 64.
  float info[2] = {64, 96};
  std::vector<float> anchors{0.2f, 0.3f, 0.4f, 0.25f};
  std::vector<float> head, attrs, work_dev, work_host, unzip;
  cnn_blob work{};
  cnn_ylout_state st{};

  // st and work point into the rig's own members, so the rig must stay where it is and outlive the
  // launch. The capacities match the buffers exactly, which the refusal cases rely on when they
  // take one off.
  Rig(int32_t n, int32_t classes, int32_t h, int32_t w) : N(n), d(classes), H(h), W(w) {
    head.assign((size_t)N * C() * H * W, 0.0f);
    for (int32_t b = 0; b < N; ++b)
      for (int32_t a = 0; a < A; ++a)
        for (int32_t s = 0; s < H * W; ++s) at(b, a, 4, s / W, s % W) = -6.0f;
    // Attribute j of (image b, cell s, anchor a), cell-major.
    attrs.resize((size_t)N * A * kAttr * H * W);
    // Every value is its own index, so a record carrying the attributes of another image, cell or
    // anchor shows up as a wrong number.
    for (size_t i = 0; i < attrs.size(); ++i) attrs[i] = (float)i;
    const int64_t e = (int64_t)A * H * W;
    work_dev.assign((size_t)(e * (d + 9)), 0.0f);
    work_host = work_dev;
    unzip.assign(head.size(), 0.0f);
    work.gpu_data = work_dev.data();
    work.host_data = work_host.data();
    st = cnn_ylout_state{0.45f, 0.3f, 1, d, A, 0, -1, 1, 1, anchors.data(), &work,
                         (int64_t)work_dev.size(), unzip.data(), nullptr, (int64_t)N * e};
  }
  int32_t E() const { return d + 5; }
  int32_t C() const { return A * E(); }
  // Channels 0 to 3 of an anchor are the box, 4 is objectness and 5 onwards are the classes, each
  // a full H x W plane.
  float& at(int32_t b, int32_t a, int32_t k, int32_t y, int32_t x) {
    return head[(((size_t)b * C() + (size_t)a * E() + k) * H + y) * W + x];
  }
  void plant(const Plant& p) {
    // Undoes a sigmoid offset added to the cell index: a remainder of 0.25 becomes a logit of
    // about -1.10.
    at(p.b, p.a, 0, p.y, p.x) = logit(p.box[0] * W - p.x);
    at(p.b, p.a, 1, p.y, p.x) = logit(p.box[1] * H - p.y);
    // Undoes anchor * exp(t): a width of 0.25 over an anchor of 0.2 gives log(1.25), about 0.223.
    at(p.b, p.a, 2, p.y, p.x) = std::log(p.box[2] / anchors[2 * p.a]);
    at(p.b, p.a, 3, p.y, p.x) = std::log(p.box[3] / anchors[2 * p.a + 1]);
    at(p.b, p.a, 4, p.y, p.x) = p.obj_logit;
    for (int32_t j = 0; j < d; ++j) at(p.b, p.a, 5 + j, p.y, p.x) = j == p.cls ? 4.0f : 0.0f;
  }
  // The values expected for a plant. On a 4 x 5 map, image 1, cell (2, 3), anchor 0: the image
  // starts at 1 * 2 * 3 * 20 = 120 and cell 13 adds 13 * 2 * 3 = 78, so the attributes are 198,
  // 199 and 200.
  float attr(const Plant& p, int32_t j) const {
    const int64_t hw = (int64_t)H * W, cell = (int64_t)p.y * W + p.x;
    return attrs[(size_t)(p.b * A * kAttr * hw + (cell * A + p.a) * kAttr + j)];
  }
};

float sig(float v) { return (float)(1.0 / (1.0 + std::exp(-(double)v))); }

// The two launchers take state and layer in opposite order; going through here keeps the tests
// from mixing them up.
int32_t run(Rig& r, bool multitask, yolo_rig::Layer& L) {
  return multitask ? ylout_multi_save_anchor_launch(&r.st, &L.layer)
                   : YLoutSaveAnchorCuda_launch(&L.layer, &r.st);
}

// The blobs borrow r's storage, so r has to outlive the layer built from them. The image size is
// passed through the host pointer, with no device pointer. Both launchers get the attribute blob,
// though only multitask records carry its values.
std::vector<cnn_blob> inputs(Rig& r, void* head, int32_t type) {
  std::vector<cnn_blob> in = {yolo_rig::blob4(1, 2, 1, 1, CNN_DT_FLT32, nullptr, r.info),
                              yolo_rig::blob4(r.N, r.C(), r.H, r.W, type, head),
                              yolo_rig::blob4(r.N, r.A * kAttr, r.H, r.W, CNN_DT_FLT32, r.attrs.data())};
  // Matches the fl given to to_vec for int8 heads.
  in[1].fl[0] = 4;
  return in;
}

TEST(YoloRegion, PlantedBoxesComeBackWithTheirAttributes) {
  const Plant plants[] = {{0, 0, 1, 2, 2, {0.45f, 0.3f, 0.25f, 0.35f}, 3.0f},
                          {0, 1, 3, 4, 0, {0.9f, 0.8f, 0.3f, 0.2f}, 2.0f},
                          {1, 1, 0, 0, 1, {0.1f, 0.1f, 0.15f, 0.12f}, 2.5f},
                          {1, 0, 2, 3, 1, {0.7f, 0.6f, 0.2f, 0.2f}, 1.5f}};
  for (const bool multitask : {false, true})
    for (const int32_t vec : {0, 4}) {
      SCOPED_TRACE(testing::Message() << "multitask " << multitask << " vec " << vec);
      Rig r(2, 3, 4, 5);
      for (const Plant& p : plants) r.plant(p);
      Plant copy = plants[0];  // identical and weaker: suppressed
      // The copy scores about 0.71, above the 0.45 threshold, so a count of 4 proves that
      // suppression removed it.
      copy.a = 1;
      copy.obj_logit = 1.0f;
      r.plant(copy);
      std::vector<int8_t> codes;
      void* head = r.head.data();
      if (vec) {
        codes = yolo_rig::to_vec(r.head, r.N, r.C(), r.H * r.W, vec, 4);
        head = codes.data();
      }
      yolo_rig::Layer L(inputs(r, head, vec ? CNN_DT_INT8 : CNN_DT_FLT32));
      const int32_t width = multitask ? 7 + kAttr : 7;
      yolo_rig::Guarded out((size_t)r.st.out_capacity * width, -9.0f);
      L.out().host_data = out.data();
      ASSERT_EQ(run(r, multitask, L), 1);
      ASSERT_EQ(L.out().shape[0], 4);
      EXPECT_EQ(L.out().shape[1], width);
      // Int8 logits are off by up to 1/32, which stretches a 28.8-pixel width by about 0.9 pixel,
      // hence the wide pixel tolerance. Objectness and class logits are multiples of 1/16 and
      // convert exactly.
      const float px = vec ? 1.5f : 2e-3f, tol = vec ? 0.02f : 1e-5f;
      // Class probability for one logit of 4 against two of 0, about 0.965.
      const float p = std::exp(4.0f) / (std::exp(4.0f) + 2.0f);
      for (int i = 0; i < 4; ++i) {
        const Plant& q = plants[i];  // per image by descending score: planted in that order
        const float* o = out.data() + width * i;
        EXPECT_EQ(o[0], (float)q.cls) << i;
        EXPECT_NEAR(o[1], sig(q.obj_logit) * p, tol) << i;
        const float x1 = std::max((q.box[0] - q.box[2] / 2) * 96, 0.0f);
        const float y1 = std::max((q.box[1] - q.box[3] / 2) * 64, 0.0f);
        EXPECT_NEAR(o[2], x1, px) << i;
        EXPECT_NEAR(o[3], y1, px) << i;
        // Adding the size to the clipped x1 is right only because no planted box crosses the left
        // or top edge. The second one does cross the right edge: 72 + 28.8 = 100.8 is cut to 96.
        EXPECT_NEAR(o[4], std::min(x1 + q.box[2] * 96, 96.0f), px) << i;
        EXPECT_NEAR(o[5], std::min(y1 + q.box[3] * 64, 64.0f), px) << i;
        EXPECT_EQ(o[6], (float)q.b) << i;
        if (multitask) {
          // Exact comparison, since attributes are copied from the float blob even when the head
          // is int8.
          for (int j = 0; j < kAttr; ++j) EXPECT_EQ(o[7 + j], r.attr(q, j)) << i << " attr " << j;
        }
      }
    }
}

TEST(YoloRegion, RecordEdgesAndScores) {
  // One box per case in a 2 x 2 grid, one anchor of the rig's first shape.
  struct Case {
    const char* what;
    float box[4];
    int32_t output_mod;
    float cls_logits[2];
    float x1, x2, score;
    int32_t cls;
  };
  // Two classes here, so one logit of 4 against one of 0, about 0.982.
  const float p = std::exp(4.0f) / (std::exp(4.0f) + 1.0f);
  const Case cases[] = {
      // Past the left edge: raised to 0; the right edge stays where the box ends.
      {"left edge", {0.05f, 0.5f, 0.2f, 0.3f}, 1, {4, 0}, 0.0f, 0.15f * 96, sig(3.0f) * p, 0},
      // Past the right edge: cut at the image width.
      {"right edge", {0.95f, 0.5f, 0.2f, 0.3f}, 1, {0, 4}, 0.85f * 96, 96.0f, sig(3.0f) * p, 1},
      {"objectness alone", {0.3f, 0.3f, 0.2f, 0.3f}, 0, {0, 4}, 0.2f * 96, 0.4f * 96, sig(3.0f), 1},
      {"equal logits: lower class", {0.3f, 0.3f, 0.2f, 0.3f}, 1, {2, 2}, 0.2f * 96, 0.4f * 96,
       sig(3.0f) * 0.5f, 0},
  };
  for (const Case& c : cases) {
    Rig r(1, 2, 2, 2);
    // Column holding the centre, for example 0.95 * 2 = 1.9 gives 1; the cap keeps a centre of 1.0
    // on the grid. The row is 0 throughout.
    const int32_t x = std::min((int32_t)(c.box[0] * 2), 1);
    r.plant(Plant{0, 0, 0, x, 0, {c.box[0], c.box[1], c.box[2], c.box[3]}, 3.0f});
    // Replaces the class logits that plant wrote, so this has to follow it.
    r.at(0, 0, 5, 0, x) = c.cls_logits[0];
    r.at(0, 0, 6, 0, x) = c.cls_logits[1];
    // With 0 the class is still the one with the larger logit, but its probability stays out of
    // the score.
    r.st.output_mod = c.output_mod;
    yolo_rig::Layer L(inputs(r, r.head.data(), CNN_DT_FLT32));
    std::vector<float> out((size_t)r.st.out_capacity * 7);
    L.out().host_data = out.data();
    ASSERT_EQ(run(r, false, L), 1) << c.what;
    ASSERT_EQ(L.out().shape[0], 1) << c.what;
    EXPECT_EQ(out[0], (float)c.cls) << c.what;
    EXPECT_NEAR(out[1], c.score, 1e-5) << c.what;
    EXPECT_NEAR(out[2], c.x1, 1e-3) << c.what;
    EXPECT_NEAR(out[4], c.x2, 1e-3) << c.what;
  }
}

TEST(YoloRegion, GridScaleThresholdAndEmptyBatch) {
  // Stride 32 over a 416-pixel image: a 13-cell grid whatever the map size;
  // with absolute sizes the anchors are in cells.
  Rig r(1, 1, 2, 2);
  r.info[0] = r.info[1] = 416;
  // The grid becomes 416 / 32 = 13 cells although the map is 2 x 2.
  r.st.dw = 32;
  r.st.absolute = 1;
  r.at(0, 0, 4, 1, 1) = 3.0f;  // zero offsets: centre (1.5, 1.5) cells, size the anchor
  yolo_rig::Layer L(inputs(r, r.head.data(), CNN_DT_FLT32));
  std::vector<float> out((size_t)r.st.out_capacity * 7);
  L.out().host_data = out.data();
  ASSERT_EQ(run(r, false, L), 1);
  ASSERT_EQ(L.out().shape[0], 1);
  // The 0.2-cell anchor width puts the left edge at 1.4 cells, times 32 pixels is 44.8; the top
  // edge is 1.35 * 32 = 43.2.
  EXPECT_NEAR(out[2], (1.5f - 0.1f) / 13 * 416, 1e-3);
  EXPECT_NEAR(out[3], (1.5f - 0.15f) / 13 * 416, 1e-3);

  // Objectness 0.5 scored alone: dropped at a threshold of 0.5.
  for (const float conf : {0.5f, 0.49f}) {
    Rig t(1, 1, 1, 1);
    t.at(0, 0, 4, 0, 0) = 0.0f;
    t.st.output_mod = 0;
    t.st.conf_thresh = conf;
    yolo_rig::Layer TL(inputs(t, t.head.data(), CNN_DT_FLT32));
    std::vector<float> o((size_t)t.st.out_capacity * 7);
    TL.out().host_data = o.data();
    ASSERT_EQ(run(t, false, TL), 1);
    // The second anchor stays at -6, so the count depends on this one score, and equality does not
    // pass.
    EXPECT_EQ(TL.out().shape[0], conf < 0.5f ? 1 : 0) << conf;
  }

  for (const bool multitask : {false, true}) {
    Rig z(1, 2, 2, 2);
    // Set after construction so that the buffers keep their storage and the state its pointers,
    // while inputs() builds blobs with no images.
    z.N = 0;
    yolo_rig::Layer ZL(inputs(z, z.head.data(), CNN_DT_FLT32));
    ZL.in[1].shape[0] = ZL.in[2].shape[0] = 0;
    std::vector<float> o(8);
    ZL.out().host_data = o.data();
    ASSERT_EQ(run(z, multitask, ZL), 1);
    EXPECT_EQ(ZL.out().shape[0], 0);
    // The record width is set even when there are no records.
    EXPECT_EQ(ZL.out().shape[1], multitask ? 7 + kAttr : 7);
  }
}

TEST(YoloRegion, RefusalsLeaveTheOutput) {
  Rig r(1, 2, 2, 2);
  struct Case {
    const char* what;
    bool multitask;
    // -1 in the cases that test something else; 0 cannot divide the image size into a grid and has
    // a status of its own.
    int32_t type, C, dw;
    int64_t work_capacity;
    int32_t status;
  } cases[] = {
      {"fp16 head", false, CNN_DT_FLT16, r.C(), -1, r.st.work_capacity, (int32_t)0x86004E21},
      {"multitask head missing channels", true, CNN_DT_FLT32, r.C() - 1, -1, r.st.work_capacity,
       (int32_t)0x80000031},
      {"small work rows", true, CNN_DT_FLT32, r.C(), -1, r.st.work_capacity - 1, (int32_t)0x80000031},
      {"zero stride", false, CNN_DT_FLT32, r.C(), 0, r.st.work_capacity, (int32_t)0x80000003},
  };
  for (const Case& c : cases) {
    // A copy per case, so the changed stride and capacity do not leak into the next one.
    cnn_ylout_state st = r.st;
    st.dw = c.dw;
    st.work_capacity = c.work_capacity;
    yolo_rig::Layer L(inputs(r, r.head.data(), c.type));
    L.in[1].shape[1] = c.C;
    // Wide enough for a multitask record, 7 + 3 floats; the fill of 7 reveals a write to the first
    // value.
    std::vector<float> out((size_t)r.st.out_capacity * 10, 7.0f);
    L.out().host_data = out.data();
    L.out().shape[0] = 42;
    const int32_t s = c.multitask ? ylout_multi_save_anchor_launch(&st, &L.layer)
                                  : YLoutSaveAnchorCuda_launch(&L.layer, &st);
    EXPECT_EQ(s, c.status) << c.what;
    EXPECT_EQ(L.out().shape[0], 42) << c.what;
    EXPECT_EQ(out[0], 7.0f) << c.what;
  }
}

TEST(YoloRegion, RandomHeadsStayInTheirBuffers) {
  // Shared by the four rounds, so each gets a different head, yet the fixed seed repeats them on
  // the next run.
  std::mt19937 rng(9);
  std::normal_distribution<float> g(0.0f, 3.0f);
  for (const bool multitask : {false, true})
    for (const int32_t mode : {1, 2}) {
      Rig r(2, 3, 3, 4);
      for (float& v : r.head) v = g(rng);
      r.st.conf_thresh = 0.05f;
      r.st.nms_mod = mode;
      yolo_rig::Layer L(inputs(r, r.head.data(), CNN_DT_FLT32));
      const int32_t width = multitask ? 7 + kAttr : 7;
      // Ends at a guard page, so a write past out_capacity records faults at once instead of
      // passing unnoticed.
      yolo_rig::Guarded out((size_t)r.st.out_capacity * width);
      L.out().host_data = out.data();
      ASSERT_EQ(run(r, multitask, L), 1);
      EXPECT_GT(L.out().shape[0], 0);
      EXPECT_LE(L.out().shape[0], r.st.out_capacity);
    }
}

TEST(YoloRegion, LaunchFailureIsReported) {
  Rig r(1, 2, 2, 2);
  yolo_rig::Layer L(inputs(r, r.head.data(), CNN_DT_FLT32));
  std::vector<float> out((size_t)r.st.out_capacity * 7);
  L.out().host_data = out.data();
  qdev::host_inject_launch_error(4);
  // Starts before the launch to catch what it prints; reading the text back ends the capture,
  // though the text is not compared here.
  testing::internal::CaptureStdout();
  EXPECT_EQ(YLoutSaveAnchorCuda_launch(&L.layer, &r.st), (int32_t)0x86000004);
  testing::internal::GetCapturedStdout();
}

}  // namespace
