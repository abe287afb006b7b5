#pragma once
// Host side of the module framework stand-in: what a host program (ovhost)
// and the tests use to make handles, feed inputs, read outputs and inject
// failures. Modules never call these.
//
// A host run: OvHost_CreateModuleHandle, the library's CreateModule(handle),
// OvHost_AttachModule(handle, object); per image an input handle filled with
// OvHost_InputSet*, an output handle, object->Process(input, output), then
// the OvHost_Output* readers; DestroyModule, OvHost_DestroyModuleHandle.
#include <stdint.h>

#include "vendor/ovmodule/ov_module_frame.h"

class CAbstractUserModule;

extern "C" {

// ---- module handles ------------------------------------------------------
// A module handle carries the id, the creation cause, the folder where the
// configuration files "<module>Algorithm.xml" live, the running policy, the
// last error and the last runtime record. config_dir may be null (no files).
OV_FRAME_API void* OvHost_CreateModuleHandle(int32_t module_id, int32_t cause,
                                             const char* config_dir);
OV_FRAME_API void OvHost_DestroyModuleHandle(void* module);
OV_FRAME_API void OvHost_SetRunningPolicy(void* module, const OvRunningPolicy* policy);
// The module object created on this handle: OV_M_GetCurrentConfigByFile asks
// it (GetParam) for the current value of every parameter the file names.
OV_FRAME_API void OvHost_AttachModule(void* module, CAbstractUserModule* object);
// Last status given to OV_M_SetLastError, 0 when none.
OV_FRAME_API int32_t OvHost_GetLastError(void* module);
// Last runtime record and how many were reported.
OV_FRAME_API int32_t OvHost_GetRuntimeInfo(void* module, OvModuleRuntimeInfo* info,
                                           int32_t* report_count);
// Blocks of OV_M_AllocateAlgMemory not yet released.
OV_FRAME_API int32_t OvHost_OutstandingAlgMemory(void* module);

// ---- input handles -------------------------------------------------------
// Each name holds one typed array; setting a name again replaces it.
// Reads of an unknown name give OV_M_ERR_NOT_CONNECTED; reads of a name
// marked unusable, or past the end of its array, OV_M_ERR_NO_VALUE.
// Integer and float arrays are both readable by OV_M_GetInt and
// OV_M_GetFloat (converted); images only by OV_M_GetImage.
OV_FRAME_API void* OvHost_CreateInput(void);
OV_FRAME_API void OvHost_DestroyInput(void* input);
OV_FRAME_API int32_t OvHost_InputSetInts(void* input, const char* name,
                                         const int32_t* values, int32_t count);
OV_FRAME_API int32_t OvHost_InputSetFloats(void* input, const char* name,
                                           const float* values, int32_t count);
// The bytes are copied; OV_M_GetImage hands out the host's copy.
OV_FRAME_API int32_t OvHost_InputSetImage(void* input, const char* name, const void* data,
                                          int32_t length);
OV_FRAME_API int32_t OvHost_InputSetUnusable(void* input, const char* name);
OV_FRAME_API int32_t OvHost_InputRemove(void* input, const char* name);

// ---- output handles ------------------------------------------------------
enum {
  OV_HOST_KIND_INT = 1,
  OV_HOST_KIND_FLOAT = 2,
  OV_HOST_KIND_STRING = 3,
  OV_HOST_KIND_IMAGE = 4,
};

// One output name; pointers stay valid until the output handle changes.
struct OvHostOutputInfo {
  const char* name;
  int32_t kind;   // OV_HOST_KIND_*, of the last write
  int32_t count;  // highest index written + 1
};

OV_FRAME_API void* OvHost_CreateOutput(void);
OV_FRAME_API void OvHost_DestroyOutput(void* output);
OV_FRAME_API void OvHost_ClearOutput(void* output);
// Names in the order of their first write.
OV_FRAME_API int32_t OvHost_OutputCount(void* output);
OV_FRAME_API int32_t OvHost_OutputInfo(void* output, int32_t position, OvHostOutputInfo* info);
OV_FRAME_API int32_t OvHost_OutputFind(void* output, const char* name, OvHostOutputInfo* info);
// Value readers: OV_M_ERR_NOT_CONNECTED for an unknown name, OV_M_ERR_NO_VALUE
// for an index never written or a value of another kind.
OV_FRAME_API int32_t OvHost_OutputGetInt(void* output, const char* name, int32_t index,
                                         int32_t* value);
OV_FRAME_API int32_t OvHost_OutputGetFloat(void* output, const char* name, int32_t index,
                                           float* value);
OV_FRAME_API int32_t OvHost_OutputGetString(void* output, const char* name, int32_t index,
                                            const char** text);
OV_FRAME_API int32_t OvHost_OutputGetImage(void* output, const char* name, int32_t index,
                                           const void** data, int32_t* length);

// ---- failure injection (process-wide) -----------------------------------
// The nth call (1-based, counted from the injection) of the OV_M_ function
// `function` returns `status` without doing anything; with a non-null name
// only calls for that value name count. Each injection fires once.
OV_FRAME_API int32_t OvHost_InjectStatus(const char* function, const char* name, int32_t nth,
                                         int32_t status);
OV_FRAME_API void OvHost_ClearInjections(void);
// Calls of `function` since the last OvHost_ResetCallCounts (name: as above).
OV_FRAME_API int32_t OvHost_CallCount(const char* function, const char* name);
OV_FRAME_API void OvHost_ResetCallCounts(void);

}  // extern "C"
