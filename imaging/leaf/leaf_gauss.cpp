// Gaussian kernel, the 1-D pass entries and the separable 8-bit Gaussian.
#include <math.h>

#include "imaging/leaf/leaf_filter_simd.h"
#include "support/zrk_status.h"

namespace {
uint64_t r128(uint64_t x) { return (x + 127u) & ~(uint64_t)127u; }
}  // namespace

extern "C" {

void zrkprepro_gauss_f32_mem_size(ZRK_SIZE size, int32_t taps, uint64_t* bytes) {
  if (!bytes) return;
  const uint64_t w = size.width > 0 ? (uint64_t)size.width : 0;
  const uint64_t h = size.height > 0 ? (uint64_t)size.height : 0;
  const uint64_t n = taps > 0 ? (uint64_t)taps : 0;
  // Both factors are below 2^31, so w h 4 fits 64 bits.
  *bytes = r128(w * h * 4u) + r128(n * 4u);
}

int32_t zrkprepro_gauss_kernel_f32(float* kernel, int32_t taps, float sigma) {
  // A zero sigma would make the centre tap 0 / 0.
  if (!kernel || taps < 1 || !(sigma > 0.0f) || !isfinite(sigma)) return ZRK_ERR_PARAM;
  const float c = (float)(taps - 1) * 0.5f;
  const float q = (sigma * -2.0f) * sigma;
  if (!(q < 0.0f)) return ZRK_ERR_PARAM;  // sigma so small that its square is 0
  float s = 0.0f;
  for (int32_t i = 0; i < taps; ++i) {
    float d = (float)i - c;
    if (d < 0.0f) d = -d;
    kernel[i] = expf(d * d / q);
    s = s + kernel[i];
  }
  for (int32_t i = 0; i < taps; ++i) kernel[i] = kernel[i] / s;
  return ZRK_OK;
}

#define ZRK_LEAF_PASS(name, In, Out)                                                       \
  void zrkprepro_##name(const In* src, int32_t src_pitch, Out* dst, int32_t dst_pitch,    \
                        ZRK_SIZE size, const float* kernel, int32_t taps) {                \
    if (taps < 1 || size.width < 1 || size.height < 1) return;                              \
    switch (zrk_leaf_filter_road()) {                                                       \
      case 2:                                                                               \
        zrk_leaf_##name##_avx2(src, src_pitch, dst, dst_pitch, size.width, size.height,     \
                               kernel, taps);                                               \
        break;                                                                              \
      case 1:                                                                               \
        zrk_leaf_##name##_sse(src, src_pitch, dst, dst_pitch, size.width, size.height,      \
                              kernel, taps);                                                \
        break;                                                                              \
      default:                                                                              \
        zrk_leaf_##name##_c(src, src_pitch, dst, dst_pitch, size.width, size.height, kernel, \
                            taps);                                                          \
    }                                                                                       \
  }

ZRK_LEAF_PASS(conv_rows_u8_f32, uint8_t, float)
ZRK_LEAF_PASS(conv_rows_u16_f32, uint16_t, float)
ZRK_LEAF_PASS(conv_cols_f32_u8, float, uint8_t)
ZRK_LEAF_PASS(conv_rows_f32, float, float)
ZRK_LEAF_PASS(conv_cols_f32, float, float)

int32_t zrkprepro_gauss_f32(const uint8_t* src, int32_t src_pitch, uint8_t* dst,
                            int32_t dst_pitch, ZRK_SIZE size, int32_t taps, float sigma,
                            void* scratch) {
  if (!scratch || size.width < 1 || size.height < 1 || taps > size.width || taps > size.height)
    return ZRK_ERR_PARAM;
  float* kernel = static_cast<float*>(scratch);
  const int32_t st = zrkprepro_gauss_kernel_f32(kernel, taps, sigma);
  if (st != ZRK_OK) return st;
  float* plane = reinterpret_cast<float*>(static_cast<uint8_t*>(scratch) + r128((uint64_t)taps * 4u));
  zrkprepro_conv_rows_u8_f32(src, src_pitch, plane, size.width, size, kernel, taps);
  zrkprepro_conv_cols_f32_u8(plane, size.width, dst, dst_pitch, size, kernel, taps);
  return ZRK_OK;
}

}  // extern "C"
