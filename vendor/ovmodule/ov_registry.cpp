#include <string.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "vendor/ovmodule/ov_host_api.h"
#include "vendor/ovmodule/ov_store.h"

namespace ovhost {
namespace {

std::mutex g_mutex;
std::map<void*, HandleKind> g_handles;

struct Injection {
  std::string function;
  std::string name;  // empty: any name
  bool any_name = true;
  int32_t remaining = 0;
  int32_t status = 0;
};
std::vector<Injection> g_injections;
std::map<std::string, int32_t> g_counts;

const char* const kFunctions[] = {
    "OV_M_GetModuleId",          "OV_M_GetCreateModuleCause", "OV_M_GetDefaultConfigByFile",
    "OV_M_GetCurrentConfigByFile", "OV_M_GetImage",           "OV_M_GetInt",
    "OV_M_GetFloat",             "OV_M_SetInt",               "OV_M_SetFloat",
    "OV_M_SetString",            "OV_M_SetImage",             "OV_M_BatchSetInt",
    "OV_M_BatchSetFloat",        "OV_M_SetModuleRuntimeInfo", "OV_M_SetLastError",
    "OV_M_GetOwnerProcedureRunningPolicy", "OV_M_AllocateAlgMemory", "OV_M_ReleaseAlgMemory",
};

std::string count_key(const char* function, const char* name) {
  std::string k = function;
  if (name != nullptr) {
    k.push_back('\0');
    k += name;
  }
  return k;
}

}  // namespace

void register_handle(void* h, HandleKind kind) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_handles[h] = kind;
}

void unregister_handle(void* h) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_handles.erase(h);
}

bool is_handle(void* h, HandleKind kind) {
  if (h == nullptr) return false;
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = g_handles.find(h);
  return it != g_handles.end() && it->second == kind;
}

bool known_function(const char* function) {
  if (function == nullptr) return false;
  for (const char* f : kFunctions)
    if (strcmp(f, function) == 0) return true;
  return false;
}

bool injected(const char* function, const char* name, int32_t* status) {
  std::lock_guard<std::mutex> lock(g_mutex);
  ++g_counts[count_key(function, nullptr)];
  if (name != nullptr) ++g_counts[count_key(function, name)];
  for (size_t i = 0; i < g_injections.size(); ++i) {
    Injection& in = g_injections[i];
    if (in.function != function) continue;
    if (!in.any_name && (name == nullptr || in.name != name)) continue;
    if (--in.remaining > 0) continue;
    *status = in.status;
    g_injections.erase(g_injections.begin() + static_cast<std::ptrdiff_t>(i));
    return true;
  }
  return false;
}

}  // namespace ovhost

using namespace ovhost;

extern "C" {

int32_t OvHost_InjectStatus(const char* function, const char* name, int32_t nth,
                            int32_t status) {
  if (!known_function(function)) return OV_M_ERR_NULL;
  if (nth < 1) return OV_M_ERR_INDEX;
  Injection in;
  in.function = function;
  in.any_name = name == nullptr;
  if (name != nullptr) in.name = name;
  in.remaining = nth;
  in.status = status;
  std::lock_guard<std::mutex> lock(g_mutex);
  g_injections.push_back(in);
  return 0;
}

void OvHost_ClearInjections(void) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_injections.clear();
}

int32_t OvHost_CallCount(const char* function, const char* name) {
  if (function == nullptr) return 0;
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = g_counts.find(count_key(function, name));
  return it == g_counts.end() ? 0 : it->second;
}

void OvHost_ResetCallCounts(void) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_counts.clear();
}

}  // extern "C"
