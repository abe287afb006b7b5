// Pool life cycle, argument checks and the serialisation of job calls.
#include <errno.h>
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "support/thread/tests/pool_test_util.h"
#include "support/thread/zrk_thread.h"
#include "support/thread/zrk_thread_internal.h"
#include "support/zrk_status.h"

using zrk_thread_test::Pool;
using zrk_thread_test::PoolMemory;
using zrk_thread_test::thread_count;
using zrk_thread_test::thread_count_settles_at;

namespace {

// Returns the block size the pool asks for at this thread count and drops the alignment. The
// expectation is non-fatal, so a failed query shows up as a test failure and a returned size of 0.
int32_t mem_size(int32_t threads) {
  int32_t size = 0, align = 0;
  EXPECT_EQ(ZRKTHREAD_GetMemSize(threads, &size, &align), 0);
  return size;
}

// Mirrors how a thread count of 0 is resolved: the processor count, capped at 64, the largest
// count the pool accepts. On 96 processors this gives 64.
int32_t default_threads() { return std::min(ZRKTHREAD_GetProcessorCount(), 64); }

// The context is an atomic counter because items of one job may run on several threads at once.
void count_index(void* ctx, int32_t, int32_t) {
  static_cast<std::atomic<int>*>(ctx)->fetch_add(1);
}

}  // namespace

// Pins the size as linear in the thread count: the one-thread size plus 64 bytes for each further
// worker, so 4 threads need size1 + 192. The alignment stays 128 throughout.
TEST(ThreadPoolMemSize, GrowsOneSlotPerWorker) {
  int32_t size1 = 0, align = 0;
  ASSERT_EQ(ZRKTHREAD_GetMemSize(1, &size1, &align), 0);
  EXPECT_EQ(align, 128);
  EXPECT_GE(size1, 64 + 128);
  for (int32_t t = 1; t <= 64; ++t) {
    // Reset on each pass, so that a call that wrote nothing could not pass on the previous count's
    // values.
    int32_t size = -1;
    align = -1;
    ASSERT_EQ(ZRKTHREAD_GetMemSize(t, &size, &align), 0);
    EXPECT_EQ(size, size1 + 64 * (t - 1)) << t;
    EXPECT_EQ(align, 128);
  }
  // A count of 0 must be sized as the default count, since Create compares the size it is given
  // with the one it works out.
  EXPECT_EQ(mem_size(0), mem_size(default_threads()));
}

// The row with -1 threads and both pointers null expects ZRK_ERR_NULL, which fixes the order of
// the checks: null pointers are reported ahead of a count out of range.
TEST(ThreadPoolMemSize, RejectsBadArguments) {
  int32_t size = 0, align = 0;
  struct Case {
    int32_t threads;
    bool null_size, null_align;
    int32_t want;
  } cases[] = {
      {4, true, false, ZRK_ERR_NULL},  {4, false, true, ZRK_ERR_NULL},
      {-1, true, true, ZRK_ERR_NULL},  {-1, false, false, ZRK_ERR_PARAM},
      {65, false, false, ZRK_ERR_PARAM}, {INT32_MIN, false, false, ZRK_ERR_PARAM},
      {INT32_MAX, false, false, ZRK_ERR_PARAM},
  };
  for (const Case& c : cases) {
    // 77 marks the outputs, so that a rejected call that wrote either of them would show.
    size = 77;
    align = 77;
    EXPECT_EQ(ZRKTHREAD_GetMemSize(c.threads, c.null_size ? nullptr : &size,
                                   c.null_align ? nullptr : &align),
              c.want)
        << c.threads;
    EXPECT_EQ(size, 77);
    EXPECT_EQ(align, 77);
  }
}

// Each row spoils one argument of an otherwise valid call. A rejected Create must return the right
// code, leave the handle and the block as they were and start no thread. The size has to match the
// thread count exactly: a larger one is refused just as a smaller one is.
TEST(ThreadPoolCreate, RejectsBadInputAndStartsNothing) {
  const int32_t t = 4;
  const int32_t size = mem_size(t);
  // Room for the largest pool plus slack, so the rows that shift the block by 1 or 64 bytes stay
  // inside the allocation.
  PoolMemory mem(mem_size(64) + 256);
  char* aligned = static_cast<char*>(mem.get());
  struct Case {
    const char* name;
    int32_t threads;
    int offset;  // -1: null memory
    int32_t size, align;
    bool null_handle;
    int32_t want;
  } cases[] = {
      {"null memory", t, -1, size, 128, false, ZRK_ERR_NULL},
      {"null handle", t, 0, size, 128, true, ZRK_ERR_NULL},
      {"threads -1", -1, 0, size, 128, false, ZRK_ERR_PARAM},
      {"threads 65", 65, 0, size, 128, false, ZRK_ERR_PARAM},
      {"size - 1", t, 0, size - 1, 128, false, ZRK_ERR_PARAM},
      {"size + 1", t, 0, size + 1, 128, false, ZRK_ERR_PARAM},
      {"size of another count", t, 0, mem_size(t + 1), 128, false, ZRK_ERR_PARAM},
      {"size 0", t, 0, 0, 128, false, ZRK_ERR_PARAM},
      {"threads 0, one slot too many", 0, 0, mem_size(0) + 64, 128, false, ZRK_ERR_PARAM},
      {"alignment 64", t, 0, size, 64, false, ZRK_ERR_PARAM},
      {"alignment 256", t, 0, size, 256, false, ZRK_ERR_PARAM},
      {"alignment 0", t, 0, size, 0, false, ZRK_ERR_PARAM},
      {"block at +64", t, 64, size, 128, false, ZRK_ERR_PARAM},
      {"block at +1", t, 1, size, 128, false, ZRK_ERR_PARAM},
  };
  const int before = thread_count();
  for (const Case& c : cases) {
    // Refilled for every row, so that a write made by one row is not blamed on the next.
    memset(aligned, 0xAB, (size_t)mem_size(64));
    // A recognisable value that is only compared, never used as a pool; it shows whether a failing
    // call touched the handle.
    ZRKTHREAD_HANDLE h = reinterpret_cast<ZRKTHREAD_HANDLE>(uintptr_t(0x1234));
    void* block = c.offset < 0 ? nullptr : aligned + c.offset;
    EXPECT_EQ(ZRKTHREAD_Create(c.threads, block, c.size, c.align, c.null_handle ? nullptr : &h),
              c.want)
        << c.name;
    EXPECT_EQ(h, reinterpret_cast<ZRKTHREAD_HANDLE>(uintptr_t(0x1234))) << c.name;
    EXPECT_EQ(thread_count(), before) << c.name;
    bool untouched = true;
    // The cast matters where char is signed: there 0xAB reads as -85 and would never equal 171.
    for (int32_t i = 0; i < mem_size(64); ++i) untouched &= (unsigned char)aligned[i] == 0xAB;
    EXPECT_TRUE(untouched) << c.name;
  }
}

TEST(ThreadPoolCreate, ZeroThreadsMeansProcessorCount) {
  const int before = thread_count();
  {
    Pool pool(0);
    ASSERT_TRUE(pool.ok());
    EXPECT_EQ(pool.threads(), default_threads());
    // The pool starts as many threads as its count; the calling thread is not one of them.
    EXPECT_EQ(thread_count(), before + default_threads());
  }
  EXPECT_TRUE(thread_count_settles_at(before));
}

TEST(ThreadPoolCreate, QueriesRejectNull) {
  Pool pool(2);
  ASSERT_TRUE(pool.ok());
  int32_t n = -1;
  EXPECT_EQ(ZRKTHREAD_GetThreadNum(nullptr, &n), ZRK_ERR_NULL);
  EXPECT_EQ(ZRKTHREAD_GetThreadNum(pool.handle(), nullptr), ZRK_ERR_NULL);
  EXPECT_EQ(n, -1);
  EXPECT_EQ(ZRKTHREAD_GetThreadNum(pool.handle(), &n), 0);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(ZRKTHREAD_Destroy(nullptr), ZRK_ERR_NULL);
  EXPECT_GE(ZRKTHREAD_GetProcessorCount(), 1);
}

// Workers that never ran a job must end too.
TEST(ThreadPoolLifecycle, DestroyRightAfterCreate) {
  const int before = thread_count();
  for (int32_t t : {1, 2, 15, 64}) {
    PoolMemory mem(mem_size(t));
    ZRKTHREAD_HANDLE h = nullptr;
    ASSERT_EQ(ZRKTHREAD_Create(t, mem.get(), mem_size(t), 128, &h), 0);
    // The handle is the address of the caller's block, so the memory has to outlive the pool.
    EXPECT_EQ(h, mem.get());
    EXPECT_EQ(thread_count(), before + t);  // all running once Create returns
    EXPECT_EQ(ZRKTHREAD_Destroy(h), 0);
    EXPECT_TRUE(thread_count_settles_at(before)) << t;
  }
}

// Under the sanitizer build this also shows that nothing leaks.
TEST(ThreadPoolLifecycle, CreateDestroyLoopReusesOneBlock) {
  const int before = thread_count();
  PoolMemory mem(mem_size(64));
  for (int i = 0; i < 200; ++i) {
    // Mixes the counts: i = 0, 1, 2, 3 give 1, 8, 15, 6 threads, and every 50th pass takes all 64.
    // The size passed to Create is that of t, though the block itself has room for 64.
    const int32_t t = i % 50 == 49 ? 64 : 1 + (i * 7) % 16;
    ZRKTHREAD_HANDLE h = nullptr;
    ASSERT_EQ(ZRKTHREAD_Create(t, mem.get(), mem_size(t), 128, &h), 0) << i;
    // One pool in four runs a job; the others are destroyed without having run any. 3 * t + 1
    // items do not divide evenly among the workers once t is above 1.
    if (i % 4 == 0) {
      std::atomic<int> calls{0};
      EXPECT_EQ(ZRKTHREAD_Run(h, count_index, &calls, 3 * t + 1), 0);
      EXPECT_EQ(calls.load(), 3 * t + 1);
    }
    // Fatal on failure, because the next pass builds a new pool in the same memory.
    ASSERT_EQ(ZRKTHREAD_Destroy(h), 0);
  }
  EXPECT_TRUE(thread_count_settles_at(before));
}

namespace {
std::atomic<int> g_starts{0};
// Zero-based number of the start that fails; -1 matches none.
std::atomic<int> g_fail_at{-1};

// Stands in for pthread_create and fails one chosen call. fetch_add returns the count before this
// call, so with g_fail_at at 1 the first thread starts and the second gets EAGAIN.
int failing_start(pthread_t* thread, const pthread_attr_t* attr, void* (*body)(void*), void* arg) {
  if (g_starts.fetch_add(1) == g_fail_at.load()) return EAGAIN;
  return pthread_create(thread, attr, body, arg);
}

// Puts the normal starter back even when a fatal assertion leaves the test early; otherwise later
// tests would create their pools through failing_start.
struct StarterGuard {
  ~StarterGuard() { zrkthread_set_thread_starter(nullptr); }
};
}  // namespace

TEST(ThreadPoolLifecycle, FailedThreadStartStopsTheStartedOnes) {
  StarterGuard guard;
  const int32_t t = 6;
  const int before = thread_count();
  PoolMemory mem(mem_size(t));
  // The first, second and last of six starts: none, one or five threads are already running when
  // Create has to give up.
  for (int fail_at : {0, 1, t - 1}) {
    g_starts = 0;
    g_fail_at = fail_at;
    zrkthread_set_thread_starter(failing_start);
    ZRKTHREAD_HANDLE h = nullptr;
    EXPECT_EQ(ZRKTHREAD_Create(t, mem.get(), mem_size(t), 128, &h), ZRK_ERR_PARAM) << fail_at;
    EXPECT_EQ(h, nullptr);
    // The failed attempt is counted too, so this also shows that Create tries no further start
    // after it.
    EXPECT_EQ(g_starts.load(), fail_at + 1);
    EXPECT_TRUE(thread_count_settles_at(before)) << fail_at;

    // The block is reusable afterwards.
    zrkthread_set_thread_starter(nullptr);
    ASSERT_EQ(ZRKTHREAD_Create(t, mem.get(), mem_size(t), 128, &h), 0);
    std::atomic<int> calls{0};
    EXPECT_EQ(ZRKTHREAD_Run(h, count_index, &calls, 100), 0);
    EXPECT_EQ(calls.load(), 100);
    EXPECT_EQ(ZRKTHREAD_Destroy(h), 0);
  }
}

namespace {
// Shared by one callback for each job signature; it must still be 0 after every call below,
// rejected or empty.
int g_unexpected_calls = 0;
void never_index(void*, int32_t, int32_t) { ++g_unexpected_calls; }
void never_range(void*, int32_t, int32_t, int32_t) { ++g_unexpected_calls; }
void never_2d(void*, int32_t, int32_t, int32_t) { ++g_unexpected_calls; }
void never_tile(void*, int32_t, int32_t, int32_t, int32_t, int32_t) { ++g_unexpected_calls; }
}  // namespace

TEST(ThreadPoolJobs, RejectBadArguments) {
  Pool pool(3);
  ASSERT_TRUE(pool.ok());
  ZRKTHREAD_HANDLE h = pool.handle();
  g_unexpected_calls = 0;
  EXPECT_EQ(ZRKTHREAD_Run(nullptr, never_index, nullptr, 5), ZRK_ERR_NULL);
  EXPECT_EQ(ZRKTHREAD_Run(h, nullptr, nullptr, 5), ZRK_ERR_NULL);
  EXPECT_EQ(ZRKTHREAD_ParallelFor(nullptr, never_range, nullptr, 5, 1), ZRK_ERR_NULL);
  EXPECT_EQ(ZRKTHREAD_ParallelFor(h, nullptr, nullptr, 5, 1), ZRK_ERR_NULL);
  EXPECT_EQ(ZRKTHREAD_ParallelFor2D(nullptr, never_2d, nullptr, 5, 5), ZRK_ERR_NULL);
  EXPECT_EQ(ZRKTHREAD_ParallelFor2D(h, nullptr, nullptr, 5, 5), ZRK_ERR_NULL);
  EXPECT_EQ(ZRKTHREAD_ParallelForTiles(nullptr, never_tile, nullptr, 5, 5, 2, 2), ZRK_ERR_NULL);
  EXPECT_EQ(ZRKTHREAD_ParallelForTiles(h, nullptr, nullptr, 5, 5, 2, 2), ZRK_ERR_NULL);

  // A zero chunk or tile cannot cut anything.
  EXPECT_EQ(ZRKTHREAD_ParallelFor(h, never_range, nullptr, 5, 0), ZRK_ERR_PARAM);
  EXPECT_EQ(ZRKTHREAD_ParallelFor(h, never_range, nullptr, 5, -3), ZRK_ERR_PARAM);
  EXPECT_EQ(ZRKTHREAD_ParallelForTiles(h, never_tile, nullptr, 5, 5, 0, 2), ZRK_ERR_PARAM);
  EXPECT_EQ(ZRKTHREAD_ParallelForTiles(h, never_tile, nullptr, 5, 5, 2, -1), ZRK_ERR_PARAM);
  // More items than 32-bit indices can number.
  EXPECT_EQ(ZRKTHREAD_ParallelFor2D(h, never_2d, nullptr, 65536, 32768), ZRK_ERR_PARAM);
  EXPECT_EQ(ZRKTHREAD_ParallelForTiles(h, never_tile, nullptr, INT32_MAX, INT32_MAX, 1, 1),
            ZRK_ERR_PARAM);
  // 65536 * 32768 is 2147483648, one more than INT32_MAX. In 32 bits the product would wrap to a
  // negative number and could pass for an empty job, which succeeds.
  EXPECT_EQ(ZRKTHREAD_ParallelForTiles(h, never_tile, nullptr, 65536, 32768, 1, 1),
            ZRK_ERR_PARAM);
  EXPECT_EQ(g_unexpected_calls, 0);

  // Empty and negative counts run nothing and succeed.
  EXPECT_EQ(ZRKTHREAD_Run(h, never_index, nullptr, 0), 0);
  EXPECT_EQ(ZRKTHREAD_Run(h, never_index, nullptr, -7), 0);
  EXPECT_EQ(ZRKTHREAD_ParallelFor(h, never_range, nullptr, 0, 4), 0);
  EXPECT_EQ(ZRKTHREAD_ParallelFor(h, never_range, nullptr, -10, 4), 0);
  EXPECT_EQ(ZRKTHREAD_ParallelFor2D(h, never_2d, nullptr, 0, 5), 0);
  EXPECT_EQ(ZRKTHREAD_ParallelFor2D(h, never_2d, nullptr, 5, 0), 0);
  // The product of the two negative sides is +25, so a test of the product alone would run 25
  // items; each side has to be looked at.
  EXPECT_EQ(ZRKTHREAD_ParallelFor2D(h, never_2d, nullptr, -5, -5), 0);
  EXPECT_EQ(ZRKTHREAD_ParallelForTiles(h, never_tile, nullptr, 10, 0, 4, 2), 0);
  EXPECT_EQ(ZRKTHREAD_ParallelForTiles(h, never_tile, nullptr, -10, 5, 4, 2), 0);
  EXPECT_EQ(g_unexpected_calls, 0);
}

namespace {
// Two callers share one pool; every callback claims the pool for its job and
// the job's last item releases it. A callback that finds the other job's claim
// has run while that job was still in progress.
struct Shared {
  std::atomic<int> owner{-1};
  std::atomic<int> overlaps{0};
  // Items finished in the current round, one counter per caller id.
  std::atomic<int> done[2]{};
  int32_t total = 0;
};
struct Caller {
  Shared* shared;
  int id;
};

// A failed exchange leaves the current owner in expected. If that is this caller's own id, another
// item of the same job made the claim, which is fine; the other id counts as an overlap.
void claimed_range(void* ctx, int32_t, int32_t count, int32_t) {
  Caller* c = static_cast<Caller*>(ctx);
  Shared* s = c->shared;
  int expected = -1;
  if (!s->owner.compare_exchange_strong(expected, c->id) && expected != c->id) ++s->overlaps;
  // Keeps each item busy for 20 microseconds, so that jobs running side by side would have time to
  // meet.
  const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(20);
  while (std::chrono::steady_clock::now() < until) {
  }
  // True for exactly one callback of a round, the last to finish: 47 + 1 == 48. By then every item
  // of the job has made its claim, so none can take the pool again after the release.
  if (s->done[c->id].fetch_add(count) + count == s->total) {
    expected = c->id;
    // Releases only a claim that is still this caller's, so the other job's is never wiped.
    s->owner.compare_exchange_strong(expected, -1);
  }
}
}  // namespace

TEST(ThreadPoolJobs, CallersAreSerialised) {
  Pool pool(4);
  ASSERT_TRUE(pool.ok());
  Shared shared;
  shared.total = 48;
  std::atomic<int> ready{0};
  auto caller = [&](int id) {
    Caller c{&shared, id};
    ready.fetch_add(1);
    // Holds both callers until each is running, so that their rounds compete for the pool.
    while (ready.load() < 2) {
    }
    for (int round = 0; round < 40; ++round) {
      // No item of this caller is left running here, as its previous job was complete on return;
      // the other caller uses its own slot.
      shared.done[id] = 0;
      EXPECT_EQ(ZRKTHREAD_ParallelFor(pool.handle(), claimed_range, &c, shared.total, 1), 0);
      EXPECT_EQ(shared.done[id].load(), shared.total);  // complete on return
    }
  };
  std::thread a(caller, 0), b(caller, 1);
  a.join();
  b.join();
  EXPECT_EQ(shared.overlaps.load(), 0);
  // The last item of the last job must have given the pool back.
  EXPECT_EQ(shared.owner.load(), -1);
}
