#pragma once
// Helpers of the spatial layer tests (pooling, ROI, interp, crop, reorg,
// pixel shuffle): one layer driven through its slots over guard-page blocks
// of exactly the sizes it asks for, and the same computation in cv::dnn.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <opencv2/dnn.hpp>
#include <string>
#include <vector>

#include "testkit/guard_buffer.h"
#include "zrkcnn/core/zrkcnn_internal.h"
#include "zrkcnn/layers/zrkcnn_layers.h"

namespace spatial_test {

using zrk_test::GuardBuffer;

struct Shape {
  int32_t n, c, h, w;
  int64_t count() const { return (int64_t)n * c * h * w; }
};

struct Slots {
  ZRKCNN_MODEL_CREATE_FN model_create;
  ZRKCNN_MODEL_MEM_SIZE_FN model_mem_size;
  ZRKCNN_LAYER_CREATE_FN layer_create;
  ZRKCNN_LAYER_MEM_SIZE_FN layer_mem_size;
  ZRKCNN_FORWARD_FN forward;
  ZRKCNN_RESHAPE_FN reshape;
};

#define SPATIAL_SLOTS(prefix)                                             \
  ::spatial_test::Slots {                                                 \
    zrkcnn_##prefix##_model_create, zrkcnn_##prefix##_model_mem_size,     \
        zrkcnn_##prefix##_layer_create, zrkcnn_##prefix##_layer_mem_size, \
        zrkcnn_##prefix##_forward, zrkcnn_##prefix##_reshape              \
  }

// Three pools, each over a guarded block of the given size (a carve past a
// block's end fails, a write past it faults).
struct Pools {
  explicit Pools(uint64_t b0 = 4096, uint64_t b1 = 4096, uint64_t b2 = 4096) {
    const uint64_t sizes[3] = {b0, b1, b2};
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

inline ZRKCNN_BLOB blob4(const Shape& s, void* host) {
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

inline std::vector<float> ramp(int64_t n, float start = 0.0f, float step = 1.0f) {
  std::vector<float> v((size_t)n);
  for (int64_t i = 0; i < n; ++i) v[(size_t)i] = start + step * (float)i;
  return v;
}

// Values in [lo, hi) from a fixed seed.
inline std::vector<float> noise(int64_t n, uint32_t seed, float lo = -4.0f, float hi = 4.0f) {
  std::vector<float> v((size_t)n);
  uint32_t x = seed * 2654435761u + 1u;
  for (auto& e : v) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    e = lo + (hi - lo) * (float)(x >> 8) / 16777216.0f;
  }
  return v;
}

// One layer with its description, bottoms (data before guard pages), the
// model pools and the net pools sized by its own memory queries.
struct Rig {
  Rig(Slots s, int32_t bottom_count, int32_t top_count = 1) : slots(s) {
    desc.id = 2;
    desc.bottom_count = bottom_count;
    desc.top_count = top_count;
    layer.id = 2;
    layer.desc = &desc;
    layer.bottom_count = bottom_count;
    layer.top_count = top_count;
    for (int32_t i = 0; i < bottom_count && i < 8; ++i) layer.bottoms[i] = &bottoms[i];
    layer.cpu = &cpu;
    layer.threads = 1;
  }
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  void set_bottom(int i, const Shape& s, const std::vector<float>& values) {
    ASSERT_EQ((int64_t)values.size(), s.count());
    data[i] = std::make_unique<GuardBuffer>(
        values.size() * sizeof(float) + (values.empty() ? 4 : 0), sizeof(float));
    if (!values.empty()) std::memcpy(data[i]->data(), values.data(), values.size() * sizeof(float));
    bottoms[i] = blob4(s, data[i]->data());
  }
  // New values for bottom i, same shape (or a smaller one inside its block).
  void refill(int i, const Shape& s, const std::vector<float>& values) {
    ASSERT_LE(values.size() * sizeof(float), data[i]->size());
    std::memcpy(data[i]->data(), values.data(), values.size() * sizeof(float));
    bottoms[i] = blob4(s, data[i]->data());
  }

  int32_t create_model(const char* hyper) {
    hyper_text = hyper ? std::string(hyper) : std::string();
    desc.hyper = hyper ? hyper_text.c_str() : nullptr;
    desc.hyper_size = hyper ? (uint32_t)hyper_text.size() + 1 : 0;
    ZRK_MEM_TAB needs[3] = {};
    model_need_status = slots.model_mem_size(desc.hyper, nullptr, &desc, needs);
    model_pools = std::make_unique<Pools>(4096, 4096, 4096);
    const int32_t s =
        slots.model_create(desc.hyper, nullptr, &desc, model_pools->p, &desc.model_data);
    if (s == 0) {
      // The model record fits what the size query reported.
      EXPECT_EQ(model_need_status, 0);
      EXPECT_LE(model_pools->used(0), needs[0].size);
    }
    return s;
  }

  // Sizes the layer, grants exactly that, creates it and puts the top in a
  // block of exactly its element count before a guard page.
  int32_t create_layer() {
    ZRK_MEM_TAB needs[3] = {};
    int32_t s = slots.layer_mem_size(&layer, needs);
    if (s != 0) return s;
    for (int i = 0; i < 3; ++i) layer_needs[i] = needs[i];
    EXPECT_EQ(needs[2].size, 0u);  // the CPU build's device amounts are host ones
    net_pools = std::make_unique<Pools>(needs[0].size, needs[1].size, 0);
    s = slots.layer_create(&layer, net_pools->p, &layer.instance_data);
    if (s != 0) return s;
    EXPECT_EQ(net_pools->used(0), needs[0].size);
    guard_top();
    return 0;
  }

  int32_t build(const char* hyper) {
    const int32_t s = create_model(hyper);
    return s != 0 ? s : create_layer();
  }

  void guard_top() {
    const int64_t n =
        (int64_t)layer.tops[0].n * layer.tops[0].c * layer.tops[0].h * layer.tops[0].w;
    top_block = std::make_unique<GuardBuffer>(n > 0 ? (size_t)n * sizeof(float) : 4, sizeof(float));
    std::memset(top_block->data(), 0xA5, top_block->size());
    layer.tops[0].host = top_block->data();
  }

  int32_t run() {
    const int32_t s = slots.reshape(layer.instance_data, &layer);
    if (s != 0) return s;
    return slots.forward(layer.instance_data, &layer);
  }

  Shape top_shape() const {
    const ZRKCNN_BLOB& t = layer.tops[0];
    return Shape{t.n, t.c, t.h, t.w};
  }
  std::vector<float> top() const {
    const ZRKCNN_BLOB& t = layer.tops[0];
    const int64_t n = (int64_t)t.n * t.c * t.h * t.w;
    const float* p = static_cast<const float*>(t.host);
    return n > 0 ? std::vector<float>(p, p + n) : std::vector<float>();
  }

  Slots slots;
  ZRKCNN_LAYER_DESC desc = {};
  ZRKCNN_LAYER layer = {};
  ZRKCNN_BLOB bottoms[8] = {};
  ZRKCNN_CPU_INFO cpu = {};
  std::unique_ptr<GuardBuffer> data[8];
  std::unique_ptr<Pools> model_pools, net_pools;
  std::unique_ptr<GuardBuffer> top_block;
  ZRK_MEM_TAB layer_needs[3] = {};
  int32_t model_need_status = 0;
  std::string hyper_text;
};

// ---- cv::dnn -------------------------------------------------------------------

inline cv::Mat to_mat(const Shape& s, const std::vector<float>& v) {
  const int sizes[4] = {s.n, s.c, s.h, s.w};
  cv::Mat m(4, sizes, CV_32F);
  std::memcpy(m.data, v.data(), v.size() * sizeof(float));
  return m;
}

inline cv::Mat to_mat2(int rows, int cols, const std::vector<float>& v) {
  const int sizes[2] = {rows, cols};
  cv::Mat m(2, sizes, CV_32F);
  std::memcpy(m.data, v.data(), v.size() * sizeof(float));
  return m;
}

// One cv::dnn layer of `type` over the given inputs (in order), on the plain
// CPU backend.
inline std::vector<float> run_cv(const std::string& type, cv::dnn::LayerParams params,
                                 const std::vector<cv::Mat>& inputs, Shape* shape = nullptr) {
  cv::dnn::Net net;
  params.name = "l";
  params.type = type;
  const int id = net.addLayer("l", type, params);
  std::vector<cv::String> names;
  for (size_t i = 0; i < inputs.size(); ++i) {
    names.push_back("in" + std::to_string(i));
    net.connect(0, (int)i, id, (int)i);
  }
  net.setInputsNames(names);
  for (size_t i = 0; i < inputs.size(); ++i) net.setInput(inputs[i], names[i]);
  net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
  net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
  cv::Mat out = net.forward("l");
  if (shape) {
    *shape = Shape{out.dims > 0 ? out.size[0] : 1, out.dims > 1 ? out.size[1] : 1,
                   out.dims > 2 ? out.size[2] : 1, out.dims > 3 ? out.size[3] : 1};
  }
  const float* p = reinterpret_cast<const float*>(out.data);
  return std::vector<float>(p, p + out.total());
}

}  // namespace spatial_test
