#pragma once
// Helpers of the detection-output layer tests: one layer driven through its
// slots with model and net pools over guard-page blocks of exactly the sizes
// its memory queries report, bottoms and the top right before guard pages,
// and nets of an Input and one detection layer run through the entry points.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "testkit/guard_buffer.h"
#include "testkit/zrkcnn_model_writer.h"
#include "zrkcnn/core/tests/core_test_util.h"
#include "zrkcnn/core/zrkcnn_internal.h"
#include "zrkcnn/layers/zrkcnn_layers.h"

namespace det_test {

using zrk_test::GuardBuffer;

struct Shape {
  int32_t n, c, h, w;
  int64_t count() const { return (int64_t)n * c * h * w; }
  int64_t plane() const { return (int64_t)h * w; }
};

struct Slots {
  ZRKCNN_MODEL_CREATE_FN model_create;
  ZRKCNN_MODEL_MEM_SIZE_FN model_mem_size;
  ZRKCNN_LAYER_CREATE_FN layer_create;
  ZRKCNN_LAYER_MEM_SIZE_FN layer_mem_size;
  ZRKCNN_FORWARD_FN forward;
  ZRKCNN_RESHAPE_FN reshape;
};

#define DET_SLOTS(prefix)                                                 \
  ::det_test::Slots {                                                     \
    zrkcnn_##prefix##_model_create, zrkcnn_##prefix##_model_mem_size,     \
        zrkcnn_##prefix##_layer_create, zrkcnn_##prefix##_layer_mem_size, \
        zrkcnn_##prefix##_forward, zrkcnn_##prefix##_reshape              \
  }

// A pool over a guarded block of exactly `size` bytes.
struct GuardedPool {
  explicit GuardedPool(uint64_t size) : block((size_t)(size ? size : 128), 128) {
    zrkcnn_pool_init(&pool, block.data(), block.data() + size, block.data());
  }
  uint64_t used() const { return (uint64_t)(pool.cursor - pool.base); }
  GuardBuffer block;
  ZRKCNN_POOL pool;
};

struct Pools {
  Pools(uint64_t b0, uint64_t b1, uint64_t b2) {
    const uint64_t sizes[3] = {b0, b1, b2};
    for (int i = 0; i < 3; ++i) {
      blocks[i] = std::make_unique<GuardedPool>(sizes[i]);
      p[i] = blocks[i]->pool;
    }
  }
  uint64_t used(int i) const { return (uint64_t)(p[i].cursor - p[i].base); }
  std::unique_ptr<GuardedPool> blocks[3];
  ZRKCNN_POOL p[3];
};

// Host tensor of a bottom, NCHW.
struct Tensor {
  Shape s;
  std::vector<float> v;
  explicit Tensor(Shape shape, float fill = 0.0f) : s(shape), v((size_t)shape.count(), fill) {}
  float& at(int32_t n, int32_t c, int32_t y, int32_t x) {
    return v[(size_t)((((int64_t)n * s.c + c) * s.h + y) * s.w + x)];
  }
};

// Values in [lo, hi) from a fixed seed.
inline std::vector<float> noise(int64_t n, uint32_t seed, float lo, float hi) {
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

inline float logit(float p) { return std::log(p / (1.0f - p)); }

class Rig {
 public:
  Rig(Slots s, int32_t bottom_count) : slots(s) {
    desc.id = 2;
    desc.bottom_count = bottom_count;
    desc.top_count = 1;
    layer.id = 2;
    layer.desc = &desc;
    layer.bottom_count = bottom_count;
    layer.top_count = 1;
    for (int32_t i = 0; i < bottom_count && i < 8; ++i) layer.bottoms[i] = &bottoms[i];
    layer.cpu = &cpu;
    layer.threads = 1;
  }
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  // Bottom i's values right before a guard page.
  void set_bottom(int i, const Tensor& t) {
    data[i] = std::make_unique<GuardBuffer>(t.v.size() * 4 + (t.v.empty() ? 4 : 0), 4);
    if (!t.v.empty()) std::memcpy(data[i]->data(), t.v.data(), t.v.size() * 4);
    ZRKCNN_BLOB& b = bottoms[i];
    b = ZRKCNN_BLOB{};
    b.ndim = 4;
    b.n = t.s.n;
    b.c = t.s.c;
    b.h = t.s.h;
    b.w = t.s.w;
    b.data_type = ZRKCNN_DT_F32;
    b.host = data[i]->data();
  }

  // Model record in a guarded block of exactly the size the query reported.
  int32_t create_model(const char* hyper) {
    text = hyper ? std::string(hyper) : std::string();
    desc.hyper = hyper ? text.c_str() : nullptr;
    desc.hyper_size = hyper ? (uint32_t)text.size() + 1 : 0;
    ZRK_MEM_TAB needs[3] = {};
    const int32_t ms = slots.model_mem_size(desc.hyper, nullptr, &desc, needs);
    model_pools = std::make_unique<Pools>(ms == 0 ? needs[0].size : 4096, 128, 128);
    const int32_t s =
        slots.model_create(desc.hyper, nullptr, &desc, model_pools->p, &desc.model_data);
    if (s == 0 || sizing_validates) {
      EXPECT_EQ(ms, s) << "size query and creation agree";
    }
    if (s == 0) {
      EXPECT_EQ(model_pools->used(0), needs[0].size);
    }
    return s;
  }

  // Sizes the layer, grants exactly that, creates it, and moves the top into
  // a block of exactly its elements before a guard page.
  int32_t create_layer() {
    ZRK_MEM_TAB needs[3] = {};
    int32_t s = slots.layer_mem_size(&layer, needs);
    if (s != 0) return s;
    for (int i = 0; i < 3; ++i) layer_needs[i] = needs[i];
    EXPECT_EQ(needs[2].size, 0u) << "the CPU build asks for no device memory";
    net_pools = std::make_unique<Pools>(needs[0].size, needs[1].size, 128);
    s = slots.layer_create(&layer, net_pools->p, &layer.instance_data);
    if (s != 0) return s;
    EXPECT_EQ(net_pools->used(0), needs[0].size);
    EXPECT_LE(net_pools->used(1), needs[1].size);
    const ZRKCNN_BLOB& t = layer.tops[0];
    const int64_t n = (int64_t)t.n * t.c * t.h * t.w;
    top_block = std::make_unique<GuardBuffer>((size_t)(n > 0 ? n : 1) * 4, 4);
    std::memset(top_block->data(), 0xA5, top_block->size());
    layer.tops[0].host = top_block->data();
    return 0;
  }

  int32_t build(const char* hyper) {
    const int32_t s = create_model(hyper);
    return s != 0 ? s : create_layer();
  }

  int32_t run() {
    const int32_t s = slots.reshape(layer.instance_data, &layer);
    if (s != 0) return s;
    return slots.forward(layer.instance_data, &layer);
  }

  // Rows written by the last forward.
  std::vector<std::vector<float>> rows() const {
    const ZRKCNN_BLOB& t = layer.tops[0];
    std::vector<std::vector<float>> out;
    const float* p = static_cast<const float*>(t.host);
    for (int32_t r = 0; r < t.h; ++r)
      out.emplace_back(p + (int64_t)r * t.w, p + (int64_t)(r + 1) * t.w);
    return out;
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
  std::string text;
  bool sizing_validates = true;  // the model size query reads the hyper-parameters too
};

inline ::testing::AssertionResult near_row(const std::vector<float>& got,
                                           const std::vector<float>& want, float tol) {
  if (got.size() != want.size()) {
    return ::testing::AssertionFailure()
           << "row of " << got.size() << " floats, want " << want.size();
  }
  for (size_t i = 0; i < got.size(); ++i) {
    if (!(std::fabs(got[i] - want[i]) <= tol)) {
      return ::testing::AssertionFailure()
             << "field " << i << ": " << got[i] << " want " << want[i];
    }
  }
  return ::testing::AssertionSuccess();
}

// ---- nets through the entry points ----------------------------------------------

using core_test::make_model;
using core_test::make_net;
using core_test::Model;
using core_test::Net;

// An Input with the given tops (shapes) and one detection layer on them.
inline zrk_test::Bytes det_model(char version_digit, int32_t subtype,
                                 const std::vector<zrk_test::Shape4>& inputs,
                                 const std::string& type, const std::string& hyper) {
  zrk_test::ModelWriter w;
  w.version_digit(version_digit);
  if (subtype) w.subtype(subtype);
  w.input_width(inputs[0].w).input_height(inputs[0].h);
  w.blob_num((int32_t)inputs.size()).blob_shape(inputs);
  std::vector<std::string> tops;
  for (size_t i = 0; i < inputs.size(); ++i) tops.push_back("in" + std::to_string(i));
  w.layer(core_test::layer("input", "Input", {}, tops));
  w.layer(core_test::layer("det", type, tops, {"det"}, hyper.c_str()));
  return w.build();
}

// A built net of such a model, and one process call over host inputs.
struct DetNet {
  std::unique_ptr<Model> model;
  std::unique_ptr<Net> net;
  int32_t build(const zrk_test::Bytes& file) {
    int32_t s = make_model(file, &model);
    if (s != 0) return s;
    return make_net(core_test::create_param(model->model), &net);
  }
  int32_t build_on(const std::unique_ptr<Model>& shared) {
    return make_net(core_test::create_param(shared->model), &net);
  }
  // Copies of the inputs go in (the process normalises its inputs in place).
  int32_t run(const std::vector<Tensor>& inputs, std::vector<std::vector<float>>* rows) {
    core_test::Inputs io;
    for (const Tensor& t : inputs) io.add(t.s.n, t.s.c, t.s.h, t.s.w, t.v);
    const int32_t s = io.run(net->net);
    if (s != 0) return s;
    const ZRKCNN_IO_BLOB& o = io.out.outputs[0];
    rows->clear();
    for (int32_t r = 0; r < o.h; ++r)
      rows->emplace_back(o.data + (int64_t)r * o.w, o.data + (int64_t)(r + 1) * o.w);
    return 0;
  }
};

// Two nets of one model on two threads, one fed `a` and the other `b`
// (inputs of other sizes), give what each gives alone: nothing that follows
// the input size is shared through the model.
inline void expect_concurrent_nets_agree(const zrk_test::Bytes& file, const std::vector<Tensor>& a,
                                         const std::vector<Tensor>& b) {
  DetNet one, two;
  ASSERT_EQ(one.build(file), 0);
  ASSERT_EQ(two.build_on(one.model), 0);
  std::vector<std::vector<float>> alone[2];
  ASSERT_EQ(one.run(a, &alone[0]), 0);
  ASSERT_EQ(two.run(b, &alone[1]), 0);
  ASSERT_NE(alone[0], alone[1]) << "the two inputs should give different rows";
  int32_t status[2] = {0, 0};
  bool same[2] = {true, true};
  auto loop = [&](int t) {
    DetNet& n = t == 0 ? one : two;
    for (int round = 0; round < 40 && status[t] == 0 && same[t]; ++round) {
      std::vector<std::vector<float>> rows;
      status[t] = n.run(t == 0 ? a : b, &rows);
      same[t] = rows == alone[t];
    }
  };
  std::thread t0(loop, 0), t1(loop, 1);
  t0.join();
  t1.join();
  for (int t = 0; t < 2; ++t) {
    EXPECT_EQ(status[t], 0) << t;
    EXPECT_TRUE(same[t]) << t;
  }
}

}  // namespace det_test
