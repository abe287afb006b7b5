#pragma once
// Status codes of the module layer; the list is module_status.def.
#include <stdint.h>

enum : int32_t {
#define MODU_STATUS_ENTRY(name, value, description) name = (int32_t)value,
#include "modules/light/frame/module_status.def"
#undef MODU_STATUS_ENTRY
};

// The description of a listed status (of the first name, for a value with
// two); null for a code not in the list.
const char* ModuStatusDescription(int32_t status);
