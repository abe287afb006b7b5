// Per-thread rules of the YOLO region output and its multitask variant: the
// raw head copied per box, the cell-relative decoding and the class softmax.
// Included by the .cu files only.
#pragma once

#include <cmath>
#include <cstdint>

#include "libcnn/layers_cuda/cnn_launch.h"
#include "libcnn/layers_cuda/ylout_box_nms.h"
#include "libcnn/layers_cuda/yolo_decode_kernel.h"

// Work rows of the region output over e boxes: boxes 4e, score e, class
// values e*d, class index e, class probability e.
struct ylout_region_work {
  float* boxes;
  float* score;
  float* cls;
  float* cls_index;
  float* cls_prob;
};

inline ylout_region_work ylout_region_work_at(float* base, int64_t e, int32_t d) {
  ylout_region_work w;
  w.boxes = base;
  w.score = base + 4 * e;
  w.cls = w.score + e;
  w.cls_index = w.cls + e * d;
  w.cls_prob = w.cls_index + e;
  return w;
}

// Work rows of the multitask output: e sorted-box records, class values e*d,
// class probability e.
struct ylout_multi_work {
  _YLOUT_SORTED_BOX_* rec;
  float* cls;
  float* cls_prob;
};

inline ylout_multi_work ylout_multi_work_at(float* base, int64_t e, int32_t d) {
  ylout_multi_work w;
  w.rec = reinterpret_cast<_YLOUT_SORTED_BOX_*>(base);
  w.cls = base + 8 * e;
  w.cls_prob = w.cls + e * d;
  return w;
}

// The head of one image: anchor a's E = d + 5 channels from a * E on.
struct ylout_head {
  const float* in;
  int32_t C, H, W, A, d;
  QDEV_HD int64_t hw() const { return (int64_t)H * W; }
  QDEV_HD int64_t e() const { return hw() * A; }
};

// Grid scale and anchor sizes of the decoding.
struct ylout_grid {
  const float* anchors;  // w, h per anchor
  float sx, sy;
  int32_t absolute;
};

// tx, ty, tw, th in place to cx, cy, w, h of box i = (a * H + y) * W + x.
inline QDEV_HD void ylout_decode_box(float& b0, float& b1, float& b2, float& b3, int32_t x,
                                     int32_t y, int32_t a, const ylout_grid& g) {
  const float cx = ((float)x + cnn_yolo_sigmoid_dr(b0)) / g.sx;
  const float cy = ((float)y + cnn_yolo_sigmoid_dr(b1)) / g.sy;
  float w = expf(b2) * g.anchors[2 * a], h = expf(b3) * g.anchors[2 * a + 1];
  if (g.absolute != 0) {
    w /= g.sx;
    h /= g.sy;
  }
  b0 = cx;
  b1 = cy;
  b2 = w;
  b3 = h;
}

// Pixel corners clamped to the image: both from the unclamped box, so that a
// clamped edge does not move the other one.
inline void ylout_clamp_corners(float* o, float x1, float y1, float x2, float y2, float img_w,
                                float img_h) {
  o[0] = x1 < 0.0f ? 0.0f : x1;
  o[1] = y1 < 0.0f ? 0.0f : y1;
  o[2] = x2 > img_w ? img_w : x2;
  o[3] = y2 > img_h ? img_h : y2;
}

// Record corners in input pixels from a normalised centre box.
inline void ylout_write_corners(float* o, float cx, float cy, float w, float h, float img_w,
                                float img_h) {
  ylout_clamp_corners(o, (cx - w / 2) * img_w, (cy - h / 2) * img_h, (cx + w / 2) * img_w,
                      (cy + h / 2) * img_h, img_w, img_h);
}

// A decoded box a row can be made of (a NaN or infinite size gives none).
inline bool ylout_box_finite(float cx, float cy, float w, float h) {
  return std::isfinite(cx) && std::isfinite(cy) && std::isfinite(w) && std::isfinite(h);
}

// Thread per box i (anchor-major). A box whose objectness channel lies past
// the head's channels is left zero, and class channels past them are not read.
struct YLoutSaveAnchorCuda {
  ylout_head h;
  ylout_region_work w;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t i = cnn_thread_x(t);
    const int64_t hw = h.hw();
    if (i >= h.e()) return;
    const int64_t s = i % hw, a = i / hw, E = (int64_t)h.d + 5;
    const int64_t base = a * hw * E + s, end = (int64_t)h.C * hw;
    if (base + 4 * hw >= end) return;
    for (int k = 0; k < 4; ++k) w.boxes[4 * i + k] = h.in[base + k * hw];
    w.score[i] = cnn_yolo_sigmoid_dr(h.in[base + 4 * hw]);
    for (int64_t k = 5; k < E && base + k * hw < end; ++k) w.cls[i * h.d + k - 5] = h.in[base + k * hw];
  }
};

// Thread (x, y) of grid layer a.
struct YLoutPosCuda {
  ylout_region_work w;
  ylout_grid g;
  int32_t H, W;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int32_t x = (int32_t)(t.blockIdx.x * t.blockDim.x + t.threadIdx.x);
    const int32_t y = (int32_t)(t.blockIdx.y * t.blockDim.y + t.threadIdx.y);
    const int32_t a = (int32_t)t.blockIdx.z;
    if (x >= W || y >= H) return;
    float* b = w.boxes + 4 * (((int64_t)a * H + y) * W + x);
    ylout_decode_box(b[0], b[1], b[2], b[3], x, y, a, g);
  }
};

struct YLoutSoftMax {
  ylout_region_work w;
  int64_t e;
  int32_t d, output_mod;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t i = cnn_thread_x(t);
    if (i >= e) return;
    float p = 0.0f;
    const int32_t idx = cnn_yolo_softmax(w.cls + i * d, d, true, &p);
    w.cls_index[i] = (float)idx;
    w.cls_prob[i] = p;
    if (output_mod == 1) w.score[i] *= p;
  }
};

// The multitask forms on sorted-box records; the caller checks that the head
// holds every anchor's channels.
struct ylout_multi_save_anchor_kernel {
  ylout_head h;
  ylout_multi_work w;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t i = cnn_thread_x(t);
    const int64_t hw = h.hw();
    if (i >= h.e()) return;
    const int64_t s = i % hw, a = i / hw, E = (int64_t)h.d + 5;
    const int64_t base = a * hw * E + s;
    _YLOUT_SORTED_BOX_& r = w.rec[i];
    r.cx = h.in[base];
    r.cy = h.in[base + hw];
    r.w = h.in[base + 2 * hw];
    r.h = h.in[base + 3 * hw];
    r.score = cnn_yolo_sigmoid_dr(h.in[base + 4 * hw]);
    r.index = (int32_t)i;
    for (int64_t k = 5; k < E; ++k) w.cls[i * h.d + k - 5] = h.in[base + k * hw];
  }
};

struct ylout_multi_pos_kernel {
  ylout_multi_work w;
  ylout_grid g;
  int32_t H, W;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int32_t x = (int32_t)(t.blockIdx.x * t.blockDim.x + t.threadIdx.x);
    const int32_t y = (int32_t)(t.blockIdx.y * t.blockDim.y + t.threadIdx.y);
    const int32_t a = (int32_t)t.blockIdx.z;
    if (x >= W || y >= H) return;
    _YLOUT_SORTED_BOX_& r = w.rec[((int64_t)a * H + y) * W + x];
    ylout_decode_box(r.cx, r.cy, r.w, r.h, x, y, a, g);
  }
};

struct ylout_multi_softmax_kernel {
  ylout_multi_work w;
  int64_t e;
  int32_t d, output_mod;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t i = cnn_thread_x(t);
    if (i >= e) return;
    float p = 0.0f;
    const int32_t idx = cnn_yolo_softmax(w.cls + i * d, d, true, &p);
    w.rec[i].cls = (float)idx;
    w.cls_prob[i] = p;
    if (output_mod == 1) w.rec[i].score *= p;
  }
};

// What both outputs check and derive once per call.
struct ylout_job {
  ylout_head head;  // in: image 0
  ylout_grid grid;
  int32_t N;
  float img_h, img_w;
  int64_t e;
  float* dev;
  float* host;
  float* rec;
  cuda_handle* ctx;
  qdev::cudaStream_t stream;
};

// Checks the layer against the state (work rows of floats_per_box per box,
// all channels present when full_head) and fetches the float head.
int32_t ylout_prepare(const struct cnn_ylout_state& st, cnn_layer* layer, int64_t floats_per_box,
                      bool full_head, ylout_job* job);
