#pragma once
// Rig for the element-wise, normalisation, shape and channel-scaling layer
// tests: one layer with up to eight bottoms driven through its six slots,
// model and net pools of exactly the sizes its size slots report (a guard
// page after each block), bottoms whose last element sits before a guard
// page, and one-layer cv::dnn nets over the same data.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <opencv2/dnn.hpp>
#include <random>
#include <string>
#include <vector>

#include "testkit/guard_buffer.h"
#include "zrkcnn/core/zrkcnn_core.h"
#include "zrkcnn/core/zrkcnn_internal.h"
#include "zrkcnn/layers/zrkcnn_layers.h"

namespace eltnorm_test {

using zrk_test::GuardBuffer;

struct Slots {
  ZRKCNN_MODEL_CREATE_FN model_create;
  ZRKCNN_MODEL_MEM_SIZE_FN model_mem_size;
  ZRKCNN_LAYER_CREATE_FN layer_create;
  ZRKCNN_LAYER_MEM_SIZE_FN layer_mem_size;
  ZRKCNN_FORWARD_FN forward;
  ZRKCNN_RESHAPE_FN reshape;
};

#define ELTNORM_SLOTS(prefix)                                                              \
  eltnorm_test::Slots {                                                                    \
    zrkcnn_##prefix##_model_create, zrkcnn_##prefix##_model_mem_size,                      \
        zrkcnn_##prefix##_layer_create, zrkcnn_##prefix##_layer_mem_size,                  \
        zrkcnn_##prefix##_forward, zrkcnn_##prefix##_reshape                               \
  }

struct Shape {
  int32_t n, c, h, w;
  uint64_t count() const { return (uint64_t)n * c * h * w; }
};

struct Param {
  Shape shape;
  std::vector<float> data;
};

// Parameter-blob section: count (or `count_override`), then shape and values.
inline std::vector<uint8_t> blob_section(const std::vector<Param>& blobs,
                                         int32_t count_override = -1) {
  std::vector<uint8_t> out;
  auto put = [&out](const void* p, size_t n) {
    const size_t at = out.size();
    out.resize(at + n);
    if (n) std::memcpy(out.data() + at, p, n);
  };
  const int32_t k = count_override >= 0 ? count_override : (int32_t)blobs.size();
  put(&k, 4);
  for (const Param& b : blobs) {
    const int32_t s[4] = {b.shape.n, b.shape.c, b.shape.h, b.shape.w};
    put(s, sizeof s);
    put(b.data.data(), b.data.size() * sizeof(float));
  }
  return out;
}

// One vector of C values as a 1 x C x 1 x 1 blob.
inline Param vec_param(const std::vector<float>& v) {
  return Param{Shape{1, (int32_t)v.size(), 1, 1}, v};
}

inline std::vector<float> random_values(uint64_t n, uint32_t seed, float lo = -1.0f,
                                        float hi = 1.0f) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(lo, hi);
  std::vector<float> v((size_t)n);
  for (float& x : v) x = d(rng);
  return v;
}

// Three pools over guarded blocks of the given sizes.
struct Pools {
  explicit Pools(const uint64_t sizes[3]) {
    for (int i = 0; i < 3; ++i) {
      blocks[i] = std::make_unique<GuardBuffer>(sizes[i] ? (size_t)sizes[i] : 128, 128);
      uint8_t* base = blocks[i]->data();
      zrkcnn_pool_init(&p[i], base, base + sizes[i], base);
    }
  }
  uint64_t used(int i) const { return (uint64_t)(p[i].cursor - p[i].base); }
  std::unique_ptr<GuardBuffer> blocks[3];
  ZRKCNN_POOL p[3];
};

// Float data whose last element sits right before a guard page.
struct Data {
  explicit Data(const std::vector<float>& v)
      : buf(v.empty() ? 4 : v.size() * sizeof(float), sizeof(float)) {
    if (!v.empty()) std::memcpy(buf.data(), v.data(), v.size() * sizeof(float));
  }
  float* f() { return buf.as<float>(); }
  GuardBuffer buf;
};

inline ZRKCNN_BLOB blob4(Shape s, void* host) {
  ZRKCNN_BLOB b = {};
  b.ndim = 4;
  b.n = s.n;
  b.c = s.c;
  b.h = s.h;
  b.w = s.w;
  b.data_type = ZRKCNN_DT_F32;
  b.host = host;
  return b;
}

inline std::vector<float> values_of(const ZRKCNN_BLOB& b) {
  const uint64_t n = (uint64_t)b.n * b.c * b.h * b.w;
  const float* p = static_cast<const float*>(b.host);
  return p ? std::vector<float>(p, p + n) : std::vector<float>();
}

// One layer: description, bottoms, CPU record and the pools it was built in.
struct Rig {
  explicit Rig(Slots s, int32_t bottoms = 1, int32_t tops = 1) : slots(s) {
    desc.id = 2;
    desc.bottom_count = bottoms;
    desc.top_count = tops;
    layer.id = 2;
    layer.desc = &desc;
    layer.bottom_count = bottoms;
    layer.top_count = tops;
    for (int32_t i = 0; i < bottoms && i < 8; ++i) layer.bottoms[i] = &bottom[i];
    layer.cpu = &cpu;
    layer.threads = 1;
    zrkcnn_detect_cpu_features(&cpu);
  }
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  // Bottom i with its data in a guarded block.
  void set_bottom(int32_t i, Shape s, const std::vector<float>& v) {
    data[i] = std::make_unique<Data>(v);
    bottom[i] = blob4(s, data[i]->f());
  }

  // Sizes, then creates the model data in pools of exactly the sizes asked.
  int32_t build_model(const char* text, const std::vector<uint8_t>& blobs = {}) {
    if (text) {
      hyper = std::make_unique<GuardBuffer>(std::strlen(text) + 1);
      std::memcpy(hyper->data(), text, std::strlen(text) + 1);
    } else {
      hyper.reset();
    }
    section = blobs;
    desc.hyper = text ? reinterpret_cast<const char*>(hyper->data()) : nullptr;
    desc.hyper_size = text ? (uint32_t)std::strlen(text) + 1 : 0;
    desc.blobs = section.empty() ? nullptr : section.data();
    desc.blobs_size = (uint32_t)section.size();
    ZRK_MEM_TAB needs[3] = {};
    const int32_t s = slots.model_mem_size(desc.hyper, desc.blobs, &desc, needs);
    if (s != 0) return s;
    const uint64_t sizes[3] = {needs[0].size, needs[1].size, needs[2].size};
    for (int i = 0; i < 3; ++i) model_needs[i] = needs[i];
    model_pools = std::make_unique<Pools>(sizes);
    const int32_t c =
        slots.model_create(desc.hyper, desc.blobs, &desc, model_pools->p, &desc.model_data);
    if (c == 0) {
      for (int i = 0; i < 3; ++i) EXPECT_EQ(model_pools->used(i), sizes[i]) << "model pool " << i;
    }
    return c;
  }

  // Sizes, then creates the instance in pools of exactly the sizes asked.
  int32_t build_layer() {
    ZRK_MEM_TAB needs[3] = {};
    const int32_t s = slots.layer_mem_size(&layer, needs);
    if (s != 0) return s;
    const uint64_t sizes[3] = {needs[0].size, needs[1].size, needs[2].size};
    for (int i = 0; i < 3; ++i) layer_needs[i] = needs[i];
    net_pools = std::make_unique<Pools>(sizes);
    return slots.layer_create(&layer, net_pools->p, &layer.instance_data);
  }

  int32_t build(const char* text, const std::vector<uint8_t>& blobs = {}) {
    const int32_t s = build_model(text, blobs);
    return s != 0 ? s : build_layer();
  }

  int32_t run() {
    const int32_t s = slots.reshape(layer.instance_data, &layer);
    return s != 0 ? s : slots.forward(layer.instance_data, &layer);
  }

  std::vector<float> top(int32_t i = 0) const { return values_of(layer.tops[i]); }

  Slots slots;
  ZRKCNN_LAYER_DESC desc = {};
  ZRKCNN_LAYER layer = {};
  ZRKCNN_BLOB bottom[8] = {};
  std::unique_ptr<Data> data[8];
  ZRKCNN_CPU_INFO cpu = {};
  std::unique_ptr<GuardBuffer> hyper;  // the text ends right before a guard page
  std::vector<uint8_t> section;
  std::unique_ptr<Pools> model_pools, net_pools;
  ZRK_MEM_TAB model_needs[3] = {}, layer_needs[3] = {};
};

// ---- cv::dnn ------------------------------------------------------------------

inline cv::Mat mat4(Shape s, const std::vector<float>& v) {
  const int sizes[4] = {s.n, s.c, s.h, s.w};
  cv::Mat m(4, sizes, CV_32F);
  std::memcpy(m.ptr<float>(), v.data(), v.size() * sizeof(float));
  return m;
}

inline cv::Mat vec_mat(const std::vector<float>& v) {
  cv::Mat m(1, (int)v.size(), CV_32F);
  std::memcpy(m.ptr<float>(), v.data(), v.size() * sizeof(float));
  return m;
}

// One layer (or a chain of layers, each fed by the one before) over one or
// more inputs; the last layer's output, flattened.
struct DnnLayer {
  std::string type;
  cv::dnn::LayerParams params;
};

inline std::vector<float> run_dnn(const std::vector<DnnLayer>& chain,
                                  const std::vector<cv::Mat>& inputs,
                                  std::vector<int>* out_shape = nullptr) {
  cv::dnn::Net net;
  std::vector<cv::String> names;
  for (size_t i = 0; i < inputs.size(); ++i) names.push_back("in" + std::to_string(i));
  net.setInputsNames(names);
  int prev = 0;
  std::string last;
  for (size_t k = 0; k < chain.size(); ++k) {
    cv::dnn::LayerParams lp = chain[k].params;
    last = "l" + std::to_string(k);
    lp.name = last;
    lp.type = chain[k].type;
    const int id = net.addLayer(last, chain[k].type, lp);
    if (k == 0) {
      for (size_t i = 0; i < inputs.size(); ++i) net.connect(0, (int)i, id, (int)i);
    } else {
      net.connect(prev, 0, id, 0);
    }
    prev = id;
  }
  for (size_t i = 0; i < inputs.size(); ++i) net.setInput(inputs[i], names[i]);
  net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
  net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
  net.enableFusion(false);
  cv::Mat out = net.forward(last);
  if (out_shape) {
    out_shape->clear();
    for (int i = 0; i < out.dims; ++i) out_shape->push_back(out.size[i]);
  }
  const float* p = out.ptr<float>();
  return std::vector<float>(p, p + out.total());
}

// Element-wise closeness: |a - b| <= abs_tol + rel_tol * |b|.
inline ::testing::AssertionResult near_all(const std::vector<float>& got,
                                           const std::vector<float>& want, float rel_tol,
                                           float abs_tol = 0.0f) {
  if (got.size() != want.size()) {
    return ::testing::AssertionFailure() << "sizes " << got.size() << " vs " << want.size();
  }
  for (size_t i = 0; i < got.size(); ++i) {
    const float d = std::fabs(got[i] - want[i]);
    if (!(d <= abs_tol + rel_tol * std::fabs(want[i]))) {
      return ::testing::AssertionFailure()
             << "element " << i << ": " << got[i] << " vs " << want[i];
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace eltnorm_test
