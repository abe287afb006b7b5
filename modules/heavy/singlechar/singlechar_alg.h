#pragma once
// The single-character tool's calls of the character-detection task module:
// GPU context, model with the subtypes this tool accepts, instance, key list
// and process call.
#include <stdint.h>

#include "support/zrk_memtab.h"
#include "zrkcnn/tasks/char_detect/zrkcnn_char_detect.h"

int32_t KORTCnnSingleCharDetectAlg_GetCudaMemSize(ZRK_MEM_TAB* entry);
int32_t KORTCnnSingleCharDetectAlg_CreateCudaHandle_V3(ZRK_MEM_TAB* entry,
                                                      ZRKCUDA_CONTEXT** context);
int32_t KORTCnnSingleCharDetectAlg_DestroyCudaHandle(ZRKCUDA_CONTEXT* context);
// Subtypes 0x40002, 0x40003 and 0x40005 only (0x1000002A for the others).
int32_t KORTCnnSingleCharDetectAlg_CreateModelHandle(ZRKCNN_MODEL_BUF* record, ZRK_MEM_TAB* table,
                                                     ZRKCNN_MODEL** model);
int32_t KORTCnnSingleCharDetectAlg_GetMemSize(const ZRKCNN_CHAR_DETECT_CREATE_PARAM* param,
                                              ZRK_MEM_TAB* table);
int32_t KORTCnnSingleCharDetectAlg_CreateHandle_V2(const ZRKCNN_CHAR_DETECT_CREATE_PARAM* param,
                                                   ZRK_MEM_TAB* table,
                                                   ZRKCNN_CHAR_DETECT** instance);
int32_t KORTCnnSingleCharDetectAlg_SetAllConfig(ZRKCNN_CHAR_DETECT* instance,
                                                ZRKCNN_CHAR_DETECT_KEY_LIST* list);
// -21 for a null argument.
int32_t KORTCnnSingleCharDetectAlg_Process(ZRKCNN_CHAR_DETECT* instance,
                                           const ZRKCNN_CHAR_DETECT_PROC_IN* in,
                                           ZRKCNN_CHAR_DETECT_PROC_OUT* out);
