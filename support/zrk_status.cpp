/*
 * Turns status codes into text by a linear scan of a table expanded from the same list as the
 * header's enum.
 */
#include "support/zrk_status.h"

namespace {

struct Described {
  int32_t status;
  const char* text;
};

const Described kDescriptions[] = {
#define ZRK_STATUS_ENTRY(name, value, description) {name, description},
#include "support/zrk_status.def"
#undef ZRK_STATUS_ENTRY
};

}  // namespace

const char* zrk_status_description(int32_t status) {
  for (const Described& d : kDescriptions)
    if (d.status == status) return d.text;
  return nullptr;
}
