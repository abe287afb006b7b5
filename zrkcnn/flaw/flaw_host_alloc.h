#pragma once
// Host allocation helpers that the algorithm layer uses around the module's
// calls (the module itself never allocates).
#include <stdint.h>

#include "zrkcnn/flaw/flaw_net.h"

#ifdef __cplusplus
extern "C" {
#endif

// A block at the first multiple of alignment at or after malloc's result + 8;
// malloc's own pointer sits in the 8 bytes before it. Null for size 0, an
// alignment below 1 or a refused request.
void* ZNA_Malloc(uint64_t size, int32_t alignment);
void ZNA_Free(void* block);

// base = ZNA_Malloc(size, alignment) for every entry of non-zero size.
int32_t ZRKCNN_FLAW_AllocTabs(ZRKCNN_FLAW_MEM_TAB* tabs, int32_t count);
int32_t ZRKCNN_FLAW_FreeTabs(ZRKCNN_FLAW_MEM_TAB* tabs, int32_t count);

#ifdef __cplusplus
}
#endif
