#pragma once
// Helpers of the engine core tests: models and nets built end to end from
// the test kit's model writer, in guard-page blocks of exactly the sizes the
// size queries report.
#include <stdint.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "testkit/guard_buffer.h"
#include "testkit/zrkcnn_model_writer.h"
#include "zrkcnn/core/zrkcnn.h"
#include "zrkcnn/core/zrkcnn_core.h"
#include "zrkcnn/core/zrkcnn_internal.h"

namespace core_test {

using zrk_test::Bytes;
using zrk_test::GuardBuffer;
using zrk_test::LayerSpec;
using zrk_test::ModelWriter;

// Blocks for entries 0..3 of a size-queried table; `shrink_entry` gets
// `shrink` bytes less. A guard page follows each block's last byte.
// Largest block the helpers grant; bigger requests give kTooLarge.
constexpr uint64_t kGrantLimit = 1ull << 30;
constexpr int32_t kTooLarge = -1;

inline bool grantable(const ZRK_MEM_TAB tab[8]) {
  for (int i = 0; i < 4; ++i) {
    if (tab[i].size > kGrantLimit) return false;
  }
  return true;
}

struct Blocks {
  std::vector<GuardBuffer> buffers;
  void grant(ZRK_MEM_TAB tab[8], int shrink_entry = -1, uint64_t shrink = 0) {
    for (int i = 0; i < 4; ++i) {
      uint64_t size = tab[i].size;
      if (i == shrink_entry) size = size > shrink ? size - shrink : 0;
      if (size == 0) {
        tab[i].base = nullptr;
        continue;
      }
      buffers.emplace_back((size_t)size, 128);
      tab[i].base = buffers.back().data();
      tab[i].cursor = tab[i].base;
      tab[i].size = size;
    }
  }
};

struct Model {
  Bytes file;
  ZRKCNN_MODEL_BUF buf{};
  ZRK_MEM_TAB tab[8];
  Blocks blocks;
  ZRKCNN_MODEL* model = nullptr;
};

// Sizes and creates a model; status of the first failing call.
inline int32_t make_model(const Bytes& file, std::unique_ptr<Model>* out, int shrink_entry = -1,
                          uint64_t shrink = 0) {
  *out = std::make_unique<Model>();
  Model* m = out->get();
  m->file = file;
  m->buf.data = m->file.data();
  m->buf.length = m->file.size();
  int32_t s = ZRKCNN_GetModelMemSize(&m->buf, m->tab);
  if (s != 0) return s;
  if (!grantable(m->tab)) return kTooLarge;
  m->blocks.grant(m->tab, shrink_entry, shrink);
  return ZRKCNN_CreateModel(&m->buf, m->tab, &m->model);
}

struct Net {
  ZRKCNN_CREATE_PARAM param{};
  ZRK_MEM_TAB tab[8];
  Blocks blocks;
  ZRKCNN_NET* net = nullptr;
  ~Net() {
    if (net) ZRKCNN_Destroy(net);
  }
};

inline ZRKCNN_CREATE_PARAM create_param(ZRKCNN_MODEL* model,
                                        std::vector<ZRKCNN_OUTPUT_REQ> outputs = {{-1, 0}},
                                        int32_t threads = 1) {
  ZRKCNN_CREATE_PARAM p;
  memset(&p, 0, sizeof(p));
  p.model = model;
  p.thread_count = threads;
  p.output_count = (int32_t)outputs.size();
  for (size_t i = 0; i < outputs.size() && i < 16; ++i) p.outputs[i] = outputs[i];
  return p;
}

inline int32_t make_net(const ZRKCNN_CREATE_PARAM& param, std::unique_ptr<Net>* out,
                        int shrink_entry = -1, uint64_t shrink = 0) {
  *out = std::make_unique<Net>();
  Net* n = out->get();
  n->param = param;
  int32_t s = ZRKCNN_GetMemSize(&n->param, n->tab);
  if (s != 0) return s;
  if (!grantable(n->tab)) return kTooLarge;
  n->blocks.grant(n->tab, shrink_entry, shrink);
  ZRKCNN_NET* net = nullptr;
  s = ZRKCNN_Create(&n->param, n->tab, &net);
  if (s == 0) n->net = net;
  return s;
}

// Writer with the input size of the default input (n 1, c 3, h, w).
inline ModelWriter writer(int32_t h, int32_t w) {
  ModelWriter mw;
  mw.input_width(w).input_height(h);
  return mw;
}

inline LayerSpec layer(const std::string& name, const std::string& type,
                       std::vector<std::string> bottoms, std::vector<std::string> tops,
                       const char* hyper = nullptr) {
  LayerSpec l;
  l.name = name;
  l.type = type;
  l.bottoms = std::move(bottoms);
  l.tops = std::move(tops);
  if (hyper) l.hyper = std::string(hyper);
  return l;
}

// One process call over host planes (n, c, h, w each), in the Input's order.
struct Inputs {
  std::vector<std::vector<float>> data;
  ZRKCNN_PROC_IN in;
  ZRKCNN_PROC_OUT out;
  Inputs() {
    memset(&in, 0, sizeof(in));
    memset(&out, 0, sizeof(out));
    in.last_layer = -1;
  }
  void add(int32_t n, int32_t c, int32_t h, int32_t w, const std::vector<float>& values) {
    const int32_t j = in.count++;
    data.push_back(values);
    in.inputs[j] = ZRKCNN_IO_BLOB{n, c, h, w, 1, 0, data.back().data()};
    for (int32_t k = 0; k <= j; ++k) in.inputs[k].data = data[k].data();
  }
  int32_t run(ZRKCNN_NET* net) {
    return ZRKCNN_Process(net, 1, &in, sizeof(in), &out, sizeof(out));
  }
};

inline std::vector<float> ramp(size_t n, float start, float step) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = start + step * (float)i;
  return v;
}

}  // namespace core_test
