// The pool under workers that the system wakes late or not at all, played by
// the pass hook: a job ends once its items are done, whoever ran them (the
// calling thread among them), and a worker that comes late to a finished job
// takes nothing of it or of the next.
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "support/thread/tests/pool_test_util.h"
#include "support/thread/zrk_thread.h"
#include "support/thread/zrk_thread_internal.h"

using zrk_thread_test::Pool;

namespace {

// One job's record: hits per item, the worker index and thread of each item,
// and any callback that got arguments out of place. The calling thread may
// run items, but a worker index serves one thread per job.
struct Ledger {
  explicit Ledger(int32_t n)
      : hits(new std::atomic<int32_t>[n > 0 ? n : 1]()),
        worker(n > 0 ? n : 1, -1),
        thread(n > 0 ? n : 1),
        items(n) {}
  std::unique_ptr<std::atomic<int32_t>[]> hits;
  std::vector<int32_t> worker;
  std::vector<pthread_t> thread;
  std::vector<uint32_t> out;  // one value per item, for the results check
  int32_t items;
  int32_t threads = 0;
  int32_t cols = 1;  // 2-D jobs
  pthread_t caller{};
  std::atomic<int32_t> bad{0};
  std::atomic<int32_t> on_caller{0};

  void hit(int64_t item, int32_t w) {
    if (item < 0 || item >= items || w < 0 || w >= threads) {
      ++bad;
      return;
    }
    if (pthread_equal(pthread_self(), caller)) ++on_caller;
    hits[item].fetch_add(1);
    worker[item] = w;
    thread[item] = pthread_self();
    if (!out.empty()) out[item] = (uint32_t)item * 2654435761u;
  }
  ::testing::AssertionResult exactly_once() const {
    if (bad.load() != 0) return ::testing::AssertionFailure() << bad.load() << " bad callbacks";
    for (int32_t i = 0; i < items; ++i)
      if (hits[i].load() != 1)
        return ::testing::AssertionFailure()
               << "item " << i << " ran " << hits[i].load() << " times";
    for (size_t i = 0; i < out.size(); ++i)
      if (out[i] != (uint32_t)i * 2654435761u)
        return ::testing::AssertionFailure() << "result " << i << " differs";
    std::map<int32_t, pthread_t> by_index;
    for (int32_t i = 0; i < items; ++i) {
      auto it = by_index.emplace(worker[i], thread[i]).first;
      if (!pthread_equal(it->second, thread[i]))
        return ::testing::AssertionFailure()
               << "worker index " << worker[i] << " served two threads in one job";
    }
    return ::testing::AssertionSuccess();
  }
  // Items that ran on one of `threads`.
  int32_t ran_on(const std::vector<pthread_t>& ts) const {
    int32_t n = 0;
    for (int32_t i = 0; i < items; ++i)
      for (pthread_t t : ts)
        if (pthread_equal(t, thread[i])) ++n;
    return n;
  }
};

void ledger_index(void* ctx, int32_t index, int32_t w) { static_cast<Ledger*>(ctx)->hit(index, w); }
void ledger_range(void* ctx, int32_t first, int32_t count, int32_t w) {
  for (int32_t i = first; i < first + count; ++i) static_cast<Ledger*>(ctx)->hit(i, w);
}
void ledger_cell(void* ctx, int32_t row, int32_t col, int32_t w) {
  Ledger* l = static_cast<Ledger*>(ctx);
  l->hit((int64_t)row * l->cols + col, w);
}

// What the hook does to the workers that reach it.
struct Stall {
  std::mutex m;
  std::condition_variable cv;
  bool released = true;
  int32_t to_block = 0;         // the next this many arrivals block until released
  std::vector<int32_t> blocked;  // their worker indices
  std::vector<pthread_t> blocked_threads;
  int32_t sleep_one_in = 0;      // > 0: one arrival in this many sleeps a random short time
};
Stall g_stall;

void stall_hook(int32_t w) {
  std::unique_lock<std::mutex> lock(g_stall.m);
  if (g_stall.to_block > 0) {
    --g_stall.to_block;
    g_stall.blocked.push_back(w);
    g_stall.blocked_threads.push_back(pthread_self());
    g_stall.cv.notify_all();
    g_stall.cv.wait(lock, [] { return g_stall.released; });
    return;
  }
  if (g_stall.sleep_one_in > 0) {
    thread_local std::mt19937 rng(1234u + (uint32_t)w);
    const bool sleeps = rng() % (uint32_t)g_stall.sleep_one_in == 0;
    const auto us = std::chrono::microseconds(rng() % 300);
    lock.unlock();
    if (sleeps) std::this_thread::sleep_for(us);
  }
}

// Installs the hook for one test and leaves every worker free at its end.
struct HookGuard {
  HookGuard() { zrkthread_set_pass_hook(stall_hook); }
  ~HookGuard() {
    release();
    zrkthread_set_pass_hook(nullptr);
    std::lock_guard<std::mutex> lock(g_stall.m);
    g_stall.sleep_one_in = 0;
  }
  static void block_next(int32_t n) {
    std::lock_guard<std::mutex> lock(g_stall.m);
    g_stall.released = false;
    g_stall.to_block = n;
    g_stall.blocked.clear();
    g_stall.blocked_threads.clear();
  }
  static void release() {
    std::lock_guard<std::mutex> lock(g_stall.m);
    g_stall.to_block = 0;
    g_stall.released = true;
    g_stall.cv.notify_all();
  }
  static std::vector<int32_t> blocked() {
    std::lock_guard<std::mutex> lock(g_stall.m);
    return g_stall.blocked;
  }
  static std::vector<pthread_t> blocked_threads() {
    std::lock_guard<std::mutex> lock(g_stall.m);
    return g_stall.blocked_threads;
  }
};

// Runs `job` on another thread; if it has not returned after a long while, the
// blocked workers are let go so that the test fails instead of hanging.
template <class Job>
bool returns_while_blocked(Job job) {
  std::mutex m;
  std::condition_variable cv;
  bool finished = false;
  std::thread caller([&] {
    job();
    std::lock_guard<std::mutex> lock(m);
    finished = true;
    cv.notify_all();
  });
  bool in_time;
  {
    std::unique_lock<std::mutex> lock(m);
    in_time = cv.wait_for(lock, std::chrono::seconds(20), [&] { return finished; });
  }
  if (!in_time) HookGuard::release();
  caller.join();
  return in_time;
}

}  // namespace

TEST(ThreadPoolStall, JobEndsWithoutTheWorkersThatStall) {
  HookGuard guard;
  struct Case {
    const char* name;
    int32_t threads, items, chunk;
    int32_t block;  // the first this many workers to reach the job block until it has returned
  } cases[] = {
      {"one item, its first taker blocks", 2, 1, 1, 1},
      {"fewer items than workers", 4, 3, 1, 1},
      {"many items, one blocks", 4, 1000, 1, 1},
      {"every range but one stolen", 6, 1000, 1, 5},
      {"chunks of a range job", 8, 100000, 997, 3},
      {"more workers than processors", std::max(ZRKTHREAD_GetProcessorCount() + 2, 3), 5000, 1, 2},
      // Starved: no worker gets to run at all, the calling thread runs the job.
      {"the only worker blocks", 1, 50, 1, 1},
      {"every worker blocks", 4, 1000, 1, 4},
      {"every worker blocks, chunks", 8, 100000, 997, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<Pool> pool(new Pool(c.threads));
    ASSERT_TRUE(pool->ok());
    Ledger first(c.items);
    first.threads = c.threads;
    first.out.assign((size_t)c.items, 0);
    HookGuard::block_next(c.block);
    const bool in_time = returns_while_blocked([&] {
      first.caller = pthread_self();
      EXPECT_EQ(ZRKTHREAD_ParallelFor(pool->handle(), ledger_range, &first, c.items, c.chunk), 0);
    });
    EXPECT_TRUE(in_time) << "the job waited for a blocked worker";
    // A worker may reach the job only after the others have finished it, so
    // how many got blocked is not fixed; none of them ran an item.
    EXPECT_TRUE(first.exactly_once());
    EXPECT_EQ(first.ran_on(HookGuard::blocked_threads()), 0) << "items ran on a blocked worker";

    // Let go, the blocked workers find the job over and are ready for the next one.
    HookGuard::release();
    Ledger second(c.items);
    second.threads = c.threads;
    second.caller = pthread_self();
    EXPECT_EQ(ZRKTHREAD_Run(pool->handle(), ledger_index, &second, c.items), 0);
    EXPECT_TRUE(second.exactly_once()) << "the job after";
    pool.reset();  // joins every worker: nothing of theirs can still be running
    EXPECT_TRUE(first.exactly_once()) << "the stalled job, once every worker has ended";
    EXPECT_TRUE(second.exactly_once()) << "the job after, once every worker has ended";
  }
}

// Back-to-back jobs of every kind and size while workers come late to them at
// random: each job's items run exactly once, and none of a later job runs
// with an earlier job's callback or record (every record stays alive to the
// end and is checked again once the workers have ended).
TEST(ThreadPoolStall, LateWorkersTakeNothingOfAnotherJob) {
  HookGuard guard;
  {
    std::lock_guard<std::mutex> lock(g_stall.m);
    g_stall.sleep_one_in = 5;
  }
  const int32_t p = ZRKTHREAD_GetProcessorCount();
  for (int32_t threads : {1, 2, 5, std::max(p, 1), std::min(p + 3, 64)}) {
    SCOPED_TRACE(::testing::Message() << "threads " << threads);
    std::vector<std::unique_ptr<Ledger>> jobs;
    {
      Pool pool(threads);
      ASSERT_TRUE(pool.ok());
      const int32_t sizes[] = {1, threads - 1, threads, threads + 1, 3 * threads + 1, 1000};
      for (int32_t round = 0; round < 300; ++round) {
        const int32_t n = sizes[round % 6];
        jobs.emplace_back(new Ledger(n));
        Ledger& l = *jobs.back();
        l.threads = threads;
        l.caller = pthread_self();
        switch (round % 3) {
          case 0:
            ASSERT_EQ(ZRKTHREAD_Run(pool.handle(), ledger_index, &l, n), 0);
            break;
          case 1:
            ASSERT_EQ(ZRKTHREAD_ParallelFor(pool.handle(), ledger_range, &l, n, 1 + round % 4), 0);
            break;
          default:
            l.cols = n % 2 == 0 && n > 0 ? 2 : 1;
            ASSERT_EQ(
                ZRKTHREAD_ParallelFor2D(pool.handle(), ledger_cell, &l, n / l.cols, l.cols), 0);
        }
        ASSERT_TRUE(l.exactly_once()) << "round " << round << ", " << n << " items";
      }
    }
    for (size_t r = 0; r < jobs.size(); ++r)
      ASSERT_TRUE(jobs[r]->exactly_once()) << "round " << r << ", after the workers ended";
  }
}

// Fewer processors than workers: most workers sleep between jobs, and the
// items go to the ranges of the few awake ones first. A worker that blocks
// in its pass still leaves the job to the others, for jobs of every size.
TEST(ThreadPoolStall, FewProcessorsManySleepers) {
  HookGuard guard;
  for (int32_t cpus : {1, 2, 3}) {
    SCOPED_TRACE(::testing::Message() << "processors " << cpus);
    Pool pool(8);
    ASSERT_TRUE(pool.ok());
    zrkthread_set_processors(pool.handle(), cpus);
    for (int32_t n : {1, 2, 7, 8, 9, 1000}) {
      for (int32_t block : {0, 1}) {
        Ledger l(n);
        l.threads = 8;
        l.out.assign((size_t)n, 0);
        HookGuard::block_next(block);
        const bool in_time = returns_while_blocked([&] {
          l.caller = pthread_self();
          EXPECT_EQ(ZRKTHREAD_Run(pool.handle(), ledger_index, &l, n), 0);
        });
        EXPECT_TRUE(in_time) << n << " items, " << block << " blocked";
        HookGuard::release();
        EXPECT_TRUE(l.exactly_once()) << n << " items, " << block << " blocked";
      }
    }
  }
}
