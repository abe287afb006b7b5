#pragma once
// The dispatcher calls every tool makes the same way: the handle, the
// hand-over of a pending model and the run settings. Every failure is
// thrown as an ITQLException of type 7 carrying the dispatcher's status.
#include <stdint.h>

#include "dispatcher/tql_algorithm.h"
#include "sdk/common/tql_performance_assistant.h"
#include "sdk/tool/tql_tool_file.h"

namespace TQLInternal {

// A model held by a tool until the algorithm layer has its own copy.
struct TQLModelData {
  TQLByteBuffer buffer;
  bool pending = false;

  // Copies size bytes and marks them pending; null data, a size of 0 or
  // one beyond the 32-bit size field throws type 4, 0x80100006.
  void Set(const void* data, uint32_t size);
  // A pending model without bytes.
  bool PendingWithoutData() const {
    return pending && (buffer.data == nullptr || buffer.size < 1);
  }
};

// "Create algorithm handle fail." on a non-zero status.
TQL_ALGORITHM_HANDLE TQLCreateAlgorithmHandle(int32_t type, int32_t deviceType);
void TQLDestroyAlgorithmHandle(TQL_ALGORITHM_HANDLE& handle);

// Hands a pending model over ("Init model fail."); on success the tool's
// copy is freed and the model no longer pending, unless keepCopy asks to
// hold both until the caller has read what it needs from the handle; on
// failure both are kept.
void TQLHandOverModel(TQL_ALGORITHM_HANDLE handle, TQLModelData& model, int32_t modelType,
                      bool keepCopy = false);

// Thread count through the handle's settings, core mask through its
// run-setting code; a failure carries its status and default text.
void TQLApplyRunSettings(TQL_ALGORITHM_HANDLE handle,
                         Tessaly::ITQLPerformanceAssistant& assistant);

// TQL_Algorithm_Process; a non-zero status throws with "Algorithm process fail.".
void TQLProcessOrThrow(TQL_ALGORITHM_HANDLE handle, int32_t code, void* input, void* output);

// Run parameters and configuration by name ("Get run param fail." and the
// other three texts on a non-zero status).
void TQLGetRunParam(TQL_ALGORITHM_HANDLE handle, const char* key, char* value);
void TQLSetRunParam(TQL_ALGORITHM_HANDLE handle, const char* key, const char* value);
void TQLSaveConfiguration(TQL_ALGORITHM_HANDLE handle, char* buffer, int32_t size,
                          int32_t* length);
void TQLLoadConfiguration(TQL_ALGORITHM_HANDLE handle, const char* text, int32_t length);

// Value buffer size the tools pass to TQL_Algorithm_GetValueByString.
enum { TQL_RUN_PARAM_BYTES = 256 };

}  // namespace TQLInternal
