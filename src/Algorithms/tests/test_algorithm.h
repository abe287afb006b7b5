#pragma once
// An algorithm that exists only in the test binary, made through the
// factory's seam: its model is the bytes after "GOOD", and a run reports the
// model and the affinity of every worker of its pool.
#include <pthread.h>
#include <sched.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "src/Algorithms/algorithm_factory.h"
#include "support/thread/zrk_thread_internal.h"

namespace tql_test {

struct TextModel : CTQL_AlgorithmModel {
  std::string text;
};

// Output record of a run.
struct RunReport {
  char model[32];
  int32_t threads;
  uint64_t worker_affinity[64];
  uint64_t caller_affinity;
};

inline uint64_t affinity_of(pthread_t thread) {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (pthread_getaffinity_np(thread, sizeof(set), &set) != 0) return 0;
  uint64_t m = 0;
  for (int b = 0; b < 64; ++b)
    if (CPU_ISSET(b, &set)) m |= uint64_t(1) << b;
  return m;
}

inline uint64_t own_affinity() { return affinity_of(pthread_self()); }

class TestAlgorithm : public CTQL_BaseAlgorithm {
 public:
  static int32_t description;   // parameter description of the next object
  static bool takes_core_mask;  // of the next object
  static int32_t init_status;   // Init answers this when not 0
  static std::atomic<int32_t> model_changes;
  static std::atomic<int32_t> runs;

  TestAlgorithm(int32_t type, int32_t device)
      : CTQL_BaseAlgorithm(type, device), description_(description), mask_(takes_core_mask) {}

  int32_t Init(const TQL_ALGORITHM_CREATE_PARAM& param) override {
    return init_status != 0 ? init_status : CTQL_BaseAlgorithm::Init(param);
  }
  using CTQL_BaseAlgorithm::Params;

 protected:
  int32_t BuildModel(const std::vector<uint8_t>& bytes, int32_t,
                     std::unique_ptr<CTQL_AlgorithmModel>* model) override {
    if (bytes.size() < 4 || memcmp(bytes.data(), "GOOD", 4) != 0) return 0x1000000F;
    auto m = std::make_unique<TextModel>();
    m->text.assign(bytes.begin() + 4, bytes.end());
    *model = std::move(m);
    return TQL_ALGO_OK;
  }
  void OnModelChanged() override { model_changes.fetch_add(1); }
  bool TakesCoreMask() const override { return mask_; }
  int32_t ParamDescriptionId() const override { return description_; }

  int32_t RunProcess(int32_t, void*, void* output) override {
    runs.fetch_add(1);
    RunReport* r = static_cast<RunReport*>(output);
    memset(r, 0, sizeof(*r));
    if (const TextModel* m = ModelAs<TextModel>())
      strncpy(r->model, m->text.c_str(), sizeof(r->model) - 1);
    r->caller_affinity = own_affinity();
    if (!WorkerPool()) return TQL_ALGO_OK;
    ZRKTHREAD_GetThreadNum(WorkerPool(), &r->threads);
    std::atomic<int32_t> ran{0};
    const int32_t st = ZRKTHREAD_Run(WorkerPool(), count_item, &ran, r->threads);
    // The pool may run a small job on fewer threads than it has, so each
    // worker's processors are read from its thread, not from the items.
    for (int32_t w = 0; w < r->threads; ++w)
      r->worker_affinity[w] = affinity_of(zrkthread_worker_thread(WorkerPool(), w));
    return st;
  }

 private:
  static void count_item(void* ctx, int32_t, int32_t) {
    static_cast<std::atomic<int32_t>*>(ctx)->fetch_add(1);
  }

  int32_t description_;
  bool mask_;
};

inline CTQL_BaseAlgorithm* make_test_algorithm(int32_t type, int32_t device) {
  return new TestAlgorithm(type, device);
}

// The seam's type: one that no folder builds.
constexpr int32_t kTestType = TQL_ALGORITHM_SEGMENT;

// Creates a test algorithm through the factory; null on failure.
std::unique_ptr<TestAlgorithm> make(int32_t device = TQL_DEVICE_CPU, int32_t threads = 0,
                                    int32_t description = 106, bool takes_mask = true);

}  // namespace tql_test
