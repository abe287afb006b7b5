#include "codereader/dm/dm_quad_refine.h"

#include <math.h>
#include <stdlib.h>

#include <algorithm>

#include "codereader/code2d/code2d_homography.h"
#include "codereader/code2d/code2d_binarize.h"
#include "codereader/code2d/code2d_morph.h"
#include "codereader/dm/dm_prepare.h"

namespace {

constexpr int32_t kBins = 6;
constexpr int32_t kScanFrom = 4;
constexpr int32_t kMinOutline = kDmRefineSide - 2 * kDmRefineMargin;  // 160
constexpr int32_t kMaxOutline = kDmRefineMaxSide * 5 / 8;             // 640

// Resampled image of one refinement: side S, margin M, and the lengths that
// scale with the outline (at 160 pixels: bins of 26 lines, corners moved at
// most 40 pixels, fit residuals up to 3 pixels, a threshold window of 40).
struct Frame {
  int32_t S, M, bin_len, near, window;
  double tolerance;
};

Frame frame_for(int32_t outline) {
  // Even, so that the column sums after the two planes stay word-aligned.
  const int32_t n = std::min(std::max(outline, kMinOutline), kMaxOutline) & ~1;
  Frame f;
  f.M = n * 3 / 10;
  f.S = n + 2 * f.M;
  f.bin_len = n / kBins;
  f.near = n / 4;
  f.window = n / 4;
  f.tolerance = 3.0 * n / kMinOutline;
  return f;
}

// A side as across = a x along + b, fitted to its bins' outermost dark pixels.
struct SideFit {
  double a = 0, b = 0;
  bool ok = false;
};

SideFit fit_points(const double* along, const double* across, int32_t n, double tolerance) {
  SideFit f;
  bool use[kBins];
  for (int32_t i = 0; i < n; ++i) use[i] = true;
  for (int32_t round = 0; round < 2; ++round) {
    double s1 = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (int32_t i = 0; i < n; ++i) {
      if (!use[i]) continue;
      s1 += 1, sx += along[i], sy += across[i];
      sxx += along[i] * along[i], sxy += along[i] * across[i];
    }
    if (s1 < 3) return SideFit{};
    const double det = s1 * sxx - sx * sx;
    if (fabs(det) < 1e-9) return SideFit{};
    f.a = (s1 * sxy - sx * sy) / det;
    f.b = (sy - f.a * sx) / s1;
    f.ok = true;
    for (int32_t i = 0; i < n; ++i) use[i] = fabs(f.a * along[i] + f.b - across[i]) <= tolerance;
  }
  return f;
}

// side 0 left, 1 right (along = y), 2 top, 3 bottom (along = x).
SideFit fit_side(const uint8_t* bin, const Frame& g, int32_t side) {
  const int32_t S = g.S, M = g.M;
  double along[kBins], across[kBins];
  int32_t n = 0;
  const bool rows = side < 2;
  const bool from_far = side == 1 || side == 3;
  for (int32_t k = 0; k < kBins; ++k) {
    int32_t best = -1;
    for (int32_t t = M + k * g.bin_len; t < M + (k + 1) * g.bin_len; ++t) {
      for (int32_t s = kScanFrom; s < S / 2; ++s) {
        const int32_t c = from_far ? S - 1 - s : s;
        const int32_t x = rows ? c : t, y = rows ? t : c;
        if (bin[y * S + x] == 0) continue;
        if (best < 0 || (from_far ? c > best : c < best)) best = c;
        break;
      }
    }
    if (best < 0) continue;
    along[n] = M + (k + 0.5) * g.bin_len;
    across[n] = best + (from_far ? 0.5 : -0.5);
    ++n;
  }
  return fit_points(along, across, n, g.tolerance);
}

// Intersection of a row-side (x = a y + b) and a column-side (y = c x + d).
bool cross(const SideFit& v, const SideFit& h, double* x, double* y) {
  const double den = 1 - v.a * h.a;
  if (fabs(den) < 1e-6) return false;
  *x = (v.a * h.b + v.b) / den;
  *y = h.a * *x + h.b;
  return true;
}

int32_t longest_side(const Code2dPoint* q) {
  double best = 0;
  for (int32_t k = 0; k < 4; ++k) {
    const double dx = (double)q[(k + 1) & 3].x - q[k].x, dy = (double)q[(k + 1) & 3].y - q[k].y;
    best = fmax(best, sqrt(dx * dx + dy * dy));
  }
  return best > kMaxOutline ? kMaxOutline : (int32_t)best;
}

}  // namespace

int32_t dm_refine_quad(const uint8_t* image, int32_t stride, Code2dSize box, Code2dPoint corners[4],
                       uint8_t* work, CodeRecgTraceWord* trace) {
  if (image == nullptr || corners == nullptr || work == nullptr || box.width < 2 ||
      box.height < 2 || stride < box.width)
    return 0;
  const Frame g = frame_for(longest_side(corners));
  const int32_t S = g.S, M = g.M;
  uint8_t* grey = work;
  uint8_t* bin = work + S * S;
  uint32_t* colsum = reinterpret_cast<uint32_t*>(work + 2 * S * S);
  Code2dQuad src{}, dst{};
  code2d_square_quad(corners, {S, S}, M, &src, &dst);
  CodeHomography map{};
  code2d_compute_homography(&dst, &src, &map, trace);
  code2d_warp_perspective(image, stride, box, &map, {S, S}, grey);
  // Smoothed, then dark only well below the local mean: noise and shading must
  // not reach the outline.
  morph_mean_3x3(grey, {S, S}, bin);
  morph_mean_3x3(grey, {S, S}, bin);
  uint32_t hist[256] = {0};
  for (int32_t i = 0; i < S * S; ++i) ++hist[grey[i]];
  int32_t lo = 0, hi = 255;
  for (uint32_t acc = 0; lo < 255 && (acc += hist[lo]) < (uint32_t)(S * S / 20);) ++lo;
  for (uint32_t acc = 0; hi > 0 && (acc += hist[hi]) < (uint32_t)(S * S / 20);) --hi;
  const int32_t offset = (hi - lo) / 5 > 3 ? (hi - lo) / 5 : 3;
  const Code2dMeanRule rule{g.window, 0, offset, 1, 0};
  code2d_local_mean_threshold(grey, S, {S, S}, bin, S, rule, colsum);
  SideFit f[4];
  for (int32_t k = 0; k < 4; ++k) {
    f[k] = fit_side(bin, g, k);
    if (!f[k].ok) return 0;
  }
  // Resampled corners: Q3 top-left, Q2 top-right, Q0 bottom-left, Q1 bottom-right.
  const int32_t nominal[4][2] = {{M, S - M - 1}, {S - M - 1, S - M - 1}, {S - M - 1, M}, {M, M}};
  const int32_t sides[4][2] = {{0, 3}, {1, 3}, {1, 2}, {0, 2}};
  Code2dPoint out[4];
  for (int32_t k = 0; k < 4; ++k) {
    double x = 0, y = 0;
    if (!cross(f[sides[k][0]], f[sides[k][1]], &x, &y)) return 0;
    if (fabs(x - nominal[k][0]) > g.near || fabs(y - nominal[k][1]) > g.near) return 0;
    out[k] = code2d_map_pixel_rounded(&map, (int32_t)lround(x), (int32_t)lround(y), box);
  }
  // The outline must stay convex with the same winding.
  int32_t sign = 0;
  for (int32_t k = 0; k < 4; ++k) {
    const Code2dPoint a = out[k], b = out[(k + 1) & 3], c = out[(k + 2) & 3];
    const int64_t z = (int64_t)(b.x - a.x) * (c.y - b.y) - (int64_t)(b.y - a.y) * (c.x - b.x);
    const int32_t s = z > 0 ? 1 : (z < 0 ? -1 : 0);
    if (s == 0 || (sign != 0 && s != sign)) return 0;
    sign = s;
  }
  for (int32_t k = 0; k < 4; ++k) corners[k] = out[k];
  code2d_trace(trace, 111020);
  return 1;
}
