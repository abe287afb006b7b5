// Similarity map of two grey planes, the separable Gaussian it filters with
// (the pre-processing leaf passes with 8- and 16-bit inputs and float output)
// and the three-plane grey conversion.
#include <string.h>

#include <algorithm>

#include "support/filter/zrk_conv1d.h"
#include "zrkcnn/tasks/inspect/zrkcnn_inspect.h"

namespace {

// Filters 8- and 16-bit planes with a separable Gaussian, builds a per-pixel similarity map out of
// five such blurs, and reduces three planes to one grey plane. A caller asks GaussMemSize for the
// scratch size and hands that block to a blur, which keeps its kernel and half-filtered plane
// there. SsimMap writes products of its inputs to 16-bit planes, blurs one plane after another
// through one shared scratch, then combines the means. Arguments are checked before any output
// pixel is written, and a refused call returns one of the codes below.
constexpr int32_t kErrNull = 0x10000014;
constexpr int32_t kErrValue = 0x10000019;
constexpr int32_t kErrSize = 0x1000001a;
constexpr int32_t kErrPitch = 0x1000001b;
constexpr int32_t kErrOverflow = 0x10000015;

// Rounds up to a multiple of 128: 20 gives 128, 128 stays 128 and 129 gives 256. GaussMemSize and
// gauss must round alike, or the plane would run past the reported size.
uint64_t r128(uint64_t v) { return (v + 127) & ~(uint64_t)127; }

int32_t check_gauss(const void* in, int32_t in_pitch, const void* out, int32_t out_pitch,
                    ZRK_SIZE size, int32_t taps, float sigma, const void* scratch) {
  if (!in || !out || !scratch) return kErrNull;
  if (size.width < 1 || size.height < 1) return kErrSize;
  // Pitches count elements, not bytes, for the 16-bit and float planes too.
  if (in_pitch < size.width || out_pitch < size.width) return kErrPitch;
  // The negated comparison also refuses a NaN sigma. The window must fit both sides, so 5 taps on
  // a 4 x 8 plane are refused.
  if (taps < 1 || taps > size.width || taps > size.height || !(sigma > 0.0f)) return kErrValue;
  return 0;
}

// Kernel at the scratch start, row pass into the scratch plane, column pass
// into the float output.
template <typename In, typename RowPass>
int32_t gauss(const In* in, int32_t in_pitch, float* out, int32_t out_pitch, ZRK_SIZE size,
              int32_t taps, float sigma, void* scratch, RowPass rows) {
  int32_t s = check_gauss(in, in_pitch, out, out_pitch, size, taps, sigma, scratch);
  if (s != 0) return s;
  float* kernel = static_cast<float*>(scratch);
  if (zrkprepro_gauss_kernel_f32(kernel, taps, sigma) != 0) return kErrValue;
  // With 5 taps the kernel takes 20 bytes and the plane starts at byte 128. No scratch length is
  // passed in, so the caller must supply what GaussMemSize reports for this size and taps.
  float* plane = reinterpret_cast<float*>(static_cast<uint8_t*>(scratch) + r128((uint64_t)taps * 4));
  rows(in, in_pitch, plane, size.width, size, kernel, taps);
  zrkprepro_conv_cols_f32(plane, size.width, out, out_pitch, size, kernel, taps);
  return 0;
}

int32_t check_plane(const void* p, int32_t pitch, ZRK_SIZE size) {
  if (!p) return kErrNull;
  if (size.width < 1 || size.height < 1) return kErrSize;
  if (pitch < size.width) return kErrPitch;
  return 0;
}

}  // namespace

extern "C" {

// Does not compare taps with the sides, so success here does not mean a blur will accept the same
// arguments: 3 x 5 with 5 taps reports 256 bytes, yet the blur refuses it.
int32_t ZRKCNN_INSPECT_GaussMemSize(ZRK_SIZE size, int32_t taps, uint64_t* bytes) {
  if (!bytes) return kErrNull;
  if (size.width < 1 || size.height < 1 || taps < 1) return kErrValue;
  // w h 4 < 2^64 for 31-bit sides; the sum is what can overflow.
  const uint64_t plane = r128((uint64_t)size.width * (uint64_t)size.height * 4);
  const uint64_t kernel = r128((uint64_t)taps * 4);
  // Subtracting on the right keeps the test itself from wrapping, and the total stays within a
  // signed 64-bit value.
  if (plane > (uint64_t)INT64_MAX - kernel) return kErrOverflow;
  *bytes = plane + kernel;
  return 0;
}

int32_t ZRKCNN_INSPECT_GaussianBlur8u(const uint8_t* in, int32_t in_pitch, float* out,
                                      int32_t out_pitch, ZRK_SIZE size, int32_t taps, float sigma,
                                      void* scratch) {
  return gauss(in, in_pitch, out, out_pitch, size, taps, sigma, scratch, zrkprepro_conv_rows_u8_f32);
}

int32_t ZRKCNN_INSPECT_GaussianBlur16u(const uint16_t* in, int32_t in_pitch, float* out,
                                       int32_t out_pitch, ZRK_SIZE size, int32_t taps, float sigma,
                                       void* scratch) {
  return gauss(in, in_pitch, out, out_pitch, size, taps, sigma, scratch,
               zrkprepro_conv_rows_u16_f32);
}

int32_t ZRKCNN_INSPECT_SsimMap(const uint8_t* x, const uint8_t* y, float* map, const ZRK_SIZE* size,
                               const ZRKCNN_INSPECT_SSIM_WORK* work) {
  if (!x || !y || !map || !size || !work) return kErrNull;
  const ZRK_SIZE sz = *size;
  if (sz.width < 1 || sz.height < 1) return kErrSize;
  const ZRKCNN_INSPECT_SSIM_WORK& w = *work;
  if (!w.xx || !w.yy || !w.xy || !w.mu_x || !w.mu_y || !w.e_xx || !w.e_yy || !w.e_xy || !w.scratch)
    return kErrNull;
  const int32_t taps = ZRKCNN_INSPECT_SSIM_TAPS;
  const float sigma = ZRKCNN_INSPECT_SSIM_SIGMA;
  // The filters refuse a window wider than the plane before any pixel is written.
  int32_t s = check_gauss(x, sz.width, map, sz.width, sz, taps, sigma, w.scratch);
  if (s != 0) return s;
  const size_t n = (size_t)sz.width * (size_t)sz.height;
  for (size_t i = 0; i < n; ++i) {
    // 255 x 255 is 65025, which fits 16 bits, so the casts lose nothing.
    w.xx[i] = (uint16_t)(x[i] * x[i]);
    w.yy[i] = (uint16_t)(y[i] * y[i]);
    w.xy[i] = (uint16_t)(x[i] * y[i]);
  }
  const int32_t p = sz.width;
  // Each blur rewrites the whole scratch, kernel included, so they must run one at a time. The
  // first failure ends the chain.
  if ((s = ZRKCNN_INSPECT_GaussianBlur8u(x, p, w.mu_x, p, sz, taps, sigma, w.scratch)) != 0 ||
      (s = ZRKCNN_INSPECT_GaussianBlur8u(y, p, w.mu_y, p, sz, taps, sigma, w.scratch)) != 0 ||
      (s = ZRKCNN_INSPECT_GaussianBlur16u(w.xx, p, w.e_xx, p, sz, taps, sigma, w.scratch)) != 0 ||
      (s = ZRKCNN_INSPECT_GaussianBlur16u(w.yy, p, w.e_yy, p, sz, taps, sigma, w.scratch)) != 0 ||
      (s = ZRKCNN_INSPECT_GaussianBlur16u(w.xy, p, w.e_xy, p, sz, taps, sigma, w.scratch)) != 0) {
    return s;
  }
  const float c1 = ZRKCNN_INSPECT_SSIM_C1, c2 = ZRKCNN_INSPECT_SSIM_C2;
  for (size_t i = 0; i < n; ++i) {
    const float mx = w.mu_x[i], my = w.mu_y[i];
    const float vx = w.e_xx[i] - mx * mx;
    const float vy = w.e_yy[i] - my * my;
    const float cov = w.e_xy[i] - mx * my;
    float v = ((2.0f * cov + c2) * (2.0f * mx * my + c1)) / ((vx + vy + c2) * (mx * mx + my * my + c1));
    // Opposed textures give a negative covariance and can push v below 0. The negated test below
    // also turns a NaN into 1.
    if (v < 0.0f) v = 0.0f;
    if (!(v < 1.0f)) v = 1.0f;
    map[i] = v;
  }
  return 0;
}

int32_t ZRKCNN_INSPECT_ConvertPlanes(const ZRK_PLANES3* planes, int32_t pitch, uint8_t* out,
                                     int32_t out_pitch, ZRK_SIZE size, int32_t mode) {
  if (!planes) return kErrNull;
  int32_t s = 0;
  for (int32_t k = 0; k < 3 && s == 0; ++k) s = check_plane(planes->plane[k], pitch, size);
  if (s == 0) s = check_plane(out, out_pitch, size);
  if (s != 0) return s;
  // This range check lets the default branch of the switch stand for GREY_MIN alone.
  if (mode < ZRKCNN_INSPECT_GREY_WEIGHTED || mode > ZRKCNN_INSPECT_GREY_MIN) return kErrValue;
  const uint8_t* p0 = static_cast<const uint8_t*>(planes->plane[0]);
  const uint8_t* p1 = static_cast<const uint8_t*>(planes->plane[1]);
  const uint8_t* p2 = static_cast<const uint8_t*>(planes->plane[2]);
  for (int32_t r = 0; r < size.height; ++r) {
    const size_t at = (size_t)r * (size_t)pitch;
    uint8_t* o = out + (size_t)r * (size_t)out_pitch;
    for (int32_t c = 0; c < size.width; ++c) {
      const uint8_t a = p0[at + c], b = p1[at + c], d = p2[at + c];
      switch (mode) {
        case ZRKCNN_INSPECT_GREY_WEIGHTED:
          o[c] = (uint8_t)(int32_t)(0.299f * a + 0.587f * b + 0.114f * d);
          break;
        case ZRKCNN_INSPECT_GREY_MEAN:
          // The sum is formed in int, so 765 does not wrap. The cast truncates: 765 x 0.3333 is
          // 254.97 and gives 254.
          o[c] = (uint8_t)(int32_t)((float)(a + b + d) * 0.3333f);
          break;
        case ZRKCNN_INSPECT_GREY_MAX:
          o[c] = std::max(a, std::max(b, d));
          break;
        default:
          o[c] = std::min(a, std::min(b, d));
      }
    }
  }
  return 0;
}

}  // extern "C"
