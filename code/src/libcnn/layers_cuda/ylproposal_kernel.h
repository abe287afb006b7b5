// Per-thread rule of the YOLO proposal boxes, one template over the map form
// (one combined map or box, objectness and class maps; fp32 or int8 codes)
// and the class activation. Included by the .cu files only.
#pragma once

#include <cstdint>

#include "libcnn/layers_cuda/cnn_launch.h"
#include "libcnn/layers_cuda/yolo_decode_kernel.h"

// One map: fp32 NCHW (vec 0) or int8 codes in cells of vec channels.
struct ylp_map {
  const void* p;
  int32_t C;
  int32_t vec;
  float scale;  // 2^-fl of int8 codes
  QDEV_HD float at(int64_t n, int64_t c, int64_t s, int64_t hw) const {
    if (vec == 0) return static_cast<const float*>(p)[(n * C + c) * hw + s];
    const int64_t groups = ((int64_t)C + vec - 1) / vec;
    const int8_t q = static_cast<const int8_t*>(p)[((n * groups + c / vec) * hw + s) * vec + c % vec];
    return (float)q * scale;
  }
};

// Work rows of f boxes: boxes 4f, class values f*d, class index f, objectness f.
struct ylp_work {
  float* boxes;
  float* cls;
  float* cls_index;
  float* obj;
};

inline ylp_work ylp_work_at(float* base, int64_t f, int32_t d) {
  ylp_work w;
  w.boxes = base;
  w.cls = base + 4 * f;
  w.cls_index = w.cls + f * d;
  w.obj = w.cls_index + f;
  return w;
}

// Thread of cell s (block x) and grid row r = b * A + a (block y).
template <bool Split, bool Sigmoid>
struct ylproposal_region_kernel {
  ylp_map box, obj, cls;  // all three the combined map unless Split
  ylp_work w;
  const float* anchors;
  int32_t A, H, W, d, classfix, k;
  float conf_thresh;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t hw = (int64_t)H * W;
    const int64_t s = (int64_t)t.blockIdx.x * 128 + t.threadIdx.x;
    if (s / W >= H) return;
    const int32_t x = (int32_t)(s % W), y = (int32_t)(s / W);
    const int32_t r = (int32_t)t.blockIdx.y, a = r % A, b = r / A;
    const int64_t i = (int64_t)r * hw + s;
    const int64_t E = (int64_t)d + 5;
    const int64_t cb = Split ? 4 * a : a * E, co = Split ? a : a * E + 4,
                  cc = Split ? (int64_t)a * d : a * E + 5;
    const float o = cnn_yolo_sigmoid_dr(obj.at(b, co, s, hw));
    w.obj[i] = o;
    const float o2 = classfix == -1 && o < 0.5f ? 0.0f : o;
    const float kf = (float)k;
    float* bx = w.boxes + 4 * i;
    bx[0] = kf * ((float)x + cnn_yolo_sigmoid_dr(box.at(b, cb, s, hw)));
    bx[1] = kf * ((float)y + cnn_yolo_sigmoid_dr(box.at(b, cb + 1, s, hw)));
    bx[2] = kf * anchors[2 * a] * expf(box.at(b, cb + 2, s, hw));
    bx[3] = kf * anchors[2 * a + 1] * expf(box.at(b, cb + 3, s, hw));
    float* cv = w.cls + i * d;
    if (Sigmoid) {
      for (int32_t j = 0; j < d; ++j) {
        const float v = o2 * cnn_yolo_sigmoid_dr(cls.at(b, cc + j, s, hw));
        cv[j] = v > conf_thresh ? v : 0.0f;
      }
    } else {
      for (int32_t j = 0; j < d; ++j) cv[j] = cls.at(b, cc + j, s, hw);
      float p = 0.0f;
      const int32_t idx = cnn_yolo_softmax(cv, d, false, &p);
      w.cls_index[i] = (float)idx;
      const float v = o2 * p;
      cv[0] = v > conf_thresh ? v : 0.0f;
    }
  }
};
