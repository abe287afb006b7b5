// Strided copies of the host back end: one row copy after the other, in
// stream order like every copy here.
#include "libcuda/host/host_internal.h"
#include "libcuda/qdev.h"

namespace qdev {

cudaError_t cudaMemcpy2DAsync(void* dst, size_t dpitch, const void* src, size_t spitch,
                              size_t width, size_t height, cudaMemcpyKind kind,
                              cudaStream_t stream) {
  if (width == 0 || height == 0) return cudaSuccess;
  if (dpitch < width || spitch < width) return detail::fail(cudaErrorInvalidPitchValue);
  char* d = static_cast<char*>(dst);
  const char* s = static_cast<const char*>(src);
  for (size_t r = 0; r < height; ++r) {
    const cudaError_t e = cudaMemcpyAsync(d + r * dpitch, s + r * spitch, width, kind, stream);
    if (e != cudaSuccess) return e;
  }
  return cudaSuccess;
}

}  // namespace qdev
