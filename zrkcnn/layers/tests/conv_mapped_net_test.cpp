// In-place maps after a convolution run inside the convolution's own pieces
// (CPU build): on every kind of convolution (pointwise, expanded columns,
// tiles, the row split, groups, Winograd, the depthwise kernels), every
// processor level and 1, 4 and 15 threads, the pass gives the bits of the
// convolution run alone and the maps run after it one by one at one thread.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "testkit/cpu_override.h"
#include "testkit/zrkcnn_test_util.h"
#include "zrkcnn/cpu/zrkcnn_elementwise.h"
#include "zrkcnn/layers/conv_layer.h"

namespace {

using core_test::Inputs;
using core_test::make_model;
using core_test::make_net;
using core_test::Model;
using core_test::Net;
using zrk_test::CpuLevel;
using zrk_test::LayerSpec;
using zrk_test::ScopedCpuLevel;

// Index into the net's layers, fixed by the order in which model_file writes them: "in" is 0,
// "stem" 1, "conv" 2. The maps start at kConvLayer + 1, so a layer added before the convolution
// has to move this constant too.
constexpr int32_t kConvLayer = 2;  // Input, stem, then the convolution

// The seed fixes the values, so a repeated call gives the same blob. Each blob and the input have
// a seed of their own, 11 to 21.
std::vector<float> uniform(size_t n, uint32_t seed, float lo, float hi) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(lo, hi);
  std::vector<float> v(n);
  for (float& x : v) x = d(rng);
  return v;
}

// Bottom and top carry the same blob name, which makes the layer an in-place map over that blob.
LayerSpec spec(const std::string& name, const std::string& type, const std::string& top,
               const char* hyper = nullptr) {
  return core_test::layer(name, type, {top}, {top}, hyper);
}

std::vector<LayerSpec> bn_scale_relu(int32_t k) {
  LayerSpec bn = spec("bn", "BatchNorm", "conv", "eps: 0.001");
  // In Caffe's layout these are mean, variance and scale factor. The variance is drawn from 0.2
  // upwards, so its root is real, and a factor of 1 leaves both statistics as stored.
  bn.blobs = {{1, k, 1, 1, uniform((size_t)k, 11, -0.3f, 0.3f)},
              {1, k, 1, 1, uniform((size_t)k, 12, 0.2f, 2.0f)},
              {1, 1, 1, 1, {1.0f}}};
  LayerSpec sc = spec("scale", "Scale", "conv", "axis: 1 num_axes: 1 bias_term: 1");
  sc.blobs = {{1, k, 1, 1, uniform((size_t)k, 13, -1.5f, 1.5f)},
              {1, k, 1, 1, uniform((size_t)k, 14, -0.2f, 0.2f)}};
  return {bn, sc, spec("relu", "ReLU", "conv")};
}

// Factors and slopes differ from channel to channel and take both signs, so a map applied at a
// wrong channel offset changes the bits.
std::vector<LayerSpec> scale_prelu(int32_t k) {
  LayerSpec sc = spec("scale", "Scale", "conv", "axis: 1 num_axes: 1");
  sc.blobs = {{1, k, 1, 1, uniform((size_t)k, 15, -1.5f, 1.5f)}};
  LayerSpec pr = spec("prelu", "PReLU", "conv");
  pr.blobs = {{1, k, 1, 1, uniform((size_t)k, 16, -0.5f, 0.5f)}};
  return {sc, pr};
}

// The channel count is unused, since one slope serves the whole blob; the parameter is there to
// fit Case::tail.
std::vector<LayerSpec> leaky(int32_t) {
  return {spec("relu", "ReLU", "conv", "negative_slope: 0.2")};
}

struct Case {
  const char* name;
  int32_t cin, k, kernel, stride, group, h, w;  // group 0: the channel count
  std::vector<LayerSpec> (*tail)(int32_t k);
  bool blas_road;  // below AVX2 and FMA the product runs on OpenBLAS: no pieces
};

// The shapes steer the road. "two groups" has more than one group and only 8 * 9 = 72 pixels,
// while "winograd" has one group and 40 * 37 = 1480. Depthwise rows need k equal to cin, because
// group 0 becomes cin.
const Case kCases[] = {
    {"pointwise", 64, 96, 1, 1, 1, 28, 28, bn_scale_relu, true},
    {"3x3 stride 2 on columns", 16, 32, 3, 2, 1, 57, 55, bn_scale_relu, true},
    {"pointwise by rows", 1024, 256, 1, 1, 1, 4, 4, scale_prelu, true},
    {"two groups", 16, 16, 3, 1, 2, 8, 9, leaky, true},
    {"winograd", 8, 16, 3, 1, 1, 40, 37, bn_scale_relu, false},
    {"depthwise 3x3", 32, 32, 3, 1, 0, 40, 40, bn_scale_relu, false},
    {"depthwise 3x3 stride 2", 32, 32, 3, 2, 0, 41, 40, scale_prelu, false},
    {"depthwise 7x7", 8, 8, 7, 1, 0, 20, 23, leaky, false},
};

// The 1x1 stem turns the three input channels into cin and keeps h and w, so the convolution under
// test reads computed values in the shape its case names.
zrk_test::Bytes model_file(const Case& c) {
  zrk_test::ModelWriter mw = core_test::writer(c.h, c.w);
  mw.layer(core_test::layer("in", "Input", {}, {"data"}));
  const std::string stem_hyper = "num_output: " + std::to_string(c.cin) + " kernel_size: 1";
  LayerSpec stem = core_test::layer("stem", "Convolution", {"data"}, {"stem"}, stem_hyper.c_str());
  stem.blobs = {{c.cin, 3, 1, 1, uniform((size_t)c.cin * 3, 17, -0.6f, 0.6f)},
                {1, c.cin, 1, 1, uniform((size_t)c.cin, 18, -0.1f, 0.1f)}};
  mw.layer(stem);
  const int32_t group = c.group ? c.group : c.cin;
  // Half the kernel as pad keeps the plane at stride 1 (3 gives 1, 7 gives 3). With stride 2,
  // 57x55 becomes 29x28: (57 + 2 - 3) / 2 + 1 = 29.
  const std::string hyper = "num_output: " + std::to_string(c.k) +
                            " kernel_size: " + std::to_string(c.kernel) +
                            " stride: " + std::to_string(c.stride) +
                            " pad: " + std::to_string(c.kernel / 2) +
                            " group: " + std::to_string(group);
  LayerSpec conv = core_test::layer("conv", "Convolution", {"stem"}, {"conv"}, hyper.c_str());
  // Input channels seen by one output channel: 16 / 2 = 8 for "two groups", 1 for depthwise. The
  // weight blob then holds k * per * kernel * kernel values, 16 * 8 * 9 = 1152 for "two groups".
  const int32_t per = c.cin / group;
  conv.blobs = {{c.k, per, c.kernel, c.kernel,
                 uniform((size_t)c.k * per * c.kernel * c.kernel, 19, -0.3f, 0.3f)},
                {1, c.k, 1, 1, uniform((size_t)c.k, 20, -0.1f, 0.1f)}};
  mw.layer(conv);
  for (const LayerSpec& l : c.tail(c.k)) mw.layer(l);
  return mw.build();
}

// Returns a copy, because later runs of the same net write over the top.
std::vector<float> top_of(ZRKCNN_NET* net, int32_t layer) {
  const ZRKCNN_BLOB& t = net->layers[layer].tops[0];
  const float* p = static_cast<const float*>(t.host);
  return std::vector<float>(p, p + zrkcnn_blob_count(&t));
}

// Stricter than comparing floats: 0.0 and -0.0 differ here, and a NaN equals itself when its bits
// agree.
bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

TEST(ConvMappedNet, MapsInTheProductsPiecesGiveTheBitsOfTheLayersOneByOne) {
  int levels_n = 0;
  const CpuLevel* levels = zrk_test::all_cpu_levels(&levels_n);
  for (const Case& c : kCases) {
    const zrk_test::Bytes file = model_file(c);
    const std::vector<float> input = uniform((size_t)3 * c.h * c.w, 21, -2.0f, 2.0f);
    for (int li = 0; li < levels_n; ++li) {
      // Set before the model and the nets are made and held through their runs, so creation and
      // forward see the same level.
      ScopedCpuLevel scoped(levels[li]);
      // Whether the convolution is expected to have pieces to run maps in: always off the BLAS
      // road, and on it only at the AVX2 and FMA level.
      const bool pieces = !c.blas_road || levels[li] == CpuLevel::Avx2Fma;
      std::unique_ptr<Model> m;
      ASSERT_EQ(make_model(file, &m), 0) << c.name;
      const int32_t last = m->model->layer_count - 1;
      const std::vector<ZRKCNN_OUTPUT_REQ> outputs = {{last, 0}};
      // The convolution alone, then each map alone.
      auto reference = [&](int32_t threads, std::vector<float>* top) {
        std::unique_ptr<Net> n;
        ASSERT_EQ(make_net(core_test::create_param(m->model, outputs, threads), &n), 0);
        Inputs ref;
        ref.add(1, 3, c.h, c.w, input);
        // Stops the run after the convolution, so its top holds the unmapped result. The loop
        // below then reshapes and runs each map by hand, in layer order, over that same blob.
        ref.in.last_layer = kConvLayer;
        ASSERT_EQ(ref.run(n->net), 0);
        for (int32_t i = kConvLayer + 1; i <= last; ++i) {
          ZRKCNN_LAYER* l = &n->net->layers[i];
          ASSERT_EQ(l->reshape(l->instance_data, l), 0);
          ASSERT_EQ(l->forward(l->instance_data, l), 0);
        }
        *top = top_of(n->net, last);
      };
      std::vector<float> one;
      reference(1, &one);
      for (int32_t threads : {1, 4, 15}) {
        {
          const std::string where = std::string(c.name) + " on " +
                                    zrk_test::cpu_level_name(levels[li]) + ", " +
                                    std::to_string(threads) + " threads";
          // Every road, OpenBLAS's tiles too, gives the one-thread bits.
          std::vector<float> want;
          reference(threads, &want);
          EXPECT_TRUE(same_bits(want, one)) << where << ": alone";
          std::unique_ptr<Net> n;
          ASSERT_EQ(make_net(core_test::create_param(m->model, outputs, threads), &n), 0) << where;
          ZRKCNN_NET* net = n->net;
          ZRKCNN_LAYER* conv = &net->layers[kConvLayer];
          // Measured no faster than the maps' own pass: the engine leaves the
          // slot empty, and a net that sets it gets the same bits.
          EXPECT_EQ(conv->forward_mapped, nullptr) << where;
          Inputs io;
          io.add(1, 3, c.h, c.w, input);
          ASSERT_EQ(io.run(net), 0) << where;
          EXPECT_TRUE(same_bits(top_of(net, last), want)) << where << ": the pass";
          conv->forward_mapped = zrkcnn_conv_forward_mapped;
          ASSERT_EQ(io.run(net), 0) << where;
          EXPECT_TRUE(same_bits(top_of(net, last), want)) << where << ": the pass with the hook";

          // The entry itself: the maps of the links over the convolution's
          // top, run inside its pieces where it has pieces.
          io.in.last_layer = kConvLayer - 1;
          // Runs only up to the stem, which leaves the convolution's input ready. The convolution
          // and the maps are therefore reshaped by hand before the direct call.
          ASSERT_EQ(io.run(net), 0) << where;
          ASSERT_EQ(conv->reshape(conv->instance_data, conv), 0);
          ZRKCNN_CHANNEL_MAP maps[ZRKCNN_MAP_CHAIN_MAX];
          int32_t count = 0;
          for (int32_t i = kConvLayer + 1; i <= last; ++i) {
            ZRKCNN_LAYER* l = &net->layers[i];
            ASSERT_EQ(l->reshape(l->instance_data, l), 0);
            // Each layer of the tail has to describe itself as a channel map. The array keeps
            // layer order, which matters because scaling and rectifying do not commute for
            // negative factors.
            ASSERT_EQ(l->channel_map(l->instance_data, l, &maps[count++]), 1) << where;
          }
          // The entry returns 1 when it ran the maps with the convolution and 0 when there are no
          // pieces. The top is compared only after a 1.
          const int32_t ran = conv->forward_mapped(conv->instance_data, conv, maps, count);
          EXPECT_EQ(ran, pieces ? 1 : 0) << where;
          if (ran == 1) {
            EXPECT_TRUE(same_bits(top_of(net, last), want)) << where << ": the entry";
          }
        }
      }
    }
  }
}

}  // namespace
