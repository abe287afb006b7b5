// Model phase: sizing and creation agree, refuse the same models, and the
// layer descriptions come out as the layers expect them.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "libcnn/net/cnn_net_internal.h"
#include "testkit/cnn_net_test_util.h"
#include "libcuda/qdev_host.h"

using namespace zrk_test;
using net_test::Model;

namespace {

// Any value of which other than 1 and 2 gives the plain form, so a loop from 0 to 2 runs the same
// model through all three encodings.
Bytes form(const CnnModel& m, int which) {
  if (which == 1) return cnn_marked_model(m);
  if (which == 2) return cnn_package_model(m);
  return cnn_plain_model(m);
}

TEST(NetModel, EveryFormBuildsInExactlyItsReportedBlocks) {
  for (int which = 0; which < 3; ++which) {
    SCOPED_TRACE(which);
    Model m;
    ASSERT_EQ(m.build(form(cnn_input_dropout_model(1, 3, 8, 8), which)), 1);
    ASSERT_NE(m.model, nullptr);
    EXPECT_EQ(CNN_NET_model_layer_num(m.model), 2);
    EXPECT_EQ(CNN_NET_model_input_num(m.model), 1);
    for (int e = 0; e < 3; ++e) {
      // An empty block passes too, since 0 is a multiple of 128, so this holds for entries that a
      // model doesn't need.
      EXPECT_EQ(m.need[e].size % 128, 0u);
      EXPECT_EQ(m.need[e].alignment, 128u);
      // Entries 0 and 1 report location 0 and entry 2 reports location 1, even when no mean is
      // present and entry 2 has nothing to hold.
      EXPECT_EQ(m.need[e].location, e == 2 ? 1u : 0u);
    }
  }
}

// Pinned: a change of these numbers is a change of the model layout.
TEST(NetModel, InputDropoutSizesArePinned) {
  Model m;
  CnnModel cm = cnn_input_dropout_model(1, 3, 8, 8);
  Bytes plain = cnn_plain_model(cm);
  ASSERT_EQ(m.build(plain), 1);
  // Rounds the image up to the next multiple of 128: 300 bytes would give 427 / 128 = 3, hence
  // 384, while exactly 256 stays 256.
  const uint64_t image = (plain.size() + 127) / 128 * 128;
  // Model record 384 (with its generation), layer table 1792, descriptions
  // 1408.
  const uint64_t records = 384 + 1792 + 1408;
  // The records come to 3584 bytes and the two per-layer records add 256, so entry 0 is 3840 bytes
  // plus the rounded image.
  EXPECT_EQ(m.need[0].size, records + image + 2 * 128);  // + the two layers' model records
  EXPECT_EQ(m.need[1].size, 0u);
  EXPECT_EQ(m.need[2].size, 0u);

  // A per-channel mean lives on the device.
  cm.mean_value = std::vector<float>{1, 2, 3};
  Model mm;
  ASSERT_EQ(mm.build(cnn_plain_model(cm)), 1);
  // Three floats take 12 bytes and are rounded up to one 128-byte unit.
  EXPECT_EQ(mm.need[2].size, 128u);
}

TEST(NetModel, EveryEntryShortBy128Fails) {
  CnnModel cm = cnn_input_dropout_model(1, 3, 8, 8);
  // The mean gives entry 2 something to hold. Without it that entry has size 0, as the pinned
  // sizes show, and there would be nothing to shorten.
  cm.mean_value = std::vector<float>{1, 2, 3};
  for (int which = 0; which < 3; ++which) {
    // Entry 1 is left out because the pinned sizes show it as 0 for this kind of net.
    for (int e : {0, 2}) {
      SCOPED_TRACE(std::to_string(which) + " entry " + std::to_string(e));
      std::array<uint64_t, 3> shrink{0, 0, 0};
      shrink[e] = 128;
      Model m;
      // 128 bytes is the smallest step a reported size can change by, so a failure here shows that
      // the sizes carry no spare unit.
      EXPECT_EQ(m.build(form(cm, which), 1, shrink), (int32_t)0x80000001);
    }
  }
}

TEST(NetModel, SizingAndCreationRefuseTheSameModels) {
  struct Case {
    const char* what;
    // Each edit is applied to a fresh valid model, so a case breaks one thing and can't affect the
    // next.
    std::function<void(CnnModel&)> edit;
    int32_t status;
  };
  const Case cases[] = {
      {"first layer not Input",
       [](CnnModel& m) { std::swap(m.layers[0].type, m.layers[1].type); }, (int32_t)0x80000031},
      {"unknown type", [](CnnModel& m) { m.layers[1].type = "Dropoutt"; }, (int32_t)0x80000031},
      {"type differs in case", [](CnnModel& m) { m.layers[1].type = "dropout"; },
       (int32_t)0x80000031},
      {"nine outputs",
       [](CnnModel& m) {
         // "data" stays the first name, so the added outputs are the only change to the model.
         m.layers[0].tops = {"data", "t1", "t2", "t3", "t4", "t5", "t6", "t7", "t8"};
       },
       (int32_t)0x80000031},
      {"65 inputs",
       [](CnnModel& m) { m.layers[1].bottoms = std::vector<std::string>(65, "data"); },
       (int32_t)0x80000031},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CnnModel cm = cnn_input_dropout_model(1, 3, 8, 8);
    c.edit(cm);
    Bytes b = cnn_plain_model(cm);
    cnn_net_model_src src = net_test::src_of(b);
    net_test::Tabs need{};
    EXPECT_EQ(CNN_NET_get_model_memsize(&src, need.data()), c.status);
    // Creation with generous blocks refuses the same way.
    net_test::Tabs big{};
    // A megabyte per entry rules out a refusal for lack of memory, so the status must come from
    // the model itself and can be compared with the one from sizing.
    for (auto& t : big) t.size = 1 << 20;
    net_test::Blocks blocks;
    blocks.grant(big);
    cnn_net_model* model = nullptr;
    EXPECT_EQ(CNN_NET_create_model(&src, blocks.tab.data(), &model), c.status);
    // A refused creation must leave the caller's pointer null, not aimed at a half-built model
    // inside the blocks.
    EXPECT_EQ(model, nullptr);
  }
}

TEST(NetModel, ModelTypes) {
  const struct {
    int32_t type;
    int32_t status;
  } cases[] = {{1, 1}, {3, 1}, {11, 1}, {30, 1}, {0, (int32_t)0x80000031},
               {2, (int32_t)0x80000031}, {12, (int32_t)0x80000031}, {31, (int32_t)0x80000031}};
  // One image serves every case: the type is passed beside the bytes and isn't part of them, so
  // the status depends on c.type alone.
  Bytes b = cnn_plain_model(cnn_input_dropout_model(1, 1, 4, 4));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    Model m;
    EXPECT_EQ(m.build(b, c.type), c.status);
    // After a refusal there is no model to ask for its type.
    if (c.status == 1) {
      EXPECT_EQ(CNN_NET_model_type(m.model), c.type);
    }
  }
}

TEST(NetModel, PackageLengthMustMatchItsHeader) {
  CnnModel cm = cnn_input_dropout_model(1, 1, 4, 4);
  Bytes ok = cnn_package_model(cm);
  Model m;
  EXPECT_EQ(m.build(ok), 1);
  // One byte too many and one too few are both refused, so the length has to match exactly, not
  // merely be large enough.
  Bytes longer = ok;
  longer.push_back(0);
  EXPECT_EQ(Model().build(longer), (int32_t)0x80000031);
  Bytes shorter(ok.begin(), ok.end() - 1);
  EXPECT_EQ(Model().build(shorter), (int32_t)0x80000031);
  CnnPackage p;
  // Here the header is changed rather than the buffer, which tests the same agreement from the
  // other side.
  p.part1_size = 7;
  EXPECT_EQ(Model().build(cnn_package_model(cm, p)), (int32_t)0x80000031);
}

TEST(NetModel, NullArguments) {
  Bytes b = cnn_plain_model(cnn_input_dropout_model(1, 1, 4, 4));
  cnn_net_model_src src = net_test::src_of(b);
  net_test::Tabs t{};
  cnn_net_model* model = nullptr;
  EXPECT_EQ(CNN_NET_get_model_memsize(nullptr, t.data()), (int32_t)0x80000002);
  EXPECT_EQ(CNN_NET_get_model_memsize(&src, nullptr), (int32_t)0x80000002);
  // The source record itself is valid and claims 10 bytes, but its data pointer is null. That must
  // be caught before the bytes are read.
  cnn_net_model_src no_data{nullptr, 10, 1};
  EXPECT_EQ(CNN_NET_get_model_memsize(&no_data, t.data()), (int32_t)0x80000002);
  EXPECT_EQ(CNN_NET_create_model(&src, nullptr, &model), (int32_t)0x80000002);
  EXPECT_EQ(CNN_NET_create_model(&src, t.data(), nullptr), (int32_t)0x80000002);
  // A block without a base.
  t[0].size = 4096;
  EXPECT_EQ(CNN_NET_create_model(&src, t.data(), &model), (int32_t)0x80000002);
}

// The model keeps its own copy of the image: the caller's buffer may go.
TEST(NetModel, KeepsNoPointerIntoTheCallersBuffer) {
  CnnModel cm = cnn_input_dropout_model(1, 1, 4, 4);
  cm.layers[1].hyper = "ratio:0.5";
  Model m;
  ASSERT_EQ(m.build(cnn_plain_model(cm)), 1);
  // Overwriting the caller's bytes makes a borrowed pointer visible: the string compared below
  // would read as 0xEE bytes instead of "ratio:0.5". The address check after it covers the same
  // rule directly.
  std::fill(m.bytes.begin(), m.bytes.end(), 0xEE);
  const cnn_layer_desc& d = m.model->descs[1];
  ASSERT_NE(d.hyperparams, nullptr);
  EXPECT_STREQ(d.hyperparams, "ratio:0.5");
  const uint8_t* from = reinterpret_cast<const uint8_t*>(d.hyperparams);
  EXPECT_TRUE(from < m.bytes.data() || from >= m.bytes.data() + m.bytes.size());
}

TEST(NetModel, DescriptionsCarryWiringTypesAndModes) {
  CnnModel cm;
  cm.input_num = 2;
  cm.input_shapes = {{1, 1, 4, 4}, {1, 2, 4, 4}};
  cm.layers = {cnn_input_layer({"a", "b"}), cnn_dropout_layer("d1", "b", "b1"),
               cnn_dropout_layer("d2", "b1", "b2")};
  Model m;
  ASSERT_EQ(m.build(cnn_plain_model(cm)), 1);
  const cnn_layer_desc* d = m.model->descs;
  EXPECT_EQ(d[1].input_num, 1);
  // A reference packs the output index above bit 16 and the layer index below it, so output 1 of
  // layer 0 is 65536.
  EXPECT_EQ(d[1].input_refs[0], (1 << 16) | 0);  // output 1 of layer 0
  // Output 0 of layer 1 packs to plain 1, because the upper half is zero.
  EXPECT_EQ(d[2].input_refs[0], 1);
  // Only "d1" reads from the Input layer. Output "a" has no reader and adds nothing to the count.
  EXPECT_EQ(d[0].consumer_num, 1);
  EXPECT_STREQ(d[0].next_type, "Dropout");
  EXPECT_STREQ(d[1].next_type, "Dropout");
  // The last layer has no follower, so readers of next_type must expect null.
  EXPECT_EQ(d[2].next_type, nullptr);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(d[i].index, i);
    EXPECT_EQ(d[i].is_3d_net, 0);
    EXPECT_EQ(d[i].hw_type, 2);  // the host back end reports capability 7.5
    EXPECT_NE(d[i].model_priv, nullptr);
  }
  EXPECT_EQ(d[1].in_place, 1);
  EXPECT_EQ(d[0].in_place, 0);
  EXPECT_EQ(m.model->zip_support, 0);
}

// Tensor cores from capability 7.2: int8 data packs by 32 (hw_type 2).
TEST(NetModel, TensorCoreProbeSetsTheInt8Packing) {
  const struct {
    int major, minor;
    int32_t hw_type;
  } cases[] = {{6, 1, 0}, {7, 0, 0}, {7, 1, 0}, {7, 2, 2}, {7, 5, 2}, {8, 0, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.major * 10 + c.minor);
    // The capability has to be set before the model is built, because the hw_type checked below is
    // already in the model's descriptions.
    qdev::host_override_capability(c.major, c.minor);
    Model m;
    ASSERT_EQ(m.build(cnn_plain_model(cnn_input_dropout_model(1, 1, 2, 2))), 1);
    EXPECT_EQ(m.model->descs[1].hw_type, c.hw_type);
    net_test::Instance in;
    ASSERT_EQ(in.build(net_test::request(m.model, {{1, 1, 2, 2}})), 1);
    EXPECT_EQ(in.net->vec_align, c.hw_type);
    // The net carries hw_type as it is, 0 included, while a blob's alignment is at least 1. For
    // 7.1 the net has 0 and the blob 1; for 7.2 both have 2.
    EXPECT_EQ(CNN_NET_layer(in.net, 1)->output_blobs[0].vec_align, c.hw_type == 2 ? 2 : 1);
  }
  // The override outlives each loop pass, so the test ends with 0, 0 instead of leaving 8.0 set
  // for tests that run later in the same process.
  qdev::host_override_capability(0, 0);
}

}  // namespace
