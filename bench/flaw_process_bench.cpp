// The flaw module's Process on a 2048 x 2048 image (type 2 on a grid model
// in HpMode and FastMode, type 4 on a map model), 1 and all workers, beside
// one bare engine forward of the same network over the whole image: the
// ratio is the module's own cost on top of the network. Quiet and loaded
// (last argument; zrk_bench::LoadedMode: ratio_vs_1thread,
// bare_forward_vs_1thread, loadavg).
#include <benchmark/benchmark.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

#include "bench/bench_pair.h"
#include "support/thread/zrk_thread.h"
#include "testkit/cnn_flaw_model_writer.h"
#include "testkit/cnn_flaw_net.h"
#include "zrkcnn/flaw/flaw_model.h"
#include "zrkcnn/flaw/flaw_net.h"
#include "zrkcnn/flaw/zrkcnn_flaw.h"

namespace {

// The module's size limits, the bare network's input and every buffer are derived from this one
// side, so both timings cover the same pixels.
constexpr int32_t kSide = 2048;

// Owns zeroed memory and hands out aligned addresses in it. Another grant may reallocate the
// vector, so pointers from an earlier grant must no longer be in use.
struct Block {
  std::vector<uint8_t> bytes;
  // Rounds the start up to a multiple of align, which must be a power of two: with align 128,
  // 0x1010 becomes 0x1080.
  void* at(uint32_t align) {
    return (void*)(((uintptr_t)bytes.data() + align - 1) & ~(uintptr_t)(align - 1));
  }
  void* grant(uint64_t size) {
    // Aligning to 128 skips at most 127 bytes, so the 256 spare ones always leave size usable
    // bytes after the aligned address.
    bytes.assign(size + 256, 0);
    return at(128);
  }
};

// The trace record points at this object's own step and scratch, so a copy would still refer to
// the original. Both are declared before t because members are initialised in that order.
struct Trace {
  int32_t step = 0;
  std::vector<uint8_t> scratch = std::vector<uint8_t>(64);
  ZRKCNN_FLAW_TRACE t{&step, scratch.data(), 64};
};

// A grid net whose mask follows the pixels, so that FastMode finds regions.
zrk_test::CnnModel grid_net() { return zrk_test::cnn_flaw_grid_net(3, 64, 64, 32); }

zrk_test::CnnModel map_net() {
  const std::vector<std::vector<float>> w = {{0, 0, 0}, {0.001f, 0.001f, 0.001f}, {-0.001f, 0, 0}};
  return zrk_test::cnn_flaw_pointwise_net(3, 64, 64, w, {0.0f, 0.0f, 1.0f});
}

// A model, a handle on it and one bare engine instance of its network.
struct Rig {
  // Both the module's model and the bare engine model are created from pointers into these bytes,
  // so they are kept as long as the rig.
  zrk_test::Bytes buf;
  Block model_blocks[3], inst_blocks[4], net_blocks[3], pool_block;
  void* model = nullptr;
  void* handle = nullptr;
  void* bare = nullptr;
  ZRKTHREAD_HANDLE pool = nullptr;
  Trace tr;
  std::vector<uint8_t> image, mask, out;
  // Becomes true only at the end of the constructor. After an early return it stays false, and the
  // null handles tell the destructor what to skip.
  bool ok = false;

  // A tm of 4 selects the map model; other values select the grid model and are passed on as its
  // type.
  Rig(int32_t tm, int32_t threads) {
    zrk_test::FlawModel fm = tm == 4 ? zrk_test::flaw_plain_model(map_net(), 4, 0, 3, 3)
                                     : zrk_test::flaw_plain_model(grid_net(), tm, 32, 3, 2);
    if (tm == 4) fm.keys.push_back(zrk_test::flaw_int(":padszie:", 8));
    buf = zrk_test::flaw_model_bytes(fm);
    ZRKCNN_FLAW_MODEL_PARAM mp = {buf.data(), (int32_t)buf.size()};
    ZRK_MEM_TAB mt[ZRK_MEM_TAB_COUNT];
    if (ZRKCNN_FLAW_GetModelMemSize(&mp, mt, &tr.t) != 0) return;
    for (int i = 0; i < 3; ++i) mt[i].base = model_blocks[i].grant(mt[i].size);
    if (ZRKCNN_FLAW_CreateModel(&mp, mt, &model, &tr.t) != 0) return;
    // With one thread the pool stays null and the module is created without one.
    if (threads > 1) {
      int32_t size = 0, align = 0;
      ZRKTHREAD_GetMemSize(threads, &size, &align);
      // The alignment is not known beforehand, so it is added to the size; the aligned start then
      // still has size bytes behind it.
      pool_block.grant((uint64_t)size + (uint64_t)align);
      if (ZRKTHREAD_Create(threads, pool_block.at((uint32_t)align), size, align, &pool) != 0)
        return;
    }
    static int context;
    ZRKCNN_FLAW_CREATE_PARAM p = {};
    p.max_height = p.max_width = kSide;
    p.channels = 3;
    p.flags = 1;
    p.gpu_context = &context;
    p.model = model;
    p.gpu_budget = 1ull << 34;
    p.threads = (uint32_t)threads;
    p.pool = pool;
    ZRK_MEM_TAB it[ZRK_MEM_TAB_COUNT];
    if (ZRKCNN_FLAW_GetMemSize(&p, it, &tr.t) != 0) return;
    for (int i = 0; i < 4; ++i) it[i].base = inst_blocks[i].grant(it[i].size);
    if (ZRKCNN_FLAW_Create(&p, it, &handle, &tr.t) != 0) return;
    // The bare network over the whole image, three planes.
    ZRKCNN_FLAW_ENGINE_MODEL em = {buf.data(), (uint32_t)buf.size(), 0};
    ZRKCNN_FLAW_MEM_TAB et[3] = {};
    if (ZRKCNN_FLAW_EngineModelMemSize(&em, et) != 0) return;
    // Static, so each new rig overwrites the engine model of the one before. Only one rig may be
    // alive at a time, which holds because each benchmark keeps a single local one.
    static Block bare_model[3];
    for (int i = 0; i < 3; ++i) et[i].base = bare_model[i].grant(et[i].size);
    void* bm = nullptr;
    if (ZRKCNN_FLAW_EngineCreateModel(&em, et, &bm) != 0) return;
    ZRKCNN_FLAW_NET_REQ req = {};
    req.width = req.height = kSide;
    req.channels = 3;
    req.batch = 1;
    req.model = bm;
    ZRKCNN_FLAW_MEM_TAB nt[3] = {};
    if (ZRKCNN_FLAW_NetGetMemSize(&req, nt) != 0) return;
    for (int i = 0; i < 3; ++i) nt[i].base = net_blocks[i].grant(nt[i].size);
    if (ZRKCNN_FLAW_NetCreate(&req, nt, &bare) != 0) return;
    image.resize((size_t)kSide * kSide * 3);
    // Takes bits 24 to 31 of the product, a repeatable noise pattern: index 0 gives 0, index 1
    // gives 158 and index 2 gives 60.
    for (size_t i = 0; i < image.size(); ++i) image[i] = (uint8_t)((i * 2654435761u) >> 24);
    mask.assign((size_t)kSide * kSide, 255);
    out.resize((size_t)kSide * kSide);
    ok = true;
  }
  // The module handle goes before the pool it was created with. The memory blocks are members, so
  // they are freed only after this body has run.
  ~Rig() {
    if (handle) ZRKCNN_FLAW_Destroy(handle, &tr.t);
    if (bare) ZRKCNN_FLAW_NetRelease(nullptr, bare);
    if (pool) ZRKTHREAD_Destroy(pool);
  }
  // Describes the buffer that forward() also reads, without copying it: the planes start at bytes
  // 0, 4194304 and 8388608.
  ZRK_IMAGE planar() {
    ZRK_IMAGE img = {};
    img.format = ZRK_IMG_RGB_PLANAR;
    img.width = img.height = kSide;
    for (int i = 0; i < 3; ++i) {
      img.pitch[i] = kSide;
      img.plane[i] = image.data() + (size_t)i * kSide * kSide;
    }
    return img;
  }
  void forward() {
    ZRKCNN_FLAW_NET_IN in = {};
    in.n = 1, in.c = 3, in.h = kSide, in.w = kSide;
    in.data = image.data();
    ZRKCNN_FLAW_NET_OUT o = {};
    ZRKCNN_FLAW_NetProcess(bare, 0, &in, sizeof(in), &o, sizeof(o));
  }
};

// The arguments are the positions of the thread count and the load in the benchmark's argument
// list. The object is global so that successive cases share it.
zrk_bench::LoadedMode g_masktype2_mode(1, 2);

void BM_MaskType2(benchmark::State& state) {
  g_masktype2_mode.start(state);
  const int32_t run_mode = (int32_t)state.range(0), threads = (int32_t)state.range(1);
  Rig rig(0, threads);
  if (!rig.ok) {
    state.SkipWithError("set-up failed");
    return;
  }
  // Run mode and sample interval are set here, outside the timed calls.
  ZRKCNN_FLAW_KV kv = {ZRKCNN_FLAW_KEY_ALG_RUN_MODE, run_mode};
  ZRKCNN_FLAW_SetConfig(rig.handle, 1, &kv, 8);
  kv = {ZRKCNN_FLAW_KEY_SAMPLE_INTERVAL, 2};
  ZRKCNN_FLAW_SetConfig(rig.handle, 1, &kv, 8);
  ZRK_IMAGE img = rig.planar();
  // The region is the whole image and no mask is given, so the module covers the same area as the
  // bare forward.
  ZRKCNN_FLAW_MASKED_IN in = {&img, {0, 0, kSide, kSide}, nullptr, 0};
  ZRKCNN_FLAW_MASK_OUT out = {};
  out.mask.plane[0] = rig.out.data();
  // Statuses are OR-ed together, so a failure in one iteration is still visible after the timing
  // without a branch inside it.
  int32_t status = 0;
  const zrk_bench::PairTimes pair = zrk_bench::time_pair(
      state, "bare_forward",
      [&] {
        status |= ZRKCNN_FLAW_Process(rig.handle, 2, &in, sizeof(in), &out, sizeof(out), &rig.tr.t);
      },
      [&] { rig.forward(); });
  g_masktype2_mode.finish(state, "bare_forward", pair);
  if (status != 0) state.SkipWithError("process failed");
}

// This benchmark has no mode argument, so threads and load move to positions 0 and 1.
zrk_bench::LoadedMode g_classtype4_mode(0, 1);

void BM_ClassType4(benchmark::State& state) {
  g_classtype4_mode.start(state);
  const int32_t threads = (int32_t)state.range(0);
  Rig rig(4, threads);
  if (!rig.ok) {
    state.SkipWithError("set-up failed");
    return;
  }
  ZRK_IMAGE img = rig.planar();
  ZRK_IMAGE mimg = {};
  mimg.format = ZRK_IMG_MONO8;
  mimg.width = mimg.height = kSide;
  mimg.pitch[0] = kSide;
  mimg.plane[0] = rig.mask.data();
  ZRKCNN_FLAW_MASKED_CLASS_IN in = {};
  in.image = &img;
  in.roi = {0, 0, kSide, kSide};
  in.mask = &mimg;
  in.mask_mode = 1;
  // Gives the three classes the distinct values 0, 100 and 200, which fit in a byte.
  for (int i = 0; i < 3; ++i) in.class_table[i] = (uint8_t)(i * 100);
  ZRKCNN_FLAW_CLASS_OUT out = {};
  out.class_map.plane[0] = rig.out.data();
  int32_t status = 0;
  const zrk_bench::PairTimes pair = zrk_bench::time_pair(
      state, "bare_forward",
      [&] {
        status |= ZRKCNN_FLAW_Process(rig.handle, 4, &in, sizeof(in), &out, sizeof(out), &rig.tr.t);
      },
      [&] { rig.forward(); });
  g_classtype4_mode.finish(state, "bare_forward", pair);
  if (status != 0) state.SkipWithError("process failed");
}

// Clamped to 2..64: an unknown count, reported as 0, gives 2, and 128 gives 64. At least 2 keeps
// this case apart from the one-thread case. It must stay above the registrations, which read it
// during static initialisation.
const int32_t kAll = (int32_t)std::min(64u, std::max(2u, std::thread::hardware_concurrency()));

BENCHMARK(BM_MaskType2)
    ->ArgNames({"fast_mode", "threads", "load"})
    ->Apply([](benchmark::internal::Benchmark* b) {
      // Each row is run mode, then threads; add_loaded supplies the load argument.
      zrk_bench::add_loaded(b, {{0, 1}, {0, kAll}, {1, 1}, {1, kAll}});
    })
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
BENCHMARK(BM_ClassType4)
    ->ArgNames({"threads", "load"})
    ->Apply([](benchmark::internal::Benchmark* b) { zrk_bench::add_loaded(b, {{1}, {kAll}}); })
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
