// Tensors and bump pools: the only ways layers touch memory.
#include <cstring>

#include "support/zrk_memtab.h"
#include "zrkcnn/core/zrkcnn_core.h"
#include "zrkcnn/core/zrkcnn_internal.h"

#if ZRK_WITH_CUDA
#include <cuda_runtime.h>

#include "zrkcnn/cuda/zrkcnn_gpu.h"
#endif

namespace {

// n·c·h·w in 64 bits; false for a negative dimension or an overflow.
bool element_count(const ZRKCNN_BLOB* blob, uint64_t* out) {
  if (blob->n < 0 || blob->c < 0 || blob->h < 0 || blob->w < 0) return false;
  uint64_t v = (uint64_t)blob->n;
  return zrk_mul_u64(v, (uint64_t)blob->c, &v) && zrk_mul_u64(v, (uint64_t)blob->h, &v) &&
         zrk_mul_u64(v, (uint64_t)blob->w, out);
}

}  // namespace

extern "C" {

int32_t zrkcnn_blob_count(const ZRKCNN_BLOB* blob) {
  if (!blob) return 0;
  uint64_t count = 0;
  if (!element_count(blob, &count) || count > (uint64_t)INT32_MAX) return 0;
  return (int32_t)count;
}

uint64_t zrkcnn_blob_bytes(const ZRKCNN_BLOB* blob) {
  if (!blob) return 0;
  uint64_t count = 0, bytes = 0;
  if (!element_count(blob, &count)) return 0;
  if (!zrk_mul_u64(count, (uint64_t)zrkcnn_element_size(blob->data_type), &bytes)) return 0;
  return bytes;
}

void* zrkcnn_blob_at(const ZRKCNN_BLOB* blob, int32_t i, int32_t j, int32_t k, int32_t l) {
  if (!blob || !blob->host) return nullptr;
  const int64_t index =
      (((int64_t)i * blob->c + j) * (int64_t)blob->h + k) * (int64_t)blob->w + l;
  return static_cast<uint8_t*>(blob->host) + index * zrkcnn_element_size(blob->data_type);
}

int64_t zrkcnn_blob_count_range(const ZRKCNN_BLOB* blob, int32_t first_axis, int32_t end_axis) {
  if (!blob) return 0;
  const int32_t ndim = blob->ndim;
  if (first_axis < 0) first_axis += ndim;
  if (end_axis < 0) end_axis += ndim;
  if (end_axis > ndim) end_axis = ndim;
  if (end_axis > 4) end_axis = 4;
  if (first_axis < 0 || first_axis > end_axis) return 0;
  const int32_t dims[4] = {blob->n, blob->c, blob->h, blob->w};
  int64_t product = 1;
  for (int32_t a = first_axis; a < end_axis; ++a) {
    if (__builtin_mul_overflow(product, (int64_t)dims[a], &product)) return 0;
  }
  return product;
}

int32_t zrkcnn_default_data_type(void) { return ZRKCNN_DT_F32; }

int32_t zrkcnn_element_size(int32_t data_type) {
  switch (data_type) {
    case ZRKCNN_DT_U8: return 1;
    case ZRKCNN_DT_F32: return 4;
    case ZRKCNN_DT_F16: return 2;
    default: return 0;
  }
}

void zrkcnn_pool_init(ZRKCNN_POOL* pool, void* base, void* end, void* cursor) {
  if (!pool) return;
  pool->base = static_cast<uint8_t*>(base);
  pool->end = static_cast<uint8_t*>(end);
  pool->cursor = static_cast<uint8_t*>(cursor);
}

void* zrkcnn_pool_alloc(ZRKCNN_POOL* pool, uint64_t size, uint64_t alignment, int32_t zero) {
  if (!pool || !pool->cursor || !pool->end) return nullptr;
  if (alignment == 0) alignment = 1;
  if ((alignment & (alignment - 1)) != 0) return nullptr;
  // Address arithmetic on integers: a pool must never form a pointer past its end.
  const uintptr_t cursor = reinterpret_cast<uintptr_t>(pool->cursor);
  const uintptr_t end = reinterpret_cast<uintptr_t>(pool->end);
  if (cursor > end) return nullptr;
  const uintptr_t pad = (uintptr_t)((alignment - (cursor & (alignment - 1))) & (alignment - 1));
  if (pad > end - cursor || size > end - cursor - pad) return nullptr;
  uint8_t* at = pool->cursor + pad;
  if (zero && size) memset(at, 0, (size_t)size);
  pool->cursor = at + size;
  return at;
}

int32_t zrkcnn_blob_alloc(ZRKCNN_BLOB* blob, ZRKCNN_POOL* host_pool, ZRKCNN_POOL* device_pool,
                          uint64_t host_alignment, uint64_t device_alignment) {
  if (!blob) return ZRKCNN_ERR_NULL;
  uint64_t count = 0, bytes = 0;
  if (!element_count(blob, &count) ||
      !zrk_mul_u64(count, (uint64_t)zrkcnn_element_size(blob->data_type), &bytes) ||
      !zrk_round128(bytes, &bytes)) {
    return ZRKCNN_ERR_VALUE;
  }
  blob->host = nullptr;
  blob->device = nullptr;
  blob->half = nullptr;
  if (host_pool) {
    blob->host = zrkcnn_pool_alloc(host_pool, bytes, host_alignment, 0);
    if (!blob->host) return ZRKCNN_ERR_POOL;
  }
  if (device_pool) {
    blob->device = zrkcnn_pool_alloc(device_pool, bytes, device_alignment, 0);
    if (!blob->device) return ZRKCNN_ERR_POOL;
  }
  return 0;
}

int32_t zrkcnn_blob_set_data(ZRKCNN_BLOB* blob, const float* src) {
  if (!blob || !src) return ZRKCNN_ERR_NULL;
  uint64_t count = 0;
  if (!element_count(blob, &count) || count > UINT64_MAX / sizeof(float)) return ZRKCNN_ERR_VALUE;
  const uint64_t bytes = count * sizeof(float);
#if ZRK_WITH_CUDA
  if (blob->device) {
    return zrkcnn_cuda_status_to_code(
        (int32_t)cudaMemcpy(blob->device, src, (size_t)bytes, cudaMemcpyHostToDevice));
  }
#endif
  if (!blob->host) return ZRKCNN_ERR_NULL;
  if (bytes) memcpy(blob->host, src, (size_t)bytes);
  return 0;
}

int32_t zrkcnn_blob_sync(ZRKCNN_BLOB* blob, int32_t direction) {
  if (!blob) return ZRKCNN_ERR_NULL;
  if (direction != 0 && direction != 1) return ZRKCNN_ERR_VALUE;
  if (!blob->host || !blob->device) return 0;
#if ZRK_WITH_CUDA
  const uint64_t bytes = zrkcnn_blob_bytes(blob);
  const cudaError_t err =
      direction == 0
          ? cudaMemcpy(blob->device, blob->host, (size_t)bytes, cudaMemcpyHostToDevice)
          : cudaMemcpy(blob->host, blob->device, (size_t)bytes, cudaMemcpyDeviceToHost);
  return zrkcnn_cuda_status_to_code((int32_t)err);
#else
  return 0;
#endif
}

ZRKCNN_BLOB* zrkcnn_net_get_top(ZRKCNN_NET* net, int32_t layer, int32_t top) {
  if (!net) return nullptr;
  if (layer < 0) layer += net->layer_count;
  if (layer < 0 || layer >= net->layer_count) return nullptr;
  ZRKCNN_LAYER* l = &net->layers[layer];
  if (top < 0) top += l->top_count;
  if (top < 0 || top >= l->top_count || top >= ZRKCNN_MAX_BLOBS_PER_LAYER) return nullptr;
  return &l->tops[top];
}

}  // extern "C"
