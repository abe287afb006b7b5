// Test rig of one layer called directly through its registry entry, without
// a net: model and instance blocks of exactly the sizes the queries report
// (guard pages behind them), a host GPU context, and blobs built by the test,
// float or packed int8. For the paths a net cannot reach from float inputs:
// int8 and half data, the tensor-core mode, refusals at reshape.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "libcnn/layers_cuda/trim_kernel.h"
#include "libcnn/net/cnn_registry.h"
#include "libcuda/qdev_context.h"
#include "testkit/guard_buffer.h"

namespace direct_rig {

// A GPU context in a block of its reported size.
struct Context {
  std::unique_ptr<zrk_test::GuardBuffer> block;
  cuda_handle* h = nullptr;
  Context() {
    mem_tab t{};
    EXPECT_EQ(QORCUDA_GetMemSize(&t), 1);
    block = std::make_unique<zrk_test::GuardBuffer>((size_t)t.size, 128);
    t.base = block->data();
    EXPECT_EQ(QORCUDA_Create(&t, &h), 1);
  }
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  ~Context() {
    if (h != nullptr) QORCUDA_Release(h);
  }
};

// A bare blob header; the test points it at its data.
inline cnn_blob blob(const std::vector<int32_t>& dims, int32_t type,
                     int32_t format = CNN_FORMAT_NCHW) {
  cnn_blob b;
  std::memset(&b, 0, sizeof(b));
  b.ndims = (int16_t)dims.size();
  for (size_t i = 0; i < dims.size() && i < 5; ++i) b.shape[i] = dims[i];
  if (dims.size() == 4) b.shape[4] = 1;
  b.type = type;
  b.format = format;
  return b;
}

// A blob with its own storage: plain floats, or int8 codes packed vec4 / vec32.
struct Blob {
  cnn_blob b{};
  std::vector<uint8_t> storage;

  static Blob floats(const std::vector<int32_t>& shape, const std::vector<float>& v,
                     int32_t type = CNN_DT_FLT32) {
    Blob r;
    r.header(shape, type, CNN_FORMAT_NCHW);
    std::vector<float> room(v);
    room.resize(v.size() + 32, 0.0f);
    r.storage.resize(room.size() * sizeof(float));
    std::memcpy(r.storage.data(), room.data(), r.storage.size());
    r.b.gpu_data = r.storage.data();
    r.b.gpu_half_data = r.storage.data();
    return r;
  }
  // codes in plain NCHW order (n, c, h * w), packed with vec_align 1 or 2.
  static Blob int8(const std::vector<int32_t>& shape, const std::vector<int32_t>& codes, int32_t fl,
                   int32_t vec_align) {
    Blob r;
    r.header(shape, CNN_DT_INT8, CNN_FORMAT_NCHW_VEC);
    const int64_t N = shape[0], C = shape[1], HW = r.hw();
    const int64_t step = vec_align == CNN_VEC_ALIGN_32 ? 32 : 4;
    const int64_t Cp = (C + step - 1) / step * step;
    r.storage.assign((size_t)(N * Cp * HW) + 128, 0);
    for (int64_t n = 0; n < N; ++n)
      for (int64_t c = 0; c < C; ++c)
        for (int64_t p = 0; p < HW; ++p)
          r.storage[(size_t)r.offset(n, c, p, vec_align)] =
              (uint8_t)(int8_t)codes[(size_t)((n * C + c) * HW + p)];
    r.b.gpu_data = r.storage.data();
    r.b.vec_align = vec_align;
    r.b.fl_num = 1;
    r.b.fl[0] = fl;
    r.b.fl_end[0] = (int32_t)C;
    r.b.real_channels = (int32_t)C;
    return r;
  }

  void header(const std::vector<int32_t>& shape, int32_t type, int32_t format) {
    b.ndims = (int16_t)shape.size();
    for (int i = 0; i < 5; ++i) b.shape[i] = i < (int)shape.size() ? shape[i] : 1;
    b.type = type;
    b.format = format;
  }
  int64_t hw() const {
    int64_t s = 1;
    for (int i = 2; i < b.ndims; ++i) s *= b.shape[i];
    return s;
  }
  int64_t offset(int64_t n, int64_t c, int64_t p, int32_t vec_align) const {
    const int64_t HW = hw(), C = b.shape[1];
    return vec_align == CNN_VEC_ALIGN_32 ? cnn_vec32_offset(n, c, p, (C + 31) / 32 * 32, HW)
                                         : cnn_vec4_offset(n, c, p, (C + 3) / 4, HW);
  }
};

// The int8 codes of a packed blob in plain NCHW order.
inline std::vector<int32_t> codes_of(const cnn_blob& b) {
  Blob view;
  view.b = b;
  const int64_t N = b.shape[0], C = b.shape[1], HW = view.hw();
  std::vector<int32_t> out;
  const int8_t* d = static_cast<const int8_t*>(b.gpu_data);
  for (int64_t n = 0; n < N; ++n)
    for (int64_t c = 0; c < C; ++c)
      for (int64_t p = 0; p < HW; ++p) out.push_back(d[view.offset(n, c, p, b.vec_align)]);
  return out;
}

inline std::vector<float> floats_of(const cnn_blob& b) {
  Blob view;
  view.b = b;
  int64_t count = 1;
  for (int i = 0; i < b.ndims; ++i) count *= b.shape[i];
  const float* d = static_cast<const float*>(b.gpu_data);
  return std::vector<float>(d, d + count);
}

struct Layer {
  cnn_layer_desc desc{};
  cnn_layer layer{};
  const cnn_layer_reg* reg = nullptr;
  std::string type, hyper;
  std::vector<uint8_t> blobs;
  std::vector<std::unique_ptr<zrk_test::GuardBuffer>> mem;
  std::unique_ptr<Context> ctx;
  void* priv = nullptr;
  mem_tab model_tab[3]{}, inst_tab[3]{};

  // Sizes and creates the model of one layer of this type.
  int32_t model(const std::string& t, const std::string& h, int32_t inputs, int32_t outputs,
                int32_t hw_type = 2, const std::vector<uint8_t>& param_blobs = {}) {
    type = t;
    hyper = h;
    blobs = param_blobs;
    reg = cnn_registry_find(type.c_str());
    if (reg == nullptr) return 0;
    desc = cnn_layer_desc{};
    type.copy(desc.type, sizeof(desc.type) - 1);
    desc.hyperparams = hyper.c_str();
    desc.paramblobs = blobs.empty() ? nullptr : blobs.data();
    desc.paramblobs_size = blobs.size();
    desc.input_num = inputs;
    desc.output_num = outputs;
    desc.hw_type = hw_type;
    int32_t st = reg->get_model_memsize(desc.hyperparams, desc.paramblobs, &desc, model_tab);
    if (st != 1) return st;
    cnn_allocator alloc[3];
    grant(model_tab, alloc);
    if (desc.scratch_size > 0) {
      mem.push_back(std::make_unique<zrk_test::GuardBuffer>((size_t)desc.scratch_size, 128));
      desc.scratch = mem.back()->data();
    }
    void* m = nullptr;
    st = reg->init_model(desc.hyperparams, desc.paramblobs, &desc, alloc, &m);
    desc.model_priv = m;
    return st;
  }
  // One input, one output, no parameter blobs.
  int32_t model(const std::string& t, const std::string& h, int32_t hw_type = 0) {
    return model(t, h, 1, 1, hw_type);
  }

  // Sizes and creates the instance for these inputs.
  int32_t create(const std::vector<cnn_blob*>& inputs, int32_t outputs = 1) {
    if (ctx == nullptr) ctx = std::make_unique<Context>();
    if (ctx->h == nullptr) return 0;
    layer = cnn_layer{};
    layer.desc = &desc;
    layer.cuda_handle = ctx->h;
    layer.input_blobs_num = (int32_t)inputs.size();
    for (size_t i = 0; i < inputs.size(); ++i) layer.input_blobs[i] = inputs[i];
    layer.output_blobs_num = outputs;
    int32_t st = reg->get_memsize(&layer, inst_tab);
    if (st != 1) return st;
    cnn_allocator alloc[3];
    grant(inst_tab, alloc);
    st = reg->create(&layer, alloc, &priv);
    if (st != 1) return st;
    // Creation carves what the query asked for, to its last 128 bytes.
    for (int e = 0; e < 3; ++e)
      EXPECT_GT(alloc[e].cursor + 128, alloc[e].end) << "entry " << e << " larger than needed";
    return st;
  }

  int32_t forward() { return reg->forward(priv, &layer); }
  // Reshape to the current inputs, then forward.
  int32_t run() {
    const int32_t st = reg->reshape(priv, &layer);
    if (st != 1) return st;
    return forward();
  }
  cnn_blob& out(int j = 0) { return layer.output_blobs[j]; }

 private:
  void grant(const mem_tab* tab, cnn_allocator* alloc) {
    for (int e = 0; e < 3; ++e) {
      const size_t bytes = (size_t)tab[e].size;
      mem.push_back(std::make_unique<zrk_test::GuardBuffer>(bytes ? bytes : 128, 128));
      const uint64_t base = reinterpret_cast<uint64_t>(mem.back()->data());
      alloc[e] = {base, base + bytes, base};
    }
  }
};

}  // namespace direct_rig
