#pragma once
// The layer-test rig of the second engine: one layer driven through its six
// slots, as the net builder drives it. Model and net pools lie over guarded
// blocks of exactly the sizes the layer's size slots report (a carve past a
// block's end fails, a write past it faults); the hyper-parameter text and
// every bottom end right before a guard page. Each build checks that sizing
// and creation agree: the same status, and no more memory carved than asked.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/thread/zrk_thread.h"
#include "testkit/guard_buffer.h"
#include "zrkcnn/core/zrkcnn_core.h"
#include "zrkcnn/core/zrkcnn_internal.h"
#include "zrkcnn/layers/zrkcnn_layers.h"

namespace zrk_test {

struct LayerSlots {
  ZRKCNN_MODEL_CREATE_FN model_create;
  ZRKCNN_MODEL_MEM_SIZE_FN model_mem_size;
  ZRKCNN_LAYER_CREATE_FN layer_create;
  ZRKCNN_LAYER_MEM_SIZE_FN layer_mem_size;
  ZRKCNN_FORWARD_FN forward;
  ZRKCNN_RESHAPE_FN reshape;
};

#define ZRK_LAYER_SLOTS(prefix)                                           \
  ::zrk_test::LayerSlots {                                                \
    zrkcnn_##prefix##_model_create, zrkcnn_##prefix##_model_mem_size,     \
        zrkcnn_##prefix##_layer_create, zrkcnn_##prefix##_layer_mem_size, \
        zrkcnn_##prefix##_forward, zrkcnn_##prefix##_reshape              \
  }

struct LayerShape {
  int32_t n, c, h, w;
  int64_t count() const { return (int64_t)n * c * h * w; }
  int64_t plane() const { return (int64_t)h * w; }
};

// Three pools, each over a guarded block of the given size.
struct LayerPools {
  explicit LayerPools(const uint64_t sizes[3]) { init(sizes); }
  explicit LayerPools(uint64_t b0 = 4096, uint64_t b1 = 4096, uint64_t b2 = 4096) {
    const uint64_t sizes[3] = {b0, b1, b2};
    init(sizes);
  }
  uint64_t used(int i) const { return (uint64_t)(p[i].cursor - p[i].base); }
  std::unique_ptr<GuardBuffer> blocks[3];
  ZRKCNN_POOL p[3];

 private:
  void init(const uint64_t sizes[3]) {
    for (int i = 0; i < 3; ++i) {
      blocks[i] = std::make_unique<GuardBuffer>(sizes[i] ? (size_t)sizes[i] : 128, 128);
      uint8_t* base = blocks[i]->data();
      zrkcnn_pool_init(&p[i], base, base + sizes[i], base);
    }
  }
};

struct LayerRigOptions {
  // The CPU record from this processor (as narrowed by ScopedCpuLevel); off:
  // a zeroed record, the layers' portable roads unless a test sets levels.
  bool detect_cpu = true;
  // After creation the top moves into a block of exactly its elements before
  // a guard page, filled with 0xA5 (for layers whose top keeps its storage).
  bool guard_top = false;
  // Creation fills every model pool exactly (not only pool 0).
  bool model_pools_filled = false;
};

// Parameter-blob section: count (or `count_override`), then per blob its
// shape and values. B: any record with `shape` (n, c, h, w) and `data`.
template <typename B>
std::vector<uint8_t> blob_section(const std::vector<B>& blobs, int32_t count_override = -1) {
  std::vector<uint8_t> out;
  auto put = [&out](const void* p, size_t n) {
    const size_t at = out.size();
    out.resize(at + n);
    if (n) std::memcpy(out.data() + at, p, n);
  };
  const int32_t k = count_override >= 0 ? count_override : (int32_t)blobs.size();
  put(&k, 4);
  for (const B& b : blobs) {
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

// Values in [lo, hi) from a fixed seed (xorshift, the same on every library).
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

inline std::vector<float> blob_values(const ZRKCNN_BLOB& b) {
  const int64_t n = (int64_t)b.n * b.c * b.h * b.w;
  const float* p = static_cast<const float*>(b.host);
  return p && n > 0 ? std::vector<float>(p, p + n) : std::vector<float>();
}

class LayerRig {
 public:
  explicit LayerRig(LayerSlots s, int32_t bottom_count = 1, int32_t top_count = 1,
                    LayerRigOptions o = {})
      : slots(s), options(o) {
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
    if (options.detect_cpu) zrkcnn_detect_cpu_features(&cpu);
  }
  LayerRig(const LayerRig&) = delete;
  LayerRig& operator=(const LayerRig&) = delete;

  // Bottom i of shape `s` (anything with n, c, h, w) with its values at the
  // end of a guarded block.
  template <typename S>
  void set_bottom(int i, const S& s, const std::vector<float>& values) {
    data[i] = std::make_unique<GuardBuffer>(
        values.empty() ? 4 : values.size() * sizeof(float), sizeof(float));
    if (!values.empty()) std::memcpy(data[i]->data(), values.data(), values.size() * sizeof(float));
    bottoms[i] = blob4(s, data[i]->data());
  }
  // A tensor record with its shape in `s` and values in `v`.
  template <typename T>
  auto set_bottom(int i, const T& t) -> decltype(t.s, t.v, void()) {
    set_bottom(i, t.s, t.v);
  }
  // New values for bottom i in its block (same shape or a smaller one).
  template <typename S>
  void refill(int i, const S& s, const std::vector<float>& values) {
    ASSERT_LE(values.size() * sizeof(float), data[i]->size());
    std::memcpy(data[i]->data(), values.data(), values.size() * sizeof(float));
    bottoms[i] = blob4(s, data[i]->data());
  }

  // Sizes the model, then creates it in pools of exactly the sizes asked
  // (model pool `entry` granted `shrink` bytes less). When sizing refuses, the
  // creation still runs, in roomy pools, and must refuse the same way.
  int32_t build_model(const char* text, const std::vector<uint8_t>& blobs = {}, int entry = -1,
                      uint64_t shrink = 0) {
    if (text) {
      const size_t bytes = std::strlen(text) + 1;
      hyper = std::make_unique<GuardBuffer>(bytes);
      std::memcpy(hyper->data(), text, bytes);
    } else {
      hyper.reset();
    }
    section = blobs;
    desc.hyper = text ? reinterpret_cast<const char*>(hyper->data()) : nullptr;
    desc.hyper_size = text ? (uint32_t)std::strlen(text) + 1 : 0;
    desc.blobs = section.empty() ? nullptr : section.data();
    desc.blobs_size = (uint32_t)section.size();
    desc.model_data = nullptr;
    ZRK_MEM_TAB needs[3] = {};
    model_need_status = slots.model_mem_size(desc.hyper, desc.blobs, &desc, needs);
    for (int i = 0; i < 3; ++i) model_needs[i] = needs[i];
    uint64_t sizes[3] = {4096, 4096, 4096};
    if (model_need_status == 0) {
      for (int i = 0; i < 3; ++i) sizes[i] = needs[i].size;
      if (entry >= 0) sizes[entry] -= shrink;
    }
    model_pools = std::make_unique<LayerPools>(sizes);
    const int32_t s =
        slots.model_create(desc.hyper, desc.blobs, &desc, model_pools->p, &desc.model_data);
    if (entry < 0) {
      EXPECT_EQ(model_need_status, s) << "model sizing and creation agree";
    }
    if (s == 0 && model_need_status == 0) {
      EXPECT_EQ(model_pools->used(0), sizes[0]) << "model pool 0";
      for (int i = 1; i < 3; ++i) {
        if (options.model_pools_filled) {
          EXPECT_EQ(model_pools->used(i), sizes[i]) << "model pool " << i;
        } else {
          EXPECT_LE(model_pools->used(i), sizes[i]) << "model pool " << i;
        }
      }
    }
    return s;
  }

  // Sizes the instance, then creates it in pools of exactly the sizes asked
  // (net pool `entry` granted `shrink` bytes less). `pool` is handed to the
  // layer only for creation: there is none while a net is sized.
  int32_t build_layer(int32_t threads = 1, ZRKTHREAD_HANDLE pool = nullptr, int entry = -1,
                      uint64_t shrink = 0) {
    layer.threads = threads;
    layer.pool = nullptr;
    ZRK_MEM_TAB needs[3] = {};
    int32_t s = slots.layer_mem_size(&layer, needs);
    if (s != 0) return s;
    for (int i = 0; i < 3; ++i) layer_needs[i] = needs[i];
    EXPECT_EQ(needs[2].size, 0u) << "the CPU build asks for no device memory";
    uint64_t sizes[3] = {needs[0].size, needs[1].size, needs[2].size};
    if (entry >= 0) sizes[entry] -= shrink;
    net_pools = std::make_unique<LayerPools>(sizes);
    layer.pool = pool;
    s = slots.layer_create(&layer, net_pools->p, &layer.instance_data);
    if (s != 0) return s;
    EXPECT_EQ(net_pools->used(0), sizes[0]) << "net pool 0";
    EXPECT_LE(net_pools->used(1), sizes[1]) << "net pool 1";
    if (options.guard_top) guard_top();
    return 0;
  }

  // Bottom 0 of `shape` (values zero), then the instance.
  template <typename S>
  int32_t build_layer(const S& shape, int32_t threads = 1, ZRKTHREAD_HANDLE pool = nullptr,
                      int entry = -1, uint64_t shrink = 0) {
    set_bottom(0, shape, std::vector<float>((size_t)shape.n * shape.c * shape.h * shape.w));
    return build_layer(threads, pool, entry, shrink);
  }
  int32_t build_layer(const LayerShape& shape, int32_t threads = 1,
                      ZRKTHREAD_HANDLE pool = nullptr, int entry = -1, uint64_t shrink = 0) {
    return build_layer<LayerShape>(shape, threads, pool, entry, shrink);
  }

  int32_t build(const char* text, const std::vector<uint8_t>& blobs = {}) {
    const int32_t s = build_model(text, blobs);
    return s != 0 ? s : build_layer();
  }

  int32_t run() {
    const int32_t s = slots.reshape(layer.instance_data, &layer);
    return s != 0 ? s : slots.forward(layer.instance_data, &layer);
  }
  // Bottom 0 takes `input` in a guarded block of its own (and the
  // dimensions of `shape`, when given) first; its other fields stay.
  template <typename S>
  int32_t run(const std::vector<float>& input, const S* shape) {
    if (shape) {
      bottoms[0].n = shape->n;
      bottoms[0].c = shape->c;
      bottoms[0].h = shape->h;
      bottoms[0].w = shape->w;
    }
    data[0] = std::make_unique<GuardBuffer>(
        input.empty() ? 4 : input.size() * sizeof(float), sizeof(float));
    if (!input.empty()) std::memcpy(data[0]->data(), input.data(), input.size() * sizeof(float));
    bottoms[0].host = data[0]->data();
    return run();
  }
  int32_t run(const std::vector<float>& input) { return run<LayerShape>(input, nullptr); }

  void guard_top() {
    const ZRKCNN_BLOB& t = layer.tops[0];
    const int64_t n = (int64_t)t.n * t.c * t.h * t.w;
    top_block = std::make_unique<GuardBuffer>(n > 0 ? (size_t)n * sizeof(float) : 4, sizeof(float));
    std::memset(top_block->data(), 0xA5, top_block->size());
    layer.tops[0].host = top_block->data();
  }

  LayerShape top_shape() const {
    const ZRKCNN_BLOB& t = layer.tops[0];
    return LayerShape{t.n, t.c, t.h, t.w};
  }
  std::vector<float> top(int32_t i = 0) const { return blob_values(layer.tops[i]); }
  // Rows of the top (a detection output's records).
  std::vector<std::vector<float>> rows() const {
    const ZRKCNN_BLOB& t = layer.tops[0];
    std::vector<std::vector<float>> out;
    const float* p = static_cast<const float*>(t.host);
    for (int32_t r = 0; r < t.h; ++r)
      out.emplace_back(p + (int64_t)r * t.w, p + (int64_t)(r + 1) * t.w);
    return out;
  }

  // Bottom 0 as a bare record of `ndim` dimensions and shape `s` (no
  // values), for the shape checks of sizing and reshape.
  template <typename S>
  void set_bare_bottom(int32_t ndim, const S& s) {
    bottoms[0] = {};
    bottoms[0].ndim = ndim;
    bottoms[0].n = s.n;
    bottoms[0].c = s.c;
    bottoms[0].h = s.h;
    bottoms[0].w = s.w;
    bottoms[0].data_type = ZRKCNN_DT_F32;
  }

  template <typename S>
  static ZRKCNN_BLOB blob4(const S& s, void* host) {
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

  LayerSlots slots;
  LayerRigOptions options;
  ZRKCNN_LAYER_DESC desc = {};
  ZRKCNN_LAYER layer = {};
  ZRKCNN_BLOB bottoms[8] = {};
  std::unique_ptr<GuardBuffer> data[8];
  ZRKCNN_CPU_INFO cpu = {};
  std::unique_ptr<GuardBuffer> hyper;  // the text ends right before a guard page
  std::vector<uint8_t> section;
  std::unique_ptr<LayerPools> model_pools, net_pools;
  std::unique_ptr<GuardBuffer> top_block;
  ZRK_MEM_TAB model_needs[3] = {}, layer_needs[3] = {};
  int32_t model_need_status = 0;
};

}  // namespace zrk_test
