// In-place BatchNorm, Scale and ReLU after a convolution, run through the
// entry points (CPU build): a pass stopped at any layer leaves every top of
// the layers up to it bit for bit as running those layers one by one does,
// on every processor level, on 1 and 15 threads, on planes with odd sizes.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "testkit/cpu_override.h"
#include "testkit/zrkcnn_test_util.h"

namespace {

using core_test::Inputs;
using core_test::make_model;
using core_test::make_net;
using core_test::Model;
using core_test::Net;
using zrk_test::CpuLevel;
using zrk_test::LayerSpec;
using zrk_test::ScopedCpuLevel;

// Channel count of the input data, which also sizes the convolution weights as k x kC x 3 x 3.
constexpr int32_t kC = 3;
constexpr int32_t kConvLayer = 1;  // the Input is layer 0

// The generator is seeded on entry, so a given n, seed and range give the same values on every
// call. The blobs use different seeds so that equally sized ones do not become copies of each
// other.
std::vector<float> uniform(size_t n, uint32_t seed, float lo, float hi) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(lo, hi);
  std::vector<float> v(n);
  for (float& x : v) x = d(rng);
  return v;
}

LayerSpec spec(const std::string& name, const std::string& type, const std::string& bottom,
               const std::string& top, const char* hyper = nullptr) {
  return core_test::layer(name, type, {bottom}, {top}, hyper);
}

// The layer name comes from the bottom, which keeps the names apart when a model holds a second
// chain on "conv2". The blobs follow Caffe's order: mean, variance, then one factor that both are
// divided by. The variance range starts at 0.2, so its square root is never taken of a negative
// value.
LayerSpec batch_norm(const std::string& bottom, const std::string& top, int32_t k) {
  LayerSpec l = spec(bottom + "/bn", "BatchNorm", bottom, top, "eps: 0.001");
  l.blobs = {{1, k, 1, 1, uniform((size_t)k, 11, -0.3f, 0.3f)},
             {1, k, 1, 1, uniform((size_t)k, 12, 0.2f, 2.0f)},
             {1, 1, 1, 1, {2.0f}}};
  return l;
}

// bias has to drive both the bias_term setting and the second blob, since the two must agree. The
// range of the factors spans zero, so signs can flip ahead of a following ReLU.
LayerSpec scale(const std::string& bottom, const std::string& top, int32_t k, bool bias) {
  LayerSpec l = spec(bottom + "/scale", "Scale", bottom, top,
                     bias ? "axis: 1 num_axes: 1 bias_term: 1" : "axis: 1 num_axes: 1");
  std::vector<float> s = uniform((size_t)k, 13, -1.5f, 1.5f);
  s[0] = 0.0f;  // a zero factor writes zeros
  l.blobs = {{1, k, 1, 1, s}};
  if (bias) l.blobs.push_back({1, k, 1, 1, uniform((size_t)k, 14, -0.2f, 0.2f)});
  return l;
}

LayerSpec relu(const std::string& bottom, const std::string& top, const char* hyper = nullptr) {
  return spec(bottom + "/relu", "ReLU", bottom, top, hyper);
}

// Layers after the convolution "conv" of k channels.
using Tail = std::vector<LayerSpec> (*)(int32_t k);

// tail is a function rather than a finished list because the blob sizes depend on k, which changes
// with the tested size. The lambdas below capture nothing, so they convert to this plain function
// pointer.
struct Case {
  const char* name;
  Tail tail;
};

const Case kCases[] = {
    {"batch norm, scale, relu",
     [](int32_t k) {
       // All three links write back to "conv", so after a full pass that blob holds the ReLU
       // result and the earlier values are gone.
       return std::vector<LayerSpec>{batch_norm("conv", "conv", k), scale("conv", "conv", k, true),
                                     relu("conv", "conv")};
     }},
    {"renamed tops",
     [](int32_t k) {
       // Here each link writes a blob of its own, so the intermediate results stay readable and
       // are compared separately.
       return std::vector<LayerSpec>{batch_norm("conv", "bn", k), scale("bn", "sc", k, true),
                                     relu("sc", "out")};
     }},
    {"batch norm, leaky relu",
     [](int32_t k) {
       // With a slope of 0.25 negative values survive: -0.8 becomes -0.2 instead of 0.
       return std::vector<LayerSpec>{batch_norm("conv", "conv", k),
                                     relu("conv", "conv", "negative_slope: 0.25")};
     }},
    {"scale without bias, relu, then a second chain",
     [](int32_t k) {
       // A 1 x 1 kernel needs k x k weights and keeps the plane size. This convolution reads
       // "conv" after the first ReLU and starts a new blob for the second chain.
       std::string hyper = "num_output: " + std::to_string(k) + " kernel_size: 1 stride: 1";
       LayerSpec c2 = spec("conv2", "Convolution", "conv", "conv2", hyper.c_str());
       c2.blobs = {{k, k, 1, 1, uniform((size_t)k * k, 15, -0.5f, 0.5f)},
                   {1, k, 1, 1, uniform((size_t)k, 16, -0.1f, 0.1f)}};
       return std::vector<LayerSpec>{scale("conv", "conv", k, false), relu("conv", "conv"), c2,
                                     batch_norm("conv2", "conv2", k), relu("conv2", "conv2")};
     }},
    {"batch norm, scale, prelu",
     [](int32_t k) {
       LayerSpec prelu = spec("conv/prelu", "PReLU", "conv", "conv");
       prelu.blobs = {{1, k, 1, 1, uniform((size_t)k, 20, -0.5f, 0.5f)}};
       return std::vector<LayerSpec>{batch_norm("conv", "conv", k), scale("conv", "conv", k, true),
                                     prelu};
     }},
    {"scale factors from a second bottom",
     [](int32_t k) {
       // This Scale has two bottoms and carries no blobs; "gp" supplies one factor per channel at
       // run time.
       LayerSpec sc = core_test::layer("conv/scale", "Scale", {"conv", "gp"}, {"conv"},
                                       "axis: 1 num_axes: 1");
       // The pooling must stay ahead of the batch norm: it averages the raw convolution output,
       // which the next layer overwrites in place.
       return std::vector<LayerSpec>{
           spec("gp", "Pooling", "conv", "gp", "pool: AVE global_pooling: 1 kernel_size: 0"),
           batch_norm("conv", "conv", k), sc, relu("conv", "conv")};
     }},
    {"a reader between the links",
     [](int32_t k) {
       // The pooling reads the batch norm's result before Scale rewrites it.
       return std::vector<LayerSpec>{
           batch_norm("conv", "conv", k),
           spec("pool", "Pooling", "conv", "pool", "pool: MAX kernel_size: 3 stride: 1 pad: 1"),
           scale("conv", "conv", k, true), relu("conv", "conv")};
     }},
};

// The order of the calls fixes the layer indices: Input 0, convolution 1, tail from 2 on.
// kConvLayer and the loops of the test rely on it.
zrk_test::Bytes model_file(const Case& c, int32_t k, int32_t h, int32_t w) {
  zrk_test::ModelWriter mw = core_test::writer(h, w);
  mw.layer(core_test::layer("in", "Input", {}, {"data"}));
  // Kernel 3 with pad 1 and stride 1 keeps the plane size, for example 45 + 2 - 3 + 1 = 45, so odd
  // sizes reach the tail unchanged.
  const std::string hyper =
      "num_output: " + std::to_string(k) + " kernel_size: 3 stride: 1 pad: 1";
  LayerSpec conv = spec("conv", "Convolution", "data", "conv", hyper.c_str());
  conv.blobs = {{k, kC, 3, 3, uniform((size_t)k * kC * 9, 17, -0.4f, 0.4f)},
                {1, k, 1, 1, uniform((size_t)k, 18, -0.1f, 0.1f)}};
  mw.layer(conv);
  for (const LayerSpec& l : c.tail(k)) mw.layer(l);
  return mw.build();
}

// Every layer's first top, in layer order, up to `last`.
std::vector<std::vector<float>> tops_up_to(ZRKCNN_NET* net, int32_t last) {
  // The values are copied because the next pass on the same net writes to the same blobs. Entry t
  // belongs to layer t + 1, as the Input is skipped. In-place layers that share a blob all show
  // its latest contents.
  std::vector<std::vector<float>> tops;
  for (int32_t i = 1; i <= last; ++i) {
    const ZRKCNN_BLOB& t = net->layers[i].tops[0];
    const float* p = static_cast<const float*>(t.host);
    tops.emplace_back(p, p + zrkcnn_blob_count(&t));
  }
  return tops;
}

// Comparing bytes is stricter than == on floats: 0.0 and -0.0 count as different, while two NaNs
// with the same bits count as equal.
bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

TEST(MapChainNet, StoppedAnywhereMatchesTheLayersRunOneByOne) {
  struct Size {
    int32_t k, h, w;
  };
  // 16 x 45 x 47 is large enough to split over the pool; 5 x 3 x 7 has
  // planes shorter than a vector.
  const Size sizes[] = {{16, 45, 47}, {5, 3, 7}};
  int levels_n = 0;
  const CpuLevel* levels = zrk_test::all_cpu_levels(&levels_n);
  for (const Case& c : kCases) {
    for (const Size& sz : sizes) {
      const zrk_test::Bytes file = model_file(c, sz.k, sz.h, sz.w);
      const std::vector<float> input = uniform((size_t)kC * sz.h * sz.w, 19, -2.0f, 2.0f);
      for (int li = 0; li < levels_n; ++li) {
        // Set before the model is made and held until the end of this iteration, so model
        // creation, net creation and both passes run under the same level.
        ScopedCpuLevel scoped(levels[li]);
        std::unique_ptr<Model> m;
        ASSERT_EQ(make_model(file, &m), 0) << c.name;
        // The count includes the Input: the first case has 5 layers, so last runs over 2, 3 and 4.
        const int32_t layers = m->model->layer_count;
        std::vector<ZRKCNN_OUTPUT_REQ> outputs;
        for (int32_t i = 1; i < layers; ++i) outputs.push_back({i, 0});  // every top readable
        for (int32_t threads : {1, 15}) {
          std::unique_ptr<Net> n;
          ASSERT_EQ(make_net(core_test::create_param(m->model, outputs, threads), &n), 0);
          ZRKCNN_NET* net = n->net;
          const std::string where = std::string(c.name) + ", " + std::to_string(sz.k) + "x" +
                                    std::to_string(sz.h) + "x" + std::to_string(sz.w) + " on " +
                                    zrk_test::cpu_level_name(levels[li]) + ", " +
                                    std::to_string(threads) + " threads";
          // The same net serves every stop, so each pass also starts from blobs that earlier
          // passes have already written.
          for (int32_t last = kConvLayer + 1; last < layers; ++last) {
            // Reference: the pass up to the convolution, then each layer alone.
            Inputs ref;
            ref.add(1, kC, sz.h, sz.w, input);
            ref.in.last_layer = kConvLayer;
            ASSERT_EQ(ref.run(net), 0) << where;
            for (int32_t i = kConvLayer + 1; i <= last; ++i) {
              ZRKCNN_LAYER* l = &net->layers[i];
              // These direct calls bypass the pass, so each layer is reshaped here before its
              // forward, in layer order.
              ASSERT_EQ(l->reshape(l->instance_data, l), 0) << where;
              ASSERT_EQ(l->forward(l->instance_data, l), 0) << where;
            }
            // Taken before the second run, which overwrites these tops.
            const std::vector<std::vector<float>> want = tops_up_to(net, last);

            Inputs io;
            io.add(1, kC, sz.h, sz.w, input);
            io.in.last_layer = last;
            ASSERT_EQ(io.run(net), 0) << where;
            const std::vector<std::vector<float>> got = tops_up_to(net, last);
            ASSERT_EQ(got.size(), want.size());
            for (size_t t = 0; t < got.size(); ++t) {
              EXPECT_TRUE(same_bits(got[t], want[t]))
                  << where << ": top of layer " << t + 1 << " after a pass to layer " << last;
            }
          }
        }
      }
    }
  }
}

}  // namespace
