/*
 * Builds aligned host blocks on top of malloc, and allocates or frees whole memory tables with
 * them. A block must go back through ZNA_Free, because its address is not the one malloc returned.
 */
#include "zrkcnn/flaw/flaw_host_alloc.h"

#include <stdlib.h>
#include <string.h>

#include "zrkcnn/flaw/flaw_codes.h"

using namespace zrkcnn_flaw;

extern "C" {

void* ZNA_Malloc(uint64_t size, int32_t alignment) {
  if (size == 0 || alignment < 1) return nullptr;
  const uint64_t extra = (uint64_t)alignment + 8;
  // Refuses sizes whose sum with the extra bytes would wrap or not fit size_t.
  if (size > UINT64_MAX - extra || size + extra > (uint64_t)SIZE_MAX) return nullptr;
  uint8_t* raw = (uint8_t*)malloc((size_t)(size + extra));
  if (!raw) return nullptr;
  const uintptr_t start = (uintptr_t)raw + 8;
  const uintptr_t a = (uintptr_t)alignment;
  // With alignment 128 and malloc returning 1000, start is 1008, the block begins at 1024 and the
  // saved pointer occupies 1016 to 1023.
  uint8_t* block = (uint8_t*)((start + a - 1) / a * a);
  memcpy(block - 8, &raw, sizeof(raw));
  return block;
}

void ZNA_Free(void* block) {
  if (!block) return;
  void* raw;
  memcpy(&raw, (uint8_t*)block - 8, sizeof(raw));
  free(raw);
}

int32_t ZRKCNN_FLAW_AllocTabs(ZRKCNN_FLAW_MEM_TAB* tabs, int32_t count) {
  if (!tabs) return FLAW_NULL;
  if (count < 1) return FLAW_PARAM;
  for (int32_t i = 0; i < count; ++i) {
    if (tabs[i].size == 0) {
      tabs[i].base = nullptr;
      continue;
    }
    tabs[i].base = ZNA_Malloc(tabs[i].size, (int32_t)tabs[i].alignment);
    // Entries before the failing one keep their blocks.
    if (!tabs[i].base) return FLAW_NULL;
  }
  return 0;
}

int32_t ZRKCNN_FLAW_FreeTabs(ZRKCNN_FLAW_MEM_TAB* tabs, int32_t count) {
  if (!tabs) return FLAW_NULL;
  if (count < 1) return FLAW_PARAM;
  for (int32_t i = 0; i < count; ++i) {
    ZNA_Free(tabs[i].base);
    tabs[i].base = nullptr;
  }
  return 0;
}

}  // extern "C"
