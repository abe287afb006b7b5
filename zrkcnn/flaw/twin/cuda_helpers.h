#pragma once
// GPU-twin companions: the engine's GPU context and device blocks. 0 on
// success, an engine status, or -21 for a null argument (-23: the release
// failed).
#include <stdint.h>

#include "zrkcnn/flaw/flaw_net.h"

#ifdef __cplusplus
extern "C" {
#endif

int32_t ZRKCNN_FLAW_CudaGetMemSize(ZRKCNN_FLAW_MEM_TAB* entry);
int32_t ZRKCNN_FLAW_CudaCreate(const ZRKCNN_FLAW_MEM_TAB* entry, void** context);
int32_t ZRKCNN_FLAW_CudaRelease(void* context);
void* ZRKCNN_FLAW_CudaMalloc(uint64_t size);
int32_t ZRKCNN_FLAW_CudaFree(void* block);

#ifdef __cplusplus
}
#endif
