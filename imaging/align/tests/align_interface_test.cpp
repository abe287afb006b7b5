// Memory plan, create and re-create, and the dispatcher's checks.
#include <string.h>

#include <vector>

#include "testkit/align_test_util.h"
#include "support/zrk_status.h"

using namespace align_test;

namespace {

// Status these tests expect from Create when a block holds fewer bytes than the plan asks for.
constexpr int32_t kMemSize = 0x10000004;

// Takes the record by const reference so that a temporary from create_param can be passed straight
// in.
int32_t query(const ZRKALIGN_CREATE_PARAM& p, ZRK_MEM_TAB tab[8]) {
  return ZRKALIGN_GetMemSize(&p, tab);
}

// Blocks of the given sizes in guard buffers, 128-aligned.
struct Blocks {
  // The buffers own the memory and tab holds plain pointers into it, so a handle created in these
  // blocks is dead once the Blocks object leaves scope.
  std::unique_ptr<zrk_test::GuardBuffer> buf[2];
  ZRK_MEM_TAB tab[8]{};
  // Copies all eight planned entries, then replaces size and base in the first two. Alignment,
  // lifetime and space stay as planned, so a test that changes one field afterwards has exactly
  // one difference from a good table.
  Blocks(const ZRK_MEM_TAB* planned, uint64_t size0, uint64_t size1) {
    memcpy(tab, planned, sizeof(tab));
    const uint64_t sizes[2] = {size0, size1};
    for (int i = 0; i < 2; ++i) {
      tab[i].size = sizes[i];
      tab[i].base = nullptr;
      // A size of zero leaves the base null and allocates nothing, which is the shape of block 1
      // in the plan for flags 4.
      if (sizes[i] == 0) continue;
      buf[i] = std::make_unique<zrk_test::GuardBuffer>((size_t)sizes[i], 128);
      tab[i].base = buf[i]->data();
    }
  }
};

// Block 1 grows in steps because each term of the sums is a multiple of 128. Going from 2 to 5
// lines changes just the six-fold term, from 128 to 256, so the total rises by 6*128 = 768, from
// 2816 to 3584. A change to any scratch array shows up here as a different sum.
TEST(AlignMemPlan, PinnedSizes) {
  struct Case {
    uint32_t flags;
    int32_t count;
    uint64_t block1;
  } cases[] = {
      {1, 16, 128},
      {4, 16, 0},
      {5, 2, 128},
      // 3*384 + 10*256 + 6*512 + 2*128 + 128 for 16 lines.
      {2, 16, 7168},
      {3, 16, 7168},
      // 3*128 + 10*128 + 6*128 + 2*128 + 128 for 2 lines.
      {6, 2, 2816},
      // 3*256 + 10*128 + 6*256 + 2*128 + 128 for 7 lines.
      {7, 7, 3968},
      // 3*128 + 10*128 + 6*256 + 2*128 + 128 for 5 lines.
      {2, 5, 3584},
  };
  for (const Case& c : cases) {
    ZRK_MEM_TAB tab[8];
    // Fills the table with a non-zero pattern first, so the zero check on entries 2 to 7 proves
    // that the query wrote them.
    memset(tab, 0xCD, sizeof(tab));
    ASSERT_EQ(query(create_param(c.flags, c.count), tab), 0) << c.flags << " " << c.count;
    EXPECT_EQ(tab[0].size, 256u);
    EXPECT_EQ(tab[0].alignment, 128u);
    EXPECT_EQ(tab[0].lifetime, 1u);
    EXPECT_EQ(tab[0].space, (uint32_t)ZRK_MEM_HOST);
    EXPECT_EQ(tab[1].size, c.block1) << "flags " << c.flags << " count " << c.count;
    EXPECT_EQ(tab[1].alignment, 128u);
    EXPECT_EQ(tab[1].lifetime, 0u);
    EXPECT_EQ(tab[1].space, (uint32_t)ZRK_MEM_HOST);
    const ZRK_MEM_TAB zero{};
    for (int i = 2; i < 8; ++i) EXPECT_EQ(memcmp(&tab[i], &zero, sizeof(zero)), 0) << i;
  }
}

// Over a matrix of flags and counts: exactly the planned blocks create a
// handle, one 128-byte step less in either block is refused, and the
// enabled keys run at the largest count inside those exact blocks.
TEST(AlignMemPlan, ExactBlocksCreateAndSmallerAreRefused) {
  // Flags 1 to 7 are all the non-empty mixes of the three low bits. Count 2 is the low end, since
  // a count of 1 is refused by the bad-record test below.
  for (uint32_t flags = 1; flags <= 7; ++flags) {
    for (int32_t count : {2, 3, 16, 33, 257}) {
      SCOPED_TRACE(testing::Message() << "flags " << flags << " count " << count);
      const ZRKALIGN_CREATE_PARAM p = create_param(flags, count);
      ZRK_MEM_TAB planned[8];
      ASSERT_EQ(query(p, planned), 0);
      {
        Blocks b(planned, planned[0].size, planned[1].size);
        ZRKALIGN_HANDLE* h = nullptr;
        ASSERT_EQ(ZRKALIGN_Create(&p, b.tab, &h), 0);
        // The handle is the start of block 0 itself, not a separate allocation, so it lives
        // exactly as long as that block.
        ASSERT_EQ((void*)h, b.tab[0].base);
        if (flags & ZRKALIGN_FAMILY_FIT) {
          // Points and lines at the handle's count use the whole scratch plan.
          std::vector<ZRK_POINT_F> r(count), q(count);
          for (int32_t i = 0; i < count; ++i) {
            // For the counts used here the points are not all on one line: the first three are
            // (0,0), (3,1) and (6,4). The current set is the same shape shifted by (2,-1), so an
            // exact fit exists.
            r[i] = {(float)(i % 7) * 3.0f, (float)(i * i % 11)};
            q[i] = {r[i].x + 2.0f, r[i].y - 1.0f};
          }
          ZRKALIGN_FIT_POINTS_IN in{};
          in.reference = r.data();
          in.current = q.data();
          in.count = count;
          ZRKALIGN_FIT_POINTS_OUT out{};
          EXPECT_EQ(run(h, 8, &in, &out), 0);
          EXPECT_EQ(run(h, 9, &in, &out), 0);
          // A regular polygon of count sides.
          std::vector<ZRKALIGN_LINE> lr(count), lq(count);
          for (int32_t i = 0; i < count; ++i) {
            // Side i runs from corner i to corner i + 1, and the last side ends at angle 2*pi,
            // which closes the polygon. With count 2 the sides are (100,0) to (-100,0) and back
            // again.
            const double a0 = 2 * M_PI * i / count, a1 = 2 * M_PI * (i + 1) / count;
            lr[i] = {(float)(100 * cos(a0)), (float)(100 * sin(a0)), (float)(100 * cos(a1)),
                     (float)(100 * sin(a1)), 0};
            lq[i] = lr[i];
            // Both ends move by the same 3, so length and direction stay the same and the fit has
            // a pure shift to find.
            lq[i].x0 += 3.0f;
            lq[i].x1 += 3.0f;
          }
          ZRKALIGN_FIT_LINES_IN li{};
          li.reference = lr.data();
          li.current = lq.data();
          li.count = count;
          li.kind = count > 3 ? 1 : 0;
          // Index 1 is in range for all the tested counts, as the smallest is 2.
          li.index_a = li.index_b = li.index_c = 1;
          ZRKALIGN_FIT_LINES_OUT lo{};
          // Two lines here are one line run both ways: parallel.
          EXPECT_EQ(run(h, 10, &li, &lo), count == 2 ? ZRKALIGN_ERR_LINES_PARALLEL : 0);
          if (count > 2) {
            // The current lines lie 3 to the right of the reference, so the x that brings them
            // back is -3.
            EXPECT_NEAR(lo.x, -3.0f, 1e-2);
          }
        }
      }
      {
        // Block 1 keeps its full size, so the refusal can come from block 0 alone: 256 planned,
        // 128 given.
        Blocks b(planned, planned[0].size - 128, planned[1].size);
        ZRKALIGN_HANDLE* h = nullptr;
        EXPECT_EQ(ZRKALIGN_Create(&p, b.tab, &h), kMemSize);
        EXPECT_EQ(h, nullptr);
      }
      // Skips plans without scratch, where subtracting 128 from an unsigned 0 would wrap to a huge
      // size. A plan of 128 becomes size 0 with a null base, and that must still be reported as
      // too small, not as a missing base.
      if (planned[1].size >= 128) {
        Blocks b(planned, planned[0].size, planned[1].size - 128);
        ZRKALIGN_HANDLE* h = nullptr;
        EXPECT_EQ(ZRKALIGN_Create(&p, b.tab, &h), kMemSize);
        EXPECT_EQ(h, nullptr);
      }
    }
  }
}

TEST(AlignMemPlan, LargestCountStaysBelowTheLimit) {
  ZRK_MEM_TAB tab[8];
  // Asks for the plan alone and allocates nothing. The answer is roughly 9.2e11 bytes, so size
  // arithmetic done in 32 bits would wrap and fail the next check.
  ASSERT_EQ(query(create_param(7, INT32_MAX), tab), 0);
  // About 430 bytes per line, far from 2^63.
  EXPECT_GT(tab[1].size, 400ull * INT32_MAX);
  EXPECT_EQ(tab[1].size % 128, 0u);
}

TEST(AlignCreate, BadRecordsAreRefusedByQueryAndCreate) {
  // Just the address matters, as a pool handle that is not null. The variable is left unset
  // because this test runs no work on the pool.
  int dummy_pool;
  ZRKTHREAD_HANDLE pool = reinterpret_cast<ZRKTHREAD_HANDLE>(&dummy_pool);
  struct Case {
    const char* what;
    ZRKALIGN_CREATE_PARAM p;
    int32_t status;
  } cases[] = {
      {"flags 0", create_param(0), ZRK_ERR_TAG},
      {"flags 8", create_param(8), ZRK_ERR_TAG},
      {"count 1", create_param(1, 1), ZRK_ERR_TAG},
      {"count negative", create_param(1, -5), ZRK_ERR_TAG},
      {"threads 65", create_param(1, 16, 65, pool), ZRK_ERR_TAG},
      {"threads -1 is huge unsigned", create_param(1, 16, -1, pool), ZRK_ERR_TAG},
      {"threads 2 without pool", create_param(1, 16, 2, nullptr), ZRK_ERR_TAG},
      {"threads 0 without pool", create_param(1, 16, 0, nullptr), ZRK_ERR_TAG},
      {"threads 0 with pool", create_param(1, 16, 0, pool), 0},
      {"threads 64 with pool", create_param(3, 16, 64, pool), 0},
      {"threads 1 without pool", create_param(1, 16, 1, nullptr), 0},
  };
  // The thread rows together pin one rule: a value of 1 works without a pool, 0 and 2 need one,
  // and anything above 64 is refused even with one. The -1 row is covered by the same upper limit,
  // since it reads as 4294967295 when unsigned.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ZRK_MEM_TAB tab[8];
    // The pattern makes sure a refused query really clears all eight entries and does not just
    // return early with the caller's old bytes.
    memset(tab, 0x5A, sizeof(tab));
    EXPECT_EQ(query(c.p, tab), c.status);
    if (c.status != 0) {
      const ZRK_MEM_TAB zero{};
      for (int i = 0; i < 8; ++i) EXPECT_EQ(memcmp(&tab[i], &zero, sizeof(zero)), 0) << i;
      // Create checks the record after the table: hand it valid blocks.
      ZRK_MEM_TAB good[8];
      // The refused record has no plan of its own, so the blocks come from a valid record with all
      // flags set. That leaves the record as the one thing Create can object to.
      ASSERT_EQ(query(create_param(7, 16), good), 0);
      Blocks b(good, good[0].size, good[1].size);
      ZRKALIGN_HANDLE* h = nullptr;
      EXPECT_EQ(ZRKALIGN_Create(&c.p, b.tab, &h), c.status);
      EXPECT_EQ(h, nullptr);
    } else {
      // An accepted record must also work with the table its own query filled in.
      Blocks b(tab, tab[0].size, tab[1].size);
      ZRKALIGN_HANDLE* h = nullptr;
      EXPECT_EQ(ZRKALIGN_Create(&c.p, b.tab, &h), 0);
    }
  }
}

TEST(AlignCreate, NullArgumentsAndTableChecks) {
  const ZRKALIGN_CREATE_PARAM p = create_param(3);
  ZRK_MEM_TAB planned[8];
  ASSERT_EQ(query(p, planned), 0);
  // One handle variable serves all the refused calls below, so the single null check at the end
  // covers every one of them.
  ZRKALIGN_HANDLE* h = nullptr;
  EXPECT_EQ(ZRKALIGN_GetMemSize(nullptr, planned), ZRK_ERR_NULL);
  EXPECT_EQ(ZRKALIGN_GetMemSize(&p, nullptr), ZRK_ERR_NULL);
  EXPECT_EQ(ZRKALIGN_Create(nullptr, planned, &h), ZRK_ERR_NULL);
  EXPECT_EQ(ZRKALIGN_Create(&p, nullptr, &h), ZRK_ERR_NULL);
  // No buffers stand behind this table yet, so the null-argument status has to come before any
  // complaint about the blocks.
  EXPECT_EQ(ZRKALIGN_Create(&p, planned, nullptr), ZRK_ERR_NULL);

  {
    Blocks b(planned, planned[0].size, planned[1].size);
    // The entry still claims its planned size, and a size without a base is the fault under test.
    // The buffer itself stays owned by b.
    b.tab[1].base = nullptr;
    EXPECT_EQ(ZRKALIGN_Create(&p, b.tab, &h), ZRK_ERR_MEM_BASE);
  }
  {
    Blocks b(planned, planned[0].size, planned[1].size);
    // Changes the field and leaves the address 128-aligned, which separates this status from the
    // one for a misaligned address.
    b.tab[0].alignment = 64;
    EXPECT_EQ(ZRKALIGN_Create(&p, b.tab, &h), ZRK_ERR_MEM_ALIGN_FIELD);
  }
  {
    // The extra 128 bytes keep the block large enough after the shift: 384 - 64 = 320, still above
    // the 256 needed. The address is now a multiple of 64 but not of 128, while the alignment
    // field still says 128.
    Blocks b(planned, planned[0].size + 128, planned[1].size);
    b.tab[0].base = static_cast<uint8_t*>(b.tab[0].base) + 64;
    EXPECT_EQ(ZRKALIGN_Create(&p, b.tab, &h), ZRK_ERR_MEM_ALIGN);
  }
  {
    // An unused entry that claims a size must carry a base too.
    Blocks b(planned, planned[0].size, planned[1].size);
    b.tab[5].size = 128;
    // Gives the entry a proper alignment so that the missing base is what gets reported.
    b.tab[5].alignment = 128;
    EXPECT_EQ(ZRKALIGN_Create(&p, b.tab, &h), ZRK_ERR_MEM_BASE);
  }
  EXPECT_EQ(h, nullptr);
}

TEST(AlignCreate, FamilyFourNeedsNoScratchAndEnablesOnlyFrames) {
  const ZRKALIGN_CREATE_PARAM p = create_param(4);
  ZRK_MEM_TAB planned[8];
  ASSERT_EQ(query(p, planned), 0);
  ASSERT_EQ(planned[1].size, 0u);
  Blocks b(planned, planned[0].size, 0);
  ZRKALIGN_HANDLE* h = nullptr;
  ASSERT_EQ(ZRKALIGN_Create(&p, b.tab, &h), 0);
  // 256 bytes cover the largest record in the tables below, which is 160.
  uint8_t in[256] = {}, out[256] = {};
  // Both tables are indexed by key - 1. Passing the right sizes matters: a wrong one could be
  // refused for its size and hide whether the key is disabled.
  const uint64_t in_sizes[] = {108, 120, 120, 116, 124, 160, 120, 56, 56, 48};
  const uint64_t out_sizes[] = {12, 24, 24, 20, 28, 72, 24, 16, 16, 12};
  for (int32_t key = 1; key <= 10; ++key)
    EXPECT_EQ(ZRKALIGN_Process(h, key, in, in_sizes[key - 1], out, out_sizes[key - 1]), ZRK_ERR_KEY)
        << key;
}

TEST(AlignCreate, FamilyOneRefusesTheFitKeys) {
  Handle h(1);
  ASSERT_EQ(h.status(), 0);
  EXPECT_EQ(h.tab()[1].size, 128u);
  ZRKALIGN_FIT_POINTS_IN in{};
  ZRKALIGN_FIT_POINTS_OUT out{};
  // The input record holds null pointers and a count of zero, so a key error here also shows that
  // the family is checked before the record's contents.
  EXPECT_EQ(run(h.get(), 8, &in, &out), ZRK_ERR_KEY);
  ZRKALIGN_SET_FRAME_IN fi{};
  ZRKALIGN_SET_FRAME_OUT fo{};
  EXPECT_EQ(run(h.get(), 11, &fi, &fo), ZRK_ERR_KEY);
}

TEST(AlignCreate, FreshHandleHoldsDefaults) {
  Handle h(3, 20);
  ASSERT_EQ(h.status(), 0);
  const ZRKALIGN_HANDLE* p = h.get();
  // A string compare needs the terminating zero too, so the tag takes nine bytes: eight letters
  // and the zero.
  EXPECT_STREQ(p->tag, "ZRKALIGN");
  EXPECT_EQ(p->flags, 3u);
  EXPECT_EQ(p->count, 20);
  EXPECT_EQ(p->output_form, 1u);
  EXPECT_EQ(p->translation_order, 2u);
  EXPECT_EQ(p->rotate_first, 1u);
  EXPECT_EQ(p->angle_tolerance, 20u);
  EXPECT_EQ(p->anchor_mode, 3u);
  EXPECT_EQ(p->scratch, h.tab()[1].base);
}

TEST(AlignCreate, RecreateKeepsSettingsWords) {
  const ZRKALIGN_CREATE_PARAM p1 = create_param(1, 4), p2 = create_param(3, 8);
  ZRK_MEM_TAB t1[8], t2[8];
  ASSERT_EQ(query(p1, t1), 0);
  ASSERT_EQ(query(p2, t2), 0);
  // Both sets of blocks stay alive to the end, because the second Create reads the old handle in
  // b1 while it builds the new one in b2.
  Blocks b1(t1, t1[0].size, t1[1].size), b2(t2, t2[0].size, t2[1].size);
  ZRKALIGN_HANDLE* h = nullptr;
  ASSERT_EQ(ZRKALIGN_Create(&p1, b1.tab, &h), 0);
  // All five values differ from the defaults, so a word that was reset instead of carried over is
  // caught.
  h->output_form = 2;
  h->translation_order = 1;
  h->rotate_first = 0;
  h->angle_tolerance = 55;
  h->anchor_mode = 1;

  // Into another block: the words come from the old handle.
  ZRKALIGN_HANDLE* h2 = h;
  ASSERT_EQ(ZRKALIGN_Create(&p2, b2.tab, &h2), 0);
  EXPECT_EQ((void*)h2, b2.tab[0].base);
  EXPECT_EQ(h2->flags, 3u);
  EXPECT_EQ(h2->count, 8);
  EXPECT_EQ(h2->scratch, b2.tab[1].base);
  EXPECT_EQ(h2->output_form, 2u);
  EXPECT_EQ(h2->translation_order, 1u);
  EXPECT_EQ(h2->rotate_first, 0u);
  EXPECT_EQ(h2->angle_tolerance, 55u);
  EXPECT_EQ(h2->anchor_mode, 1u);

  // Into its own block.
  ZRKALIGN_HANDLE* h3 = h2;
  ASSERT_EQ(ZRKALIGN_Create(&p2, b2.tab, &h3), 0);
  EXPECT_EQ(h3, h2);
  EXPECT_EQ(h3->angle_tolerance, 55u);

  // Memory without the tag gives a fresh handle.
  uint8_t junk[64];
  // Every byte equals the first letter of the tag, so a check of that letter alone would take this
  // for a live handle.
  memset(junk, 'Z', sizeof(junk));
  ZRKALIGN_HANDLE* h4 = reinterpret_cast<ZRKALIGN_HANDLE*>(junk);
  // A third set of blocks keeps the words left in b1 and b2 out of the result.
  Blocks b3(t2, t2[0].size, t2[1].size);
  ASSERT_EQ(ZRKALIGN_Create(&p2, b3.tab, &h4), 0);
  EXPECT_EQ((void*)h4, b3.tab[0].base);
  EXPECT_EQ(h4->output_form, 1u);
  EXPECT_EQ(h4->translation_order, 2u);
  EXPECT_EQ(h4->rotate_first, 1u);
  EXPECT_EQ(h4->angle_tolerance, 20u);
  EXPECT_EQ(h4->anchor_mode, 3u);
}

// A re-create that fails in the block of the live handle must leave that
// handle whole: a larger count written into it without a larger scratch
// would let the fit keys run past their block.
TEST(AlignCreate, FailedRecreateLeavesLiveHandleAlone) {
  // Block 0 has the same size for both counts, so it passes for the big record. The refusal comes
  // from the scratch, which was planned for 4 lines and not 400.
  const ZRKALIGN_CREATE_PARAM small = create_param(3, 4), big = create_param(3, 400);
  ZRK_MEM_TAB t[8];
  ASSERT_EQ(query(small, t), 0);
  Blocks b(t, t[0].size, t[1].size);
  ZRKALIGN_HANDLE* h = nullptr;
  ASSERT_EQ(ZRKALIGN_Create(&small, b.tab, &h), 0);
  h->angle_tolerance = 7;
  uint8_t before[sizeof(ZRKALIGN_HANDLE)];
  // A byte snapshot covers the whole handle, including fields this test does not name.
  memcpy(before, h, sizeof(before));
  ZRKALIGN_HANDLE* hp = h;
  EXPECT_EQ(ZRKALIGN_Create(&big, b.tab, &hp), kMemSize);
  // The caller's pointer must keep naming the live handle and not be cleared by the failure.
  EXPECT_EQ(hp, h);
  EXPECT_EQ(memcmp(before, h, sizeof(before)), 0);
  EXPECT_EQ(h->count, 4);
}

TEST(AlignProcess, DispatcherChecks) {
  Handle h(7);
  ASSERT_EQ(h.status(), 0);
  ZRKALIGN_MAP_IN_POINT in{};
  ZRKALIGN_MAP_OUT_POINT out{};
  EXPECT_EQ(ZRKALIGN_Process(nullptr, 1, &in, 108, &out, 12), ZRK_ERR_NULL);
  EXPECT_EQ(ZRKALIGN_Process(h.get(), 1, nullptr, 108, &out, 12), ZRK_ERR_NULL);
  EXPECT_EQ(ZRKALIGN_Process(h.get(), 1, &in, 108, nullptr, 12), ZRK_ERR_NULL);
  // Valid keys run from 1 to 12, so 0 and 13 are the nearest misses. The extremes would break a
  // lookup that indexes before it checks the range. With flags 7 no key is refused for a missing
  // family.
  for (int32_t key : {0, 13, -1, INT32_MIN, INT32_MAX})
    EXPECT_EQ(run(h.get(), key, &in, &out), ZRK_ERR_KEY) << key;
}

TEST(AlignProcess, OverwrittenTagIsRefusedForEveryKey) {
  // The first entry differs in the last letter and the second in case. The third has all eight
  // letters right and a ninth character where the zero belongs, so comparing eight bytes is not
  // enough.
  for (const char* bad : {"ZRKALIGX", "zrkalign", "ZRKALIGN_", ""}) {
    Handle h(7);
    ASSERT_EQ(h.status(), 0);
    memset(h.get()->tag, 0, sizeof(h.get()->tag));
    memcpy(h.get()->tag, bad, strlen(bad) < 9 ? strlen(bad) : 9);
    uint8_t in[256] = {}, out[256] = {};
    // Keys 0 and 13 are invalid, and sizes 108 and 12 fit key 1 alone, yet the tag status is
    // expected throughout. The tag is therefore checked before key and sizes.
    for (int32_t key = 0; key <= 13; ++key)
      EXPECT_EQ(ZRKALIGN_Process(h.get(), key, in, 108, out, 12), ZRK_ERR_TAG)
          << bad << " key " << key;
  }
}

// Every key compares both sizes exactly before it reads a byte of either
// record: the records sit at the end of guard buffers of the wrong size.
TEST(AlignProcess, WrongRecordSizes) {
  Handle h(7);
  ASSERT_EQ(h.status(), 0);
  const uint64_t in_sizes[] = {108, 120, 120, 116, 124, 160, 120, 56, 56, 48, 32, 56};
  const uint64_t out_sizes[] = {12, 24, 24, 20, 28, 72, 24, 16, 16, 12, 8, 56};
  for (int32_t key = 1; key <= 12; ++key) {
    const uint64_t is = in_sizes[key - 1], os = out_sizes[key - 1];
    // One byte short or long on either side, both zero, and the two sizes swapped.
    const uint64_t variants[][2] = {{is - 1, os}, {is + 1, os}, {is, os - 1},
                                    {is, os + 1}, {0, 0},      {os, is}};
    for (const auto& v : variants) {
      // Swapping changes nothing for key 12, where both sizes are 56, so that variant would be a
      // valid call.
      if (v[0] == is && v[1] == os) continue;
      // A size of zero still gets a one-byte buffer, so the pointers are not null and the size is
      // what gets refused.
      zrk_test::GuardBuffer ib(v[0] ? v[0] : 1), ob(v[1] ? v[1] : 1);
      memset(ib.data(), 0, ib.size());
      memset(ob.data(), 0x77, ob.size());
      EXPECT_EQ(ZRKALIGN_Process(h.get(), key, ib.data(), v[0], ob.data(), v[1]), ZRK_ERR_IO_SIZE)
          << "key " << key << " in " << v[0] << " out " << v[1];
      // The output must keep its fill pattern, since a refused call may not write even part of a
      // result.
      for (size_t i = 0; i < ob.size(); ++i) ASSERT_EQ(ob.data()[i], 0x77) << "key " << key;
    }
  }
}

}  // namespace
