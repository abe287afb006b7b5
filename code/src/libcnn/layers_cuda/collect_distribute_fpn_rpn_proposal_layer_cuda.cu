// FPN level assignment on the device, one thread per ROI.
#include "libcnn/layers_cuda/cnn_launch.h"
#include "libcnn/layers_cuda/collect_distribute_fpn_rpn_proposal_layer_cuda.h"
#include "libcnn/layers_cuda/rpn_detect_kernel.h"

extern "C" int32_t rois_to_fpn_levels_launch(const float* rois, int32_t type, int32_t n,
                                             int32_t min_level, int32_t max_level,
                                             float canonical_scale, int32_t canonical_level,
                                             int32_t* levels, qdev::cudaStream_t stream) {
  if (type == CNN_DT_FLT16) {
    CNN_LOG_STEP("rois_to_fpn_levels", CNN_STATUS_NOT_SUPPORT);
    return CNN_STATUS_NOT_SUPPORT;
  }
  if (type != CNN_DT_FLT32) return CNN_STATUS_BAD_ARG;
  if (n <= 0) return CNN_STATUS_OK;
  if (rois == nullptr || levels == nullptr) return CNN_STATUS_NULL_PTR;
  qdev::launch(
      qdev::dim3(cnn_blocks(n, 128)), qdev::dim3(128), stream,
      rois_to_fpn_levels{rois, levels, n, canonical_scale, canonical_level, min_level, max_level});
  return CNN_LAUNCH_RESULT("rois_to_fpn_levels");
}
