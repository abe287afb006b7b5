// Scratch planner: each layer's scratch need is one chunk of a shared area,
// reserved until every consumer of the layer's tops has been created. Net
// sizing (measuring) and net build (building) run the same loop, so the
// size the query reports is the size the build uses.
#include <cstring>

#include "support/zrk_memtab.h"
#include "zrkcnn/core/zrkcnn_core.h"
#include "zrkcnn/core/zrkcnn_internal.h"

namespace {

// The need that is planned: device memory in the GPU build, host need 1 in
// the CPU build (where the layers put their device amounts).
#if ZRK_WITH_CUDA
constexpr int32_t kScratch = 2;
#else
constexpr int32_t kScratch = 1;
#endif

void remove_at(ZRKCNN_FREE_LIST* list, int32_t i) {
  memmove(&list->chunks[i], &list->chunks[i + 1],
          sizeof(ZRKCNN_CHUNK) * (size_t)(list->count - i - 1));
  --list->count;
}

ZRKCNN_LAYER* runtime_layer(ZRKCNN_NET* net, int32_t id) {
  if (id < 1 || id > net->layer_count) return nullptr;
  ZRKCNN_LAYER* l = &net->layers[id - 1];
  return l->id == id && l->desc ? l : nullptr;
}

// One consumer less on p, and through an alias layer on its producers.
bool decrement(ZRKCNN_NET* net, int32_t id, int32_t* budget) {
  if (--*budget < 0) return false;
  ZRKCNN_LAYER* p = runtime_layer(net, id);
  if (!p) return false;
  --p->consumer_count;
  if (!p->desc->alias) return true;
  for (int32_t k = 0; k < p->desc->producer_count && k < ZRKCNN_MAX_BLOBS_PER_LAYER; ++k) {
    if (!decrement(net, p->desc->producers[k], budget)) return false;
  }
  return true;
}

// Returns the chunks whose last consumer is done. An alias layer's own chunk
// is never returned: its tops live in its producers' storage.
int32_t free_done(ZRKCNN_NET* net, int32_t id, ZRKCNN_FREE_LIST* list, ZRKCNN_CHUNK* chunks,
                  int32_t* budget) {
  if (--*budget < 0) return ZRKCNN_ERR_GRAPH;
  ZRKCNN_LAYER* p = runtime_layer(net, id);
  if (!p) return ZRKCNN_ERR_GRAPH;
  if (p->desc->alias) {
    for (int32_t k = 0; k < p->desc->producer_count && k < ZRKCNN_MAX_BLOBS_PER_LAYER; ++k) {
      const int32_t s = free_done(net, p->desc->producers[k], list, chunks, budget);
      if (s != 0) return s;
    }
    return 0;
  }
  ZRKCNN_CHUNK* c = &chunks[id - 1];
  if (p->consumer_count != 0 || c->size == 0) return 0;
  const int32_t s = zrkcnn_freelist_free(list, c->offset, c->size);
  c->size = 0;  // returned once, however many paths lead here
  return s;
}

bool add_rounded(uint64_t* sum, uint64_t size) {
  uint64_t r = 0;
  return zrk_round128(size, &r) && zrk_add_u64(*sum, r, sum);
}

// The loop shared by both modes. pools == NULL: measuring.
int32_t plan(ZRKCNN_NET* net, ZRKCNN_POOL* pools, ZRKCNN_NET_SUMS* sums) {
  if (!net || net->layer_count < 0 || net->layer_count > ZRKCNN_MAX_LAYERS) return ZRKCNN_ERR_NULL;
  ZRKCNN_FREE_LIST list;
  ZRKCNN_CHUNK chunks[ZRKCNN_MAX_LAYERS];
  memset(chunks, 0, sizeof(chunks));

  uint8_t* start = nullptr;
  ZRKCNN_POOL whole{};
  if (pools) {
    // Chunk offsets are multiples of 128 from a 128-aligned start, so the
    // layers' aligned carves land exactly where the plan put them.
    whole = pools[kScratch];
    if (!zrkcnn_pool_alloc(&whole, 0, 128, 0)) {
      zrkcnn_pool_init(&whole, nullptr, nullptr, nullptr);
    }
    start = whole.cursor;
    const uint64_t left = start ? (uint64_t)(whole.end - start) : 0;
    zrkcnn_freelist_init(&list, left);
  } else {
    zrkcnn_freelist_init(&list, UINT64_MAX);
  }
  uint64_t peak = 0;
  zrkcnn_detect_cpu_features(&net->cpu);

  for (int32_t i = 0; i < net->layer_count; ++i) {
    ZRKCNN_LAYER* layer = &net->layers[i];
    layer->ctx = &net->ctx;
    layer->cpu = &net->cpu;
    layer->threads = net->threads;
    layer->pool = net->pool;
    if (!layer->layer_mem_size || !layer->layer_create) return ZRKCNN_ERR_NOT_SUPPORTED;

    ZRK_MEM_TAB needs[3];
    memset(needs, 0, sizeof(needs));
    int32_t s = layer->layer_mem_size(layer, needs);
    if (s != 0) return s;
    uint64_t chunk_size = 0;
    if (!zrk_round128(needs[kScratch].size, &chunk_size)) return ZRKCNN_ERR_VALUE;

    const ZRKCNN_CHUNK chunk = zrkcnn_freelist_alloc(&list, chunk_size);
    // A granted scratch block smaller than the measured peak: refused here,
    // also for a layer that would not carve all it asked for.
    if (pools && chunk.size < chunk_size) return ZRKCNN_ERR_POOL;
    if (!pools) {
      if (chunk.size < chunk_size) return ZRKCNN_ERR_VALUE;
      if (!add_rounded(&sums->host0, needs[0].size)) return ZRKCNN_ERR_VALUE;
#if ZRK_WITH_CUDA
      if (!add_rounded(&sums->host1, needs[1].size)) return ZRKCNN_ERR_VALUE;
#else
      // The CPU build plans need 1; a device amount left in need 2 gets an
      // unplanned block of its own (entry 3).
      if (!add_rounded(&sums->device, needs[2].size)) return ZRKCNN_ERR_VALUE;
#endif
      const uint64_t top = zrkcnn_freelist_top(&list);
      if (top > peak) peak = top;
    }
    chunks[i] = chunk;

    s = zrkcnn_release_producers(net, i, &list, chunks);
    if (s != 0) return s;

    if (pools) {
      // The layer sees exactly its chunk, so a carve beyond its need fails
      // instead of landing on storage that is in use.
      if (start) {
        zrkcnn_pool_init(&pools[kScratch], start + chunk.offset, start + chunk.offset + chunk.size,
                         start + chunk.offset);
      }
      s = layer->layer_create(layer, pools, &layer->instance_data);
      if (s != 0) return s;
    }
  }

  if (pools) {
    zrkcnn_pool_init(&pools[kScratch], whole.base, whole.end, whole.end);
  } else {
    sums->peak = peak;
  }
  return 0;
}

}  // namespace

extern "C" {

void zrkcnn_freelist_init(ZRKCNN_FREE_LIST* list, uint64_t size) {
  if (!list) return;
  list->count = 0;
  if (size == 0) return;
  list->chunks[0].offset = 0;
  list->chunks[0].size = size;
  list->count = 1;
}

ZRKCNN_CHUNK zrkcnn_freelist_alloc(ZRKCNN_FREE_LIST* list, uint64_t size) {
  ZRKCNN_CHUNK out{0, 0};
  if (!list) return out;
  for (int32_t i = 0; i < list->count; ++i) {
    ZRKCNN_CHUNK* c = &list->chunks[i];
    if (c->size < size) continue;
    out.offset = c->offset;
    out.size = size;
    c->offset += size;
    c->size -= size;
    if (c->size == 0) remove_at(list, i);
    return out;
  }
  return out;
}

int32_t zrkcnn_freelist_free(ZRKCNN_FREE_LIST* list, uint64_t offset, uint64_t size) {
  if (!list) return ZRKCNN_ERR_NULL;
  if (size == 0) return 0;
  for (int32_t i = 0; i < list->count; ++i) {
    ZRKCNN_CHUNK* c = &list->chunks[i];
    if (c->offset + c->size == offset) {
      c->size += size;
      if (i + 1 < list->count && list->chunks[i + 1].offset == c->offset + c->size) {
        c->size += list->chunks[i + 1].size;
        remove_at(list, i + 1);
      }
      return 0;
    }
  }
  for (int32_t i = 0; i < list->count; ++i) {
    ZRKCNN_CHUNK* c = &list->chunks[i];
    if (c->offset == offset + size) {
      c->offset = offset;
      c->size += size;
      return 0;
    }
  }
  if (list->count >= ZRKCNN_FREE_LIST_CAPACITY) return ZRKCNN_ERR_POOL;
  int32_t at = 0;
  while (at < list->count && list->chunks[at].offset < offset) ++at;
  memmove(&list->chunks[at + 1], &list->chunks[at], sizeof(ZRKCNN_CHUNK) * (size_t)(list->count - at));
  list->chunks[at].offset = offset;
  list->chunks[at].size = size;
  ++list->count;
  return 0;
}

uint64_t zrkcnn_freelist_top(const ZRKCNN_FREE_LIST* list) {
  if (!list || list->count < 1) return 0;
  return list->chunks[list->count - 1].offset;
}

int32_t zrkcnn_release_producers(ZRKCNN_NET* net, int32_t index, ZRKCNN_FREE_LIST* list,
                                 ZRKCNN_CHUNK* chunks) {
  if (!net || !list || !chunks) return ZRKCNN_ERR_NULL;
  if (index < 0 || index >= net->layer_count || !net->layers[index].desc) return ZRKCNN_ERR_GRAPH;
  const ZRKCNN_LAYER_DESC* d = net->layers[index].desc;
  for (int32_t k = 0; k < d->producer_count && k < ZRKCNN_MAX_BLOBS_PER_LAYER; ++k) {
    int32_t budget = ZRKCNN_ALIAS_WORK_LIMIT;
    if (!decrement(net, d->producers[k], &budget)) return ZRKCNN_ERR_GRAPH;
    budget = ZRKCNN_ALIAS_WORK_LIMIT;
    const int32_t s = free_done(net, d->producers[k], list, chunks, &budget);
    if (s != 0) return s;
  }
  return 0;
}

int32_t zrkcnn_plan_measure(ZRKCNN_NET* net, ZRKCNN_NET_SUMS* sums) {
  if (!sums) return ZRKCNN_ERR_NULL;
  memset(sums, 0, sizeof(*sums));
  return plan(net, nullptr, sums);
}

int32_t zrkcnn_layer_instance_create(ZRKCNN_NET* net, ZRKCNN_POOL* pools) {
  if (!pools) return ZRKCNN_ERR_NULL;
  return plan(net, pools, nullptr);
}

}  // extern "C"
