// ROIAlignment: for every ROI (batch index, x1, y1, x2, y2 as fractions of
// the feature map's width, for x and y alike) one bilinear sample at the
// centre of each of pooled_h × pooled_w bins, per channel. The ROI list is
// 1 × 1 × R × 5. Rows are W values apart and planes H·W apart, with y kept
// inside [0, H − 1]: for square maps that is the layer's usual arithmetic,
// and a map with H ≠ W is never read outside its planes. Batch indices are
// checked against the feature map at every reshape (the GPU build copies the
// ROI list to host memory for that).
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

constexpr uint64_t kRecordBytes = 128;

struct RoiAlignModel {
  int32_t pooled_w;
  int32_t pooled_h;
};
static_assert(sizeof(RoiAlignModel) <= kRecordBytes, "the model record fits its 128 bytes");

struct RoiAlignInstance {
  const RoiAlignModel* model;
  int32_t R, N, C, H, W;
  float* staging;           // GPU build: host copy of the ROI list for the checks
  int64_t staging_rois;     // its capacity in ROIs
};
static_assert(sizeof(RoiAlignInstance) <= kRecordBytes, "the instance record fits its 128 bytes");

// Required key at least 1: missing or below 1 0x10000019, unreadable 0x10000000.
int32_t pooled_size(const char* hyper, const char* key, int32_t* value) {
  const int32_t s = zrkcnn_hyper_int(hyper, key, value);
  if (s == 1) return ZRKCNN_ERR_VALUE;
  if (s != 0) return s;
  return *value >= 1 ? 0 : ZRKCNN_ERR_VALUE;
}

int32_t parse(const char* hyper, RoiAlignModel* m) {
  int32_t s = pooled_size(hyper, "pooled_w", &m->pooled_w);
  if (s == 0) s = pooled_size(hyper, "pooled_h", &m->pooled_h);
  return s;
}

int32_t shape_rule(RoiAlignInstance* inst, ZRKCNN_LAYER* layer) {
  if (!inst || !layer || !inst->model) return ZRKCNN_ERR_NULL;
  if (layer->bottom_count != 2 || layer->top_count != 1 || !layer->bottoms[0] ||
      !layer->bottoms[1]) {
    return ZRKCNN_ERR_VALUE;
  }
  const ZRKCNN_BLOB* f = layer->bottoms[0];
  const ZRKCNN_BLOB* r = layer->bottoms[1];
  if (f->n < 1 || f->c < 1 || f->h < 1 || f->w < 1) return ZRKCNN_ERR_VALUE;
  if (r->n != 1 || r->c != 1 || r->h < 0 || r->w != 5) return ZRKCNN_ERR_VALUE;
  return zrkcnn_roi::set_top(inst, layer, r->h, inst->model->pooled_h, inst->model->pooled_w);
}

// The ROI list as host floats: the blob's own host data in the CPU build, a
// copy of its device data in the GPU build.
int32_t host_rois(RoiAlignInstance* g, const ZRKCNN_BLOB* r, const float** out) {
  *out = nullptr;
  if (g->R == 0) return 0;
  if (r->data_type != ZRKCNN_DT_F32) return ZRKCNN_ERR_VALUE;
#if ZRK_WITH_CUDA
  if (!r->device || !g->staging) return ZRKCNN_ERR_NULL;
  if (g->R > g->staging_rois) return ZRKCNN_ERR_VALUE;
  const cudaError_t err = cudaMemcpy(g->staging, r->device, (size_t)g->R * 5 * sizeof(float),
                                     cudaMemcpyDeviceToHost);
  if (err != cudaSuccess) return zrkcnn_cuda_status_to_code((int32_t)err);
  *out = g->staging;
#else
  if (!r->host) return ZRKCNN_ERR_NULL;
  *out = static_cast<const float*>(r->host);
#endif
  return 0;
}

#if ZRK_WITH_CUDA
bool staging_bytes(const ZRKCNN_LAYER* layer, uint64_t* out) {
  const int64_t rois = layer->bottoms[1]->h;
  return zrk_round128((uint64_t)rois * 5 * sizeof(float), out);
}
#else
// NaN-safe clamp into [0, hi].
float clampf(float v, float hi) {
  if (!(v >= 0.0f)) return 0.0f;
  return v > hi ? hi : v;
}

void align_roi(const RoiAlignModel& m, const RoiAlignInstance& g, const float* roi,
               const float* features, float* out) {
  const float wf = (float)g.W;
  const float xmax = (float)(g.W - 1), ymax = (float)(g.H - 1);
  const float x0 = wf * roi[1], y0 = wf * roi[2];
  const float rw0 = wf * roi[3] - x0 + 1.0f, rh0 = wf * roi[4] - y0 + 1.0f;
  const float rw = rw0 > 1.0f ? rw0 : 1.0f, rh = rh0 > 1.0f ? rh0 : 1.0f;
  const float bw = rw / (float)m.pooled_w, bh = rh / (float)m.pooled_h;
  const int64_t plane = (int64_t)g.H * g.W;
  for (int32_t c = 0; c < g.C; ++c) {
    const float* f = features + c * plane;
    for (int32_t ph = 0; ph < m.pooled_h; ++ph) {
      const float ys = clampf((float)ph * bh + y0, ymax);
      const float ye = clampf((float)(ph + 1) * bh + y0, ymax);
      const float cy = (ys + ye) * 0.5f;
      const int64_t ya = (int64_t)clampf(std::floor(cy), ymax);
      const int64_t yb = (int64_t)clampf(std::ceil(cy), ymax);
      const float fy = cy - (float)ya;
      for (int32_t pw = 0; pw < m.pooled_w; ++pw) {
        const float xs = clampf((float)pw * bw + x0, xmax);
        const float xe = clampf((float)(pw + 1) * bw + x0, xmax);
        const float cx = (xs + xe) * 0.5f;
        const int64_t xa = (int64_t)clampf(std::floor(cx), xmax);
        const int64_t xb = (int64_t)clampf(std::ceil(cx), xmax);
        const float fx = cx - (float)xa;
        const float* ra = f + ya * g.W;
        const float* rb = f + yb * g.W;
        *out++ = (1.0f - fy) * (1.0f - fx) * ra[xa] + (1.0f - fy) * fx * ra[xb] +
                 fy * (1.0f - fx) * rb[xa] + fy * fx * rb[xb];
      }
    }
  }
}
#endif

struct RoiAlignShell : zrkcnn_shell::ModelTraits<RoiAlignModel> {
  static constexpr uint64_t kBytes = kRecordBytes;
  static constexpr uint32_t kChecks =
      zrkcnn_shell::kNeedHyper | zrkcnn_shell::kNeedDesc | zrkcnn_shell::kNeedPoolCursor;
  static int32_t parse(const zrkcnn_shell::ModelArgs& a, RoiAlignModel* m) {
    return ::parse(a.hyper, m);
  }
};

// GPU build: a host copy of the ROI list beside the record, for the checks.
struct RoiAlignInstanceShell : zrkcnn_shell::InstanceTraits<RoiAlignInstance> {
  static constexpr uint64_t kBytes = kRecordBytes;
  static constexpr uint32_t kChecks =
      zrkcnn_shell::kNeedPoolCursor | zrkcnn_shell::kNeedDeviceCursor;
  static int32_t shape(RoiAlignInstance* inst, ZRKCNN_LAYER* layer) {
    return shape_rule(inst, layer);
  }
  static int32_t needs(const RoiAlignInstance& /*inst*/, ZRKCNN_LAYER* layer, ZRK_MEM_TAB* needs) {
#if ZRK_WITH_CUDA
    uint64_t staging = 0, host = 0;
    if (!staging_bytes(layer, &staging) || !zrk_add_u64(kRecordBytes, staging, &host)) {
      return ZRKCNN_ERR_VALUE;
    }
    zrkcnn_set_mem_need(&needs[0], host, 128, 1, ZRK_MEM_HOST);
#endif
    return zrkcnn_shell::top_chunk_need(layer, needs, 0);
  }
  static int32_t lay(RoiAlignInstance* inst, ZRKCNN_LAYER* layer, ZRKCNN_POOL* pools) {
#if ZRK_WITH_CUDA
    uint64_t staging = 0;
    if (!staging_bytes(layer, &staging)) return ZRKCNN_ERR_VALUE;
    inst->staging = static_cast<float*>(zrkcnn_pool_alloc(&pools[0], staging, 128, 0));
    if (!inst->staging && staging > 0) return ZRKCNN_ERR_POOL;
    inst->staging_rois = inst->R;
#else
    (void)inst;
#endif
    return zrkcnn_alloc_layer_top(pools, &layer->tops[0]);
  }
};

}  // namespace

extern "C" {

ZRKCNN_MODEL_SLOTS(roi_align, RoiAlignShell)

int32_t zrkcnn_roi_align_reshape(void* instance_data, ZRKCNN_LAYER* layer) {
  RoiAlignInstance* inst = static_cast<RoiAlignInstance*>(instance_data);
  int32_t s = shape_rule(inst, layer);
  if (s != 0) return s;
  const float* rois = nullptr;
  s = host_rois(inst, layer->bottoms[1], &rois);
  if (s != 0 || !rois) return s;
  return zrkcnn_roi::check_batch_indices(rois, inst->R, inst->N);
}

ZRKCNN_INSTANCE_SLOTS(roi_align, RoiAlignInstanceShell)

int32_t zrkcnn_roi_align_forward(void* instance_data, ZRKCNN_LAYER* layer) {
  if (!instance_data || !layer) return ZRKCNN_ERR_NULL;
  RoiAlignInstance& g = *static_cast<RoiAlignInstance*>(instance_data);
  if (!g.model || layer->bottom_count != 2 || !layer->bottoms[0] || !layer->bottoms[1]) {
    return ZRKCNN_ERR_NULL;
  }
  const RoiAlignModel& m = *g.model;
  const ZRKCNN_BLOB* f = layer->bottoms[0];
  const ZRKCNN_BLOB* r = layer->bottoms[1];
  ZRKCNN_BLOB* t = &layer->tops[0];
  if (f->n != g.N || f->c != g.C || f->h != g.H || f->w != g.W || r->h != g.R ||
      f->data_type != ZRKCNN_DT_F32 || r->data_type != ZRKCNN_DT_F32) {
    return ZRKCNN_ERR_VALUE;
  }
  if (g.R == 0) return 0;
  const uint64_t image = (uint64_t)g.C * (uint64_t)g.H * (uint64_t)g.W;
  const uint64_t patch = (uint64_t)g.C * (uint64_t)m.pooled_h * (uint64_t)m.pooled_w;
#if ZRK_WITH_CUDA
  (void)image;
  if (!f->device || !r->device || !t->device) return ZRKCNN_ERR_NULL;
  t->n = g.R;
  return zrkcnn_gpu_roi_align((int64_t)((uint64_t)g.R * patch),
                              static_cast<const float*>(f->device), g.N, g.C, g.W, g.H,
                              m.pooled_h, m.pooled_w, static_cast<const float*>(r->device),
                              static_cast<float*>(t->device));
#else
  if (!f->host || !r->host || !t->host) return ZRKCNN_ERR_NULL;
  const float* rois = static_cast<const float*>(r->host);
  const int32_t s = zrkcnn_roi::check_batch_indices(rois, g.R, g.N);
  if (s != 0) return s;
  const float* features = static_cast<const float*>(f->host);
  float* out = static_cast<float*>(t->host);
  for (int64_t i = 0; i < g.R; ++i) {
    const float* roi = rois + 5 * i;
    const int32_t b = (int32_t)roi[0];  // checked above
    align_roi(m, g, roi, features + (uint64_t)b * image, out + (uint64_t)i * patch);
  }
  return 0;
#endif
}

}  // extern "C"
