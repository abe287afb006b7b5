// A layer unit driven directly, without a net: its description from a type
// and a hyper-parameter text, inputs the test fills (device memory is host
// memory on the host back end), the size queries, creation in blocks of the
// reported sizes, reshape and forward on a context of its own. For the
// paths a net cannot reach from float inputs: int8 and half data, the
// tensor-core mode, refusals at reshape.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "libcnn/net/cnn_registry.h"
#include "libcuda/qdev_context.h"
#include "testkit/guard_buffer.h"

namespace direct_rig {
// Its own link names: layer_direct_rig.h declares a different Layer in the
// same namespace, and both are linked into one test binary.
inline namespace own_context {

struct Context {
  std::unique_ptr<zrk_test::GuardBuffer> block;
  cuda_handle* h = nullptr;
  Context() {
    mem_tab t{};
    EXPECT_EQ(QORCUDA_GetMemSize(&t), 1);
    block = std::make_unique<zrk_test::GuardBuffer>(t.size, 128);
    t.base = block->data();
    EXPECT_EQ(QORCUDA_Create(&t, &h), 1);
  }
  ~Context() {
    if (h != nullptr) QORCUDA_Release(h);
  }
};

inline cnn_blob blob(std::vector<int32_t> dims, int32_t type, int32_t format = CNN_FORMAT_NCHW) {
  cnn_blob b;
  std::memset(&b, 0, sizeof(b));
  b.ndims = (int16_t)dims.size();
  for (size_t i = 0; i < dims.size() && i < 5; ++i) b.shape[i] = dims[i];
  if (dims.size() == 4) b.shape[4] = 1;
  b.type = type;
  b.format = format;
  return b;
}

struct Layer {
  Context ctx;
  std::string type, text;
  cnn_layer_desc desc{};
  cnn_layer layer{};
  std::vector<std::unique_ptr<zrk_test::GuardBuffer>> mem;
  void* priv = nullptr;

  // Model creation: its status.
  int32_t model(const std::string& t, const std::string& hyper, int32_t hw_type = 0) {
    type = t;
    text = hyper;
    const cnn_layer_reg* reg = cnn_registry_find(type.c_str());
    if (reg == nullptr) return 0;
    std::memset(&desc, 0, sizeof(desc));
    std::strncpy(desc.type, type.c_str(), sizeof(desc.type) - 1);
    desc.hyperparams = text.c_str();
    desc.hw_type = hw_type;
    mem_tab tab[3];
    int32_t st = reg->get_model_memsize(desc.hyperparams, nullptr, &desc, tab);
    if (st != 1) return st;
    cnn_allocator a[3] = {};
    grant(tab, a);
    st = reg->init_model(desc.hyperparams, nullptr, &desc, a, &desc.model_priv);
    desc.init_model = reg->init_model;
    desc.create = reg->create;
    desc.get_memsize = reg->get_memsize;
    desc.forward = reg->forward;
    desc.reshape = reg->reshape;
    return st;
  }

  // Instance on these inputs with this many outputs: its status.
  int32_t create(std::vector<cnn_blob*> inputs, int32_t outputs = 1) {
    std::memset(&layer, 0, sizeof(layer));
    layer.desc = &desc;
    layer.input_blobs_num = (int32_t)inputs.size();
    for (size_t i = 0; i < inputs.size(); ++i) layer.input_blobs[i] = inputs[i];
    layer.output_blobs_num = outputs;
    layer.cuda_handle = ctx.h;
    mem_tab tab[3];
    int32_t st = desc.get_memsize(&layer, tab);
    if (st != 1) return st;
    cnn_allocator a[3] = {};
    grant(tab, a);
    return desc.create(&layer, a, &priv);
  }

  int32_t run() {
    const int32_t st = desc.reshape(priv, &layer);
    if (st != 1) return st;
    return desc.forward(priv, &layer);
  }

  cnn_blob& out(int i = 0) { return layer.output_blobs[i]; }

 private:
  void grant(const mem_tab* tab, cnn_allocator* a) {
    for (int e = 0; e < 3; ++e) {
      const uint64_t bytes = tab[e].size;
      mem.push_back(std::make_unique<zrk_test::GuardBuffer>(bytes ? bytes : 128, 128));
      const uint64_t b = reinterpret_cast<uint64_t>(mem.back()->data());
      a[e] = {b, b + bytes, b};
    }
  }
};

// Runs a Python script with the system interpreter and reads the floats it
// prints, blank-separated. A script that fails gives no values and a test
// failure: a missing reference is an error.
inline std::vector<float> python_floats(const std::string& script) {
  char path[] = "/tmp/zrk_ref_XXXXXX";
  const int fd = mkstemp(path);
  std::vector<float> v;
  if (fd < 0) {
    ADD_FAILURE() << "no temporary file";
    return v;
  }
  FILE* f = fdopen(fd, "w");
  std::fputs(script.c_str(), f);
  std::fclose(f);
  const std::string cmd = std::string("/usr/bin/python3 ") + path;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) {
    ADD_FAILURE() << "cannot run " << cmd;
    std::remove(path);
    return v;
  }
  float x;
  while (std::fscanf(p, "%f", &x) == 1) v.push_back(x);
  const int rc = pclose(p);
  std::remove(path);
  if (rc != 0) {
    ADD_FAILURE() << "reference script failed (" << rc << ")";
    v.clear();
  }
  return v;
}

}  // namespace own_context
}  // namespace direct_rig
