// Input layer: its tops are the net's inputs. The net build sets their shapes
// and every process points their host data at the caller's input planes; the
// GPU build keeps a device copy of the first input for the layers after it.
#include <cstdint>

#include "support/zrk_memtab.h"
#include "zrkcnn/core/zrkcnn_internal.h"
#include "zrkcnn/layers/layer_shell.h"
#include "zrkcnn/layers/zrkcnn_layers.h"

#if ZRK_WITH_CUDA
#include <cuda_runtime.h>

#include "zrkcnn/cuda/zrkcnn_gpu.h"
#endif

namespace {

constexpr uint64_t kRecordBytes = 128;

// Byte size of a top, rounded up to 128; false when it does not fit 64 bits.
bool top_bytes_rounded(const ZRKCNN_BLOB* top, uint64_t* out) {
  if (top->n < 0 || top->c < 0 || top->h < 0 || top->w < 0) return false;
  uint64_t bytes = (uint64_t)zrkcnn_element_size(top->data_type);
  return zrk_mul_u64(bytes, (uint64_t)top->n, &bytes) &&
         zrk_mul_u64(bytes, (uint64_t)top->c, &bytes) &&
         zrk_mul_u64(bytes, (uint64_t)top->h, &bytes) &&
         zrk_mul_u64(bytes, (uint64_t)top->w, &bytes) && zrk_round128(bytes, out);
}

struct InputShell : zrkcnn_shell::NoParamsTraits {
  static constexpr uint64_t kBytes = kRecordBytes;
};

}  // namespace

extern "C" {

ZRKCNN_MODEL_SLOTS(input, InputShell)

int32_t zrkcnn_input_layer_mem_size(ZRKCNN_LAYER* layer, ZRK_MEM_TAB* needs) {
  if (!layer || !needs) return ZRKCNN_ERR_NULL;
  zrkcnn_set_mem_need(&needs[0], kRecordBytes, 128, 1, ZRK_MEM_HOST);
  uint64_t bytes = 0;
  if (layer->top_count > 0 && !top_bytes_rounded(&layer->tops[0], &bytes)) {
    return ZRKCNN_ERR_VALUE;
  }
#if ZRK_WITH_CUDA
  zrkcnn_set_mem_need(&needs[2], bytes, 128, 0, ZRK_MEM_DEVICE);
#else
  zrkcnn_set_mem_need(&needs[1], bytes, 128, 0, ZRK_MEM_HOST);
#endif
  return 0;
}

int32_t zrkcnn_input_layer_create(ZRKCNN_LAYER* layer, ZRKCNN_POOL* pools, void** instance_data) {
  if (!layer || !instance_data || !pools) return ZRKCNN_ERR_NULL;
  void** record = static_cast<void**>(zrkcnn_pool_alloc(&pools[0], kRecordBytes, 128, 1));
  if (!record) return ZRKCNN_ERR_POOL;
  record[0] = layer->desc ? layer->desc->model_data : nullptr;
#if ZRK_WITH_CUDA
  if (layer->top_count > 0) {
    const int32_t s = zrkcnn_blob_alloc(&layer->tops[0], nullptr, &pools[2], 128, 128);
    if (s != 0) return s;
    layer->tops[0].host = nullptr;
  }
#endif
  *instance_data = record;
  return 0;
}

int32_t zrkcnn_input_reshape(void* /*instance_data*/, ZRKCNN_LAYER* /*layer*/) { return 0; }

int32_t zrkcnn_input_forward(void* /*instance_data*/, ZRKCNN_LAYER* layer) {
#if ZRK_WITH_CUDA
  if (!layer) return ZRKCNN_ERR_NULL;
  if (layer->top_count < 1) return 0;
  ZRKCNN_BLOB* top = &layer->tops[0];
  if (!top->host || !top->device) return ZRKCNN_ERR_NULL;
  uint64_t bytes = 0;
  if (!top_bytes_rounded(top, &bytes)) return ZRKCNN_ERR_VALUE;
  const cudaError_t err = cudaMemcpy(top->device, top->host, zrkcnn_blob_bytes(top),
                                     cudaMemcpyHostToDevice);
  return zrkcnn_cuda_status_to_code((int32_t)err);
#else
  (void)layer;
  return 0;
#endif
}

}  // extern "C"
