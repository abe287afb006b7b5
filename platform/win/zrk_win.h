#pragma once
// Linux forms of the operating-system services the libraries use on their
// home platform: processor count and affinity, a high-resolution timer and
// critical sections.
#include <pthread.h>
#include <stdint.h>

#include <mutex>

// Logical processors this process may run on (its affinity set), at least 1.
int32_t zrk_win_processor_count();

// Pins a thread to the processors of a 64-bit mask (bit b = processor b).
// Returns 0 on success, else the errno value of the failed call.
int32_t zrk_win_set_thread_affinity(pthread_t thread, uint64_t mask);
int32_t zrk_win_set_current_thread_affinity(uint64_t mask);
// The current thread's affinity as a 64-bit mask (processors 0..63).
uint64_t zrk_win_get_thread_affinity(pthread_t thread);

// Monotonic high-resolution counter and its frequency (ticks per second).
int64_t zrk_win_perf_counter();
int64_t zrk_win_perf_frequency();
// Milliseconds between two counter readings.
double zrk_win_elapsed_ms(int64_t start, int64_t end);

// Critical section: a plain, non-recursive mutex with the enter/leave names
// the calling code uses.
class ZrkCriticalSection {
 public:
  void Enter() { m_.lock(); }
  bool TryEnter() { return m_.try_lock(); }
  void Leave() { m_.unlock(); }

 private:
  std::mutex m_;
};

class ZrkCriticalSectionLock {
 public:
  explicit ZrkCriticalSectionLock(ZrkCriticalSection& cs) : cs_(cs) { cs_.Enter(); }
  ~ZrkCriticalSectionLock() { cs_.Leave(); }
  ZrkCriticalSectionLock(const ZrkCriticalSectionLock&) = delete;
  ZrkCriticalSectionLock& operator=(const ZrkCriticalSectionLock&) = delete;

 private:
  ZrkCriticalSection& cs_;
};
