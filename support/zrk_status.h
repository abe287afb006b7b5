#pragma once
// Statuses of the C-style algorithm, image and grading libraries and the task
// modules (ZRK_STATUS). The codes live in zrk_status.def; the other families
// keep lists of their own beside their libraries.
#include <stdint.h>

enum {
#define ZRK_STATUS_ENTRY(name, value, description) name = value,
#include "support/zrk_status.def"
#undef ZRK_STATUS_ENTRY
};

#ifdef __cplusplus
// Internal image-check codes -n map to 0x10000000 + (n - 1).
constexpr int32_t zrk_internal_to_status(int32_t internal) {
  return internal == 0 ? 0 : (int32_t)(0x10000000 + (-internal - 1));
}

// The inverse, for code that reports the internal form: ZRK_ERR_NULL gives -21.
constexpr int32_t zrk_status_to_internal(int32_t status) {
  return status == 0 ? 0 : -(status - 0x10000000) - 1;
}

// The description of a listed status (of the first name, for a value with
// two); null for a code not in the list.
const char* zrk_status_description(int32_t status);
#endif
