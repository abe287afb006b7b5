// One input feeds both settings readers: the INI lookup and the module
// configuration parser must stay inside the buffer and never crash.
#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>

#include "vendor/ovmodule/ov_store.h"
#include "platform/win/zrk_win_ini.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  std::string value;
  zrk_win_ini_find(text, size, "LogConfig", "SaveImageFlag", &value);
  zrk_win_ini_find(text, size, "logconfig", "Path", &value);
  std::unique_ptr<OvParamValueList> list(new OvParamValueList);
  int32_t st = ovhost::parse_config(text, size, list.get());
  if (st == 0 && (list->nNum < 0 || list->nNum > 256)) __builtin_trap();
  if (st != 0 && list->nNum != 0) __builtin_trap();
  return 0;
}
