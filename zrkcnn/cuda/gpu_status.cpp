// Library statuses → engine codes. Matched by enumerator name, never by
// number: cuDNN 9 renumbered its statuses into category * 1000 + detail.
#include "zrkcnn/cuda/zrkcnn_gpu.h"

#include <cuda_runtime_api.h>

namespace {

// Engine codes are a library's base plus a fixed offset, so the base tells which library failed.
// The offsets are the engine's own and do not follow the libraries' numbering; changing one
// changes what callers receive. Each group ends with a catch-all for statuses without a code of
// their own.
enum : int32_t {
  kCudaInvalidValue = ZRKCNN_ERR_CUDA_BASE + 0,
  kCudaMemoryAllocation = ZRKCNN_ERR_CUDA_BASE + 1,
  kCudaInitialization = ZRKCNN_ERR_CUDA_BASE + 2,
  kCudaUnloading = ZRKCNN_ERR_CUDA_BASE + 3,
  kCudaNoDevice = ZRKCNN_ERR_CUDA_BASE + 4,
  kCudaInvalidDevice = ZRKCNN_ERR_CUDA_BASE + 5,
  kCudaOther = ZRKCNN_ERR_CUDA_BASE + 6,

  kCublasNotInitialized = ZRKCNN_ERR_CUBLAS_BASE + 0,
  kCublasAllocFailed = ZRKCNN_ERR_CUBLAS_BASE + 1,
  kCublasInvalidValue = ZRKCNN_ERR_CUBLAS_BASE + 2,
  kCublasArchMismatch = ZRKCNN_ERR_CUBLAS_BASE + 3,
  kCublasMappingError = ZRKCNN_ERR_CUBLAS_BASE + 4,
  kCublasExecutionFailed = ZRKCNN_ERR_CUBLAS_BASE + 5,
  kCublasInternalError = ZRKCNN_ERR_CUBLAS_BASE + 6,
  kCublasNotSupported = ZRKCNN_ERR_CUBLAS_BASE + 7,
  kCublasLicenseError = ZRKCNN_ERR_CUBLAS_BASE + 8,
  kCublasOther = ZRKCNN_ERR_CUBLAS_BASE + 9,

  kCudnnNotInitialized = ZRKCNN_ERR_CUDNN_BASE + 0,
  kCudnnAllocFailed = ZRKCNN_ERR_CUDNN_BASE + 1,
  kCudnnBadParam = ZRKCNN_ERR_CUDNN_BASE + 2,
  kCudnnInternalError = ZRKCNN_ERR_CUDNN_BASE + 3,
  kCudnnInvalidValue = ZRKCNN_ERR_CUDNN_BASE + 4,
  kCudnnArchMismatch = ZRKCNN_ERR_CUDNN_BASE + 5,
  kCudnnMappingError = ZRKCNN_ERR_CUDNN_BASE + 6,
  kCudnnExecutionFailed = ZRKCNN_ERR_CUDNN_BASE + 7,
  kCudnnNotSupported = ZRKCNN_ERR_CUDNN_BASE + 8,
  kCudnnLicenseError = ZRKCNN_ERR_CUDNN_BASE + 9,
  kCudnnOther = ZRKCNN_ERR_CUDNN_BASE + 10,
};

}  // namespace

// The parameter is a plain int32_t, so callers can pass the CUDA enum value without this signature
// depending on the runtime header. Statuses not listed, a failed kernel launch for instance,
// become kCudaOther, so an error never turns into 0.
extern "C" int32_t zrkcnn_cuda_status_to_code(int32_t status) {
  switch (status) {
    case cudaSuccess: return 0;
    case cudaErrorInvalidValue: return kCudaInvalidValue;
    case cudaErrorMemoryAllocation: return kCudaMemoryAllocation;
    case cudaErrorInitializationError: return kCudaInitialization;
    case cudaErrorCudartUnloading: return kCudaUnloading;
    case cudaErrorNoDevice: return kCudaNoDevice;
    case cudaErrorInvalidDevice: return kCudaInvalidDevice;
    default: return kCudaOther;
  }
}

// Same scheme for cuBLAS: only success gives 0, and an unlisted status gives kCublasOther.
extern "C" int32_t zrkcnn_cublas_status_to_code(int32_t status) {
  switch (status) {
    case CUBLAS_STATUS_SUCCESS: return 0;
    case CUBLAS_STATUS_NOT_INITIALIZED: return kCublasNotInitialized;
    case CUBLAS_STATUS_ALLOC_FAILED: return kCublasAllocFailed;
    case CUBLAS_STATUS_INVALID_VALUE: return kCublasInvalidValue;
    case CUBLAS_STATUS_ARCH_MISMATCH: return kCublasArchMismatch;
    case CUBLAS_STATUS_MAPPING_ERROR: return kCublasMappingError;
    case CUBLAS_STATUS_EXECUTION_FAILED: return kCublasExecutionFailed;
    case CUBLAS_STATUS_INTERNAL_ERROR: return kCublasInternalError;
    case CUBLAS_STATUS_NOT_SUPPORTED: return kCublasNotSupported;
    case CUBLAS_STATUS_LICENSE_ERROR: return kCublasLicenseError;
    default: return kCublasOther;
  }
}

// The older names kept as aliases (ALLOC_FAILED, INVALID_VALUE, ARCH_MISMATCH,
// MAPPING_ERROR) each have a code of their own; every other detail code falls
// to its category.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
extern "C" int32_t zrkcnn_cudnn_status_to_code(int32_t status) {
  // Exact names are tried before categories, because the category step would merge them with their
  // neighbours: an allocation failure would lose kCudnnAllocFailed and come back as a general
  // category code. Success has to be settled here as well, since the category switch has no case
  // for it and would return kCudnnOther.
  switch (status) {
    case CUDNN_STATUS_SUCCESS: return 0;
    case CUDNN_STATUS_NOT_INITIALIZED: return kCudnnNotInitialized;
    case CUDNN_STATUS_ALLOC_FAILED: return kCudnnAllocFailed;
    case CUDNN_STATUS_INVALID_VALUE: return kCudnnInvalidValue;
    case CUDNN_STATUS_ARCH_MISMATCH: return kCudnnArchMismatch;
    case CUDNN_STATUS_MAPPING_ERROR: return kCudnnMappingError;
    case CUDNN_STATUS_LICENSE_ERROR: return kCudnnLicenseError;
    default: break;
  }
  // A negative value belongs to no category, so it is settled before the macro sees it.
  if (status < 0) return kCudnnOther;
  // The macro drops the detail digits and leaves the category's base value. With bad parameters at
  // 2000, a detail status 2005 matches no exact name above, reduces to 2000 and returns
  // kCudnnBadParam. New detail codes within a known category therefore need no change here, while
  // a status under 1000 that was not matched above reduces to 0 and ends in kCudnnOther.
  switch (CUDNN_STATUS_CATEGORY(status)) {
    case CUDNN_STATUS_BAD_PARAM: return kCudnnBadParam;
    case CUDNN_STATUS_NOT_SUPPORTED: return kCudnnNotSupported;
    case CUDNN_STATUS_INTERNAL_ERROR: return kCudnnInternalError;
    case CUDNN_STATUS_EXECUTION_FAILED: return kCudnnExecutionFailed;
    default: return kCudnnOther;
  }
}
#pragma GCC diagnostic pop
