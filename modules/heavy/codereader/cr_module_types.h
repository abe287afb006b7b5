#pragma once
// Buffers and records of the code-reading module: the recognition buffer,
// the grading buffer and the run records handed between the module's steps.
#include <stddef.h>
#include <stdint.h>

#include "codereader/pipeline/recg_types.h"
#include "modules/light/frame/module_status.h"
#include "support/zrk_memtab.h"

namespace code_recg_modu {

enum : int32_t {
  kModuMaxCodes = 200,
  kModuTextSlot = 256,
  kModuWholeTextSlot = 4096,  // each result's text buffer: the longest decoded text and a NUL
  kModuElementSlot = 1024,
  kModuTextPoolBytes = kModuMaxCodes * kModuWholeTextSlot,   // 819200
  kModuElementPoolBytes = kModuMaxCodes * kModuElementSlot,  // 204800
  kModuResultTableBytes = 46464,
  kModuDebugPoolBytes = 409600,
  kModuMaxImageWidth = 7936,
  kModuMaxImageHeight = 5888,
  kModuGrade2dInputBytes = 4168,
  kModuGrade1dInputBytes = 608,
  kModuGrade2dResultBytes = 56,
  kModuGrade1dResultBytes = 48,
  kModuGradePairs = 44,
  kModuCode39WorkBytes = 2060,
};
static_assert(sizeof(CodeRecgResult) * kModuMaxCodes <= kModuResultTableBytes,
              "result table holds 200 results");

// Module-side status codes: names of the module layer's list.
enum : int32_t {
  kModuErrArg = MODU_ERR_ARG,
  kModuErrAlloc = MODU_ERR_ALLOC,
  kModuErrPool = MODU_ERR_SPLIT,
  kModuErrReadOnly = MODU_ERR_SET_PARAM,
  kModuErrBuffer = MODU_ERR_BUFFER,
  kModuErrHostStatus = MODU_ERR_GENERAL,
  kModuErrEmptyModel = MODU_ERR_EMPTY_FILE,
  kModuErrUnknownParam = MODU_ERR_UNKNOWN_PARAM,
  kModuErrImageSize = MODU_ERR_IMAGE_SIZE,
  kModuErrInput = MODU_ERR_INPUT,
  kModuErrSize = MODU_ERR_NO_ROI,
  kModuErrModelFile = MODU_ERR_MODEL_READ,
  kModuErrNoCuda = MODU_ERR_NO_GPU,
};

struct _ZNA_SIZE_I {
  int32_t width;
  int32_t height;
};

enum _CODE_DIMENSION_TYPE : int32_t {
  CODE_DIMENSION_1D = 1,
  CODE_DIMENSION_2D = 2,
};

struct _CODE_RECG_MODU_BUF {
  CodeRecgInstance* image_handle;
  CodeRecgMemTab image_tab;
  CodeRecgModelInstance* model_handle;
  CodeRecgMemTab model_tab;
  CodeRecgModelBuffer models[kRecgModelCount];
  char* text_pool;
  uint8_t* element_pool;
  CodeRecgResult* results;
  uint8_t* debug_pool;
  uint32_t debug_state;
  CodeRecgTraceWord debug_word;  // points at debug_state
  CodeRecgTrace trace;
  uint32_t debug_pool_size;
  uint8_t verdict[kModuMaxCodes];
  uint32_t image_width;
  uint32_t image_height;
};

struct _CODE_RECG_MODU_OUTPUT {
  int32_t count;
  uint32_t status;
  int32_t alg_ret;
  float time_ms;
};

// One block of the grading library: size, reserved, base.
struct GradeBlock {
  uint64_t size;
  uint64_t reserved;
  void* base;
};
static_assert(sizeof(GradeBlock) == 24, "grade block record is 24 bytes");

struct _TDGRADE_MODU_BUF {
  void* alg_handle;
  GradeBlock block[3];  // 0 and 2 kept, 1 lent by the host for one call
  int32_t width;
  int32_t height;
  uint8_t* input_1d;
  uint8_t* input_2d;
  uint8_t* result_1d;
  uint8_t* result_2d;
  int32_t index[kModuMaxCodes];
};

struct _TDGRADE_MODU_OUTPUT {
  uint32_t count_1d;
  uint32_t count_2d;
  uint32_t status;
  int32_t last_ret;
  float time_ms;
  uint32_t reserved;
  uint8_t out_1d[56];
  uint8_t out_2d[16];
};
static_assert(sizeof(_TDGRADE_MODU_OUTPUT) == 96, "grade output record is 96 bytes");

}  // namespace code_recg_modu
