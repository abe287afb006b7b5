// Park and polygon outputs: quads planted in a head built by inverting the
// corner decoding around rotated anchors come back after suppression, for
// fp32 and both int8 packings; corner order, thresholds, record widths and
// the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "libcnn/layers_cuda/ylout_park_layer_cuda.h"
#include "libcnn/layers_cuda/ylout_poly_layer_cuda.h"
#include <random>

#include "libcuda/qdev_host.h"
#include "yolo_test_rig.h"

namespace {

using yolo_rig::logit;

// One quad to plant. Image n, cell (y, x) and anchor a choose where in the head it goes; corners
// are four x, y pairs as fractions of the map, so a cell can carry a quad that lies away from it,
// the offsets making up the distance.
struct Plant {
  int32_t n, y, x, a;
  float corners[8];
  float obj_logit;
  int32_t cls;
};

struct Rig {
  // Declaration order matters: A is initialised from anch.size() before anchors moves the vector
  // away, and the constructor body needs A, d, H and W for C() and at().
  int32_t N, A, d, H, W;
  std::vector<float> anchors, head;
  std::vector<float> work_dev, work_host, unzip;
  cnn_blob work{};
  cnn_ylout_quad_state st{};

  // st and work hold pointers into this rig's own members, so a copied or moved Rig would carry a
  // state that still refers to the old object. Keep the rig in place until the launch is done.
  Rig(int32_t n, std::vector<float> anch, int32_t classes, int32_t h, int32_t w)
      : N(n), A((int32_t)anch.size() / 3), d(classes), H(h), W(w), anchors(std::move(anch)) {
    head.assign((size_t)N * C() * H * W, 0.0f);
    // Objectness starts at -6, a sigmoid of about 0.0025, so cells that nobody plants stay below
    // the 0.5 threshold.
    for (int32_t b = 0; b < N; ++b)
      for (int32_t a = 0; a < A; ++a)
        for (int32_t s = 0; s < H * W; ++s) at(b, a, 8, s / W, s % W) = -6.0f;
    const int64_t m = (int64_t)A * H * W;
    // Work rows cover the m candidates of one image at d + 11 floats each, while the output has
    // room for N * m records. Both sizes are exact, so a test can provoke a refusal by taking one
    // off.
    work_dev.assign((size_t)(m * (d + 11)), 0.0f);
    work_host = work_dev;
    unzip.assign(head.size(), 0.0f);
    work.gpu_data = work_dev.data();
    work.host_data = work_host.data();
    st = cnn_ylout_quad_state{0.5f, 0.3f, d, A, 0, 0, 0, anchors.data(), &work,
                              (int64_t)work_dev.size(), unzip.data(), (int64_t)N * m};
  }
  int32_t E() const { return d + 9; }
  int32_t C() const { return A * E(); }
  // Channel k of an anchor is 0 to 7 for corner offsets, 8 for objectness and 9 onwards for
  // classes. With 2 anchors, 3 classes and a 4 x 5 map, E is 12 and C is 24, so at(1, 1, 8, 2, 4)
  // is ((24 + 12 + 8) * 4 + 2) * 5 + 4 = 894.
  float& at(int32_t b, int32_t a, int32_t k, int32_t y, int32_t x) {
    return head[(((size_t)b * C() + (size_t)a * E() + k) * H + y) * W + x];
  }
  // The anchor's reference corners at a cell, in output order.
  void reference(int32_t a, int32_t y, int32_t x, double* q) const {
    const float w = anchors[3 * a], h = anchors[3 * a + 1], deg = anchors[3 * a + 2];
    const float r = deg * 3.14159265f / 180.0f, c = std::cos(r), s = std::sin(r);
    double P[8];
    P[0] = x + 0.5f - w / 2 * c + h / 2 * s;
    P[1] = y + 0.5f - w / 2 * s - h / 2 * c;
    P[2] = x + 0.5f + w / 2 * c + h / 2 * s;
    P[3] = y + 0.5f + w / 2 * s - h / 2 * c;
    // The last two corners are the first two mirrored through the cell centre, 2 * (x + 0.5) - P.
    P[4] = 2 * x + 1 - P[0];
    P[5] = 2 * y + 1 - P[1];
    P[6] = 2 * x + 1 - P[2];
    P[7] = 2 * y + 1 - P[3];
    // The comparison is strict: an anchor of exactly 1 degree keeps its order, and one of 30
    // degrees starts at the second corner and wraps round to the first.
    const int first = deg > 1.0f ? 1 : 0;
    for (int k = 0; k < 4; ++k) {
      q[2 * k] = P[2 * ((k + first) % 4)];
      q[2 * k + 1] = P[2 * ((k + first) % 4) + 1];
    }
  }
  void plant(const Plant& p, bool scaled) {
    double q[8];
    reference(p.a, p.y, p.x, q);
    const float w = scaled ? anchors[3 * p.a] : 1.0f, h = scaled ? anchors[3 * p.a + 1] : 1.0f;
    for (int k = 0; k < 4; ++k) {
      // Inverse of the decoding. For a corner x of 0.35 on 5 columns, in column 2 with the
      // unrotated 2 x 1 anchor, the target is 1.75 cells and the reference 2.5 - 1 = 1.5. The
      // offset is 0.25 in cells, or 0.125 when scaled by the anchor width.
      at(p.n, p.a, 2 * k, p.y, p.x) = (float)((p.corners[2 * k] * W - q[2 * k]) / w);
      at(p.n, p.a, 2 * k + 1, p.y, p.x) = (float)((p.corners[2 * k + 1] * H - q[2 * k + 1]) / h);
    }
    at(p.n, p.a, 8, p.y, p.x) = p.obj_logit;
    for (int32_t j = 0; j < d; ++j) at(p.n, p.a, 9 + j, p.y, p.x) = j == p.cls ? 4.0f : 0.0f;
  }
  // Softmax of one logit of 4 against d - 1 logits of 0, matching what plant writes: about 0.965
  // for 3 classes.
  float prob() const { return std::exp(4.0f) / (std::exp(4.0f) + (float)(d - 1)); }
};

float sig(float v) { return 1.0f / (1.0f + std::exp(-v)); }

struct Form {
  const char* what;
  // vec and vec_align have to describe the same packing: vec shapes the codes built here,
  // vec_align goes to the launcher.
  int32_t type, vec_align, vec;
  // At fl 4 an int8 offset is off by at most 1/32. The worst case is the 2.5-cell anchor height
  // over 4 rows, 2.5 / 32 / 4 = 0.0195, just inside 0.02. A larger anchor or a smaller map needs a
  // wider tolerance.
  float tol;
};

TEST(YoloQuadOutput, PlantedQuadsComeBackAfterSuppression) {
  const Form forms[] = {{"fp32", CNN_DT_FLT32, 0, 0, 2e-5f},
                        {"int8 vec4", CNN_DT_INT8, 1, 4, 0.02f},
                        {"int8 vec32", CNN_DT_INT8, 2, 32, 0.02f}};
  // (layer, polygon mode): park, polygon with scaled offsets, polygon in cells.
  const int32_t kinds[3][2] = {{0, 0}, {1, 0}, {1, 1}};
  for (const Form& f : forms)
    for (const auto& kind : kinds) {
      const bool polygon = kind[0] != 0, cells = kind[1] != 0;
      Rig r(2, {2.0f, 1.0f, 0.0f, 1.5f, 2.5f, 30.0f}, 3, 4, 5);
      // Listed in the order expected back, by image and then by falling score, since record i is
      // compared with plants[i].
      const Plant plants[] = {
          {0, 1, 2, 0, {0.35f, 0.3f, 0.6f, 0.32f, 0.62f, 0.5f, 0.33f, 0.48f}, 3.0f, 2},
          {0, 3, 0, 1, {0.02f, 0.7f, 0.2f, 0.72f, 0.22f, 0.95f, 0.05f, 0.9f}, 2.0f, 0},
          {1, 2, 4, 1, {0.7f, 0.4f, 0.95f, 0.45f, 0.9f, 0.7f, 0.72f, 0.66f}, 2.5f, 1}};
      for (const Plant& p : plants) r.plant(p, !cells);
      // A weaker copy of the first quad from the other anchor is suppressed.
      Plant copy = plants[0];
      // plant works from the other anchor's reference, so the same corners come back with a score
      // of about 0.71. That passes the threshold, and only suppression can bring the count down to
      // 3.
      copy.a = 1;
      copy.obj_logit = 1.0f;
      r.plant(copy, !cells);
      r.st.poly_predict_mode = cells ? 1 : 0;
      r.st.vec_align = f.vec_align;
      // Declared outside the branch because data points into it until the launch returns.
      std::vector<int8_t> codes;
      void* data = r.head.data();
      if (f.type == CNN_DT_INT8) {
        codes = yolo_rig::to_vec(r.head, r.N, r.C(), r.H * r.W, f.vec, 4);
        data = codes.data();
      }
      // Only the polygon layer in cell mode leaves out the image index, giving 10 floats instead
      // of 11.
      const int32_t width = polygon && cells ? 10 : 11;
      yolo_rig::Guarded out((size_t)r.st.out_capacity * width, -9.0f);
      yolo_rig::Layer L({yolo_rig::blob4(1, 3, 1, 1, CNN_DT_FLT32, nullptr),
                         yolo_rig::blob4(r.N, r.C(), r.H, r.W, f.type, data)});
      // Has to equal the fl passed to to_vec, or the codes decode at another scale. Editing L.in
      // is enough, as the layer holds pointers to these blobs.
      L.in[1].fl[0] = 4;
      L.in[1].format = f.type == CNN_DT_INT8 ? 4 : 0;
      L.out().host_data = out.data();
      const int32_t status = polygon ? ylout_poly_pos_cuda_launch(&r.st, &L.layer)
                                     : ylout_park_pos_cuda_launch(&r.st, &L.layer);
      SCOPED_TRACE(testing::Message() << f.what << " polygon " << polygon << " cells " << cells);
      ASSERT_EQ(status, 1);
      ASSERT_EQ(L.out().shape[0], 3);
      EXPECT_EQ(L.out().shape[1], width);
      for (int i = 0; i < 3; ++i) {
        const Plant& p = plants[i];
        const float* o = out.data() + i * width;
        for (int k = 0; k < 8; ++k) EXPECT_NEAR(o[k], p.corners[k], f.tol) << i << " corner " << k;
        // In cell mode the score is the objectness alone; otherwise it is multiplied by the class
        // probability.
        const float score = cells ? sig(p.obj_logit) : sig(p.obj_logit) * r.prob();
        EXPECT_NEAR(o[8], score, f.tol) << i;
        EXPECT_EQ(o[9], (float)p.cls) << i;
        // With 10 floats per record, o[10] would already be the next record's first corner.
        if (width == 11) {
          EXPECT_EQ(o[10], (float)p.n) << i;
        }
      }
    }
}

TEST(YoloQuadOutput, CornerOrderFollowsTheAnchorAngle) {
  // Zero offsets give the anchor's own corners over the grid; past 1 degree
  // the corners start one later.
  for (const float deg : {1.0f, 1.5f}) {
    Rig r(1, {1.0f, 1.0f, deg}, 1, 2, 2);
    // The one cell above the threshold, in row 1 and column 0, so its centre x is 0.5.
    r.at(0, 0, 8, 1, 0) = 5.0f;
    yolo_rig::Guarded out((size_t)r.st.out_capacity * 11);
    yolo_rig::Layer L({yolo_rig::blob4(1, 3, 1, 1, CNN_DT_FLT32, nullptr),
                       yolo_rig::blob4(1, r.C(), 2, 2, CNN_DT_FLT32, r.head.data())});
    L.out().host_data = out.data();
    ASSERT_EQ(ylout_park_pos_cuda_launch(&r.st, &L.layer), 1);
    ASSERT_EQ(L.out().shape[0], 1);
    const float rad = deg * 3.14159265f / 180.0f, c = std::cos(rad), s = std::sin(rad);
    const float p0x = 0.5f - c / 2 + s / 2, p1x = 0.5f + c / 2 + s / 2;
    // Divided by the 2 columns. At 1 degree the first x is about 0.0044; at 1.5 degrees it jumps
    // to about 0.5065, because the second corner now leads.
    EXPECT_NEAR(out.data()[0], (deg > 1.0f ? p1x : p0x) / 2, 1e-6) << deg;
    EXPECT_FLOAT_EQ(out.data()[8], sig(5.0f));  // one class: probability 1
  }
}

TEST(YoloQuadOutput, ScoreAtTheThresholdIsDropped) {
  for (const float conf : {0.5f, 0.49f}) {
    Rig r(1, {1.0f, 1.0f, 0.0f}, 1, 1, 1);
    r.at(0, 0, 8, 0, 0) = 0.0f;  // objectness 0.5, probability 1
    r.st.conf_thresh = conf;
    yolo_rig::Guarded out(11);
    yolo_rig::Layer L({yolo_rig::blob4(1, 3, 1, 1, CNN_DT_FLT32, nullptr),
                       yolo_rig::blob4(1, r.C(), 1, 1, CNN_DT_FLT32, r.head.data())});
    L.out().host_data = out.data();
    ASSERT_EQ(ylout_poly_pos_cuda_launch(&r.st, &L.layer), 1);
    // The test is strictly greater: a score of exactly 0.5 fails a threshold of 0.5 and passes
    // 0.49.
    EXPECT_EQ(L.out().shape[0], conf < 0.5f ? 1 : 0) << conf;
  }
}

TEST(YoloQuadOutput, RefusalsLeaveTheOutput) {
  Rig r(1, {1.0f, 1.0f, 0.0f}, 2, 2, 2);
  yolo_rig::Guarded out((size_t)r.st.out_capacity * 11, 7.0f);
  // Each case changes one value of an otherwise accepted call, so the status can be traced to that
  // value.
  struct Case {
    const char* what;
    int32_t type, C;
    int64_t work_capacity, out_capacity;
    int32_t status;
  } cases[] = {
      {"fp16 head", CNN_DT_FLT16, r.C(), r.st.work_capacity, r.st.out_capacity, (int32_t)0x86004E21},
      {"too few channels", CNN_DT_FLT32, r.C() - 1, r.st.work_capacity, r.st.out_capacity,
       (int32_t)0x80000031},
      {"small work rows", CNN_DT_FLT32, r.C(), r.st.work_capacity - 1, r.st.out_capacity,
       (int32_t)0x80000031},
      {"small output", CNN_DT_FLT32, r.C(), r.st.work_capacity, r.st.out_capacity - 1,
       (int32_t)0x80000031},
  };
  for (const Case& c : cases) {
    // A fresh copy per case keeps one case's capacities out of the next; its pointers still lead
    // to r's buffers.
    cnn_ylout_quad_state st = r.st;
    st.work_capacity = c.work_capacity;
    st.out_capacity = c.out_capacity;
    yolo_rig::Layer L({yolo_rig::blob4(1, 3, 1, 1, CNN_DT_FLT32, nullptr),
                       yolo_rig::blob4(1, c.C, 2, 2, c.type, r.head.data())});
    L.out().host_data = out.data();
    L.out().shape[0] = 42;
    EXPECT_EQ(ylout_park_pos_cuda_launch(&st, &L.layer), c.status) << c.what;
    EXPECT_EQ(L.out().shape[0], 42) << c.what;
    EXPECT_EQ(out.data()[0], 7.0f) << c.what;
  }
  // No images: no records, the record width still set.
  yolo_rig::Layer L({yolo_rig::blob4(1, 3, 1, 1, CNN_DT_FLT32, nullptr),
                     yolo_rig::blob4(0, r.C(), 2, 2, CNN_DT_FLT32, r.head.data())});
  // This layer has no output buffer set, so an empty batch must finish without writing records.
  // Mode 1 makes the expected width 10.
  r.st.poly_predict_mode = 1;
  ASSERT_EQ(ylout_poly_pos_cuda_launch(&r.st, &L.layer), 1);
  EXPECT_EQ(L.out().shape[0], 0);
  EXPECT_EQ(L.out().shape[1], 10);
}

TEST(YoloQuadOutput, RandomHeadsStayInTheirBuffers) {
  std::mt19937 rng(3);
  std::normal_distribution<float> g(0.0f, 3.0f);
  for (int t = 0; t < 6; ++t) {
    Rig r(2, {1.0f, 2.0f, 0.0f, 2.0f, 1.0f, 45.0f, 0.5f, 0.5f, 120.0f}, 2, 3, 4);
    for (float& v : r.head) v = g(rng);
    r.st.conf_thresh = 0.05f;
    // The six rounds run park for t below 3 and polygon after, mixing both modes with the middle
    // filter on and off.
    r.st.poly_predict_mode = t % 2;
    r.st.nms_mid_filter = t % 3 == 0 ? 1 : 0;
    yolo_rig::Guarded out((size_t)r.st.out_capacity * 11);
    yolo_rig::Layer L({yolo_rig::blob4(1, 3, 1, 1, CNN_DT_FLT32, nullptr),
                       yolo_rig::blob4(r.N, r.C(), r.H, r.W, CNN_DT_FLT32, r.head.data())});
    L.out().host_data = out.data();
    const int32_t s = t < 3 ? ylout_park_pos_cuda_launch(&r.st, &L.layer)
                            : ylout_poly_pos_cuda_launch(&r.st, &L.layer);
    ASSERT_EQ(s, 1) << t;
    EXPECT_GT(L.out().shape[0], 0) << t;
    EXPECT_LE(L.out().shape[0], r.st.out_capacity) << t;
    for (int64_t i = 0; i < (int64_t)L.out().shape[0] * L.out().shape[1]; ++i) {
      // Columns 0 to 7 are the corners. Random offsets with a deviation of 3 reach far outside the
      // 3 x 4 map, so this holds only if corners are clipped.
      if (i % L.out().shape[1] < 8) {
        ASSERT_TRUE(out.data()[i] >= 0.0f && out.data()[i] <= 1.0f) << i;
      }
    }
  }
}

TEST(YoloQuadOutput, LaunchFailureIsReported) {
  Rig r(1, {1.0f, 1.0f, 0.0f}, 1, 2, 2);
  yolo_rig::Guarded out((size_t)r.st.out_capacity * 11);
  yolo_rig::Layer L({yolo_rig::blob4(1, 3, 1, 1, CNN_DT_FLT32, nullptr),
                     yolo_rig::blob4(1, r.C(), 2, 2, CNN_DT_FLT32, r.head.data())});
  L.out().host_data = out.data();
  // Has to come before the launch. The injected 7 returns in the low digits of 0x86000007.
  qdev::host_inject_launch_error(7);
  testing::internal::CaptureStdout();
  EXPECT_EQ(ylout_park_pos_cuda_launch(&r.st, &L.layer), (int32_t)0x86000007);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("ylout_park_pos_cuda"), std::string::npos);
}

}  // namespace
