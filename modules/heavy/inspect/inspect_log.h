#pragma once
// Lines of the module: "[ModuId:%d] [CKORTCnnInspectModu::<method>@<line>] ...".
#include <string>

#include "modules/light/frame/module_log.h"

#define IN_LOG_AT(level, fmt, ...)                                                         \
  ModuleLog_Write(ModuleLog_GetLogger(), (level), "[ModuId:%d] [%s@%d] " fmt, m_nModuleId, \
                  (std::string("CKORTCnnInspectModu::") + __func__).c_str(), __LINE__,    \
                  ##__VA_ARGS__)
#define IN_LOG(fmt, ...) IN_LOG_AT(MODULE_LOG_ERROR, fmt, ##__VA_ARGS__)
#define IN_INFO(fmt, ...) IN_LOG_AT(MODULE_LOG_INFO, fmt, ##__VA_ARGS__)
