// Per-thread rules of the anchor-based proposal launchers: the anchor decode
// of the RPN-detect kernels and of the attribute proposal kernel, the
// proposal copies into the layers' records and the FPN level of a ROI.
// Included by the .cu files only.
#pragma once

#include <cmath>
#include <cstdint>

#include "libcnn/layers_cuda/cnn_launch.h"
#include "libcnn/layers_cuda/nms_table_kernel.h"

// Anchor a shifted to cell (x, y), as centre and size (+1 pixel convention).
struct rpn_anchor_box {
  float w, h, cx, cy;
};

inline QDEV_HD rpn_anchor_box rpn_shifted_anchor(const float* anchors, int64_t a, int64_t x,
                                                 int64_t y, float stride_x, float stride_y) {
  const float sx = (float)x * stride_x, sy = (float)y * stride_y;
  const float* p = anchors + a * 4;
  const float x1 = sx + p[0], y1 = sy + p[1], x2 = sx + p[2], y2 = sy + p[3];
  rpn_anchor_box b;
  b.w = x2 - x1 + 1.0f;
  b.h = y2 - y1 + 1.0f;
  b.cx = (float)((double)x1 + 0.5 * (double)b.w);
  b.cy = (float)((double)y1 + 0.5 * (double)b.h);
  return b;
}

// v into [0, hi]; NaN stays NaN (the decode tells it apart).
inline QDEV_HD double rpn_clip(double v, double hi) { return v < 0.0 ? 0.0 : v > hi ? hi : v; }

struct rpn_decode_geometry {
  int64_t n;  // A * H * W
  int32_t W, H;
  float stride_x, stride_y;
  int32_t img_w, img_h, min_w, min_h;
  float mean[4], std[4];
};

// Thread per anchor box (grid-stride): decoded, clipped box and its score,
// 0 below the minimum size; keys (when given) receive the score too.
struct rpn_anchors_to_proposals {
  rpn_decode_geometry g;
  const float* deltas;
  const float* scores;
  const float* anchors;
  _RPN_DETECT_RECT_* out;
  float* keys;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t P = (int64_t)g.H * g.W;
    const int64_t step = (int64_t)t.gridDim.x * t.blockDim.x;
    for (int64_t idx = cnn_thread_x(t); idx < g.n; idx += step) {
      const int64_t x = idx % g.W, y = (idx / g.W) % g.H, a = idx / P;
      const rpn_anchor_box b = rpn_shifted_anchor(anchors, a, x, y, g.stride_x, g.stride_y);
      const float* d = deltas + 4 * a * P + y * g.W + x;
      const float dx = d[0] * g.std[0] + g.mean[0], dy = d[P] * g.std[1] + g.mean[1];
      const float dw = d[2 * P] * g.std[2] + g.mean[2], dh = d[3 * P] * g.std[3] + g.mean[3];
      const float pcx = b.w * dx + b.cx, pcy = b.h * dy + b.cy;
      const float pw = b.w * expf(dw), ph = b.h * expf(dh);
      const double X1 = (double)pcx - 0.5 * (double)pw, Y1 = (double)pcy - 0.5 * (double)ph;
      const double X2 = (double)pcx + 0.5 * (double)pw, Y2 = (double)pcy + 0.5 * (double)ph;
      const double xmax = (double)(g.img_w - 1), ymax = (double)(g.img_h - 1);
      // Both corners into the image: a box past an edge becomes a sliver on
      // it, never a box whose far corner lies before its near one.
      _RPN_DETECT_RECT_ r;
      r.x1 = (float)rpn_clip(X1, xmax);
      r.y1 = (float)rpn_clip(Y1, ymax);
      r.x2 = (float)rpn_clip(X2, xmax);
      r.y2 = (float)rpn_clip(Y2, ymax);
      const bool small = r.x2 - r.x1 + 1.0f < (float)g.min_w || r.y2 - r.y1 + 1.0f < (float)g.min_h;
      // A box or score that is not finite sorts last and is left out of the
      // rows (clipping alone would make a NaN box the whole image).
      const double sc = (double)scores[idx];
      const bool finite = X1 - X1 == 0.0 && Y1 - Y1 == 0.0 && X2 - X2 == 0.0 && Y2 - Y2 == 0.0 &&
                          sc - sc == 0.0;
      r.score = !finite ? -INFINITY : small ? 0.0f : scores[idx];
      out[idx] = r;
      if (keys != nullptr) keys[idx] = r.score;
    }
  }
};
typedef rpn_anchors_to_proposals AnchorsToProposals_s;
typedef rpn_anchors_to_proposals AnchorsToProposals;
typedef rpn_anchors_to_proposals FpnRpnAnchorsToProposals;

// Proposal i into the layers' records: 5 floats (batch, corners) or, for
// the FPN form, 7 (1.0, score, corners, level); the score into top 1.
struct rpn_copy_proposal_to_top {
  const _RPN_DETECT_RECT_* proposals;
  float* top0;
  float* top1;
  int64_t n;
  float tag;
  int32_t fpn;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t step = (int64_t)t.gridDim.x * t.blockDim.x;
    for (int64_t i = cnn_thread_x(t); i < n; i += step) {
      const _RPN_DETECT_RECT_ p = proposals[i];
      if (fpn) {
        float* o = top0 + i * 7;
        o[0] = 1.0f, o[1] = p.score, o[2] = p.x1, o[3] = p.y1, o[4] = p.x2, o[5] = p.y2;
        o[6] = tag;
      } else {
        float* o = top0 + i * 5;
        o[0] = tag, o[1] = p.x1, o[2] = p.y1, o[3] = p.x2, o[4] = p.y2;
      }
      if (top1 != nullptr) top1[i] = p.score;
    }
  }
};
typedef rpn_copy_proposal_to_top CopyProposalToTop;
typedef rpn_copy_proposal_to_top FpnRpnCopyProposalToTop;

// One thread: the empty FPN record, or the whole image as the batch-0 ROI.
struct rpn_set_top {
  float* top0;
  float* top1;
  int32_t img_w, img_h, fpn;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    if (cnn_thread_x(t) != 0) return;
    if (fpn) {
      top0[0] = -1.0f;
      for (int k = 1; k < 7; ++k) top0[k] = 0.0f;
      if (top1 != nullptr) top1[0] = 0.0f;
    } else {
      top0[0] = top0[1] = top0[2] = 0.0f;
      top0[3] = (float)(img_w - 1);
      top0[4] = (float)(img_h - 1);
    }
  }
};
typedef rpn_set_top fpn_rpn_set_top;
typedef rpn_set_top set_top;

// ln 2 in single precision, widened.
constexpr double kRpnLn2f = 0.6931471824645996;

// Level of a 7-float ROI from its area: floor(k0 + ln(area / s^2 + 1e-6) /
// (2 ln 2)), raised to min_level, then lowered to max_level (NaN: min_level).
inline QDEV_HD int32_t rpn_fpn_level(const float* roi, float scale, int32_t canonical_level,
                                     int32_t min_level, int32_t max_level) {
  const float area = (roi[4] - roi[2] + 1.0f) * (roi[5] - roi[3] + 1.0f);
  const float q = area / (scale * scale);
  double v = floor((double)canonical_level + 0.5 * log((double)q + 1e-6) / kRpnLn2f);
  if (!(v >= (double)min_level)) v = (double)min_level;
  if (v > (double)max_level) v = (double)max_level;
  return (int32_t)v;
}

struct rois_to_fpn_levels {
  const float* rois;
  int32_t* levels;
  int64_t n;
  float scale;
  int32_t canonical_level, min_level, max_level;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t i = cnn_thread_x(t);
    if (i >= n) return;
    levels[i] = rpn_fpn_level(rois + i * 7, scale, canonical_level, min_level, max_level);
  }
};

// Attribute proposals: thread idx < n of image blockIdx.y writes record
// (b n + idx) of k + 7 floats: b, corners (far corner less 1), score (0
// below the minimum size), 0, then k attribute values.
struct AnchorsToAttributeProposals {
  rpn_decode_geometry g;
  const float* deltas;
  const float* scores;  // already past the skipped channels
  const float* attrs;   // may be null
  const float* anchors;
  float* out;
  int64_t score_stride;  // C0 * H * W
  int32_t k;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t idx = cnn_thread_x(t), b = t.blockIdx.y;
    if (idx >= g.n) return;
    const int64_t P = (int64_t)g.H * g.W;
    const int64_t x = idx % g.W, y = (idx / g.W) % g.H, a = idx / P;
    const rpn_anchor_box ab = rpn_shifted_anchor(anchors, a, x, y, g.stride_x, g.stride_y);
    const float* d = deltas + 4 * (b * g.n + a * P) + y * g.W + x;
    const float cap = 4.1351666f;
    const float dx = d[0] * g.std[0] + g.mean[0], dy = d[P] * g.std[1] + g.mean[1];
    float dw = d[2 * P] * g.std[2] + g.mean[2], dh = d[3 * P] * g.std[3] + g.mean[3];
    dw = dw < cap ? dw : cap;
    dh = dh < cap ? dh : cap;
    const float pcx = ab.w * dx + ab.cx, pcy = ab.h * dy + ab.cy;
    const float pw = ab.w * expf(dw), ph = ab.h * expf(dh);
    const double X1 = (double)pcx - 0.5 * (double)pw, Y1 = (double)pcy - 0.5 * (double)ph;
    const double X2 = (double)pcx + 0.5 * (double)pw - 1.0;
    const double Y2 = (double)pcy + 0.5 * (double)ph - 1.0;
    const double xmax = (double)(g.img_w - 1), ymax = (double)(g.img_h - 1);
    float* o = out + (b * g.n + idx) * (k + 7);
    o[0] = (float)b;
    o[1] = (float)(X1 > 0.0 ? X1 : 0.0);
    o[2] = (float)(Y1 > 0.0 ? Y1 : 0.0);
    o[3] = (float)(X2 < xmax ? X2 : xmax);
    o[4] = (float)(Y2 < ymax ? Y2 : ymax);
    const bool small = o[3] - o[1] + 1.0f < (float)g.min_w || o[4] - o[2] + 1.0f < (float)g.min_h;
    o[5] = small ? 0.0f : scores[b * score_stride + idx];
    o[6] = 0.0f;
    if (attrs != nullptr)
      for (int32_t j = 0; j < k; ++j) o[7 + j] = attrs[(a * k + j) * P + b * g.n * k + y * g.W + x];
  }
};
