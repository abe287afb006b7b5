#pragma once
// The retrieval tests on the algorithm objects themselves.
#include <memory>

#include "testkit/retrieval_test_records.h"
#include "src/Algorithms/retrieval/zrk_retrieval.h"
#include "testkit/retrieval_net.h"

namespace retrieval_test {

inline std::unique_ptr<CZRKRetrieval> make(int32_t type, int32_t threads = 1) {
  std::unique_ptr<CZRKRetrieval> r(new CZRKRetrieval(type, TQL_DEVICE_CPU));
  TQL_ALGORITHM_CREATE_PARAM create{};
  create.nThreadNum = threads;
  create.nDeviceType = TQL_DEVICE_CPU;
  if (r->Init(create) != 0) return nullptr;
  const zrk_test::Bytes model = zrk_test::retrieval_net_model();
  TQL_ALGORITHM_MODEL_PARAM mp{};
  mp.pModelData = model.data();
  mp.nModelSize = model.size();
  mp.nModelType = TQL_MODEL_RETRIEVAL;
  if (r->InitModel(&mp) != 0) return nullptr;
  return r;
}

inline Process road(CTQL_BaseAlgorithm* a) {
  return [a](int32_t code, void* in, void* out) { return a->Process(code, in, out); };
}

// A gallery editor and a matcher, each an object of its own.
struct Objects {
  std::unique_ptr<CZRKRetrieval> editor = make(TQL_ALGORITHM_GALLERY);
  std::unique_ptr<CZRKRetrieval> matcher = make(TQL_ALGORITHM_RETRIEVAL);
};

}  // namespace retrieval_test
