// ROIPooling: for every ROI (batch index, x1, y1, x2, y2 in input-image
// pixels) the maximum of each of pooled_h × pooled_w bins of the feature map,
// per channel. The ROI list is n = R, c = 5, h = w = 1 and its batch indices
// are checked against the feature map at every reshape, since the forward
// reads the image they name. The GPU forward pools each run of consecutive
// ROIs of one batch index on that image, as the CPU forward does per ROI.
#include <cfloat>
#include <cmath>
#include <cstdint>

#include "support/zrk_memtab.h"
#include "zrkcnn/core/zrkcnn_internal.h"
#include "zrkcnn/layers/layer_shell.h"
#include "zrkcnn/layers/roi_layer_common.h"
#include "zrkcnn/layers/zrkcnn_layers.h"

#if ZRK_WITH_CUDA
#include <cuda_runtime.h>

#include "zrkcnn/cuda/spatial_gpu.h"
#include "zrkcnn/cuda/zrkcnn_gpu.h"
#endif

namespace {

// Both the model record and the instance record get this many bytes, whatever their real size. A
// field added to either struct has to stay within it, which the assertions below check at compile
// time.
constexpr uint64_t kRecordBytes = 128;

// Filled once by parse and only read afterwards. The pooled sizes are non-negative and the scale
// lies in 0 .. 1. A pooled size of 0 is accepted: the top is then empty and the forward returns
// before it would divide by it.
struct RoiPoolModel {
  int32_t pooled_w;
  int32_t pooled_h;
  float spatial_scale;
};
static_assert(sizeof(RoiPoolModel) <= kRecordBytes, "the model record fits its 128 bytes");

// R, N, C, H and W are the sizes recorded by the last successful shape_rule. The forward takes its
// offsets from them and refuses blobs that no longer match, so a changed input needs a reshape
// first. The model is pointed to, not owned.
struct RoiPoolInstance {
  const RoiPoolModel* model;
  int32_t R, N, C, H, W;
};
static_assert(sizeof(RoiPoolInstance) <= kRecordBytes, "the instance record fits its 128 bytes");

// Required integer key: missing 0x10000014, unreadable 0x10000000.
int32_t required_int(const char* hyper, const char* key, int32_t* value) {
  const int32_t s = zrkcnn_hyper_int(hyper, key, value);
  return s == 1 ? ZRKCNN_ERR_NULL : s;
}

// Stops at the first failing key, so the range checks at the end only run on values that were
// really read.
int32_t parse(const char* hyper, RoiPoolModel* m) {
  int32_t s = required_int(hyper, "pooled_w", &m->pooled_w);
  if (s == 0) s = required_int(hyper, "pooled_h", &m->pooled_h);
  if (s != 0) return s;
  s = zrkcnn_hyper_float(hyper, "spatial_scale", &m->spatial_scale);
  if (s == 1) return ZRKCNN_ERR_NULL;
  if (s != 0) return s;
  if (m->pooled_w < 0 || m->pooled_h < 0) return ZRKCNN_ERR_GRAPH;
  // Written as a negated conjunction so that a NaN scale, for which both comparisons are false, is
  // refused too.
  if (!(m->spatial_scale >= 0.0f && m->spatial_scale <= 1.0f)) return ZRKCNN_ERR_GRAPH;
  return 0;
}

// The ROI list must be R × 5 × 1 × 1 (0x10000000). Checked only when the
// second bottom is there; a missing one is the shape rule's error.
int32_t roi_shape_check(const ZRKCNN_LAYER* layer) {
  if (layer->bottom_count < 2 || !layer->bottoms[1]) return 0;
  const ZRKCNN_BLOB* r = layer->bottoms[1];
  return (r->c == 5 && r->h == 1 && r->w == 1) ? 0 : ZRKCNN_ERR_GRAPH;
}

// Checks the two bottoms, then shapes the top and records the sizes through set_top. It looks at
// shapes only and never at the ROI data, so it can run before the list is filled; the reshape and
// the forward check the batch indices separately.
int32_t shape_rule(RoiPoolInstance* inst, ZRKCNN_LAYER* layer) {
  if (!inst || !layer || !inst->model) return ZRKCNN_ERR_NULL;
  // Runs before the count checks, so that a list of the wrong shape gives 0x10000000 rather than
  // the 0x10000019 of the checks that follow.
  int32_t s = roi_shape_check(layer);
  if (s != 0) return s;
  if (layer->bottom_count != 2 || layer->top_count != 1 || !layer->bottoms[0] ||
      !layer->bottoms[1]) {
    return ZRKCNN_ERR_VALUE;
  }
  const ZRKCNN_BLOB* f = layer->bottoms[0];
  const ZRKCNN_BLOB* r = layer->bottoms[1];
  if (f->ndim != 4 || r->ndim != 4 || f->n < 0 || f->c < 0 || f->h < 0 || f->w < 0 || r->n < 0) {
    return ZRKCNN_ERR_VALUE;
  }
  return zrkcnn_roi::set_top(inst, layer, r->n, inst->model->pooled_h, inst->model->pooled_w);
}

// Every batch index must name an image of the feature map after truncation.
int32_t check_batch_indices(const RoiPoolInstance& g, const ZRKCNN_BLOB* rois) {
  // A list without rows has nothing to check, so its host pointer may be null.
  if (g.R == 0) return 0;
  const float* r = static_cast<const float*>(rois->host);
  if (!r) return ZRKCNN_ERR_NULL;
  if (rois->data_type != ZRKCNN_DT_F32) return ZRKCNN_ERR_VALUE;
  // Truncation decides the limits: with two images, -0.5 counts as image 0 and 1.9 as image 1,
  // while -1 and 2 are refused. NaN fails both comparisons and is refused as well.
  return zrkcnn_roi::check_batch_indices(r, g.R, g.N);
}

#if !ZRK_WITH_CUDA
// A floored coordinate as an integer; NaN gives 0 and huge values saturate,
// so no conversion is undefined (the bins are clamped to the map anyway).
int64_t to_index(float v) {
  if (!(v == v)) return 0;
  if (v > 1.0e9f) return 1000000000;
  if (v < -1.0e9f) return -1000000000;
  return (int64_t)v;
}

// The upper limit itself is a valid result, because the callers use it for exclusive bin ends as
// well as for starts.
int64_t clamp64(int64_t v, int64_t hi) { return v < 0 ? 0 : (v > hi ? hi : v); }

// Pools one ROI into C × pooled_h × pooled_w consecutive floats. The corners are scaled to map
// cells and rounded, and the box includes both ends. For x1 = 16, x2 = 79 and scale 0.0625 the
// columns run from 1 to 5, so rw is 5.
void pool_roi(const RoiPoolModel& m, const RoiPoolInstance& g, const float* roi,
              const float* features, float* out) {
  const float s = m.spatial_scale;
  const int64_t xs = to_index(std::floor(roi[1] * s + 0.5f));
  const int64_t ys = to_index(std::floor(roi[2] * s + 0.5f));
  const int64_t xe = to_index(std::floor(roi[3] * s + 0.5f));
  const int64_t ye = to_index(std::floor(roi[4] * s + 0.5f));
  // An inverted ROI (x2 before x1) still gets one column, and likewise one row, so the bin sizes
  // stay positive.
  const int64_t rw = xe - xs + 1 > 1 ? xe - xs + 1 : 1;
  const int64_t rh = ye - ys + 1 > 1 ? ye - ys + 1 : 1;
  const float bw = (float)rw / (float)m.pooled_w;
  const float bh = (float)rh / (float)m.pooled_h;
  const int64_t plane = (int64_t)g.H * g.W;
  for (int32_t c = 0; c < g.C; ++c) {
    const float* f = features + c * plane;
    for (int32_t ph = 0; ph < m.pooled_h; ++ph) {
      // The start of a bin is rounded down and its end up, so bins cover the whole box and
      // neighbours may share a cell. With rw = 5, two bins and xs = 1, bw is 2.5: the first bin
      // takes columns 1 .. 3 and the second 3 .. 5.
      const int64_t h0 = clamp64(to_index(std::floor((float)ph * bh)) + ys, g.H);
      const int64_t h1 = clamp64(to_index(std::ceil((float)(ph + 1) * bh)) + ys, g.H);
      for (int32_t pw = 0; pw < m.pooled_w; ++pw) {
        const int64_t w0 = clamp64(to_index(std::floor((float)pw * bw)) + xs, g.W);
        const int64_t w1 = clamp64(to_index(std::ceil((float)(pw + 1) * bw)) + xs, g.W);
        float v = 0.0f;
        // Clamping makes a bin wholly outside the map empty (start equals end); it yields 0, not
        // the -FLT_MAX the search starts from.
        if (h1 > h0 && w1 > w0) {
          v = -FLT_MAX;
          for (int64_t y = h0; y < h1; ++y) {
            for (int64_t x = w0; x < w1; ++x) {
              if (f[y * g.W + x] > v) v = f[y * g.W + x];
            }
          }
        }
        *out++ = v;
      }
    }
  }
}
#endif

// The qualified ::parse reaches the function above; the bare name would find this struct's own
// member instead.
struct RoiPoolShell : zrkcnn_shell::ModelTraits<RoiPoolModel> {
  static constexpr uint64_t kBytes = kRecordBytes;
  static constexpr uint32_t kChecks = zrkcnn_shell::kNeedHyper | zrkcnn_shell::kNeedDesc;
  static int32_t parse(const zrkcnn_shell::ModelArgs& a, RoiPoolModel* m) {
    return ::parse(a.hyper, m);
  }
};

struct RoiPoolInstanceShell : zrkcnn_shell::ChunkTopTraits<RoiPoolInstance, 1> {
  static constexpr uint64_t kBytes = kRecordBytes;
  static constexpr uint32_t kChecks = 0;
  static int32_t shape(RoiPoolInstance* inst, ZRKCNN_LAYER* layer) {
    return shape_rule(inst, layer);
  }
};

}  // namespace

extern "C" {

ZRKCNN_MODEL_SLOTS(roi_pool, RoiPoolShell)

int32_t zrkcnn_roi_pool_reshape(void* instance_data, ZRKCNN_LAYER* layer) {
  RoiPoolInstance* inst = static_cast<RoiPoolInstance*>(instance_data);
  const int32_t s = shape_rule(inst, layer);
  if (s != 0) return s;
  // Runs after shape_rule because it needs the R and N recorded there.
  return check_batch_indices(*inst, layer->bottoms[1]);
}

ZRKCNN_INSTANCE_SLOTS(roi_pool, RoiPoolInstanceShell)

int32_t zrkcnn_roi_pool_forward(void* instance_data, ZRKCNN_LAYER* layer) {
  if (!instance_data || !layer) return ZRKCNN_ERR_NULL;
  const RoiPoolInstance& g = *static_cast<const RoiPoolInstance*>(instance_data);
  if (!g.model || layer->bottom_count != 2 || !layer->bottoms[0] || !layer->bottoms[1]) {
    return ZRKCNN_ERR_NULL;
  }
  const RoiPoolModel& m = *g.model;
  const ZRKCNN_BLOB* f = layer->bottoms[0];
  const ZRKCNN_BLOB* r = layer->bottoms[1];
  ZRKCNN_BLOB* t = &layer->tops[0];
  // The strides below come from the recorded sizes, so a blob of another shape would be read or
  // written at wrong offsets.
  if (f->n != g.N || f->c != g.C || f->h != g.H || f->w != g.W || r->n != g.R ||
      f->data_type != ZRKCNN_DT_F32 || r->data_type != ZRKCNN_DT_F32) {
    return ZRKCNN_ERR_VALUE;
  }
  // Floats in the block of one ROI, the step from one ROI's output to the next.
  const uint64_t patch = (uint64_t)g.C * (uint64_t)m.pooled_h * (uint64_t)m.pooled_w;
  if (g.R == 0 || patch == 0) return 0;
  const float* rois = static_cast<const float*>(r->host);
  if (!rois) return ZRKCNN_ERR_NULL;
  // Checked again at each forward, since the ROI values can change between forwards without a
  // reshape, and each index becomes an offset into the features.
  const int32_t checked = check_batch_indices(g, r);
  if (checked != 0) return checked;
  const uint64_t image = (uint64_t)g.C * (uint64_t)g.H * (uint64_t)g.W;
#if ZRK_WITH_CUDA
  if (!r->device || !f->device || !t->device) return ZRKCNN_ERR_NULL;
  // The list is checked in host memory and then copied to the device, so the pooling sees exactly
  // the rows that were checked.
  const cudaError_t err = cudaMemcpy(r->device, rois, (size_t)g.R * 5 * sizeof(float),
                                     cudaMemcpyHostToDevice);
  if (err != cudaSuccess) return zrkcnn_cuda_status_to_code((int32_t)err);
  t->n = g.R;
  const float* features = static_cast<const float*>(f->device);
  const float* dev_rois = static_cast<const float*>(r->device);
  float* out = static_cast<float*>(t->device);
  // Each pass handles one run and hands over its feature image, its first ROI and its output
  // block. Batch indices 0, 0, 1, 0 make three runs: rows 0 and 1, row 2, row 3. Order is kept, so
  // equal indices that are not adjacent go in separate calls.
  for (int32_t first = 0; first < g.R;) {
    const int32_t b = (int32_t)rois[5 * (int64_t)first];  // checked above
    int32_t end = first + 1;
    while (end < g.R && (int32_t)rois[5 * (int64_t)end] == b) ++end;
    const int32_t s = zrkcnn_gpu_roi_max_pooling(
        out + (uint64_t)first * patch, features + (uint64_t)b * image, g.H, g.W, g.C,
        m.spatial_scale, dev_rois + 5 * (int64_t)first, end - first, m.pooled_h, m.pooled_w,
        t->data_type);
    if (s != 0) return s;
    first = end;
  }
  return 0;
#else
  if (!f->host || !t->host) return ZRKCNN_ERR_NULL;
  const float* features = static_cast<const float*>(f->host);
  float* out = static_cast<float*>(t->host);
  // Output block i belongs to ROI i, whatever image that ROI names.
  for (int64_t i = 0; i < g.R; ++i) {
    const float* roi = rois + 5 * i;
    const int32_t b = (int32_t)roi[0];  // checked above
    pool_roi(m, g, roi, features + (uint64_t)b * image, out + (uint64_t)i * patch);
  }
  return 0;
#endif
}

}  // extern "C"
