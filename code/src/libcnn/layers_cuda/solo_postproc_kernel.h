// Per-thread rules of the SOLO post-processing. Cells of all levels are
// numbered level 0 first, row-major; a candidate's flat index is
// (image * C + class) * N + cell. Each image reads its own planes.
#pragma once

#include <cstdint>

#include "libcnn/layers_cuda/cnn_launch.h"
#include "libcnn/layers_cuda/solo_postproc_layer_cuda.h"
#include "libcuda/qdev_defs.h"

namespace cnn_solo {

struct level_ptrs {
  const float* p[CNN_SOLO_MAX_LEVELS];
};

struct cell_pos {
  int32_t level, row, col, S;
};

// Level, row and column of a cell; grid holds the level sizes (0 past L).
inline QDEV_HD cell_pos locate(int64_t cell, const int32_t* grid) {
  int32_t l = 0;
  while (l < CNN_SOLO_MAX_LEVELS - 1 && cell >= (int64_t)grid[l] * grid[l]) {
    cell -= (int64_t)grid[l] * grid[l];
    ++l;
  }
  const int32_t S = grid[l] > 0 ? grid[l] : 1;
  return cell_pos{l, (int32_t)(cell / S), (int32_t)(cell % S), S};
}

// Mask value at pixel p: X plane of the cell's column times Y plane of its row.
struct mask_source {
  level_ptrs x, y;
  const int32_t* grid;
  int64_t hw;
  int32_t C;
  int64_t N;
  QDEV_HD float value(int32_t q, int64_t p) const {
    const int64_t z = q / ((int64_t)C * N);
    const cell_pos c = locate(q % N, grid);
    const float* xp = x.p[c.level] + ((int64_t)z * c.S + c.col) * hw;
    const float* yp = y.p[c.level] + ((int64_t)z * c.S + c.row) * hw;
    return xp[p] * yp[p];
  }
};

// Grid ((N + 127) / 128, C, n): a cell is a candidate when it equals its
// point-filtered value and exceeds the score threshold.
struct solo_postproc_score_filter {
  level_ptrs cate, filtered;
  const int32_t* grid;
  int32_t* flags;
  float* scores;
  int64_t N;
  int32_t C;
  float score_thr;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t cell = cnn_thread_x(t);
    if (cell >= N) return;
    const int32_t k = (int32_t)t.blockIdx.y, z = (int32_t)t.blockIdx.z;
    const cell_pos c = locate(cell, grid);
    const int64_t plane = (int64_t)z * C + k;
    const float v = cate.p[c.level][(plane * c.S + c.row) * c.S + c.col];
    const float f = filtered.p[c.level][(plane * (c.S + 1) + c.row) * (c.S + 1) + c.col];
    const int64_t at = plane * N + cell;
    if (v == f && v > score_thr) {
      flags[at] = 1;
      scores[at] = v;
    } else {
      flags[at] = 0;
    }
  }
};

struct solo_postproc_init_seg_sum {
  cnn_solo_seg_info* seg;
  int32_t R;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t k = cnn_thread_x(t);
    if (k < R) seg[k] = cnn_solo_seg_info{0.0f, 0, -1};
  }
};

// One thread per candidate sums its mask in pixel order, so the sums do not
// depend on the order of concurrent additions.
struct solo_postproc_cal_seg_sum {
  mask_source src;
  const int32_t* candidates;
  cnn_solo_seg_info* seg;
  int32_t R;
  float mask_thr;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t k = cnn_thread_x(t);
    if (k >= R) return;
    const int32_t q = candidates[k];
    float sum = 0.0f;
    int32_t area = 0;
    for (int64_t p = 0; p < src.hw; ++p) {
      const float v = src.value(q, p);
      if (v > mask_thr) {
        sum += v;
        ++area;
      }
    }
    seg[k].sum += sum;
    seg[k].area += area;
  }
};

struct solo_postproc_seg_mask_filter {
  const int32_t* candidates;
  const float* scores;
  const int32_t* grid;
  cnn_solo_seg_info* seg;
  int32_t strides[CNN_SOLO_MAX_LEVELS];
  int64_t N;
  int32_t R;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t k = cnn_thread_x(t);
    if (k >= R) return;
    const int32_t q = candidates[k];
    const cell_pos c = locate(q % N, grid);
    cnn_solo_seg_info& s = seg[k];
    if (s.area > strides[c.level]) {
      s.sum = scores[q] * s.sum / (float)s.area;
      s.index = q;
    } else {
      s.sum = 0.0f;
      s.index = -1;
    }
  }
};

// Grid ((h * w + 127) / 128, P): soft and binary mask of record k.
struct solo_postproc_cal_seg_soft {
  mask_source src;
  const int32_t* indices;
  float* soft;
  int8_t* binary;
  float mask_thr;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t p = cnn_thread_x(t);
    if (p >= src.hw) return;
    const int64_t k = t.blockIdx.y;
    const float v = src.value(indices[k], p);
    soft[k * src.hw + p] = v;
    binary[k * src.hw + p] = v > mask_thr ? 1 : 0;
  }
};

// Sample point of output pixel i of n along one axis mapped onto m cells:
// (i + 0.5) * m / n - 0.5 raised to 0, its cell, the next cell (or the same
// at the end) and the fraction.
struct axis_sample {
  int32_t i0, i1;
  float f;
};

inline QDEV_HD axis_sample sample_axis(int32_t i, double m, double n, int32_t cells) {
  float s = (float)(((double)i + 0.5) * m / n - 0.5);
  if (s < 0.0f) s = 0.0f;
  int32_t i0 = (int32_t)s;
  if (i0 > cells - 1) i0 = cells - 1;
  const int32_t i1 = i0 < cells - 1 ? i0 + 1 : i0;
  return axis_sample{i0, i1, s - (float)i0};
}

// Grid ((ori_h * ori_w + 127) / 128, A): the soft mask covers the padded
// input, the image its top-left img_h x img_w part.
struct solo_postproc_upsample {
  const float* soft;
  const int32_t* positions;
  uint8_t* out;
  int32_t h, w, pad_h, pad_w, img_h, img_w, ori_h, ori_w;
  float mask_thr;
  QDEV_HD float soft_at(const float* plane, int32_t y, int32_t x) const {
    const axis_sample sy = sample_axis(y, h, pad_h, h), sx = sample_axis(x, w, pad_w, w);
    const float a = plane[(int64_t)sy.i0 * w + sx.i0], b = plane[(int64_t)sy.i0 * w + sx.i1];
    const float c = plane[(int64_t)sy.i1 * w + sx.i0], d = plane[(int64_t)sy.i1 * w + sx.i1];
    return (1.0f - sy.f) * (1.0f - sx.f) * a + (1.0f - sy.f) * sx.f * b +
           sy.f * (1.0f - sx.f) * c + sy.f * sx.f * d;
  }
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t p = cnn_thread_x(t);
    if (p >= (int64_t)ori_h * ori_w) return;
    const int64_t a = t.blockIdx.y;
    const int32_t y = (int32_t)(p / ori_w), x = (int32_t)(p % ori_w);
    const float* plane = soft + (int64_t)positions[a] * h * w;
    const axis_sample sy = sample_axis(y, img_h, ori_h, img_h);
    const axis_sample sx = sample_axis(x, img_w, ori_w, img_w);
    const float v = (1.0f - sy.f) * (1.0f - sx.f) * soft_at(plane, sy.i0, sx.i0) +
                    (1.0f - sy.f) * sx.f * soft_at(plane, sy.i0, sx.i1) +
                    sy.f * (1.0f - sx.f) * soft_at(plane, sy.i1, sx.i0) +
                    sy.f * sx.f * soft_at(plane, sy.i1, sx.i1);
    out[a * ori_h * ori_w + p] = v > mask_thr ? 1 : 0;
  }
};

}  // namespace cnn_solo
