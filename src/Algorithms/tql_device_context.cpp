/*
 * Builds engine contexts on demand in zeroed host blocks and hands memory to engine tables. A
 * context is looked up in a small slot array and built only on a miss; the filled slots are what
 * the destructor later undoes. Table grants depend on the allocator argument: without one the host
 * memtab calls do the work, with one an entry's space picks device or host memory. The installed
 * allocator is an atomic pointer that the other functions here do not read; they use the one
 * passed to them.
 */
#include "src/Algorithms/tql_device_context.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "dispatcher/tql_algorithm.h"
#include "src/Algorithms/tql_aligned_malloc.h"

namespace {

std::atomic<const TQL_DeviceAllocator*> g_allocator{nullptr};

constexpr uint32_t kContextAlign = 128;

}  // namespace

void TQL_SetDeviceAllocator(const TQL_DeviceAllocator* allocator) { g_allocator.store(allocator); }

const TQL_DeviceAllocator* TQL_GetDeviceAllocator() { return g_allocator.load(); }

CTQL_DeviceContext::CTQL_DeviceContext(const TQL_DeviceAllocator* allocator)
    : allocator_(allocator) {}

CTQL_DeviceContext::~CTQL_DeviceContext() {
  for (int32_t i = count_ - 1; i >= 0; --i) {
    Slot& s = slots_[i];
    // The context goes before its block, because create built it inside that memory.
    if (s.context && s.kind->release) s.kind->release(s.context);
    TQL_AlignedFree(s.block);
    s = Slot{};
  }
  count_ = 0;
}

int32_t CTQL_DeviceContext::Context(const TQL_DeviceContextKind* kind, void** context) {
  if (!context) return TQL_ALGO_E_ARG;
  *context = nullptr;
  if (!kind || !kind->size || !kind->create) return TQL_ALGO_E_ARG;
  // Held through size and create, so two threads that want the same kind cannot build it twice. A
  // kind's callbacks must not call Context on this object, as the mutex is not recursive.
  std::lock_guard<std::mutex> hold(lock_);
  for (int32_t i = 0; i < count_; ++i) {
    // Kinds match by address, so a record must be one lasting object; an equal copy would take a
    // second slot.
    if (slots_[i].kind == kind) {
      *context = slots_[i].context;
      return 0;
    }
  }
  // Tested after the search, so kinds already made are still found when the slots are full.
  if (count_ == kMaxKinds) return TQL_ALGO_E_UNSUPPORTED;
  uint64_t bytes = 0;
  uint32_t alignment = 0;
  int32_t st = kind->size(&bytes, &alignment);
  if (st != 0) return st;
  if (bytes == 0 || bytes > SIZE_MAX) return TQL_ALGO_E_NOMEM;
  // The engine can only raise the alignment: a request for 64 gives 128, one for 256 stays 256.
  const size_t align = alignment > kContextAlign ? alignment : kContextAlign;
  void* block = TQL_AlignedMalloc((size_t)bytes, align);
  if (!block) return TQL_ALGO_E_NOMEM;
  memset(block, 0, (size_t)bytes);
  void* made = nullptr;
  st = kind->create(block, bytes, &made);
  if (st != 0 || !made) {
    // A failed create has released what it made; the block is ours to free.
    TQL_AlignedFree(block);
    return st != 0 ? st : TQL_ALGO_E_NO_DEVICE;
  }
  // A slot is taken only after create succeeds, so a failure leaves count_ as it was.
  slots_[count_++] = Slot{kind, block, made};
  *context = made;
  return 0;
}

int32_t TQL_GrantEngineTable(ZRK_MEM_TAB* tab, int32_t count, const TQL_DeviceAllocator* device) {
  if (!device) return zrk_memtab_alloc_host(tab, count);
  if (!tab || count < 1 || !device->alloc || !device->release) return TQL_ALGO_E_ARG;
  // Entries of size 0 are skipped below and keep these nulls, which the free path passes over.
  for (int32_t i = 0; i < count; ++i) tab[i].base = tab[i].cursor = nullptr;
  for (int32_t i = 0; i < count; ++i) {
    ZRK_MEM_TAB& t = tab[i];
    if (t.size == 0) continue;
    void* p = nullptr;
    if (t.space == ZRK_MEM_DEVICE) {
      p = t.size <= SIZE_MAX ? device->alloc(t.size) : nullptr;
    } else {
      // posix_memalign refuses an alignment below the pointer size, so with 8-byte pointers a
      // request for 4 becomes 8.
      const size_t align = t.alignment < sizeof(void*) ? sizeof(void*) : t.alignment;
      if (t.size > SIZE_MAX || posix_memalign(&p, align, (size_t)t.size) != 0) p = nullptr;
    }
    if (!p) {
      // Passing i as the count frees just the entries before the failed one.
      TQL_FreeEngineTable(tab, i, device);
      return TQL_ALGO_E_NOMEM;
    }
    t.base = t.cursor = p;
  }
  return 0;
}

void TQL_FreeEngineTable(ZRK_MEM_TAB* tab, int32_t count, const TQL_DeviceAllocator* device) {
  if (!device) {
    zrk_memtab_free_host(tab, count);
    return;
  }
  if (!tab) return;
  for (int32_t i = 0; i < count; ++i) {
    ZRK_MEM_TAB& t = tab[i];
    if (t.base) {
      if (t.space == ZRK_MEM_DEVICE)
        device->release(t.base);
      else
        free(t.base);
    }
    t.base = t.cursor = nullptr;
  }
}

void TQL_ResetEngineTable(ZRK_MEM_TAB* tab, int32_t count, const TQL_DeviceAllocator* device,
                          bool* granted) {
  // The free must come before the memset, which wipes the base pointers and spaces it reads.
  if (*granted) TQL_FreeEngineTable(tab, count, device);
  *granted = false;
  memset(tab, 0, sizeof(ZRK_MEM_TAB) * (size_t)count);
}
