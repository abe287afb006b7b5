// Half-precision matrix-vector product of the fully connected layers.
#pragma once

#include <cstdint>

#include "libcuda/qdev.h"

extern "C" {

// Not provided: logs "not implement" and answers 0x86004E21.
int32_t CNN_BLAS_hgemv(const void* W, const void* x, const void* bias, void* y, int32_t N,
                       int32_t K, int32_t bias_term, qdev::cudaStream_t stream);
}
