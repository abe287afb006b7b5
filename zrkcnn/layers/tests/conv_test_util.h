#pragma once
// Rig for the convolution-family layer tests: one layer driven through its
// six slots, with model and net pools of exactly the sizes its size slots
// report (guard pages after each block), a CPU record from the processor (as
// narrowed by ScopedCpuLevel), and optional worker pools.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/thread/zrk_thread.h"
#include "testkit/guard_buffer.h"
#include "testkit/pool.h"
#include "zrkcnn/core/zrkcnn_core.h"
#include "zrkcnn/core/zrkcnn_internal.h"
#include "zrkcnn/layers/zrkcnn_layers.h"

namespace conv_test {

using zrk_test::GuardBuffer;

struct Slots {
  ZRKCNN_MODEL_CREATE_FN model_create;
  ZRKCNN_MODEL_MEM_SIZE_FN model_mem_size;
  ZRKCNN_LAYER_CREATE_FN layer_create;
  ZRKCNN_LAYER_MEM_SIZE_FN layer_mem_size;
  ZRKCNN_FORWARD_FN forward;
  ZRKCNN_RESHAPE_FN reshape;
};

#define CONV_TEST_SLOTS(prefix)                                           \
  conv_test::Slots {                                                      \
    zrkcnn_##prefix##_model_create, zrkcnn_##prefix##_model_mem_size,     \
        zrkcnn_##prefix##_layer_create, zrkcnn_##prefix##_layer_mem_size, \
        zrkcnn_##prefix##_forward, zrkcnn_##prefix##_reshape              \
  }

struct Shape4 {
  int32_t n, c, h, w;
  uint64_t count() const { return (uint64_t)n * c * h * w; }
};

struct Blob {
  Shape4 shape;
  std::vector<float> data;
};

// Parameter-blob section: count (or `count_override`), then per blob its
// shape and values.
inline std::vector<uint8_t> blob_section(const std::vector<Blob>& blobs,
                                         int32_t count_override = -1) {
  std::vector<uint8_t> out;
  auto put = [&out](const void* p, size_t n) {
    const size_t at = out.size();
    out.resize(at + n);
    if (n) std::memcpy(out.data() + at, p, n);
  };
  const int32_t k = count_override >= 0 ? count_override : (int32_t)blobs.size();
  put(&k, 4);
  for (const Blob& b : blobs) {
    const int32_t s[4] = {b.shape.n, b.shape.c, b.shape.h, b.shape.w};
    put(s, sizeof s);
    put(b.data.data(), b.data.size() * sizeof(float));
  }
  return out;
}

inline std::vector<float> random_values(uint64_t n, uint32_t seed, float lo = -1.0f,
                                        float hi = 1.0f) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(lo, hi);
  std::vector<float> v((size_t)n);
  for (float& x : v) x = d(rng);
  return v;
}

// Three pools over guarded blocks of the given sizes (a carve past the end
// fails, a write past it faults).
struct Pools {
  explicit Pools(const uint64_t sizes[3]) {
    for (int i = 0; i < 3; ++i) {
      const size_t bytes = sizes[i] ? (size_t)sizes[i] : 128;
      blocks[i] = std::make_unique<GuardBuffer>(bytes, 128);
      uint8_t* base = blocks[i]->data();
      zrkcnn_pool_init(&p[i], base, base + sizes[i], base);
    }
  }
  uint64_t used(int i) const { return (uint64_t)(p[i].cursor - p[i].base); }
  std::unique_ptr<GuardBuffer> blocks[3];
  ZRKCNN_POOL p[3];
};


// One layer with one bottom and one top.
struct Rig {
  explicit Rig(Slots s) : slots(s) {
    desc.id = 2;
    desc.bottom_count = 1;
    desc.top_count = 1;
    layer.id = 2;
    layer.desc = &desc;
    layer.bottom_count = 1;
    layer.top_count = 1;
    layer.bottoms[0] = &bottom;
    layer.cpu = &cpu;
    layer.threads = 1;
    zrkcnn_detect_cpu_features(&cpu);
  }
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  // Sizes and creates the model data; `shrink` takes bytes off model pool `entry`.
  int32_t build_model(const char* text, const std::vector<uint8_t>& blobs, int entry = -1,
                      uint64_t shrink = 0) {
    if (text) hyper = text;
    section = blobs;
    desc.hyper = text ? hyper.c_str() : nullptr;
    desc.blobs = section.empty() ? nullptr : section.data();
    desc.blobs_size = (uint32_t)section.size();
    ZRK_MEM_TAB needs[3] = {};
    int32_t s = slots.model_mem_size(desc.hyper, desc.blobs, &desc, needs);
    if (s != 0) return s;
    uint64_t sizes[3] = {needs[0].size, needs[1].size, needs[2].size};
    if (entry >= 0) sizes[entry] -= shrink;
    model_pools = std::make_unique<Pools>(sizes);
    return slots.model_create(desc.hyper, desc.blobs, &desc, model_pools->p, &desc.model_data);
  }

  // Sizes and creates the instance for a bottom of `shape`.
  int32_t build_layer(Shape4 shape, int32_t threads = 1, ZRKTHREAD_HANDLE pool = nullptr,
                      int entry = -1, uint64_t shrink = 0) {
    bottom = {};
    bottom.ndim = 4;
    bottom.n = shape.n;
    bottom.c = shape.c;
    bottom.h = shape.h;
    bottom.w = shape.w;
    bottom.data_type = ZRKCNN_DT_F32;
    layer.threads = threads;
    layer.pool = nullptr;  // none while sizing, as in the net builder
    ZRK_MEM_TAB needs[3] = {};
    int32_t s = slots.layer_mem_size(&layer, needs);
    if (s != 0) return s;
    for (int i = 0; i < 3; ++i) layer_needs[i] = needs[i];
    uint64_t sizes[3] = {needs[0].size, needs[1].size, needs[2].size};
    if (entry >= 0) sizes[entry] -= shrink;
    net_pools = std::make_unique<Pools>(sizes);
    layer.pool = pool;
    return slots.layer_create(&layer, net_pools->p, &layer.instance_data);
  }

  // Runs reshape and forward on `input` (the bottom's shape may change first).
  int32_t run(const std::vector<float>& input, const Shape4* shape = nullptr) {
    if (shape) {
      bottom.n = shape->n;
      bottom.c = shape->c;
      bottom.h = shape->h;
      bottom.w = shape->w;
    }
    input_copy = input;
    bottom.host = input_copy.data();
    const int32_t s = slots.reshape(layer.instance_data, &layer);
    if (s != 0) return s;
    return slots.forward(layer.instance_data, &layer);
  }

  std::vector<float> output() const {
    const ZRKCNN_BLOB& t = layer.tops[0];
    const float* p = static_cast<const float*>(t.host);
    const uint64_t n = (uint64_t)t.n * t.c * t.h * t.w;
    return p ? std::vector<float>(p, p + n) : std::vector<float>();
  }

  Slots slots;
  std::string hyper;
  std::vector<uint8_t> section;
  std::vector<float> input_copy;
  ZRKCNN_LAYER_DESC desc = {};
  ZRKCNN_LAYER layer = {};
  ZRKCNN_BLOB bottom = {};
  ZRKCNN_CPU_INFO cpu = {};
  ZRK_MEM_TAB layer_needs[3] = {};
  std::unique_ptr<Pools> model_pools, net_pools;
};

// |got - want| within abs_tol + rel_tol * scale[i] for every element.
inline ::testing::AssertionResult near_all(const std::vector<float>& got,
                                           const std::vector<double>& want,
                                           const std::vector<double>& scale, double rel_tol,
                                           double abs_tol) {
  if (got.size() != want.size()) {
    return ::testing::AssertionFailure() << "size " << got.size() << " vs " << want.size();
  }
  for (size_t i = 0; i < got.size(); ++i) {
    const double tol = abs_tol + rel_tol * (scale.empty() ? std::fabs(want[i]) : scale[i]);
    if (!(std::fabs((double)got[i] - want[i]) <= tol)) {
      return ::testing::AssertionFailure()
             << "element " << i << ": " << got[i] << " vs " << want[i] << " (tol " << tol << ")";
    }
  }
  return ::testing::AssertionSuccess();
}

inline bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

}  // namespace conv_test
