// A scripted CPU back end: every type id is served by a plain algorithm that
// echoes its input. Each load of the library appends a line to the file named
// by ZRK_STUB_LOAD_LOG, so a test can count how often it was loaded.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "src/Algorithms/backend/tql_backend_exports.h"

namespace {

class EchoAlgorithm : public CTQL_BaseAlgorithm {
 public:
  explicit EchoAlgorithm(int32_t type) : CTQL_BaseAlgorithm(type, TQL_DEVICE_CPU) {}

 protected:
  int32_t BuildModel(const std::vector<uint8_t>&, int32_t,
                     std::unique_ptr<CTQL_AlgorithmModel>* model) override {
    model->reset(new CTQL_AlgorithmModel());
    return TQL_ALGO_OK;
  }
  // Output int32 = the type id plus the input int32.
  int32_t RunProcess(int32_t, void* input, void* output) override {
    int32_t v;
    memcpy(&v, input, sizeof(v));
    v += Type();
    memcpy(output, &v, sizeof(v));
    return TQL_ALGO_OK;
  }
  int32_t ParamDescriptionId() const override { return 106; }
};

int32_t create_stub(int32_t type, const TQL_ALGORITHM_CREATE_PARAM& param,
                    CTQL_BaseAlgorithm** out) {
  if (type < TQL_ALGORITHM_TYPE_FIRST || type > TQL_ALGORITHM_TYPE_LAST)
    return TQL_ALGO_E_UNSUPPORTED;
  EchoAlgorithm* a = new EchoAlgorithm(type);
  const int32_t status = a->Init(param);
  if (status != TQL_ALGO_OK) {
    delete a;
    return status;
  }
  *out = a;
  return TQL_ALGO_OK;
}

__attribute__((constructor)) void note_load() {
  const char* path = getenv("ZRK_STUB_LOAD_LOG");
  if (!path) return;
  if (FILE* f = fopen(path, "a")) {
    fputs("load\n", f);
    fclose(f);
  }
}

}  // namespace

TQL_DEFINE_BACKEND_EXPORTS(CPU, create_stub)
