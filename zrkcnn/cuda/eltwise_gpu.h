#pragma once
// GPU build only: launchers of the Eltwise kernels. `bottoms` holds eight
// device pointers in bottom order, NULL past bottom_count. 512 threads per
// block; the CUDA last-error status comes back mapped to an engine code.
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// top[i] = sum over k < bottom_count of coeff[k] * bottoms[k][i] (coeff on the device).
int32_t zrkcnn_gpu_eltwise_sum(const float* const bottoms[8], float* top, const float* coeff,
                               uint32_t count, int32_t bottom_count, int32_t data_type);
// top[i] = product over k < bottom_count of bottoms[k][i].
int32_t zrkcnn_gpu_eltwise_prod(const float* const bottoms[8], float* top, uint32_t count,
                                int32_t bottom_count, int32_t data_type);

#ifdef __cplusplus
}
#endif
