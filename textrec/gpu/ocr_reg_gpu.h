// The GPU build's handles, laid in the caller's blocks; the network runs on
// the first engine linked into the library through the CNN_LIB_ calls.
#pragma once

#include <stdint.h>

#define OCR_REG_COMPACT_TABLES
#include "libcnn/interface/cnn_lib.h"
#include "textrec/ocr_reg_decode.h"
#include "textrec/textrec_lib.h"

enum : uint64_t {
  OCR_REG_GPU_MODEL_BYTES = 128,
  OCR_REG_GPU_CREATE_BLOCK = 512,
  OCR_REG_GPU_TABLE0_MODEL = 768,         // handle, create block and slack
  OCR_REG_GPU_HANDLE_BYTES = 52072,
  OCR_REG_GPU_TABLE0 = 0x190000,          // instance table 0, unused by the library
  OCR_REG_GPU_TABLE1_BASE = 0xC00000,
  OCR_REG_GPU_HOST_START = 0x1000000,     // the engine's host share starts here
  OCR_REG_GPU_FLOATS = 3 * OCR_REG_PLANE_BYTES,
  OCR_REG_GPU_ENGINE_MODEL_TYPE = 1,
};
enum : int32_t {
  OCR_REG_MIN_SIDE = 2,  // line width and height
  OCR_REG_MAX_SIDE = 2048,
};

static_assert(sizeof(OCR_REG_MEM_TAB32) == sizeof(CNN_LIB_MEM_TAB), "compact entry");
static_assert(offsetof(OCR_REG_MEM_TAB32, base) == offsetof(CNN_LIB_MEM_TAB, base), "compact entry");
static_assert(offsetof(OCR_REG_MEM_TAB32, kind) == offsetof(CNN_LIB_MEM_TAB, kind), "compact entry");

// An engine table entry that lives in device memory.
inline bool ocr_reg_gpu_device_entry(const CNN_LIB_MEM_TAB& t) {
  return t.kind == (uint32_t)CNN_MEM_LOC_DEVICE;
}

struct OCR_REG_MODEL_HANDLE {
  int32_t decode_kind;  // 1, 2 or 3
  int32_t reserved0;
  cnn_net_model* engine_model;
  CNN_LIB_CREATE_PARAM* create_rec;  // in its 512-byte block
  uint8_t reserved[104];
};
static_assert(sizeof(OCR_REG_MODEL_HANDLE) == OCR_REG_GPU_MODEL_BYTES, "model handle size");

struct OCR_REG_HANDLE {
  const uint8_t* image;
  uint16_t width;
  uint16_t height;
  int32_t reserved0;
  cnn_net* engine;
  float* input;  // 3 planes of 8192 floats
  OCR_REG_DECODE_RECORD work;
  int32_t work_index;
  OCR_REG_SNAPSHOT snapshot;
  int32_t decode_kind;
  void* table0;
  CNN_LIB_PROC_IN in;
  CNN_LIB_PROC_OUT out;
  uint8_t reserved[OCR_REG_GPU_HANDLE_BYTES - 33752 - sizeof(CNN_LIB_PROC_IN) -
                   sizeof(CNN_LIB_PROC_OUT)];
};
static_assert(offsetof(OCR_REG_HANDLE, in) == 33752, "handle layout");
static_assert(sizeof(OCR_REG_HANDLE) == OCR_REG_GPU_HANDLE_BYTES, "handle size");

// The engine create record: outputs (-1, -1) and (0, 0) for the size query,
// (-1, 0) and (-1, 1) for pair-list models, else (-1, -1).
enum ocr_reg_gpu_outputs { OCR_REG_GPU_QUERY, OCR_REG_GPU_PAIRS, OCR_REG_GPU_ONE };
void ocr_reg_gpu_fill_create(CNN_LIB_CREATE_PARAM* p, void* context, cnn_net_model* model,
                             ocr_reg_gpu_outputs outputs);
