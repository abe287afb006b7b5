// CPU build: model and instance memory on the scripted engine: the sizes
// asked for, loads and creates in blocks of exactly those sizes, the
// refusals, and release of every engine object.
#include <gtest/gtest.h>

#include "scripted_znann.h"
#include "textrec/cpu/ocr_reg_cpu.h"
#include "textrec_rig.h"

namespace textrec_test {
namespace {

constexpr int32_t kCtc = OCR_REG_KIND_CTC;

class CpuMemory : public ::testing::Test {
 protected:
  void SetUp() override { znann_reset(); }
  void TearDown() override {
    for (const std::string& f : znann_script().faults) ADD_FAILURE() << f;
  }
  OCR_REG_MEM_TAB tabs[8] = {};
  Blocks blocks;
};

int32_t load(const Package& p, OCR_REG_MEM_TAB* tabs, Blocks* blocks, OCR_REG_MODEL_HANDLE** m) {
  const int32_t st = OCR_REG_Get_ModelSize(&p.rec, tabs);
  if (st != 1) return st;
  blocks->grant(tabs, 8);
  return OCR_REG_Load_Model(&p.rec, tabs, m);
}

TEST_F(CpuMemory, ModelTablesByEntryCount) {
  // Host entries 4096 and 640 per engine model; one device entry of 200.
  znann_script().model_entries.push_back({200, ZNANN_SPACE_DEVICE});
  struct Case {
    int32_t count;
    uint64_t table0;
  } cases[] = {{1, 1920}, {6, 10752}, {7, 12544}, {16, 28672}};
  // 16 entries: the formula gives round128(1408) + 128 + 26624 = 28160, but
  // each entry carves 1792 bytes.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    Package p(c.count, kCtc);
    ASSERT_EQ(OCR_REG_Get_ModelSize(&p.rec, tabs), 1);
    EXPECT_EQ(tabs[0].size, c.table0);
    EXPECT_EQ(tabs[1].size, (4096u + 640u) * (uint64_t)c.count);
    EXPECT_EQ(tabs[2].size, 256u * (uint64_t)c.count);
    EXPECT_EQ(tabs[2].kind, 1u);
    for (int k = 0; k < 8; ++k) EXPECT_EQ(tabs[k].alignment, 128u);
    // Every entry loads in blocks of exactly these sizes.
    Blocks b;
    b.grant(tabs, 8);
    OCR_REG_MODEL_HANDLE* m = nullptr;
    ASSERT_EQ(OCR_REG_Load_Model(&p.rec, tabs, &m), 1);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->decode_kind, kCtc);
    EXPECT_EQ(znann_script().model_creates, c.count);
    EXPECT_EQ(znann_script().model_sizes.back(), 60u);  // the engine model follows the kind word
    // Release ends every entry's engine model, once.
    ASSERT_EQ(OCR_REG_ReleaseModel(m), 1);
    EXPECT_EQ(znann_script().model_releases, c.count);
    ASSERT_EQ(OCR_REG_ReleaseModel(m), 1);
    EXPECT_EQ(znann_script().model_releases, c.count);
    znann_script().model_creates = znann_script().model_releases = 0;
  }
}

TEST_F(CpuMemory, PackageRefusals) {
  struct Case {
    const char* what;
    void (*edit)(Package&);
    int32_t size_status, load_status;
  } cases[] = {
      {"count 0", [](Package& p) { p.rec.count = 0; }, OCR_REG_E_COUNT, OCR_REG_E_ENTRY},
      {"count 17", [](Package& p) { p.rec.count = 17; }, OCR_REG_E_COUNT, OCR_REG_E_ENTRY},
      {"no data", [](Package& p) { p.rec.entries[1].data = nullptr; }, OCR_REG_E_NO_MODEL,
       OCR_REG_E_ENTRY},
      {"size 0", [](Package& p) { p.rec.entries[1].size = 0; }, OCR_REG_E_COUNT, OCR_REG_E_ENTRY},
      {"size all ones", [](Package& p) { p.rec.entries[0].size = 0xFFFFFFFFu; }, OCR_REG_E_COUNT,
       OCR_REG_E_ENTRY},
      {"size 4", [](Package& p) { p.rec.entries[1].size = 4; }, OCR_REG_E_COUNT, OCR_REG_E_COUNT},
      {"type 33", [](Package& p) { p.rec.entries[1].type = 33; }, OCR_REG_E_ENTRY,
       OCR_REG_E_ENTRY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    znann_reset();
    Package good(2, kCtc);
    ASSERT_EQ(OCR_REG_Get_ModelSize(&good.rec, tabs), 1);
    Blocks b;
    b.grant(tabs, 8);
    Package p(2, kCtc);
    c.edit(p);
    OCR_REG_MEM_TAB probe[8] = {};
    EXPECT_EQ(OCR_REG_Get_ModelSize(&p.rec, probe), c.size_status);
    OCR_REG_MODEL_HANDLE* m = nullptr;
    EXPECT_EQ(OCR_REG_Load_Model(&p.rec, tabs, &m), c.load_status);
    EXPECT_EQ(m, nullptr);
    // What a failed load made is ended again.
    EXPECT_EQ(znann_script().model_creates, znann_script().model_releases);
  }
  Package p(1, kCtc);
  OCR_REG_MODEL_HANDLE* m = nullptr;
  EXPECT_EQ(OCR_REG_Get_ModelSize(nullptr, tabs), OCR_REG_E_NO_MODEL);
  EXPECT_EQ(OCR_REG_Get_ModelSize(&p.rec, nullptr), OCR_REG_E_NO_TABLES);
  EXPECT_EQ(OCR_REG_Load_Model(nullptr, tabs, &m), OCR_REG_E_NO_MODEL);
  EXPECT_EQ(OCR_REG_Load_Model(&p.rec, nullptr, &m), OCR_REG_E_NO_TABLES);
  EXPECT_EQ(OCR_REG_Load_Model(&p.rec, tabs, nullptr), OCR_REG_E_NULL);
  EXPECT_EQ(OCR_REG_ReleaseModel(nullptr), OCR_REG_E_NULL);
}

TEST_F(CpuMemory, OnlyCtcModelsLoadAndFailedLoadsEndTheirEngineModels) {
  for (int32_t kind : {0, 1, 3, 63}) {
    SCOPED_TRACE(kind);
    znann_reset();
    Package p(3, kind);
    Blocks b;
    OCR_REG_MODEL_HANDLE* m = nullptr;
    EXPECT_EQ(load(p, tabs, &b, &m), OCR_REG_E_KIND);
    EXPECT_EQ(m, nullptr);
    EXPECT_EQ(znann_script().model_creates, 3);
    EXPECT_EQ(znann_script().model_releases, 3);
  }
}

TEST_F(CpuMemory, LoadRefusesTablesWithoutAlignedBases) {
  Package p(1, kCtc);
  ASSERT_EQ(OCR_REG_Get_ModelSize(&p.rec, tabs), 1);
  blocks.grant(tabs, 8);
  OCR_REG_MODEL_HANDLE* m = nullptr;
  OCR_REG_MEM_TAB t[8];
  memcpy(t, tabs, sizeof(t));
  t[1].base = static_cast<uint8_t*>(t[1].base) + 64;
  EXPECT_EQ(OCR_REG_Load_Model(&p.rec, t, &m), OCR_REG_E_NULL);
  memcpy(t, tabs, sizeof(t));
  t[0].base = nullptr;
  EXPECT_EQ(OCR_REG_Load_Model(&p.rec, t, &m), OCR_REG_E_NULL);
  // One block too small for its pieces.
  Blocks small;
  memcpy(t, tabs, sizeof(t));
  small.grant(t, 8, 0, 256);  // 128 bytes of slack behind the pieces
  EXPECT_EQ(OCR_REG_Load_Model(&p.rec, t, &m), OCR_REG_E_NO_FIT);
  memcpy(t, tabs, sizeof(t));
  small.grant(t, 8, 1, 128);
  EXPECT_EQ(OCR_REG_Load_Model(&p.rec, t, &m), OCR_REG_E_ENGINE_FIT);
  EXPECT_EQ(m, nullptr);
}

TEST_F(CpuMemory, InstanceTablesCountTheEngineHostMemoryTwice) {
  Package p(1, kCtc);
  OCR_REG_MODEL_HANDLE* m = nullptr;
  ASSERT_EQ(load(p, tabs, &blocks, &m), 1);
  struct Case {
    std::vector<ScriptEntry> entries;
    uint64_t e, d;
  } cases[] = {
      {{}, 0, 0},
      {{{8192, ZNANN_SPACE_HOST}, {300, ZNANN_SPACE_HOST}}, 8192 + 384, 0},
      {{{1, ZNANN_SPACE_HOST}, {130, ZNANN_SPACE_DEVICE}, {5, ZNANN_SPACE_DEVICE}}, 128, 384},
  };
  for (const Case& c : cases) {
    znann_script().instance_entries = c.entries;
    OCR_REG_CREATE_PARAM cp{};
    cp.model = m;
    OCR_REG_MEM_TAB it[8] = {};
    ASSERT_EQ(OCR_REG_GetMemSize(&cp, it), 1);
    EXPECT_EQ(it[0].size, 72320u);
    EXPECT_EQ(it[1].size, 6318592u + 2 * c.e);
    EXPECT_EQ(it[2].size, c.d);
    EXPECT_EQ(it[2].kind, c.d > 0 ? 1u : 0u);
    // Blocks of exactly these sizes hold the instance.
    Blocks ib;
    ib.grant(it, 8);
    OCR_REG_HANDLE* h = nullptr;
    ASSERT_EQ(OCR_REG_Create(&cp, it, &h), 1);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(static_cast<void*>(h), it[0].base);
    ASSERT_EQ(OCR_REG_Release(h), 1);
  }
  EXPECT_EQ(znann_script().creates, 3);
  EXPECT_EQ(znann_script().releases, 3);
}

TEST_F(CpuMemory, CreateRefusals) {
  Package p(1, kCtc);
  OCR_REG_MODEL_HANDLE* m = nullptr;
  ASSERT_EQ(load(p, tabs, &blocks, &m), 1);
  OCR_REG_CREATE_PARAM cp{};
  cp.model = m;
  cp.first_word = 77;
  OCR_REG_MEM_TAB it[8] = {};
  ASSERT_EQ(OCR_REG_GetMemSize(&cp, it), 1);
  Blocks ib;
  ib.grant(it, 8);
  struct Case {
    const char* what;
    int table;
    int64_t shift;  // added to the base; -1 clears it
    int32_t status;
  } cases[] = {
      {"table 0 without base", 0, -1, OCR_REG_E_NO_BASE},
      {"table 1 without base", 1, -1, OCR_REG_E_NO_BASE},
      {"table 0 at 64", 0, 64, OCR_REG_E_ALIGN},
      {"table 1 at 64", 1, 64, OCR_REG_E_ALIGN},
      {"table 2 at 64", 2, 64, OCR_REG_E_ALIGN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OCR_REG_MEM_TAB t[8];
    memcpy(t, it, sizeof(t));
    t[c.table].base = c.shift < 0 ? nullptr : static_cast<uint8_t*>(t[c.table].base) + c.shift;
    if (c.table == 2 && c.shift >= 0) t[2].base = reinterpret_cast<void*>((uintptr_t)0x1040);
    OCR_REG_HANDLE* h = nullptr;
    EXPECT_EQ(OCR_REG_Create(&cp, t, &h), c.status);
    EXPECT_EQ(h, nullptr);
  }
  // Table 0 holds 71936 bytes of pieces in 72320; table 1 the work area
  // (6316032), the engine's 8576 and the reserve (2056) in 6335744.
  struct Short {
    int table;
    uint64_t by;
    int32_t status;
  } shorts[] = {{0, 512, OCR_REG_E_NO_FIT},
                {1, 19840, OCR_REG_E_NO_FIT},
                {1, 11264, OCR_REG_E_NULL},
                {1, 9088, OCR_REG_E_NO_FIT}};
  for (const Short& c : shorts) {
    SCOPED_TRACE(c.by);
    const int32_t releases = znann_script().releases;
    OCR_REG_MEM_TAB t[8];
    memcpy(t, it, sizeof(t));
    Blocks small;
    small.grant(t, 8, c.table, c.by);
    OCR_REG_HANDLE* h = nullptr;
    EXPECT_EQ(OCR_REG_Create(&cp, t, &h), c.status);
    EXPECT_EQ(h, nullptr);
    // An engine instance made before the reserve failed is ended again.
    EXPECT_EQ(znann_script().creates - znann_script().releases, 0) << releases;
  }
  OCR_REG_HANDLE* h = nullptr;
  OCR_REG_CREATE_PARAM none{};
  EXPECT_EQ(OCR_REG_GetMemSize(nullptr, it), OCR_REG_E_NULL);
  EXPECT_EQ(OCR_REG_GetMemSize(&cp, nullptr), OCR_REG_E_NULL);
  EXPECT_EQ(OCR_REG_GetMemSize(&none, it), OCR_REG_E_NO_MODEL);
  EXPECT_EQ(OCR_REG_Create(nullptr, it, &h), OCR_REG_E_NULL);
  EXPECT_EQ(OCR_REG_Create(&none, it, &h), OCR_REG_E_NULL);
  EXPECT_EQ(OCR_REG_Release(nullptr), OCR_REG_E_NULL);
  // The good tables still create; the list keeps the first word and model.
  ASSERT_EQ(OCR_REG_Create(&cp, it, &h), 1);
  EXPECT_EQ(h->net->list->count, 1);
  EXPECT_EQ(h->net->list->first_word, 77);
  EXPECT_EQ(h->net->list->models[0], m);
  EXPECT_EQ(OCR_REG_Release(h), 1);
  EXPECT_EQ(OCR_REG_ReleaseModel(m), 1);
}

TEST_F(CpuMemory, ModelInfoVariants) {
  struct Case {
    int32_t kind;
    uint32_t bytes;  // data size = 4 + bytes
    int32_t variant;
  } cases[] = {{2, 39845888 - 4, 1}, {2, 39845888 - 3, 0}, {1, 39845888 + 100, 2}, {1, 8, 2},
               {3, 8, 0},           {0, 8, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    Package p(1, c.kind, 8);
    p.rec.entries[0].size = 4 + c.bytes;  // the size word alone decides
    OCR_REG_MODEL_INFO info;
    memset(&info, 0xEE, sizeof(info));
    ASSERT_EQ(OCR_REG_GetModelInfo(&p.rec, &info, 112), 1);
    EXPECT_EQ(info.variant, c.variant);
    EXPECT_STREQ(info.tag, "ZRK5OCR");
    EXPECT_EQ(info.size, 112u);
    EXPECT_EQ(info.zero, 0u);
    uint32_t bits[4];
    memcpy(bits, &info.scale, 16);
    EXPECT_EQ(bits[0], 0x3C000000u);
    EXPECT_EQ(bits[1], 0x42CDF5D0u);
    EXPECT_EQ(bits[2], 0x42E7E49Cu);
    EXPECT_EQ(bits[3], 0x42F58B1Cu);
    EXPECT_EQ(info.width, 256);
    EXPECT_EQ(info.height, 32);
    EXPECT_EQ(info.one, 1);
    for (uint8_t b : info.reserved) ASSERT_EQ(b, 0);
  }
  Package p(1, 2);
  OCR_REG_MODEL_INFO info;
  memset(&info, 0xEE, sizeof(info));
  for (int32_t size : {111, 113, 0})
    EXPECT_EQ(OCR_REG_GetModelInfo(&p.rec, &info, size), OCR_REG_E_INFO_ARGS);
  EXPECT_EQ(OCR_REG_GetModelInfo(nullptr, &info, 112), OCR_REG_E_INFO_ARGS);
  EXPECT_EQ(OCR_REG_GetModelInfo(&p.rec, nullptr, 112), OCR_REG_E_INFO_ARGS);
  p.rec.entries[0].data = nullptr;
  EXPECT_EQ(OCR_REG_GetModelInfo(&p.rec, &info, 112), OCR_REG_E_INFO_ARGS);
  for (size_t i = 0; i < sizeof(info); ++i)
    ASSERT_EQ(reinterpret_cast<uint8_t*>(&info)[i], 0xEE) << i;
  EXPECT_EQ(OCR_REG_GetVersion(), 0x18402973u);
  EXPECT_EQ(OCR_REG_GetPosMemSize(), 31772);
}

}  // namespace
}  // namespace textrec_test
