// Attention decoder launchers: 256 threads per block, one output element per
// thread; the per-sequence kernels take the sequence from the grid row.
#include "libcnn/layers_cuda/attention_layer_cuda.h"

#include "libcnn/layers_cuda/attention_kernel.h"
#include "libcnn/net/cnn_base.h"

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
  // A shift outside the word would be undefined.
  if (shift < 0 || shift > 31) return CNN_STATUS_BAD_ARG;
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

int32_t lstm_unit_int8_launch(int32_t D, const float* c_prev, const float* gates, float cont,
                              float* c_out, int8_t* h_out, int32_t power, int32_t lo, int32_t hi,
                              int32_t batch, qdev::cudaStream_t stream) {
  const float scale = (float)(1.0 / ((double)ldexpf(1.0f, power) - 1.0)) * 16129.0f;
  qdev::launch(qdev::dim3(cnn_blocks(D, 256), batch > 0 ? (unsigned)batch : 0u), qdev::dim3(256),
               stream,
               lstm_unit_int8_kernel{D, c_prev, gates, cont, c_out, h_out, scale, (float)lo,
                                     (float)hi});
  return CNN_LAUNCH_RESULT("lstm_unit_int8_kernel");
}

int32_t Elt_Sum_int8_launch(const int32_t* acc, int32_t fl_acc, const int8_t* q, int32_t fl_q,
                            float* out, int32_t fl_out, int32_t n, qdev::cudaStream_t stream) {
  qdev::launch(qdev::dim3(cnn_blocks(n, 256)), qdev::dim3(256), stream,
               Elt_Sum_int8_kernel{acc, q, out, n, ldexpf(1.0f, fl_acc - fl_out),
                                   ldexpf(1.0f, fl_q - fl_out)});
  return CNN_LAUNCH_RESULT("Elt_Sum_int8_kernel");
}

int32_t init_one_bias_blob_launch(cnn_blob* blob, qdev::cudaStream_t stream) {
  if (blob == nullptr || blob->type != CNN_DT_FLT32) return CNN_STATUS_BAD_ARG;
  const int64_t n = cnn_blob_count(blob);
  qdev::launch(qdev::dim3(cnn_blocks(n, 256)), qdev::dim3(256), stream,
               init_one_bias_blob{static_cast<float*>(blob->gpu_data), n});
  return CNN_LAUNCH_RESULT("init_one_bias_blob");
}

int32_t compute_embed_hot_vector_launch(float* hot, const float* table, int32_t V, int32_t E,
                                        int32_t index, float* out, qdev::cudaStream_t stream) {
  qdev::launch(qdev::dim3(cnn_blocks(V, 128)), qdev::dim3(128), stream,
               compute_embed_hot_vector{hot, V, index});
  qdev::launch(qdev::dim3(cnn_blocks(E, 128)), qdev::dim3(128), stream,
               compute_embed_out_data{hot, table, out, V, E});
  return CNN_LAUNCH_RESULT("compute_embed_out_data");
}

int32_t tile_add_tanh_launch(const cnn_blob* vec, int32_t D, int32_t T, const float* matrix,
                             float* out, qdev::cudaStream_t stream) {
  if (vec == nullptr) return CNN_STATUS_NULL_PTR;
  const int64_t total = (int64_t)D * T;
  qdev::launch(qdev::dim3(cnn_blocks(total, 128)), qdev::dim3(128), stream,
               tile_add_tanh{static_cast<const float*>(vec->gpu_data), matrix, out, D, total});
  return CNN_LAUNCH_RESULT("tile_add_tanh");
}

int32_t conv_att_tile_case2_launch(cnn_blob* blob, int32_t a, int32_t b, int32_t mode,
                                   qdev::cudaStream_t stream) {
  if (blob == nullptr) return CNN_STATUS_NULL_PTR;
  float* p = static_cast<float*>(blob->gpu_data);
  if (mode == 1) {
    qdev::launch(qdev::dim3(cnn_blocks(b, 128)), qdev::dim3(128), stream,
                 conv_att_tile_case1{p, a, b});
  } else if (mode == 2) {
    const int64_t rows = (int64_t)a * b;
    if (a < 0 || b < 0 || rows + a > (int64_t)cnn_blob_count(blob)) return CNN_STATUS_BAD_ARG;
    float* src = p + rows;
    qdev::launch(qdev::dim3(cnn_blocks(a, 128)), qdev::dim3(128), stream, conv_att_copy{p, src, a});
    qdev::launch(qdev::dim3(cnn_blocks(a, 128)), qdev::dim3(128), stream,
                 conv_att_tile_case2{p, src, a, b});
  } else {
    return CNN_STATUS_OK;
  }
  return CNN_LAUNCH_RESULT("CNN_CONV_ATT_Tile_cuda");
}

int32_t alpha_mul_cuda2_launch(const cnn_blob* vec, const cnn_blob* matrix, float* out, int32_t,
                               qdev::cudaStream_t stream) {
  if (vec == nullptr || matrix == nullptr) return CNN_STATUS_NULL_PTR;
  const int64_t rows = vec->shape[0];
  const int64_t cols = (int64_t)matrix->shape[1] * matrix->shape[2] * matrix->shape[3];
  qdev::launch(qdev::dim3(cnn_blocks(cols, 16), cnn_blocks(rows, 16)), qdev::dim3(16, 16), stream,
               alpha_mul_cuda2{static_cast<const float*>(vec->gpu_data),
                               static_cast<const float*>(matrix->gpu_data), out, rows, cols});
  return CNN_LAUNCH_RESULT("alpha_mul_cuda2");
}

int32_t tanh_cuda_launch(int32_t n, float* data, qdev::cudaStream_t stream) {
  qdev::launch(qdev::dim3(cnn_blocks(n, 128)), qdev::dim3(128), stream, tanh_cuda{n, data});
  return CNN_LAUNCH_RESULT("tanh_cuda");
}

// 32-thread blocks over every value: the tail past the last full block is
// covered too.
int32_t Elt_Mul_launch(const float* a, const float* b, float* out, int32_t n,
                       qdev::cudaStream_t stream) {
  qdev::launch(qdev::dim3(cnn_blocks(n, 32)), qdev::dim3(32), stream, Elt_Mul_kernel{a, b, out, n});
  return CNN_LAUNCH_RESULT("Elt_Mul_kernel");
}

int32_t Elt_Sum_launch(const float* a, const float* b, float* out, int32_t n,
                       qdev::cudaStream_t stream) {
  qdev::launch(qdev::dim3(cnn_blocks(n, 32)), qdev::dim3(32), stream, Elt_Sum_kernel{a, b, out, n});
  return CNN_LAUNCH_RESULT("Elt_Sum_kernel");
}

int32_t tanh_launch(const float* src, float* dst, int32_t n, qdev::cudaStream_t stream) {
  qdev::launch(qdev::dim3(cnn_blocks(n, 32)), qdev::dim3(32), stream, tanh_kernel{src, dst, n});
  return CNN_LAUNCH_RESULT("tanh_kernel");
}
