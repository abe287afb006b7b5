// Entry points on bad input, and the configuration types.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "testkit/zrkcnn_test_util.h"

namespace {

using namespace core_test;

// Drives the public entry points with null, undersized and out-of-range arguments, and checks both
// the status and that outputs stay unwritten on refusal. The usual path is from file bytes to a
// model, from the model to a create parameter, and from that to a net that can be processed or
// queried. The model built here has two layers of one top each, Input at index 0 and ReLU at index
// 1, which sets the index limits the net tests probe.
Bytes small_file(ModelWriter w = writer(4, 6)) {
  w.layer(layer("in", "Input", {}, {"data"}));
  w.layer(layer("r", "ReLU", {"data"}, {"r"}));
  return w.build();
}

// Holds a working model and net for tests that need valid handles. The net is declared after the
// model, so it is destroyed first, while the model it was created from still exists. The
// constructor uses EXPECT because the return inside ASSERT does not compile in a constructor.
struct Built {
  std::unique_ptr<Model> m;
  std::unique_ptr<Net> n;
  explicit Built(ModelWriter w = writer(4, 6)) {
    EXPECT_EQ(make_model(small_file(w), &m), 0);
    EXPECT_EQ(make_net(create_param(m->model), &n), 0);
  }
};

TEST(CoreEntry, ModelEntryPointsRefuseBadRecords) {
  ZRK_MEM_TAB tab[8];
  // The junk pattern makes the later check meaningful: a refused size query must still have
  // cleared the table.
  memset(tab, 0x5A, sizeof(tab));
  EXPECT_EQ(ZRKCNN_GetModelMemSize(nullptr, tab), ZRKCNN_ERR_NULL);
  Bytes file = small_file();
  ZRKCNN_MODEL_BUF buf{file.data(), file.size(), 0};
  EXPECT_EQ(ZRKCNN_GetModelMemSize(&buf, nullptr), ZRKCNN_ERR_NULL);
  ZRKCNN_MODEL_BUF empty{nullptr, 100, 0};
  EXPECT_EQ(ZRKCNN_GetModelMemSize(&empty, tab), ZRKCNN_ERR_RECORD);
  EXPECT_EQ(tab[0].size, 0u);  // cleared
  EXPECT_EQ(tab[7].base, nullptr);
  ZRKCNN_MODEL_BUF zero{file.data(), 0, 0};
  EXPECT_EQ(ZRKCNN_GetModelMemSize(&zero, tab), ZRKCNN_ERR_RECORD);
  // Data and size are both present, so this passes the record check and fails later, on the
  // contents, with a different status.
  ZRKCNN_MODEL_BUF short8{file.data(), 8, 0};
  EXPECT_EQ(ZRKCNN_GetModelMemSize(&short8, tab), ZRKCNN_ERR_VALUE);

  // A marker address that is only compared, never dereferenced. It shows that a failed create
  // leaves the caller's handle alone.
  ZRKCNN_MODEL* model = reinterpret_cast<ZRKCNN_MODEL*>(0x1);
  EXPECT_EQ(ZRKCNN_CreateModel(nullptr, tab, &model), ZRKCNN_ERR_NULL);
  EXPECT_EQ(ZRKCNN_CreateModel(&buf, nullptr, &model), ZRKCNN_ERR_NULL);
  EXPECT_EQ(ZRKCNN_CreateModel(&buf, tab, nullptr), ZRKCNN_ERR_NULL);
  EXPECT_EQ(ZRKCNN_CreateModel(&empty, tab, &model), ZRKCNN_ERR_RECORD);
  EXPECT_EQ(ZRKCNN_CreateModel(&zero, tab, &model), ZRKCNN_ERR_RECORD);
  // The file is valid here, but a zeroed table offers no memory to carve from, so the failure is a
  // pool error and not a record error.
  ZRK_MEM_TAB none[8];
  memset(none, 0, sizeof(none));
  EXPECT_EQ(ZRKCNN_CreateModel(&buf, none, &model), ZRKCNN_ERR_POOL);
  EXPECT_EQ(model, reinterpret_cast<ZRKCNN_MODEL*>(0x1));  // not written on failure
  EXPECT_EQ(buf.data, file.data());
}

TEST(CoreEntry, NetEntryPointsRefuseBadRecords) {
  Built b;
  ZRK_MEM_TAB tab[8];
  ZRKCNN_NET* net = reinterpret_cast<ZRKCNN_NET*>(0x1);
  struct Case {
    const char* what;
    // The table's lambdas capture nothing, so they convert to plain function pointers. Each one
    // spoils a single field of an otherwise valid parameter.
    void (*edit)(ZRKCNN_CREATE_PARAM*);
    int32_t status;
  };
  // Limits are probed from both sides where possible: 16 outputs pass and 17 fail. With two layers
  // of one top each, {2, 0} is the first layer index too high and {0, 1} the first top index too
  // high.
  const Case cases[] = {
      {"no model", [](ZRKCNN_CREATE_PARAM* p) { p->model = nullptr; }, ZRKCNN_ERR_RECORD},
      {"65 threads", [](ZRKCNN_CREATE_PARAM* p) { p->thread_count = 65; }, ZRKCNN_ERR_RECORD},
      {"-1 threads", [](ZRKCNN_CREATE_PARAM* p) { p->thread_count = -1; }, ZRKCNN_ERR_RECORD},
      {"17 outputs", [](ZRKCNN_CREATE_PARAM* p) { p->output_count = 17; }, ZRKCNN_ERR_VALUE},
      {"-1 outputs", [](ZRKCNN_CREATE_PARAM* p) { p->output_count = -1; }, ZRKCNN_ERR_VALUE},
      {"output layer out of range", [](ZRKCNN_CREATE_PARAM* p) { p->outputs[0] = {2, 0}; },
       ZRKCNN_ERR_GRAPH},
      {"output top out of range", [](ZRKCNN_CREATE_PARAM* p) { p->outputs[0] = {0, 1}; },
       ZRKCNN_ERR_GRAPH},
      {"no outputs", [](ZRKCNN_CREATE_PARAM* p) { p->output_count = 0; }, 0},
      {"sixteen outputs", [](ZRKCNN_CREATE_PARAM* p) { p->output_count = 16; }, 0},
  };
  for (const Case& c : cases) {
    ZRKCNN_CREATE_PARAM p = create_param(b.m->model);
    c.edit(&p);
    EXPECT_EQ(ZRKCNN_GetMemSize(&p, tab), c.status) << c.what;
    std::unique_ptr<Net> n;
    if (c.status != 0) {
      ZRK_MEM_TAB t2[8];
      // The table is copied from a net that was created successfully, so a refusal comes from the
      // edited parameter and not from missing memory.
      memcpy(t2, b.n->tab, sizeof(t2));
      EXPECT_EQ(ZRKCNN_Create(&p, t2, &net), c.status) << c.what;
      EXPECT_EQ(net, reinterpret_cast<ZRKCNN_NET*>(0x1)) << c.what;
    } else {
      EXPECT_EQ(make_net(p, &n), 0) << c.what;
    }
  }
  ZRKCNN_CREATE_PARAM p = create_param(b.m->model);
  EXPECT_EQ(ZRKCNN_GetMemSize(nullptr, tab), ZRKCNN_ERR_NULL);
  EXPECT_EQ(ZRKCNN_GetMemSize(&p, nullptr), ZRKCNN_ERR_NULL);
  EXPECT_EQ(ZRKCNN_Create(nullptr, tab, &net), ZRKCNN_ERR_NULL);
  EXPECT_EQ(ZRKCNN_Create(&p, nullptr, &net), ZRKCNN_ERR_NULL);
  EXPECT_EQ(ZRKCNN_Create(&p, tab, nullptr), ZRKCNN_ERR_NULL);
  EXPECT_EQ(ZRKCNN_Destroy(nullptr), ZRKCNN_ERR_NULL);
}

TEST(CoreEntry, ProcessRefusesBadCalls) {
  Built b;
  Inputs io;
  // 72 values fill one image of 3 channels, 4 rows and 6 columns.
  io.add(1, 3, 4, 6, std::vector<float>(72, 1.0f));
  ZRKCNN_NET* net = b.n->net;
  EXPECT_EQ(ZRKCNN_Process(nullptr, 1, &io.in, 272, &io.out, 520), ZRKCNN_ERR_NULL);
  EXPECT_EQ(ZRKCNN_Process(net, 1, nullptr, 272, &io.out, 520), ZRKCNN_ERR_NULL);
  EXPECT_EQ(ZRKCNN_Process(net, 1, &io.in, 272, nullptr, 520), ZRKCNN_ERR_NULL);
  EXPECT_EQ(ZRKCNN_Process(nullptr, 2, nullptr, 0, nullptr, 0), ZRKCNN_ERR_NULL);  // NULL first
  EXPECT_EQ(ZRKCNN_Process(net, 2, &io.in, 272, &io.out, 520), ZRKCNN_ERR_PROC_TYPE);
  // Both record sizes are wrong as well, so this fixes the order of the checks: the process type
  // is judged before the sizes.
  EXPECT_EQ(ZRKCNN_Process(net, 0, &io.in, 1, &io.out, 1), ZRKCNN_ERR_PROC_TYPE);
  EXPECT_EQ(ZRKCNN_Process(net, 1, &io.in, 272, &io.out, 516), ZRKCNN_ERR_VALUE);
  EXPECT_EQ(ZRKCNN_Process(net, 1, &io.in, 276, &io.out, 520), ZRKCNN_ERR_VALUE);
  io.in.count = 9;
  EXPECT_EQ(ZRKCNN_Process(net, 1, &io.in, 272, &io.out, 520), ZRKCNN_ERR_VALUE);
  io.in.count = 2;  // above the net's input count
  EXPECT_EQ(ZRKCNN_Process(net, 1, &io.in, 272, &io.out, 520), ZRKCNN_ERR_VALUE);
  io.in.count = -1;
  EXPECT_EQ(ZRKCNN_Process(net, 1, &io.in, 272, &io.out, 520), ZRKCNN_ERR_VALUE);
  // The count must be put back before the good call. ReLU passes 1.0 through unchanged, so the
  // output shows that the refused calls did not disturb the net.
  io.in.count = 1;
  EXPECT_EQ(ZRKCNN_Process(net, 1, &io.in, 272, &io.out, 520), 0);
  EXPECT_EQ(io.out.outputs[0].data[0], 1.0f);  // processing keeps working after refusals
}

TEST(CoreEntry, GetConfigGeneralTypes) {
  // Large enough for the biggest answer, the 79992-byte label table.
  uint8_t buf[80000];
  memset(buf, 0, sizeof(buf));
  // Type 3 needs no handle.
  EXPECT_EQ(ZRKCNN_GetConfig(nullptr, 3, buf, 8), 0);
  uint32_t word = 0;
  memcpy(&word, buf, 4);
  EXPECT_EQ(word, 0x04E12AB3u);
  EXPECT_EQ(ZRKCNN_GetConfig(nullptr, 3, buf, 4), ZRKCNN_ERR_CFG_SIZE);
  EXPECT_EQ(ZRKCNN_GetConfig(nullptr, 3, nullptr, 8), ZRKCNN_ERR_NULL);

  // Each property gets its own value, so a getter that returns the wrong field shows up. The
  // labels are listed out of index order and one contains a colon.
  Built b(writer(4, 6).version(3, 1, 4).blob_data_type(2).class_number(3).label_map(
      {{"cat", 0}, {"a:b", 2}, {"dog", 1}}).resize_mode(4).resize_value(7));
  void* model = b.m->model;
  void* net = b.n->net;
  struct Case {
    int32_t type;
    void* handle;
    uint64_t size;
    int32_t status;
  };
  // Most types demand one exact size, so 9 bytes fail where 8 pass. Type 4 takes any size and
  // either kind of handle, but still not a null one.
  const Case cases[] = {
      {1, net, 8, 0},          {1, net, 9, ZRKCNN_ERR_CFG_SIZE},
      {2, net, 2052, 0},       {2, net, 2051, ZRKCNN_ERR_CFG_SIZE},
      {4, net, 1, 0},          {4, model, 123456, 0},
      {5, net, 40, 0},         {5, net, 8, ZRKCNN_ERR_CFG_SIZE},
      {6, net, 8, ZRKCNN_ERR_CFG_TYPE},   {4111, net, 8, ZRKCNN_ERR_CFG_TYPE},
      {-1, net, 8, ZRKCNN_ERR_CFG_TYPE},  {4102, net, 264, ZRKCNN_ERR_CFG_SIZE},
      {4103, model, 272, ZRKCNN_ERR_CFG_SIZE}, {4104, model, 4, ZRKCNN_ERR_CFG_SIZE},
      {4107, model, 79991, ZRKCNN_ERR_CFG_SIZE}, {4110, model, 8, ZRKCNN_ERR_CFG_SIZE},
      {1, nullptr, 8, ZRKCNN_ERR_NULL},   {4104, nullptr, 8, ZRKCNN_ERR_NULL},
      {4, nullptr, 8, ZRKCNN_ERR_NULL},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ZRKCNN_GetConfig(c.handle, c.type, buf, c.size), c.status) << c.type;
  }
  EXPECT_EQ(ZRKCNN_GetConfig(model, 4104, nullptr, 8), ZRKCNN_ERR_NULL);

  auto get_i32 = [&](int32_t type) {
    // The second word is a canary: the call asks for 8 bytes of room but may write only the first
    // 4.
    int32_t v[2] = {-77, -77};
    EXPECT_EQ(ZRKCNN_GetConfig(model, type, v, 8), 0) << type;
    EXPECT_EQ(v[1], -77) << "only the first word is written";
    return v[0];
  };
  EXPECT_EQ(get_i32(4104), 2);
  EXPECT_EQ(get_i32(4106), 3);
  EXPECT_EQ(get_i32(4108), 4);
  EXPECT_EQ(get_i32(4109), 7);
  int32_t version[3];
  ASSERT_EQ(ZRKCNN_GetConfig(model, 4110, version, 12), 0);
  EXPECT_EQ((std::vector<int32_t>{version[0], version[1], version[2]}),
            (std::vector<int32_t>{3, 1, 4}));
  // 9999 pointers of 8 bytes make the 79992 bytes required. The slot is the label's class index,
  // so "dog", listed last with index 1, lands in slot 1.
  std::vector<const char*> labels(9999, nullptr);
  ASSERT_EQ(ZRKCNN_GetConfig(model, 4107, labels.data(), 79992), 0);
  EXPECT_STREQ(labels[0], "cat");
  EXPECT_STREQ(labels[1], "dog");
  EXPECT_STREQ(labels[2], "a:b");
  EXPECT_EQ(labels[3], nullptr);
}

TEST(CoreEntry, ShapeQueries) {
  // The two inputs differ in every axis but n, so a swapped or repeated shape cannot pass.
  ModelWriter w = writer(1, 1).blob_num(2).blob_shape({{1, 3, 4, 6}, {1, 2, 5, 7}});
  w.layer(layer("in", "Input", {}, {"a", "b"}));
  w.layer(layer("r", "ReLU", {"a", "b"}, {"ra", "rb"}));
  std::unique_ptr<Model> m;
  ASSERT_EQ(make_model(w.build(), &m), 0);
  std::unique_ptr<Net> n;
  ASSERT_EQ(make_net(create_param(m->model), &n), 0);

  ZRKCNN_SHAPE_QUERY q;
  memset(&q, 0, sizeof(q));
  q.layer = -1;
  q.side = 1;
  ASSERT_EQ(ZRKCNN_GetConfig(n->net, 4102, &q, sizeof(q)), 0);
  EXPECT_EQ(q.count, 2);
  EXPECT_EQ(q.layer, -1);
  EXPECT_EQ((std::vector<int32_t>{q.shapes[1].n, q.shapes[1].c, q.shapes[1].h, q.shapes[1].w}),
            (std::vector<int32_t>{1, 2, 5, 7}));
  q.layer = 0;
  q.side = 2;
  ASSERT_EQ(ZRKCNN_GetConfig(n->net, 4102, &q, sizeof(q)), 0);
  EXPECT_EQ(q.count, 2);
  EXPECT_EQ(q.shapes[0].w, 6);
  // Sides 0 and 3 lie just outside the accepted 1 and 2. With two layers, 2 and -3 are the first
  // layer numbers out of range at either end.
  for (auto [layer, side] : {std::pair<int, int>{0, 3}, {0, 0}, {2, 1}, {-3, 2}}) {
    ZRKCNN_SHAPE_QUERY bad = q;
    bad.layer = layer;
    bad.side = side;
    bad.count = 99;
    EXPECT_EQ(ZRKCNN_GetConfig(n->net, 4102, &bad, sizeof(bad)), ZRKCNN_ERR_GRAPH);
    EXPECT_EQ(bad.count, 99) << "nothing written";
  }
  // The record goes in zeroed, so the layer of -1 and side of 1 read back below are filled in by
  // the call.
  ZRKCNN_SHAPE_QUERY mi;
  memset(&mi, 0, sizeof(mi));
  ASSERT_EQ(ZRKCNN_GetConfig(m->model, 4103, &mi, sizeof(mi)), 0);
  EXPECT_EQ(mi.layer, -1);
  EXPECT_EQ(mi.side, 1);
  EXPECT_EQ(mi.count, 2);
  EXPECT_EQ(mi.shapes[1].c, 2);

  ZRKCNN_INPUT_SHAPE s;
  // Only the first input's shape is reported, although this net has two. The field order here is
  // width before height, hence 6 and then 4.
  ASSERT_EQ(zrkcnn_get_input_shape(n->net, &s), 0);
  EXPECT_EQ((std::vector<int32_t>{s.n, s.c, s.width, s.height, s.data_type}),
            (std::vector<int32_t>{1, 3, 6, 4, 1}));
  EXPECT_EQ(zrkcnn_get_input_shape(nullptr, &s), ZRKCNN_ERR_NULL);
}

TEST(CoreEntry, SetConfigGeneralTypes) {
  Built b;
  ZRKCNN_NET* net = b.n->net;
  uint8_t buf[4096] = {};
  struct Case {
    int32_t type;
    void* buffer;
    uint64_t size;
    int32_t status;
  };
  // Type 3 accepts a null buffer, and also a size far beyond the 4096 bytes of buf, so it must not
  // touch the buffer by that size. Types 5 and 4102 can be read through ZRKCNN_GetConfig but are
  // refused here whatever their size.
  const Case cases[] = {
      {1, buf, 8, 0},          {1, buf, 7, ZRKCNN_ERR_CFG_SIZE},  {1, nullptr, 8, ZRKCNN_ERR_NULL},
      {2, buf, 2052, 0},       {2, buf, 8, ZRKCNN_ERR_CFG_SIZE},
      {3, nullptr, 0, 0},      {3, buf, 12345, 0},                {4, nullptr, 1, 0},
      {5, buf, 40, ZRKCNN_ERR_CFG_TYPE}, {6, buf, 8, ZRKCNN_ERR_CFG_TYPE},
      {4101, buf, 8, ZRKCNN_ERR_CFG_TYPE}, {4102, buf, 268, ZRKCNN_ERR_CFG_TYPE},
      {7, buf, 40, 0},         {7, buf, 41, ZRKCNN_ERR_CFG_SIZE},
      {8, buf, 88, 0},         {8, buf, 40, ZRKCNN_ERR_CFG_SIZE},
      {4105, nullptr, 16, ZRKCNN_ERR_NULL},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ZRKCNN_SetConfig(net, c.type, c.buffer, c.size), c.status) << c.type;
  }
  EXPECT_EQ(ZRKCNN_SetConfig(nullptr, 1, buf, 8), ZRKCNN_ERR_NULL);
}

}  // namespace
