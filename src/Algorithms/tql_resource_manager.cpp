/*
 * Creates worker pools in caller-supplied memory and shares them by thread count. The manager
 * keeps only weak pointers, so the handles' shared pointers decide how long a pool lives.
 */
#include "src/Algorithms/tql_resource_manager.h"

#include "dispatcher/tql_algorithm.h"
#include "src/Algorithms/tql_aligned_malloc.h"

std::shared_ptr<CTQL_WorkerPool> CTQL_WorkerPool::Make(int32_t threads) {
  int32_t size = 0, alignment = 0;
  if (ZRKTHREAD_GetMemSize(threads, &size, &alignment) != 0) return nullptr;
  std::shared_ptr<CTQL_WorkerPool> pool(new (std::nothrow) CTQL_WorkerPool());
  if (!pool) return nullptr;
  pool->memory_ = TQL_AlignedMalloc((size_t)size, (size_t)alignment);
  if (!pool->memory_) return nullptr;
  if (ZRKTHREAD_Create(threads, pool->memory_, size, alignment, &pool->handle_) != 0) {
    // A null handle tells the destructor to free the memory without destroying a pool that was not
    // made.
    pool->handle_ = nullptr;
    return nullptr;
  }
  pool->threads_ = threads;
  return pool;
}

CTQL_WorkerPool::~CTQL_WorkerPool() {
  // The pool lives in memory_, so it is destroyed before that is freed.
  if (handle_) ZRKTHREAD_Destroy(handle_);
  TQL_AlignedFree(memory_);
}

int32_t CTQL_WorkerPool::Confine(uint64_t mask) {
  if (mask == mask_) return TQL_ALGO_OK;
  // On failure mask_ keeps its old value, so the same mask is tried again next time.
  if (ZRKTHREAD_SetAffinity(handle_, mask, ZRKTHREAD_AFFINITY_SHARED) != 0) return TQL_ALGO_E_RANGE;
  mask_ = mask;
  return TQL_ALGO_OK;
}

CTQL_ResourceManager& CTQL_ResourceManager::Instance() {
  static CTQL_ResourceManager manager;
  return manager;
}

std::shared_ptr<CTQL_WorkerPool> CTQL_ResourceManager::AcquirePool(int32_t threads) {
  if (threads < 1 || threads > ZRKTHREAD_MAX_THREADS) return nullptr;
  std::lock_guard<std::mutex> hold(lock_);
  // The count is the index itself. An expired entry gives null and is rebuilt; a failed Make
  // stores null, so a later call tries again.
  std::shared_ptr<CTQL_WorkerPool> pool = pools_[threads].lock();
  if (!pool) {
    pool = CTQL_WorkerPool::Make(threads);
    pools_[threads] = pool;
  }
  return pool;
}

int32_t CTQL_ResourceManager::LivePools() {
  std::lock_guard<std::mutex> hold(lock_);
  int32_t n = 0;
  for (const auto& p : pools_) n += p.expired() ? 0 : 1;
  return n;
}
