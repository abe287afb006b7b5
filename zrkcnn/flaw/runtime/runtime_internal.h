#pragma once
// Helpers shared by the runtime's own units.
#include <stdint.h>

#include "zrkcnn/flaw/runtime/flaw_runtime.h"

namespace zrkcnn_flaw {

// Rounded up to a multiple of 128 (UINT64_MAX stays).
uint64_t rt_round(uint64_t v);
// The pointer cell of a trace (the first 8 bytes of its scratch), or null.
int32_t** rt_cell(const ZRKCNN_FLAW_TRACE* trace);
// Bytes of the kind-3 feature bank at the context's bank geometry.
uint64_t rt_bank_bytes(const ZRKCNN_FLAW_RUNTIME* rt, uint64_t host_c);
// Points the trace's pointer cell at its step cell.
inline void rt_link(const ZRKCNN_FLAW_TRACE* trace) {
  if (trace && trace->scratch) *(int32_t**)trace->scratch = trace->step;
}

}  // namespace zrkcnn_flaw
