// The attribute proposal forward on the host back end: planted boxes come
// back from inverted deltas with their attributes, the confidence filter
// keeps order, the empty result is one marker record, and malformed inputs
// are refused with the output untouched.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "libcnn/layers_cuda/rpn_attribute_proposal_layer_cuda.h"

namespace {

// Each anchor is x1, y1, x2, y2 with the far corner included, so the first is 16 x 16 and the
// second, -8 .. 23 by -4 .. 19, is 32 x 24. The unequal sizes and offsets make a mix-up of the two
// anchors show in the decoded boxes.
const float kAnchors[] = {0, 0, 15, 15, -8, -4, 23, 19};

void set_blob(cnn_blob* b, int n, int c, int h, int w, void* host, void* dev) {
  std::memset(b, 0, sizeof(*b));
  b->ndims = 4;
  b->shape[0] = n, b->shape[1] = c, b->shape[2] = h, b->shape[3] = w;
  b->type = CNN_DT_FLT32;
  b->host_data = host;
  b->gpu_data = dev;
}

// N images of A = 2 anchors on H x W cells; k attributes per anchor.
struct Rig {
  int N = 2, A = 2, H = 3, W = 4, k = 1, C0 = 2;
  cnn_rpn_attr_params params{};
  // The state keeps the address of params in this same object, and run() stores addresses of in[]
  // in the layer, so a copied Rig would still refer to the original.
  cnn_rpn_attr_state state{&params};
  std::vector<float> scores, deltas, attrs, info{60, 70, 1.0f}, out_host, out_dev;
  cnn_blob in[4];
  cnn_layer layer{};

  // Boxes per image: 2 * 3 * 4 = 24 with the defaults, and P() = 12 cells per plane.
  int64_t n() const { return (int64_t)A * H * W; }
  int64_t P() const { return (int64_t)H * W; }

  explicit Rig(int k_, int C0_) : k(k_), C0(C0_) {
    params.stride_w = 16, params.stride_h = 20;
    params.min_width = params.min_height = 4;
    params.anchor_count = A;
    params.conf_thresh = 0.3f;
    for (int i = 0; i < 4; ++i) params.target_stds[i] = i < 2 ? 0.1f : 0.2f;
    // Only the x centre has a mean. A zero delta therefore still moves a box by 0.05 anchor
    // widths, 0.8 pixels for the first anchor.
    params.target_means[0] = 0.05f;
    params.anchors = kAnchors;
    scores.assign((size_t)N * C0 * P(), 0.0f);
    deltas.assign((size_t)N * 4 * A * P(), 0.0f);
    attrs.assign((size_t)N * A * k * P(), 0.0f);
    // Each attribute holds its own index, so a value read back tells exactly which cell it was
    // taken from.
    for (size_t i = 0; i < attrs.size(); ++i) attrs[i] = (float)i;
    // 39 floats are 7 fixed values plus 32 attributes, the widest record. The fill of -5 shows
    // later whether anything was written.
    out_host.assign((size_t)N * n() * 39, -5.0f);
    out_dev.assign(out_host.size(), -5.0f);
  }

  // Image b, anchor box idx decodes to (x1, y1, x2, y2) with the far corner
  // one less than the centre plus half the size.
  void plant(int b, int64_t idx, float x1, float y1, float x2, float y2, float score) {
    // The box index runs over x first, then y, then the anchor. Index 17 gives x = 1, y = 1, a = 1
    // on the 4 x 3 map with 12 cells per plane.
    const int64_t x = idx % W, y = (idx / W) % H, a = idx / P();
    const float* p = kAnchors + 4 * a;
    const double ax1 = x * params.stride_w + p[0], ay1 = y * params.stride_h + p[1];
    const double aw = p[2] - p[0] + 1.0, ah = p[3] - p[1] + 1.0;
    // Sizes count both end pixels, so x from 3 to 30 is 28 wide. The anchor sizes above use the
    // same rule; mixing the two conventions would shift the far corner by a pixel.
    const double pw = x2 - x1 + 1.0, ph = y2 - y1 + 1.0;
    const double raw[4] = {(x1 + 0.5 * pw - (ax1 + 0.5 * aw)) / aw,
                           (y1 + 0.5 * ph - (ay1 + 0.5 * ah)) / ah, std::log(pw / aw),
                           std::log(ph / ah)};
    for (int j = 0; j < 4; ++j)
      deltas[(size_t)(4 * (b * n() + a * P()) + y * W + x + j * P())] =
          (float)((raw[j] - params.target_means[j]) / params.target_stds[j]);
    // When input 0 has more than A channels, the scores start after the first A planes. With C0 =
    // 4, image 1 and index 2 this is 48 + 24 + 2 = 74.
    scores[(size_t)(b * C0 * P() + (C0 != A ? n() : 0) + idx)] = score;
  }

  // Only the image info is passed through host memory; the other inputs have just a device
  // pointer. The output shape is set back to full capacity on each run because the launch
  // overwrites it with the record count and width.
  int32_t run() {
    set_blob(&in[0], N, C0, H, W, nullptr, scores.data());
    set_blob(&in[1], N, 4 * A, H, W, nullptr, deltas.data());
    set_blob(&in[2], 1, 3, 1, 1, info.data(), nullptr);
    set_blob(&in[3], N, A * k, H, W, nullptr, attrs.data());
    layer.input_blobs_num = 4;
    for (int i = 0; i < 4; ++i) layer.input_blobs[i] = &in[i];
    layer.output_blobs_num = 1;
    set_blob(&layer.output_blobs[0], (int)(N * n()), 39, 1, 1, out_host.data(), out_dev.data());
    return AnchorsToAttributeProposals_launch(&layer, &state);
  }
};

TEST(RpnAttributeProposals, PlantedBoxesComeBackInOrderWithAttributes) {
  for (const int k : {1, 2}) {
    SCOPED_TRACE(testing::Message() << "k " << k);
    Rig rig(k, 2 * k);  // k = 2: the first A channels of input 0 are skipped
    rig.plant(0, 5, 3, 4, 30, 40, 0.9f);
    rig.plant(0, 17, 20, 10, 50, 55, 0.3f);  // equal to conf_thresh: dropped
    rig.plant(1, 2, 1, 2, 25, 30, 0.5f);
    // The zeroed score then fails the 0.3 threshold, so this box disappears in the filter instead
    // of coming back as a record with score 0.
    rig.plant(1, 20, 40, 5, 42, 50, 0.8f);  // 3 wide: below min_width, score 0
    rig.plant(1, 23, 10, 12, 60, 58, 0.7f);
    ASSERT_EQ(rig.run(), CNN_STATUS_OK);
    const cnn_blob& out = rig.layer.output_blobs[0];
    ASSERT_EQ(out.shape[0], 3);
    ASSERT_EQ(out.shape[1], k + 7);
    // Records are expected by image and then by box index, not by score: in image 1 the 0.5 box
    // comes before the 0.7 box.
    struct Want {
      int b;
      int64_t idx;
      float x1, y1, x2, y2, score;
    } want[] = {
        {0, 5, 3, 4, 30, 40, 0.9f}, {1, 2, 1, 2, 25, 30, 0.5f}, {1, 23, 10, 12, 60, 58, 0.7f}};
    for (int r = 0; r < 3; ++r) {
      // Records are packed k + 7 floats apart, not at the capacity width of 39.
      const float* o = &rig.out_host[(size_t)r * (k + 7)];
      const Want& w = want[r];
      EXPECT_EQ(o[0], (float)w.b) << r;
      EXPECT_NEAR(o[1], w.x1, 2e-3f) << r;
      EXPECT_NEAR(o[2], w.y1, 2e-3f) << r;
      EXPECT_NEAR(o[3], w.x2, 2e-3f) << r;
      EXPECT_NEAR(o[4], w.y2, 2e-3f) << r;
      EXPECT_EQ(o[5], w.score) << r;
      EXPECT_EQ(o[6], 0.0f) << r;
      // Attribute plane a * k + j belongs to anchor a. For image 1, index 23, k = 2 and j = 1:
      // plane 3 starts at 36, the image at 48 and the cell is 11, so the value is 95, the last
      // one.
      const int64_t x = w.idx % rig.W, y = (w.idx / rig.W) % rig.H, a = w.idx / rig.P();
      for (int j = 0; j < k; ++j)
        EXPECT_EQ(o[7 + j],
                  rig.attrs[(size_t)((a * k + j) * rig.P() + w.b * rig.n() * k + y * rig.W + x)])
            << r << " " << j;
    }
    // The device copy holds the kept records too.
    EXPECT_EQ(std::memcmp(rig.out_dev.data(), rig.out_host.data(), 3 * (k + 7) * 4), 0);
  }
}

// Clipping with the far corner less one, and the cap on the size deltas.
TEST(RpnAttributeProposals, ClipsAndCapsSizeDeltas) {
  Rig rig(1, 2);
  rig.info = {60, 70, 1.0f};
  // This box is 210 wide, a size delta of log(210 / 16) = 2.57. That lies below the cap, so the
  // far corner of 69 comes from clipping alone.
  rig.plant(0, 0, -9, -3, 200, 20, 0.9f);
  // A width delta of 10 decodes as 4.1351666: a box 16 exp(4.1351666) wide.
  const int64_t idx = 1;
  // Plane 2 of anchor 0 is the width delta. Dividing by the std 0.2 stores 50, which decodes back
  // to 10.
  rig.deltas[(size_t)(2 * rig.P() + idx)] = (10.0f - 0.0f) / 0.2f;
  rig.scores[(size_t)idx] = 0.8f;
  ASSERT_EQ(rig.run(), CNN_STATUS_OK);
  ASSERT_EQ(rig.layer.output_blobs[0].shape[0], 2);
  const float* o = rig.out_host.data();
  EXPECT_NEAR(o[1], 0.0f, 1e-4f);
  EXPECT_NEAR(o[2], 0.0f, 1e-4f);
  EXPECT_NEAR(o[3], 69.0f, 1e-4f);  // clipped to img_w - 1
  EXPECT_NEAR(o[4], 20.0f, 2e-3f);
  const float* q = o + 8;
  // Cell 1 starts at 16, half the anchor adds 8 and the x mean adds 0.8, so the centre is 24.8.
  // The half width is about 500, which puts both corners beyond the image, at 0 and 69 after
  // clipping.
  const double cx = 16.0 + 8.0 + 0.05 * 16.0, half = 8.0 * std::exp((double)4.1351666f);
  EXPECT_NEAR(q[1], std::max(0.0, cx - half), 1e-2);
  EXPECT_NEAR(q[3], std::min(69.0, cx + half - 1.0), 1e-2);
}

TEST(RpnAttributeProposals, NothingKeptGivesOneMarkerRecord) {
  Rig rig(2, 4);
  // All scores are still 0, below the threshold. The marker counts as one record, and its seventh
  // value is -1 where a kept record has 0.
  ASSERT_EQ(rig.run(), CNN_STATUS_OK);
  const cnn_blob& out = rig.layer.output_blobs[0];
  EXPECT_EQ(out.shape[0], 1);
  EXPECT_EQ(out.shape[1], 9);
  EXPECT_EQ(std::vector<float>(rig.out_host.begin(), rig.out_host.begin() + 9),
            (std::vector<float>{0, 0, 0, 0, 0, 0, -1, 0, 0}));
  EXPECT_EQ(std::vector<float>(rig.out_dev.begin(), rig.out_dev.begin() + 9),
            (std::vector<float>{0, 0, 0, 0, 0, 0, -1, 0, 0}));
}

TEST(RpnAttributeProposals, RefusalsLeaveTheOutputUntouched) {
  struct Row {
    const char* what;
    void (*spoil)(Rig&);
    int32_t want;
  } rows[] = {
      {"fp16 input", [](Rig& r) { r.in[1].type = CNN_DT_FLT16; }, CNN_STATUS_NULL_PTR},
      {"more than 32 attributes", [](Rig& r) { r.in[0].shape[1] = 66 * r.A; },
       CNN_STATUS_NOT_SUPPORT},
      {"scores between A and 2A channels", [](Rig& r) { r.in[0].shape[1] = r.A + 1; },
       CNN_STATUS_MODEL_ERR},
      {"deltas not 4A channels", [](Rig& r) { r.in[1].shape[1] = 4 * r.A - 1; },
       CNN_STATUS_MODEL_ERR},
      {"attribute planes differ", [](Rig& r) { r.in[3].shape[3] = r.W + 1; }, CNN_STATUS_MODEL_ERR},
      {"output too small", [](Rig& r) { r.layer.output_blobs[0].shape[0] = 3; },
       CNN_STATUS_MODEL_ERR},
      {"no im_info", [](Rig& r) { r.in[2].host_data = nullptr; }, CNN_STATUS_NULL_PTR},
      {"three inputs", [](Rig& r) { r.layer.input_blobs_num = 3; }, CNN_STATUS_MODEL_ERR},
  };
  for (const Row& row : rows) {
    Rig rig(1, 2);
    rig.plant(0, 3, 3, 4, 30, 40, 0.9f);
    ASSERT_EQ(rig.run(), CNN_STATUS_OK);  // builds the records once
    std::fill(rig.out_host.begin(), rig.out_host.end(), -5.0f);
    std::fill(rig.out_dev.begin(), rig.out_dev.end(), -5.0f);
    // The first run shrank the output shape to its result. Without this reset a row could be
    // refused for its output size instead of for its own fault.
    rig.layer.output_blobs[0].shape[0] = (int)(rig.N * rig.n());
    rig.layer.output_blobs[0].shape[1] = 39;
    row.spoil(rig);
    // The launcher is called directly because run() would rebuild the blobs and undo what spoil
    // changed.
    EXPECT_EQ(AnchorsToAttributeProposals_launch(&rig.layer, &rig.state), row.want) << row.what;
    for (float v : rig.out_host) ASSERT_EQ(v, -5.0f) << row.what;
    for (float v : rig.out_dev) ASSERT_EQ(v, -5.0f) << row.what;
  }
  EXPECT_EQ(AnchorsToAttributeProposals_launch(nullptr, nullptr), CNN_STATUS_NULL_PTR);
}

}  // namespace
