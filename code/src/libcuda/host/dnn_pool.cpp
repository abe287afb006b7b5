// cudnnPoolingForward on the host back end: a reference loop over every
// output element. Windows are clipped to the tensor; an output extent may
// exceed the floor formula (the last windows then hang over the end).
// Average counts: including padding, the window cells inside the padded
// extent [-pad, in + pad); excluding padding, the cells inside the tensor.
// An empty window gives the most negative value (max) or 0 (average).
#include <algorithm>
#include <cfloat>

#include "libcuda/host/dnn_tensor_access.h"
#include "libcuda/qdev.h"
#include "libcuda/qdev_launch.h"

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

bool packed_float(const cudnnTensorStruct& d) {
  if (d.dataType != CUDNN_DATA_FLOAT) return false;
  int64_t stride = 1;
  for (int i = d.nbDims - 1; i >= 0; --i) {
    if (d.dims[i] > 1 && d.strides[i] != stride) return false;
    stride *= d.dims[i];
  }
  return true;
}

// Dense float 2-D pooling: pool_one()'s arithmetic (the same comparisons,
// the same double sums in window order) on plain pointers, a plane at a time.
struct plane_job {
  const cudnnPoolingStruct* p;
  const cudnnTensorStruct* xd;
  const float* x;
  float* y;
  int ih, iw, oh, ow;
  float alpha, beta;
};

// The mode's rule, and one window's running extreme and sum in cell order.
struct Rule {
  bool is_max, propagate, include_pad;
};

struct Cells {
  float best = -FLT_MAX;
  double sum = 0.0;
  bool nan_seen = false;
  void add(float v) {
    if (v != v) nan_seen = true;
    if (v > best) best = v;
    sum += v;
  }
};

// The window's result, blended into out with alpha and beta.
void put(const plane_job& j, const Rule& rule, const Cells& c, const Window& w, float& out) {
  float res;
  if (c.nan_seen && rule.propagate) {
    res = NAN;
  } else if (rule.is_max) {
    res = c.best;
  } else {
    const int64_t cells = rule.include_pad ? w.padded_cells : w.inner_cells;
    res = cells > 0 ? (float)(c.sum / (double)cells) : 0.0f;
  }
  out = j.beta == 0.0f ? j.alpha * res : j.alpha * res + j.beta * out;
}

// Planes of one output each, kLanes at a time: their window is the same, and
// each plane's sum still runs in window order, in a chain of its own (one
// chain waits on the latency of every add).
constexpr int kLanes = 4;

void pool_single_outputs(const plane_job& j, const Rule& rule, uint64_t first, uint64_t count) {
  int pos[CUDNN_DIM_MAX] = {0, 0};
  const Window w = window_at(*j.p, *j.xd, pos);
  const uint64_t plane_floats = (uint64_t)j.ih * (uint64_t)j.iw;
  for (uint64_t plane = first; plane < first + count; plane += kLanes) {
    const int lanes = (int)std::min<uint64_t>(kLanes, first + count - plane);
    Cells c[kLanes];
    const float* xp = j.x + plane * plane_floats;
    if (w.inner_cells > 0)
      for (int r = w.lo[0]; r < w.hi[0]; ++r)
        for (int q = w.lo[1]; q < w.hi[1]; ++q) {
          const float* cell = xp + (int64_t)r * j.iw + q;
          for (int l = 0; l < lanes; ++l) c[l].add(cell[l * plane_floats]);
        }
    for (int l = 0; l < lanes; ++l) put(j, rule, c[l], w, j.y[plane + l]);
  }
}

void pool_planes(const void* ctx, uint64_t first, uint64_t count) {
  const plane_job& j = *static_cast<const plane_job*>(ctx);
  const cudnnPoolingStruct& p = *j.p;
  const Rule rule{p.mode == CUDNN_POOLING_MAX || p.mode == CUDNN_POOLING_MAX_DETERMINISTIC,
                  p.nan == CUDNN_PROPAGATE_NAN,
                  p.mode == CUDNN_POOLING_AVERAGE_COUNT_INCLUDE_PADDING};
  if (j.oh == 1 && j.ow == 1) {
    pool_single_outputs(j, rule, first, count);
    return;
  }
  for (uint64_t plane = first; plane < first + count; ++plane) {
    const float* xp = j.x + plane * (uint64_t)j.ih * (uint64_t)j.iw;
    float* yp = j.y + plane * (uint64_t)j.oh * (uint64_t)j.ow;
    for (int oy = 0; oy < j.oh; ++oy) {
      int pos[CUDNN_DIM_MAX] = {oy, 0};
      for (int ox = 0; ox < j.ow; ++ox) {
        pos[1] = ox;
        const Window w = window_at(p, *j.xd, pos);
        Cells c;
        if (w.inner_cells > 0)
          for (int r = w.lo[0]; r < w.hi[0]; ++r) {
            const float* row = xp + (int64_t)r * j.iw;
            for (int q = w.lo[1]; q < w.hi[1]; ++q) c.add(row[q]);
          }
        put(j, rule, c, w, yp[(int64_t)oy * j.ow + ox]);
      }
    }
  }
}

// Window cells from which the planes split over the workers: below it the
// workers' wake-up (tens of microseconds under load) costs more than they
// save (about 1 ns a cell on one thread).
constexpr int64_t kPoolSplitCells = (int64_t)1 << 18;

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
  if (p.nbDims == 2 && packed_float(xd) && packed_float(yd)) {
    const plane_job j{&p, &xd, static_cast<const float*>(x), static_cast<float*>(y), xd.dims[2],
                      xd.dims[3], yd.dims[2], yd.dims[3], a, b};
    const uint64_t planes = (uint64_t)yd.dims[0] * (uint64_t)yd.dims[1];
    const int64_t cells = (int64_t)planes * yd.dims[2] * yd.dims[3] * p.windows[0] * p.windows[1];
    if (cells < kPoolSplitCells || planes < 2)
      pool_planes(&j, 0, planes);
    else
      detail::run_blocks(nullptr, planes, &pool_planes, &j);
    return CUDNN_STATUS_SUCCESS;
  }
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
