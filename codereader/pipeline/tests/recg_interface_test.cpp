/*
 * Covers the life of models and instances: which engine models a mask selects, how the memory
 * blocks are queried and then used, and which status each refused input or engine failure gives. A
 * model is queried and created first, an instance is then sized and created from it, and release
 * runs in the opposite order. The scripted engine behind znann_script counts live models and nets
 * and records faults, which exposes leaks, and its status fields let a test make one chosen step
 * fail.
 */
#include <algorithm>
#include <set>

#include "testkit/recg_rig.h"

namespace {

using recg_test::Image;
using recg_test::Rig;

// The selection rules written out per model number (CPU build: no model 11).
std::set<int32_t> expected_models(uint32_t m) {
  std::set<int32_t> s{0};
  // The low six bits and the top two bits of the mask select separate groups of models. Mask 0x42
  // has bits in both and gives 0, 1, 2, 4, 5 and 6.
  const bool d1 = m & 0x3F, d2 = m & 0xC0;
  if (d1) s.insert({1, 4});
  if (d1 && (m & 2)) s.insert({5, 6});
  // 25 covers bits 0, 3 and 4; 36 in the next rule covers bits 2 and 5.
  if (d1 && (m & 25)) s.insert({7, 8});
  if (d1 && (m & 36)) s.insert(9);
  if (d2) s.insert(2);
  if (d2 && (m & 128)) s.insert({10, 12, 14});
  return s;
}

TEST(RecgInterface, ModelsFollowTheSelectionForEveryMask) {
  for (uint32_t mask = 1; mask <= 255; ++mask) {
    Rig rig;
    ASSERT_EQ(rig.make_model(mask), 0) << mask;
    const auto& made = znann::znann_script().models_created;
    const std::set<int32_t> got(made.begin(), made.end());
    EXPECT_EQ(got, expected_models(mask)) << "mask " << mask;
    // The set hides repeats, so equal sizes prove that no model was created twice.
    EXPECT_EQ(made.size(), got.size()) << mask;
    for (int32_t never : {3, 11, 13}) EXPECT_EQ(got.count(never), 0u) << mask;
    for (int32_t k = 0; k < kRecgModelCount; ++k)
      EXPECT_EQ(rig.model->model[k] != nullptr, got.count(k) == 1) << mask << " model " << k;
    // The streamed text is evaluated only when the check fails, so faults[0] is not touched on an
    // empty list.
    EXPECT_TRUE(znann::znann_script().faults.empty()) << znann::znann_script().faults[0];
  }
}

TEST(RecgInterface, ModelBuffersAndMaskAreChecked) {
  Rig rig;
  CodeRecgMemTab tab{};
  CodeRecgModelParam p{255};
  rig.buffers[13].size = 0;  // not selected by any mask, still checked
  EXPECT_EQ(CodeRecg_GetModelMemSize(&p, rig.buffers, &tab, &rig.trace), -19);
  // Each fault is undone before the next one is planted, so every status has a single cause.
  rig.buffers[13].size = 64;
  rig.buffers[3].data = nullptr;
  EXPECT_EQ(CodeRecg_GetModelMemSize(&p, rig.buffers, &tab, &rig.trace), -21);
  rig.buffers[3].data = rig.bytes[3].data();
  for (uint32_t bad : {0u, 256u}) {
    p.mask = bad;
    EXPECT_EQ(CodeRecg_GetModelMemSize(&p, rig.buffers, &tab, &rig.trace), -2);
  }
  p.mask = 255;
  // A trace without its debug record is refused like a missing buffer.
  CodeRecgTrace no_debug{1, &rig.tw, nullptr};
  EXPECT_EQ(CodeRecg_GetModelMemSize(&p, rig.buffers, &tab, &no_debug), -21);
  EXPECT_EQ(CodeRecg_GetModelMemSize(&p, rig.buffers, &tab, &rig.trace), 0);
  EXPECT_EQ(rig.debug->trace, &rig.tw);
}

// Both levels: the queried blocks are taken exactly; 128 bytes less in any
// block fails with -22 and returns no handle.
TEST(RecgInterface, QueriedBlocksFitExactlyAndOneStepLessFails) {
  for (int level = 0; level < 2; ++level) {
    // Entry -1 leaves all four blocks at their queried size; 0 to 3 shorten that one block by 128
    // bytes.
    for (int entry = -1; entry < 4; ++entry) {
      Rig rig;
      CodeRecgModelParam mp{255};
      if (level == 1) {
        ASSERT_EQ(rig.make_model(255), 0);
      }
      CodeRecgCreateParam cp = rig.create_param(640, 480, 255);
      recg_test::Blocks& b = level == 0 ? rig.model_blocks : rig.blocks;
      ASSERT_EQ(level == 0 ? CodeRecg_GetModelMemSize(&mp, rig.buffers, &b.tab, &rig.trace)
                           : CodeRecg_GetMemSize(&cp, &b.tab, &rig.trace),
                0);
      // An empty block cannot be made shorter.
      if (entry >= 0 && b.tab.entry[entry].size == 0) continue;
      for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(b.tab.entry[k].alignment, 128u);
        // Bit 0 of the index gives the usage and bit 1 the space, so entries 0 to 3 run through
        // (0,0), (1,0), (0,1) and (1,1).
        EXPECT_EQ(b.tab.entry[k].usage, (uint32_t)(k & 1));
        EXPECT_EQ(b.tab.entry[k].space, (uint32_t)(k >> 1));
        EXPECT_EQ(b.tab.entry[k].size % 128, 0u);
      }
      b.allocate(entry, 128);
      int32_t st;
      if (level == 0) {
        st = CodeRecg_CreateModel(&mp, rig.buffers, &b.tab, &rig.model, &rig.trace);
      } else {
        st = CodeRecg_Create(&cp, &b.tab, &rig.inst, &rig.trace);
      }
      EXPECT_EQ(st, entry < 0 ? 0 : -22) << "level " << level << " entry " << entry;
      if (entry >= 0) {
        // The casts give both handle types a common one for the conditional expression.
        EXPECT_EQ(level == 0 ? (void*)rig.model : (void*)rig.inst, nullptr);
        // Nothing made by a failed create stays alive in the engine.
        EXPECT_EQ(level == 0 ? znann::znann_script().live_models : znann::znann_script().live_nets, 0)
            << "level " << level << " entry " << entry;
      }
    }
  }
}

TEST(RecgInterface, CallerAndEngineTableFaults) {
  struct Case {
    const char* what;
    int32_t status;
  };
  // Indexed by the same c as the switch below, so the two must keep the same order.
  const Case cases[] = {{"size without base", -3}, {"caller alignment", -4},
                        {"unaligned base", -7},    {"engine alignment", -4},
                        {"engine space", -1},      {"block 0 below its record", -5}};
  for (int c = 0; c < 6; ++c) {
    Rig rig;
    ASSERT_EQ(rig.make_model(255), 0);
    CodeRecgCreateParam p = rig.create_param(320, 240, 255);
    // The query runs before any fault is planted, so it is Create that has to notice each one.
    ASSERT_EQ(CodeRecg_GetMemSize(&p, &rig.blocks.tab, &rig.trace), 0);
    rig.blocks.allocate();
    CodeRecgMemEntry& e = rig.blocks.tab.entry[1];
    auto& s = znann::znann_script();
    switch (c) {
      case 0:
        e.base = nullptr;
        break;
      case 1:
        e.alignment = 64;
        break;
      case 2:
        // 64 bytes on, the base is no longer a multiple of 128. Taking 128 off the size keeps the
        // block inside its allocation and the size a multiple of 128, which leaves the base as the
        // fault to report.
        e.base = static_cast<uint8_t*>(e.base) + 64;
        e.size -= 128;
        break;
      case 3:
        s.net_entries[1].alignment = 64;
        break;
      case 4:
        s.net_entries[1].space = 2;
        break;
      default:
        // Still a multiple of 128, but too small for the record at the start of block 0, which has
        // its own status instead of the -22 of a block that runs short.
        rig.blocks.tab.entry[0].size = 128;
        break;
    }
    EXPECT_EQ(CodeRecg_Create(&p, &rig.blocks.tab, &rig.inst, &rig.trace), cases[c].status)
        << cases[c].what;
    EXPECT_EQ(rig.inst, nullptr);
  }
}

TEST(RecgInterface, CreateParameterRanges) {
  Rig rig;
  ASSERT_EQ(rig.make_model(255), 0);
  struct Case {
    int32_t w, h, mask;
    uint8_t extra;
    int32_t status;
  };
  // Two limits apply to each side: a width of 95 gives -2, 99 gives -27 and 100 passes; for the
  // height the same steps are 31, 39 and 40.
  const Case cases[] = {{0, 100, 255, 1, -2},   {8001, 100, 255, 1, -2}, {200, 6001, 255, 1, -2},
                        {200, 100, 0, 1, -2},   {200, 100, 256, 1, -2},  {200, 100, 255, 0, -2},
                        {200, 100, 255, 5, -2}, {95, 100, 255, 1, -2},   {200, 31, 255, 1, -2},
                        {99, 100, 255, 1, -27}, {200, 39, 255, 1, -27},  {100, 40, 255, 4, 0},
                        {8000, 6000, 255, 1, 0}};
  for (const Case& c : cases) {
    CodeRecgCreateParam p{c.w, c.h, c.mask, c.extra, rig.model};
    CodeRecgMemTab tab{};
    // Only the size query runs, so the 8000 x 6000 row allocates nothing here.
    EXPECT_EQ(CodeRecg_GetMemSize(&p, &tab, &rig.trace), c.status) << c.w << "x" << c.h;
  }
  CodeRecgCreateParam p{200, 100, 255, 1, nullptr};
  CodeRecgMemTab tab{};
  EXPECT_EQ(CodeRecg_GetMemSize(&p, &tab, &rig.trace), -21);
}

TEST(RecgInterface, EngineRefusalsGiveOneStatus) {
  // The cases follow the life cycle: model query, model creation, net query, net creation, a run,
  // and finally both releases. The engine signals failure with 0 and success with 1.
  for (int c = 0; c < 6; ++c) {
    Rig rig;
    auto& s = znann::znann_script();
    if (c == 0) s.model_query_status = 0;
    if (c == 1) s.create_model_status = 0;
    if (c <= 1) {
      EXPECT_EQ(rig.make_model(255), kRecgEngineRefused) << c;
      continue;
    }
    if (c == 2) s.net_query_status = 0;
    if (c == 3) s.create_status = 0;
    if (c <= 3) {
      EXPECT_EQ(rig.make(320, 240), kRecgEngineRefused) << c;
      continue;
    }
    ASSERT_EQ(rig.make(320, 240), 0);
    if (c == 4) {
      // This 0 is a model number, not a status: the detection model is the one refused.
      s.refuse_model = 0;
      Image im(320, 240, 320);
      EXPECT_EQ(rig.process(im.px.get(), im.w, im.h, im.stride), kRecgEngineRefused);
    } else {
      s.release_status = 0;
      EXPECT_EQ(CodeRecg_Release(rig.inst, &rig.trace), kRecgEngineRefused);
      // Success is restored after each check, so one refusal does not spill into the next release.
      s.release_status = 1;
      s.release_model_status = 0;
      EXPECT_EQ(CodeRecg_ReleaseModel(rig.model, &rig.trace), kRecgEngineRefused);
      s.release_model_status = 1;
    }
  }
}

TEST(RecgInterface, ReleaseFreesEveryNetAndModel) {
  Rig rig;
  ASSERT_EQ(rig.make(640, 480, 255), 0);
  auto& s = znann::znann_script();
  // Without live nets at this point, the zero after the release would prove nothing.
  EXPECT_GT(s.live_nets, 0);
  EXPECT_EQ(CodeRecg_Release(rig.inst, &rig.trace), 0);
  EXPECT_EQ(s.live_nets, 0);
  // The released handle is cleared so that the rig no longer holds it.
  rig.inst = nullptr;
  EXPECT_EQ(CodeRecg_ReleaseModel(rig.model, &rig.trace), 0);
  EXPECT_EQ(s.live_models, 0);
  rig.model = nullptr;
  EXPECT_TRUE(s.faults.empty()) << s.faults[0];
}

}  // namespace
