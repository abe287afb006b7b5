// Normalised direct linear fit of a homography to point pairs, solved through
// the normal equations, and the work sizes of the fit and of the solve. The
// size queries and the routines carve through the same plans.
#include <math.h>

#include "grading/analysis/symverify_carve.h"
#include "grading/analysis/symverify_fit.h"
#include "grading/analysis/symverify_worksize.h"
#include "support/zrk_status.h"

namespace {

using symverify_plan::Carver;
using symverify_plan::count;

struct LsqWork {
  ZRKSYMBOLVERIFY_PIVOT* pivots;
  float* at;   // k x m, stride m
  float* ata;  // k x k
  float* atb;  // k used
};

// Pivot record, A^T, A^T A, A^T b (kept at the size of A^T).
LsqWork plan_lsq(Carver& c, uint64_t m, uint64_t k) {
  LsqWork w;
  w.pivots = c.take<ZRKSYMBOLVERIFY_PIVOT>(zrk_mul_sat(8, m));
  w.at = c.take<float>(zrk_mul_sat(4, zrk_mul_sat(m, k)));
  w.ata = c.take<float>(zrk_mul_sat(4, zrk_mul_sat(k, k)));
  w.atb = c.take<float>(zrk_mul_sat(4, zrk_mul_sat(m, k)));
  return w;
}

struct FitWork {
  ZRK_POINT_F* src;
  ZRK_POINT_F* dst;
  float* a;  // 2n x 8
  float* b;  // 2n
  void* lsq;
};

FitWork plan_fit(Carver& c, int32_t n) {
  const uint64_t un = count(n);
  FitWork w;
  w.src = c.take<ZRK_POINT_F>(zrk_mul_sat(8, un));
  w.dst = c.take<ZRK_POINT_F>(zrk_mul_sat(8, un));
  w.a = c.take<float>(zrk_mul_sat(64, un));
  w.b = c.take<float>(zrk_mul_sat(8, un));
  w.lsq = plan_lsq(c, 2 * un, 8).pivots;
  return w;
}

// Centres the points on their centroid and scales them to a mean distance
// of sqrt 2; t receives the matrix that does the same to a point.
void normalise(const ZRK_POINT_F* p, int32_t n, float q, ZRK_POINT_F* out, float t[9]) {
  float sx = 0, sy = 0;
  for (int32_t i = 0; i < n; ++i) {
    sx += p[i].x;
    sy += p[i].y;
  }
  const float cx = sx * q, cy = sy * q;
  float d = 0;
  for (int32_t i = 0; i < n; ++i) {
    out[i].x = p[i].x - cx;
    out[i].y = p[i].y - cy;
    d += sqrtf(out[i].x * out[i].x + out[i].y * out[i].y);
  }
  const float s = d > 0 ? 1.4142135f / (d * q) : 1.0f;
  for (int32_t i = 0; i < n; ++i) {
    out[i].x *= s;
    out[i].y *= s;
  }
  const float m[9] = {s, 0, -s * cx, 0, s, -s * cy, 0, 0, 1};
  for (int i = 0; i < 9; ++i) t[i] = m[i];
}

const ZRK_SIZE k3x3 = {3, 3};

}  // namespace

extern "C" void symverify_lsq_mem_size(int32_t m, int32_t k, uint64_t* out_size) {
  if (out_size == nullptr) return;
  Carver c(nullptr);
  plan_lsq(c, count(m), count(k));
  *out_size = c.used();
}

extern "C" void symverify_fit_mem_size(int32_t n, uint64_t* out_size) {
  if (out_size == nullptr) return;
  Carver c(nullptr);
  plan_fit(c, n);
  *out_size = c.used();
}

extern "C" void symverify_mat_mul(const float* A, int32_t a_stride, int32_t t, const float* B,
                                  int32_t b_stride, float* C, int32_t c_stride, ZRK_SIZE size) {
  for (int32_t r = 0; r < size.height; ++r) {
    const float* ar = A + (ptrdiff_t)r * a_stride;
    float* cr = C + (ptrdiff_t)r * c_stride;
    for (int32_t c = 0; c < size.width; ++c) {
      float s = 0;
      for (int32_t j = 0; j < t; ++j) s += ar[j] * B[(ptrdiff_t)j * b_stride + c];
      cr[c] = s;
    }
  }
}

extern "C" int32_t symverify_lsq_solve(const float* A, const float* b, int32_t m, float* x,
                                       int32_t k, void* work) {
  // The pivot record holds m entries; an underdetermined system would
  // overrun it and has no unique solution anyway.
  if (k < 1 || m < k) return 0;
  Carver c(work);
  const LsqWork w = plan_lsq(c, (uint64_t)m, (uint64_t)k);
  for (int32_t i = 0; i < m; ++i)
    for (int32_t j = 0; j < k; ++j) w.at[(ptrdiff_t)j * m + i] = A[(ptrdiff_t)i * k + j];
  symverify_mat_mul(w.at, m, m, A, k, w.ata, k, ZRK_SIZE{k, k});
  symverify_mat_mul(w.at, m, m, b, 1, w.atb, 1, ZRK_SIZE{1, k});
  const int32_t r = (int32_t)symverify_invert_matrix(w.ata, k, ZRK_SIZE{k, k}, w.pivots);
  if (r <= 0) return r;
  symverify_mat_mul(w.ata, k, k, w.atb, 1, x, 1, ZRK_SIZE{1, k});
  return 1;
}

extern "C" uint32_t symverify_lsq_solve_checked(const float* A, const float* b, int32_t m,
                                                float* x, int32_t k, void* work) {
  if (A == nullptr || b == nullptr || x == nullptr || work == nullptr) return ZRK_ERR_NULL;
  if (m < 1 || k < 1 || m < k) return ZRK_ERR_PARAM;
  return symverify_lsq_solve(A, b, m, x, k, work) == 1 ? (uint32_t)ZRK_OK
                                                        : (uint32_t)ZRK_ERR_GENERIC;
}

extern "C" int32_t symverify_fit_homography(const ZRK_POINT_F* src, const ZRK_POINT_F* dst,
                                            int32_t n, float h[9], void* work) {
  if (src == nullptr || dst == nullptr || h == nullptr || work == nullptr || n < 1) return 0;
  // 2n equations must fit the solve's row count.
  if (n > INT32_MAX / 2) return 0;
  Carver c(work);
  const FitWork w = plan_fit(c, n);
  const float q = 1.0f / (float)n;
  float ts[9], td[9];
  normalise(src, n, q, w.src, ts);
  normalise(dst, n, q, w.dst, td);
  for (int32_t i = 0; i < n; ++i) {
    const float x = w.src[i].x, y = w.src[i].y, u = w.dst[i].x, v = w.dst[i].y;
    float* r0 = w.a + (ptrdiff_t)16 * i;
    float* r1 = r0 + 8;
    const float e0[8] = {x, y, 1, 0, 0, 0, -u * x, -u * y};
    const float e1[8] = {0, 0, 0, x, y, 1, -v * x, -v * y};
    for (int j = 0; j < 8; ++j) {
      r0[j] = e0[j];
      r1[j] = e1[j];
    }
    w.b[2 * i] = u;
    w.b[2 * i + 1] = v;
  }
  float s[8];
  if (symverify_lsq_solve_checked(w.a, w.b, 2 * n, s, 8, w.lsq) != ZRK_OK) return 0;
  const float hn[9] = {s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7], 1};

  // Td^-1 = (Td^T Td)^-1 Td^T, the 3 x 3 inverse by cofactors.
  float tdt[9];
  for (int r = 0; r < 3; ++r)
    for (int cc = 0; cc < 3; ++cc) tdt[3 * r + cc] = td[3 * cc + r];
  float p[9];
  symverify_mat_mul(tdt, 3, 3, td, 3, p, 3, k3x3);
  const float c00 = p[4] * p[8] - p[5] * p[7];
  const float c01 = p[5] * p[6] - p[3] * p[8];
  const float c02 = p[3] * p[7] - p[4] * p[6];
  const float det = p[0] * c00 + p[1] * c01 + p[2] * c02;
  if (fabs((double)det) < 2.220446049250313e-16) return 0;
  const float pinv[9] = {c00 / det,
                         (p[2] * p[7] - p[1] * p[8]) / det,
                         (p[1] * p[5] - p[2] * p[4]) / det,
                         c01 / det,
                         (p[0] * p[8] - p[2] * p[6]) / det,
                         (p[2] * p[3] - p[0] * p[5]) / det,
                         c02 / det,
                         (p[1] * p[6] - p[0] * p[7]) / det,
                         (p[0] * p[4] - p[1] * p[3]) / det};
  float tdinv[9], tmp[9], hh[9];
  symverify_mat_mul(pinv, 3, 3, tdt, 3, tdinv, 3, k3x3);
  symverify_mat_mul(tdinv, 3, 3, hn, 3, tmp, 3, k3x3);
  symverify_mat_mul(tmp, 3, 3, ts, 3, hh, 3, k3x3);
  if (fabsf(hh[8]) < 1.1920929e-07f) return 0;
  const float scale = 1.0f / hh[8];
  for (int i = 0; i < 9; ++i) h[i] = hh[i] * scale;
  return 1;
}
