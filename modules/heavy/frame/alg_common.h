#pragma once
// Aligned host memory, memory tables of the C-style libraries and the version
// text, shared by the heavy modules.
#include <stdint.h>

#include "support/zrk_memtab.h"

// size + alignment + 8 bytes from the heap; the returned address is a
// multiple of the alignment with the heap block's address in the 8 bytes
// before it. NULL for size 0, alignment <= 0, an overflowing request or a
// refusing heap.
void* AlgCommon_MemMalloc(uint64_t size, int32_t alignment);
void AlgCommon_MemFree(void* p);

// Every entry by its space: 1 host, 2 the build's device allocator.
int32_t AlgCommon_AllocMemTabV3(ZRK_MEM_TAB* table, int32_t count);
// Frees and clears every entry; freeing a table twice is harmless.
int32_t AlgCommon_FreeMemTabV3(ZRK_MEM_TAB* table, int32_t count);

// The build's device allocator: the CUDA runtime in the GPU builds, none
// (always NULL) elsewhere.
void* AlgCommon_CudaMemMalloc(uint64_t size);
void AlgCommon_CudaMemFree(void* p);

// "VER: 1.1.4    DATE: 2021.05.14\n" into a buffer of at least 128 bytes.
void GetAlgorithmVersionString(char* buffer);
