// Test rig of the net: models and instances in guard buffers of exactly the
// sizes the queries report (an access past a block faults at once).
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "libcnn/net/cnn_net.h"
#include "testkit/cnn_model_writer.h"
#include "testkit/guard_buffer.h"

namespace net_test {

using Tabs = std::array<mem_tab, 3>;

// Owns the memory that tab points into, so it must outlive whatever is created in it.
struct Blocks {
  Tabs tab{};
  std::vector<std::unique_ptr<zrk_test::GuardBuffer>> mem;

  // Grants each entry its size minus shrink[e] bytes.
  void grant(const Tabs& need, const std::array<uint64_t, 3>& shrink = {0, 0, 0}) {
    tab = need;
    // Frees the blocks of an earlier grant; an object still living in them must be released before
    // this.
    mem.clear();
    for (int e = 0; e < 3; ++e) {
      // The subtraction is unsigned, so shrink[e] must not exceed the entry's size. An entry that
      // ends up at 0 still gets a real 128-byte buffer and a valid base, but its tab reports size
      // 0.
      uint64_t bytes = need[e].size - shrink[e];
      mem.push_back(std::make_unique<zrk_test::GuardBuffer>(bytes ? bytes : 128, 128));
      tab[e].size = bytes;
      tab[e].base = mem.back()->data();
    }
  }
};

// Only borrows the bytes; they must stay in place while the source is used.
inline cnn_net_model_src src_of(const zrk_test::Bytes& bytes, int32_t type = 1) {
  return cnn_net_model_src{bytes.data(), bytes.size(), type};
}

// A model built in exactly its reported blocks.
struct Model {
  zrk_test::Bytes bytes;
  Tabs need{};
  Blocks blocks;
  cnn_net_model* model = nullptr;

  int32_t build(const zrk_test::Bytes& b, int32_t type = 1,
                const std::array<uint64_t, 3>& shrink = {0, 0, 0}) {
    // The source points into this member copy, so the caller's bytes may go away after the call.
    bytes = b;
    cnn_net_model_src src = src_of(bytes, type);
    int32_t st = CNN_NET_get_model_memsize(&src, need.data());
    if (st != 1) return st;
    blocks.grant(need, shrink);
    return CNN_NET_create_model(&src, blocks.tab.data(), &model);
  }
};

// Without outs, output_num stays 0. The shapes and selections must fit the request's fixed arrays.
inline cnn_net_create_req request(const cnn_net_model* m, std::vector<std::vector<int32_t>> shapes,
                                  std::vector<std::array<int32_t, 2>> outs = {}) {
  cnn_net_create_req r;
  std::memset(&r, 0, sizeof(r));
  r.model = m;
  r.input_num = (int32_t)shapes.size();
  for (size_t i = 0; i < shapes.size(); ++i) {
    r.input_ndims[i] = (int32_t)shapes[i].size();
    for (size_t k = 0; k < shapes[i].size(); ++k) r.input_shape[i][k] = shapes[i][k];
  }
  r.output_num = (int32_t)outs.size();
  for (size_t s = 0; s < outs.size(); ++s) {
    r.output_sel[s][0] = outs[s][0];
    r.output_sel[s][1] = outs[s][1];
  }
  return r;
}

struct Instance {
  Tabs need{};
  Blocks blocks;
  cnn_net* net = nullptr;

  int32_t build(const cnn_net_create_req& req, const std::array<uint64_t, 3>& shrink = {0, 0, 0}) {
    // The old net goes first because grant below frees the blocks it lives in. net is then
    // cleared, so a failing size query leaves nothing for the destructor to release twice.
    if (net != nullptr) CNN_NET_release(net);
    net = nullptr;
    int32_t st = CNN_NET_get_memsize(&req, need.data());
    if (st != 1) return st;
    blocks.grant(need, shrink);
    return CNN_NET_create(&req, blocks.tab.data(), &net);
  }
  // The body runs before the members are destroyed, so the net is released while its blocks still
  // exist.
  ~Instance() {
    if (net != nullptr) CNN_NET_release(net);
  }
};

// The descriptor keeps the caller's pointer and copies no samples.
inline cnn_lib_input_desc host_input(std::vector<int32_t> shape, int32_t type, void* data) {
  cnn_lib_input_desc d;
  std::memset(&d, 0, sizeof(d));
  d.ndims = (int32_t)shape.size();
  for (size_t k = 0; k < shape.size(); ++k) d.shape[k] = shape[k];
  d.data_type = type;
  d.mem_location = CNN_INPUT_MEM_HOST;
  d.pixel_format = CNN_PIXEL_PLANAR;
  d.data = data;
  return d;
}

}  // namespace net_test
