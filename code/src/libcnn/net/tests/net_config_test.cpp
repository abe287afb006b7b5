// Configuration items through CNN_LIB_GetConfig / CNN_LIB_SetConfig, on an
// Input -> Dropout -> Dropout net whose Dropout layers get recording
// configuration slots.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "libcnn/interface/cnn_lib_interface.h"
#include "libcnn/layers/cnn_layers.h"
#include "testkit/cnn_net_test_util.h"

using namespace zrk_test;

namespace {

struct Call {
  int32_t layer;
  int32_t code;
  int32_t current;  // cell [1] of a layer record, or the value of code 3
};
std::vector<Call>* g_calls = nullptr;
int32_t g_result = 1;
int32_t g_reshapes = 0;

int32_t rec_set(void*, cnn_layer* l, int32_t code, void* data) {
  int32_t word = code == 0 ? static_cast<CNN_LIB_LAYER_INFO*>(data)->current
                           : code == 3 ? *static_cast<int32_t*>(data) : 0;
  g_calls->push_back({l->index, code, word});
  return g_result;
}

int32_t rec_get(void*, cnn_layer* l, int32_t code, void* out) {
  g_calls->push_back({l->index, code, 0});
  if (code == 0) {
    auto* rec = static_cast<CNN_LIB_LAYER_INFO*>(out);
    rec->cols[rec->current] = 10 + l->index;
    rec->rows[rec->current] = 20 + l->index;
  } else if (code == 1) {
    static_cast<CNN_LIB_PRE_PARAM*>(out)->valid = 1;
  }
  return g_result;
}

int32_t rec_reshape(void* priv, cnn_layer* l) {
  ++g_reshapes;
  return CNN_DROPOUT_reshape(priv, l);
}

class NetConfig : public ::testing::Test {
 protected:
  void SetUp() override {
    CnnModel cm = cnn_input_dropout_model(1, 2, 3, 3);
    cm.layers.push_back(cnn_dropout_layer("drop2", "out", "out2"));
    ASSERT_EQ(m.build(cnn_plain_model(cm)), 1);
    ASSERT_EQ(in.build(net_test::request(m.model, {{1, 2, 3, 3}})), 1);
    net = in.net;
    g_calls = &calls;
    g_result = 1;
    g_reshapes = 0;
    std::memset(&list, 0, sizeof(list));
  }
  void TearDown() override { g_calls = nullptr; }

  void give_slots() {
    for (int i : {1, 2}) {
      cnn_layer* l = CNN_NET_layer(net, i);
      l->set_config = rec_set;
      l->get_config = rec_get;
    }
  }
  void item(int32_t kind, void* buf, int32_t size) {
    list.items[list.count++] = cnn_lib_config_item{kind, 0, buf, size, {}};
  }
  int32_t set() { return CNN_LIB_SetConfig(net, &list, sizeof(list)); }
  int32_t get() { return CNN_LIB_GetConfig(net, &list, sizeof(list)); }

  net_test::Model m;
  net_test::Instance in;
  cnn_net* net = nullptr;
  CNN_LIB_CONFIG list;
  std::vector<Call> calls;
};

CNN_LIB_LAYER_INFO info_for(const char* type, std::vector<int32_t> numbers) {
  CNN_LIB_LAYER_INFO r;
  std::memset(&r, 0, sizeof(r));
  std::strcpy(r.type, type);
  r.count = (int32_t)numbers.size();
  for (size_t i = 0; i < numbers.size(); ++i) r.layer[i] = numbers[i];
  return r;
}

TEST_F(NetConfig, LayerRecordGoesToTheListedLayersThenEveryLayerReshapes) {
  give_slots();
  cnn_layer* l2 = CNN_NET_layer(net, 2);
  l2->reshape = rec_reshape;
  CNN_LIB_LAYER_INFO rec = info_for("Dropout", {3, 2});
  item(CNN_LIB_CFG_LAYER_INFO, &rec, sizeof(rec));
  ASSERT_EQ(set(), 1);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].layer, 2);
  EXPECT_EQ(calls[0].current, 0);
  EXPECT_EQ(calls[1].layer, 1);
  EXPECT_EQ(calls[1].current, 1);
  EXPECT_EQ(g_reshapes, 1);
  // Not the last item: no reshape.
  int32_t v = 5;
  item(CNN_LIB_CFG_VALUE, &v, 4);
  g_reshapes = 0;
  ASSERT_EQ(set(), 1);
  EXPECT_EQ(g_reshapes, 0);
  EXPECT_EQ(calls.back().code, 3);
  EXPECT_EQ(calls.back().current, 5);
}

TEST_F(NetConfig, LayerRecordRefusals) {
  const struct {
    const char* what;
    const char* type;
    std::vector<int32_t> numbers;
    bool slots;
  } cases[] = {
      {"layer 0", "Dropout", {0}, true},
      {"layer 201", "Dropout", {201}, true},
      {"past the net", "Dropout", {4}, true},
      {"type differs", "Dropout", {1}, true},
      {"type without set_config", "Dropout", {2}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    if (c.slots) give_slots();
    CNN_LIB_LAYER_INFO rec = info_for(c.type, c.numbers);
    item(CNN_LIB_CFG_LAYER_INFO, &rec, sizeof(rec));
    EXPECT_EQ(set(), (int32_t)0x80000003);
    EXPECT_TRUE(calls.empty());
  }
  SetUp();
  CNN_LIB_LAYER_INFO rec = info_for("Dropout", {2});
  rec.count = 201;
  item(CNN_LIB_CFG_LAYER_INFO, &rec, sizeof(rec));
  EXPECT_EQ(set(), (int32_t)0x80000003);
  SetUp();
  give_slots();
  rec = info_for("Dropout", {2});
  g_result = (int32_t)0x80000031;
  item(CNN_LIB_CFG_LAYER_INFO, &rec, sizeof(rec));
  EXPECT_EQ(set(), (int32_t)0x80000031);
  SetUp();
  rec = info_for("Dropout", {2});
  item(CNN_LIB_CFG_LAYER_INFO, &rec, sizeof(rec) - 4);
  EXPECT_EQ(set(), (int32_t)0x80000003);
}

TEST_F(NetConfig, PreParameterRecords) {
  give_slots();
  std::vector<CNN_LIB_PRE_PARAM> recs(3);
  std::memset(recs.data(), 0, recs.size() * sizeof(recs[0]));
  item(CNN_LIB_CFG_PRE_PARAM, recs.data(), (int32_t)(recs.size() * sizeof(recs[0])));
  ASSERT_EQ(get(), 1);
  EXPECT_STREQ(recs[0].name, "input");
  EXPECT_STREQ(recs[1].name, "drop");
  EXPECT_STREQ(recs[2].name, "drop2");
  EXPECT_EQ(recs[0].valid, 0);  // no get_config
  EXPECT_EQ(recs[1].valid, 1);
  calls.clear();
  ASSERT_EQ(set(), 1);  // valid records go to the layers with set_config
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].code, 1);

  std::strcpy(recs[2].name, "other");
  EXPECT_EQ(set(), (int32_t)0x80000003);
  std::strcpy(recs[2].name, "drop2");
  g_result = 0;
  EXPECT_EQ(set(), (int32_t)0x80000001);
  EXPECT_EQ(get(), (int32_t)0x80000001);
  list.items[0].size -= 1;
  EXPECT_EQ(set(), (int32_t)0x80000003);
}

TEST_F(NetConfig, ReadingLayerInformation) {
  give_slots();
  const struct {
    int32_t request;
    int32_t status;
    int32_t scale;
  } cases[] = {{1, 1, 1}, {100, 1, 64}, {10000, 1, 8192}, {0, (int32_t)0x80000003, 0},
               {10001, (int32_t)0x80000003, 0}, {-4, (int32_t)0x80000003, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    list.count = 0;
    CNN_LIB_LAYER_INFO rec = info_for("Dropout", {});
    rec.scale[0] = c.request;
    item(CNN_LIB_CFG_LAYER_INFO, &rec, sizeof(rec));
    ASSERT_EQ(get(), c.status);
    if (c.status != 1) continue;
    EXPECT_EQ(rec.count, 2);
    EXPECT_EQ(rec.layer[0], 2);  // 1-based, as a write takes them
    EXPECT_EQ(rec.layer[1], 3);
    EXPECT_EQ(rec.scale[0], c.scale);
    EXPECT_EQ(rec.scale[1], c.scale);
    EXPECT_EQ(rec.cols[1], 12);
    EXPECT_EQ(rec.rows[0], 21);
  }
  list.count = 0;
  CNN_LIB_LAYER_INFO none = info_for("Nothing", {});
  none.scale[0] = 4;
  item(CNN_LIB_CFG_LAYER_INFO, &none, sizeof(none));
  ASSERT_EQ(get(), 1);
  EXPECT_EQ(none.count, 0);
}

TEST_F(NetConfig, TopologyEntries) {
  std::vector<CNN_LIB_TOPOLOGY> topo(3);
  std::memset(topo.data(), 0x5A, topo.size() * sizeof(topo[0]));
  item(CNN_LIB_CFG_TOPOLOGY, topo.data(), (int32_t)(topo.size() * sizeof(topo[0])));
  ASSERT_EQ(get(), 1);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(topo[i].index, i);
    EXPECT_EQ(topo[i].filled, 0);  // no quantised convolution here
  }
  EXPECT_EQ(set(), (int32_t)0x80000003);  // read only
}

TEST_F(NetConfig, ListRefusalsAndTheFirstFailureStops) {
  int32_t v = 1;
  std::vector<CNN_LIB_PRE_PARAM> recs(3);
  std::memset(recs.data(), 0, recs.size() * sizeof(recs[0]));
  item(CNN_LIB_CFG_VALUE, &v, 4);
  item(9, &v, 4);
  item(CNN_LIB_CFG_PRE_PARAM, recs.data(), (int32_t)(recs.size() * sizeof(recs[0])));
  EXPECT_EQ(get(), (int32_t)0x80000003);  // kind 3 cannot be read
  EXPECT_EQ(recs[0].name[0], 0);
  list.items[0].kind = CNN_LIB_CFG_TOPOLOGY;
  list.items[0].size = 0;
  EXPECT_EQ(get(), (int32_t)0x80000003);
  EXPECT_EQ(set(), (int32_t)0x80000003);  // kind 2 cannot be written
  list.items[0] = cnn_lib_config_item{CNN_LIB_CFG_VALUE, 0, &v, 8, {}};
  EXPECT_EQ(set(), (int32_t)0x80000003);
  list.items[0] = cnn_lib_config_item{CNN_LIB_CFG_VALUE, 0, nullptr, 4, {}};
  EXPECT_EQ(set(), (int32_t)0x80000002);

  list.count = 201;
  EXPECT_EQ(set(), (int32_t)0x80000003);
  list.count = 0;
  EXPECT_EQ(set(), 1);
  EXPECT_EQ(get(), 1);
  EXPECT_EQ(CNN_LIB_SetConfig(net, &list, sizeof(list) - 1), (int32_t)0x80000003);
  EXPECT_EQ(CNN_LIB_GetConfig(net, &list, sizeof(list) + 1), (int32_t)0x80000003);
  EXPECT_EQ(CNN_LIB_SetConfig(nullptr, &list, sizeof(list)), (int32_t)0x80000002);
  EXPECT_EQ(CNN_LIB_GetConfig(net, nullptr, sizeof(list)), (int32_t)0x80000002);
}

}  // namespace
