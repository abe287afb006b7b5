#pragma once
// The inspection tool's calls of the inspection task module: GPU context,
// model with the subtypes this tool accepts, instance and process call.
#include <stdint.h>

#include "support/zrk_memtab.h"
#include "zrkcnn/tasks/inspect/zrkcnn_inspect.h"

int32_t KORTCnnInspectAlg_GetCudaMemSize(ZRK_MEM_TAB* entry);
int32_t KORTCnnInspectAlg_CreateCudaHandle_V3(ZRK_MEM_TAB* entry, ZRKCUDA_CONTEXT** context);
int32_t KORTCnnInspectAlg_DestroyCudaHandle(ZRKCUDA_CONTEXT* context);
// Subtypes 6 and 0x60001 (the task module refuses the others).
int32_t KORTCnnInspectAlg_CreateModelHandle(ZRKCNN_MODEL_BUF* record, ZRK_MEM_TAB* table,
                                            ZRKCNN_MODEL** model);
int32_t KORTCnnInspectAlg_GetMemSize(const ZRKCNN_INSPECT_CREATE_PARAM* param, ZRK_MEM_TAB* table);
int32_t KORTCnnInspectAlg_CreateHandle_V3(const ZRKCNN_INSPECT_CREATE_PARAM* param,
                                          ZRK_MEM_TAB* table, ZRKCNN_INSPECT** instance);
// -21 for a null argument.
int32_t KORTCnnInspectAlg_Process(ZRKCNN_INSPECT* instance, const ZRKCNN_INSPECT_PROC_IN2* in,
                                  ZRKCNN_INSPECT_PROC_OUT* out);
