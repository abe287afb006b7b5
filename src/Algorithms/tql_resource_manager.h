#pragma once
// Worker pools shared by every handle of one back end: one pool per thread
// count, alive while a handle holds it. A run takes the pool's lock, so two
// handles with the same count take turns on it.
#include <stdint.h>

#include <memory>
#include <mutex>

#include "support/thread/zrk_thread.h"

class CTQL_WorkerPool {
 public:
  // Null when the pool cannot be made.
  static std::shared_ptr<CTQL_WorkerPool> Make(int32_t threads);
  ~CTQL_WorkerPool();
  CTQL_WorkerPool(const CTQL_WorkerPool&) = delete;
  CTQL_WorkerPool& operator=(const CTQL_WorkerPool&) = delete;

  int32_t Threads() const { return threads_; }
  ZRKTHREAD_HANDLE Handle() const { return handle_; }
  std::mutex& RunLock() { return run_lock_; }
  // Confines the workers to mask (0: every processor); only changes what
  // differs from the last call. Call with RunLock held.
  int32_t Confine(uint64_t mask);

 private:
  CTQL_WorkerPool() = default;
  int32_t threads_ = 0;
  void* memory_ = nullptr;
  ZRKTHREAD_HANDLE handle_ = nullptr;
  uint64_t mask_ = 0;
  std::mutex run_lock_;
};

class CTQL_ResourceManager {
 public:
  static CTQL_ResourceManager& Instance();
  // The pool of `threads` workers (1..ZRKTHREAD_MAX_THREADS), shared with
  // every other holder of that count; null when it cannot be made.
  std::shared_ptr<CTQL_WorkerPool> AcquirePool(int32_t threads);
  // Pools alive now (tests).
  int32_t LivePools();

 private:
  std::mutex lock_;
  std::weak_ptr<CTQL_WorkerPool> pools_[ZRKTHREAD_MAX_THREADS + 1];
};
