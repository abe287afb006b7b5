// Net sizing and build: runtime layers bound to the model's descriptions,
// the worker pool (CPU build) or GPU handles and workspace (GPU build), and
// every layer's instance laid by the scratch planner.
#include <cstring>
#include <memory>
#include <new>

#include "support/thread/zrk_thread.h"
#include "support/zrk_memtab.h"
#include "zrkcnn/core/zrkcnn_core.h"
#include "zrkcnn/core/zrkcnn_internal.h"

#if ZRK_WITH_CUDA
#include "zrkcnn/cuda/zrkcnn_gpu.h"
#endif

namespace {

bool add_rounded(uint64_t* sum, uint64_t size) {
  uint64_t r = 0;
  return zrk_round128(size, &r) && zrk_add_u64(*sum, r, sum);
}

// One consumer more on a runtime layer, through alias layers.
bool count_runtime(ZRKCNN_NET* net, int32_t id, int32_t* budget) {
  if (--*budget < 0 || id < 1 || id > net->layer_count) return false;
  ZRKCNN_LAYER* l = &net->layers[id - 1];
  if (!l->desc) return false;
  if (!l->desc->alias) {
    ++l->consumer_count;
    return true;
  }
  for (int32_t k = 0; k < l->desc->producer_count && k < ZRKCNN_MAX_BLOBS_PER_LAYER; ++k) {
    if (!count_runtime(net, l->desc->producers[k], budget)) return false;
  }
  return true;
}

bool shape_positive(const ZRKCNN_SHAPE4& s) { return s.n >= 1 && s.c >= 1 && s.h >= 1 && s.w >= 1; }

// Fills the net's inputs, outputs and normalisation from the model and the
// create record (shared by sizing and build).
int32_t prepare_net(ZRKCNN_NET* net, const ZRKCNN_CREATE_PARAM* param) {
  ZRKCNN_MODEL* model = param->model;
  const int32_t s = zrkcnn_check_input_shapes(model, &net->mean_mode, &net->scale);
  if (s != 0) return s;
  if (param->output_count < 0 || param->output_count > ZRKCNN_MAX_OUTPUTS) return ZRKCNN_ERR_VALUE;
  net->input_count = model->header.input_count;
  memcpy(net->inputs, model->header.inputs, sizeof(net->inputs));
  net->output_count = param->output_count;
  memcpy(net->outputs, param->outputs, sizeof(net->outputs));
  net->threads = zrkcnn_resolve_threads(param->thread_count);
  return zrkcnn_net_bind_layers(model, net);
}

// Sum of the net's own input copies (rounded each).
int32_t input_copies_total(const ZRKCNN_NET* net, uint64_t bytes[ZRKCNN_MAX_INPUTS],
                           uint64_t* total) {
  const int32_t s = zrkcnn_net_input_copy_bytes(net, bytes);
  if (s != 0) return s;
  *total = 0;
  for (int32_t j = 0; j < ZRKCNN_MAX_INPUTS; ++j) {
    if (!zrk_add_u64(*total, bytes[j], total)) return ZRKCNN_ERR_VALUE;
  }
  return 0;
}

#if !ZRK_WITH_CUDA
// The CPU build lays its own pool when it runs on several threads (0 counted
// as the processors, as at build) and the caller gave none.
bool lays_own_pool(const ZRKCNN_CREATE_PARAM* param) {
  return zrkcnn_resolve_threads(param->thread_count) != 1 && !param->pool;
}
#endif

}  // namespace

extern "C" {

int32_t zrkcnn_resolve_threads(int32_t requested) {
  if (requested != 0) return requested;
  int32_t p = ZRKTHREAD_GetProcessorCount();
  if (p < 1) p = 1;
  return p > ZRKTHREAD_MAX_THREADS ? (int32_t)ZRKTHREAD_MAX_THREADS : p;
}

int32_t zrkcnn_check_input_shapes(const ZRKCNN_MODEL* model, int32_t* mean_mode, float* scale) {
  if (!model || !mean_mode || !scale) return ZRKCNN_ERR_NULL;
  const ZRKCNN_MODEL_HEADER& h = model->header;
  if (h.input_count < 1 || h.input_count > ZRKCNN_MAX_INPUTS) return ZRKCNN_ERR_VALUE;
  for (int32_t i = 0; i < h.input_count; ++i) {
    if (!shape_positive(h.inputs[i])) return ZRKCNN_ERR_VALUE;
  }
  if (h.input_count > 1) {
    // Several inputs: the header's mean and scale do not apply. Kept per net
    // so that the shared model record is never written here.
    *mean_mode = ZRKCNN_MEAN_NONE;
    *scale = 1.0f;
    return 0;
  }
  if (h.mean_mode == ZRKCNN_MEAN_IMAGE &&
      (h.mean.c != h.inputs[0].c || h.mean.h != h.inputs[0].h || h.mean.w != h.inputs[0].w)) {
    return ZRKCNN_ERR_VALUE;
  }
  *mean_mode = h.mean_mode;
  *scale = h.scale;
  return 0;
}

int32_t zrkcnn_net_bind_layers(ZRKCNN_MODEL* model, ZRKCNN_NET* net) {
  if (!model || !net) return ZRKCNN_ERR_NULL;
  if (model->layer_count < 1 || model->layer_count > ZRKCNN_MAX_LAYERS) return ZRKCNN_ERR_GRAPH;
  net->model = model;
  net->layer_count = model->layer_count;
  for (int32_t i = 0; i < net->layer_count; ++i) {
    ZRKCNN_LAYER_DESC* d = &model->layers[i];
    ZRKCNN_LAYER* l = &net->layers[i];
    if (d->top_count < 0 || d->top_count > ZRKCNN_MAX_BLOBS_PER_LAYER || d->bottom_count < 0 ||
        d->bottom_count > ZRKCNN_MAX_BLOBS_PER_LAYER) {
      return ZRKCNN_ERR_GRAPH;
    }
    l->id = d->id;
    l->desc = d;
    l->top_count = d->top_count;
    l->bottom_count = d->bottom_count;
    l->consumer_count = d->consumer_count;
    l->layer_create = d->layer_create;
    l->layer_mem_size = d->layer_mem_size;
    l->reshape = d->reshape;
    l->forward = d->forward;
    for (ZRKCNN_BLOB& t : l->tops) {
      t.ndim = 4;
      t.data_type = ZRKCNN_DT_F32;
    }
  }

  ZRKCNN_LAYER* input = &net->layers[0];
  if (net->input_count != input->top_count) return ZRKCNN_ERR_GRAPH;
  for (int32_t j = 0; j < net->input_count; ++j) {
    ZRKCNN_BLOB* t = &input->tops[j];
    t->ndim = 4;
    t->n = net->inputs[j].n;
    t->c = net->inputs[j].c;
    t->h = net->inputs[j].h;
    t->w = net->inputs[j].w;
    t->data_type = ZRKCNN_DT_F32;
  }

  for (int32_t i = 0; i < net->layer_count; ++i) {
    ZRKCNN_LAYER* l = &net->layers[i];
    for (int32_t b = 0; b < l->bottom_count; ++b) {
      const int32_t ref = l->desc->bottom_refs[b];
      const int32_t producer = ref & 0xFFFF, top = ref >> 16;
      if (producer < 1 || producer >= l->id || top < 0 ||
          top >= net->layers[producer - 1].top_count) {
        return ZRKCNN_ERR_GRAPH;
      }
      l->bottoms[b] = &net->layers[producer - 1].tops[top];
    }
  }

  int32_t s = zrkcnn_resolve_outputs(model, net->outputs, net->output_count);
  if (s != 0) return s;
  // A requested output is one more consumer: its storage is never reused.
  for (int32_t i = 0; i < net->output_count; ++i) {
    int32_t budget = ZRKCNN_ALIAS_WORK_LIMIT;
    if (!count_runtime(net, net->outputs[i].layer + 1, &budget)) return ZRKCNN_ERR_GRAPH;
  }
  return 0;
}

int32_t zrkcnn_net_get_mem_size(const ZRKCNN_CREATE_PARAM* param, ZRKCNN_NET_SUMS* sums) {
  if (!param || !sums || !param->model) return ZRKCNN_ERR_NULL;
  memset(sums, 0, sizeof(*sums));
  std::unique_ptr<ZRKCNN_NET> net(new (std::nothrow) ZRKCNN_NET());
  if (!net) return ZRKCNN_ERR_NO_MEMORY;
  int32_t s = prepare_net(net.get(), param);
  if (s != 0) return s;
  ZRKCNN_NET_SUMS layers;
  s = zrkcnn_plan_measure(net.get(), &layers);
  if (s != 0) return s;
  uint64_t copy_bytes[ZRKCNN_MAX_INPUTS], copies = 0;
  s = input_copies_total(net.get(), copy_bytes, &copies);
  if (s != 0) return s;

  sums->host0 = layers.host0;
  if (!add_rounded(&sums->host0, sizeof(ZRKCNN_NET))) return ZRKCNN_ERR_VALUE;
  sums->peak = layers.peak;
#if ZRK_WITH_CUDA
  sums->host1 = layers.host1;
  for (int32_t i = 0; i < net->output_count; ++i) {
    const ZRKCNN_BLOB* top = zrkcnn_net_get_top(net.get(), net->outputs[i].layer, net->outputs[i].top);
    if (!top) return ZRKCNN_ERR_GRAPH;
    if (!add_rounded(&sums->host1, (uint64_t)zrkcnn_blob_count(top) * sizeof(float))) {
      return ZRKCNN_ERR_VALUE;
    }
  }
  if (!zrk_add_u64(layers.peak, ZRKCNN_GPU_WORKSPACE, &sums->device)) return ZRKCNN_ERR_VALUE;
  if (!zrk_add_u64(sums->host1, copies, &sums->host1)) return ZRKCNN_ERR_VALUE;
#else
  // The input copies come first in the scratch block; the planner's area
  // follows them.
  if (!zrk_add_u64(layers.peak, copies, &sums->host1)) return ZRKCNN_ERR_VALUE;
  sums->device = layers.device;
  if (lays_own_pool(param)) {
    int32_t size = 0, alignment = 0;
    s = ZRKTHREAD_GetMemSize(net->threads, &size, &alignment);
    if (s != 0) return s;
    if (alignment > 128 && !zrk_add_u64(sums->host0, (uint64_t)alignment - 128, &sums->host0)) {
      return ZRKCNN_ERR_VALUE;
    }
    if (!add_rounded(&sums->host0, (uint64_t)size)) return ZRKCNN_ERR_VALUE;
  }
#endif
  return 0;
}

int32_t zrkcnn_net_create(const ZRKCNN_CREATE_PARAM* param, const ZRK_MEM_TAB tab[8],
                          ZRKCNN_NET** out) {
  if (!param || !tab || !out || !param->model) return ZRKCNN_ERR_NULL;
  int32_t mean_mode = 0;
  float scale = 1.0f;
  int32_t s = zrkcnn_check_input_shapes(param->model, &mean_mode, &scale);
  if (s != 0) return s;

  ZRKCNN_POOL pools[3];
  const int32_t entries[3] = {0, 1, 3};
  for (int32_t i = 0; i < 3; ++i) {
    uint8_t* base = static_cast<uint8_t*>(tab[entries[i]].base);
    zrkcnn_pool_init(&pools[i], base, base ? base + tab[entries[i]].size : nullptr, base);
  }
  ZRKCNN_NET* net =
      static_cast<ZRKCNN_NET*>(zrkcnn_pool_alloc(&pools[0], sizeof(ZRKCNN_NET), 128, 1));
  if (!net) return ZRKCNN_ERR_POOL;

  // OpenBLAS's own thread setting is left as the caller has it: the
  // products it serves run on the net's workers (zrkcnn_blas_sgemm).
  const int32_t threads = zrkcnn_resolve_threads(param->thread_count);

#if ZRK_WITH_CUDA
  s = zrkcnn_bind_gpu_context(&net->ctx, param->gpu_context, &pools[2]);
  if (s != 0) return s;
#else
  if (threads != 1) {
    if (param->pool) {
      net->pool = param->pool;
    } else {
      int32_t size = 0, alignment = 0;
      s = ZRKTHREAD_GetMemSize(threads, &size, &alignment);
      if (s != 0) return s;
      void* memory = zrkcnn_pool_alloc(&pools[0], zrk_round128_u((uint64_t)size),
                                       alignment > 128 ? (uint64_t)alignment : 128, 1);
      if (!memory) return ZRKCNN_ERR_POOL;
      // Size and alignment are the pool's own, so a refusal is a worker thread
      // or a lock the system could not give; the pool stopped what it started.
      if (ZRKTHREAD_Create(threads, memory, size, alignment, &net->pool) != 0) {
        net->pool = nullptr;
        return ZRKCNN_ERR_NO_MEMORY;
      }
      net->owns_pool = 1;
    }
  }
#endif

  s = prepare_net(net, param);
  uint64_t copy_bytes[ZRKCNN_MAX_INPUTS], copies = 0;
  if (s == 0) s = input_copies_total(net, copy_bytes, &copies);
  for (int32_t j = 0; s == 0 && j < net->input_count; ++j) {
    if (copy_bytes[j] == 0) continue;
    net->input_copies[j] = static_cast<float*>(zrkcnn_pool_alloc(&pools[1], copy_bytes[j], 128, 0));
    if (!net->input_copies[j]) s = ZRKCNN_ERR_POOL;
  }
  if (s == 0) s = zrkcnn_layer_instance_create(net, pools);
#if ZRK_WITH_CUDA
  for (int32_t i = 0; s == 0 && i < net->output_count; ++i) {
    const ZRKCNN_BLOB* top = zrkcnn_net_get_top(net, net->outputs[i].layer, net->outputs[i].top);
    if (!top) {
      s = ZRKCNN_ERR_GRAPH;
      break;
    }
    ZRKCNN_BLOB* o = &net->output_blobs[i];
    *o = *top;
    o->data_type = ZRKCNN_DT_F32;
    const uint64_t bytes = zrk_round128_u((uint64_t)zrkcnn_blob_count(top) * sizeof(float));
    o->host = zrkcnn_pool_alloc(&pools[1], bytes, 128, 0);
    if (!o->host) s = ZRKCNN_ERR_POOL;
    o->half = nullptr;
  }
#endif
  if (s != 0) {
    // A failed build leaves nothing running in blocks the caller will free.
    if (net->owns_pool) ZRKTHREAD_Destroy(net->pool);
    net->owns_pool = 0;
    net->pool = nullptr;
    return s;
  }
  (void)threads;
  memcpy(net->tag, ZRKCNN_NET_TAG, sizeof(ZRKCNN_NET_TAG));
  *out = net;
  return 0;
}

}  // extern "C"
