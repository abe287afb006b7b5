#pragma once
// Aligned host blocks of the algorithm layer.
#include <stddef.h>

// size + alignment + 8 bytes are taken; the pointer is rounded up to the
// alignment and the raw pointer is kept just before it. Null for a zero size,
// an alignment below 1 or a failed allocation.
void* TQL_AlignedMalloc(size_t size, size_t alignment);
// Frees a block of TQL_AlignedMalloc through its stored raw pointer; null is ignored.
void TQL_AlignedFree(void* block);
