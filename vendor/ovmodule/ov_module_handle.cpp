// Module handles: identity, policy, last error, runtime record and the
// memory the host lends to a module.
#include <stdlib.h>
#include <string.h>

#include <mutex>

#include "vendor/ovmodule/ov_host_api.h"
#include "vendor/ovmodule/ov_store.h"

using namespace ovhost;

namespace {

ModuleRecord* module_of(void* h) {
  return is_handle(h, HandleKind::kModule) ? static_cast<ModuleRecord*>(h) : nullptr;
}

// Largest block and alignment the host lends.
constexpr int64_t kMaxBlock = int64_t(1) << 34;
constexpr int32_t kMaxAlign = 4096;

}  // namespace

extern "C" {

void* OvHost_CreateModuleHandle(int32_t module_id, int32_t cause, const char* config_dir) {
  ModuleRecord* m = new ModuleRecord;
  m->id = module_id;
  m->cause = cause;
  if (config_dir != nullptr) {
    m->config_dir = config_dir;
    m->has_config_dir = true;
  }
  m->policy.nMode = 0;
  m->policy.nThreadNum = 1;
  register_handle(m, HandleKind::kModule);
  return m;
}

void OvHost_DestroyModuleHandle(void* module) {
  ModuleRecord* m = module_of(module);
  if (m == nullptr) return;
  unregister_handle(m);
  for (void* b : m->blocks) free(b);
  delete m;
}

void OvHost_SetRunningPolicy(void* module, const OvRunningPolicy* policy) {
  ModuleRecord* m = module_of(module);
  if (m == nullptr || policy == nullptr) return;
  std::lock_guard<std::mutex> lock(m->mutex);
  m->policy = *policy;
}

void OvHost_AttachModule(void* module, CAbstractUserModule* object) {
  ModuleRecord* m = module_of(module);
  if (m == nullptr) return;
  std::lock_guard<std::mutex> lock(m->mutex);
  m->object = object;
}

int32_t OvHost_GetLastError(void* module) {
  ModuleRecord* m = module_of(module);
  if (m == nullptr) return OV_M_ERR_NULL;
  std::lock_guard<std::mutex> lock(m->mutex);
  return m->last_error;
}

int32_t OvHost_GetRuntimeInfo(void* module, OvModuleRuntimeInfo* info, int32_t* report_count) {
  ModuleRecord* m = module_of(module);
  if (m == nullptr) return OV_M_ERR_NULL;
  std::lock_guard<std::mutex> lock(m->mutex);
  if (info != nullptr) *info = m->runtime;
  if (report_count != nullptr) *report_count = m->runtime_reports;
  return 0;
}

int32_t OvHost_OutstandingAlgMemory(void* module) {
  ModuleRecord* m = module_of(module);
  if (m == nullptr) return 0;
  std::lock_guard<std::mutex> lock(m->mutex);
  return static_cast<int32_t>(m->blocks.size());
}

int32_t OV_M_GetModuleId(void* hModule, int32_t* pnModuleId) {
  int32_t st;
  if (injected("OV_M_GetModuleId", nullptr, &st)) return st;
  ModuleRecord* m = module_of(hModule);
  if (m == nullptr || pnModuleId == nullptr) return OV_M_ERR_NULL;
  *pnModuleId = m->id;
  return 0;
}

int32_t OV_M_GetCreateModuleCause(void* hModule, int32_t* pnCause) {
  int32_t st;
  if (injected("OV_M_GetCreateModuleCause", nullptr, &st)) return st;
  ModuleRecord* m = module_of(hModule);
  if (m == nullptr || pnCause == nullptr) return OV_M_ERR_NULL;
  *pnCause = m->cause;
  return 0;
}

int32_t OV_M_SetLastError(void* hModule, int32_t nStatus) {
  int32_t st;
  if (injected("OV_M_SetLastError", nullptr, &st)) return st;
  ModuleRecord* m = module_of(hModule);
  if (m == nullptr) return OV_M_ERR_NULL;
  std::lock_guard<std::mutex> lock(m->mutex);
  m->last_error = nStatus;
  return 0;
}

int32_t OV_M_GetOwnerProcedureRunningPolicy(void* hModule, OvRunningPolicy* pPolicy) {
  int32_t st;
  if (injected("OV_M_GetOwnerProcedureRunningPolicy", nullptr, &st)) return st;
  ModuleRecord* m = module_of(hModule);
  if (m == nullptr || pPolicy == nullptr) return OV_M_ERR_NULL;
  std::lock_guard<std::mutex> lock(m->mutex);
  *pPolicy = m->policy;
  return 0;
}

int32_t OV_M_SetModuleRuntimeInfo(void* hModule, const OvModuleRuntimeInfo* pInfo) {
  int32_t st;
  if (injected("OV_M_SetModuleRuntimeInfo", nullptr, &st)) return st;
  ModuleRecord* m = module_of(hModule);
  if (m == nullptr || pInfo == nullptr) return OV_M_ERR_NULL;
  std::lock_guard<std::mutex> lock(m->mutex);
  m->runtime = *pInfo;
  ++m->runtime_reports;
  return 0;
}

int32_t OV_M_AllocateAlgMemory(void* hModule, int64_t nSize, int32_t nAlign, void** ppMemory) {
  int32_t st;
  if (injected("OV_M_AllocateAlgMemory", nullptr, &st)) return st;
  ModuleRecord* m = module_of(hModule);
  if (m == nullptr || ppMemory == nullptr) return OV_M_ERR_NULL;
  if (nSize <= 0 || nSize > kMaxBlock) return OV_M_ERR_ALLOC;
  size_t align = nAlign <= 0 ? 16 : static_cast<size_t>(nAlign);
  if (align > kMaxAlign || (align & (align - 1)) != 0) return OV_M_ERR_ALLOC;
  if (align < sizeof(void*)) align = sizeof(void*);
  size_t size = (static_cast<size_t>(nSize) + align - 1) / align * align;
  void* p = aligned_alloc(align, size);
  if (p == nullptr) return OV_M_ERR_ALLOC;
  std::lock_guard<std::mutex> lock(m->mutex);
  m->blocks.insert(p);
  *ppMemory = p;
  return 0;
}

int32_t OV_M_ReleaseAlgMemory(void* hModule, void* pMemory) {
  int32_t st;
  if (injected("OV_M_ReleaseAlgMemory", nullptr, &st)) return st;
  ModuleRecord* m = module_of(hModule);
  if (m == nullptr || pMemory == nullptr) return OV_M_ERR_NULL;
  std::lock_guard<std::mutex> lock(m->mutex);
  if (m->blocks.erase(pMemory) == 0) return OV_M_ERR_NULL;  // not lent by this host
  free(pMemory);
  return 0;
}

}  // extern "C"
