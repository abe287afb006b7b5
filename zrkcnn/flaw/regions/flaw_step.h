#pragma once
// Progress trace of the leaf routines: the caller hands the cell that holds
// the step cell's address; a null cell or step cell means "no trace".
#include <stdint.h>

namespace zrkcnn_flaw {

inline bool step_ok(int32_t** step) { return step != nullptr && *step != nullptr; }

inline void step_mark(int32_t** step, int32_t value) {
  if (step_ok(step)) **step = value;
}

inline int64_t round128(int64_t v) { return (v + 127) & ~int64_t(127); }

}  // namespace zrkcnn_flaw
