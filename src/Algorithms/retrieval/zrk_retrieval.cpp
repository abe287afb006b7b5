/*
 * Connects the algorithm base class to the retrieval task. A loaded model is built through the
 * engine helper, and each run gathers threads, pool, device and parameters into fresh settings
 * before the object's type selects matching or editing. The task outlives single runs and is reset
 * when the model changes.
 */
#include "src/Algorithms/retrieval/zrk_retrieval.h"

#include <new>

namespace {

constexpr int32_t kProcessMatch = 1;
constexpr int32_t kProcessGallery = 3;
constexpr int32_t kRetrievalParams = 106;

}  // namespace

CZRKRetrieval::CZRKRetrieval(int32_t type, int32_t device_type)
    : CTQL_BaseAlgorithm(type, device_type) {}

int32_t CZRKRetrieval::BuildModel(const std::vector<uint8_t>& bytes, int32_t /*model_type*/,
                                  std::unique_ptr<CTQL_AlgorithmModel>* model) {
  return zrk_engine_build_model<ZrkRetrievalModel>(
      DeviceContext(),
      [&](const TQL_DeviceAllocator* memory, std::unique_ptr<ZrkRetrievalModel>* m) {
        return ZrkRetrievalModel::Load(bytes, m, memory);
      },
      model);
}

// The task keeps a net between runs, so it must be dropped before a run uses another model.
void CZRKRetrieval::OnModelChanged() { task_.Reset(); }

int32_t CZRKRetrieval::ParamDescriptionId() const {
  // Only the matcher has run parameters; 0 makes the editor answer parameter calls with
  // TQL_ALGO_E_NO_PARAMS.
  return Type() == TQL_ALGORITHM_RETRIEVAL ? kRetrievalParams : 0;
}

int32_t CZRKRetrieval::RunProcess(int32_t code, void* input, void* output) {
  ZrkRetrievalSettings s;
  s.threads = ThreadCount();
  s.pool = WorkerPool();
  // A missing context fails only the runs that need the net.
  zrk_engine_device(DeviceContext(), true, &s.device);
  const ZrkRetrievalModel* model = ModelAs<ZrkRetrievalModel>();
  if (Type() == TQL_ALGORITHM_RETRIEVAL) {
    if (code != kProcessMatch) return TQL_ALGO_E_UNSUPPORTED;
    if (CTQL_ParamList* p = Params()) {
      // The current setting doubles as the fallback, so the struct's defaults of 0.7 and 1 are
      // kept in one place.
      s.min_similarity = p->Float("MinSimilarity", s.min_similarity);
      s.top_num = p->Int("TopNum", s.top_num);
    }
    return task_.Match(model, s, input, sizeof(TQL_RETRIEVAL_INPUT), output,
                       sizeof(TQL_RETRIEVAL_OUTPUT));
  }
  if (code != kProcessGallery) return TQL_ALGO_E_UNSUPPORTED;
  return task_.Edit(model, s, input, sizeof(TQL_GALLERY_INPUT), output, sizeof(TQL_GALLERY_OUTPUT));
}

CTQL_BaseAlgorithm* CreateZRKRetrieval(int32_t algorithm_type, int32_t device_type) {
  return new (std::nothrow) CZRKRetrieval(algorithm_type, device_type);
}
