/*
 * Builds the module's log lines as macros, because the prefix takes m_nModuleId and __LINE__ from
 * the place of the call; they work only where that member is in scope.
 */
#pragma once
// Log lines of the code-reading module: "[ModuId:%d] [CMyAlgorithmManager::<method>@<line>] ...".
#include "modules/light/frame/module_log.h"

// The format needs at least one argument, since a comma stands before __VA_ARGS__; a plain text
// goes through CR_LOG_INFO.
#define CR_LOG(level, method, format, ...)                                              \
  ModuleLog_Write(ModuleLog_GetLogger(), (level), "[ModuId:%d] [%s@%d] " format,        \
                  m_nModuleId, "CMyAlgorithmManager::" method, __LINE__, __VA_ARGS__)
#define CR_LOG_ERR(method, status) \
  CR_LOG(MODULE_LOG_ERROR, method, "error nRet = %#X\r\n", (unsigned)(status))
#define CR_LOG_INFO(method, text) \
  ModuleLog_Write(ModuleLog_GetLogger(), MODULE_LOG_INFO, "[ModuId:%d] [%s@%d] " text, \
                  m_nModuleId, "CMyAlgorithmManager::" method, __LINE__)
