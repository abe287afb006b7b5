#pragma once
// GPU build only: the proposal layer's overlap table on the device and its
// host-side score order.
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Overlap table of n boxes {x1, y1, x2, y2} (device memory, sorted by score)
// into `table` (device, n · B words, B = ceil(n / 64)): bit b of word
// i · B + cb is set when box j = cb · 64 + b exists, comes after box i and
// overlaps it by more than nms_thresh (inclusive-pixel areas; the host scan's
// own comparison, so both builds suppress the same boxes). Blocks of 64
// threads, grid B × B. Returns the mapped launch status; 0x10000019 when B
// does not fit the grid.
int32_t zrkcnn_proposal_init_nms_table_launch(int32_t n, float nms_thresh, const float* boxes,
                                              uint64_t* table);

// Host: order[0..n) receives the indices of scores[0..n) by descending score,
// equal scores in index order, NaN last (the CPU build's order). keys is an
// n-entry work array. Sequential; 0x10000004 when the sort cannot get its
// working memory.
int32_t zrkcnn_proposal_sort_desc(const float* scores, int32_t score_stride, uint32_t* keys,
                                  int32_t* order, int32_t n);

#ifdef __cplusplus
}
#endif
