#pragma once
// Helpers shared by the worker-pool tests.
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "support/thread/zrk_thread.h"

namespace zrk_thread_test {

// Threads of this process, from /proc.
inline int thread_count() {
  DIR* d = opendir("/proc/self/task");
  if (!d) return -1;
  int n = 0;
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') ++n;
  closedir(d);
  return n;
}

// A joined thread can linger in /proc for a moment after pthread_join returns.
inline bool thread_count_settles_at(int want) {
  for (int i = 0; i < 2000; ++i) {
    if (thread_count() == want) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return thread_count() == want;
}

// Block sized and aligned the way the pool asks for it.
class PoolMemory {
 public:
  explicit PoolMemory(int32_t size) {
    size_t bytes = ((size_t)size + 127) / 128 * 128 + 256;
    p_ = aligned_alloc(128, bytes);
  }
  ~PoolMemory() { free(p_); }
  PoolMemory(const PoolMemory&) = delete;
  PoolMemory& operator=(const PoolMemory&) = delete;
  void* get() const { return p_; }

 private:
  void* p_;
};

// A created pool, destroyed at scope end.
class Pool {
 public:
  explicit Pool(int32_t threads) {
    int32_t align = 0;
    EXPECT_EQ(ZRKTHREAD_GetMemSize(threads, &size_, &align), 0);
    mem_ = new PoolMemory(size_);
    status_ = ZRKTHREAD_Create(threads, mem_->get(), size_, align, &h_);
    EXPECT_EQ(status_, 0) << "threads " << threads;
    if (status_ == 0) ZRKTHREAD_GetThreadNum(h_, &threads_);
  }
  ~Pool() {
    if (status_ == 0) {
      EXPECT_EQ(ZRKTHREAD_Destroy(h_), 0);
    }
    delete mem_;
  }
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;
  bool ok() const { return status_ == 0; }
  ZRKTHREAD_HANDLE handle() const { return h_; }
  int32_t threads() const { return threads_; }

 private:
  int32_t size_ = 0, status_ = -1, threads_ = 0;
  PoolMemory* mem_ = nullptr;
  ZRKTHREAD_HANDLE h_ = nullptr;
};

// Threads that spin until destroyed: `n` processors kept busy.
class Spinners {
 public:
  explicit Spinners(int32_t n) {
    for (int32_t i = 0; i < n; ++i)
      threads_.emplace_back([this] {
        volatile uint64_t x = 1;
        while (!stop_.load(std::memory_order_relaxed)) x = x * 6364136223846793005u + 1;
      });
  }
  ~Spinners() {
    stop_ = true;
    for (std::thread& t : threads_) t.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

}  // namespace zrk_thread_test
