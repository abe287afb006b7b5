// Matrix-vector product and vector scaling of the host back end, checked as
// cuBLAS checks them; the sums run on the matrix-vector products of
// cpukernels/ on the processor's widest road, split over the calling thread's
// workers when the matrix is large.
#include <algorithm>
#include <vector>

#include "cpukernels/gemm/zrk_gemv.h"
#include "libcuda/host/host_internal.h"
#include "libcuda/qdev.h"

namespace qdev {
namespace {

// Matrices from which the product splits over the workers, and the outputs of
// one split block. The product streams A once, so below about 1 MiB the
// workers' wake-up costs more than they save (the second engine's
// matrix-vector product, measured on the same kind of body: 1000 x 1024 at
// 0.074 ms on one thread, 0.038 ms over 4).
constexpr uint64_t kSplitBytes = 1u << 20;
constexpr int kRowsPerBlock = 16;  // dot form: outputs are rows of storage
// Column form: outputs are columns of storage, read in runs of a block's
// width from every column. Runs of 256 stream well, but 1000 outputs then
// give four blocks for any number of workers: the width narrows, in steps
// of 32, until each runner a job gets has a block (1000 x 1024 over 15
// workers: 0.067 to 0.073 ms in blocks of 256, 0.051 to 0.065 ms in blocks
// of 96).
constexpr int kColsPerBlockMost = 256, kColsStep = 32;

int cols_per_block(int outputs, int runners) {
  const int per = (outputs + runners - 1) / runners;
  const int steps = (per + kColsStep - 1) / kColsStep;
  return std::min(kColsPerBlockMost, std::max(1, steps) * kColsStep);
}

typedef void (*gemv_fn)(int32_t, const float*, int32_t, const float*, float*, int32_t, int32_t);

struct gemv_job {
  gemv_fn fn;
  int len;  // the summed extent
  const float* a;
  int lda;
  const float* x;
  float* y;
  int outputs;
  int per_block;
};

void gemv_blocks(const void* p, uint64_t first, uint64_t count) {
  const gemv_job& j = *static_cast<const gemv_job*>(p);
  const int64_t begin = (int64_t)first * j.per_block;
  int64_t end = (int64_t)(first + count) * j.per_block;
  if (end > j.outputs) end = j.outputs;
  j.fn(j.len, j.a, j.lda, j.x, j.y, (int32_t)begin, (int32_t)end);
}

// t = op(A) x for a column-major m x n A. Every output's sum is the same
// whatever the cut, so the split leaves the bits alone.
void product(detail::host_road road, bool trans, int m, int n, const float* A, int lda,
             const float* x, float* t) {
  const int r = road == detail::host_road::scalar ? 0 : (road == detail::host_road::sse42 ? 1 : 2);
  // Column-major A is row-major with n rows of m: op N sums down its columns,
  // op T along its rows.
  static const gemv_fn kCols[] = {zrkcnn_sgemv_cols, zrkcnn_sgemv_cols_sse, zrkcnn_sgemv_cols_avx};
  static const gemv_fn kRows[] = {zrkcnn_sgemv_rows, zrkcnn_sgemv_rows_sse, zrkcnn_sgemv_rows_avx};
  const int outputs = trans ? n : m;
  const uint64_t bytes = (uint64_t)m * (uint64_t)n * sizeof(float);
  // One reading of the pool's room, and only for a product that may split.
  const int runners = bytes < kSplitBytes ? 1 : detail::launch_room();
  const int per_block = trans ? kRowsPerBlock : cols_per_block(outputs, runners);
  const gemv_job j{trans ? kRows[r] : kCols[r], trans ? m : n, A, lda, x, t, outputs, per_block};
  const uint64_t blocks = ((uint64_t)outputs + (uint64_t)j.per_block - 1) / (uint64_t)j.per_block;
  // On a machine with no processor free besides this thread's, the blocks
  // would run here one after another, in runs narrower than the rows.
  if (bytes < kSplitBytes || blocks < 2 || runners < 2) {
    j.fn(j.len, A, lda, x, t, 0, outputs);
    return;
  }
  detail::run_blocks(nullptr, blocks, &gemv_blocks, &j);
}

// Element i of a strided vector; a negative stride walks it from the end.
long at(int i, int len, int inc) { return (long)(inc > 0 ? i : len - 1 - i) * (inc > 0 ? inc : -inc); }

void sgemv(detail::host_road road, bool t, int m, int n, float al, const float* A, int lda,
           const float* x, int incx, float be, float* y, int incy) {
  const int ylen = t ? n : m, xlen = t ? m : n;
  if (m == 0 || n == 0) {
    // y = beta * y; with beta 0 y is not read.
    for (int i = 0; i < ylen; ++i) {
      float& v = y[at(i, ylen, incy)];
      v = be == 0.0f ? 0.0f : be * v;
    }
    return;
  }
  std::vector<float> xs, ts;
  const float* xv = x;
  if (incx != 1) {
    xs.resize((size_t)xlen);
    for (int i = 0; i < xlen; ++i) xs[(size_t)i] = x[at(i, xlen, incx)];
    xv = xs.data();
  }
  const bool direct = incy == 1 && al == 1.0f && be == 0.0f;
  if (!direct) ts.resize((size_t)ylen);
  float* tv = direct ? y : ts.data();
  product(road, t, m, n, A, lda, xv, tv);
  if (!direct)
    for (int i = 0; i < ylen; ++i) {
      float& v = y[at(i, ylen, incy)];
      v = be == 0.0f ? al * tv[i] : al * tv[i] + be * v;
    }
}

}  // namespace

namespace detail {

void host_sgemv(host_road road, bool trans, int m, int n, float alpha, const float* A, int lda,
                const float* x, int incx, float beta, float* y, int incy) {
  sgemv(road, trans, m, n, alpha, A, lda, x, incx, beta, y, incy);
}

}  // namespace detail

cublasStatus_t cublasSgemv(cublasHandle_t handle, cublasOperation_t trans, int m, int n,
                           const float* alpha, const float* A, int lda, const float* x, int incx,
                           const float* beta, float* y, int incy) {
  if (!handle) return CUBLAS_STATUS_NOT_INITIALIZED;
  if ((trans != CUBLAS_OP_N && trans != CUBLAS_OP_T && trans != CUBLAS_OP_C) || m < 0 || n < 0 ||
      lda < (m > 1 ? m : 1) || incx == 0 || incy == 0 || !alpha || !beta)
    return CUBLAS_STATUS_INVALID_VALUE;
  sgemv(handle->road, trans != CUBLAS_OP_N, m, n, *alpha, A, lda, x, incx, *beta, y, incy);
  return CUBLAS_STATUS_SUCCESS;
}

cublasStatus_t cublasSscal(cublasHandle_t handle, int n, const float* alpha, float* x, int incx) {
  if (!handle) return CUBLAS_STATUS_NOT_INITIALIZED;
  if (!alpha) return CUBLAS_STATUS_INVALID_VALUE;
  // As cuBLAS: nothing to do for n <= 0 or a non-positive stride.
  if (n <= 0 || incx <= 0) return CUBLAS_STATUS_SUCCESS;
  for (long i = 0; i < n; ++i) x[i * incx] *= *alpha;
  return CUBLAS_STATUS_SUCCESS;
}

}  // namespace qdev
