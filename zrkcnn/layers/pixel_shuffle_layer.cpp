// PixelShuffle: depth to space (mode 0) or space to depth (mode 1) of one
// image through a six-axis transposition. The bottom is seen as six axes
// (mode 0: 1, C/f², f, f, H, W; mode 1: 1, C, H/f, f, W/f, f) and permuted by
// a fixed order. The CPU build gathers through a table of source indices,
// rebuilt whenever the bottom's shape changes; the GPU build runs the
// transposition kernel. Bottoms with n > 1 are refused: the top holds one
// image.
#include <cstdint>

#include "support/zrk_memtab.h"
#include "zrkcnn/core/zrkcnn_internal.h"
#include "zrkcnn/layers/layer_shell.h"
#include "zrkcnn/layers/zrkcnn_layers.h"

#if ZRK_WITH_CUDA
#include <cuda_runtime.h>

#include "zrkcnn/cuda/spatial_gpu.h"
#include "zrkcnn/cuda/zrkcnn_gpu.h"
#endif

namespace {

constexpr uint64_t kRecordBytes = 128;
constexpr int32_t kAxes = 6;

struct ShuffleModel {
  int32_t mode;    // 0 depth to space, 1 space to depth
  int32_t factor;
  int32_t order[kAxes];
  void* device_order;  // GPU build: device copy of order
};
static_assert(sizeof(ShuffleModel) <= kRecordBytes, "the model record fits its 128 bytes");

struct ShuffleInstance {
  const ShuffleModel* model;
  int32_t view[kAxes];   // the bottom as six axes, from the latest reshape
  int32_t bottom_dims[4];
  int32_t* table;        // CPU build: source index of every top element
  int64_t table_capacity;
  void* device_steps[2];  // GPU build: output steps, input steps
};
static_assert(sizeof(ShuffleInstance) <= kRecordBytes, "the instance record fits its 128 bytes");

constexpr int32_t kDepthToSpace[kAxes] = {0, 1, 4, 2, 5, 3};
constexpr int32_t kSpaceToDepth[kAxes] = {0, 1, 3, 5, 2, 4};

bool byte_size(uint64_t count, uint64_t element, uint64_t* rounded) {
  uint64_t bytes = 0;
  return zrk_mul_u64(count, element, &bytes) && zrk_round128(bytes, rounded);
}

bool top_bytes_rounded(const ZRKCNN_BLOB* top, uint64_t* out) {
  if (top->n < 0 || top->c < 0 || top->h < 0 || top->w < 0) return false;
  uint64_t count = (uint64_t)top->n;
  return zrk_mul_u64(count, (uint64_t)top->c, &count) &&
         zrk_mul_u64(count, (uint64_t)top->h, &count) &&
         zrk_mul_u64(count, (uint64_t)top->w, &count) && count <= (uint64_t)INT32_MAX &&
         byte_size(count, (uint64_t)zrkcnn_element_size(top->data_type), out);
}

int32_t parse(const char* hyper, const ZRKCNN_LAYER_DESC* desc, ShuffleModel* m) {
  if (desc->bottom_count < 1) return ZRKCNN_ERR_GRAPH;
  int32_t s = zrkcnn_hyper_int(hyper, "mode", &m->mode);
  if (s == 0) s = zrkcnn_hyper_int(hyper, "factor", &m->factor);
  if (s == 1) return ZRKCNN_ERR_NULL;
  if (s != 0) return s;
  // A factor below 1 leaves nothing to divide the shape by.
  if (m->factor < 1) return ZRKCNN_ERR_VALUE;
  const int32_t* order = m->mode == 0 ? kDepthToSpace : m->mode == 1 ? kSpaceToDepth : nullptr;
  for (int32_t i = 0; i < kAxes; ++i) m->order[i] = order ? order[i] : i;
  return 0;
}

int32_t shape_rule(ShuffleInstance* inst, ZRKCNN_LAYER* layer) {
  if (!inst || !layer || !inst->model) return ZRKCNN_ERR_NULL;
  const ShuffleModel& m = *inst->model;
  if (layer->bottom_count != 1 || layer->top_count != 1 || !layer->bottoms[0]) {
    return ZRKCNN_ERR_VALUE;
  }
  const ZRKCNN_BLOB* b = layer->bottoms[0];
  if (b->ndim != 4 || b->n != 1 || b->c < 1 || b->h < 1 || b->w < 1) return ZRKCNN_ERR_VALUE;
  if (m.factor < 1) return ZRKCNN_ERR_VALUE;
  const int64_t f = m.factor, f2 = f * f;
  int64_t c, h, w;
  int64_t view[kAxes];
  if (m.mode == 0) {
    if (b->c % f2 != 0) return ZRKCNN_ERR_VALUE;
    c = b->c / f2;
    h = b->h * f;
    w = b->w * f;
    const int64_t v[kAxes] = {1, c, f, f, b->h, b->w};
    for (int32_t i = 0; i < kAxes; ++i) view[i] = v[i];
  } else if (m.mode == 1) {
    if (b->h % f != 0 || b->w % f != 0) return ZRKCNN_ERR_VALUE;
    c = b->c * f2;
    h = b->h / f;
    w = b->w / f;
    const int64_t v[kAxes] = {1, b->c, b->h / f, f, b->w / f, f};
    for (int32_t i = 0; i < kAxes; ++i) view[i] = v[i];
  } else {
    return ZRKCNN_ERR_VALUE;
  }
  if (c > INT32_MAX || h > INT32_MAX || w > INT32_MAX) return ZRKCNN_ERR_VALUE;
  ZRKCNN_BLOB* t = &layer->tops[0];
  t->ndim = 4;
  t->n = 1;
  t->c = (int32_t)c;
  t->h = (int32_t)h;
  t->w = (int32_t)w;
  t->data_type = b->data_type;
  uint64_t bytes = 0;
  if (!top_bytes_rounded(t, &bytes)) return ZRKCNN_ERR_VALUE;
  for (int32_t i = 0; i < kAxes; ++i) inst->view[i] = (int32_t)view[i];
  inst->bottom_dims[0] = b->n;
  inst->bottom_dims[1] = b->c;
  inst->bottom_dims[2] = b->h;
  inst->bottom_dims[3] = b->w;
  return 0;
}

// Input steps of the view and output steps of the permuted view.
void steps_of(const ShuffleInstance& g, int32_t in_steps[kAxes], int32_t out_steps[kAxes]) {
  int64_t in = 1, out = 1;
  for (int32_t i = kAxes - 1; i >= 0; --i) {
    in_steps[i] = (int32_t)in;
    out_steps[i] = (int32_t)out;
    in *= g.view[i];
    out *= g.view[g.model->order[i]];
  }
}

int64_t element_count(const ShuffleInstance& g) {
  int64_t count = 1;
  for (int32_t i = 0; i < kAxes; ++i) count *= g.view[i];
  return count;
}

int32_t check_order(const ShuffleModel& m) {
  bool seen[kAxes] = {};
  for (int32_t i = 0; i < kAxes; ++i) {
    if (m.order[i] < 0 || m.order[i] >= kAxes || seen[m.order[i]]) return ZRKCNN_ERR_VALUE;
    seen[m.order[i]] = true;
  }
  return 0;
}

#if !ZRK_WITH_CUDA
int32_t fill_table(ShuffleInstance* g) {
  const int64_t count = element_count(*g);
  if (count > g->table_capacity || (!g->table && count > 0)) return ZRKCNN_ERR_VALUE;
  int32_t in_steps[kAxes], out_steps[kAxes];
  steps_of(*g, in_steps, out_steps);
  for (int64_t k = 0; k < count; ++k) {
    int64_t rest = k, from = 0;
    for (int32_t j = 0; j < kAxes; ++j) {
      from += (rest / out_steps[j]) * in_steps[g->model->order[j]];
      rest %= out_steps[j];
    }
    g->table[k] = (int32_t)from;
  }
  return 0;
}

bool same_bottom(const ShuffleInstance& g, const ZRKCNN_BLOB* b) {
  return b->n == g.bottom_dims[0] && b->c == g.bottom_dims[1] && b->h == g.bottom_dims[2] &&
         b->w == g.bottom_dims[3];
}
#endif

struct ShuffleShell : zrkcnn_shell::ModelTraits<ShuffleModel> {
  static constexpr uint64_t kBytes = kRecordBytes;
  static int32_t parse(const zrkcnn_shell::ModelArgs& a, ShuffleModel* m) {
    return ::parse(a.hyper, a.desc, m);
  }
#if ZRK_WITH_CUDA
  // The gather order in a device block.
  static int32_t needs(const ShuffleModel& /*m*/, const zrkcnn_shell::ModelArgs& /*a*/,
                       ZRK_MEM_TAB* needs) {
    zrkcnn_set_mem_need(&needs[2], kRecordBytes, 128, 1, ZRK_MEM_DEVICE);
    return 0;
  }
  static int32_t finish(ShuffleModel* m, const zrkcnn_shell::ModelArgs& /*a*/,
                        ZRKCNN_POOL* pools) {
    m->device_order = zrkcnn_pool_alloc(&pools[2], kRecordBytes, 128, 0);
    if (!m->device_order) return ZRKCNN_ERR_POOL;
    const cudaError_t err =
        cudaMemcpy(m->device_order, m->order, sizeof m->order, cudaMemcpyHostToDevice);
    return err == cudaSuccess ? 0 : zrkcnn_cuda_status_to_code((int32_t)err);
  }
#endif
};

}  // namespace

extern "C" {

ZRKCNN_MODEL_SLOTS(pixel_shuffle, ShuffleShell)

int32_t zrkcnn_pixel_shuffle_reshape(void* instance_data, ZRKCNN_LAYER* layer) {
  if (!instance_data || !layer) return ZRKCNN_ERR_NULL;
  ShuffleInstance* g = static_cast<ShuffleInstance*>(instance_data);
#if ZRK_WITH_CUDA
  return shape_rule(g, layer);
#else
  const bool changed = !layer->bottoms[0] || !same_bottom(*g, layer->bottoms[0]);
  int32_t s = shape_rule(g, layer);
  if (s != 0 || !changed) return s;
  s = fill_table(g);
  if (s != 0) g->bottom_dims[0] = -1;  // the forward refuses a stale table
  return s;
#endif
}

int32_t zrkcnn_pixel_shuffle_layer_mem_size(ZRKCNN_LAYER* layer, ZRK_MEM_TAB* needs) {
  if (!layer || !needs || !layer->desc) return ZRKCNN_ERR_NULL;
  ShuffleInstance scratch = {};
  scratch.model = static_cast<const ShuffleModel*>(layer->desc->model_data);
  const int32_t s = shape_rule(&scratch, layer);
  if (s != 0) return s;
  uint64_t top = 0;
  if (!top_bytes_rounded(&layer->tops[0], &top)) return ZRKCNN_ERR_VALUE;
#if ZRK_WITH_CUDA
  if (!zrk_add_u64(top, 2 * kRecordBytes, &top)) return ZRKCNN_ERR_VALUE;
  zrkcnn_set_mem_need(&needs[0], kRecordBytes, 128, 1, ZRK_MEM_HOST);
  zrkcnn_set_mem_need(&needs[2], top, 128, 1, ZRK_MEM_DEVICE);
#else
  uint64_t table = 0, host = 0;
  if (!byte_size((uint64_t)element_count(scratch), sizeof(int32_t), &table) ||
      !zrk_add_u64(kRecordBytes, table, &host)) {
    return ZRKCNN_ERR_VALUE;
  }
  zrkcnn_set_mem_need(&needs[0], host, 128, 1, ZRK_MEM_HOST);
  zrkcnn_set_mem_need(&needs[1], top, 128, 1, ZRK_MEM_HOST);
#endif
  return 0;
}

int32_t zrkcnn_pixel_shuffle_layer_create(ZRKCNN_LAYER* layer, ZRKCNN_POOL* pools,
                                          void** instance_data) {
  if (!layer || !pools || !instance_data || !layer->desc) return ZRKCNN_ERR_NULL;
  ShuffleInstance* g =
      static_cast<ShuffleInstance*>(zrkcnn_pool_alloc(&pools[0], kRecordBytes, 128, 1));
  if (!g) return ZRKCNN_ERR_POOL;
  g->model = static_cast<const ShuffleModel*>(layer->desc->model_data);
  if (!g->model) return ZRKCNN_ERR_NULL;
  int32_t s = check_order(*g->model);
  if (s != 0) return s;
#if ZRK_WITH_CUDA
  s = shape_rule(g, layer);
  if (s != 0) return s;
  s = zrkcnn_blob_alloc(&layer->tops[0], nullptr, &pools[2], 128, 128);
  if (s != 0) return s;
  for (void*& block : g->device_steps) {
    block = zrkcnn_pool_alloc(&pools[2], kRecordBytes, 128, 0);
    if (!block) return ZRKCNN_ERR_POOL;
  }
#else
  s = shape_rule(g, layer);
  if (s != 0) return s;
  const int64_t count = element_count(*g);
  uint64_t table = 0;
  if (!byte_size((uint64_t)count, sizeof(int32_t), &table)) return ZRKCNN_ERR_VALUE;
  g->table = static_cast<int32_t*>(zrkcnn_pool_alloc(&pools[0], table, 128, 0));
  if (!g->table && table > 0) return ZRKCNN_ERR_POOL;
  g->table_capacity = count;
  s = zrkcnn_blob_alloc(&layer->tops[0], &pools[1], nullptr, 128, 128);
  if (s != 0) return s;
  s = fill_table(g);
  if (s != 0) return s;
#endif
  *instance_data = g;
  return 0;
}

int32_t zrkcnn_pixel_shuffle_forward(void* instance_data, ZRKCNN_LAYER* layer) {
  if (!instance_data || !layer) return ZRKCNN_ERR_NULL;
  const ShuffleInstance& g = *static_cast<const ShuffleInstance*>(instance_data);
  if (!g.model || layer->bottom_count != 1 || layer->top_count != 1 || !layer->bottoms[0]) {
    return ZRKCNN_ERR_NULL;
  }
  const ZRKCNN_BLOB* b = layer->bottoms[0];
  ZRKCNN_BLOB* t = &layer->tops[0];
  const int64_t count = element_count(g);
  if ((int64_t)zrkcnn_blob_count(b) != count || (int64_t)zrkcnn_blob_count(t) != count ||
      b->n != g.bottom_dims[0] || b->c != g.bottom_dims[1] || b->h != g.bottom_dims[2] ||
      b->w != g.bottom_dims[3]) {
    return ZRKCNN_ERR_VALUE;
  }
  // The elements are moved as 32-bit words.
  if (b->data_type != ZRKCNN_DT_F32 || t->data_type != ZRKCNN_DT_F32) return ZRKCNN_ERR_VALUE;
  if (count == 0) return 0;
#if ZRK_WITH_CUDA
  if (!b->device || !t->device || !g.device_steps[0] || !g.device_steps[1] ||
      !g.model->device_order) {
    return ZRKCNN_ERR_NULL;
  }
  int32_t in_steps[kAxes], out_steps[kAxes];
  steps_of(g, in_steps, out_steps);
  cudaError_t err =
      cudaMemcpy(g.device_steps[0], out_steps, sizeof out_steps, cudaMemcpyHostToDevice);
  if (err == cudaSuccess) {
    err = cudaMemcpy(g.device_steps[1], in_steps, sizeof in_steps, cudaMemcpyHostToDevice);
  }
  if (err != cudaSuccess) return zrkcnn_cuda_status_to_code((int32_t)err);
  return zrkcnn_gpu_shuffle_permute(
      static_cast<const float*>(b->device), static_cast<const int32_t*>(g.model->device_order),
      static_cast<const int32_t*>(g.device_steps[1]),
      static_cast<const int32_t*>(g.device_steps[0]), (uint64_t)count, kAxes, 1,
      static_cast<float*>(t->device), t->data_type);
#else
  if (!b->host || !t->host || !g.table) return ZRKCNN_ERR_NULL;
  const uint32_t* in = static_cast<const uint32_t*>(b->host);
  uint32_t* out = static_cast<uint32_t*>(t->host);
  for (int64_t k = 0; k < count; ++k) out[k] = in[g.table[k]];
  return 0;
#endif
}

}  // extern "C"
