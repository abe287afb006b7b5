#pragma once
// The flaw segmentation module: a C library with the handle tag
// "ZRKCNN_FLAW" on the first CNN engine. The caller owns every block: it asks
// for memory tables, allocates, passes the blocks in and frees them after the
// last call. Entry points return ZRK_STATUS words (0 success).
#include <stddef.h>
#include <stdint.h>

#include "support/zrk_memtab.h"
#include "support/zrk_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZRKCNN_FLAW_TAG "ZRKCNN_FLAW"

enum {
  ZRKCNN_FLAW_VERSION = 0x05012AB3,
  ZRKCNN_FLAW_HANDLE_BYTES = 384,
  ZRKCNN_FLAW_MODEL_BYTES = 256,
  ZRKCNN_FLAW_CLASS_TABLE = 288,
  ZRKCNN_FLAW_CLASS_TEXT_MAX = 32767,  // class-name bytes; one more for the zero
  ZRKCNN_FLAW_MIN_SIZE = 50,
  ZRKCNN_FLAW_MAX_THREADS = 64,
};

// Module statuses beyond the shared ZRK_ERR_* words.
enum {
  ZRKCNN_FLAW_ERR_MODEL = 0x10206000,       // description unusable, kind not served
  ZRKCNN_FLAW_ERR_EMPTY_MODEL = 0x10206001,
  ZRKCNN_FLAW_ERR_2 = 0x10206002,
  ZRKCNN_FLAW_ERR_KIND_KEYS = 0x10206003,   // key push asked of kind 2
  ZRKCNN_FLAW_ERR_QUERY = 0x10206004,       // generic failure in a memory query
  ZRKCNN_FLAW_ERR_CREATE = 0x10206005,      // generic failure in a create
  ZRKCNN_FLAW_ERR_INFO = 0x10206006,        // generic failure reading the model information
  ZRKCNN_FLAW_ERR_NO_SEGMENT = 0x10206007,  // key access with flags bit 0 clear
  ZRKCNN_FLAW_ERR_SAMPLE_INTERVAL = 0x10206008,
  ZRKCNN_FLAW_ERR_PAD_TYPE = 0x10206009,
  ZRKCNN_FLAW_ERR_RUN_MODE = 0x1020600A,
  ZRKCNN_FLAW_ERR_MIN_SCORE = 0x1020600B,
  ZRKCNN_FLAW_ERR_RESERVED = 0x1020600C,
  ZRKCNN_FLAW_ERR_OVERFLOW = 0x10000015,
  ZRKCNN_FLAW_ERR_NULL_OR_SIZE = 0x10000014,
  ZRKCNN_FLAW_ERR_KEY = 0x10000011,
  ZRKCNN_FLAW_ERR_KEY_COUNT = 0x10000013,
  ZRKCNN_FLAW_ERR_AFFINITY = 0x1000002C,
  // Entry points whose runtime is not served by this build.
  ZRKCNN_FLAW_ERR_NOT_SUPPORTED = 0x1000000D,
};

// Configuration keys (0x1060000 + the parameter's index).
enum {
  ZRKCNN_FLAW_KEY_SAMPLE_INTERVAL = 0x1060001,  // 1..6, default 1
  ZRKCNN_FLAW_KEY_IMG_PAD_TYPE = 0x1060002,     // 0 ZeroPad, 1 ReflectPad; default 0
  ZRKCNN_FLAW_KEY_ALG_RUN_MODE = 0x1060003,     // 0 HpMode, 1 FastMode; default 1
  ZRKCNN_FLAW_KEY_MIN_SCORE = 0x1060004,        // 0..255, default 0
};

// Configuration types.
enum {
  ZRKCNN_FLAW_CFG_KV = 1,
  ZRKCNN_FLAW_CFG_KEY_LIST = 2,
  ZRKCNN_FLAW_CFG_RESET = 3,     // set: defaults; get: the version word
  ZRKCNN_FLAW_CFG_NOTHING = 4,   // set: no effect; get: the create record
  ZRKCNN_FLAW_CFG_MASK_GET = 5,  // get: the processor mask
  ZRKCNN_FLAW_CFG_AFFINITY = 7,  // set: pin the pool to a processor mask
  ZRKCNN_FLAW_CFG_ACCEPT = 8,    // set: 88 bytes accepted without effect
  ZRKCNN_FLAW_KEY_LIST_MAX = 256,
  ZRKCNN_FLAW_THREAD_CFG_BYTES = 40,
  ZRKCNN_FLAW_ACCEPT_BYTES = 88,
};

typedef struct ZRKCNN_FLAW_KV {
  uint32_t key;
  int32_t value;
} ZRKCNN_FLAW_KV;

typedef struct ZRKCNN_FLAW_KEY_CONFIG {
  int32_t count;  // 1..256
  ZRKCNN_FLAW_KV pairs[ZRKCNN_FLAW_KEY_LIST_MAX];
} ZRKCNN_FLAW_KEY_CONFIG;

typedef struct ZRKCNN_FLAW_THREAD_CFG {
  uint64_t mask;  // bit n = logical processor n
  uint8_t reserved[32];
} ZRKCNN_FLAW_THREAD_CFG;

// Size of an image, strip, map or batch: a multi-plane buffer holds its
// planes one after another, each height x pitch bytes (blue, green, red for
// three); planes is the patch count of a patch or tile batch.
typedef struct ZRKCNN_FLAW_DIMS {
  int32_t width;
  int32_t height;
  int32_t pitch;
  int32_t planes;
} ZRKCNN_FLAW_DIMS;

typedef struct ZRKCNN_FLAW_IMG {
  uint8_t* data;
  ZRKCNN_FLAW_DIMS dims;
} ZRKCNN_FLAW_IMG;

// Progress trace: every inner routine writes its step numbers into *step.
typedef struct ZRKCNN_FLAW_TRACE {
  int32_t* step;
  void* scratch;  // first 8 bytes: the step cell's address for the runtime
  uint32_t scratch_size;
} ZRKCNN_FLAW_TRACE;

typedef struct ZRKCNN_FLAW_MODEL_PARAM {
  uint8_t* data;  // never written by the module
  int32_t length;
} ZRKCNN_FLAW_MODEL_PARAM;

typedef struct ZRKCNN_FLAW_CREATE_PARAM {
  int32_t max_height;  // 50..20000
  int32_t max_width;   // 50..20000
  int32_t channels;    // 1..3
  uint32_t flags;      // exactly 1
  void* gpu_context;
  void* model;
  uint64_t gpu_budget;  // 2^30..2^36
  uint32_t threads;     // 0..64; 1 = no pool
  void* pool;           // ZRKTHREAD_HANDLE
} ZRKCNN_FLAW_CREATE_PARAM;

typedef struct ZRKCNN_FLAW_MODEL_INFO {
  int32_t model_type;  // -1 unread; 0 segmentation, 1 feature, 2 stored bank, 3 map
  char* class_names;   // caller's buffer of at least 32768 bytes
  int32_t class_count;
} ZRKCNN_FLAW_MODEL_INFO;

// The handle, laid at the start of instance block 0.
typedef struct ZRKCNN_FLAW_HANDLE {
  char tag[128];
  int32_t max_height;
  int32_t max_width;
  int32_t channels;
  uint32_t flags;
  uint64_t gpu_budget;
  int32_t sample_interval;
  int32_t img_pad_type;
  int32_t alg_run_mode;
  int32_t min_score;
  void* runtime;
  uint8_t* colour[3];
  uint8_t* reduced[2];
  uint8_t* resize_scratch;
  void* pool;
  uint64_t processor_mask;
  int32_t threads;
} ZRKCNN_FLAW_HANDLE;

int32_t ZRKCNN_FLAW_ErrorFromInternal(int32_t code);
int32_t ZRKCNN_FLAW_ErrorFromRuntime(int32_t code);
int32_t ZRKCNN_FLAW_CheckTag(const void* handle);
int32_t ZRKCNN_FLAW_CheckCreateParam(const ZRKCNN_FLAW_CREATE_PARAM* param);

int32_t ZRKCNN_FLAW_GetModelMemSize(const ZRKCNN_FLAW_MODEL_PARAM* model,
                                    ZRK_MEM_TAB tab[ZRK_MEM_TAB_COUNT],
                                    const ZRKCNN_FLAW_TRACE* trace);
int32_t ZRKCNN_FLAW_CreateModel(const ZRKCNN_FLAW_MODEL_PARAM* model,
                                const ZRK_MEM_TAB tab[ZRK_MEM_TAB_COUNT], void** handle,
                                const ZRKCNN_FLAW_TRACE* trace);
int32_t ZRKCNN_FLAW_GetModelInfo(const ZRKCNN_FLAW_MODEL_PARAM* model,
                                 ZRKCNN_FLAW_MODEL_INFO* info, const ZRKCNN_FLAW_TRACE* trace);
int32_t ZRKCNN_FLAW_GetMemSize(const ZRKCNN_FLAW_CREATE_PARAM* param,
                               ZRK_MEM_TAB tab[ZRK_MEM_TAB_COUNT], const ZRKCNN_FLAW_TRACE* trace);
int32_t ZRKCNN_FLAW_Create(const ZRKCNN_FLAW_CREATE_PARAM* param,
                           const ZRK_MEM_TAB tab[ZRK_MEM_TAB_COUNT], void** handle,
                           const ZRKCNN_FLAW_TRACE* trace);
int32_t ZRKCNN_FLAW_SetConfig(void* handle, int32_t type, void* record, int32_t size);
int32_t ZRKCNN_FLAW_GetConfig(void* handle, int32_t type, void* record, int32_t size);
int32_t ZRKCNN_FLAW_Process(void* handle, int32_t type, void* in, int32_t in_size, void* out,
                            int32_t out_size, const ZRKCNN_FLAW_TRACE* trace);
int32_t ZRKCNN_FLAW_Destroy(void* handle, const ZRKCNN_FLAW_TRACE* trace);

// ---- process records (ZRKCNN_FLAW_Process types 1 to 5) --------------------
typedef struct ZRKCNN_FLAW_ROI {
  int32_t x;
  int32_t y;
  int32_t width;
  int32_t height;
} ZRKCNN_FLAW_ROI;

enum { ZRKCNN_FLAW_MASK_ROI = 0, ZRKCNN_FLAW_MASK_IMAGE = 1 };

typedef struct ZRKCNN_FLAW_IMAGE_IN {  // type 1
  ZRK_IMAGE image;
  ZRKCNN_FLAW_ROI roi;
} ZRKCNN_FLAW_IMAGE_IN;

typedef struct ZRKCNN_FLAW_MASKED_IN {  // type 2
  const ZRK_IMAGE* image;
  ZRKCNN_FLAW_ROI roi;
  const ZRK_IMAGE* mask;
  int32_t mask_mode;
} ZRKCNN_FLAW_MASKED_IN;

typedef struct ZRKCNN_FLAW_CLASS_IN {  // type 3
  ZRK_IMAGE image;
  ZRKCNN_FLAW_ROI roi;
  uint8_t class_table[ZRKCNN_FLAW_CLASS_TABLE];
} ZRKCNN_FLAW_CLASS_IN;

typedef struct ZRKCNN_FLAW_MASKED_CLASS_IN {  // type 4
  const ZRK_IMAGE* image;
  ZRKCNN_FLAW_ROI roi;
  const ZRK_IMAGE* mask;
  int32_t mask_mode;
  uint8_t class_table[ZRKCNN_FLAW_CLASS_TABLE];
} ZRKCNN_FLAW_MASKED_CLASS_IN;

typedef struct ZRKCNN_FLAW_PLANE_IN {  // type 5
  ZRK_IMAGE volume;
  int32_t value;         // 1..255, only range-tested
  int32_t plane_number;  // 1..256
  ZRKCNN_FLAW_ROI roi;
  ZRK_IMAGE mask;
  int32_t mask_mode;
  uint8_t reserved[36];
} ZRKCNN_FLAW_PLANE_IN;

typedef struct ZRKCNN_FLAW_MASK_OUT {  // types 1 and 2
  ZRK_IMAGE mask;  // plane 0 set by the caller
  int32_t valid;
} ZRKCNN_FLAW_MASK_OUT;

typedef struct ZRKCNN_FLAW_CLASS_OUT {  // types 3 and 4
  ZRK_IMAGE class_map;  // plane 0 set by the caller
  ZRK_IMAGE scores;     // the runtime's result planes, valid until the next process call
  int32_t planes;
  int32_t histogram[256];
  uint8_t reserved[60];
} ZRKCNN_FLAW_CLASS_OUT;

typedef struct ZRKCNN_FLAW_PLANE_OUT {  // type 5
  ZRK_IMAGE plane;  // plane 0 set by the caller
  uint8_t reserved[64];
} ZRKCNN_FLAW_PLANE_OUT;

#ifdef __cplusplus
}
static_assert(sizeof(ZRKCNN_FLAW_CREATE_PARAM) == 56, "ZRKCNN_FLAW_CREATE_PARAM layout");
static_assert(sizeof(ZRKCNN_FLAW_KV) == 8, "ZRKCNN_FLAW_KV layout");
static_assert(sizeof(ZRKCNN_FLAW_KEY_CONFIG) == 2052, "ZRKCNN_FLAW_KEY_CONFIG layout");
static_assert(sizeof(ZRKCNN_FLAW_THREAD_CFG) == 40, "ZRKCNN_FLAW_THREAD_CFG layout");
static_assert(sizeof(ZRKCNN_FLAW_HANDLE) <= ZRKCNN_FLAW_HANDLE_BYTES, "handle fits its area");
static_assert(sizeof(ZRKCNN_FLAW_IMAGE_IN) == 80, "ZRKCNN_FLAW_IMAGE_IN layout");
static_assert(sizeof(ZRKCNN_FLAW_MASKED_IN) == 40 && offsetof(ZRKCNN_FLAW_MASKED_IN, mask) == 24,
              "ZRKCNN_FLAW_MASKED_IN layout");
static_assert(sizeof(ZRKCNN_FLAW_CLASS_IN) == 368, "ZRKCNN_FLAW_CLASS_IN layout");
static_assert(sizeof(ZRKCNN_FLAW_MASKED_CLASS_IN) == 328 &&
                  offsetof(ZRKCNN_FLAW_MASKED_CLASS_IN, class_table) == 36,
              "ZRKCNN_FLAW_MASKED_CLASS_IN layout");
static_assert(sizeof(ZRKCNN_FLAW_PLANE_IN) == 192 && offsetof(ZRKCNN_FLAW_PLANE_IN, mask) == 88 &&
                  offsetof(ZRKCNN_FLAW_PLANE_IN, mask_mode) == 152,
              "ZRKCNN_FLAW_PLANE_IN layout");
static_assert(sizeof(ZRKCNN_FLAW_MASK_OUT) == 72, "ZRKCNN_FLAW_MASK_OUT layout");
static_assert(sizeof(ZRKCNN_FLAW_CLASS_OUT) == 1216 && offsetof(ZRKCNN_FLAW_CLASS_OUT, planes) == 128,
              "ZRKCNN_FLAW_CLASS_OUT layout");
static_assert(sizeof(ZRKCNN_FLAW_PLANE_OUT) == 128, "ZRKCNN_FLAW_PLANE_OUT layout");
#endif
