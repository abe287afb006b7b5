// A flaw-style net (convolutions, sliding-window pooling and fully connected
// layers, a deconvolution) through the CNN_LIB_ calls, before and after the
// sliding-window layers are configured, against a double reference.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "interface_rig.h"
#include "testkit/cnn_flaw_net.h"

namespace cnn_iface_test {
namespace {

void expect_close(const std::vector<float>& got, const zrk_test::FlawNetOutput& want) {
  size_t count = 1;
  for (int32_t d : want.shape) count *= (size_t)d;
  ASSERT_EQ(got.size(), count);
  for (size_t i = 0; i < got.size(); ++i)
    ASSERT_NEAR(got[i], want.values[i], 1e-4 * (1.0 + std::fabs(want.values[i]))) << "at " << i;
}

struct Query {
  CNN_LIB_CONFIG cfg{};
  CNN_LIB_LAYER_INFO pool{}, fc{};
  explicit Query(int32_t request) {
    std::strcpy(pool.type, "ASI_Pooling");
    std::strcpy(fc.type, "ASI_InnerProduct");
    pool.scale[0] = fc.scale[0] = request;
    cfg.count = 2;
    cfg.items[0].kind = cfg.items[1].kind = CNN_LIB_CFG_LAYER_INFO;
    cfg.items[0].buf = &pool;
    cfg.items[1].buf = &fc;
    cfg.items[0].size = cfg.items[1].size = CNN_LIB_LAYER_INFO_SIZE;
  }
};

TEST(FlawNet, SlidingWindowConfigurationThroughCnnLib) {
  const zrk_test::FlawNetShape shape;
  const zrk_test::FlawNet net = zrk_test::cnn_flaw_net(shape);
  CnnLibRun run;
  ASSERT_EQ(run.open(zrk_test::cnn_plain_model(net.model)), 1);
  ASSERT_EQ(run.create(shape.c, shape.h, shape.w), 1);
  std::mt19937 g(7);
  std::vector<uint8_t> image((size_t)shape.c * shape.h * shape.w);
  for (uint8_t& v : image) v = (uint8_t)(g() & 0xFF);
  const std::vector<float> input(image.begin(), image.end());

  // All shifts of the pooling grid, every window of the fully connected layer.
  std::vector<float> got;
  ASSERT_EQ(run.process(shape.c, shape.h, shape.w, image.data(), &got), 1);
  expect_close(got, net.reference(input, 1, 1));

  // A scale of 4 is 2 behind the pooling layer (stride 2) and at it.
  Query q(4);
  ASSERT_EQ(CNN_LIB_GetConfig(run.net, &q.cfg, (int32_t)sizeof(q.cfg)), 1);
  ASSERT_EQ(q.pool.count, 1);
  EXPECT_EQ(q.pool.layer[0], 3);
  EXPECT_EQ(q.pool.scale[0], 2);
  EXPECT_EQ(q.pool.rows[0], 7);
  EXPECT_EQ(q.pool.cols[0], 6);
  EXPECT_EQ(q.pool.patch_size[0], shape.patch_size);
  EXPECT_EQ(q.pool.patch_size[1], shape.patch_size);
  ASSERT_EQ(q.fc.count, 1);
  EXPECT_EQ(q.fc.layer[0], 5);
  EXPECT_EQ(q.fc.scale[0], 2);
  EXPECT_EQ(q.fc.rows[0], 5);
  EXPECT_EQ(q.fc.cols[0], 4);
  EXPECT_EQ(q.fc.mode[0], 1);
  ASSERT_EQ(CNN_LIB_SetConfig(run.net, &q.cfg, (int32_t)sizeof(q.cfg)), 1);
  ASSERT_EQ(run.process(shape.c, shape.h, shape.w, image.data(), &got), 1);
  expect_close(got, net.reference(input, 2, 2));

  // A scale of 2 is 1 from the pooling layer on: all shifts again.
  Query back(2);
  ASSERT_EQ(CNN_LIB_GetConfig(run.net, &back.cfg, (int32_t)sizeof(back.cfg)), 1);
  EXPECT_EQ(back.pool.scale[0], 1);
  EXPECT_EQ(back.fc.scale[0], 1);
  ASSERT_EQ(CNN_LIB_SetConfig(run.net, &back.cfg, (int32_t)sizeof(back.cfg)), 1);
  ASSERT_EQ(run.process(shape.c, shape.h, shape.w, image.data(), &got), 1);
  expect_close(got, net.reference(input, 1, 1));
}

// A configuration that needs more than creation carved is refused at the
// reshape that follows it, and the net keeps running with a fitting one.
TEST(FlawNet, LargerConfigurationRefused) {
  zrk_test::FlawNetShape shape;
  shape.pool_interval = 2;
  shape.fc_interval = 2;
  const zrk_test::FlawNet net = zrk_test::cnn_flaw_net(shape);
  CnnLibRun run;
  ASSERT_EQ(run.open(zrk_test::cnn_plain_model(net.model)), 1);
  ASSERT_EQ(run.create(shape.c, shape.h, shape.w), 1);
  Query q(2);
  ASSERT_EQ(CNN_LIB_GetConfig(run.net, &q.cfg, (int32_t)sizeof(q.cfg)), 1);
  EXPECT_EQ(q.pool.scale[0], 1);
  EXPECT_EQ(CNN_LIB_SetConfig(run.net, &q.cfg, (int32_t)sizeof(q.cfg)), (int32_t)0x80000031);
  Query fits(4);
  ASSERT_EQ(CNN_LIB_GetConfig(run.net, &fits.cfg, (int32_t)sizeof(fits.cfg)), 1);
  ASSERT_EQ(CNN_LIB_SetConfig(run.net, &fits.cfg, (int32_t)sizeof(fits.cfg)), 1);
  std::vector<uint8_t> image((size_t)shape.c * shape.h * shape.w, 9);
  std::vector<float> got;
  ASSERT_EQ(run.process(shape.c, shape.h, shape.w, image.data(), &got), 1);
  expect_close(got, net.reference(std::vector<float>(image.begin(), image.end()), 2, 2));
}

}  // namespace
}  // namespace cnn_iface_test
