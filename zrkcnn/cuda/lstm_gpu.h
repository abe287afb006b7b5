#pragma once
// GPU build only: launchers of the LSTM kernels. 512 threads per block, the
// default stream; each returns the CUDA last-error status mapped to an engine
// code (0 when the launches were accepted).
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The first n_h values of `hidden` and the first n_c values of `cell` become 0.
int32_t zrkcnn_gpu_lstm_zero_states(float* hidden, uint32_t n_h, float* cell, uint32_t n_c);
// y[k] = a[k] + b[k] for k < n; y may equal a or b.
int32_t zrkcnn_gpu_lstm_eltwise_add(int32_t n, const float* a, const float* b, float* y);
// One step for j < H over the gate row (i, f, o, g groups of H values):
// c = g * i + f * cell_in, h = tanh(c) * o; c to cell_out, h to hidden_out and top_out.
// `t` is the step index (it does not change the arithmetic).
int32_t zrkcnn_gpu_lstm_unit(const float* gates, float* hidden_out, const float* cell_in,
                             float* cell_out, float* top_out, int32_t H, int32_t t);

#ifdef __cplusplus
}
#endif
