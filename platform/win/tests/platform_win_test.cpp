/*
 * Checks the processor count, thread pinning, timer and critical section against the running
 * system. Pinning happens in a separate thread, so the test runner's own affinity stays unchanged.
 */
#include <gtest/gtest.h>
#include <sched.h>

#include <thread>

#include "platform/win/zrk_win.h"

TEST(Processor, CountMatchesAffinitySet) {
  cpu_set_t set;
  CPU_ZERO(&set);
  ASSERT_EQ(sched_getaffinity(0, sizeof(set), &set), 0);
  EXPECT_EQ(zrk_win_processor_count(), CPU_COUNT(&set));
}

TEST(Processor, PinnedThreadKeepsProcessCount) {
  // Pinning one thread changes that thread only; the process keeps its set.
  const int32_t before = zrk_win_processor_count();
  std::thread t([before] {
    uint64_t all = zrk_win_get_thread_affinity(pthread_self());
    // The lowest processor in the thread's set; processor 0 may not belong to it.
    int first = __builtin_ctzll(all);
    ASSERT_EQ(zrk_win_set_current_thread_affinity(uint64_t(1) << first), 0);
    EXPECT_EQ(zrk_win_get_thread_affinity(pthread_self()), uint64_t(1) << first);
    EXPECT_EQ(zrk_win_processor_count(), before);
  });
  t.join();
}

TEST(Timer, MonotonicAndScaled) {
  int64_t a = zrk_win_perf_counter();
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  int64_t b = zrk_win_perf_counter();
  EXPECT_GT(b, a);
  // The sleep lasts at least 2 ms, so a correctly scaled result clears 1.0 with room to spare.
  EXPECT_GE(zrk_win_elapsed_ms(a, b), 1.0);
}

TEST(CriticalSection, ExcludesOtherThreads) {
  ZrkCriticalSection cs;
  long counter = 0;
  auto work = [&] {
    for (int i = 0; i < 100000; ++i) {
      ZrkCriticalSectionLock lock(cs);
      ++counter;
    }
  };
  std::thread t1(work), t2(work);
  t1.join();
  t2.join();
  EXPECT_EQ(counter, 200000);
  // Succeeds because both workers' locks have been released.
  EXPECT_TRUE(cs.TryEnter());
  cs.Leave();
}
