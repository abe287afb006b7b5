// Model sizing and build: header, layer graph, and every layer's private
// model data, laid into the caller's blocks.
//
// Sizing and building refuse the same models: the size query sums the layers'
// needs, then builds the model into temporary blocks of exactly those sizes
// and plans a net on it, as the build does into the caller's blocks. A model
// is therefore refused by the first call that reads it, and the sizes it
// reports are known to hold what the build carves.
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "support/zrk_memtab.h"
#include "zrkcnn/core/model_file.h"
#include "zrkcnn/core/zrkcnn_core.h"
#include "zrkcnn/core/zrkcnn_internal.h"

#if ZRK_WITH_CUDA
#include <cuda_runtime.h>
#endif

namespace {

constexpr uint64_t kHeadBytes = ZRKCNN_SCRAMBLE_HEAD_BYTES;

bool add_rounded(uint64_t* sum, uint64_t size) {
  uint64_t r = 0;
  return zrk_round128(size, &r) && zrk_add_u64(*sum, r, sum);
}

// Header and graph of an unscrambled payload into `model`.
int32_t read_model(ZRKCNN_MODEL* model, ZRKCNN_MODEL_BUF* buf, const uint8_t* payload,
                   uint64_t payload_len, int32_t carve, ZRKCNN_POOL* pool0) {
  uint64_t position = 0;
  int32_t s = zrkcnn_parse_model_header(&model->header, payload, payload_len, &position, carve,
                                        pool0);
  if (s != 0) return s;
  buf->subtype = model->header.effective_subtype;
  if (position > payload_len) return ZRKCNN_ERR_GRAPH;
  return zrkcnn_parse_layer_graph(model, payload + position, payload_len - position);
}

// The sums of an unscrambled model: the layers' needs, the model record, the
// mean data and the label table.
int32_t measure_model(ZRKCNN_MODEL_BUF* buf, uint8_t* payload, int32_t version,
                      ZRKCNN_MODEL_SUMS* sums) {
  // The record is large (512 layer descriptions); a temporary one lives on
  // the heap only for the duration of the query.
  std::unique_ptr<ZRKCNN_MODEL> model(new (std::nothrow) ZRKCNN_MODEL());
  if (!model) return ZRKCNN_ERR_NO_MEMORY;
  model->header.file_version = version;
  int32_t s = read_model(model.get(), buf, payload, buf->length - kHeadBytes, 0, nullptr);
  for (int32_t i = 0; s == 0 && i < model->layer_count; ++i) {
    ZRKCNN_LAYER_DESC* d = &model->layers[i];
    if (!d->model_mem_size) return ZRKCNN_ERR_NOT_SUPPORTED;
    ZRK_MEM_TAB needs[3];
    memset(needs, 0, sizeof(needs));
    s = d->model_mem_size(d->hyper, d->blobs, d, needs);
    if (s != 0) return s;
    if (!add_rounded(&sums->host0, needs[0].size) || !add_rounded(&sums->host1, needs[1].size) ||
        !add_rounded(&sums->device, needs[2].size)) {
      return ZRKCNN_ERR_VALUE;
    }
  }
  if (s != 0) return s;

  const ZRKCNN_MODEL_HEADER& h = model->header;
  if (!add_rounded(&sums->host0, sizeof(ZRKCNN_MODEL))) return ZRKCNN_ERR_VALUE;
  if (h.mean_mode != ZRKCNN_MEAN_NONE) {
    uint64_t bytes = 0;
    if (!zrk_mul_u64((uint64_t)(h.mean.c < 0 ? 0 : h.mean.c), (uint64_t)(h.mean.h < 0 ? 0 : h.mean.h),
                     &bytes) ||
        !zrk_mul_u64(bytes, (uint64_t)(h.mean.w < 0 ? 0 : h.mean.w), &bytes) ||
        !zrk_mul_u64(bytes, 4, &bytes) || !add_rounded(&sums->host0, bytes)) {
      return ZRKCNN_ERR_VALUE;
    }
  }
  if (!add_rounded(&sums->host0, ZRKCNN_LABEL_TABLE_BYTES)) return ZRKCNN_ERR_VALUE;
  return 0;
}

// A net can be planned on the model at its own input shapes: every layer's
// net-time checks (bottom and top counts, shapes) run once the model exists,
// so a model that no net can use is refused as a model.
int32_t check_plannable(ZRKCNN_MODEL* model) {
  ZRKCNN_CREATE_PARAM param;
  memset(&param, 0, sizeof(param));
  param.model = model;
  param.thread_count = 1;
  ZRKCNN_NET_SUMS sums;
  return zrkcnn_net_get_mem_size(&param, &sums);
}

// Lays the model of an unscrambled payload into the three pools; the tag is
// written last, so a failed build never leaves a live handle.
int32_t build_model(ZRKCNN_MODEL_BUF* buf, uint8_t* payload, int32_t version, ZRKCNN_POOL* pools,
                    ZRKCNN_MODEL** out) {
  ZRKCNN_MODEL* model =
      static_cast<ZRKCNN_MODEL*>(zrkcnn_pool_alloc(&pools[0], sizeof(ZRKCNN_MODEL), 128, 1));
  if (!model) return ZRKCNN_ERR_POOL;
  model->header.file_version = version;
  int32_t s = read_model(model, buf, payload, buf->length - kHeadBytes, 1, &pools[0]);
  if (s == 0) s = zrkcnn_model_layers_create(model, pools);
  if (s == 0) s = check_plannable(model);
  if (s != 0) return s;
  memcpy(model->tag, ZRKCNN_MODEL_TAG, sizeof(ZRKCNN_MODEL_TAG));
  *out = model;
  return 0;
}

// One temporary block of the size query's trial build.
struct TrialBlock {
  void* base = nullptr;
  bool device = false;
  TrialBlock() = default;
  TrialBlock(const TrialBlock&) = delete;
  TrialBlock& operator=(const TrialBlock&) = delete;
  ~TrialBlock() {
#if ZRK_WITH_CUDA
    if (device) {
      cudaFree(base);
      return;
    }
#endif
    ::operator delete(base, std::align_val_t(128));
  }
  bool grant(uint64_t size, bool on_device) {
    if (size == 0) return true;
    if (size > SIZE_MAX) return false;
#if ZRK_WITH_CUDA
    if (on_device) {
      device = true;
      return cudaMalloc(&base, (size_t)size) == cudaSuccess;
    }
#else
    (void)on_device;
#endif
    base = ::operator new((size_t)size, std::align_val_t(128), std::nothrow);
    return base != nullptr;
  }
};

// Builds the model into temporary blocks of the measured sizes.
int32_t trial_build(ZRKCNN_MODEL_BUF* buf, uint8_t* payload, int32_t version,
                    const ZRKCNN_MODEL_SUMS& sums) {
  const uint64_t sizes[3] = {sums.host0, sums.host1, sums.device};
  TrialBlock blocks[3];
  ZRKCNN_POOL pools[3];
  for (int32_t i = 0; i < 3; ++i) {
    if (!blocks[i].grant(sizes[i], i == 2 && ZRK_WITH_CUDA)) return ZRKCNN_ERR_NO_MEMORY;
    uint8_t* base = static_cast<uint8_t*>(blocks[i].base);
    zrkcnn_pool_init(&pools[i], base, base ? base + sizes[i] : nullptr, base);
  }
  ZRKCNN_MODEL* model = nullptr;
  return build_model(buf, payload, version, pools, &model);
}

}  // namespace

extern "C" {

int32_t zrkcnn_model_get_mem_size(ZRKCNN_MODEL_BUF* buf, ZRKCNN_MODEL_SUMS* sums) {
  if (!buf || !sums || !buf->data) return ZRKCNN_ERR_NULL;
  memset(sums, 0, sizeof(*sums));
  uint8_t key[8];
  int32_t version = 0;
  uint8_t* payload = nullptr;
  int32_t s = zrkcnn_model_unscramble_builder(buf->data, buf->length, &version, &payload, key);
  if (s != 0) return s;
  s = measure_model(buf, payload, version, sums);
  if (s == 0) s = trial_build(buf, payload, version, *sums);
  // The caller's buffer is scrambled again whatever happened above.
  zrkcnn_scramble_bytes(buf->data, buf->length, key);
  if (s != 0) memset(sums, 0, sizeof(*sums));
  return s;
}

int32_t zrkcnn_model_layers_create(ZRKCNN_MODEL* model, ZRKCNN_POOL* pools) {
  if (!model || !pools) return ZRKCNN_ERR_NULL;
  for (int32_t i = 0; i < model->layer_count; ++i) {
    ZRKCNN_LAYER_DESC* d = &model->layers[i];
    if (!d->model_create) return ZRKCNN_ERR_NOT_SUPPORTED;
    const int32_t s = d->model_create(d->hyper, d->blobs, d, pools, &d->model_data);
    if (s != 0) return s;
  }
  return 0;
}

int32_t zrkcnn_model_create(ZRKCNN_MODEL_BUF* buf, const ZRK_MEM_TAB tab[8],
                            ZRKCNN_MODEL** out) {
  if (!buf || !tab || !out || !buf->data) return ZRKCNN_ERR_NULL;
  ZRKCNN_POOL pools[3];
  for (int32_t i = 0; i < 3; ++i) {
    uint8_t* base = static_cast<uint8_t*>(tab[i].base);
    zrkcnn_pool_init(&pools[i], base, base ? base + tab[i].size : nullptr, base);
  }
  // The record is carved before the buffer is touched: a block that cannot
  // hold it leaves the caller's buffer as it was.
  ZRKCNN_POOL probe = pools[0];
  if (!zrkcnn_pool_alloc(&probe, sizeof(ZRKCNN_MODEL), 128, 0)) return ZRKCNN_ERR_POOL;

  // Unscrambled in place for good: the descriptions point into the buffer.
  // The build only reads the payload, so a refused build scrambles it again
  // and the caller's buffer is as it was, ready for a retry.
  uint8_t key[8];
  int32_t version = 0;
  uint8_t* payload = nullptr;
  int32_t s = zrkcnn_model_unscramble_builder(buf->data, buf->length, &version, &payload, key);
  if (s != 0) return s;
  s = build_model(buf, payload, version, pools, out);
  if (s != 0) zrkcnn_scramble_bytes(buf->data, buf->length, key);
  return s;
}

}  // extern "C"
