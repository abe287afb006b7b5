#pragma once
// The pointer cell of a stage trace: the first 8 bytes of its scratch, set to
// the step cell's address for the leaf routines.
#include <stdint.h>

#include "zrkcnn/flaw/zrkcnn_flaw.h"

namespace zrkcnn_flaw {

// The linked pointer cell, or null when the trace lacks either cell (or its
// scratch cannot hold a pointer).
inline int32_t** stage_cell(const ZRKCNN_FLAW_TRACE* trace) {
  if (trace == nullptr || trace->step == nullptr || trace->scratch == nullptr ||
      trace->scratch_size < sizeof(int32_t*) ||
      reinterpret_cast<uintptr_t>(trace->scratch) % alignof(int32_t*) != 0)
    return nullptr;
  int32_t** cell = static_cast<int32_t**>(trace->scratch);
  *cell = trace->step;
  return cell;
}

}  // namespace zrkcnn_flaw
