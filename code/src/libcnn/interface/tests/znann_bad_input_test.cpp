// Bad records by entry point: each gives its status and writes nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "interface_rig.h"

namespace cnn_iface_test {
namespace {

constexpr int32_t kNull = (int32_t)0x80000002;
constexpr int32_t kBad = (int32_t)0x80000003;
constexpr int32_t kMem = (int32_t)0x80000001;
constexpr int32_t kModel = (int32_t)0x80000031;

template <typename T>
void poison(T* p) {
  std::memset(static_cast<void*>(p), 0xA5, sizeof(*p));
}
template <typename T>
bool poisoned(const T& p) {
  const uint8_t* b = reinterpret_cast<const uint8_t*>(&p);
  for (size_t i = 0; i < sizeof(p); ++i)
    if (b[i] != 0xA5) return false;
  return true;
}

struct Opened {
  Opened() {
    EXPECT_EQ(run.open(stored(input_dropout(3, 16, 16), Form::plain)), 1);
    valid = create_param({u8_desc(3, 16, 16, nullptr)});
    add_item(&valid, ZNANN_ITEM_MODEL, 0);
    valid.items[0].ptr = run.model;
  }
  ZnannRun run;
  ZNANN_CREATE_PARAM valid;
};

TEST(ZnannBadInput, ModelCalls) {
  const Bytes good = stored(input_dropout(3, 8, 8), Form::plain);
  const Bytes junk(200, 0x37);
  struct Case {
    const char* what;
    std::function<void(ZNANN_MODEL_PARAM*)> edit;
    int32_t status;
  } cases[] = {
      {"null data", [](ZNANN_MODEL_PARAM* p) { p->data = nullptr; }, kNull},
      {"not a model", [&](ZNANN_MODEL_PARAM* p) { p->data = junk.data(), p->size = 200; },
       kModel},
      {"cut short", [](ZNANN_MODEL_PARAM* p) { p->size /= 2; }, kModel},
      {"model type 2", [](ZNANN_MODEL_PARAM* p) { p->model_type = 2; }, kModel},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ZNANN_MODEL_PARAM p{};
    p.size = (uint32_t)good.size();
    p.data = good.data();
    p.model_type = 30;
    c.edit(&p);
    mem_tab tab[ZNANN_MEM_TAB_NUM];
    poison(&tab);
    EXPECT_EQ(ZNANN_GetModelMemSize(&p, tab), c.status);
    EXPECT_TRUE(poisoned(tab));
  }
  mem_tab tab[ZNANN_MEM_TAB_NUM];
  EXPECT_EQ(ZNANN_GetModelMemSize(nullptr, tab), kNull);
  ZNANN_MODEL_PARAM p{};
  p.size = (uint32_t)good.size();
  p.data = good.data();
  p.model_type = 30;
  EXPECT_EQ(ZNANN_GetModelMemSize(&p, nullptr), kNull);

  // Creation: the granted table is checked before anything is laid.
  ASSERT_EQ(ZNANN_GetModelMemSize(&p, tab), 1);
  EXPECT_EQ(tab[0].alignment, 128u);
  Blocks blocks;
  blocks.grant(tab, ZNANN_MEM_TAB_NUM);
  void* model = reinterpret_cast<void*>(0x1234);
  EXPECT_EQ(ZNANN_CreateModel(&p, tab, nullptr), kNull);
  EXPECT_EQ(ZNANN_CreateModel(nullptr, tab, &model), kNull);
  EXPECT_EQ(ZNANN_CreateModel(&p, nullptr, &model), kNull);
  mem_tab t2[ZNANN_MEM_TAB_NUM];
  std::memcpy(t2, tab, sizeof(t2));
  t2[0].base = nullptr;
  EXPECT_EQ(ZNANN_CreateModel(&p, t2, &model), kNull);
  std::memcpy(t2, tab, sizeof(t2));
  t2[0].base = static_cast<uint8_t*>(t2[0].base) + 64;
  t2[0].size -= 128;
  EXPECT_EQ(ZNANN_CreateModel(&p, t2, &model), kBad);
  EXPECT_EQ(model, reinterpret_cast<void*>(0x1234));

  EXPECT_EQ(ZNANN_ReleaseModel(nullptr), kNull);
  EXPECT_EQ(ZNANN_Release(nullptr), 1);
}

TEST(ZnannBadInput, CreateRecords) {
  Opened o;
  struct Case {
    const char* what;
    std::function<void(ZNANN_CREATE_PARAM*)> edit;
    int32_t status;
  } cases[] = {
      {"no input", [](ZNANN_CREATE_PARAM* p) { p->input_num = 0; }, kBad},
      {"nine inputs", [](ZNANN_CREATE_PARAM* p) { p->input_num = 9; }, kBad},
      {"negative inputs", [](ZNANN_CREATE_PARAM* p) { p->input_num = -1; }, kBad},
      {"3 dims", [](ZNANN_CREATE_PARAM* p) { p->inputs[0].ndims = 3; }, kBad},
      {"6 dims", [](ZNANN_CREATE_PARAM* p) { p->inputs[0].ndims = 6; }, kBad},
      {"zero height", [](ZNANN_CREATE_PARAM* p) { p->inputs[0].dims[2] = 0; }, kBad},
      {"negative width", [](ZNANN_CREATE_PARAM* p) { p->inputs[0].dims[3] = -4; }, kBad},
      {"zero batch", [](ZNANN_CREATE_PARAM* p) { p->inputs[0].dims[0] = 0; }, kBad},
      {"element type 2", [](ZNANN_CREATE_PARAM* p) { p->inputs[0].data_type = 2; }, kBad},
      {"memory kind 0", [](ZNANN_CREATE_PARAM* p) { p->inputs[0].mem_kind = 0; }, kBad},
      {"format 3", [](ZNANN_CREATE_PARAM* p) { p->inputs[0].format = 3; }, kBad},
      {"negative outputs", [](ZNANN_CREATE_PARAM* p) { p->output_num = -1; }, kBad},
      {"33 outputs", [](ZNANN_CREATE_PARAM* p) { p->output_num = 33; }, kBad},
      {"negative items", [](ZNANN_CREATE_PARAM* p) { p->item_num = -1; }, kBad},
      {"ten items", [](ZNANN_CREATE_PARAM* p) { p->item_num = 10; }, kBad},
      {"unknown item", [](ZNANN_CREATE_PARAM* p) { add_item(p, 7, 0); }, kBad},
      {"model twice", [](ZNANN_CREATE_PARAM* p) { p->items[p->item_num++] = p->items[0]; },
       kBad},
      {"negative workers", [](ZNANN_CREATE_PARAM* p) { add_item(p, ZNANN_ITEM_WORKERS, -1); },
       kBad},
      {"65 workers", [](ZNANN_CREATE_PARAM* p) { add_item(p, ZNANN_ITEM_WORKERS, 65); }, kBad},
      {"no model item", [](ZNANN_CREATE_PARAM* p) { p->item_num = 0; }, kNull},
      {"null model", [](ZNANN_CREATE_PARAM* p) { p->items[0].ptr = nullptr; }, kNull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ZNANN_CREATE_PARAM p = o.valid;
    c.edit(&p);
    mem_tab tab[ZNANN_MEM_TAB_NUM];
    poison(&tab);
    EXPECT_EQ(ZNANN_GetMemSize(&p, tab), c.status);
    EXPECT_TRUE(poisoned(tab));
    // Creation refuses the same record before it looks at the table.
    void* net = reinterpret_cast<void*>(0x1234);
    EXPECT_EQ(ZNANN_Create(&p, tab, &net), c.status);
    EXPECT_EQ(net, reinterpret_cast<void*>(0x1234));
  }
  mem_tab tab[ZNANN_MEM_TAB_NUM];
  EXPECT_EQ(ZNANN_GetMemSize(nullptr, tab), kNull);
  EXPECT_EQ(ZNANN_GetMemSize(&o.valid, nullptr), kNull);
  ASSERT_EQ(ZNANN_GetMemSize(&o.valid, tab), 1);
  void* net = nullptr;
  EXPECT_EQ(ZNANN_Create(&o.valid, tab, nullptr), kNull);
  EXPECT_EQ(ZNANN_Create(&o.valid, tab, &net), kNull);  // sizes without bases
  EXPECT_EQ(net, nullptr);
}

TEST(ZnannBadInput, ProcessRecords) {
  Opened o;
  ASSERT_EQ(o.run.create(create_param({u8_desc(3, 16, 16, nullptr)})), 1);
  const std::vector<uint8_t> img(3 * 16 * 16, 9);
  const ZNANN_PROC_IN valid = proc_in({u8_desc(3, 16, 16, img.data())});
  struct Case {
    const char* what;
    std::function<void(ZNANN_PROC_IN*)> edit;
    int32_t status;
  } cases[] = {
      {"no blob", [](ZNANN_PROC_IN* p) { p->blob_num = 0; }, kBad},
      {"nine blobs", [](ZNANN_PROC_IN* p) { p->blob_num = 9; }, kBad},
      {"2 dims", [](ZNANN_PROC_IN* p) { p->blobs[0].ndims = 2; }, kBad},
      {"zero channels", [](ZNANN_PROC_IN* p) { p->blobs[0].dims[1] = 0; }, kBad},
      {"negative height", [](ZNANN_PROC_IN* p) { p->blobs[0].dims[2] = -16; }, kBad},
      {"element type 0", [](ZNANN_PROC_IN* p) { p->blobs[0].data_type = 0; }, kBad},
      {"memory kind 20", [](ZNANN_PROC_IN* p) { p->blobs[0].mem_kind = 20; }, kBad},
      {"format 0", [](ZNANN_PROC_IN* p) { p->blobs[0].format = 0; }, kBad},
      {"null data", [](ZNANN_PROC_IN* p) { p->blobs[0].data = nullptr; }, kNull},
      {"wider than created", [](ZNANN_PROC_IN* p) { p->blobs[0].dims[3] = 17; }, kBad},
      {"more channels", [](ZNANN_PROC_IN* p) { p->blobs[0].dims[1] = 4; }, kBad},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ZNANN_PROC_IN in = valid;
    c.edit(&in);
    ZNANN_PROC_OUT out;
    poison(&out);
    EXPECT_EQ(ZNANN_Process(o.run.net, 0, &in, sizeof(in), &out, sizeof(out)), c.status);
    EXPECT_TRUE(poisoned(out));
  }
  struct Call {
    const char* what;
    void* net;
    int32_t type, in_size, out_size;
    bool null_in, null_out;
    int32_t status;
  } calls[] = {
      {"in size 1295", o.run.net, 0, 1295, 3144, false, false, kBad},
      {"out size 3145", o.run.net, 0, 1296, 3145, false, false, kBad},
      {"out size 1032", o.run.net, 0, 1296, 1032, false, false, kBad},
      {"type 1", o.run.net, 1, 1296, 3144, false, false, kBad},
      {"null in", o.run.net, 0, 1296, 3144, true, false, kBad},
      {"null out", o.run.net, 0, 1296, 3144, false, true, kBad},
      {"null handle", nullptr, 0, 1296, 3144, false, false, kNull},
      {"not a handle", const_cast<uint8_t*>(img.data()), 0, 1296, 3144, false, false, kNull},
  };
  for (const Call& c : calls) {
    SCOPED_TRACE(c.what);
    ZNANN_PROC_OUT out;
    poison(&out);
    EXPECT_EQ(ZNANN_Process(c.net, c.type, c.null_in ? nullptr : &valid, c.in_size,
                            c.null_out ? nullptr : &out, c.out_size),
              c.status);
    EXPECT_TRUE(poisoned(out));
  }
  // After all of that the instance still runs.
  ZNANN_PROC_OUT out{};
  EXPECT_EQ(o.run.process(valid, &out), 1);
}

TEST(ZnannBadInput, ReleasedInstanceIsRefused) {
  Opened o;
  ZNANN_CREATE_PARAM p = create_param({u8_desc(3, 16, 16, nullptr)});
  add_item(&p, ZNANN_ITEM_WORKERS, 2);
  ASSERT_EQ(o.run.create(p), 1);
  const std::vector<uint8_t> img(3 * 16 * 16, 9);
  const ZNANN_PROC_IN in = proc_in({u8_desc(3, 16, 16, img.data())});
  ZNANN_PROC_OUT out{};
  ASSERT_EQ(o.run.process(in, &out), 1);
  EXPECT_EQ(ZNANN_Release(o.run.net), 1);
  EXPECT_EQ(ZNANN_Release(o.run.net), 1);  // twice: still nothing to do
  EXPECT_EQ(o.run.process(in, &out), kNull);
}

// The compact entries: null records, and blocks that a 32-bit size cannot
// carry (a 6 GiB input plan), which the 48-byte ZNANN_ entries can.
TEST(CnnLibCompactBadInput, NullsAndBlocksOf4GiB) {
  CnnLibRun cl;
  ASSERT_EQ(cl.open(stored(input_dropout(3, 8, 8), Form::plain)), 1);
  CNN_LIB_MEM_TAB tab[CNN_MEM_TAB_NUM];
  CNN_LIB_MODEL_PARAM mp{cl.file.data(), (uint32_t)cl.file.size(), 1};
  EXPECT_EQ(CNN_LIB_GetModelMemSize(nullptr, tab), kNull);
  EXPECT_EQ(CNN_LIB_GetModelMemSize(&mp, nullptr), kNull);
  cnn_net_model* model = nullptr;
  EXPECT_EQ(CNN_LIB_CreateModel(&mp, nullptr, &model), kNull);
  EXPECT_EQ(CNN_LIB_CreateModel(&mp, tab, nullptr), kNull);

  CNN_LIB_CREATE_PARAM p{};
  p.input_num = 1;
  p.input_shape[0][0] = 1;
  p.input_shape[0][1] = 3;
  p.input_shape[0][2] = 16384;
  p.input_shape[0][3] = 32768;
  p.output_num = 1;
  p.output_sel[0][0] = -1;
  p.output_sel[0][1] = -1;
  p.cuda = cl.ctx;
  p.model = cl.model;
  poison(&tab);
  EXPECT_EQ(CNN_LIB_GetMemSize(&p, tab), kMem);
  EXPECT_TRUE(poisoned(tab));
  EXPECT_EQ(CNN_LIB_GetMemSize(nullptr, tab), kNull);
  EXPECT_EQ(CNN_LIB_GetMemSize(&p, nullptr), kNull);
  cnn_net* net = nullptr;
  EXPECT_EQ(CNN_LIB_Create(&p, nullptr, &net), kNull);
  EXPECT_EQ(CNN_LIB_Create(&p, tab, nullptr), kNull);

  // The same plan through ZNANN_: its entries hold 64-bit sizes.
  ZnannRun zn;
  ASSERT_EQ(zn.open(cl.file), 1);
  ZNANN_CREATE_PARAM zp = create_param({u8_desc(3, 16384, 32768, nullptr)});
  add_item(&zp, ZNANN_ITEM_MODEL, 0);
  zp.items[0].ptr = zn.model;
  mem_tab wide[ZNANN_MEM_TAB_NUM];
  ASSERT_EQ(ZNANN_GetMemSize(&zp, wide), 1);
  uint64_t largest = 0;
  for (const mem_tab& e : wide) largest = std::max(largest, e.size);
  EXPECT_GE(largest, uint64_t(1) << 32);
}

}  // namespace
}  // namespace cnn_iface_test
