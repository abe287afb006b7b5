// Keys 8 and 9: angle and translation carrying a reference point set onto the
// matched current set (all points, anchors, or the best pair).
#include <float.h>
#include <math.h>
#include <string.h>

#include "imaging/align/align_internal.h"
#include "support/zrk_status.h"

using namespace zrkalign;

namespace {

// Into (-π, π]. Large values are reduced first so that no loop runs long;
// non-finite values give NaN.
float wrap(float t) {
  if (!isfinite(t)) return NAN;
  if (fabsf(t) > 1000.0f) t = fmodf(t, kTwoPi);
  while (t > kPi) t -= kTwoPi;
  while (t <= -kPi) t += kTwoPi;
  return t;
}

// One-based to zero-based without signed overflow at the bottom of the range.
int32_t zero_based(int32_t v) { return (int32_t)((uint32_t)v - 1u); }

float direction(const ZRK_POINT_F& a, const ZRK_POINT_F& b) { return atan2f(b.y - a.y, b.x - a.x); }

struct FitSettings {
  bool rotate_first;
  uint32_t output_form;
  uint32_t anchor_mode;  // 1, 2 or 3
};

// Angle of the pair differences, the first difference of smallest magnitude
// deciding on which side of ±π the others are counted. d: n - 1 floats.
float pair_angle(const ZRK_POINT_F* r, const ZRK_POINT_F* q, int32_t n, float* d) {
  int32_t k = 0;
  for (int32_t i = 0; i + 1 < n; ++i) {
    d[i] = wrap(direction(q[i], q[i + 1]) - direction(r[i], r[i + 1]));
    if (fabsf(d[i]) < fabsf(d[k])) k = i;
  }
  float sum = 0.0f;
  for (int32_t i = 0; i + 1 < n; ++i) {
    float v = d[i];
    if (v - d[k] > kPi) v -= kTwoPi;
    else if (v - d[k] < -kPi) v += kTwoPi;
    sum += v;
  }
  return sum / (float)(n - 1);
}

ZRK_POINT_F mean(const ZRK_POINT_F* p, int32_t n) {
  float sx = 0.0f, sy = 0.0f;
  for (int32_t i = 0; i < n; ++i) {
    sx += p[i].x;
    sy += p[i].y;
  }
  return ZRK_POINT_F{sx / (float)n, sy / (float)n};
}

ZRK_POINT_F midpoint(const ZRK_POINT_F& a, const ZRK_POINT_F& b) {
  return ZRK_POINT_F{(a.x + b.x) / 2.0f, (a.y + b.y) / 2.0f};
}

// One fit; angles of the record already in radians, indices zero-based.
ZRKALIGN_FIT_POINTS_OUT fit(const ZRKALIGN_FIT_POINTS_IN& r, const FitSettings& st, float* d) {
  const ZRK_POINT_F* rp = r.reference;
  const ZRK_POINT_F* qp = r.current;
  const int32_t n = r.count;
  float phi;
  if (n == 1)
    phi = wrap(r.current_angle - r.reference_angle);
  else if (st.anchor_mode == 2)
    phi = wrap(direction(qp[r.index_b], qp[r.index_c]) - direction(rp[r.index_b], rp[r.index_c]));
  else
    phi = pair_angle(rp, qp, n, d);
  phi += r.extra_angle;

  ZRK_POINT_F a, b;
  if (st.anchor_mode == 1) {
    a = rp[r.index_a];
    b = qp[r.index_a];
  } else if (st.anchor_mode == 2) {
    a = midpoint(rp[r.index_b], rp[r.index_c]);
    b = midpoint(qp[r.index_b], qp[r.index_c]);
  } else {
    a = mean(rp, n);
    b = mean(qp, n);
  }
  const float c = cosf(phi), s = sinf(phi);
  const float ax = a.x - r.center_x, ay = a.y - r.center_y;
  const float bx = b.x - r.center_x, by = b.y - r.center_y;
  float x, y;
  if (st.rotate_first) {
    x = bx - (c * ax - s * ay);
    y = by - (s * ax + c * ay);
  } else {
    x = c * bx + s * by - ax;
    y = c * by - s * bx - ay;
  }
  ZRKALIGN_FIT_POINTS_OUT o;
  if (st.output_form == 1) {
    o.angle = phi * kRadToDeg;
  } else {
    // Three-axis form with radius and phases 0: the first axis is x again.
    o.angle = x;
  }
  o.x = x;
  o.y = y;
  o.residual = 0.0f;
  return o;
}

// Shared entry checks of both keys; fills the radian copy of the record.
int32_t take(ZRKALIGN_HANDLE* h, const void* in, uint64_t in_size, uint64_t out_size,
             ZRKALIGN_FIT_POINTS_IN* r) {
  if (h == nullptr || in == nullptr) return ZRK_ERR_NULL;
  if (in_size != sizeof(ZRKALIGN_FIT_POINTS_IN) || out_size != sizeof(ZRKALIGN_FIT_POINTS_OUT))
    return ZRK_ERR_IO_SIZE;
  memcpy(r, in, sizeof(*r));
  if (r->count < 1 || r->count > h->count) return ZRK_ERR_PLANE_SIZE;
  if (h->scratch == nullptr) return ZRK_ERR_NULL;
  r->reference_angle *= kDegToRad;
  r->current_angle *= kDegToRad;
  r->extra_angle *= kDegToRad;
  return ZRK_OK;
}

}  // namespace

extern "C" {

int32_t zrkalign_fit_points(ZRKALIGN_HANDLE* h, void* in, uint64_t in_size, void* out,
                            uint64_t out_size) {
  if (out == nullptr) return ZRK_ERR_NULL;
  ZRKALIGN_FIT_POINTS_IN r;
  int32_t s = take(h, in, in_size, out_size, &r);
  if (s != ZRK_OK) return s;
  r.index_a = zero_based(r.index_a);
  r.index_b = zero_based(r.index_b);
  r.index_c = zero_based(r.index_c);
  if (r.reference == nullptr || r.current == nullptr) return ZRK_ERR_NULL;
  const int32_t n = r.count;
  if (h->translation_order != 1 && h->translation_order != 2) return ZRK_ERR_PARAM;
  const uint32_t m = h->anchor_mode;
  if (m < 1 || m > 3) return ZRK_ERR_PARAM;
  if (m == 1 && (r.index_a < 0 || r.index_a >= n)) return ZRK_ERR_PARAM;
  if (m == 2 && (r.index_b < 0 || r.index_b >= n || r.index_c < 0 || r.index_c >= n ||
                 r.index_b == r.index_c))
    return ZRK_ERR_PARAM;
  const FitSettings st{h->rotate_first != 0 || h->translation_order == 2, h->output_form, m};
  const ZRKALIGN_FIT_POINTS_OUT o = fit(r, st, static_cast<float*>(h->scratch));
  memcpy(out, &o, sizeof(o));
  return ZRK_OK;
}

int32_t zrkalign_fit_points_best_pair(ZRKALIGN_HANDLE* h, void* in, uint64_t in_size, void* out,
                                      uint64_t out_size) {
  if (out == nullptr) return ZRK_ERR_NULL;
  ZRKALIGN_FIT_POINTS_IN r;
  int32_t s = take(h, in, in_size, out_size, &r);
  if (s != ZRK_OK) return s;
  if (r.reference == nullptr || r.current == nullptr) return ZRK_ERR_NULL;
  if (h->translation_order != 1 && h->translation_order != 2) return ZRK_ERR_PARAM;
  if (h->rotate_first > 1) return ZRK_ERR_PARAM;
  if (h->output_form != 1 && h->output_form != 2) return ZRK_ERR_PARAM;
  const FitSettings st{h->rotate_first != 0 || h->translation_order == 2, h->output_form, 3};
  const int32_t n = r.count;
  uint8_t* scratch = static_cast<uint8_t*>(h->scratch);
  float* d = reinterpret_cast<float*>(scratch);
  if (n < 3) {
    const ZRKALIGN_FIT_POINTS_OUT o = fit(r, st, d);
    memcpy(out, &o, sizeof(o));
    return ZRK_OK;
  }
  // The two two-point subsets follow the pair angles in the scratch block.
  const uint64_t n64 = (uint64_t)h->count;
  ZRK_POINT_F* sub_r = reinterpret_cast<ZRK_POINT_F*>(scratch + zrk_round128_u(4 * n64));
  ZRK_POINT_F* sub_q = reinterpret_cast<ZRK_POINT_F*>(scratch + zrk_round128_u(4 * n64) +
                                                      zrk_round128_u(8 * n64));
  ZRKALIGN_FIT_POINTS_IN pr = r;
  pr.reference = sub_r;
  pr.current = sub_q;
  pr.count = 2;
  const ZRK_POINT_F* rp = r.reference;
  const ZRK_POINT_F* qp = r.current;
  float best = FLT_MAX;
  ZRKALIGN_FIT_POINTS_OUT best_out{};
  bool have = false;
  for (int32_t i = n - 1; i >= 1; --i) {
    for (int32_t j = i - 1; j >= 0; --j) {
      sub_r[0] = rp[j];
      sub_r[1] = rp[i];
      sub_q[0] = qp[j];
      sub_q[1] = qp[i];
      ZRKALIGN_FIT_POINTS_OUT o = fit(pr, st, d);
      // Scored as a rotation about the origin, whatever the centre.
      const float phi = o.angle * kDegToRad;
      const float c = cosf(phi), sn = sinf(phi);
      float sum = 0.0f;
      for (int32_t k = 0; k < n; ++k) {
        const float px = c * rp[k].x - sn * rp[k].y + o.x;
        const float py = sn * rp[k].x + c * rp[k].y + o.y;
        const float dx = qp[k].x - px, dy = qp[k].y - py;
        sum += sqrtf(dx * dx + dy * dy);
      }
      o.residual = sum / (float)n;
      // A pair that scores NaN never wins; the first pair stands in when none
      // scores a number, so that the output is always a fitted pair.
      if (!have || o.residual < best) {
        if (o.residual < best) best = o.residual;
        best_out = o;
        have = true;
      }
    }
  }
  memcpy(out, &best_out, sizeof(best_out));
  return ZRK_OK;
}

}  // extern "C"
