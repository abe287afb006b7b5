#pragma once
// Core internals: layer-type registry, graph reader, scratch planner, model
// and net builders, forward pass, configuration handlers. Layers do not need
// this header (they use zrkcnn_internal.h).
#include <stdint.h>

#include "zrkcnn/core/zrkcnn.h"
#include "zrkcnn/core/zrkcnn_internal.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- handles (handles.cpp) ---------------------------------------------------
// 0 for a live handle of its kind; ZRKCNN_ERR_NULL for NULL; ZRKCNN_ERR_RECORD
// for anything else (the other kind, a destroyed net, a zeroed block, a failed
// build). A net is live only while its model is.
int32_t zrkcnn_check_model_handle(const ZRKCNN_MODEL* model);
int32_t zrkcnn_check_net_handle(const ZRKCNN_NET* net);

// ---- layer-type registry (registry.cpp) -------------------------------------
// Clears the registry and appends the types of layer_types.def in id order.
int32_t zrkcnn_register_layer_types(ZRKCNN_LAYER_REGISTRY* registry);
// Appends one entry; beyond ZRKCNN_REGISTRY_CAPACITY → ZRKCNN_ERR_VALUE.
int32_t zrkcnn_registry_append(ZRKCNN_LAYER_REGISTRY* registry, const ZRKCNN_LAYER_TYPE* type);
// First entry whose name equals desc->type exactly; copies its slots, alias
// flag and threshold accessor into desc. No match → ZRKCNN_ERR_VALUE.
int32_t zrkcnn_find_layer_type(const ZRKCNN_LAYER_REGISTRY* registry, ZRKCNN_LAYER_DESC* desc);
// The static type list (ZRKCNN_LAYER_TYPE_COUNT entries).
const ZRKCNN_LAYER_TYPE* zrkcnn_layer_types(int32_t* count);

// Slots of the types that are registered by name only.
int32_t zrkcnn_unsupported_model_create(const char* hyper, const void* blobs,
                                        ZRKCNN_LAYER_DESC* desc, ZRKCNN_POOL* pools,
                                        void** model_data);
int32_t zrkcnn_unsupported_model_mem_size(const char* hyper, const void* blobs,
                                          ZRKCNN_LAYER_DESC* desc, ZRK_MEM_TAB* needs);
int32_t zrkcnn_unsupported_layer_create(ZRKCNN_LAYER* layer, ZRKCNN_POOL* pools,
                                        void** instance_data);
int32_t zrkcnn_unsupported_layer_mem_size(ZRKCNN_LAYER* layer, ZRK_MEM_TAB* needs);
int32_t zrkcnn_unsupported_forward(void* instance_data, ZRKCNN_LAYER* layer);
int32_t zrkcnn_unsupported_reshape(void* instance_data, ZRKCNN_LAYER* layer);

// ---- layer graph (graph.cpp) -----------------------------------------------
// Appends a zeroed description with the next id, name, type and the two
// pointers, and binds its type. Returns the id (>= 1), or a negative value:
// -1 the model already holds ZRKCNN_MAX_LAYERS layers, -2 a name or type of
// ZRKCNN_NAME_BYTES bytes or more, -3 unknown type.
enum { ZRKCNN_ADD_FULL = -1, ZRKCNN_ADD_NAME = -2, ZRKCNN_ADD_TYPE = -3 };
int32_t zrkcnn_add_layer_desc(ZRKCNN_MODEL* model, const char* name, const char* type,
                              const char* hyper, uint32_t hyper_size, const void* blobs,
                              uint32_t blobs_size);
// Links bottom `index` of layer `consumer_id` to the latest earlier top
// called `name`, records the producer and the consumed top, and counts one
// consumer on the producer (through alias layers).
int32_t zrkcnn_link_bottom(ZRKCNN_MODEL* model, const char* name, int32_t consumer_id,
                           int32_t index);
// One more consumer on a producer's chunk, passed through alias layers to
// their producers. Walks at most ZRKCNN_ALIAS_WORK_LIMIT layers per call
// (a graph that needs more is refused with ZRKCNN_ERR_GRAPH).
enum { ZRKCNN_ALIAS_WORK_LIMIT = 4096 };
int32_t zrkcnn_count_consumer(ZRKCNN_MODEL* model, int32_t producer_id);
// Reads the layer section (`length` bytes at `section`) into the model:
// registry, descriptions, links. Every read is bounded by `length`.
int32_t zrkcnn_parse_layer_graph(ZRKCNN_MODEL* model, const uint8_t* section, uint64_t length);
// Normalises requested (layer, top) pairs in place; out of range →
// ZRKCNN_ERR_GRAPH.
int32_t zrkcnn_resolve_outputs(const ZRKCNN_MODEL* model, ZRKCNN_OUTPUT_REQ* outputs,
                               int32_t count);

// ---- free list and scratch planner (planner.cpp) ----------------------------
typedef struct ZRKCNN_CHUNK {
  uint64_t offset;
  uint64_t size;
} ZRKCNN_CHUNK;

typedef struct ZRKCNN_FREE_LIST {
  ZRKCNN_CHUNK chunks[ZRKCNN_FREE_LIST_CAPACITY];  // sorted by offset
  int32_t count;
} ZRKCNN_FREE_LIST;

void zrkcnn_freelist_init(ZRKCNN_FREE_LIST* list, uint64_t size);
// First chunk (in offset order) that holds `size`; {0, 0} when none does.
ZRKCNN_CHUNK zrkcnn_freelist_alloc(ZRKCNN_FREE_LIST* list, uint64_t size);
// Returns a block; merges with its neighbours. List full → ZRKCNN_ERR_POOL.
int32_t zrkcnn_freelist_free(ZRKCNN_FREE_LIST* list, uint64_t offset, uint64_t size);
uint64_t zrkcnn_freelist_top(const ZRKCNN_FREE_LIST* list);

// What net sizing measures: host needs 0 and 1, device need, and the scratch
// planner's peak (GPU build: over need 2; CPU build: over need 1).
typedef struct ZRKCNN_NET_SUMS {
  uint64_t host0;
  uint64_t host1;
  uint64_t device;
  uint64_t peak;
} ZRKCNN_NET_SUMS;

// Measuring mode: calls every layer's layer_mem_size in order and plans the
// scratch chunks without memory.
int32_t zrkcnn_plan_measure(ZRKCNN_NET* net, ZRKCNN_NET_SUMS* sums);
// Building mode: the same plan over the granted scratch pool (pools[2] in the
// GPU build, pools[1] in the CPU build), then every layer's layer_create.
int32_t zrkcnn_layer_instance_create(ZRKCNN_NET* net, ZRKCNN_POOL* pools);
// After layer `index` was planned: one consumer less on each distinct
// producer, chunks whose last consumer is done go back to the free list.
// chunks[i] is layer i's chunk (size set to 0 once it is returned).
int32_t zrkcnn_release_producers(ZRKCNN_NET* net, int32_t index, ZRKCNN_FREE_LIST* list,
                                 ZRKCNN_CHUNK* chunks);

// ---- model (model.cpp) -------------------------------------------------------
typedef struct ZRKCNN_MODEL_SUMS {
  uint64_t host0;
  uint64_t host1;
  uint64_t device;
} ZRKCNN_MODEL_SUMS;

int32_t zrkcnn_model_get_mem_size(ZRKCNN_MODEL_BUF* buf, ZRKCNN_MODEL_SUMS* sums);
int32_t zrkcnn_model_create(ZRKCNN_MODEL_BUF* buf, const ZRK_MEM_TAB tab[8],
                            ZRKCNN_MODEL** model);
// model_create of every layer in file order; the first failure stops.
int32_t zrkcnn_model_layers_create(ZRKCNN_MODEL* model, ZRKCNN_POOL* pools);

// ---- net (net.cpp) -----------------------------------------------------------
// Input shapes at least 1 in every dimension; a single input with a mean
// image must match it. Writes the net's own mean mode and scale (mean off and
// scale 1 for models with several inputs); the model is not written.
int32_t zrkcnn_check_input_shapes(const ZRKCNN_MODEL* model, int32_t* mean_mode, float* scale);
int32_t zrkcnn_net_bind_layers(ZRKCNN_MODEL* model, ZRKCNN_NET* net);
int32_t zrkcnn_net_get_mem_size(const ZRKCNN_CREATE_PARAM* param, ZRKCNN_NET_SUMS* sums);
int32_t zrkcnn_net_create(const ZRKCNN_CREATE_PARAM* param, const ZRK_MEM_TAB tab[8],
                          ZRKCNN_NET** net);
// Thread count of the create record with 0 replaced by the processors (1..64).
int32_t zrkcnn_resolve_threads(int32_t requested);

// ---- the net's own input copies (input_copies.cpp) ----------------------------
// A scale this close to 1 is not applied.
#define ZRKCNN_SCALE_EPSILON 1.1920929e-7f
// True when Process normalises the inputs (a mean, or a scale other than 1).
bool zrkcnn_net_normalises(const ZRKCNN_NET* net);
// Per net input: the bytes of the net's own copy (its build shape, rounded up
// to 128), 0 when the net computes on the caller's data. An input is copied
// when it is normalised or when an in-place layer works on its storage.
// Needs a bound net.
int32_t zrkcnn_net_input_copy_bytes(const ZRKCNN_NET* net, uint64_t bytes[ZRKCNN_MAX_INPUTS]);

// ---- forward pass (forward.cpp) ---------------------------------------------
int32_t zrkcnn_net_process(ZRKCNN_NET* net, ZRKCNN_PROC_IN* in, ZRKCNN_PROC_OUT* out);
int32_t zrkcnn_net_forward_layers(ZRKCNN_NET* net, const ZRKCNN_PROC_IN* in);
int32_t zrkcnn_blob_scale(ZRKCNN_BLOB* blob, float scale);
int32_t zrkcnn_blob_mean_scale(ZRKCNN_BLOB* blob, const ZRKCNN_BLOB* mean, int32_t mode,
                               float scale);
// Flush-to-zero and denormals-are-zero on the calling thread.
void zrkcnn_set_flush_denormals(void);

// ---- CPU information (cpu_info.cpp) -----------------------------------------
void zrkcnn_detect_cpu_features(ZRKCNN_CPU_INFO* info);

// ---- configuration (config.cpp, thresholds.cpp) ------------------------------
int32_t zrkcnn_get_config(void* handle, int32_t type, void* buffer, uint64_t size);
int32_t zrkcnn_set_config(ZRKCNN_NET* net, int32_t type, void* buffer, uint64_t size);
// Threshold types: set 4104, 4105, 4112, 4113, 4114; get 4101, 4105.
int32_t zrkcnn_set_thresholds(ZRKCNN_MODEL* model, int32_t type, const void* buffer,
                              uint64_t size);
int32_t zrkcnn_get_thresholds(const ZRKCNN_MODEL* model, int32_t type, void* buffer,
                              uint64_t size);

#ifdef __cplusplus
}
#endif
