// ReLU layer: rectifier with an optional negative slope, in place (each top
// shares the storage of the bottom of the same index).
#include <cstdint>

#include "support/zrk_memtab.h"
#include "zrkcnn/core/zrkcnn_internal.h"
#include "zrkcnn/cpu/zrkcnn_elementwise.h"
#include "zrkcnn/layers/layer_shell.h"
#include "zrkcnn/layers/zrkcnn_layers.h"

#if ZRK_WITH_CUDA
#include <cudnn.h>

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

bool counts_fit(const ZRKCNN_LAYER* layer) {
  return layer->bottom_count >= 1 && layer->bottom_count == layer->top_count &&
         layer->top_count <= ZRKCNN_MAX_BLOBS_PER_LAYER;
}

struct ReluShell : zrkcnn_shell::ModelTraits<ReluModel> {
  static constexpr uint64_t kBytes = kRecordBytes;
  static constexpr uint32_t kChecks = 0;
  static int32_t parse(const zrkcnn_shell::ModelArgs& a, ReluModel* m) {
    const int32_t s = zrkcnn_hyper_float(a.hyper, "negative_slope", &m->negative_slope);
    return s == 0 || s == 1 ? 0 : ZRKCNN_ERR_GRAPH;
  }
};

// Any record will do: the forward reads the model from its first word.
struct ReluInstanceShell : zrkcnn_shell::InstanceTraits<zrkcnn_shell::ModelRef> {
  static constexpr uint64_t kBytes = kRecordBytes;
  static constexpr uint32_t kChecks = 0;
  static int32_t shape(zrkcnn_shell::ModelRef* inst, ZRKCNN_LAYER* layer) {
    return zrkcnn_relu_reshape(inst, layer);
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

// The forward's one map when the layer has one top.
int32_t channel_map_of(void* instance_data, ZRKCNN_LAYER* layer, ZRKCNN_CHANNEL_MAP* map) {
  if (!instance_data || !layer || !map) return ZRKCNN_ERR_NULL;
  const ReluModel* model = *static_cast<ReluModel* const*>(instance_data);
  if (!model) return ZRKCNN_ERR_NULL;
  if (layer->top_count != 1) return 0;
  return top_map(model, &layer->tops[0], map) ? 1 : 0;
}
#endif

}  // namespace

extern "C" {

int32_t zrkcnn_relu_reshape(void* /*instance_data*/, ZRKCNN_LAYER* layer) {
  if (!layer) return ZRKCNN_ERR_NULL;
  if (!counts_fit(layer)) return ZRKCNN_ERR_GRAPH;
  for (int32_t i = 0; i < layer->top_count; ++i) {
    if (!layer->bottoms[i]) return ZRKCNN_ERR_NULL;
    layer->tops[i] = *layer->bottoms[i];
  }
  return 0;
}

int32_t zrkcnn_relu_model_create(const char* hyper, const void* blobs, ZRKCNN_LAYER_DESC* desc,
                                 ZRKCNN_POOL* pools, void** model_data) {
  return zrkcnn_shell::model_create<ReluShell>(hyper, blobs, desc, pools, model_data);
}

int32_t zrkcnn_relu_model_mem_size(const char* hyper, const void* blobs, ZRKCNN_LAYER_DESC* desc,
                                   ZRK_MEM_TAB* needs) {
  return zrkcnn_shell::model_mem_size<ReluShell>(hyper, blobs, desc, needs);
}

int32_t zrkcnn_relu_layer_create(ZRKCNN_LAYER* layer, ZRKCNN_POOL* pools, void** instance_data) {
  const int32_t s = zrkcnn_shell::layer_create<ReluInstanceShell>(layer, pools, instance_data);
#if !ZRK_WITH_CUDA
  if (s == 0 && layer) layer->channel_map = channel_map_of;
#endif
  return s;
}

int32_t zrkcnn_relu_layer_mem_size(ZRKCNN_LAYER* layer, ZRK_MEM_TAB* needs) {
  return zrkcnn_shell::layer_mem_size<ReluInstanceShell>(layer, needs);
}

int32_t zrkcnn_relu_forward(void* instance_data, ZRKCNN_LAYER* layer) {
  if (!instance_data || !layer) return ZRKCNN_ERR_NULL;
  const ReluModel* model = *static_cast<ReluModel* const*>(instance_data);
  if (!model) return ZRKCNN_ERR_NULL;
  const int32_t tops = layer->top_count < ZRKCNN_MAX_BLOBS_PER_LAYER ? layer->top_count
                                                                      : ZRKCNN_MAX_BLOBS_PER_LAYER;
#if ZRK_WITH_CUDA
  const float slope = model->negative_slope;
  // Only the first top on the device; the other tops stay as their bottoms are.
  (void)tops;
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
  ZRKCNN_LAYER_CTX* ctx = layer->ctx;
  cudnnTensorDescriptor_t x_desc = static_cast<cudnnTensorDescriptor_t>(ctx->tensor_desc[0]);
  cudnnTensorDescriptor_t y_desc = static_cast<cudnnTensorDescriptor_t>(ctx->tensor_desc[1]);
  cudnnActivationDescriptor_t act = static_cast<cudnnActivationDescriptor_t>(ctx->act_desc);
  cudnnStatus_t st = cudnnSetTensor4dDescriptor(x_desc, CUDNN_TENSOR_NCHW, CUDNN_DATA_FLOAT,
                                                top->n, top->c, top->h, top->w);
  if (st == CUDNN_STATUS_SUCCESS) {
    st = cudnnSetTensor4dDescriptor(y_desc, CUDNN_TENSOR_NCHW, CUDNN_DATA_FLOAT, top->n, top->c,
                                    top->h, top->w);
  }
  if (st == CUDNN_STATUS_SUCCESS) {
    st = cudnnSetActivationDescriptor(act, CUDNN_ACTIVATION_RELU, CUDNN_PROPAGATE_NAN, 0.0);
  }
  if (st == CUDNN_STATUS_SUCCESS) {
    const float alpha = 1.0f, beta = 0.0f;
    st = cudnnActivationForward(static_cast<cudnnHandle_t>(ctx->cudnn), act, &alpha, x_desc, data,
                                &beta, y_desc, data);
  }
  return zrkcnn_cudnn_status_to_code((int32_t)st);
#else
  for (int32_t i = 0; i < tops; ++i) {
    ZRKCNN_CHANNEL_MAP map;
    if (top_map(model, &layer->tops[i], &map)) zrkcnn_channel_map_run(&map, layer);
  }
  return 0;
#endif
}

}  // extern "C"
