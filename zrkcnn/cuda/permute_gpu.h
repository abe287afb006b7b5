#pragma once
// GPU build only: the axis permutation launcher (also used by PixelShuffle).
// Top element i takes bottom element s with, for j = 0 ... axes - 1,
//   s += (r / top_steps[j]) * bottom_steps[order[j]],  r %= top_steps[j]  (r starts at i).
// flag 0 is a plain device-to-device copy of count floats. order and the
// steps are device arrays of `axes` i32 values. 512 threads per block; the
// CUDA last-error status comes back mapped to an engine code.
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int32_t zrkcnn_gpu_permute(const float* bottom, const int32_t* order, const int32_t* bottom_steps,
                           const int32_t* top_steps, int32_t count, int32_t axes, int32_t flag,
                           float* top, int32_t data_type);

#ifdef __cplusplus
}
#endif
