/*
 * Fits a cubic map from point pairs and uses it to resample an image into an upright square.
 * qr_fit_cubic_map solves for the coefficients, and qr_resample_cubic evaluates them at every
 * output pixel to find where to read the source. The other functions compute where the reference
 * points and finder edges lie in an ideal symbol. Fit and evaluation share one list of monomials,
 * so its order defines the meaning of each coefficient.
 */
#include "codereader/qr/qr_canonical.h"

#include <algorithm>
#include <cmath>

#include "codereader/code2d/code2d_status.h"

// Near coordinates are measured from the origin and far ones back from the side s. With m = 5, g =
// 9 and s = 123 the values are a = 11, b = 42, c = 81, d = 112 and e = 82. The fit pairs points by
// index, so this order matters to its partner list.
void qr_ideal_reference_points(int32_t m, int32_t g, int32_t s, Code2dPoint p[kQrReferencePoints]) {
  const int32_t h = m >> 1;
  const int32_t a = h + g, b = 7 * m - h + g, c = s - b, d = s - h - g, e = s - 6 * m - h - g;
  const Code2dPoint pts[kQrReferencePoints] = {{a, b}, {a, a}, {b, a}, {b, b}, {c, a},
                                               {d, a}, {d, b}, {c, b}, {b, d}, {a, d},
                                               {a, c}, {b, c}, {e, e}, {d, d}};
  std::copy(pts, pts + kQrReferencePoints, p);
}

namespace {
// Exact in 32 bits for canonical sides up to 703; 64 bits keep wider input defined.
void monomials(int64_t u, int64_t v, double* t) {
  const int64_t m[kQrCubicTerms] = {1, u, v, u * v, u * u, v * v, u * u * v, u * v * v,
                                    u * u * u, v * v * v};
  for (int k = 0; k < kQrCubicTerms; ++k) t[k] = (double)m[k];
}
double eval(const double* c, int32_t u, int32_t v) {
  double t[kQrCubicTerms];
  monomials(u, v, t);
  double s = 0;
  for (int k = 0; k < kQrCubicTerms; ++k) s += c[k] * t[k];
  return s;
}
}  // namespace

// A failed solve is reported through *ok, not the return value, which stays 0. The first ten
// coefficients may already be written by then, so coef is valid only when *ok is 1.
int32_t qr_fit_cubic_map(const Code2dPoint* src, const Code2dPoint* dst, int32_t n, double* coef,
                         int32_t* ok, double* buf, const Code2dLsqWork<double>* lsq,
                         CodeRecgTraceWord* trace) {
  if (src == nullptr || dst == nullptr || coef == nullptr || ok == nullptr || buf == nullptr)
    return CR_ERR_NULL;
  if (n < 1 || n > kQrCubicMaxPairs) return CR_ERR_PARAM;
  code2d_trace(trace, 133391);
  *ok = -1;
  // For n = 14 the design takes entries 0 to 139, x starts at 140 and y at 160. The fixed step of
  // 20 leaves room for the largest n.
  double* bx = buf + 10 * n;
  double* by = bx + 20;
  for (int32_t i = 0; i < n; ++i) {
    monomials(src[i].x, src[i].y, buf + (int64_t)kQrCubicTerms * i);
    bx[i] = dst[i].x;
    by[i] = dst[i].y;
  }
  code2d_trace(trace, 133392);
  int32_t flag = 0;
  code2d_trace(trace, 133393);
  int32_t rc = code2d_lsq_solve_f64(buf, bx, n, coef, kQrCubicTerms, &flag, lsq, trace);
  code2d_trace(trace, 133394);
  if (rc != 0) {
    code2d_trace(trace, 133395);
    return 0;
  }
  if (flag != 1) {
    code2d_trace(trace, 133540);
    return 0;
  }
  code2d_trace(trace, 133396);
  // The design in buf isn't rebuilt, so this solve relies on the first one leaving it intact.
  rc = code2d_lsq_solve_f64(buf, by, n, coef + kQrCubicTerms, kQrCubicTerms, &flag, lsq, trace);
  code2d_trace(trace, 133397);
  if (rc != 0) {
    code2d_trace(trace, 133398);
    return 0;
  }
  if (flag != 1) {
    code2d_trace(trace, 133550);
    return 0;
  }
  *ok = 1;
  code2d_trace(trace, 133399);
  return 0;
}

int32_t qr_resample_cubic(const uint8_t* img, int32_t stride, Code2dSize size, const double* coef,
                          int32_t side, uint8_t* out) {
  if (img == nullptr || coef == nullptr || out == nullptr) return CR_ERR_NULL;
  if (size.width < 1 || size.height < 1) return CR_ERR_SIZE;
  if (stride < size.width) return CR_ERR_STRIDE;
  if (side < 1 || side > 703) return CR_ERR_PARAM;
  const int32_t w = size.width, h = size.height;
  // Far-off positions are clamped before the fixed-point conversion.
  auto fixed = [](double v) { return (int32_t)std::min(std::max(v * 2048.0, -1073741824.0), 1073741824.0); };
  for (int32_t v = 0; v < side; ++v)
    for (int32_t u = 0; u < side; ++u) {
      const int32_t xi = fixed(eval(coef, u, v)), yi = fixed(eval(coef + kQrCubicTerms, u, v));
      // The shift rounds down, which keeps the fraction in 0..2047 even for negative positions.
      // 10.25 becomes 20992, giving pixel 10 and fraction 512; -1024 gives pixel -1 and fraction
      // 1024.
      const int32_t x0 = xi >> 11, y0 = yi >> 11;
      const int32_t fx = xi - x0 * 2048, fy = yi - y0 * 2048;
      uint8_t& o = out[(int64_t)v * side + u];
      if (x0 >= 0 && x0 + 1 < w && y0 >= 0 && y0 + 1 < h) {
        const uint8_t* p = img + (int64_t)y0 * stride + x0;
        // The weights add up to 2^22, and a weight times 255 still fits in 32 bits. Each term is
        // cut off separately, so a flat area of 100 with fx = fy = 1 yields 99.
        o = (uint8_t)((((2048 - fx) * (2048 - fy)) * p[0] >> 22) + ((fx * (2048 - fy)) * p[1] >> 22) +
                      (((2048 - fx) * fy) * p[stride] >> 22) + ((fx * fy) * p[stride + 1] >> 22));
      } else {
        // Positions in the last column or row also land here, as they lack a right or lower
        // neighbour. They take a single clamped pixel without blending.
        const int32_t cx = std::min(std::max(x0, 0), w - 1), cy = std::min(std::max(y0, 0), h - 1);
        o = img[(int64_t)cy * stride + cx];
      }
    }
  return 0;
}

int32_t qr_ideal_edge_points(const Code2dPoint centres[3], int32_t module, QrFinderCandidate t[3],
                             int32_t capacity) {
  if (centres == nullptr || t == nullptr) return CR_ERR_NULL;
  const int32_t r = 3 * module;
  // The full number of points for an untruncated outline: module 20 gives 62 + 62 = 124, matching
  // 31 steps of two points in each loop below.
  const int32_t n = (((6 * module) >> 1) | 1) + 1 + (((6 * module) >> 1) & ~1) + 2;
  if (module < 1 || capacity < 2) return CR_ERR_PARAM;
  for (int k = 0; k < 3; ++k)
    if (t[k].points == nullptr) return CR_ERR_NULL;
  for (int k = 0; k < 3; ++k) {
    const int32_t x = centres[k].x, y = centres[k].y;
    QrEdgePoint* p = t[k].points;
    int32_t i = 0;
    // Points are added in pairs on opposite sides, so the test asks for room for two. When the
    // buffer is short, the horizontal sides lose points first.
    for (int32_t yy = y - r; yy <= y + r && i + 1 < capacity; yy += 4) {
      p[i].x = x - r, p[i].y = yy, p[i++].word2 = 0;
      p[i].x = x + r, p[i].y = yy, p[i++].word2 = 1;
    }
    for (int32_t xx = x - r; xx <= x + r && i + 1 < capacity; xx += 4) {
      p[i].x = xx, p[i].y = y - r, p[i++].word2 = 2;
      p[i].x = xx, p[i].y = y + r, p[i++].word2 = 3;
    }
    t[k].x = x;
    t[k].y = y;
    t[k].point_count = std::min(n, i);
    t[k].mean_reach = module >> 2;  // quarter module
    t[k].seed = r;                  // three modules
  }
  return 0;
}

int32_t qr_ideal_finder_record(int32_t version, int32_t module, int32_t margin,
                               QrFinderCandidate t[3], int32_t capacity, int32_t* count) {
  if (t == nullptr || count == nullptr) return CR_ERR_NULL;
  if (version < 1 || version > 40) return CR_ERR_PARAM;
  // Version 1 with module 20 and margin 36 gives near = 106 and far = 386. The order is top left,
  // top right, bottom left.
  const int32_t near = (module >> 1) + 3 * module + margin;
  const int32_t far = (module >> 1) + (4 * version + 13) * module + margin;
  const Code2dPoint c[3] = {{near, near}, {far, near}, {near, far}};
  const int32_t rc = qr_ideal_edge_points(c, module, t, capacity);
  *count = rc == 0 ? 3 : 0;
  return rc;
}
