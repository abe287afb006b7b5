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

// Element-wise bodies that kernels' host_blocks run (see qdev_launch.h), on
// the processor's road read once by the *_road call (about a microsecond);
// `values`, the most the body will be run over, below a threshold gives
// the scalar body without reading it. Every road gives the scalar rule's bits.
// out[i] = fmaf(in[i], s, b): a fused multiply-add per value.
typedef void (*host_fma_map_fn)(const float* in, float* out, int64_t n, float s, float b);
host_fma_map_fn host_fma_map_road(int64_t values);
// v = fmaf(in[i], s, b), then out[i] = 1 * (v > 0 or NaN ? v : 0): the fused
// map followed by cudnnActivationForward's ReLU that keeps NaN, alpha 1.
host_fma_map_fn host_fma_relu_map_road(int64_t values);
// v = in[i] (+ b with add_bias), then act 0: v; 1: v > 0 ? v : 0;
// 2: v > 0 ? v : v * slope.
typedef void (*host_bias_act_map_fn)(const float* in, float* out, int64_t n, float b,
                                     bool add_bias, int32_t act, float slope);
host_bias_act_map_fn host_bias_act_map_road(int64_t values);

}  // namespace qdev
#endif
