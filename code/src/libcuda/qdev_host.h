// Controls that only the host back end has.
#pragma once

#include "libcuda/qdev_defs.h"

#if !ZRK_WITH_CUDA
namespace qdev {

// The capability the host back end's one device reports: 7.5 unless a test
// asks for another (6.1: an older device, int8 data packed by 4). Passing
// 0, 0 restores 7.5.
void host_override_capability(int major, int minor);

}  // namespace qdev
#endif
