// Carving caller-granted blocks: a bump cursor per block, nothing freed.
#include <cstring>

#include "libcnn/net/cnn_base.h"
#include "libcnn/net/cnn_log.h"

namespace {

// Rounds up to a multiple of 128: 1 gives 128, 128 stays 128, 129 gives 256. Input above
// UINT64_MAX - 127 would wrap, so carve_blob tests for that before calling.
uint64_t round128(uint64_t bytes) { return (bytes + 127) & ~uint64_t(127); }

int32_t carve_blob(cnn_blob* blob, cnn_allocator* host, cnn_allocator* device, uint32_t host_align,
                   uint32_t device_align) {
  if (blob == nullptr) return CNN_STATUS_NULL_PTR;
  // All three pointers are cleared first, so a failed or skipped carve cannot leave an address
  // from an earlier layout.
  blob->gpu_half_data = nullptr;
  blob->host_data = nullptr;
  blob->gpu_data = nullptr;
  const uint64_t bytes = cnn_blob_data_size(blob);
  // An unsizable shape can never fit a block.
  const bool sizable = bytes <= UINT64_MAX - 127;
  const uint64_t size = sizable ? round128(bytes) : 0;
  if (host != nullptr) {
    blob->host_data = sizable ? CNN_alloc_buffer(host, size, host_align, 0) : nullptr;
    if (blob->host_data == nullptr) {
      CNN_LOG_STEP("CNN_alloc_buffer for cpu blob data failed", CNN_STATUS_MEM_FAIL);
      return CNN_STATUS_MEM_FAIL;
    }
  }
  if (device != nullptr) {
    // The host block is carved by now and is not given back when this one fails: host_data stays
    // set and the host cursor stays advanced.
    blob->gpu_data = sizable ? CNN_alloc_buffer(device, size, device_align, 0) : nullptr;
    if (blob->gpu_data == nullptr) {
      CNN_LOG_STEP("CNN_alloc_buffer for gpu blob data failed", CNN_STATUS_MEM_FAIL);
      return CNN_STATUS_MEM_FAIL;
    }
  }
  return CNN_STATUS_OK;
}

}  // namespace

extern "C" {

void CNN_init_buffer(cnn_allocator* alloc, void* start, void* end, void* cursor) {
  if (alloc == nullptr) return;
  alloc->base = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(start));
  alloc->end = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(end));
  alloc->cursor = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(cursor));
}

// The zero fill is for host blocks, the only ones the layers ask to clear.
void* CNN_alloc_buffer(cnn_allocator* alloc, uint64_t size, uint32_t alignment, int32_t zero) {
  if (alloc == nullptr) return nullptr;
  const uint64_t a = alignment == 0 ? 1 : alignment;
  const uint64_t cursor = alloc->cursor;
  // A cursor outside [base, end] is refused here, which also keeps the unsigned subtractions from
  // end below from wrapping.
  if (cursor < alloc->base || cursor > alloc->end) return nullptr;
  // With cursor 130 and alignment 128, rem is 2, pad is 126 and the block starts at 256.
  const uint64_t rem = cursor % a;
  const uint64_t pad = rem == 0 ? 0 : a - rem;
  if (pad > alloc->end - cursor) return nullptr;
  const uint64_t start = cursor + pad;
  // Comparing size with the room left, instead of adding it to start, keeps a huge size from
  // overflowing past the test.
  if (size > alloc->end - start) return nullptr;
  void* p = reinterpret_cast<void*>(static_cast<uintptr_t>(start));
  if (zero && size > 0) std::memset(p, 0, static_cast<size_t>(size));
  // The cursor moves only after all checks have passed. A zero size still returns a non-null
  // address inside the block, unless that address is itself zero, and the next carve may return
  // the same one.
  alloc->cursor = start + size;
  return p;
}

int32_t cnn_alloc_blob_buffer(cnn_blob* blob, cnn_allocator* host, cnn_allocator* device,
                              uint32_t host_align, uint32_t device_align) {
  return carve_blob(blob, host, device, host_align, device_align);
}

int32_t cnn_alloc_blob_data(cnn_blob* blob, cnn_allocator* host, cnn_allocator* device,
                            uint32_t host_align, uint32_t device_align) {
  return cnn_alloc_blob_buffer(blob, host, device, host_align, device_align);
}

// Fails just as cnn_alloc_blob_buffer does when a block does not fit; only a null allocator skips
// a side.
int32_t cnn_alloc_blob_buffer_optional(cnn_blob* blob, cnn_allocator* host, cnn_allocator* device,
                                       uint32_t host_align, uint32_t device_align) {
  return cnn_alloc_blob_buffer(blob, host, device, host_align, device_align);
}

void CNN_BASE_set_mem_tab(mem_tab* tab, uint64_t size, int32_t alignment, int32_t kind,
                          int32_t location) {
  if (tab == nullptr) return;
  tab->size = size;
  tab->alignment = (uint32_t)alignment;
  tab->kind = (uint32_t)kind;
  tab->location = (uint32_t)location;
}

}  // extern "C"
