// GPU-twin companions around the module: the engine's GPU context and
// device blocks, on the module's memory entries.
#include "libcuda/qdev_context.h"
#include "zrkcnn/flaw/flaw_codes.h"
#include "zrkcnn/flaw/twin/cuda_helpers.h"

using namespace zrkcnn_flaw;

extern "C" {

int32_t ZRKCNN_FLAW_CudaGetMemSize(ZRKCNN_FLAW_MEM_TAB* entry) {
  if (!entry) return FLAW_NULL;
  mem_tab t = {};
  // The engine reports success as 1, which becomes 0 here; other statuses are passed on unchanged.
  const int32_t s = QORCUDA_GetMemSize(&t);
  if (s != 1) return s;
  entry->size = t.size;
  entry->alignment = t.alignment;
  return 0;
}

// The entry must already carry the block's base address. The context is written only on success.
int32_t ZRKCNN_FLAW_CudaCreate(const ZRKCNN_FLAW_MEM_TAB* entry, void** context) {
  if (!entry || !context) return FLAW_NULL;
  mem_tab t = {};
  t.size = entry->size;
  t.alignment = entry->alignment;
  t.base = entry->base;
  cuda_handle* h = nullptr;
  const int32_t s = QORCUDA_Create(&t, &h);
  if (s != 1) return s;
  *context = h;
  return 0;
}

int32_t ZRKCNN_FLAW_CudaRelease(void* context) {
  if (!context) return FLAW_NULL;
  // Unlike the calls above, a failed release loses the engine's own status and becomes
  // FLAW_ENGINE.
  return QORCUDA_Release((cuda_handle*)context) == 1 ? 0 : FLAW_ENGINE;
}

// A size of zero returns null without calling the engine.
void* ZRKCNN_FLAW_CudaMalloc(uint64_t size) { return size ? QORCUDA_Malloc(size) : nullptr; }

int32_t ZRKCNN_FLAW_CudaFree(void* block) {
  if (!block) return FLAW_NULL;
  // The block is freed as device memory, so a host pointer must not be passed.
  ZNA_MEM_FreeByLocation(block, ZNA_MEM_LOCATION_DEVICE);
  return 0;
}

}  // extern "C"
