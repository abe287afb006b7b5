// Kind 2 end to end: a reconstruction net that reproduces a constant black
// image flags every planted spot, and nothing else (no tile seams).
#include <gtest/gtest.h>

#include <vector>

#include "testkit/flaw_runtime_rig.h"

namespace {

using namespace rt_test;

TEST(ProcessPatch, ConstantNetFlagsPlantedSpotsWithoutSeams) {
  const int32_t ps = 64;
  const Bytes buf = zrk_test::flaw_model_bytes(zrk_test::flaw_plain_model(
      zrk_test::cnn_flaw_pointwise_net(1, ps, ps, {{0.0f}}, {0.0f}), 2, ps, 1, 2));
  Model model(buf);
  ASSERT_EQ(model.status, 0);
  const int32_t W = 230, H = 150;
  Instance inst(create_param(model.handle, W, H));
  ASSERT_EQ(inst.status, 0) << "step " << inst.tr.step;
  std::vector<uint8_t> img((size_t)W * H, 0);
  // Spots across the tile grid, some on tile borders.
  const int32_t spots[][3] = {{5, 5, 3},    {31, 40, 4},   {63, 63, 5},
                              {120, 90, 6}, {224, 144, 5}, {97, 10, 2}};
  for (const auto& s : spots)
    for (int32_t y = std::max(0, s[1] - s[2]); y < std::min(H, s[1] + s[2]); ++y)
      for (int32_t x = std::max(0, s[0] - s[2]); x < std::min(W, s[0] + s[2]); ++x)
        img[(size_t)y * W + x] = (uint8_t)(150 + 10 * s[2]);
  ZRK_IMAGE image = gray(img, W, H);
  for (int32_t si : {1, 3}) {  // the sampling key has no effect on kind 2
    SCOPED_TRACE(si);
    ASSERT_EQ(inst.set(ZRKCNN_FLAW_KEY_SAMPLE_INTERVAL, si), 0);
    std::vector<uint8_t> out_buf((size_t)W * H, 0x42);
    ZRKCNN_FLAW_MASK_OUT out = {};
    out.mask.plane[0] = out_buf.data();
    ZRKCNN_FLAW_MASKED_IN in = {&image, {0, 0, W, H}, nullptr, 0};
    ASSERT_EQ(ZRKCNN_FLAW_Process(inst.h, 2, &in, sizeof(in), &out, sizeof(out), inst.tr.get()), 0)
        << "step " << inst.tr.step;
    EXPECT_EQ(out.valid, 1);
    EXPECT_EQ(out_buf, img);
  }
}

}  // namespace
