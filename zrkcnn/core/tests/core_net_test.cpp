// Models and nets end to end: exact memory, the forward pass, input checks,
// normalisation, threads, and the pinned memory of the test nets.
#include <gtest/gtest.h>
#include <pthread.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "testkit/zrkcnn_test_util.h"
#include "zrkcnn/core/zrkcnn_core.h"
#include "support/thread/zrk_thread.h"
#include "support/thread/zrk_thread_internal.h"

namespace {

using namespace core_test;
using zrk_test::ParamBlob;

// One top per network input is required. The default suits the single-input models, and the tests
// with two inputs pass two names.
LayerSpec input_spec(std::vector<std::string> tops = {"data"}) {
  return layer("in", "Input", {}, std::move(tops));
}
// Giving the same name as bottom and top makes the layer work in place.
LayerSpec relu(const std::string& bottom, const std::string& top, const char* hyper = nullptr) {
  return layer("relu_" + top, "ReLU", {bottom}, {top}, hyper);
}
// The slopes are stored as a 1 x count x 1 x 1 blob. There is either one slope per channel or a
// single one shared by all channels, as in the case with {0.25f} on three channels.
LayerSpec prelu(const std::string& bottom, const std::string& top, std::vector<float> slopes) {
  LayerSpec l = layer("prelu_" + top, "PReLU", {bottom}, {top});
  l.blobs = {ParamBlob{1, (int32_t)slopes.size(), 1, 1, slopes}};
  return l;
}
LayerSpec sigmoid(const std::string& bottom, const std::string& top) {
  return layer("sigmoid_" + top, "Sigmoid", {bottom}, {top}, "");
}

// The writer is a copy, so the same case can be built several times without its layers piling up.
Bytes file_of(ModelWriter w, const std::vector<LayerSpec>& layers) {
  for (const LayerSpec& l : layers) w.layer(l);
  return w.build();
}

float ref_sigmoid(float x) { return 1.0f / (1.0f + std::exp(-x)); }

// With nothing to normalise and no layer that writes in place, the net hands out the caller's own
// pointer. The output is therefore valid only as long as the input buffer is.
TEST(CoreNet, InputAloneHandsBackTheCallersData) {
  std::unique_ptr<Model> m;
  ASSERT_EQ(make_model(file_of(writer(4, 5), {input_spec()}), &m), 0);
  std::unique_ptr<Net> n;
  // With one layer and one top, -1 for both resolves to the Input's top.
  ASSERT_EQ(make_net(create_param(m->model, {{-1, -1}}), &n), 0);
  EXPECT_STREQ(n->net->tag, "ZRKCNN");
  Inputs io;
  const std::vector<float> x = ramp(60, -3.0f, 0.25f);
  io.add(1, 3, 4, 5, x);
  ASSERT_EQ(io.run(n->net), 0);
  ASSERT_EQ(io.out.count, 1);
  const ZRKCNN_IO_BLOB& o = io.out.outputs[0];
  EXPECT_EQ(o.data, io.data[0].data());
  EXPECT_EQ((std::vector<int32_t>{o.n, o.c, o.h, o.w, o.data_type}),
            (std::vector<int32_t>{1, 3, 4, 5, 1}));
  EXPECT_EQ(io.data[0], x);  // scale 1, no mean: bytes unchanged
}

// Each activation is compared with a scalar formula on 36 values from -4 upwards in steps of 0.5,
// which covers negative values, zero and positive values. The batch of two shows whether the
// slopes start again at channel 0 for the second image.
TEST(CoreNet, ActivationsMatchHandComputation) {
  const std::vector<float> x = ramp(2 * 3 * 2 * 3, -4.0f, 0.5f);
  struct Case {
    const char* what;
    std::vector<LayerSpec> layers;
    float (*ref)(float x, int channel);
  };
  const Case cases[] = {
      {"relu", {input_spec(), relu("data", "out")},
       [](float v, int) { return v > 0 ? v : 0.0f; }},
      {"leaky relu in place", {input_spec(), relu("data", "data", "negative_slope: 0.125")},
       [](float v, int) { return v > 0 ? v : 0.125f * v; }},
      {"prelu", {input_spec(), prelu("data", "out", {0.5f, -1.0f, 2.0f})},
       [](float v, int c) {
         const float s[3] = {0.5f, -1.0f, 2.0f};
         return v > 0 ? v : s[c] * v;
       }},
      {"sigmoid", {input_spec(), sigmoid("data", "out")},
       [](float v, int) { return ref_sigmoid(v); }},
      {"prelu then sigmoid", {input_spec(), prelu("data", "p", {0.25f}), sigmoid("p", "out")},
       [](float v, int) { return ref_sigmoid(v > 0 ? v : 0.25f * v); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<Model> m;
    // The explicit shape replaces the one given to writer(), because this run needs a batch of 2.
    ASSERT_EQ(make_model(file_of(writer(2, 3).blob_num(1).blob_shape({{2, 3, 2, 3}}), c.layers), &m),
              0);
    std::unique_ptr<Net> n;
    ASSERT_EQ(make_net(create_param(m->model), &n), 0);
    Inputs io;
    io.add(2, 3, 2, 3, x);
    ASSERT_EQ(io.run(n->net), 0);
    ASSERT_EQ(io.out.count, 1);
    const float* y = io.out.outputs[0].data;
    ASSERT_NE(y, nullptr);
    for (size_t i = 0; i < x.size(); ++i) {
      // A plane is 2 x 3 = 6 values. Index 20 gives 20 / 6 = 3 and 3 % 3 = 0, which is channel 0
      // of the second image.
      const int channel = (int)(i / 6) % 3;
      // A tolerance is used because the sigmoid goes through exp, where the layer and the
      // reference may round differently.
      EXPECT_NEAR(y[i], c.ref(x[i], channel), 1e-6f) << i;
    }
  }
}

// Shows that the size queries ask for neither too little nor too much. Blocks of exactly the
// reported size must build and run, and taking one step from any used entry must make the build
// fail.
TEST(CoreNet, ExactBlocksSucceedAndAnyBlockOneStepSmallerFails) {
  struct Case {
    const char* what;
    ModelWriter w;
    std::vector<LayerSpec> layers;
    std::vector<ZRKCNN_OUTPUT_REQ> outputs;
    std::vector<int32_t> shape;  // process input n, c, h, w
  };
  std::vector<Case> cases = {
      {"input alone", writer(7, 9), {input_spec()}, {{0, 0}}, {1, 3, 7, 9}},
      {"relu chain", writer(16, 16), {input_spec(), relu("data", "a"), sigmoid("a", "b")},
       {{-1, 0}, {1, 0}}, {1, 3, 8, 16}},
      {"prelu", writer(33, 17), {input_spec(), prelu("data", "p", {0.1f, 0.2f, 0.3f})}, {{-1, 0}},
       {1, 3, 1, 17}},
      {"two inputs",
       writer(1, 1).blob_num(2).blob_shape({{1, 3, 10, 12}, {2, 1, 5, 5}}),
       {input_spec({"a", "b"}), relu("a", "ra"), sigmoid("b", "sb")},
       {{1, 0}, {2, 0}},
       {1, 3, 10, 12}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes file = file_of(c.w, c.layers);
    std::unique_ptr<Model> m;
    ASSERT_EQ(make_model(file, &m), 0);
    for (int e = 0; e < 4; ++e) {
      // An entry of size 0 has nothing to take away.
      if (m->tab[e].size == 0) continue;
      std::unique_ptr<Model> small;
      // Table sizes are multiples of 128, so 128 bytes is the smallest step by which an entry
      // could be too generous.
      EXPECT_EQ(make_model(file, &small, e, 128), ZRKCNN_ERR_POOL) << "model entry " << e;
    }
    const ZRKCNN_CREATE_PARAM param = create_param(m->model, c.outputs);
    std::unique_ptr<Net> n;
    ASSERT_EQ(make_net(param, &n), 0);
    for (int e = 0; e < 4; ++e) {
      if (n->tab[e].size == 0) continue;
      std::unique_ptr<Net> small;
      EXPECT_EQ(make_net(param, &small, e, 128), ZRKCNN_ERR_POOL) << "net entry " << e;
    }
    // The build shape and a smaller one run in the exact blocks.
    const ZRKCNN_SHAPE4 full = m->model->header.inputs[0];
    // The smaller shape runs in the same net after the full one, so the blobs have to be reshaped
    // within blocks that were planned for the build shape.
    for (const std::vector<int32_t>& shape :
         {std::vector<int32_t>{full.n, full.c, full.h, full.w}, c.shape}) {
      Inputs io;
      const int32_t count = shape[0] * shape[1] * shape[2] * shape[3];
      io.add(shape[0], shape[1], shape[2], shape[3], ramp((size_t)count, -1.0f, 0.01f));
      // The second input keeps its build shape, 2 x 1 x 5 x 5 = 50 values, in both runs.
      if (m->model->header.input_count == 2) io.add(2, 1, 5, 5, ramp(50, -2.0f, 0.1f));
      EXPECT_EQ(io.run(n->net), 0);
      EXPECT_EQ(io.out.count, (int32_t)c.outputs.size());
      // The output height follows the shape of this run and not the build shape: in the relu chain
      // it is 16 first and then 8.
      EXPECT_EQ(io.out.outputs[0].h, shape[2]);
    }
  }
}

TEST(CoreNet, PinnedMemoryOfTheTestNets) {
  // Every change of the records, the planner or a layer's needs shows here.
  struct Case {
    const char* what;
    ModelWriter w;
    std::vector<LayerSpec> layers;
    std::vector<ZRKCNN_OUTPUT_REQ> outputs;
    // Expected sizes of the first table entries in bytes, for the model and for the net. A
    // deliberate change of memory use means updating these numbers.
    uint64_t model[3];
    uint64_t net[4];
  };
  // The sizes for a model with only an Input layer. The cases add to them: a ReLU and a Sigmoid
  // together add 256 bytes to entry 0 of the model and of the net.
  const uint64_t model0 = zrk_round128_u(sizeof(ZRKCNN_MODEL)) + 1279872 + 128;
  const uint64_t net0 = zrk_round128_u(sizeof(ZRKCNN_NET)) + 128;
  // Entry 1 of the net follows from the shapes. The first case is 3 * 480 * 640 floats of 4 bytes
  // = 3686400. The second is 3 * 16 * 16 * 4 = 3072 for the Input's storage, which both
  // activations reuse, and 3072 again for the copy. Three slopes take 12 bytes, rounded to 128 in
  // the model's entry 1.
  std::vector<Case> cases = {
      {"input 1x3x480x640", writer(480, 640), {input_spec()}, {{0, 0}},
       {model0, 0, 0}, {net0, 3686400, 0, 0}},
      {"input, relu, sigmoid", writer(16, 16), {input_spec(), relu("data", "a"), sigmoid("a", "b")},
       {{-1, 0}}, {model0 + 256, 0, 0}, {net0 + 256, 3072 + 3072, 0, 0}},  // + the input's copy
      {"prelu with 3 slopes and a mean", writer(8, 8).mean_value({1, 2, 3}),
       {input_spec(), prelu("data", "p", {0.1f, 0.2f, 0.3f})}, {{-1, 0}},
       {model0 + 128 + 128, 128, 0}, {net0 + 128, 768 + 128 + 768, 0, 0}},  // + the input's copy
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<Model> m;
    ASSERT_EQ(make_model(file_of(c.w, c.layers), &m), 0);
    EXPECT_EQ((std::vector<uint64_t>{m->tab[0].size, m->tab[1].size, m->tab[2].size}),
              (std::vector<uint64_t>{c.model[0], c.model[1], c.model[2]}));
    std::unique_ptr<Net> n;
    ASSERT_EQ(make_net(create_param(m->model, c.outputs), &n), 0);
    EXPECT_EQ((std::vector<uint64_t>{n->tab[0].size, n->tab[1].size, n->tab[2].size,
                                     n->tab[3].size}),
              (std::vector<uint64_t>{c.net[0], c.net[1], c.net[2], c.net[3]}));
  }
}

TEST(CoreNet, TableEntriesCarryAlignmentAttributeLifetimeAndSpace) {
  std::unique_ptr<Model> m;
  ASSERT_EQ(make_model(file_of(writer(4, 4), {input_spec()}), &m), 0);
  std::unique_ptr<Net> n;
  ASSERT_EQ(make_net(create_param(m->model), &n), 0);
  // Both tables follow one layout, so the same expectations are applied to the model's and the
  // net's.
  for (const ZRK_MEM_TAB* tab : {m->tab, n->tab}) {
    for (int e = 0; e < 8; ++e) {
      // The first four entries describe memory, even where their size is 0. The other four must be
      // completely zero, so a caller can walk all eight.
      const bool used = e < 4;
      EXPECT_EQ(tab[e].alignment, used ? 128u : 0u) << e;
      EXPECT_EQ(tab[e].attribute, used ? 5u : 0u) << e;
      EXPECT_EQ(tab[e].lifetime, (e == 0 || e == 2) ? 1u : 0u) << e;
      EXPECT_EQ(tab[e].space, used ? (uint32_t)ZRK_MEM_HOST : 0u) << e;  // CPU build
      EXPECT_EQ(tab[e].size % 128, 0u) << e;
    }
  }
}

// Each dimension may be anything from 1 up to its build value, independently of the others. The
// cases exceed each limit by exactly one, and two of them use a zero.
TEST(CoreNet, InputShapesUpToTheBuildShapeAreAccepted) {
  std::unique_ptr<Model> m;
  ASSERT_EQ(make_model(file_of(writer(480, 640), {input_spec(), relu("data", "r")}), &m), 0);
  std::unique_ptr<Net> n;
  ASSERT_EQ(make_net(create_param(m->model), &n), 0);
  struct Case {
    int32_t n, c, h, w;
    int32_t status;
  };
  const Case cases[] = {
      {1, 3, 240, 320, 0},  {1, 3, 480, 640, 0},  {1, 3, 480, 641, ZRKCNN_ERR_VALUE},
      {1, 3, 481, 640, ZRKCNN_ERR_VALUE}, {2, 3, 4, 4, ZRKCNN_ERR_VALUE}, {1, 4, 4, 4, ZRKCNN_ERR_VALUE},
      {1, 3, 0, 4, ZRKCNN_ERR_VALUE},     {0, 3, 4, 4, ZRKCNN_ERR_VALUE}, {1, 1, 1, 1, 0},
  };
  for (const Case& c : cases) {
    Inputs io;
    // The additional element keeps the vector from being empty when a dimension is 0. Its data
    // pointer is then not null, so the refusal comes from the shape and not from a missing
    // pointer.
    io.add(c.n, c.c, c.h, c.w, std::vector<float>((size_t)std::max(0, c.n * c.c * c.h * c.w) + 1, -1.0f));
    EXPECT_EQ(io.run(n->net), c.status) << c.n << "x" << c.c << "x" << c.h << "x" << c.w;
    if (c.status == 0) {
      EXPECT_EQ(io.out.outputs[0].h, c.h);
      EXPECT_EQ(io.out.outputs[0].w, c.w);
      EXPECT_EQ(io.out.outputs[0].data[0], 0.0f);  // the ReLU ran, on the net's copy
      EXPECT_EQ(io.data[0][0], -1.0f);
    } else {
      EXPECT_EQ(io.out.count, 0);
    }
  }
  Inputs io;
  io.add(1, 3, 4, 4, std::vector<float>(48, 1.0f));
  // The shape is valid, so this isolates the missing data, which has its own status.
  io.in.inputs[0].data = nullptr;
  EXPECT_EQ(io.run(n->net), ZRKCNN_ERR_NULL);
}

// With two layers the valid indices are 0 and 1, or -2 and -1 when counted from the end. The
// in-place ReLU shares the storage of the requested Input top, so the values in that output tell
// whether the ReLU ran.
TEST(CoreNet, LastLayerIndexLimitsThePass) {
  std::unique_ptr<Model> m;
  ASSERT_EQ(make_model(file_of(writer(2, 2), {input_spec(), relu("data", "data")}), &m), 0);
  std::unique_ptr<Net> n;
  ASSERT_EQ(make_net(create_param(m->model, {{0, 0}}), &n), 0);
  // Both mean the Input: -2 counts back from the two layers, 2 - 2 = 0.
  for (int32_t last : {0, -2}) {
    Inputs io;
    io.add(1, 3, 2, 2, ramp(12, -6.0f, 1.0f));
    io.in.last_layer = last;
    ASSERT_EQ(io.run(n->net), 0) << last;
    EXPECT_EQ(std::vector<float>(io.out.outputs[0].data, io.out.outputs[0].data + 12),
              ramp(12, -6.0f, 1.0f))
        << "only the Input ran, last " << last;
    EXPECT_EQ(io.out.count, 1);
  }
  // Index 2 is one past the end, and -3 would give 2 - 3 = -1, one before the start.
  for (int32_t last : {2, -3, 100}) {
    Inputs io;
    io.add(1, 3, 2, 2, ramp(12, -6.0f, 1.0f));
    io.in.last_layer = last;
    EXPECT_EQ(io.run(n->net), ZRKCNN_ERR_VALUE) << last;
  }
  Inputs io;
  io.add(1, 3, 2, 2, ramp(12, -6.0f, 1.0f));
  io.in.last_layer = 1;
  ASSERT_EQ(io.run(n->net), 0);
  EXPECT_EQ(io.out.outputs[0].data[0], 0.0f);
  EXPECT_EQ(io.data[0], ramp(12, -6.0f, 1.0f));  // the caller's input is never written
}

TEST(CoreNet, EmptyBottomsSkipTheLayerAndEveryLayerAfterIt) {
  std::unique_ptr<Model> m;
  ASSERT_EQ(make_model(file_of(writer(2, 2), {input_spec(), relu("data", "a"), sigmoid("a", "b")}),
                       &m),
            0);
  std::unique_ptr<Net> n;
  ASSERT_EQ(make_net(create_param(m->model), &n), 0);
  // The forward pass on an empty input (the process entry refuses those):
  // both layers are skipped and their tops become 0 x 0 x 0 x 0.
  std::vector<float> x = ramp(12, -6.0f, 1.0f);
  // Filled in by hand because the forward pass is called directly here, without the checks of the
  // process entry.
  ZRKCNN_PROC_IN in;
  // Clears the input slots that are not used, so that the record holds no stray pointers.
  memset(&in, 0, sizeof(in));
  in.count = 1;
  in.last_layer = -1;
  // Only the batch is 0. The other dimensions and the pointer are valid, so the blob is empty
  // through its batch size alone.
  in.inputs[0] = ZRKCNN_IO_BLOB{0, 3, 2, 2, 1, 0, x.data()};
  ASSERT_EQ(zrkcnn_net_forward_layers(n->net, &in), 0);
  for (int32_t l : {1, 2}) {
    // The top shapes are read from the net's own layer records, as the forward pass has no output
    // record.
    const ZRKCNN_BLOB& t = n->net->layers[l].tops[0];
    EXPECT_EQ((std::vector<int32_t>{t.n, t.c, t.h, t.w}), (std::vector<int32_t>{0, 0, 0, 0})) << l;
  }
  EXPECT_EQ(x, ramp(12, -6.0f, 1.0f));
  // The next run with data reshapes them again.
  Inputs io;
  io.add(1, 3, 2, 2, ramp(12, -6.0f, 1.0f));
  // Shows that an empty pass leaves no lasting state behind: the tops get their shape from each
  // run anew.
  ASSERT_EQ(io.run(n->net), 0);
  EXPECT_EQ(io.out.outputs[0].n, 1);
  EXPECT_FLOAT_EQ(io.out.outputs[0].data[0], 0.5f);  // sigmoid(relu(-6))
}

// Checks the order of the normalisation, which subtracts the mean first and multiplies by the
// scale afterwards. Two images are used so that a per-channel mean or a mean image has to be
// applied again from its start for the second one.
TEST(CoreNet, InputNormalisation) {
  const std::vector<float> x = ramp(2 * 3 * 3 * 4, -5.0f, 0.75f);  // 2 x 3 x 3 x 4
  const std::vector<float> mean_image = ramp(3 * 3 * 4, 0.5f, -0.125f);
  struct Case {
    const char* what;
    ModelWriter w;
    float (*ref)(float x, size_t i, const std::vector<float>& mean_image);
  };
  // The scale in the second case is the next float above 1. It counts as 1, so the values must
  // come through unchanged instead of being multiplied.
  const Case cases[] = {
      {"scale only", writer(1, 1).scale(0.5f), [](float v, size_t, const std::vector<float>&) {
         return v * 0.5f;
       }},
      {"scale within epsilon of 1", writer(1, 1).scale(1.0f + 1.1920929e-7f),
       [](float v, size_t, const std::vector<float>&) { return v; }},
      {"per-channel mean", writer(1, 1).scale(2.0f).mean_value({1.0f, -2.0f, 0.5f}),
       [](float v, size_t i, const std::vector<float>&) {
         const float m[3] = {1.0f, -2.0f, 0.5f};
         // A plane is 3 x 4 = 12 values. At i = 50 the channel is (50 / 12) % 3 = 1 with mean -2,
         // and the input is 32.5, so the result is (32.5 + 2) * 2 = 69. The mean image below has
         // 36 values and repeats with i % 36.
         return (v - m[(i / 12) % 3]) * 2.0f;
       }},
      {"mean image", writer(1, 1).scale(0.25f).mean_file(3, 3, 4, mean_image),
       [](float v, size_t i, const std::vector<float>& mi) { return (v - mi[i % 36]) * 0.25f; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ModelWriter w = c.w;
    // Replaces the 1 x 1 size of the case's writer with the batch of two that the test data has.
    w.blob_num(1).blob_shape({{2, 3, 3, 4}});
    std::unique_ptr<Model> m;
    ASSERT_EQ(make_model(file_of(w, {input_spec()}), &m), 0);
    std::unique_ptr<Net> n;
    ASSERT_EQ(make_net(create_param(m->model), &n), 0);
    Inputs io;
    io.add(2, 3, 3, 4, x);
    ASSERT_EQ(io.run(n->net), 0);
    // The output is the Input's top: the net's normalised copy.
    const float* got = io.out.outputs[0].data;
    for (size_t i = 0; i < x.size(); ++i) {
      EXPECT_EQ(got[i], c.ref(x[i], i, mean_image)) << i;  // exactly the scalar formula
    }
    EXPECT_EQ(io.data[0], x);  // the caller's input is never written
  }
  // A mean image that does not match the single input: no net can use the
  // model, so the model's size query refuses it; a smaller input at process.
  {
    std::unique_ptr<Model> m;
    // The mean image is 3 x 3 x 4 and the input 3 x 3 x 5, so the two cannot be subtracted element
    // by element.
    EXPECT_EQ(make_model(file_of(writer(3, 5).mean_file(3, 3, 4, mean_image), {input_spec()}), &m),
              ZRKCNN_ERR_VALUE);
  }
  {
    std::unique_ptr<Model> m;
    ASSERT_EQ(make_model(file_of(writer(3, 4).mean_file(3, 3, 4, mean_image), {input_spec()}), &m), 0);
    std::unique_ptr<Net> n;
    ASSERT_EQ(make_net(create_param(m->model), &n), 0);
    Inputs io;
    // Height 2 lies within the build height of 3 and would be accepted otherwise. A mean image has
    // one value per pixel, so here the input must have its exact size.
    io.add(1, 3, 2, 4, ramp(24, 0, 1));
    EXPECT_EQ(io.run(n->net), ZRKCNN_ERR_VALUE);
  }
}

// The header's mean and scale apply to a single input only. With two inputs the net has to ignore
// them on its own side, because other nets may share the model and its header must keep its
// values.
TEST(CoreNet, SeveralInputsIgnoreTheHeaderMeanAndScaleWithoutWritingTheModel) {
  ModelWriter w = writer(1, 1).scale(3.0f).mean_value({1, 2, 3}).blob_num(2).blob_shape(
      {{1, 3, 2, 2}, {1, 1, 2, 2}});
  std::unique_ptr<Model> m;
  ASSERT_EQ(make_model(file_of(w, {input_spec({"a", "b"})}), &m), 0);
  std::unique_ptr<Net> n;
  ASSERT_EQ(make_net(create_param(m->model, {{0, 0}, {0, 1}}), &n), 0);
  EXPECT_EQ(m->model->header.mean_mode, ZRKCNN_MEAN_CHANNEL);
  EXPECT_EQ(m->model->header.scale, 3.0f);
  Inputs io;
  io.add(1, 3, 2, 2, ramp(12, 1, 1));
  io.add(1, 1, 2, 2, ramp(4, 7, 1));
  ASSERT_EQ(io.run(n->net), 0);
  EXPECT_EQ(io.data[0], ramp(12, 1, 1));
  EXPECT_EQ(io.data[1], ramp(4, 7, 1));
  ASSERT_EQ(io.out.count, 2);
  // No normalisation means no copy either: the second output is the caller's second buffer itself.
  EXPECT_EQ(io.out.outputs[1].data, io.data[1].data());
  EXPECT_EQ(io.out.outputs[1].c, 1);
  // Input record limits: no more inputs than the net has, every net input given.
  Inputs three = io;
  three.in.count = 3;
  EXPECT_EQ(three.run(n->net), ZRKCNN_ERR_VALUE);
  Inputs one = io;
  one.in.count = 1;
  one.in.inputs[1].data = nullptr;  // the second net input is still required
  EXPECT_EQ(one.run(n->net), ZRKCNN_ERR_NULL);
}

// Nets of one model share its weights but have storage of their own, so they may run at the same
// time. All results are first computed one after another on one net and then again on two threads,
// and must be equal bit for bit.
TEST(CoreNet, TwoNetsOfOneModelOnTwoThreadsMatchSequentialRuns) {
  ModelWriter w = writer(1, 1).scale(0.5f).mean_value({0.25f, -0.5f, 1.0f}).blob_num(1).blob_shape(
      {{1, 3, 16, 16}});
  std::unique_ptr<Model> m;
  ASSERT_EQ(make_model(file_of(w, {input_spec(), prelu("data", "p", {0.1f, 0.2f, 0.3f}),
                                   sigmoid("p", "s")}),
                       &m),
            0);
  auto run_once = [](ZRKCNN_NET* net, int seed, std::vector<float>* out) {
    Inputs io;
    // Changes the shape with every run while staying within the 16 x 16 build shape: heights go
    // from 8 to 16 and widths from 12 to 16. Seed 10 gives 9 x 16. A buffer shared by mistake is
    // then likely to show as a wrong shape or value.
    const int h = 8 + seed % 9, wd = 16 - seed % 5;
    io.add(1, 3, h, wd, ramp((size_t)(3 * h * wd), -3.0f + 0.01f * seed, 0.013f));
    const int32_t s = io.run(net);
    const ZRKCNN_IO_BLOB& o = io.out.outputs[0];
    // The values must be copied here, because the output points into the net's storage and the
    // next run on that net overwrites it.
    out->assign(o.data, o.data + (size_t)o.n * o.c * o.h * o.w);
    return s;
  };
  constexpr int kRuns = 40;
  std::unique_ptr<Net> a, b;
  ASSERT_EQ(make_net(create_param(m->model), &a), 0);
  ASSERT_EQ(make_net(create_param(m->model), &b), 0);
  std::vector<std::vector<float>> expect(2 * kRuns);
  for (int i = 0; i < 2 * kRuns; ++i) ASSERT_EQ(run_once(a->net, i, &expect[i]), 0);

  // Sized before the threads start, so no element moves while they write.
  std::vector<std::vector<float>> got(2 * kRuns);
  int32_t status[2] = {0, 0};
  auto worker = [&](ZRKCNN_NET* net, int first, int32_t* st) {
    // One thread takes the even indices and the other the odd ones, so they never touch the same
    // element and need no lock. The status is collected with OR, so one failed run is not hidden
    // by later good ones.
    for (int i = first; i < 2 * kRuns; i += 2) *st |= run_once(net, i, &got[i]);
  };
  std::thread t0(worker, a->net, 0, &status[0]);
  std::thread t1(worker, b->net, 1, &status[1]);
  t0.join();
  t1.join();
  EXPECT_EQ(status[0], 0);
  EXPECT_EQ(status[1], 0);
  for (int i = 0; i < 2 * kRuns; ++i) EXPECT_EQ(got[i], expect[i]) << i;
}

// Covers both owners of a worker pool. A net asked for several threads places a pool in its own
// memory and stops it in Destroy, while a pool passed in by the caller is used but stays the
// caller's.
TEST(CoreNet, CpuBuildLaysAndDestroysItsOwnPool) {
  std::unique_ptr<Model> m;
  ASSERT_EQ(make_model(file_of(writer(4, 4), {input_spec(), relu("data", "r")}), &m), 0);
  std::unique_ptr<Net> one, two;
  ASSERT_EQ(make_net(create_param(m->model, {{-1, 0}}, 1), &one), 0);
  ASSERT_EQ(make_net(create_param(m->model, {{-1, 0}}, 2), &two), 0);
  int32_t size = 0, alignment = 0;
  ASSERT_EQ(ZRKTHREAD_GetMemSize(2, &size, &alignment), 0);
  // The pool lies in entry 0 beside the net record, so the difference between one and two threads
  // is exactly the rounded size of a pool for two.
  EXPECT_EQ(two->tab[0].size, one->tab[0].size + zrk_round128_u((uint64_t)size));
  EXPECT_EQ(two->net->owns_pool, 1);
  EXPECT_EQ(two->net->layers[1].threads, 2);
  EXPECT_NE(two->net->layers[1].pool, nullptr);
  // With one thread the layers get no pool and run on the calling thread.
  EXPECT_EQ(one->net->layers[1].pool, nullptr);
  Inputs io;
  io.add(1, 3, 4, 4, ramp(48, -1, 0.1f));
  EXPECT_EQ(io.run(two->net), 0);
  EXPECT_EQ(ZRKCNN_Destroy(two->net), 0);
  // Twice: the destroyed net is refused, so its pool is stopped once.
  EXPECT_EQ(ZRKCNN_Destroy(two->net), ZRKCNN_ERR_RECORD);
  two->net = nullptr;

  // A pool of the caller's: used as given; its thread count must match.
  std::vector<uint8_t> pool_mem((size_t)size + 128);
  // Moves up to the next multiple of 128. An address 48 bytes past one gives 128 - 48 = 80 to add,
  // and the outer remainder turns 128 into 0 when the address is aligned already. The 128 spare
  // bytes in the vector make room for this.
  uint8_t* at = pool_mem.data() + (128 - reinterpret_cast<uintptr_t>(pool_mem.data()) % 128) % 128;
  ZRKTHREAD_HANDLE pool = nullptr;
  ASSERT_EQ(ZRKTHREAD_Create(2, at, size, alignment, &pool), 0);
  ZRKCNN_CREATE_PARAM p = create_param(m->model, {{-1, 0}}, 2);
  p.pool = pool;
  std::unique_ptr<Net> given;
  ASSERT_EQ(make_net(p, &given), 0);
  // No room is reserved for a pool when one is given, so the entry is as small as for a single
  // thread.
  EXPECT_EQ(given->tab[0].size, one->tab[0].size);
  EXPECT_EQ(given->net->pool, pool);
  EXPECT_EQ(given->net->owns_pool, 0);
  // The given pool has two threads, so asking for three is refused and not quietly reduced.
  p.thread_count = 3;
  std::unique_ptr<Net> mismatch;
  EXPECT_EQ(make_net(p, &mismatch), ZRKCNN_ERR_RECORD);
  p.thread_count = 1;  // one thread: the given pool is not used
  std::unique_ptr<Net> single;
  ASSERT_EQ(make_net(p, &single), 0);
  EXPECT_EQ(single->net->pool, nullptr);
  // The net goes first, because it still holds the pool's handle. The pool is then stopped by its
  // owner, before the memory under it is released at the end of the test.
  given.reset();
  ZRKTHREAD_Destroy(pool);
}

TEST(CoreNet, FailedBuildStopsThePoolItLaid) {
  // The net record fits, a layer's carve does not: the pool laid before must
  // not keep running in blocks the caller frees next.
  std::unique_ptr<Model> m;
  ASSERT_EQ(make_model(file_of(writer(4, 4), {input_spec(), relu("data", "r")}), &m), 0);
  std::unique_ptr<Net> n;
  // Entry 0 is one step short: the record and the pool for four threads still fit, but what comes
  // after them does not.
  EXPECT_EQ(make_net(create_param(m->model, {{-1, 0}}, 4), &n, 0, 128), ZRKCNN_ERR_POOL);
  // The wrapper is handed back even when the build fails, which lets the test look into the block
  // of the refused net.
  ASSERT_NE(n->tab[0].base, nullptr);
  ZRKCNN_NET* record = static_cast<ZRKCNN_NET*>(n->tab[0].base);
  EXPECT_EQ(record->owns_pool, 0);
  EXPECT_EQ(record->pool, nullptr);
}

namespace {
std::atomic<int> g_starts{0};
// The number, counted from 0, of the thread start that is to fail. No start has number -1, so by
// default none fails.
std::atomic<int> g_fail_at{-1};

int failing_start(pthread_t* thread, const pthread_attr_t* attr, void* (*body)(void*), void* arg) {
  // fetch_add returns the count before the increase, so the first call compares 0. EAGAIN is what
  // pthread_create itself returns when no more threads can be had.
  if (g_starts.fetch_add(1) == g_fail_at.load()) return EAGAIN;
  return pthread_create(thread, attr, body, arg);
}
}  // namespace

TEST(CoreNet, WorkerThatCannotStartIsANoMemoryRefusalLeavingNothing) {
  std::unique_ptr<Model> m;
  ASSERT_EQ(make_model(file_of(writer(4, 4), {input_spec(), relu("data", "r")}), &m), 0);
  const int32_t threads = 4;
  // Fails the first start, one in the middle and the last. In the later cases some workers are
  // already running and have to be stopped before the create call returns.
  for (int fail_at : {0, 2, threads - 1}) {
    SCOPED_TRACE(fail_at);
    g_starts = 0;
    g_fail_at = fail_at;
    zrkthread_set_thread_starter(failing_start);
    std::unique_ptr<Net> n;
    const int32_t s = make_net(create_param(m->model, {{-1, 0}}, threads), &n);
    // Put back right after the call and before any check, so a failed ASSERT cannot leave the
    // failing starter in place for other tests.
    zrkthread_set_thread_starter(nullptr);
    EXPECT_EQ(s, ZRKCNN_ERR_NO_MEMORY);
    EXPECT_EQ(g_starts.load(), fail_at + 1);  // no start after the failed one
    ASSERT_NE(n->tab[0].base, nullptr);
    ZRKCNN_NET* record = static_cast<ZRKCNN_NET*>(n->tab[0].base);
    EXPECT_EQ(record->owns_pool, 0);
    EXPECT_EQ(record->pool, nullptr);
    Inputs io;
    io.add(1, 3, 4, 4, ramp(48, -1, 0.1f));
    EXPECT_EQ(io.run(record), ZRKCNN_ERR_RECORD);  // not a net

    // The same blocks build the net once threads can be had.
    ZRKCNN_NET* net = nullptr;
    // Uses the same parameters and table without a new size query, which shows that the failed
    // attempt damaged neither of them.
    ASSERT_EQ(ZRKCNN_Create(&n->param, n->tab, &net), 0);
    n->net = net;
    EXPECT_EQ(io.run(net), 0);
  }
}

TEST(CoreNet, UnbuiltLayerTypesAreRefusedAsNotSupported) {
  // Whichever types are still registered by name only answer "not supported".
  static ZRKCNN_LAYER_REGISTRY registry;
  ASSERT_EQ(zrkcnn_register_layer_types(&registry), 0);
  int unbuilt = 0;
  for (int32_t i = 0; i < registry.count; ++i) {
    if (registry.types[i].built) continue;
    ++unbuilt;
    // The only suspicious thing in the model is the layer type, taken from the registry itself, so
    // the list of types needs no upkeep here.
    const Bytes file = file_of(writer(4, 4), {input_spec(), layer("x", registry.types[i].name,
                                                                  {"data"}, {"x"}, "kernel_size: 3")});
    std::unique_ptr<Model> m;
    EXPECT_EQ(make_model(file, &m), ZRKCNN_ERR_NOT_SUPPORTED) << registry.types[i].name;
    EXPECT_EQ(m->file, file) << registry.types[i].name;  // the size query scrambled it again
  }
  // Reports a skip instead of a pass, since the loop has then checked nothing.
  if (unbuilt == 0) GTEST_SKIP() << "every layer type is built";
}

// The size query unscrambles the buffer only for its own reading and restores it, while a
// successful create leaves it plain. A buffer can therefore be sized repeatedly but created from
// only once.
TEST(CoreNet, ModelBufferIsRestoredBySizingAndLeftUnscrambledByCreate) {
  const Bytes file = file_of(writer(4, 4).subtype(0x20003), {input_spec()});
  std::unique_ptr<Model> m;
  ASSERT_EQ(make_model(file, &m), 0);
  EXPECT_EQ(m->buf.subtype, 0x20003);
  EXPECT_NE(m->file, file);
  // The comparison leaves out the first 8 bytes, and everything behind them must now be the plain
  // payload.
  EXPECT_EQ(Bytes(m->file.begin() + 8, m->file.end()),
            ModelWriter(writer(4, 4).subtype(0x20003)).layer(input_spec()).payload());
  // A second create on the unscrambled buffer is refused instead of
  // scrambling it again.
  ZRKCNN_MODEL* again = nullptr;
  Blocks b;
  ZRK_MEM_TAB tab[8];
  memcpy(tab, m->tab, sizeof(tab));
  // Fresh blocks of the right size, so the refusal can only come from the state of the buffer.
  b.grant(tab);
  EXPECT_EQ(ZRKCNN_CreateModel(&m->buf, tab, &again), ZRKCNN_ERR_GRAPH);
  EXPECT_EQ(again, nullptr);
  // A malformed graph after a good header: sizing restores the buffer.
  Bytes bad = ModelWriter(writer(4, 4)).layer(layer("c", "Conv", {}, {"x"})).build();
  const Bytes copy = bad;
  ZRKCNN_MODEL_BUF buf{bad.data(), bad.size(), 0};
  EXPECT_EQ(ZRKCNN_GetModelMemSize(&buf, tab), ZRKCNN_ERR_GRAPH);
  EXPECT_EQ(bad, copy);
  // A refused query leaves no size in the table that a caller could go on to allocate.
  EXPECT_EQ(tab[0].size, 0u);
}

// A refused create leaves the caller's buffer byte for byte as it was, so the
// same buffer can be created from once the blocks are right.
TEST(CoreNet, RefusedCreateLeavesTheBufferForARetry) {
  const Bytes file = file_of(writer(4, 4), {input_spec(), prelu("data", "p", {0.5f, 0.25f, 2.0f})});
  // Sized on a copy, only to learn the entry sizes from which two of the cases compute their
  // shrink value.
  Bytes probe = file;
  ZRKCNN_MODEL_BUF probe_buf{probe.data(), probe.size(), 0};
  ZRK_MEM_TAB sized[8];
  ASSERT_EQ(ZRKCNN_GetModelMemSize(&probe_buf, sized), 0);
  // Keeps the case that leaves 128 bytes meaningful: its shrink value is the size less 128 and
  // must be greater than 0.
  ASSERT_GT(sized[0].size, 128u);
  ASSERT_EQ(sized[1].size, 128u);  // the slopes
  struct Case {
    const char* what;
    int entry;
    uint64_t shrink;  // bytes less than the size query asked for
  };
  const Case cases[] = {
      {"entry 0 128 bytes short", 0, 128},
      {"entry 1 without a block", 1, 128},
      {"entry 0 one byte short", 0, 1},
      {"entry 1 one byte short", 1, 1},
      {"entry 0 of 128 bytes", 0, sized[0].size - 128},
      {"entry 0 without a block", 0, sized[0].size},
  };
  for (const Case& c : cases) {
    Bytes bytes = file;
    ZRKCNN_MODEL_BUF buf{bytes.data(), bytes.size(), 0};
    ZRK_MEM_TAB tab[8];
    ASSERT_EQ(ZRKCNN_GetModelMemSize(&buf, tab), 0) << c.what;
    Blocks short_blocks;
    short_blocks.grant(tab, c.entry, c.shrink);
    // A marker that is never followed. Unlike a null pointer, it also shows when a refused create
    // writes null to the result.
    ZRKCNN_MODEL* model = reinterpret_cast<ZRKCNN_MODEL*>(0x1);
    EXPECT_EQ(ZRKCNN_CreateModel(&buf, tab, &model), ZRKCNN_ERR_POOL) << c.what;
    EXPECT_EQ(model, reinterpret_cast<ZRKCNN_MODEL*>(0x1)) << c.what;
    EXPECT_EQ(bytes, file) << c.what;

    ASSERT_EQ(ZRKCNN_GetModelMemSize(&buf, tab), 0) << c.what;
    // Declared before the net, so the net is torn down first while the model's memory still
    // exists.
    Blocks blocks;
    blocks.grant(tab);
    ASSERT_EQ(ZRKCNN_CreateModel(&buf, tab, &model), 0) << c.what;
    std::unique_ptr<Net> n;
    ASSERT_EQ(make_net(create_param(model), &n), 0) << c.what;
    Inputs io;
    io.add(1, 3, 4, 4, std::vector<float>(48, -4.0f));
    ASSERT_EQ(io.run(n->net), 0) << c.what;
    // A plane is 4 x 4 = 16 values, so index 16 is the first of channel 1: -4 * 0.25 = -1. This
    // proves that the weights were read properly on the second attempt.
    EXPECT_EQ(io.out.outputs[0].data[16], -1.0f) << c.what;  // channel 1's slope 0.25
  }
}

}  // namespace

namespace {

using namespace core_test;

// No net can be built on such a model, so the model's own size query refuses
// it (the first call that reads it).
TEST(CoreNet, InputLayerAndHeaderInputsMustAgree) {
  struct Case {
    const char* what;
    ModelWriter w;
    std::vector<std::string> tops;
    int32_t status;
  };
  std::vector<Case> cases = {
      {"two tops, one input", writer(4, 4), {"a", "b"}, ZRKCNN_ERR_GRAPH},
      {"one top, two inputs", writer(4, 4).blob_num(2).blob_shape({{1, 1, 2, 2}, {1, 1, 2, 2}}),
       {"a"}, ZRKCNN_ERR_GRAPH},
      {"two inputs without shapes", writer(4, 4).blob_num(2), {"a", "b"}, ZRKCNN_ERR_VALUE},
      {"zero height", writer(0, 4), {"a"}, ZRKCNN_ERR_VALUE},
  };
  for (Case& c : cases) {
    c.w.layer(layer("in", "Input", {}, c.tops));
    Bytes file = c.w.build();
    ZRKCNN_MODEL_BUF buf{file.data(), file.size(), 0};
    ZRK_MEM_TAB tab[8];
    // The query is called directly first, since make_model alone would not tell which of its steps
    // refused.
    EXPECT_EQ(ZRKCNN_GetModelMemSize(&buf, tab), c.status) << c.what;
    std::unique_ptr<Model> m;
    EXPECT_EQ(make_model(file, &m), c.status) << c.what;
  }
}

// Which call refuses a model file first: 0 none, 1 the model's size query,
// 2 its create, 3 the size query of a net on it, 4 the net's create. Blocks
// are granted at exactly the sizes the queries report.
int first_refusal(const Bytes& file, int32_t* status) {
  Model m;
  m.file = file;
  m.buf = ZRKCNN_MODEL_BUF{m.file.data(), m.file.size(), 0};
  if ((*status = ZRKCNN_GetModelMemSize(&m.buf, m.tab)) != 0) return 1;
  // Sizes the test does not want to allocate end the walk without counting as a refusal.
  if (!grantable(m.tab)) return 0;
  m.blocks.grant(m.tab);
  if ((*status = ZRKCNN_CreateModel(&m.buf, m.tab, &m.model)) != 0) return 2;
  // Declared after the model, so it is destroyed before the model's blocks are.
  Net n;
  n.param = create_param(m.model, {});
  if ((*status = ZRKCNN_GetMemSize(&n.param, n.tab)) != 0) return 3;
  if (!grantable(n.tab)) return 0;
  n.blocks.grant(n.tab);
  if ((*status = ZRKCNN_Create(&n.param, n.tab, &n.net)) != 0) return 4;
  return 0;
}

TEST(CoreNet, AModelIsRefusedByTheFirstCallThatReadsIt) {
  struct Case {
    const char* what;
    LayerSpec last;
    int32_t status;
  };
  const Case cases[] = {
      {"a layer retyped as SeglinkDetectionOutput",
       layer("r", "SeglinkDetectionOutput", {"data"}, {"r"}), ZRKCNN_ERR_VALUE},
      {"a ReLU slope that cannot be read", relu("data", "r", "negative_slope:x"), ZRKCNN_ERR_GRAPH},
      {"a layer without its top", layer("p", "Pooling", {"data"}, {}, "kernel_size:2 pool:MAX"),
       ZRKCNN_ERR_VALUE},
  };
  for (const Case& c : cases) {
    int32_t status = 0;
    // The expected 1 is the stage, the model's size query. The status is checked separately,
    // because different defects have different codes.
    EXPECT_EQ(first_refusal(file_of(writer(4, 4), {input_spec(), c.last}), &status), 1) << c.what;
    EXPECT_EQ(status, c.status) << c.what;
  }

  // A file cut anywhere inside its last layer record: refused by the model's
  // size query, or not at all.
  const LayerSpec pool = layer("p", "Pooling", {"data"}, {"p"}, "kernel_size:2 stride:2 pool:MAX");
  const Bytes whole = file_of(writer(4, 4), {input_spec(), pool});
  ModelWriter one = writer(4, 4);
  one.layer(input_spec());
  // The length of the last layer's record, found as the difference between the file with it and
  // the file without it.
  const size_t record = whole.size() - one.build().size();
  int refused_first = 0;
  for (size_t cut = 1; cut <= record; ++cut) {
    // Built plain, cut and only then scrambled, so the reader sees exactly the plain file with its
    // end missing.
    ModelWriter w = writer(4, 4).scramble(false);
    w.layer(input_spec()).layer(pool);
    Bytes file = w.build();
    file.resize(file.size() - cut);
    zrk_test::scramble_with_key(file, w.key());
    int32_t status = 0;
    const int first = first_refusal(file, &status);
    EXPECT_TRUE(first == 0 || first == 1) << "cut " << cut << ": refused by call " << first
                                          << " with " << std::hex << status;
    refused_first += first == 1;
  }
  // Even the longest cut, which removes the record completely and leaves a file that ends cleanly
  // after the Input, has to be refused.
  EXPECT_EQ(refused_first, (int)record);  // none of the cut files makes a usable net
}

TEST(CoreNet, DamagedModelsAreRefusedCleanly) {
  // Random damage to the layer section and header of a small model: every
  // call either fails with a status or builds a net that runs; nothing may
  // read or write outside its buffers (the asan build checks).
  ModelWriter base = writer(4, 4).scale(0.5f).mean_value({1, 2, 3});
  base.scramble(false);
  LayerSpec p = layer("p", "PReLU", {"data"}, {"p"});
  p.blobs = {zrk_test::ParamBlob{1, 3, 1, 1, {0.1f, 0.2f, 0.3f}}};
  base.layer(layer("in", "Input", {}, {"data"}))
      .layer(p)
      .layer(layer("r", "ReLU", {"p"}, {"p"}, "negative_slope: 0.5"))
      .layer(layer("s", "Sigmoid", {"p"}, {"s"}, ""));
  const Bytes plain = base.build();
  const std::array<uint8_t, 8> key = base.key();
  // A fixed start value makes each run damage the same bytes, so a reported iteration can be
  // repeated.
  uint32_t rng = 12345;
  auto next = [&rng]() {
    rng = rng * 1664525u + 1013904223u;
    // The lowest bits of such a generator repeat after very few steps, so they are dropped before
    // the remainders are taken.
    return rng >> 8;
  };
  int built = 0;
  for (int iter = 0; iter < 1500; ++iter) {
    Bytes file = plain;
    const int flips = 1 + (int)(next() % 4);
    for (int f = 0; f < flips; ++f) {
      // The first 8 bytes are left alone, so the damage falls on the header and the layers.
      const size_t at = 8 + next() % (file.size() - 8);
      // About a third of the changes write 0xFF, which turns counts and lengths into negative or
      // very large values more often than random bytes would.
      file[at] = (uint8_t)(next() % 3 == 0 ? 0xFF : next());
    }
    // About one file in five is also cut, at any length from the first 8 bytes up to one byte
    // short of the whole.
    if (next() % 5 == 0) file.resize(8 + next() % (file.size() - 8));
    zrk_test::scramble_with_key(file, key);
    int32_t status = 0;
    const int first = first_refusal(file, &status);
    EXPECT_TRUE(first == 0 || first == 1) << "iteration " << iter << ": refused by call " << first
                                          << " with " << std::hex << status;
    std::unique_ptr<Model> m;
    if (make_model(file, &m) != 0) continue;
    std::unique_ptr<Net> n;
    if (make_net(create_param(m->model, {{-1, 0}}), &n) != 0) continue;
    Inputs io;
    const ZRKCNN_SHAPE4 s = m->model->header.inputs[0];
    // Widened before multiplying, since damaged dimensions can exceed what 32 bits hold.
    const uint64_t count = (uint64_t)s.n * s.c * s.h * s.w;
    // Damage can also enlarge the input shape. Above 1048576 floats, or 4 MiB, the run is skipped
    // to keep the test quick.
    if (count > (1u << 20)) continue;
    io.add(s.n, s.c, s.h, s.w, std::vector<float>((size_t)count, 0.5f));
    // The status is ignored on purpose: a damaged model may still refuse the run, and only memory
    // errors matter here.
    io.run(n->net);
    ++built;
  }
  // Makes sure that some damaged files got as far as a run, as otherwise the loop would have
  // tested refusals only.
  EXPECT_GT(built, 0);
}

}  // namespace
