#pragma once
// Joins the edge pieces of the row and column scans into long edges and
// pairs the survivors that meet near a common corner at about a right angle
// with consistent bright sides: the candidates for the solid finder L.
#include <stdint.h>

#include "grading/datamatrix/symverify_edge_trace.h"

#ifdef __cplusplus
extern "C" {
#endif

// Copies the column records behind the row records in the row array (up to
// its capacity; its count stays), merges collinear pieces of similar length
// that see the same side until nothing merges, then writes the pieces at
// least min_length long into out. ok = 1 when out holds two or more; with no
// input, or fewer than two pieces left after a pass, ok = 0 and out's count
// is not written. flags: one per entry of the row array's capacity.
void symverify_merge_segments(const ZRKSYMBOLVERIFY_SEGMENT_LIST* column_list,
                              ZRKSYMBOLVERIFY_SEGMENT_LIST* row_list, float u, float gap_limit,
                              float min_length, uint32_t* flags,
                              ZRKSYMBOLVERIFY_SEGMENT_LIST* out, uint32_t* ok);

// Pairs i < j with an end-point gap below gap_limit, |Pi - Qi| / |Pj - Qj|
// ratio test of a right angle and equal effective sides: record i goes to
// first->items, record j to second->items, both at the pair's index (the
// output counts are not written; pairs stop when either array is full). A
// record pairs once as the second member and any number of times as the
// first. ok = 1 with at least one pair; with an empty list ok = 0 and the
// pair count is not written. flags: one per entry of the list's capacity.
// The output arrays must not overlap the list's.
void symverify_pair_segments(const ZRKSYMBOLVERIFY_SEGMENT_LIST* list, float gap_limit,
                             uint32_t* flags, ZRKSYMBOLVERIFY_SEGMENT_LIST* first,
                             ZRKSYMBOLVERIFY_SEGMENT_LIST* second, int32_t* pair_count,
                             uint32_t* ok);

#ifdef __cplusplus
}
#endif
