#include "src/Algorithms/tql_aligned_malloc.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

void* TQL_AlignedMalloc(size_t size, size_t alignment) {
  if (size == 0 || alignment < 1) return nullptr;
  // The sum must not wrap, or a huge request would come back as a tiny block.
  if (size > SIZE_MAX - alignment - sizeof(void*)) return nullptr;
  uint8_t* raw = static_cast<uint8_t*>(malloc(size + alignment + sizeof(void*)));
  if (!raw) return nullptr;
  const uintptr_t first = (uintptr_t)raw + sizeof(void*);
  const uintptr_t aligned = (first + alignment - 1) / alignment * alignment;
  memcpy((void*)(aligned - sizeof(void*)), &raw, sizeof(void*));
  return (void*)aligned;
}

void TQL_AlignedFree(void* block) {
  if (!block) return;
  void* raw;
  memcpy(&raw, (uint8_t*)block - sizeof(void*), sizeof(void*));
  free(raw);
}
