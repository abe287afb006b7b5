// ReLU layer: rectifier with an optional negative slope, in place (each top
// shares the storage of the bottom of the same index).
#include <cstdint>

#include "support/zrk_memtab.h"
#include "zrkcnn/core/zrkcnn_internal.h"
#include "zrkcnn/cpu/zrkcnn_elementwise.h"
#include "zrkcnn/layers/inplace_map.h"
#include "zrkcnn/layers/layer_shell.h"
#include "zrkcnn/layers/zrkcnn_layers.h"

#if ZRK_WITH_CUDA
#include "zrkcnn/cuda/zrkcnn_gpu.h"
#endif

namespace {

constexpr uint64_t kRecordBytes = 128;

struct ReluModel {
  float negative_slope;
};

// Element count of a blob in 64 bits; 0 for a blob with a negative dimension.
uint64_t element_count(const ZRKCNN_BLOB* b) {
  if (b->n < 0 || b->c < 0 || b->h < 0 || b->w < 0) return 0;
  return (uint64_t)b->n * (uint64_t)b->c * (uint64_t)b->h * (uint64_t)b->w;
}

struct ReluShell : zrkcnn_shell::ModelTraits<ReluModel> {
  static constexpr uint64_t kBytes = kRecordBytes;
  static constexpr uint32_t kChecks = 0;
  static int32_t parse(const zrkcnn_shell::ModelArgs& a, ReluModel* m) {
    const int32_t s = zrkcnn_hyper_float(a.hyper, "negative_slope", &m->negative_slope);
    return s == 0 || s == 1 ? 0 : ZRKCNN_ERR_GRAPH;
  }
};

#if !ZRK_WITH_CUDA
// x > 0 ? x : slope * x over one top; false when the top has nothing to map.
bool top_map(const ReluModel* model, ZRKCNN_BLOB* top, ZRKCNN_CHANNEL_MAP* map) {
  if (top->data_type != ZRKCNN_DT_F32 || !top->host) return false;
  const uint64_t count = element_count(top);
  if (count == 0 || count > INT64_MAX) return false;
  *map = ZRKCNN_CHANNEL_MAP{};
  map->op = ZRKCNN_MAP_LEAKY;
  map->channels = 1;
  map->data = static_cast<float*>(top->host);
  map->a = &model->negative_slope;
  map->plane = (int64_t)count;
  map->count = (int64_t)count;
  return true;
}
#endif

// Any record will do: the forward reads the model from its first word.
using ReluInstanceShell = zrkcnn_shell::ModelRefTraits<zrkcnn_relu_reshape>;

}  // namespace

extern "C" {

ZRKCNN_SHAPE_COPY_SLOT(relu, ZRKCNN_ERR_GRAPH)
ZRKCNN_SHELL_SLOTS(relu, ReluShell,
                   ZRKCNN_INPLACE_LAYER_SHELL(ReluInstanceShell, ReluModel, top_map))

int32_t zrkcnn_relu_forward(void* instance_data, ZRKCNN_LAYER* layer) {
  if (!instance_data || !layer) return ZRKCNN_ERR_NULL;
  const ReluModel* model = *static_cast<ReluModel* const*>(instance_data);
  if (!model) return ZRKCNN_ERR_NULL;
#if ZRK_WITH_CUDA
  const float slope = model->negative_slope;
  // Only the first top on the device; the other tops stay as their bottoms are.
  if (layer->top_count < 1) return 0;
  ZRKCNN_BLOB* top = &layer->tops[0];
  const uint64_t count = element_count(top);
  if (count == 0) return 0;
  if (!top->device) return ZRKCNN_ERR_NULL;
  float* data = static_cast<float*>(top->device);
  if (slope != 0.0f) {  // NaN included
    return zrkcnn_gpu_relu_leaky(data, data, top->data_type, count, slope);
  }
  if (!layer->ctx) return ZRKCNN_ERR_NULL;
  return zrkcnn_inplace::cudnn_activation(layer->ctx, top, data, CUDNN_ACTIVATION_RELU);
#else
  return zrkcnn_inplace::run_tops<ReluModel, top_map>(model, layer);
#endif
}

}  // extern "C"
