/*
 * Hands out aligned host blocks that carry their own heap address, and builds on them the filling
 * and freeing of memory tables, where an entry's space picks the host or the device allocator. A
 * table is filled entry by entry and freed as a whole, also after a failed allocation, so both
 * walks must agree on what each space means. The version text is independent of this.
 */
#include "modules/heavy/frame/alg_common.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "modules/heavy/frame/heavy_codes.h"

void* AlgCommon_MemMalloc(uint64_t size, int32_t alignment) {
  if (size == 0 || alignment <= 0) return nullptr;
  const uint64_t extra = static_cast<uint64_t>(alignment) + 8;
  if (size > SIZE_MAX - extra) return nullptr;
  uint8_t* block = static_cast<uint8_t*>(malloc(static_cast<size_t>(size + extra)));
  if (block == nullptr) return nullptr;
  const uintptr_t first = reinterpret_cast<uintptr_t>(block) + 8;
  const uintptr_t a = static_cast<uintptr_t>(alignment);
  // With alignment 64 and a block at address 1024, first is 1032 and p becomes 1088. p lies at
  // most alignment + 7 bytes into the block, which extra covers.
  uint8_t* p = block + ((first + a - 1) / a * a - reinterpret_cast<uintptr_t>(block));
  memcpy(p - 8, &block, sizeof(block));
  return p;
}

void AlgCommon_MemFree(void* p) {
  if (p == nullptr) return;
  void* block = nullptr;
  memcpy(&block, static_cast<uint8_t*>(p) - 8, sizeof(block));
  free(block);
}

int32_t AlgCommon_AllocMemTabV3(ZRK_MEM_TAB* table, int32_t count) {
  if (table == nullptr || count < 1) return HEAVY_ERR_ARG;
  for (int32_t i = 0; i < count; ++i) {
    ZRK_MEM_TAB& t = table[i];
    void* p = nullptr;
    if (t.size != 0) {
      if (t.space == ZRK_MEM_HOST)
        p = AlgCommon_MemMalloc(t.size, static_cast<int32_t>(t.alignment));
      else if (t.space == ZRK_MEM_DEVICE)
        p = AlgCommon_CudaMemMalloc(t.size);
      // A non-zero size with an unknown space ends here too; a zero size is no failure and gets a
      // null base.
      if (p == nullptr) return HEAVY_ERR_ALLOC;  // earlier blocks stay: the caller frees
    }
    t.base = p;
    t.cursor = p;
  }
  return 0;
}

int32_t AlgCommon_FreeMemTabV3(ZRK_MEM_TAB* table, int32_t count) {
  if (table == nullptr) return HEAVY_ERR_NULL_TABLE;
  if (count < 1) return HEAVY_ERR_ARG;
  for (int32_t i = 0; i < count; ++i) {
    ZRK_MEM_TAB& t = table[i];
    if (t.base == nullptr) continue;
    if (t.space == ZRK_MEM_HOST)
      AlgCommon_MemFree(t.base);
    else if (t.space == ZRK_MEM_DEVICE)
      AlgCommon_CudaMemFree(t.base);
    t.base = nullptr;
    t.cursor = nullptr;
    t.size = 0;
  }
  return 0;
}

void GetAlgorithmVersionString(char* buffer) {
  if (buffer == nullptr) return;
  snprintf(buffer, 128, "VER: %d.%d.%d    DATE: 20%02d.%02d.%02d\n", 1, 1, 4, 21, 5, 14);
}
