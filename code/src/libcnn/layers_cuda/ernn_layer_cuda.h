// The whole ERNN recurrence: per step two gate products on the matrix
// library and one cell kernel.
#pragma once

#include <cstdint>

#include "libcuda/qdev.h"

extern "C" {

// x, y, C_all: T x N x H; h0, c0: N x H; W, U: 4H rows of H; b_x, b_h: 4H
// or null; G_x, G_h: at least 4 * H * N floats each. Returns 1, the matrix
// library's status (0x86002710 + s) or the launch error of a step.
int32_t CNN_ERNN_cuda(const float* x, const float* c0, const float* h0, float* y, const float* W,
                      const float* U, const float* b_x, const float* b_h, float* C_all, float* G_x,
                      float* G_h, int32_t bias_x, int32_t bias_h, int32_t N, int32_t T, int32_t H,
                      qdev::cudaStream_t stream, qdev::cublasHandle_t handle);

// The same recurrence under its launcher name.
int32_t lstm_unit_x_h_bias_launch(const float* x, const float* c0, const float* h0, float* h_seq,
                                  const float* Wx, const float* Wh, const float* bx,
                                  const float* bh, float* c_seq, float* gx, float* gh,
                                  int32_t has_bx, int32_t has_bh, int32_t B, int32_t T, int32_t H,
                                  qdev::cudaStream_t stream, qdev::cublasHandle_t handle);

}  // extern "C"
