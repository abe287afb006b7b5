// Launchers of the recurrent attention decoder. Each returns the status of
// its launch (logged under the kernel's name on failure).
#pragma once

#include <cstdint>

#include "libcnn/net/cnn_types.h"
#include "libcuda/qdev.h"

extern "C" {

// out[e] = tanh(matrix[e] + vec[e mod D]), e < D * T.
int32_t Title_Sum_Tanh_launch(const float* vec, const float* matrix, float* out, int32_t D,
                              int32_t T, qdev::cudaStream_t stream);
// out[j][i] = sum_t weights[t * N + j] * features[t][j][i], i < D, j < N.
int32_t Title_Mul_Sum_launch(const float* weights, const float* features, float* out, int32_t T,
                             int32_t D, int32_t N, qdev::cudaStream_t stream);
// d = (a + b) + c over n values.
int32_t Elt_Sum3_launch(const float* a, const float* b, const float* c, float* d, int32_t n,
                        qdev::cudaStream_t stream);
// LSTM update of N sequences of H cells from their 4H gate pre-activations.
int32_t lstm_unit_launch(int32_t H, const float* c_in, const float* z, float f_scale, float* c_out,
                         float* h_out, int32_t N, qdev::cudaStream_t stream);

// 8-bit forms. Energies from int8 operands: trunc(127 * tanh(x * 2^-power))
// (Tanh) or max(0, x) (Relu), x = matrix * 2^(fl_m - fl_out) + vec * 2^(fl_v - fl_out);
// c is not read.
int32_t Title_Sum_Tanh_int8_launch(const int8_t* matrix, const int8_t* vec, float* out, int32_t D,
                                   int32_t T, int32_t fl_m, int32_t fl_v, int32_t fl_out,
                                   const int8_t* c, int32_t power, qdev::cudaStream_t stream);
int32_t Title_Sum_Relu_int8_launch(const int8_t* matrix, const int8_t* vec, float* out, int32_t D,
                                   int32_t T, int32_t fl_m, int32_t fl_v, int32_t fl_out,
                                   const int8_t* c, qdev::cudaStream_t stream);
// The weighted sum over int8 features, clamped to [lo, hi] and truncated.
int32_t Title_Mul_Sum_int8_launch(const float* weights, const int8_t* features, int8_t* out,
                                  int32_t T, int32_t D, int32_t N, int32_t lo, int32_t hi,
                                  qdev::cudaStream_t stream);
// int32 accumulators (rows x cols) to int8: clamp(t >> shift, lo, hi), t = acc
// or trunc(acc + bias[col]); a shift outside 0 ... 31 gives 0x80000003.
int32_t CNN_ATT_nobias_int8_launch(int8_t* out, const float* bias, int32_t rows, int32_t cols,
                                   int32_t shift, int32_t lo, int32_t hi, const int32_t* acc,
                                   int32_t with_bias, qdev::cudaStream_t stream);
// int32 accumulators to float: (acc (+ bias[col])) / 2^((fl_a + fl_b) mod 32).
int32_t CNN_ATT_nobias_float_int8_launch(float* out, const float* bias, int32_t rows, int32_t cols,
                                         int32_t fl_a, int32_t fl_b, const int32_t* acc,
                                         int32_t with_bias, qdev::cudaStream_t stream);

// The decoder's cell with an int8 hidden state: h8 = trunc(clamp(h * s, lo,
// hi)), s = float(1 / (2^power - 1)) * 16129; c stays fp32.
int32_t lstm_unit_int8_launch(int32_t D, const float* c_prev, const float* gates, float cont,
                              float* c_out, int8_t* h_out, int32_t power, int32_t lo, int32_t hi,
                              int32_t batch, qdev::cudaStream_t stream);
// out = acc * 2^(fl_acc - fl_out) + q * 2^(fl_q - fl_out), fp32, n values.
int32_t Elt_Sum_int8_launch(const int32_t* acc, int32_t fl_acc, const int8_t* q, int32_t fl_q,
                            float* out, int32_t fl_out, int32_t n, qdev::cudaStream_t stream);

// Helpers of the convolutional attention decoder.
// Every element of an fp32 blob's device data becomes 1; other types 0x80000003.
int32_t init_one_bias_blob_launch(cnn_blob* blob, qdev::cudaStream_t stream);
// hot = the one-hot vector of index over V entries (zeros outside [0, V)),
// then out (E values) = hot . table (V rows of E values).
int32_t compute_embed_hot_vector_launch(float* hot, const float* table, int32_t V, int32_t E,
                                        int32_t index, float* out, qdev::cudaStream_t stream);
// out[k] = tanh(matrix[k] + vec[k mod D]), k < D * T; vec is the blob's device data.
int32_t tile_add_tanh_launch(const cnn_blob* vec, int32_t D, int32_t T, const float* matrix,
                             float* out, qdev::cudaStream_t stream);
// In place on the blob's device data. Mode 1: rows 1 ... b - 1 of b rows of a
// values become row 0. Mode 2: the first a values v_i become a rows of b
// values, row i all v_i; the a values are first copied behind the a * b
// results, so the blob must hold a * (b + 1) values (else 0x80000003). Other
// modes do nothing.
int32_t conv_att_tile_case2_launch(cnn_blob* blob, int32_t a, int32_t b, int32_t mode,
                                   qdev::cudaStream_t stream);

// Element-wise helpers no decoder calls. out[r][c] = vec[r] * matrix[r][c]
// with the vector blob's n rows and the matrix blob's c * h * w columns; the
// fourth argument is not read. Null blobs give 0x80000002.
int32_t alpha_mul_cuda2_launch(const cnn_blob* vec, const cnn_blob* matrix, float* out,
                               int32_t unused, qdev::cudaStream_t stream);
// data = tanh(data) in place (library tanh), n values.
int32_t tanh_cuda_launch(int32_t n, float* data, qdev::cudaStream_t stream);
// out = a * b, out = a + b and dst = tanh(src) over all n values.
int32_t Elt_Mul_launch(const float* a, const float* b, float* out, int32_t n,
                       qdev::cudaStream_t stream);
int32_t Elt_Sum_launch(const float* a, const float* b, float* out, int32_t n,
                       qdev::cudaStream_t stream);
int32_t tanh_launch(const float* src, float* dst, int32_t n, qdev::cudaStream_t stream);

}  // extern "C"
