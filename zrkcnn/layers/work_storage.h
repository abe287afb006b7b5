#pragma once
// Work storage of the normalisation layers: one host region (and its device
// twin in the GPU build) holding every work blob, and the bottom shape it was
// laid out for.
#include <cstdint>

#include "support/zrk_memtab.h"
#include "zrkcnn/core/zrkcnn_internal.h"

namespace zrkcnn_work {

// Need 1 on the host, and need 2 on the device in the GPU build.
inline void set_host_device_need(ZRK_MEM_TAB* needs, uint64_t bytes, int32_t lifetime) {
  zrkcnn_set_mem_need(&needs[1], bytes, 128, lifetime, ZRK_MEM_HOST);
#if ZRK_WITH_CUDA
  zrkcnn_set_mem_need(&needs[2], bytes, 128, lifetime, ZRK_MEM_DEVICE);
#endif
}

// Storage of the blob's shape from pool 1 (and its device copy from pool 2).
inline int32_t alloc_host_device(ZRKCNN_BLOB* b, ZRKCNN_POOL* pools) {
#if ZRK_WITH_CUDA
  return zrkcnn_blob_alloc(b, &pools[1], &pools[2], 128, 128);
#else
  return zrkcnn_blob_alloc(b, &pools[1], nullptr, 128, 128);
#endif
}

// N, C, H, W of the bottom the storage was laid out for.
inline void record_made(int32_t made[4], const ZRKCNN_BLOB* b) {
  made[0] = b->n;
  made[1] = b->c;
  made[2] = b->h;
  made[3] = b->w;
}

}  // namespace zrkcnn_work
