// Matrix-vector product and vector scaling of the host back end, checked as
// cuBLAS checks them; the sums run on OpenBLAS.
#include <cblas.h>

#include "libcuda/host/host_internal.h"
#include "libcuda/qdev.h"

namespace qdev {

cublasStatus_t cublasSgemv(cublasHandle_t handle, cublasOperation_t trans, int m, int n,
                           const float* alpha, const float* A, int lda, const float* x, int incx,
                           const float* beta, float* y, int incy) {
  if (!handle) return CUBLAS_STATUS_NOT_INITIALIZED;
  if ((trans != CUBLAS_OP_N && trans != CUBLAS_OP_T && trans != CUBLAS_OP_C) || m < 0 || n < 0 ||
      lda < (m > 1 ? m : 1) || incx == 0 || incy == 0 || !alpha || !beta)
    return CUBLAS_STATUS_INVALID_VALUE;
  const int ylen = trans == CUBLAS_OP_N ? m : n;
  if (m == 0 || n == 0) {
    // y = beta * y; with beta 0 y is not read.
    for (int i = 0; i < ylen; ++i) {
      float& v = y[(long)(incy > 0 ? i : ylen - 1 - i) * (incy > 0 ? incy : -incy)];
      v = *beta == 0.0f ? 0.0f : *beta * v;
    }
    return CUBLAS_STATUS_SUCCESS;
  }
  if (*beta == 0.0f) {
    const int step = incy > 0 ? incy : -incy;
    for (int i = 0; i < ylen; ++i) y[(long)i * step] = 0.0f;
  }
  detail::blas_one_thread one;
  cblas_sgemv(CblasColMajor, trans == CUBLAS_OP_N ? CblasNoTrans : CblasTrans, m, n, *alpha, A, lda,
              x, incx, *beta, y, incy);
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
