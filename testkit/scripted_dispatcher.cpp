/*
 * Answers the TQL_Algorithm C functions from one global script that a test fills in beforehand and
 * inspects afterwards. Apart from the version query, each function first appends a log entry with
 * its arguments, so rejected calls are recorded as well. A nonzero status scripted for a function
 * then ends it before its normal effect; DestroyHandle takes no scripted status. Named values and
 * the thread count belong to the script and are shared by all handles, while type and device
 * belong to the handle. No lock guards this state, so calls must not overlap between threads.
 */
#include "testkit/scripted_dispatcher.h"

#include <string.h>

namespace scripted {

namespace {

struct Handle {
  int32_t type;
  int32_t device;
};

Script g_script;

// Snapshots the record itself; pointers inside it are copied as addresses, not followed. A null
// record gives an empty vector, which tells it apart from a zeroed one.
template <class T>
std::vector<uint8_t> bytes_of(const T* record) {
  if (record == nullptr) return {};
  const auto* p = reinterpret_cast<const uint8_t*>(record);
  return std::vector<uint8_t>(p, p + sizeof(T));
}

// A name without an entry means success. The keys are not all function names: Process also looks
// up "CoreMask", and UpdateHandle uses "UpdateHandleSet" and "UpdateHandleGet".
int32_t status_of(const std::string& fn) {
  const auto found = g_script.status.find(fn);
  return found == g_script.status.end() ? 0 : found->second;
}

// The reference points into the call list, so finish with it before another entry is logged.
Call& log(const char* fn, void* handle) {
  g_script.calls.emplace_back();
  g_script.calls.back().fn = fn;
  g_script.calls.back().handle = handle;
  return g_script.calls.back();
}

}  // namespace

// Gives copies in call order. Core mask calls are found under "Process", told apart by their code.
std::vector<Call> Script::Of(const std::string& fn) const {
  std::vector<Call> out;
  for (const Call& c : calls)
    if (c.fn == fn) out.push_back(c);
  return out;
}

Script& script() { return g_script; }

void reset() {
  // Handles made before a reset may be destroyed after it. With 2 alive, keeping the count lets
  // two destroys end at 0 instead of -2.
  const int32_t live = g_script.live_handles;
  g_script = Script();
  g_script.live_handles = live;
}

}  // namespace scripted

using scripted::g_script;

extern "C" {

int32_t TQL_Algorithm_CreateHandle(TQL_ALGORITHM_HANDLE* phHandle, int32_t nType,
                                   const TQL_ALGORITHM_CREATE_PARAM* pParam) {
  scripted::Call& call = scripted::log("CreateHandle", nullptr);
  call.type = nType;
  call.record = scripted::bytes_of(pParam);
  if (phHandle == nullptr || pParam == nullptr) return TQL_ALGO_E_ARG;
  if (const int32_t status = scripted::status_of("CreateHandle")) return status;
  *phHandle = new scripted::Handle{nType, pParam->nDeviceType};
  // The entry was logged with a null handle, which therefore remains there when creation fails.
  call.handle = *phHandle;
  ++g_script.live_handles;
  return 0;
}

int32_t TQL_Algorithm_DestroyHandle(TQL_ALGORITHM_HANDLE hHandle) {
  scripted::log("DestroyHandle", hHandle);
  if (hHandle == nullptr) return TQL_ALGO_E_ARG;
  delete static_cast<scripted::Handle*>(hHandle);
  --g_script.live_handles;
  return 0;
}

int32_t TQL_Algorithm_InitModel(TQL_ALGORITHM_HANDLE hHandle,
                                const TQL_ALGORITHM_MODEL_PARAM* pParam) {
  scripted::Call& call = scripted::log("InitModel", hHandle);
  call.record = scripted::bytes_of(pParam);
  if (hHandle == nullptr || pParam == nullptr || pParam->pModelData == nullptr ||
      pParam->nModelSize == 0)
    return TQL_ALGO_E_ARG;
  const auto* p = static_cast<const uint8_t*>(pParam->pModelData);
  // The bytes are copied before the scripted status is looked up, so a load scripted to fail still
  // shows which model it was given.
  call.model.assign(p, p + pParam->nModelSize);
  return scripted::status_of("InitModel");
}

int32_t TQL_Algorithm_Process(TQL_ALGORITHM_HANDLE hHandle, int32_t nProcessCode, void* pInput,
                              void* pOutput) {
  scripted::Call& call = scripted::log("Process", hHandle);
  call.code = nProcessCode;
  call.null_input = pInput == nullptr;
  call.null_output = pOutput == nullptr;
  if (hHandle == nullptr) return TQL_ALGO_E_ARG;
  // Handled ahead of the null checks below, so this code needs no output, and a null input is
  // logged as an empty record.
  if (nProcessCode == TQL_PROCESS_SET_CORE_MASK) {
    call.record = scripted::bytes_of(static_cast<const TQL_ALGORITHM_CORE_MASK*>(pInput));
    return scripted::status_of("CoreMask");
  }
  if (pInput == nullptr || pOutput == nullptr) return TQL_ALGO_E_ARG;
  if (const int32_t status = scripted::status_of("Process")) return status;
  // Without a process function the call succeeds and leaves the output untouched.
  if (!g_script.process) return 0;
  const int32_t type = static_cast<scripted::Handle*>(hHandle)->type;
  // The log entry is not used past this point, so the function may itself make calls that log.
  return g_script.process(type, nProcessCode, pInput, pOutput);
}

int32_t TQL_Algorithm_GetValueByString(TQL_ALGORITHM_HANDLE hHandle, const char* pName,
                                       int32_t nValueSize, char* pValue) {
  scripted::Call& call = scripted::log("GetValueByString", hHandle);
  call.size = nValueSize;
  if (pName == nullptr || pValue == nullptr) return TQL_ALGO_E_ARG;
  call.name = pName;
  if (const int32_t status = scripted::status_of("GetValueByString")) return status;
  const auto found = g_script.values.find(pName);
  if (found == g_script.values.end()) return TQL_ALGO_E_ARG;
  if (nValueSize <= 0) return TQL_ALGO_E_ARG;
  // Text that does not fit is cut: a size of 4 turns "abcdef" into "abc" plus the terminator.
  strncpy(pValue, found->second.c_str(), static_cast<size_t>(nValueSize) - 1);
  pValue[nValueSize - 1] = '\0';
  return 0;
}

int32_t TQL_Algorithm_SetValueByString(TQL_ALGORITHM_HANDLE hHandle, const char* pName,
                                       const char* pValue) {
  scripted::Call& call = scripted::log("SetValueByString", hHandle);
  if (pName == nullptr) return TQL_ALGO_E_ARG;
  call.name = pName;
  call.value = pValue != nullptr ? pValue : "";
  if (const int32_t status = scripted::status_of("SetValueByString")) return status;
  // Reached on success alone, so a refused value shows in the log but cannot be read back. A null
  // value is stored as an empty string.
  g_script.values[pName] = call.value;
  return 0;
}

int32_t TQL_Algorithm_SaveConfigData(TQL_ALGORITHM_HANDLE hHandle, char* pBuffer,
                                     int32_t nBufferSize, int32_t* pDataLen) {
  scripted::Call& call = scripted::log("SaveConfigData", hHandle);
  call.size = nBufferSize;
  if (const int32_t status = scripted::status_of("SaveConfigData")) return status;
  const char text[] = "<config/>";
  // The text takes 10 bytes with its terminator, so a buffer of 9 is refused; the length reported
  // is 9.
  if (pBuffer == nullptr || pDataLen == nullptr || nBufferSize < (int32_t)sizeof(text))
    return TQL_ALGO_E_ARG;
  memcpy(pBuffer, text, sizeof(text));
  *pDataLen = (int32_t)sizeof(text) - 1;
  return 0;
}

int32_t TQL_Algorithm_LoadConfigData(TQL_ALGORITHM_HANDLE hHandle, const char* pXml,
                                     int32_t nLength) {
  scripted::Call& call = scripted::log("LoadConfigData", hHandle);
  call.size = nLength;
  if (pXml == nullptr || nLength == 0) return TQL_ALGO_E_ARG;
  // Takes exactly nLength bytes, so the text needs no terminator.
  call.value.assign(pXml, static_cast<size_t>(nLength));
  return scripted::status_of("LoadConfigData");
}

int32_t TQL_Algorithm_UpdateHandle(TQL_ALGORITHM_HANDLE hHandle, TQL_ALGORITHM_CREATE_PARAM* pParam,
                                   int32_t bSet) {
  scripted::Call& call = scripted::log("UpdateHandle", hHandle);
  call.flag = bSet;
  // Taken before a get writes to the record, so the log shows what the caller passed in.
  call.record = scripted::bytes_of(pParam);
  if (hHandle == nullptr || pParam == nullptr) return TQL_ALGO_E_ARG;
  if (const int32_t status = scripted::status_of(bSet ? "UpdateHandleSet" : "UpdateHandleGet"))
    return status;
  if (bSet) {
    g_script.thread_num = pParam->nThreadNum;
  } else {
    pParam->nThreadNum = g_script.thread_num;
    pParam->nDeviceType = static_cast<scripted::Handle*>(hHandle)->device;
  }
  return 0;
}

int32_t TQL_Algorithm_GetAlgorithmVersion(TQL_ALGORITHM_HANDLE, char* pBuffer, int32_t nBufferSize) {
  // Nine bytes are the eight letters and the terminator. This query is not logged and ignores its
  // handle.
  if (pBuffer == nullptr || nBufferSize < 9) return TQL_ALGO_E_ARG;
  memcpy(pBuffer, "scripted", 9);
  return 0;
}

}  // extern "C"
