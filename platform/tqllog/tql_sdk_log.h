#pragma once
// The SDK log library: named log instances whose lines go to stderr as
// "[<name>] <LEVEL> <file>:<line> <message>".
#include <stdint.h>

#define TQL_LOG_API __attribute__((visibility("default")))

enum {
  TQL_LOG_LEVEL_ERROR = 1,
  TQL_LOG_LEVEL_INFO = 2,
  TQL_LOG_LEVEL_DEBUG = 4,
};

enum {
  TQL_LOG_OK = 0,
  TQL_LOG_ERR_NULL = (int32_t)0x80100006,
  TQL_LOG_ERR_NOMEM = (int32_t)0x80100009,
};

// Messages are cut at this many bytes.
enum { TQL_LOG_MAX_MESSAGE = 2048 };

extern "C" {

// A new instance named szName (cut at 63 characters) into *phLog.
TQL_LOG_API int32_t TQL_LOG_CreateLogInstance(void** phLog, const char* szName);
// One printf-style line at nLevel (the environment variable TQL_LOG_LEVEL,
// a level mask, chooses what is written; errors and information by default).
TQL_LOG_API int32_t TQL_LOG_WriteLog(void* hLog, int32_t nLevel, const char* szFile,
                                     int32_t nLine, const char* szFormat, ...)
    __attribute__((format(printf, 5, 6)));
TQL_LOG_API int32_t TQL_LOG_DestroyLogInstance(void* hLog);

}  // extern "C"
