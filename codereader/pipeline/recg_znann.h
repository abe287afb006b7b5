/*
 * Declares the plain records and C entry points for sizing memory, creating models and nets, and
 * running one inference call. A caller has a size function fill eight memory entries, supplies a
 * block for those with a size, then hands the same table to the matching create call; models and
 * nets follow the same two steps. A net is described by input blobs, an output selection and items
 * tagged as model or context, and a process call takes one blob list in and fills another. The
 * asserts pin sizes and offsets that hold only with 8-byte pointers.
 */
#pragma once
// The first engine's ZNANN_ records in their byte layout (eight 48-byte
// memory entries, 1296-byte process input, 3144-byte process output) for the
// scripted stand-in engine, whose build does not reach the engine's header.
// The reader itself includes the engine's own header.
#include <stddef.h>
#include <stdint.h>

enum : int32_t {
  kRecgNnTabEntries = 8,
  kRecgNnMaxDims = 8,
  kRecgNnMaxBlobs = 8,
  kRecgNnMaxOutBlobs = 32,
  kRecgNnTypeU8 = 1,
  kRecgNnTypeF32 = 0x20000003,
  kRecgNnMemHost = 18,
  kRecgNnFormatPlane = 6,
  kRecgNnItemModel = 0,
  kRecgNnItemContext = 1,
  kRecgNnProcInSize = 1296,
  kRecgNnProcOutSize = 3144,
};

// The caller reads size and alignment and writes base before the create call. The reserved tail
// pads the record to 48 bytes, which is also the stride of the table.
struct RecgNnMemEntry {
  uint64_t size;
  uint32_t alignment;
  uint32_t usage;
  void* base;
  uint32_t space;
  uint32_t reserved[5];
};
static_assert(sizeof(RecgNnMemEntry) == 48, "engine memory entry");
static_assert(offsetof(RecgNnMemEntry, base) == 16, "engine memory entry");
static_assert(offsetof(RecgNnMemEntry, space) == 24, "engine memory entry");

struct RecgNnModelParam {
  uint32_t reserved0;
  uint32_t size;
  const void* data;
  uint32_t model_type;  // 1
  uint32_t reserved[15];
};
static_assert(sizeof(RecgNnModelParam) == 80, "engine model record");

// With 8-byte pointers, 4 + 32 + 32 + 4 + 4 + 4 bytes put data at offset 80 with no hidden
// padding.
struct RecgNnBlob {
  int32_t ndims;
  int32_t size[kRecgNnMaxDims];
  int32_t dims[kRecgNnMaxDims];  // n, c, h, w
  int32_t reserved0;
  int32_t data_type;
  int32_t mem_kind;
  void* data;
  int32_t reserved1[2];
  int32_t format;
  int32_t reserved2[13];
};
static_assert(sizeof(RecgNnBlob) == 152, "engine blob");
static_assert(offsetof(RecgNnBlob, data) == 80, "engine blob");

// Matches the input blob field for field up to byte 96 and stops before format, so the two array
// strides differ: 96 against 152.
struct RecgNnOutBlob {
  int32_t ndims;
  int32_t size[kRecgNnMaxDims];
  int32_t dims[kRecgNnMaxDims];
  int32_t reserved0;
  int32_t data_type;
  int32_t mem_kind;
  void* data;
  int32_t reserved1[2];
};
static_assert(sizeof(RecgNnOutBlob) == 96, "engine output blob");

struct RecgNnItem {
  int32_t kind;
  int32_t reserved;
  void* ptr;
};

// items begins at 8 + 8 * 152 + 4 + 32 * 2 * 4 + 4 = 1488; a changed blob count or an inserted
// field moves it.
struct RecgNnCreateParam {
  int32_t input_num;
  int32_t reserved0;
  RecgNnBlob inputs[kRecgNnMaxBlobs];
  int32_t output_num;
  int32_t output_sel[32][2];
  int32_t item_num;
  RecgNnItem items[9];
  int32_t reserved1[2];
};
static_assert(sizeof(RecgNnCreateParam) == 1640, "engine create record");
static_assert(offsetof(RecgNnCreateParam, items) == 1488, "engine create record");

struct RecgNnProcIn {
  int32_t blob_num;
  int32_t reserved0;
  RecgNnBlob blobs[kRecgNnMaxBlobs];
  int32_t last_layer;
  int32_t reserved1[17];
};
static_assert(sizeof(RecgNnProcIn) == kRecgNnProcInSize, "engine process input");

struct RecgNnProcOut {
  int32_t blob_num;
  int32_t reserved0;
  RecgNnOutBlob blobs[kRecgNnMaxOutBlobs];
  int32_t reserved1[16];
};
static_assert(sizeof(RecgNnProcOut) == kRecgNnProcOutSize, "engine process output");

extern "C" {
int32_t ZNANN_GetModelMemSize(const RecgNnModelParam* param, RecgNnMemEntry tab[8]);
int32_t ZNANN_CreateModel(const RecgNnModelParam* param, RecgNnMemEntry tab[8], void** model);
int32_t ZNANN_ReleaseModel(void* model);
int32_t ZNANN_GetMemSize(const RecgNnCreateParam* param, RecgNnMemEntry tab[8]);
int32_t ZNANN_Create(const RecgNnCreateParam* param, RecgNnMemEntry tab[8], void** handle);
int32_t ZNANN_SetConfig(void* handle, const void* list, int32_t size);
int32_t ZNANN_GetConfig(void* handle, const void* list, int32_t size);
int32_t ZNANN_Process(void* handle, int32_t type, const void* in, int32_t in_size, void* out,
                      int32_t out_size);
int32_t ZNANN_Release(void* handle);
}
