// The runtime's memory plan: the instance table, its exact sizes, the strip
// search under a device limit, and the runtime parameter check.
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "support/resize/zrk_resize.h"
#include "zrkcnn/flaw/flaw_net.h"
#include "zrkcnn/flaw/runtime/flaw_dispatch.h"
#include "testkit/flaw_runtime_rig.h"

namespace {

using namespace rt_test;

// Recomputes the instance's memory table by hand, then creates instances and runtimes in areas of
// the planned size, slightly smaller, or with the device area cut down. The order is the same
// throughout: a query fills in sizes, the caller supplies the bases, and the create lays its
// structures there. Short host areas are refused, while a short device area leads to more strips
// with the same output bytes. The helper rounds up to a multiple of 128 with a floor of 128, so 0
// gives 128 and 129 gives 256.
uint64_t r128(uint64_t v) { return v < 128 ? 128 : (v + 127) & ~(uint64_t)127; }

TEST(RuntimeMemory, InstanceTableIsExact) {
  Model model(map_model());
  ASSERT_EQ(model.status, 0);
  for (int32_t channels : {1, 2, 3}) {
    SCOPED_TRACE(channels);
    const int32_t W = 150, H = 97;
    const ZRKCNN_FLAW_CREATE_PARAM p = create_param(model.handle, W, H, channels);
    Trace tr;
    // The inner request is built from the same limits as the outer one, so its three-area plan can
    // be compared with the instance's table.
    ZRKCNN_FLAW_RT_CREATE inner = {(uint32_t)W, H, p.gpu_budget, p.gpu_context,
                                   (ZRKCNN_FLAW_MODEL*)model.handle};
    ZRKCNN_FLAW_MEM_TAB plan[3] = {};
    ASSERT_EQ(ZRKCNN_FLAW_RuntimeMemSize(&inner, plan, tr.get()), 0);
    for (const auto& e : plan) EXPECT_EQ(e.size % 128, 0u);
    Instance inst(p);
    ASSERT_EQ(inst.status, 0);
    // Planes are counted for two or more channels, so a one-channel instance needs no room for
    // them. At 150 x 97 a plane takes 14550 bytes, rounded up to 14592 below.
    const uint64_t P = channels >= 2 ? (uint64_t)W * H : 0;
    // Half the image plus one in each direction: 49 * 76 = 3724 bytes, rounded up to 3840.
    const uint64_t Q = ((H / 2 + 1) * (W / 2 + 1) + 127) & ~127u;
    uint64_t S = 0;
    zrkutil_resize_mem_size_u8({W / 2 + 1, H / 2 + 1}, {W, H}, &S);
    // Block 0 holds a 384-byte head and the runtime's two host areas. In block 1 the three planes
    // and the resize work area count once, as the larger of the two, plus two half-size maps.
    // Block 3 is the runtime's device area.
    const uint64_t sizes[4] = {r128(384 + plan[0].size + plan[1].size),
                               r128(std::max(3 * ((P + 127) & ~127u), S) + 2 * Q), 128,
                               r128(plan[2].size)};
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(inst.query[i].size, sizes[i]) << i;
      EXPECT_EQ(inst.query[i].alignment, 128u);
      EXPECT_EQ(inst.query[i].space, i < 2 ? ZRK_MEM_HOST : ZRK_MEM_DEVICE);
    }
    for (int i = 4; i < ZRK_MEM_TAB_COUNT; ++i) EXPECT_EQ(inst.query[i].size, 0u);
    // One 128-byte step less in any used block is refused.
    for (int i : {0, 1, 3}) {
      int64_t less[4] = {};
      less[i] = 128;
      Instance small(p, less);
      EXPECT_EQ(small.status, 0x10000004) << "block " << i;
    }
  }
}

TEST(RuntimeMemory, QueryLimitsAndRecreate) {
  Model model(map_model());
  ASSERT_EQ(model.status, 0);
  ZRKCNN_FLAW_CREATE_PARAM p = create_param(model.handle, 50, 50);
  // The upper limits are inclusive: a budget of 2^36 and a side of 20000 pass, and one more is
  // refused.
  struct Case {
    uint64_t budget;
    int32_t w, h, status;
  } cases[] = {{1ull << 30, 50, 50, 0},
               {1ull << 36, 50, 50, 0},
               {(1ull << 36) + 1, 50, 50, 0x10000001},
               {1ull << 30, 20001, 50, 0x10000001},
               {1ull << 30, 50, 20000, 0}};
  for (const Case& c : cases) {
    p.gpu_budget = c.budget;
    p.max_width = c.w;
    p.max_height = c.h;
    Trace tr;
    ZRK_MEM_TAB tab[ZRK_MEM_TAB_COUNT];
    // Filled with a nonzero byte, so the zero sizes after a refusal must come from the call.
    memset(tab, 0x5C, sizeof(tab));
    EXPECT_EQ(ZRKCNN_FLAW_GetMemSize(&p, tab, tr.get()), c.status) << c.budget << " " << c.w;
    if (c.status != 0) {
      for (const auto& e : tab) EXPECT_EQ(e.size, 0u);
    }
  }
  // A re-create over a live handle keeps its keys; a fresh one has the defaults.
  p = create_param(model.handle, 64, 64);
  Instance first(p);
  ASSERT_EQ(first.status, 0);
  ASSERT_EQ(first.set(ZRKCNN_FLAW_KEY_MIN_SCORE, 60), 0);
  ASSERT_EQ(first.set(ZRKCNN_FLAW_KEY_SAMPLE_INTERVAL, 4), 0);
  Instance second(p);
  ASSERT_EQ(second.status, 0);
  // Goes in naming the live handle whose keys are taken over, and comes back naming the new one.
  // The new runtime is laid in the second instance's memory, so the first must stay alive during
  // the call.
  void* h = first.h;
  Trace tr;
  ASSERT_EQ(ZRKCNN_FLAW_Destroy(second.h, tr.get()), 0);  // as the caller does before a re-create
  ASSERT_EQ(ZRKCNN_FLAW_Create(&p, second.tab, &h, tr.get()), 0);
  EXPECT_EQ(h, second.tab[0].base);
  ZRKCNN_FLAW_KV kv = {ZRKCNN_FLAW_KEY_MIN_SCORE, 0};
  ASSERT_EQ(ZRKCNN_FLAW_GetConfig(h, 1, &kv, 8), 0);
  EXPECT_EQ(kv.value, 60);
  kv = {ZRKCNN_FLAW_KEY_SAMPLE_INTERVAL, 0};
  ASSERT_EQ(ZRKCNN_FLAW_GetConfig(second.h, 1, &kv, 8), 0);
  EXPECT_EQ(kv.value, 4);
  Instance fresh(p);
  ASSERT_EQ(fresh.status, 0);
  // Starts at -1 so that the default of 0 can be told from an unanswered read.
  kv = {ZRKCNN_FLAW_KEY_MIN_SCORE, -1};
  ASSERT_EQ(ZRKCNN_FLAW_GetConfig(fresh.h, 1, &kv, 8), 0);
  EXPECT_EQ(kv.value, 0);
}

TEST(RuntimeMemory, MarginAndParameterChecks) {
  EXPECT_EQ(ZRKCNN_FLAW_BorderMargin(200), 140);
  EXPECT_EQ(ZRKCNN_FLAW_BorderMargin(30), 64);
  // Lends four non-null addresses; the check asks whether a network is present and does not look
  // inside.
  int nets[4];
  struct Case {
    const char* name;
    // Edits one otherwise accepted setup, so the code can be traced to that edit. The lambdas must
    // not capture anything, or they would not convert to this pointer type.
    void (*edit)(ZRKCNN_FLAW_MODEL&, ZRKCNN_FLAW_RT_CREATE&);
    int32_t code;
  } cases[] = {
      {"good", [](ZRKCNN_FLAW_MODEL&, ZRKCNN_FLAW_RT_CREATE&) {}, 0},
      {"32 x 32",
       [](ZRKCNN_FLAW_MODEL&, ZRKCNN_FLAW_RT_CREATE& c) { c.max_width = c.max_height = 32; }, 0},
      {"height 31", [](ZRKCNN_FLAW_MODEL&, ZRKCNN_FLAW_RT_CREATE& c) { c.max_height = 31; }, -2},
      {"width 20001", [](ZRKCNN_FLAW_MODEL&, ZRKCNN_FLAW_RT_CREATE& c) { c.max_width = 20001; },
       -2},
      {"kind 5", [](ZRKCNN_FLAW_MODEL& m, ZRKCNN_FLAW_RT_CREATE&) { m.tm = 5; }, -100},
      {"kind 0 without B", [](ZRKCNN_FLAW_MODEL& m, ZRKCNN_FLAW_RT_CREATE&) { m.net_b = nullptr; },
       -21},
      {"kind 3 without C",
       [](ZRKCNN_FLAW_MODEL& m, ZRKCNN_FLAW_RT_CREATE&) {
         // Kind 3 needs network C, as kind 0 needs B.
         m.tm = 3;
         m.net_c = nullptr;
       },
       -21},
      {"ch 4", [](ZRKCNN_FLAW_MODEL& m, ZRKCNN_FLAW_RT_CREATE&) { m.ch = 4; }, -100},
      {"kind 2 cln 3",
       [](ZRKCNN_FLAW_MODEL& m, ZRKCNN_FLAW_RT_CREATE&) {
         m.tm = 2;
         m.cln = 3;
       },
       -100},
      {"kind 4 cln 3",
       [](ZRKCNN_FLAW_MODEL& m, ZRKCNN_FLAW_RT_CREATE&) {
         // A cln of 3 is fine for kind 4, but kind 2 above refuses it.
         m.tm = 4;
         m.cln = 3;
       },
       0},
      {"kind 3 gtype 0 cln 3",
       [](ZRKCNN_FLAW_MODEL& m, ZRKCNN_FLAW_RT_CREATE&) {
         m.tm = 3;
         m.cln = 3;
       },
       -100},
      {"kind 3 gtype 1 cln 3",
       [](ZRKCNN_FLAW_MODEL& m, ZRKCNN_FLAW_RT_CREATE&) {
         // For kind 3, gtype decides: 1 allows a cln of 3 and 0 does not.
         m.tm = 3;
         m.cln = 3;
         m.desc.gtype = 1;
       },
       0},
      {"kind 0 ps 201", [](ZRKCNN_FLAW_MODEL& m, ZRKCNN_FLAW_RT_CREATE&) { m.ps = 201; }, -100},
      {"kind 3 ps 201",
       [](ZRKCNN_FLAW_MODEL& m, ZRKCNN_FLAW_RT_CREATE&) {
         // The ps limit that refuses 201 for kind 0 does not apply to kind 3.
         m.tm = 3;
         m.ps = 201;
       },
       0},
      {"padszie -1", [](ZRKCNN_FLAW_MODEL& m, ZRKCNN_FLAW_RT_CREATE&) { m.padszie = -1; }, -100},
      {"reserved", [](ZRKCNN_FLAW_MODEL& m, ZRKCNN_FLAW_RT_CREATE&) { m.reserved = 1; }, -104},
      {"no context", [](ZRKCNN_FLAW_MODEL&, ZRKCNN_FLAW_RT_CREATE& c) { c.gpu_context = nullptr; },
       -21},
      {"budget 1 GiB",
       [](ZRKCNN_FLAW_MODEL&, ZRKCNN_FLAW_RT_CREATE& c) { c.gpu_budget = 1ull << 30; }, 0},
      {"budget 64 GiB",
       [](ZRKCNN_FLAW_MODEL&, ZRKCNN_FLAW_RT_CREATE& c) { c.gpu_budget = 1ull << 36; }, 0},
      {"budget below",
       [](ZRKCNN_FLAW_MODEL&, ZRKCNN_FLAW_RT_CREATE& c) { c.gpu_budget = (1ull << 30) - 1; }, -2},
      {"budget above",
       [](ZRKCNN_FLAW_MODEL&, ZRKCNN_FLAW_RT_CREATE& c) { c.gpu_budget = (1ull << 36) + 1; }, -2},
  };
  for (const Case& c : cases) {
    ZRKCNN_FLAW_MODEL m = {};
    m.net_a = &nets[0];
    m.net_b = &nets[1];
    m.net_c = &nets[2];
    m.net_d = &nets[3];
    m.ps = 64;
    m.ch = 3;
    m.cln = 2;
    // The accepted starting point. The budget of 2 GiB lies inside the inclusive range from 1 GiB
    // to 64 GiB whose ends the cases test.
    ZRKCNN_FLAW_RT_CREATE cr = {640, 480, 1ull << 31, &g_context, &m};
    c.edit(m, cr);
    Trace tr;
    EXPECT_EQ(ZRKCNN_FLAW_CheckRuntimeParams(&cr, tr.get()), c.code) << c.name;
  }
  cases[0].edit = nullptr;
  ZRKCNN_FLAW_RT_CREATE none = {640, 480, 1ull << 31, &g_context, nullptr};
  EXPECT_EQ(ZRKCNN_FLAW_CheckRuntimeParams(&none, nullptr), -21);
}

// A stage run straight on a runtime laid in the query's areas, the device
// area cut to `device` bytes.
struct Laid : LaidRuntime {
  using LaidRuntime::LaidRuntime;
  // Runs before the base class is torn down, so the engine instance is released while the runtime
  // is still there. After a failed create there is nothing to release, and rt must not be
  // followed.
  ~Laid() {
    if (status == 0) ZRKCNN_FLAW_NetRelease(nullptr, rt->inst_d);
  }
};

TEST(RuntimeMemory, AreaChecksAndPlannedTotals) {
  // Aligned to 128, so block + 64 is certain to be misaligned. The three areas may share it
  // because the check lays nothing in them.
  alignas(128) static uint8_t block[512];
  ZRKCNN_FLAW_MODEL m = {};
  ZRKCNN_FLAW_RT_CREATE cr = {64, 64, 1ull << 30, &g_context, &m};
  struct Case {
    const char* name;
    ZRKCNN_FLAW_MEM_TAB a[3];
    // Copied into the model's reserved field, where 1 makes a null device area acceptable.
    int32_t reserved, code;
  } cases[] = {
      {"good", {{128, 128, block}, {128, 128, block}, {128, 128, block}}, 0, 0},
      {"null base", {{128, 128, block}, {128, 128, nullptr}, {128, 128, block}}, 0, -3},
      {"alignment", {{128, 64, block}, {128, 128, block}, {128, 128, block}}, 0, -4},
      {"misaligned", {{128, 128, block + 64}, {128, 128, block}, {128, 128, block}}, 0, -7},
      {"no device area", {{128, 128, block}, {128, 128, block}, {128, 128, nullptr}}, 0, -3},
      {"host-only, no device area",
       {{128, 128, block}, {128, 128, block}, {128, 128, nullptr}},
       1,
       0},
  };
  for (Case& c : cases) {
    m.reserved = c.reserved;
    EXPECT_EQ(ZRKCNN_FLAW_CheckAreas(c.a, 3, 128, &cr), c.code) << c.name;
  }
  EXPECT_EQ(ZRKCNN_FLAW_CheckAreas(nullptr, 3, 128, &cr), -21);
  EXPECT_EQ(ZRKCNN_FLAW_CheckAreas(cases[0].a, 0, 128, &cr), -21);

  // Each host area exactly as planned succeeds; one byte less is refused (a
  // smaller device area only cuts the strips).
  Model model(map_model());
  ASSERT_EQ(model.status, 0);
  ZRKCNN_FLAW_RT_CREATE inner = {100, 70, 1ull << 30, &g_context, (ZRKCNN_FLAW_MODEL*)model.handle};
  Trace tr;
  ZRKCNN_FLAW_MEM_TAB plan[3] = {};
  ASSERT_EQ(ZRKCNN_FLAW_RuntimeMemSize(&inner, plan, tr.get()), 0);
  // With -1 no area is cut; 0 and 1 pick the host area that is declared one byte short.
  for (int less : {-1, 0, 1}) {
    // Keeps the buffers alive until the end of the pass, after the engine instance in them has
    // been released.
    std::vector<std::unique_ptr<zrk_test::GuardBuffer>> areas;
    ZRKCNN_FLAW_MEM_TAB a[3];
    for (int i = 0; i < 3; ++i) {
      a[i] = plan[i];
      areas.push_back(std::make_unique<zrk_test::GuardBuffer>(a[i].size, 128));
      a[i].base = areas.back()->data();
    }
    // Shrinks the declared size and leaves the buffer whole, so the refusal rests on the size
    // check.
    if (less >= 0) a[less].size -= 1;
    ZRKCNN_FLAW_RUNTIME* rt = nullptr;
    const int32_t r = ZRKCNN_FLAW_RuntimeCreate(&inner, a, &rt, tr.get());
    EXPECT_EQ(r, less < 0 ? 0 : -5) << "area " << less << " step " << tr.step;
    if (r == 0) {
      // The instance's entry-1 block ends at the end of the stage work area.
      EXPECT_EQ(rt->stage_work, (uint8_t*)a[1].base);
      EXPECT_EQ(rt->image_buf, rt->stage_work + rt->stage_work_size);
      EXPECT_EQ((uint8_t*)rt, (uint8_t*)a[0].base);
      EXPECT_EQ(rt->device_work, (uint8_t*)a[2].base);
      ZRKCNN_FLAW_NetRelease(nullptr, rt->inst_d);
    }
  }
}

TEST(RuntimeMemory, StripsOfAnyCountGiveTheBytesOfOne) {
  Model model(map_model());
  ASSERT_EQ(model.status, 0);
  // 403 is not a multiple of 8, so the rounding of the strip heights comes into play.
  const int32_t W = 64, H = 403;
  ZRKCNN_FLAW_RT_CREATE inner = {(uint32_t)W, H, 1ull << 30, &g_context,
                                 (ZRKCNN_FLAW_MODEL*)model.handle};
  Trace tr;
  ZRKCNN_FLAW_MEM_TAB plan[3] = {};
  ASSERT_EQ(ZRKCNN_FLAW_RuntimeMemSize(&inner, plan, tr.get()), 0);
  std::vector<uint8_t> img = ramp(W, H, 5);
  ZRKCNN_FLAW_STAGE_IN in = {};
  in.image = gray(img, W, H);
  // The device need of strips of 1, 2, 4 and 8 parts, asked of a scratch context.
  ZRKCNN_FLAW_RUNTIME scratch = {};
  ZRKCNN_FLAW_InitRuntime(&inner, &scratch);
  // Rounded up to a multiple of 8, the unit in which strip heights are given.
  const int32_t e = (scratch.work_height + 7) / 8 * 8;
  scratch.work_width = (scratch.work_width + 7) / 8 * 8;
  std::vector<uint8_t> one;
  std::set<int32_t> counts;
  for (int32_t parts : {1, 2, 4, 8}) {
    // Divides e among the parts and rounds each strip up to 8 rows. With e = 408 and 4 parts this
    // gives 104, and four strips of 104 cover 416 rows.
    scratch.work_height = (e + 8 * parts - 1) / (8 * parts) * 8;
    uint64_t need = 0;
    ASSERT_EQ(ZRKCNN_FLAW_DeviceSize(&scratch, &need, tr.get()), 0);
    // Offers just the device bytes these strips need, rounded up to 128, so the create has to
    // settle on this strip height.
    Laid laid(inner, plan, (need + 127) & ~(uint64_t)127, tr);
    ASSERT_EQ(laid.status, 0) << parts << " step " << tr.step;
    const int32_t n = laid.rt->tile_rows;
    EXPECT_LE(n, parts);
    // Rounding can give the same strip count for two values of parts; a repeat adds nothing and is
    // skipped.
    if (!counts.insert(n).second) continue;
    EXPECT_EQ(laid.rt->strip_height, scratch.work_height);
    ZRKCNN_FLAW_STAGE_OUT out = {};
    ASSERT_EQ(ZRKCNN_FLAW_RunStage(laid.rt, 0, &in, sizeof(in), &out, sizeof(out), tr.get()), 0)
        << n << " strips, step " << tr.step << " ps " << laid.rt->ps << " border "
        << laid.rt->border << " sh " << laid.rt->strip_height;
    ASSERT_EQ(out.height, H);
    ASSERT_EQ(out.planes, 2);
    // The stage supplies the data pointer itself, so the bytes are copied to outlive this runtime
    // and be compared with the next one.
    const std::vector<uint8_t> bytes(out.data, out.data + (size_t)2 * out.pitch * out.height);
    if (one.empty()) {
      // The first run has to use a single strip, since it becomes the reference for the others.
      ASSERT_EQ(n, 1);
      one = bytes;
      // The first plane of the result must equal the input image. Indexing by W relies on an
      // output pitch equal to W.
      for (int32_t i = 0; i < W * H; ++i) ASSERT_EQ(one[i], img[i]);
    } else {
      EXPECT_EQ(bytes, one) << n << " strips";
    }
  }
  // Below the smallest strip's need the create refuses.
  Laid tiny(inner, plan, 128, tr);
  EXPECT_EQ(tiny.status, -2);
  // Guards against a sweep in which the counts all came out alike and nothing was compared.
  EXPECT_GE(counts.size(), 3u);  // one, two and more strips
  EXPECT_TRUE(counts.count(2));
}

TEST(RuntimeMemory, TwoHandlesOfOneModelOnTwoThreads) {
  Model model(map_model());
  ASSERT_EQ(model.status, 0);
  const int32_t W = 96, H = 80;
  uint8_t table[ZRKCNN_FLAW_CLASS_TABLE] = {0, 100, 200};
  // Returns a status and asserts nothing, so it can run on a worker thread. The records are local
  // and the instance brings its own trace, so two calls share just the model and the read-only
  // table.
  auto run = [&](Instance& inst, std::vector<uint8_t>& img, std::vector<uint8_t>& map) {
    ZRK_IMAGE image = gray(img, W, H);
    ZRKCNN_FLAW_CLASS_IN in = {};
    in.image = image;
    in.roi = {0, 0, W, H};
    memcpy(in.class_table, table, sizeof(table));
    ZRKCNN_FLAW_CLASS_OUT out = {};
    out.class_map.plane[0] = map.data();
    int32_t r = 0;
    // Several rounds make it likelier that the two threads overlap, and the first error ends them.
    for (int rep = 0; rep < 5 && r == 0; ++rep)
      r = ZRKCNN_FLAW_Process(inst.h, 3, &in, sizeof(in), &out, sizeof(out), inst.tr.get());
    return r;
  };
  Instance a(create_param(model.handle, W, H)), b(create_param(model.handle, W, H));
  ASSERT_EQ(a.status, 0);
  ASSERT_EQ(b.status, 0);
  std::vector<uint8_t> ia = ramp(W, H, 1), ib = ramp(W, H, 2);
  std::vector<uint8_t> ma(W * H), mb(W * H), sa(W * H), sb(W * H);
  // The single-threaded results come first and serve as the reference for the threaded ones.
  ASSERT_EQ(run(a, ia, sa), 0);
  ASSERT_EQ(run(b, ib, sb), 0);
  // Starts at -1, so a thread that never stored its status would fail the check.
  int32_t ra = -1, rb = -1;
  std::thread ta([&] { ra = run(a, ia, ma); }), tb([&] { rb = run(b, ib, mb); });
  ta.join();
  tb.join();
  EXPECT_EQ(ra, 0);
  EXPECT_EQ(rb, 0);
  EXPECT_EQ(ma, sa);
  EXPECT_EQ(mb, sb);
  // The two images must give different maps, or a mix-up between the handles would go unnoticed.
  EXPECT_NE(sa, sb);
}

}  // namespace
