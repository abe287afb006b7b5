/*
 * Wraps the C functions of the algorithm library so that a nonzero status becomes an ITQLException
 * of the algorithm type. A handle is created first, then a pending model is handed over to it, and
 * settings, parameters and processing calls go through the same handle until it is destroyed.
 * Model bytes wait in TQLModelData, whose pending flag decides whether a handover does anything.
 */
#include "sdk/tool/tql_tool_algorithm.h"

#include <string.h>

#include "sdk/common/tql_exception.h"

namespace TQLInternal {

using Tessaly::ITQLException;

namespace {

// A null text selects the exception constructor that takes no text of its own.
void check(int32_t status, const char* text) {
  if (status == 0) return;
  if (text == nullptr) throw ITQLException(Tessaly::TQL_ERRTYPE_ALGORITHM, status);
  throw ITQLException(Tessaly::TQL_ERRTYPE_ALGORITHM, status, text);
}

}  // namespace

void TQLModelData::Set(const void* data, uint32_t size) {
  // The buffer counts its size in an int32_t, so 0x7FFFFFFF bytes is the largest size accepted.
  if (data == nullptr || size == 0 || size > static_cast<uint32_t>(INT32_MAX))
    throw ITQLException(Tessaly::TQL_ERRTYPE_INTERNAL, Tessaly::TQL_ERR_ARG,
                        "Illegal model data or model size.");
  buffer.Reserve(static_cast<int32_t>(size));
  memcpy(buffer.data, data, size);
  buffer.size = static_cast<int32_t>(size);
  pending = true;
}

TQL_ALGORITHM_HANDLE TQLCreateAlgorithmHandle(int32_t type, int32_t deviceType) {
  TQL_ALGORITHM_CREATE_PARAM param;
  memset(&param, 0, sizeof(param));
  param.nDeviceType = deviceType;
  TQL_ALGORITHM_HANDLE handle = nullptr;
  check(TQL_Algorithm_CreateHandle(&handle, type, &param), "Create algorithm handle fail.");
  return handle;
}

// The handle is taken by reference and set to null, which makes a second call do nothing.
void TQLDestroyAlgorithmHandle(TQL_ALGORITHM_HANDLE& handle) {
  if (handle != nullptr) TQL_Algorithm_DestroyHandle(handle);
  handle = nullptr;
}

void TQLHandOverModel(TQL_ALGORITHM_HANDLE handle, TQLModelData& model, int32_t modelType,
                      bool keepCopy) {
  // Without a waiting model the handle is left as it is.
  if (!model.pending) return;
  TQL_ALGORITHM_MODEL_PARAM param;
  memset(&param, 0, sizeof(param));
  param.pModelData = model.buffer.data;
  param.nModelSize = static_cast<uint64_t>(static_cast<int64_t>(model.buffer.size));
  param.nModelType = modelType;
  // A failure throws before the buffer is freed, so the model stays pending and can be handed over
  // again.
  check(TQL_Algorithm_InitModel(handle, &param), "Init model fail.");
  // With keepCopy the flag stays set as well, so the next call passes the same bytes again, for
  // example to a newly created handle.
  if (keepCopy) return;
  model.buffer.Free();
  model.pending = false;
}

void TQLApplyRunSettings(TQL_ALGORITHM_HANDLE handle,
                         Tessaly::ITQLPerformanceAssistant& assistant) {
  TQL_ALGORITHM_CREATE_PARAM param;
  memset(&param, 0, sizeof(param));
  check(TQL_Algorithm_UpdateHandle(handle, &param, 0), nullptr);
  // The same record is reused, so apart from the thread number its fields are still zero in the
  // second update.
  param.nThreadNum = assistant.GetThreadNum();
  check(TQL_Algorithm_UpdateHandle(handle, &param, 1), nullptr);
  TQL_ALGORITHM_CORE_MASK mask;
  memset(&mask, 0, sizeof(mask));
  mask.nCoreMask = assistant.GetCoreMask();
  check(TQL_Algorithm_Process(handle, TQL_PROCESS_SET_CORE_MASK, &mask, nullptr), nullptr);
}

void TQLProcessOrThrow(TQL_ALGORITHM_HANDLE handle, int32_t code, void* input, void* output) {
  check(TQL_Algorithm_Process(handle, code, input, output), "Algorithm process fail.");
}

// The caller gives no size, so value must have room for TQL_RUN_PARAM_BYTES bytes.
void TQLGetRunParam(TQL_ALGORITHM_HANDLE handle, const char* key, char* value) {
  check(TQL_Algorithm_GetValueByString(handle, key, TQL_RUN_PARAM_BYTES, value),
        "Get run param fail.");
}

void TQLSetRunParam(TQL_ALGORITHM_HANDLE handle, const char* key, const char* value) {
  check(TQL_Algorithm_SetValueByString(handle, key, value), "Set run param fail.");
}

void TQLSaveConfiguration(TQL_ALGORITHM_HANDLE handle, char* buffer, int32_t size,
                          int32_t* length) {
  check(TQL_Algorithm_SaveConfigData(handle, buffer, size, length), "Save configuration fail.");
}

void TQLLoadConfiguration(TQL_ALGORITHM_HANDLE handle, const char* text, int32_t length) {
  check(TQL_Algorithm_LoadConfigData(handle, text, length), "Load configuration fail.");
}

}  // namespace TQLInternal
