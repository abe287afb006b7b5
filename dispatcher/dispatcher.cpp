// The dispatcher: loads the back end of a device kind beside itself on the
// first handle of that kind, binds its ten suffixed entry points and keeps it
// for the life of the process. Its handle holds the kind and the inner handle.
#include <mutex>
#include <new>
#include <string>

#include "dispatcher/tql_algorithm.h"
#include "platform/win/zrk_win_module.h"

namespace {

struct Backend {
  decltype(&TQL_Algorithm_CreateHandle) create;
  decltype(&TQL_Algorithm_DestroyHandle) destroy;
  decltype(&TQL_Algorithm_InitModel) init_model;
  decltype(&TQL_Algorithm_Process) process;
  decltype(&TQL_Algorithm_GetValueByString) get_value;
  decltype(&TQL_Algorithm_SetValueByString) set_value;
  decltype(&TQL_Algorithm_SaveConfigData) save_config;
  decltype(&TQL_Algorithm_LoadConfigData) load_config;
  decltype(&TQL_Algorithm_UpdateHandle) update;
  decltype(&TQL_Algorithm_GetAlgorithmVersion) version;
};

struct KindSlot {
  int32_t kind;
  const char* file;
  const char* suffix;
  std::once_flag once;
  bool loaded = false;
  Backend entry{};
};

KindSlot g_slots[] = {
    {TQL_DEVICE_CPU, "libTQL_DLAlgorithmCPU.so", "CPU", {}, false, {}},
    {TQL_DEVICE_GPU, "libTQL_DLAlgorithmGPU.so", "GPU", {}, false, {}},
    {TQL_DEVICE_TSX, "libTQL_DLAlgorithmTSX.so", "TSX", {}, false, {}},
};

template <class F>
bool bind(void* lib, const char* name, const char* suffix, F* out) {
  *out = reinterpret_cast<F>(zrk_win_get_symbol(lib, (std::string(name) + suffix).c_str()));
  return *out != nullptr;
}

// Loads and binds once; a library missing an entry point counts as not loadable.
void load(KindSlot* slot) {
  void* lib = zrk_win_load_library_beside(reinterpret_cast<const void*>(&load), slot->file);
  if (!lib) return;
  Backend b{};
  const char* s = slot->suffix;
  const bool ok = bind(lib, "TQL_Algorithm_CreateHandle", s, &b.create) &&
                  bind(lib, "TQL_Algorithm_DestroyHandle", s, &b.destroy) &&
                  bind(lib, "TQL_Algorithm_InitModel", s, &b.init_model) &&
                  bind(lib, "TQL_Algorithm_Process", s, &b.process) &&
                  bind(lib, "TQL_Algorithm_GetValueByString", s, &b.get_value) &&
                  bind(lib, "TQL_Algorithm_SetValueByString", s, &b.set_value) &&
                  bind(lib, "TQL_Algorithm_SaveConfigData", s, &b.save_config) &&
                  bind(lib, "TQL_Algorithm_LoadConfigData", s, &b.load_config) &&
                  bind(lib, "TQL_Algorithm_UpdateHandle", s, &b.update) &&
                  bind(lib, "TQL_Algorithm_GetAlgorithmVersion", s, &b.version);
  if (!ok) {
    zrk_win_free_library(lib);
    return;
  }
  slot->entry = b;
  slot->loaded = true;
}

KindSlot* slot_of(int32_t kind) {
  for (KindSlot& s : g_slots)
    if (s.kind == kind) return &s;
  return nullptr;
}

struct DispatchHandle {
  int32_t kind;
  TQL_ALGORITHM_HANDLE inner;
  const Backend* backend;
};

DispatchHandle* from(TQL_ALGORITHM_HANDLE h) { return static_cast<DispatchHandle*>(h); }

}  // namespace

extern "C" {

int32_t TQL_Algorithm_CreateHandle(TQL_ALGORITHM_HANDLE* out, int32_t type,
                                   const TQL_ALGORITHM_CREATE_PARAM* param) {
  if (!out || !param) return TQL_ALGO_E_ARG;
  KindSlot* slot = slot_of(param->nDeviceType);
  if (!slot) return TQL_ALGO_E_UNSUPPORTED;
  std::call_once(slot->once, load, slot);
  if (!slot->loaded) return TQL_ALGO_E_BACKEND;
  DispatchHandle* h = new (std::nothrow) DispatchHandle{slot->kind, nullptr, &slot->entry};
  if (!h) return TQL_ALGO_E_NOMEM;
  const int32_t status = slot->entry.create(&h->inner, type, param);
  if (status != TQL_ALGO_OK) {
    delete h;
    return status;
  }
  *out = h;
  return TQL_ALGO_OK;
}

int32_t TQL_Algorithm_DestroyHandle(TQL_ALGORITHM_HANDLE handle) {
  if (!handle) return TQL_ALGO_E_ARG;
  DispatchHandle* h = from(handle);
  const int32_t status = h->backend->destroy(h->inner);
  delete h;
  return status;
}

int32_t TQL_Algorithm_InitModel(TQL_ALGORITHM_HANDLE handle,
                                const TQL_ALGORITHM_MODEL_PARAM* param) {
  if (!handle || !param || !param->pModelData || param->nModelSize == 0) return TQL_ALGO_E_ARG;
  return from(handle)->backend->init_model(from(handle)->inner, param);
}

int32_t TQL_Algorithm_Process(TQL_ALGORITHM_HANDLE handle, int32_t code, void* input,
                              void* output) {
  if (!handle) return TQL_ALGO_E_ARG;
  return from(handle)->backend->process(from(handle)->inner, code, input, output);
}

int32_t TQL_Algorithm_GetValueByString(TQL_ALGORITHM_HANDLE handle, const char* name,
                                       int32_t size, char* value) {
  if (!handle || !name || !value) return TQL_ALGO_E_ARG;
  return from(handle)->backend->get_value(from(handle)->inner, name, size, value);
}

int32_t TQL_Algorithm_SetValueByString(TQL_ALGORITHM_HANDLE handle, const char* name,
                                       const char* value) {
  if (!handle || !name) return TQL_ALGO_E_ARG;
  return from(handle)->backend->set_value(from(handle)->inner, name, value);
}

int32_t TQL_Algorithm_SaveConfigData(TQL_ALGORITHM_HANDLE handle, char* buffer, int32_t size,
                                     int32_t* length) {
  if (!handle) return TQL_ALGO_E_ARG;
  return from(handle)->backend->save_config(from(handle)->inner, buffer, size, length);
}

int32_t TQL_Algorithm_LoadConfigData(TQL_ALGORITHM_HANDLE handle, const char* xml,
                                     int32_t length) {
  if (!handle || !xml || length == 0) return TQL_ALGO_E_ARG;
  return from(handle)->backend->load_config(from(handle)->inner, xml, length);
}

int32_t TQL_Algorithm_UpdateHandle(TQL_ALGORITHM_HANDLE handle,
                                   TQL_ALGORITHM_CREATE_PARAM* param, int32_t set) {
  if (!handle) return TQL_ALGO_E_ARG;
  return from(handle)->backend->update(from(handle)->inner, param, set);
}

int32_t TQL_Algorithm_GetAlgorithmVersion(TQL_ALGORITHM_HANDLE handle, char* buffer,
                                          int32_t size) {
  if (!handle) return TQL_ALGO_E_ARG;
  return from(handle)->backend->version(from(handle)->inner, buffer, size);
}

}  // extern "C"
