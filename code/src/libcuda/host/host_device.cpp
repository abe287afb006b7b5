// The host back end's one device.
#include <atomic>
#include <cstring>

#include "libcuda/host/host_internal.h"
#include "libcuda/qdev.h"
#include "libcuda/qdev_host.h"

namespace qdev {
namespace {

// Answers device queries for a back end whose one device is number 0. The compute capability is
// held in an atomic as major * 10 + minor, 75 at the start; host_override_capability replaces it,
// and the property and attribute queries each load it once and split it by / 10 and % 10.
constexpr int kMajor = 7, kMinor = 5;
std::atomic<int> g_capability{kMajor * 10 + kMinor};

}  // namespace

void host_override_capability(int major, int minor) {
  // The pair 0, 0 brings back the default 75; 8, 6 stores 86, which reads back as 8 and 6.
  g_capability.store(major == 0 && minor == 0 ? kMajor * 10 + kMinor : major * 10 + minor);
}

cudaError_t cudaGetDeviceCount(int* count) {
  if (!count) return detail::fail(cudaErrorInvalidValue);
  *count = 1;
  return cudaSuccess;
}

cudaError_t cudaGetDevice(int* device) {
  if (!device) return detail::fail(cudaErrorInvalidValue);
  *device = 0;
  return cudaSuccess;
}

cudaError_t cudaSetDevice(int device) {
  // Nothing is stored, as device 0 is the current one already.
  return device == 0 ? cudaSuccess : detail::fail(cudaErrorInvalidDevice);
}

cudaError_t cudaGetDeviceProperties(cudaDeviceProp* prop, int device) {
  if (!prop) return detail::fail(cudaErrorInvalidValue);
  if (device != 0) return detail::fail(cudaErrorInvalidDevice);
  // Cleared first, so the fields not set below read as zero.
  std::memset(prop, 0, sizeof(*prop));
  std::strcpy(prop->name, "host");
  const int cap = g_capability.load();
  prop->major = cap / 10;
  prop->minor = cap % 10;
  prop->multiProcessorCount = 1;
  prop->maxThreadsPerBlock = 1024;
  return cudaSuccess;
}

cudaError_t cudaDeviceGetAttribute(int* value, cudaDeviceAttr attr, int device) {
  if (!value) return detail::fail(cudaErrorInvalidValue);
  if (device != 0) return detail::fail(cudaErrorInvalidDevice);
  const int cap = g_capability.load();
  switch (attr) {
    case cudaDevAttrMultiProcessorCount: *value = 1; return cudaSuccess;
    case cudaDevAttrComputeCapabilityMajor: *value = cap / 10; return cudaSuccess;
    case cudaDevAttrComputeCapabilityMinor: *value = cap % 10; return cudaSuccess;
  }
  return detail::fail(cudaErrorInvalidValue);
}

}  // namespace qdev
