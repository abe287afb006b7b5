#pragma once
// The outside accelerator engine. No accelerator exists on this machine:
// TSX_Create answers TSX_ERR_NO_DEVICE and never makes a handle, so every
// other call sees no engine. Callers map a result r to 0x80100100 + r.
#include <stdint.h>

#define TSX_API __attribute__((visibility("default")))

enum {
  TSX_OK = 0,
  TSX_ERR_NO_DEVICE = 1,  // no accelerator present
  TSX_ERR_NULL = 2,       // null argument
  TSX_ERR_HANDLE = 3,     // not an engine made by TSX_Create
};

extern "C" {

// *phEngine is set to null first; device index nDevice.
TSX_API int32_t TSX_Create(void** phEngine, int32_t nDevice);
TSX_API int32_t TSX_LoadModel(void* hEngine, const void* pModel, uint64_t nModelSize);
TSX_API int32_t TSX_SetConfig(void* hEngine, int32_t nKey, const void* pValue, uint32_t nSize);
TSX_API int32_t TSX_GetConfig(void* hEngine, int32_t nKey, void* pValue, uint32_t nSize);
TSX_API int32_t TSX_SetInput(void* hEngine, int32_t nIndex, const void* pData, uint64_t nSize);
// Runs the loaded model; the outputs are written to pOutput (nSize bytes).
TSX_API int32_t TSX_Run(void* hEngine, void* pOutput, uint64_t nSize);
TSX_API int32_t TSX_Destroy(void* hEngine);

}  // extern "C"
