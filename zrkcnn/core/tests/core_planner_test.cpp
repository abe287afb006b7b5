// Free list and scratch planner: chunk reuse, reservations that must hold,
// and agreement of the size query with the build.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "testkit/zrkcnn_test_util.h"

namespace {

using core_test::Blocks;
using core_test::layer;
using zrk_test::LayerSpec;
using zrk_test::ModelWriter;

std::vector<std::pair<uint64_t, uint64_t>> chunks_of(const ZRKCNN_FREE_LIST& l) {
  std::vector<std::pair<uint64_t, uint64_t>> v;
  for (int32_t i = 0; i < l.count; ++i) v.emplace_back(l.chunks[i].offset, l.chunks[i].size);
  return v;
}
using Chunks = std::vector<std::pair<uint64_t, uint64_t>>;

TEST(CoreFreeList, FirstFitShrinksFromTheFrontAndDropsEmptyChunks) {
  ZRKCNN_FREE_LIST l;
  zrkcnn_freelist_init(&l, 1000);
  ZRKCNN_CHUNK a = zrkcnn_freelist_alloc(&l, 300);
  EXPECT_EQ(a.offset, 0u);
  EXPECT_EQ(a.size, 300u);
  ZRKCNN_CHUNK b = zrkcnn_freelist_alloc(&l, 700);
  EXPECT_EQ(b.offset, 300u);
  EXPECT_EQ(l.count, 0);
  ZRKCNN_CHUNK none = zrkcnn_freelist_alloc(&l, 1);
  EXPECT_EQ(none.offset, 0u);
  EXPECT_EQ(none.size, 0u);
  EXPECT_EQ(zrkcnn_freelist_top(&l), 0u);

  // Frees: new chunk, growing downwards, growing upwards and swallowing.
  ASSERT_EQ(zrkcnn_freelist_free(&l, 600, 100), 0);
  EXPECT_EQ(chunks_of(l), (Chunks{{600, 100}}));
  ASSERT_EQ(zrkcnn_freelist_free(&l, 100, 100), 0);
  EXPECT_EQ(chunks_of(l), (Chunks{{100, 100}, {600, 100}}));
  ASSERT_EQ(zrkcnn_freelist_free(&l, 500, 100), 0);  // touches 600 from below
  EXPECT_EQ(chunks_of(l), (Chunks{{100, 100}, {500, 200}}));
  ASSERT_EQ(zrkcnn_freelist_free(&l, 200, 300), 0);  // ends the first, touches the second
  EXPECT_EQ(chunks_of(l), (Chunks{{100, 600}}));
  ASSERT_EQ(zrkcnn_freelist_free(&l, 5, 0), 0);  // size 0: nothing
  EXPECT_EQ(chunks_of(l), (Chunks{{100, 600}}));
  EXPECT_EQ(zrkcnn_freelist_top(&l), 100u);

  // First fit in offset order, not best fit.
  ASSERT_EQ(zrkcnn_freelist_free(&l, 900, 50), 0);
  ZRKCNN_CHUNK c = zrkcnn_freelist_alloc(&l, 40);
  EXPECT_EQ(c.offset, 100u);
  EXPECT_EQ(zrkcnn_freelist_top(&l), 900u);
}

TEST(CoreFreeList, FullListRefusesANewChunk) {
  ZRKCNN_FREE_LIST l;
  zrkcnn_freelist_init(&l, 0);
  EXPECT_EQ(l.count, 0);
  for (int32_t i = 0; i < ZRKCNN_FREE_LIST_CAPACITY; ++i) {
    ASSERT_EQ(zrkcnn_freelist_free(&l, (uint64_t)i * 10, 5), 0);
  }
  EXPECT_EQ(zrkcnn_freelist_free(&l, 100000, 5), ZRKCNN_ERR_POOL);
  EXPECT_EQ(zrkcnn_freelist_free(&l, 5, 5), 0);  // merging still works
  EXPECT_EQ(l.count, ZRKCNN_FREE_LIST_CAPACITY - 1);
}

// ---- planner over layers with known needs -----------------------------------

// Test layer slots: the need of each layer (by id) and where each layer's
// chunk started in the scratch block.
std::map<int32_t, uint64_t> g_need;
std::map<int32_t, uint8_t*> g_chunk_base;
std::map<int32_t, uint8_t*> g_chunk_end;

int32_t fake_layer_mem_size(ZRKCNN_LAYER* layer, ZRK_MEM_TAB* needs) {
  needs[0].size = 128;
  needs[1].size = g_need[layer->id];  // the CPU build plans need 1
  return 0;
}
int32_t fake_layer_create(ZRKCNN_LAYER* layer, ZRKCNN_POOL* pools, void** data) {
  g_chunk_base[layer->id] = pools[1].cursor;
  g_chunk_end[layer->id] = pools[1].end;
  if (!zrkcnn_pool_alloc(&pools[0], 128, 128, 1)) return ZRKCNN_ERR_POOL;
  const uint64_t need = g_need[layer->id];
  void* chunk = zrkcnn_pool_alloc(&pools[1], need, 128, 0);
  if (need && !chunk) return ZRKCNN_ERR_POOL;
  if (need) memset(chunk, layer->id, need);  // the guard page catches a chunk past the block
  *data = chunk;
  return 0;
}
int32_t fake_ok(void*, ZRKCNN_LAYER*) { return 0; }

struct Planned {
  std::unique_ptr<ZRKCNN_MODEL> model = std::make_unique<ZRKCNN_MODEL>();
  std::unique_ptr<zrk_test::GuardBuffer> section;
  ZRKCNN_NET_SUMS sums{};
};

// Parses the graph, then gives every layer the test slots.
void prepare(Planned* p, const std::vector<LayerSpec>& layers, const std::vector<uint64_t>& needs) {
  ModelWriter w;
  for (const LayerSpec& l : layers) w.layer(l);
  const zrk_test::Bytes s = w.layer_bytes();
  p->section = std::make_unique<zrk_test::GuardBuffer>(s.size());
  memcpy(p->section->data(), s.data(), s.size());
  ZRKCNN_MODEL* m = p->model.get();
  ASSERT_EQ(zrkcnn_parse_layer_graph(m, p->section->data(), s.size()), 0);
  m->header.input_count = 1;
  m->header.inputs[0] = ZRKCNN_SHAPE4{1, 1, 1, 1};
  m->header.scale = 1.0f;
  memcpy(m->tag, ZRKCNN_MODEL_TAG, sizeof(ZRKCNN_MODEL_TAG));  // a live model for the entry points
  g_need.clear();
  for (int32_t i = 0; i < m->layer_count; ++i) {
    ZRKCNN_LAYER_DESC& d = m->layers[i];
    d.layer_mem_size = fake_layer_mem_size;
    d.layer_create = fake_layer_create;
    d.forward = fake_ok;
    d.reshape = fake_ok;
    g_need[d.id] = needs[i];
  }
}

// Offsets of each layer's chunk from a build into blocks of the measured
// sizes (entry 1 shrunk by `shrink`); status of the build.
int32_t build(Planned* p, const std::vector<ZRKCNN_OUTPUT_REQ>& outputs,
              std::vector<int64_t>* offsets, uint64_t shrink = 0) {
  ZRKCNN_CREATE_PARAM param = core_test::create_param(p->model.get(), outputs);
  ZRK_MEM_TAB tab[8];
  EXPECT_EQ(ZRKCNN_GetMemSize(&param, tab), 0);
  p->sums.host1 = tab[1].size;
  Blocks blocks;
  blocks.grant(tab, 1, shrink);
  g_chunk_base.clear();
  ZRKCNN_NET* net = nullptr;
  const int32_t s = ZRKCNN_Create(&param, tab, &net);
  offsets->clear();
  for (int32_t id = 1; id <= p->model->layer_count; ++id) {
    if (!g_chunk_base.count(id)) break;
    uint8_t* base = static_cast<uint8_t*>(tab[1].base);
    offsets->push_back(g_chunk_base[id] ? g_chunk_base[id] - base : -1);
    if (shrink == 0) {  // each layer sees exactly its chunk
      EXPECT_EQ((uint64_t)(g_chunk_end[id] - g_chunk_base[id]), g_need[id]) << id;
    }
  }
  if (net) ZRKCNN_Destroy(net);
  return s;
}

LayerSpec in() { return layer("in", "Input", {}, {"data"}); }
LayerSpec conv(const std::string& name, std::vector<std::string> bottoms) {
  return layer(name, "Convolution", std::move(bottoms), {name});
}

TEST(CorePlanner, ChunksAreReusedOnceTheirLastConsumerIsCreated) {
  Planned p;
  prepare(&p, {in(), conv("a", {"data"}), conv("b", {"a"}), conv("c", {"b"}), conv("d", {"c"})},
          {0, 256, 256, 256, 256});
  std::vector<int64_t> at;
  ASSERT_EQ(build(&p, {{-1, 0}}, &at), 0);
  // b's chunk cannot overlap its input a; c reuses a's chunk once b is made.
  EXPECT_EQ(at, (std::vector<int64_t>{0, 0, 256, 0, 256}));
  EXPECT_EQ(p.sums.host1, 512u);
}

TEST(CorePlanner, ALayerReadingOneProducerTwiceKeepsItsChunk) {
  Planned p;
  prepare(&p, {in(), conv("a", {"data"}), conv("e", {"a", "a"}), conv("f", {"e"}), conv("g", {"f"})},
          {0, 256, 256, 256, 256});
  std::vector<int64_t> at;
  ASSERT_EQ(build(&p, {{-1, 0}}, &at), 0);
  // a is counted twice but released once: its chunk stays reserved.
  EXPECT_EQ(at, (std::vector<int64_t>{0, 0, 256, 512, 256}));
  EXPECT_EQ(p.sums.host1, 768u);
}

TEST(CorePlanner, RequestedOutputsKeepTheirChunks) {
  Planned p;
  prepare(&p, {in(), conv("a", {"data"}), conv("b", {"a"}), conv("c", {"b"}), conv("d", {"c"})},
          {0, 256, 256, 256, 256});
  std::vector<int64_t> at;
  ASSERT_EQ(build(&p, {{1, 0}, {-1, 0}}, &at), 0);
  EXPECT_EQ(at, (std::vector<int64_t>{0, 0, 256, 512, 256}));
  EXPECT_EQ(p.sums.host1, 768u);
}

TEST(CorePlanner, AliasLayersPassReservationsToTheirProducers) {
  // r is in place on a: a stays reserved until r's consumer c is made, and
  // r's own chunk is never returned.
  Planned p;
  prepare(&p, {in(), conv("a", {"data"}), layer("r", "ReLU", {"a"}, {"a"}), conv("c", {"a"}),
               conv("d", {"c"}), conv("e", {"d"})},
          {0, 256, 128, 256, 256, 256});
  std::vector<int64_t> at;
  ASSERT_EQ(build(&p, {{-1, 0}}, &at), 0);
  EXPECT_EQ(at, (std::vector<int64_t>{0, 0, 256, 384, 0, 384}));
  EXPECT_EQ(p.sums.host1, 640u);
}

TEST(CorePlanner, MeasuredPeakIsExactlyWhatTheBuildNeeds) {
  Planned p;
  prepare(&p, {in(), conv("a", {"data"}), conv("b", {"data"}), conv("c", {"a", "b"}),
               conv("d", {"c"}), conv("e", {"d", "b"})},
          {128, 512, 384, 256, 640, 128});
  std::vector<int64_t> exact, smaller;
  ASSERT_EQ(build(&p, {{-1, 0}}, &exact), 0);
  ASSERT_EQ(exact.size(), 6u);
  // One 128-byte step less: the layer that reached the peak has no chunk and
  // its carve fails, instead of landing on storage in use.
  EXPECT_EQ(build(&p, {{-1, 0}}, &smaller, 128), ZRKCNN_ERR_POOL);
}

}  // namespace
