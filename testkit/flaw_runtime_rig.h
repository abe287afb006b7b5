#pragma once
// A flaw model and handles on it in guard buffers of exactly the queried
// sizes, for the runtime and process tests.
#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <vector>

#include "testkit/cnn_flaw_model_writer.h"
#include "testkit/cnn_flaw_net.h"
#include "testkit/guard_buffer.h"
#include "zrkcnn/flaw/runtime/flaw_dispatch.h"
#include "zrkcnn/flaw/runtime/flaw_runtime.h"
#include "zrkcnn/flaw/tests/flaw_test_util.h"
#include "zrkcnn/flaw/zrkcnn_flaw.h"

namespace rt_test {

using flaw_test::Trace;
using zrk_test::Bytes;

// A map model (kind 4) whose class planes follow the pixels: plane 1 reads
// the pixel, plane 2 (when cln is 3) 255 - pixel; plane 0 is 0.
// The strips reach the network with three planes (copies of a gray image).
inline Bytes map_model(int32_t cln = 3, int32_t padszie = 8, int32_t ch = 3) {
  // A small bias keeps 255 x (v / 255) from truncating to v - 1.
  const float k[3] = {0.0f, 1.0f / 255.0f, -1.0f / 255.0f};
  std::vector<std::vector<float>> w;
  for (int32_t i = 0; i < cln; ++i)
    w.push_back(std::vector<float>((size_t)ch, k[i % 3] / (float)ch));
  std::vector<float> b = {0.0f, 1e-4f, 1.0f + 1e-4f};
  b.resize((size_t)cln);
  zrk_test::FlawModel m =
      zrk_test::flaw_plain_model(zrk_test::cnn_flaw_pointwise_net(ch, 64, 64, w, b), 4, 0, ch, cln);
  m.keys.push_back(zrk_test::flaw_int(":padszie:", padszie));
  return zrk_test::flaw_model_bytes(m);
}

struct Model {
  Bytes buf;
  std::unique_ptr<flaw_test::ModelBlocks> blocks;
  void* handle = nullptr;
  int32_t status = -1;
  explicit Model(Bytes b) : buf(std::move(b)) {
    status = flaw_test::create_model(buf, &blocks, &handle);
  }
};

inline int g_context;

inline ZRKCNN_FLAW_CREATE_PARAM create_param(void* model, int32_t w, int32_t h,
                                             int32_t channels = 1) {
  ZRKCNN_FLAW_CREATE_PARAM p = {};
  p.max_height = h;
  p.max_width = w;
  p.channels = channels;
  p.flags = 1;
  p.gpu_context = &g_context;
  p.model = model;
  p.gpu_budget = 1ull << 30;
  p.threads = 1;
  return p;
}

// Instance blocks of exactly the queried sizes (less[i] bytes fewer).
struct Instance {
  ZRK_MEM_TAB query[ZRK_MEM_TAB_COUNT] = {};
  ZRK_MEM_TAB tab[ZRK_MEM_TAB_COUNT] = {};
  std::vector<std::unique_ptr<zrk_test::GuardBuffer>> blocks;
  void* h = nullptr;
  Trace tr;
  int32_t query_status = -1, status = -1;
  Instance(const ZRKCNN_FLAW_CREATE_PARAM& p, const int64_t less[4] = nullptr) {
    query_status = ZRKCNN_FLAW_GetMemSize(&p, query, tr.get());
    if (query_status != 0) return;
    memcpy(tab, query, sizeof(tab));
    for (int i = 0; i < 4; ++i) {
      tab[i].size -= less ? (uint64_t)less[i] : 0;
      blocks.push_back(std::make_unique<zrk_test::GuardBuffer>(tab[i].size, 128));
      memset(blocks.back()->data(), 0xA5, tab[i].size);
      tab[i].base = blocks.back()->data();
    }
    status = ZRKCNN_FLAW_Create(&p, tab, &h, tr.get());
  }
  ~Instance() {
    if (status == 0) ZRKCNN_FLAW_Destroy(h, tr.get());
  }
  ZRKCNN_FLAW_HANDLE* handle() { return (ZRKCNN_FLAW_HANDLE*)h; }
  ZRKCNN_FLAW_RUNTIME* runtime() { return (ZRKCNN_FLAW_RUNTIME*)handle()->runtime; }
  int32_t set(uint32_t key, int32_t value) {
    ZRKCNN_FLAW_KV kv = {key, value};
    return ZRKCNN_FLAW_SetConfig(h, 1, &kv, 8);
  }
};

// A gray test image with every byte value.
inline std::vector<uint8_t> ramp(int32_t w, int32_t h, uint32_t seed = 1) {
  std::vector<uint8_t> v((size_t)w * h);
  uint32_t x = seed * 2654435761u + 7;
  for (size_t i = 0; i < v.size(); ++i) {
    x = x * 1103515245u + 12345u;
    v[i] = (uint8_t)((x >> 16) ^ (uint32_t)(i * 7));
  }
  return v;
}

inline ZRK_IMAGE gray(std::vector<uint8_t>& v, int32_t w, int32_t h) {
  ZRK_IMAGE img = {};
  img.format = ZRK_IMG_MONO8;
  img.width = w;
  img.height = h;
  img.pitch[0] = w;
  img.plane[0] = v.data();
  return img;
}

// A runtime laid straight in guarded areas of the plan's sizes, the device
// area cut to `device` bytes. The test's own type releases the nets its
// model made.
struct LaidRuntime {
  std::vector<std::unique_ptr<zrk_test::GuardBuffer>> areas;
  ZRKCNN_FLAW_RUNTIME* rt = nullptr;
  int32_t status = -1;
  LaidRuntime(const ZRKCNN_FLAW_RT_CREATE& inner, const ZRKCNN_FLAW_MEM_TAB plan[3],
              uint64_t device, Trace& tr) {
    ZRKCNN_FLAW_MEM_TAB a[3];
    for (int i = 0; i < 3; ++i) {
      a[i] = plan[i];
      if (i == 2) a[i].size = device;
      areas.push_back(std::make_unique<zrk_test::GuardBuffer>(a[i].size, 128));
      a[i].base = areas.back()->data();
    }
    status = ZRKCNN_FLAW_RuntimeCreate(&inner, a, &rt, tr.get());
  }
};

// Stage 0's one flaw plane on a runtime; empty when the stage fails.
inline std::vector<uint8_t> stage_plane(ZRKCNN_FLAW_RUNTIME* rt, const ZRKCNN_FLAW_STAGE_IN& in,
                                        Trace& tr) {
  ZRKCNN_FLAW_STAGE_OUT out = {};
  const int32_t r = ZRKCNN_FLAW_RunStage(rt, 0, &in, sizeof(in), &out, sizeof(out), tr.get());
  EXPECT_EQ(r, 0) << "step " << tr.step;
  if (r != 0) return {};
  EXPECT_EQ(out.planes, 1);
  return std::vector<uint8_t>(out.data, out.data + (size_t)out.pitch * out.height);
}

// A planar RGB test image over three w x h planes one after another in v.
inline ZRK_IMAGE planar(std::vector<uint8_t>& v, int32_t w, int32_t h) {
  ZRK_IMAGE img = {};
  img.format = ZRK_IMG_RGB_PLANAR;
  img.width = w;
  img.height = h;
  for (int i = 0; i < 3; ++i) {
    img.pitch[i] = w;
    img.plane[i] = v.data() + (size_t)i * w * h;
  }
  return img;
}

}  // namespace rt_test
