// Entry-point tables: status maps, the version word, the create-record and
// block checks, configuration keys and types on a laid handle.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "support/thread/zrk_thread.h"
#include "testkit/pool.h"
#include "zrkcnn/flaw/tests/flaw_test_util.h"

namespace {

using flaw_test::Trace;

// Runs each code through both maps side by side. They agree from -1 to -29 and part at -100: the
// runtime map gives -101 the word 0x10206001, while the internal map drops it to the generic
// 0x10000000. Code -30 lies just past the dense range and is generic in both.
TEST(FlawStatus, MapsTable) {
  struct Case {
    int32_t code, internal, runtime;
  } cases[] = {
      {0, 0, 0},
      {1, 0x1000001D, 0x1000001D},
      {-1, 0x10000000, 0x10000000},
      {2, 0x10000000, 0x10000000},
      {-2, 0x10000001, 0x10000001},
      {-21, 0x10000014, 0x10000014},
      {-29, 0x1000001C, 0x1000001C},
      {-30, 0x10000000, 0x10000000},
      {-100, 0x10000000, 0x10206000},
      {-105, 0x10000000, 0x10206000},
      {-101, 0x10000000, 0x10206001},
      {-102, 0x10000000, 0x10206002},
      {-103, 0x10000000, 0x10206003},
      {-104, 0x10000000, 0x1020600C},
      {(int32_t)0x80000031, 0x10000000, 0x10206000},
      {(int32_t)0x80000003, 0x10000000, 0x10000000},
      {(int32_t)0x86000002, 0x10000000, 0x10000000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ZRKCNN_FLAW_ErrorFromInternal(c.code), c.internal) << c.code;
    EXPECT_EQ(ZRKCNN_FLAW_ErrorFromRuntime(c.code), c.runtime) << c.code;
  }
  // The word is 0x10000000 plus n - 1, so -21 gives 0x10000014. The table samples this range; the
  // loop covers each code from -2 to -29.
  for (int n = 2; n <= 29; ++n)
    EXPECT_EQ(ZRKCNN_FLAW_ErrorFromInternal(-n), 0x10000000 + n - 1) << n;
}

// Type 3 is read with a null handle, so a caller can ask for the version before anything is
// created.
TEST(FlawInterface, VersionWordNeedsNoHandle) {
  uint8_t rec[8];
  // The fill makes a write beyond the first four bytes visible.
  memset(rec, 0xAB, sizeof(rec));
  EXPECT_EQ(ZRKCNN_FLAW_GetConfig(nullptr, 3, rec, 8), 0);
  int32_t v;
  memcpy(&v, rec, 4);
  EXPECT_EQ(v, 0x05012AB3);
  EXPECT_EQ(rec[4], 0xAB);  // only the first four bytes
  // The low 16 bits, 0x2AB3, are 21 * 512 + 5 * 32 + 19, which the three shifts take apart again.
  EXPECT_EQ((v >> 9) & 0x7F, 21);
  EXPECT_EQ((v >> 5) & 0xF, 5);
  EXPECT_EQ(v & 0x1F, 19);
  // The size must be 8 although four bytes are written; a size of 4 is refused.
  EXPECT_EQ(ZRKCNN_FLAW_GetConfig(nullptr, 3, rec, 4), 0x1000000C);
  EXPECT_EQ(ZRKCNN_FLAW_GetConfig(nullptr, 3, nullptr, 8), 0x10000014);
}

// The tag has to match as a whole string: one character more or a shorter prefix is refused, and a
// null pointer gives 0 as well.
TEST(FlawInterface, CheckTag) {
  char h[128] = "ZRKCNN_FLAW";
  EXPECT_EQ(ZRKCNN_FLAW_CheckTag(h), 1);
  EXPECT_EQ(ZRKCNN_FLAW_CheckTag(nullptr), 0);
  // Index 11 is the zero behind the eleven characters; the rest of the array is zero, so the
  // string stays terminated.
  h[11] = 'X';  // a longer string is another tag
  EXPECT_EQ(ZRKCNN_FLAW_CheckTag(h), 0);
  strcpy(h, "ZRKCNN");
  EXPECT_EQ(ZRKCNN_FLAW_CheckTag(h), 0);
}

// The smallest record that passes the check, which the tests then spoil one field at a time.
// Context and model are just addresses of static ints, enough for a null check, so the record
// suits calls that are expected to stop before using them.
ZRKCNN_FLAW_CREATE_PARAM good_param() {
  static int dummy_context, dummy_model;
  ZRKCNN_FLAW_CREATE_PARAM p = {};
  p.max_height = 50;
  p.max_width = 50;
  p.channels = 1;
  p.flags = 1;
  p.gpu_context = &dummy_context;
  p.model = &dummy_model;
  p.gpu_budget = 1ull << 30;
  p.threads = 1;
  return p;
}

// Each case changes one field of a good record, so its status can come from that field alone. The
// lambdas capture nothing, which lets them convert to the plain function pointer in the table.
TEST(FlawInterface, CreateRecordCheck) {
  zrk_test::Pool pool4(4), pool2(2);
  struct Case {
    const char* what;
    void (*edit)(ZRKCNN_FLAW_CREATE_PARAM&);
    int32_t status;
  } cases[] = {
      {"smallest accepted", [](ZRKCNN_FLAW_CREATE_PARAM&) {}, 0},
      {"width 49", [](ZRKCNN_FLAW_CREATE_PARAM& p) { p.max_width = 49; }, 0x10000001},
      {"height 49", [](ZRKCNN_FLAW_CREATE_PARAM& p) { p.max_height = 49; }, 0x10000001},
      {"channels 0", [](ZRKCNN_FLAW_CREATE_PARAM& p) { p.channels = 0; }, 0x10000001},
      {"channels 4", [](ZRKCNN_FLAW_CREATE_PARAM& p) { p.channels = 4; }, 0x10000001},
      {"flags 3", [](ZRKCNN_FLAW_CREATE_PARAM& p) { p.flags = 3; }, 0x10000001},
      {"flags 0", [](ZRKCNN_FLAW_CREATE_PARAM& p) { p.flags = 0; }, 0x10000001},
      {"no model", [](ZRKCNN_FLAW_CREATE_PARAM& p) { p.model = nullptr; }, 0x10000014},
      {"no context", [](ZRKCNN_FLAW_CREATE_PARAM& p) { p.gpu_context = nullptr; }, 0x10000014},
      {"threads 65", [](ZRKCNN_FLAW_CREATE_PARAM& p) { p.threads = 65; }, 0x10000001},
      {"threads 0", [](ZRKCNN_FLAW_CREATE_PARAM& p) { p.threads = 0; }, 0x10000001},
      {"threads 4 no pool", [](ZRKCNN_FLAW_CREATE_PARAM& p) { p.threads = 4; }, 0x10000001},
  };
  for (const Case& c : cases) {
    // A fresh record for each case keeps one edit from reaching the next.
    ZRKCNN_FLAW_CREATE_PARAM p = good_param();
    c.edit(p);
    EXPECT_EQ(ZRKCNN_FLAW_CheckCreateParam(&p), c.status) << c.what;
  }
  // Four threads were refused without a pool in the table. A pool of four makes the same count
  // pass, and a pool of two is too small for it.
  ZRKCNN_FLAW_CREATE_PARAM p = good_param();
  p.threads = 4;
  p.pool = pool4.get();
  EXPECT_EQ(ZRKCNN_FLAW_CheckCreateParam(&p), 0);
  p.pool = pool2.get();
  EXPECT_EQ(ZRKCNN_FLAW_CheckCreateParam(&p), 0x10000001);
}

// The table is cleared even when the record is refused, so a caller who ignores the status finds
// zero sizes and not leftovers.
TEST(FlawInterface, MemSizeZeroesTableAndChecksRecord) {
  Trace tr;
  ZRK_MEM_TAB tab[8];
  memset(tab, 0x5A, sizeof(tab));
  ZRKCNN_FLAW_CREATE_PARAM p = good_param();
  p.max_width = 49;
  EXPECT_EQ(ZRKCNN_FLAW_GetMemSize(&p, tab, tr.get()), 0x10000001);
  const std::vector<uint8_t> zero(sizeof(tab), 0);
  EXPECT_EQ(memcmp(tab, zero.data(), sizeof(tab)), 0);
  EXPECT_EQ(ZRKCNN_FLAW_GetMemSize(nullptr, tab, tr.get()), 0x10000014);
  // The record still has width 49, yet the null status comes back: a missing trace is noticed
  // before the record is judged.
  EXPECT_EQ(ZRKCNN_FLAW_GetMemSize(&p, tab, nullptr), 0x10000014);
}

// Fixes the order of the size checks: a size below 128, then a size that is no multiple of 128,
// then the minimum of 384 for block 0. The first case shows the last step: its block 0 has 128
// bytes, but the 130 in block 3 is what gets reported.
TEST(FlawInterface, CreateBlockChecks) {
  Trace tr;
  struct Case {
    uint64_t sizes[4];
    int32_t status;
  } cases[] = {
      {{128, 256, 384, 130}, 0x10000005},
      {{128, 256, 0, 384}, 0x10000004},   // a size below 128 first
      {{130, 100, 128, 128}, 0x10000004}, // below 128 wins over "not a multiple"
      {{256, 128, 128, 128}, 0x10000004}, // block 0 below 384
  };
  for (const Case& c : cases) {
    ZRK_MEM_TAB tab[8] = {};
    // Only the sizes are filled in; the bases stay null, and the size codes still come back.
    for (int i = 0; i < 4; ++i) tab[i].size = c.sizes[i];
    ZRKCNN_FLAW_CREATE_PARAM p = good_param();
    void* h = nullptr;
    EXPECT_EQ(ZRKCNN_FLAW_Create(&p, tab, &h, tr.get()), c.status) << c.sizes[0];
    EXPECT_EQ(h, nullptr);
  }
  ZRK_MEM_TAB tab[8] = {};
  // 384 passes the size checks for block 0 too, so the status below can come from the record.
  for (int i = 0; i < 4; ++i) tab[i].size = 384;
  ZRKCNN_FLAW_CREATE_PARAM p = good_param();
  p.flags = 0;
  void* h = nullptr;
  EXPECT_EQ(ZRKCNN_FLAW_Create(&p, tab, &h, tr.get()), 0x10000001);  // record after sizes
  EXPECT_EQ(ZRKCNN_FLAW_Create(nullptr, tab, &h, tr.get()), 0x10000014);
}

// A handle as the create lays it (the runtime is not part of these tests).
struct LaidHandle {
  // The pointer h refers to this object's own bytes, so a copied LaidHandle would still work on
  // the block of the first one. Construct one per test instead. The alignment of 128 matches that
  // of the memory blocks.
  alignas(128) uint8_t block[ZRKCNN_FLAW_HANDLE_BYTES] = {};
  ZRKCNN_FLAW_HANDLE* h = reinterpret_cast<ZRKCNN_FLAW_HANDLE*>(block);
  // Fills the tag, the create values and the configuration, and leaves the rest zero, the runtime
  // context among it. Flags must be 1 here, because with flags 0 the configuration keys are
  // refused.
  explicit LaidHandle(int32_t threads = 1, void* pool = nullptr) {
    strcpy(h->tag, ZRKCNN_FLAW_TAG);
    h->max_height = 600;
    h->max_width = 800;
    h->channels = 3;
    h->flags = 1;
    h->gpu_budget = 1ull << 31;
    h->sample_interval = 1;
    h->alg_run_mode = 1;
    h->threads = threads;
    h->pool = pool;
  }
  int32_t get(uint32_t key) {
    // The start value -7 lies outside the range of the tested keys, so a read that reports success
    // without writing shows up.
    ZRKCNN_FLAW_KV kv = {key, -7};
    EXPECT_EQ(ZRKCNN_FLAW_GetConfig(h, 1, &kv, 8), 0);
    return kv.value;
  }
  int32_t set(uint32_t key, int32_t value) {
    ZRKCNN_FLAW_KV kv = {key, value};
    return ZRKCNN_FLAW_SetConfig(h, 1, &kv, 8);
  }
};

// The cases sit on the edges of the ranges: 0x1060001 takes 1 to 6 and 0x1060004 goes up to 255.
// Each of the four keys has its own status for a bad value, 0x10206008 to 0x1020600B, while an
// unknown key gives 0x10000011.
TEST(FlawConfig, KeyRanges) {
  struct Case {
    uint32_t key;
    int32_t value, status;
  } cases[] = {
      {0x1060001, 1, 0},          {0x1060001, 6, 0},          {0x1060001, 0, 0x10206008},
      {0x1060001, 7, 0x10206008}, {0x1060002, 1, 0},          {0x1060002, -1, 0x10206009},
      {0x1060002, 2, 0x10206009}, {0x1060003, 0, 0},          {0x1060003, 2, 0x1020600A},
      {0x1060004, 255, 0},        {0x1060004, 256, 0x1020600B}, {0x1060004, -1, 0x1020600B},
      {0x1060005, 0, 0x10000011}, {0x1060000, 0, 0x10000011},
  };
  for (const Case& c : cases) {
    // With a new handle per case, a value read back cannot stem from an earlier case.
    LaidHandle lh;
    EXPECT_EQ(lh.set(c.key, c.value), c.status) << std::hex << c.key << " " << c.value;
    if (c.status == 0) {
      EXPECT_EQ(lh.get(c.key), c.value);
    }
  }
  LaidHandle lh;
  // With flags 0 a known key is refused on write and read alike. The unknown key below still gives
  // its own status, so the key is looked up before the flags count.
  lh.h->flags = 0;
  EXPECT_EQ(lh.set(0x1060001, 2), 0x10206007);
  ZRKCNN_FLAW_KV kv = {0x1060001, 0};
  EXPECT_EQ(ZRKCNN_FLAW_GetConfig(lh.h, 1, &kv, 8), 0x10206007);
  kv.key = 0x1060009;
  EXPECT_EQ(ZRKCNN_FLAW_GetConfig(lh.h, 1, &kv, 8), 0x10000011);
}

// A list is checked in full before a value is stored. The first pair is valid, but the 300 in the
// second spoils the list, and the first key keeps its default 1.
TEST(FlawConfig, KeyListAllOrNone) {
  LaidHandle lh;
  ZRKCNN_FLAW_KEY_CONFIG list = {};
  list.count = 2;
  list.pairs[0] = {0x1060001, 3};
  list.pairs[1] = {0x1060004, 300};
  EXPECT_EQ(ZRKCNN_FLAW_SetConfig(lh.h, 2, &list, sizeof(list)), 0x1020600B);
  EXPECT_EQ(lh.get(0x1060001), 1);
  list.count = 3;
  // Pair 0 still holds 3 for the same key as pair 2, so the list sets that key twice and the 5
  // remains.
  list.pairs[1] = {0x1060004, 60};
  list.pairs[2] = {0x1060001, 5};  // a later pair overrides
  EXPECT_EQ(ZRKCNN_FLAW_SetConfig(lh.h, 2, &list, sizeof(list)), 0);
  EXPECT_EQ(lh.get(0x1060001), 5);
  EXPECT_EQ(lh.get(0x1060004), 60);
  for (int32_t count : {0, 257}) {
    list.count = count;
    EXPECT_EQ(ZRKCNN_FLAW_SetConfig(lh.h, 2, &list, sizeof(list)), 0x10000013);
    EXPECT_EQ(ZRKCNN_FLAW_GetConfig(lh.h, 2, &list, sizeof(list)), 0x10000013);
  }
  // The count is still 257 from the loop, yet the size status comes back: the record size is
  // checked before the count.
  EXPECT_EQ(ZRKCNN_FLAW_SetConfig(lh.h, 2, &list, 2048), 0x1000000C);

  // A read stops at the first bad key, the pairs before it filled.
  ZRKCNN_FLAW_KEY_CONFIG read = {};
  // Unlike a write, a read is not all or none. Pair 0 receives 60, the unknown key stops the walk,
  // and pair 2 keeps the -5 it started with.
  read.count = 3;
  read.pairs[0] = {0x1060004, 0};
  read.pairs[1] = {0x1060999, 0};
  read.pairs[2] = {0x1060001, -5};
  EXPECT_EQ(ZRKCNN_FLAW_GetConfig(lh.h, 2, &read, sizeof(read)), 0x10000011);
  EXPECT_EQ(read.pairs[0].value, 60);
  EXPECT_EQ(read.pairs[2].value, -5);
}

TEST(FlawConfig, TypesAndRecords) {
  LaidHandle lh;
  // The four keys are moved off their defaults first, so that the reset by type 3 can be seen; it
  // brings back 1, 0, 1 and 0.
  EXPECT_EQ(lh.set(0x1060001, 4), 0);
  EXPECT_EQ(lh.set(0x1060002, 1), 0);
  EXPECT_EQ(lh.set(0x1060003, 0), 0);
  EXPECT_EQ(lh.set(0x1060004, 9), 0);
  EXPECT_EQ(ZRKCNN_FLAW_SetConfig(lh.h, 3, nullptr, 0), 0);
  EXPECT_EQ(lh.get(0x1060001), 1);
  EXPECT_EQ(lh.get(0x1060002), 0);
  EXPECT_EQ(lh.get(0x1060003), 1);
  EXPECT_EQ(lh.get(0x1060004), 0);
  EXPECT_EQ(ZRKCNN_FLAW_SetConfig(lh.h, 4, nullptr, 0), 0);

  uint8_t rec88[88] = {};
  // Type 8 wants exactly 88 bytes, and type 6 is unknown to both calls.
  EXPECT_EQ(ZRKCNN_FLAW_SetConfig(lh.h, 8, rec88, 88), 0);
  EXPECT_EQ(ZRKCNN_FLAW_SetConfig(lh.h, 8, rec88, 87), 0x1000000C);
  EXPECT_EQ(ZRKCNN_FLAW_SetConfig(lh.h, 8, nullptr, 88), 0x10000014);
  EXPECT_EQ(ZRKCNN_FLAW_SetConfig(lh.h, 6, rec88, 88), 0x1000000B);
  EXPECT_EQ(ZRKCNN_FLAW_GetConfig(lh.h, 6, rec88, 88), 0x1000000B);
  ZRKCNN_FLAW_KV kv = {0x1060001, 2};
  EXPECT_EQ(ZRKCNN_FLAW_SetConfig(lh.h, 1, &kv, 4), 0x1000000C);

  // Type 7 on a one-thread handle is refused and the mask stays.
  ZRKCNN_FLAW_THREAD_CFG t = {};
  t.mask = 1;
  EXPECT_EQ(ZRKCNN_FLAW_SetConfig(lh.h, 7, &t, 40), 0x1000002C);
  EXPECT_EQ(ZRKCNN_FLAW_SetConfig(lh.h, 7, &t, 39), 0x1000000C);
  EXPECT_EQ(ZRKCNN_FLAW_SetConfig(lh.h, 7, nullptr, 40), 0x10000014);
  ZRKCNN_FLAW_THREAD_CFG got;
  // The fill shows that the read writes the mask and leaves the reserved part alone.
  memset(&got, 0x77, sizeof(got));
  EXPECT_EQ(ZRKCNN_FLAW_GetConfig(lh.h, 5, &got, 40), 0);
  EXPECT_EQ(got.mask, 0u);
  EXPECT_EQ(got.reserved[0], 0x77);

  // Type 4 reads the create record back, leaving context and model.
  ZRKCNN_FLAW_CREATE_PARAM p;
  // All bytes are 0x11, so both pointers start with the same pattern and one saved value serves to
  // check the two of them.
  memset(&p, 0x11, sizeof(p));
  void* const untouched = p.model;
  EXPECT_EQ(ZRKCNN_FLAW_GetConfig(lh.h, 4, &p, 56), 0);
  EXPECT_EQ(p.max_height, 600);
  EXPECT_EQ(p.max_width, 800);
  EXPECT_EQ(p.channels, 3);
  EXPECT_EQ(p.flags, 1u);
  EXPECT_EQ(p.gpu_budget, 1ull << 31);
  EXPECT_EQ(p.threads, 1u);
  EXPECT_EQ(p.pool, nullptr);
  EXPECT_EQ(p.model, untouched);
  EXPECT_EQ(p.gpu_context, untouched);

  // Tag and null checks.
  EXPECT_EQ(ZRKCNN_FLAW_SetConfig(nullptr, 3, nullptr, 0), 0x10000014);
  // A handle with a broken tag gives 0x10000001, which is distinct from the 0x10000014 of a null
  // handle.
  lh.h->tag[0] = 'X';
  EXPECT_EQ(ZRKCNN_FLAW_SetConfig(lh.h, 3, nullptr, 0), 0x10000001);
  EXPECT_EQ(ZRKCNN_FLAW_GetConfig(lh.h, 5, &got, 40), 0x10000001);
}

// The mask is written with type 7 and read back with type 5. On a pool a refused mask must not
// replace the one in force.
TEST(FlawConfig, AffinityOnAPool) {
  zrk_test::Pool pool(2);
  LaidHandle lh(2, pool.get());
  ZRKCNN_FLAW_THREAD_CFG t = {};
  t.mask = 1;
  EXPECT_EQ(ZRKCNN_FLAW_SetConfig(lh.h, 7, &t, 40), 0);
  ZRKCNN_FLAW_THREAD_CFG got = {};
  EXPECT_EQ(ZRKCNN_FLAW_GetConfig(lh.h, 5, &got, 40), 0);
  EXPECT_EQ(got.mask, 1u);
  t.mask = 1ull << 63;  // beyond the machine's processors: the pool refuses
  // With 64 or more processors bit 63 may name a real one, so the refusal is checked on smaller
  // machines only.
  if (ZRKTHREAD_GetProcessorCount() < 64) {
    EXPECT_EQ(ZRKCNN_FLAW_SetConfig(lh.h, 7, &t, 40), 0x1000002C);
    EXPECT_EQ(ZRKCNN_FLAW_GetConfig(lh.h, 5, &got, 40), 0);
    EXPECT_EQ(got.mask, 1u);
  }
  t.mask = 0;  // all processors again
  EXPECT_EQ(ZRKCNN_FLAW_SetConfig(lh.h, 7, &t, 40), 0);
}

TEST(FlawInterface, ProcessAndDestroyChecks) {
  Trace tr;
  LaidHandle lh;
  uint8_t in[368] = {}, out[1216] = {};
  EXPECT_EQ(ZRKCNN_FLAW_Process(nullptr, 2, in, 40, out, 72, tr.get()), 0x10000014);
  EXPECT_EQ(ZRKCNN_FLAW_Process(lh.h, 2, nullptr, 40, out, 72, tr.get()), 0x10000014);
  EXPECT_EQ(ZRKCNN_FLAW_Process(lh.h, 2, in, 40, out, 72, nullptr), 0x10000014);
  // This handle has no runtime context, yet types 0 and 6 give the type status, so the type is
  // checked before the context.
  EXPECT_EQ(ZRKCNN_FLAW_Process(lh.h, 0, in, 40, out, 72, tr.get()), 0x1000000D);
  EXPECT_EQ(ZRKCNN_FLAW_Process(lh.h, 6, in, 40, out, 72, tr.get()), 0x1000000D);
  // A handle laid without its runtime context has nothing to run on.
  EXPECT_EQ(ZRKCNN_FLAW_Process(lh.h, 2, in, 40, out, 72, tr.get()), 0x10000014);

  EXPECT_EQ(ZRKCNN_FLAW_Destroy(lh.h, nullptr), 0x10000014);
  EXPECT_EQ(ZRKCNN_FLAW_Destroy(lh.h, tr.get()), 0x10000014);  // no runtime context
  // The step shows how far the call got before it failed.
  EXPECT_EQ(tr.step, 701);
  // The same handle gave 0x10000014 above; with a broken tag it gives 0x10000001, so the tag is
  // checked before the context.
  lh.h->tag[3] = 'x';
  EXPECT_EQ(ZRKCNN_FLAW_Destroy(lh.h, tr.get()), 0x10000001);
  EXPECT_EQ(ZRKCNN_FLAW_Process(lh.h, 2, in, 40, out, 72, tr.get()), 0x10000001);
}

}  // namespace

#include "zrkcnn/flaw/flaw_host_alloc.h"

namespace {

TEST(FlawHostAlloc, AlignedBlocksAndTables) {
  for (int32_t align : {1, 8, 128, 4096}) {
    uint8_t* p = (uint8_t*)ZNA_Malloc(1000, align);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ((uintptr_t)p % (uintptr_t)align, 0u);
    // Writing all 1000 bytes makes a block that is too short show up under a memory checker.
    memset(p, 0x3C, 1000);
    ZNA_Free(p);
  }
  EXPECT_EQ(ZNA_Malloc(0, 128), nullptr);
  EXPECT_EQ(ZNA_Malloc(16, 0), nullptr);
  // Near the top of the range, adding room for the alignment would wrap to a small number; the
  // call must return null and not a tiny block.
  EXPECT_EQ(ZNA_Malloc(UINT64_MAX - 4, 128), nullptr);
  ZNA_Free(nullptr);

  // The middle entry has size 0 and a stale base of 1. The allocation must set that base to null,
  // or the later free would be handed a pointer that was never allocated.
  ZRKCNN_FLAW_MEM_TAB tabs[3] = {{256, 128, nullptr}, {0, 128, (void*)1}, {512, 64, nullptr}};
  ASSERT_EQ(ZRKCNN_FLAW_AllocTabs(tabs, 3), 0);
  EXPECT_NE(tabs[0].base, nullptr);
  EXPECT_EQ(tabs[1].base, nullptr);
  EXPECT_EQ((uintptr_t)tabs[2].base % 64, 0u);
  EXPECT_EQ(ZRKCNN_FLAW_FreeTabs(tabs, 3), 0);
  EXPECT_EQ(tabs[0].base, nullptr);
  // These calls return the inner codes -21 and -26, not the mapped 0x1000.... words of the entry
  // points.
  EXPECT_EQ(ZRKCNN_FLAW_AllocTabs(nullptr, 3), -21);
  EXPECT_EQ(ZRKCNN_FLAW_AllocTabs(tabs, 0), -26);
  EXPECT_EQ(ZRKCNN_FLAW_FreeTabs(tabs, -1), -26);
  tabs[0].size = UINT64_MAX - 4;  // refused: the bases set before it stay
  tabs[1].size = 0;
  EXPECT_EQ(ZRKCNN_FLAW_AllocTabs(tabs, 3), -21);
  EXPECT_EQ(ZRKCNN_FLAW_FreeTabs(tabs, 3), 0);
}

}  // namespace
