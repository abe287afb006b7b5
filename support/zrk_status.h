#pragma once
// Status families of the system, one header for all of them.
#include <stdint.h>

// C-style algorithm, image and grading libraries and the task modules (ZRK_STATUS).
enum {
  ZRK_OK = 0,
  ZRK_ERR_GENERIC = 0x10000000,         // malformed input that fits no finer code
  ZRK_ERR_TAG = 0x10000001,             // handle tag mismatch / bad record
  ZRK_ERR_MEM_BASE = 0x10000002,        // memory-table entry without a base
  ZRK_ERR_MEM_ALIGN_FIELD = 0x10000003, // memory-table alignment field differs
  ZRK_ERR_MEM_SIZE = 0x10000004,        // memory block too small
  ZRK_ERR_MEM_BAD = 0x10000005,         // memory block badly sized
  ZRK_ERR_MEM_ALIGN = 0x10000006,       // memory base not aligned
  ZRK_ERR_IMG_FORMAT = 0x10000007,
  ZRK_ERR_IMG_SIZE = 0x10000008,
  ZRK_ERR_IMG_PITCH = 0x10000009,
  ZRK_ERR_IMG_PLANE = 0x1000000A,
  ZRK_ERR_CFG_TYPE = 0x1000000B,
  ZRK_ERR_CFG_SIZE = 0x1000000C,
  ZRK_ERR_KEY = 0x1000000D,             // key or mode not supported
  ZRK_ERR_IO_SIZE = 0x1000000E,         // wrong input or output size
  ZRK_ERR_PARAM_ID = 0x10000011,        // parameter id not in the library's table
  ZRK_ERR_AFFINITY = 0x10000012,        // affinity names a missing processor
  ZRK_ERR_LIST_COUNT = 0x10000013,      // parameter list count outside 1 to 256
  ZRK_ERR_NULL = 0x10000014,
  ZRK_ERR_OVERFLOW = 0x10000015,        // a size does not fit in 63 bits
  ZRK_ERR_PARAM = 0x10000019,           // bad size or parameter
  ZRK_ERR_PLANE_SIZE = 0x1000001A,
  ZRK_ERR_PLANE_PITCH = 0x1000001B,
};

// Grading library parameters: a 2-D id on a handle without procedures 1 and 2,
// a 1-D id without procedure 3, and value out of range (base + table index 0-43).
enum {
  ZRK_ERR_GRADE_2D_ID = 0x1010D000,
  ZRK_ERR_GRADE_1D_ID = 0x1010D001,
  ZRK_ERR_GRADE_RANGE = 0x1010D002,
};

// Algorithm layer and tool SDK (TQL_ALGORITHM_STATUS).
enum {
  TQL_ALGO_ERR_UNSUPPORTED = (int32_t)0x80100001,
  TQL_ALGO_ERR_ARG = (int32_t)0x80100006,
  TQL_ALGO_ERR_NOMEM = (int32_t)0x80100009,
  TQL_ALGO_ERR_BACKEND_LOAD = (int32_t)0x80100014,
  TQL_ALGO_ERR_EXCEPTION = (int32_t)0x801000FF,
  TQL_ALGO_ERR_ACCEL_BASE = (int32_t)0x80100100,
};

// Module layer (OvModuleStatus).
enum {
  OV_MODULE_ERR_NULL = (int32_t)0xE0000001,
  OV_MODULE_ERR_NOMEM = (int32_t)0xE0000002,
  OV_MODULE_ERR_PARAM_LIST = (int32_t)0xE0000003,
  OV_MODULE_ERR_PARAM_BUF = (int32_t)0xE0000012,
  OV_MODULE_ERR_EMPTY_MODEL = (int32_t)0xE0000204,
  OV_MODULE_ERR_PARAM_NAME = (int32_t)0xE000030D,
  OV_MODULE_ERR_NO_IMAGE = (int32_t)0xE0000510,
  OV_MODULE_ERR_NO_ROI = (int32_t)0xE0000511,
  OV_MODULE_ERR_FIXTURE = (int32_t)0xE0000512,
  OV_MODULE_ERR_ROI_KIND = (int32_t)0xE0000514,
  OV_MODULE_ERR_MODEL_READ = (int32_t)0xE0001100,
  OV_MODULE_ERR_OTHER = (int32_t)0xE00000FF,
  OV_MODULE_ERR_NO_CUDA = 0x10200004,
};

// First engine (CNN_STATUS): 1 is success.
enum {
  CNN_OK = 1,
  CNN_ERR_ALLOC = (int32_t)0x80000001,
  CNN_ERR_NULL = (int32_t)0x80000002,
  CNN_ERR_SIZE = (int32_t)0x80000003,
  CNN_ERR_MODEL_FORMAT = (int32_t)0x80000031,
  CNN_ERR_CUDA_BASE = (int32_t)0x86000000,
  CNN_ERR_CUBLAS_BASE = (int32_t)0x86002710,
  CNN_ERR_CUDNN_BASE = (int32_t)0x86002AF8,
};

#ifdef __cplusplus
// Internal image-check codes -n map to 0x10000000 + (n - 1).
constexpr int32_t zrk_internal_to_status(int32_t internal) {
  return internal == 0 ? 0 : (int32_t)(0x10000000 + (-internal - 1));
}
#endif
