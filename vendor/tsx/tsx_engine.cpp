#include "vendor/tsx/tsx_engine.h"

#include <stddef.h>

namespace {
// Every handle-taking call: no engine can exist without a device.
int32_t no_engine(const void* h) { return h == nullptr ? TSX_ERR_NULL : TSX_ERR_HANDLE; }
}  // namespace

extern "C" {

int32_t TSX_Create(void** phEngine, int32_t /*nDevice*/) {
  if (phEngine == nullptr) return TSX_ERR_NULL;
  *phEngine = nullptr;
  return TSX_ERR_NO_DEVICE;
}

int32_t TSX_LoadModel(void* hEngine, const void*, uint64_t) { return no_engine(hEngine); }
int32_t TSX_SetConfig(void* hEngine, int32_t, const void*, uint32_t) { return no_engine(hEngine); }
int32_t TSX_GetConfig(void* hEngine, int32_t, void*, uint32_t) { return no_engine(hEngine); }
int32_t TSX_SetInput(void* hEngine, int32_t, const void*, uint64_t) { return no_engine(hEngine); }
int32_t TSX_Run(void* hEngine, void*, uint64_t) { return no_engine(hEngine); }
int32_t TSX_Destroy(void* hEngine) { return no_engine(hEngine); }

}  // extern "C"
