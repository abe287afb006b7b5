// LSTM kernels: the gate sum and the step function, with the arithmetic of
// the CPU forward's scalar path (no contraction into FMA).
#include <cuda_runtime.h>

#include <cstdint>

#include "zrkcnn/core/zrkcnn.h"
#include "zrkcnn/cuda/gpu_vector.h"
#include "zrkcnn/cuda/lstm_gpu.h"
#include "zrkcnn/cuda/zrkcnn_gpu.h"

namespace {

constexpr int32_t kThreads = 512;

unsigned blocks_for(int64_t n) { return n > 0 ? (unsigned)((n + kThreads - 1) / kThreads) : 0u; }

int32_t last_status() { return zrkcnn_cuda_status_to_code((int32_t)cudaGetLastError()); }

__device__ float sigmoid_dev(float x) { return __frcp_rn(__fadd_rn(1.0f, expf(-x))); }

}  // namespace

__global__ void zrkcnn_gpu_lstm_eltwise_add_kernel(int32_t n, const float* a, const float* b,
                                                   float* y) {
  const int64_t k = (int64_t)blockIdx.x * blockDim.x + threadIdx.x;
  if (k < n) y[k] = a[k] + b[k];
}

__global__ void LSTMUnitForward(int32_t nthreads, int32_t dim, const float* c_prev, const float* X,
                                float* c, float* h, float* top, int32_t t) {
  (void)t;
  const int64_t j = (int64_t)blockIdx.x * blockDim.x + threadIdx.x;
  if (j >= nthreads) return;
  const float i = sigmoid_dev(X[j]);
  const float f = sigmoid_dev(X[dim + j]);
  const float o = sigmoid_dev(X[2 * (int64_t)dim + j]);
  const float g = tanhf(X[3 * (int64_t)dim + j]);
  const float cj = __fadd_rn(__fmul_rn(g, i), __fmul_rn(f, c_prev[j]));
  const float hj = __fmul_rn(tanhf(cj), o);
  c[j] = cj;
  h[j] = hj;
  top[j] = hj;
}

extern "C" int32_t zrkcnn_gpu_lstm_zero_states(float* hidden, uint32_t n_h, float* cell,
                                               uint32_t n_c) {
  if (n_h > (uint32_t)INT32_MAX || n_c > (uint32_t)INT32_MAX) return ZRKCNN_ERR_VALUE;
  zrkcnn_gpu_set((int32_t)n_h, 0.0f, hidden);
  zrkcnn_gpu_set((int32_t)n_c, 0.0f, cell);
  return last_status();
}

extern "C" int32_t zrkcnn_gpu_lstm_eltwise_add(int32_t n, const float* a, const float* b,
                                               float* y) {
  if (n <= 0) return 0;
  zrkcnn_gpu_lstm_eltwise_add_kernel<<<blocks_for(n), kThreads>>>(n, a, b, y);
  return last_status();
}

extern "C" int32_t zrkcnn_gpu_lstm_unit(const float* gates, float* hidden_out, const float* cell_in,
                                        float* cell_out, float* top_out, int32_t H, int32_t t) {
  if (H <= 0) return 0;
  LSTMUnitForward<<<blocks_for(H), kThreads>>>(H, H, cell_in, gates, cell_out, hidden_out, top_out,
                                               t);
  return last_status();
}
