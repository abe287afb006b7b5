// Edge detector: 3x3 Sobel derivatives in 16 bits, magnitude, non-maximum suppression
// interpolated along the gradient, double threshold (chosen from the
// magnitude histogram when both are 0), hysteresis, 0 / 255 output.
#include <math.h>

#include <algorithm>

#include "imaging/leaf/zrkprepro_leaf_filter.h"
#include "imaging/leaf/zrkprepro_leaf_point.h"
#include "imaging/prepro/prepro_op_filter.h"
#include "support/plane/zrk_plane.h"

namespace zrkprepro {

namespace {

inline uint64_t r128(uint64_t v) {
  return v > UINT64_MAX - 127 ? UINT64_MAX : (v + 127) & ~(uint64_t)127;
}
inline uint64_t mul_sat(uint64_t a, uint64_t b) {
  uint64_t r;
  return __builtin_mul_overflow(a, b, &r) ? UINT64_MAX : r;
}
inline uint64_t add_sat(uint64_t a, uint64_t b) {
  uint64_t r;
  return __builtin_add_overflow(a, b, &r) ? UINT64_MAX : r;
}

template <typename T>
void zero_frame(T* dst, int32_t pitch, ZRK_SIZE size) {
  const int32_t w = size.width, h = size.height;
  for (int32_t x = 0; x < w; ++x) {
    dst[x] = 0;
    dst[(ptrdiff_t)(h - 1) * pitch + x] = 0;
  }
  for (int32_t y = 0; y < h; ++y) {
    dst[(ptrdiff_t)y * pitch] = 0;
    dst[(ptrdiff_t)y * pitch + w - 1] = 0;
  }
}

template <typename S, typename D, bool kX>
void sobel(const S* src, int32_t src_pitch, D* dst, int32_t dst_pitch, ZRK_SIZE size) {
  const int32_t w = size.width, h = size.height;
  if (w < 1 || h < 1) return;
  zero_frame(dst, dst_pitch, size);
  if (h < 3 || w < 3) return;
  for (int32_t y = 1; y < h - 1; ++y) {
    const S* u = src + (ptrdiff_t)(y - 1) * src_pitch;
    const S* r = u + src_pitch;
    const S* d = r + src_pitch;
    D* o = dst + (ptrdiff_t)y * dst_pitch;
    for (int32_t x = 1; x < w - 1; ++x) {
      if (kX)
        o[x] = (D)((D)2 * (D)r[x + 1] + (D)u[x + 1] + (D)d[x + 1] - (D)u[x - 1] -
                   (D)2 * (D)r[x - 1] - (D)d[x - 1]);
      else
        o[x] = (D)((D)2 * (D)d[x] + (D)d[x - 1] + (D)d[x + 1] - (D)u[x - 1] - (D)2 * (D)u[x] -
                   (D)u[x + 1]);
    }
  }
}

}  // namespace

void zrkprepro_sobel_x_s16(const uint8_t* src, int32_t src_pitch, int16_t* dst,
                           int32_t dst_pitch, ZRK_SIZE size) {
  sobel<uint8_t, int16_t, true>(src, src_pitch, dst, dst_pitch, size);
}
void zrkprepro_sobel_y_s16(const uint8_t* src, int32_t src_pitch, int16_t* dst,
                           int32_t dst_pitch, ZRK_SIZE size) {
  sobel<uint8_t, int16_t, false>(src, src_pitch, dst, dst_pitch, size);
}

uint64_t zrkprepro_canny_scratch_size(ZRK_SIZE size) {
  const uint64_t wh = mul_sat((uint64_t)std::max(size.width, 0), (uint64_t)std::max(size.height, 0));
  return add_sat(add_sat(r128(mul_sat(2, wh)), 256), r128(mul_sat(4, wh)));
}

uint64_t canny_filter_scratch_size(ZRK_SIZE size) {
  return add_sat(mul_sat(2, zrkprepro_plane16_scratch_size(size)),
                 zrkprepro_canny_scratch_size(size));
}

int32_t zrkprepro_canny_nms(const int16_t* gx, int32_t gx_pitch, const int16_t* gy,
                            int32_t gy_pitch, const uint16_t* mag, int32_t* labels,
                            ZRK_SIZE size, int32_t high, int32_t low) {
  const int32_t w = size.width, h = size.height;
  zero_frame(labels, w, size);
  int32_t weak = 0;
  for (int32_t y = 1; y < h - 1; ++y) {
    const int16_t* rx = gx + (ptrdiff_t)y * gx_pitch;
    const int16_t* ry = gy + (ptrdiff_t)y * gy_pitch;
    const uint16_t* m = mag + (ptrdiff_t)y * w;
    int32_t* lab = labels + (ptrdiff_t)y * w;
    for (int32_t x = 1; x < w - 1; ++x) {
      const int32_t a = rx[x], b = ry[x];
      const uint16_t* c = m + x;
      auto M = [&](int32_t dx, int32_t dy) { return (float)c[(ptrdiff_t)dy * w + dx]; };
      // Forward and backward neighbours: (ax, ay) and (bx, by) along the
      // main axis, (cx, cy) and (ex, ey) diagonally.
      int32_t f0x, f0y, f1x, f1y, b0x, b0y, b1x, b1y;
      float r;
      if (b <= 0 && a > -b) {
        r = fabsf((float)b / (float)a);
        f0x = 1, f0y = 0, f1x = 1, f1y = -1, b0x = -1, b0y = 0, b1x = -1, b1y = 1;
      } else if (b >= 0 && a < -b) {
        r = fabsf((float)b / (float)a);
        f0x = -1, f0y = 0, f1x = -1, f1y = 1, b0x = 1, b0y = 0, b1x = 1, b1y = -1;
      } else if (a > 0 && -b >= a) {
        r = fabsf((float)a / (float)b);
        f0x = 0, f0y = -1, f1x = 1, f1y = -1, b0x = 0, b0y = 1, b1x = -1, b1y = 1;
      } else if (a < 0 && a >= -b) {
        r = fabsf((float)a / (float)b);
        f0x = 0, f0y = 1, f1x = -1, f1y = 1, b0x = 0, b0y = -1, b1x = 1, b1y = -1;
      } else if (a <= 0 && a > b) {
        r = fabsf((float)a / (float)b);
        f0x = 0, f0y = -1, f1x = -1, f1y = -1, b0x = 0, b0y = 1, b1x = 1, b1y = 1;
      } else if (a >= 0 && a < b) {
        r = fabsf((float)a / (float)b);
        f0x = 0, f0y = 1, f1x = 1, f1y = 1, b0x = 0, b0y = -1, b1x = -1, b1y = -1;
      } else if (b < 0 && a <= b) {
        r = fabsf((float)b / (float)a);
        f0x = -1, f0y = 0, f1x = -1, f1y = -1, b0x = 1, b0y = 0, b1x = 1, b1y = 1;
      } else if (b > 0 && a >= b) {
        r = fabsf((float)b / (float)a);
        f0x = 1, f0y = 0, f1x = 1, f1y = 1, b0x = -1, b0y = 0, b1x = -1, b1y = -1;
      } else {
        lab[x] = 0;  // no gradient
        continue;
      }
      const float F = (1.0f - r) * M(f0x, f0y) + r * M(f1x, f1y);
      const float B = (1.0f - r) * M(b0x, b0y) + r * M(b1x, b1y);
      const float v = (float)c[0];
      int32_t label = 0;
      if (v >= F && v > B) {
        if (c[0] >= high) {
          label = 2;
        } else if (c[0] >= low) {
          label = 1;
          ++weak;
        }
      }
      lab[x] = label;
    }
  }
  return weak;
}

void zrkprepro_canny_track(const int16_t* gx, int32_t gx_pitch, const int16_t* gy,
                           int32_t gy_pitch, uint8_t* dst, int32_t dst_pitch,
                           const uint16_t* magnitude, ZRK_SIZE size, int32_t low, int32_t high,
                           int32_t* labels) {
  const int32_t weak =
      zrkprepro_canny_nms(gx, gx_pitch, gy, gy_pitch, magnitude, labels, size, high, low);
  zrkprepro_edge_hysteresis(labels, size, weak);
  zrkprepro_threshold_i32(labels, size.width, 1, dst, dst_pitch, size);
}

void zrkprepro_canny_from_gradients(const int16_t* gx, int32_t gx_pitch, const int16_t* gy,
                                    int32_t gy_pitch, uint8_t* dst, int32_t dst_pitch,
                                    ZRK_SIZE size, int32_t low, int32_t high, void* core) {
  const uint64_t plane16 = zrkprepro_plane16_scratch_size(size);
  uint8_t* base = static_cast<uint8_t*>(core);
  uint32_t* counts = reinterpret_cast<uint32_t*>(base);
  uint16_t* mag = reinterpret_cast<uint16_t*>(base + 256);
  int32_t* labels = reinterpret_cast<int32_t*>(base + 256 + plane16);
  zrkprepro_grad_to_u16(gx, gx_pitch, gy, gy_pitch, mag, size);
  if (low == 0 && high == 0) {
    uint16_t lo = 0, hi = 0;
    zrkprepro_edge_auto_thresholds(mag, size, 0.7f, 0.4f, &lo, &hi, counts);
    low = lo;
    high = hi;
  }
  if (low == high) {
    zrkutil_set_u8(0, dst, dst_pitch, size);
    return;
  }
  zrkprepro_canny_track(gx, gx_pitch, gy, gy_pitch, dst, dst_pitch, mag, size, low, high, labels);
}

void zrkprepro_canny(const uint8_t* src, int32_t src_pitch, uint8_t* dst, int32_t dst_pitch,
                     ZRK_SIZE size, int32_t high, int32_t low, void* scratch) {
  const int32_t w = size.width;
  const uint64_t plane16 = zrkprepro_plane16_scratch_size(size);
  uint8_t* base = static_cast<uint8_t*>(scratch);
  int16_t* gx = reinterpret_cast<int16_t*>(base);
  int16_t* gy = reinterpret_cast<int16_t*>(base + plane16);
  zrkprepro_sobel_y_s16(src, src_pitch, gy, w, size);
  zrkprepro_sobel_x_s16(src, src_pitch, gx, w, size);
  zrkprepro_canny_from_gradients(gx, w, gy, w, dst, dst_pitch, size, low, high, base + 2 * plane16);
}

}  // namespace zrkprepro
