// Controls that only the host back end has.
#pragma once

#include "libcuda/qdev_defs.h"

#if !ZRK_WITH_CUDA
namespace qdev {

// The capability the host back end's one device reports: 7.5 unless a test
// asks for another (6.1: an older device, int8 data packed by 4). Passing
// 0, 0 restores 7.5.
void host_override_capability(int major, int minor);

// Makes the next kernel launch fail with CUDA error e without running it
// (once: the launch consumes it and records e as the last error, which
// cudaGetLastError then returns and clears). 0 withdraws a pending one.
void host_inject_launch_error(int e);

}  // namespace qdev
#endif
