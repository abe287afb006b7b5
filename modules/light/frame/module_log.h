#pragma once
// The module logger: one rotating file per module library, built on the
// first CreateModule. Each library builds its own logger without entering
// it in the logger library's process-wide registry, so two module libraries
// in one process each keep theirs.
#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <memory>
#include <string>

namespace spdlog {
class logger;
}

// Levels of the logger library; the modules write at 2 and 4.
enum : int32_t {
  MODULE_LOG_INFO = 2,
  MODULE_LOG_ERROR = 4,
};

struct ModuleLogHolder {
  ModuleLogHolder();
  ~ModuleLogHolder();  // flushes
  std::atomic<bool> bReady;
  std::shared_ptr<spdlog::logger> pLogger;
};

ModuleLogHolder* ModuleLog_GetLogger();
int32_t ModuleLog_Init(const std::wstring& moduleName);
int32_t ModuleLog_CreateLogger(ModuleLogHolder* holder, const std::wstring& moduleName);
// The host executable's path less its last three components, "/log/Module".
int32_t ModuleLog_GetLogDir(ModuleLogHolder* holder, std::wstring* dir);
// The same from a given executable path ("/" separated).
int32_t ModuleLog_LogDirFromExecutable(const std::wstring& exe, std::wstring* dir);
bool ModuleLog_PathExists(ModuleLogHolder* holder, const std::wstring& path);
bool ModuleLog_CreateDirectories(ModuleLogHolder* holder, const std::wstring& path);
void ModuleLog_SetLogger(ModuleLogHolder* holder, const std::shared_ptr<spdlog::logger>& logger);
// One line of at most 1,022 characters and a line feed, when the logger
// exists and takes the level. The text is escaped (ModuleLog_Escape). A
// program that defines extern "C" ZrkModuleLog_Observe(int32_t level,
// const char* line) and exports it gets every line of its process, at any
// level, whether the file takes it or not.
void ModuleLog_Write(ModuleLogHolder* holder, int32_t level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Copies length bytes of text into out as loggable text, at most capacity
// bytes (no terminator): a control byte, DEL or a byte outside a whole UTF-8
// character becomes \xNN and a backslash \\; trailing CR and LF stay.
// The bytes written are returned.
size_t ModuleLog_Escape(const char* text, size_t length, char* out, size_t capacity);

// Names of the module library that holds this code.
std::wstring GetCurrentModuleFileName();
// The file name less a leading "lib" and every ".so".
std::wstring GetModuleDllName();
std::wstring ModuleNameFromFileName(const std::wstring& fileName);
std::wstring GetAlgorithmXmlName();

// 0 when CUDA device 0 exists with compute capability 3 or above, else
// 0x10200004. In the GPU frame only (zrk_module_frame_gpu).
int32_t CheckGpuDevice();
