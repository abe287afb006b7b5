#pragma once
// The processor levels that the pre-processing operations pick their roads
// and plan their memory by: read once and kept until a test installs or
// removes a probe, so that an operation on a small image does not pay for
// the CPUID queries on every call.
#include <stdint.h>

namespace zrkprepro {

struct CpuLevels {
  int32_t sse;  // as zrkutil_sse_level
  int32_t avx;  // as zrkutil_avx_level
};

CpuLevels cpu_levels();

}  // namespace zrkprepro
