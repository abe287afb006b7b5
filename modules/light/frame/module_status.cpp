#include "modules/light/frame/module_status.h"

namespace {

struct Described {
  int32_t status;
  const char* text;
};

const Described kDescriptions[] = {
#define MODU_STATUS_ENTRY(name, value, description) {name, description},
#include "modules/light/frame/module_status.def"
#undef MODU_STATUS_ENTRY
};

}  // namespace

const char* ModuStatusDescription(int32_t status) {
  for (const Described& d : kDescriptions)
    if (d.status == status) return d.text;
  return nullptr;
}
