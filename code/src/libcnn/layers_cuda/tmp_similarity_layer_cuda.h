// Launchers of the TmpSimilarity layer: its forward in one kernel, and the
// element-wise steps over n floats. Each queues on the given stream and
// returns 1 or the launch error.
#pragma once

#include <cstdint>

#include "libcuda/qdev.h"

extern "C" {

// x (N, C, P), supports (J * K, C, P) with support j of class k at entry
// j * K + k, scale[0]; out (N, K, P): per class the sum of its J cosine
// scores times scale[0] * alpha.
int32_t cnn_tmp_similarity_forward_launch(const float* x, const float* supports,
                                          const float* scale, float* out, int32_t N, int32_t C,
                                          int32_t P, int32_t K, int32_t J, float alpha,
                                          qdev::cudaStream_t stream);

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
