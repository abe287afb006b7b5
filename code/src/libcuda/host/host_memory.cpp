// Memory, copies, fills and streams of the host back end. Device memory is
// host memory; work queued on a stream runs at once on the calling thread,
// which keeps stream order and makes every synchronisation immediate.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "libcuda/host/host_internal.h"
#include "libcuda/qdev.h"
#include "libcuda/qdev_launch.h"

namespace qdev {
namespace {

constexpr size_t kDeviceAlign = 256;  // what cudaMalloc guarantees

cudaError_t aligned_block(void** ptr, size_t bytes) {
  if (!ptr) return detail::fail(cudaErrorInvalidValue);
  if (bytes == 0) {  // as the runtime: success, no block
    *ptr = nullptr;
    return cudaSuccess;
  }
  if (bytes > SIZE_MAX - kDeviceAlign) return detail::fail(cudaErrorMemoryAllocation);
  const size_t rounded = (bytes + kDeviceAlign - 1) / kDeviceAlign * kDeviceAlign;
  void* p = std::aligned_alloc(kDeviceAlign, rounded);
  if (!p) {
    *ptr = nullptr;
    return detail::fail(cudaErrorMemoryAllocation);
  }
  *ptr = p;
  return cudaSuccess;
}

// A large copy streams once, as an element-wise map does, and splits over
// the calling thread's workers from the maps' size on, in pieces of
// kCopyPiece bytes. A net's input copy at 224 x 224 had been the largest
// part of its forward left on the calling thread at 15 workers.
constexpr size_t kCopyPiece = (size_t)1 << 16;

struct copy_job {
  char* dst;
  const char* src;
  size_t bytes;
};

void copy_pieces(const void* ctx, uint64_t first, uint64_t count) {
  const copy_job& j = *static_cast<const copy_job*>(ctx);
  const size_t at = (size_t)first * kCopyPiece;
  const size_t end = std::min(j.bytes, (size_t)(first + count) * kCopyPiece);
  std::memcpy(j.dst + at, j.src + at, end - at);
}

cudaError_t copy(void* dst, const void* src, size_t bytes, cudaMemcpyKind kind) {
  if (kind < cudaMemcpyHostToHost || kind > cudaMemcpyDefault)
    return detail::fail(cudaErrorInvalidMemcpyDirection);
  if (bytes == 0) return cudaSuccess;
  if (!dst || !src) return detail::fail(cudaErrorInvalidValue);
  const uintptr_t d = reinterpret_cast<uintptr_t>(dst), s = reinterpret_cast<uintptr_t>(src);
  const bool apart = d + bytes <= s || s + bytes <= d;
  if (!apart || bytes < 2 * kCopyPiece) {
    std::memmove(dst, src, bytes);
    return cudaSuccess;
  }
  const copy_job j{static_cast<char*>(dst), static_cast<const char*>(src), bytes};
  detail::split_blocks((bytes + kCopyPiece - 1) / kCopyPiece, bytes / 4, &copy_pieces, &j);
  return cudaSuccess;
}

cudaError_t fill(void* dst, int value, size_t bytes) {
  if (bytes == 0) return cudaSuccess;
  if (!dst) return detail::fail(cudaErrorInvalidValue);
  std::memset(dst, value, bytes);
  return cudaSuccess;
}

}  // namespace

cudaError_t cudaMalloc(void** ptr, size_t bytes) { return aligned_block(ptr, bytes); }
cudaError_t cudaMallocHost(void** ptr, size_t bytes) { return aligned_block(ptr, bytes); }

cudaError_t cudaFree(void* ptr) {
  std::free(ptr);
  return cudaSuccess;
}

cudaError_t cudaFreeHost(void* ptr) {
  std::free(ptr);
  return cudaSuccess;
}

cudaError_t cudaMemcpy(void* dst, const void* src, size_t bytes, cudaMemcpyKind kind) {
  return copy(dst, src, bytes, kind);
}

cudaError_t cudaMemcpyAsync(void* dst, const void* src, size_t bytes, cudaMemcpyKind kind,
                            cudaStream_t) {
  return copy(dst, src, bytes, kind);
}

cudaError_t cudaMemset(void* dst, int value, size_t bytes) { return fill(dst, value, bytes); }

cudaError_t cudaMemsetAsync(void* dst, int value, size_t bytes, cudaStream_t) {
  return fill(dst, value, bytes);
}

cudaError_t cudaStreamCreate(cudaStream_t* stream) {
  return cudaStreamCreateWithFlags(stream, cudaStreamDefault);
}

cudaError_t cudaStreamCreateWithFlags(cudaStream_t* stream, unsigned int flags) {
  if (!stream || (flags & ~(unsigned int)cudaStreamNonBlocking) != 0)
    return detail::fail(cudaErrorInvalidValue);
  stream_st* s = new (std::nothrow) stream_st{flags};
  if (!s) return detail::fail(cudaErrorMemoryAllocation);
  *stream = s;
  return cudaSuccess;
}

cudaError_t cudaStreamDestroy(cudaStream_t stream) {
  if (!stream) return detail::fail(cudaErrorInvalidResourceHandle);  // the default stream
  delete stream;
  return cudaSuccess;
}

cudaError_t cudaStreamSynchronize(cudaStream_t) { return cudaSuccess; }
cudaError_t cudaDeviceSynchronize() { return cudaSuccess; }

cudaError_t cudaEventCreate(cudaEvent_t* event) {
  if (!event) return detail::fail(cudaErrorInvalidValue);
  event_st* e = new (std::nothrow) event_st{};
  if (!e) return detail::fail(cudaErrorMemoryAllocation);
  *event = e;
  return cudaSuccess;
}

cudaError_t cudaEventRecord(cudaEvent_t event, cudaStream_t) {
  if (!event) return detail::fail(cudaErrorInvalidResourceHandle);
  event->at = std::chrono::steady_clock::now();
  event->recorded = true;
  return cudaSuccess;
}

cudaError_t cudaEventSynchronize(cudaEvent_t event) {
  return event ? cudaSuccess : detail::fail(cudaErrorInvalidResourceHandle);
}

cudaError_t cudaEventElapsedTime(float* ms, cudaEvent_t start, cudaEvent_t end) {
  if (!ms) return detail::fail(cudaErrorInvalidValue);
  if (!start || !end) return detail::fail(cudaErrorInvalidResourceHandle);
  if (!start->recorded || !end->recorded) return detail::fail(cudaErrorNotReady);
  *ms = std::chrono::duration<float, std::milli>(end->at - start->at).count();
  return cudaSuccess;
}

cudaError_t cudaEventDestroy(cudaEvent_t event) {
  if (!event) return detail::fail(cudaErrorInvalidResourceHandle);
  delete event;
  return cudaSuccess;
}

}  // namespace qdev
