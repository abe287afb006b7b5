// cudnnPoolingForward on the host back end: a reference loop over every
// output element. Windows are clipped to the tensor; an output extent may
// exceed the floor formula (the last windows then hang over the end).
// Average counts: including padding, the window cells inside the padded
// extent [-pad, in + pad); excluding padding, the cells inside the tensor.
// An empty window gives the most negative value (max) or 0 (average).
#include <cfloat>

#include "libcuda/host/dnn_tensor_access.h"
#include "libcuda/qdev.h"

namespace qdev {
namespace {

using host_dnn::elem_offset;

bool pool_type_ok(cudnnDataType_t t) {
  return t == CUDNN_DATA_FLOAT || t == CUDNN_DATA_HALF || t == CUDNN_DATA_INT8x4 ||
         t == CUDNN_DATA_INT8x32;
}

struct Window {
  int lo[CUDNN_DIM_MAX], hi[CUDNN_DIM_MAX];  // clipped to the tensor
  int64_t padded_cells, inner_cells;
};

Window window_at(const cudnnPoolingStruct& p, const cudnnTensorStruct& x, const int* out_pos) {
  Window w{};
  w.padded_cells = w.inner_cells = 1;
  for (int i = 0; i < p.nbDims; ++i) {
    const int extent = x.dims[i + 2];
    const int64_t start = (int64_t)out_pos[i] * p.strides[i] - p.pads[i];
    const int64_t end = start + p.windows[i];
    const int64_t pend = end < extent + p.pads[i] ? end : extent + p.pads[i];
    const int64_t lo = start > 0 ? start : 0, hi = end < extent ? end : extent;
    w.padded_cells *= pend > start ? pend - start : 0;
    w.inner_cells *= hi > lo ? hi - lo : 0;
    w.lo[i] = (int)lo;
    w.hi[i] = (int)(hi > lo ? hi : lo);
  }
  return w;
}

float pool_one(const cudnnPoolingStruct& p, const cudnnTensorStruct& x, const void* xp, int64_t n,
               int64_t c, const Window& w) {
  const bool is_max = p.mode == CUDNN_POOLING_MAX || p.mode == CUDNN_POOLING_MAX_DETERMINISTIC;
  const int k = p.nbDims;
  float best = x.dataType == CUDNN_DATA_FLOAT || x.dataType == CUDNN_DATA_HALF ? -FLT_MAX : -128.0f;
  double sum = 0.0;
  bool nan_seen = false;
  if (w.inner_cells > 0) {
    int pos[CUDNN_DIM_MAX], ext[CUDNN_DIM_MAX];
    for (int i = 0; i < k; ++i) {
      pos[i] = 0;
      ext[i] = w.hi[i] - w.lo[i];
    }
    do {
      int sp[CUDNN_DIM_MAX];
      for (int i = 0; i < k; ++i) sp[i] = w.lo[i] + pos[i];
      const float v = host_dnn::load(x, xp, elem_offset(x, n, c, sp));
      if (v != v) nan_seen = true;
      if (v > best) best = v;
      sum += v;
    } while (host_dnn::next_position(pos, ext, k));
  }
  if (nan_seen && p.nan == CUDNN_PROPAGATE_NAN) return NAN;
  if (is_max) return best;
  const int64_t count =
      p.mode == CUDNN_POOLING_AVERAGE_COUNT_INCLUDE_PADDING ? w.padded_cells : w.inner_cells;
  return count > 0 ? (float)(sum / (double)count) : 0.0f;
}

}  // namespace

cudnnStatus_t cudnnPoolingForward(cudnnHandle_t handle, const cudnnPoolingDescriptor_t poolingDesc,
                                  const void* alpha, const cudnnTensorDescriptor_t xDesc,
                                  const void* x, const void* beta,
                                  const cudnnTensorDescriptor_t yDesc, void* y) {
  if (!handle || !poolingDesc || !xDesc || !yDesc || !alpha || !beta || !x || !y)
    return CUDNN_STATUS_BAD_PARAM;
  const cudnnPoolingStruct& p = *poolingDesc;
  const cudnnTensorStruct& xd = *xDesc;
  const cudnnTensorStruct& yd = *yDesc;
  if (p.nbDims < 2 || p.nbDims > 3) return CUDNN_STATUS_NOT_SUPPORTED;
  if (xd.nbDims != p.nbDims + 2 || yd.nbDims != xd.nbDims) return CUDNN_STATUS_BAD_PARAM;
  if (xd.dataType != yd.dataType) return CUDNN_STATUS_BAD_PARAM;
  if (!pool_type_ok(xd.dataType)) return CUDNN_STATUS_NOT_SUPPORTED;
  if (xd.dims[0] != yd.dims[0] || xd.dims[1] != yd.dims[1]) return CUDNN_STATUS_BAD_PARAM;
  const float a = *static_cast<const float*>(alpha), b = *static_cast<const float*>(beta);

  int out_ext[CUDNN_DIM_MAX];
  for (int i = 0; i < p.nbDims; ++i) out_ext[i] = yd.dims[i + 2];
  if (host_dnn::spatial_count(yd) == 0) return CUDNN_STATUS_SUCCESS;
  for (int64_t n = 0; n < yd.dims[0]; ++n) {
    for (int64_t c = 0; c < yd.dims[1]; ++c) {
      int pos[CUDNN_DIM_MAX] = {0};
      do {
        const Window w = window_at(p, xd, pos);
        const float r = pool_one(p, xd, x, n, c, w);
        host_dnn::blend(yd, y, elem_offset(yd, n, c, pos), r, a, b);
      } while (host_dnn::next_position(pos, out_ext, p.nbDims));
    }
  }
  return CUDNN_STATUS_SUCCESS;
}

}  // namespace qdev
