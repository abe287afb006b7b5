// The table of built algorithms: one X line per type id with the creator
// that its folder defines.
#include "src/Algorithms/algorithm_factory.h"

#include <atomic>
#include <new>

// Several ids may share a creator, which receives the id and can tell them apart. An id in range
// without a line here keeps a null slot and is answered as unsupported.
#define TQL_BUILT_ALGORITHMS(X)                  \
  X(TQL_ALGORITHM_OCR, CreateZRKOCR)             \
  X(TQL_ALGORITHM_RETRIEVAL, CreateZRKRetrieval) \
  X(TQL_ALGORITHM_GALLERY, CreateZRKRetrieval)  \
  X(TQL_ALGORITHM_CLASSIFY, CreateZRKClassify)   \
  X(TQL_ALGORITHM_DETECT, CreateZRKDetect)       \
  X(TQL_ALGORITHM_INSTANCE_SEG, CreateZRKInstanceSeg) \
  X(TQL_ALGORITHM_SEGMENT, CreateZRKSegment)     \
  X(TQL_ALGORITHM_CHAR_DETECT, CreateZRKCharDetect) \
  X(TQL_ALGORITHM_CHAR_RECOG, CreateZRKCharDetect) \
  X(TQL_ALGORITHM_SEGMENT_V2, CreateZRKSegment)

#define TQL_DECLARE_CREATOR(type, creator) \
  CTQL_BaseAlgorithm* creator(int32_t algorithm_type, int32_t device_type);
// The list is expanded here for declarations and again in CreatorTable, so both stay in step.
// Declaring a shared creator twice is legal.
TQL_BUILT_ALGORITHMS(TQL_DECLARE_CREATOR)
#undef TQL_DECLARE_CREATOR

namespace {

constexpr int32_t kTypes = TQL_ALGORITHM_TYPE_LAST - TQL_ALGORITHM_TYPE_FIRST + 1;

struct CreatorTable {
  TQL_AlgorithmCreator entries[kTypes] = {};
  CreatorTable() {
#define TQL_FILL_CREATOR(type, creator) entries[(type) - TQL_ALGORITHM_TYPE_FIRST] = &creator;
    TQL_BUILT_ALGORITHMS(TQL_FILL_CREATOR)
#undef TQL_FILL_CREATOR
  }
};

const CreatorTable& built_table() {
  // Built on the first call; C++ makes concurrent first callers wait until it is filled.
  static const CreatorTable table;
  return table;
}

// Static storage starts as null, which means that the built table decides.
std::atomic<TQL_AlgorithmCreator> g_test_creators[kTypes];

}  // namespace

int32_t TQL_CreateAlgorithm(int32_t type, int32_t device_type,
                            const TQL_ALGORITHM_CREATE_PARAM& param, CTQL_BaseAlgorithm** out) {
  if (!out) return TQL_ALGO_E_ARG;
  if (type < TQL_ALGORITHM_TYPE_FIRST || type > TQL_ALGORITHM_TYPE_LAST)
    return TQL_ALGO_E_UNSUPPORTED;
  const int32_t slot = type - TQL_ALGORITHM_TYPE_FIRST;
  // Loaded once into a local, so the null test and the call see the same pointer even if a test
  // changes the slot in between. Type 10003 uses slot 2.
  TQL_AlgorithmCreator create = g_test_creators[slot].load();
  if (!create) create = built_table().entries[slot];
  if (!create) return TQL_ALGO_E_UNSUPPORTED;
  CTQL_BaseAlgorithm* algorithm = nullptr;
  try {
    // Exceptions other than bad_alloc go on to the caller.
    algorithm = create(type, device_type);
  } catch (const std::bad_alloc&) {
    algorithm = nullptr;
  }
  if (!algorithm) return TQL_ALGO_E_NOMEM;
  // The object is still owned here: a failed Init deletes it and leaves *out untouched.
  const int32_t status = algorithm->Init(param);
  if (status != TQL_ALGO_OK) {
    delete algorithm;
    return status;
  }
  *out = algorithm;
  return TQL_ALGO_OK;
}

void TQL_SetAlgorithmCreatorForTest(int32_t type, TQL_AlgorithmCreator creator) {
  if (type < TQL_ALGORITHM_TYPE_FIRST || type > TQL_ALGORITHM_TYPE_LAST) return;
  g_test_creators[type - TQL_ALGORITHM_TYPE_FIRST].store(creator);
}
