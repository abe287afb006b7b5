// Sigmoid layer: logistic function on one top, in place.
#include <cmath>
#include <cstdint>

#include "support/zrk_memtab.h"
#include "support/thread/zrk_thread.h"
#include "zrkcnn/core/zrkcnn_internal.h"
#include "zrkcnn/cpu/zrkcnn_elementwise.h"
#include "zrkcnn/layers/inplace_map.h"
#include "zrkcnn/layers/layer_shell.h"
#include "zrkcnn/layers/zrkcnn_layers.h"

// activation_sigmoid_avx2.cpp
extern "C" void zrkcnn_sigmoid_f32_avx2(float* data, uint64_t count);

namespace {

constexpr uint64_t kRecordBytes = 128;

#if !ZRK_WITH_CUDA
// Elements per pool item, as the other element-wise layers split theirs.
constexpr uint64_t kItemElements = 16384;

// Read-only input shared by the pool items. It lives on the forward's stack and is complete before
// the split starts; items write only their own spans of data, so they need no lock.
struct SigmoidJob {
  float* data;
  uint64_t count;
  int32_t avx2;
};

// Elements [begin, end) on the job's road; each element's value does not
// depend on where a span starts.
void sigmoid_span(const SigmoidJob& j, uint64_t begin, uint64_t end) {
  float* data = j.data + begin;
  const uint64_t n = end - begin;
  // The vector routine finishes a length that is not a multiple of 8 with a scalar formula. Pool
  // spans start at multiples of 16384, itself a multiple of 8, so split and whole runs give that
  // formula the same elements.
  if (j.avx2) {
    zrkcnn_sigmoid_f32_avx2(data, n);
  } else {
    // The tanh form saturates cleanly at both ends: no overflow for large |x|.
    for (uint64_t i = 0; i < n; ++i) data[i] = 0.5f * std::tanh(0.5f * data[i]) + 0.5f;
  }
}

void sigmoid_items(void* ctx, int32_t first, int32_t count, int32_t /*worker*/) {
  const SigmoidJob& j = *static_cast<const SigmoidJob*>(ctx);
  const uint64_t begin = (uint64_t)first * kItemElements;
  // The last item is usually short: with 40000 elements, item 2 spans 32768 to 49152 and is cut
  // back to 40000.
  uint64_t end = (uint64_t)(first + count) * kItemElements;
  if (end > j.count) end = j.count;
  sigmoid_span(j, begin, end);
}
#endif

struct SigmoidShell : zrkcnn_shell::NoParamsTraits {
  static constexpr uint64_t kBytes = kRecordBytes;
  static constexpr uint32_t kChecks =
      zrkcnn_shell::kNeedHyper | zrkcnn_shell::kNeedDesc | zrkcnn_shell::kNeedPoolCursor;
};

using SigmoidInstanceShell =
    zrkcnn_shell::ModelRefTraits<zrkcnn_sigmoid_reshape,
                                 zrkcnn_shell::kNeedModelData | zrkcnn_shell::kNeedPoolCursor>;

}  // namespace

extern "C" {

int32_t zrkcnn_sigmoid_reshape(void* /*instance_data*/, ZRKCNN_LAYER* layer) {
  if (!layer) return ZRKCNN_ERR_NULL;
  if (layer->bottom_count != 1 || layer->top_count != 1) return ZRKCNN_ERR_VALUE;
  const ZRKCNN_BLOB* bottom = layer->bottoms[0];
  if (!bottom) return ZRKCNN_ERR_NULL;
  if (bottom->n <= 0 || bottom->c <= 0 || bottom->h <= 0 || bottom->w <= 0) {
    return ZRKCNN_ERR_VALUE;
  }
  // The whole descriptor is copied, data pointers included, so the top works directly on the
  // bottom's storage.
  layer->tops[0] = *bottom;
  return 0;
}

ZRKCNN_SHELL_SLOTS(sigmoid, SigmoidShell, SigmoidInstanceShell)

int32_t zrkcnn_sigmoid_forward(void* /*instance_data*/, ZRKCNN_LAYER* layer) {
  if (!layer) return ZRKCNN_ERR_NULL;
  if (layer->top_count < 1) return 0;
  ZRKCNN_BLOB* top = &layer->tops[0];
  // Tested before the casts below, where a negative dimension would turn into a huge unsigned
  // count.
  if (top->n <= 0 || top->c <= 0 || top->h <= 0 || top->w <= 0) return 0;
  const uint64_t count = (uint64_t)top->n * (uint64_t)top->c * (uint64_t)top->h * (uint64_t)top->w;
#if ZRK_WITH_CUDA
  if (!layer->ctx || !top->device) return ZRKCNN_ERR_NULL;
  (void)count;
  return zrkcnn_inplace::cudnn_activation(layer->ctx, top, top->device, CUDNN_ACTIVATION_SIGMOID);
#else
  // A top of another type, or one without host data, is left untouched and reported as success.
  if (top->data_type != ZRKCNN_DT_F32 || !top->host) return 0;
  SigmoidJob job = {static_cast<float*>(top->host), count,
                    layer->cpu && layer->cpu->avx2 == 1 ? 1 : 0};
  const uint64_t items = (count + kItemElements - 1) / kItemElements;
  // The item count must fit in 32 bits because the pool call takes it as int32_t.
  const int32_t threads = count * 8 >= (uint64_t)ZRKCNN_MAP_SPLIT_BYTES && items <= INT32_MAX
                              ? zrkcnn_layer_runners(layer)
                              : 1;
  if (threads > 1) {
    // Rounded up so that the chunks cover all items: 10 items on 4 threads give chunks of 3.
    const int32_t chunk = (int32_t)((items + threads - 1) / threads);
    // A nonzero result falls through to the single pass below. That relies on no item having run,
    // since the map is in place and a second pass would apply it twice.
    if (ZRKTHREAD_ParallelFor(layer->pool, sigmoid_items, &job, (int32_t)items, chunk) == 0) {
      return 0;
    }
  }
  sigmoid_span(job, 0, count);
  return 0;
#endif
}

}  // extern "C"
