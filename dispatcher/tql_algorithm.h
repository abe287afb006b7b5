#pragma once
// The algorithm dispatcher's C interface: ten entry points that forward every
// call to the CPU, GPU or accelerator back end chosen when the handle is made,
// and the records the tools pass through them.
#include <stddef.h>
#include <stdint.h>

#include "support/zrk_export.h"

#ifdef __cplusplus
extern "C" {
#endif

// Algorithm type ids.
typedef enum TQL_ALGORITHM_TYPE {
  TQL_ALGORITHM_CLASSIFY = 10001,
  TQL_ALGORITHM_CHAR_DETECT = 10002,  // character detection, mode 1
  TQL_ALGORITHM_OCR = 10003,
  TQL_ALGORITHM_DETECT = 10004,
  TQL_ALGORITHM_SEGMENT = 10005,  // one-class segmentation
  TQL_ALGORITHM_RETRIEVAL = 10006,
  TQL_ALGORITHM_GALLERY = 10007,  // retrieval in gallery mode
  TQL_ALGORITHM_SEGMENT_V2 = 10008,
  TQL_ALGORITHM_INSTANCE_SEG = 10009,
  TQL_ALGORITHM_CHAR_RECOG = 10010,  // character detection, mode 4
  TQL_ALGORITHM_TYPE_FIRST = 10001,
  TQL_ALGORITHM_TYPE_LAST = 10010,
} TQL_ALGORITHM_TYPE;

// Device kinds (create record offset 4).
enum { TQL_DEVICE_CPU = 1, TQL_DEVICE_GPU = 2, TQL_DEVICE_TSX = 4 };

// Model types of the model record.
enum {
  TQL_MODEL_SEGMENT = 0,
  TQL_MODEL_CLASSIFY = 1,
  TQL_MODEL_DETECT = 2,
  TQL_MODEL_CHAR_DETECT = 4,
  TQL_MODEL_OCR = 5,
  TQL_MODEL_RETRIEVAL = 8,
  TQL_MODEL_INSTANCE_SEG = 9,
};

// Run-setting process codes: read the stored core mask, store a core mask.
enum {
  TQL_PROCESS_GET_CORE_MASK = 0x08010001,
  TQL_PROCESS_SET_CORE_MASK = 0x08010002,
};

// Status codes of the algorithm layer (support/tql_status.def).
enum {
  TQL_ALGO_OK = 0,
#define TQL_STATUS_ENTRY(sdk, algo, value, description) algo = (int32_t)value,
#define TQL_STATUS_SDK(sdk, value, description)
#define TQL_STATUS_ALGO(algo, value, description) algo = (int32_t)value,
#include "support/tql_status.def"
#undef TQL_STATUS_ENTRY
#undef TQL_STATUS_SDK
#undef TQL_STATUS_ALGO
};

// Create record, also read and written by TQL_Algorithm_UpdateHandle.
typedef struct TQL_ALGORITHM_CREATE_PARAM {
  int32_t nThreadNum;   // 0 at creation
  int32_t nDeviceType;  // TQL_DEVICE_*
  uint8_t reserved[24];
} TQL_ALGORITHM_CREATE_PARAM;

// Model record of TQL_Algorithm_InitModel.
typedef struct TQL_ALGORITHM_MODEL_PARAM {
  const void* pModelData;
  uint64_t nModelSize;
  int32_t nModelType;  // TQL_MODEL_*
  uint8_t reserved[20];
} TQL_ALGORITHM_MODEL_PARAM;

// Input of TQL_PROCESS_SET_CORE_MASK, output of TQL_PROCESS_GET_CORE_MASK.
typedef struct TQL_ALGORITHM_CORE_MASK {
  uint64_t nCoreMask;  // bit b = processor b
  uint8_t reserved[32];
} TQL_ALGORITHM_CORE_MASK;

#ifdef __cplusplus
static_assert(sizeof(TQL_ALGORITHM_CREATE_PARAM) == 32, "create record");
static_assert(offsetof(TQL_ALGORITHM_CREATE_PARAM, nDeviceType) == 4, "create record");
static_assert(sizeof(TQL_ALGORITHM_MODEL_PARAM) == 40, "model record");
static_assert(offsetof(TQL_ALGORITHM_MODEL_PARAM, nModelSize) == 8, "model record");
static_assert(offsetof(TQL_ALGORITHM_MODEL_PARAM, nModelType) == 16, "model record");
static_assert(sizeof(TQL_ALGORITHM_CORE_MASK) == 40, "core-mask record");
#endif

// The handle: opaque to callers.
typedef void* TQL_ALGORITHM_HANDLE;

#ifndef TQL_ALGORITHM_API
#define TQL_ALGORITHM_API ZRK_EXPORT
#endif

TQL_ALGORITHM_API int32_t TQL_Algorithm_CreateHandle(TQL_ALGORITHM_HANDLE* phHandle, int32_t nType,
                                                     const TQL_ALGORITHM_CREATE_PARAM* pParam);
TQL_ALGORITHM_API int32_t TQL_Algorithm_DestroyHandle(TQL_ALGORITHM_HANDLE hHandle);
TQL_ALGORITHM_API int32_t TQL_Algorithm_InitModel(TQL_ALGORITHM_HANDLE hHandle,
                                                  const TQL_ALGORITHM_MODEL_PARAM* pParam);
TQL_ALGORITHM_API int32_t TQL_Algorithm_Process(TQL_ALGORITHM_HANDLE hHandle, int32_t nProcessCode,
                                                void* pInput, void* pOutput);
TQL_ALGORITHM_API int32_t TQL_Algorithm_GetValueByString(TQL_ALGORITHM_HANDLE hHandle,
                                                         const char* pName, int32_t nValueSize,
                                                         char* pValue);
TQL_ALGORITHM_API int32_t TQL_Algorithm_SetValueByString(TQL_ALGORITHM_HANDLE hHandle,
                                                         const char* pName, const char* pValue);
TQL_ALGORITHM_API int32_t TQL_Algorithm_SaveConfigData(TQL_ALGORITHM_HANDLE hHandle, char* pBuffer,
                                                       int32_t nBufferSize, int32_t* pDataLen);
TQL_ALGORITHM_API int32_t TQL_Algorithm_LoadConfigData(TQL_ALGORITHM_HANDLE hHandle,
                                                       const char* pXml, int32_t nLength);
// bSet 0: read the handle's settings into *pParam; non-zero: apply its thread count.
TQL_ALGORITHM_API int32_t TQL_Algorithm_UpdateHandle(TQL_ALGORITHM_HANDLE hHandle,
                                                     TQL_ALGORITHM_CREATE_PARAM* pParam,
                                                     int32_t bSet);
// Writes the back end's version text (zero-terminated) into pBuffer.
TQL_ALGORITHM_API int32_t TQL_Algorithm_GetAlgorithmVersion(TQL_ALGORITHM_HANDLE hHandle,
                                                            char* pBuffer, int32_t nBufferSize);

#ifdef __cplusplus
}
#endif
