// Which workers run the host back end's grid loops. A binding holds for the
// calling thread; without one, launches use a process-wide pool sized to the
// processor count. Results do not depend on the workers: every output is
// written by exactly one kernel thread. On the cuda back end nothing is bound.
#pragma once

#include "support/thread/zrk_thread.h"

namespace qdev {

// Binds `pool` (null: the process-wide pool) to the calling thread and
// returns the previous binding.
ZRKTHREAD_HANDLE bind_workers(ZRKTHREAD_HANDLE pool);

// Binds a pool for the lifetime of the scope.
class workers_scope {
 public:
  explicit workers_scope(ZRKTHREAD_HANDLE pool) : previous_(bind_workers(pool)) {}
  ~workers_scope() { bind_workers(previous_); }
  workers_scope(const workers_scope&) = delete;
  workers_scope& operator=(const workers_scope&) = delete;

 private:
  ZRKTHREAD_HANDLE previous_;
};

}  // namespace qdev
