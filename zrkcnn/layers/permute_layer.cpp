// Permute layer: reorders the four axes (top dim[i] = bottom dim[order[i]])
// into storage of its own. The CPU build keeps an index table made for the
// shape at creation and computes indices directly when the shape changed.
#include <cstdint>
#include <cstring>

#include "support/zrk_memtab.h"
#include "zrkcnn/core/zrkcnn_internal.h"
#include "zrkcnn/layers/eltnorm_shared.h"
#include "zrkcnn/layers/layer_shell.h"
#include "zrkcnn/layers/zrkcnn_layers.h"

#if ZRK_WITH_CUDA
#include <cuda_runtime.h>
#include <cudnn.h>

#include "zrkcnn/cuda/permute_gpu.h"
#include "zrkcnn/cuda/zrkcnn_gpu.h"
#endif

namespace {

using namespace zrkcnn_eltnorm;

struct PermuteModel {
  int32_t order[4];
  void* device_order;  // GPU build: order[4] on the device
  void* device_spare;  // GPU build: second block (not used by the float path)
  int32_t transform;   // 0: order is (0, 2, 3, 1), channels last
};

struct PermuteInstance {
  const PermuteModel* model;
  void* device_top_steps;     // GPU build
  void* device_bottom_steps;  // GPU build
  int32_t made[4];            // the bottom's n, c, h, w at creation
  int32_t* table;             // CPU build: bottom element of each top element
  uint64_t capacity;
};
static_assert(sizeof(PermuteInstance) <= kRecordBytes, "the instance record fits its 128 bytes");

// "%d" at p: white space, optional sign, decimal digits within i32.
bool read_int(const char* p, int32_t* value) {
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r') ++p;
  bool neg = false;
  if (*p == '+' || *p == '-') neg = *p++ == '-';
  if (*p < '0' || *p > '9') return false;
  int64_t v = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    v = v * 10 + (*p - '0');
    if (v > (int64_t)INT32_MAX + 1) return false;
  }
  v = neg ? -v : v;
  if (v < INT32_MIN || v > INT32_MAX) return false;
  *value = (int32_t)v;
  return true;
}

// Four values, the read position moving exactly two characters after each
// (single digits with one separator, as in "0,2,3,1"); it never moves past
// the end of the text.
int32_t parse(const char* hyper, const ZRKCNN_LAYER_DESC* desc, int32_t order[4]) {
  if (desc->bottom_count < 1) return ZRKCNN_ERR_GRAPH;
  if (!hyper) return ZRKCNN_ERR_NULL;
  const char* p = zrkcnn_hyper_find_key(hyper, "order", nullptr);
  if (!p) return ZRKCNN_ERR_NULL;
  p += 5;
  if (*p == '\0') return ZRKCNN_ERR_GRAPH;
  ++p;
  int32_t values[4];
  for (int32_t i = 0; i < 4; ++i) {
    if (i > 0) {
      if (p[0] == '\0' || p[1] == '\0') return ZRKCNN_ERR_GRAPH;
      p += 2;
    }
    if (!read_int(p, &values[i])) return ZRKCNN_ERR_GRAPH;
    if (values[i] < 0 || values[i] > 3) return ZRKCNN_ERR_VALUE;
  }
  std::memcpy(order, values, sizeof values);
  return 0;
}

int32_t order_ok(const int32_t order[4]) {
  for (int32_t i = 0; i < 4; ++i) {
    for (int32_t j = i + 1; j < 4; ++j) {
      if (order[i] == order[j]) return ZRKCNN_ERR_VALUE;
    }
  }
  return 0;
}

bool is_identity(const int32_t order[4]) {
  return order[0] == 0 && order[1] == 1 && order[2] == 2 && order[3] == 3;
}

void steps_of(const int32_t d[4], int64_t steps[4]) {
  steps[3] = 1;
  steps[2] = d[3];
  steps[1] = (int64_t)d[2] * d[3];
  steps[0] = (int64_t)d[1] * d[2] * d[3];
}

// s of the index rule for top element i.
int64_t source_of(int64_t i, const int64_t top_steps[4], const int64_t bottom_steps[4],
                  const int32_t order[4]) {
  int64_t r = i, s = 0;
  for (int32_t j = 0; j < 4; ++j) {
    if (top_steps[j] == 0) return 0;
    s += (r / top_steps[j]) * bottom_steps[order[j]];
    r %= top_steps[j];
  }
  return s;
}

struct PermuteShell : zrkcnn_shell::ModelTraits<PermuteModel> {
  static constexpr uint64_t kBytes = kRecordBytes;
  static int32_t parse(const zrkcnn_shell::ModelArgs& a, PermuteModel* m) {
    const int32_t s = ::parse(a.hyper, a.desc, m->order);
    if (s != 0) return s;
    m->transform = (m->order[0] == 0 && m->order[1] == 2 && m->order[2] == 3 && m->order[3] == 1)
                       ? 0
                       : 1;
    return 0;
  }
#if ZRK_WITH_CUDA
  // The order in a device block, and a spare block.
  static int32_t needs(const PermuteModel& /*m*/, const zrkcnn_shell::ModelArgs& /*a*/,
                       ZRK_MEM_TAB* needs) {
    zrkcnn_set_mem_need(&needs[2], 256, 128, 1, ZRK_MEM_DEVICE);
    return 0;
  }
  static int32_t finish(PermuteModel* m, const zrkcnn_shell::ModelArgs& /*a*/,
                        ZRKCNN_POOL* pools) {
    m->device_order = zrkcnn_pool_alloc(&pools[2], 128, 128, 0);
    m->device_spare = zrkcnn_pool_alloc(&pools[2], 128, 128, 0);
    if (!m->device_order || !m->device_spare) return ZRKCNN_ERR_POOL;
    const cudaError_t err =
        cudaMemcpy(m->device_order, m->order, sizeof m->order, cudaMemcpyHostToDevice);
    return err == cudaSuccess ? 0 : zrkcnn_cuda_status_to_code((int32_t)err);
  }
#endif
};

}  // namespace

extern "C" {

int32_t zrkcnn_permute_reshape(void* instance_data, ZRKCNN_LAYER* layer) {
  if (!layer || !layer->desc) return ZRKCNN_ERR_NULL;
  const auto* inst = static_cast<const PermuteInstance*>(instance_data);
  const PermuteModel* m =
      inst ? inst->model : static_cast<const PermuteModel*>(layer->desc->model_data);
  if (!m) return ZRKCNN_ERR_NULL;
  if (layer->bottom_count != 1 || layer->top_count != 1) return ZRKCNN_ERR_VALUE;
  const ZRKCNN_BLOB* b = layer->bottoms[0];
  if (!b) return ZRKCNN_ERR_NULL;
  if (b->ndim != 4) return ZRKCNN_ERR_VALUE;
  uint64_t count = 0;
  if (!element_count(b, &count) || count > INT32_MAX) return ZRKCNN_ERR_VALUE;
  if (inst && inst->capacity != kUnset && count > inst->capacity) return ZRKCNN_ERR_VALUE;
  for (int32_t i = 0; i < 4; ++i) {
    if (m->order[i] < 0 || m->order[i] > 3) return ZRKCNN_ERR_VALUE;
  }
  const int32_t bd[4] = {b->n, b->c, b->h, b->w};
  set_shape(&layer->tops[0], 4, bd[m->order[0]], bd[m->order[1]], bd[m->order[2]],
            bd[m->order[3]], b->data_type);
  return 0;
}

ZRKCNN_MODEL_SLOTS(permute, PermuteShell)

int32_t zrkcnn_permute_layer_create(ZRKCNN_LAYER* layer, ZRKCNN_POOL* pools,
                                    void** instance_data) {
  if (!layer || !pools || !instance_data || !layer->desc || !layer->desc->model_data) {
    return ZRKCNN_ERR_NULL;
  }
  const auto* m = static_cast<const PermuteModel*>(layer->desc->model_data);
  int32_t s = order_ok(m->order);
  if (s != 0) return s;
  auto* inst = static_cast<PermuteInstance*>(zrkcnn_pool_alloc(&pools[0], kRecordBytes, 128, 1));
  if (!inst) return ZRKCNN_ERR_POOL;
  inst->model = m;
  inst->capacity = kUnset;
  s = zrkcnn_permute_reshape(inst, layer);
  if (s != 0) return s;
  const ZRKCNN_BLOB* b = layer->bottoms[0];
  const uint64_t count = count_or_zero(b);
#if !ZRK_WITH_CUDA
  uint64_t table_bytes = 0;
  if (!f32_bytes(count, &table_bytes)) return ZRKCNN_ERR_VALUE;
  inst->table = static_cast<int32_t*>(zrkcnn_pool_alloc(&pools[0], table_bytes, 128, 0));
  if (!inst->table) return ZRKCNN_ERR_POOL;
#endif
  inst->made[0] = b->n;
  inst->made[1] = b->c;
  inst->made[2] = b->h;
  inst->made[3] = b->w;
  s = alloc_own(&layer->tops[0], pools);
  if (s != 0) return s;
#if ZRK_WITH_CUDA
  inst->device_top_steps = zrkcnn_pool_alloc(&pools[2], 128, 128, 0);
  inst->device_bottom_steps = zrkcnn_pool_alloc(&pools[2], 128, 128, 0);
  if (!inst->device_top_steps || !inst->device_bottom_steps) return ZRKCNN_ERR_POOL;
#else
  const ZRKCNN_BLOB* t = &layer->tops[0];
  const int32_t td[4] = {t->n, t->c, t->h, t->w};
  int64_t top_steps[4], bottom_steps[4];
  steps_of(td, top_steps);
  steps_of(inst->made, bottom_steps);
  for (uint64_t i = 0; i < count; ++i) {
    inst->table[i] = (int32_t)source_of((int64_t)i, top_steps, bottom_steps, m->order);
  }
#endif
  inst->capacity = count;
  *instance_data = inst;
  return 0;
}

int32_t zrkcnn_permute_layer_mem_size(ZRKCNN_LAYER* layer, ZRK_MEM_TAB* needs) {
  if (!layer || !needs || !layer->desc || !layer->desc->model_data) return ZRKCNN_ERR_NULL;
  const auto* m = static_cast<const PermuteModel*>(layer->desc->model_data);
  int32_t s = order_ok(m->order);
  if (s != 0) return s;
  s = zrkcnn_permute_reshape(nullptr, layer);
  if (s != 0) return s;
  uint64_t top_bytes = 0;
  if (!blob_f32_bytes(&layer->tops[0], &top_bytes)) return ZRKCNN_ERR_VALUE;
#if ZRK_WITH_CUDA
  zrkcnn_set_mem_need(&needs[0], kRecordBytes, 128, 1, ZRK_MEM_HOST);
  set_own_need(needs, top_bytes + 256);
#else
  uint64_t table_bytes = 0, record = 0;
  if (!f32_bytes(count_or_zero(layer->bottoms[0]), &table_bytes) ||
      !zrk_add_u64(kRecordBytes, table_bytes, &record)) {
    return ZRKCNN_ERR_VALUE;
  }
  zrkcnn_set_mem_need(&needs[0], record, 128, 1, ZRK_MEM_HOST);
  set_own_need(needs, top_bytes);
#endif
  return 0;
}

int32_t zrkcnn_permute_forward(void* instance_data, ZRKCNN_LAYER* layer) {
  if (!instance_data || !layer) return ZRKCNN_ERR_NULL;
  const auto* inst = static_cast<const PermuteInstance*>(instance_data);
  const PermuteModel* m = inst->model;
  if (!m) return ZRKCNN_ERR_NULL;
  const int32_t s = zrkcnn_permute_reshape(instance_data, layer);
  if (s != 0) return s;
  const ZRKCNN_BLOB* b = layer->bottoms[0];
  ZRKCNN_BLOB* t = &layer->tops[0];
  const uint64_t count = count_or_zero(b);
  if (b->data_type != ZRKCNN_DT_F32 || count == 0) return 0;
  if (!data_of(b) || !data_of(t)) return ZRKCNN_ERR_NULL;
  const int32_t bd[4] = {b->n, b->c, b->h, b->w};
  const int32_t td[4] = {t->n, t->c, t->h, t->w};
#if ZRK_WITH_CUDA
  const ZRKCNN_LAYER_CTX* ctx = layer->ctx;
  if (m->transform == 0) {
    if (!ctx || !ctx->cudnn || !ctx->tensor_desc[0] || !ctx->tensor_desc[1]) {
      return ZRKCNN_ERR_NULL;
    }
    auto x_desc = static_cast<cudnnTensorDescriptor_t>(ctx->tensor_desc[0]);
    auto y_desc = static_cast<cudnnTensorDescriptor_t>(ctx->tensor_desc[1]);
    cudnnStatus_t st = cudnnSetTensor4dDescriptor(x_desc, CUDNN_TENSOR_NCHW, CUDNN_DATA_FLOAT,
                                                  bd[0], bd[1], bd[2], bd[3]);
    if (st == CUDNN_STATUS_SUCCESS) {
      st = cudnnSetTensor4dDescriptor(y_desc, CUDNN_TENSOR_NHWC, CUDNN_DATA_FLOAT, bd[0], bd[1],
                                      bd[2], bd[3]);
    }
    if (st == CUDNN_STATUS_SUCCESS) {
      const float one = 1.0f, zero = 0.0f;
      st = cudnnTransformTensor(static_cast<cudnnHandle_t>(ctx->cudnn), &one, x_desc, b->device,
                                &zero, y_desc, t->device);
    }
    return zrkcnn_cudnn_status_to_code((int32_t)st);
  }
  int64_t ts[4], bs[4];
  steps_of(td, ts);
  steps_of(bd, bs);
  const int32_t top_steps[4] = {(int32_t)ts[0], (int32_t)ts[1], (int32_t)ts[2], (int32_t)ts[3]};
  const int32_t bottom_steps[4] = {(int32_t)bs[0], (int32_t)bs[1], (int32_t)bs[2], (int32_t)bs[3]};
  cudaError_t err = cudaMemcpy(inst->device_top_steps, top_steps, sizeof top_steps,
                               cudaMemcpyHostToDevice);
  if (err == cudaSuccess) {
    err = cudaMemcpy(inst->device_bottom_steps, bottom_steps, sizeof bottom_steps,
                     cudaMemcpyHostToDevice);
  }
  if (err != cudaSuccess) return zrkcnn_cuda_status_to_code((int32_t)err);
  return zrkcnn_gpu_permute(static_cast<const float*>(b->device),
                            static_cast<const int32_t*>(m->device_order),
                            static_cast<const int32_t*>(inst->device_bottom_steps),
                            static_cast<const int32_t*>(inst->device_top_steps), (int32_t)count, 4,
                            is_identity(m->order) ? 0 : 1, static_cast<float*>(t->device),
                            ZRKCNN_DT_F32);
#else
  const float* x = static_cast<const float*>(b->host);
  float* y = static_cast<float*>(t->host);
  if (is_identity(m->order)) {
    std::memcpy(y, x, (size_t)count * 4);
    return 0;
  }
  const bool same = bd[0] == inst->made[0] && bd[1] == inst->made[1] && bd[2] == inst->made[2] &&
                    bd[3] == inst->made[3];
  if (same && inst->table) {
    for (uint64_t i = 0; i < count; ++i) y[i] = x[inst->table[i]];
    return 0;
  }
  int64_t ts[4], bs[4];
  steps_of(td, ts);
  steps_of(bd, bs);
  for (uint64_t i = 0; i < count; ++i) y[i] = x[source_of((int64_t)i, ts, bs, m->order)];
  return 0;
#endif
}

}  // extern "C"
