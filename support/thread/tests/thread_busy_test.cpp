// The pool on a machine whose processors others keep busy: it counts free only
// the processors nobody else runs on and wakes no more workers than those;
// with one left it runs a job on the calling thread, with none left it gives
// a job runners for a quarter of the processors, for a load that holds for a
// few milliseconds.
// Played through the busy-reader seam and under a real load of spinning threads; every item runs
// once under an index that serves one thread at a time, with the same results
// as on one thread, also while workers come late.
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "support/thread/tests/pool_test_util.h"
#include "support/thread/zrk_thread.h"
#include "support/thread/zrk_thread_internal.h"
#include "support/thread/zrk_thread_room.h"

using zrk_thread_test::Pool;
using zrk_thread_test::Spinners;

namespace {

TEST(ThreadPoolBusy, ReadsTheRunnableCount) {
  struct Case {
    const char* text;
    int32_t want;
  } cases[] = {
      {"0.52 0.58 0.59 3/1234 5678\n", 3},
      {"19.19 9.03 5.24 45/356 2788\n", 45},
      {"0.00 0.00 0.00 1/1 1", 1},
      {"  1.0\t2.0 3.0   0/99 7", 0},
      {"", -1},
      {"0.1 0.2", -1},
      {"0.1 0.2 0.3", -1},
      {"0.1 0.2 0.3 ", -1},
      {"0.1 0.2 0.3 12", -1},  // no '/': a cut-off reading
      {"0.1 0.2 0.3 /12 5", -1},
      {"0.1 0.2 0.3 x/12 5", -1},
      {"0.1 0.2\n0.3 4/12 5", -1},
      {"0.1 0.2 0.3 99999999999/12 5", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(zrkthread_parse_runnable(c.text, strlen(c.text)), c.want);
  }
  // The length bounds the reading: no byte past it is looked at.
  const char cut[] = "0.1 0.2 0.3 42/100 9";
  EXPECT_EQ(zrkthread_parse_runnable(cut, 14), -1);
  EXPECT_EQ(zrkthread_parse_runnable(cut, 15), 42);
  EXPECT_EQ(zrkthread_parse_runnable(nullptr, 5), -1);
  // The reading thread itself is runnable.
  EXPECT_GE(zrkthread_read_busy(0), 1);
}

TEST(ThreadPoolBusy, FreeProcessorsLeaveAtLeastTheCaller) {
  struct Case {
    int32_t cpus, online, busy, want;
  } cases[] = {
      {15, 15, -1, 15},  // unknown: as if nothing else ran
      {15, 15, 0, 15},  {15, 15, 7, 8}, {15, 15, 14, 1},        {15, 15, 15, 1},
      {15, 15, 40, 1},  {4, 16, 8, 2},  {4, 16, 3, 4},          {1, 15, 0, 1},
      {0, 15, 0, 1},    {8, 4, 2, 6},   {64, 64, INT32_MAX, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(zrkthread_free_processors(c.cpus, c.online, c.busy), c.want)
        << c.cpus << " cpus, " << c.online << " online, " << c.busy << " busy";
}

// A job's runners: the free processors while one is left for the caller,
// a quarter of the pool's processors (rounded up) once none is.
TEST(ThreadPoolBusy, JobRunnersTakeAQuarterOnceNoProcessorIsLeft) {
  struct Case {
    int32_t cpus, online, busy, want;
  } cases[] = {
      {15, 15, -1, 15}, {15, 15, 0, 15}, {15, 15, 7, 8},
      {15, 15, 13, 2},  {15, 15, 14, 1}, {15, 15, 15, 4},
      {15, 15, 40, 4},  {4, 16, 8, 2},   {4, 16, 15, 1},
      {4, 16, 16, 1},   {1, 15, 20, 1},  {0, 15, 20, 1},
      {2, 2, 2, 1},     {5, 5, 9, 2},    {8, 4, 2, 6},
      {8, 4, 4, 4},     {8, 4, 8, 2},    {64, 64, INT32_MAX, 16},
  };
  for (const Case& c : cases)
    EXPECT_EQ(zrkthread_job_runners(c.cpus, c.online, c.busy), c.want)
        << c.cpus << " cpus, " << c.online << " online, " << c.busy << " busy";
}

// Timelines of readings (time in ms, busy processors) and the sustained load
// after each: the lowest reading of the current 4 ms span and the one before.
TEST(ThreadPoolBusy, SustainedLoadIsTheLowestOfTheLastSpans) {
  struct Reading {
    double ms;
    int32_t busy, sustained;
  };
  struct Case {
    const char* what;
    std::vector<Reading> readings;
  } cases[] = {
      {"quiet, then a spike in the same span", {{0.1, 0, 0}, {2.5, 13, 0}, {3.0, 13, 0}}},
      {"quiet, then a spike in the next span", {{3.9, 0, 0}, {4.1, 13, 0}, {7.9, 14, 0}}},
      {"the quiet reading two spans back", {{3.9, 0, 0}, {8.1, 13, 13}, {8.6, 12, 12}}},
      {"a load that holds", {{1, 0, 0}, {2, 11, 0}, {5, 11, 0}, {8, 11, 11}, {20, 11, 11}}},
      {"a load that clears", {{1, 11, 11}, {5, 11, 11}, {5.5, 0, 0}, {9, 11, 0}, {12.5, 11, 11}}},
      {"spikes between quiet readings", {{1, 0, 0}, {3, 14, 0}, {5, 0, 0}, {7, 14, 0}, {9, 14, 0},
                                         {11, 0, 0}, {13, 14, 0}}},
      {"an unknown reading", {{1, 7, 7}, {2, -1, -1}, {5, 7, -1}, {8.5, 7, 7}}},
      {"a reading after a long gap", {{1, 0, 0}, {1000, 9, 9}}},
  };
  for (const Case& c : cases) {
    ZrkThreadLoadLows lows;
    zrkthread_load_lows_clear(&lows);
    for (const Reading& r : c.readings)
      EXPECT_EQ(zrkthread_sustained_busy(&lows, (int64_t)(r.ms * 1e6), r.busy), r.sustained)
          << c.what << ", " << r.busy << " busy at " << r.ms << " ms";
  }
}

// The seam's answer, set by a test.
std::atomic<int32_t> g_busy{0};
int32_t played_busy(int32_t) { return g_busy.load(); }

struct SeamGuard {
  explicit SeamGuard(int32_t busy) {
    g_busy = busy;
    zrkthread_set_busy_reader(played_busy);
  }
  ~SeamGuard() { zrkthread_set_busy_reader(nullptr); }
  void set(int32_t busy) {
    g_busy = busy;
    zrkthread_set_busy_reader(played_busy);  // a new setting: read at the next job
  }
};

// A job whose items each take a little arithmetic and record where they ran:
// an index used by two threads at once, an item run twice or never, or an
// index out of range shows in `bad` or in the outputs.
struct Job {
  explicit Job(int32_t n, int32_t t)
      : items(n),
        threads(t),
        out((size_t)n, 0),
        thread((size_t)n),
        busy(new std::atomic<int32_t>[64]()) {}
  int32_t items, threads;
  std::vector<uint32_t> out;
  std::vector<pthread_t> thread;
  std::unique_ptr<std::atomic<int32_t>[]> busy;
  std::atomic<int32_t> bad{0};

  void item(int32_t i, int32_t w) {
    if (i < 0 || i >= items || w < 0 || w >= threads) {
      ++bad;
      return;
    }
    if (busy[w].exchange(1) != 0) ++bad;
    uint32_t h = (uint32_t)i * 2654435761u;
    for (int k = 0; k < 200; ++k) h = (h ^ (h >> 13)) * 16777619u + (uint32_t)k;
    out[(size_t)i] += h;  // += : a second run shows
    thread[(size_t)i] = pthread_self();
    busy[w].store(0);
  }
  int32_t runners() const {
    std::vector<pthread_t> seen;
    for (pthread_t t : thread)
      if (std::none_of(seen.begin(), seen.end(), [&](pthread_t s) { return pthread_equal(s, t); }))
        seen.push_back(t);
    return (int32_t)seen.size();
  }
  bool all_on(pthread_t t) const {
    return std::all_of(thread.begin(), thread.end(),
                       [&](pthread_t s) { return pthread_equal(s, t); });
  }
};
void job_item(void* ctx, int32_t i, int32_t w) { static_cast<Job*>(ctx)->item(i, w); }
void job_range(void* ctx, int32_t first, int32_t count, int32_t w) {
  for (int32_t i = first; i < first + count; ++i) static_cast<Job*>(ctx)->item(i, w);
}

std::vector<uint32_t> reference(int32_t n) {
  Job j(n, 1);
  for (int32_t i = 0; i < n; ++i) j.item(i, 0);
  return j.out;
}

// Processors the seam plays for the machine and for `pool`: with as many
// counted for the pool as the machine has online, the busy ones it is told
// of are all its own.
int32_t played_processors(const Pool& pool) {
  const int32_t c = std::max<int32_t>(pool.threads(), (int32_t)sysconf(_SC_NPROCESSORS_ONLN));
  zrkthread_set_processors(pool.handle(), c);
  return c;
}

// Workers may still poll from an earlier job; after a pause longer than their
// polling they are asleep or fit the free count.
void settle(const Pool& pool) {
  Job warm(64, pool.threads());
  ZRKTHREAD_Run(pool.handle(), job_item, &warm, 64);
  std::this_thread::sleep_for(std::chrono::milliseconds(3));
}

}  // namespace

// None, some and all but one of the processors busy, all and more busy, and
// an unreadable load: the pool counts the rest free, and a job has no more
// runners than that; with one free, items run on the caller; with none, a job
// may have runners for a quarter of the processors. First back to back jobs,
// where workers that still poll from the last job find no seat beyond the
// count, then jobs after a pause, which wake sleeping workers; a worker that
// the system holds back may join a job late, but never beyond the count. So
// every job keeps to it; where a job may have workers, some job has one
// beside the caller.
TEST(ThreadPoolBusy, RunnersFollowTheFreeProcessors) {
  constexpr int32_t kThreads = 8, kItems = 3000, kJobs = 20;
  const std::vector<uint32_t> want = reference(kItems);
  SeamGuard seam(0);
  Pool pool(kThreads);
  ASSERT_TRUE(pool.ok());
  const int32_t cpus = played_processors(pool);
  const int32_t quarter = std::min(kThreads, (cpus + 3) / 4);
  struct Case {
    int32_t busy, runners;
  } cases[] = {{0, kThreads},   {cpus - 1, 1}, {-1, kThreads},        {cpus - 4, 4}, {cpus - 2, 2},
               {cpus, quarter}, {0, kThreads}, {cpus + 100, quarter}, {cpus - 1, 1}, {cpus - 4, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.busy << " of " << cpus << " busy");
    seam.set(c.busy);
    for (int32_t k = 0; k < 2; ++k) {  // the first reads the load, extra workers join it
      Job warm(kItems, kThreads);
      ASSERT_EQ(ZRKTHREAD_Run(pool.handle(), job_item, &warm, kItems), 0);
    }
    EXPECT_EQ(std::min(zrkthread_runners_read(pool.handle()), kThreads), c.runners);
    EXPECT_EQ(zrkthread_job_room(pool.handle()), c.runners);
    int32_t within = 0, on_caller = 0;
    for (int32_t round = 0; round < kJobs; ++round) {
      if (round >= kJobs / 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      Job job(kItems, kThreads);
      const int32_t status =
          round % 2 ? ZRKTHREAD_ParallelFor(pool.handle(), job_range, &job, kItems, 1 + round)
                    : ZRKTHREAD_Run(pool.handle(), job_item, &job, kItems);
      ASSERT_EQ(status, 0);
      ASSERT_EQ(job.bad.load(), 0) << "round " << round;
      ASSERT_TRUE(job.out == want) << "round " << round;
      if (job.runners() <= c.runners) ++within;
      if (job.all_on(pthread_self())) ++on_caller;
    }
    EXPECT_EQ(within, kJobs);
    if (c.runners == 1) {
      EXPECT_GE(on_caller, kJobs * 3 / 4);
    } else {
      EXPECT_LT(on_caller, kJobs) << "room for workers, and no worker ever ran an item";
    }
  }
}


// A load that rises while the workers of a job on an idle machine still poll:
// the next job, held to three runners, finds them all awake, and those beyond
// its seats stay out of it.
TEST(ThreadPoolBusy, PollingWorkersFindNoSeatBeyondTheRunners) {
  constexpr int32_t kThreads = 8, kItems = 400, kRounds = 50;
  SeamGuard seam(0);
  Pool pool(kThreads);
  ASSERT_TRUE(pool.ok());
  const int32_t cpus = played_processors(pool);
  int32_t most = 0;
  for (int32_t round = 0; round < kRounds; ++round) {
    seam.set(0);
    Job idle(kItems, kThreads);
    ASSERT_EQ(ZRKTHREAD_Run(pool.handle(), job_item, &idle, kItems), 0);
    seam.set(cpus - 3);
    Job busy(kItems, kThreads);
    ASSERT_EQ(ZRKTHREAD_Run(pool.handle(), job_item, &busy, kItems), 0);
    ASSERT_EQ(busy.bad.load(), 0);
    most = std::max(most, busy.runners());
  }
  EXPECT_LE(most, 3);
}

// Through the seam, changing its answer without a new setting, as a machine
// changes: a reading that shows all but two processors busy right after a
// quiet one keeps every runner; the same load for longer than two spans
// leaves the two; once it clears, the next reading (soon, while the load
// kept processors from the pool) gives every runner again.
TEST(ThreadPoolBusy, RunnersFollowTheSustainedLoad) {
  constexpr int32_t kThreads = 8, kItems = 64;
  SeamGuard seam(0);
  Pool pool(kThreads);
  ASSERT_TRUE(pool.ok());
  const int32_t cpus = played_processors(pool);
  const auto job = [&] {
    Job j(kItems, kThreads);
    ASSERT_EQ(ZRKTHREAD_Run(pool.handle(), job_item, &j, kItems), 0);
    ASSERT_EQ(j.bad.load(), 0);
  };
  using Clock = std::chrono::steady_clock;
  // The spike must come within the span after the quiet reading: a test
  // thread held back longer than that tries again.
  bool timely = false;
  for (int attempt = 0; attempt < 20 && !timely; ++attempt) {
    seam.set(0);
    job();
    const Clock::time_point quiet = Clock::now();
    EXPECT_EQ(zrkthread_runners_read(pool.handle()), cpus);
    g_busy = cpus - 2;
    std::this_thread::sleep_for(std::chrono::microseconds(2500));  // past the quiet reading
    job();
    timely = Clock::now() - quiet < std::chrono::microseconds(3500);
    if (timely) {
      EXPECT_EQ(zrkthread_runners_read(pool.handle()), cpus) << "a spike";
    }
  }
  EXPECT_TRUE(timely) << "every attempt held back";
  // Held for 20 ms.
  for (int k = 0; k < 20; ++k) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    job();
  }
  EXPECT_EQ(zrkthread_runners_read(pool.handle()), 2) << "a load that holds";
  EXPECT_EQ(zrkthread_job_room(pool.handle()), 2);
  g_busy = 0;
  std::this_thread::sleep_for(std::chrono::microseconds(700));
  job();
  EXPECT_EQ(zrkthread_runners_read(pool.handle()), cpus) << "a load that clears";
}

// The count of its own threads that each reading is given, as the seam saw
// it last.
std::atomic<int32_t> g_own{-1};
int32_t record_own(int32_t own) {
  g_own = own;
  return 0;
}

// Workers that a job wakes count as the pool's own at a reading, since the
// machine's count of runnable threads holds them, and only until they have
// run. After a pause in which every worker went to sleep, a job's reading,
// taken before it wakes anybody, counts the caller alone. A count of the
// woken that did not drain would go on counting sleepers as running, and
// read a quieter machine than there is.
TEST(ThreadPoolBusy, WokenWorkersCountAsThePoolsOwnUntilTheyRun) {
  constexpr int32_t kThreads = 8, kItems = 400, kRounds = 30;
  zrkthread_set_busy_reader(record_own);
  struct Restore {
    ~Restore() { zrkthread_set_busy_reader(nullptr); }
  } restore;
  Pool pool(kThreads);
  ASSERT_TRUE(pool.ok());
  played_processors(pool);
  std::vector<int32_t> own;
  for (int32_t round = 0; round < kRounds; ++round) {
    // Longer than the workers poll and than a reading is kept.
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    g_own = -1;
    Job job(kItems, kThreads);
    ASSERT_EQ(ZRKTHREAD_Run(pool.handle(), job_item, &job, kItems), 0);
    ASSERT_EQ(job.bad.load(), 0);
    ASSERT_GT(job.runners(), 0);
    own.push_back(g_own.load());
  }
  for (int32_t o : own) {
    EXPECT_GE(o, 1);
    EXPECT_LE(o, 1 + kThreads);
  }
  // A worker that the system holds back may still be awake at one reading;
  // not at every one of the last ten.
  EXPECT_EQ(*std::min_element(own.end() - 10, own.end()), 1);
}

// Jobs back to back, their runners alternating between two and four: the
// workers that serve them are the lowest indices (and the caller, on the
// last), not whichever slept longest, so the same threads serve job after
// job. A round that a paused test thread spaced out may wake any worker.
struct WorkerTally {
  std::atomic<int32_t> ran[64];
};
void tally_item(void* ctx, int32_t, int32_t w) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(2);
  while (std::chrono::steady_clock::now() < until) {
  }
  static_cast<WorkerTally*>(ctx)->ran[w & 63].fetch_add(1, std::memory_order_relaxed);
}

TEST(ThreadPoolBusy, BackToBackJobsRunOnTheLowestWorkers) {
  constexpr int32_t kThreads = 8, kItems = 200, kRounds = 100, kWarm = 10;
  SeamGuard seam(0);
  Pool pool(kThreads);
  ASSERT_TRUE(pool.ok());
  const int32_t cpus = played_processors(pool);
  int32_t strays = 0, joined = 0;
  for (int32_t round = 0; round < kRounds; ++round) {
    seam.set(cpus - 2);
    WorkerTally two{};
    ASSERT_EQ(ZRKTHREAD_Run(pool.handle(), tally_item, &two, kItems), 0);
    seam.set(cpus - 4);
    WorkerTally four{};
    ASSERT_EQ(ZRKTHREAD_Run(pool.handle(), tally_item, &four, kItems), 0);
    if (round < kWarm) continue;
    bool stray = false;
    for (int32_t w = 3; w < kThreads - 1; ++w) stray |= four.ran[w].load() > 0;
    strays += stray;
    joined += four.ran[1].load() > 0 || four.ran[2].load() > 0;
  }
  EXPECT_LE(strays, (kRounds - kWarm) / 10);
  // Woken workers do take part (on a busy machine the others may finish the
  // items first): the rounds measure which ones.
  EXPECT_GE(joined, (kRounds - kWarm) / 10);
}

// The room a caller may cut its work for follows the same reading as the
// jobs, between jobs too, and never waits for another caller's job.
TEST(ThreadPoolBusy, JobRoomFollowsTheFreeProcessors) {
  constexpr int32_t kThreads = 8;
  SeamGuard seam(0);
  Pool pool(kThreads);
  ASSERT_TRUE(pool.ok());
  const int32_t cpus = played_processors(pool);
  const int32_t all = cpus < kThreads ? cpus : kThreads;
  const int32_t quarter = std::min(all, (cpus + 3) / 4);
  struct Case {
    int32_t busy, room;
  } cases[] = {{0, all},        {cpus - 1, 1},         {-1, all},
               {cpus, quarter}, {cpus + 100, quarter}, {cpus - 2, 2 < all ? 2 : all},
               {0, all}};
  for (const Case& c : cases) {
    seam.set(c.busy);  // read again at the next call, with no job between
    EXPECT_EQ(zrkthread_job_room(pool.handle()), c.room) << c.busy << " of " << cpus << " busy";
  }
  EXPECT_EQ(zrkthread_job_room(nullptr), 1);

  // A job of another thread holds the pool: the last reading, at once.
  seam.set(cpus - 1);
  EXPECT_EQ(zrkthread_job_room(pool.handle()), 1);
  std::atomic<bool> started{false}, release{false};
  struct Hold {
    std::atomic<bool>* started;
    std::atomic<bool>* release;
  } hold{&started, &release};
  std::thread other([&] {
    ZRKTHREAD_Run(
        pool.handle(),
        [](void* ctx, int32_t, int32_t) {
          Hold* h = static_cast<Hold*>(ctx);
          h->started->store(true);
          while (!h->release->load()) std::this_thread::yield();
        },
        &hold, 1);
  });
  while (!started.load()) std::this_thread::yield();
  seam.set(0);
  EXPECT_EQ(zrkthread_job_room(pool.handle()), 1);
  release.store(true);
  other.join();
  EXPECT_EQ(zrkthread_job_room(pool.handle()), all);
}

// The real reading under spinning threads of this process: no more free
// processors than the spinners leave, runners for a quarter of the processors
// when they take every processor, and the same results throughout. (Whether one processor
// left means a job on the caller alone depends on what else the machine
// runs; the played load above shows it.)
TEST(ThreadPoolBusy, RealLoadLimitsTheRunners) {
  const int32_t p = std::min<int32_t>(std::max(ZRKTHREAD_GetProcessorCount(), 1), 64);
  // The busy threads of the machine are shared out over its processors.
  if (p != (int32_t)sysconf(_SC_NPROCESSORS_ONLN)) GTEST_SKIP() << "runs on part of the machine";
  constexpr int32_t kItems = 2000;
  const std::vector<uint32_t> want = reference(kItems);
  Pool pool(p);
  ASSERT_TRUE(pool.ok());
  for (int32_t spin : {0, p / 2, p}) {
    SCOPED_TRACE(::testing::Message() << spin << " spinning threads of " << p);
    Spinners load(spin);
    // Past the spans that still hold the last level's readings, so the
    // sustained load is this level's.
    std::this_thread::sleep_for(std::chrono::nanoseconds(2 * ZRKTHREAD_LOAD_SPAN_NS + 2000000));
    settle(pool);
    // Other programs may take the processors that the spinners leave.
    const int32_t runners = zrkthread_runners_read(pool.handle());
    EXPECT_GE(runners, 1);
    EXPECT_TRUE(runners <= std::max(p - spin, 1) || runners == (p + 3) / 4)
        << runners << " runners";
    for (int32_t round = 0; round < 10; ++round) {
      Job job(kItems, p);
      ASSERT_EQ(ZRKTHREAD_Run(pool.handle(), job_item, &job, kItems), 0);
      ASSERT_EQ(job.bad.load(), 0);
      ASSERT_TRUE(job.out == want);
    }
    if (spin == p) {
      EXPECT_EQ(zrkthread_job_room(pool.handle()), (p + 3) / 4);
    }
  }
}

namespace {

// Workers that the system wakes late: each arrival at a job sleeps a while.
std::atomic<int32_t> g_late_us{0};
void late_hook(int32_t) {
  if (const int32_t us = g_late_us.load())
    std::this_thread::sleep_for(std::chrono::microseconds(us));
}

}  // namespace

// Late workers with few free processors, with and without the caller among
// the runners: the job still ends, each item once, the same results.
TEST(ThreadPoolBusy, LateWorkersOnABusyMachine) {
  constexpr int32_t kThreads = 6, kItems = 500;
  const std::vector<uint32_t> want = reference(kItems);
  SeamGuard seam(0);
  g_late_us = 300;
  zrkthread_set_pass_hook(late_hook);
  for (bool caller_runs : {true, false}) {
    zrkthread_set_caller_runs(caller_runs);
    Pool pool(kThreads);
    ASSERT_TRUE(pool.ok());
    const int32_t cpus = played_processors(pool);
    for (int32_t free : {cpus, 3, 2, 1}) {
      SCOPED_TRACE(::testing::Message() << free << " free, caller runs " << caller_runs);
      seam.set(cpus - free);
      for (int32_t round = 0; round < 8; ++round) {
        const int32_t n = round % 2 ? kItems : 1 + round;
        Job job(n, kThreads);
        ASSERT_EQ(ZRKTHREAD_ParallelFor(pool.handle(), job_range, &job, n, 1 + round % 3), 0);
        ASSERT_EQ(job.bad.load(), 0);
        const std::vector<uint32_t> part(want.begin(), want.begin() + n);
        ASSERT_TRUE(job.out == part) << "round " << round;
      }
    }
  }
  zrkthread_set_caller_runs(true);
  zrkthread_set_pass_hook(nullptr);
  g_late_us = 0;
}
