#pragma once
// A device allocator that only counts (its blocks are host memory), for the
// tests that a CPU build takes no device memory even when handed one.
#include <stdlib.h>

#include "src/Algorithms/tql_device_context.h"

namespace cnn_test {

struct CountingDevice {
  static int32_t& Allocs() {
    static int32_t n = 0;
    return n;
  }
  static void* Alloc(uint64_t bytes) {
    ++Allocs();
    return aligned_alloc(256, (size_t)((bytes + 255) / 256 * 256));
  }
  static void Release(void* p) { free(p); }
  static const TQL_DeviceAllocator* Get() {
    static const TQL_DeviceAllocator a = {Alloc, Release};
    return &a;
  }
};

// Installs the counting allocator as the back end's for a scope.
struct InstalledCountingDevice {
  InstalledCountingDevice() {
    CountingDevice::Allocs() = 0;
    TQL_SetDeviceAllocator(CountingDevice::Get());
  }
  ~InstalledCountingDevice() { TQL_SetDeviceAllocator(nullptr); }
  InstalledCountingDevice(const InstalledCountingDevice&) = delete;
  InstalledCountingDevice& operator=(const InstalledCountingDevice&) = delete;
};

}  // namespace cnn_test
