#pragma once
// Public interface of the second CNN engine: records that cross its boundary,
// configuration types and entry points. Everything the engine keeps lives in
// blocks the caller grants; sizes come back in memory tables.
//
// Three calls borrow heap memory for their checks and free it before they
// return: ZRKCNN_GetModelMemSize a model record (about 270 KiB), a trial
// build of the model into blocks of the sizes it reports for entries 0 to 2
// (entry 2 in device memory in the GPU build) and a net record (about
// 320 KiB); ZRKCNN_CreateModel and ZRKCNN_GetMemSize one net record each.
// When that memory cannot be had they answer ZRKCNN_ERR_NO_MEMORY, as
// ZRKCNN_Create does when a worker of the pool it lays cannot be started.
#include <stddef.h>
#include <stdint.h>

#include "support/thread/zrk_thread.h"
#include "support/zrk_export.h"
#include "support/zrk_memtab.h"

#define ZRKCNN_API ZRK_EXPORT

#ifdef __cplusplus
extern "C" {
#endif

// Engine status codes beyond the shared ZRK_ERR_* family (zrkcnn_status.def).
enum {
#define ZRKCNN_STATUS_ENTRY(name, value, description) name = value,
#include "zrkcnn/core/zrkcnn_status.def"
#undef ZRKCNN_STATUS_ENTRY
};

enum {
  ZRKCNN_VERSION_WORD = 0x04E12AB3,
  ZRKCNN_MAX_INPUTS = 8,
  ZRKCNN_MAX_OUTPUTS = 16,
  ZRKCNN_MAX_LAYERS = 512,
  ZRKCNN_LABEL_SLOTS = 9999,
  ZRKCNN_LABEL_SLOT_BYTES = 128,
  ZRKCNN_GPU_WORKSPACE = 0x5000000,
};

// Configuration types.
enum {
  ZRKCNN_CFG_KV = 1,
  ZRKCNN_CFG_KEY_LIST = 2,
  ZRKCNN_CFG_VERSION = 3,
  ZRKCNN_CFG_ANY = 4,
  ZRKCNN_CFG_MODEL_PARAM = 5,
  ZRKCNN_CFG_7 = 7,
  ZRKCNN_CFG_8 = 8,
  ZRKCNN_CFG_CHARDET_THRESH_GET = 4101,
  ZRKCNN_CFG_LAYER_SHAPES = 4102,
  ZRKCNN_CFG_MODEL_INPUTS = 4103,
  ZRKCNN_CFG_BLOB_TYPE = 4104,        // get: model blob data type; set: char-detection thresholds
  ZRKCNN_CFG_DET_THRESH = 4105,
  ZRKCNN_CFG_CLASS_COUNT = 4106,
  ZRKCNN_CFG_LABELS = 4107,
  ZRKCNN_CFG_RESIZE_MODE = 4108,
  ZRKCNN_CFG_RESIZE_VALUE = 4109,
  ZRKCNN_CFG_MODEL_VERSION = 4110,
  ZRKCNN_CFG_OUTPUT_THRESH = 4112,
  ZRKCNN_CFG_TEXT_THRESH = 4113,
  ZRKCNN_CFG_INSTANCE_THRESH = 4114,
};

typedef struct ZRKCUDA_CONTEXT ZRKCUDA_CONTEXT;  // GPU build: cuDNN/cuBLAS handles
typedef struct ZRKCNN_MODEL ZRKCNN_MODEL;
typedef struct ZRKCNN_NET ZRKCNN_NET;

// The whole model file, owned by the caller; subtype written by the engine.
typedef struct ZRKCNN_MODEL_BUF {
  uint8_t* data;
  uint64_t length;
  int32_t subtype;
} ZRKCNN_MODEL_BUF;

typedef struct ZRKCNN_OUTPUT_REQ {
  int32_t layer;  // negative counts from the last layer
  int32_t top;    // negative counts from the layer's last top
} ZRKCNN_OUTPUT_REQ;

typedef struct ZRKCNN_CREATE_PARAM {
  ZRKCNN_OUTPUT_REQ outputs[ZRKCNN_MAX_OUTPUTS];
  int32_t output_count;
  ZRKCUDA_CONTEXT* gpu_context;
  ZRKCNN_MODEL* model;
  int32_t thread_count;       // 0..64; CPU build: pool size, 0 = processors
  ZRKTHREAD_HANDLE pool;      // CPU build: a pool to use
} ZRKCNN_CREATE_PARAM;

// One tensor of the process records (32 bytes): float elements n, c, h, w order.
typedef struct ZRKCNN_IO_BLOB {
  int32_t n, c, h, w;
  int32_t data_type;  // 1 = 32-bit float
  int32_t reserved;
  float* data;
} ZRKCNN_IO_BLOB;

typedef struct ZRKCNN_PROC_IN {
  int32_t count;
  int32_t reserved;
  ZRKCNN_IO_BLOB inputs[ZRKCNN_MAX_INPUTS];
  int32_t last_layer;  // negative counts from the end; -1 runs the whole net
  int32_t reserved2;
} ZRKCNN_PROC_IN;

typedef struct ZRKCNN_PROC_OUT {
  int32_t count;
  int32_t reserved;
  ZRKCNN_IO_BLOB outputs[ZRKCNN_MAX_OUTPUTS];
} ZRKCNN_PROC_OUT;

typedef struct ZRKCNN_SHAPE4 {
  int32_t n, c, h, w;
} ZRKCNN_SHAPE4;

// Configuration types 4102 and 4103 (268 bytes).
typedef struct ZRKCNN_SHAPE_QUERY {
  int32_t layer;  // negative counts from the end
  int32_t side;   // 1 bottoms, 2 tops
  int32_t count;
  ZRKCNN_SHAPE4 shapes[16];
} ZRKCNN_SHAPE_QUERY;

// Quick header information of a model file.
typedef struct ZRKCNN_MODEL_INFO {
  uint8_t model_flag[128];
  int32_t header_size;  // head length + 8
  int32_t input_width;
  int32_t input_height;
  int32_t resize_value;
  int32_t subtype;
} ZRKCNN_MODEL_INFO;

// The input shape as the task modules read it: width before height.
typedef struct ZRKCNN_INPUT_SHAPE {
  int32_t n, c, width, height, data_type;
} ZRKCNN_INPUT_SHAPE;

ZRKCNN_API int32_t ZRKCNN_GetModelInfo(ZRKCNN_MODEL_BUF* buf, ZRKCNN_MODEL_INFO* info);
ZRKCNN_API int32_t ZRKCNN_GetModelMemSize(ZRKCNN_MODEL_BUF* buf, ZRK_MEM_TAB tab[8]);
ZRKCNN_API int32_t ZRKCNN_CreateModel(ZRKCNN_MODEL_BUF* buf, ZRK_MEM_TAB tab[8],
                                      ZRKCNN_MODEL** model);
ZRKCNN_API int32_t ZRKCNN_GetMemSize(ZRKCNN_CREATE_PARAM* param, ZRK_MEM_TAB tab[8]);
ZRKCNN_API int32_t ZRKCNN_Create(ZRKCNN_CREATE_PARAM* param, ZRK_MEM_TAB tab[8], ZRKCNN_NET** net);
ZRKCNN_API int32_t ZRKCNN_Process(ZRKCNN_NET* net, int32_t type, ZRKCNN_PROC_IN* in, uint64_t in_size,
                                  ZRKCNN_PROC_OUT* out, uint64_t out_size);
ZRKCNN_API int32_t ZRKCNN_GetConfig(void* handle, int32_t type, void* buffer, uint64_t size);
ZRKCNN_API int32_t ZRKCNN_SetConfig(ZRKCNN_NET* net, int32_t type, void* buffer, uint64_t size);
ZRKCNN_API int32_t ZRKCNN_Destroy(ZRKCNN_NET* net);

int32_t zrkcnn_get_input_shape(ZRKCNN_NET* net, ZRKCNN_INPUT_SHAPE* shape);
// n, c, h, w at least 1 and a data type 0..2, else 0x10000019 (0x10000014 null).
int32_t zrkcnn_check_blob_shape(const ZRKCNN_IO_BLOB* shape);
// The task modules' model calls: ZRKCNN_ERR_SUBTYPE unless `accept` takes the
// file's subtype; the memory query writes the subtype into the record.
int32_t zrkcnn_task_model_mem_size(ZRKCNN_MODEL_BUF* buf, ZRK_MEM_TAB tab[8],
                                   bool (*accept)(int32_t subtype));
int32_t zrkcnn_task_create_model(ZRKCNN_MODEL_BUF* buf, ZRK_MEM_TAB tab[8], ZRKCNN_MODEL** model,
                                 bool (*accept)(int32_t subtype));
// A task module's net: one output, the last layer's first top.
ZRKCNN_CREATE_PARAM zrkcnn_task_net_param(ZRKCUDA_CONTEXT* gpu_context, ZRKCNN_MODEL* model,
                                          int32_t thread_count, ZRKTHREAD_HANDLE pool);
// An 8-byte model configuration record whose first word is the value.
int32_t zrkcnn_model_config_i32(ZRKCNN_MODEL* model, int32_t type, int32_t* value);

// GPU context: defined in the GPU build only.
ZRKCNN_API int32_t ZRKCUDA_GetMemSize(ZRK_MEM_TAB* entry);
ZRKCNN_API int32_t ZRKCUDA_Create(ZRK_MEM_TAB* entry, ZRKCUDA_CONTEXT** context);
ZRKCNN_API int32_t ZRKCUDA_Destroy(ZRKCUDA_CONTEXT* context);

#ifdef __cplusplus
}
static_assert(sizeof(ZRKCNN_IO_BLOB) == 32, "io blob is 32 bytes");
static_assert(sizeof(ZRKCNN_PROC_IN) == 272, "process input record is 272 bytes");
static_assert(sizeof(ZRKCNN_PROC_OUT) == 520, "process output record is 520 bytes");
static_assert(sizeof(ZRKCNN_SHAPE_QUERY) == 268, "shape query is 268 bytes");
#endif
