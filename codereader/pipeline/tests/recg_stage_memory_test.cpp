// The instance's memory query is its fixed parts plus the four stages' own
// queries, block by block; each stage query refuses sizes and masks out of
// its range.
#include <gtest/gtest.h>

#include "codereader/pipeline/recg_decode.h"
#include "codereader/pipeline/recg_detect.h"
#include "codereader/pipeline/recg_kindnet.h"
#include "codereader/pipeline/recg_patch.h"
#include "testkit/recg_rig.h"

namespace {

using recg_test::Rig;

// Each case builds a model in the rig, asks CodeRecg_GetMemSize for the whole instance, then puts
// the same size, mask, models and contexts to the detect, patch, kindnet and decode queries. Their
// four tables are summed block by block on top of the fixed parts and must equal the instance's
// figure exactly. The second test hands the same stage queries bad arguments and expects -2 for a
// size or mask and -21 for a null output table. It also checks that a mask with fewer kinds asks
// for less host memory.
TEST(RecgStageMemory, InstanceQueryIsTheFixedPartsPlusTheStageQueries) {
  const struct {
    int32_t w, h;
    uint32_t mask;
  } cases[] = {{640, 480, 255}, {1000, 200, kRecgQr}, {300, 300, kRecgDm | kRecgCode128}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " mask " << c.mask);
    Rig rig;
    ASSERT_EQ(rig.make_model(255), 0);
    CodeRecgCreateParam p = rig.create_param(c.w, c.h, (int32_t)c.mask);
    CodeRecgMemTab all{};
    ASSERT_EQ(CodeRecg_GetMemSize(&p, &all, &rig.trace), 0);
    CodeRecgModelInstance* m = rig.model;
    // The kindnet query takes entries 1 and 2 of the model and context arrays, detect takes entry
    // 0, and decode takes the arrays whole.
    void* const km[2] = {m->model[1], m->model[2]};
    void* const kc[2] = {m->context[1], m->context[2]};
    CodeRecgMemTab t[4]{};
    ASSERT_EQ(recg_detect_mem_size(c.w, c.h, c.mask, m->model[0], m->context[0], &t[0]), 0);
    ASSERT_EQ(recg_patch_mem_size(c.w, c.h, &t[1]), 0);
    ASSERT_EQ(recg_kindnet_mem_size(c.mask, km, kc, &t[2]), 0);
    ASSERT_EQ(recg_decode_mem_size(c.w, c.h, c.mask, m->model, m->context, &t[3]), 0);
    // Both sides round up to a multiple of 32 and the area to a multiple of 128. For 1000x200 that
    // is 1024 * 224 = 229376 bytes.
    const int64_t padded = ((int64_t)((c.w + 31) & ~31) * ((c.h + 31) & ~31) + 127) & ~127;
    // Blocks 2 and 3 have no fixed part, so their totals must come from the stages alone.
    const uint64_t fixed[4] = {256, (uint64_t)(256 + kRecgCandidateArea +
                                               (int64_t)kRecgMaxCandidates * kRecgPatchBytes +
                                               padded),
                               0, 0};
    for (int k = 0; k < 4; ++k) {
      uint64_t sum = fixed[k];
      // The sum leaves no room for padding between stages, so a gap added in only one of the two
      // calculations fails the equality.
      for (const CodeRecgMemTab& s : t) {
        EXPECT_EQ(s.entry[k].alignment, 128u);
        sum += s.entry[k].size;
      }
      EXPECT_EQ(all.entry[k].size, sum) << "block " << k;
    }
    // Stage queries that returned only zeros could still add up, so two blocks known to be used
    // must be non-empty.
    EXPECT_GT(t[0].entry[kRecgHost1].size, 0u);
    EXPECT_GT(t[3].entry[kRecgHost0].size, 0u);
  }
}

TEST(RecgStageMemory, StageQueriesRefuseOutOfRange) {
  Rig rig;
  ASSERT_EQ(rig.make_model(255), 0);
  CodeRecgModelInstance* m = rig.model;
  void* const km[2] = {m->model[1], m->model[2]};
  void* const kc[2] = {m->context[1], m->context[2]};
  CodeRecgMemTab t{};
  // Each refusal varies one argument at a time, which ties the returned code to that argument.
  EXPECT_EQ(recg_detect_mem_size(8001, 100, 255, m->model[0], m->context[0], &t), -2);
  EXPECT_EQ(recg_detect_mem_size(100, 6001, 255, m->model[0], m->context[0], &t), -2);
  EXPECT_EQ(recg_detect_mem_size(100, 100, 0, m->model[0], m->context[0], &t), -2);
  EXPECT_EQ(recg_detect_mem_size(100, 100, 255, m->model[0], m->context[0], nullptr), -21);
  EXPECT_EQ(recg_patch_mem_size(95, 100, &t), -2);
  EXPECT_EQ(recg_patch_mem_size(100, 31, &t), -2);
  EXPECT_EQ(recg_patch_mem_size(100, 100, nullptr), -21);
  EXPECT_EQ(recg_kindnet_mem_size(255, km, kc, nullptr), -21);
  EXPECT_EQ(recg_decode_mem_size(100, 100, 0, m->model, m->context, &t), -2);
  // 256 is the first bit above the full mask of 255.
  EXPECT_EQ(recg_decode_mem_size(100, 100, 256, m->model, m->context, &t), -2);
  // A 1-D-only mask needs no 2-D net.
  CodeRecgMemTab one{}, both{};
  ASSERT_EQ(recg_kindnet_mem_size(kRecgCode128, km, kc, &one), 0);
  ASSERT_EQ(recg_kindnet_mem_size(255, km, kc, &both), 0);
  // Both host blocks are added before comparing, so the check does not depend on which of them a
  // net's memory falls in.
  EXPECT_LT(one.entry[kRecgHost0].size + one.entry[kRecgHost1].size,
            both.entry[kRecgHost0].size + both.entry[kRecgHost1].size);
}

}  // namespace
