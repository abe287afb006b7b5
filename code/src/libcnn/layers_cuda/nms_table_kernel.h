// Per-thread rules of the two suppression tables: for score-sorted boxes,
// bit k of the word of row r and column group g says box 64 g + k overlaps
// box r (intersection > threshold * union, +1 pixel convention). Included by
// the .cu files and the tests.
#pragma once

#include <cmath>
#include <cstdint>

#include "libcnn/layers_cuda/cnn_launch.h"
#include "libcnn/layers_cuda/rpn_detect_layer_cuda.h"

// Plain comparisons, inlined on both back ends (no library call per pair).
inline QDEV_HD float nms_min(float a, float b) { return a < b ? a : b; }
inline QDEV_HD float nms_max(float a, float b) { return a > b ? a : b; }

// Start of row group i in the triangular table of c groups: the words of the
// rows of the groups before it, 64 * (i c - i (i - 1) / 2).
inline QDEV_HD int64_t nms_tri_group_base(int64_t i, int64_t c) { return 32 * i * (2 * c + 1 - i); }

// Block b of the triangle numbered row by row, (i, j) with i <= j < c: the
// largest i whose first block i c - i (i - 1) / 2 is at most b. The floating
// estimate is corrected in integers, so the inverse is exact for every c.
inline QDEV_HD void nms_tri_pair(int64_t b, int64_t c, int64_t* i, int64_t* j) {
  const double q = 2.0 * (double)c + 1.0;
  int64_t r = (int64_t)((q - sqrt(q * q - 8.0 * (double)b)) / 2.0);
  if (r < 0) r = 0;
  if (r > c - 1) r = c - 1;
  while (r > 0 && r * c - r * (r - 1) / 2 > b) --r;
  while (r + 1 < c && (r + 1) * c - (r + 1) * r / 2 <= b) ++r;
  *i = r;
  *j = r + (b - (r * c - r * (r - 1) / 2));
}

// Blocks of 64 threads, one per (row group, column group) pair of the upper
// triangle; boxes are float4 x1, y1, x2, y2.
struct cnn_proposal_init_nms_table_kernel {
  const float* boxes;
  uint64_t* table;
  int32_t n, c;
  float thresh;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    int64_t i, j;
    nms_tri_pair(t.blockIdx.x, c, &i, &j);
    const int64_t tx = t.threadIdx.x;
    const int64_t rows = n - 64 * i < 64 ? n - 64 * i : 64;
    const int64_t cols = n - 64 * j < 64 ? n - 64 * j : 64;
    if (tx >= rows) return;
    const float* a = boxes + (64 * i + tx) * 4;
    const float ax1 = a[0], ay1 = a[1], ax2 = a[2] + 1.0f, ay2 = a[3] + 1.0f;
    const float aa = (ax2 - ax1) * (ay2 - ay1);
    uint64_t word = 0;
    for (int64_t k = 0; k < cols; ++k) {
      const float* b = boxes + (64 * j + k) * 4;
      const float bx1 = b[0], by1 = b[1], bx2 = b[2] + 1.0f, by2 = b[3] + 1.0f;
      const float ba = (bx2 - bx1) * (by2 - by1);
      const float w = nms_max(nms_min(ax2, bx2) - nms_max(ax1, bx1), 0.0f);
      const float h = nms_max(nms_min(ay2, by2) - nms_max(ay1, by1), 0.0f);
      const float inter = w * h;
      if (inter > (aa + ba - inter) * thresh) word |= (uint64_t)1 << k;
    }
    table[nms_tri_group_base(i, c) + tx * (c - i) + (j - i)] = word;
  }
};

// Grid c x c (x column group, y row group) of 64 threads; every row holds
// all c words.
struct cnn_rpn_detect_init_nms_table_kernel {
  const _RPN_DETECT_RECT_* boxes;
  uint64_t* table;
  int32_t n, c;
  float thresh;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t g = t.blockIdx.x, i = t.blockIdx.y, tx = t.threadIdx.x;
    const int64_t rows = n - 64 * i < 64 ? n - 64 * i : 64;
    const int64_t cols = n - 64 * g < 64 ? n - 64 * g : 64;
    if (tx >= rows) return;
    const int64_t r = 64 * i + tx;
    const _RPN_DETECT_RECT_ a = boxes[r];
    const float aa = (a.x2 - a.x1 + 1.0f) * (a.y2 - a.y1 + 1.0f);
    uint64_t word = 0;
    for (int64_t k = 0; k < cols; ++k) {
      const _RPN_DETECT_RECT_ b = boxes[64 * g + k];
      const float ba = (b.x2 - b.x1 + 1.0f) * (b.y2 - b.y1 + 1.0f);
      const float w = nms_max(nms_min(a.x2, b.x2) - nms_max(a.x1, b.x1) + 1.0f, 0.0f);
      const float h = nms_max(nms_min(a.y2, b.y2) - nms_max(a.y1, b.y1) + 1.0f, 0.0f);
      const float inter = w * h;
      if (inter > (aa + ba - inter) * thresh) word |= (uint64_t)1 << k;
    }
    table[r * c + g] = word;
  }
};
