// The calling thread's last error, as the runtime keeps it: set by every
// failing call and launch, returned and cleared by cudaGetLastError.
#include "libcuda/qdev.h"
#include "libcuda/host/host_internal.h"

namespace qdev {
namespace {

// One slot per thread: a failure recorded on a pool worker stays with that worker, and the thread
// that made the launch does not see it.
thread_local cudaError_t t_last_error = cudaSuccess;

}  // namespace

namespace detail {

void record_error(cudaError_t e) {
  // Success is ignored here, so a good call after a bad one leaves the earlier error readable. A
  // second failure overwrites the first.
  if (e != cudaSuccess) t_last_error = e;
}

cudaError_t fail(cudaError_t e) {
  record_error(e);
  return e;
}

}  // namespace detail

cudaError_t cudaGetLastError() {
  // The value is copied out before the reset, so two calls in a row return the error and then
  // cudaSuccess.
  const cudaError_t e = t_last_error;
  t_last_error = cudaSuccess;
  return e;
}

cudaError_t cudaPeekAtLastError() { return t_last_error; }

const char* cudaGetErrorString(cudaError_t error) {
  // A value without a case leaves the switch for the generic text. The results are string
  // literals, which the caller must not free.
  switch (error) {
    case cudaSuccess: return "no error";
    case cudaErrorInvalidValue: return "invalid argument";
    case cudaErrorMemoryAllocation: return "out of memory";
    case cudaErrorInitializationError: return "initialization error";
    case cudaErrorInvalidConfiguration: return "invalid configuration argument";
    case cudaErrorInvalidDevicePointer: return "invalid device pointer";
    case cudaErrorInvalidMemcpyDirection: return "invalid copy direction for memcpy";
    case cudaErrorInsufficientDriver: return "driver version is insufficient";
    case cudaErrorNoDevice: return "no CUDA-capable device is detected";
    case cudaErrorInvalidDevice: return "invalid device ordinal";
    case cudaErrorInvalidResourceHandle: return "invalid resource handle";
    case cudaErrorNotReady: return "device not ready";
  }
  return "unrecognized error code";
}

}  // namespace qdev
