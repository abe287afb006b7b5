/*
 * Builds a runtime context that the strip runners accept without a real model, and checks
 * afterwards that they stayed inside its buffers. A test constructs a Rig, adjusts the runtime,
 * and calls lay_out, which asks the stages for their sizes, makes the areas and stores their
 * addresses in the runtime. After the runs, expect_guards looks at the bytes behind the areas.
 * Trace supplies the step and scratch memory that the calls take, and pattern supplies repeatable
 * pixels.
 */
#pragma once
// A runtime context for the stage tests: every buffer the strip runners use,
// sized by the stages' own sizings for a working size, and 128-aligned.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "zrkcnn/flaw/regions/flaw_strip_ops.h"
#include "zrkcnn/flaw/stages/flaw_stages.h"
#include "testkit/flaw_stages_fake_engine.h"

namespace stage_test {

// p points into bytes, so a copied Area would still refer to the memory of the first one.
struct Area {
  std::vector<uint8_t> bytes;
  uint8_t* p = nullptr;
  uint64_t size = 0;
  void make(uint64_t n, uint8_t fill = 0xCD) {
    size = n;
    bytes.assign(n + 256, fill);
    // Rounding up to 128 skips at most 127 of the 256 extra bytes, so at least 129 guard bytes
    // follow the area.
    p = reinterpret_cast<uint8_t*>((uintptr_t(bytes.data()) + 127) & ~uintptr_t(127));
  }
};

// t holds the addresses of this object's own step and scratch, so a Trace must stay where it was
// made.
struct Trace {
  int32_t step = 0;
  alignas(8) uint8_t scratch[64] = {};
  ZRKCNN_FLAW_TRACE t{&step, scratch, sizeof(scratch)};
  const ZRKCNN_FLAW_TRACE* get() const { return &t; }
  // For calls that take a pointer cell in place of a whole trace: the start of scratch is made to
  // hold the address of step.
  int32_t** cell() {
    *reinterpret_cast<int32_t**>(scratch) = &step;
    return reinterpret_cast<int32_t**>(scratch);
  }
};

struct Rig {
  ZRKCNN_FLAW_RUNTIME rt;
  // Only the addresses of these ints matter: they are distinct non-null handles, and the tests use
  // the instance ones as keys for cell sizes.
  int models[4] = {}, insts[4] = {};
  Area work, image, strip, strip2, result, device;

  // Kind tm at a working size of W x H (ps included).
  Rig(int32_t tm, int32_t W, int32_t H, int32_t ps, int32_t cln = 2) {
    std::memset(&rt, 0, sizeof(rt));
    rt.tm = tm, rt.cln = cln, rt.ps = ps, rt.border = ps;
    // Half the border, made even: 32 gives 16 and 64 gives 32.
    rt.overlap = (ps >> 1) & ~1;
    rt.planes = 3, rt.ch = 3, rt.stride = 2, rt.version = 1.8f, rt.padszie = 8;
    rt.work_width = W, rt.work_height = H;
    rt.model_a = &models[0], rt.model_b = &models[1], rt.model_c = &models[2],
    rt.model_d = &models[3];
    rt.inst_a = &insts[0], rt.inst_b = &insts[1], rt.inst_c = &insts[2], rt.inst_d = &insts[3];
    rt.desc.strip_count = 1, rt.desc.strip_width = W, rt.desc.strip_step = H;
    rt.desc.gh = H, rt.desc.gw = W, rt.desc.ch = 3, rt.desc.margin = 64;
  }

  // Lays the buffers out; call after the test has set the context's values.
  void lay_out() {
    ZRKCNN_FLAW_STAGE_PARAM p;
    ZRKCNN_FLAW_StageParamOf(&rt, &p);
    const int32_t W = rt.work_width, H = rt.work_height;
    const ZRKCNN_FLAW_DIMS dims = {W, H, W, 3};
    uint64_t need = 0, host[4] = {};
    Trace tr;
    if (rt.tm == 2) {
      const ZRKCNN_FLAW_TILING tiling = {rt.ps, rt.overlap};
      const ZRKCNN_FLAW_DIMS tile = {rt.ps, rt.ps, rt.ps, 1};
      const ZRKCNN_FLAW_MERGE merge = {W, H, rt.overlap};
      uint64_t grid = 0, patch = 0, merged = 0;
      ASSERT_EQ(ZRKCNN_FLAW_TileLayout(nullptr, &dims, &tiling, &grid, nullptr, nullptr, tr.cell()), 0);
      ASSERT_EQ(ZRKCNN_FLAW_PatchStageSize(&dims, &p, &patch, host, tr.get()), 0);
      ASSERT_EQ(ZRKCNN_FLAW_MergeLayout(nullptr, &tile, &merge, &merged, nullptr, tr.cell()), 0);
      // Tiling, the patch stage and merging share one work block, so it gets the largest of the
      // three sizes.
      need = std::max(grid, std::max(patch, merged));
      const int64_t t = rt.ps - rt.overlap;
      // Tiles advance by ps - overlap, rounded up: 600 x 200 with 64 and 32 gives 663 / 32 = 20 by
      // 263 / 32 = 8.
      const uint64_t tiles = uint64_t((W + rt.overlap + t - 1) / t) * ((H + rt.overlap + t - 1) / t);
      strip.make(uint64_t(rt.ps) * rt.ps * tiles);
      strip2.make(uint64_t(rt.ps) * rt.ps * tiles);
    } else {
      ASSERT_EQ(ZRKCNN_FLAW_StripStageSize(&dims, &p, &need, host, tr.get()), 0);
      strip.make(uint64_t(W) * H * 3);
    }
    work.make(need);
    image.make(uint64_t(W) * H * 3);
    // One plane per class except class 0.
    result.make(uint64_t(rt.cln - 1) * W * H);
    device.make(128);
    rt.stage_work = work.p, rt.stage_work_size = need;
    rt.image_buf = image.p, rt.strip_buf = strip.p, rt.strip_buf2 = strip2.p;
    rt.strip_result = result.p, rt.device_work = device.p;
  }

  // Every area's guard bytes after its size are untouched.
  void expect_guards() const {
    for (const Area* a : {&work, &image, &strip, &strip2, &result}) {
      // strip2 is made for kind 2 alone and has no memory otherwise.
      if (a->p == nullptr) continue;
      const uint8_t* end = a->p + a->size;
      const uint8_t* last = a->bytes.data() + a->bytes.size();
      for (const uint8_t* q = end; q < last; ++q) ASSERT_EQ(*q, 0xCD) << "past an area";
    }
  }
};

// A planar image of `planes` planes with a deterministic pattern.
inline std::vector<uint8_t> pattern(int32_t w, int32_t h, int32_t planes, uint32_t seed) {
  std::vector<uint8_t> v(size_t(w) * h * planes);
  // Unsigned arithmetic wraps by definition, so a seed gives the same bytes everywhere. The top
  // byte is used because the low bits of such a generator repeat quickly.
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : v) {
    x = x * 1103515245u + 12345u;
    b = uint8_t(x >> 24);
  }
  return v;
}

}  // namespace stage_test
