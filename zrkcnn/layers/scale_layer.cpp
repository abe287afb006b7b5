// Scale layer: per-channel factors (from the parameter data, or from a
// second bottom) and an optional per-channel bias, in place. The data is
// outer blocks of S channels of `inner` elements, with outer the product of
// the dimensions before `axis` and inner those from axis + num_axes on.

#include <cstdint>

#include "support/zrk_memtab.h"
#include "zrkcnn/core/zrkcnn_internal.h"
#include "zrkcnn/cpu/zrkcnn_elementwise.h"
#include "zrkcnn/layers/eltnorm_shared.h"
#include "zrkcnn/layers/inplace_map.h"
#include "zrkcnn/layers/layer_shell.h"
#include "zrkcnn/layers/zrkcnn_layers.h"

#if ZRK_WITH_CUDA
#include <cuda_runtime.h>

#include "zrkcnn/cuda/scale_gpu.h"
#include "zrkcnn/cuda/zrkcnn_gpu.h"
#endif

namespace {

using namespace zrkcnn_eltnorm;

struct ScaleModel {
  ZRKCNN_BLOB blob0;  // scale (one bottom) or bias (two bottoms)
  ZRKCNN_BLOB blob1;  // bias (one bottom)
  int32_t axis;
  int32_t num_axes;
  int32_t bias_term;
};
static_assert(sizeof(ScaleModel) <= kRecordBytes, "the model record fits its 128 bytes");

int32_t expected_blobs(const ZRKCNN_LAYER_DESC* desc, const ScaleModel* m) {
  const int32_t bias = m->bias_term == 1 ? 1 : 0;
  return desc->bottom_count == 1 ? 1 + bias : bias;
}

// An axis past the four dimensions, or a negative axis count, names blocks
// the forward cannot form.
int32_t parse(const char* hyper, const void* blobs, const ZRKCNN_LAYER_DESC* desc, ScaleModel* m,
              uint64_t* storage) {
  if (desc->bottom_count < 1 || desc->top_count != 1) return ZRKCNN_ERR_GRAPH;
  m->axis = 0;
  m->num_axes = 0;
  m->bias_term = 0;
  if (hyper) {
    const char* keys[3] = {"axis", "num_axes", "bias_term"};
    int32_t* fields[3] = {&m->axis, &m->num_axes, &m->bias_term};
    for (int i = 0; i < 3; ++i) {
      const int32_t s = zrkcnn_hyper_int(hyper, keys[i], fields[i]);
      if (s != 0 && s != 1) return ZRKCNN_ERR_GRAPH;
    }
  }
  if (m->axis < 0 || m->axis > 3 || m->num_axes < 0) return ZRKCNN_ERR_VALUE;
  const int32_t expected = expected_blobs(desc, m);
  *storage = 0;
  if (expected == 0) return 0;
  ZRKCNN_BLOB read[2] = {};
  if (zrkcnn_read_param_blobs(blobs, desc->blobs_size, read, expected, ZRKCNN_DT_F32, 0) != 0) {
    return ZRKCNN_ERR_VALUE;
  }
  m->blob0 = read[0];
  if (expected == 2) m->blob1 = read[1];
  for (int32_t i = 0; i < expected; ++i) {
    if (!add_blob_bytes(storage, &read[i])) return ZRKCNN_ERR_VALUE;
  }
  return 0;
}

struct Blocks {
  int32_t outer, S, inner;
  const ZRKCNN_BLOB* scale;
  const ZRKCNN_BLOB* bias;  // NULL without bias
};

int32_t blocks_of(const ScaleModel* m, const ZRKCNN_LAYER* layer, Blocks* out) {
  if (layer->bottom_count < 1 || layer->top_count != 1) return ZRKCNN_ERR_GRAPH;
  const ZRKCNN_BLOB* b = layer->bottoms[0];
  if (!b) return ZRKCNN_ERR_NULL;
  const bool two = layer->bottom_count >= 2;
  if (two && !layer->bottoms[1]) return ZRKCNN_ERR_NULL;
  const ZRKCNN_BLOB* scale = two ? layer->bottoms[1] : &m->blob0;
  const ZRKCNN_BLOB* bias = m->bias_term == 1 ? (two ? &m->blob0 : &m->blob1) : nullptr;
  uint64_t count = 0;
  if (!element_count(b, &count) || count > INT32_MAX) return ZRKCNN_ERR_VALUE;
  const int64_t d[4] = {b->n, b->c, b->h, b->w};
  int64_t outer = 1, inner = 1;
  for (int32_t i = 0; i < m->axis && i < 4; ++i) outer *= d[i];
  for (int64_t i = (int64_t)m->axis + m->num_axes; i < 4; ++i) inner *= d[i];
  const uint64_t S = count_or_zero(scale);
  // The blocks must cover the bottom exactly, and a bias every channel.
  if (S == 0 || S > INT32_MAX || (uint64_t)outer * S * (uint64_t)inner != count) {
    return ZRKCNN_ERR_VALUE;
  }
  if (bias && count_or_zero(bias) < S) return ZRKCNN_ERR_VALUE;
  if (two && scale->data_type != ZRKCNN_DT_F32) return ZRKCNN_ERR_VALUE;
  *out = Blocks{(int32_t)outer, (int32_t)S, (int32_t)inner, scale, bias};
  return 0;
}

struct ScaleShell : zrkcnn_shell::ModelTraits<ScaleModel> {
  static constexpr uint64_t kBytes = kRecordBytes;
  static int32_t parse(const zrkcnn_shell::ModelArgs& a, ScaleModel* m) {
    uint64_t storage = 0;
    return ::parse(a.hyper, a.blobs, a.desc, m, &storage);
  }
  static int32_t needs(const ScaleModel& m, const zrkcnn_shell::ModelArgs& a, ZRK_MEM_TAB* needs) {
    const ZRKCNN_BLOB list[2] = {m.blob0, m.blob1};
    zrkcnn_model_blobs_need(list, expected_blobs(a.desc, &m), needs);
    return 0;
  }
  static int32_t finish(ScaleModel* m, const zrkcnn_shell::ModelArgs& a, ZRKCNN_POOL* pools) {
    const int32_t expected = expected_blobs(a.desc, m);
    if (expected <= 0) return 0;
    ZRKCNN_BLOB loaded[2] = {m->blob0, m->blob1};
    const int32_t s = zrkcnn_load_model_blobs(pools, a.blobs, a.desc->blobs_size, loaded, expected);
    if (s != 0) return s;
    m->blob0 = loaded[0];
    if (expected == 2) m->blob1 = loaded[1];
    return 0;
  }
};

struct ScaleInstanceShell
    : zrkcnn_shell::ModelRefTraits<zrkcnn_scale_reshape, zrkcnn_shell::kNeedModelData> {
  static int32_t needs(const zrkcnn_shell::ModelRef& /*inst*/, ZRKCNN_LAYER* /*layer*/,
                       ZRK_MEM_TAB* needs) {
    zrkcnn_set_mem_need(&needs[1], 0, 128, 0, ZRK_MEM_HOST);
    zrkcnn_set_mem_need(&needs[2], 0, 128, 0, ZRK_MEM_DEVICE);
    return 0;
  }
};

// The forward's work: the channel map on the CPU road (1), nothing for an
// empty top (0), or a fault; `map` NULL runs it on the device road.
int32_t scale_work(void* instance_data, ZRKCNN_LAYER* layer, ZRKCNN_CHANNEL_MAP* map) {
  if (!instance_data || !layer) return ZRKCNN_ERR_NULL;
  const ScaleModel* m = *static_cast<ScaleModel* const*>(instance_data);
  if (!m) return ZRKCNN_ERR_NULL;
  int32_t s = zrkcnn_scale_reshape(instance_data, layer);
  if (s != 0) return s;
  Blocks k = {};
  s = blocks_of(m, layer, &k);
  if (s != 0) return s;
  ZRKCNN_BLOB* top = &layer->tops[0];
  if (top->data_type != ZRKCNN_DT_F32 || count_or_zero(top) == 0) return 0;
  float* x = static_cast<float*>(data_of(top));
  const float* scale = static_cast<const float*>(data_of(k.scale));
  const float* bias = k.bias ? static_cast<const float*>(data_of(k.bias)) : nullptr;
  if (!x || !scale || (k.bias && !bias)) return ZRKCNN_ERR_NULL;
#if ZRK_WITH_CUDA
  (void)map;
  s = zrkcnn_gpu_scale_channel_scale(scale, x, k.inner, k.S, k.outer);
  if (s == 0 && bias) s = zrkcnn_gpu_scale_channel_bias(bias, x, k.inner, k.S, k.outer);
  return s;
#else
  if (!map) return ZRKCNN_ERR_NULL;
  if (k.inner <= 0) return 0;
  // Block (o, c) of `inner` elements: scale[c] * x, then + bias[c]; a zero
  // factor writes zeros, as the BLAS scaling it replaces did.
  *map = ZRKCNN_CHANNEL_MAP{};
  map->op = bias ? ZRKCNN_MAP_SCALE_BIAS : ZRKCNN_MAP_SCALE;
  map->channels = k.S;
  map->data = x;
  map->a = scale;
  map->b = bias;
  map->plane = k.inner;
  map->count = (int64_t)k.outer * k.S * k.inner;
  return 1;
#endif
}

// The CPU build also hands the pass the forward's map.
using ScaleLayerShell = zrkcnn_shell::WithChannelMap<ScaleInstanceShell, scale_work>;

}  // namespace

extern "C" {

int32_t zrkcnn_scale_reshape(void* instance_data, ZRKCNN_LAYER* layer) {
  if (!layer || !layer->desc) return ZRKCNN_ERR_NULL;
  const ScaleModel* m = instance_data ? *static_cast<ScaleModel* const*>(instance_data)
                                      : static_cast<const ScaleModel*>(layer->desc->model_data);
  if (!m) return ZRKCNN_ERR_NULL;
  Blocks blocks = {};
  const int32_t s = blocks_of(m, layer, &blocks);
  if (s != 0) return s;
  layer->tops[0] = *layer->bottoms[0];
  return 0;
}

ZRKCNN_SHELL_SLOTS(scale, ScaleShell, ScaleLayerShell)

int32_t zrkcnn_scale_forward(void* instance_data, ZRKCNN_LAYER* layer) {
#if ZRK_WITH_CUDA
  return scale_work(instance_data, layer, nullptr);
#else
  ZRKCNN_CHANNEL_MAP map = {};
  const int32_t s = scale_work(instance_data, layer, &map);
  if (s == 1) zrkcnn_channel_map_run(&map, layer);
  return s < 0 ? s : 0;
#endif
}

}  // extern "C"
