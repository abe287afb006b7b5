#pragma once
// A scripted engine for the stage tests: memory entries that follow the
// request, forward passes given by the test, the i-th call failing on demand,
// and grid layer information for the cell size set per instance.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "libcnn/interface/cnn_lib_interface.h"
#include "zrkcnn/flaw/flaw_net.h"

namespace stage_test {

struct FakeEngine {
  // Entry sizes of a request (deliberately not multiples of 128).
  static uint64_t entry0(const ZRKCNN_FLAW_NET_REQ& r) { return 1000 + uint64_t(r.width) * r.height; }
  static uint64_t entry1(const ZRKCNN_FLAW_NET_REQ& r) {
    return 77 + 3ull * r.width * r.height * r.channels * r.batch;
  }
  static uint64_t entry2(const ZRKCNN_FLAW_NET_REQ& r) {
    return 5000 + uint64_t(r.width) * r.height * r.batch + r.output_layer * -1000;
  }

  int32_t calls = 0;
  int32_t fail_at = -1;  // this call (0-based) returns fail_status
  int32_t fail_status = int32_t(0x80000003);
  std::vector<ZRKCNN_FLAW_NET_REQ> mem_reqs;
  std::vector<ZRKCNN_FLAW_NET_IN> inputs;
  std::vector<int32_t> last_layers;
  std::map<const void*, int32_t> cell;  // the grid cell size of each instance
  std::function<void(void*, const ZRKCNN_FLAW_NET_IN*, ZRKCNN_FLAW_NET_OUT*)> forward;
  std::vector<float> out;
  int32_t grid_rows = 0, grid_cols = 0;

  bool fails() { return calls++ == fail_at; }
};

inline FakeEngine*& fake() {
  static FakeEngine* f = nullptr;
  return f;
}

inline int32_t fake_mem_size(const ZRKCNN_FLAW_NET_REQ* req, ZRKCNN_FLAW_MEM_TAB tab[3]) {
  FakeEngine& f = *fake();
  if (f.fails()) return f.fail_status;
  f.mem_reqs.push_back(*req);
  tab[0].size = FakeEngine::entry0(*req);
  tab[1].size = FakeEngine::entry1(*req);
  tab[2].size = FakeEngine::entry2(*req);
  for (int i = 0; i < 3; ++i) tab[i].alignment = 128;
  return 1;
}

inline int32_t fake_process(void* inst, const ZRKCNN_FLAW_NET_IN* in, int32_t last,
                            ZRKCNN_FLAW_NET_OUT* out) {
  FakeEngine& f = *fake();
  if (f.fails()) return f.fail_status;
  f.inputs.push_back(*in);
  f.last_layers.push_back(last);
  f.forward(inst, in, out);
  return 1;
}

inline int32_t fake_get_config(void*, void* list, int32_t size) {
  FakeEngine& f = *fake();
  if (f.fails()) return f.fail_status;
  if (size != CNN_LIB_CONFIG_SIZE) return int32_t(0x80000003);
  auto* l = static_cast<CNN_LIB_CONFIG*>(list);
  for (int i = 0; i < l->count; ++i) {
    auto* info = static_cast<CNN_LIB_LAYER_INFO*>(l->items[i].buf);
    info->count = 1;
    info->rows[0] = f.grid_rows;
    info->cols[0] = f.grid_cols;
  }
  return 1;
}

inline int32_t fake_set_config(void*, void*, int32_t) { return 1; }

// A grid network whose class-1 value at map cell (j, k) is plane 0's pixel
// at (e/2 + d*j, e/2 + d*k) over 255, one sub-cell per window.
inline void grid_forward(int32_t border, void* inst, const ZRKCNN_FLAW_NET_IN* in,
                         ZRKCNN_FLAW_NET_OUT* out) {
  FakeEngine& f = *fake();
  int32_t d = f.cell.count(inst) ? f.cell[inst] : 8;
  if (d == 1) d = 2;
  const int32_t rows = (in->h - border) / d, cols = (in->w - border) / d;
  f.grid_rows = rows, f.grid_cols = cols;
  f.out.assign(size_t(rows) * cols * 2, 0.0f);
  for (int32_t j = 0; j < rows; ++j)
    for (int32_t k = 0; k < cols; ++k) {
      const int32_t y = border / 2 + d * j, x = border / 2 + d * k;
      f.out[(size_t(j) * cols + k) * 2 + 1] = in->data[size_t(y) * in->w + x] / 255.0f;
    }
  out->n = uint32_t(rows * cols), out->c = 2, out->h = 1, out->w = 1;
  out->data = f.out.data();
}

// Installs the fake for one test.
struct FakeScope {
  FakeEngine engine;
  zrkcnn_flaw::engine_ops ops{};
  const zrkcnn_flaw::engine_ops* old = nullptr;
  FakeScope() {
    fake() = &engine;
    ops.name = "stage-fake";
    ops.needs_context = false;
    ops.mem_size = fake_mem_size;
    ops.process = fake_process;
    ops.get_config = fake_get_config;
    ops.set_config = fake_set_config;
    old = zrkcnn_flaw::engine_replace(&ops);
  }
  ~FakeScope() {
    zrkcnn_flaw::engine_replace(old);
    fake() = nullptr;
  }
};

inline uint64_t r128(uint64_t v) { return (v + 127) & ~uint64_t(127); }

}  // namespace stage_test
