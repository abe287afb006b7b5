// Text-line recognition: one 256 x 32 grey line (three equal planes) in, at
// most 50 characters with five scored candidates each out, optionally
// repaired against a per-position character rule. Plain C entry points on
// caller memory: size queries, then create calls that lay the handles into
// the caller's blocks. Success is 1; failures are the OCR_REG_E_* codes below,
// engine codes pass through unchanged.
//
// Two builds share this header: the CPU build (eleven entry points, eight
// 48-byte memory entries per table) and the GPU build (the first nine, three
// compact 32-byte entries per table). A caller of the GPU build defines
// OCR_REG_COMPACT_TABLES before including this header.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "support/zrk_export.h"

#define OCR_REG_API ZRK_EXPORT

enum : int32_t {
  OCR_REG_OK = 1,
  OCR_REG_E_LINE_SIZE = (int32_t)0x80100002,     // GPU build: width or height outside 2..2048;
                                                 // CPU build: a line other than 256 x 32
  OCR_REG_E_NO_BASE = (int32_t)0x80100003,       // a needed block has no base / input buffer
  OCR_REG_E_NO_FIT = (int32_t)0x80100004,        // a piece does not fit its block
  OCR_REG_E_ALIGN = (int32_t)0x80100005,         // a block base is not a multiple of 128
  OCR_REG_E_NULL = (int32_t)0x80100006,          // missing pointer or handle part
  OCR_REG_E_ENGINE_FIT = (int32_t)0x80140000,    // engine memory does not fit its block
  OCR_REG_E_NO_CONTEXT = (int32_t)0x80140001,    // GPU build: no GPU context
  OCR_REG_E_NO_MODEL = (int32_t)0x80140002,      // no package / entry data / model handle
  OCR_REG_E_NO_TABLES = (int32_t)0x80140003,     // memory-table array missing
  OCR_REG_E_COUNT = (int32_t)0x80140004,         // entry count or entry size unusable
  OCR_REG_E_ENTRY = (int32_t)0x80140005,         // wrong entry type, no network, bad output
  OCR_REG_E_INFO_ARGS = (int32_t)0x80140006,     // bad model-info arguments
  OCR_REG_E_KIND = (int32_t)0x80140008,          // CPU build: model kind other than 2
};

enum {
  OCR_REG_VERSION = 0x18402973u,      // (0x1840 << 16) | (20 << 9) | (11 << 5) | 19
  OCR_REG_NET_VERSION = 0x0420224Fu,  // (0x420 << 16) | (17 << 9) | (2 << 5) | 15
  OCR_REG_MAX_ENTRIES = 16,
  OCR_REG_ENTRY_TYPE = 34,            // text-line recognition network
  OCR_REG_MAX_CHARS = 50,
  OCR_REG_CANDS = 5,
  OCR_REG_SET_SIZE = 100,             // a set holds at most 99 characters and its NUL
  OCR_REG_LINE_W = 256,
  OCR_REG_LINE_H = 32,
  OCR_REG_PLANE_BYTES = 8192,
  OCR_REG_IMAGE_BYTES = 24576,        // three planes
  OCR_REG_ALIGN = 128,
  OCR_REG_TABLE_NUM_CPU = 8,
  OCR_REG_TABLE_NUM_GPU = 3,
  OCR_REG_MEM_HOST = 0,
  OCR_REG_MEM_DEVICE = 1,
};

// Model kinds: bits 26..31 of the first word of an entry's data.
enum {
  OCR_REG_KIND_SEQUENCE = 1,
  OCR_REG_KIND_CTC = 2,
  OCR_REG_KIND_PAIRS = 3,
};

// Repair modes of OCR_REG_LINE_INPUT::repair_mode; other values: no repair.
enum {
  OCR_REG_REPAIR_TEMPLATE = 1,
  OCR_REG_REPAIR_POSITION = 2,
};

struct OCR_REG_MODEL_ENTRY {
  int32_t type;      // OCR_REG_ENTRY_TYPE
  uint32_t size;     // bytes at data: the kind word, then the engine model
  const void* data;
  uint8_t reserved[64];
};

struct OCR_REG_MODEL_PACKAGE {
  int32_t count;  // 1..16
  int32_t reserved;
  OCR_REG_MODEL_ENTRY entries[OCR_REG_MAX_ENTRIES];
};

struct OCR_REG_MODEL_INFO {
  char tag[8];         // "ZRK5OCR"
  uint32_t size;       // 112
  uint32_t zero;
  int32_t variant;     // 0, 1 or 2
  float scale;         // 1/128
  float mean[3];
  int32_t width;       // 256
  int32_t height;      // 32
  int32_t one;
  uint8_t reserved[64];
};

// Opaque handles, laid in the caller's blocks.
struct OCR_REG_MODEL_HANDLE;
struct OCR_REG_HANDLE;

struct OCR_REG_CREATE_PARAM {
  int32_t first_word;  // kept in the instance list, not otherwise read
  uint8_t reserved[124];
  void* gpu_context;   // GPU build only; required there
  OCR_REG_MODEL_HANDLE* model;
};

// CPU build memory entry (48 bytes).
struct OCR_REG_MEM_TAB {
  uint64_t size;
  uint32_t alignment;
  uint32_t reserved0;
  uint64_t reserved1;
  void* base;
  uint64_t reserved2;
  uint32_t kind;  // OCR_REG_MEM_HOST / OCR_REG_MEM_DEVICE
  uint32_t reserved3;
};

// GPU build memory entry (32 bytes, the first engine's compact form).
struct OCR_REG_MEM_TAB32 {
  uint32_t size;
  uint32_t alignment;
  uint64_t reserved0;
  void* base;
  uint32_t kind;
  uint32_t reserved1;
};

#ifdef OCR_REG_COMPACT_TABLES
typedef OCR_REG_MEM_TAB32 OCR_REG_TABLE;
#define OCR_REG_TABLE_NUM OCR_REG_TABLE_NUM_GPU
#else
typedef OCR_REG_MEM_TAB OCR_REG_TABLE;
#define OCR_REG_TABLE_NUM OCR_REG_TABLE_NUM_CPU
#endif

struct OCR_REG_RULE {
  int32_t length;                                      // 0..50
  int32_t kind[OCR_REG_MAX_CHARS];                     // character class per position
  char set[OCR_REG_MAX_CHARS][OCR_REG_SET_SIZE];       // kind 0: allowed characters
};

struct OCR_REG_LINE_INPUT {
  uint8_t* image;  // three planes, plane after plane
  int32_t width;
  int32_t height;
  int32_t repair_mode;
  OCR_REG_RULE rule;  // the repair shortens rule.length
};

struct OCR_REG_RESULT_HALF {
  int32_t flag;
  int32_t count;  // 0..50
  int32_t mean;   // truncated mean of the first-candidate scores
  char cand[OCR_REG_MAX_CHARS][OCR_REG_CANDS];
  int16_t score[OCR_REG_MAX_CHARS][OCR_REG_CANDS];  // probability x 1000, truncated
  uint8_t reserved[202];
};

struct OCR_REG_RESULT {
  OCR_REG_RESULT_HALF decoded;
  OCR_REG_RESULT_HALF repaired;
};

// The last successful call, as OCR_REG_GetPosInfo copies it out.
struct OCR_REG_SNAPSHOT {
  uint8_t marker[8];  // AE AF B0 B1 CE CF CF CF
  uint32_t version;
  uint32_t net_version;
  uint8_t zero0[16];
  uint8_t image[OCR_REG_IMAGE_BYTES];
  OCR_REG_RESULT result;
  OCR_REG_RULE rule;
  uint8_t zero1[32];
};

#define OCR_REG_LAYOUT(T, f, off) static_assert(offsetof(T, f) == (off), #T " layout")
static_assert(sizeof(OCR_REG_MODEL_ENTRY) == 80, "OCR_REG_MODEL_ENTRY size");
OCR_REG_LAYOUT(OCR_REG_MODEL_ENTRY, size, 4);
OCR_REG_LAYOUT(OCR_REG_MODEL_ENTRY, data, 8);
static_assert(sizeof(OCR_REG_MODEL_PACKAGE) == 1288, "OCR_REG_MODEL_PACKAGE size");
OCR_REG_LAYOUT(OCR_REG_MODEL_PACKAGE, entries, 8);
static_assert(sizeof(OCR_REG_MODEL_INFO) == 112, "OCR_REG_MODEL_INFO size");
OCR_REG_LAYOUT(OCR_REG_MODEL_INFO, size, 8);
OCR_REG_LAYOUT(OCR_REG_MODEL_INFO, variant, 16);
OCR_REG_LAYOUT(OCR_REG_MODEL_INFO, scale, 20);
OCR_REG_LAYOUT(OCR_REG_MODEL_INFO, mean, 24);
OCR_REG_LAYOUT(OCR_REG_MODEL_INFO, width, 36);
OCR_REG_LAYOUT(OCR_REG_MODEL_INFO, one, 44);
OCR_REG_LAYOUT(OCR_REG_MODEL_INFO, reserved, 48);
static_assert(sizeof(OCR_REG_CREATE_PARAM) == 144, "OCR_REG_CREATE_PARAM size");
OCR_REG_LAYOUT(OCR_REG_CREATE_PARAM, gpu_context, 128);
OCR_REG_LAYOUT(OCR_REG_CREATE_PARAM, model, 136);
static_assert(sizeof(OCR_REG_MEM_TAB) == 48, "OCR_REG_MEM_TAB size");
OCR_REG_LAYOUT(OCR_REG_MEM_TAB, alignment, 8);
OCR_REG_LAYOUT(OCR_REG_MEM_TAB, base, 24);
OCR_REG_LAYOUT(OCR_REG_MEM_TAB, kind, 40);
static_assert(sizeof(OCR_REG_MEM_TAB32) == 32, "OCR_REG_MEM_TAB32 size");
OCR_REG_LAYOUT(OCR_REG_MEM_TAB32, alignment, 4);
OCR_REG_LAYOUT(OCR_REG_MEM_TAB32, base, 16);
OCR_REG_LAYOUT(OCR_REG_MEM_TAB32, kind, 24);
static_assert(sizeof(OCR_REG_RULE) == 5204, "OCR_REG_RULE size");
OCR_REG_LAYOUT(OCR_REG_RULE, kind, 4);
OCR_REG_LAYOUT(OCR_REG_RULE, set, 204);
static_assert(sizeof(OCR_REG_LINE_INPUT) == 5224, "OCR_REG_LINE_INPUT size");
OCR_REG_LAYOUT(OCR_REG_LINE_INPUT, width, 8);
OCR_REG_LAYOUT(OCR_REG_LINE_INPUT, height, 12);
OCR_REG_LAYOUT(OCR_REG_LINE_INPUT, repair_mode, 16);
OCR_REG_LAYOUT(OCR_REG_LINE_INPUT, rule, 20);
static_assert(sizeof(OCR_REG_RESULT_HALF) == 964, "OCR_REG_RESULT_HALF size");
OCR_REG_LAYOUT(OCR_REG_RESULT_HALF, cand, 12);
OCR_REG_LAYOUT(OCR_REG_RESULT_HALF, score, 262);
OCR_REG_LAYOUT(OCR_REG_RESULT_HALF, reserved, 762);
static_assert(sizeof(OCR_REG_RESULT) == 1928, "OCR_REG_RESULT size");
OCR_REG_LAYOUT(OCR_REG_RESULT, repaired, 964);
static_assert(sizeof(OCR_REG_SNAPSHOT) == 31772, "OCR_REG_SNAPSHOT size");
OCR_REG_LAYOUT(OCR_REG_SNAPSHOT, version, 8);
OCR_REG_LAYOUT(OCR_REG_SNAPSHOT, net_version, 12);
OCR_REG_LAYOUT(OCR_REG_SNAPSHOT, image, 32);
OCR_REG_LAYOUT(OCR_REG_SNAPSHOT, result, 24608);
OCR_REG_LAYOUT(OCR_REG_SNAPSHOT, rule, 26536);
OCR_REG_LAYOUT(OCR_REG_SNAPSHOT, zero1, 31740);
#undef OCR_REG_LAYOUT

extern "C" {

OCR_REG_API uint32_t OCR_REG_GetVersion(void);
// size must be 112.
OCR_REG_API int32_t OCR_REG_GetModelInfo(const OCR_REG_MODEL_PACKAGE* package,
                                         OCR_REG_MODEL_INFO* info, int32_t size);
// Model blocks: tabs has OCR_REG_TABLE_NUM entries; the library fills size,
// alignment and kind, the caller the bases.
OCR_REG_API int32_t OCR_REG_Get_ModelSize(const OCR_REG_MODEL_PACKAGE* package,
                                          OCR_REG_TABLE* tabs);
OCR_REG_API int32_t OCR_REG_Load_Model(const OCR_REG_MODEL_PACKAGE* package, OCR_REG_TABLE* tabs,
                                       OCR_REG_MODEL_HANDLE** model);
// Instance blocks of one recognizer on param->model.
OCR_REG_API int32_t OCR_REG_GetMemSize(const OCR_REG_CREATE_PARAM* param, OCR_REG_TABLE* tabs);
OCR_REG_API int32_t OCR_REG_Create(const OCR_REG_CREATE_PARAM* param, OCR_REG_TABLE* tabs,
                                   OCR_REG_HANDLE** handle);
// One line; result is written whole. input->rule.length may shrink (repair).
OCR_REG_API int32_t OCR_REG_Proc(OCR_REG_HANDLE* handle, OCR_REG_LINE_INPUT* input,
                                 OCR_REG_RESULT* result);
// sizeof(OCR_REG_SNAPSHOT).
OCR_REG_API int32_t OCR_REG_GetPosMemSize(void);
// Zero-fills count bytes of dst and copies at most one snapshot into it.
OCR_REG_API int32_t OCR_REG_GetPosInfo(OCR_REG_HANDLE* handle, void* dst, int32_t count);
// CPU build only.
OCR_REG_API int32_t OCR_REG_Release(OCR_REG_HANDLE* handle);
OCR_REG_API int32_t OCR_REG_ReleaseModel(OCR_REG_MODEL_HANDLE* model);

}  // extern "C"
