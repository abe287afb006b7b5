/*
 * Forwards the tool's calls to the character-detection task module; the GPU context and model
 * steps go through the shared CnnModule helpers. The model call sizes, allocates and creates in
 * one go, while the instance takes two calls, with the caller allocating the table between them.
 * Keys are set on the finished instance before an image is processed. No state is kept here
 * between calls.
 */
#include "modules/heavy/singlechar/singlechar_alg.h"

#include "modules/heavy/frame/alg_common.h"
#include "modules/heavy/singlechar/cnn_module_steps.h"
#include "support/zrk_status.h"

int32_t KORTCnnSingleCharDetectAlg_GetCudaMemSize(ZRK_MEM_TAB* entry) {
  return CnnModule_GetCudaMemSize(entry);
}

int32_t KORTCnnSingleCharDetectAlg_CreateCudaHandle_V3(ZRK_MEM_TAB* entry,
                                                      ZRKCUDA_CONTEXT** context) {
  return CnnModule_CreateCudaHandle(entry, context);
}

int32_t KORTCnnSingleCharDetectAlg_DestroyCudaHandle(ZRKCUDA_CONTEXT* context) {
  return CnnModule_DestroyCudaHandle(context);
}

int32_t KORTCnnSingleCharDetectAlg_CreateModelHandle(ZRKCNN_MODEL_BUF* record, ZRK_MEM_TAB* table,
                                                     ZRKCNN_MODEL** model) {
  // The task module knows more subtypes than this tool was made for.
  auto accept = [](int32_t t) {
    // Asked after the model is sized and before its table is allocated, so a refused subtype
    // leaves no memory to free.
    return t == 0x40002 || t == 0x40003 || t == 0x40005 ? 0 : HCNN_ERR_SUBTYPE;
  };
  return CnnModule_CreateModelHandle(record, table, model, ZRKCNN_CHAR_DETECT_GetModelMemSize,
                                     accept, ZRKCNN_CHAR_DETECT_CreateModel);
}

int32_t KORTCnnSingleCharDetectAlg_GetMemSize(const ZRKCNN_CHAR_DETECT_CREATE_PARAM* param,
                                              ZRK_MEM_TAB* table) {
  return ZRKCNN_CHAR_DETECT_GetMemSize(param, table);
}

int32_t KORTCnnSingleCharDetectAlg_CreateHandle_V2(const ZRKCNN_CHAR_DETECT_CREATE_PARAM* param,
                                                   ZRK_MEM_TAB* table,
                                                   ZRKCNN_CHAR_DETECT** instance) {
  // The handle reaches the caller only on success, so a failed create leaves *instance as it was.
  ZRKCNN_CHAR_DETECT* made = nullptr;
  const int32_t status = ZRKCNN_CHAR_DETECT_Create(param, table, &made);
  if (status == 0 && instance != nullptr) *instance = made;
  return status;
}

int32_t KORTCnnSingleCharDetectAlg_SetAllConfig(ZRKCNN_CHAR_DETECT* instance,
                                                ZRKCNN_CHAR_DETECT_KEY_LIST* list) {
  return ZRKCNN_CHAR_DETECT_SetConfig(instance, ZRKCNN_CHAR_DETECT_CFG_KEYS, list, sizeof(*list));
}

int32_t KORTCnnSingleCharDetectAlg_Process(ZRKCNN_CHAR_DETECT* instance,
                                           const ZRKCNN_CHAR_DETECT_PROC_IN* in,
                                           ZRKCNN_CHAR_DETECT_PROC_OUT* out) {
  // A null pointer ends the call here with a converted status, before the task module is entered.
  if (instance == nullptr || in == nullptr || out == nullptr)
    return zrk_status_to_internal(ZRK_ERR_NULL);
  return ZRKCNN_CHAR_DETECT_Process(instance, ZRKCNN_CHAR_DETECT_PROC_LINES, in, sizeof(*in), out,
                                    sizeof(*out));
}
