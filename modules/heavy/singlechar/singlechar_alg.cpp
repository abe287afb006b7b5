#include "modules/heavy/singlechar/singlechar_alg.h"

#include "modules/heavy/frame/alg_common.h"
#include "modules/heavy/singlechar/cnn_module_common.h"

#if defined(HEAVY_CNN_GPU) && HEAVY_CNN_GPU
int32_t KORTCnnSingleCharDetectAlg_GetCudaMemSize(ZRK_MEM_TAB* entry) {
  return ZRKCUDA_GetMemSize(entry);
}

int32_t KORTCnnSingleCharDetectAlg_CreateCudaHandle_V3(ZRK_MEM_TAB* entry,
                                                      ZRKCUDA_CONTEXT** context) {
  ZRKCUDA_CONTEXT* made = nullptr;
  const int32_t status = ZRKCUDA_Create(entry, &made);
  if (status == 0 && context != nullptr) *context = made;
  return status;
}

int32_t KORTCnnSingleCharDetectAlg_DestroyCudaHandle(ZRKCUDA_CONTEXT* context) {
  if (context != nullptr) ZRKCUDA_Destroy(context);
  return 0;
}
#else
// CPU builds run without a GPU context: there is none to size, make or end.
int32_t KORTCnnSingleCharDetectAlg_GetCudaMemSize(ZRK_MEM_TAB*) { return 0; }

int32_t KORTCnnSingleCharDetectAlg_CreateCudaHandle_V3(ZRK_MEM_TAB*, ZRKCUDA_CONTEXT** context) {
  if (context != nullptr) *context = nullptr;
  return 0;
}

int32_t KORTCnnSingleCharDetectAlg_DestroyCudaHandle(ZRKCUDA_CONTEXT*) { return 0; }
#endif

int32_t KORTCnnSingleCharDetectAlg_CreateModelHandle(ZRKCNN_MODEL_BUF* record, ZRK_MEM_TAB* table,
                                                     ZRKCNN_MODEL** model) {
  if (record == nullptr || table == nullptr) return (int32_t)0xE0000006;
  if (model == nullptr) return HCNN_ERR_ARG;
  int32_t status = ZRKCNN_CHAR_DETECT_GetModelMemSize(record, table);
  if (status != 0) return status;
  // The task module knows more subtypes than this tool was made for.
  const int32_t t = record->subtype;
  if (t != 0x40002 && t != 0x40003 && t != 0x40005) return HCNN_ERR_SUBTYPE;
  if ((status = AlgCommon_AllocMemTabV3(table, 8)) != 0) return status;
  ZRKCNN_MODEL* made = nullptr;
  if ((status = ZRKCNN_CHAR_DETECT_CreateModel(record, table, &made)) != 0) return status;
  *model = made;
  return 0;
}

int32_t KORTCnnSingleCharDetectAlg_GetMemSize(const ZRKCNN_CHAR_DETECT_CREATE_PARAM* param,
                                              ZRK_MEM_TAB* table) {
  return ZRKCNN_CHAR_DETECT_GetMemSize(param, table);
}

int32_t KORTCnnSingleCharDetectAlg_CreateHandle_V2(const ZRKCNN_CHAR_DETECT_CREATE_PARAM* param,
                                                   ZRK_MEM_TAB* table,
                                                   ZRKCNN_CHAR_DETECT** instance) {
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
  if (instance == nullptr || in == nullptr || out == nullptr) return -21;
  return ZRKCNN_CHAR_DETECT_Process(instance, ZRKCNN_CHAR_DETECT_PROC_LINES, in, sizeof(*in), out,
                                    sizeof(*out));
}
