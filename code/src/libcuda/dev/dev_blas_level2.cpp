// The cuda back end's matrix-vector product, vector scaling and strided
// copy, forwarded with this layer's types cast to the vendor's.
#include <cublas_api.h>
#include <cuda_runtime_api.h>

#include "libcuda/qdev.h"

namespace {

// Enum values pass through unchanged, so both sides must number their statuses alike; handles are
// only reinterpreted.
qdev::cublasStatus_t st(::cublasStatus_t s) { return static_cast<qdev::cublasStatus_t>(s); }
::cublasHandle_t raw(qdev::cublasHandle_t h) { return reinterpret_cast<::cublasHandle_t>(h); }
::cublasOperation_t raw(qdev::cublasOperation_t op) { return static_cast<::cublasOperation_t>(op); }

}  // namespace

namespace qdev {

cublasStatus_t cublasSgemv(cublasHandle_t handle, cublasOperation_t trans, int m, int n,
                           const float* alpha, const float* A, int lda, const float* x, int incx,
                           const float* beta, float* y, int incy) {
  // m and n describe A as stored, column by column, whatever trans says. With a transpose, x has m
  // elements and y has n.
  return st(::cublasSgemv_v2(raw(handle), raw(trans), m, n, alpha, A, lda, x, incx, beta, y, incy));
}

cublasStatus_t cublasSscal(cublasHandle_t handle, int n, const float* alpha, float* x, int incx) {
  // Scales in place: x is both input and output.
  return st(::cublasSscal_v2(raw(handle), n, alpha, x, incx));
}

cudaError_t cudaMemcpy2DAsync(void* dst, size_t dpitch, const void* src, size_t spitch,
                              size_t width, size_t height, cudaMemcpyKind kind,
                              cudaStream_t stream) {
  // Pitches and width are in bytes and height is in rows: 3 rows of 4 floats mean width 16 and
  // height 3, with each pitch at least 16. The call may return before the copy is done, so both
  // buffers must stay valid until the stream has passed it.
  return static_cast<cudaError_t>(::cudaMemcpy2DAsync(dst, dpitch, src, spitch, width, height,
                                                      static_cast<::cudaMemcpyKind>(kind),
                                                      reinterpret_cast<::cudaStream_t>(stream)));
}

}  // namespace qdev
