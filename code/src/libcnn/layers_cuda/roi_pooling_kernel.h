// Per-thread rules of the ROI max-pooling launchers: the bin geometry shared
// by every path, the direct pooling, the packed bin ranges and the
// channel-last stages of the faster path. Included by the .cu files only.
#pragma once

#include <cmath>
#include <cstdint>

#include "libcnn/layers_cuda/cnn_launch.h"

// Corners of ROI r in feature cells: the scaled coordinate rounded half up
// (in double) and truncated. Size 5 rows keep x1..y2 at 1..4, size 7 at 2..5.
struct roi_pool_box {
  int32_t x1, y1, x2, y2;
};

// Scaled corners saturate at +-2^30 (NaN: 0) so that no ROI overflows the
// bin arithmetic.
inline QDEV_HD int32_t roi_pool_round(float v) {
  const double r = (double)v + 0.5;
  if (!(r > -1073741824.0)) return r != r ? 0 : -1073741824;
  if (r > 1073741824.0) return 1073741824;
  return (int32_t)r;
}

inline QDEV_HD roi_pool_box roi_pool_corners(const float* rois, int64_t r, int32_t roi_size,
                                             float sx, float sy) {
  const float* p = rois + r * roi_size + (roi_size == 7 ? 2 : 1);
  roi_pool_box b;
  b.x1 = roi_pool_round(p[0] * sx);
  b.y1 = roi_pool_round(p[1] * sy);
  b.x2 = roi_pool_round(p[2] * sx);
  b.y2 = roi_pool_round(p[3] * sy);
  return b;
}

inline QDEV_HD int32_t roi_pool_clamp(int64_t v, int32_t hi) {
  return v < 0 ? 0 : v > hi ? hi : (int32_t)v;
}

// Half-open range of bin k of a side starting at `start` with `len` cells
// split into `bins`, clamped to [0, limit].
inline QDEV_HD void roi_pool_range(int32_t start, int32_t len, int32_t bins, int32_t k,
                                   int32_t limit, int32_t* lo, int32_t* hi) {
  const float size = (float)len / (float)bins;
  *lo = roi_pool_clamp((int64_t)floorf((float)k * size) + start, limit);
  *hi = roi_pool_clamp((int64_t)ceilf((float)(k + 1) * size) + start, limit);
}

inline QDEV_HD int32_t roi_pool_len(int32_t a, int32_t b) {
  const int64_t l = (int64_t)b - a + 1;
  return l > 1 ? (int32_t)l : 1;
}

struct roi_pool_shape {
  int32_t H, W, C, count, roi_size, pooled_h, pooled_w;
  float sx, sy;
};

// Thread (pw, ph, roi) over every channel of one NCHW fp32 image.
struct cnn_roi_max_pooling_forward_kernel {
  float* out;
  const float* in;
  const float* rois;
  roi_pool_shape s;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int32_t pw = (int32_t)(t.blockIdx.x * t.blockDim.x + t.threadIdx.x);
    const int32_t ph = (int32_t)(t.blockIdx.y * t.blockDim.y + t.threadIdx.y);
    const int32_t r = (int32_t)t.blockIdx.z;
    if (pw >= s.pooled_w || ph >= s.pooled_h || r >= s.count) return;
    const roi_pool_box b = roi_pool_corners(rois, r, s.roi_size, s.sx, s.sy);
    int32_t hs, he, ws, we;
    roi_pool_range(b.y1, roi_pool_len(b.y1, b.y2), s.pooled_h, ph, s.H, &hs, &he);
    roi_pool_range(b.x1, roi_pool_len(b.x1, b.x2), s.pooled_w, pw, s.W, &ws, &we);
    const bool empty = he <= hs || we <= ws;
    const int64_t plane = (int64_t)s.H * s.W, bins = (int64_t)s.pooled_h * s.pooled_w;
    for (int32_t ch = 0; ch < s.C; ++ch) {
      float best = 0.0f;
      if (!empty) {
        const float* src = in + ch * plane;
        best = -3.4028235e38f;
        for (int32_t y = hs; y < he; ++y)
          for (int32_t x = ws; x < we; ++x) {
            const float v = src[(int64_t)y * s.W + x];
            if (v > best) best = v;
          }
      }
      out[((int64_t)r * s.C + ch) * bins + (int64_t)ph * s.pooled_w + pw] = best;
    }
  }
};

// Bin ranges packed start << 16 | end: words r * M + k (columns) and
// count * M + r * M + k (rows), M = max(pooled_h, pooled_w).
struct cnn_roipooling_get_roi_location_ushort2 {
  const float* rois;
  uint32_t* loc;
  roi_pool_shape s;
  int32_t M;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t i = cnn_thread_x(t);
    if (i >= (int64_t)s.count * M) return;
    const int64_t r = i / M;
    const int32_t k = (int32_t)(i % M);
    const roi_pool_box b = roi_pool_corners(rois, r, s.roi_size, s.sx, s.sy);
    int32_t lo, hi;
    roi_pool_range(b.x1, roi_pool_len(b.x1, b.x2), s.pooled_w, k, s.W, &lo, &hi);
    loc[i] = ((uint32_t)lo << 16) | ((uint32_t)hi & 0xffffu);
    roi_pool_range(b.y1, roi_pool_len(b.y1, b.y2), s.pooled_h, k, s.H, &lo, &hi);
    loc[(int64_t)s.count * M + i] = ((uint32_t)lo << 16) | ((uint32_t)hi & 0xffffu);
  }
};

// fp32 NCHW image to channel-last: thread (pos, ch) of 32 x 32 tiles.
struct cnn_roipooling_nchw2nhwc_fp32 {
  const float* in;
  float* out;
  int64_t HW;
  int32_t C;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t pos = (int64_t)t.blockIdx.x * 32 + t.threadIdx.x;
    const int64_t ch = (int64_t)t.blockIdx.y * 32 + t.threadIdx.y;
    if (pos >= HW || ch >= C) return;
    out[pos * C + ch] = in[ch * HW + pos];
  }
};

// Channel-last pooled bins back to (roi, channel, bin): thread (ch, p) of
// ROI blockIdx.z.
struct cnn_roipooling_nhwc2nchw_fp32 {
  const float* in;
  float* out;
  int64_t P;
  int32_t C;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t ch = (int64_t)t.blockIdx.x * 32 + t.threadIdx.x;
    const int64_t p = (int64_t)t.blockIdx.y * 32 + t.threadIdx.y;
    const int64_t r = t.blockIdx.z;
    if (ch >= C || p >= P) return;
    out[(r * C + ch) * P + p] = in[(r * P + p) * C + ch];
  }
};

// One block per ROI, one thread per channel (stride `cs` between positions);
// every bin's ranges come from the location buffer. An empty bin is 0.
template <typename T>
struct roi_max_pool_fast {
  const T* in;
  T* out;
  const uint32_t* loc;
  roi_pool_shape s;
  int32_t M, channels, cs;
  T lowest;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int32_t ch = (int32_t)t.threadIdx.x;
    const int64_t r = t.blockIdx.x;
    if (ch >= channels || r >= s.count) return;
    const uint32_t* cols = loc + r * M;
    const uint32_t* rows = loc + (int64_t)s.count * M + r * M;
    for (int32_t ph = 0; ph < s.pooled_h; ++ph) {
      const int32_t hs = (int32_t)(rows[ph] >> 16), he = (int32_t)(rows[ph] & 0xffffu);
      for (int32_t pw = 0; pw < s.pooled_w; ++pw) {
        const int32_t ws = (int32_t)(cols[pw] >> 16), we = (int32_t)(cols[pw] & 0xffffu);
        T best = (T)0;
        if (he > hs && we > ws) {
          best = lowest;
          for (int32_t y = hs; y < he; ++y)
            for (int32_t x = ws; x < we; ++x) {
              const T v = in[((int64_t)y * s.W + x) * cs + ch];
              if (v > best) best = v;
            }
        }
        out[((r * s.pooled_h + ph) * s.pooled_w + pw) * cs + ch] = best;
      }
    }
  }
};
typedef roi_max_pool_fast<float> cnn_roi_max_pooling_forward_kernel_fast;
typedef roi_max_pool_fast<int8_t> cnn_roi_max_pooling_int8_forward_kernel_fast;

// vec4 image to channel-last bytes (stride 4 * C4): thread (pos, group) of
// 32 x 32 tiles moves one 4-byte cell.
struct cnn_roipooling_nchw_vec2nhwc_int8 {
  const int8_t* in;
  int8_t* out;
  int64_t HW;
  int32_t C4;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t pos = (int64_t)t.blockIdx.x * 32 + t.threadIdx.x;
    const int64_t g = (int64_t)t.blockIdx.y * 32 + t.threadIdx.y;
    if (pos >= HW || g >= C4) return;
    for (int k = 0; k < 4; ++k) out[pos * 4 * C4 + 4 * g + k] = in[(g * HW + pos) * 4 + k];
  }
};

// Channel-last pooled bytes of ROI blockIdx.z back to vec4 cells.
struct cnn_roipooling_nhwc2nchw_vec_int8 {
  const int8_t* in;
  int8_t* out;
  int64_t P;
  int32_t C4;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t g = (int64_t)t.blockIdx.x * 32 + t.threadIdx.x;
    const int64_t p = (int64_t)t.blockIdx.y * 32 + t.threadIdx.y;
    const int64_t r = t.blockIdx.z;
    if (g >= C4 || p >= P) return;
    for (int k = 0; k < 4; ++k)
      out[((r * C4 + g) * P + p) * 4 + k] = in[(r * P + p) * 4 * C4 + 4 * g + k];
  }
};

// vec32 image to channel-last bytes (stride C32), a grid-stride loop over
// every byte: (group g, position pos, lane j) goes to pos * C32 + 32 g + j.
struct cnn_roipooling_nchw_vec2nhwc_int8_tensor_core {
  const int8_t* in;
  int8_t* out;
  int64_t HW;
  int32_t C32;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t total = HW * C32;
    const int64_t step = (int64_t)t.gridDim.x * t.blockDim.x;
    for (int64_t i = cnn_thread_x(t); i < total; i += step) {
      const int64_t j = i % 32, pos = (i / 32) % HW, g = i / (32 * HW);
      out[pos * C32 + 32 * g + j] = in[i];
    }
  }
};

// Channel-last pooled bytes back to each ROI's vec32 layout.
struct cnn_roipooling_nhwc2nchw_vec_int8_tensor_core {
  const int8_t* in;
  int8_t* out;
  int64_t P, count;
  int32_t C32;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t total = count * P * C32;
    const int64_t step = (int64_t)t.gridDim.x * t.blockDim.x;
    for (int64_t i = cnn_thread_x(t); i < total; i += step) {
      const int64_t j = i % 32, p = (i / 32) % P, g = (i / (32 * P)) % (C32 / 32);
      const int64_t r = i / (32 * P * (C32 / 32));
      out[i] = in[(r * P + p) * C32 + 32 * g + j];
    }
  }
};
