// The CPU build's handles, laid in the caller's blocks; the network runs on
// the outside CPU engine library through the ZNANN_ calls.
#pragma once

#include <stdint.h>

#include "libcnn/interface/znann_lib_interface.h"
#include "textrec/ocr_reg_decode.h"
#include "textrec/ocr_reg_repair.h"
#include "textrec/textrec_lib.h"

enum : uint64_t {
  OCR_REG_CPU_MODEL_BYTES = 128,
  OCR_REG_CPU_CREATE_BLOCK = 1664,
  OCR_REG_CPU_HANDLE_BYTES = 66688,
  OCR_REG_CPU_NET_BYTES = 4864,
  OCR_REG_CPU_LIST_BYTES = 384,
  OCR_REG_CPU_TABLE0 = 72064,           // before the engine's share
  OCR_REG_CPU_WORK = 0x606000,          // reserved work area of table 1
  OCR_REG_CPU_RESERVE = 2056,           // reserve behind the engine's memory
  OCR_REG_CPU_MODEL_FORMULA_ROW = 88,   // bytes per entry of the sizing formula
  OCR_REG_CPU_ENGINE_MODEL_TYPE = 30,
};

// One per package entry; the returned one is the last and links the others.
struct OCR_REG_MODEL_HANDLE {
  ZNANN_CREATE_PARAM* create_rec;  // in its 1664-byte block
  void* engine_model;
  int32_t decode_kind;
  int32_t reserved0;
  OCR_REG_MODEL_HANDLE* previous;  // the entry before, null for entry 0
  uint8_t reserved[96];
};
static_assert(sizeof(OCR_REG_MODEL_HANDLE) == OCR_REG_CPU_MODEL_BYTES, "model handle size");

struct ocr_reg_cpu_list {
  int32_t count;
  int32_t first_word;
  OCR_REG_MODEL_HANDLE* models[OCR_REG_MAX_ENTRIES];
  void* engines[OCR_REG_MAX_ENTRIES];
  uint8_t reserved[120];
};
static_assert(sizeof(ocr_reg_cpu_list) == OCR_REG_CPU_LIST_BYTES, "instance list size");

struct ocr_reg_cpu_net {
  void* reserved_buffers[7];  // laid at create, not used by the pass
  const uint8_t* image;
  ZNANN_PROC_IN in;
  ZNANN_PROC_OUT out;
  ocr_reg_cpu_list* list;
  uint8_t reserved[352];
};
static_assert(sizeof(ocr_reg_cpu_net) == OCR_REG_CPU_NET_BYTES, "network block size");

struct OCR_REG_HANDLE {
  ocr_reg_cpu_net* net;
  uint8_t align_table[OCR_REG_ALIGN_DIM * OCR_REG_ALIGN_DIM];
  uint8_t pad0[3];
  OCR_REG_SNAPSHOT snapshot;
  int32_t decode_kind;
  OCR_REG_DECODE_RECORD work;
  uint8_t reserved[OCR_REG_CPU_HANDLE_BYTES - 8 - 2604 - sizeof(OCR_REG_SNAPSHOT) - 4 -
                   sizeof(OCR_REG_DECODE_RECORD)];
};
static_assert(sizeof(OCR_REG_HANDLE) == OCR_REG_CPU_HANDLE_BYTES, "handle size");

// The 1 x 3 x 32 x 256 planar 8-bit line blob of create and process.
void ocr_reg_cpu_line_blob(ZNANN_BLOB_DESC* d, const uint8_t* image);
// The engine create record of one instance on engine_model.
void ocr_reg_cpu_fill_create(ZNANN_CREATE_PARAM* p, void* engine_model);
// Host and device totals of an engine table: host entries summed with a
// round-up after each addition, device entries rounded one by one.
void ocr_reg_cpu_engine_totals(const mem_tab* eng, uint64_t* host, uint64_t* device);
