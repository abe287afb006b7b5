#pragma once
// Runs a block of tool SDK or companion calls and turns what it throws into
// a status: a bare integer is the status, an ITQLException gives its code,
// anything else 0xE00000FF. Each catch is logged at error level.
#include <stdint.h>

#include "modules/light/frame/module_log.h"
#include "modules/light/frame/module_status.h"
#include "sdk/common/tql_exception.h"

template <typename Block>
int32_t ModuleCatch(int32_t moduleId, const char* method, int32_t line, Block&& block) {
  try {
    return block();
  } catch (int32_t code) {
    ModuleLog_Write(ModuleLog_GetLogger(), MODULE_LOG_ERROR,
                    "[ModuId:%d] [%s@%d] TQLSDK catch int exception! nErrCode[%x]", moduleId,
                    method, line, static_cast<unsigned>(code));
    return code;
  } catch (const Tessaly::ITQLException& e) {
    ModuleLog_Write(ModuleLog_GetLogger(), MODULE_LOG_ERROR,
                    "[ModuId:%d] [%s@%d] TQLSDK catch ITQLException exception! nErrCode[%x], "
                    "description[%s]",
                    moduleId, method, line, static_cast<unsigned>(e.GetErrorCode()),
                    e.GetDescription());
    return e.GetErrorCode();
  } catch (...) {
    ModuleLog_Write(ModuleLog_GetLogger(), MODULE_LOG_ERROR,
                    "[ModuId:%d] [%s@%d] TQLSDK catch other exception!", moduleId, method, line);
    return MODU_ERR_GENERAL;
  }
}

// "[ModuId:%d] [%s@%d] %s return [%x]": a failed step of a module method.
#define MODU_LOG_STEP(moduleId, method, step, code)                                       \
  ModuleLog_Write(ModuleLog_GetLogger(), MODULE_LOG_ERROR, "[ModuId:%d] [%s@%d] %s return [%x]", \
                  (moduleId), (method), __LINE__, (step), static_cast<unsigned>(code))
