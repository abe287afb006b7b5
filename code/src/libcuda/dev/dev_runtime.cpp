// The cuda back end's runtime calls: the CUDA runtime's own, with this
// layer's types cast to the runtime's.
#include <cuda_runtime_api.h>

#include <cstring>

#include "libcuda/qdev.h"

namespace {

// Forwards memory, stream, event, error and device calls to the CUDA runtime, with err and the raw
// overloads casting between the two sets of types. Enums cross by number and handles by pointer
// value, so both sides must agree on the numbers. New streams and events land in a local handle
// first and reach the caller only on success. The last error is the runtime's own; none is stored
// here.
qdev::cudaError_t err(::cudaError_t e) { return static_cast<qdev::cudaError_t>(e); }
::cudaStream_t raw(qdev::cudaStream_t s) { return reinterpret_cast<::cudaStream_t>(s); }
::cudaEvent_t raw(qdev::cudaEvent_t e) { return reinterpret_cast<::cudaEvent_t>(e); }
::cudaMemcpyKind raw(qdev::cudaMemcpyKind k) { return static_cast<::cudaMemcpyKind>(k); }

}  // namespace

namespace qdev {

cudaError_t cudaMalloc(void** ptr, size_t bytes) { return err(::cudaMalloc(ptr, bytes)); }
cudaError_t cudaFree(void* ptr) { return err(::cudaFree(ptr)); }
cudaError_t cudaMallocHost(void** ptr, size_t bytes) { return err(::cudaMallocHost(ptr, bytes)); }
cudaError_t cudaFreeHost(void* ptr) { return err(::cudaFreeHost(ptr)); }

cudaError_t cudaMemcpy(void* dst, const void* src, size_t bytes, cudaMemcpyKind kind) {
  return err(::cudaMemcpy(dst, src, bytes, raw(kind)));
}

// The copy may still be running when this returns, so both buffers have to stay valid until the
// stream has been synchronized.
cudaError_t cudaMemcpyAsync(void* dst, const void* src, size_t bytes, cudaMemcpyKind kind,
                            cudaStream_t stream) {
  return err(::cudaMemcpyAsync(dst, src, bytes, raw(kind), raw(stream)));
}

// Only the low byte of value is used, repeated over bytes bytes: a value of 1 turns a 4-byte int
// into 0x01010101, not 1.
cudaError_t cudaMemset(void* dst, int value, size_t bytes) {
  return err(::cudaMemset(dst, value, bytes));
}

cudaError_t cudaMemsetAsync(void* dst, int value, size_t bytes, cudaStream_t stream) {
  return err(::cudaMemsetAsync(dst, value, bytes, raw(stream)));
}

// Calls this layer's function below, so its null handling and write on success hold here too.
cudaError_t cudaStreamCreate(cudaStream_t* stream) {
  return cudaStreamCreateWithFlags(stream, cudaStreamDefault);
}

cudaError_t cudaStreamCreateWithFlags(cudaStream_t* stream, unsigned int flags) {
  // A null slot is passed on, so the runtime itself chooses the error.
  if (!stream) return err(::cudaStreamCreateWithFlags(nullptr, flags));
  ::cudaStream_t s = nullptr;
  const ::cudaError_t e = ::cudaStreamCreateWithFlags(&s, flags);
  if (e == ::cudaSuccess) *stream = reinterpret_cast<cudaStream_t>(s);
  return err(e);
}

cudaError_t cudaStreamDestroy(cudaStream_t stream) { return err(::cudaStreamDestroy(raw(stream))); }
cudaError_t cudaStreamSynchronize(cudaStream_t stream) {
  return err(::cudaStreamSynchronize(raw(stream)));
}
cudaError_t cudaDeviceSynchronize() { return err(::cudaDeviceSynchronize()); }

cudaError_t cudaEventCreate(cudaEvent_t* event) {
  if (!event) return err(::cudaEventCreate(nullptr));
  ::cudaEvent_t e = nullptr;
  const ::cudaError_t r = ::cudaEventCreate(&e);
  if (r == ::cudaSuccess) *event = reinterpret_cast<cudaEvent_t>(e);
  return err(r);
}
cudaError_t cudaEventRecord(cudaEvent_t event, cudaStream_t stream) {
  return err(::cudaEventRecord(raw(event), raw(stream)));
}
cudaError_t cudaEventSynchronize(cudaEvent_t event) {
  return err(::cudaEventSynchronize(raw(event)));
}
// Both events must have been recorded and completed; otherwise the runtime returns an error and no
// time.
cudaError_t cudaEventElapsedTime(float* ms, cudaEvent_t start, cudaEvent_t end) {
  return err(::cudaEventElapsedTime(ms, raw(start), raw(end)));
}
cudaError_t cudaEventDestroy(cudaEvent_t event) { return err(::cudaEventDestroy(raw(event))); }
// Reading the last error here also resets it to success; cudaPeekAtLastError leaves it in place.
cudaError_t cudaGetLastError() { return err(::cudaGetLastError()); }
cudaError_t cudaPeekAtLastError() { return err(::cudaPeekAtLastError()); }

const char* cudaGetErrorString(cudaError_t error) {
  return ::cudaGetErrorString(static_cast<::cudaError_t>(error));
}

cudaError_t cudaGetDeviceCount(int* count) { return err(::cudaGetDeviceCount(count)); }
cudaError_t cudaGetDevice(int* device) { return err(::cudaGetDevice(device)); }
cudaError_t cudaSetDevice(int device) { return err(::cudaSetDevice(device)); }

cudaError_t cudaGetDeviceProperties(cudaDeviceProp* prop, int device) {
  // Answered without a runtime call, so the runtime's last error stays as it was.
  if (!prop) return err(::cudaErrorInvalidValue);
  ::cudaDeviceProp p;
  const ::cudaError_t e = ::cudaGetDeviceProperties(&p, device);
  if (e != ::cudaSuccess) return err(e);
  // Clearing first makes the fields not copied below read as zero, and leaves a terminating zero
  // after the name, whose copy stops one byte short of the array's end.
  std::memset(prop, 0, sizeof(*prop));
  std::memcpy(prop->name, p.name, sizeof(prop->name) - 1);
  prop->totalGlobalMem = p.totalGlobalMem;
  prop->major = p.major;
  prop->minor = p.minor;
  prop->multiProcessorCount = p.multiProcessorCount;
  prop->maxThreadsPerBlock = p.maxThreadsPerBlock;
  return cudaSuccess;
}

cudaError_t cudaDeviceGetAttribute(int* value, cudaDeviceAttr attr, int device) {
  return err(::cudaDeviceGetAttribute(value, static_cast<::cudaDeviceAttr>(attr), device));
}

// Launches on this back end run on the device; there are no workers to bind.
ZRKTHREAD_HANDLE bind_workers(ZRKTHREAD_HANDLE) { return nullptr; }

}  // namespace qdev
