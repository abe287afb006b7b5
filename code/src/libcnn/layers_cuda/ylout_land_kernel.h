// Per-thread rule of the landmark YOLO output over fp32 maps. Included by
// the .cu files only.
#pragma once

#include <cstdint>

#include "libcnn/layers_cuda/cnn_launch.h"
#include "libcnn/layers_cuda/yolo_decode_kernel.h"

// Work rows of f boxes: box and landmarks (4 + 2L) f, class values d f,
// class index f, objectness f.
struct ylout_land_work {
  float* geo;
  float* cls;
  float* cls_index;
  float* obj;
};

inline ylout_land_work ylout_land_work_at(float* base, int64_t f, int32_t d, int32_t L) {
  ylout_land_work w;
  w.geo = base;
  w.cls = base + (4 + 2 * (int64_t)L) * f;
  w.cls_index = w.cls + (int64_t)d * f;
  w.obj = w.cls_index + f;
  return w;
}

// A map and the first channel of anchor a's field group: anchor a at
// base + a * per_anchor.
struct ylout_land_field {
  const float* p;
  int32_t C, base, per_anchor;
  QDEV_HD float at(int64_t b, int32_t a, int32_t k, int64_t s, int64_t hw) const {
    return p[((int64_t)b * C + base + (int64_t)a * per_anchor + k) * hw + s];
  }
};

// Thread of cell s (block x) and grid row r = b * A + a (block y).
struct ylout_land_region_kernel {
  ylout_land_field box, obj, cls, land;
  ylout_land_work w;
  const float *anchor_w, *anchor_h, *land_x, *land_y;
  int32_t A, H, W, d, L, classfix;
  float conf_thresh, sx, sy;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t hw = (int64_t)H * W;
    const int64_t s = (int64_t)t.blockIdx.x * 128 + t.threadIdx.x;
    if (s / W >= H) return;
    const int32_t x = (int32_t)(s % W), y = (int32_t)(s / W);
    const int32_t r = (int32_t)t.blockIdx.y, a = r % A, b = r / A;
    const int64_t i = (int64_t)r * hw + s;
    const float o = cnn_yolo_sigmoid(obj.at(b, a, 0, s, hw));
    w.obj[i] = o;
    const float o2 = classfix == -1 && o < 0.5f ? 0.0f : o;
    float* cv = w.cls + i * d;
    for (int32_t j = 0; j < d; ++j) cv[j] = cls.at(b, a, j, s, hw);
    float p = 0.0f;
    const int32_t idx = cnn_yolo_softmax(cv, d, false, &p);
    w.cls_index[i] = (float)idx;
    const float v = o2 * p;
    cv[0] = v > conf_thresh ? v : 0.0f;
    float* g = w.geo + i * (4 + 2 * (int64_t)L);
    g[0] = ((float)x + cnn_yolo_sigmoid(box.at(b, a, 0, s, hw))) / sx;
    g[1] = ((float)y + cnn_yolo_sigmoid(box.at(b, a, 1, s, hw))) / sy;
    g[2] = anchor_w[a] * expf(box.at(b, a, 2, s, hw)) / sx;
    g[3] = anchor_h[a] * expf(box.at(b, a, 3, s, hw)) / sy;
    for (int32_t j = 0; j < L; ++j) {
      const double vx = land.at(b, a, 2 * j, s, hw), vy = land.at(b, a, 2 * j + 1, s, hw);
      g[4 + 2 * j] = (float)((((double)x + 0.5) + (double)anchor_w[a] * ((double)land_x[j] + vx)) / sx);
      g[5 + 2 * j] = (float)((((double)y + 0.5) + (double)anchor_h[a] * ((double)land_y[j] + vy)) / sy);
    }
  }
};
