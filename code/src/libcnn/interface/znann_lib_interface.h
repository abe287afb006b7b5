// The engine's ZNANN_ interface: the call form of the outside CPU engine
// library (eight 48-byte memory entries per phase, blob descriptors with
// element-type and memory-kind codes). Each call checks its records, turns
// them into the net's requests and the net's answers back into records; a
// record that fails a check gives a status and nothing is written.
#pragma once

#include <cstddef>
#include <cstdint>

#include "libcnn/net/cnn_types.h"
#include "support/zrk_export.h"

#define ZNANN_API ZRK_EXPORT

enum {
  ZNANN_MEM_TAB_NUM = 8,  // entries per table; the engine fills [0] to [2]
  ZNANN_MAX_BLOBS = 8,    // input descriptors of a create or process record
  ZNANN_MAX_OUT_BLOBS = 32,
  ZNANN_MAX_OUT_SEL = 32,
  ZNANN_MAX_ITEMS = 9,    // extra items of a create record
  ZNANN_MAX_DIMS = 8,
  ZNANN_PROC_IN_SIZE = 1296,
  ZNANN_PROC_OUT_SIZE = 3144,
};

// Entry attributes the engine reports: entry [0] instance or model records
// (host, usage 0), [1] output copies (host, usage 1), [2] device data (usage
// 0; host memory on the host back end). Usage travels in mem_tab::kind,
// the memory space in mem_tab::location.
enum {
  ZNANN_SPACE_HOST = 0,
  ZNANN_SPACE_DEVICE = 1,
  ZNANN_ALIGN = 128,
};

// Element types and memory kinds of a blob descriptor.
enum : int32_t {
  ZNANN_TYPE_U8 = 1,
  ZNANN_TYPE_F32 = 0x20000003,
  ZNANN_MEM_HOST = 18,
  ZNANN_MEM_DEVICE = 19,
  ZNANN_FORMAT_PLANE = 6,   // one plane per channel
  ZNANN_FORMAT_PLANAR = 7,  // planar channels
};

// Extra item kinds of a create record. The worker kind is this engine's own:
// value = the worker count of the host back end's grid loops (0: the
// processor count; results do not depend on it).
enum : int32_t {
  ZNANN_ITEM_MODEL = 0,
  ZNANN_ITEM_GPU_CONTEXT = 1,
  ZNANN_ITEM_WORKERS = 0x5A4E0001,
  ZNANN_MAX_WORKERS = 64,
};

struct ZNANN_MODEL_PARAM {
  uint32_t reserved0;
  uint32_t size;        // bytes of model data
  const void* data;
  uint32_t model_type;  // 1, 3, 11 or 30
  uint32_t reserved[15];
};
static_assert(sizeof(ZNANN_MODEL_PARAM) == 80, "ZNANN_MODEL_PARAM layout");
static_assert(offsetof(ZNANN_MODEL_PARAM, size) == 4, "ZNANN_MODEL_PARAM layout");
static_assert(offsetof(ZNANN_MODEL_PARAM, data) == 8, "ZNANN_MODEL_PARAM layout");
static_assert(offsetof(ZNANN_MODEL_PARAM, model_type) == 16, "ZNANN_MODEL_PARAM layout");

// One input blob (152 bytes). dims holds n, c, h, w (n, c, l, h, w for 5);
// the size slots repeat the plane size for the caller and are not read.
struct ZNANN_BLOB_DESC {
  int32_t ndims;  // 4 or 5
  int32_t size[ZNANN_MAX_DIMS];
  int32_t dims[ZNANN_MAX_DIMS];
  int32_t reserved0;
  int32_t data_type;  // ZNANN_TYPE_*
  int32_t mem_kind;   // ZNANN_MEM_*
  void* data;
  int32_t reserved1[2];
  int32_t format;  // ZNANN_FORMAT_*
  int32_t reserved2[13];
};
static_assert(sizeof(ZNANN_BLOB_DESC) == 152, "ZNANN_BLOB_DESC layout");
static_assert(offsetof(ZNANN_BLOB_DESC, size) == 4, "ZNANN_BLOB_DESC layout");
static_assert(offsetof(ZNANN_BLOB_DESC, dims) == 36, "ZNANN_BLOB_DESC layout");
static_assert(offsetof(ZNANN_BLOB_DESC, data_type) == 72, "ZNANN_BLOB_DESC layout");
static_assert(offsetof(ZNANN_BLOB_DESC, mem_kind) == 76, "ZNANN_BLOB_DESC layout");
static_assert(offsetof(ZNANN_BLOB_DESC, data) == 80, "ZNANN_BLOB_DESC layout");
static_assert(offsetof(ZNANN_BLOB_DESC, format) == 96, "ZNANN_BLOB_DESC layout");

// One output blob (96 bytes): fp32 host data in the instance's output block,
// valid until the next process call. A top of 32-bit integers (the instance
// maps of SegPost and SegMultiClsPost) comes as their values in fp32.
struct ZNANN_OUT_DESC {
  int32_t ndims;
  int32_t size[ZNANN_MAX_DIMS];
  int32_t dims[ZNANN_MAX_DIMS];
  int32_t reserved0;
  int32_t data_type;  // ZNANN_TYPE_F32
  int32_t mem_kind;   // ZNANN_MEM_HOST
  void* data;
  int32_t reserved1[2];
};
static_assert(sizeof(ZNANN_OUT_DESC) == 96, "ZNANN_OUT_DESC layout");
static_assert(offsetof(ZNANN_OUT_DESC, dims) == 36, "ZNANN_OUT_DESC layout");
static_assert(offsetof(ZNANN_OUT_DESC, data_type) == 72, "ZNANN_OUT_DESC layout");
static_assert(offsetof(ZNANN_OUT_DESC, data) == 80, "ZNANN_OUT_DESC layout");

struct ZNANN_CREATE_ITEM {
  int32_t kind;  // ZNANN_ITEM_*
  int32_t reserved;
  union {
    void* ptr;      // model handle, GPU context
    int64_t value;  // worker count
  };
};
static_assert(sizeof(ZNANN_CREATE_ITEM) == 16, "ZNANN_CREATE_ITEM layout");
static_assert(offsetof(ZNANN_CREATE_ITEM, ptr) == 8, "ZNANN_CREATE_ITEM layout");

// Inputs at their largest shapes; output selectors (layer, output) as the
// net takes them (layer -1 the last, output -1 all of its outputs; none at
// all means (-1, -1)); extra items: the model (required), the GPU context
// (absent: one is laid in the instance's memory), the worker count.
struct ZNANN_CREATE_PARAM {
  int32_t input_num;  // 1..8
  int32_t reserved0;
  ZNANN_BLOB_DESC inputs[ZNANN_MAX_BLOBS];
  int32_t output_num;  // 0..32
  int32_t output_sel[ZNANN_MAX_OUT_SEL][2];
  int32_t item_num;  // 0..9
  ZNANN_CREATE_ITEM items[ZNANN_MAX_ITEMS];
  int32_t reserved1[2];
};
static_assert(sizeof(ZNANN_CREATE_PARAM) == 1640, "ZNANN_CREATE_PARAM layout");
static_assert(offsetof(ZNANN_CREATE_PARAM, inputs) == 8, "ZNANN_CREATE_PARAM layout");
static_assert(offsetof(ZNANN_CREATE_PARAM, output_num) == 1224, "ZNANN_CREATE_PARAM layout");
static_assert(offsetof(ZNANN_CREATE_PARAM, output_sel) == 1228, "ZNANN_CREATE_PARAM layout");
static_assert(offsetof(ZNANN_CREATE_PARAM, item_num) == 1484, "ZNANN_CREATE_PARAM layout");
static_assert(offsetof(ZNANN_CREATE_PARAM, items) == 1488, "ZNANN_CREATE_PARAM layout");

// Inputs of one call: at most the shapes of creation (by fp32 bytes).
struct ZNANN_PROC_IN {
  int32_t blob_num;  // 1..8
  int32_t reserved0;
  ZNANN_BLOB_DESC blobs[ZNANN_MAX_BLOBS];
  int32_t last_layer;  // negative counts from the end; -1 = the whole net
  int32_t reserved1[17];
};
static_assert(sizeof(ZNANN_PROC_IN) == ZNANN_PROC_IN_SIZE, "ZNANN_PROC_IN layout");
static_assert(offsetof(ZNANN_PROC_IN, blobs) == 8, "ZNANN_PROC_IN layout");
static_assert(offsetof(ZNANN_PROC_IN, last_layer) == 1224, "ZNANN_PROC_IN layout");

struct ZNANN_PROC_OUT {
  int32_t blob_num;
  int32_t reserved0;
  ZNANN_OUT_DESC blobs[ZNANN_MAX_OUT_BLOBS];
  int32_t reserved1[16];
};
static_assert(sizeof(ZNANN_PROC_OUT) == ZNANN_PROC_OUT_SIZE, "ZNANN_PROC_OUT layout");
static_assert(offsetof(ZNANN_PROC_OUT, blobs) == 8, "ZNANN_PROC_OUT layout");

extern "C" {

// Clears the eight entries and fills [0] to [2] (size, alignment 128, usage,
// space); 1 or a status.
ZNANN_API int32_t ZNANN_GetModelMemSize(const ZNANN_MODEL_PARAM* param,
                                        mem_tab tab[ZNANN_MEM_TAB_NUM]);
// tab: the entries of the size query with their bases.
ZNANN_API int32_t ZNANN_CreateModel(const ZNANN_MODEL_PARAM* param,
                                    mem_tab tab[ZNANN_MEM_TAB_NUM], void** model);
// 1, or 0x80000002 for a null handle; the memory stays the caller's. A
// handle that is not a live model (released, another kind): 0x80000003 and
// nothing written. Every later use of a released model is refused.
ZNANN_API int32_t ZNANN_ReleaseModel(void* model);

ZNANN_API int32_t ZNANN_GetMemSize(const ZNANN_CREATE_PARAM* param,
                                   mem_tab tab[ZNANN_MEM_TAB_NUM]);
ZNANN_API int32_t ZNANN_Create(const ZNANN_CREATE_PARAM* param, mem_tab tab[ZNANN_MEM_TAB_NUM],
                               void** handle);

// The configuration item list of the CNN_LIB_ interface (30408 bytes).
ZNANN_API int32_t ZNANN_SetConfig(void* handle, const void* list, int32_t size);
ZNANN_API int32_t ZNANN_GetConfig(void* handle, const void* list, int32_t size);

// type 0; in: ZNANN_PROC_IN of 1296 bytes, out: ZNANN_PROC_OUT of 3144.
ZNANN_API int32_t ZNANN_Process(void* handle, int32_t type, const void* in, int32_t in_size,
                                void* out, int32_t out_size);
// Always 1: the instance's memory stays the caller's. Ends a ZNANN_
// instance or a CNN_LIB_ one with everything its creation took; any other
// handle is left untouched.
ZNANN_API int32_t ZNANN_Release(void* handle);

}  // extern "C"
