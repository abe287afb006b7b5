// Nms: per-image suppression of a table of 7-float detection rows on the
// host, per class, across classes or per group of classes. The slots and the
// thinning here serve NmsAttribute too, over its own row layout.
#include "libcnn/layers/nms_layer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "libcnn/layers/cnn_layers.h"
#include "libcnn/layers_cuda/ylout_box_nms.h"

namespace {

constexpr int32_t kAttrMaxCols = 40;

// Image indexes and classes are whole numbers; anything else never matches.
bool whole(float v) { return std::isfinite(v) && v >= 0.0f && v == std::floor(v); }

// The smallest whole value above `after` at column col of the rows (of image
// `image` when image_col >= 0); false when there is none. Walking the values
// that occur keeps the visit independent of how large they are.
bool next_value(const float* in, int32_t n, const cnn_nms_layout& L, int32_t col, float after,
                int32_t image_col, float image, float* v) {
  bool found = false;
  for (int32_t r = 0; r < n; ++r) {
    const float* row = in + (int64_t)r * L.cols;
    if (image_col >= 0 && row[image_col] != image) continue;
    const float x = row[col];
    if (!whole(x) || !(x > after)) continue;
    if (!found || x < *v) *v = x;
    found = true;
  }
  return found;
}

// Sorts k rows (the first min(k, t) positions settled, exchange order kept),
// suppresses against kept rows and moves the kept ones of the first min(k, t)
// to the front; returns their number. The exchange runs on keys and row
// numbers (room for k each), then the rows follow their numbers once.
int32_t suppress(float* rows, int32_t k, int32_t t, float thresh, bool continuous,
                 const cnn_nms_layout& L, float* keys, int32_t* order) {
  const int32_t C = L.cols;
  // A row with a non-finite score or corner neither stays nor suppresses.
  int32_t live = 0;
  for (int32_t i = 0; i < k; ++i) {
    const float* r = rows + (int64_t)i * C;
    bool finite = std::isfinite(r[L.score]);
    for (int32_t q = 0; q < 4; ++q) finite = finite && std::isfinite(r[L.box + q]);
    if (!finite) continue;
    if (live != i) std::memmove(rows + (int64_t)live * C, r, sizeof(float) * C);
    ++live;
  }
  k = live;
  const int32_t m = std::min(k, t);
  for (int32_t i = 0; i < k; ++i) {
    keys[i] = rows[(int64_t)i * C + L.score];
    order[i] = i;
  }
  // With distinct keys (no NaN) the exchange settles the first m positions
  // in descending order, and rows past m are never kept: a plain sort gives
  // the same rows. Ties (and NaN) keep the exchange, whose order is a result.
  bool plain = true;
  for (int32_t i = 0; i < k && plain; ++i) plain = !std::isnan(keys[i]);
  if (plain) {
    std::sort(order, order + k, [keys](int32_t a, int32_t b) { return keys[a] > keys[b]; });
    for (int32_t p = 1; p < k && plain; ++p) plain = keys[order[p - 1]] != keys[order[p]];
    if (!plain)
      for (int32_t i = 0; i < k; ++i) order[i] = i;
  }
  if (!plain)
    for (int32_t i = 0; i < m; ++i)
      for (int32_t j = i + 1; j < k; ++j)
        if (keys[j] > keys[i]) {
          std::swap(keys[i], keys[j]);
          std::swap(order[i], order[j]);
        }
  // Position p takes the row numbered order[p]: one cycle at a time.
  float tmp[kAttrMaxCols];
  for (int32_t start = 0; start < k; ++start) {
    if (order[start] == start) continue;
    std::memcpy(tmp, rows + (int64_t)start * C, sizeof(float) * C);
    int32_t cur = start;
    for (;;) {
      const int32_t src = order[cur];
      order[cur] = cur;
      if (src == start) {
        std::memcpy(rows + (int64_t)cur * C, tmp, sizeof(float) * C);
        break;
      }
      std::memcpy(rows + (int64_t)cur * C, rows + (int64_t)src * C, sizeof(float) * C);
      cur = src;
    }
  }
  const float extra = continuous ? 0.0f : 1.0f;
  for (int32_t i = 0; i < m; ++i) {
    const float* a = rows + (int64_t)i * C;
    if (a[L.cls] == -1.0f) continue;
    const float* ab = a + L.box;
    const float acx = (ab[0] + ab[2]) / 2, acy = (ab[1] + ab[3]) / 2;
    const float aw = ab[2] - ab[0] + extra, ah = ab[3] - ab[1] + extra;
    for (int32_t j = i + 1; j < k; ++j) {
      float* b = rows + (int64_t)j * C;
      if (b[L.cls] == -1.0f) continue;  // already out: marking it again changes nothing
      const float* bb = b + L.box;
      const float iou = cnn_box_iou(acx, acy, aw, ah, (bb[0] + bb[2]) / 2, (bb[1] + bb[3]) / 2,
                                    bb[2] - bb[0] + extra, bb[3] - bb[1] + extra);
      if (iou > thresh) b[L.cls] = -1.0f;
    }
  }
  int32_t kept = 0;
  for (int32_t i = 0; i < m; ++i) {
    const float* a = rows + (int64_t)i * C;
    if (a[L.cls] == -1.0f) continue;
    if (kept != i) std::memmove(rows + (int64_t)kept * C, a, sizeof(float) * C);
    ++kept;
  }
  return kept;
}

bool in_group(const nms_param* p, int32_t g, float cls) {
  const int32_t size = g < CNN_NMS_MAX_GROUPS ? p->group_sizes[g] : 0;
  for (int32_t l = 0; l < size && l < CNN_NMS_MAX_LABELS; ++l)
    if (cls == (float)p->group_labels[g][l]) return true;
  return false;
}

cnn_nms_layout layout_of(const cnn_blob* bottom, bool attr) {
  return attr ? cnn_nms_attr_layout(bottom->shape[1]) : CNN_NMS_ROW7;
}

// Checks the layer and sets the top (n rows of the layout) and the staging
// descriptor.
int32_t reshape_rule(nms_state* s, cnn_layer* layer, bool attr) {
  if (s == nullptr || layer == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  if (layer->output_blobs_num != 1) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  if (layer->input_blobs_num < 1 || layer->input_blobs[0] == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  const cnn_blob* in = layer->input_blobs[0];
  if (in->type != CNN_DT_FLT32) return CNN_LAYER_FAIL(CNN_STATUS_NOT_SUPPORT);
  const int32_t n = in->ndims > 0 ? in->shape[0] : 0;
  const int32_t cols = attr ? (in->ndims > 1 ? in->shape[1] : 0) : 7;
  if (n < 0 || cols < 7 || (attr && cols > kAttrMaxCols))
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  if ((int64_t)cnn_blob_count(in) < (int64_t)n * cols) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  cnn_det_set_rows(&layer->output_blobs[0], n, cols);
  void* stage = s->staging.host_data;
  std::memset(&s->staging, 0, sizeof(s->staging));
  s->staging.host_data = stage;
  s->staging.ndims = in->ndims;
  std::memcpy(s->staging.shape, in->shape, sizeof(in->shape));
  s->staging.type = in->type;
  return CNN_STATUS_OK;
}

// Top host data for the rows the thinning can write, then the staging buffer.
void plan_blocks(cnn_det_plan& plan, nms_state* s, cnn_layer* layer) {
  cnn_blob* top = &layer->output_blobs[0];
  const int32_t n = top->shape[0];
  top->shape[0] = cnn_nms_out_rows(s->model, n);
  CNN_DET_BLOB(plan, top, true, false);
  const int32_t rows = top->shape[0];
  if (plan.carving_mode()) s->out_floats = rows * top->shape[1];
  top->shape[0] = n;
  float* keys = CNN_DET_ARRAY(float, plan, 1, rows);
  int32_t* order = CNN_DET_ARRAY(int32_t, plan, 1, rows);
  if (plan.carving_mode()) {
    s->keys = keys;
    s->order = order;
  }
  const int32_t floats = cnn_blob_count(layer->input_blobs[0]);
  float* stage = CNN_DET_ARRAY(float, plan, 1, floats);
  if (plan.carving_mode()) {
    s->staging.host_data = stage;
    s->in_floats = floats;
  }
}

}  // namespace

int32_t cnn_nms_read_params(const char* text, nms_param* p) {
  p->nms_mod = CNN_NMS_MOD_AGNOSTIC;
  p->nms_thresh = 0.7f;
  p->pre_nms_top_n = 6000;
  p->group_count = 0;
  int32_t r = CNN_DET_INT(text, "nms_mod", &p->nms_mod);
  if (r == CNN_STATUS_OK) r = CNN_DET_FLOAT(text, "nms_thresh", &p->nms_thresh);
  if (r == CNN_STATUS_OK) r = CNN_DET_INT(text, "pre_nms_top_n", &p->pre_nms_top_n);
  if (r != CNN_STATUS_OK) return r;

  static const char kIndexKey[] = "nms_group_index";
  static const char kThreshKey[] = "nms_group_thresh";
  const char* gi = CNN_BASE_find_param(text, kIndexKey);
  const char* gt = CNN_BASE_find_param(text, kThreshKey);
  if (gi == nullptr) return CNN_STATUS_OK;

  // Thresholds: each followed by a comma, up to where the index list starts.
  if (gt != nullptr && gt < gi) {
    const char* pos = gt + sizeof(kThreshKey);
    int32_t count = 0;
    while (pos < gi) {
      if (count == CNN_NMS_MAX_THRESH) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
      float v = 0.0f;
      if (std::sscanf(pos, "%f", &v) != 1) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
      p->group_thresh[count++] = v;
      const char* comma = std::strchr(pos, ',');
      if (comma == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
      pos = comma + 1;
    }
    p->group_count = count;
  }

  // Index groups to the end of the text: ':' or ',' before each label, '|'
  // between groups.
  int32_t g = 0, size = 0;
  for (const char* q = gi + sizeof(kIndexKey) - 1; *q != '\0'; ++q) {
    if (*q == '|') {
      p->group_sizes[g] = size;
      if (++g == CNN_NMS_MAX_GROUPS) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
      size = 0;
    } else if (*q != ':' && *q != ',') {
      continue;
    }
    int32_t v = 0;
    if (std::sscanf(q + 1, "%d", &v) != 1) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
    if (size == CNN_NMS_MAX_LABELS) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
    p->group_labels[g][size++] = v;
  }
  p->group_sizes[g] = size;
  return CNN_STATUS_OK;
}

int32_t cnn_nms_out_rows(const nms_param* p, int32_t n) {
  int64_t rows = n;
  if (p != nullptr && p->nms_mod == CNN_NMS_MOD_GROUP) rows *= std::max(p->group_count, 1);
  return (int32_t)std::max<int64_t>(rows, 1);
}

int32_t cnn_nms_thin(const nms_param* p, const cnn_nms_layout& L, const float* in, int32_t n,
                     float* out, const float* empty, float* keys, int32_t* order) {
  const bool group = p->nms_mod == CNN_NMS_MOD_GROUP;
  const bool agnostic = p->nms_mod == CNN_NMS_MOD_AGNOSTIC;
  int32_t pos = 0;
  auto gather = [&](float image, auto&& take) {
    int32_t k = 0;
    for (int32_t r = 0; r < n; ++r) {
      const float* row = in + (int64_t)r * L.cols;
      if (row[L.image] != image || !(row[L.cls] >= 0.0f) || !take(row[L.cls])) continue;
      std::memcpy(out + (int64_t)(pos + k) * L.cols, row, sizeof(float) * L.cols);
      ++k;
    }
    return k;
  };
  float image = -1.0f;
  while (next_value(in, n, L, L.image, image, -1, 0.0f, &image)) {
    if (group) {
      for (int32_t g = 0; g < p->group_count; ++g) {
        const int32_t k = gather(image, [&](float c) { return in_group(p, g, c); });
        pos += suppress(out + (int64_t)pos * L.cols, k, p->pre_nms_top_n, p->group_thresh[g],
                        true, L, keys, order);
      }
    } else if (agnostic) {
      const int32_t k = gather(image, [](float) { return true; });
      pos += suppress(out + (int64_t)pos * L.cols, k, p->pre_nms_top_n, p->nms_thresh, false, L,
                      keys, order);
    } else {
      float cls = -1.0f;
      while (next_value(in, n, L, L.cls, cls, L.image, image, &cls)) {
        const int32_t k = gather(image, [&](float c) { return c == cls; });
        pos += suppress(out + (int64_t)pos * L.cols, k, p->pre_nms_top_n, p->nms_thresh, false,
                        L, keys, order);
      }
    }
  }
  if (pos > 0) return pos;
  std::memset(out, 0, sizeof(float) * L.cols);
  std::memcpy(out, empty, sizeof(float) * 7);
  return 1;
}

int32_t cnn_nms_slot_init_model(const char* text, cnn_layer_desc* desc, cnn_allocator* alloc,
                                void** model) {
  if (text == nullptr || desc == nullptr || alloc == nullptr || model == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  auto* p = cnn_layer_carve_record<nms_param>(alloc, cnn_layer_round128(sizeof(nms_param)));
  if (p == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_MEM_FAIL);
  const int32_t r = cnn_nms_read_params(text, p);
  if (r != CNN_STATUS_OK) return CNN_LAYER_FAIL(r);
  *model = p;
  return CNN_STATUS_OK;
}

int32_t cnn_nms_slot_model_memsize(const char* text, cnn_layer_desc* desc, mem_tab* tab) {
  if (text == nullptr || desc == nullptr || tab == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  cnn_layer_clear_tabs(tab);
  cnn_layer_record_tab(tab, cnn_layer_round128(sizeof(nms_param)));
  return CNN_STATUS_OK;
}

int32_t cnn_nms_slot_memsize(cnn_layer* layer, mem_tab* tab, bool attr) {
  if (layer == nullptr || tab == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  nms_state s;
  std::memset(&s, 0, sizeof(s));
  s.model = cnn_det_model<nms_param>(layer);
  if (s.model == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  const int32_t r = reshape_rule(&s, layer, attr);
  if (r != CNN_STATUS_OK) return CNN_LAYER_FAIL(r);
  cnn_det_plan plan = cnn_det_plan::sizing();
  plan_blocks(plan, &s, layer);
  plan.to_tabs(tab, CNN_NMS_STATE_BYTES);
  return CNN_STATUS_OK;
}

int32_t cnn_nms_slot_create(cnn_layer* layer, cnn_allocator* alloc, void** priv, bool attr) {
  if (layer == nullptr || alloc == nullptr || priv == nullptr || layer->desc == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  auto* s = cnn_layer_carve_instance<nms_state>(alloc, CNN_NMS_STATE_BYTES, layer);
  if (s == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_MEM_FAIL);
  if (s->model == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  const int32_t r = reshape_rule(s, layer, attr);
  if (r != CNN_STATUS_OK) return CNN_LAYER_FAIL(r);
  cnn_det_plan plan = cnn_det_plan::carving(alloc);
  plan_blocks(plan, s, layer);
  if (plan.status() != CNN_STATUS_OK) return plan.status();
  *priv = s;
  return CNN_STATUS_OK;
}

int32_t cnn_nms_slot_reshape(void* priv, cnn_layer* layer, bool attr) {
  return reshape_rule(static_cast<nms_state*>(priv), layer, attr);
}

int32_t cnn_nms_slot_forward(void* priv, cnn_layer* layer, bool attr) {
  auto* s = static_cast<nms_state*>(priv);
  if (s == nullptr || layer == nullptr || s->model == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  // The inputs may have changed since create: the rule again, and the rooms.
  int32_t r = reshape_rule(s, layer, attr);
  if (r != CNN_STATUS_OK) return r;
  cnn_blob* in = layer->input_blobs[0];
  cnn_blob* top = &layer->output_blobs[0];
  const cnn_nms_layout L = layout_of(in, attr);
  const int32_t n = in->shape[0];
  if ((int64_t)cnn_nms_out_rows(s->model, n) * L.cols > (int64_t)s->out_floats ||
      top->host_data == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  const bool staged = in->host_data == nullptr;
  if (staged) {
    const int32_t floats = cnn_blob_count(in);
    if (in->gpu_data == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
    if (floats > s->in_floats) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
    r = CNN_DET_TO_HOST(layer, s->staging.host_data, in->gpu_data, sizeof(float) * floats);
    if (r != CNN_STATUS_OK) return r;
    in->host_data = s->staging.host_data;
  }
  const int32_t rows = cnn_nms_thin(s->model, L, static_cast<const float*>(in->host_data), n,
                                    static_cast<float*>(top->host_data),
                                    attr ? CNN_ATTR_EMPTY_ROW : CNN_ROI_EMPTY_ROW, s->keys,
                                    s->order);
  if (staged) in->host_data = nullptr;
  top->shape[0] = rows;
  return CNN_STATUS_OK;
}

extern "C" {

int32_t CNN_NMS_init_model(const char* text, const void*, cnn_layer_desc* desc,
                           cnn_allocator* alloc, void** model) {
  return cnn_nms_slot_init_model(text, desc, alloc, model);
}
int32_t CNN_NMS_get_model_memsize(const char* text, const void*, cnn_layer_desc* desc,
                                  mem_tab* tab) {
  return cnn_nms_slot_model_memsize(text, desc, tab);
}
int32_t CNN_NMS_get_memsize(cnn_layer* layer, mem_tab* tab) {
  return cnn_nms_slot_memsize(layer, tab, false);
}
int32_t CNN_NMS_create(cnn_layer* layer, cnn_allocator* alloc, void** priv) {
  return cnn_nms_slot_create(layer, alloc, priv, false);
}
int32_t CNN_NMS_reshape(void* priv, cnn_layer* layer) {
  return cnn_nms_slot_reshape(priv, layer, false);
}
int32_t CNN_NMS_forward(void* priv, cnn_layer* layer) {
  return cnn_nms_slot_forward(priv, layer, false);
}

}  // extern "C"
