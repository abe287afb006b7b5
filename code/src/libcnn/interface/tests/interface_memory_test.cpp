// Planned memory: the entries the callers read, blocks of exactly the
// planned sizes suffice (the rig puts a guard page right behind each), and
// 128 bytes less in any entry gives 0x80000001.
#include <gtest/gtest.h>

#include <cstring>

#include "interface_rig.h"

namespace cnn_iface_test {
namespace {

constexpr int32_t kMem = (int32_t)0x80000001;

TEST(ZnannMemory, EntriesCarryAlignmentUsageAndSpace) {
  ZnannRun zn;
  ASSERT_EQ(zn.open(stored(input_dropout(3, 16, 16), Form::plain)), 1);
  ZNANN_MODEL_PARAM mp{};
  mp.size = (uint32_t)zn.file.size();
  mp.data = zn.file.data();
  mp.model_type = 30;
  mem_tab model_tab[ZNANN_MEM_TAB_NUM];
  std::memset(model_tab, 0x77, sizeof(model_tab));
  ASSERT_EQ(ZNANN_GetModelMemSize(&mp, model_tab), 1);

  ZNANN_CREATE_PARAM p = create_param({u8_desc(3, 16, 16, nullptr)});
  add_item(&p, ZNANN_ITEM_MODEL, 0);
  p.items[0].ptr = zn.model;
  mem_tab net_tab[ZNANN_MEM_TAB_NUM];
  std::memset(net_tab, 0x77, sizeof(net_tab));
  ASSERT_EQ(ZNANN_GetMemSize(&p, net_tab), 1);

  for (const mem_tab* tab : {model_tab, net_tab}) {
    const uint32_t usage[3] = {0, 1, 0};
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(tab[i].alignment, 128u);
      EXPECT_EQ(tab[i].kind, usage[i]);
      EXPECT_EQ(tab[i].location, (uint32_t)ZNANN_SPACE_HOST);  // host back end
      EXPECT_EQ(tab[i].base, nullptr);
      EXPECT_EQ(tab[i].size % 128, 0u);
    }
    for (int i = 3; i < ZNANN_MEM_TAB_NUM; ++i) {
      const mem_tab zero{};
      EXPECT_EQ(std::memcmp(&tab[i], &zero, sizeof(zero)), 0) << i;
    }
  }
  EXPECT_GT(net_tab[0].size, 0u);
  EXPECT_GT(net_tab[1].size, 0u);  // the output copies
}

// Every entry that the model and the instance ask for, one at a time.
TEST(ZnannMemory, OneBlock128BytesShortIsRefused) {
  const Bytes file = stored(input_dropout(3, 24, 20), Form::package);
  ZNANN_MODEL_PARAM mp{};
  mp.size = (uint32_t)file.size();
  mp.data = file.data();
  mp.model_type = 30;
  mem_tab planned[ZNANN_MEM_TAB_NUM];
  ASSERT_EQ(ZNANN_GetModelMemSize(&mp, planned), 1);
  int refused = 0;
  for (int e = 0; e < 3; ++e) {
    if (planned[e].size == 0) continue;
    SCOPED_TRACE(e);
    mem_tab tab[ZNANN_MEM_TAB_NUM];
    std::memcpy(tab, planned, sizeof(tab));
    Blocks blocks;
    blocks.grant(tab, ZNANN_MEM_TAB_NUM, e, 128);
    void* model = nullptr;
    EXPECT_EQ(ZNANN_CreateModel(&mp, tab, &model), kMem);
    EXPECT_EQ(model, nullptr);
    ++refused;
  }
  EXPECT_GE(refused, 1);

  ZnannRun zn;
  ASSERT_EQ(zn.open(file), 1);
  for (int64_t workers : {int64_t(-1), int64_t(2)}) {
    ZNANN_CREATE_PARAM p = create_param({u8_desc(3, 24, 20, nullptr)});
    add_item(&p, ZNANN_ITEM_MODEL, 0);
    p.items[0].ptr = zn.model;
    if (workers > 0) add_item(&p, ZNANN_ITEM_WORKERS, workers);
    ASSERT_EQ(ZNANN_GetMemSize(&p, planned), 1);
    for (int e = 0; e < 3; ++e) {
      if (planned[e].size == 0) continue;
      SCOPED_TRACE(testing::Message() << "workers " << workers << " entry " << e);
      mem_tab tab[ZNANN_MEM_TAB_NUM];
      std::memcpy(tab, planned, sizeof(tab));
      Blocks blocks;
      blocks.grant(tab, ZNANN_MEM_TAB_NUM, e, 128);
      void* net = nullptr;
      EXPECT_EQ(ZNANN_Create(&p, tab, &net), kMem);
      EXPECT_EQ(net, nullptr);
    }
    // The exact sizes: created, run, released.
    mem_tab tab[ZNANN_MEM_TAB_NUM];
    std::memcpy(tab, planned, sizeof(tab));
    Blocks blocks;
    blocks.grant(tab, ZNANN_MEM_TAB_NUM);
    void* net = nullptr;
    ASSERT_EQ(ZNANN_Create(&p, tab, &net), 1);
    const cv::Mat img = test_image(24, 20, 3, 2);
    const std::vector<uint8_t> data = planar(img);
    const ZNANN_PROC_IN in = proc_in({u8_desc(3, 24, 20, data.data())});
    ZNANN_PROC_OUT out{};
    EXPECT_EQ(ZNANN_Process(net, 0, &in, sizeof(in), &out, sizeof(out)), 1);
    EXPECT_EQ(ZNANN_Release(net), 1);
  }
}

TEST(CnnLibCompactMemory, OneBlock128BytesShortIsRefused) {
  const Bytes file = stored(input_dropout(3, 24, 20), Form::marked);
  CNN_LIB_MODEL_PARAM mp{file.data(), (uint32_t)file.size(), 1};
  CNN_LIB_MEM_TAB planned[CNN_MEM_TAB_NUM];
  ASSERT_EQ(CNN_LIB_GetModelMemSize(&mp, planned), 1);
  for (int e = 0; e < 3; ++e) {
    if (planned[e].size == 0) continue;
    SCOPED_TRACE(e);
    EXPECT_EQ(planned[e].alignment, 128u);
    EXPECT_EQ(planned[e].kind, e == 2 ? (uint32_t)CNN_MEM_LOC_DEVICE : (uint32_t)CNN_MEM_LOC_HOST);
    CNN_LIB_MEM_TAB tab[CNN_MEM_TAB_NUM];
    std::memcpy(tab, planned, sizeof(tab));
    Blocks blocks;
    blocks.grant(tab, CNN_MEM_TAB_NUM, e, 128);
    cnn_net_model* model = nullptr;
    EXPECT_EQ(CNN_LIB_CreateModel(&mp, tab, &model), kMem);
  }

  CnnLibRun cl;
  ASSERT_EQ(cl.open(file), 1);
  CNN_LIB_CREATE_PARAM p{};
  p.input_num = 1;
  p.input_shape[0][0] = 1;
  p.input_shape[0][1] = 3;
  p.input_shape[0][2] = 24;
  p.input_shape[0][3] = 20;
  p.output_num = 1;
  p.output_sel[0][0] = -1;
  p.output_sel[0][1] = -1;
  p.cuda = cl.ctx;
  p.model = cl.model;
  CNN_LIB_MEM_TAB net_planned[CNN_MEM_TAB_NUM];
  ASSERT_EQ(CNN_LIB_GetMemSize(&p, net_planned), 1);
  for (int e = 0; e < 3; ++e) {
    if (net_planned[e].size == 0) continue;
    SCOPED_TRACE(e);
    CNN_LIB_MEM_TAB tab[CNN_MEM_TAB_NUM];
    std::memcpy(tab, net_planned, sizeof(tab));
    Blocks blocks;
    blocks.grant(tab, CNN_MEM_TAB_NUM, e, 128);
    cnn_net* net = nullptr;
    EXPECT_EQ(CNN_LIB_Create(&p, tab, &net), kMem);
  }
  ASSERT_EQ(cl.create(3, 24, 20), 1);
  const cv::Mat img = test_image(24, 20, 3, 4);
  const std::vector<uint8_t> data = planar(img);
  std::vector<float> got;
  ASSERT_EQ(cl.process(3, 24, 20, data.data(), &got), 1);
  EXPECT_EQ(got.size(), (size_t)3 * 24 * 20);
}

}  // namespace
}  // namespace cnn_iface_test
