#pragma once
// Lines of the module: "[ModuId:%d] [CMyAlgorithmManager::<method>@<line>] ...".
#include <string>

#include "modules/light/frame/module_log.h"

#define SC_LOG_AT(level, fmt, ...)                                                         \
  ModuleLog_Write(ModuleLog_GetLogger(), (level), "[ModuId:%d] [%s@%d] " fmt, m_nModuleId, \
                  (std::string("CMyAlgorithmManager::") + __func__).c_str(), __LINE__,    \
                  ##__VA_ARGS__)
#define SC_LOG(fmt, ...) SC_LOG_AT(MODULE_LOG_ERROR, fmt, ##__VA_ARGS__)
#define SC_INFO(fmt, ...) SC_LOG_AT(MODULE_LOG_INFO, fmt, ##__VA_ARGS__)
