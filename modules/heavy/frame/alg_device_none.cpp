// Builds without a device: space-2 entries get no memory.
#include "modules/heavy/frame/alg_common.h"

void* AlgCommon_CudaMemMalloc(uint64_t) { return nullptr; }

void AlgCommon_CudaMemFree(void*) {}
