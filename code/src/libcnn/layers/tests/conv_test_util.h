// What the convolution tests share: convolution layers of the model writer,
// seeded data, and PyTorch references computed in double precision.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "testkit/cnn_layer_direct_rig.h"
#include "testkit/python_ref.h"
#include "testkit/cnn_model_writer.h"

namespace conv_test {

struct Geometry {
  int32_t n, c, h, w;   // input
  int32_t k;            // num_output
  int32_t kh, kw;       // kernel
  int32_t stride, pad, dilation, group;
  bool bias;
};

inline std::vector<float> seeded(size_t count, uint32_t seed, float lo = -1.0f, float hi = 1.0f) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<float> d(lo, hi);
  std::vector<float> v(count);
  for (float& x : v) x = d(g);
  return v;
}

inline std::string hyper(const Geometry& g) {
  std::ostringstream s;
  s << "num_output:" << g.k << ",kernel_h:" << g.kh << ",kernel_w:" << g.kw
    << ",stride:" << g.stride << ",pad:" << g.pad << ",dilation:" << g.dilation
    << ",group:" << g.group << ",bias_term:" << (g.bias ? 1 : 0);
  return s.str();
}

inline int32_t out_size(int32_t in, int32_t k, int32_t s, int32_t p, int32_t d) {
  return (in + 2 * p - (k - 1) * d - 1) / s + 1;
}

// Input "data" then one layer "conv" of this type and text with its blobs.
inline zrk_test::CnnModel conv_model(const std::vector<int32_t>& in_shape, const std::string& type,
                                     const std::string& text,
                                     const std::vector<zrk_test::CnnBlob>& blobs) {
  zrk_test::CnnModel m;
  m.input_num = 1;
  m.input_shapes = {in_shape};
  zrk_test::CnnLayer l;
  l.name = "conv";
  l.type = type;
  l.hyper = text;
  l.blobs = blobs;
  l.bottoms = {"data"};
  l.tops = {"out"};
  m.layers = {zrk_test::cnn_input_layer({"data"}), l};
  return m;
}

inline std::string py_list(const std::vector<float>& v) {
  std::ostringstream s;
  s.precision(9);
  s << "[";
  for (size_t i = 0; i < v.size(); ++i) s << (i ? "," : "") << v[i];
  s << "]";
  return s.str();
}

// Python source of a float64 tensor of these values in this shape.
inline std::string torch_tensor(const std::vector<float>& v, const std::vector<int32_t>& shape) {
  std::ostringstream o;
  o << "torch.tensor(" << py_list(v) << ",dtype=torch.float64).reshape(";
  for (size_t i = 0; i < shape.size(); ++i) o << (i ? "," : "") << shape[i];
  o << ")";
  return o.str();
}

// Several references from one interpreter (torch starts once): each part
// leaves its result in y; one list of values per part.
inline std::vector<std::vector<float>> torch_cases(const std::vector<std::string>& parts) {
  std::ostringstream py;
  py << "import torch\nimport torch.nn.functional as F\n";
  for (const std::string& part : parts) {
    py << part << "y=y.flatten().tolist()\n"
       << "print(len(y),' '.join('%.9g' % v for v in y))\n";
  }
  const std::vector<float> all = direct_rig::python_floats(py.str());
  std::vector<std::vector<float>> out;
  size_t at = 0;
  while (at < all.size()) {
    const size_t n = (size_t)all[at++];
    if (at + n > all.size()) break;
    out.emplace_back(all.begin() + (long)at, all.begin() + (long)(at + n));
    at += n;
  }
  return out;
}

// PyTorch's conv2d (conv3d with a depth axis) in double precision, then
// leaky_relu with the slope when relu is set.
inline std::vector<float> torch_conv(const std::vector<int32_t>& in_shape,
                                     const std::vector<int32_t>& w_shape,
                                     const std::vector<float>& x, const std::vector<float>& w,
                                     const std::vector<float>* bias, const std::string& args,
                                     bool relu = false, float slope = 0.0f) {
  const bool three = in_shape.size() == 5;
  std::ostringstream py;
  py.precision(9);
  py << "import torch\nimport torch.nn.functional as F\n"
     << "x=" << torch_tensor(x, in_shape) << "\n"
     << "w=" << torch_tensor(w, w_shape) << "\n"
     << "b=" << (bias ? "torch.tensor(" + py_list(*bias) + ",dtype=torch.float64)" : "None")
     << "\n"
     << "y=F." << (three ? "conv3d" : "conv2d") << "(x,w,b," << args << ")\n";
  if (relu) py << "y=F.leaky_relu(y," << slope << ")\n";
  py << "print(' '.join(repr(v) for v in y.flatten().tolist()))\n";
  return direct_rig::python_floats(py.str());
}

inline void expect_close(const std::vector<float>& got, const std::vector<float>& want,
                         float tol) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    ASSERT_NEAR(got[i], want[i], tol * (1.0f + std::fabs(want[i]))) << "at " << i;
  }
}

}  // namespace conv_test

namespace conv_test {

// A convolution-family layer driven without a net, with stored parameter
// blobs and the model's scratch block, for the paths and refusals a net of
// float inputs does not reach (int8 inputs, tool_opt, the tensor-core mode
// chosen per layer).
struct Direct {
  direct_rig::Context ctx;
  std::string type, text;
  zrk_test::Bytes blob_bytes;
  cnn_layer_desc desc{};
  cnn_layer layer{};
  std::vector<std::unique_ptr<zrk_test::GuardBuffer>> mem;
  void* priv = nullptr;

  int32_t model(const std::string& t, const std::string& hyper,
                const std::vector<zrk_test::CnnBlob>& blobs, int32_t hw_type = 0,
                const char* next_type = nullptr) {
    type = t;
    text = hyper;
    blob_bytes = zrk_test::cnn_param_blob_bytes(blobs);
    const cnn_layer_reg* reg = cnn_registry_find(type.c_str());
    if (reg == nullptr) return 0;
    std::memset(&desc, 0, sizeof(desc));
    std::strncpy(desc.type, type.c_str(), sizeof(desc.type) - 1);
    desc.hyperparams = text.c_str();
    desc.paramblobs = blob_bytes.data();
    desc.paramblobs_size = blob_bytes.size();
    desc.hw_type = hw_type;
    desc.next_type = next_type;
    mem_tab tab[3];
    int32_t st = reg->get_model_memsize(desc.hyperparams, desc.paramblobs, &desc, tab);
    if (st != 1) return st;
    cnn_allocator a[3] = {};
    grant(tab, a);
    if (desc.scratch_size > 0) {
      mem.push_back(std::make_unique<zrk_test::GuardBuffer>((size_t)desc.scratch_size, 128));
      desc.scratch = mem.back()->data();
    }
    desc.init_model = reg->init_model;
    desc.create = reg->create;
    desc.get_memsize = reg->get_memsize;
    desc.forward = reg->forward;
    desc.reshape = reg->reshape;
    desc.set_config = reg->set_config;
    desc.get_config = reg->get_config;
    return reg->init_model(desc.hyperparams, desc.paramblobs, &desc, a, &desc.model_priv);
  }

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

  // Reshape and forward with a shared work space of ws bytes.
  int32_t run(uint64_t ws = 16u << 20) {
    if (ws_buf == nullptr || ws_buf->size() != (ws ? ws : 128)) {
      ws_buf = std::make_unique<zrk_test::GuardBuffer>(ws ? ws : 128, 128);
    }
    ctx.h->cudnn_handle.cudnn_mem = ws_buf->data();
    ctx.h->cudnn_handle.cudnn_mem_size = ws;
    const int32_t st = desc.reshape(priv, &layer);
    if (st != 1) return st;
    return desc.forward(priv, &layer);
  }

  cnn_blob& out() { return layer.output_blobs[0]; }

 private:
  std::unique_ptr<zrk_test::GuardBuffer> ws_buf;
  void grant(const mem_tab* tab, cnn_allocator* a) {
    for (int e = 0; e < 3; ++e) {
      const uint64_t bytes = tab[e].size;
      mem.push_back(std::make_unique<zrk_test::GuardBuffer>(bytes ? bytes : 128, 128));
      const uint64_t b = reinterpret_cast<uint64_t>(mem.back()->data());
      a[e] = {b, b + bytes, b};
    }
  }
};

}  // namespace conv_test
