// Memory query, create and re-create, configuration keys and parameters, and
// the process checks, through the public entry points.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "grading/tests/grading_rig.h"

using grading_test::Handle;

namespace {

// The defaults form a record that is accepted as it stands: both sides at least 64, all three mask
// bits set, and a count of 1, which needs no list. A test then changes only the argument it is
// about. The record keeps just the address in list, so whatever it points at must outlive the
// call.
ZRKSYMBOLVERIFY_CREATE_PARAM Param(int32_t w = 256, int32_t h = 256, uint32_t mask = 7,
                                   uint32_t count = 1, const void* list = nullptr) {
  return ZRKSYMBOLVERIFY_CREATE_PARAM{w, h, mask, count, list};
}

// Host blocks for the sizes in tab, 128-aligned.
struct Blocks {
  std::vector<void*> mem;
  // Entries of size 0 are skipped and keep the base they came with, so a copied table still
  // carries its old pointer there. Blocks owns what it allocates and frees it on destruction, so
  // it must outlive any handle laid in that memory.
  void Grant(ZRK_MEM_TAB* tab, int n = 3) {
    for (int i = 0; i < n; ++i) {
      if (tab[i].size == 0) continue;
      void* p = aligned_alloc(128, tab[i].size);
      mem.push_back(p);
      tab[i].base = p;
    }
  }
  ~Blocks() {
    for (void* p : mem) free(p);
  }
};

TEST(SymverifyMemSize, EntrySizesByMask) {
  for (uint32_t mask = 1; mask <= 7; ++mask) {
    ZRK_MEM_TAB tab[ZRK_MEM_TAB_COUNT];
    // The fill pattern makes every byte the query leaves alone recognisable, which the check of
    // entries 3 to 7 at the end of the loop relies on.
    memset(tab, 0xA5, sizeof(tab));
    ZRKSYMBOLVERIFY_CREATE_PARAM p = Param(640, 480, mask);
    ASSERT_EQ(ZRKSYMBOLVERIFY_GetMemSize(&p, tab), 0) << mask;
    EXPECT_EQ(tab[0].size, 384u);
    EXPECT_EQ(tab[1].size % 128, 0u);
    // Only mask bit 2 asks for the extra block: mask 6 gives 1280 bytes, mask 5 gives 0. The
    // remaining fields are filled in even when the size is 0.
    EXPECT_EQ(tab[2].size, (mask & 2) ? 1280u : 0u) << mask;
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(tab[i].alignment, 128u);
      EXPECT_EQ(tab[i].lifetime, i == 0 ? 1u : 0u);
      EXPECT_EQ(tab[i].base, nullptr);
      EXPECT_EQ(tab[i].cursor, nullptr);
      EXPECT_EQ(tab[i].space, (uint32_t)ZRK_MEM_HOST);
    }
    // Entries 3 to 7 are the caller's.
    const uint8_t* rest = (const uint8_t*)&tab[3];
    for (size_t k = 0; k < 5 * sizeof(ZRK_MEM_TAB); ++k) ASSERT_EQ(rest[k], 0xA5);
  }
}

TEST(SymverifyMemSize, WorkIsTheLargestEnabledProcedure) {
  grading_test::RecordingRows rows;  // every procedure asks for 3 x width bytes
  ZRK_MEM_TAB tab[ZRK_MEM_TAB_COUNT] = {};
  ZRKSYMBOLVERIFY_CREATE_PARAM p = Param(1000, 64, 4);
  ASSERT_EQ(ZRKSYMBOLVERIFY_GetMemSize(&p, tab), 0);
  // 3 x 1000 is 3000 bytes, which rounds up to the next multiple of 128: 24 x 128 = 3072.
  EXPECT_EQ(tab[1].size, 3072u);
}

TEST(SymverifyMemSize, RefusedRecordsWriteNothing) {
  // Only the address of dummy matters. A single int stands behind counts of 2 and 64, so the
  // accepted cases hold only while the query checks the pointer and does not walk the entries.
  int dummy = 0;
  // The cases sit on both sides of each limit: 63 is refused and 64 accepted for a side, masks 0
  // and 8 fall just outside 1 to 7, and count 65 is refused where 64 passes. Count 1 may come
  // without a list, count 2 may not.
  const struct {
    ZRKSYMBOLVERIFY_CREATE_PARAM p;
    int32_t want;
  } cases[] = {
      {Param(63, 256), ZRK_ERR_TAG},       {Param(256, 63), ZRK_ERR_TAG},
      {Param(256, 256, 0), ZRK_ERR_TAG},   {Param(256, 256, 8), ZRK_ERR_TAG},
      {Param(256, 256, 7, 65, &dummy), ZRK_ERR_TAG}, {Param(256, 256, 7, 2, nullptr), ZRK_ERR_TAG},
      {Param(256, 256, 7, 0, nullptr), ZRK_ERR_TAG}, {Param(256, 256, 7, 2, &dummy), 0},
      {Param(256, 256, 7, 64, &dummy), 0}, {Param(64, 64, 1), 0},
  };
  for (const auto& c : cases) {
    ZRK_MEM_TAB tab[ZRK_MEM_TAB_COUNT];
    memset(tab, 0x5A, sizeof(tab));
    EXPECT_EQ(ZRKSYMBOLVERIFY_GetMemSize(&c.p, tab), c.want)
        << c.p.width << "x" << c.p.height << " mask " << c.p.function_mask << " count " << c.p.count;
    if (c.want != 0) {
      EXPECT_EQ(((uint8_t*)tab)[0], 0x5A);
    }
  }
  ZRK_MEM_TAB tab[ZRK_MEM_TAB_COUNT];
  ZRKSYMBOLVERIFY_CREATE_PARAM p = Param();
  EXPECT_EQ(ZRKSYMBOLVERIFY_GetMemSize(nullptr, tab), ZRK_ERR_NULL);
  EXPECT_EQ(ZRKSYMBOLVERIFY_GetMemSize(&p, nullptr), ZRK_ERR_NULL);
}

TEST(SymverifyMemSize, HugeWorkIsAnOverflow) {
  grading_test::RecordingRows rows;
  // Row 2 belongs to mask bit 4, the only bit set below. Rounding this size up to 128 would wrap:
  // UINT64_MAX - 100 + 127 comes out as 26, which rounds down to 0, so a missing overflow check
  // would look like a tiny, valid work block.
  symverify_proc_rows()[2].mem_size = [](ZRK_SIZE, uint64_t* b) {
    *b = UINT64_MAX - 100;
    return 0;
  };
  ZRK_MEM_TAB tab[ZRK_MEM_TAB_COUNT] = {};
  ZRKSYMBOLVERIFY_CREATE_PARAM p = Param(256, 256, 4);
  EXPECT_EQ(ZRKSYMBOLVERIFY_GetMemSize(&p, tab), ZRK_ERR_OVERFLOW);
  // The table started zeroed, so a size of 0 here shows that the handle entry was not filled in
  // before the overflow was found.
  EXPECT_EQ(tab[0].size, 0u);
  // A procedure's own failure must reach the caller with its status unchanged, not turned into the
  // overflow code.
  symverify_proc_rows()[2].mem_size = [](ZRK_SIZE, uint64_t* b) {
    *b = 0;
    return (int32_t)ZRK_ERR_PARAM;
  };
  EXPECT_EQ(ZRKSYMBOLVERIFY_GetMemSize(&p, tab), ZRK_ERR_PARAM);
}

// A table of create refusals; each leaves the live handle and the caller's
// handle pointer exactly as they were.
TEST(SymverifyCreate, RefusalsLeaveTheLiveHandle) {
  Handle live(256, 256, 7);
  ASSERT_EQ(live.status, 0);
  // 20 differs from the default of 16, so a refused create that had already laid defaults over the
  // live handle would show up in the byte comparison.
  ZRKSYMBOLVERIFY_PARAM_PAIR pair{0xE0002, 20};
  ASSERT_EQ(ZRKSYMBOLVERIFY_Config(live.h, 1, &pair, 8), 0);
  std::vector<uint8_t> before((uint8_t*)live.h, (uint8_t*)live.h + 384);

  // Static storage lets the captureless lambdas below name it, which they must be to convert to
  // plain function pointers. The 128 alignment guarantees that spare + 64 is off the boundary.
  alignas(128) static uint8_t spare[256];
  struct Case {
    const char* what;
    void (*edit)(ZRK_MEM_TAB* t, ZRKSYMBOLVERIFY_CREATE_PARAM* p);
    int32_t want;
  };
  // Each edit spoils one aspect of a table and record that are otherwise valid, so the expected
  // status can have only one cause. The sizes separate two checks: 1300 is not a multiple of 128,
  // while 1152 is (9 x 128) but falls short of the 1280 needed.
  const Case cases[] = {
      {"entry 5 without base", [](ZRK_MEM_TAB* t, ZRKSYMBOLVERIFY_CREATE_PARAM*) { t[5].size = 128; }, ZRK_ERR_MEM_BASE},
      {"alignment field 64", [](ZRK_MEM_TAB* t, ZRKSYMBOLVERIFY_CREATE_PARAM*) { t[2].alignment = 64; }, ZRK_ERR_MEM_ALIGN_FIELD},
      {"base off 128", [](ZRK_MEM_TAB* t, ZRKSYMBOLVERIFY_CREATE_PARAM*) { t[2].base = spare + 64; }, ZRK_ERR_MEM_ALIGN},
      {"dual space without cursor", [](ZRK_MEM_TAB* t, ZRKSYMBOLVERIFY_CREATE_PARAM*) { t[2].space = ZRK_MEM_DUAL; t[2].cursor = nullptr; }, ZRK_ERR_MEM_BASE},
      {"size not a multiple of 128", [](ZRK_MEM_TAB* t, ZRKSYMBOLVERIFY_CREATE_PARAM*) { t[2].size = 1300; }, ZRK_ERR_MEM_BAD},
      {"width 63", [](ZRK_MEM_TAB*, ZRKSYMBOLVERIFY_CREATE_PARAM* p) { p->width = 63; }, ZRK_ERR_TAG},
      {"count 65", [](ZRK_MEM_TAB*, ZRKSYMBOLVERIFY_CREATE_PARAM* p) { p->count = 65; p->list = spare; }, ZRK_ERR_TAG},
      {"count 2 without list", [](ZRK_MEM_TAB*, ZRKSYMBOLVERIFY_CREATE_PARAM* p) { p->count = 2; }, ZRK_ERR_TAG},
      {"handle block 256", [](ZRK_MEM_TAB* t, ZRKSYMBOLVERIFY_CREATE_PARAM*) { t[0].size = 256; }, ZRK_ERR_MEM_SIZE},
      {"extra block 1152", [](ZRK_MEM_TAB* t, ZRKSYMBOLVERIFY_CREATE_PARAM*) { t[2].size = 1152; }, ZRK_ERR_MEM_SIZE},
  };
  for (const Case& c : cases) {
    ZRK_MEM_TAB tab[ZRK_MEM_TAB_COUNT];
    // This copies the pointers, not the blocks, so every attempt is aimed at the live handle's own
    // memory. A create that wrote anything before finishing its checks would damage that handle.
    memcpy(tab, live.tab, sizeof(tab));
    ZRKSYMBOLVERIFY_CREATE_PARAM p = Param(256, 256, 7);
    c.edit(tab, &p);
    void* h = live.h;
    EXPECT_EQ(ZRKSYMBOLVERIFY_Create(&p, tab, &h), c.want) << c.what;
    EXPECT_EQ(h, live.h) << c.what;
    EXPECT_EQ(memcmp(before.data(), live.h, 384), 0) << c.what;
  }
  void* h = nullptr;
  ZRKSYMBOLVERIFY_CREATE_PARAM p = Param();
  EXPECT_EQ(ZRKSYMBOLVERIFY_Create(nullptr, live.tab, &h), ZRK_ERR_NULL);
  EXPECT_EQ(ZRKSYMBOLVERIFY_Create(&p, nullptr, &h), ZRK_ERR_NULL);
  EXPECT_EQ(ZRKSYMBOLVERIFY_Create(&p, live.tab, nullptr), ZRK_ERR_NULL);
}

TEST(SymverifyCreate, LaysTheHandle) {
  // Mask 5 lacks bit 2, so entry 2 has size 0; the handle must still carry whatever base that
  // entry holds.
  Handle g(300, 200, 5);
  ASSERT_EQ(g.status, 0);
  EXPECT_EQ(g.h, g.tab[0].base);
  const ZRKSYMBOLVERIFY_HANDLE* h = g.raw();
  EXPECT_STREQ(h->tag, "ZRKSYMBOLVERIFY");
  EXPECT_EQ(h->width, 300u);
  EXPECT_EQ(h->height, 200u);
  EXPECT_EQ(h->function_mask, 5u);
  EXPECT_EQ(h->work, g.tab[1].base);
  EXPECT_EQ(h->extra, g.tab[2].base);
  // The tag fills the first 16 bytes, 15 letters and the terminator. From byte 32 up to 128 the
  // handle must read as zero.
  for (int i = 16 + 16; i < 128; ++i) EXPECT_EQ(((const uint8_t*)h)[i], 0) << i;
}

TEST(SymverifyCreate, MaskFourAcceptsAnEmptyEntryTwo) {
  Handle g(256, 256, 4);
  EXPECT_EQ(g.tab[2].size, 0u);
  EXPECT_EQ(g.status, 0);
}

TEST(SymverifyCreate, RecreateKeepsTheConfiguration) {
  Handle g(256, 256, 7);
  ASSERT_EQ(g.status, 0);
  // The ids reach both parameter areas. 0xE0002 and 0xE0007 lie in the first; 0xE0009 is the first
  // slot of the second, and 0xE0122 the last, at byte 332.
  const ZRKSYMBOLVERIFY_PARAM_PAIR set[] = {{0xE0002, 22}, {0xE0007, 777}, {0xE0009, 1}, {0xE0122, 9}};
  for (const auto& s : set) ASSERT_EQ(ZRKSYMBOLVERIFY_Config(g.h, 1, &s, 8), 0);
  // The two ranges cover all 44 slots of four bytes: 8 slots in bytes 140 to 171 and 36 in bytes
  // 192 to 335. The bytes between them are not compared.
  std::vector<uint8_t> params2d((uint8_t*)g.h + 140, (uint8_t*)g.h + 172);
  std::vector<uint8_t> params1d((uint8_t*)g.h + 192, (uint8_t*)g.h + 336);

  // Same blocks, new size and mask: the new handle overlaps the old exactly.
  ZRKSYMBOLVERIFY_CREATE_PARAM p = Param(128, 100, 7);
  // On entry h names the old handle, and that is where create finds the values to keep. Old and
  // new share one address here, so the values have to survive the new handle being written over
  // them.
  void* h = g.h;
  ASSERT_EQ(ZRKSYMBOLVERIFY_Create(&p, g.tab, &h), 0);
  EXPECT_EQ(g.raw()->width, 128u);
  EXPECT_EQ(memcmp(params2d.data(), (uint8_t*)h + 140, 32), 0);
  EXPECT_EQ(memcmp(params1d.data(), (uint8_t*)h + 192, 144), 0);

  // New blocks elsewhere: the values come along.
  Blocks b;
  ZRK_MEM_TAB tab[ZRK_MEM_TAB_COUNT];
  memcpy(tab, g.tab, sizeof(tab));
  // The copied table keeps the sizes queried for 256 x 256, and Grant replaces only the bases.
  b.Grant(tab);
  void* moved = g.h;
  ASSERT_EQ(ZRKSYMBOLVERIFY_Create(&p, tab, &moved), 0);
  EXPECT_EQ(moved, tab[0].base);
  EXPECT_EQ(memcmp(params2d.data(), (uint8_t*)moved + 140, 32), 0);
  EXPECT_EQ(memcmp(params1d.data(), (uint8_t*)moved + 192, 144), 0);

  // A pointer at a block without the tag is a fresh create with defaults.
  memset(tab[0].base, 0, 16);
  void* fresh = tab[0].base;
  ASSERT_EQ(ZRKSYMBOLVERIFY_Create(&p, tab, &fresh), 0);
  EXPECT_EQ(symverify_param_value((ZRKSYMBOLVERIFY_HANDLE*)fresh, 0xE0002), 16u);
  EXPECT_EQ(symverify_param_value((ZRKSYMBOLVERIFY_HANDLE*)fresh, 0xE0122), 3u);
}

TEST(SymverifyConfig, KeysAndRecordSizes) {
  Handle g;
  ASSERT_EQ(g.status, 0);
  // 2052 bytes is one full parameter list: a 4-byte count and 256 pairs of 8 bytes.
  uint8_t buf[2052] = {};
  ZRKSYMBOLVERIFY_PARAM_PAIR pair{0xE0001, 1};
  // Keys 1, 2, 7 and 8 need a record of one exact size (8, 2052, 40 and 88 bytes) and refuse null.
  // Keys 3 and 4 ignore both pointer and size, so even 12345 passes. Any other key tried is
  // refused by type.
  const struct {
    uint32_t key;
    const void* data;
    uint64_t size;
    int32_t want;
  } cases[] = {
      {1, &pair, 8, 0},           {1, &pair, 7, ZRK_ERR_CFG_SIZE}, {1, nullptr, 8, ZRK_ERR_NULL},
      {2, nullptr, 2052, ZRK_ERR_NULL}, {2, buf, 2051, ZRK_ERR_CFG_SIZE}, {3, nullptr, 0, 0},
      {3, buf, 12345, 0},          {4, nullptr, 0, 0},            {4, buf, 9, 0},
      {7, nullptr, 40, ZRK_ERR_NULL}, {7, buf, 40, 0},            {7, buf, 39, ZRK_ERR_CFG_SIZE},
      {8, nullptr, 88, ZRK_ERR_NULL}, {8, buf, 88, 0},            {8, buf, 40, ZRK_ERR_CFG_SIZE},
      {0, buf, 8, ZRK_ERR_CFG_TYPE},  {5, buf, 8, ZRK_ERR_CFG_TYPE}, {6, buf, 8, ZRK_ERR_CFG_TYPE},
      {9, buf, 8, ZRK_ERR_CFG_TYPE},  {0xFFFFFFFF, buf, 8, ZRK_ERR_CFG_TYPE},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ZRKSYMBOLVERIFY_Config(g.h, c.key, c.data, c.size), c.want) << "key " << c.key;
  EXPECT_EQ(ZRKSYMBOLVERIFY_Config(nullptr, 3, nullptr, 0), ZRK_ERR_NULL);
  uint8_t untagged[384] = {};
  EXPECT_EQ(ZRKSYMBOLVERIFY_Config(untagged, 3, nullptr, 0), ZRK_ERR_TAG);
}

// A row's position in kIds matters as much as its contents: the slot offset and the expected
// out-of-range status are both computed from it, so rows must stay in slot order. Both min and max
// are themselves valid values.
struct IdRow {
  uint32_t id;
  uint32_t min, max, def;
};
// The parameter table as the module documents it.
const IdRow kIds[44] = {
    {0xE0001, 0, 2, 0},       {0xE0002, 10, 26, 16},   {0xE0003, 10, 26, 16},
    {0xE0004, 1, 255, 1},     {0xE0005, 10, 100, 10},  {0xE0006, 0, 2, 2},
    {0xE0007, 10, 100000, 400}, {0xE0008, 10, 100000, 150}, {0xE0009, 0, 1, 0},
    {0xE0100, 0, 1, 1}, {0xE0101, 0, 1, 1}, {0xE0102, 0, 1, 1}, {0xE0103, 0, 1, 1},
    {0xE0104, 0, 1, 1}, {0xE0105, 0, 1, 1}, {0xE0106, 0, 1, 1}, {0xE0107, 0, 1, 1},
    {0xE0108, 0, 1, 1}, {0xE0109, 0, 100, 62}, {0xE010A, 0, 100, 50}, {0xE010B, 0, 100, 37},
    {0xE010C, 0, 100, 25}, {0xE010D, 0, 100, 15}, {0xE010E, 0, 100, 20}, {0xE010F, 0, 100, 25},
    {0xE0110, 0, 100, 30}, {0xE0111, 0, 255, 50}, {0xE0112, 0, 255, 50}, {0xE0113, 0, 255, 50},
    {0xE0114, 0, 255, 50}, {0xE0115, 0, 100, 15}, {0xE0116, 0, 100, 15}, {0xE0117, 0, 100, 15},
    {0xE0118, 0, 100, 15}, {0xE0119, 0, 100, 70}, {0xE011A, 0, 100, 60}, {0xE011B, 0, 100, 50},
    {0xE011C, 0, 100, 40}, {0xE011D, 0, 100, 70}, {0xE011E, 0, 100, 55}, {0xE011F, 0, 100, 40},
    {0xE0120, 0, 100, 20}, {0xE0121, 0, 1, 0}, {0xE0122, 1, 100, 3},
};

// The byte offset of an id's slot in the handle.
size_t SlotOffset(int index) { return index < 8 ? 140 + 4 * index : 192 + 4 * (index - 8); }

// Reads the slot straight from the handle's bytes, so the check does not depend on the module's
// own getter. Index 7 is at byte 168 and index 8 jumps to 192, where the second area begins.
uint32_t Stored(void* h, int index) {
  uint32_t v;
  memcpy(&v, (uint8_t*)h + SlotOffset(index), 4);
  return v;
}

TEST(SymverifyParams, EveryIdAtBothEndsOfItsRange) {
  Handle g;
  ASSERT_EQ(g.status, 0);
  for (int i = 0; i < 44; ++i) {
    const IdRow& r = kIds[i];
    EXPECT_EQ(Stored(g.h, i), r.def) << std::hex << r.id;
    // Each id has its own out-of-range status, counted up from the first row: 0xE0007 is row 6,
    // giving 0x1010D008.
    const int32_t range = (int32_t)(0x1010D002 + i);
    // The last try goes one below the minimum, for example 9 for 0xE0002, whose range starts at
    // 10. Where the minimum is 0 no smaller unsigned value exists, so the maximum is sent again
    // and must be accepted.
    const struct {
      uint32_t value;
      int32_t want;
    } tries[] = {{r.min, 0}, {r.max, 0}, {r.max + 1, range}, {0xFFFFFFFF, range},
                 {r.min == 0 ? r.max : r.min - 1, r.min == 0 ? 0 : range}};
    for (const auto& t : tries) {
      // Read again before each try, because accepted values stay in place: when max + 1 is
      // refused, the slot must still hold max from the try before.
      const uint32_t keep = Stored(g.h, i);
      ZRKSYMBOLVERIFY_PARAM_PAIR pair{r.id, t.value};
      EXPECT_EQ(ZRKSYMBOLVERIFY_Config(g.h, 1, &pair, 8), t.want) << std::hex << r.id << " " << t.value;
      EXPECT_EQ(Stored(g.h, i), t.want == 0 ? t.value : keep) << std::hex << r.id;
    }
  }
  // Key 3 puts every default back.
  ASSERT_EQ(ZRKSYMBOLVERIFY_Config(g.h, 3, nullptr, 0), 0);
  for (int i = 0; i < 44; ++i) EXPECT_EQ(Stored(g.h, i), kIds[i].def);
}

TEST(SymverifyParams, IdClassesFollowTheMask) {
  // Most of these are close neighbours of real ids, such as 0xE000A after 0xE0009 and 0xE0123
  // after 0xE0122, so they catch a range test that is off by one or ignores the gap between the
  // groups.
  const uint32_t unknown[] = {0, 0xE0000, 0xE000A, 0xE00FF, 0xE0123, 0xF0001};
  for (uint32_t mask = 1; mask <= 7; ++mask) {
    Handle g(256, 256, mask);
    ASSERT_EQ(g.status, 0);
    for (int i = 0; i < 44; ++i) {
      const bool two_d = i < 9;  // EdgeFeature is a 2-D id though it lives in the 1-D block
      const bool allowed = two_d ? (mask & 3) != 0 : (mask & 4) != 0;
      // The maximum is always in range, so a refusal can only come from the id's class. Mask bits
      // 1 and 2 each admit the first nine ids; bit 4 alone admits the others.
      ZRKSYMBOLVERIFY_PARAM_PAIR pair{kIds[i].id, kIds[i].max};
      EXPECT_EQ(ZRKSYMBOLVERIFY_Config(g.h, 1, &pair, 8),
                allowed ? 0 : (two_d ? ZRK_ERR_GRADE_2D_ID : ZRK_ERR_GRADE_1D_ID))
          << "mask " << mask << std::hex << " id " << kIds[i].id;
    }
    for (uint32_t id : unknown) {
      ZRKSYMBOLVERIFY_PARAM_PAIR pair{id, 1};
      EXPECT_EQ(ZRKSYMBOLVERIFY_Config(g.h, 1, &pair, 8), ZRK_ERR_PARAM_ID) << std::hex << id;
    }
  }
}

TEST(SymverifyParams, ListsAreAllOrNothing) {
  Handle g;
  ASSERT_EQ(g.status, 0);
  ZRKSYMBOLVERIFY_PARAM_LIST list{};
  // 257 is one more than the list has room for. The count is refused before any pair matters, as
  // all pairs are still zero here.
  for (int32_t count : {0, -1, 257}) {
    list.count = count;
    EXPECT_EQ(ZRKSYMBOLVERIFY_Config(g.h, 2, &list, sizeof(list)), ZRK_ERR_LIST_COUNT) << count;
  }
  // A valid first pair and an unknown id: nothing stored.
  list.count = 2;
  list.pair[0] = {0xE0002, 20};
  list.pair[1] = {0xE0123, 1};
  EXPECT_EQ(ZRKSYMBOLVERIFY_Config(g.h, 2, &list, sizeof(list)), ZRK_ERR_PARAM_ID);
  EXPECT_EQ(Stored(g.h, 1), 16u);
  // This time the second id is known but its value is one too high, so the list fails with that
  // id's own range status, and the valid 20 ahead of it must again leave no trace.
  list.pair[1] = {0xE0007, 100001};
  EXPECT_EQ(ZRKSYMBOLVERIFY_Config(g.h, 2, &list, sizeof(list)), 0x1010D008);
  EXPECT_EQ(Stored(g.h, 1), 16u);
  // A later pair for the same id wins.
  list.count = 3;
  list.pair[0] = {0xE010D, 5};
  list.pair[1] = {0xE0002, 12};
  list.pair[2] = {0xE010D, 9};
  ASSERT_EQ(ZRKSYMBOLVERIFY_Config(g.h, 2, &list, sizeof(list)), 0);
  // Index 22 is 0xE010D: the 0xE01xx ids start at index 9, and 9 + 13 = 22.
  EXPECT_EQ(Stored(g.h, 22), 9u);
  EXPECT_EQ(Stored(g.h, 1), 12u);
  // All 44 in one list, in id order, as the module sends them.
  list.count = 44;
  for (int i = 0; i < 44; ++i) list.pair[i] = {kIds[i].id, kIds[i].min};
  ASSERT_EQ(ZRKSYMBOLVERIFY_Config(g.h, 2, &list, sizeof(list)), 0);
  for (int i = 0; i < 44; ++i) EXPECT_EQ(Stored(g.h, i), kIds[i].min);
}

TEST(SymverifyProcess, ChecksInOrder) {
  // Mask 1 enables only key 1. Keys 2 and 3 therefore exist but are switched off and get the
  // generic error, while 0 and 4 are no keys at all and get the key error.
  Handle d(256, 256, 1);
  ASSERT_EQ(d.status, 0);
  ZRKSYMBOLVERIFY_PROC_IN in{};
  ZRKSYMBOLVERIFY_PROC_OUT out{};
  EXPECT_EQ(ZRKSYMBOLVERIFY_Process(nullptr, 1, &in, 32, &out, 16), ZRK_ERR_NULL);
  EXPECT_EQ(ZRKSYMBOLVERIFY_Process(d.h, 1, nullptr, 32, &out, 16), ZRK_ERR_NULL);
  EXPECT_EQ(ZRKSYMBOLVERIFY_Process(d.h, 1, &in, 32, nullptr, 16), ZRK_ERR_NULL);
  uint8_t untagged[384] = {};
  EXPECT_EQ(ZRKSYMBOLVERIFY_Process(untagged, 1, &in, 32, &out, 16), ZRK_ERR_TAG);
  EXPECT_EQ(ZRKSYMBOLVERIFY_Process(d.h, 0, &in, 32, &out, 16), ZRK_ERR_KEY);
  EXPECT_EQ(ZRKSYMBOLVERIFY_Process(d.h, 4, &in, 32, &out, 16), ZRK_ERR_KEY);
  // Procedure not enabled: the records are not looked at (sizes are wrong here).
  EXPECT_EQ(ZRKSYMBOLVERIFY_Process(d.h, 2, &in, 1, &out, 1), ZRK_ERR_GENERIC);
  EXPECT_EQ(ZRKSYMBOLVERIFY_Process(d.h, 3, &in, 1, &out, 1), ZRK_ERR_GENERIC);
}

// A procedure whose row is not built answers "key not supported" and writes
// nothing; every key's row is emptied in turn and put back.
TEST(SymverifyProcess, UnbuiltProceduresAnswerKeyNotSupported) {
  Handle g(256, 256, 7);
  ASSERT_EQ(g.status, 0);
  // These are the rows that process itself looks up, shared by all handles, so a change made here
  // affects every later call until it is undone.
  ZRKSYMBOLVERIFY_PROC_ROW* rows = symverify_proc_rows();
  for (uint32_t key = 1; key <= 3; ++key) {
    const ZRKSYMBOLVERIFY_PROC_ROW saved = rows[key - 1];
    rows[key - 1].drive = nullptr;
    ZRKSYMBOLVERIFY_PROC_IN in{};
    // The count of -7 is a marker: if it is still there after the refused call, the output record
    // was not written.
    ZRKSYMBOLVERIFY_PROC_OUT out{nullptr, -7, 0};
    // The expected output size depends on the key, 56 bytes for key 3 and 16 for the others.
    // Passing the right one leaves the emptied row as the reason for the refusal.
    const int32_t st = ZRKSYMBOLVERIFY_Process(g.h, key, &in, 32, &out, key == 3 ? 56 : 16);
    // The row goes back before the results are checked, and the second call below needs it in
    // place.
    rows[key - 1] = saved;
    EXPECT_EQ(st, ZRK_ERR_KEY) << key;
    EXPECT_EQ(out.count, -7) << key;
    // Built again, the same call gets past the key check to the records.
    EXPECT_NE(ZRKSYMBOLVERIFY_Process(g.h, key, &in, 32, &out, key == 3 ? 56 : 16), ZRK_ERR_KEY)
        << key;
  }
}

}  // namespace
