#pragma once
// The processor levels that the leaf code picks its roads by: read once and
// kept until a test installs or removes a probe, since a CPUID costs about a
// microsecond under a hypervisor and small images ask on every call.
#include <stdint.h>

struct ZrkLeafLevels {
  int32_t sse;  // as zrkutil_sse_level
  int32_t avx;  // as zrkutil_avx_level
};

ZrkLeafLevels zrk_leaf_levels();
