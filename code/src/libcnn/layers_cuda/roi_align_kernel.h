// Per-thread rules of the ROI align launchers: region geometry, the sample
// grid (regular or limited), the bilinear average of one bin, and the plain,
// location-table and channel-last stages. Included by the .cu files only.
#pragma once

#include <cmath>
#include <cstdint>

#include "libcnn/layers_cuda/cnn_launch.h"
#include "libcnn/layers_cuda/roi_pooling_kernel.h"
#include "libcnn/layers_cuda/trim_kernel.h"

struct roi_align_shape {
  int32_t H, W, C, count, pooled_h, pooled_w, roi_cols;
  float ssw, ssh, sampling_ratio;
  int32_t sampling_type;
};

// One side of a region: start and length in feature cells (length at least 1).
struct roi_align_side {
  float start, len;
};

inline QDEV_HD void roi_align_region(const float* roi, const roi_align_shape& s, roi_align_side* x,
                                     roi_align_side* y) {
  const float x1 = roi[0] * s.ssw, y1 = roi[1] * s.ssh;
  const float x2 = roi[2] * s.ssw, y2 = roi[3] * s.ssh;
  const float w = x2 - x1, h = y2 - y1;
  *x = roi_align_side{x1, w > 1.0f ? w : 1.0f};
  *y = roi_align_side{y1, h > 1.0f ? h : 1.0f};
}

inline QDEV_HD float roi_align_abs(float v) { return v < 0.0f ? -v : v; }

// A sample count from a float: at least 1 (also for NaN), at most 65536,
// so that an absurd region cannot overflow or stall the loops.
inline QDEV_HD int32_t roi_align_count(float v) {
  if (!(v >= 1.0f)) return 1;
  return v < 65536.0f ? (int32_t)v : 65536;
}

// Samples per bin row (gh) and column (gw).
inline QDEV_HD void roi_align_grid(float bin_h, float bin_w, const roi_align_shape& s, int32_t* gh,
                                   int32_t* gw) {
  if (s.sampling_type == 0) {
    *gh = roi_align_count(s.sampling_ratio > 0.0f ? s.sampling_ratio : ceilf(bin_h));
    *gw = roi_align_count(s.sampling_ratio > 0.0f ? s.sampling_ratio : ceilf(bin_w));
    return;
  }
  // Limited: T of 4, 8, 16 nearest to the bin area, then the power of two
  // k <= T nearest to T / bin_h; a later candidate wins only when strictly
  // nearer.
  const float area = bin_h * bin_w;
  int32_t T = 4;
  if (roi_align_abs(area - 8.0f) < roi_align_abs(area - (float)T)) T = 8;
  if (roi_align_abs(area - 16.0f) < roi_align_abs(area - (float)T)) T = 16;
  const float want = (float)T / bin_h;
  int32_t best = 1;
  for (int32_t k = 2; k <= T; k *= 2)
    if (roi_align_abs(want - (float)k) < roi_align_abs(want - (float)best)) best = k;
  *gw = best;
  *gh = T / best;
}

// Average over the bin's samples; each bilinear term is (weight * value) *
// mult. f(y, x) reads the value at one cell.
template <typename F>
inline QDEV_HD float roi_align_bin(const F& f, int32_t H, int32_t W, float ys, float xs,
                                   float bin_h, float bin_w, int32_t gh, int32_t gw, float mult) {
  float sum = 0.0f;
  for (int32_t iy = 0; iy < gh; ++iy) {
    float y0 = ys + ((float)iy + 0.5f) * bin_h / (float)gh;
    for (int32_t ix = 0; ix < gw; ++ix) {
      float y = y0;
      float x = xs + ((float)ix + 0.5f) * bin_w / (float)gw;
      // Outside by more than a cell (or NaN): a zero sample that still counts.
      if (!(y >= -1.0f && y <= (float)H && x >= -1.0f && x <= (float)W)) continue;
      if (y <= 0.0f) y = 0.0f;
      if (x <= 0.0f) x = 0.0f;
      int32_t yl = (int32_t)y, xl = (int32_t)x, yh, xh;
      if (yl >= H - 1) {
        yl = yh = H - 1;
        y = (float)yl;
      } else {
        yh = yl + 1;
      }
      if (xl >= W - 1) {
        xl = xh = W - 1;
        x = (float)xl;
      } else {
        xh = xl + 1;
      }
      const float ly = y - (float)yl, lx = x - (float)xl, hy = 1.0f - ly, hx = 1.0f - lx;
      sum += (hy * hx * f(yl, xl)) * mult + (hy * lx * f(yl, xh)) * mult +
             (ly * hx * f(yh, xl)) * mult + (ly * lx * f(yh, xh)) * mult;
    }
  }
  return sum / (float)(gh * gw);
}

// Cell readers: plain fp32 planes, channel-last floats, int8 vec layouts.
struct roi_align_nchw {
  const float* plane;
  int32_t W;
  QDEV_HD float operator()(int32_t y, int32_t x) const { return plane[(int64_t)y * W + x]; }
};
struct roi_align_nhwc {
  const float* base;  // channel c of pixel 0
  int32_t W, cs;
  QDEV_HD float operator()(int32_t y, int32_t x) const { return base[((int64_t)y * W + x) * cs]; }
};
struct roi_align_vec {
  const int8_t* in;
  int64_t c, HW, groups;
  int32_t W, vec32;
  QDEV_HD float operator()(int32_t y, int32_t x) const {
    const int64_t hw = (int64_t)y * W + x;
    return (float)in[vec32 ? cnn_vec32_offset(0, c, hw, groups * 32, HW)
                           : cnn_vec4_offset(0, c, hw, groups, HW)];
  }
};

// Output cell (ph, pw) of a region: its bin's corner, size and samples.
struct roi_align_cell {
  float y0, x0, bin_h, bin_w;
  int32_t gh, gw;
};

inline QDEV_HD roi_align_cell roi_align_cell_of(const float* roi, const roi_align_shape& s,
                                                int32_t ph, int32_t pw) {
  roi_align_side xs, ys;
  roi_align_region(roi, s, &xs, &ys);
  roi_align_cell b;
  b.bin_h = ys.len / (float)s.pooled_h;
  b.bin_w = xs.len / (float)s.pooled_w;
  roi_align_grid(b.bin_h, b.bin_w, s, &b.gh, &b.gw);
  b.y0 = ys.start + (float)ph * b.bin_h;
  b.x0 = xs.start + (float)pw * b.bin_w;
  return b;
}

// Thread (pw, ph, roi) over every channel. fp32 planes in and out.
struct cnn_roi_align_ave_pooling_forward_kernel {
  float* out;
  const float* in;
  const float* rois;
  roi_align_shape s;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int32_t pw = (int32_t)(t.blockIdx.x * t.blockDim.x + t.threadIdx.x);
    const int32_t ph = (int32_t)(t.blockIdx.y * t.blockDim.y + t.threadIdx.y);
    const int64_t r = t.blockIdx.z;
    if (pw >= s.pooled_w || ph >= s.pooled_h || r >= s.count) return;
    const roi_align_cell b = roi_align_cell_of(rois + r * s.roi_cols, s, ph, pw);
    const int64_t HW = (int64_t)s.H * s.W, P = (int64_t)s.pooled_h * s.pooled_w;
    for (int32_t c = 0; c < s.C; ++c) {
      const roi_align_nchw f{in + c * HW, s.W};
      out[(r * s.C + c) * P + (int64_t)ph * s.pooled_w + pw] =
          roi_align_bin(f, s.H, s.W, b.y0, b.x0, b.bin_h, b.bin_w, b.gh, b.gw, 1.0f);
    }
  }
};

// The same over int8 codes of a vec layout (`groups` cells of 4 or 32
// channels), each term scaled by mult = 2^(fl_in - fl_out); every padded
// channel is written, trimmed to [-127, 127] with half-up rounding.
struct cnn_roi_align_ave_pooling_int8_kernel {
  int8_t* out;
  const int8_t* in;
  const float* rois;
  roi_align_shape s;
  int32_t groups, vec32;
  float mult;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int32_t pw = (int32_t)(t.blockIdx.x * t.blockDim.x + t.threadIdx.x);
    const int32_t ph = (int32_t)(t.blockIdx.y * t.blockDim.y + t.threadIdx.y);
    const int64_t r = t.blockIdx.z;
    if (pw >= s.pooled_w || ph >= s.pooled_h || r >= s.count) return;
    const roi_align_cell b = roi_align_cell_of(rois + r * s.roi_cols, s, ph, pw);
    const int64_t HW = (int64_t)s.H * s.W, P = (int64_t)s.pooled_h * s.pooled_w;
    const int64_t p = (int64_t)ph * s.pooled_w + pw;
    const int64_t J = (int64_t)groups * (vec32 ? 32 : 4);
    for (int64_t c = 0; c < J; ++c) {
      const roi_align_vec f{in, c, HW, groups, s.W, vec32};
      const float v =
          roi_align_bin(f, s.H, s.W, b.y0, b.x0, b.bin_h, b.bin_w, b.gh, b.gw, mult);
      out[vec32 ? cnn_vec32_offset(r, c, p, J, P) : cnn_vec4_offset(r, c, p, groups, P)] =
          cnn_trim_code(v, 0);
    }
  }
};
typedef cnn_roi_align_ave_pooling_forward_kernel cnn_roi_align_ave_pooling_limited_forward_kernel;

// Per region r and k < M: (roi_w, x1 + k * bin_w) at (r * M + k) * 2 and
// (roi_h, y1 + k * bin_h) at 2 * count * M + (r * M + k) * 2.
struct cnn_roialign_get_roi_location_ushort2 {
  const float* rois;
  float* table;
  roi_align_shape s;
  int32_t M;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t i = cnn_thread_x(t);
    if (i >= (int64_t)s.count * M) return;
    const int64_t r = i / M;
    const int32_t k = (int32_t)(i % M);
    roi_align_side xs, ys;
    roi_align_region(rois + r * s.roi_cols, s, &xs, &ys);
    float* cx = table + i * 2;
    float* cy = table + (int64_t)s.count * M * 2 + i * 2;
    cx[0] = xs.len;
    cx[1] = xs.start + (float)k * (xs.len / (float)s.pooled_w);
    cy[0] = ys.len;
    cy[1] = ys.start + (float)k * (ys.len / (float)s.pooled_h);
  }
};

// One block per region, one thread per channel of the channel-last floats
// (stride cs); results channel-last.
struct cnn_roi_align_ave_pooling_forward_kernel_fast {
  const float* in;
  float* out;
  const float* table;
  roi_align_shape s;
  int32_t M, channels;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int32_t c = (int32_t)t.threadIdx.x;
    const int64_t r = t.blockIdx.x;
    if (c >= channels || r >= s.count) return;
    const float* cols = table + r * M * 2;
    const float* rows = table + (int64_t)s.count * M * 2 + r * M * 2;
    const float bin_w = cols[0] / (float)s.pooled_w, bin_h = rows[0] / (float)s.pooled_h;
    int32_t gh, gw;
    roi_align_grid(bin_h, bin_w, s, &gh, &gw);
    const roi_align_nhwc f{in + c, s.W, channels};
    for (int32_t ph = 0; ph < s.pooled_h; ++ph)
      for (int32_t pw = 0; pw < s.pooled_w; ++pw)
        out[((r * s.pooled_h + ph) * s.pooled_w + pw) * channels + c] = roi_align_bin(
            f, s.H, s.W, rows[ph * 2 + 1], cols[pw * 2 + 1], bin_h, bin_w, gh, gw, 1.0f);
  }
};
typedef cnn_roi_align_ave_pooling_forward_kernel_fast
    cnn_roi_align_ave_pooling_limited_forward_kernel_fast;

typedef cnn_roipooling_nchw2nhwc_fp32 cnn_roialign_nchw2nhwc_fp32;
typedef cnn_roipooling_nhwc2nchw_fp32 cnn_roialign_nhwc2nchw_fp32;

// int8 vec image to channel-last floats code * scale (J channels per pixel),
// a grid-stride loop.
struct cnn_roialign_nchw_vec2nhwc_int8 {
  const int8_t* in;
  float* out;
  int64_t HW;
  int32_t groups, vec32;
  float scale;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t J = (int64_t)groups * (vec32 ? 32 : 4), total = HW * J;
    const int64_t step = (int64_t)t.gridDim.x * t.blockDim.x;
    for (int64_t i = cnn_thread_x(t); i < total; i += step) {
      const int64_t c = i % J, pos = i / J;
      const int64_t o =
          vec32 ? cnn_vec32_offset(0, c, pos, J, HW) : cnn_vec4_offset(0, c, pos, groups, HW);
      out[i] = (float)in[o] * scale;
    }
  }
};

// Channel-last pooled floats of `count` regions back to the vec layout,
// v * scale trimmed to [-127, 127].
struct cnn_roialign_nhwc2nchw_vec_int8 {
  const float* in;
  int8_t* out;
  int64_t P, count;
  int32_t groups, vec32;
  float scale;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t J = (int64_t)groups * (vec32 ? 32 : 4), total = count * P * J;
    const int64_t step = (int64_t)t.gridDim.x * t.blockDim.x;
    for (int64_t i = cnn_thread_x(t); i < total; i += step) {
      const int64_t c = i % J, p = (i / J) % P, r = i / (J * P);
      const int64_t o =
          vec32 ? cnn_vec32_offset(r, c, p, J, P) : cnn_vec4_offset(r, c, p, groups, P);
      out[o] = cnn_trim_scaled(in[i], scale, 0);
    }
  }
};
