#pragma once
// Internal records of the engine shared by the core and every layer type:
// tensors, bump pools, layer descriptions, runtime layers, model and net.
#include <stddef.h>
#include <stdint.h>

#include "support/thread/zrk_thread.h"
#include "support/zrk_memtab.h"
#include "zrkcnn/core/zrkcnn.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  ZRKCNN_MAX_BLOBS_PER_LAYER = 8,  // bottoms and tops of one layer
  ZRKCNN_MAX_TOPS_TOTAL = 4096,
  ZRKCNN_NAME_BYTES = 128,
  ZRKCNN_REGISTRY_CAPACITY = 64,
  ZRKCNN_LAYER_TYPE_COUNT = 41,
  ZRKCNN_FREE_LIST_CAPACITY = 513,
};

enum { ZRKCNN_DT_U8 = 0, ZRKCNN_DT_F32 = 1, ZRKCNN_DT_F16 = 2 };
enum { ZRKCNN_NEED_HOST_HANDLE = 0, ZRKCNN_NEED_HOST = 1, ZRKCNN_NEED_DEVICE = 2 };
enum { ZRKCNN_MEAN_NONE = 0, ZRKCNN_MEAN_CHANNEL = 1, ZRKCNN_MEAN_IMAGE = 2 };

// The engine's tensor. Element (i, j, k, l) lies at ((i*c + j)*h + k)*w + l.
typedef struct ZRKCNN_BLOB {
  int32_t ndim;
  int32_t n, c, h, w;
  int32_t data_type;
  void* host;        // host copy of the elements, NULL when none
  uint64_t reserved;
  void* device;      // device copy (GPU build), NULL when none
  void* half;        // always NULL
} ZRKCNN_BLOB;

// Bump pool over one granted block; nothing is ever returned.
typedef struct ZRKCNN_POOL {
  uint8_t* base;
  uint8_t* end;
  uint8_t* cursor;
} ZRKCNN_POOL;

typedef struct ZRKCNN_LAYER_DESC ZRKCNN_LAYER_DESC;
typedef struct ZRKCNN_LAYER ZRKCNN_LAYER;

// The six slots of a layer type. `pools` is an array of three pools (model or
// net pools 0, 1, 2); `needs` an array of three zeroed need entries.
typedef int32_t (*ZRKCNN_MODEL_CREATE_FN)(const char* hyper, const void* blobs,
                                          ZRKCNN_LAYER_DESC* desc, ZRKCNN_POOL* pools,
                                          void** model_data);
typedef int32_t (*ZRKCNN_MODEL_MEM_SIZE_FN)(const char* hyper, const void* blobs,
                                            ZRKCNN_LAYER_DESC* desc, ZRK_MEM_TAB* needs);
typedef int32_t (*ZRKCNN_LAYER_CREATE_FN)(ZRKCNN_LAYER* layer, ZRKCNN_POOL* pools,
                                          void** instance_data);
typedef int32_t (*ZRKCNN_LAYER_MEM_SIZE_FN)(ZRKCNN_LAYER* layer, ZRK_MEM_TAB* needs);
typedef int32_t (*ZRKCNN_FORWARD_FN)(void* instance_data, ZRKCNN_LAYER* layer);
typedef int32_t (*ZRKCNN_RESHAPE_FN)(void* instance_data, ZRKCNN_LAYER* layer);

// Post-processing thresholds of a detection-output type: pointers into its
// private model data, NULL for the values the type does not have. Filled by
// the type's `thresholds` accessor (zrkcnn_<prefix>_thresholds); the
// threshold configuration types write and read through it.
typedef struct ZRKCNN_THRESHOLD_REFS {
  float* confidence_threshold;
  float* nms_threshold;
  float* box_confidence_threshold;
  float* conf_thresh;
  float* link_thresh;
  int32_t* diffcls_nms_enable;
  int32_t* top_k;
} ZRKCNN_THRESHOLD_REFS;
// NULL model data → ZRKCNN_ERR_NULL.
typedef int32_t (*ZRKCNN_THRESHOLDS_FN)(void* model_data, ZRKCNN_THRESHOLD_REFS* refs);

typedef struct ZRKCNN_LAYER_TYPE {
  char name[ZRKCNN_NAME_BYTES];
  ZRKCNN_MODEL_CREATE_FN model_create;
  ZRKCNN_MODEL_MEM_SIZE_FN model_mem_size;
  ZRKCNN_LAYER_CREATE_FN layer_create;
  ZRKCNN_LAYER_MEM_SIZE_FN layer_mem_size;
  ZRKCNN_FORWARD_FN forward;
  ZRKCNN_RESHAPE_FN reshape;
  int32_t alias;  // 1: tops are the bottoms' storage (in-place layer)
  int32_t built;  // 0: registered by name only, every slot answers ZRKCNN_ERR_NOT_SUPPORTED
  ZRKCNN_THRESHOLDS_FN thresholds;  // detection-output types only, else NULL
} ZRKCNN_LAYER_TYPE;

typedef struct ZRKCNN_LAYER_REGISTRY {
  int32_t count;
  ZRKCNN_LAYER_TYPE types[ZRKCNN_REGISTRY_CAPACITY];
} ZRKCNN_LAYER_REGISTRY;

// One layer of the model, in file order. Text and blobs point into the
// caller's model buffer; their byte lengths bound every read of them.
struct ZRKCNN_LAYER_DESC {
  int32_t id;  // 1 for the first layer
  char name[ZRKCNN_NAME_BYTES];
  char type[ZRKCNN_NAME_BYTES];
  void* model_data;           // written by model_create
  const char* hyper;          // NUL-terminated within hyper_size, NULL when absent
  const void* blobs;          // parameter blobs, NULL when absent
  uint32_t hyper_size;
  uint32_t blobs_size;
  int32_t bottom_count;
  int16_t producer_count;
  int16_t producers[ZRKCNN_MAX_BLOBS_PER_LAYER];
  int32_t top_count;
  int32_t bottom_refs[ZRKCNN_MAX_BLOBS_PER_LAYER];  // top index << 16 | producer id
  int16_t consumed_top_count;
  int16_t consumed_tops[ZRKCNN_MAX_BLOBS_PER_LAYER];
  int32_t consumer_count;
  ZRKCNN_MODEL_CREATE_FN model_create;
  ZRKCNN_MODEL_MEM_SIZE_FN model_mem_size;
  ZRKCNN_LAYER_CREATE_FN layer_create;
  ZRKCNN_LAYER_MEM_SIZE_FN layer_mem_size;
  ZRKCNN_RESHAPE_FN reshape;
  ZRKCNN_FORWARD_FN forward;
  int32_t alias;
  ZRKCNN_THRESHOLDS_FN thresholds;  // from the registry, NULL for most types
  // Top names, pointing into the model buffer (NUL-terminated, checked by the
  // graph reader); bottoms are linked by searching them.
  const char* top_names[ZRKCNN_MAX_BLOBS_PER_LAYER];
};

// CPU feature record, one per net.
typedef struct ZRKCNN_CACHE_INFO {
  uint32_t size, ways, threads, inclusive;
} ZRKCNN_CACHE_INFO;

typedef struct ZRKCNN_CPU_INFO {
  uint32_t conv_lanes;  // written and read by the CPU build's Convolution layer
  ZRKCNN_CACHE_INFO cache[4];
  uint32_t l1_share, l2_share, l3_share, l4_size;
  uint32_t avx, fma, avx2, sse42, sse;
} ZRKCNN_CPU_INFO;

// GPU handles shared by all layers of a net (GPU build). Opaque library
// handles are kept as void* so that the CPU build needs no CUDA headers.
typedef struct ZRKCNN_LAYER_CTX {
  void* cudnn;
  void* workspace;
  uint64_t workspace_size;
  void* tensor_desc[4];
  void* filter_desc;
  void* lrn_desc;
  void* conv_desc;
  void* pool_desc;
  void* act_desc;
  void* cublas;
} ZRKCNN_LAYER_CTX;

// The runtime layer, one per layer of a net.
struct ZRKCNN_LAYER {
  int32_t id;
  void* instance_data;               // written by layer_create
  ZRKCNN_LAYER_DESC* desc;
  int32_t top_count;
  ZRKCNN_BLOB tops[ZRKCNN_MAX_BLOBS_PER_LAYER];
  int32_t consumer_count;
  int32_t bottom_count;
  ZRKCNN_BLOB* bottoms[ZRKCNN_MAX_BLOBS_PER_LAYER];
  ZRKCNN_LAYER_CREATE_FN layer_create;
  ZRKCNN_LAYER_MEM_SIZE_FN layer_mem_size;
  ZRKCNN_RESHAPE_FN reshape;
  ZRKCNN_FORWARD_FN forward;
  ZRKCNN_LAYER_CTX* ctx;             // GPU build: the net's handles
  int32_t threads;                   // CPU build: thread count (0 replaced by processors)
  ZRKTHREAD_HANDLE pool;             // CPU build: worker pool, NULL for one thread
  ZRKCNN_CPU_INFO* cpu;
  // CPU build, in-place layers whose forward is one channel map: fills the
  // map the forward would run and answers 1, or answers 0 when the forward
  // must run itself (a negative status on a fault). The forward pass runs
  // consecutive such maps over one blob in one pass. NULL for other layers.
  int32_t (*channel_map)(void* instance_data, ZRKCNN_LAYER* layer,
                         struct ZRKCNN_CHANNEL_MAP* map);
  // CPU build, layers that write their one top in pieces (the convolution's
  // products): the forward with n in-place maps of that top (sharing its data
  // and count) run on each piece as soon as it is written, answering 1; 0
  // when it cannot (nothing run), a negative status on a fault. NULL for
  // other layers.
  int32_t (*forward_mapped)(void* instance_data, ZRKCNN_LAYER* layer,
                            const struct ZRKCNN_CHANNEL_MAP* maps, int32_t n);
};

// Header values of the model file.
typedef struct ZRKCNN_MODEL_HEADER {
  int32_t version[3];
  int32_t header_subtype;
  int32_t effective_subtype;
  int32_t file_version;  // version digit of the scramble head, 0 when not recognised
  int32_t plat_type;
  int32_t head_length;
  float scale;
  int32_t mean_mode;
  ZRKCNN_BLOB mean;      // host data only
  ZRKCNN_SHAPE4 default_input;
  ZRKCNN_SHAPE4 inputs[ZRKCNN_MAX_INPUTS];
  int32_t input_count;
  int32_t blob_data_type;
  int32_t class_count;
  char* labels;          // ZRKCNN_LABEL_SLOTS slots of ZRKCNN_LABEL_SLOT_BYTES
  uint8_t model_flag[128];
  int32_t model_flag_length;
  int32_t resize_mode;
  int32_t resize_value;
} ZRKCNN_MODEL_HEADER;

// Handle tags: written last when a build succeeds. The net's is the 7 bytes
// "ZRKCNN" and NUL; the model's tells a model handle from a net handle.
#define ZRKCNN_NET_TAG "ZRKCNN"
#define ZRKCNN_MODEL_TAG "ZRKCNN_MODEL"
enum { ZRKCNN_TAG_BYTES = 16 };

struct ZRKCNN_MODEL {
  char tag[ZRKCNN_TAG_BYTES];  // ZRKCNN_MODEL_TAG once the build succeeded
  int32_t layer_count;
  ZRKCNN_LAYER_DESC layers[ZRKCNN_MAX_LAYERS];
  int32_t next_id;
  int32_t top_name_count;
  ZRKCNN_LAYER_REGISTRY registry;
  ZRKCNN_MODEL_HEADER header;
};

struct ZRKCNN_NET {
  char tag[8];  // ZRKCNN_NET_TAG once the build succeeded; cleared by ZRKCNN_Destroy
  int32_t layer_count;
  ZRKCNN_LAYER layers[ZRKCNN_MAX_LAYERS];
  ZRKCNN_MODEL* model;
  int32_t input_count;
  ZRKCNN_SHAPE4 inputs[ZRKCNN_MAX_INPUTS];
  int32_t output_count;
  ZRKCNN_OUTPUT_REQ outputs[ZRKCNN_MAX_OUTPUTS];
  ZRKCNN_BLOB output_blobs[ZRKCNN_MAX_OUTPUTS];
  // Input normalisation of this net: the model's values, switched off for
  // multi-input models without writing the shared model record.
  int32_t mean_mode;
  float scale;
  // The net's own copy of input j (carved at build), NULL where it computes
  // on the caller's data, which it then never writes.
  float* input_copies[ZRKCNN_MAX_INPUTS];
  ZRKCNN_LAYER_CTX ctx;
  ZRKCNN_CPU_INFO cpu;
  int32_t threads;
  ZRKTHREAD_HANDLE pool;
  int32_t owns_pool;
};

// ---- blobs and pools ----------------------------------------------------------
int32_t zrkcnn_blob_count(const ZRKCNN_BLOB* blob);
uint64_t zrkcnn_blob_bytes(const ZRKCNN_BLOB* blob);
void* zrkcnn_blob_at(const ZRKCNN_BLOB* blob, int32_t i, int32_t j, int32_t k, int32_t l);
int64_t zrkcnn_blob_count_range(const ZRKCNN_BLOB* blob, int32_t first_axis, int32_t end_axis);
int32_t zrkcnn_default_data_type(void);
int32_t zrkcnn_element_size(int32_t data_type);
void zrkcnn_pool_init(ZRKCNN_POOL* pool, void* base, void* end, void* cursor);
void* zrkcnn_pool_alloc(ZRKCNN_POOL* pool, uint64_t size, uint64_t alignment, int32_t zero);
int32_t zrkcnn_blob_alloc(ZRKCNN_BLOB* blob, ZRKCNN_POOL* host_pool, ZRKCNN_POOL* device_pool,
                          uint64_t host_alignment, uint64_t device_alignment);
int32_t zrkcnn_blob_set_data(ZRKCNN_BLOB* blob, const float* src);
int32_t zrkcnn_blob_sync(ZRKCNN_BLOB* blob, int32_t direction);
ZRKCNN_BLOB* zrkcnn_net_get_top(ZRKCNN_NET* net, int32_t layer, int32_t top);

// ---- common layer-parameter reading -----------------------------------------
// Writes size, alignment, lifetime and space into a need entry; NULL does nothing.
void zrkcnn_set_mem_need(ZRK_MEM_TAB* need, uint64_t size, int32_t alignment, int32_t lifetime,
                         int32_t space);
int32_t zrkcnn_parse_kernel_params(const char* hyper, int32_t* kernel_w, int32_t* kernel_h,
                                   int32_t* pad_w, int32_t* pad_h, int32_t* stride_w,
                                   int32_t* stride_h, int32_t* dilation_w, int32_t* dilation_h);
// Parameter blobs: `size` bounds every read of `data`.
int32_t zrkcnn_read_param_blobs(const void* data, uint64_t size, ZRKCNN_BLOB* blobs,
                                int32_t expected, int32_t data_type, int32_t load);
// Carves the `count` f32 blobs of `list` (shapes already read) from the model
// pool (pools[2] in the GPU build, pools[1] in the CPU build) and loads them.
int32_t zrkcnn_load_model_blobs(ZRKCNN_POOL* pools, const void* blobs, uint64_t blobs_size,
                                ZRKCNN_BLOB* list, int32_t count);
// The matching model-pool need (each blob rounded to 128 bytes).
void zrkcnn_model_blobs_need(const ZRKCNN_BLOB* list, int32_t count, ZRK_MEM_TAB* needs);
// Byte size of a top rounded up to 128; false when its element count does not
// fit the engine's i32 counts.
bool zrkcnn_top_bytes_rounded(const ZRKCNN_BLOB* top, uint64_t* out);
// Carves a top from the layer's chunk (pools[2] in the GPU build, pools[1] in
// the CPU build).
int32_t zrkcnn_alloc_layer_top(ZRKCNN_POOL* pools, ZRKCNN_BLOB* top);
// Hyper-parameter keys. A key matches only as a whole key: where it starts
// the text or follows a character that cannot be part of a key, and where it
// is followed by its value separator (any character that cannot be part of a
// key) or ends the text. A key that ends in its own separator ("axis:")
// needs nothing after it. So "pool" is not found inside "global_pooling:1",
// nor "pad" inside "pad_w:1". Key characters: letters, digits, '_'.
bool zrkcnn_hyper_key_char(char ch);
// First whole-key occurrence of `key` in `hyper` at or after `from` (a
// position inside `hyper`; NULL: its start), or NULL. The one key search of
// the engine: every hyper-parameter reader goes through it.
const char* zrkcnn_hyper_find_key(const char* hyper, const char* key, const char* from);
// Hyper-parameter values (locale-independent): 0 and the value when the key is
// present, 1 when it is absent (value untouched), ZRKCNN_ERR_GRAPH when present
// but not convertible.
int32_t zrkcnn_hyper_int(const char* hyper, const char* key, int32_t* value);
int32_t zrkcnn_hyper_float(const char* hyper, const char* key, float* value);
// Lists: up to `capacity` values; *count receives how many were read.
int32_t zrkcnn_hyper_ints(const char* hyper, const char* key, int32_t* values, int32_t capacity,
                          int32_t* count);
int32_t zrkcnn_hyper_floats(const char* hyper, const char* key, float* values, int32_t capacity,
                            int32_t* count);
// Text value: at most capacity - 1 bytes, NUL-terminated.
int32_t zrkcnn_hyper_text(const char* hyper, const char* key, char* value, int32_t capacity);

// The support library's SSE level (0-6), AVX level (0-2) and FMA flag, read
// once for the whole engine and again after a test changes the processor
// probe: the road choices of a forward ask for them per call (cpu_info.cpp).
typedef struct ZRKCNN_CPU_LEVELS {
  int32_t sse, avx, fma;
} ZRKCNN_CPU_LEVELS;
ZRKCNN_CPU_LEVELS zrkcnn_cpu_levels(void);

// Layer types are listed once, in zrkcnn/core/layer_types.def; their slot
// functions are declared in zrkcnn/layers/zrkcnn_layers.h. A type whose entry
// there is not marked built answers every slot with ZRKCNN_ERR_NOT_SUPPORTED,
// so a model that uses it is refused when it is sized or created.

#ifdef __cplusplus
}
#endif
