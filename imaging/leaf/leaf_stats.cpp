// Plane statistics: float mean, double mean, mean with standard deviation.
#include <math.h>

#include "imaging/leaf/zrkprepro_leaf_point.h"

namespace {

// Pixel count in 64 bits: w h can pass 2^31 on large planes.
inline int64_t pixel_count(ZRK_SIZE s) {
  return (s.width < 1 || s.height < 1) ? 0 : (int64_t)s.width * (int64_t)s.height;
}

// Exact sums of the pixels and of their squares. Integer sums equal the
// pixel-by-pixel double sums for every plane that fits in memory (both stay
// below 2^53), so the results are those of double accumulation.
void sums(const uint8_t* src, int32_t pitch, ZRK_SIZE size, uint64_t* s1, uint64_t* s2) {
  uint64_t a = 0, q = 0;
  for (int32_t y = 0; y < size.height; ++y) {
    const uint8_t* r = src + (ptrdiff_t)y * pitch;
    uint32_t ra = 0, rq = 0;  // per row: at most 2^31 * 65025 would not fit, so flush
    for (int32_t x = 0; x < size.width; ++x) {
      const uint32_t p = r[x];
      ra += p;
      rq += p * p;
      if ((x & 0xFFF) == 0xFFF) {  // 4096 * 65025 < 2^32
        a += ra;
        q += rq;
        ra = rq = 0;
      }
    }
    a += ra;
    q += rq;
  }
  *s1 = a;
  *s2 = q;
}

}  // namespace

extern "C" {

// Single-precision running sum, one pixel at a time: the contrast operation
// uses this value as it comes out, rounding included.
void zrkprepro_mean_u8_f32(const uint8_t* src, int32_t pitch, ZRK_SIZE size, float* mean) {
  const int64_t n = pixel_count(size);
  if (n == 0) {
    *mean = 0.0f;
    return;
  }
  float acc = 0.0f;
  for (int32_t y = 0; y < size.height; ++y) {
    const uint8_t* r = src + (ptrdiff_t)y * pitch;
    for (int32_t x = 0; x < size.width; ++x) acc += (float)r[x];
  }
  *mean = acc / (float)n;
}

void zrkprepro_mean_u8(const uint8_t* src, int32_t pitch, ZRK_SIZE size, double* mean) {
  const int64_t n = pixel_count(size);
  if (n == 0) {
    *mean = 0.0;
    return;
  }
  uint64_t s1, s2;
  sums(src, pitch, size, &s1, &s2);
  *mean = (double)s1 / (double)n;
}

void zrkprepro_mean_stddev(const uint8_t* src, int32_t pitch, ZRK_SIZE size, float* mean,
                           float* stddev) {
  const int64_t n = pixel_count(size);
  if (n == 0) {
    *mean = 0.0f;
    *stddev = 0.0f;
    return;
  }
  uint64_t s1, s2;
  sums(src, pitch, size, &s1, &s2);
  const double S = (double)s1, Q = (double)s2;
  const double inv = 1.0 / (double)n;
  const double m = inv * S;
  double var = (Q - m * S) * inv;
  // mean * S can land a rounding step above Q on a flat plane; a negative
  // variance would give a NaN deviation.
  if (!(var > 0.0)) var = 0.0;
  *mean = (float)m;
  *stddev = (float)sqrt(var);
}

}  // extern "C"
