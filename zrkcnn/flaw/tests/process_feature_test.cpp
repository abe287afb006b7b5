// Kind 3 end to end: a feature net compared with the bank built from its own
// reference image scores that image evenly and an altered patch higher.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "zrkcnn/flaw/runtime/flaw_dispatch.h"
#include "testkit/flaw_runtime_rig.h"

namespace {

using namespace rt_test;

TEST(ProcessFeature, AlteredPatchScoresHigherThanTheReference) {
  zrk_test::FlawFeature f;
  f.gtype = 0;
  f.gn = 1;
  f.gh = 64;
  f.gw = 64;
  f.ch = 3;
  f.ds = 1;
  f.fc = 4;
  const std::vector<std::vector<float>> w = {
      {0.01f, 0.0f, 0.0f}, {0.0f, 0.01f, 0.0f}, {0.0f, 0.0f, 0.01f}, {0.004f, -0.003f, 0.002f}};
  const zrk_test::CnnModel net =
      zrk_test::cnn_flaw_pointwise_net(3, f.gh, f.gw, w, {0.5f, -0.2f, 0.3f, 1.0f});
  Model model(zrk_test::flaw_model_bytes(zrk_test::flaw_feature_model(net, f)));
  ASSERT_EQ(model.status, 0);
  const ZRKCNN_FLAW_MODEL* m = (const ZRKCNN_FLAW_MODEL*)model.handle;
  ASSERT_NE(m->desc.ref_images, nullptr);
  Instance inst(create_param(model.handle, 64, 64, 3));
  ASSERT_EQ(inst.status, 0) << "step " << inst.tr.step;
  std::vector<uint8_t> img(m->desc.ref_images, m->desc.ref_images + 3 * 64 * 64);
  auto scores = [&](std::vector<uint8_t>& planes) {
    ZRKCNN_FLAW_CLASS_IN in = {};
    in.image = planar(planes, 64, 64);
    in.roi = {0, 0, 64, 64};
    in.class_table[1] = 255;
    std::vector<uint8_t> map(64 * 64);
    ZRKCNN_FLAW_CLASS_OUT out = {};
    out.class_map.plane[0] = map.data();
    EXPECT_EQ(ZRKCNN_FLAW_Process(inst.h, 3, &in, sizeof(in), &out, sizeof(out), inst.tr.get()), 0)
        << "step " << inst.tr.step;
    EXPECT_EQ(out.planes, 1);
    EXPECT_EQ(out.scores.width, 64);
    EXPECT_EQ(out.scores.height, 64);
    return out.scores.plane[0]
               ? std::vector<uint8_t>(out.scores.plane[0], out.scores.plane[0] + 64 * 64)
               : std::vector<uint8_t>();
  };
  const std::vector<uint8_t> ref = scores(img);
  ASSERT_EQ(ref.size(), 64u * 64u);
  for (uint8_t v : ref) ASSERT_EQ(v, ref[0]);  // every position matches its bank entry
  // Alter a patch: its features turn away from the bank's.
  for (int c = 0; c < 3; ++c)
    for (int y = 20; y < 30; ++y)
      for (int x = 40; x < 50; ++x)
        img[(size_t)c * 4096 + y * 64 + x] = (uint8_t)(c == 0 ? 255 : 0);
  const std::vector<uint8_t> alt = scores(img);
  ASSERT_EQ(alt.size(), ref.size());
  int inside_higher = 0;
  for (int y = 20; y < 30; ++y)
    for (int x = 40; x < 50; ++x) inside_higher += alt[y * 64 + x] > ref[y * 64 + x];
  EXPECT_GT(inside_higher, 50);
  EXPECT_EQ(alt[5 * 64 + 5], ref[5 * 64 + 5]);
}

// A net whose features are the same everywhere matches every bank entry at
// every position: S = E and the flaw probability is 1 / (1 + e^(2 beta E)).
void expect_logistic_of_bank_sum(int32_t gn, const char* scale) {
  SCOPED_TRACE(testing::Message() << "gn " << gn << " scale " << scale);
  zrk_test::FlawFeature f;
  f.gtype = 0;
  f.gn = gn;
  f.gh = f.gw = 64;
  f.ch = 3;
  f.ds = 1;
  f.fc = 4;
  f.scale = scale;
  const std::vector<std::vector<float>> zero(4, std::vector<float>(3, 0.0f));
  const zrk_test::CnnModel net =
      zrk_test::cnn_flaw_pointwise_net(3, f.gh, f.gw, zero, {0.5f, -0.2f, 0.3f, 1.0f});
  Model model(zrk_test::flaw_model_bytes(zrk_test::flaw_feature_model(net, f)));
  ASSERT_EQ(model.status, 0);
  Instance inst(create_param(model.handle, 64, 64, 3));
  ASSERT_EQ(inst.status, 0) << "step " << inst.tr.step;
  std::vector<uint8_t> img = ramp(64 * 3, 64, 3);
  ZRKCNN_FLAW_CLASS_IN in = {};
  in.image = planar(img, 64, 64);
  in.roi = {0, 0, 64, 64};
  in.class_table[1] = 255;
  std::vector<uint8_t> map(64 * 64);
  ZRKCNN_FLAW_CLASS_OUT out = {};
  out.class_map.plane[0] = map.data();
  ASSERT_EQ(ZRKCNN_FLAW_Process(inst.h, 3, &in, sizeof(in), &out, sizeof(out), inst.tr.get()), 0)
      << "step " << inst.tr.step;
  ASSERT_EQ(out.planes, 1);
  ASSERT_NE(out.scores.plane[0], nullptr);
  const float beta = std::strtof(scale, nullptr), e = std::exp(-2.0f * beta * (float)gn);
  const int want = (int)(255.0f * (e / (1.0f + e)));
  for (int i = 0; i < 64 * 64; ++i) ASSERT_EQ(out.scores.plane[0][i], want) << "pixel " << i;
}

TEST(ProcessFeature, MatchingFeaturesScoreTheLogisticOfTheBankSum) {
  for (const char* scale : {"0.5", "0.1", "1.25"}) expect_logistic_of_bank_sum(1, scale);
}

// Entries are stored at the planned bank grid (fc x fh' x fw' floats apart,
// fh' = strip height / ds + 1), which can be larger than the network output;
// reading them at the output's size compared every entry after the first
// against shifted planes.
TEST(ProcessFeature, EveryBankEntryCountsInTheSum) {
  expect_logistic_of_bank_sum(2, "0.5");
  expect_logistic_of_bank_sum(3, "0.15");
}

// The stored bank (gtype 1) is copied into the runtime's bank entry by entry;
// with one strip the network's own class planes are the scores.
TEST(ProcessFeature, StoredBankIsCopiedAndOneStripScoresAreTheNets) {
  zrk_test::FlawFeature f;
  f.gtype = 1;
  f.gn = 2;
  f.gh = 56;
  f.gw = 64;
  f.ch = 3;
  f.ds = 1;
  f.fc = 3;
  f.cln = 3;
  const std::vector<std::vector<float>> w = {
      {0.0f, 0.0f, 0.0f}, {0.002f, 0.001f, 0.0f}, {0.0f, 0.0f, 0.003f}};
  const zrk_test::CnnModel net =
      zrk_test::cnn_flaw_pointwise_net(3, f.gh, f.gw, w, {0.0f, 0.1f, 0.05f});
  const zrk_test::FlawModel fm = zrk_test::flaw_feature_model(net, f);
  Model model(zrk_test::flaw_model_bytes(fm));
  ASSERT_EQ(model.status, 0);
  Instance inst(create_param(model.handle, f.gw, f.gh, 3));
  ASSERT_EQ(inst.status, 0) << "step " << inst.tr.step;
  const ZRKCNN_FLAW_RUNTIME* rt = inst.runtime();
  ASSERT_EQ(rt->desc.strip_count, 1);
  ASSERT_EQ(rt->bank.data, rt->bank_data);
  const int64_t grid = (int64_t)f.gh * f.gw, t = (int64_t)rt->bank.fh * rt->bank.fw;
  for (int32_t j = 0; j < f.gn; ++j)
    for (int32_t k = 0; k < f.cln; ++k)
      for (int32_t l = 0; l < f.fc; ++l)
        for (int64_t p = 0; p < grid; p += 97)
          ASSERT_EQ(rt->bank.data[(j * f.cln + k) * f.fc * t + l * grid + p],
                    fm.bank[((size_t)(j * f.cln + k) * f.fc + l) * grid + p]);
  std::vector<uint8_t> img = ramp(f.gw * 3, f.gh, 4);
  ZRKCNN_FLAW_CLASS_IN in = {};
  in.image = planar(img, f.gw, f.gh);
  in.roi = {0, 0, f.gw, f.gh};
  std::vector<uint8_t> map((size_t)f.gw * f.gh);
  ZRKCNN_FLAW_CLASS_OUT out = {};
  out.class_map.plane[0] = map.data();
  ASSERT_EQ(ZRKCNN_FLAW_Process(inst.h, 3, &in, sizeof(in), &out, sizeof(out), inst.tr.get()), 0)
      << "step " << inst.tr.step;
  ASSERT_EQ(out.planes, 2);
  for (int32_t i = 0; i < f.gw * f.gh; i += 13) {
    const uint8_t* px = img.data() + i;
    // The strip copy hands the planes to the network last first.
    const float p1 = 0.002f * px[2 * grid] + 0.001f * px[grid] + 0.1f;
    const float p2 = 0.003f * px[0] + 0.05f;
    EXPECT_NEAR(out.scores.plane[0][i], (int)(p1 * 255.0f), 1) << i;
    EXPECT_NEAR(out.scores.plane[0][grid + i], (int)(p2 * 255.0f), 1) << i;
  }
}

// A kind-3 runtime laid straight in guard buffers, its device limit cut to
// the need of a strip `rows` high, so that the planner splits the image.
struct CutRuntime {
  std::vector<std::unique_ptr<zrk_test::GuardBuffer>> areas;
  ZRKCNN_FLAW_RUNTIME* rt = nullptr;
  int32_t status = -1;
  Trace tr;
  CutRuntime(void* model, int32_t W, int32_t H, int32_t rows) {
    ZRKCNN_FLAW_RT_CREATE inner = {(uint32_t)W, H, 1ull << 30, &g_context,
                                   (ZRKCNN_FLAW_MODEL*)model};
    ZRKCNN_FLAW_RUNTIME scratch = {};
    ZRKCNN_FLAW_InitRuntime(&inner, &scratch);
    // The feature net's request of a strip `rows` high among two.
    scratch.work_height = rows;
    scratch.desc.strip_count = 2;
    scratch.desc.strip_step = rows - 2 * scratch.desc.margin;
    scratch.desc.strip_width = W;
    uint64_t need = 0;
    status = ZRKCNN_FLAW_DeviceSize(&scratch, &need, tr.get());
    if (status != 0) return;
    ZRKCNN_FLAW_MEM_TAB plan[3] = {};
    status = ZRKCNN_FLAW_RuntimeMemSize(&inner, plan, tr.get());
    if (status != 0) return;
    // The host areas of the one-strip plan, doubled for the bank of more strips.
    plan[0].size *= 2;
    plan[1].size *= 2;
    plan[2].size = (need + 127) & ~(uint64_t)127;
    for (int i = 0; i < 3; ++i) {
      areas.push_back(std::make_unique<zrk_test::GuardBuffer>(plan[i].size, 128));
      plan[i].base = areas.back()->data();
    }
    status = ZRKCNN_FLAW_RuntimeCreate(&inner, plan, &rt, tr.get());
  }
  ~CutRuntime() {
    if (status == 0) ZRKCNN_FLAW_NetRelease(nullptr, rt->inst_c);
  }
  // The flaw plane of a planar image.
  std::vector<uint8_t> run(std::vector<uint8_t>& planes, int32_t W, int32_t H) {
    ZRKCNN_FLAW_STAGE_IN in = {};
    in.image = planar(planes, W, H);
    return stage_plane(rt, in, tr);
  }
};

// A device limit below the whole image's need cuts the reference height into
// strips of a doubling count; each trial sizes the feature net for its own
// strips (margins included), so the count stops where the strip fits.
TEST(ProcessFeature, DeviceLimitCutsTheImageIntoStrips) {
  zrk_test::FlawFeature f;
  f.gh = 1024;
  f.gw = 64;
  f.ch = 3;
  f.ds = 1;
  f.fc = 2;
  const std::vector<std::vector<float>> w = {{0.01f, 0.0f, 0.0f}, {0.0f, 0.01f, 0.0f}};
  const zrk_test::CnnModel net = zrk_test::cnn_flaw_pointwise_net(3, 64, 64, w, {0.5f, 1.0f});
  Model model(zrk_test::flaw_model_bytes(zrk_test::flaw_feature_model(net, f)));
  ASSERT_EQ(model.status, 0);
  struct Case {
    int32_t rows, strips;
  };
  for (const Case& c : {Case{768, 2}, Case{512, 4}}) {
    SCOPED_TRACE(testing::Message() << c.rows << " rows");
    CutRuntime cut(model.handle, f.gw, f.gh, c.rows);
    ASSERT_EQ(cut.status, 0) << "step " << cut.tr.step;
    EXPECT_EQ(cut.rt->desc.strip_count, c.strips);
    EXPECT_EQ(cut.rt->strip_height, c.rows);
    EXPECT_EQ(cut.rt->desc.strip_step, c.rows - 2 * 128);
    EXPECT_EQ(cut.rt->bank.entries, c.strips);
  }
}

// A stored bank (gtype 1) is compared only when the image is cut into strips,
// and its class-1 entries lie one planned bank grid apart. Class 0 holds the net's features of the reference image,
// class 1 their negation: the reference should score 1 / (1 + e^(2 beta))
// everywhere, an altered patch higher.
TEST(ProcessFeature, StoredBankScoresTheReferenceAndFlagsAnAlteredPatch) {
  zrk_test::FlawFeature f;
  f.gtype = 1;
  f.gn = 1;
  f.gh = 1024;
  f.gw = 64;
  f.ch = 3;
  f.ds = 1;
  f.fc = 4;
  f.cln = 2;
  const std::vector<std::vector<float>> w = {
      {0.01f, 0.0f, 0.0f}, {0.0f, 0.01f, 0.0f}, {0.0f, 0.0f, 0.01f}, {0.004f, -0.003f, 0.002f}};
  const std::vector<float> b = {0.5f, -0.2f, 0.3f, 1.0f};
  // Cut into strips the bank is compared with the fourth layer from the end:
  // three 1 x 1 layers follow the features.
  zrk_test::CnnModel net = zrk_test::cnn_flaw_pointwise_net(3, 64, 64, w, b);
  for (int i = 0; i < 3; ++i) {
    zrk_test::CnnLayer l = net.layers.back();
    l.name = l.tops[0] = "head" + std::to_string(i);
    l.bottoms = {net.layers.back().tops[0]};
    std::vector<float> eye(16, 0.0f);
    for (int k = 0; k < 4; ++k) eye[k * 5] = 1.0f;
    l.blobs = {{{4, 4, 1, 1}, eye}, {{4, 1, 1, 1}, std::vector<float>(4, 0.0f)}};
    net.layers.push_back(l);
  }
  zrk_test::FlawModel fm = zrk_test::flaw_feature_model(net, f);
  const int64_t grid = (int64_t)f.gh * f.gw;
  std::vector<uint8_t> img = ramp(f.gw * 3, f.gh, 8);
  ASSERT_EQ(fm.bank.size(), (size_t)(2 * 4 * grid));
  for (int32_t l = 0; l < 4; ++l)
    for (int64_t p = 0; p < grid; ++p) {
      // The strip copy hands the planes to the network last first.
      float v = b[l];
      for (int32_t c = 0; c < 3; ++c) v += w[l][c] * img[(size_t)(2 - c) * grid + p];
      fm.bank[(size_t)l * grid + p] = v;
      fm.bank[(size_t)(4 + l) * grid + p] = -v;
    }
  Model model(zrk_test::flaw_model_bytes(fm));
  ASSERT_EQ(model.status, 0);
  CutRuntime cut(model.handle, f.gw, f.gh, 768);
  ASSERT_EQ(cut.status, 0) << "step " << cut.tr.step;
  ASSERT_GT(cut.rt->desc.strip_count, 1);
  const std::vector<uint8_t> ref = cut.run(img, f.gw, f.gh);
  ASSERT_EQ(ref.size(), (size_t)grid);
  const float beta = 0.5f, e = std::exp(-2.0f * beta);
  const int want = (int)(255.0f * (e / (1.0f + e)));
  int64_t off = 0;
  for (int64_t p = 0; p < grid; ++p) off += ref[p] != want;
  EXPECT_EQ(off, 0) << "pixels off the reference score";
  for (int c = 0; c < 3; ++c)
    for (int y = 500; y < 520; ++y)
      for (int x = 20; x < 40; ++x)
        img[(size_t)c * grid + y * f.gw + x] = (uint8_t)(c == 0 ? 255 : 0);
  const std::vector<uint8_t> alt = cut.run(img, f.gw, f.gh);
  ASSERT_EQ(alt.size(), ref.size());
  // Where the ramp already held the planted colour the pixel cannot change.
  int higher = 0;
  for (int y = 500; y < 520; ++y)
    for (int x = 20; x < 40; ++x) {
      EXPECT_GE(alt[y * f.gw + x], ref[y * f.gw + x]) << y << ", " << x;
      higher += alt[y * f.gw + x] > ref[y * f.gw + x];
    }
  EXPECT_GE(higher, 380);
  EXPECT_EQ(alt[100 * f.gw + 5], ref[100 * f.gw + 5]);
}

}  // namespace
