/*
 * Thin, stateless layer between the inspection module and the libraries below it. Context and
 * model calls go to the step helpers shared by the CNN modules, while instance and process calls
 * go straight to the inspection task. Memory is sized by a query first, and the table it fills is
 * then passed to the matching create call.
 */
#include "modules/heavy/inspect/inspect_alg.h"

#include "modules/heavy/frame/alg_common.h"
#include "modules/heavy/singlechar/cnn_module_steps.h"
#include "support/zrk_status.h"

int32_t KORTCnnInspectAlg_GetCudaMemSize(ZRK_MEM_TAB* entry) {
  return CnnModule_GetCudaMemSize(entry);
}

int32_t KORTCnnInspectAlg_CreateCudaHandle_V3(ZRK_MEM_TAB* entry, ZRKCUDA_CONTEXT** context) {
  return CnnModule_CreateCudaHandle(entry, context);
}

int32_t KORTCnnInspectAlg_DestroyCudaHandle(ZRKCUDA_CONTEXT* context) {
  return CnnModule_DestroyCudaHandle(context);
}

int32_t KORTCnnInspectAlg_CreateModelHandle(ZRKCNN_MODEL_BUF* record, ZRK_MEM_TAB* table,
                                            ZRKCNN_MODEL** model) {
  // The task module itself refuses the subtypes it does not run.
  return CnnModule_CreateModelHandle(record, table, model, ZRKCNN_INSPECT_GetModelMemSize,
                                     [](int32_t) { return 0; }, ZRKCNN_INSPECT_CreateModel);
}

int32_t KORTCnnInspectAlg_GetMemSize(const ZRKCNN_INSPECT_CREATE_PARAM* param, ZRK_MEM_TAB* table) {
  return ZRKCNN_INSPECT_GetMemSize(param, table);
}

// *instance is written on success alone, so after a failure the caller's pointer keeps its former
// value.
int32_t KORTCnnInspectAlg_CreateHandle_V3(const ZRKCNN_INSPECT_CREATE_PARAM* param,
                                          ZRK_MEM_TAB* table, ZRKCNN_INSPECT** instance) {
  ZRKCNN_INSPECT* made = nullptr;
  const int32_t status = ZRKCNN_INSPECT_Create(param, table, &made);
  if (status == 0 && instance != nullptr) *instance = made;
  return status;
}

// The record sizes travel with the call, so both types have to match the process id given here.
int32_t KORTCnnInspectAlg_Process(ZRKCNN_INSPECT* instance, const ZRKCNN_INSPECT_PROC_IN2* in,
                                  ZRKCNN_INSPECT_PROC_OUT* out) {
  if (instance == nullptr || in == nullptr || out == nullptr)
    return zrk_status_to_internal(ZRK_ERR_NULL);
  return ZRKCNN_INSPECT_Process(instance, ZRKCNN_INSPECT_PROC_MASK, in, sizeof(*in), out,
                                sizeof(*out));
}
