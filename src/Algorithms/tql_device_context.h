#pragma once
// The device side of an algorithm object of the GPU back end: the engines'
// GPU contexts, made on first need and released with the object, and the
// device memory that the engines' device-space table entries take. The CPU
// back end never makes one: its tables are granted in host memory as always.
#include <stdint.h>

#include <mutex>

#include "support/zrk_memtab.h"

// Device memory of a back end: cudaMalloc / cudaFree in the GPU back end.
// An installed allocator outlives every handle (it is a static record).
struct TQL_DeviceAllocator {
  void* (*alloc)(uint64_t bytes);  // null on failure or for 0 bytes
  void (*release)(void* block);    // null is ignored
};

// The GPU back end installs its allocator before it makes a handle; null
// uninstalls. Without one no device context is made.
void TQL_SetDeviceAllocator(const TQL_DeviceAllocator* allocator);
const TQL_DeviceAllocator* TQL_GetDeviceAllocator();

// How one engine lays its GPU context in a host block. Statuses are 0 for
// success or the engine's own code.
struct TQL_DeviceContextKind {
  int32_t (*size)(uint64_t* bytes, uint32_t* alignment);
  int32_t (*create)(void* block, uint64_t bytes, void** context);
  void (*release)(void* context);
};

class CTQL_DeviceContext {
 public:
  enum { kMaxKinds = 4 };

  explicit CTQL_DeviceContext(const TQL_DeviceAllocator* allocator);
  // Releases every context made, the last made first, and frees their blocks.
  ~CTQL_DeviceContext();
  CTQL_DeviceContext(const CTQL_DeviceContext&) = delete;
  CTQL_DeviceContext& operator=(const CTQL_DeviceContext&) = delete;

  // The context of `kind`, made on its first call and kept: 0 and *context
  // set, or the engine's status, 0x80100009 without memory, 0x80100006 for a
  // null argument (*context null; a failed kind is tried again next call).
  int32_t Context(const TQL_DeviceContextKind* kind, void** context);
  const TQL_DeviceAllocator* Allocator() const { return allocator_; }

 private:
  struct Slot {
    const TQL_DeviceContextKind* kind;
    void* block;
    void* context;
  };

  const TQL_DeviceAllocator* const allocator_;
  std::mutex lock_;
  Slot slots_[kMaxKinds] = {};
  int32_t count_ = 0;
};

// Blocks of a second-engine table of `count` entries. Without a device
// allocator every entry gets host memory (the CPU builds); with one, entries
// of device space get device blocks and the others host blocks. 0, or
// nonzero with nothing kept.
int32_t TQL_GrantEngineTable(ZRK_MEM_TAB* tab, int32_t count, const TQL_DeviceAllocator* device);
// Frees what TQL_GrantEngineTable granted with the same allocator.
void TQL_FreeEngineTable(ZRK_MEM_TAB* tab, int32_t count, const TQL_DeviceAllocator* device);
// Frees the table when *granted and leaves it zeroed and not granted, ready
// for the next size query.
void TQL_ResetEngineTable(ZRK_MEM_TAB* tab, int32_t count, const TQL_DeviceAllocator* device,
                          bool* granted);
