// Launcher of the CosineSimilarity layer.
#pragma once

#include <cstdint>

#include "libcuda/qdev.h"

extern "C" {

// x (N, C, P), K templates of (C, P), scale[0]; out (N, 2, P): per pixel the
// sum of the K cosine scores times the scale, and its negation.
int32_t cnn_cosine_similarity_forward_launch(const float* x, const float* templates,
                                             const float* scale, float* out, int32_t N, int32_t C,
                                             int32_t P, int32_t K, qdev::cudaStream_t stream);

}  // extern "C"
