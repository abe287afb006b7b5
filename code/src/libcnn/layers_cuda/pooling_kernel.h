// Per-thread rules of the pooling launchers. Thread (x, y, z) of a 32 x 4
// block grid handles output column x, row y and channel (or 4-channel group)
// z of every image. Included by the .cu files only.
#pragma once

#include <cfloat>
#include <cstdint>

#include "libcnn/layers_cuda/cnn_launch.h"
#include "libcnn/layers_cuda/trim_kernel.h"

struct pool_geometry {
  int32_t n, c, h_in, w_in, h_out, w_out, kh, kw, sh, sw, ph, pw;  // c: planes per image
};

// The thread's output cell (x, y) of plane z and its window [hs, he) x
// [ws, we) clipped to the input; false for threads past the output.
struct pool_cell {
  int32_t x, y, z, hs, he, ws, we;
};

QDEV_HD inline bool pool_cell_of(const pool_geometry& g, const qdev::thread_idx& t, pool_cell* c) {
  c->x = (int32_t)(t.blockIdx.x * t.blockDim.x + t.threadIdx.x);
  c->y = (int32_t)(t.blockIdx.y * t.blockDim.y + t.threadIdx.y);
  c->z = (int32_t)t.blockIdx.z;
  if (c->x >= g.w_out || c->y >= g.h_out) return false;
  const int32_t hs = c->y * g.sh - g.ph, ws = c->x * g.sw - g.pw;
  c->he = hs + g.kh < g.h_in ? hs + g.kh : g.h_in;
  c->we = ws + g.kw < g.w_in ? ws + g.kw : g.w_in;
  c->hs = hs > 0 ? hs : 0;
  c->ws = ws > 0 ? ws : 0;
  return true;
}

// Max of fp32 planes from -FLT_MAX; with a mask, the first maximum in
// row-major order and its index y * w_in + x. A window with no input cell
// (the extra row or column of a rounded-up extent) gives 0, as the average
// does.
template <bool Mask>
struct max_pool_fp32_kernel {
  const float* in;
  float* out;
  float* mask;
  pool_geometry g;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    pool_cell c;
    if (!pool_cell_of(g, t, &c)) return;
    const int32_t x = c.x, y = c.y, z = c.z, hs = c.hs, he = c.he, ws = c.ws, we = c.we;
    const int64_t in_plane = (int64_t)g.h_in * g.w_in, out_plane = (int64_t)g.h_out * g.w_out;
    for (int32_t b = 0; b < g.n; ++b) {
      const int64_t p = (int64_t)b * g.c + z;
      const float* src = in + p * in_plane;
      float best = -FLT_MAX;
      // A window of values none above -FLT_MAX (or none at all) still names
      // a cell of the plane, so that unpooling stays inside it.
      int32_t at = hs < he && ws < we ? hs * g.w_in + ws : 0;
      for (int32_t r = hs; r < he; ++r) {
        for (int32_t s = ws; s < we; ++s) {
          const float v = src[(int64_t)r * g.w_in + s];
          if (v > best) {
            best = v;
            at = r * g.w_in + s;
          }
        }
      }
      const int64_t o = p * out_plane + (int64_t)y * g.w_out + x;
      out[o] = hs < he && ws < we ? best : 0.0f;
      if (Mask) mask[o] = (float)at;
    }
  }
};

// Per-lane signed max of vec4 int8 cells from -128; 0 for a window with no
// input cell.
struct max_pool_int8_vec_kernel {
  const int8_t* in;
  int8_t* out;
  pool_geometry g;  // c: 4-channel groups per image
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    pool_cell c;
    if (!pool_cell_of(g, t, &c)) return;
    const int32_t x = c.x, y = c.y, z = c.z, hs = c.hs, he = c.he, ws = c.ws, we = c.we;
    const int64_t in_plane = (int64_t)g.h_in * g.w_in, out_plane = (int64_t)g.h_out * g.w_out;
    for (int32_t b = 0; b < g.n; ++b) {
      const int64_t p = (int64_t)b * g.c + z;
      int8_t best[4] = {-128, -128, -128, -128};
      for (int32_t r = hs; r < he; ++r) {
        for (int32_t s = ws; s < we; ++s) {
          const int8_t* cell = in + (p * in_plane + (int64_t)r * g.w_in + s) * 4;
          for (int k = 0; k < 4; ++k) best[k] = cell[k] > best[k] ? cell[k] : best[k];
        }
      }
      int8_t* dst = out + (p * out_plane + (int64_t)y * g.w_out + x) * 4;
      const bool any = hs < he && ws < we;
      for (int k = 0; k < 4; ++k) dst[k] = any ? best[k] : (int8_t)0;
    }
  }
};

// Average of int8 cells packed in groups of `vec` channels (4 or 32): the
// divisor counts the window inside the padded extent, the sum the cells
// inside the input; mean * f trimmed with the lower bound -127 - ext, the
// rule of every int8 layer. An empty window gives 0.
struct ave_pool_int8_vec_kernel {
  const int8_t* in;
  int8_t* out;
  pool_geometry g;  // c: channel groups per image
  float f;
  int32_t ext;
  int32_t vec;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int32_t x = (int32_t)(t.blockIdx.x * t.blockDim.x + t.threadIdx.x);
    const int32_t y = (int32_t)(t.blockIdx.y * t.blockDim.y + t.threadIdx.y);
    const int32_t z = (int32_t)t.blockIdx.z;
    if (x >= g.w_out || y >= g.h_out) return;
    int32_t hs = y * g.sh - g.ph, ws = x * g.sw - g.pw;
    int32_t he = hs + g.kh < g.h_in + g.ph ? hs + g.kh : g.h_in + g.ph;
    int32_t we = ws + g.kw < g.w_in + g.pw ? ws + g.kw : g.w_in + g.pw;
    const int32_t size = (he - hs) * (we - ws);
    hs = hs > 0 ? hs : 0;
    ws = ws > 0 ? ws : 0;
    he = he < g.h_in ? he : g.h_in;
    we = we < g.w_in ? we : g.w_in;
    const int64_t in_plane = (int64_t)g.h_in * g.w_in, out_plane = (int64_t)g.h_out * g.w_out;
    for (int32_t b = 0; b < g.n; ++b) {
      const int64_t p = (int64_t)b * g.c + z;
      int8_t* dst = out + (p * out_plane + (int64_t)y * g.w_out + x) * vec;
      for (int32_t k = 0; k < vec; ++k) {
        float sum = 0.0f;
        for (int32_t r = hs; r < he; ++r) {
          for (int32_t s = ws; s < we; ++s)
            sum += (float)in[(p * in_plane + (int64_t)r * g.w_in + s) * vec + k];
        }
        dst[k] = size > 0 ? cnn_trim_code(sum / (float)size * f, ext) : (int8_t)0;
      }
    }
  }
};
