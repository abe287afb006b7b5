// Retrieval end to end: the dispatcher, the CPU back end it loads and the
// second engine running the test kit's retrieval net.
#include <gtest/gtest.h>

#include <thread>

#include "dispatcher/tql_algorithm.h"
#include "src/Algorithms/include/tql_algo_status.h"
#include "testkit/retrieval_test_records.h"
#include "testkit/retrieval_net.h"

namespace {

using namespace retrieval_test;

// Creates a handle and loads the test model into it. EXPECT records a failure but lets the
// constructor run on, so a test has to check h before using it. The model bytes are a local and
// are gone once the constructor returns.
struct Handle {
  TQL_ALGORITHM_HANDLE h = nullptr;
  Handle(int32_t type, int32_t threads) {
    TQL_ALGORITHM_CREATE_PARAM create{};
    create.nDeviceType = TQL_DEVICE_CPU;
    create.nThreadNum = threads;
    EXPECT_EQ(TQL_Algorithm_CreateHandle(&h, type, &create), 0);
    const zrk_test::Bytes model = zrk_test::retrieval_net_model();
    TQL_ALGORITHM_MODEL_PARAM mp{};
    mp.pModelData = model.data();
    mp.nModelSize = model.size();
    mp.nModelType = TQL_MODEL_RETRIEVAL;
    EXPECT_EQ(TQL_Algorithm_InitModel(h, &mp), 0);
  }
  ~Handle() { TQL_Algorithm_DestroyHandle(h); }
  // The closure captures the handle value, not this, and does not own it. The Handle must
  // therefore outlive every Gallery or Match that calls through the closure.
  Process road() {
    TQL_ALGORITHM_HANDLE handle = h;
    return [handle](int32_t code, void* in, void* out) {
      return TQL_Algorithm_Process(handle, code, in, out);
    };
  }
};

TEST(RetrievalEndToEnd, RegisteredImageMatchesAndTheLimitsHold) {
  Handle editor(TQL_ALGORITHM_GALLERY, 2), matcher(TQL_ALGORITHM_RETRIEVAL, 2);
  ASSERT_NE(editor.h, nullptr);
  ASSERT_NE(matcher.h, nullptr);
  Gallery g{editor.road()};
  Match m{matcher.road()};
  Image a = noise(100, 64, 48), b = noise(101, 30, 70, ZRK_IMG_MONO8);
  // b goes in first and a second, so the match on a below must report sample_index 1, counted from
  // 0.
  ASSERT_EQ(g.add("alpha", {&b, &a}), 0);
  ASSERT_EQ(g.add("beta", {&b}), 0);
  ASSERT_EQ(TQL_Algorithm_SetValueByString(matcher.h, "TopNum", "2"), 0);

  ASSERT_EQ(m.run(a, g.block, g.size), 0);
  ASSERT_GE(m.out.match_count, 1);
  EXPECT_NEAR(m.out.match[0].similarity, 1.0f, 1e-5f);
  EXPECT_EQ(m.out.match[0].sample_index, 1);
  EXPECT_STREQ(m.out.match[0].label, "alpha");

  // The 11th sample of a class and the 201st class are refused, the gallery kept.
  std::vector<Image*> nine(9, &a);
  // beta already holds one sample, so nine more bring it to exactly 10 and the next add is the
  // 11th.
  ASSERT_EQ(g.add("beta", nine), 0);
  const uint8_t* kept = g.block;
  EXPECT_EQ(g.add("beta", {&a}), TQL_ALGO_ST_LIMIT);
  EXPECT_EQ(g.block, kept);
  // alpha and beta plus c2 to c199 (198 classes) make 200.
  for (int c = 2; c < 200; ++c) ASSERT_EQ(g.add("c" + std::to_string(c), {&b}), 0) << c;
  EXPECT_EQ(g.add("c200", {&b}), TQL_ALGO_ST_LIMIT);
  // Positions count from 0 and new classes go to the end, so 199 is c199.
  ASSERT_EQ(g.query("", 199), 0);
  EXPECT_EQ(g.out.class_count, 200);
  EXPECT_STREQ(g.out.label, "c199");

  // Matches from two threads on two handles agree.
  Handle other(TQL_ALGORITHM_RETRIEVAL, 1);
  // matcher was created with 2 threads and this handle with 1, so the exact similarity comparison
  // below also requires the thread count not to change the result.
  Match m2{other.road()};
  int32_t st1 = -1, st2 = -1;
  std::thread t1([&] { st1 = m.run(a, g.block, g.size); });
  std::thread t2([&] { st2 = m2.run(a, g.block, g.size); });
  t1.join();
  t2.join();
  ASSERT_EQ(st1, 0);
  ASSERT_EQ(st2, 0);
  EXPECT_STREQ(m2.out.match[0].label, "alpha");
  EXPECT_EQ(m2.out.match[0].similarity, m.out.match[0].similarity);
}

}  // namespace
