// The proposal layer's sorting and suppression table: a stable host sort of
// the proposals by score, cut to the top count, and the device kernel that
// fills the triangular overlap table.
#pragma once

#include <cstddef>
#include <cstdint>

#include "libcnn/net/cnn_types.h"
#include "libcuda/qdev.h"

extern "C" {

// Scratch bytes cnn_proposal_sort_topk needs for count proposals.
size_t cnn_proposal_sort_topk_scratch_bytes(int32_t count);

// Sorts the count scores descending, stably, moving each 16-byte box of the
// blob's host data (x1, y1, x2, y2) along; writes min(top_n, count) (at
// least 0) to shape[2] and *out_count; later records stay, sorted. 1, or
// 0x80000002 for null records, 0x80000003 for a negative count or scratch
// below the query (nothing touched).
int32_t cnn_proposal_sort_topk(int32_t top_n, cnn_blob* boxes, float* scores, int32_t count,
                               int32_t* out_count, void* scratch, size_t scratch_bytes);

// n >= 1 score-sorted float4 boxes; the table holds 64 c (c + 1) / 2 words,
// c = ceil(n / 64).
int32_t cnn_proposal_init_nms_table_cuda(int32_t n, float nms_thresh, const float* boxes,
                                         uint64_t* table, qdev::cudaStream_t stream);

}  // extern "C"
