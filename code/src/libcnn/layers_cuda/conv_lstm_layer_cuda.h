// Element-wise launchers of the convolutional LSTM: the gate sum and the
// cell. Each returns the status of its launch.
#pragma once

#include <cstdint>

#include "libcuda/qdev.h"

extern "C" {

// out = a + b (+ c when c is not null) over n values.
int32_t conv_att_vector_add_launch(int32_t n, const float* a, const float* b, const float* c,
                                   float* out, qdev::cudaStream_t stream);

// One cell per q < n; gates holds the i, f, o, g blocks of n values each.
// forget 0 restarts the cell.
int32_t conv_lstm_unit_launch(int32_t n, const float* c, const float* gates, float forget,
                              float* c_out, float* h_out, qdev::cudaStream_t stream);

// The convolutional attention decoder's forms: the same sums, the cell in
// single precision over batch rows of n values (gates 4n per row), and
// dst = alpha * src.
int32_t cnn_conv_attention_launch2(int32_t n, const float* a, const float* b, const float* c,
                                   float* out, qdev::cudaStream_t stream);
int32_t conv_att_unit_launch(int32_t n, const float* c_prev, const float* gates, float forget,
                             float* c_out, float* h_out, int32_t batch, qdev::cudaStream_t stream);
int32_t cnn_conv_attention_launch(int32_t n, float alpha, const float* src, float* dst,
                                  qdev::cudaStream_t stream);
int32_t alpha_mul_launch(int32_t n, float alpha, const float* src, float* dst,
                         qdev::cudaStream_t stream);

}  // extern "C"
