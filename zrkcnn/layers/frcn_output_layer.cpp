// FrcnOutput: final detections of a two-stage detector. Each ROI gets its best
// class (none when that is the background or its score does not exceed
// conf_thresh) and that class's decoded, clipped box; per image and class the
// boxes are ranked by score (stable) and thinned by greedy suppression. Rows
// (class, score, x1, y1, x2, y2, image) go to the top's host data, images in
// order, classes ascending within an image.
//
// The per-image tables are sized from the shapes the instance was built for
// (every ROI of the batch may belong to one image, every class may be used),
// and inputs beyond those shapes are refused at reshape. The inputs are read
// only: rescaled ROIs and decoded boxes live in the layer's own tables.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "support/zrk_memtab.h"
#include "zrkcnn/core/zrkcnn_internal.h"
#include "zrkcnn/layers/det_output_common.h"
#include "zrkcnn/layers/frcn_output_layer.h"
#include "zrkcnn/layers/greedy_boxes.h"
#include "zrkcnn/layers/layer_shell.h"
#include "zrkcnn/layers/rpn_proposal_layer.h"
#include "zrkcnn/layers/zrkcnn_layers.h"
#include "zrkcnn/util/det_geometry.h"

#if ZRK_WITH_CUDA
#include <cuda_runtime.h>

#include "zrkcnn/cuda/zrkcnn_gpu.h"
#endif

namespace {

constexpr uint64_t kModelBytes = 128;
constexpr uint64_t kStateBytes = 1024;
constexpr int32_t kEntryFloats = 5;  // score, x1, y1, x2, y2
constexpr int32_t kRowFloats = 7;
constexpr double kEps = 1.1920929e-7;

using zrkdet::carve;
using zrkdet::Size64;
using FrcnModel = ZRKCNN_FRCN_OUTPUT_PARAM;
static_assert(sizeof(FrcnModel) <= kModelBytes, "the model record fits its 128 bytes");

struct FrcnState {
  const FrcnModel* model;
  float* deltas_copy;  // GPU build
  float* scores_copy;  // GPU build
  int32_t* labels;     // one per ROI of an image
  float* entries;      // class columns of {score, box}
  uint8_t* marks;
  void* sort_scratch;
  int32_t* class_counts;
  int32_t* class_cursor;
  uint64_t sort_scratch_bytes;
  // What this instance was built for.
  int32_t cap_rois;
  int32_t cap_classes;
  uint64_t cap_delta_elems, cap_score_elems;
};
static_assert(sizeof(FrcnState) <= kStateBytes, "the instance record fits its 1024 bytes");

struct FrcnSizes {
  uint64_t top, deltas, scores;  // bytes
  uint64_t labels, entries, marks, sort, classes;
  uint64_t host;
};

// Required key: missing 0x10000014, unreadable 0x10000000.
int32_t required(int32_t status) { return zrkdet::key_status(status, ZRKCNN_ERR_NULL); }

// Used once shape_rule has bounded the blobs' counts.
uint64_t count_of(const ZRKCNN_BLOB* b) {
  return (uint64_t)b->n * (uint64_t)b->c * (uint64_t)b->h * (uint64_t)b->w;
}

// Values per row of a blob whose rows are its n.
uint64_t row_size(const ZRKCNN_BLOB* b) {
  return (uint64_t)b->c * (uint64_t)b->h * (uint64_t)b->w;
}

// Non-negative dimensions whose row size and count fit the engine's i32 counts.
bool dims_ok(const ZRKCNN_BLOB* b) {
  if (b->n < 0 || b->c < 0 || b->h < 0 || b->w < 0) return false;
  uint64_t v = (uint64_t)b->c;
  return zrk_mul_u64(v, (uint64_t)b->h, &v) && zrk_mul_u64(v, (uint64_t)b->w, &v) &&
         v <= (uint64_t)INT32_MAX && zrk_mul_u64(v, (uint64_t)b->n, &v) &&
         v <= (uint64_t)INT32_MAX;
}

int32_t shape_rule(ZRKCNN_LAYER* layer) {
  if (!layer) return ZRKCNN_ERR_NULL;
  if (layer->bottom_count != 4 || layer->top_count != 1) return ZRKCNN_ERR_GRAPH;
  static const int32_t kDims[4] = {4, 2, 2, 4};
  for (int32_t i = 0; i < 4; ++i) {
    if (!layer->bottoms[i]) return ZRKCNN_ERR_NULL;
    if (layer->bottoms[i]->ndim != kDims[i]) return ZRKCNN_ERR_GRAPH;
    if (!dims_ok(layer->bottoms[i])) return ZRKCNN_ERR_VALUE;
  }
  const ZRKCNN_BLOB* rois = layer->bottoms[0];
  const ZRKCNN_BLOB* scores = layer->bottoms[1];
  const ZRKCNN_BLOB* deltas = layer->bottoms[2];
  const ZRKCNN_BLOB* info = layer->bottoms[3];
  ZRKCNN_BLOB* top = &layer->tops[0];
  top->ndim = 4;
  top->data_type = ZRKCNN_DT_F32;
  top->n = rois->n;
  top->c = kRowFloats;
  top->h = 1;
  top->w = 1;
  // One score row and one delta row of four values per class for every ROI.
  if (row_size(rois) != 5 || scores->n != rois->n || deltas->n != rois->n ||
      row_size(deltas) != 4 * row_size(scores)) {
    return ZRKCNN_ERR_GRAPH;
  }
  if ((uint64_t)rois->n * kRowFloats > (uint64_t)INT32_MAX) return ZRKCNN_ERR_VALUE;
  if (rois->data_type != ZRKCNN_DT_F32 || scores->data_type != ZRKCNN_DT_F32 ||
      deltas->data_type != ZRKCNN_DT_F32 || info->data_type != ZRKCNN_DT_F32 ||
      count_of(info) < 3) {
    return ZRKCNN_ERR_VALUE;
  }
  return 0;
}

// Sizes for the current shapes (after shape_rule; counts bounded there).
int32_t compute_sizes(const ZRKCNN_LAYER* layer, FrcnSizes* s) {
  const uint64_t R = (uint64_t)layer->bottoms[0]->n;
  const uint64_t C = row_size(layer->bottoms[1]);
  s->top = R * kRowFloats * 4;
  s->deltas = 4 * count_of(layer->bottoms[2]);
  s->scores = 4 * count_of(layer->bottoms[1]);
  s->labels = 4 * R;
  s->entries = 4 * kEntryFloats * R;
  s->marks = R;
  uint64_t sort = 0;
  if (zrkcnn_score_sort_mem_size((int32_t)R, &sort) != 0) return ZRKCNN_ERR_VALUE;
  s->sort = sort / 2;  // the sort alone uses the first half
  s->classes = 4 * C;
  Size64 host;
  host.add(s->top);
#if ZRK_WITH_CUDA
  host.add(s->deltas).add(s->scores);
#endif
  host.add(s->labels).add(s->entries).add(s->marks).add(s->sort).add(s->classes).add(s->classes);
  s->host = host.value;
  return host.ok ? 0 : ZRKCNN_ERR_VALUE;
}

int32_t fits(const FrcnState& st, const ZRKCNN_LAYER* layer) {
  if (layer->bottoms[0]->n > st.cap_rois || row_size(layer->bottoms[1]) > (uint64_t)st.cap_classes)
    return ZRKCNN_ERR_VALUE;
#if ZRK_WITH_CUDA
  if (count_of(layer->bottoms[2]) > st.cap_delta_elems ||
      count_of(layer->bottoms[1]) > st.cap_score_elems)
    return ZRKCNN_ERR_VALUE;
#endif
  return 0;
}

int32_t checks(FrcnState* st, ZRKCNN_LAYER* layer) {
  if (!st || !layer || !st->model) return ZRKCNN_ERR_NULL;
  const int32_t s = shape_rule(layer);
  return s != 0 ? s : fits(*st, layer);
}

// ---- the forward on host data --------------------------------------------------------

// Intersection over union above the threshold (inclusive pixels). A zero
// union counts as an infinite ratio when something intersects.
bool overlaps(const float* a, const float* b, float thresh) {
  const float iw = fmaxf(0.0f, fminf(a[2], b[2]) - fmaxf(a[0], b[0]) + 1.0f);
  const float ih = fmaxf(0.0f, fminf(a[3], b[3]) - fmaxf(a[1], b[1]) + 1.0f);
  const float inter = iw * ih;
  const float area_a = (a[2] - a[0] + 1.0f) * (a[3] - a[1] + 1.0f);
  const float area_b = (b[2] - b[0] + 1.0f) * (b[3] - b[1] + 1.0f);
  const float uni = area_a + area_b - inter;
  if (uni == 0.0f) return inter > 0.0f && INFINITY > thresh;
  return inter / uni > thresh;
}

bool same_image(float index, int64_t b) { return std::fabs((double)index - (double)b) <= kEps; }

int32_t run_on_host(FrcnState* st, ZRKCNN_LAYER* layer) {
  const FrcnModel& m = *st->model;
  ZRKCNN_BLOB* top = &layer->tops[0];
  top->n = 0;
  const int32_t R = layer->bottoms[0]->n;
  const int32_t C = (int32_t)row_size(layer->bottoms[1]);
  if (R == 0) return 0;
  const float* rois = static_cast<const float*>(layer->bottoms[0]->host);
  const float* scores = static_cast<const float*>(layer->bottoms[1]->host);
  const float* deltas = static_cast<const float*>(layer->bottoms[2]->host);
  const float* info = static_cast<const float*>(layer->bottoms[3]->host);
  float* out = static_cast<float*>(top->host);
  if (!rois || !scores || !deltas || !info || !out) return ZRKCNN_ERR_NULL;
  if (C <= 1) return 0;
  const double last = std::trunc((double)rois[5 * (int64_t)(R - 1)]);
  if (!(last >= 0.0)) return 0;  // negative or NaN: no image
  const int64_t L = last > (double)INT32_MAX ? INT32_MAX : (int64_t)last;
  const float height_max = info[0] - 1.0f;
  const float width_max = info[1] - 1.0f;
  const float scale = info[2];

  int32_t rows = 0;
  int32_t p = 0;
  int64_t b = 0;
  while (p < R && b <= L) {
    // The next image that ROI p belongs to; when it is none of b .. L, no
    // later group can start (groups start at p).
    const double idx = rois[5 * (int64_t)p];
    if (!same_image(rois[5 * (int64_t)p], b)) {
      const double near = std::nearbyint(idx);
      if (!(near > (double)b && near <= (double)L) || !same_image((float)idx, (int64_t)near)) break;
      b = (int64_t)near;
    }
    int32_t end = p;
    while (end < R && same_image(rois[5 * (int64_t)end], b)) ++end;
    const int32_t G = end - p;

    std::memset(st->class_counts, 0, sizeof(int32_t) * (size_t)C);
    for (int32_t i = 0; i < G; ++i) {
      const float* s = scores + (int64_t)(p + i) * C;
      int32_t best = 0;
      float best_score = s[0];
      for (int32_t l = 1; l < C; ++l) {
        if (s[l] > best_score) {
          best = l;
          best_score = s[l];
        }
      }
      if (best_score <= m.conf_thresh) best = 0;
      // A NaN delta or roi corner would give a box of no position.
      const float* d = deltas + ((int64_t)(p + i) * C + best) * 4;
      const float* r = rois + 5 * (int64_t)(p + i);
      for (int32_t k = 0; k < 4 && best > 0; ++k)
        if (!isfinite(d[k]) || !isfinite(r[k + 1])) best = 0;
      st->labels[i] = best;
      if (best > 0) ++st->class_counts[best];
    }
    // Class columns, each in group order.
    int32_t start = 0;
    for (int32_t l = 0; l < C; ++l) {
      st->class_cursor[l] = start;
      if (l > 0) start += st->class_counts[l];
    }
    for (int32_t i = 0; i < G; ++i) {
      const int32_t l = st->labels[i];
      if (l == 0) continue;
      const float* r = rois + 5 * (int64_t)(p + i);
      const float roi[4] = {r[1] / scale, r[2] / scale, r[3] / scale, r[4] / scale};
      float* e = st->entries + (int64_t)kEntryFloats * st->class_cursor[l]++;
      e[0] = scores[(int64_t)(p + i) * C + l];
      zrkcnn_frcn_decode_boxes(roi, deltas + ((int64_t)(p + i) * C + l) * 4, e + 1);
      zrkcnn_frcn_clip_boxes(e + 1, 1, kEntryFloats, width_max, height_max);
    }
    int32_t first = 0;
    for (int32_t l = 1; l < C; ++l) {
      const int32_t n = st->class_counts[l];
      if (n == 0) continue;
      float* e = st->entries + (int64_t)kEntryFloats * first;
      first += n;
      const int32_t s = zrkcnn_sort_records_by_score(e, n, kEntryFloats * 4, 0, st->sort_scratch,
                                                     st->sort_scratch_bytes);
      if (s != 0) return s;
      zrkcnn_frcn_nms(e, n, m.nms_thresh, st->marks);
      const int32_t kept = zrkcnn_frcn_nms_compact(e, n, st->marks);
      for (int32_t k = 0; k < kept && rows < R; ++k) {
        const float* src = e + (int64_t)kEntryFloats * k;
        float* row = out + (int64_t)kRowFloats * rows++;
        row[0] = (float)l;
        row[1] = src[0];
        row[2] = src[1];
        row[3] = src[2];
        row[4] = src[3];
        row[5] = src[4];
        row[6] = (float)b;
      }
    }
    top->n = rows;
    p = end;
    ++b;
  }
  return 0;
}

struct FrcnShell : zrkcnn_shell::ModelTraits<FrcnModel> {
  static constexpr uint64_t kBytes = kModelBytes;
  static int32_t parse(const zrkcnn_shell::ModelArgs& a, FrcnModel* m) {
    return zrkcnn_frcn_output_parse_param(a.hyper, m);
  }
};

}  // namespace

extern "C" {

int32_t zrkcnn_frcn_output_parse_param(const char* hyper, ZRKCNN_FRCN_OUTPUT_PARAM* m) {
  if (!m) return ZRKCNN_ERR_NULL;
  int32_t s = required(zrkcnn_hyper_float(hyper, "nms_thresh", &m->nms_thresh));
  if (s == 0) s = required(zrkcnn_hyper_float(hyper, "conf_thresh", &m->conf_thresh));
  return s;
}

void zrkcnn_frcn_decode_boxes(const float* roi, const float* d, float* box) {
  const float w = roi[2] - roi[0] + 1.0f;
  const float h = roi[3] - roi[1] + 1.0f;
  const float cx = d[0] * w + (roi[0] + 0.5f * w);
  const float cy = d[1] * h + (roi[1] + 0.5f * h);
  zrkcnn_boxes::box_about_centre(cx, cy, w, h, d, box);
}

// The proposal layer's clip: the same rule.
void zrkcnn_frcn_clip_boxes(float* boxes, int64_t count, int32_t stride, float width_max,
                            float height_max) {
  zrkcnn_clip_boxes(boxes, count, stride, width_max, height_max);
}

// Suppression is flagged in `marks`, not by a sentinel score; every entry
// may survive, so the passes are not limited.
void zrkcnn_frcn_nms(const float* e, int32_t n, float thresh, uint8_t* marks) {
  zrkcnn_boxes::greedy_flags(n, INT32_MAX, marks, [e, thresh](int32_t c, int32_t j) {
    return overlaps(e + (int64_t)kEntryFloats * c + 1, e + (int64_t)kEntryFloats * j + 1, thresh);
  });
}

int32_t zrkcnn_frcn_nms_compact(float* e, int32_t n, const uint8_t* marks) {
  return zrkcnn_boxes::compact_unflagged(e, n, n, kEntryFloats, marks);
}

ZRKCNN_MODEL_SLOTS(frcn_output, FrcnShell)

int32_t zrkcnn_frcn_output_reshape(void* instance_data, ZRKCNN_LAYER* layer) {
  return checks(static_cast<FrcnState*>(instance_data), layer);
}

int32_t zrkcnn_frcn_output_layer_mem_size(ZRKCNN_LAYER* layer, ZRK_MEM_TAB* needs) {
  if (!layer || !needs) return ZRKCNN_ERR_NULL;
  int32_t s = shape_rule(layer);
  if (s != 0) return s;
  FrcnSizes sz;
  s = compute_sizes(layer, &sz);
  if (s != 0) return s;
  zrkcnn_set_mem_need(&needs[0], kStateBytes, 128, 1, ZRK_MEM_HOST);
  zrkcnn_set_mem_need(&needs[1], sz.host, 128, 1, ZRK_MEM_HOST);
  return 0;
}

int32_t zrkcnn_frcn_output_layer_create(ZRKCNN_LAYER* layer, ZRKCNN_POOL* pools,
                                        void** instance_data) {
  if (!layer || !pools || !instance_data || !layer->desc) return ZRKCNN_ERR_NULL;
  const FrcnModel* m = static_cast<const FrcnModel*>(layer->desc->model_data);
  if (!m) return ZRKCNN_ERR_NULL;
  FrcnState* st = static_cast<FrcnState*>(zrkcnn_pool_alloc(&pools[0], kStateBytes, 128, 1));
  if (!st) return ZRKCNN_ERR_POOL;
  st->model = m;
  int32_t s = shape_rule(layer);
  if (s != 0) return s;
  FrcnSizes sz;
  s = compute_sizes(layer, &sz);
  if (s != 0) return s;
  st->cap_rois = layer->bottoms[0]->n;
  st->cap_classes = (int32_t)row_size(layer->bottoms[1]);
  st->cap_delta_elems = count_of(layer->bottoms[2]);
  st->cap_score_elems = count_of(layer->bottoms[1]);
  ZRKCNN_POOL* host = &pools[1];
  ZRKCNN_BLOB* top = &layer->tops[0];
  top->host = carve(host, sz.top);
  top->device = nullptr;
  top->half = nullptr;
  if (!top->host) return ZRKCNN_ERR_POOL;
#if ZRK_WITH_CUDA
  st->deltas_copy = static_cast<float*>(carve(host, sz.deltas));
  st->scores_copy = static_cast<float*>(carve(host, sz.scores));
  if (!st->deltas_copy || !st->scores_copy) return ZRKCNN_ERR_POOL;
#endif
  st->labels = static_cast<int32_t*>(carve(host, sz.labels));
  st->entries = static_cast<float*>(carve(host, sz.entries));
  st->marks = static_cast<uint8_t*>(carve(host, sz.marks));
  st->sort_scratch = carve(host, sz.sort);
  st->sort_scratch_bytes = sz.sort;
  st->class_counts = static_cast<int32_t*>(carve(host, sz.classes));
  st->class_cursor = static_cast<int32_t*>(carve(host, sz.classes));
  if (!st->labels || !st->entries || !st->marks || !st->sort_scratch || !st->class_counts ||
      !st->class_cursor)
    return ZRKCNN_ERR_POOL;
  *instance_data = st;
  return 0;
}

int32_t zrkcnn_frcn_output_run(void* instance_data, ZRKCNN_LAYER* layer) {
  FrcnState* st = static_cast<FrcnState*>(instance_data);
  const int32_t s = checks(st, layer);
  return s != 0 ? s : run_on_host(st, layer);
}

#if ZRK_WITH_CUDA
int32_t zrkcnn_frcn_output_forward_gpu(void* instance_data, ZRKCNN_LAYER* layer) {
  FrcnState* st = static_cast<FrcnState*>(instance_data);
  const int32_t s = checks(st, layer);
  if (s != 0) return s;
  ZRKCNN_BLOB* scores = layer->bottoms[1];
  ZRKCNN_BLOB* deltas = layer->bottoms[2];
  const uint64_t delta_bytes = 4 * count_of(deltas), score_bytes = 4 * count_of(scores);
  if (delta_bytes > 0 || score_bytes > 0) {
    if (!st->deltas_copy || !st->scores_copy || !deltas->device || !scores->device)
      return ZRKCNN_ERR_NULL;
    int32_t c = zrkdet::cuda_copy(st->deltas_copy, deltas->device, delta_bytes,
                                  cudaMemcpyDeviceToHost);
    if (c == 0) {
      c = zrkdet::cuda_copy(st->scores_copy, scores->device, score_bytes,
                            cudaMemcpyDeviceToHost);
    }
    if (c != 0) return c;
  }
  deltas->host = st->deltas_copy;
  scores->host = st->scores_copy;
  return zrkcnn_frcn_output_run(st, layer);
}
#endif

int32_t zrkcnn_frcn_output_forward(void* instance_data, ZRKCNN_LAYER* layer) {
#if ZRK_WITH_CUDA
  return zrkcnn_frcn_output_forward_gpu(instance_data, layer);
#else
  return zrkcnn_frcn_output_run(instance_data, layer);
#endif
}

}  // extern "C"
