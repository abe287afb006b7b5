#pragma once
// Internal codes of the flaw module's inner routines (0 success). Engine
// statuses (top bit set) pass through them unchanged; only the entry points
// map codes to ZRK_STATUS words.
#include <stdint.h>

#include "zrkcnn/flaw/zrkcnn_flaw.h"

namespace zrkcnn_flaw {

enum : int32_t {
  FLAW_GENERIC = -1,       // maps to 0x10000000, which each entry point names
  FLAW_RANGE = -2,         // 0x10000001
  FLAW_MEM_SMALL = -5,     // 0x10000004
  FLAW_PROCESS_TYPE = -14,
  FLAW_NULL = -21,         // 0x10000014
  FLAW_PARAM = -26,        // 0x10000019
  FLAW_HOST_ONLY = -50,
  FLAW_EMPTY_ENGINE = -51,
  FLAW_MODEL = -100,       // 0x10206000
  FLAW_EMPTY_MODEL = -101, // 0x10206001
  FLAW_KIND_KEYS = -103,
  FLAW_RESERVED = -104,
};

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
