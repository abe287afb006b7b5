// What every algorithm object gets from the base: the model swap, the thread
// count, the core mask and the factory's answers.
#include <sched.h>
#include <stdint.h>

#include <gtest/gtest.h>

#include "src/Algorithms/tests/test_algorithm.h"
#include "support/thread/zrk_thread.h"

namespace {

using tql_test::RunReport;
using tql_test::TestAlgorithm;

// The record points into the caller's string, so bytes needs to live just until InitModel returns.
int32_t init_model(CTQL_BaseAlgorithm& a, const std::string& bytes) {
  TQL_ALGORITHM_MODEL_PARAM m{};
  m.pModelData = bytes.data();
  m.nModelSize = bytes.size();
  m.nModelType = TQL_MODEL_SEGMENT;
  return a.InitModel(&m);
}

// Without a status pointer the run is expected to succeed; callers that await a failure pass one
// and check it themselves.
RunReport run(CTQL_BaseAlgorithm& a, int32_t* status = nullptr) {
  RunReport r{};
  int32_t in = 0;
  const int32_t s = a.Process(2, &in, &r);
  if (status) *status = s;
  else EXPECT_EQ(s, 0);
  return r;
}

TEST(TqlAlgorithmFactory, AnswersUnsupportedOutsideTheTypes) {
  TQL_ALGORITHM_CREATE_PARAM p{};
  p.nDeviceType = TQL_DEVICE_CPU;
  for (int32_t type : {0, 10000, 10011, -10003, INT32_MIN, INT32_MAX}) {
    // A marker that is never dereferenced: finding it unchanged shows that a refused type leaves
    // the output alone.
    CTQL_BaseAlgorithm* out = reinterpret_cast<CTQL_BaseAlgorithm*>(0x1);
    EXPECT_EQ(TQL_CreateAlgorithm(type, TQL_DEVICE_CPU, p, &out), TQL_ALGO_E_UNSUPPORTED) << type;
    EXPECT_EQ(out, reinterpret_cast<CTQL_BaseAlgorithm*>(0x1));
  }
}

TEST(TqlAlgorithmFactory, PassesTheInitialisationStatusAndWritesNothingOnFailure) {
  // This status is static and shared by the test algorithms, so it is put back to 0 before the
  // creation that should succeed.
  TestAlgorithm::init_status = 0x10000019;
  TQL_SetAlgorithmCreatorForTest(tql_test::kTestType, &tql_test::make_test_algorithm);
  TQL_ALGORITHM_CREATE_PARAM p{};
  p.nDeviceType = TQL_DEVICE_CPU;
  CTQL_BaseAlgorithm* out = nullptr;
  EXPECT_EQ(TQL_CreateAlgorithm(tql_test::kTestType, TQL_DEVICE_CPU, p, &out), 0x10000019);
  EXPECT_EQ(out, nullptr);
  TestAlgorithm::init_status = 0;
  ASSERT_EQ(TQL_CreateAlgorithm(tql_test::kTestType, TQL_DEVICE_CPU, p, &out), 0);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->Type(), tql_test::kTestType);
  delete out;
  // Removes the test creator again, so later tests do not find it installed.
  TQL_SetAlgorithmCreatorForTest(tql_test::kTestType, nullptr);
}

TEST(TqlBaseAlgorithm, InitModelSwapsInANewModelAndKeepsTheOldOnFailure) {
  auto a = tql_test::make();
  ASSERT_TRUE(a);
  EXPECT_STREQ(run(*a).model, "");  // no model yet: the algorithm decides
  // The counter is shared by the whole program, so the checks below count from its value here.
  const int32_t changes = TestAlgorithm::model_changes.load();

  std::string first = "GOODfirst";
  ASSERT_EQ(init_model(*a, first), 0);
  first.assign(first.size(), 'x');  // the caller may reuse its buffer at once
  EXPECT_STREQ(run(*a).model, "first");

  // A refused model must leave the old one running and must not report a change: the counter stays
  // at one above the start.
  EXPECT_EQ(init_model(*a, "BADsecond"), 0x1000000F);
  EXPECT_STREQ(run(*a).model, "first");
  EXPECT_EQ(TestAlgorithm::model_changes.load(), changes + 1);

  ASSERT_EQ(init_model(*a, "GOODthird"), 0);
  EXPECT_STREQ(run(*a).model, "third");
  EXPECT_EQ(TestAlgorithm::model_changes.load(), changes + 2);

  uint8_t byte = 0;
  // The first record stays empty, with neither data nor size; the other two lack one of them.
  TQL_ALGORITHM_MODEL_PARAM bad[3] = {};
  bad[1].nModelSize = 1;       // no data
  bad[2].pModelData = &byte;   // no size
  EXPECT_EQ(a->InitModel(nullptr), TQL_ALGO_E_ARG);
  for (const auto& m : bad) EXPECT_EQ(a->InitModel(&m), TQL_ALGO_E_ARG);
  EXPECT_STREQ(run(*a).model, "third");
}

TEST(TqlBaseAlgorithm, ThreadCountIsReadAndAppliedThroughUpdateHandle) {
  auto a = tql_test::make(TQL_DEVICE_CPU, 0);
  ASSERT_TRUE(a);
  TQL_ALGORITHM_CREATE_PARAM r;
  // Filled with a pattern, so the values checked next must have been written by the call.
  memset(&r, 0x7f, sizeof(r));
  ASSERT_EQ(a->UpdateHandle(&r, false), 0);
  EXPECT_EQ(r.nThreadNum, 1);  // created with 0: one worker
  EXPECT_EQ(r.nDeviceType, TQL_DEVICE_CPU);
  EXPECT_EQ(run(*a).threads, 1);

  r.nThreadNum = 3;
  ASSERT_EQ(a->UpdateHandle(&r, true), 0);
  EXPECT_EQ(run(*a).threads, 3);
  // The accepted range is 1 to ZRKTHREAD_MAX_THREADS. Zero is refused here, although at creation
  // it stands for one worker.
  for (int32_t bad : {0, -1, ZRKTHREAD_MAX_THREADS + 1}) {
    r.nThreadNum = bad;
    EXPECT_EQ(a->UpdateHandle(&r, true), TQL_ALGO_E_RANGE) << bad;
  }
  // Read back to show that the refused counts left the 3 in place.
  TQL_ALGORITHM_CREATE_PARAM back{};
  ASSERT_EQ(a->UpdateHandle(&back, false), 0);
  EXPECT_EQ(back.nThreadNum, 3);
  EXPECT_EQ(run(*a).threads, 3);
  EXPECT_EQ(a->UpdateHandle(nullptr, false), TQL_ALGO_E_ARG);
}

TEST(TqlBaseAlgorithm, HandlesShareOnePoolPerThreadCount) {
  CTQL_ResourceManager& rm = CTQL_ResourceManager::Instance();
  // Other holders may exist already, so the test counts pools relative to this number.
  const int32_t before = rm.LivePools();
  {
    auto a = tql_test::make(TQL_DEVICE_CPU, 2);
    auto b = tql_test::make(TQL_DEVICE_CPU, 2);
    auto c = tql_test::make(TQL_DEVICE_CPU, 5);
    ASSERT_TRUE(a && b && c);
    // Three handles but two thread counts, 2 and 5, hence two more pools.
    EXPECT_EQ(rm.LivePools(), before + 2);
    EXPECT_EQ(rm.AcquirePool(2), rm.AcquirePool(2));
    TQL_ALGORITHM_CREATE_PARAM r{};
    r.nThreadNum = 2;
    ASSERT_EQ(c->UpdateHandle(&r, true), 0);  // the 5-worker pool has no holder left
    EXPECT_EQ(rm.LivePools(), before + 1);
    // Runs on two threads through the shared pool take turns.
    std::thread t([&] {
      for (int i = 0; i < 20; ++i) EXPECT_EQ(run(*a).threads, 2);
    });
    // Runs at the same time as the loop in the other thread, so both handles compete for the one
    // pool.
    for (int i = 0; i < 20; ++i) EXPECT_EQ(run(*b).threads, 2);
    t.join();
  }
  // The handles are gone at the end of the block, and the pools go with their last holder.
  EXPECT_EQ(rm.LivePools(), before);
  EXPECT_EQ(rm.AcquirePool(0), nullptr);
  EXPECT_EQ(rm.AcquirePool(ZRKTHREAD_MAX_THREADS + 1), nullptr);
}

TEST(TqlBaseAlgorithm, CoreMaskIsStoredAndConfinesTheWorkersOfLaterRuns) {
  const uint64_t all = tql_test::own_affinity();
  if (__builtin_popcountll(all) < 2) GTEST_SKIP() << "needs two processors";
  // Adding 1 to the complement gives the two's complement negative, which shares just the lowest
  // set bit with the original: for 1100 it is ...0100, and the AND leaves 0100.
  const uint64_t one = all & (~all + 1);  // the lowest processor this process may use
  auto a = tql_test::make(TQL_DEVICE_CPU, 3);
  ASSERT_TRUE(a);

  TQL_ALGORITHM_CORE_MASK m{};
  m.nCoreMask = one;
  ASSERT_EQ(a->Process(TQL_PROCESS_SET_CORE_MASK, &m, nullptr), 0);
  TQL_ALGORITHM_CORE_MASK back;
  // The pattern shows that the call clears the reserved bytes instead of leaving them as they
  // were.
  memset(&back, 0xee, sizeof(back));
  ASSERT_EQ(a->Process(TQL_PROCESS_GET_CORE_MASK, nullptr, &back), 0);
  EXPECT_EQ(back.nCoreMask, one);
  for (uint8_t byte : back.reserved) EXPECT_EQ(byte, 0);

  const int32_t runs = TestAlgorithm::runs.load();
  RunReport r = run(*a);
  EXPECT_EQ(TestAlgorithm::runs.load(), runs + 1);  // the settings themselves did not run
  ASSERT_EQ(r.threads, 3);
  for (int32_t w = 0; w < r.threads; ++w) EXPECT_EQ(r.worker_affinity[w], one) << w;
  EXPECT_EQ(r.caller_affinity, one);
  // The calling thread takes part in the run under the mask as well, so its own processor set has
  // to be restored afterwards.
  EXPECT_EQ(tql_test::own_affinity(), all);  // the caller gets its own set back

  m.nCoreMask = 0;  // no mask: every processor again
  ASSERT_EQ(a->Process(TQL_PROCESS_SET_CORE_MASK, &m, nullptr), 0);
  r = run(*a);
  // Masked with the starting set, because a worker may be allowed more processors than this thread
  // had.
  for (int32_t w = 0; w < r.threads; ++w) EXPECT_EQ(r.worker_affinity[w] & all, all) << w;

  // Storing such a mask succeeds; the run that tries to apply it reports the error. The check is
  // skipped where processor 63 really is available.
  m.nCoreMask = uint64_t(1) << 63;  // a processor that is not there
  if (!(all >> 63)) {
    ASSERT_EQ(a->Process(TQL_PROCESS_SET_CORE_MASK, &m, nullptr), 0);
    int32_t status = 0;
    run(*a, &status);
    EXPECT_EQ(status, TQL_ALGO_E_RANGE);
    EXPECT_EQ(tql_test::own_affinity(), all);
  }
}

TEST(TqlBaseAlgorithm, AlgorithmsWithoutTheMaskSettingTreatItAsARun) {
  // The last argument turns the mask setting off for this object.
  auto a = tql_test::make(TQL_DEVICE_CPU, 1, 106, false);
  ASSERT_TRUE(a);
  TQL_ALGORITHM_CORE_MASK m{};
  m.nCoreMask = 1;
  const int32_t runs = TestAlgorithm::runs.load();
  // Taken as an ordinary run, the call lacks one of its two records and is refused before the
  // algorithm is reached, as the run counter shows.
  EXPECT_EQ(a->Process(TQL_PROCESS_SET_CORE_MASK, &m, nullptr), TQL_ALGO_E_ARG);
  EXPECT_EQ(a->Process(TQL_PROCESS_GET_CORE_MASK, nullptr, &m), TQL_ALGO_E_ARG);
  EXPECT_EQ(TestAlgorithm::runs.load(), runs);
  RunReport r{};
  // With both records present the same code does reach the algorithm, and no mask is stored.
  EXPECT_EQ(a->Process(TQL_PROCESS_SET_CORE_MASK, &m, &r), 0);
  EXPECT_EQ(TestAlgorithm::runs.load(), runs + 1);
  EXPECT_EQ(a->CoreMask(), 0u);
}

TEST(TqlBaseAlgorithm, GpuAlgorithmsKeepNoThreadSettings) {
  auto a = tql_test::make(TQL_DEVICE_GPU, 4);
  ASSERT_TRUE(a);
  TQL_ALGORITHM_CREATE_PARAM r;
  memset(&r, 0x5c, sizeof(r));
  // A copy of the pattern, compared whole to show that reading the settings writes nothing for a
  // GPU object.
  const TQL_ALGORITHM_CREATE_PARAM untouched = r;
  ASSERT_EQ(a->UpdateHandle(&r, false), 0);
  EXPECT_EQ(memcmp(&r, &untouched, sizeof(r)), 0);
  // A CPU handle would answer this with TQL_ALGO_E_RANGE; here the value is ignored and the call
  // succeeds.
  r.nThreadNum = -5;
  EXPECT_EQ(a->UpdateHandle(&r, true), 0);
  TQL_ALGORITHM_CORE_MASK m{};
  m.nCoreMask = 1;
  EXPECT_EQ(a->Process(TQL_PROCESS_SET_CORE_MASK, &m, nullptr), 0);
  EXPECT_EQ(a->CoreMask(), 0u);
  EXPECT_EQ(run(*a).threads, 0);  // no CPU workers
}

}  // namespace
