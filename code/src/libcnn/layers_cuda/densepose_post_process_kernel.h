// Per-thread rules of the DensePose post-processing: resize one box's head
// maps, label each pixel, paste the labels into a tile or an image map.
#pragma once

#include <cstdint>

#include "libcnn/layers_cuda/cnn_launch.h"
#include "libcuda/qdev_defs.h"

namespace cnn_densepose {

// Resizes the C planes of one head map (H x W) to a J x K grid of which only
// the window of Jc x Kc cells at (ox, oy) is computed; the window is what
// remains of the region after clipping to its target.
struct bilinear_forward_kernel {
  const float* in;
  float* out;
  int32_t H, W, J, K, ox, oy, Jc, Kc;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int32_t x = (int32_t)(t.blockIdx.x * t.blockDim.x + t.threadIdx.x);
    const int32_t y = (int32_t)(t.blockIdx.y * t.blockDim.y + t.threadIdx.y);
    const int32_t c = (int32_t)t.blockIdx.z;
    if (x >= Kc || y >= Jc) return;
    const float sx = (float)K / (float)W, sy = (float)J / (float)H;
    float fx = sx != 0.0f ? ((float)(x + ox) + 0.5f) / sx - 0.5f : 0.0f;
    float fy = sy != 0.0f ? ((float)(y + oy) + 0.5f) / sy - 0.5f : 0.0f;
    fx = fx < 0.0f ? 0.0f : (fx > (float)(W - 1) ? (float)(W - 1) : fx);
    fy = fy < 0.0f ? 0.0f : (fy > (float)(H - 1) ? (float)(H - 1) : fy);
    const int32_t x0 = (int32_t)fx, y0 = (int32_t)fy;
    const int32_t x1 = x0 + 1 < W ? x0 + 1 : W - 1, y1 = y0 + 1 < H ? y0 + 1 : H - 1;
    const float lx = fx - (float)x0, ly = fy - (float)y0;
    const float* p = in + (int64_t)c * H * W;
    const float v = (1.0f - lx) * (1.0f - ly) * p[(int64_t)y0 * W + x0] +
                    lx * (1.0f - ly) * p[(int64_t)y0 * W + x1] +
                    (1.0f - lx) * ly * p[(int64_t)y1 * W + x0] + lx * ly * p[(int64_t)y1 * W + x1];
    out[((int64_t)c * Jc + y) * Kc + x] = v;
  }
};

// Channel layout of the resized maps and of the label planes.
struct label_layout {
  int32_t in_s, ch_s, in_p, ch_p, in_i, ch_i, in_u, ch_u, in_v, ch_v;
  int32_t out_s, out_p, out_i, out_u, out_v;
};

// Index of the first strictly greatest of n channels at stride apart,
// starting from -1.0 at index 0.
inline QDEV_HD int32_t best_channel(const float* p, int32_t n, int64_t stride) {
  float best = -1.0f;
  int32_t idx = 0;
  for (int32_t c = 0; c < n; ++c) {
    const float v = p[c * stride];
    if (v > best) {
      best = v;
      idx = c;
    }
  }
  return idx;
}

template <typename T>
inline QDEV_HD T coord_value(double v);
template <>
inline QDEV_HD float coord_value<float>(double v) {
  return (float)(v > 255.0 ? 255.0 : v);
}
template <>
inline QDEV_HD uint8_t coord_value<uint8_t>(double v) {
  // Truncated toward zero into [0, 255]; NaN gives 0.
  return v >= 255.0 ? (uint8_t)255 : (v > 0.0 ? (uint8_t)(int32_t)v : (uint8_t)0);
}

// REFINE selects an instance only: the forcing of the part follows OUT_P.
template <typename T, bool OUT_S, bool OUT_P, bool REFINE>
struct argmax_kernel {
  const float* maps;
  T* labels;
  label_layout lay;
  int64_t pixels;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t k = cnn_thread_x(t);
    if (k >= pixels) return;
    const float* px = maps + k;
    T* out = labels + k;
    if (OUT_S) {
      const int32_t s = best_channel(px + lay.in_s * pixels, lay.ch_s, pixels);
      out[lay.out_s * pixels] = (T)s;
    }
    int32_t part = best_channel(px + lay.in_i * pixels, lay.ch_i, pixels);
    if (OUT_P) {
      const int32_t p = best_channel(px + lay.in_p * pixels, lay.ch_p, pixels);
      out[lay.out_p * pixels] = (T)p;
      if (p == 0) part = 0;
    }
    out[lay.out_i * pixels] = (T)part;
    double u = 0.0, v = 0.0;
    if (part != 0) {
      if (part < lay.ch_u) u = 255.0 * (double)px[(lay.in_u + part) * pixels];
      if (part < lay.ch_v) v = 255.0 * (double)px[(lay.in_v + part) * pixels];
    }
    out[lay.out_u * pixels] = coord_value<T>(u);
    out[lay.out_v * pixels] = coord_value<T>(v);
  }
};

// Region pixel k (Jc x Kc, row-major) to (y0 + row, x0 + col) of each label
// plane of the target (TH x TW per plane); a non-zero target keeps its value.
template <typename T, bool OUT_S, bool OUT_P>
struct output_kernel {
  const T* labels;
  T* target;
  label_layout lay;
  int32_t Jc, Kc, x0, y0, TH, TW;
  QDEV_HD void put(int32_t ch, int64_t k, int64_t at) const {
    T& dst = target[(int64_t)ch * TH * TW + at];
    if (dst == (T)0) dst = labels[(int64_t)ch * Jc * Kc + k];
  }
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t k = cnn_thread_x(t);
    if (k >= (int64_t)Jc * Kc) return;
    const int64_t at = (int64_t)(y0 + k / Kc) * TW + x0 + k % Kc;
    if (OUT_S) put(lay.out_s, k, at);
    if (OUT_P) put(lay.out_p, k, at);
    put(lay.out_i, k, at);
    put(lay.out_u, k, at);
    put(lay.out_v, k, at);
  }
};

}  // namespace cnn_densepose
