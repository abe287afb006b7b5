/*
 * Allocates aligned memory, creates a ZRKTHREAD pool in it and destroys the pool before freeing
 * that memory; get() is null after any failed step.
 */
#pragma once
// Worker pool in test-owned memory for the band tests.
#include <stdlib.h>

#include "support/thread/zrk_thread.h"

namespace leaf_filter_test {

class Pool {
 public:
  explicit Pool(int32_t threads) {
    int32_t size = 0, align = 0;
    if (ZRKTHREAD_GetMemSize(threads, &size, &align) != 0) return;
    if (align < 128) align = 128;
    // aligned_alloc wants a multiple of the alignment: size 1000 at 128 becomes 1127 / 128 * 128 =
    // 1024.
    mem_ = aligned_alloc((size_t)align, ((size_t)size + (size_t)align - 1) / align * align);
    if (mem_ && ZRKTHREAD_Create(threads, mem_, size, align, &h_) != 0) h_ = nullptr;
  }
  ~Pool() {
    if (h_) ZRKTHREAD_Destroy(h_);
    free(mem_);
  }
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;
  ZRKTHREAD_HANDLE get() const { return h_; }

 private:
  void* mem_ = nullptr;
  ZRKTHREAD_HANDLE h_ = nullptr;
};

}  // namespace leaf_filter_test
