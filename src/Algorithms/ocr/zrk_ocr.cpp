/*
 * Connects the algorithm base class to the OCR line task. BuildModel turns model bytes into a
 * ZrkOcrModel, and RunProcess passes that model and the caller's records to the task. With
 * OCR_REG_COMPACT_TABLES defined, both also take an allocator from the device context.
 */
#include "src/Algorithms/ocr/zrk_ocr.h"

#include <new>

#ifdef OCR_REG_COMPACT_TABLES
#include "src/Algorithms/ocr/ocr_device.h"
#endif

namespace {

constexpr int32_t kProcessLine = 1;

}  // namespace

CZRKOCR::CZRKOCR(int32_t device_type) : CTQL_BaseAlgorithm(TQL_ALGORITHM_OCR, device_type) {}

int32_t CZRKOCR::BuildModel(const std::vector<uint8_t>& bytes, int32_t /*model_type*/,
                            std::unique_ptr<CTQL_AlgorithmModel>* model) {
  std::unique_ptr<ZrkOcrModel> m;
  const TQL_DeviceAllocator* device = nullptr;
#ifdef OCR_REG_COMPACT_TABLES
  CTQL_DeviceContext* holder = DeviceContext();
  // A missing device context fails the load here, while RunProcess carries on with a null one.
  if (!holder) return TQL_ALGO_E_NO_DEVICE;
  device = holder->Allocator();
#endif
  const int32_t st = ZrkOcrModel::Load(bytes, &m, device);
  if (st != 0) return st;
  *model = std::move(m);
  return 0;
}

// The task outlives individual models, so it is reset at each change.
void CZRKOCR::OnModelChanged() { task_.Reset(); }

int32_t CZRKOCR::RunProcess(int32_t code, void* input, void* output) {
  if (code != kProcessLine) return TQL_ALGO_E_UNSUPPORTED;
#ifdef OCR_REG_COMPACT_TABLES
  // The recogniser runs on the handle's context of the first engine. Without
  // one the record checks still come first, then the library's "no context".
  void* context = nullptr;
  const TQL_DeviceAllocator* device = nullptr;
  if (CTQL_DeviceContext* holder = DeviceContext()) {
    // A failed lookup counts as no context, whatever it left in the pointer; the allocator is
    // still passed on.
    if (holder->Context(zrk_ocr_gpu_context_kind(), &context) != 0) context = nullptr;
    device = holder->Allocator();
  }
  task_.SetDevice(context, device);
#endif
  return task_.Process(ModelAs<ZrkOcrModel>(), input, sizeof(TQL_OCR_PROCESS_INPUT), output,
                       sizeof(TQL_OCR_PROCESS_OUTPUT));
}

CTQL_BaseAlgorithm* CreateZRKOCR(int32_t /*algorithm_type*/, int32_t device_type) {
  return new (std::nothrow) CZRKOCR(device_type);
}
