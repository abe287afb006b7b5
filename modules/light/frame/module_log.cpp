/*
 * Builds a rotating log file for the library that holds this code and writes escaped lines to it.
 * ModuleLog_Init claims the set-up through g_setup, then ModuleLog_CreateLogger derives the folder
 * from the executable's path, makes it if needed and hands the finished logger to the single
 * holder. ModuleLog_Write formats and escapes a line, then passes it first to the host's observer,
 * if there is one, and then to the logger. Until a logger is set, lines reach only the observer.
 * The functions at the end derive names from the library's own file name.
 */
#include "modules/light/frame/module_log.h"

#include <dlfcn.h>
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <spdlog/logger.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <thread>

#include "modules/light/frame/module_status.h"
#include "platform/win/zrk_win_module.h"
#include "platform/win/zrk_win_text.h"

namespace {

std::atomic_flag g_setup = ATOMIC_FLAG_INIT;

constexpr size_t kMaxFileSize = 10 * 1024 * 1024;
constexpr size_t kMaxFiles = 1;
// Both tests refuse kMaxPath - 1 or more, so 258 characters is the longest executable path taken.
constexpr size_t kMaxPath = 260;

std::string narrow(const std::wstring& w) { return zrk_win_wide_to_utf8(w); }

}  // namespace

ModuleLogHolder::ModuleLogHolder() : bReady(false) { bReady = true; }

ModuleLogHolder::~ModuleLogHolder() {
  if (pLogger) pLogger->flush();
  pLogger.reset();
}

ModuleLogHolder* ModuleLog_GetLogger() {
  static ModuleLogHolder holder;
  return &holder;
}

// The first caller sets the flag and builds the logger; later calls return 0 at once. A failure
// clears the flag again, so the next CreateModule can retry.
int32_t ModuleLog_Init(const std::wstring& moduleName) {
  if (g_setup.test_and_set(std::memory_order_seq_cst)) return 0;
  const int32_t status = ModuleLog_CreateLogger(ModuleLog_GetLogger(), moduleName);
  if (status != 0) g_setup.clear(std::memory_order_seq_cst);
  return status;
}

int32_t ModuleLog_CreateLogger(ModuleLogHolder* holder, const std::wstring& moduleName) {
  if (moduleName.empty()) return MODU_ERR_ARG;
  if (holder == nullptr) return MODU_ERR_LOG_NOT_READY;
  if (!holder->bReady) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!holder->bReady) return MODU_ERR_LOG_NOT_READY;
  }
  try {
    std::wstring dir;
    if (ModuleLog_GetLogDir(holder, &dir) != 0) return MODU_ERR_LOG_SETUP;
    const std::string path = narrow(dir + L"/" + moduleName + L".log");
    // The false leaves an existing file in place at opening, so lines are appended to it. A file
    // that cannot be opened throws, which the catch turns into MODU_ERR_LOG_SETUP.
    auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(path, kMaxFileSize,
                                                                       kMaxFiles, false);
    auto logger = std::make_shared<spdlog::logger>("default_logger", std::move(sink));
    if (!logger) return MODU_ERR_LOG_SETUP;
    // Lines at MODULE_LOG_INFO stay below this level, so they reach an observer but not the file.
    logger->set_level(spdlog::level::err);
    logger->set_pattern("%Y-%m-%d %H:%M:%S.%e %-5L [%t] %v", spdlog::pattern_time_type::local);
    logger->flush_on(spdlog::level::err);
    // Set last, so the holder never shows a logger without its level and pattern.
    ModuleLog_SetLogger(holder, logger);
  } catch (...) {
    return MODU_ERR_LOG_SETUP;
  }
  return 0;
}

int32_t ModuleLog_LogDirFromExecutable(const std::wstring& exe, std::wstring* dir) {
  if (dir == nullptr || exe.empty() || exe.size() >= kMaxPath - 1) return MODU_ERR_GENERAL;
  std::wstring path = exe;
  // /opt/app/bin/x64/run becomes /opt/app and then /opt/app/log/Module. A path with fewer than
  // three slashes, such as /app/run, fails here.
  for (int i = 0; i < 3; ++i) {
    const size_t slash = path.rfind(L'/');
    if (slash == std::wstring::npos) return MODU_ERR_GENERAL;
    path.resize(slash);
  }
  *dir = path + L"/log/Module";
  return 0;
}

int32_t ModuleLog_GetLogDir(ModuleLogHolder* holder, std::wstring* dir) {
  const std::wstring exe = zrk_win_utf8_to_wide(zrk_win_executable_path());
  if (exe.empty() || exe.size() >= kMaxPath - 1) {
    printf("GetModuleFileName fail, error[%d]. \n", errno);
    return MODU_ERR_GENERAL;
  }
  std::wstring folder;
  if (const int32_t status = ModuleLog_LogDirFromExecutable(exe, &folder)) return status;
  if (!ModuleLog_PathExists(holder, folder) && !ModuleLog_CreateDirectories(holder, folder))
    return MODU_ERR_LOG_SETUP;
  *dir = folder;
  return 0;
}

bool ModuleLog_PathExists(ModuleLogHolder*, const std::wstring& path) {
  return !path.empty() && access(narrow(path).c_str(), F_OK) == 0;
}

bool ModuleLog_CreateDirectories(ModuleLogHolder* holder, const std::wstring& path) {
  if (path.empty()) return false;
  const std::string p = narrow(path);
  // EEXIST counts as success, since another process may make the folder at the same moment. Only
  // ENOENT, a missing parent, leads to the recursion: the parent is made first and then this mkdir
  // is tried again.
  if (mkdir(p.c_str(), 0755) == 0 || errno == EEXIST) return true;
  if (errno != ENOENT) return false;
  const size_t slash = path.rfind(L'/');
  // Without a parent left there is nothing more to make.
  if (slash == std::wstring::npos || slash == 0) return false;
  if (!ModuleLog_CreateDirectories(holder, path.substr(0, slash))) return false;
  return mkdir(p.c_str(), 0755) == 0 || errno == EEXIST;
}

void ModuleLog_SetLogger(ModuleLogHolder* holder, const std::shared_ptr<spdlog::logger>& logger) {
  if (holder != nullptr) holder->pLogger = logger;
}

size_t ModuleLog_Escape(const char* text, size_t length, char* out, size_t capacity) {
  static const char kHex[] = "0123456789abcdef";
  // The line end a format gives its text stays as it is.
  size_t body = length;
  while (body > 0 && (text[body - 1] == '\n' || text[body - 1] == '\r')) --body;
  size_t n = 0;
  size_t i = 0;
  while (i < length) {
    const uint8_t c = static_cast<uint8_t>(text[i]);
    char unit[4];
    size_t unitLength = 0;
    size_t taken = 1;
    if (i >= body || (c >= 0x20 && c < 0x7F && c != '\\')) {
      unit[unitLength++] = static_cast<char>(c);
    } else if (c == '\\') {
      unit[unitLength++] = '\\';
      unit[unitLength++] = '\\';
    } else {
      // A whole UTF-8 sequence passes as it is; any other byte is escaped.
      size_t need = 0;
      // 0xC0, 0xC1 and bytes above 0xF4 never start a valid sequence, so need stays 0 and they are
      // escaped.
      if (c >= 0xC2 && c <= 0xDF) need = 2;
      else if (c >= 0xE0 && c <= 0xEF) need = 3;
      else if (c >= 0xF0 && c <= 0xF4) need = 4;
      bool whole = need != 0 && i + need <= body;
      for (size_t k = 1; whole && k < need; ++k)
        whole = (static_cast<uint8_t>(text[i + k]) & 0xC0) == 0x80;
      if (whole && need == 3) {
        const uint8_t d = static_cast<uint8_t>(text[i + 1]);
        // Refuses overlong forms after 0xE0 and the surrogates U+D800 to U+DFFF after 0xED.
        whole = !(c == 0xE0 && d < 0xA0) && !(c == 0xED && d >= 0xA0);
      } else if (whole && need == 4) {
        const uint8_t d = static_cast<uint8_t>(text[i + 1]);
        // Refuses overlong forms after 0xF0 and values above U+10FFFF after 0xF4.
        whole = !(c == 0xF0 && d < 0x90) && !(c == 0xF4 && d >= 0x90);
      }
      if (whole) {
        for (size_t k = 0; k < need; ++k) unit[unitLength++] = text[i + k];
        taken = need;
      } else {
        // Here taken stays 1, so the next byte is judged afresh. A line feed inside the text,
        // 0x0A, becomes \x0a, which keeps the message on one line.
        unit[unitLength++] = '\\';
        unit[unitLength++] = 'x';
        unit[unitLength++] = kHex[c >> 4];
        unit[unitLength++] = kHex[c & 0xF];
      }
    }
    if (n + unitLength > capacity) break;  // a cut never splits an escape or a character
    memcpy(out + n, unit, unitLength);
    n += unitLength;
    i += taken;
  }
  return n;
}

namespace {

// A host program may take the lines of its own process, at every level,
// through ZrkModuleLog_Observe: the log file is shared by every process
// running the module, so reading it back cannot tell whose line is whose.
using LogObserver = void (*)(int32_t level, const char* line);

LogObserver log_observer() {
  static const LogObserver observer =
      reinterpret_cast<LogObserver>(dlsym(RTLD_DEFAULT, "ZrkModuleLog_Observe"));
  return observer;
}

}  // namespace

void ModuleLog_Write(ModuleLogHolder* holder, int32_t level, const char* format, ...) {
  if (holder == nullptr || format == nullptr) return;
  const LogObserver observer = log_observer();
  const auto lvl = static_cast<spdlog::level::level_enum>(level);
  const bool logged = holder->pLogger && holder->pLogger->should_log(lvl);
  if (!logged && observer == nullptr) return;
  char text[1024];
  va_list args;
  va_start(args, format);
  // n is the full length the text needed, even when the buffer cut it; length below is then 1,023.
  const int n = vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  if (n < 0) return;
  // Names and paths from files reach the log too: what is written is escaped.
  const size_t length =
      static_cast<size_t>(n) < sizeof(text) ? static_cast<size_t>(n) : sizeof(text) - 1;
  char line[1024];
  // 1,022 leaves room in line for the line feed and the terminator.
  const size_t written = ModuleLog_Escape(text, length, line, 1022);
  line[written] = '\n';
  line[written + 1] = '\0';
  if (observer != nullptr) observer(level, line);
  if (!logged) return;
  try {
    // Passed as a plain message, not a format, so braces in the text are not read as placeholders.
    holder->pLogger->log(lvl, spdlog::string_view_t(line));
  } catch (...) {
  }
}

std::wstring GetCurrentModuleFileName() {
  // The address of this very function identifies the library, so each library linking this code
  // gets its own name.
  const std::string path =
      zrk_win_module_path(reinterpret_cast<const void*>(&GetCurrentModuleFileName));
  return zrk_win_utf8_to_wide(zrk_win_basename(path));
}

std::wstring ModuleNameFromFileName(const std::wstring& fileName) {
  std::wstring name = fileName;
  if (name.compare(0, 3, L"lib") == 0) name.erase(0, 3);
  // libfoo.so.1 becomes foo.1. The search restarts from the beginning after each cut.
  for (size_t at; (at = name.find(L".so")) != std::wstring::npos;) name.erase(at, 3);
  return name;
}

std::wstring GetModuleDllName() { return ModuleNameFromFileName(GetCurrentModuleFileName()); }

std::wstring GetAlgorithmXmlName() { return GetModuleDllName() + L"Algorithm.xml"; }
