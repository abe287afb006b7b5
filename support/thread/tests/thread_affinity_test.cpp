// Processor affinity of the calling thread and of each worker.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "support/thread/tests/pool_test_util.h"
#include "support/thread/zrk_thread.h"
#include "support/thread/zrk_thread_internal.h"
#include "support/zrk_status.h"

using zrk_thread_test::Pool;

namespace {

uint64_t low_bits(int32_t p) { return p >= 64 ? ~uint64_t(0) : (uint64_t(1) << p) - 1; }

uint64_t to_mask(const cpu_set_t& set) {
  uint64_t m = 0;
  for (int b = 0; b < 64; ++b)
    if (CPU_ISSET(b, &set)) m |= uint64_t(1) << b;
  return m;
}

uint64_t own_affinity() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (pthread_getaffinity_np(pthread_self(), sizeof(set), &set) != 0) return 0;
  return to_mask(set);
}

void pin_self(uint64_t mask) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int b = 0; b < 64; ++b)
    if (mask & (uint64_t(1) << b)) CPU_SET(b, &set);
  pthread_setaffinity_np(pthread_self(), sizeof(set), &set);
}

// One item per worker, each held until all have arrived, so every worker runs
// exactly one of them on its own thread.
struct Census {
  int32_t threads = 0;
  int32_t pin_bits = 0;  // > 0: worker w first pins itself to processor (w + 1) % pin_bits
  std::atomic<int32_t> arrived{0};
  std::atomic<int32_t> seen[64] = {};
  uint64_t affinity[64] = {};
};

void census_item(void* ctx, int32_t, int32_t worker) {
  Census* c = static_cast<Census*>(ctx);
  c->arrived.fetch_add(1);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (c->arrived.load() < c->threads && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  if (c->pin_bits > 0) pin_self(uint64_t(1) << ((worker + 1) % c->pin_bits));
  c->affinity[worker] = own_affinity();
  c->seen[worker].fetch_add(1);
}

std::vector<uint64_t> worker_affinities(const Pool& pool, int32_t pin_bits = 0) {
  // Every index on its own worker's thread, so that index w shows worker w.
  struct CallerOut {
    CallerOut() { zrkthread_set_caller_runs(false); }
    ~CallerOut() { zrkthread_set_caller_runs(true); }
  } caller_out;
  Census c;
  c.threads = pool.threads();
  c.pin_bits = pin_bits;
  EXPECT_EQ(ZRKTHREAD_Run(pool.handle(), census_item, &c, c.threads), 0);
  std::vector<uint64_t> out;
  for (int32_t w = 0; w < c.threads; ++w) {
    EXPECT_EQ(c.seen[w].load(), 1) << "worker " << w;
    out.push_back(c.affinity[w]);
  }
  return out;
}

// Each test leaves the calling thread's affinity as it found it.
class ThreadPoolAffinity : public ::testing::Test {
 protected:
  void SetUp() override {
    CPU_ZERO(&saved_);
    ASSERT_EQ(sched_getaffinity(0, sizeof(saved_), &saved_), 0);
    p_ = ZRKTHREAD_GetProcessorCount();
    // The expectations below name processors 0..P-1; they need a set that is exactly that.
    if (own_affinity() != low_bits(p_) || p_ > 64) GTEST_SKIP() << "affinity set is not 0..P-1";
  }
  void TearDown() override { sched_setaffinity(0, sizeof(saved_), &saved_); }

  // Workers pinned away from their defaults, so that a change or its absence shows.
  std::vector<uint64_t> scatter(const Pool& pool) {
    std::vector<uint64_t> a = worker_affinities(pool, p_);
    for (size_t w = 0; w < a.size(); ++w) EXPECT_EQ(a[w], uint64_t(1) << ((w + 1) % p_));
    return a;
  }

  cpu_set_t saved_;
  int32_t p_ = 0;
};

}  // namespace

TEST_F(ThreadPoolAffinity, MaskZeroPinsEverythingToAllWhateverTheMode) {
  Pool pool(5);
  ASSERT_TRUE(pool.ok());
  for (int32_t mode : {1, 2, 3, 0, -1}) {
    scatter(pool);
    EXPECT_EQ(ZRKTHREAD_SetAffinity(pool.handle(), 0, mode), 0) << mode;
    EXPECT_EQ(own_affinity(), low_bits(p_));
    for (uint64_t a : worker_affinities(pool)) EXPECT_EQ(a, low_bits(p_)) << mode;
  }
}

TEST_F(ThreadPoolAffinity, RoundRobinOverTheMaskBits) {
  if (p_ < 4) GTEST_SKIP() << "needs processors 1 and 3";
  Pool pool(3);
  ASSERT_TRUE(pool.ok());
  EXPECT_EQ(ZRKTHREAD_SetAffinity(pool.handle(), 0b1010, ZRKTHREAD_AFFINITY_ROUND_ROBIN), 0);
  EXPECT_EQ(own_affinity(), 0b1010u);
  EXPECT_EQ(worker_affinities(pool), (std::vector<uint64_t>{0b10, 0b1000, 0b10}));
}

TEST_F(ThreadPoolAffinity, RoundRobinWrapsWhenWorkersOutnumberBits) {
  if (p_ < 2 || p_ > 62) GTEST_SKIP() << "needs 2..62 processors";
  Pool pool(p_ + 2);
  ASSERT_TRUE(pool.ok());
  EXPECT_EQ(ZRKTHREAD_SetAffinity(pool.handle(), low_bits(p_), ZRKTHREAD_AFFINITY_ROUND_ROBIN), 0);
  std::vector<uint64_t> a = worker_affinities(pool);
  for (int32_t w = 0; w < pool.threads(); ++w) EXPECT_EQ(a[w], uint64_t(1) << (w % p_)) << w;
}

TEST_F(ThreadPoolAffinity, SharedMaskForCallerAndWorkers) {
  if (p_ < 3) GTEST_SKIP() << "needs processors 1 and 2";
  Pool pool(4);
  ASSERT_TRUE(pool.ok());
  scatter(pool);
  EXPECT_EQ(ZRKTHREAD_SetAffinity(pool.handle(), 0b110, ZRKTHREAD_AFFINITY_SHARED), 0);
  EXPECT_EQ(own_affinity(), 0b110u);
  for (uint64_t a : worker_affinities(pool)) EXPECT_EQ(a, 0b110u);
}

// Refused calls leave every thread where it was.
TEST_F(ThreadPoolAffinity, RefusedMasksAndModesChangeNothing) {
  Pool pool(4);
  ASSERT_TRUE(pool.ok());
  const std::vector<uint64_t> before = scatter(pool);
  struct Case {
    uint64_t mask;
    int32_t mode;
    int32_t want;
  };
  std::vector<Case> cases = {{1, 3, ZRK_ERR_KEY}, {1, 0, ZRK_ERR_KEY}, {1, -1, ZRK_ERR_KEY},
                             {low_bits(p_), 99, ZRK_ERR_KEY}};
  if (p_ < 64) {
    cases.push_back({uint64_t(1) << p_, 1, ZRK_ERR_AFFINITY});
    cases.push_back({(uint64_t(1) << p_) | 1, 2, ZRK_ERR_AFFINITY});
    cases.push_back({~uint64_t(0), 1, ZRK_ERR_AFFINITY});
    cases.push_back({uint64_t(1) << 63, 3, ZRK_ERR_AFFINITY});  // mask is checked first
  }
  for (const Case& c : cases) {
    EXPECT_EQ(ZRKTHREAD_SetAffinity(pool.handle(), c.mask, c.mode), c.want)
        << std::hex << c.mask << " mode " << c.mode;
    EXPECT_EQ(own_affinity(), low_bits(p_));
    EXPECT_EQ(worker_affinities(pool), before);
  }
  EXPECT_EQ(ZRKTHREAD_SetAffinity(nullptr, 1, 1), ZRK_ERR_NULL);
}
