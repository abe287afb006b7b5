// The pool on a machine that other threads keep busy, with the calling
// thread running items beside the workers: every item once, results the same
// bits as on one thread, each worker index on one thread at a time, a job
// handed to the pool from inside one of its items, and the caller's
// floating-point mode on every item.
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
#include "support/thread/zrk_thread_room.h"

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

// Items that read the floating-point mode they run in: its control bits, a
// product that is denormal unless flushed to zero, and 1/3 (rounded down
// toward zero, up to nearest).
struct Modes {
  std::atomic<int32_t> other_bits{0}, flushed{0}, kept{0}, down{0}, up{0}, on_workers{0};
  uint32_t want_bits = 0;
  pthread_t caller;
};
void read_mode(void* ctx, int32_t, int32_t) {
  Modes* m = static_cast<Modes*>(ctx);
  if ((_mm_getcsr() & ~0x3Fu) != m->want_bits) m->other_bits.fetch_add(1);
  volatile float tiny = 1e-30f, scale = 1e-10f, one = 1.0f, three = 3.0f;
  const float r = tiny * scale;
  (r == 0.0f ? m->flushed : m->kept).fetch_add(1);
  const float third = one / three;
  uint32_t bits;
  memcpy(&bits, &third, 4);
  (bits == 0x3EAAAAAAu ? m->down : m->up).fetch_add(1);
  if (!pthread_equal(pthread_self(), m->caller)) m->on_workers.fetch_add(1);
  std::this_thread::sleep_for(std::chrono::microseconds(100));  // room for every worker
}

// An item that leaves rounding up set on its thread, as a kernel that forgets
// to put the mode back would.
void leave_round_up(void*, int32_t, int32_t) {
  std::this_thread::sleep_for(std::chrono::microseconds(100));
  _mm_setcsr((_mm_getcsr() & ~0x6000u) | 0x4000u);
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

// Every item runs in the mode of the job's caller, whichever thread runs it
// and whatever mode the pool's threads were made in: flush-to-zero with
// denormals-are-zero, or rounding toward zero, set by the caller after the
// pool was made, or set when it was made and cleared by the caller. An item
// that leaves a mode of its own on its thread changes neither the caller's
// mode nor the next job's.
TEST(ThreadPoolLoad, ItemsRunInTheCallersFloatingPointMode) {
  const uint32_t saved = _mm_getcsr();
  const uint32_t plain = saved & ~0xE040u;  // round to nearest, no flushing
  const uint32_t ftz_daz = plain | 0x8040u, toward_zero = plain | 0x6000u;
  const struct {
    const char* what;
    uint32_t made_in, called_in;
    bool flushed, down;
  } cases[] = {
      {"flushing set by the caller", plain, ftz_daz, true, false},
      {"flushing cleared by the caller", ftz_daz, plain, false, false},
      {"toward zero set by the caller", plain, toward_zero, false, true},
      {"toward zero cleared by the caller", toward_zero, plain, false, false},
  };
  // Every worker takes part, whatever else the machine runs.
  struct Idle {
    Idle() { zrkthread_play_idle_machine(true); }
    ~Idle() { zrkthread_play_idle_machine(false); }
  } idle;
  for (const auto& c : cases)
    for (int32_t threads : {1, 2, 3, 8, 15}) {
      SCOPED_TRACE(::testing::Message() << c.what << ", threads " << threads);
      _mm_setcsr(c.made_in);
      Pool pool(threads);
      _mm_setcsr(c.called_in);
      ASSERT_TRUE(pool.ok());
      Modes modes;
      modes.want_bits = c.called_in & ~0x3Fu;
      modes.caller = pthread_self();
      int32_t items = 0;
      // The workers run every item, so that a loaded machine that wakes them
      // late cannot leave the whole job to the caller.
      if (threads > 1) zrkthread_set_caller_runs(false);
      for (int round = 0; round < 12; ++round) {
        const int32_t n = 1 + (round * 5) % (2 * threads + 3);
        // Every third job's items leave rounding up on their threads.
        const bool leaves = round % 3 == 1;
        ASSERT_EQ(ZRKTHREAD_Run(pool.handle(), leaves ? leave_round_up : read_mode, &modes, n), 0);
        if (!leaves) items += n;
        EXPECT_EQ(_mm_getcsr() & ~0x3Fu, c.called_in & ~0x3Fu) << "round " << round;
      }
      zrkthread_set_caller_runs(true);
      _mm_setcsr(saved);
      EXPECT_EQ(modes.other_bits.load(), 0);
      EXPECT_EQ((c.flushed ? modes.flushed : modes.kept).load(), items);
      EXPECT_EQ((c.down ? modes.down : modes.up).load(), items);
      if (threads > 1) {
        EXPECT_EQ(modes.on_workers.load(), items);
      }
    }
  _mm_setcsr(saved);
}
