// Element-wise vector kernels and the row-major cuBLAS wrappers.
#include <cublas_v2.h>
#include <cuda_runtime.h>

#include <cstdint>

#include "zrkcnn/core/zrkcnn.h"
#include "zrkcnn/cuda/gpu_vector.h"

namespace {

constexpr int32_t kThreads = 512;

// (n + 511) / 512 blocks; 0 for n <= 0 (an empty grid is a launch error).
unsigned blocks_for(int32_t n) { return n > 0 ? (unsigned)((n + kThreads - 1) / kThreads) : 0u; }

cublasOperation_t op_of(int32_t trans) {
  return trans == ZRKCNN_GPU_NO_TRANS ? CUBLAS_OP_N : CUBLAS_OP_T;
}

int32_t blas_status(cublasStatus_t s) { return s == CUBLAS_STATUS_SUCCESS ? 0 : ZRKCNN_ERR_GRAPH; }

}  // namespace

__global__ void zrkcnn_value_set_kernel(int32_t n, float value, float* data) {
  const int64_t i = (int64_t)blockIdx.x * blockDim.x + threadIdx.x;
  if (i < n) data[i] = value;
}

__global__ void zrkcnn_scale_kernel(int32_t n, float alpha, float* data) {
  const int64_t i = (int64_t)blockIdx.x * blockDim.x + threadIdx.x;
  if (i < n) data[i] = alpha * data[i];
}

__global__ void zrkcnn_add_bias_kernel(int32_t n, float value, float* data) {
  const int64_t i = (int64_t)blockIdx.x * blockDim.x + threadIdx.x;
  if (i < n) data[i] = data[i] + value;
}

__global__ void zrkcnn_sqrf_kernel(int32_t n, const float* x, float* y) {
  const int64_t i = (int64_t)blockIdx.x * blockDim.x + threadIdx.x;
  if (i < n) y[i] = x[i] * x[i];
}

__global__ void zrkcnn_sqrtf_kernel(int32_t n, const float* x, float* y) {
  const int64_t i = (int64_t)blockIdx.x * blockDim.x + threadIdx.x;
  if (i < n) y[i] = sqrtf(x[i]);
}

__global__ void zrkcnn_div_kernel(int32_t n, const float* a, const float* b, float* y) {
  const int64_t i = (int64_t)blockIdx.x * blockDim.x + threadIdx.x;
  if (i < n) y[i] = a[i] / (b[i] + 1e-10f);
}

// 111: one vector value per column; 112: one per row.
__global__ void zrkcnn_mat_divide_by_vec_kernel(int32_t n, const float* mat, const float* vec,
                                                int32_t rows, int32_t cols, int32_t trans,
                                                float* out) {
  const int64_t i = (int64_t)blockIdx.x * blockDim.x + threadIdx.x;
  if (i >= n) return;
  (void)rows;
  const float v = trans == ZRKCNN_GPU_NO_TRANS ? vec[i % cols] : vec[i / cols];
  out[i] = mat[i] / (v + 1e-10f);
}

__global__ void zrkcnn_mat_multi_by_vec_kernel(int32_t n, const float* mat, const float* vec,
                                               int32_t rows, int32_t cols, int32_t trans,
                                               float* out) {
  const int64_t i = (int64_t)blockIdx.x * blockDim.x + threadIdx.x;
  if (i >= n) return;
  (void)rows;
  const float v = trans == ZRKCNN_GPU_NO_TRANS ? vec[i % cols] : vec[i / cols];
  out[i] = mat[i] * v;
}

extern "C" {

void zrkcnn_gpu_set(int32_t n, float value, float* data) {
  if (n <= 0) return;
  zrkcnn_value_set_kernel<<<blocks_for(n), kThreads>>>(n, value, data);
}

void zrkcnn_gpu_scale(int32_t n, float alpha, float* data) {
  if (n <= 0) return;
  zrkcnn_scale_kernel<<<blocks_for(n), kThreads>>>(n, alpha, data);
}

void zrkcnn_gpu_add_bias(int32_t n, float value, float* data) {
  if (n <= 0) return;
  zrkcnn_add_bias_kernel<<<blocks_for(n), kThreads>>>(n, value, data);
}

void zrkcnn_gpu_sqr(int32_t n, const float* x, float* y) {
  if (n <= 0) return;
  zrkcnn_sqrf_kernel<<<blocks_for(n), kThreads>>>(n, x, y);
}

void zrkcnn_gpu_sqrt(int32_t n, const float* x, float* y) {
  if (n <= 0) return;
  zrkcnn_sqrtf_kernel<<<blocks_for(n), kThreads>>>(n, x, y);
}

void zrkcnn_gpu_div(int32_t n, const float* a, const float* b, float* y) {
  if (n <= 0) return;
  zrkcnn_div_kernel<<<blocks_for(n), kThreads>>>(n, a, b, y);
}

void zrkcnn_gpu_mat_div_vec(int32_t n, const float* mat, const float* vec, int32_t rows,
                            int32_t cols, int32_t data_type, float* out) {
  if (n <= 0 || cols <= 0 || data_type != 1) return;
  zrkcnn_mat_divide_by_vec_kernel<<<blocks_for(n), kThreads>>>(n, mat, vec, rows, cols,
                                                               ZRKCNN_GPU_NO_TRANS, out);
}

void zrkcnn_gpu_mat_mul_vec(int32_t n, const float* mat, const float* vec, int32_t rows,
                            int32_t cols, int32_t data_type, float* out) {
  if (n <= 0 || cols <= 0 || data_type != 1) return;
  zrkcnn_mat_multi_by_vec_kernel<<<blocks_for(n), kThreads>>>(n, mat, vec, rows, cols,
                                                              ZRKCNN_GPU_TRANS, out);
}

// Row-major C = op(A) op(B) is column-major C^T = op(B)^T op(A)^T: the
// operands are exchanged and nothing is transposed or copied.
int32_t zrkcnn_gpu_gemm(int32_t trans_a, int32_t trans_b, int32_t m, int32_t n, int32_t k,
                        float alpha, const float* a, const float* b, float beta, float* c,
                        void* handle) {
  const int32_t lda = trans_a == ZRKCNN_GPU_NO_TRANS ? k : m;
  const int32_t ldb = trans_b == ZRKCNN_GPU_NO_TRANS ? n : k;
  return blas_status(cublasSgemm(static_cast<cublasHandle_t>(handle), op_of(trans_b),
                                 op_of(trans_a), n, m, k, &alpha, b, ldb, a, lda, &beta, c, n));
}

int32_t zrkcnn_gpu_gemv(int32_t trans, int32_t m, int32_t n, float alpha, const float* a,
                        const float* x, float beta, float* y, void* handle) {
  const cublasOperation_t op = trans == ZRKCNN_GPU_NO_TRANS ? CUBLAS_OP_T : CUBLAS_OP_N;
  return blas_status(cublasSgemv(static_cast<cublasHandle_t>(handle), op, n, m, &alpha, a, n, x,
                                 1, &beta, y, 1));
}

int32_t zrkcnn_gpu_asum(int32_t n, const float* x, float* result, void* handle) {
  return blas_status(cublasSasum(static_cast<cublasHandle_t>(handle), n, x, 1, result));
}

int32_t zrkcnn_gpu_scale_copy(int32_t n, float alpha, const float* x, float* y, void* handle) {
  cublasHandle_t h = static_cast<cublasHandle_t>(handle);
  const int32_t s = blas_status(cublasScopy(h, n, x, 1, y, 1));
  if (s != 0) return s;
  return blas_status(cublasSscal(h, n, &alpha, y, 1));
}

}  // extern "C"
