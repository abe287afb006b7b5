#pragma once
// Worker pools for tests and benchmarks, in memory they own.
#include <stdint.h>

#include <thread>
#include <vector>

#include "support/thread/zrk_thread.h"
#include "support/thread/zrk_thread_room.h"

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

// While in scope the pools play an idle machine: work cut for the runners a
// pool would give is cut for all its threads, whatever else the machine the
// test runs on is doing (other tests' pools included).
struct IdleMachine {
  IdleMachine() { zrkthread_play_idle_machine(true); }
  ~IdleMachine() { zrkthread_play_idle_machine(false); }
  IdleMachine(const IdleMachine&) = delete;
  IdleMachine& operator=(const IdleMachine&) = delete;
};

// One pool per worker count (1 to 64), made on first use and kept for the
// whole run; null for other counts or when it could not be made.
ZRKTHREAD_HANDLE shared_pool(int32_t threads);

// A pool of `threads` workers (1 to 64) held to the first processor this
// process may run on, so that its jobs find no room beside the caller's;
// made on first use and kept, null when it could not be made or held. The
// calling thread keeps its own processors.
ZRKTHREAD_HANDLE roomless_pool(int32_t threads);

// The worker counts a result must not depend on: 1, 3, 4 and the processor
// count when it is above 4.
inline std::vector<int32_t> worker_counts() {
  const int32_t np = (int32_t)std::thread::hardware_concurrency();
  std::vector<int32_t> w = {1, 3, 4};
  if (np > 4) w.push_back(np);
  return w;
}

// The shared pools of worker_counts(), in the same order.
inline const std::vector<ZRKTHREAD_HANDLE>& worker_pools() {
  static const std::vector<ZRKTHREAD_HANDLE> all = [] {
    std::vector<ZRKTHREAD_HANDLE> v;
    for (int32_t w : worker_counts()) v.push_back(shared_pool(w));
    return v;
  }();
  return all;
}

}  // namespace zrk_test
