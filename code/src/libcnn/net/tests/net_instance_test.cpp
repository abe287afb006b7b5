// Instance phase: the planner's sizes suffice exactly, outputs and inputs
// are checked against what was carved, device regions are reused.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "libcnn/net/cnn_net_internal.h"
#include "testkit/cnn_net_test_util.h"
#include "libcuda/qdev_context.h"

using namespace zrk_test;
using net_test::Instance;
using net_test::Model;
using net_test::request;

namespace {

constexpr uint64_t r128(uint64_t b) { return (b + 127) / 128 * 128; }

TEST(NetInstance, InputDropoutSizesArePinned) {
  Model m;
  ASSERT_EQ(m.build(cnn_plain_model(cnn_input_dropout_model(2, 3, 8, 8))), 1);
  Instance with_ctx;
  auto req = request(m.model, {{2, 3, 8, 8}});
  // Caller's context: host = net record, 2 layer records, plan, 2 layer instance records.
  cuda_handle* ctx = nullptr;
  net_test::Blocks cb;
  mem_tab ct{};
  ASSERT_EQ(QORCUDA_GetMemSize(&ct), 1);
  net_test::Tabs ctab{ct, ct, ct};
  cb.grant(ctab);
  ASSERT_EQ(QORCUDA_Create(&cb.tab[0], &ctx), 1);
  req.cuda = ctx;
  ASSERT_EQ(with_ctx.build(req), 1);
  // Net record 1408, layer records 3712, plan 256.
  const uint64_t records = 1408 + 3712 + 256;
  EXPECT_EQ(with_ctx.need[0].size, records + 2 * 128);
  EXPECT_EQ(with_ctx.need[1].size, r128(2 * 3 * 8 * 8 * 4));  // fp32 copy of the output
  // Input's region: fp32 and 8-bit room for the input; then the work space.
  EXPECT_EQ(with_ctx.need[2].size, r128(384 * 4) + r128(384) + 0xF00000);
  for (int e = 0; e < 3; ++e) EXPECT_EQ(with_ctx.need[e].alignment, 128u);
  EXPECT_EQ(with_ctx.need[2].location, 1u);

  // Without a context one is laid in host entry 0.
  Instance own;
  ASSERT_EQ(own.build(request(m.model, {{2, 3, 8, 8}})), 1);
  EXPECT_EQ(own.need[0].size, with_ctx.need[0].size + r128(CUDA_HANDLE_SIZE));
  EXPECT_EQ(own.need[1].size, with_ctx.need[1].size);
  EXPECT_EQ(own.need[2].size, with_ctx.need[2].size);
  EXPECT_NE(CNN_NET_cuda(own.net), nullptr);
  EXPECT_EQ(own.net->vec_align, 2);
  EXPECT_EQ(QORCUDA_Release(ctx), 1);
}

TEST(NetInstance, EveryEntryShortBy128Fails) {
  Model m;
  ASSERT_EQ(m.build(cnn_plain_model(cnn_input_dropout_model(1, 3, 8, 8))), 1);
  for (int e = 0; e < 3; ++e) {
    SCOPED_TRACE(e);
    std::array<uint64_t, 3> shrink{0, 0, 0};
    shrink[e] = 128;
    Instance in;
    EXPECT_EQ(in.build(request(m.model, {{1, 3, 8, 8}}), shrink), (int32_t)0x80000001);
    EXPECT_EQ(in.net, nullptr);
  }
}

// Regions are reused once their last reader has run, followed through
// in-place readers; selected outputs stay alive to the end.
TEST(NetInstance, RegionsLiveUntilTheLastReaderDownTheInPlaceChain) {
  CnnModel cm;
  cm.input_num = 1;
  cm.input_shapes = {{1, 1, 4, 4}};
  cm.layers = {cnn_input_layer({"data"}), cnn_dropout_layer("d1", "data", "a"),
               cnn_dropout_layer("d2", "a", "b"), cnn_dropout_layer("d3", "b", "c")};
  Model m;
  ASSERT_EQ(m.build(cnn_plain_model(cm)), 1);
  Instance in;
  ASSERT_EQ(in.build(request(m.model, {{1, 1, 4, 4}})), 1);
  EXPECT_EQ(in.net->plan[0].last_use, 4);  // layer 3 is selected: alive past the end
  EXPECT_EQ(in.net->plan[1].last_use, 4);
  Instance mid;
  ASSERT_EQ(mid.build(request(m.model, {{1, 1, 4, 4}}, {{1, 0}})), 1);
  EXPECT_EQ(mid.net->plan[0].last_use, 4);  // read by d1, which is selected
  EXPECT_EQ(mid.net->plan[3].last_use, 3);
}

TEST(NetInstance, DropoutWithTwoInputsFailsAtPlanning) {
  CnnModel cm;
  cm.input_num = 2;
  cm.input_shapes = {{1, 1, 4, 4}, {1, 1, 4, 4}};
  CnnLayer d = cnn_dropout_layer("drop", "a", "out");
  d.bottoms = {"a", "b"};
  cm.layers = {cnn_input_layer({"a", "b"}), d};
  Model m;
  ASSERT_EQ(m.build(cnn_plain_model(cm)), 1);
  net_test::Tabs need{};
  auto req = request(m.model, {{1, 1, 4, 4}, {1, 1, 4, 4}});
  EXPECT_EQ(CNN_NET_get_memsize(&req, need.data()), (int32_t)0x80000031);

  CnnLayer two_tops = cnn_dropout_layer("drop", "a", "out");
  two_tops.tops = {"out", "out2"};
  cm.layers = {cnn_input_layer({"a", "b"}), two_tops};
  Model m2;
  ASSERT_EQ(m2.build(cnn_plain_model(cm)), 1);
  req.model = m2.model;
  EXPECT_EQ(CNN_NET_get_memsize(&req, need.data()), (int32_t)0x80000031);
}

TEST(NetInstance, BadRequests) {
  Model m;
  ASSERT_EQ(m.build(cnn_plain_model(cnn_input_dropout_model(1, 3, 8, 8))), 1);
  struct Case {
    const char* what;
    std::vector<std::vector<int32_t>> shapes;
    std::vector<std::array<int32_t, 2>> outs;
    int32_t status;
  };
  const Case cases[] = {
      {"two inputs for one", {{1, 3, 8, 8}, {1, 3, 8, 8}}, {}, (int32_t)0x80000003},
      {"no input", {}, {}, (int32_t)0x80000003},
      {"three dimensions", {{1, 3, 8}}, {}, (int32_t)0x80000003},
      {"zero dimension", {{1, 0, 8, 8}}, {}, (int32_t)0x80000003},
      {"negative dimension", {{1, -3, 8, 8}}, {}, (int32_t)0x80000003},
      {"count past 2^31", {{1024, 1024, 64, 64}}, {}, (int32_t)0x80000003},
      {"output layer past the end", {{1, 3, 8, 8}}, {{2, 0}}, (int32_t)0x80000003},
      {"output layer before the start", {{1, 3, 8, 8}}, {{-3, 0}}, (int32_t)0x80000003},
      {"output index past the layer's", {{1, 3, 8, 8}}, {{1, 1}}, (int32_t)0x80000003},
      {"output index -2", {{1, 3, 8, 8}}, {{1, -2}}, (int32_t)0x80000003},
      {"five-dimension input", {{1, 3, 2, 8, 8}}, {}, 1},
      {"input layer selected", {{1, 3, 8, 8}}, {{0, -1}, {-1, -1}}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    net_test::Tabs need{};
    auto req = request(m.model, c.shapes, c.outs);
    EXPECT_EQ(CNN_NET_get_memsize(&req, need.data()), c.status);
  }
  net_test::Tabs need{};
  EXPECT_EQ(CNN_NET_get_memsize(nullptr, need.data()), (int32_t)0x80000002);
  auto req = request(m.model, {{1, 3, 8, 8}});
  EXPECT_EQ(CNN_NET_get_memsize(&req, nullptr), (int32_t)0x80000002);
  req.model = nullptr;
  EXPECT_EQ(CNN_NET_get_memsize(&req, need.data()), (int32_t)0x80000002);
  // Something that is not a model.
  cnn_net_model fake{};
  req.model = &fake;
  EXPECT_EQ(CNN_NET_get_memsize(&req, need.data()), (int32_t)0x80000003);
}

TEST(NetInstance, MisalignedOrMissingBlocks) {
  Model m;
  ASSERT_EQ(m.build(cnn_plain_model(cnn_input_dropout_model(1, 3, 8, 8))), 1);
  auto req = request(m.model, {{1, 3, 8, 8}});
  net_test::Tabs need{};
  ASSERT_EQ(CNN_NET_get_memsize(&req, need.data()), 1);
  net_test::Blocks b;
  b.grant(need);
  cnn_net* net = nullptr;
  net_test::Tabs t = b.tab;
  t[0].base = static_cast<uint8_t*>(t[0].base) + 8;
  t[0].size -= 8;
  EXPECT_EQ(CNN_NET_create(&req, t.data(), &net), (int32_t)0x80000003);
  t = b.tab;
  t[2].base = nullptr;
  EXPECT_EQ(CNN_NET_create(&req, t.data(), &net), (int32_t)0x80000002);
  EXPECT_EQ(net, nullptr);
}

}  // namespace

namespace {

// Layers that ask for device room: their slots are put into a built model's
// descriptions, so the planner's placement shows.
uint64_t g_dev_size[8];
uint64_t g_dev_base[8];

int32_t room_get_memsize(cnn_layer* l, mem_tab* tab) {
  std::memset(tab, 0, 3 * sizeof(mem_tab));
  tab[2].size = g_dev_size[l->index];
  tab[2].alignment = 128;
  l->output_blobs[0] = *l->input_blobs[0];
  return 1;
}

int32_t room_create(cnn_layer* l, cnn_allocator* a, void** priv) {
  *priv = nullptr;
  // The region is exactly the request.
  if (a[2].end - a[2].base != g_dev_size[l->index]) return (int32_t)0x80000003;
  g_dev_base[l->index] = a[2].base;
  l->output_blobs[0] = *l->input_blobs[0];
  return 1;
}

TEST(NetInstance, RegionsAreReusedOnceTheirLastReaderRan) {
  CnnModel cm;
  cm.input_num = 1;
  cm.input_shapes = {{1, 1, 4, 4}};
  cm.layers = {cnn_input_layer({"data"}), cnn_dropout_layer("a", "data", "a"),
               cnn_dropout_layer("b", "a", "b"), cnn_dropout_layer("c", "b", "c"),
               cnn_dropout_layer("d", "c", "d")};
  const struct {
    const char* what;
    bool b_in_place;
    uint64_t want_offset[5];  // of layers 0..3
    uint64_t arena;
  } cases[] = {
      // Input rooms 128 + 128; a 1024; b 2048 cannot sit in a's place while a
      // is read; c reuses the start once a and the Input are done.
      {"plain chain", false, {0, 256, 1280, 0}, 3328},
      // b in place: a's storage is c's input, so c goes behind a.
      {"in-place middle", true, {0, 256, 0, 1280}, 1792},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Model m;
    ASSERT_EQ(m.build(cnn_plain_model(cm)), 1);
    const uint64_t sizes[5] = {0, 1024, c.b_in_place ? 0u : 2048u, 512, 0};
    for (int i = 1; i < 5; ++i) {
      cnn_layer_desc& d = m.model->descs[i];
      g_dev_size[i] = sizes[i];
      g_dev_base[i] = 0;
      d.get_memsize = room_get_memsize;
      d.create = room_create;
      d.in_place = (i == 2 && c.b_in_place) ? 1 : 0;
    }
    Instance in;
    ASSERT_EQ(in.build(request(m.model, {{1, 1, 4, 4}}, {{4, 0}})), 1);
    EXPECT_EQ(in.need[2].size, c.arena + 0xF00000);
    const uint64_t base = reinterpret_cast<uint64_t>(in.blocks.tab[2].base);
    for (int i = 0; i < 4; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(in.net->plan[i].offset, c.want_offset[i]);
      if (i > 0 && sizes[i] != 0) {
        EXPECT_EQ(g_dev_base[i] - base, c.want_offset[i]);
      }
    }
    EXPECT_EQ(reinterpret_cast<uint64_t>(in.net->input_f32[0]) - base, 0u);
    EXPECT_EQ(reinterpret_cast<uint64_t>(in.net->input_u8[0]) - base, 128u);
  }
}

}  // namespace
