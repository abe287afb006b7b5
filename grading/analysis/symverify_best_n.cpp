// Bounded best-N selection: a binary heap over the full record table.
#include "grading/analysis/symverify_best_n.h"

#include <string.h>

namespace {

// a strictly better than b for a max-heap (larger) or a min-heap (smaller).
inline bool better(float a, float b, bool max_heap) { return max_heap ? a > b : a < b; }

// Moves entry i down until no child beats it. The entry is held in v while winning children move
// up into the gap, so it is written back just once. Both subtrees of i must already be heaps.
void sift_down(ZRKSYMBOLVERIFY_HEAP_ENTRY* heap, int32_t n, int32_t i, bool max_heap) {
  const ZRKSYMBOLVERIFY_HEAP_ENTRY v = heap[i];
  // Entries from n / 2 on are leaves. With n = 4, entry 1 has the single child 3, hence the c + 1
  // < n test before the sibling is read.
  while (i < n / 2) {
    int32_t c = 2 * i + 1;
    if (c + 1 < n && better(heap[c + 1].key, heap[c].key, max_heap)) ++c;
    if (!better(heap[c].key, v.key, max_heap)) break;
    heap[i] = heap[c];
    i = c;
  }
  heap[i] = v;
}

void build(const ZRKSYMBOLVERIFY_REGION_INFO* records, int32_t n, ZRKSYMBOLVERIFY_HEAP_ENTRY* heap,
           uint32_t key, bool max_heap) {
  for (int32_t i = 0; i < n; ++i) heap[i] = ZRKSYMBOLVERIFY_HEAP_ENTRY{symverify_region_key(&records[i], key), i};
  // Runs from the last parent back to the root so that the subtrees below i are heaps already; for
  // n below 2 there is nothing to order.
  for (int32_t i = n / 2 - 1; i >= 0; --i) sift_down(heap, n, i, max_heap);
}

}  // namespace

extern "C" {

void symverify_heap_build_max(const ZRKSYMBOLVERIFY_REGION_INFO* records, int32_t n,
                              ZRKSYMBOLVERIFY_HEAP_ENTRY* heap, uint32_t key) {
  build(records, n, heap, key, true);
}

void symverify_heap_build_min(const ZRKSYMBOLVERIFY_REGION_INFO* records, int32_t n,
                              ZRKSYMBOLVERIFY_HEAP_ENTRY* heap, uint32_t key) {
  build(records, n, heap, key, false);
}

void symverify_heap_build_min_area(const ZRKSYMBOLVERIFY_REGION_INFO* records, int32_t n,
                                   ZRKSYMBOLVERIFY_HEAP_ENTRY* heap) {
  build(records, n, heap, 1, false);
}

// Needs n >= 1, as the top is read unconditionally. Example for a max-heap with keys 9, 5, 7: a
// candidate of 6 replaces 9, then 7 moves up, leaving 7, 5, 6. A NaN candidate key fails the
// comparison and is refused.
int32_t symverify_heap_offer(ZRKSYMBOLVERIFY_REGION_INFO* records, ZRKSYMBOLVERIFY_HEAP_ENTRY* heap,
                             int32_t n, const ZRKSYMBOLVERIFY_REGION_INFO* candidate,
                             uint32_t key, int32_t max_heap) {
  const float v = symverify_region_key(candidate, key);
  // The top is the worst retained record: the candidate must beat it strictly.
  if (!better(heap[0].key, v, max_heap != 0)) return 0;
  // Only heap entries move, never records: the candidate takes over the evicted record's slot, and
  // the top's index stays right without an update.
  memcpy(&records[heap[0].index], candidate, sizeof(*candidate));
  heap[0].key = v;
  if (n >= 2) sift_down(heap, n, 0, max_heap != 0);
  return 1;
}

// The table must already hold `limit` records. They are replaced in place, so on return they are
// not sorted by key.
void symverify_region_keep_best(const ZRKSYMBOLVERIFY_LABELS* labels, uint32_t count,
                                uint32_t first, const ZRKSYMBOLVERIFY_FILTER_STEP* chain,
                                uint32_t chain_length, ZRKSYMBOLVERIFY_REGION_LIST* out,
                                const ZRKSYMBOLVERIFY_REGION_SELECT* select,
                                ZRKSYMBOLVERIFY_HEAP_SCRATCH work) {
  const int32_t n = select->limit;
  uint32_t key = select->key;
  bool max_heap = false;
  if (select->order == 1) {
    max_heap = true;
    symverify_heap_build_max(out->records, n, work.heap, key);
  } else if (select->order == 2) {
    symverify_heap_build_min(out->records, n, work.heap, key);
  } else {
    // Offers must use the same key as the build, so the caller's key is overridden here too.
    key = 1;
    symverify_heap_build_min_area(out->records, n, work.heap);
  }
  ZRKSYMBOLVERIFY_REGION_INFO candidate;
  memset(&candidate, 0, sizeof(candidate));
  // The steps fill the candidate through this pointer; the one record is reused for each region.
  const ZRKSYMBOLVERIFY_STEP_ARGS args{&candidate, work.scratch};
  for (uint32_t j = first; j < count; ++j) {
    ZRKSYMBOLVERIFY_REGION_ENTRY e;
    symverify_region_slot(labels, j, &e);
    symverify_region_basic(e, args);
    uint32_t s = 0;
    while (s < chain_length && chain[s](e, args, select) == 1) ++s;
    // A region is offered only if every step returned 1; an empty chain lets all regions through.
    if (s == chain_length) symverify_heap_offer(out->records, work.heap, n, &candidate, key, max_heap);
  }
}

}  // extern "C"
