// The pool on a machine that other threads keep busy, with the calling
// thread running items beside the workers: every item once, results the same
// bits as on one thread, each worker index on one thread at a time, a job
// handed to the pool from inside one of its items, and the workers'
// floating-point mode on the calling thread's items.
#include <gtest/gtest.h>
#include <pthread.h>
#include <xmmintrin.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "support/thread/tests/pool_test_util.h"
#include "support/thread/zrk_thread.h"
#include "support/thread/zrk_thread_internal.h"

using zrk_thread_test::Pool;
using zrk_thread_test::Spinners;

namespace {

// A job whose items each fold a stretch of input through the scratch slice of
// their worker index: a slice that two threads used at once, or an item run
// twice or never, changes the output.
struct FoldJob {
  static constexpr int32_t kSlice = 64;
  int32_t items = 0;
  int32_t threads = 0;
  const uint32_t* in = nullptr;
  uint32_t* out = nullptr;
  uint32_t* scratch = nullptr;  // threads * kSlice
  std::atomic<int32_t>* busy = nullptr;
  std::atomic<int32_t> bad{0};

  void item(int32_t i, int32_t w) {
    if (w < 0 || w >= threads || i < 0 || i >= items) {
      ++bad;
      return;
    }
    if (busy[w].exchange(1) != 0) ++bad;
    uint32_t* s = scratch + (size_t)w * kSlice;
    for (int32_t k = 0; k < kSlice; ++k) s[k] = in[(i + k) % items] ^ (uint32_t)k;
    uint32_t h = (uint32_t)i;
    for (int32_t k = 0; k < kSlice; ++k) h = (h ^ s[k]) * 16777619u;
    out[i] += h;  // += : a second run of the item shows
    busy[w].store(0);
  }
};

void fold_index(void* ctx, int32_t i, int32_t w) { static_cast<FoldJob*>(ctx)->item(i, w); }
void fold_range(void* ctx, int32_t first, int32_t count, int32_t w) {
  for (int32_t i = first; i < first + count; ++i) static_cast<FoldJob*>(ctx)->item(i, w);
}
struct Grid {
  FoldJob* job;
  int32_t cols;
};
void fold_cell(void* ctx, int32_t row, int32_t col, int32_t w) {
  Grid* g = static_cast<Grid*>(ctx);
  g->job->item(row * g->cols + col, w);
}
void fold_tile(void* ctx, int32_t x, int32_t y, int32_t tw, int32_t th, int32_t w) {
  Grid* g = static_cast<Grid*>(ctx);
  for (int32_t r = y; r < y + th; ++r)
    for (int32_t c = x; c < x + tw; ++c) g->job->item(r * g->cols + c, w);
}

// Runs job kind `kind` of `n` items on `pool`; returns the outputs.
std::vector<uint32_t> run_fold(const Pool& pool, int kind, int32_t n, bool* clean) {
  std::vector<uint32_t> in((size_t)n), out((size_t)n, 0);
  for (int32_t i = 0; i < n; ++i) in[(size_t)i] = (uint32_t)i * 2654435761u + 12345u;
  std::vector<uint32_t> scratch((size_t)pool.threads() * FoldJob::kSlice);
  std::unique_ptr<std::atomic<int32_t>[]> busy(new std::atomic<int32_t>[64]());
  FoldJob job;
  job.items = n;
  job.threads = pool.threads();
  job.in = in.data();
  job.out = out.data();
  job.scratch = scratch.data();
  job.busy = busy.get();
  // n = 10 * (n / 10) for the 2-D kinds.
  Grid grid{&job, 10};
  int32_t status = -1;
  switch (kind) {
    case 0:
      status = ZRKTHREAD_Run(pool.handle(), fold_index, &job, n);
      break;
    case 1:
      status = ZRKTHREAD_ParallelFor(pool.handle(), fold_range, &job, n, 1 + n / 37);
      break;
    case 2:
      status = ZRKTHREAD_ParallelFor2D(pool.handle(), fold_cell, &grid, n / 10, 10);
      break;
    default:
      status = ZRKTHREAD_ParallelForTiles(pool.handle(), fold_tile, &grid, 10, n / 10, 3, 4);
  }
  *clean = status == 0 && job.bad.load() == 0;
  return out;
}

// Runs `job` on another thread and reports whether it returned within a long
// bound; a job that never returns ends the test binary, which is better than
// a run that hangs.
template <class Job>
bool returns_in_time(Job job) {
  std::mutex m;
  std::condition_variable cv;
  bool finished = false;
  std::thread runner([&] {
    job();
    std::lock_guard<std::mutex> lock(m);
    finished = true;
    cv.notify_all();
  });
  bool in_time;
  {
    std::unique_lock<std::mutex> lock(m);
    in_time = cv.wait_for(lock, std::chrono::seconds(60), [&] { return finished; });
  }
  if (!in_time) {
    ADD_FAILURE() << "job did not return";
    fflush(nullptr);
    _exit(1);
  }
  runner.join();
  return in_time;
}

}  // namespace

TEST(ThreadPoolLoad, BusyMachineSameResultsAsOneThread) {
  const int32_t p = std::max(ZRKTHREAD_GetProcessorCount(), 1);
  const int32_t sizes[] = {1, 2, 10, 70, 1000, 20000};
  // References from a pool of one thread on a quiet machine.
  std::vector<std::vector<uint32_t>> want;
  {
    Pool one(1);
    ASSERT_TRUE(one.ok());
    for (int kind = 0; kind < 4; ++kind)
      for (int32_t n : sizes) {
        bool clean = false;
        want.push_back(run_fold(one, kind, n, &clean));
        ASSERT_TRUE(clean);
      }
  }
  for (int32_t busy : {p / 2, p, 2 * p}) {
    Spinners load(busy);
    for (int32_t threads : {2, 5, std::min(p, 64)}) {
      SCOPED_TRACE(::testing::Message() << busy << " busy threads, pool of " << threads);
      Pool pool(threads);
      ASSERT_TRUE(pool.ok());
      returns_in_time([&] {
        size_t k = 0;
        for (int kind = 0; kind < 4; ++kind)
          for (int32_t n : sizes) {
            bool clean = false;
            const std::vector<uint32_t> got = run_fold(pool, kind, n, &clean);
            EXPECT_TRUE(clean) << "kind " << kind << ", " << n << " items";
            EXPECT_TRUE(got == want[k]) << "kind " << kind << ", " << n << " items";
            ++k;
          }
      });
    }
  }
}

namespace {

// An outer job whose every item hands an inner job to the same pool.
struct Nest {
  ZRKTHREAD_HANDLE pool = nullptr;
  int32_t inner = 0;
  std::atomic<int32_t> hits[16][16] = {};
  std::atomic<int32_t> bad{0};
  int32_t outer_worker[16] = {};
};
struct Inner {
  Nest* nest;
  int32_t outer;
  int32_t worker;
};
void nest_inner(void* ctx, int32_t i, int32_t w) {
  Inner* in = static_cast<Inner*>(ctx);
  if (w != in->worker) ++in->nest->bad;  // in place, under the outer item's index
  in->nest->hits[in->outer][i].fetch_add(1);
}
void nest_outer(void* ctx, int32_t i, int32_t w) {
  Nest* n = static_cast<Nest*>(ctx);
  Inner in{n, i, w};
  if (ZRKTHREAD_Run(n->pool, nest_inner, &in, n->inner) != 0) ++n->bad;
}

// Items that read the floating-point mode they run in.
struct Modes {
  std::atomic<int32_t> flushed{0}, kept{0};
};
void read_mode(void* ctx, int32_t, int32_t) {
  Modes* m = static_cast<Modes*>(ctx);
  volatile float tiny = 1e-30f;
  volatile float scale = 1e-10f;
  const float r = tiny * scale;  // a denormal unless flushed to zero
  (r == 0.0f ? m->flushed : m->kept).fetch_add(1);
}

}  // namespace

TEST(ThreadPoolLoad, JobFromInsideAnItemRunsInPlace) {
  for (int32_t threads : {1, 3, 8}) {
    SCOPED_TRACE(::testing::Message() << "threads " << threads);
    Pool pool(threads);
    ASSERT_TRUE(pool.ok());
    Nest nest;
    nest.pool = pool.handle();
    nest.inner = 7;
    returns_in_time([&] { EXPECT_EQ(ZRKTHREAD_Run(pool.handle(), nest_outer, &nest, 12), 0); });
    EXPECT_EQ(nest.bad.load(), 0);
    for (int32_t o = 0; o < 12; ++o)
      for (int32_t i = 0; i < 7; ++i) ASSERT_EQ(nest.hits[o][i].load(), 1) << o << " " << i;
  }
}

// The caller flushes denormals, the workers (created before) do not: every
// item runs in the workers' mode, on whichever thread, and the caller's mode
// is back after the job.
TEST(ThreadPoolLoad, ItemsRunInTheWorkersFloatingPointMode) {
  const unsigned saved = _mm_getcsr();
  Pool pool(4);
  ASSERT_TRUE(pool.ok());
  _mm_setcsr(saved | 0x8040u);  // flush to zero, denormals are zero
  Modes modes;
  for (int round = 0; round < 50; ++round)
    ASSERT_EQ(ZRKTHREAD_Run(pool.handle(), read_mode, &modes, 1 + round % 9), 0);
  const unsigned after = _mm_getcsr();
  _mm_setcsr(saved);
  EXPECT_EQ(after, saved | 0x8040u);
  EXPECT_EQ(modes.flushed.load(), 0);
  EXPECT_GT(modes.kept.load(), 0);
}
