#pragma once
// The code reader's status codes, named; the values and their descriptions
// are listed once in code2d_status.def.
#include <stddef.h>
#include <stdint.h>

enum CodeRecgStatus : int32_t {
#define CODE2D_STATUS_ENTRY(name, value, text) name = value,
#include "codereader/code2d/code2d_status.def"
#undef CODE2D_STATUS_ENTRY
};

struct CodeRecgStatusInfo {
  int32_t value;
  const char* name;
  const char* text;
};

inline constexpr CodeRecgStatusInfo kCodeRecgStatusTable[] = {
#define CODE2D_STATUS_ENTRY(name, value, text) {value, #name, text},
#include "codereader/code2d/code2d_status.def"
#undef CODE2D_STATUS_ENTRY
};

inline constexpr size_t kCodeRecgStatusCount =
    sizeof(kCodeRecgStatusTable) / sizeof(kCodeRecgStatusTable[0]);

// The description of a status, or null for a value outside the list.
inline const char* code2d_status_text(int32_t status) {
  for (const CodeRecgStatusInfo& e : kCodeRecgStatusTable)
    if (e.value == status) return e.text;
  return nullptr;
}
