#pragma once
// Keeps a full table of region records equal to the best `limit` regions by
// the sort key while the remaining regions are offered: a heap of
// (key, record index) whose top is the worst retained record. Ascending order
// keeps the smallest keys (max-heap), descending the largest (min-heap),
// unsorted the largest areas. Ties never replace.
#include <stdint.h>

#include "grading/analysis/symverify_region_analysis.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZRKSYMBOLVERIFY_HEAP_ENTRY {
  float key;
  int32_t index;
} ZRKSYMBOLVERIFY_HEAP_ENTRY;

typedef struct ZRKSYMBOLVERIFY_HEAP_SCRATCH {
  ZRKSYMBOLVERIFY_HEAP_ENTRY* heap;  // room for the table's records
  void* scratch;                     // step scratch
} ZRKSYMBOLVERIFY_HEAP_SCRATCH;

void symverify_heap_build_max(const ZRKSYMBOLVERIFY_REGION_INFO* records, int32_t n,
                              ZRKSYMBOLVERIFY_HEAP_ENTRY* heap, uint32_t key);
void symverify_heap_build_min(const ZRKSYMBOLVERIFY_REGION_INFO* records, int32_t n,
                              ZRKSYMBOLVERIFY_HEAP_ENTRY* heap, uint32_t key);
void symverify_heap_build_min_area(const ZRKSYMBOLVERIFY_REGION_INFO* records, int32_t n,
                                   ZRKSYMBOLVERIFY_HEAP_ENTRY* heap);
// Overwrites the top's record with the candidate when the candidate's key
// strictly beats the top (max-heap: smaller, min-heap: larger) and restores
// the heap; returns 1 when it did.
int32_t symverify_heap_offer(ZRKSYMBOLVERIFY_REGION_INFO* records, ZRKSYMBOLVERIFY_HEAP_ENTRY* heap,
                             int32_t n, const ZRKSYMBOLVERIFY_REGION_INFO* candidate,
                             uint32_t key, int32_t max_heap);

// Regions first .. count - 1 against the full table out->records[0, limit).
void symverify_region_keep_best(const ZRKSYMBOLVERIFY_LABELS* labels, uint32_t count,
                                uint32_t first, const ZRKSYMBOLVERIFY_FILTER_STEP* chain,
                                uint32_t chain_length, ZRKSYMBOLVERIFY_REGION_LIST* out,
                                const ZRKSYMBOLVERIFY_REGION_SELECT* select,
                                ZRKSYMBOLVERIFY_HEAP_SCRATCH work);

#ifdef __cplusplus
}
#endif
