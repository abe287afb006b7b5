/*
 * Ranks the scores a net gives for one rectangle of an image and hands out the leading classes.
 * RunProcess checks the records, lets net_ prepare and run the rectangle, sorts class indices by
 * score and fills items_. The output record points into items_, so it holds only until the next
 * run refills that vector. A model change has to drop net_, which is bound to the model it was
 * made on.
 */
#include "src/Algorithms/classify/zrk_classify.h"

#include <string.h>

#include <algorithm>
#include <new>
#include <numeric>

#include "src/Algorithms/include/tql_algo_status.h"

namespace {

constexpr int32_t kMinSide = 16;

}  // namespace

CZRKClassify::CZRKClassify(int32_t type, int32_t device_type)
    : CTQL_BaseAlgorithm(type, device_type) {}

int32_t CZRKClassify::GetValueByString(const char*, int32_t, char*) {
  return TQL_ALGO_E_UNSUPPORTED;
}
int32_t CZRKClassify::SetValueByString(const char*, const char*) { return TQL_ALGO_E_UNSUPPORTED; }
int32_t CZRKClassify::SaveConfigData(char*, int32_t, int32_t*) { return TQL_ALGO_E_UNSUPPORTED; }
int32_t CZRKClassify::LoadConfigData(const char*, int32_t) { return TQL_ALGO_E_UNSUPPORTED; }

int32_t CZRKClassify::BuildModel(const std::vector<uint8_t>& bytes, int32_t /*model_type*/,
                                 std::unique_ptr<CTQL_AlgorithmModel>* model) {
  return zrk_cnn_build_model(DeviceContext(), bytes, model);
}

// The net recognises its model by address, and a new model may be placed where the old one was.
// Resetting here forces the next run to make a new net.
void CZRKClassify::OnModelChanged() { net_.Reset(); }

int32_t CZRKClassify::RunProcess(int32_t /*code*/, void* input, void* output) {
  const TQL_CLASSIFY_INPUT& in = *static_cast<const TQL_CLASSIFY_INPUT*>(input);
  TQL_CLASSIFY_OUTPUT* out = static_cast<TQL_CLASSIFY_OUTPUT*>(output);
  int32_t st = zrk_cnn_check_image(&in.image, kMinSide);
  if (st != 0) return st;
  const ZRK_RECT& r = in.rect;
  // The sums are 64-bit because a large x plus width could overflow 32 bits and slip under the
  // limit.
  if (r.x < 0 || r.y < 0 || r.width < 1 || r.height < 1 ||
      (int64_t)r.x + r.width > in.image.width || (int64_t)r.y + r.height > in.image.height) {
    return TQL_ALGO_ST_ROI;
  }
  const ZrkCnnModel* model = ModelAs<ZrkCnnModel>();
  // A missing context is reported by the net run, after the record checks.
  ZrkEngineDevice dev;
  zrk_engine_device(DeviceContext(), true, &dev);
  ZRKCNN_PROC_OUT po;
  st = net_.Run(model, ThreadCount(), WorkerPool(), dev, {ZRKCNN_OUTPUT_REQ{-1, 0}}, in.image, r,
                &po);
  if (st != 0) return st;
  const ZRKCNN_IO_BLOB& b = po.outputs[0];
  const int64_t classes = (int64_t)b.c * b.h * b.w;  // scores of the one image
  // At least one class is needed for order[0] below.
  if (classes < 1 || classes > ZRKCNN_LABEL_SLOTS) return TQL_ALGO_ST_PARAM;
  std::vector<int32_t> order((size_t)classes);
  std::iota(order.begin(), order.end(), 0);
  // Sorts indices, leaving the scores in place; equal scores keep the lower class index first.
  std::stable_sort(order.begin(), order.end(),
                   [&b](int32_t x, int32_t y) { return b.data[x] > b.data[y]; });
  const int64_t count = std::min<int64_t>(in.top_k, classes);
  try {
    // Value-initialised items also end the names: the copy below fills at most
    // TQL_CLASS_NAME_BYTES - 1 bytes, so a zero remains. One item is kept even for top_k 0.
    items_.assign((size_t)std::max<int64_t>(count, 1), TQL_CLASSIFY_ITEM{});
  } catch (const std::bad_alloc&) {
    return TQL_ALGO_E_NOMEM;
  }
  for (int64_t k = 0; k < count; ++k) {
    TQL_CLASSIFY_ITEM& item = items_[(size_t)k];
    item.class_index = order[(size_t)k];
    item.score = b.data[order[(size_t)k]];
    const std::string& name = model->Label(item.class_index);
    memcpy(item.class_name, name.data(), std::min<size_t>(name.size(), TQL_CLASS_NAME_BYTES - 1));
  }
  out->items = items_.data();
  out->count = (int32_t)count;
  // Read from the full ranking, so top_k does not change it; with one class order[1] does not
  // exist.
  out->confidence = classes == 1 ? 1.0f : b.data[order[0]] - b.data[order[1]];
  return 0;
}

// Gives null when memory runs out; the caller owns the object.
CTQL_BaseAlgorithm* CreateZRKClassify(int32_t algorithm_type, int32_t device_type) {
  return new (std::nothrow) CZRKClassify(algorithm_type, device_type);
}
