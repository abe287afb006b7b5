/*
 * Holds the static settings and counters of the test algorithm and creates it through the real
 * factory with a temporarily installed creator.
 */
#include "src/Algorithms/tests/test_algorithm.h"

namespace tql_test {

int32_t TestAlgorithm::description = 106;
bool TestAlgorithm::takes_core_mask = true;
int32_t TestAlgorithm::init_status = 0;
std::atomic<int32_t> TestAlgorithm::model_changes{0};
std::atomic<int32_t> TestAlgorithm::runs{0};

std::unique_ptr<TestAlgorithm> make(int32_t device, int32_t threads, int32_t description,
                                    bool takes_mask) {
  // The constructor copies both statics into the object, so they must be set before the factory
  // call.
  TestAlgorithm::description = description;
  TestAlgorithm::takes_core_mask = takes_mask;
  TQL_SetAlgorithmCreatorForTest(kTestType, &make_test_algorithm);
  TQL_ALGORITHM_CREATE_PARAM p{};
  p.nThreadNum = threads;
  p.nDeviceType = device;
  CTQL_BaseAlgorithm* a = nullptr;
  const int32_t status = TQL_CreateAlgorithm(kTestType, device, p, &a);
  // Removed before the status is looked at, so a failed creation does not leave the creator
  // installed.
  TQL_SetAlgorithmCreatorForTest(kTestType, nullptr);
  if (status != 0) return nullptr;
  return std::unique_ptr<TestAlgorithm>(static_cast<TestAlgorithm*>(a));
}

}  // namespace tql_test
