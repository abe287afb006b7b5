// Per-thread rules of the rotated-box proposals: the in-place logistic
// activation of the head and the decoding of every (image, anchor, cell)
// into records claimed through one counter. Included by the .cu files only.
#pragma once

#include <cstdint>

#include "libcnn/layers_cuda/cnn_launch.h"
#include "libcnn/layers_cuda/yolo_decode_kernel.h"

// Claims the next slot of a counter shared by all threads.
inline QDEV_HD int32_t cnn_claim_slot(int32_t* counter) {
#if defined(__CUDA_ARCH__)
  return atomicAdd(counter, 1);
#else
  return __atomic_fetch_add(counter, 1, __ATOMIC_RELAXED);
#endif
}

// Every channel but tw and th (2 and 3 of each anchor's E) through the
// logistic function, in place.
struct activate_fmaps_kernel {
  float* data;
  int64_t count;
  int32_t HW, E;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t i = cnn_thread_x(t);
    if (i >= count) return;
    const int64_t k = (i / HW) % E;
    if (k != 2 && k != 3) data[i] = cnn_yolo_sigmoid(data[i]);
  }
};

// One thread per image, anchor and cell; a class whose damped score is
// positive claims a slot and writes its record there when the slot is below
// the capacity.
struct get_yolo_rboxes_kernel {
  const float* data;  // activated head
  const float* anchors;
  const int32_t* silent;
  float* out;
  int32_t* counter;
  int64_t capacity;
  int32_t N, H, W, O, E, d, output_mod;
  int32_t n;  // boxes per image
  float conf_thresh, stride, orie_gap;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t g = cnn_thread_x(t);
    if (g >= (int64_t)N * n) return;
    const int64_t hw = (int64_t)H * W;
    const int32_t b = (int32_t)(g / n), r = (int32_t)(g % n);
    const int32_t size = (int32_t)(r / (hw * O)), ori = (int32_t)((r % (hw * O)) / hw);
    const int32_t s = (int32_t)(r % hw), x = s % W, y = s / W;
    const int32_t a = size * O + ori;
    const float* p = data + (int64_t)b * n * E + (int64_t)a * E * hw + s;
    const float o = p[5 * hw];
    for (int32_t j = 0; j < d; ++j) {
      float score = 0.0f;
      if (o >= 0.5f) {
        const float c = p[(6 + j) * hw];
        const float v = output_mod == 1 ? c : o * c;
        score = v < conf_thresh ? 0.0f : v;
        if (silent != nullptr && silent[j]) score *= 0.8f;
      }
      if (!(score > 0.0f)) continue;
      const float box[6] = {((float)x + p[0]) * stride,
                            ((float)y + p[hw]) * stride,
                            expf(p[2 * hw]) * anchors[3 * a] * stride,
                            expf(p[3 * hw]) * anchors[3 * a + 1] * stride,
                            p[4 * hw] * orie_gap + anchors[3 * a + 2],
                            score};
      // A box or score that is not finite claims no slot.
      bool finite = true;
      for (int k = 0; k < 6; ++k) finite = finite && box[k] - box[k] == 0.0f;
      if (!finite) continue;
      const int32_t slot = cnn_claim_slot(counter);
      if (slot < 0 || slot >= capacity) continue;
      float* rec = out + (int64_t)slot * 8;
      for (int k = 0; k < 6; ++k) rec[k] = box[k];
      rec[6] = (float)j;
      rec[7] = (float)b;
    }
  }
};
