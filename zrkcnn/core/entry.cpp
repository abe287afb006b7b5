// Entry points: argument checks and memory-table translation; the work is in
// model.cpp, net.cpp, forward.cpp and config.cpp.
#include <cblas.h>
#include <xmmintrin.h>

#include <cstring>

#include "support/thread/zrk_thread.h"
#include "support/zrk_memtab.h"
#include "zrkcnn/core/zrkcnn.h"
#include "zrkcnn/core/zrkcnn_core.h"
#include "zrkcnn/core/zrkcnn_internal.h"

namespace {

constexpr uint32_t kAttribute = 5;

// Where the "device" entries live: device memory in the GPU build, host
// memory in the CPU build.
#if ZRK_WITH_CUDA
constexpr uint32_t kDeviceSpace = ZRK_MEM_DEVICE;
#else
constexpr uint32_t kDeviceSpace = ZRK_MEM_HOST;
#endif

void clear_table(ZRK_MEM_TAB tab[8]) { memset(tab, 0, sizeof(ZRK_MEM_TAB) * ZRK_MEM_TAB_COUNT); }

void set_entry(ZRK_MEM_TAB* e, uint64_t size, uint32_t lifetime, uint32_t space) {
  e->size = size;
  e->alignment = ZRK_MEM_ALIGN;
  e->attribute = kAttribute;
  e->lifetime = lifetime;
  e->space = space;
}

bool thread_count_ok(int32_t threads) { return threads >= 0 && threads <= ZRKTHREAD_MAX_THREADS; }

// Restores the calling thread's MXCSR (rounding, exception masks, FTZ, DAZ)
// on every way out of an entry point.
class ControlWordScope {
 public:
  ControlWordScope() : saved_(_mm_getcsr()) {}
  ~ControlWordScope() { _mm_setcsr(saved_); }
  ControlWordScope(const ControlWordScope&) = delete;
  ControlWordScope& operator=(const ControlWordScope&) = delete;

 private:
  unsigned int saved_;
};

// Holds OpenBLAS at one thread of its own for a process call, whose products
// run on the net's workers, and gives the caller's setting back (unless
// someone changed it meanwhile).
class BlasOneThread {
 public:
  BlasOneThread() : previous_(openblas_get_num_threads()) {
    if (previous_ != 1) openblas_set_num_threads(1);
  }
  ~BlasOneThread() {
    if (previous_ != 1 && openblas_get_num_threads() == 1) openblas_set_num_threads(previous_);
  }
  BlasOneThread(const BlasOneThread&) = delete;
  BlasOneThread& operator=(const BlasOneThread&) = delete;

 private:
  int previous_;
};

}  // namespace

extern "C" {

ZRKCNN_API int32_t ZRKCNN_GetModelMemSize(ZRKCNN_MODEL_BUF* buf, ZRK_MEM_TAB tab[8]) {
  if (!buf || !tab) return ZRKCNN_ERR_NULL;
  clear_table(tab);
  if (!buf->data || buf->length == 0) return ZRKCNN_ERR_RECORD;
  ZRKCNN_MODEL_SUMS sums;
  const int32_t s = zrkcnn_model_get_mem_size(buf, &sums);
  if (s != 0) return s;
  set_entry(&tab[0], sums.host0, 1, ZRK_MEM_HOST);
  set_entry(&tab[1], sums.host1, 0, ZRK_MEM_HOST);
  set_entry(&tab[2], sums.device, 1, kDeviceSpace);
  set_entry(&tab[3], 0, 0, kDeviceSpace);
  return 0;
}

ZRKCNN_API int32_t ZRKCNN_CreateModel(ZRKCNN_MODEL_BUF* buf, ZRK_MEM_TAB tab[8],
                                      ZRKCNN_MODEL** model) {
  if (!buf || !tab || !model) return ZRKCNN_ERR_NULL;
  if (!buf->data || buf->length < 1) return ZRKCNN_ERR_RECORD;
  return zrkcnn_model_create(buf, tab, model);
}

ZRKCNN_API int32_t ZRKCNN_GetMemSize(ZRKCNN_CREATE_PARAM* param, ZRK_MEM_TAB tab[8]) {
  if (!param || !tab) return ZRKCNN_ERR_NULL;
  // A model pointer that is not a live model is refused with nothing written.
  if (param->model && zrkcnn_check_model_handle(param->model) != 0) return ZRKCNN_ERR_RECORD;
  clear_table(tab);
  if (!param->model || !thread_count_ok(param->thread_count)) return ZRKCNN_ERR_RECORD;
  if (param->output_count < 0 || param->output_count > ZRKCNN_MAX_OUTPUTS) return ZRKCNN_ERR_VALUE;
  ZRKCNN_NET_SUMS sums;
  const int32_t s = zrkcnn_net_get_mem_size(param, &sums);
  if (s != 0) return s;
  set_entry(&tab[0], sums.host0, 1, ZRK_MEM_HOST);
  set_entry(&tab[1], sums.host1, 0, ZRK_MEM_HOST);
  set_entry(&tab[2], 0, 1, kDeviceSpace);
  set_entry(&tab[3], sums.device, 0, kDeviceSpace);
  return 0;
}

ZRKCNN_API int32_t ZRKCNN_Create(ZRKCNN_CREATE_PARAM* param, ZRK_MEM_TAB tab[8], ZRKCNN_NET** net) {
  if (!param || !tab || !net) return ZRKCNN_ERR_NULL;
#if ZRK_WITH_CUDA
  if (!param->gpu_context) return ZRKCNN_ERR_RECORD;
#endif
  if (zrkcnn_check_model_handle(param->model) != 0 || !thread_count_ok(param->thread_count)) {
    return ZRKCNN_ERR_RECORD;
  }
#if !ZRK_WITH_CUDA
  if (param->pool && param->thread_count != 1) {
    int32_t pool_threads = 0;
    if (ZRKTHREAD_GetThreadNum(param->pool, &pool_threads) != 0 ||
        pool_threads != zrkcnn_resolve_threads(param->thread_count)) {
      return ZRKCNN_ERR_RECORD;
    }
  }
#endif
  if (param->output_count < 0 || param->output_count > ZRKCNN_MAX_OUTPUTS) return ZRKCNN_ERR_VALUE;
  return zrkcnn_net_create(param, tab, net);
}

ZRKCNN_API int32_t ZRKCNN_Process(ZRKCNN_NET* net, int32_t type, ZRKCNN_PROC_IN* in,
                                  uint64_t in_size, ZRKCNN_PROC_OUT* out, uint64_t out_size) {
  if (!net || !in || !out) return ZRKCNN_ERR_NULL;
  const int32_t live = zrkcnn_check_net_handle(net);
  if (live != 0) return live;
  if (type != 1) return ZRKCNN_ERR_PROC_TYPE;
  if (in_size != sizeof(ZRKCNN_PROC_IN) || out_size != sizeof(ZRKCNN_PROC_OUT)) {
    return ZRKCNN_ERR_VALUE;
  }
  // The run sets flush-to-zero and denormals-are-zero; the caller's
  // floating-point mode is back as it was when the call returns.
  const ControlWordScope fp;
  const BlasOneThread blas;
  return zrkcnn_net_process(net, in, out);
}

ZRKCNN_API int32_t ZRKCNN_GetConfig(void* handle, int32_t type, void* buffer, uint64_t size) {
  return zrkcnn_get_config(handle, type, buffer, size);
}

ZRKCNN_API int32_t ZRKCNN_SetConfig(ZRKCNN_NET* net, int32_t type, void* buffer, uint64_t size) {
  return zrkcnn_set_config(net, type, buffer, size);
}

ZRKCNN_API int32_t ZRKCNN_Destroy(ZRKCNN_NET* net) {
  // Only a live net: a model handle, a zeroed block or a net destroyed before
  // is refused and left as it is.
  if (!net) return ZRKCNN_ERR_NULL;
  if (zrk_check_tag(net->tag, ZRKCNN_NET_TAG) != 0) return ZRKCNN_ERR_RECORD;
  int32_t s = 0;
#if !ZRK_WITH_CUDA
  if (net->owns_pool && net->pool) s = ZRKTHREAD_Destroy(net->pool);
  net->owns_pool = 0;
  net->pool = nullptr;
  for (int32_t i = 0; i < net->layer_count && i < ZRKCNN_MAX_LAYERS; ++i) {
    net->layers[i].pool = nullptr;
  }
#endif
  memset(net->tag, 0, sizeof(net->tag));  // every later call refuses the handle
  return s;
}

int32_t zrkcnn_check_blob_shape(const ZRKCNN_IO_BLOB* b) {
  if (!b) return ZRKCNN_ERR_NULL;
  if (b->n < 1 || b->c < 1 || b->h < 1 || b->w < 1 || b->data_type < 0 || b->data_type > 2)
    return ZRKCNN_ERR_VALUE;
  return 0;
}

int32_t zrkcnn_get_input_shape(ZRKCNN_NET* net, ZRKCNN_INPUT_SHAPE* shape) {
  if (!net || !shape) return ZRKCNN_ERR_NULL;
  ZRKCNN_SHAPE_QUERY q;
  memset(&q, 0, sizeof(q));
  q.layer = 0;
  q.side = 2;
  const int32_t s = zrkcnn_get_config(net, ZRKCNN_CFG_LAYER_SHAPES, &q, sizeof(q));
  if (s != 0) return s;
  shape->n = q.shapes[0].n;
  shape->c = q.shapes[0].c;
  shape->width = q.shapes[0].w;
  shape->height = q.shapes[0].h;
  shape->data_type = ZRKCNN_DT_F32;
  return 0;
}

}  // extern "C"
