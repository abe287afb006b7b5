/*
 * Builds an integer projective map from destination pixels to source positions and resamples
 * images through it. code2d_compute_homography must run first: it fills w, where 0 to 8 are the
 * matrix rows for X, Y and W, 9 and 10 the source origin, and 11 and 12 the destination origin.
 * The warps and code2d_map_pixel_rounded then subtract the destination origin, form X, Y and W,
 * divide X and Y by W and add the source origin. Working relative to the first corners keeps the
 * products small, and the common scale of the matrix cancels in the division.
 */
#include "codereader/code2d/code2d_homography.h"

#include <algorithm>

#include "codereader/code2d/code2d_intmath.h"

namespace {

// 32-bit two's complement arithmetic without signed overflow.
inline int32_t wadd(int32_t a, int32_t b) { return (int32_t)((uint32_t)a + (uint32_t)b); }
inline int32_t wsub(int32_t a, int32_t b) { return (int32_t)((uint32_t)a - (uint32_t)b); }
inline int32_t wmul(int32_t a, int32_t b) { return (int32_t)((uint32_t)a * (uint32_t)b); }
inline int32_t wneg(int32_t a) { return (int32_t)(0u - (uint32_t)a); }
// INT32_MIN gives 2^31, which only the unsigned type can hold.
inline uint32_t uabs(int32_t a) { return a < 0 ? 0u - (uint32_t)a : (uint32_t)a; }

// A zero divisor gives 0; the homography uses this to drop terms whose reciprocal is 0.
inline int32_t rdiv(int32_t x, int32_t d) { return code2d_round_div(x, d); }

inline int32_t bits(uint32_t v) { return (int32_t)code2d_bit_length(v); }

// D1, D2, D0 of a quad relative to its first corner.
void quad_dets(const Code2dQuad& q, int32_t* d1, int32_t* d2, int32_t* d0) {
  // D1 and D2 are the perspective terms and are both 0 for a parallelogram, where p[3] - p[2]
  // equals p[1] - p[0]. For an upright rectangle of width w and height h, D0 is w h. The corners
  // must come in the order of code2d_inner_quad, with p[3] diagonally opposite p[0].
  const int32_t x0 = q.p[0].x, y0 = q.p[0].y;
  const int32_t dx1 = wsub(q.p[1].x, x0), dy1 = wsub(q.p[1].y, y0);
  const int32_t dx2 = wsub(q.p[2].x, x0), dy2 = wsub(q.p[2].y, y0);
  const int32_t x32 = wsub(q.p[3].x, q.p[2].x), y32 = wsub(q.p[3].y, q.p[2].y);
  const int32_t x31 = wsub(q.p[3].x, q.p[1].x), y31 = wsub(q.p[3].y, q.p[1].y);
  *d1 = wsub(wmul(dy1, x32), wmul(y32, dx1));
  *d2 = wsub(wmul(y31, dx2), wmul(dy2, x31));
  *d0 = wsub(wmul(y31, x32), wmul(y32, x31));
}

// sign(a) ((n + s (|a| >> 1)) / |a|), s the sign of n; 0 for a = 0.
inline int32_t reciprocal(int32_t a, int32_t n) {
  if (a == 0) return 0;
  const uint32_t m = uabs(a);
  const int32_t half = (int32_t)(m >> 1);
  // Half the divisor is added away from zero before the truncating division: a = -4, n = 10 gives
  // (10 + 2) / 4 = 3, then -3. With n = 0 the result is 0.
  const int32_t num = n < 0 ? wsub(n, half) : wadd(n, half);
  const int32_t q = (int32_t)(int64_t)((int64_t)num / (int64_t)m);
  return a < 0 ? wneg(q) : q;
}

inline int32_t shift_round(int64_t v, int32_t t, int64_t half) { return (int32_t)((v + half) >> t); }

inline uint8_t bilinear(const uint8_t* src, int32_t stride, int64_t ix, int64_t iy, uint32_t fx,
                        uint32_t fy) {
  // The four pixels read are p[0], p[1] and the two below them, so ix and iy must stay short of
  // the last column and row.
  const uint8_t* p = src + iy * stride + ix;
  const uint32_t gx = 2048 - fx, gy = 2048 - fy;
  // The fractions have 11 bits, so a weight product has 22 and 255 x 2^22 still fits in 32 bits.
  // Each term is truncated by itself, which can lower the sum by up to 3: four pixels of 255 at fx
  // = fy = 1024 give 4 x 63 = 252.
  const uint32_t v = ((p[0] * gx * gy) >> 22) + ((p[1] * fx * gy) >> 22) +
                     ((p[stride] * gx * fy) >> 22) + ((p[stride + 1] * fx * fy) >> 22);
  return (uint8_t)v;
}

// Bilinear warp; Clamp chooses edge pixels (true) or 0 (false) outside.
template <bool Clamp>
void warp_bilinear(const uint8_t* src, int32_t stride, Code2dSize ss, const CodeHomography* map,
                   Code2dSize os, uint8_t* out) {
  const int32_t* m = map->w;
  // The origin times 2048; a shift of a negative origin would be undefined.
  const int64_t ox = (int64_t)m[9] * 2048, oy = (int64_t)m[10] * 2048;
  const int32_t u0 = wneg(m[11]);
  for (int32_t y = 0; y < os.height; ++y) {
    const int32_t v = wsub(y, m[12]);
    // Only the start of a row is multiplied out; the additions at the end of the inner loop step
    // X, Y and W by one column. Because the sums wrap modulo 2^32, stepping gives the same words
    // as evaluating each pixel directly.
    int32_t X = wadd(wadd(wmul(m[0], u0), wmul(m[1], v)), m[2]);
    int32_t Y = wadd(wadd(wmul(m[3], u0), wmul(m[4], v)), m[5]);
    int32_t W = wadd(wadd(wmul(m[6], u0), wmul(m[7], v)), m[8]);
    uint8_t* o = out + (int64_t)y * os.width;
    for (int32_t x = 0; x < os.width; ++x) {
      int64_t sx = 0, sy = 0;
      // With W = 0 the position stays (0, 0), so a source of at least 2 x 2 pixels yields its
      // top-left pixel in both variants, not the outside value.
      if (W != 0) {
        int64_t xx = X, yy = Y, ww = W;
        // Negating all three words leaves the quotients unchanged and makes the divisor positive.
        if (ww < 0) {
          xx = wneg(X);
          yy = wneg(Y);
          ww = wneg(W);
        }
        sx = ox + (xx * 2048) / ww;
        sy = oy + (yy * 2048) / ww;
      }
      // The shift rounds down, also for negative positions, so the fractions stay in 0 .. 2047: sx
      // = -1 gives ix = -1 and fx = 2047.
      const int64_t ix = sx >> 11, iy = sy >> 11;
      const uint32_t fx = (uint32_t)(sx - 2048 * ix), fy = (uint32_t)(sy - 2048 * iy);
      // A position on the last column or row has no right or lower neighbour and therefore counts
      // as outside here.
      if (ix >= 0 && ix < ss.width - 1 && iy >= 0 && iy < ss.height - 1) {
        o[x] = bilinear(src, stride, ix, iy, fx, fy);
      } else if (Clamp) {
        // The fraction is dropped: the nearest edge pixel is copied without interpolation.
        const int64_t cx = std::min<int64_t>(std::max<int64_t>(ix, 0), ss.width - 1);
        const int64_t cy = std::min<int64_t>(std::max<int64_t>(iy, 0), ss.height - 1);
        o[x] = src[cy * stride + cx];
      } else {
        o[x] = 0;
      }
      X = wadd(X, m[0]);
      Y = wadd(Y, m[3]);
      W = wadd(W, m[6]);
    }
  }
}

}  // namespace

void code2d_inner_quad(Code2dSize size, int32_t margin, Code2dQuad* quad) {
  // Inclusive coordinates: width 100 with margin 10 gives r = 89, leaving columns 90 to 99 free.
  // The corners go top-left, top-right, bottom-left, bottom-right, not around the outline.
  const int32_t r = size.width - margin - 1, b = size.height - margin - 1;
  quad->p[0] = {margin, margin};
  quad->p[1] = {r, margin};
  quad->p[2] = {margin, b};
  quad->p[3] = {r, b};
}

void code2d_compute_homography(const Code2dQuad* dst, const Code2dQuad* src, CodeHomography* out,
                               CodeRecgTraceWord* trace) {
  code2d_trace(trace, 150001);
  const Code2dQuad& q = *dst;
  const int32_t dx1 = wsub(q.p[1].x, q.p[0].x), dy1 = wsub(q.p[1].y, q.p[0].y);
  const int32_t dx2 = wsub(q.p[2].x, q.p[0].x), dy2 = wsub(q.p[2].y, q.p[0].y);
  int32_t D1, D2, D0;
  quad_dets(q, &D1, &D2, &D0);
  // For a parallelogram D0 is a common factor that cancels between the entries A and n, so 1
  // replaces it to keep the triple and quadruple products small.
  if (D1 == 0 && D2 == 0) D0 = 1;
  const int32_t F1 = wadd(D0, D1), F2 = wadd(D0, D2);
  // The entries A are the adjugate of the matrix taking the unit square to the destination quad,
  // and n is the divisor that makes the last entry of the inverse 1. Chained with the source
  // quad's own matrix, this gives destination to unit square to source.
  const int32_t A00 = wmul(wmul(D0, F2), dy2);
  const int32_t A10 = wneg(wmul(wmul(D0, F1), dy1));
  const int32_t A20 = wsub(wmul(wmul(D2, F1), dy1), wmul(wmul(D1, F2), dy2));
  const int32_t A01 = wneg(wmul(wmul(D0, F2), dx2));
  const int32_t A11 = wmul(wmul(D0, F1), dx1);
  const int32_t A21 = wsub(wmul(wmul(D1, F2), dx2), wmul(wmul(D2, F1), dx1));
  const int32_t n = wsub(wmul(wmul(wmul(F2, dy2), F1), dx1), wmul(wmul(wmul(F1, dy1), F2), dx2));
  // The inverse is held as reciprocals n / A, so multiplying by A / n becomes a rounded division
  // by R. An entry A = 0 gives R = 0, and dividing by that gives 0, as the product would. For an
  // upright w x h rectangle R00 = w, R11 = h and the other four are 0.
  const int32_t R00 = reciprocal(A00, n), R10 = reciprocal(A10, n), R20 = reciprocal(A20, n);
  const int32_t R01 = reciprocal(A01, n), R11 = reciprocal(A11, n), R21 = reciprocal(A21, n);
  code2d_trace(trace, 150002);

  const Code2dQuad& s = *src;
  const int32_t sx1 = wsub(s.p[1].x, s.p[0].x), sy1 = wsub(s.p[1].y, s.p[0].y);
  const int32_t sx2 = wsub(s.p[2].x, s.p[0].x), sy2 = wsub(s.p[2].y, s.p[0].y);
  int32_t E1, E2, E0;
  quad_dets(s, &E1, &E2, &E0);
  const int32_t E01 = wadd(E0, E1), E02 = wadd(E0, E2);
  // Adding bit lengths bounds a product, so B is the widest bit length that the scaled source
  // edges or the determinants can reach. The shift t brings this down to 29 bits, leaving room for
  // the sum of two terms.
  const int32_t B = std::max({bits(std::max(uabs(sx1), uabs(sy1))) + bits(uabs(E01)),
                              bits(std::max(uabs(sx2), uabs(sy2))) + bits(uabs(E02)),
                              bits(std::max({uabs(E1), uabs(E2), uabs(E0)}))});
  const int32_t t = std::max(B - 29, 0);
  const int64_t half = ((int64_t)1 << t) >> 1;
  const int32_t Px1 = shift_round((int64_t)sx1 * E01, t, half);
  const int32_t Px2 = shift_round((int64_t)sx2 * E02, t, half);
  const int32_t Py1 = shift_round((int64_t)sy1 * E01, t, half);
  const int32_t Py2 = shift_round((int64_t)sy2 * E02, t, half);

  int32_t* w = out->w;
  // Example: a 50 x 50 destination square and a 100 x 100 source square give E0 = 10000, B = 21
  // and t = 0. Px1 is 1000000, w[0] is 1000000 / 50 = 20000 and w[8] is 10000, thus a step of two
  // source pixels per destination pixel.
  w[0] = wadd(rdiv(Px1, R00), rdiv(Px2, R10));
  w[1] = wadd(rdiv(Px1, R01), rdiv(Px2, R11));
  w[3] = wadd(rdiv(Py1, R00), rdiv(Py2, R10));
  w[4] = wadd(rdiv(Py1, R01), rdiv(Py2, R11));
  // The W row must be shifted by the same t as the Px and Py values, or the quotients X / W and Y
  // / W would change scale. Here the shift comes after the divisions, so that they work on the
  // full determinants.
  w[6] = shift_round(wadd(wadd(rdiv(E1, R00), rdiv(E2, R10)), rdiv(E0, R20)), t, half);
  w[7] = shift_round(wadd(wadd(rdiv(E1, R01), rdiv(E2, R11)), rdiv(E0, R21)), t, half);
  w[8] = shift_round(E0, t, half);

  // Translation: the mean residual over the corners (P0 contributes 0).
  int32_t cx = 0, cy = 0;
  // Needs the other seven matrix words in place. Each residual is the translation that would map
  // this corner exactly, so averaging spreads the rounding errors of those words over the quad.
  for (int k = 1; k < 4; ++k) {
    const int32_t uk = wsub(q.p[k].x, q.p[0].x), vk = wsub(q.p[k].y, q.p[0].y);
    const int32_t Xk = wsub(s.p[k].x, s.p[0].x), Yk = wsub(s.p[k].y, s.p[0].y);
    const int32_t Wk = wadd(wadd(wmul(w[6], uk), wmul(w[7], vk)), w[8]);
    cx = wadd(cx, wsub(wsub(wmul(Wk, Xk), wmul(w[0], uk)), wmul(w[1], vk)));
    cy = wadd(cy, wsub(wsub(wmul(Wk, Yk), wmul(w[3], uk)), wmul(w[4], vk)));
  }
  // The divisor is 4, not 3, because the zero residual of the first corner counts too; adding 2
  // rounds.
  w[2] = wadd(cx, 2) >> 2;
  w[5] = wadd(cy, 2) >> 2;
  w[9] = s.p[0].x;
  w[10] = s.p[0].y;
  w[11] = q.p[0].x;
  w[12] = q.p[0].y;
  code2d_trace(trace, 150003);
}

void code2d_warp_perspective(const uint8_t* src, int32_t stride, Code2dSize src_size,
                             const CodeHomography* map, Code2dSize out_size, uint8_t* out) {
  warp_bilinear<true>(src, stride, src_size, map, out_size, out);
}

void code2d_warp_perspective_b(const uint8_t* src, int32_t stride, Code2dSize src_size,
                               const CodeHomography* map, Code2dSize out_size, uint8_t* out) {
  warp_bilinear<false>(src, stride, src_size, map, out_size, out);
}

Code2dPoint code2d_map_pixel_rounded(const CodeHomography* map, int32_t x, int32_t y,
                                     Code2dSize src_size) {
  const int32_t* m = map->w;
  const int32_t u = wsub(x, m[11]);
  const int32_t v = wsub(y, m[12]);
  int32_t X = wadd(wadd(wmul(m[0], u), wmul(m[1], v)), m[2]);
  int32_t Y = wadd(wadd(wmul(m[3], u), wmul(m[4], v)), m[5]);
  int32_t W = wadd(wadd(wmul(m[6], u), wmul(m[7], v)), m[8]);
  int32_t sx = 0, sy = 0;
  if (W != 0) {
    if (W < 0) {
      X = wneg(X);
      Y = wneg(Y);
      W = wneg(W);
    }
    // Unlike the bilinear warps, which keep 11 fraction bits, this rounds the offset to a whole
    // pixel before adding the origin.
    sx = wadd(m[9], rdiv(X, W));
    sy = wadd(m[10], rdiv(Y, W));
  }
  return {std::min(std::max(sx, 0), src_size.width - 1),
          std::min(std::max(sy, 0), src_size.height - 1)};
}

void code2d_warp_perspective_c(const uint8_t* src, int32_t stride, Code2dSize src_size,
                               const CodeHomography* map, Code2dSize out_size, uint8_t* out) {
  // A height of 120 starts at row 30; a side of 90 or less is covered from 0. Pixels outside this
  // square keep whatever the output held.
  for (int32_t y = std::max(out_size.height - 90, 0); y < out_size.height; ++y)
    for (int32_t x = std::max(out_size.width - 90, 0); x < out_size.width; ++x) {
      const Code2dPoint s = code2d_map_pixel_rounded(map, x, y, src_size);
      out[(int64_t)y * out_size.width + x] = src[(int64_t)s.y * stride + s.x];
    }
}
