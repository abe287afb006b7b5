// Proposal sorting and the triangular suppression table. The table covers
// only the upper half of the box pairs, halving the work and the copy.
#include "libcnn/layers_cuda/cnn_host_sort.h"
#include "libcnn/layers_cuda/cnn_launch.h"
#include "libcnn/layers_cuda/nms_table_kernel.h"
#include "libcnn/layers_cuda/proposal_layer_cuda.h"

namespace {
struct proposal_box {
  float v[4];
};
}  // namespace

extern "C" {

size_t cnn_proposal_sort_topk_scratch_bytes(int32_t count) {
  return cnn_stable_sort_desc_bytes<proposal_box>(count);
}

int32_t cnn_proposal_sort_topk(int32_t top_n, cnn_blob* boxes, float* scores, int32_t count,
                               int32_t* out_count, void* scratch, size_t scratch_bytes) {
  if (boxes == nullptr || out_count == nullptr) return CNN_STATUS_NULL_PTR;
  if (count < 0) return CNN_STATUS_BAD_ARG;
  if (count > 0) {
    if (scores == nullptr || boxes->host_data == nullptr) return CNN_STATUS_NULL_PTR;
    if (count > 1 &&
        (scratch == nullptr || scratch_bytes < cnn_proposal_sort_topk_scratch_bytes(count)))
      return CNN_STATUS_BAD_ARG;
    cnn_stable_sort_desc(scores, static_cast<proposal_box*>(boxes->host_data), count, scratch);
  }
  int32_t kept = top_n < count ? top_n : count;
  if (kept < 0) kept = 0;
  boxes->shape[2] = kept;
  *out_count = kept;
  return CNN_STATUS_OK;
}

int32_t cnn_proposal_init_nms_table_cuda(int32_t n, float nms_thresh, const float* boxes,
                                         uint64_t* table, qdev::cudaStream_t stream) {
  if (n > 0 && (boxes == nullptr || table == nullptr)) return CNN_STATUS_NULL_PTR;
  const int64_t c = n > 0 ? ((int64_t)n + 63) / 64 : 0;
  qdev::launch(qdev::dim3(cnn_blocks(c * (c + 1) / 2, 1)), qdev::dim3(64), stream,
               cnn_proposal_init_nms_table_kernel{boxes, table, n, (int32_t)c, nms_thresh});
  return CNN_LAUNCH_RESULT("cnn_proposal_init_nms_table_kernel");
}

}  // extern "C"
