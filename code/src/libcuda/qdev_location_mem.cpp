// Blocks by location: aligned host memory (any alignment, the start of the
// raw allocation kept just before the aligned block) or device memory from
// cudaMalloc, whose blocks are aligned to 256 bytes.
#include <cstdlib>
#include <cstring>

#include "libcuda/qdev_context.h"

namespace {

constexpr uint64_t kDeviceAlign = 256;

}  // namespace

extern "C" void* ZNA_MEM_AllocByLocation(uint64_t size, int32_t alignment, int32_t location) {
  if (size == 0 || alignment < 1) return nullptr;
  const uint64_t align = (uint64_t)alignment;
  if (location == ZNA_MEM_LOCATION_HOST) {
    const uint64_t extra = align + sizeof(void*);
    if (size > UINT64_MAX - extra || size + extra > (uint64_t)SIZE_MAX) return nullptr;
    char* raw = static_cast<char*>(std::malloc((size_t)(size + extra)));
    if (!raw) return nullptr;
    const uintptr_t first = reinterpret_cast<uintptr_t>(raw) + sizeof(void*);
    const uintptr_t aligned = (first + (uintptr_t)align - 1) / (uintptr_t)align * (uintptr_t)align;
    char* block = reinterpret_cast<char*>(aligned);
    std::memcpy(block - sizeof(void*), &raw, sizeof(void*));
    return block;
  }
  if (location == ZNA_MEM_LOCATION_DEVICE) {
    if (kDeviceAlign % align != 0) return nullptr;  // cannot promise a wider alignment
    if (size > (uint64_t)SIZE_MAX) return nullptr;
    void* p = nullptr;
    if (qdev::cudaMalloc(&p, (size_t)size) != qdev::cudaSuccess) {
      (void)qdev::cudaGetLastError();  // the failure is reported as null
      return nullptr;
    }
    return p;
  }
  return nullptr;
}

extern "C" void ZNA_MEM_FreeByLocation(void* ptr, int32_t location) {
  if (!ptr) return;
  if (location == ZNA_MEM_LOCATION_HOST) {
    void* raw;
    std::memcpy(&raw, static_cast<char*>(ptr) - sizeof(void*), sizeof(void*));
    std::free(raw);
  } else if (location == ZNA_MEM_LOCATION_DEVICE) {
    if (qdev::cudaFree(ptr) != qdev::cudaSuccess) (void)qdev::cudaGetLastError();
  }
}
