/*
 * Finds where running code lives on disk and loads shared libraries through the dynamic linker.
 * Loading beside a caller goes from code address to module path to folder, and ends in the
 * absolute loader, which makes the dlopen call. Failed loads and lookups leave their text in a
 * per-thread string. Success does not clear it, so read it only after a null result.
 */
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "platform/win/zrk_win_module.h"

namespace {
thread_local std::string t_load_error;
}  // namespace

std::string zrk_win_executable_path() {
  char buf[PATH_MAX + 1];
  // readlink writes no terminator, so the string below is built from the returned length.
  ssize_t n = readlink("/proc/self/exe", buf, PATH_MAX);
  if (n <= 0) return std::string();
  return std::string(buf, static_cast<size_t>(n));
}

std::string zrk_win_module_path(const void* address) {
  Dl_info info{};
  if (address == nullptr || dladdr(address, &info) == 0 || info.dli_fname == nullptr)
    return std::string();
  std::string path = info.dli_fname;
  // The main program may be reported by its bare name.
  if (path.empty() || path[0] != '/') {
    char resolved[PATH_MAX + 1];
    if (realpath(info.dli_fname, resolved) == nullptr) return zrk_win_executable_path();
    path = resolved;
  }
  return path;
}

std::string zrk_win_dirname(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return std::string();
  return path.substr(0, slash);
}

std::string zrk_win_basename(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void* zrk_win_load_library_absolute(const char* path) {
  if (path == nullptr || path[0] != '/') {
    t_load_error = "not an absolute path";
    return nullptr;
  }
  // RTLD_NOW makes an unresolved function fail here, not at its first call; RTLD_LOCAL keeps the
  // library's symbols from resolving references in libraries loaded later.
  void* lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    const char* e = dlerror();
    t_load_error = e ? e : "load failed";
  }
  return lib;
}

void* zrk_win_load_library_beside(const void* caller_address, const char* file_name) {
  if (file_name == nullptr || file_name[0] == '\0' ||
      std::string(file_name).find('/') != std::string::npos) {
    t_load_error = "not a plain file name";
    return nullptr;
  }
  std::string dir = zrk_win_dirname(zrk_win_module_path(caller_address));
  if (dir.empty()) {
    t_load_error = "caller's folder unknown";
    return nullptr;
  }
  return zrk_win_load_library_absolute((dir + "/" + file_name).c_str());
}

void* zrk_win_get_symbol(void* library, const char* name) {
  if (library == nullptr || name == nullptr) {
    t_load_error = "no library or name";
    return nullptr;
  }
  // Drops any older error, so the text read after dlsym belongs to this lookup.
  dlerror();
  void* sym = dlsym(library, name);
  if (sym == nullptr) {
    const char* e = dlerror();
    t_load_error = e ? e : "symbol not found";
  }
  return sym;
}

void zrk_win_free_library(void* library) {
  if (library != nullptr) dlclose(library);
}

std::string zrk_win_last_load_error() { return t_load_error; }
