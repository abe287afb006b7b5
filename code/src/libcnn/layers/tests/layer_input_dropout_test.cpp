// Input and Dropout units, the registry built from the type list, and the
// zip-support decision.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "libcnn/layers/cnn_layers.h"
#include "libcnn/net/cnn_net.h"
#include "libcnn/net/cnn_registry.h"

namespace {

// Calls the layer entry points directly on hand-zeroed descriptors, with memory from a small
// arena, so that statuses, record placement and size requests can be checked without building a
// net. The calls follow the order init_model, store the result in desc.model_priv, then create,
// because an instance is expected to begin with a pointer to its model. Both records come from the
// same arena, so the order of calls also decides their addresses. The registry test walks the
// whole table and looks up its rows by name, and the last test needs only a flag and a non-null
// pointer.
struct Arena {
  // The tests expect the model record exactly at mem, and the queries ask for an alignment of 128.
  // A less aligned buffer could move the record away from the start.
  alignas(128) uint8_t mem[1024];
  cnn_allocator alloc[3];
  // host_bytes limits what alloc[0] offers, not the real buffer, so it must not exceed 1024.
  // Arena(127) is one byte short of a 128-byte record.
  explicit Arena(uint64_t host_bytes = sizeof(mem)) {
    // A non-zero fill lets the Input test prove that init_model cleared its record.
    std::memset(mem, 0xAB, sizeof(mem));
    uint64_t b = reinterpret_cast<uint64_t>(mem);
    alloc[0] = {b, b + host_bytes, b};
    // These entries offer no bytes, which agrees with the zero sizes the queries report for tab[1]
    // and tab[2].
    alloc[1] = alloc[2] = {0, 0, 0};
  }
};

cnn_blob fp32_blob() {
  cnn_blob b;
  std::memset(&b, 0, sizeof(b));
  b.ndims = 4;
  b.shape[0] = 1;
  b.shape[1] = 3;
  b.shape[2] = 4;
  b.shape[3] = 5;
  b.type = CNN_DT_FLT32;
  return b;
}

TEST(InputLayer, RecordsAndRequests) {
  cnn_layer_desc desc;
  std::memset(&desc, 0, sizeof(desc));
  Arena a;
  void* model = nullptr;
  // Neither refused call may take memory from the arena, since the next call still expects its
  // record at a.mem.
  EXPECT_EQ(CNN_INPUT_init_model(nullptr, nullptr, nullptr, a.alloc, &model), (int32_t)0x80000002);
  EXPECT_EQ(CNN_INPUT_init_model(nullptr, nullptr, &desc, a.alloc, nullptr), (int32_t)0x80000002);
  ASSERT_EQ(CNN_INPUT_init_model("ignored:1", nullptr, &desc, a.alloc, &model), 1);
  ASSERT_EQ(model, a.mem);
  for (int i = 0; i < 128; ++i) ASSERT_EQ(a.mem[i], 0) << i;
  desc.model_priv = model;

  Arena tight(127);
  // This failure must leave model as it was: the check of priv[0] further down compares against
  // it.
  EXPECT_EQ(CNN_INPUT_init_model(nullptr, nullptr, &desc, tight.alloc, &model),
            (int32_t)0x80000001);

  cnn_layer layer;
  std::memset(&layer, 0, sizeof(layer));
  layer.desc = &desc;
  void* priv = nullptr;
  EXPECT_EQ(CNN_INPUT_create(nullptr, a.alloc, &priv), (int32_t)0x80000002);
  EXPECT_EQ(CNN_INPUT_create(&layer, a.alloc, nullptr), (int32_t)0x80000002);
  ASSERT_EQ(CNN_INPUT_create(&layer, a.alloc, &priv), 1);
  EXPECT_EQ(static_cast<void**>(priv)[0], model);
  EXPECT_EQ(CNN_INPUT_create(&layer, tight.alloc, &priv), (int32_t)0x80000001);

  mem_tab tab[3];
  // With 0xFF in place beforehand, a size of 0 can only be read if the query wrote it.
  std::memset(tab, 0xFF, sizeof(tab));
  ASSERT_EQ(CNN_INPUT_get_memsize(&layer, tab), 1);
  EXPECT_EQ(tab[0].size, 128u);
  EXPECT_EQ(tab[0].alignment, 128u);
  EXPECT_EQ(tab[0].location, 0u);
  EXPECT_EQ(tab[1].size, 0u);
  EXPECT_EQ(tab[2].size, 0u);
  std::memset(tab, 0xFF, sizeof(tab));
  ASSERT_EQ(CNN_INPUT_get_model_memsize(nullptr, nullptr, &desc, tab), 1);
  EXPECT_EQ(tab[0].size, 128u);
  EXPECT_EQ(tab[2].size, 0u);
  // The layer still has zero blob counts here, so success shows that neither step depends on wired
  // blobs.
  EXPECT_EQ(CNN_INPUT_forward(priv, &layer), 1);
  EXPECT_EQ(CNN_INPUT_reshape(priv, &layer), 1);
}

// The layer points at desc, in and in2 of the same object, so a copied rig would still refer to
// the original's members. Tests build it in place.
struct DropoutRig {
  cnn_layer_desc desc;
  cnn_layer layer;
  cnn_blob in = fp32_blob();
  cnn_blob in2 = fp32_blob();
  DropoutRig() {
    std::memset(&desc, 0, sizeof(desc));
    std::memset(&layer, 0, sizeof(layer));
    layer.desc = &desc;
    layer.input_blobs_num = 1;
    layer.input_blobs[0] = &in;
    // Wired although the count is 1, so that the case with two inputs finds a valid blob.
    layer.input_blobs[1] = &in2;
    layer.output_blobs_num = 1;
  }
};

TEST(DropoutLayer, OutputTakesTheInputsShapeTypeLayoutAndData) {
  DropoutRig r;
  float data[60] = {};
  r.in.ndims = 5;
  r.in.shape[4] = 6;
  r.in.type = CNN_DT_INT8;
  r.in.format = CNN_FORMAT_NCHW_VEC;
  r.in.pad = {1, 2, 3};
  r.in.host_data = data;
  // Three different addresses reveal swapped pointers. The test compares them and never reads
  // through them.
  r.in.gpu_data = data + 1;
  r.in.gpu_half_data = data + 2;
  r.in.vec_align = 1;
  r.in.fl_num = 2;
  // Index 1 rather than 0, so copying just the first entry would fail.
  r.in.fl[1] = 5;
  r.in.fl_end[1] = 7;
  r.in.real_channels = 3;
  r.in.reserved = 9;
  for (int32_t hw : {2, 0, 1}) {
    SCOPED_TRACE(hw);
    r.desc.hw_type = hw;
    // Clearing the output between rounds keeps values of the previous hw_type from passing the
    // checks.
    std::memset(&r.layer.output_blobs[0], 0, sizeof(cnn_blob));
    ASSERT_EQ(CNN_DROPOUT_reshape(nullptr, &r.layer), 1);
    const cnn_blob& o = r.layer.output_blobs[0];
    EXPECT_EQ(o.ndims, 5);
    EXPECT_EQ(std::memcmp(o.shape, r.in.shape, sizeof(o.shape)), 0);
    EXPECT_EQ(o.type, CNN_DT_INT8);
    EXPECT_EQ(o.format, CNN_FORMAT_NCHW_VEC);
    EXPECT_EQ(o.pad.pad_h, 0);  // not copied
    EXPECT_EQ(o.host_data, r.in.host_data);
    EXPECT_EQ(o.gpu_data, r.in.gpu_data);
    EXPECT_EQ(o.gpu_half_data, r.in.gpu_half_data);
    // The input says 1, and hw_type 2 must replace it with 2, while 0 and 1 keep the input's
    // value.
    EXPECT_EQ(o.vec_align, hw == 2 ? 2 : 1);
    EXPECT_EQ(o.fl_num, 2);
    EXPECT_EQ(o.fl[1], 5);
    EXPECT_EQ(o.fl_end[1], 7);
    EXPECT_EQ(o.real_channels, 3);
    EXPECT_EQ(o.reserved, 9);
  }
  // The net resets formats before forward; the output names its layout again.
  r.layer.output_blobs[0].format = CNN_FORMAT_NCHW;
  ASSERT_EQ(CNN_DROPOUT_forward(nullptr, &r.layer), 1);
  EXPECT_EQ(r.layer.output_blobs[0].format, CNN_FORMAT_NCHW_VEC);
}

TEST(DropoutLayer, WiringOtherThanOneToOneFailsInEverySlotThatShapes) {
  const struct {
    int32_t inputs, outputs;
  } cases[] = {{2, 1}, {1, 2}, {0, 1}, {1, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.inputs) + " " + std::to_string(c.outputs));
    DropoutRig r;
    r.layer.input_blobs_num = c.inputs;
    r.layer.output_blobs_num = c.outputs;
    mem_tab tab[3];
    EXPECT_EQ(CNN_DROPOUT_get_memsize(&r.layer, tab), (int32_t)0x80000031);
    EXPECT_EQ(CNN_DROPOUT_reshape(nullptr, &r.layer), (int32_t)0x80000031);
    Arena a;
    void* priv = nullptr;
    // The allocator has room, so the refusal comes from the counts and not from memory.
    EXPECT_EQ(CNN_DROPOUT_create(&r.layer, a.alloc, &priv), (int32_t)0x80000031);
  }
}

TEST(DropoutLayer, RecordsAndRequests) {
  DropoutRig r;
  Arena a;
  void* model = nullptr;
  ASSERT_EQ(CNN_DROPOUT_init_model("dropout_ratio:0.5", nullptr, &r.desc, a.alloc, &model), 1);
  r.desc.model_priv = model;
  void* priv = nullptr;
  ASSERT_EQ(CNN_DROPOUT_create(&r.layer, a.alloc, &priv), 1);
  EXPECT_EQ(static_cast<void**>(priv)[0], model);
  // Both records come from one arena: the model takes bytes 0 to 127 and the instance starts at
  // 128.
  EXPECT_EQ(static_cast<uint8_t*>(priv) - static_cast<uint8_t*>(model), 128);
  Arena tight(127);
  EXPECT_EQ(CNN_DROPOUT_init_model(nullptr, nullptr, &r.desc, tight.alloc, &model),
            (int32_t)0x80000001);
  EXPECT_EQ(CNN_DROPOUT_create(&r.layer, tight.alloc, &priv), (int32_t)0x80000001);
  mem_tab tab[3];
  std::memset(tab, 0xFF, sizeof(tab));
  ASSERT_EQ(CNN_DROPOUT_get_memsize(&r.layer, tab), 1);
  EXPECT_EQ(tab[0].size, 128u);
  EXPECT_EQ(tab[1].size, 0u);
  EXPECT_EQ(tab[2].size, 0u);
}

TEST(LayerRegistry, OneRowPerNameWithTheContractsSlots) {
  const cnn_layer_registry* reg = cnn_get_layer_registry();
  ASSERT_GT(reg->count, 100);
  std::set<std::string> names;
  for (int32_t i = 0; i < reg->count; ++i) {
    const cnn_layer_reg& r = reg->regs[i];
    SCOPED_TRACE(r.name);
    // insert reports false for a name already present, which catches duplicate rows.
    EXPECT_TRUE(names.insert(r.name).second);
    EXPECT_TRUE(r.init_model && r.get_model_memsize && r.create && r.get_memsize && r.forward &&
                r.reshape);
    // Comparing addresses requires the lookup to return the table's own row.
    EXPECT_EQ(cnn_registry_find(r.name), &r);
  }
  // Rows named here must have in_place 1 and other rows 0, so a change to a layer's in_place flag
  // needs a matching change in this set.
  const std::set<std::string> in_place = {"ReLU",  "ReLU3D",       "HardTanh",  "Dropout",
                                          "Reshape", "TanH",       "TanHQuantize", "Normalize",
                                          "NormalizeQuantize", "PReLU", "PReLUQuantize"};
  for (int32_t i = 0; i < reg->count; ++i) {
    EXPECT_EQ(reg->regs[i].in_place, in_place.count(reg->regs[i].name) ? 1 : 0)
        << reg->regs[i].name;
  }
  // Names match exactly: other case, a trailing space, an empty name and null find nothing.
  EXPECT_EQ(cnn_registry_find("relu"), nullptr);
  EXPECT_EQ(cnn_registry_find("ReLU "), nullptr);
  EXPECT_EQ(cnn_registry_find(""), nullptr);
  EXPECT_EQ(cnn_registry_find(nullptr), nullptr);
}

TEST(NetZipSupport, AlwaysUnsupported) {
  // 7 is neither answer, so the test can tell an untouched flag from a written one.
  int32_t flag = 7;
  // A non-null address with no model behind it: the call has to answer without using the model's
  // contents.
  cnn_net_model* any = reinterpret_cast<cnn_net_model*>(&flag + 1);
  EXPECT_EQ(CNN_NET_EX_support_zip(nullptr, &flag), (int32_t)0x80000002);
  EXPECT_EQ(CNN_NET_EX_support_zip(any, nullptr), (int32_t)0x80000002);
  EXPECT_EQ(flag, 7);
  EXPECT_EQ(CNN_NET_EX_support_zip(any, &flag), 1);
  EXPECT_EQ(flag, 0);
}

}  // namespace
