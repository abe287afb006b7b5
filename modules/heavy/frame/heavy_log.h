/*
 * Logs errors from member functions, as the macros read m_nModuleId; method and format must be
 * string literals, and HEAVY_LOG needs a value after the format.
 */
#pragma once
// Error lines of the base: "[ModuId:%d] [CKORTAlgorithmBaseModu::<method>@<line>] ...".
#include "modules/light/frame/module_log.h"

#define HEAVY_LOG(method, format, ...)                                                  \
  ModuleLog_Write(ModuleLog_GetLogger(), MODULE_LOG_ERROR, "[ModuId:%d] [%s@%d] " format, \
                  m_nModuleId, "CKORTAlgorithmBaseModu::" method, __LINE__, __VA_ARGS__)
#define HEAVY_LOG_STATUS(method, status) HEAVY_LOG(method, "error nRet = %#X\r\n", (status))
