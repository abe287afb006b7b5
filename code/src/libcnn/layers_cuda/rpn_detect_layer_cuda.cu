// RPN-detect launchers. The device sort runs on the caller's stream over
// storage the layer reserved by a size query, so it is ordered after the
// decode without a synchronisation; the host build sorts the same way.
#include "libcnn/layers_cuda/cnn_host_sort.h"
#include "libcnn/layers_cuda/cnn_launch.h"
#include "libcnn/layers_cuda/rpn_detect_kernel.h"
#include "libcnn/layers_cuda/rpn_detect_layer_cuda.h"

#if ZRK_WITH_CUDA
#include <cub/device/device_radix_sort.cuh>
#endif

namespace {

// Type 1 runs; fp16 has no kernel here (the layer converts first).
int32_t type_status(int32_t type, const char* name) {
  if (type == CNN_DT_FLT32) return CNN_STATUS_OK;
  if (type == CNN_DT_FLT16) {
    CNN_LOG_STEP(name, CNN_STATUS_NOT_SUPPORT);
    return CNN_STATUS_NOT_SUPPORT;
  }
  return CNN_STATUS_BAD_ARG;
}

int32_t decode(int32_t n, int32_t type, int32_t W, int32_t H, int32_t stride_x, int32_t stride_y,
               int32_t img_w, int32_t img_h, int32_t min_w, int32_t min_h, const float* norm,
               const float* deltas, const float* scores, const float* anchors,
               _RPN_DETECT_RECT_* proposals, float* keys, qdev::cudaStream_t stream,
               const char* name) {
  const int32_t ts = type_status(type, name);
  if (ts != CNN_STATUS_OK) return ts;
  if (n < 0 || W < 0 || H < 0) return CNN_STATUS_BAD_ARG;
  if (n == 0) return CNN_STATUS_OK;  // no anchors: nothing to queue
  if ((int64_t)W * H == 0 || n % ((int64_t)W * H) != 0) return CNN_STATUS_BAD_ARG;
  if (norm == nullptr || deltas == nullptr || scores == nullptr || anchors == nullptr ||
      proposals == nullptr)
    return CNN_STATUS_NULL_PTR;
  rpn_decode_geometry g{n,
                        W,
                        H,
                        (float)stride_x,
                        (float)stride_y,
                        img_w,
                        img_h,
                        min_w,
                        min_h,
                        {norm[0], norm[1], norm[2], norm[3]},
                        {norm[4], norm[5], norm[6], norm[7]}};
  qdev::launch(qdev::dim3(cnn_blocks(n, 128)), qdev::dim3(128), stream,
               rpn_anchors_to_proposals{g, deltas, scores, anchors, proposals, keys});
  return CNN_LAUNCH_RESULT(name);
}

int32_t copy_to_top(int32_t n, int32_t type, int32_t tag, const _RPN_DETECT_RECT_* proposals,
                    int32_t top_count, float* top0, float* top1, int32_t fpn,
                    qdev::cudaStream_t stream, const char* name) {
  const int32_t ts = type_status(type, name);
  if (ts != CNN_STATUS_OK) return ts;
  if (n < 0) return CNN_STATUS_BAD_ARG;
  // Nothing kept is an ordinary outcome, not an empty launch left failing.
  if (n == 0) return CNN_STATUS_OK;
  if (proposals == nullptr || top0 == nullptr || (top_count > 1 && top1 == nullptr))
    return CNN_STATUS_NULL_PTR;
  qdev::launch(qdev::dim3(cnn_blocks(n, 128)), qdev::dim3(128), stream,
               rpn_copy_proposal_to_top{proposals, top0, top_count > 1 ? top1 : nullptr, n,
                                        (float)tag, fpn});
  return CNN_LAUNCH_RESULT(name);
}

#if ZRK_WITH_CUDA
size_t cub_bytes(int32_t count) {
  size_t bytes = 0;
  const ::cudaError_t e = cub::DeviceRadixSort::SortPairsDescending(
      nullptr, bytes, (const float*)nullptr, (float*)nullptr, (const _RPN_DETECT_RECT_*)nullptr,
      (_RPN_DETECT_RECT_*)nullptr, count);
  return e == ::cudaSuccess ? bytes : 0;
}
#endif

// The sorted copies (keys, then records) ahead of the sort's own storage.
size_t keys_bytes(int32_t count) { return (size_t)cnn_round_up((int64_t)count * 4, 256); }
size_t recs_bytes(int32_t count) {
  return (size_t)cnn_round_up((int64_t)count * sizeof(_RPN_DETECT_RECT_), 256);
}

}  // namespace

extern "C" {

int32_t AnchorsToProposals_s_launch(int32_t n, int32_t type, int32_t W, int32_t H, int32_t stride,
                                    int32_t img_w, int32_t img_h, int32_t min_w, int32_t min_h,
                                    const float* norm, const float* deltas, const float* scores,
                                    const float* anchors, _RPN_DETECT_RECT_* proposals,
                                    float* scores_out, qdev::cudaStream_t stream) {
  if (scores_out == nullptr && type == CNN_DT_FLT32) return CNN_STATUS_NULL_PTR;
  return decode(n, type, W, H, stride, stride, img_w, img_h, min_w, min_h, norm, deltas, scores,
                anchors, proposals, scores_out, stream, "AnchorsToProposals_s");
}

int32_t AnchorsToProposals_launch(int32_t n, int32_t type, int32_t W, int32_t H, int32_t stride,
                                  int32_t img_w, int32_t img_h, int32_t min_w, int32_t min_h,
                                  const float* norm, const float* deltas, const float* scores,
                                  const float* anchors, _RPN_DETECT_RECT_* proposals,
                                  qdev::cudaStream_t stream) {
  return decode(n, type, W, H, stride, stride, img_w, img_h, min_w, min_h, norm, deltas, scores,
                anchors, proposals, nullptr, stream, "AnchorsToProposals");
}

int32_t FpnRpnAnchorsToProposals_launch(int32_t n, int32_t type, int32_t W, int32_t H,
                                        int32_t stride_x, int32_t stride_y, int32_t img_w,
                                        int32_t img_h, int32_t min_w, int32_t min_h,
                                        const float* norm, const float* deltas, const float* scores,
                                        const float* anchors, _RPN_DETECT_RECT_* proposals,
                                        float* scores_out, qdev::cudaStream_t stream) {
  if (scores_out == nullptr && type == CNN_DT_FLT32) return CNN_STATUS_NULL_PTR;
  return decode(
      n, type, W, H, stride_x, stride_y, img_w, img_h, min_w, min_h, norm, deltas, scores, anchors,
      proposals, scores_out, stream,
      type == CNN_DT_FLT16 ? "FpnRpnAnchorsToProposals_fp16" : "FpnRpnAnchorsToProposals");
}

size_t cnn_rpn_detect_sort_storage_bytes(int32_t count) {
  if (count <= 1) return 0;
#if ZRK_WITH_CUDA
  const size_t own = cub_bytes(count);
  if (own == 0) return 0;
  return keys_bytes(count) + recs_bytes(count) + own;
#else
  return keys_bytes(count) + recs_bytes(count);
#endif
}

int32_t cnn_rpn_detect_sort(_RPN_DETECT_RECT_* boxes, float* scores, int32_t count, void* storage,
                            size_t storage_bytes, qdev::cudaStream_t stream) {
  if (count < 0) return CNN_STATUS_BAD_ARG;
  if (count <= 1) return CNN_STATUS_OK;
  if (boxes == nullptr || scores == nullptr || storage == nullptr) return CNN_STATUS_NULL_PTR;
  const size_t need = cnn_rpn_detect_sort_storage_bytes(count);
  if (need == 0 || storage_bytes < need) return CNN_STATUS_BAD_ARG;
#if ZRK_WITH_CUDA
  char* base = static_cast<char*>(storage);
  float* keys = reinterpret_cast<float*>(base);
  _RPN_DETECT_RECT_* recs = reinterpret_cast<_RPN_DETECT_RECT_*>(base + keys_bytes(count));
  void* temp = base + keys_bytes(count) + recs_bytes(count);
  size_t temp_bytes = storage_bytes - keys_bytes(count) - recs_bytes(count);
  const ::cudaStream_t s = reinterpret_cast<::cudaStream_t>(stream);
  ::cudaError_t e = cub::DeviceRadixSort::SortPairsDescending(temp, temp_bytes, scores, keys, boxes,
                                                              recs, count, 0, 32, s);
  if (e == ::cudaSuccess)
    e = ::cudaMemcpyAsync(scores, keys, (size_t)count * 4, ::cudaMemcpyDeviceToDevice, s);
  if (e == ::cudaSuccess)
    e = ::cudaMemcpyAsync(boxes, recs, (size_t)count * sizeof(_RPN_DETECT_RECT_),
                          ::cudaMemcpyDeviceToDevice, s);
  if (e != ::cudaSuccess) {
    (void)::cudaGetLastError();
    const int32_t r = cnn_error_from_cuda((int32_t)e);
    CNN_LOG_STEP("cnn_rpn_detect_sort", r);
    return r;
  }
#else
  qdev::cudaStreamSynchronize(stream);
  cnn_stable_sort_desc(scores, boxes, count, storage);
#endif
  return CNN_LAUNCH_RESULT("cnn_rpn_detect_sort");
}

int32_t cnn_rpn_detect_init_nms_table_launch(int32_t n, float nms_thresh,
                                             const _RPN_DETECT_RECT_* boxes, uint64_t* table,
                                             qdev::cudaStream_t stream) {
  if (n > 0 && (boxes == nullptr || table == nullptr)) return CNN_STATUS_NULL_PTR;
  const uint32_t c = n > 0 ? (uint32_t)(((int64_t)n + 63) / 64) : 0u;
  qdev::launch(qdev::dim3(c, c), qdev::dim3(64), stream,
               cnn_rpn_detect_init_nms_table_kernel{boxes, table, n, (int32_t)c, nms_thresh});
  return CNN_LAUNCH_RESULT("cnn_rpn_detect_init_nms_table_kernel");
}

int32_t CopyProposalToTop_launch(int32_t n, int32_t type, int32_t batch_index,
                                 const _RPN_DETECT_RECT_* proposals, int32_t top_count, float* top0,
                                 float* top1, qdev::cudaStream_t stream) {
  return copy_to_top(n, type, batch_index, proposals, top_count, top0, top1, 0, stream,
                     "CopyProposalToTop");
}

int32_t FpnRpnCopyProposalToTop_launch(int32_t n, int32_t type, int32_t level_index,
                                       const _RPN_DETECT_RECT_* proposals, int32_t top_count,
                                       float* top0, float* top1, qdev::cudaStream_t stream) {
  return copy_to_top(n, type, level_index, proposals, top_count, top0, top1, 1, stream,
                     "FpnRpnCopyProposalToTop");
}

int32_t fpn_rpn_set_top_launch(int32_t top_count, int32_t type, float* top0, float* top1,
                               qdev::cudaStream_t stream) {
  const int32_t ts = type_status(type, "fpn_rpn_set_top");
  if (ts != CNN_STATUS_OK) return ts;
  if (top0 == nullptr || (top_count > 1 && top1 == nullptr)) return CNN_STATUS_NULL_PTR;
  qdev::launch(qdev::dim3(1), qdev::dim3(1), stream,
               rpn_set_top{top0, top_count > 1 ? top1 : nullptr, 0, 0, 1});
  return CNN_LAUNCH_RESULT("fpn_rpn_set_top");
}

int32_t set_top_launch(int32_t img_w, int32_t img_h, int32_t type, float* top,
                       qdev::cudaStream_t stream) {
  const int32_t ts = type_status(type, "set_top");
  if (ts != CNN_STATUS_OK) return ts;
  if (top == nullptr) return CNN_STATUS_NULL_PTR;
  qdev::launch(qdev::dim3(1), qdev::dim3(1), stream, rpn_set_top{top, nullptr, img_w, img_h, 0});
  return CNN_LAUNCH_RESULT("set_top");
}

}  // extern "C"
