// Grid networks (kinds 0 and 1) end to end on the CPU twin.
#include <gtest/gtest.h>

#include <vector>

#include "zrkcnn/flaw/runtime/flaw_dispatch.h"
#include "testkit/flaw_runtime_rig.h"

namespace {

using namespace rt_test;

// The testkit's random flaw-style net with one class pair per window (the
// decoder's layout) and a pooling of stride 1, so the module's sampling scale
// sets the window step, in pixels, undivided.
Bytes grid_model(int32_t tm) {
  zrk_test::FlawNetShape s;
  s.c = 3;
  s.h = 64;
  s.w = 64;
  s.patch_size = 32;
  s.pool_stride = 1;
  s.cell = 1;
  const zrk_test::FlawNet net = zrk_test::cnn_flaw_net(s);
  return zrk_test::flaw_model_bytes(zrk_test::flaw_plain_model(net.model, tm, 32, 3, 2));
}

TEST(ProcessGrid, EveryModeAndIntervalGivesAMask) {
  for (int32_t tm : {0, 1}) {
    Model model(grid_model(tm));
    ASSERT_EQ(model.status, 0);
    const int32_t W = 96, H = 80;
    Instance inst(create_param(model.handle, W, H, 3));
    ASSERT_EQ(inst.status, 0) << "step " << inst.tr.step;
    std::vector<uint8_t> img = ramp(W, H, 3);
    ZRK_IMAGE image = gray(img, W, H);
    for (int32_t mode : {0, 1})
      for (int32_t si = 1; si <= 3; ++si) {
        SCOPED_TRACE(testing::Message() << "tm " << tm << " mode " << mode << " si " << si);
        ASSERT_EQ(inst.set(ZRKCNN_FLAW_KEY_ALG_RUN_MODE, mode), 0);
        ASSERT_EQ(inst.set(ZRKCNN_FLAW_KEY_SAMPLE_INTERVAL, si), 0);
        std::vector<uint8_t> out_buf((size_t)W * H, 0x11);
        ZRKCNN_FLAW_MASK_OUT out = {};
        out.mask.plane[0] = out_buf.data();
        ZRKCNN_FLAW_MASKED_IN in = {&image, {0, 0, W, H}, nullptr, 0};
        const int32_t r =
            ZRKCNN_FLAW_Process(inst.h, 2, &in, sizeof(in), &out, sizeof(out), inst.tr.get());
        EXPECT_EQ(r, 0) << "step " << inst.tr.step;
        EXPECT_EQ(out.valid, r == 0 ? 1 : 0);
      }
  }
}

// A runtime laid straight in areas of the query's sizes, the device area cut.
struct Laid : LaidRuntime {
  using LaidRuntime::LaidRuntime;
  ~Laid() {
    if (status == 0) {
      ZRKCNN_FLAW_NetRelease(nullptr, rt->inst_a);
      ZRKCNN_FLAW_NetRelease(nullptr, rt->inst_b);
    }
  }
  std::vector<uint8_t> run(const ZRKCNN_FLAW_STAGE_IN& in, int32_t si, int32_t mode, Trace& tr) {
    ZRKCNN_FLAW_RT_KEY_LIST keys = {};
    keys.count = 2;
    keys.pairs[0] = {1, si};
    keys.pairs[1] = {2, mode};
    EXPECT_EQ(ZRKCNN_FLAW_RuntimeSetConfig(rt, 2, &keys, sizeof(keys), tr.get()), 0);
    return stage_plane(rt, in, tr);
  }
};

// Runtimes cut into strips by their device budget give the one-strip bytes:
// the strips overlap by the border margin, which covers the net's reach, and
// start on the net's sampling grid (at stride 1 the net samples every second
// row, so an odd strip step would shift the later strips by a row). FastMode
// is checked where it runs the whole strip (stride 1); its coarse regions are
// found per strip.
TEST(ProcessGrid, StripsGiveTheBytesOfOneStrip) {
  Model model(grid_model(0));
  ASSERT_EQ(model.status, 0);
  const int32_t W = 96, H = 420;
  ZRKCNN_FLAW_RT_CREATE inner = {(uint32_t)W, H, 1ull << 30, &g_context,
                                 (ZRKCNN_FLAW_MODEL*)model.handle};
  Trace tr;
  ZRKCNN_FLAW_MEM_TAB plan[3] = {};
  ASSERT_EQ(ZRKCNN_FLAW_RuntimeMemSize(&inner, plan, tr.get()), 0);
  ZRKCNN_FLAW_RUNTIME scratch = {};
  ZRKCNN_FLAW_InitRuntime(&inner, &scratch);
  const int32_t m = ZRKCNN_FLAW_BorderMargin(scratch.ps);
  std::vector<uint8_t> img = ramp(W, H, 11);
  ZRKCNN_FLAW_STAGE_IN in = {};
  in.image = gray(img, W, H);
  Laid one(inner, plan, plan[2].size, tr);
  ASSERT_EQ(one.status, 0);
  EXPECT_EQ(one.rt->strip_height, H);
  {
    Laid two(inner, plan, plan[2].size, tr);
    for (int32_t si : {1, 2}) {
      const std::vector<uint8_t> a = one.run(in, si, 0, tr), b = two.run(in, si, 0, tr);
      EXPECT_EQ(a, b) << "same plan, si " << si;
      EXPECT_EQ(a, one.run(in, si, 0, tr)) << "again, si " << si;
    }
  }
  struct Case {
    int32_t mode, si;
  };
  const Case cases[] = {{0, 1}, {0, 2}, {0, 3}, {1, 1}};
  std::vector<std::vector<uint8_t>> ref;
  for (const Case& c : cases) ref.push_back(one.run(in, c.si, c.mode, tr));
  // Odd and even strip heights, two and several strips.
  for (int32_t rows : {3 * m + 11, 3 * m + 90}) {
    scratch.work_height = scratch.ps + rows;
    uint64_t need = 0;
    ASSERT_EQ(ZRKCNN_FLAW_DeviceSize(&scratch, &need, tr.get()), 0);
    Laid cut(inner, plan, (need + 127) & ~(uint64_t)127, tr);
    ASSERT_EQ(cut.status, 0) << "step " << tr.step;
    EXPECT_GE(cut.rt->strip_height, rows);
    EXPECT_LT(cut.rt->strip_height, H);
    for (size_t k = 0; k < ref.size(); ++k) {
      const Case& c = cases[k];
      SCOPED_TRACE(testing::Message() << rows << " rows, mode " << c.mode << ", si " << c.si);
      const std::vector<uint8_t>& a = ref[k];
      const std::vector<uint8_t> b = cut.run(in, c.si, c.mode, tr);
      EXPECT_EQ(one.run(in, c.si, c.mode, tr), a) << "the first runtime after another was created";
      ASSERT_FALSE(a.empty());
      ASSERT_EQ(a.size(), b.size());
      const size_t pitch = (size_t)W >> (c.si - 1);
      size_t i = 0;
      while (i < a.size() && a[i] == b[i]) ++i;
      EXPECT_EQ(i, a.size()) << "first difference at row " << i / pitch << " column "
                             << i % pitch << " (strip height " << cut.rt->strip_height << ")";
    }
  }
}

// FastMode's coarse-to-fine path with strips: flaws that lie inside one
// strip's own rows (away from the overlaps) give the one-strip bytes, the
// coarse maps of the strips sampling the same cells as the whole image's.
TEST(ProcessGrid, FastModeStripsGiveTheBytesOfOneStripAwayFromTheJoins) {
  Model model(zrk_test::flaw_model_bytes(
      zrk_test::flaw_plain_model(zrk_test::cnn_flaw_grid_net(3, 64, 64, 32), 0, 32, 3, 2)));
  ASSERT_EQ(model.status, 0);
  const int32_t W = 320, H = 600;
  ZRKCNN_FLAW_RT_CREATE inner = {(uint32_t)W, H, 1ull << 30, &g_context,
                                 (ZRKCNN_FLAW_MODEL*)model.handle};
  Trace tr;
  ZRKCNN_FLAW_MEM_TAB plan[3] = {};
  ASSERT_EQ(ZRKCNN_FLAW_RuntimeMemSize(&inner, plan, tr.get()), 0);
  ZRKCNN_FLAW_RUNTIME scratch = {};
  ZRKCNN_FLAW_InitRuntime(&inner, &scratch);
  const int32_t m = ZRKCNN_FLAW_BorderMargin(scratch.ps);
  ASSERT_EQ(m, 64);
  // Strips of 282 rows take rows [0, 152), [152, 304), [304, 456), [456, 600)
  // and cover [0, 216), [88, 368), [240, 520), [392, 600): bright bars in
  // rows of strip 0 only and of strip 2 only (both get a fine pass), a dim
  // one, settled from the coarse map, in rows of strip 1 only.
  std::vector<uint8_t> img((size_t)W * H, 0);
  auto bar = [&](int32_t y, int32_t x0, int32_t x1, uint8_t v) {
    for (int32_t r = y; r < y + 12; ++r)
      for (int32_t x = x0; x < x1; ++x) img[(size_t)r * W + x] = v;
  };
  bar(70, 130, 190, 255);
  bar(374, 130, 190, 255);
  bar(222, 130, 170, 150);
  ZRKCNN_FLAW_STAGE_IN in = {};
  in.image = gray(img, W, H);
  Laid one(inner, plan, plan[2].size, tr);
  ASSERT_EQ(one.status, 0);
  scratch.work_height = scratch.ps + 3 * m + 90;
  uint64_t need = 0;
  ASSERT_EQ(ZRKCNN_FLAW_DeviceSize(&scratch, &need, tr.get()), 0);
  Laid cut(inner, plan, (need + 127) & ~(uint64_t)127, tr);
  ASSERT_EQ(cut.status, 0) << "step " << tr.step;
  ASSERT_EQ(cut.rt->strip_height, 3 * m + 90);
  for (int32_t si : {2, 3}) {
    SCOPED_TRACE(testing::Message() << "si " << si);
    const std::vector<uint8_t> a = one.run(in, si, 1, tr), b = cut.run(in, si, 1, tr);
    ASSERT_EQ(a.size(), b.size());
    const size_t pitch = (size_t)W >> (si - 1);
    int flagged = 0;
    for (uint8_t v : a) flagged += v >= 128;
    EXPECT_GT(flagged, 0);
    size_t i = 0;
    while (i < a.size() && a[i] == b[i]) ++i;
    EXPECT_EQ(i, a.size()) << "first difference at row " << i / pitch << " column " << i % pitch;
  }
}

}  // namespace
