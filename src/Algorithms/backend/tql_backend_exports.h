/*
 * Generates the C entry points through which a back end exposes its algorithm objects. A call
 * comes in with an opaque handle, is refused if that is null, and is then cast back and forwarded
 * to the matching method inside guarded, which turns exceptions into statuses. CreateHandle is the
 * one entry that makes an object, through the back end's own create routine, and DestroyHandle
 * deletes it. No list of handles is kept, so a handle must come from the same back end's
 * CreateHandle and is dead after DestroyHandle.
 */
#pragma once
// The ten suffixed entry points of a back end, written once: each back end
// expands TQL_DEFINE_BACKEND_EXPORTS with its suffix and its create routine
//   int32_t create(int32_t type, const TQL_ALGORITHM_CREATE_PARAM& param,
//                  CTQL_BaseAlgorithm** out);
// A back-end handle is the algorithm object itself.
#include <new>

#include "dispatcher/tql_algorithm.h"
#include "src/Algorithms/tql_base_algorithm.h"
#include "support/zrk_export.h"

namespace tql_backend {

// The cast checks nothing. It is right because CreateHandle stores a CTQL_BaseAlgorithm pointer in
// the handle; storing a pointer to a derived class instead could give a wrong address under
// multiple inheritance. Null stays null, so the entry points test the handle before they come
// here.
inline CTQL_BaseAlgorithm* algorithm(TQL_ALGORITHM_HANDLE h) {
  return static_cast<CTQL_BaseAlgorithm*>(h);
}

// Runs one operation; an escaping exception becomes a status.
template <class F>
int32_t guarded(F&& f) {
  // The callable runs at once, before guarded returns, so the lambdas below may capture the entry
  // point's parameters by reference.
  try {
    // A status returned by the operation passes through unchanged, errors included; only
    // exceptions are translated.
    return f();
  } catch (const std::bad_alloc&) {
    // Must stand before the catch-all, which would otherwise report a failed allocation as
    // TQL_ALGO_E_EXCEPTION.
    return TQL_ALGO_E_NOMEM;
  } catch (...) {
    // Takes whatever else is thrown, bare integers included. The exception's own code and text are
    // lost here, so an algorithm that wants a specific status reported has to return it rather
    // than throw it.
    return TQL_ALGO_E_EXCEPTION;
  }
}

}  // namespace tql_backend

// Pastes both parts into one name: TQL_Algorithm_Process with CPU gives TQL_Algorithm_ProcessCPU.
// The suffix arrives through TQL_DEFINE_BACKEND_EXPORTS, where a macro of the same name would be
// expanded first, so no macro called CPU or GPU may be defined at that point.
#define TQL_BACKEND_NAME(name, suffix) name##suffix

// Expand it once per back end, at file scope and after the create routine, because the extern "C"
// block defines functions. CreateHandle lets the routine write to a local and sets *out only on
// TQL_ALGO_OK, so a failed call leaves the caller's handle as it was. Other arguments, such as
// buffers, names and sizes, are forwarded without a test, so each algorithm method has to deal
// with null or short ones itself. UpdateHandle reduces its int flag to a bool: 0 is false, and 1,
// 2 or -1 are true. A new entry point needs the same null test and guarded call, and its name in
// the list below.
#define TQL_DEFINE_BACKEND_EXPORTS(suffix, create)                                               \
  extern "C" {                                                                                   \
  ZRK_EXPORT int32_t TQL_BACKEND_NAME(TQL_Algorithm_CreateHandle, suffix)(                        \
      TQL_ALGORITHM_HANDLE * out, int32_t type, const TQL_ALGORITHM_CREATE_PARAM* param) {       \
    if (!out || !param) return TQL_ALGO_E_ARG;                                                   \
    return tql_backend::guarded([&] {                                                            \
      CTQL_BaseAlgorithm* a = nullptr;                                                           \
      const int32_t status = create(type, *param, &a);                                           \
      if (status == TQL_ALGO_OK) *out = a;                                                       \
      return status;                                                                             \
    });                                                                                          \
  }                                                                                              \
  ZRK_EXPORT int32_t TQL_BACKEND_NAME(TQL_Algorithm_DestroyHandle, suffix)(TQL_ALGORITHM_HANDLE h) { \
    if (!h) return TQL_ALGO_E_ARG;                                                               \
    delete tql_backend::algorithm(h);                                                            \
    return TQL_ALGO_OK;                                                                          \
  }                                                                                              \
  ZRK_EXPORT int32_t TQL_BACKEND_NAME(TQL_Algorithm_InitModel, suffix)(                           \
      TQL_ALGORITHM_HANDLE h, const TQL_ALGORITHM_MODEL_PARAM* param) {                          \
    if (!h) return TQL_ALGO_E_ARG;                                                               \
    return tql_backend::guarded([&] { return tql_backend::algorithm(h)->InitModel(param); });    \
  }                                                                                              \
  ZRK_EXPORT int32_t TQL_BACKEND_NAME(TQL_Algorithm_Process, suffix)(                             \
      TQL_ALGORITHM_HANDLE h, int32_t code, void* input, void* output) {                         \
    if (!h) return TQL_ALGO_E_ARG;                                                               \
    return tql_backend::guarded(                                                                 \
        [&] { return tql_backend::algorithm(h)->Process(code, input, output); });                \
  }                                                                                              \
  ZRK_EXPORT int32_t TQL_BACKEND_NAME(TQL_Algorithm_GetValueByString, suffix)(                    \
      TQL_ALGORITHM_HANDLE h, const char* name, int32_t size, char* value) {                     \
    if (!h) return TQL_ALGO_E_ARG;                                                               \
    return tql_backend::guarded(                                                                 \
        [&] { return tql_backend::algorithm(h)->GetValueByString(name, size, value); });         \
  }                                                                                              \
  ZRK_EXPORT int32_t TQL_BACKEND_NAME(TQL_Algorithm_SetValueByString, suffix)(                    \
      TQL_ALGORITHM_HANDLE h, const char* name, const char* value) {                             \
    if (!h) return TQL_ALGO_E_ARG;                                                               \
    return tql_backend::guarded(                                                                 \
        [&] { return tql_backend::algorithm(h)->SetValueByString(name, value); });               \
  }                                                                                              \
  ZRK_EXPORT int32_t TQL_BACKEND_NAME(TQL_Algorithm_SaveConfigData, suffix)(                      \
      TQL_ALGORITHM_HANDLE h, char* buffer, int32_t size, int32_t* length) {                     \
    if (!h) return TQL_ALGO_E_ARG;                                                               \
    return tql_backend::guarded(                                                                 \
        [&] { return tql_backend::algorithm(h)->SaveConfigData(buffer, size, length); });        \
  }                                                                                              \
  ZRK_EXPORT int32_t TQL_BACKEND_NAME(TQL_Algorithm_LoadConfigData, suffix)(                      \
      TQL_ALGORITHM_HANDLE h, const char* xml, int32_t length) {                                 \
    if (!h) return TQL_ALGO_E_ARG;                                                               \
    return tql_backend::guarded(                                                                 \
        [&] { return tql_backend::algorithm(h)->LoadConfigData(xml, length); });                 \
  }                                                                                              \
  ZRK_EXPORT int32_t TQL_BACKEND_NAME(TQL_Algorithm_UpdateHandle, suffix)(                        \
      TQL_ALGORITHM_HANDLE h, TQL_ALGORITHM_CREATE_PARAM * param, int32_t set) {                 \
    if (!h) return TQL_ALGO_E_ARG;                                                               \
    return tql_backend::guarded(                                                                 \
        [&] { return tql_backend::algorithm(h)->UpdateHandle(param, set != 0); });               \
  }                                                                                              \
  ZRK_EXPORT int32_t TQL_BACKEND_NAME(TQL_Algorithm_GetAlgorithmVersion, suffix)(                 \
      TQL_ALGORITHM_HANDLE h, char* buffer, int32_t size) {                                      \
    if (!h) return TQL_ALGO_E_ARG;                                                               \
    return tql_backend::guarded(                                                                 \
        [&] { return tql_backend::algorithm(h)->GetAlgorithmVersion(buffer, size); });           \
  }                                                                                              \
  }

// The suffixed names of a version script, listed for the back ends' maps:
// TQL_Algorithm_{CreateHandle,DestroyHandle,InitModel,Process,GetValueByString,
// SetValueByString,SaveConfigData,LoadConfigData,UpdateHandle,GetAlgorithmVersion}<suffix>.
