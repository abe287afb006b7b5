// The shared model-record slots and the defaults column of the type list.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "libcnn/layers/layer_defaults.h"
#include "libcnn/net/cnn_registry.h"

namespace {

struct probe_model {
  int32_t parsed;
  int32_t finished;
  int32_t bytes[6];
};

int g_parses = 0;

// Parses "ok" and refuses anything else; its need and its finish mark what ran.
struct probe_record
    : cnn_defaults::Record<probe_model, 256, cnn_defaults::kNeedHyper, cnn_defaults::kNeedDesc> {
  static constexpr bool kSizeParses = true;
  static int32_t parse(const cnn_defaults::ModelArgs& a, probe_model* m) {
    ++g_parses;
    if (std::strcmp(a.hyper, "ok") != 0) return CNN_STATUS_MODEL_ERR;
    m->parsed = 7;
    return CNN_STATUS_OK;
  }
  static int32_t needs(const probe_model& m, const cnn_defaults::ModelArgs& /*a*/, mem_tab* tab) {
    CNN_BASE_set_mem_tab(&tab[2], 128u * (uint64_t)m.parsed, CNN_ALIGN, 1, CNN_MEM_LOC_DEVICE);
    return CNN_STATUS_OK;
  }
  static int32_t finish(probe_model* m, const cnn_defaults::ModelArgs& /*a*/,
                        cnn_allocator* /*alloc*/) {
    m->finished = 1;
    return CNN_STATUS_OK;
  }
};

// The same record when the size query does not read the text.
struct quiet_probe_record : probe_record {
  static constexpr bool kSizeParses = false;
};

struct Arena {
  alignas(128) uint8_t mem[1024];
  cnn_allocator alloc[3];
  explicit Arena(uint64_t host_bytes = sizeof(mem)) {
    std::memset(mem, 0xAB, sizeof(mem));
    const uint64_t b = reinterpret_cast<uint64_t>(mem);
    alloc[0] = {b, b + host_bytes, b};
    alloc[1] = alloc[2] = {0, 0, 0};
  }
};

void fill_tabs(mem_tab* tab) {
  for (int i = 0; i < CNN_MEM_TAB_NUM; ++i) CNN_BASE_set_mem_tab(&tab[i], 999, 4, 2, 1);
}

TEST(LayerDefaults, RecordSizeChecksParsesAndAsksOneBlock) {
  cnn_layer_desc desc;
  std::memset(&desc, 0, sizeof(desc));
  struct Case {
    const char* hyper;
    cnn_layer_desc* desc;
    bool with_tab;
    int32_t status;
    uint64_t tab0, tab2;  // asked sizes after the call
  };
  const Case cases[] = {
      {"ok", &desc, true, CNN_STATUS_OK, 256, 128 * 7},
      {"ok", &desc, false, CNN_STATUS_NULL_PTR, 999, 999},
      {"ok", nullptr, true, CNN_STATUS_NULL_PTR, 999, 999},  // the size query needs desc
      {"bad", &desc, true, CNN_STATUS_MODEL_ERR, 0, 0},      // cleared, then refused
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.hyper) + (c.desc ? " desc" : " no desc") +
                 (c.with_tab ? " tab" : " no tab"));
    mem_tab tab[CNN_MEM_TAB_NUM];
    fill_tabs(tab);
    EXPECT_EQ(cnn_defaults::record_size<probe_record>(c.hyper, nullptr, c.desc,
                                                      c.with_tab ? tab : nullptr),
              c.status);
    EXPECT_EQ(tab[0].size, c.tab0);
    EXPECT_EQ(tab[1].size, c.status == CNN_STATUS_NULL_PTR ? 999u : 0u);
    EXPECT_EQ(tab[2].size, c.tab2);
    if (c.status == CNN_STATUS_OK) {
      EXPECT_EQ(tab[0].alignment, (uint32_t)CNN_ALIGN);
      EXPECT_EQ(tab[0].location, (uint32_t)CNN_MEM_LOC_HOST);
    }
  }
  // Without kSizeParses the text is not read and the needs see a zeroed record.
  mem_tab tab[CNN_MEM_TAB_NUM];
  fill_tabs(tab);
  g_parses = 0;
  EXPECT_EQ(cnn_defaults::record_size<quiet_probe_record>("bad", nullptr, &desc, tab),
            CNN_STATUS_OK);
  EXPECT_EQ(g_parses, 0);
  EXPECT_EQ(tab[0].size, 256u);
  EXPECT_EQ(tab[2].size, 0u);
}

TEST(LayerDefaults, RecordCarveTakesTheAskedBlockOrNothing) {
  cnn_layer_desc desc;
  std::memset(&desc, 0, sizeof(desc));
  struct Case {
    const char* hyper;
    cnn_layer_desc* desc;  // creation does not need it
    uint64_t host_bytes;
    bool with_alloc, with_slot;
    int32_t status;
  };
  const Case cases[] = {
      {"ok", &desc, 1024, true, true, CNN_STATUS_OK},
      {"ok", nullptr, 1024, true, true, CNN_STATUS_OK},
      {nullptr, &desc, 1024, true, true, CNN_STATUS_NULL_PTR},
      {"ok", &desc, 1024, false, true, CNN_STATUS_NULL_PTR},
      {"ok", &desc, 1024, true, false, CNN_STATUS_NULL_PTR},
      {"ok", &desc, 255, true, true, CNN_STATUS_MEM_FAIL},
      {"bad", &desc, 1024, true, true, CNN_STATUS_MODEL_ERR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.hyper ? c.hyper : "null") + " " + std::to_string(c.host_bytes) +
                 (c.with_alloc ? "" : " no alloc") + (c.with_slot ? "" : " no slot"));
    Arena a(c.host_bytes);
    void* sentinel = &a;
    void* model = sentinel;
    EXPECT_EQ(cnn_defaults::record_carve<probe_record>(c.hyper, nullptr, c.desc,
                                                       c.with_alloc ? a.alloc : nullptr,
                                                       c.with_slot ? &model : nullptr),
              c.status);
    if (c.status != CNN_STATUS_OK) {
      EXPECT_EQ(model, sentinel);
      continue;
    }
    ASSERT_EQ(model, a.mem);
    EXPECT_EQ(a.alloc[0].cursor - a.alloc[0].base, 256u);  // the block table 0 asks for
    const auto* m = static_cast<const probe_model*>(model);
    EXPECT_EQ(m->parsed, 7);
    EXPECT_EQ(m->finished, 1);
    for (int i = (int)sizeof(probe_model); i < 256; ++i) ASSERT_EQ(a.mem[i], 0) << i;
  }
}

// Every registry entry has its row, and a row that names a model default
// refuses a missing output before it reads anything.
TEST(LayerDefaults, RowsNamingTheModelDefaultsRefuseMissingOutputs) {
  const cnn_layer_registry* reg = cnn_get_layer_registry();
  const auto& rows = cnn_defaults::rows::kRows;
  ASSERT_EQ(reg->count, (int32_t)(sizeof(rows) / sizeof(rows[0])));
  cnn_layer_desc desc;
  std::memset(&desc, 0, sizeof(desc));
  int sized = 0, carved = 0;
  for (int32_t i = 0; i < reg->count; ++i) {
    const cnn_layer_reg& r = reg->regs[i];
    SCOPED_TRACE(std::string(r.name) + " " + rows[i].prefix);
    std::snprintf(desc.type, sizeof(desc.type), "%s", r.name);
    if (rows[i].defaults & cnn_defaults::row_words::size) {
      EXPECT_EQ(r.get_model_memsize("x:1", nullptr, &desc, nullptr), CNN_STATUS_NULL_PTR);
      ++sized;
    }
    if (rows[i].defaults & cnn_defaults::row_words::carve) {
      void* model = &desc;
      EXPECT_EQ(r.init_model("x:1", nullptr, &desc, nullptr, &model), CNN_STATUS_NULL_PTR);
      EXPECT_EQ(model, &desc);
      Arena a;
      EXPECT_EQ(r.init_model("x:1", nullptr, &desc, a.alloc, nullptr), CNN_STATUS_NULL_PTR);
      EXPECT_EQ(a.alloc[0].cursor, a.alloc[0].base);
      ++carved;
    }
  }
  EXPECT_GT(sized, 40);
  EXPECT_GT(carved, 40);
}

}  // namespace
