#pragma once
// GPU build only: element-wise vector arithmetic on device memory (one launch
// of the engine's own kernels each) and the cuBLAS single-precision routines
// in a row-major calling form.
//
// Vectors and matrices are float32 device arrays; matrices are row-major.
// Transposition flags take the CBLAS values 111 (none) and 112 (transpose).
// `handle` is the net's cuBLAS handle (ZRKCNN_LAYER_CTX.cublas); alpha and
// beta are host values.
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { ZRKCNN_GPU_NO_TRANS = 111, ZRKCNN_GPU_TRANS = 112 };

// Launchers: 512 threads per block, (n + 511) / 512 blocks, default stream.
// Nothing is launched for n <= 0; no element at or past n is touched. They
// report nothing: a caller that needs launch errors asks CUDA itself.
void zrkcnn_gpu_set(int32_t n, float value, float* data);            // data[i] = value
void zrkcnn_gpu_scale(int32_t n, float alpha, float* data);          // data[i] *= alpha
void zrkcnn_gpu_add_bias(int32_t n, float value, float* data);       // data[i] += value
void zrkcnn_gpu_sqr(int32_t n, const float* x, float* y);            // y[i] = x[i]^2
void zrkcnn_gpu_sqrt(int32_t n, const float* x, float* y);           // y[i] = sqrt(x[i])
// y[i] = a[i] / (b[i] + 1e-10); y may equal a.
void zrkcnn_gpu_div(int32_t n, const float* a, const float* b, float* y);
// rows x cols row-major, n = rows * cols; only data type 1 (f32) launches.
// out[i] = mat[i] / (vec[i mod cols] + 1e-10): one value per column.
void zrkcnn_gpu_mat_div_vec(int32_t n, const float* mat, const float* vec, int32_t rows,
                            int32_t cols, int32_t data_type, float* out);
// out[i] = mat[i] * vec[i / cols]: one value per row.
void zrkcnn_gpu_mat_mul_vec(int32_t n, const float* mat, const float* vec, int32_t rows,
                            int32_t cols, int32_t data_type, float* out);

// cuBLAS wrappers: 0, or ZRK_ERR_GENERIC (0x10000000) when cuBLAS fails.
// C (M x N) = alpha * op(A) * op(B) + beta * C; op(A) is M x K, op(B) K x N.
int32_t zrkcnn_gpu_gemm(int32_t trans_a, int32_t trans_b, int32_t m, int32_t n, int32_t k,
                        float alpha, const float* a, const float* b, float beta, float* c,
                        void* handle);
// y = alpha * op(A) * x + beta * y with A row-major M x N.
int32_t zrkcnn_gpu_gemv(int32_t trans, int32_t m, int32_t n, float alpha, const float* a,
                        const float* x, float beta, float* y, void* handle);
// *result (host) = sum |x[i]|; returns once the sum is known.
int32_t zrkcnn_gpu_asum(int32_t n, const float* x, float* result, void* handle);
// y = alpha * x (copy, then scale only when the copy succeeded).
int32_t zrkcnn_gpu_scale_copy(int32_t n, float alpha, const float* x, float* y, void* handle);

#ifdef __cplusplus
}
#endif
