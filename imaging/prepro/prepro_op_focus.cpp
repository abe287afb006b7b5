// Focus score (operations 9 and 16): neighbour correlation or Sobel energy of
// the ROI taken at every second pixel.
#include <math.h>

#include "imaging/leaf/zrkprepro_leaf_point.h"
#include "imaging/prepro/prepro_internal.h"
#include "imaging/prepro/prepro_op_point.h"

namespace zrkprepro {

namespace {

inline uint64_t r128(uint64_t v) { return (v + 127) & ~(uint64_t)127; }

// Keeps the even rows and columns and packs them without padding, so the result has stride w2 and
// a 5 x 5 source with w2 = h2 = 2 gives the pixels at 0 and 2 of rows 0 and 2. The last odd row or
// column is dropped.
void decimate(const uint8_t* src, int32_t pitch, uint8_t* dst, int32_t w2, int32_t h2) {
  for (int32_t y = 0; y < h2; ++y) {
    const uint8_t* s = src + (ptrdiff_t)(2 * y) * pitch;
    uint8_t* d = dst + (ptrdiff_t)y * w2;
    for (int32_t x = 0; x < w2; ++x) d[x] = s[2 * x];
  }
}

struct Window {
  int32_t x, y, w, h;
};

// Difference floored at 0, so taking the offset p off a small sum cannot turn it negative.
inline double m_sub(double x, double y) { return y >= x ? 0.0 : x - y; }

// Window at (win.x, win.y) of the decimated plane d (stride w2); mask the
// decimated mask or NULL.
double correlation_score(const uint8_t* d, int32_t w2, const uint8_t* mask, const Window& win,
                         int32_t p) {
  // Index 0 is the pixel itself, 1 the one above, 2 the one to the left, 3 the one above left. s
  // holds the sums, q the sums of squares and pr the products with the pixel itself.
  uint64_t n = 0, s[4] = {0, 0, 0, 0}, q[4] = {0, 0, 0, 0}, pr[4] = {0, 0, 0, 0};
  for (int32_t y = 0; y < win.h; ++y) {
    const ptrdiff_t row = (ptrdiff_t)(win.y + y) * w2 + win.x;
    const uint8_t* r0 = d + row;
    // Reads one row above and, below, one column left of the window, so win.x and win.y must be at
    // least 1.
    const uint8_t* r1 = r0 - w2;
    const uint8_t* mk = mask ? mask + row : nullptr;
    for (int32_t x = 0; x < win.w; ++x) {
      if (mk && mk[x] == 0) continue;
      const uint32_t v[4] = {r0[x], r1[x], r0[x - 1], r1[x - 1]};
      ++n;
      for (int k = 0; k < 4; ++k) {
        s[k] += v[k];
        q[k] += v[k] * v[k];
        pr[k] += v[0] * v[k];
      }
    }
  }
  // p is taken off as a constant level: n p from the sums, n p^2 from the squares and products.
  // With p = 0 the c[k] below are plain correlation coefficients.
  const double nn = (double)n, a = p * nn, b = p * a;
  double sp[4], sg[4];
  for (int k = 0; k < 4; ++k) {
    sp[k] = m_sub((double)s[k], a);
    sg[k] = sqrt(fabs(nn * m_sub((double)q[k], b) - sp[k] * sp[k]));
  }
  double c[4];
  for (int k = 1; k < 4; ++k) {
    const double den = sg[k] * sg[0];
    // A flat window, or a mask that leaves no pixel (n = 0), gives a zero denominator. It counts
    // as full correlation, so the score is 0 and not a division by zero.
    c[k] = fabs(den) <= 2.220446049250313e-16
               ? 1.0
               : (nn * m_sub((double)pr[k], b) - sp[k] * sp[0]) / den;
  }
  // The smallest of the three coefficients decides. Fine detail lowers the correlation between
  // neighbours and raises the score: a minimum of 0.25 gives 75.
  double cm = c[1];
  if (c[1] > (c[2] > c[3] ? c[3] : c[2])) cm = c[2] > c[3] ? c[3] : c[2];
  if (!(cm >= 0.0)) cm = 0.0;  // NaN counts as no correlation left
  if (cm >= 1.0) cm = 1.0;
  return 100.0 - 100.0 * cm;
}

double gradient_score(const uint8_t* d, int32_t w2, const uint8_t* mask, const Window& win) {
  double mu = 0.0;
  zrkprepro_mean_u8(d + (ptrdiff_t)win.y * w2 + win.x, w2, ZRK_SIZE{win.w, win.h}, &mu);
  // A black window would divide by zero further down; it scores 0.
  if (mu * mu < 1.1920928955078125e-7) return 0.0;
  // Windows of two rows or columns have no inner pixel to rate.
  if (win.w < 3 || win.h < 3) return 0.0;
  double e = 0.0;
  for (int32_t y = 1; y < win.h - 1; ++y) {
    const ptrdiff_t row = (ptrdiff_t)(win.y + y) * w2 + win.x;
    const uint8_t* c = d + row;
    const uint8_t* u = c - w2;
    const uint8_t* l = c + w2;
    for (int32_t x = 1; x < win.w - 1; ++x) {
      if (mask) {
        const uint8_t* mc = mask + row + x;
        // Every one of the eight neighbours must be set.
        if (!(mc[-w2 - 1] && mc[-w2] && mc[-w2 + 1] && mc[-1] && mc[1] && mc[w2 - 1] && mc[w2] &&
              mc[w2 + 1]))
          continue;
      }
      // Sobel differences. Each is at most 4 * 255 = 1020 in size, so the sum of both squares
      // stays within 32 bits.
      const int32_t gx = u[x + 1] + 2 * c[x + 1] + l[x + 1] - u[x - 1] - 2 * c[x - 1] - l[x - 1];
      const int32_t gy = l[x - 1] + 2 * l[x] + l[x + 1] - u[x - 1] - 2 * u[x] - u[x + 1];
      e += (double)(gx * gx + gy * gy);
    }
  }
  // Dividing by the squared mean makes the score independent of a brightness factor, as doubling
  // the pixels multiplies both by 4. A ramp of 1 per column with mean 100 has gx = 8 and gy = 0,
  // so r = 64 / 10000 and the score is 0.64.
  double r = e / (mu * mu) / ((double)(win.w - 2) * (double)(win.h - 2));
  if (!(r >= 0.0)) r = 0.0;
  if (r >= 1.0) r = 1.0;
  return 100.0 * r;
}

int32_t focus_common(const void* in, uint64_t in_size, void* out, uint64_t out_size,
                     ZRKPREPRO_HANDLE* h, bool masked) {
  const uint64_t in_expected = masked ? sizeof(ZRKPREPRO_OP_IN_MASKED) : sizeof(ZRKPREPRO_OP_IN);
  // The sizes are checked before the score is set to 0, so that write fits the output; refusals
  // after it leave 0 there.
  if (in_size != in_expected || out_size != sizeof(float)) return ZRK_ERR_IO_SIZE;
  if (in == nullptr || out == nullptr || h == nullptr) return ZRK_ERR_NULL;
  float* score = static_cast<float*>(out);
  *score = 0.0f;
  OpViews v;
  int32_t s = check_op(h, in, in_size, in_expected, out, out_size, sizeof(float), false, &v);
  if (s != ZRK_OK) return s;

  if ((s = check_view(v.src_roi, v.src_pitch, v.size)) != ZRK_OK) return s;
  if (v.mask && (s = check_view(v.mask_roi, v.mask_pitch, v.size)) != ZRK_OK) return s;
  // Eight pixels halve to 4, which leaves a window of 2 after the rim of 1 is taken off.
  if (v.size.width < 8 || v.size.height < 8) return ZRK_ERR_PARAM;
  const int32_t method = h->params.focus.method;
  // Read as an unsigned byte, so it cannot be negative. Method 1 takes 0 .. 32; method 2 ignores
  // it.
  const int32_t p = (uint8_t)h->params.focus.p;
  if ((method == 1 && p > 32) || (method != 1 && method != 2)) return ZRK_ERR_PARAM;
  if (h->scratch == nullptr) return ZRK_ERR_NULL;

  const int32_t w2 = v.size.width / 2, h2 = v.size.height / 2;
  const uint64_t plane = (uint64_t)w2 * (uint64_t)h2;
  // The mask plane starts at the next multiple of 128 behind the image plane: a 20 x 10 ROI halves
  // to 50 bytes, the mask goes to offset 128 and 178 bytes are needed.
  if ((v.mask ? r128(plane) + plane : plane) > scratch_capacity(h)) return ZRK_ERR_MEM_SIZE;
  uint8_t* dec = static_cast<uint8_t*>(h->scratch);
  uint8_t* dmask = v.mask ? dec + r128(plane) : nullptr;
  decimate(v.src_roi, v.src_pitch, dec, w2, h2);
  if (dmask) decimate(v.mask_roi, v.mask_pitch, dmask, w2, h2);

  Window win;
  // From 515 up, a centred window of 512 still leaves a margin of (515 - 512) / 2 = 1 for the
  // neighbour reads. If either side is shorter, both sides use their full length less a rim of 1.
  if (w2 < 515 || h2 < 515) {
    win.w = w2 - 2;
    win.h = h2 - 2;
  } else {
    win.w = 512;
    win.h = 512;
  }
  win.x = (w2 - win.w) / 2;
  win.y = (h2 - win.h) / 2;
  const double value = method == 1 ? correlation_score(dec, w2, dmask, win, p)
                                   : gradient_score(dec, w2, dmask, win);
  *score = (float)value;
  return ZRK_OK;
}

}  // namespace

int32_t zrkprepro_focus_score(const void* in, uint64_t in_size, void* out, uint64_t out_size,
                              ZRKPREPRO_HANDLE* h) {
  return focus_common(in, in_size, out, out_size, h, false);
}

int32_t zrkprepro_focus_score_masked(const void* in, uint64_t in_size, void* out,
                                     uint64_t out_size, ZRKPREPRO_HANDLE* h) {
  return focus_common(in, in_size, out, out_size, h, true);
}

}  // namespace zrkprepro
