// PReLU layer: rectifier with one learned slope per channel, in place.
// Element e of a top with planes of H*W elements takes slope (e / (H*W)) mod S,
// so every image of a batch gets the per-channel slopes and one shared slope
// (S = 1) covers every channel.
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

struct PreluModel {
  ZRKCNN_BLOB slopes;
};
static_assert(sizeof(PreluModel) <= kRecordBytes, "the model record fits its 128 bytes");

uint64_t element_count(const ZRKCNN_BLOB* b) {
  if (b->n < 0 || b->c < 0 || b->h < 0 || b->w < 0) return 0;
  return (uint64_t)b->n * (uint64_t)b->c * (uint64_t)b->h * (uint64_t)b->w;
}

bool desc_counts_fit(const ZRKCNN_LAYER_DESC* desc) {
  return desc->bottom_count >= 1 && desc->top_count == 1;
}

// Shape of the one slope blob; a section without slopes is refused as well,
// since no element could be given a slope.
int32_t read_slope_shape(const void* blobs, const ZRKCNN_LAYER_DESC* desc, ZRKCNN_BLOB* slope,
                         uint64_t* storage) {
  const int32_t s = zrkcnn_read_param_blobs(blobs, desc->blobs_size, slope, 1, ZRKCNN_DT_F32, 0);
  if (s != 0) return s;
  const uint64_t count = element_count(slope);
  if (count == 0) return ZRKCNN_ERR_VALUE;
  return zrk_round128(count * 4, storage) ? 0 : ZRKCNN_ERR_VALUE;
}

struct PreluShell : zrkcnn_shell::ModelTraits<PreluModel> {
  static constexpr uint64_t kBytes = kRecordBytes;
  static int32_t parse(const zrkcnn_shell::ModelArgs& a, PreluModel* m) {
    if (!desc_counts_fit(a.desc)) return ZRKCNN_ERR_LAYER_IO;
    uint64_t storage = 0;
    return read_slope_shape(a.blobs, a.desc, &m->slopes, &storage);
  }
  static int32_t needs(const PreluModel& m, const zrkcnn_shell::ModelArgs& /*a*/,
                       ZRK_MEM_TAB* needs) {
    zrkcnn_model_blobs_need(&m.slopes, 1, needs);
    return 0;
  }
  static int32_t finish(PreluModel* m, const zrkcnn_shell::ModelArgs& a, ZRKCNN_POOL* pools) {
    return zrkcnn_load_model_blobs(pools, a.blobs, a.desc->blobs_size, &m->slopes, 1);
  }
};

struct PreluInstanceShell : zrkcnn_shell::ModelRefTraits<zrkcnn_prelu_reshape> {
  static int32_t needs(const zrkcnn_shell::ModelRef& /*inst*/, ZRKCNN_LAYER* /*layer*/,
                       ZRK_MEM_TAB* needs) {
#if ZRK_WITH_CUDA
    zrkcnn_set_mem_need(&needs[2], 128, 128, 0, ZRK_MEM_DEVICE);
#else
    zrkcnn_set_mem_need(&needs[1], 128, 128, 0, ZRK_MEM_HOST);
#endif
    return 0;
  }
};

#if !ZRK_WITH_CUDA
// Plane p of one top takes slope p % S; false when the top has nothing to map.
bool top_map(const PreluModel* model, ZRKCNN_BLOB* top, ZRKCNN_CHANNEL_MAP* map) {
  const float* slopes = static_cast<const float*>(model->slopes.host);
  const uint64_t slope_count = element_count(&model->slopes);
  if (!slopes || slope_count == 0) return false;
  if (top->data_type != ZRKCNN_DT_F32 || !top->host) return false;
  const uint64_t count = element_count(top);
  const uint64_t plane = (uint64_t)top->h * (uint64_t)top->w;
  if (count == 0 || plane == 0 || count > INT64_MAX || slope_count > INT32_MAX) return false;
  *map = ZRKCNN_CHANNEL_MAP{};
  map->op = ZRKCNN_MAP_LEAKY;
  map->channels = (int32_t)slope_count;
  map->data = static_cast<float*>(top->host);
  map->a = slopes;
  map->plane = (int64_t)plane;
  map->count = (int64_t)count;
  return true;
}
#endif

}  // namespace

extern "C" {

ZRKCNN_SHAPE_COPY_SLOT(prelu, ZRKCNN_ERR_LAYER_IO)
ZRKCNN_SHELL_SLOTS(prelu, PreluShell,
                   ZRKCNN_INPLACE_LAYER_SHELL(PreluInstanceShell, PreluModel, top_map))

int32_t zrkcnn_prelu_forward(void* instance_data, ZRKCNN_LAYER* layer) {
  if (!instance_data || !layer) return ZRKCNN_ERR_NULL;
  const PreluModel* model = *static_cast<PreluModel* const*>(instance_data);
  if (!model) return ZRKCNN_ERR_NULL;
#if ZRK_WITH_CUDA
  const uint64_t slope_count = element_count(&model->slopes);
  // Only the first top on the device; the other tops stay as their bottoms are.
  if (layer->top_count < 1) return 0;
  ZRKCNN_BLOB* top = &layer->tops[0];
  const uint64_t count = element_count(top);
  if (count == 0) return 0;
  if (!top->device || !model->slopes.device) return ZRKCNN_ERR_NULL;
  float* data = static_cast<float*>(top->device);
  return zrkcnn_gpu_prelu(data, data, top->data_type, count,
                          static_cast<const float*>(model->slopes.device), slope_count,
                          (uint64_t)top->h * (uint64_t)top->w);
#else
  return zrkcnn_inplace::run_tops<PreluModel, top_map>(model, layer);
#endif
}

}  // extern "C"
