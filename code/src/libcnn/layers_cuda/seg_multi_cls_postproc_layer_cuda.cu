// Multi-class instance-segmentation post-processing: each foreground class
// in turn is labelled from the class planes, then peaks, suppression and
// pixel assignment run on that class alone.
#include <cstring>

#include "libcnn/layers_cuda/cnn_launch.h"
#include "libcnn/layers_cuda/postproc_copy.h"
#include "libcnn/layers_cuda/seg_postproc_kernel.h"
#include "libcnn/layers_cuda/seg_postproc_layer_cuda.h"
#include "libcnn/net/cnn_log.h"

extern "C" int32_t peakSegPred_launch(const float* scores, const float* geometry,
                                      const float* weight, int32_t c, int32_t C, int32_t W,
                                      int32_t H, int32_t MW, int32_t MH, int32_t r,
                                      float threshold, float nms_th, float* records,
                                      int32_t* instances, cnn_seg_postproc_work* work,
                                      cuda_handle* ctx) {
  int32_t st = cnn_seg_check_args(c, W, H, MW, MH, work);
  if (st != CNN_STATUS_OK) return st;
  if (C < 2) return CNN_STATUS_OK;
  if (scores == nullptr || geometry == nullptr || weight == nullptr || records == nullptr ||
      instances == nullptr || work->class_mask == nullptr) {
    CNN_LOG_CODE(CNN_STATUS_NULL_PTR);
    return CNN_STATUS_NULL_PTR;
  }
  const int64_t plane = (int64_t)MW * MH, hw = (int64_t)W * H;
  const qdev::cudaStream_t stream = cnn_pp::stream_of(ctx);
  const qdev::dim3 grid((unsigned)((MW + 7) / 8), (unsigned)((MH + 7) / 8));
  for (int32_t k = 1; k < C; ++k) {
    float* rec = records + (int64_t)(k - 1) * hw * c;
    int32_t* map = instances + (int64_t)(k - 1) * hw;
    st = CNN_PP_CLEAR(ctx, work->peaks, sizeof(float) * (size_t)(c * plane));
    if (st != CNN_STATUS_OK) return st;
    st = CNN_PP_CLEAR(ctx, work->class_mask, sizeof(int32_t) * (size_t)plane);
    if (st != CNN_STATUS_OK) return st;
    std::memset(rec, 0, sizeof(float) * (size_t)(c * plane));
    std::memset(map, 0, sizeof(int32_t) * (size_t)plane);
    std::memset(work->candidates, 0, sizeof(float) * (size_t)(c * plane));
    qdev::launch(grid, qdev::dim3(8, 8), stream,
                 cnn_seg::peak_seg_pred{scores, work->class_mask, C, k, W, H, MW});
    const cnn_seg::peak_local_and_parse peak{scores + k * hw, weight, geometry,
                                             work->class_mask, work->peaks, c, W, H, MW, MH, r,
                                             threshold};
    qdev::launch(grid, qdev::dim3(8, 8), stream, peak);
    st = cnn_seg_select_and_allocate(nullptr, nullptr, work->class_mask, geometry, c, W, H, MW, MH,
                                     0.0f, nms_th, rec, map, work, ctx);
    if (st != CNN_STATUS_OK) return st;
  }
  return CNN_STATUS_OK;
}
