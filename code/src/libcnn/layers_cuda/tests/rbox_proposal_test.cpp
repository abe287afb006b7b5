// Rotated-box proposals: boxes planted in a head built by inverting the
// decoding come back from the device pass and from the host decoder; the
// threshold edges, the empty result, the capacity bound and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "libcnn/layers_cuda/rbox_proposal.h"
#include "libcnn/layers_cuda/rbox_proposal_layer_cuda.h"
#include <random>

#include "libcuda/qdev_host.h"
#include "yolo_test_rig.h"

namespace {

using yolo_rig::logit;
using Rec = std::array<float, 8>;

// Owns one head tensor and the record that describes it. The tensor is N x (S * O * E) x H x W,
// and each anchor a = size * O + orientation owns E = d + 6 consecutive channels: four box values,
// the angle, the objectness, then d class scores.
struct Head {
  int32_t N, S, O, d, H, W;
  std::vector<float> anchors;  // S * O x (w, h, angle)
  std::vector<float> data;
  cnn_rbox_proposal_record rec{};
  // Starts away from zero, so a count that merely continued from the old value would not match the
  // expected number of records.
  int32_t counter = -7;
  // Same field order as a real record: cx, cy, w, h, angle, score, class, image. The class -1
  // tells it from a detection.
  float empty[8] = {0, 0, 0, 0, 0, 0, -1, 0};

  // The record keeps raw pointers into this object (anchors, counter, empty), so a copied Head
  // still refers to its source until those three are set again.
  Head(int32_t n, int32_t s, int32_t o, int32_t classes, int32_t h, int32_t w, float fill_logit)
      : N(n), S(s), O(o), d(classes), H(h), W(w) {
    for (int32_t i = 0; i < S; ++i)
      for (int32_t j = 0; j < O; ++j) {
        // Anchor widths and heights are in cells, not pixels: size 1 is 2 x 2.5 cells, which is 16
        // x 20 pixels at stride 8.
        anchors.push_back(1.0f + (float)i);
        anchors.push_back(2.0f + 0.5f * (float)i);
        anchors.push_back(60.0f * (float)j);
      }
    // One logit fills every channel, so it sets objectness and class scores alike; -4 activates to
    // about 0.018, far below the 0.5 threshold.
    data.assign((size_t)N * S * O * E() * H * W, fill_logit);
    rec.dw = 16;
    rec.orie_gap = 90;
    rec.num_classes = d;
    rec.channels = E();
    rec.conf_thresh = 0.5f;
    rec.output_mod = 0;
    rec.num_sizes = S;
    rec.num_ories = O;
    rec.scale = 2;
    rec.H = H;
    rec.W = W;
    rec.HW = H * W;
    // 16 / 2 = 8 input pixels per cell.
    rec.stride = rec.dw / rec.scale;
    rec.boxes_per_image = H * W * S * O;
    rec.anchors = anchors.data();
    rec.counter = &counter;
    rec.empty_record = empty;
  }
  int32_t E() const { return d + 6; }
  float& at(int32_t b, int32_t a, int32_t k, int32_t y, int32_t x) {
    return data[((size_t)b * S * O * E() + (size_t)a * E() + k) * H * W + (size_t)y * W + x];
  }
  // Logits whose decoding gives box r (cx, cy, w, h, angle) at class cls.
  void plant(int32_t b, int32_t size, int32_t ori, int32_t y, int32_t x, int32_t cls, const float* r) {
    const int32_t a = size * O + ori;
    const float k = rec.stride;
    // The centre must fall strictly inside cell (x, y), or the logit has no finite value: cx 20.5
    // at stride 8 in column 2 gives 2.5625 - 2 = 0.5625.
    at(b, a, 0, y, x) = logit(r[0] / k - x);
    at(b, a, 1, y, x) = logit(r[1] / k - y);
    // Sizes are decoded as anchor * stride * exp(v), so a width of 9 on an 8 pixel anchor is
    // stored as log(1.125).
    at(b, a, 2, y, x) = (float)std::log(r[2] / (anchors[3 * a] * k));
    at(b, a, 3, y, x) = (float)std::log(r[3] / (anchors[3 * a + 1] * k));
    // The angle may only lie between the anchor's angle and orie_gap above it: 150 degrees on the
    // 120 degree anchor gives 30 / 90.
    at(b, a, 4, y, x) = logit((r[4] - anchors[3 * a + 2]) / rec.orie_gap);
    // The planted class scores 0.95 * 0.9 = 0.855 and passes 0.5; the other classes reach 0.95 *
    // 0.1 = 0.095 and do not.
    at(b, a, 5, y, x) = logit(0.95);
    for (int32_t j = 0; j < d; ++j) at(b, a, 6 + j, y, x) = logit(j == cls ? 0.9 : 0.1);
  }
};

// Orders records by image and then by cx, because the comparison must not depend on the order in
// which boxes were emitted. Boxes planted in one image therefore need different cx values.
std::vector<Rec> sorted_records(const float* p, int32_t n) {
  std::vector<Rec> v((size_t)n);
  for (int32_t i = 0; i < n; ++i) std::copy(p + 8 * i, p + 8 * i + 8, v[i].begin());
  std::sort(v.begin(), v.end(), [](const Rec& a, const Rec& b) {
    return a[7] != b[7] ? a[7] < b[7] : a[0] < b[0];
  });
  return v;
}

// The tolerance is absolute for values up to 1 and relative above. The size assertion leaves only
// this helper, which still keeps the loop from indexing past the shorter list.
void expect_same(const std::vector<Rec>& got, const std::vector<Rec>& want, const char* what,
                 float tol = 1e-3f) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size(); ++i)
    for (int k = 0; k < 8; ++k)
      EXPECT_NEAR(got[i][k], want[i][k], tol * std::max(1.0f, std::fabs(want[i][k])))
          << what << " record " << i << " field " << k;
}

TEST(RboxProposal, PlantedBoxesComeBackFromDeviceAndHost) {
  Head h(2, 2, 3, 2, 4, 5, -4.0f);
  // (image, size, orientation, row, column, class, cx, cy, w, h, angle)
  const float plants[][11] = {{0, 0, 0, 1, 2, 0, 20.5f, 11.0f, 9.0f, 20.0f, 30.0f},
                              {0, 1, 2, 3, 4, 1, 37.0f, 29.0f, 20.0f, 30.0f, 150.0f},
                              {1, 1, 1, 0, 0, 1, 3.0f, 6.0f, 12.0f, 18.0f, 100.0f},
                              {1, 0, 2, 2, 1, 0, 12.0f, 21.0f, 7.0f, 15.0f, 170.0f}};
  std::vector<Rec> want;
  for (const auto& p : plants) {
    h.plant((int32_t)p[0], (int32_t)p[1], (int32_t)p[2], (int32_t)p[3], (int32_t)p[4], (int32_t)p[5], p + 6);
    want.push_back(Rec{p[6], p[7], p[8], p[9], p[10], 0.95f * 0.9f, p[5], p[0]});
  }
  std::sort(want.begin(), want.end(), [](const Rec& a, const Rec& b) {
    return a[7] != b[7] ? a[7] < b[7] : a[0] < b[0];
  });
  const std::vector<float> raw = h.data;  // the device pass activates in place
  // Room for every box in every class, 2 * 120 * 2 = 480 records, so the capacity cannot hide a
  // surplus detection.
  const int64_t cap = (int64_t)h.N * h.rec.boxes_per_image * h.d;
  yolo_rig::Guarded out((size_t)cap * 8, -9.0f);
  h.rec.out_capacity = cap;
  // The head is input 1. Input 0 carries no data, and the pass succeeds without it.
  yolo_rig::Layer L({yolo_rig::blob4(1, 3, 1, 1, CNN_DT_FLT32, nullptr),
                     yolo_rig::blob4(h.N, h.S * h.O * h.E(), h.H, h.W, CNN_DT_FLT32, h.data.data())});
  L.out().gpu_data = out.data();
  ASSERT_EQ(activate_fmaps_launch(&h.rec, &L.layer), 1);
  EXPECT_EQ(L.out().shape[0], 4);
  EXPECT_EQ(L.out().shape[1], 8);
  EXPECT_EQ(h.rec.count, 4);
  expect_same(sorted_records(out.data(), L.out().shape[0]), want, "device");

  // The host decoder reads the head as the device pass left it (activated).
  std::vector<float> table_mem(2 + h.S * h.O * 3);
  // Two header fields and three floats per anchor: 2 + 2 * 3 * 3 = 20 floats of backing memory.
  auto* table = reinterpret_cast<cnn_rbox_anchor_table*>(table_mem.data());
  table->rows = h.S;
  table->cols = h.O;
  for (int32_t s = 0; s < h.S; ++s)
    for (int32_t o = 0; o < h.O; ++o) {
      const float* a = &h.anchors[3 * (s * h.O + o)];
      ASSERT_EQ(rbox_anchor_table_set(s, o, a[0], a[1], a[2], table), 1);
    }
  std::vector<float> host_rec(64 * 8);
  cnn_rbox_output ho{0, host_rec.data(), 64};
  const cnn_rbox_thresholds th{0.5f, 0.5f, 0};
  // This must follow the device pass, which has turned the logits in h.data into activated values.
  L.in[1].host_data = h.data.data();
  rbox_proposal_decode(&L.in[1], table, &h.rec, &th, &ho, 0.8f, nullptr);
  ASSERT_EQ(ho.count, 4);
  expect_same(sorted_records(host_rec.data(), ho.count), want, "host");

  // int8 codes of 1/16 in both packings, activated in the unzipped copy.
  for (const int32_t vec : {4, 32}) {
    // Packs the saved logits, since h.data is already activated by now. In steps of 1/16 the
    // background -4 becomes code -64.
    std::vector<int8_t> codes = yolo_rig::to_vec(raw, h.N, h.S * h.O * h.E(), h.H * h.W, vec, 4);
    std::vector<float> unzip(raw.size());
    h.rec.unzip_buffer = unzip.data();
    h.rec.vec_align = vec == 32 ? 2 : 1;
    yolo_rig::Layer Q({yolo_rig::blob4(1, 3, 1, 1, CNN_DT_FLT32, nullptr),
                       yolo_rig::blob4(h.N, h.S * h.O * h.E(), h.H, h.W, CNN_DT_INT8, codes.data())});
    // Four fraction bits, matching the 1/16 step used when the codes were packed.
    Q.in[1].fl[0] = 4;
    Q.in[1].format = 4;
    Q.out().gpu_data = out.data();
    ASSERT_EQ(activate_fmaps_launch(&h.rec, &Q.layer), 1) << vec;
    ASSERT_EQ(Q.out().shape[0], 4) << vec;
    expect_same(sorted_records(out.data(), 4), want, vec == 4 ? "int8 vec4" : "int8 vec32", 0.05f);
  }
}

TEST(RboxProposal, ThresholdEdgesAndSilentClasses) {
  // One cell, one anchor, three classes: objectness and class scores 0.5.
  Head h(1, 1, 1, 3, 1, 1, 0.0f);
  const int32_t silent[3] = {0, 1, 0};
  h.rec.silent = silent;
  // In this mode the product 0.5 * 0.5 = 0.25 is not what meets the threshold: all three classes
  // pass at 0.5, which also shows that equality is enough.
  h.rec.output_mod = 1;
  h.rec.out_capacity = 3;
  yolo_rig::Guarded out(3 * 8);
  yolo_rig::Layer L({yolo_rig::blob4(1, 3, 1, 1, CNN_DT_FLT32, nullptr),
                     yolo_rig::blob4(1, h.E(), 1, 1, CNN_DT_FLT32, h.data.data())});
  L.out().gpu_data = out.data();
  ASSERT_EQ(activate_fmaps_launch(&h.rec, &L.layer), 1);
  ASSERT_EQ(L.out().shape[0], 3);
  std::vector<float> score(3);
  // Scores are filed by the class in field 6, so the order of the records does not matter. The
  // silent class is still emitted, but with 0.4.
  for (int i = 0; i < 3; ++i) score[(int)out.data()[8 * i + 6]] = out.data()[8 * i + 5];
  EXPECT_FLOAT_EQ(score[0], 0.5f);
  EXPECT_FLOAT_EQ(score[1], 0.4f);
  EXPECT_FLOAT_EQ(score[2], 0.5f);
}

TEST(RboxProposal, NothingPassesGivesThePreparedEmptyRecord) {
  Head h(1, 1, 2, 2, 2, 2, -3.0f);
  h.rec.out_capacity = 16;
  yolo_rig::Guarded out(16 * 8, 5.0f);
  yolo_rig::Layer L({yolo_rig::blob4(1, 3, 1, 1, CNN_DT_FLT32, nullptr),
                     yolo_rig::blob4(1, 2 * h.E(), 2, 2, CNN_DT_FLT32, h.data.data())});
  L.out().gpu_data = out.data();
  ASSERT_EQ(activate_fmaps_launch(&h.rec, &L.layer), 1);
  EXPECT_EQ(L.out().shape[0], 1);
  for (int k = 0; k < 8; ++k) EXPECT_EQ(out.data()[k], h.empty[k]);
  // Only one record is written; the float right after it keeps the fill value.
  EXPECT_EQ(out.data()[8], 5.0f);

  // The host decoder's empty answer is one all-zero record.
  std::vector<float> table_mem(2 + 6, 1.0f);
  auto* table = reinterpret_cast<cnn_rbox_anchor_table*>(table_mem.data());
  table->rows = 1;
  table->cols = 2;
  float rec[16];
  // A nonzero fill, so the zeros checked below must have been written by the decoder.
  std::fill(rec, rec + 16, 3.0f);
  cnn_rbox_output ho{0, rec, 2};
  const cnn_rbox_thresholds th{0.5f, 0.5f, 0};
  L.in[1].host_data = h.data.data();
  rbox_proposal_decode(&L.in[1], table, &h.rec, &th, &ho, 0.8f, nullptr);
  EXPECT_EQ(ho.count, 1);
  for (int k = 0; k < 8; ++k) EXPECT_EQ(rec[k], 0.0f);
  // Row 1 of a one-row table and column 2 of a two-column table are the first indices out of
  // range.
  EXPECT_EQ(rbox_anchor_table_at(1, 0, table), nullptr);
  EXPECT_EQ(rbox_anchor_table_set(0, 2, 1, 1, 1, table), (int32_t)0x80000002);
}

TEST(RboxProposal, RecordsStopAtTheCapacity) {
  // Every box of a 3 x 4 map passes for both classes: 24 claims, room for 5.
  Head h(1, 1, 1, 2, 3, 4, 3.0f);
  h.rec.out_capacity = 5;
  // Holds exactly five records, so a sixth would land outside the requested size.
  yolo_rig::Guarded out(5 * 8);
  yolo_rig::Layer L({yolo_rig::blob4(1, 3, 1, 1, CNN_DT_FLT32, nullptr),
                     yolo_rig::blob4(1, h.E(), 3, 4, CNN_DT_FLT32, h.data.data())});
  L.out().gpu_data = out.data();
  ASSERT_EQ(activate_fmaps_launch(&h.rec, &L.layer), 1);
  EXPECT_EQ(L.out().shape[0], 5);
}

TEST(RboxProposal, RefusalsLeaveTheOutput) {
  Head h(1, 1, 2, 2, 2, 2, 3.0f);
  h.rec.out_capacity = 16;
  yolo_rig::Guarded out(16 * 8, 5.0f);
  struct Case {
    const char* what;
    int32_t type, C, H;
    int32_t rec_H;
    int32_t status;
  } cases[] = {
      {"fp16 head", CNN_DT_FLT16, 16, 2, 2, (int32_t)0x86004E21},
      {"channels not S*O*(d+6)", CNN_DT_FLT32, 15, 2, 2, (int32_t)0x80000031},
      {"record prepared for another map", CNN_DT_FLT32, 16, 2, 3, (int32_t)0x80000031},
  };
  for (const Case& c : cases) {
    // Every case starts from an unactivated copy. Its record still points into h, hence the three
    // pointers set again below.
    Head g = h;
    g.rec.anchors = g.anchors.data();
    g.rec.counter = &g.counter;
    g.rec.empty_record = g.empty;
    g.rec.H = c.rec_H;
    yolo_rig::Layer L({yolo_rig::blob4(1, 3, 1, 1, CNN_DT_FLT32, nullptr),
                       yolo_rig::blob4(1, c.C, c.H, 2, c.type, g.data.data())});
    L.out().gpu_data = out.data();
    EXPECT_EQ(activate_fmaps_launch(&g.rec, &L.layer), c.status) << c.what;
    EXPECT_EQ(L.out().shape[0], 0) << c.what;
    EXPECT_EQ(out.data()[0], 5.0f) << c.what;
    EXPECT_EQ(g.data[0], 3.0f) << c.what;  // not activated
  }
  EXPECT_EQ(activate_fmaps_launch(nullptr, nullptr), (int32_t)0x80000002);
}

TEST(RboxProposal, RandomHeadsStayInTheirBuffers) {
  std::mt19937 rng(5);
  std::normal_distribution<float> g(0.0f, 3.0f);
  // The largest capacity is N * S * O * H * W * d = 216, one record for every possible claim.
  for (const int64_t cap : {int64_t{1}, int64_t{7}, int64_t{2 * 2 * 3 * 3 * 3 * 2}}) {
    Head h(2, 2, 3, 2, 3, 3, 0.0f);
    for (float& v : h.data) v = g(rng);
    h.rec.conf_thresh = 0.1f;
    h.rec.out_capacity = cap;
    yolo_rig::Guarded out((size_t)cap * 8);
    yolo_rig::Layer L({yolo_rig::blob4(1, 3, 1, 1, CNN_DT_FLT32, nullptr),
                       yolo_rig::blob4(h.N, h.S * h.O * h.E(), h.H, h.W, CNN_DT_FLT32, h.data.data())});
    L.out().gpu_data = out.data();
    ASSERT_EQ(activate_fmaps_launch(&h.rec, &L.layer), 1);
    // Even a head with no detection reports one record, the prepared empty one.
    EXPECT_GE(L.out().shape[0], 1);
    EXPECT_LE(L.out().shape[0], cap);
  }
}

TEST(RboxProposal, LaunchFailureIsReported) {
  Head h(1, 1, 1, 1, 2, 2, 0.0f);
  h.rec.out_capacity = 4;
  yolo_rig::Guarded out(4 * 8);
  yolo_rig::Layer L({yolo_rig::blob4(1, 3, 1, 1, CNN_DT_FLT32, nullptr),
                     yolo_rig::blob4(1, h.E(), 2, 2, CNN_DT_FLT32, h.data.data())});
  L.out().gpu_data = out.data();
  // The injected code 9 is expected back as 0x86000000 + 9; stdout is captured around the failing
  // call to keep its log out of the test output.
  qdev::host_inject_launch_error(9);
  testing::internal::CaptureStdout();
  EXPECT_EQ(activate_fmaps_launch(&h.rec, &L.layer), (int32_t)0x86000009);
  testing::internal::GetCapturedStdout();
}

}  // namespace
