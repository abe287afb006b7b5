#pragma once
// Internal codes of the flaw module's inner routines (0 success), listed once
// in flaw_codes.def. Engine statuses (top bit set) pass through them
// unchanged; only the entry points map codes to ZRK_STATUS words.
#include <stddef.h>
#include <stdint.h>

#include "zrkcnn/flaw/zrkcnn_flaw.h"

namespace zrkcnn_flaw {

enum : int32_t {
#define FLAW_CODE_ENTRY(name, value, text) name = value,
#include "zrkcnn/flaw/flaw_codes.def"
#undef FLAW_CODE_ENTRY
};

struct FlawCodeInfo {
  int32_t value;
  const char* name;
  const char* text;
};

inline constexpr FlawCodeInfo kFlawCodeTable[] = {
#define FLAW_CODE_ENTRY(name, value, text) {value, #name, text},
#include "zrkcnn/flaw/flaw_codes.def"
#undef FLAW_CODE_ENTRY
};

inline constexpr size_t kFlawCodeCount = sizeof(kFlawCodeTable) / sizeof(kFlawCodeTable[0]);

// The description of an inner code, or null for a value outside the list.
inline const char* code_text(int32_t code) {
  for (const FlawCodeInfo& e : kFlawCodeTable)
    if (e.value == code) return e.text;
  return nullptr;
}

// The progress cell of a trace (null when there is none).
inline void step(const ZRKCNN_FLAW_TRACE* t, int32_t value) {
  if (t && t->step) *t->step = value;
}

// An entry point's mapping: a runtime code, with the generic 0x10000000
// named by the entry point.
inline int32_t entry_status(int32_t code, int32_t generic) {
  const int32_t s = ZRKCNN_FLAW_ErrorFromRuntime(code);
  return s == 0x10000000 ? generic : s;
}

}  // namespace zrkcnn_flaw
