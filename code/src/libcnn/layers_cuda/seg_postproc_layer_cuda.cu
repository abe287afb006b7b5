// Single-class instance-segmentation post-processing and the steps both
// forms share after their peak kernel.
#include "libcnn/layers_cuda/seg_postproc_layer_cuda.h"

#include <cstring>

#include "libcnn/layers_cuda/cnn_launch.h"
#include "libcnn/layers_cuda/postproc_copy.h"
#include "libcnn/layers_cuda/seg_postproc_kernel.h"
#include "libcnn/net/cnn_log.h"

namespace {

qdev::dim3 map_grid(int32_t MW, int32_t MH) {
  return qdev::dim3((unsigned)((MW + 7) / 8), (unsigned)((MH + 7) / 8));
}

}  // namespace

int32_t cnn_seg_check_args(int32_t c, int32_t W, int32_t H, int32_t MW, int32_t MH,
                           const cnn_seg_postproc_work* work) {
  if (c > 6) {
    CNN_LOG_STEP("coord_dim must little than 6! cood_dim <= 6", CNN_STATUS_BAD_ARG);
    return CNN_STATUS_BAD_ARG;
  }
  // Below five values a record has no score after its box.
  if (c < 5 || W < 1 || H < 1 || W > MW || H > MH) {
    CNN_LOG_CODE(CNN_STATUS_BAD_ARG);
    return CNN_STATUS_BAD_ARG;
  }
  if (work == nullptr || work->peaks == nullptr || work->candidates == nullptr ||
      work->keep == nullptr || work->flag_map == nullptr) {
    CNN_LOG_CODE(CNN_STATUS_NULL_PTR);
    return CNN_STATUS_NULL_PTR;
  }
  return CNN_STATUS_OK;
}

int32_t cnn_seg_select_and_allocate(const float* bg, const float* fg, const int32_t* label,
                                    const float* geometry, int32_t c, int32_t W, int32_t H,
                                    int32_t MW, int32_t MH, float list_threshold, float nms_th,
                                    float* records, int32_t* instances,
                                    cnn_seg_postproc_work* work, cuda_handle* ctx) {
  const int64_t plane = (int64_t)MW * MH;
  const qdev::cudaStream_t stream = cnn_pp::stream_of(ctx);
  int32_t st = CNN_PP_COPY(ctx, records, work->peaks, sizeof(float) * (size_t)(c * plane),
                           qdev::cudaMemcpyDeviceToHost);
  if (st != CNN_STATUS_OK) return st;
  // Candidates in row order of the work map.
  float* list = work->candidates;
  int32_t n = 0;
  for (int64_t o = 0; o < plane; ++o) {
    if (!(records[(c - 1) * plane + o] > list_threshold)) continue;
    for (int32_t k = 0; k < c; ++k) list[(int64_t)n * c + k] = records[k * plane + o];
    ++n;
  }
  // Selection sort by descending score; the first of equal scores stays first.
  for (int32_t j = 0; j < n; ++j) {
    int32_t best = j;
    for (int32_t i = j + 1; i < n; ++i)
      if (list[(int64_t)i * c + c - 1] > list[(int64_t)best * c + c - 1]) best = i;
    if (best != j)
      for (int32_t k = 0; k < c; ++k) {
        const float t = list[(int64_t)j * c + k];
        list[(int64_t)j * c + k] = list[(int64_t)best * c + k];
        list[(int64_t)best * c + k] = t;
      }
  }
  for (int32_t i = 0; i < n; ++i) work->keep[i] = 1;
  int32_t kept = 0;
  if (n >= 1) {
    st = CNN_PP_COPY(ctx, work->peaks, list, sizeof(float) * (size_t)n * c,
                     qdev::cudaMemcpyHostToDevice);
    if (st != CNN_STATUS_OK) return st;
    st = CNN_PP_COPY(ctx, work->flag_map, work->keep, sizeof(int32_t) * (size_t)n,
                     qdev::cudaMemcpyHostToDevice);
    if (st != CNN_STATUS_OK) return st;
    qdev::launch(qdev::dim3(1), qdev::dim3(1), stream,
                 cnn_seg::nms_rotate_v2{work->peaks, work->flag_map, n, c, nms_th});
    st = CNN_PP_COPY(ctx, work->keep, work->flag_map, sizeof(int32_t) * (size_t)n,
                     qdev::cudaMemcpyDeviceToHost);
    if (st != CNN_STATUS_OK) return st;
    for (int32_t i = 0; i < n; ++i)
      if (work->keep[i] > 0) {
        std::memcpy(records + (int64_t)kept * c, list + (int64_t)i * c, sizeof(float) * c);
        ++kept;
      }
  }
  st = CNN_PP_CLEAR(ctx, work->flag_map, sizeof(int32_t) * (size_t)plane);
  if (st != CNN_STATUS_OK) return st;
  if (kept > 0) {
    st = CNN_PP_COPY(ctx, work->peaks, records, sizeof(float) * (size_t)kept * c,
                     qdev::cudaMemcpyHostToDevice);
    if (st != CNN_STATUS_OK) return st;
    const cnn_seg::instance_allocation_rotate alloc{bg, fg, label, geometry, work->peaks,
                                                    work->flag_map, kept, c, W, H, MW};
    qdev::launch(map_grid(MW, MH), qdev::dim3(8, 8), stream, alloc);
  }
  st = CNN_PP_COPY(ctx, instances, work->flag_map, sizeof(int32_t) * (size_t)plane,
                   qdev::cudaMemcpyDeviceToHost);
  if (st != CNN_STATUS_OK) return st;
  if (W != MW)
    for (int32_t y = 1; y < H; ++y)
      std::memmove(instances + (int64_t)y * W, instances + (int64_t)y * MW, sizeof(int32_t) * W);
  return CNN_STATUS_OK;
}

extern "C" int32_t peakLocalAndParse_launch(const float* scores, const float* geometry,
                                            const float* weight, int32_t c, int32_t W, int32_t H,
                                            int32_t MW, int32_t MH, int32_t r, float threshold,
                                            float nms_th, float* records, int32_t* instances,
                                            cnn_seg_postproc_work* work, cuda_handle* ctx) {
  int32_t st = cnn_seg_check_args(c, W, H, MW, MH, work);
  if (st != CNN_STATUS_OK) return st;
  if (scores == nullptr || geometry == nullptr || weight == nullptr || records == nullptr ||
      instances == nullptr) {
    CNN_LOG_CODE(CNN_STATUS_NULL_PTR);
    return CNN_STATUS_NULL_PTR;
  }
  const int64_t plane = (int64_t)MW * MH;
  st = CNN_PP_CLEAR(ctx, work->peaks, sizeof(float) * (size_t)(c * plane));
  if (st != CNN_STATUS_OK) return st;
  const float* fg = scores + (int64_t)W * H;
  const cnn_seg::peak_local_and_parse peak{fg, weight, geometry, nullptr, work->peaks, c, W, H,
                                           MW, MH, r, threshold};
  qdev::launch(map_grid(MW, MH), qdev::dim3(8, 8), cnn_pp::stream_of(ctx), peak);
  return cnn_seg_select_and_allocate(scores, fg, nullptr, geometry, c, W, H, MW, MH, threshold,
                                     nms_th, records, instances, work, ctx);
}
