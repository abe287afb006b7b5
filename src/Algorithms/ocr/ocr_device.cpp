/*
 * Wraps the engine's memory-table calls as three plain callbacks in one constant table. The user
 * asks for size and alignment, supplies a block, creates the context in it and later releases it.
 */
#include "src/Algorithms/ocr/ocr_device.h"

#include <string.h>

#include "libcuda/qdev_context.h"

namespace {

int32_t context_size(uint64_t* bytes, uint32_t* alignment) {
  mem_tab t;
  memset(&t, 0, sizeof(t));
  const int32_t st = QORCUDA_GetMemSize(&t);
  if (st != CNN_STATUS_OK) return st;
  *bytes = t.size;
  *alignment = t.alignment;
  return 0;
}

int32_t context_create(void* block, uint64_t bytes, void** context) {
  mem_tab t;
  memset(&t, 0, sizeof(t));
  t.size = bytes;
  t.alignment = CUDA_HANDLE_ALIGN;
  // The context lives in the caller's block, which must therefore outlast it.
  t.base = block;
  cuda_handle* h = nullptr;
  const int32_t st = QORCUDA_Create(&t, &h);
  if (st != CNN_STATUS_OK) return st;
  *context = h;
  return 0;
}

void context_release(void* context) { QORCUDA_Release(static_cast<cuda_handle*>(context)); }

const TQL_DeviceContextKind kKind = {context_size, context_create, context_release};

}  // namespace

const TQL_DeviceContextKind* zrk_ocr_gpu_context_kind() { return &kKind; }
