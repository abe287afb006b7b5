#include "platform/tqllog/tql_sdk_log.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <new>

namespace {

struct LogInstance {
  char name[64];
};

std::mutex g_stderr_mutex;

int32_t level_mask() {
  static const int32_t mask = [] {
    const char* e = getenv("TQL_LOG_LEVEL");
    if (e == nullptr || *e == '\0') return TQL_LOG_LEVEL_ERROR | TQL_LOG_LEVEL_INFO;
    return static_cast<int32_t>(strtol(e, nullptr, 0));
  }();
  return mask;
}

const char* level_name(int32_t level) {
  switch (level) {
    case TQL_LOG_LEVEL_ERROR: return "ERROR";
    case TQL_LOG_LEVEL_INFO: return "INFO";
    case TQL_LOG_LEVEL_DEBUG: return "DEBUG";
    default: return "LOG";
  }
}

}  // namespace

extern "C" {

int32_t TQL_LOG_CreateLogInstance(void** phLog, const char* szName) {
  if (phLog == nullptr) return TQL_LOG_ERR_NULL;
  LogInstance* log = new (std::nothrow) LogInstance;
  if (log == nullptr) return TQL_LOG_ERR_NOMEM;
  snprintf(log->name, sizeof log->name, "%s", szName ? szName : "");
  *phLog = log;
  return TQL_LOG_OK;
}

int32_t TQL_LOG_WriteLog(void* hLog, int32_t nLevel, const char* szFile, int32_t nLine,
                         const char* szFormat, ...) {
  if (hLog == nullptr || szFormat == nullptr) return TQL_LOG_ERR_NULL;
  if ((nLevel & level_mask()) == 0) return TQL_LOG_OK;
  char message[TQL_LOG_MAX_MESSAGE];
  va_list ap;
  va_start(ap, szFormat);
  vsnprintf(message, sizeof message, szFormat, ap);
  va_end(ap);
  size_t n = strlen(message);
  while (n > 0 && (message[n - 1] == '\n' || message[n - 1] == '\r')) message[--n] = '\0';
  const LogInstance* log = static_cast<const LogInstance*>(hLog);
  std::lock_guard<std::mutex> lock(g_stderr_mutex);
  fprintf(stderr, "[%s] %s %s:%d %s\n", log->name, level_name(nLevel), szFile ? szFile : "?",
          nLine, message);
  return TQL_LOG_OK;
}

int32_t TQL_LOG_DestroyLogInstance(void* hLog) {
  if (hLog == nullptr) return TQL_LOG_ERR_NULL;
  delete static_cast<LogInstance*>(hLog);
  return TQL_LOG_OK;
}

}  // extern "C"
