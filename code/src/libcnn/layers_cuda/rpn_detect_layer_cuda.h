// Launchers of the RPN-detect layer (single level and FPN): anchor decoding
// into box records, the stable descending device sort, the square
// suppression table and the copies into the layer's ROI records.
#pragma once

#include <cstddef>
#include <cstdint>

#include "libcnn/net/cnn_types.h"
#include "libcuda/qdev.h"

// x1, y1, x2, y2 (inclusive pixels), score: one decoded proposal.
struct _RPN_DETECT_RECT_ {
  float x1, y1, x2, y2, score;
};
static_assert(sizeof(_RPN_DETECT_RECT_) == 20, "RPN box record");

extern "C" {

// n = A * H * W anchor boxes; norm: 4 target means then 4 target stds
// (host). Deltas (4 A planes of H x W), scores (A planes), anchors (A x
// x1, y1, x2, y2 relative to a cell). Type 1 decodes; type 2 (no fp16
// kernel) 0x86004E21; others 0x80000003.
int32_t AnchorsToProposals_s_launch(int32_t n, int32_t type, int32_t W, int32_t H, int32_t stride,
                                    int32_t img_w, int32_t img_h, int32_t min_w, int32_t min_h,
                                    const float* norm, const float* deltas, const float* scores,
                                    const float* anchors, _RPN_DETECT_RECT_* proposals,
                                    float* scores_out, qdev::cudaStream_t stream);
int32_t AnchorsToProposals_launch(int32_t n, int32_t type, int32_t W, int32_t H, int32_t stride,
                                  int32_t img_w, int32_t img_h, int32_t min_w, int32_t min_h,
                                  const float* norm, const float* deltas, const float* scores,
                                  const float* anchors, _RPN_DETECT_RECT_* proposals,
                                  qdev::cudaStream_t stream);
int32_t FpnRpnAnchorsToProposals_launch(int32_t n, int32_t type, int32_t W, int32_t H,
                                        int32_t stride_x, int32_t stride_y, int32_t img_w,
                                        int32_t img_h, int32_t min_w, int32_t min_h,
                                        const float* norm, const float* deltas, const float* scores,
                                        const float* anchors, _RPN_DETECT_RECT_* proposals,
                                        float* scores_out, qdev::cudaStream_t stream);

// Bytes of device storage cnn_rpn_detect_sort needs for count records (0 on
// a failed query).
size_t cnn_rpn_detect_sort_storage_bytes(int32_t count);

// Sorts the count scores descending, stably, moving each box record along,
// on the caller's stream. 0x80000003 for a negative count or storage below
// the query.
int32_t cnn_rpn_detect_sort(_RPN_DETECT_RECT_* boxes, float* scores, int32_t count, void* storage,
                            size_t storage_bytes, qdev::cudaStream_t stream);

// n >= 1 score-sorted records; the table holds n * ceil(n / 64) words.
int32_t cnn_rpn_detect_init_nms_table_launch(int32_t n, float nms_thresh,
                                             const _RPN_DETECT_RECT_* boxes, uint64_t* table,
                                             qdev::cudaStream_t stream);

// top0 rows [batch, x1, y1, x2, y2]; with top_count > 1, top1[i] = score.
int32_t CopyProposalToTop_launch(int32_t n, int32_t type, int32_t batch_index,
                                 const _RPN_DETECT_RECT_* proposals, int32_t top_count, float* top0,
                                 float* top1, qdev::cudaStream_t stream);
// top0 rows [1.0, score, x1, y1, x2, y2, level]; top1 as above.
int32_t FpnRpnCopyProposalToTop_launch(int32_t n, int32_t type, int32_t level_index,
                                       const _RPN_DETECT_RECT_* proposals, int32_t top_count,
                                       float* top0, float* top1, qdev::cudaStream_t stream);
// The empty FPN record [-1, 0, 0, 0, 0, 0, 0] (and score 0 with top_count > 1).
int32_t fpn_rpn_set_top_launch(int32_t top_count, int32_t type, float* top0, float* top1,
                               qdev::cudaStream_t stream);
// The whole image as batch-0 ROI [0, 0, 0, img_w - 1, img_h - 1].
int32_t set_top_launch(int32_t img_w, int32_t img_h, int32_t type, float* top,
                       qdev::cudaStream_t stream);

}  // extern "C"
