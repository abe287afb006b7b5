#include "src/Algorithms/ocr/zrk_ocr.h"

#include <new>

namespace {

constexpr int32_t kProcessLine = 1;

}  // namespace

CZRKOCR::CZRKOCR(int32_t device_type) : CTQL_BaseAlgorithm(TQL_ALGORITHM_OCR, device_type) {}

int32_t CZRKOCR::BuildModel(const std::vector<uint8_t>& bytes, int32_t /*model_type*/,
                            std::unique_ptr<CTQL_AlgorithmModel>* model) {
  std::unique_ptr<ZrkOcrModel> m;
  const int32_t st = ZrkOcrModel::Load(bytes, &m);
  if (st != 0) return st;
  *model = std::move(m);
  return 0;
}

void CZRKOCR::OnModelChanged() { task_.Reset(); }

int32_t CZRKOCR::RunProcess(int32_t code, void* input, void* output) {
  if (code != kProcessLine) return TQL_ALGO_E_UNSUPPORTED;
  return task_.Process(ModelAs<ZrkOcrModel>(), input, sizeof(TQL_OCR_PROCESS_INPUT), output,
                       sizeof(TQL_OCR_PROCESS_OUTPUT));
}

CTQL_BaseAlgorithm* CreateZRKOCR(int32_t /*algorithm_type*/, int32_t device_type) {
  return new (std::nothrow) CZRKOCR(device_type);
}
