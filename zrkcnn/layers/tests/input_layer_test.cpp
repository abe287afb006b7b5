// Input layer slots (CPU build): records, needs, and tops left to the caller.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "testkit/guard_buffer.h"
#include "zrkcnn/core/zrkcnn_internal.h"
#include "zrkcnn/layers/zrkcnn_layers.h"

namespace {

struct Pool {
  explicit Pool(size_t bytes) : block(bytes ? bytes : 128, 128) {
    // Dirty the block so that zero-filling is seen.
    std::memset(block.data(), 0xcd, block.size());
    zrkcnn_pool_init(&p[0], block.data(), block.data() + bytes, block.data());
    p[1] = p[2] = p[0];
  }
  zrk_test::GuardBuffer block;
  ZRKCNN_POOL p[3];
};

TEST(InputLayer, ModelRecord) {
  Pool pool(256);
  ZRKCNN_LAYER_DESC desc = {};
  void* data = nullptr;
  ASSERT_EQ(zrkcnn_input_model_create(nullptr, nullptr, &desc, pool.p, &data), 0);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ((uintptr_t)data % 128, 0u);
  const uint8_t zero[128] = {};
  EXPECT_EQ(std::memcmp(data, zero, 128), 0);

  EXPECT_EQ(zrkcnn_input_model_create(nullptr, nullptr, nullptr, pool.p, &data), ZRKCNN_ERR_NULL);
  EXPECT_EQ(zrkcnn_input_model_create(nullptr, nullptr, &desc, pool.p, nullptr), ZRKCNN_ERR_NULL);
  Pool tiny(64);
  EXPECT_EQ(zrkcnn_input_model_create(nullptr, nullptr, &desc, tiny.p, &data), ZRKCNN_ERR_POOL);

  ZRK_MEM_TAB needs[3] = {};
  ASSERT_EQ(zrkcnn_input_model_mem_size(nullptr, nullptr, &desc, needs), 0);
  EXPECT_EQ(needs[0].size, 128u);
  EXPECT_EQ(needs[0].alignment, 128u);
  EXPECT_EQ(needs[0].lifetime, 1u);
  EXPECT_EQ(needs[0].space, (uint32_t)ZRK_MEM_HOST);
}

TEST(InputLayer, InstanceAndTops) {
  ZRKCNN_LAYER_DESC desc = {};
  int model_record = 0;
  desc.model_data = &model_record;
  ZRKCNN_LAYER layer = {};
  layer.desc = &desc;
  layer.top_count = 2;
  for (ZRKCNN_BLOB& t : layer.tops) {
    t.ndim = 4;
    t.data_type = ZRKCNN_DT_F32;
  }
  layer.tops[0].n = 1;
  layer.tops[0].c = 3;
  layer.tops[0].h = 5;
  layer.tops[0].w = 7;  // 420 bytes
  layer.tops[1].n = layer.tops[1].c = layer.tops[1].h = layer.tops[1].w = 1;

  ZRK_MEM_TAB needs[3] = {};
  ASSERT_EQ(zrkcnn_input_layer_mem_size(&layer, needs), 0);
  EXPECT_EQ(needs[0].size, 128u);
  EXPECT_EQ(needs[0].lifetime, 1u);
  EXPECT_EQ(needs[1].size, 512u);  // the first top's bytes, host memory in the CPU build
  EXPECT_EQ(needs[1].alignment, 128u);
  EXPECT_EQ(needs[2].size, 0u);

  Pool pool(1024);
  void* instance = nullptr;
  ASSERT_EQ(zrkcnn_input_layer_create(&layer, pool.p, &instance), 0);
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(*static_cast<void**>(instance), &model_record);
  EXPECT_EQ(static_cast<uint8_t*>(instance)[8], 0);  // zero-filled after the first word
  // The CPU build gives the tops no storage: they point at the caller's data.
  EXPECT_EQ(layer.tops[0].host, nullptr);
  EXPECT_EQ(layer.tops[0].device, nullptr);
  EXPECT_EQ(pool.p[0].cursor - pool.p[0].base, 128);

  float caller[105] = {};
  layer.tops[0].host = caller;
  EXPECT_EQ(zrkcnn_input_reshape(instance, &layer), 0);
  EXPECT_EQ(zrkcnn_input_forward(instance, &layer), 0);
  EXPECT_EQ(layer.tops[0].host, caller);

  EXPECT_EQ(zrkcnn_input_layer_create(nullptr, pool.p, &instance), ZRKCNN_ERR_NULL);
  EXPECT_EQ(zrkcnn_input_layer_create(&layer, pool.p, nullptr), ZRKCNN_ERR_NULL);
  Pool tiny(64);
  EXPECT_EQ(zrkcnn_input_layer_create(&layer, tiny.p, &instance), ZRKCNN_ERR_POOL);
}

}  // namespace
