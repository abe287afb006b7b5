#pragma once
// The in-place activations' forwards: on the CPU one channel map a top, and
// the hook that hands the pass the map of a one-top layer so that it can run
// it together with the maps beside it; on the GPU a cuDNN activation.
#include <cstdint>

#include "support/zrk_memtab.h"
#include "zrkcnn/core/zrkcnn_internal.h"
#include "zrkcnn/cpu/zrkcnn_elementwise.h"
#include "zrkcnn/layers/layer_shell.h"

#if ZRK_WITH_CUDA
#include <cudnn.h>

#include "zrkcnn/cuda/zrkcnn_gpu.h"
#endif

#if !ZRK_WITH_CUDA
namespace zrkcnn_inplace {

// Fills the map of one top; false when the top has nothing to map.
template <typename M>
using TopMap = bool (*)(const M* model, ZRKCNN_BLOB* top, ZRKCNN_CHANNEL_MAP* map);

// The model behind an instance record whose first word points at it.
template <typename M>
const M* model_of(void* instance_data) {
  return *static_cast<M* const*>(instance_data);
}

// The layer's channel-map hook: the forward's one map when it has one top.
template <typename M, TopMap<M> Map>
int32_t one_top_map(void* instance_data, ZRKCNN_LAYER* layer, ZRKCNN_CHANNEL_MAP* map) {
  if (!instance_data || !layer || !map) return ZRKCNN_ERR_NULL;
  const M* model = model_of<M>(instance_data);
  if (!model) return ZRKCNN_ERR_NULL;
  if (layer->top_count != 1) return 0;
  return Map(model, &layer->tops[0], map) ? 1 : 0;
}

// The forward: each top's map, run in place.
template <typename M, TopMap<M> Map>
int32_t run_tops(const M* model, ZRKCNN_LAYER* layer) {
  const int32_t tops = layer->top_count < ZRKCNN_MAX_BLOBS_PER_LAYER ? layer->top_count
                                                                      : ZRKCNN_MAX_BLOBS_PER_LAYER;
  for (int32_t i = 0; i < tops; ++i) {
    ZRKCNN_CHANNEL_MAP map;
    if (Map(model, &layer->tops[i], &map)) zrkcnn_channel_map_run(&map, layer);
  }
  return 0;
}

}  // namespace zrkcnn_inplace

// The instance traits of an in-place type whose forward is a map a top:
// Base, whose creation ends by giving the layer the one-top map hook over
// Map(const Model*, top, map).
#define ZRKCNN_INPLACE_LAYER_SHELL(Base, Model, Map) \
  zrkcnn_shell::WithChannelMap<Base, zrkcnn_inplace::one_top_map<Model, Map>>
#else
#define ZRKCNN_INPLACE_LAYER_SHELL(Base, Model, Map) Base

namespace zrkcnn_inplace {

// A cuDNN activation over one device top, in place, through the layer's
// descriptors.
inline int32_t cudnn_activation(ZRKCNN_LAYER_CTX* ctx, const ZRKCNN_BLOB* top, void* data,
                                cudnnActivationMode_t mode) {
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
    st = cudnnSetActivationDescriptor(act, mode, CUDNN_PROPAGATE_NAN, 0.0);
  }
  if (st == CUDNN_STATUS_SUCCESS) {
    const float alpha = 1.0f, beta = 0.0f;
    st = cudnnActivationForward(static_cast<cudnnHandle_t>(ctx->cudnn), act, &alpha, x_desc, data,
                                &beta, y_desc, data);
  }
  return zrkcnn_cudnn_status_to_code((int32_t)st);
}

}  // namespace zrkcnn_inplace
#endif

namespace zrkcnn_shell {

// Instance traits whose creation ends by giving the layer its channel-map
// hook (CPU build); the GPU build's forward runs on the device alone.
template <typename Base, int32_t (*Hook)(void*, ZRKCNN_LAYER*, ZRKCNN_CHANNEL_MAP*)>
struct WithChannelMap : Base {
  static int32_t lay(typename Base::Instance* inst, ZRKCNN_LAYER* layer, ZRKCNN_POOL* pools) {
    const int32_t s = Base::lay(inst, layer, pools);
#if !ZRK_WITH_CUDA
    if (s == 0) layer->channel_map = Hook;
#endif
    return s;
  }
};

}  // namespace zrkcnn_shell
