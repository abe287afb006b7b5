// Attention decoder launchers: 256 threads per block, one output element per
// thread; the per-sequence kernels take the sequence from the grid row.
#include "libcnn/layers_cuda/attention_layer_cuda.h"

#include "libcnn/layers_cuda/attention_kernel.h"

int32_t Title_Sum_Tanh_launch(const float* vec, const float* matrix, float* out, int32_t D,
                              int32_t T, qdev::cudaStream_t stream) {
  const int64_t total = (int64_t)D * T;
  qdev::launch(qdev::dim3(cnn_blocks(total, 256)), qdev::dim3(256), stream,
               Title_Sum_Tanh_kernel{vec, matrix, out, D, total});
  return CNN_LAUNCH_RESULT("Title_Sum_Tanh_kernel");
}

int32_t Title_Mul_Sum_launch(const float* weights, const float* features, float* out, int32_t T,
                             int32_t D, int32_t N, qdev::cudaStream_t stream) {
  qdev::launch(qdev::dim3(cnn_blocks(D, 256), N > 0 ? (unsigned)N : 0u), qdev::dim3(256), stream,
               Title_Mul_Sum_kernel{weights, features, out, T, D, N});
  return CNN_LAUNCH_RESULT("Title_Mul_Sum_kernel");
}

int32_t Elt_Sum3_launch(const float* a, const float* b, const float* c, float* d, int32_t n,
                        qdev::cudaStream_t stream) {
  qdev::launch(qdev::dim3(cnn_blocks(n, 256)), qdev::dim3(256), stream,
               Elt_Sum3_kernel{a, b, c, d, n});
  return CNN_LAUNCH_RESULT("Elt_Sum3_kernel");
}

int32_t lstm_unit_launch(int32_t H, const float* c_in, const float* z, float f_scale, float* c_out,
                         float* h_out, int32_t N, qdev::cudaStream_t stream) {
  qdev::launch(qdev::dim3(cnn_blocks(H, 256), N > 0 ? (unsigned)N : 0u), qdev::dim3(256), stream,
               lstm_unit_kernel{H, c_in, z, f_scale, c_out, h_out});
  return CNN_LAUNCH_RESULT("lstm_unit_kernel");
}

int32_t Title_Sum_Tanh_int8_launch(const int8_t* matrix, const int8_t* vec, float* out, int32_t D,
                                   int32_t T, int32_t fl_m, int32_t fl_v, int32_t fl_out,
                                   const int8_t*, int32_t power, qdev::cudaStream_t stream) {
  const int64_t total = (int64_t)D * T;
  const float sm = ldexpf(1.0f, fl_m - fl_out), sv = ldexpf(1.0f, fl_v - fl_out);
  qdev::launch(qdev::dim3(cnn_blocks(total, 256)), qdev::dim3(256), stream,
               Title_Sum_Tanh_int8_kernel{matrix, vec, out, D, total, sm, sv,
                                          ldexpf(1.0f, -power)});
  return CNN_LAUNCH_RESULT("Title_Sum_Tanh_int8_kernel");
}

int32_t Title_Sum_Relu_int8_launch(const int8_t* matrix, const int8_t* vec, float* out, int32_t D,
                                   int32_t T, int32_t fl_m, int32_t fl_v, int32_t fl_out,
                                   const int8_t*, qdev::cudaStream_t stream) {
  const int64_t total = (int64_t)D * T;
  qdev::launch(qdev::dim3(cnn_blocks(total, 256)), qdev::dim3(256), stream,
               Title_Sum_Relu_int8_kernel{matrix, vec, out, D, total,
                                          att_pow2_shift(fl_m - fl_out),
                                          att_pow2_shift(fl_v - fl_out), 1.0f});
  return CNN_LAUNCH_RESULT("Title_Sum_Relu_int8_kernel");
}

int32_t Title_Mul_Sum_int8_launch(const float* weights, const int8_t* features, int8_t* out,
                                  int32_t T, int32_t D, int32_t N, int32_t lo, int32_t hi,
                                  qdev::cudaStream_t stream) {
  qdev::launch(qdev::dim3(cnn_blocks(D, 256), N > 0 ? (unsigned)N : 0u), qdev::dim3(256), stream,
               Title_Mul_Sum_int8_kernel{weights, features, out, T, D, N, (float)lo, (float)hi});
  return CNN_LAUNCH_RESULT("Title_Mul_Sum_int8_kernel");
}

int32_t CNN_ATT_nobias_int8_launch(int8_t* out, const float* bias, int32_t rows, int32_t cols,
                                   int32_t shift, int32_t lo, int32_t hi, const int32_t* acc,
                                   int32_t with_bias, qdev::cudaStream_t stream) {
  const int64_t total = (int64_t)rows * cols;
  const qdev::dim3 grid(cnn_blocks(total, 512));
  if (with_bias != 0) {
    qdev::launch(grid, qdev::dim3(512), stream,
                 CNN_ATT_addbias_int8_kernel{out, bias, acc, total, cols, shift, lo, hi});
    return CNN_LAUNCH_RESULT("CNN_ATT_addbias_int8_kernel");
  }
  qdev::launch(grid, qdev::dim3(512), stream,
               CNN_ATT_nobias_int8_kernel{out, bias, acc, total, cols, shift, lo, hi});
  return CNN_LAUNCH_RESULT("CNN_ATT_nobias_int8_kernel");
}

int32_t CNN_ATT_nobias_float_int8_launch(float* out, const float* bias, int32_t rows, int32_t cols,
                                         int32_t fl_a, int32_t fl_b, const int32_t* acc,
                                         int32_t with_bias, qdev::cudaStream_t stream) {
  const int64_t total = (int64_t)rows * cols;
  const qdev::dim3 grid(cnn_blocks(total, 512));
  const float scale = 1.0f / (float)(1u << ((uint32_t)(fl_a + fl_b) & 31u));
  if (with_bias != 0) {
    qdev::launch(grid, qdev::dim3(512), stream,
                 CNN_ATT_addbias_float_int8_kernel{out, bias, acc, total, cols, scale});
    return CNN_LAUNCH_RESULT("CNN_ATT_addbias_float_int8_kernel");
  }
  qdev::launch(grid, qdev::dim3(512), stream,
               CNN_ATT_nobias_float_int8_kernel{out, bias, acc, total, cols, scale});
  return CNN_LAUNCH_RESULT("CNN_ATT_nobias_float_int8_kernel");
}
