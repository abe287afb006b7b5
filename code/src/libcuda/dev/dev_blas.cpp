// The cuda back end's cuBLAS calls, forwarded with this layer's types cast
// to cuBLAS's. cublas_api.h is used without cublas_v2.h, whose macros would
// rename this layer's functions too.
#include <cublas_api.h>

#include "libcuda/qdev.h"

namespace {

// The cast keeps the number and changes only the type, so this layer's enumerators must have the
// same values as cuBLAS's. The same goes for the operation and data type casts below.
qdev::cublasStatus_t st(::cublasStatus_t s) { return static_cast<qdev::cublasStatus_t>(s); }
::cublasHandle_t raw(qdev::cublasHandle_t h) { return reinterpret_cast<::cublasHandle_t>(h); }
::cublasOperation_t raw(qdev::cublasOperation_t op) { return static_cast<::cublasOperation_t>(op); }
::cudaDataType raw(qdev::cudaDataType t) { return static_cast<::cudaDataType>(t); }

}  // namespace

namespace qdev {

cublasStatus_t cublasCreate(cublasHandle_t* handle) {
  // The vendor call writes to a local handle, so it would never see a null argument; it has to be
  // caught here.
  if (!handle) return CUBLAS_STATUS_INVALID_VALUE;
  ::cublasHandle_t h = nullptr;
  const ::cublasStatus_t s = ::cublasCreate_v2(&h);
  // Written on success only, so after a failure the caller's variable keeps its old value.
  if (s == ::CUBLAS_STATUS_SUCCESS) *handle = reinterpret_cast<cublasHandle_t>(h);
  return st(s);
}

cublasStatus_t cublasDestroy(cublasHandle_t handle) { return st(::cublasDestroy_v2(raw(handle))); }

cublasStatus_t cublasSetStream(cublasHandle_t handle, cudaStream_t stream) {
  return st(::cublasSetStream_v2(raw(handle), reinterpret_cast<::cudaStream_t>(stream)));
}

cublasStatus_t cublasGetStream(cublasHandle_t handle, cudaStream_t* stream) {
  // The same pattern as in cublasCreate: null is refused first, and the stream is handed over only
  // if the query succeeded.
  if (!stream) return CUBLAS_STATUS_INVALID_VALUE;
  ::cudaStream_t s = nullptr;
  const ::cublasStatus_t r = ::cublasGetStream_v2(raw(handle), &s);
  if (r == ::CUBLAS_STATUS_SUCCESS) *stream = reinterpret_cast<cudaStream_t>(s);
  return st(r);
}

cublasStatus_t cublasSgemm(cublasHandle_t handle, cublasOperation_t transa,
                           cublasOperation_t transb, int m, int n, int k, const float* alpha,
                           const float* A, int lda, const float* B, int ldb, const float* beta,
                           float* C, int ldc) {
  // alpha and beta stay pointers and aren't read here: the handle's pointer mode decides whether
  // they're host or device addresses. The _v2 name is spelled out because the header that maps the
  // short name to it isn't included.
  return st(::cublasSgemm_v2(raw(handle), raw(transa), raw(transb), m, n, k, alpha, A, lda, B,
                             ldb, beta, C, ldc));
}

cublasStatus_t cublasGemmEx(cublasHandle_t handle, cublasOperation_t transa,
                            cublasOperation_t transb, int m, int n, int k, const void* alpha,
                            const void* A, cudaDataType Atype, int lda, const void* B,
                            cudaDataType Btype, int ldb, const void* beta, void* C,
                            cudaDataType Ctype, int ldc, cublasComputeType_t computeType,
                            cublasGemmAlgo_t algo) {
  // alpha and beta are untyped, and computeType determines how cuBLAS reads them, so callers must
  // keep the two in step.
  return st(::cublasGemmEx(raw(handle), raw(transa), raw(transb), m, n, k, alpha, A, raw(Atype),
                           lda, B, raw(Btype), ldb, beta, C, raw(Ctype), ldc,
                           static_cast<::cublasComputeType_t>(computeType),
                           static_cast<::cublasGemmAlgo_t>(algo)));
}

}  // namespace qdev
