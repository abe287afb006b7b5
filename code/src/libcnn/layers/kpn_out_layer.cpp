// KpnFrcnOutput: the second stage of a keypoint detector. Every detection of
// the configured classes finds the roi it was cut from, has its box refined
// by that roi's deltas and gets up to two groups of four points (wheel and
// lamp, each one set or two alternative sets with a choice score) and a
// direction class. Decoding runs on the host over copies of the outputs.
#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <cstring>

#include "libcnn/layers/cnn_layers.h"
#include "libcnn/layers/detection_layer_common.h"
#include "libcnn/layers/layer_stream_copy.h"
#include "libcnn/layers/ylout_layer_common.h"

namespace {

constexpr int32_t kMaxClasses = 218;
constexpr int32_t kMinRows = 200;
constexpr int32_t kDirScores = 8;
constexpr float kGrow = 2.2f;
constexpr const char* kLogName = "CNN_KPN_OUTPUT_Forward_Cuda_Opt";

struct kpn_out_param {
  int32_t kpn_type, wheel_type, lamp_type, dir_type, yolo_type;
  int32_t num_clses;
  int32_t clses[kMaxClasses];
};
constexpr uint64_t kModelBytes = 896;
static_assert(sizeof(kpn_out_param) == kModelBytes, "model record");

struct net_copy {
  int32_t n, c, h, w;  // as last copied
  float* host;
  float* dev;          // fp32 data of an fp16 output
  int64_t room;        // floats
};

struct kpn_out_state {
  kpn_out_param* model;
  net_copy points;  // bottom 2
  net_copy second;  // direction scores or box deltas
  int32_t top_rows;
};
constexpr uint64_t kStateBytes = 4736;
static_assert(sizeof(kpn_out_state) <= kStateBytes, "instance record");

// Where a row's fields stand, from the three settings.
struct layout {
  int32_t wheel_block, lamp_block;  // floats of each group in a row of bottom 2
  int32_t width;                    // of bottom 2's row, deltas included
  int32_t cols;                     // of a top row
  int32_t dir_col, choice_col;      // -1: none
};

layout layout_of(const kpn_out_param* p) {
  layout L{};
  auto block = [](int32_t t) { return t == 0 ? 0 : (t == 1 ? 8 : 18); };
  L.wheel_block = block(p->wheel_type);
  L.lamp_block = block(p->lamp_type);
  L.width = L.wheel_block + L.lamp_block + (p->dir_type != 0 ? 4 : 0);
  int32_t col = 6 + (p->wheel_type != 0 ? 8 : 0) + (p->lamp_type != 0 ? 8 : 0);
  L.dir_col = p->dir_type != 0 ? col++ : -1;
  L.choice_col = p->wheel_type == 2 || p->lamp_type == 2 ? col++ : -1;
  L.cols = col + 1;
  return L;
}

void set_types(kpn_out_param* p, int32_t kpn, int32_t w, int32_t l, int32_t d) {
  p->kpn_type = kpn;
  p->wheel_type = w;
  p->lamp_type = l;
  p->dir_type = d;
}

int32_t read_params(const char* text, kpn_out_param* p) {
  int32_t r = CNN_DET_INT_REQ(text, "yolo_type", &p->yolo_type);
  if (r != CNN_STATUS_OK) return r;
  if (p->yolo_type != 1 && p->yolo_type != 2) p->yolo_type = 1;
  r = CNN_DET_INT_REQ(text, "num_clses", &p->num_clses);
  if (r != CNN_STATUS_OK) return r;
  if (p->num_clses > kMaxClasses) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  if (p->num_clses <= 0) {
    if (CNN_BASE_find_param(text, "clses") == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
    p->num_clses = 3;
    for (int32_t i = 0; i < 3; ++i) p->clses[i] = i + 1;
  } else {
    r = CNN_YOLO_INTS(text, "clses", p->clses, p->num_clses, CNN_STATUS_MODEL_ERR);
    if (r != CNN_STATUS_OK) return r;
  }
  int32_t kpn = 0, w = 0, l = 0, d = 0;
  r = CNN_DET_INT_REQ(text, "kpn_type", &kpn);
  if (r == CNN_STATUS_OK) r = CNN_DET_INT_REQ(text, "wheel_type", &w);
  if (r == CNN_STATUS_OK) r = CNN_DET_INT_REQ(text, "lamp_type", &l);
  if (r == CNN_STATUS_OK) r = CNN_DET_INT_REQ(text, "dir_type", &d);
  if (r != CNN_STATUS_OK) return r;
  const bool all_above = (uint32_t)w > 2 && (uint32_t)l > 2 && (uint32_t)d > 2;
  if (kpn == 2)
    set_types(p, 2, 2, 2, 2);
  else if (kpn == 3 && !all_above && !(w == 0 && l == 0 && d == 0))
    set_types(p, 3, w, l, d);
  else
    set_types(p, 1, 1, 0, 0);
  // Settings outside 0..2 have no row layout.
  if ((uint32_t)p->wheel_type > 2 || (uint32_t)p->lamp_type > 2 || (uint32_t)p->dir_type > 2)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  return CNN_STATUS_OK;
}

// Bottom 3 holds direction scores when there is a direction, else the image
// information; bottom 4 the other one.
int32_t second_index(const kpn_out_param* p) { return p->dir_type != 0 ? 3 : 4; }
int32_t info_index(const kpn_out_param* p) { return p->dir_type != 0 ? 4 : 3; }

int32_t reshape_rule(const kpn_out_param* p, cnn_layer* layer) {
  if (p == nullptr || layer == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  if (layer->input_blobs_num < 5) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  for (int32_t b = 0; b < 5; ++b)
    if (layer->input_blobs[b] == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  const layout L = layout_of(p);
  cnn_blob* const* in = layer->input_blobs;
  const cnn_blob* det = in[0];
  const cnn_blob* rois = in[1];
  const cnn_blob* pts = in[2];
  const cnn_blob* sec = in[second_index(p)];
  const int32_t R = rois->shape[0];
  const int32_t sec_width = p->dir_type != 0 ? kDirScores : 4;
  // Every row the decode reads must be there, as wide as the tables say.
  if (det->ndims < 2 || det->shape[1] < 7 || det->type != CNN_DT_FLT32 || rois->ndims < 2 ||
      rois->shape[1] < 5 || rois->type != CNN_DT_FLT32 || pts->ndims < 2 ||
      pts->shape[0] < R || pts->shape[1] < L.width || sec->ndims < 2 || sec->shape[0] < R ||
      sec->shape[1] < sec_width)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  for (const cnn_blob* b : {pts, sec})
    if (b->type != CNN_DT_FLT32 && b->type != CNN_DT_FLT16)
      return CNN_LAYER_FAIL(CNN_STATUS_NOT_SUPPORT);
  layer->output_blobs_num = 1;
  cnn_det_set_rows(&layer->output_blobs[0], kMinRows, L.cols);
  return CNN_STATUS_OK;
}

int64_t padded128(int64_t floats) { return (floats + 127) / 128 * 128; }

int64_t copy_floats(const cnn_blob* b) { return (int64_t)b->shape[0] * b->shape[1]; }

void plan_blocks(cnn_det_plan& plan, kpn_out_state* s, cnn_layer* layer) {
  const kpn_out_param* p = s->model;
  cnn_blob* top = &layer->output_blobs[0];
  const int32_t rows = std::max(kMinRows, layer->input_blobs[0]->shape[0]);
  const int64_t top_floats = (int64_t)rows * top->shape[1];
  float* host = CNN_DET_ARRAY(float, plan, 1, top_floats);
  float* dev = CNN_DET_ARRAY(float, plan, 2, top_floats);
  net_copy* copies[2] = {&s->points, &s->second};
  const cnn_blob* blobs[2] = {layer->input_blobs[2], layer->input_blobs[second_index(p)]};
  for (int32_t i = 0; i < 2; ++i) {
    const int64_t room = padded128(copy_floats(blobs[i]));
    float* h = CNN_DET_ARRAY(float, plan, 1, room);
    float* d = CNN_DET_ARRAY(float, plan, 2, room);
    if (plan.carving_mode()) *copies[i] = net_copy{0, 0, 0, 0, h, d, room};
  }
  if (!plan.carving_mode()) return;
  top->host_data = host;
  top->gpu_data = dev;
  s->top_rows = rows;
}

int32_t stage(cnn_layer* layer, cnn_blob* b, net_copy* c, const char* half_fail) {
  const int64_t floats = copy_floats(b);
  if (floats > c->room) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  if (b->type == CNN_DT_FLT16) {
    b->gpu_data = c->dev;
    const int32_t r = cnn_blob_half2float(b, cnn_layer_stream(layer));
    if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL(half_fail, r);
  }
  if (floats > 0 && b->gpu_data == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  const int32_t r = CNN_DET_TO_HOST(layer, c->host, b->gpu_data, (size_t)floats * sizeof(float));
  if (r != CNN_STATUS_OK) return r;
  c->n = b->shape[0];
  c->c = b->shape[1];
  c->h = b->shape[2];
  c->w = b->shape[3];
  return CNN_STATUS_OK;
}

bool configured(const kpn_out_param* p, float cls) {
  const float t = std::trunc(cls);
  if (!(t >= -2147483648.0f && t < 2147483648.0f)) return false;
  for (int32_t i = 0; i < p->num_clses; ++i)
    if ((int32_t)t == p->clses[i]) return true;
  return false;
}

float clip(float v, float hi) { return std::fmax(std::fmin(v, hi), 0.0f); }

// The four points of one set: fractions of the roi (kpn_type 1's layout, y
// over -1..1) or of the roi grown 2.2 times about its centre.
void points(const float* u, const float* roi, bool plain_layout, float* out) {
  const float rw = roi[2] - roi[0] + 1.0f, rh = roi[3] - roi[1] + 1.0f;
  if (plain_layout) {
    for (int32_t k = 0; k < 4; ++k) {
      out[2 * k] = rw * u[2 * k] + roi[0];
      out[2 * k + 1] = (float)((0.5 * u[2 * k + 1] + 0.5) * rh + roi[1]);
    }
    return;
  }
  const float W = kGrow * rw, H = kGrow * rh;
  const float left = roi[0] - (W - rw) / 2, top = roi[1] - (H - rh) / 2;
  for (int32_t k = 0; k < 4; ++k) {
    out[2 * k] = W * u[2 * k] + left;
    out[2 * k + 1] = H * u[2 * k + 1] + top;
  }
}

void decode(const kpn_out_state* s, cnn_layer* layer, float H_img, float W_img) {
  const kpn_out_param* p = s->model;
  const layout L = layout_of(p);
  cnn_blob* const* in = layer->input_blobs;
  const int32_t D = in[0]->shape[0], det_stride = in[0]->shape[1];
  const int32_t R = in[1]->shape[0], roi_stride = in[1]->shape[1];
  const float* det = static_cast<const float*>(in[0]->host_data);
  const float* rois = static_cast<const float*>(in[1]->host_data);
  const float* pts = s->points.host;
  const float* sec = s->second.host;
  const int32_t C = L.cols;
  float* top = static_cast<float*>(layer->output_blobs[0].host_data);
  std::memset(top, 0, sizeof(float) * (size_t)D * C);
  const bool plain_layout = p->dir_type == 0 && p->wheel_type == 1 && p->lamp_type == 0;
  for (int32_t m = 0; m < D; ++m) {
    const float* d = det + (int64_t)m * det_stride;
    float* o = top + (int64_t)m * C;
    std::memcpy(o, d, 6 * sizeof(float));
    o[C - 1] = d[6];
    if (!configured(p, d[0])) {
      if (L.dir_col >= 0) o[L.dir_col] = -1.0f;
      if (p->dir_type == 0 && C == 24) o[L.choice_col] = -1.0f;
      continue;
    }
    int32_t r = 0;
    for (; r < R; ++r) {
      const float* q = rois + (int64_t)r * roi_stride + 1;
      bool same = true;
      for (int32_t k = 0; k < 4 && same; ++k) same = std::fabs(q[k] - d[2 + k]) < 1.0f;
      if (same) break;
    }
    if (r == R) continue;
    const float* roi = rois + (int64_t)r * roi_stride + 1;
    const float* row = pts + (int64_t)r * s->points.c;
    const float* delta = p->dir_type != 0 ? row + L.wheel_block + L.lamp_block
                                          : sec + (int64_t)r * s->second.c;
    const float w = o[4] - o[2] + 1.0f, h = o[5] - o[3] + 1.0f;
    const float cx = o[2] + 0.5f * w + delta[0] * w, cy = o[3] + 0.5f * h + delta[1] * h;
    const float pw = (float)(std::exp((double)delta[2]) * w);
    const float ph = (float)(std::exp((double)delta[3]) * h);
    o[2] = clip(cx - 0.5f * pw, W_img - 1.0f);
    o[4] = clip(cx + 0.5f * pw, W_img - 1.0f);
    o[3] = clip(cy - 0.5f * ph, H_img - 1.0f);
    o[5] = clip(cy + 0.5f * ph, H_img - 1.0f);
    // A choice pair picks set 1 only on a strictly greater first score.
    auto choose = [](const float* pair) { return pair[0] > pair[1] ? 1 : 2; };
    int32_t col = 6;
    int32_t choice = 0;
    if (p->wheel_type != 0) {
      int32_t set = 1;
      if (p->wheel_type == 2) choice = set = choose(row + 16);
      points(row + (set == 1 ? 0 : 8), roi, plain_layout, o + col);
      col += 8;
    }
    if (p->lamp_type != 0) {
      const float* lamp = row + L.wheel_block;
      int32_t set = 1;
      if (p->lamp_type == 2) {
        set = choose(lamp + 16);
        if (p->wheel_type != 2) choice = set;
      }
      points(lamp + (set == 1 ? 0 : 8), roi, plain_layout, o + col);
    }
    if (L.dir_col >= 0) {
      const float* ds = sec + (int64_t)r * s->second.c;
      int32_t best = 0;
      for (int32_t k = 1; k < kDirScores; ++k)
        if (ds[k] >= ds[best]) best = k;
      o[L.dir_col] = (float)best;
    }
    if (L.choice_col >= 0) o[L.choice_col] = (float)choice;
  }
}

}  // namespace

extern "C" {

int32_t CNN_KPN_OUTPUT_init_model(const char* text, const void*, cnn_layer_desc* desc,
                                  cnn_allocator* alloc, void** model) {
  return cnn_det_parsed_model<kpn_out_param, read_params>(text, desc, alloc, model, kModelBytes);
}

int32_t CNN_KPN_OUTPUT_get_model_memsize(const char* text, const void*, cnn_layer_desc* desc,
                                         mem_tab* tab) {
  return cnn_det_record_model_memsize(text, desc, tab, kModelBytes);
}

int32_t CNN_KPN_OUTPUT_get_memsize(cnn_layer* layer, mem_tab* tab) {
  if (layer == nullptr || tab == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  kpn_out_state s{};
  s.model = cnn_det_model<kpn_out_param>(layer);
  const int32_t r = reshape_rule(s.model, layer);
  if (r != CNN_STATUS_OK) return r;
  cnn_det_plan plan = cnn_det_plan::sizing();
  plan_blocks(plan, &s, layer);
  plan.to_tabs(tab, kStateBytes);
  return CNN_STATUS_OK;
}

int32_t CNN_KPN_OUTPUT_create(cnn_layer* layer, cnn_allocator* alloc, void** priv) {
  if (layer == nullptr || alloc == nullptr || priv == nullptr || layer->desc == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  auto* s = cnn_layer_carve_instance<kpn_out_state>(alloc, kStateBytes, layer);
  if (s == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_MEM_FAIL);
  const int32_t r = reshape_rule(s->model, layer);
  if (r != CNN_STATUS_OK) return r;
  cnn_det_plan plan = cnn_det_plan::carving(alloc);
  plan_blocks(plan, s, layer);
  if (plan.status() != CNN_STATUS_OK) return plan.status();
  *priv = s;
  return CNN_STATUS_OK;
}

int32_t CNN_KPN_OUTPUT_reshape(void* priv, cnn_layer* layer) {
  auto* s = static_cast<kpn_out_state*>(priv);
  if (s == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  return reshape_rule(s->model, layer);
}

int32_t CNN_KPN_OUTPUT_forward(void* priv, cnn_layer* layer) {
  auto* s = static_cast<kpn_out_state*>(priv);
  if (s == nullptr || layer == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  s->model = cnn_det_model<kpn_out_param>(layer);
  int32_t r = reshape_rule(s->model, layer);
  if (r != CNN_STATUS_OK) return r;
  cnn_blob* const* in = layer->input_blobs;
  const int32_t D = in[0]->shape[0];
  if (D > s->top_rows) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  if ((D > 0 && in[0]->host_data == nullptr) ||
      (in[1]->shape[0] > 0 && in[1]->host_data == nullptr))
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  r = stage(layer, in[2], &s->points, "CNN_KPN_OUTPUT_Forward_Cuda_Opt half2float fail.");
  if (r != CNN_STATUS_OK) return r;
  r = stage(layer, in[second_index(s->model)], &s->second, kLogName);
  if (r != CNN_STATUS_OK) return r;
  const cnn_blob* info = in[info_index(s->model)];
  if (info->host_data == nullptr || info->type != CNN_DT_FLT32 || cnn_blob_count(info) < 2)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  const float* hw = static_cast<const float*>(info->host_data);
  decode(s, layer, hw[0], hw[1]);
  layer->output_blobs[0].shape[0] = D;
  return CNN_STATUS_OK;
}

}  // extern "C"
