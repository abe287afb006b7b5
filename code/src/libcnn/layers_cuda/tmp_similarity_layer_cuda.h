// Element-wise launchers of the TmpSimilarity layer over n floats, queued on
// the layer's stream (so that they stay ordered with its clears and matrix
// products even on a non-blocking stream). Each returns 1 or the launch
// error.
#pragma once

#include <cstdint>

#include "libcuda/qdev.h"

extern "C" {

// out = a + b
int32_t cnn_tmp_similarity_launch(int32_t n, const float* a, const float* b, float* out,
                                  qdev::cudaStream_t stream);
// out = a * b
int32_t mul_launch(int32_t n, const float* a, const float* b, float* out,
                   qdev::cudaStream_t stream);
// out = a / b
int32_t div_launch(int32_t n, const float* a, const float* b, float* out,
                   qdev::cudaStream_t stream);
// out = max(sqrt(a * b), 1e-8)
int32_t norm_proc_launch(int32_t n, const float* a, const float* b, float* out,
                         qdev::cudaStream_t stream);
// data = data * s[0] * alpha, in place
int32_t scale_launch(int32_t n, float* data, const float* s, float alpha,
                     qdev::cudaStream_t stream);

}  // extern "C"
