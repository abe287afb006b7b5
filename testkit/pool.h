#pragma once
// Worker pools for tests and benchmarks, in memory they own.
#include <stdint.h>

#include "support/thread/zrk_thread.h"

namespace zrk_test {

// A pool of `threads` workers for one scope; get() is null when it could not
// be made.
class Pool {
 public:
  explicit Pool(int32_t threads);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;
  ZRKTHREAD_HANDLE get() const { return handle_; }

 private:
  void* mem_ = nullptr;
  ZRKTHREAD_HANDLE handle_ = nullptr;
};

// One pool per worker count (1 to 64), made on first use and kept for the
// whole run; null for other counts or when it could not be made.
ZRKTHREAD_HANDLE shared_pool(int32_t threads);

}  // namespace zrk_test
