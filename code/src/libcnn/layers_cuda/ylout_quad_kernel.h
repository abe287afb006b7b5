// Per-thread rules of the park and polygon outputs: the scatter of one
// image's head into per-box rows, and the corner decoding with the
// objectness and class softmax. Included by the .cu files only.
#pragma once

#include <cmath>
#include <cstdint>

#include "libcnn/layers_cuda/cnn_launch.h"
#include "libcnn/layers_cuda/yolo_decode_kernel.h"

// Work rows of m boxes: corners 8m, score m, class values m*d, class index m,
// class probability m.
struct ylout_quad_work {
  float* corners;
  float* score;
  float* cls;
  float* cls_index;
  float* cls_prob;
};

inline ylout_quad_work ylout_quad_work_at(float* base, int64_t m, int32_t d) {
  ylout_quad_work w;
  w.corners = base;
  w.score = base + 8 * m;
  w.cls = w.score + m;
  w.cls_index = w.cls + m * d;
  w.cls_prob = w.cls_index + m;
  return w;
}

// One thread per element of the image: channel a*E + k of cell (y, x) goes
// to box (y*W + x)*A + a.
struct ylout_quad_scatter_kernel {
  const float* in;
  ylout_quad_work w;
  int32_t A, E, H, W, d;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t j = cnn_thread_x(t);
    const int64_t hw = (int64_t)H * W;
    if (j >= hw * E * A) return;
    const int32_t x = (int32_t)(j % W), y = (int32_t)((j / W) % H);
    const int32_t k = (int32_t)((j / hw) % E), a = (int32_t)((j / (hw * E)) % A);
    const int64_t b = ((int64_t)y * W + x) * A + a;
    const float v = in[j];
    if (k < 8)
      w.corners[8 * b + k] = v;
    else if (k == 8)
      w.score[b] = v;
    else
      w.cls[b * d + k - 9] = v;
  }
};

inline QDEV_HD float ylout_raise0(float v) { return v > 0.0f ? v : 0.0f; }
inline QDEV_HD float ylout_lower1(float v) { return v < 1.0f ? v : 1.0f; }

// One thread per box: corners around the rotated anchor at the cell centre,
// one-sided clamps, logistic objectness and the class softmax. scaled_offsets
// 0 (polygon predict mode) adds the offsets in grid cells and keeps the
// objectness as the score.
struct ylout_pos_softmax_fusion {
  ylout_quad_work w;
  const float* anchors;  // w, h, angle per anchor
  int32_t A, H, W, d;
  int32_t scaled_offsets;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t i = cnn_thread_x(t);
    const int64_t hw = (int64_t)H * W;
    if (i >= hw * A) return;
    const int32_t a = (int32_t)((i / hw) % A);
    const int32_t x = (int32_t)(i % W), y = (int32_t)((i / W) % H);
    const int64_t b = ((int64_t)y * W + x) * A + a;
    float off[8];
    for (int k = 0; k < 8; ++k) off[k] = w.corners[8 * b + k];
    const float aw = anchors[3 * a], ah = anchors[3 * a + 1], deg = anchors[3 * a + 2];
    const float r = deg * 3.14159265f / 180.0f;
    const float c = cosf(r), s = sinf(r);
    const float cx = (float)x + 0.5f, cy = (float)y + 0.5f;
    float P[8];
    P[0] = cx - aw / 2 * c + ah / 2 * s;
    P[1] = cy - aw / 2 * s - ah / 2 * c;
    P[2] = cx + aw / 2 * c + ah / 2 * s;
    P[3] = cy + aw / 2 * s - ah / 2 * c;
    P[4] = (float)(2 * x + 1) - P[0];
    P[5] = (float)(2 * y + 1) - P[1];
    P[6] = (float)(2 * x + 1) - P[2];
    P[7] = (float)(2 * y + 1) - P[3];
    const int32_t first = deg > 1.0f ? 1 : 0;
    const float sw = scaled_offsets ? aw : 1.0f, sh = scaled_offsets ? ah : 1.0f;
    float out[8];
    for (int k = 0; k < 4; ++k) {
      const int q = (k + first) % 4;
      out[2 * k] = (sw * off[2 * k] + P[2 * q]) / (float)W;
      out[2 * k + 1] = (sh * off[2 * k + 1] + P[2 * q + 1]) / (float)H;
    }
    // The clamps would turn a corner that is not finite into an edge of the
    // map: such a box gets a NaN score, which no threshold passes.
    bool finite = true;
    for (int k = 0; k < 8; ++k) finite = finite && out[k] - out[k] == 0.0f;
    out[0] = ylout_raise0(out[0]);
    out[1] = ylout_raise0(out[1]);
    out[2] = ylout_lower1(out[2]);
    out[3] = ylout_raise0(out[3]);
    out[4] = ylout_lower1(out[4]);
    out[5] = ylout_lower1(out[5]);
    out[6] = ylout_raise0(out[6]);
    out[7] = ylout_lower1(out[7]);
    for (int k = 0; k < 8; ++k) w.corners[8 * b + k] = out[k];
    float score = cnn_yolo_sigmoid(w.score[b]);
    float prob = 0.0f;
    const int32_t idx = cnn_yolo_softmax(w.cls + b * d, d, true, &prob);
    w.cls_index[b] = (float)idx;
    w.cls_prob[b] = prob;
    if (scaled_offsets) score *= prob;
    w.score[b] = finite ? score : NAN;
  }
};

// The host side both outputs share; polygon selects the polygon's offsets
// mode, record width and suppression.
int32_t ylout_quad_output_run(void* state, cnn_layer* layer, bool polygon);
