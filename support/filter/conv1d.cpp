// Gaussian kernel, and the 1-D pass entries choosing their road.
#include <math.h>

#include "support/cpu/zrk_cpu.h"
#include "support/cpu/zrk_cpu_choice.h"
#include "support/filter/conv1d_levels.h"
#include "support/filter/zrk_conv1d.h"
#include "support/zrk_status.h"

namespace {

// The passes' road, chosen once from the levels (the leaf filters share it).
zrkutil::CpuChoice g_road;

}  // namespace

extern "C" {

// Tests the wider road first: it needs an AVX level of exactly 2, so a CPU with AVX but not AVX2
// goes on to the SSE question. That one needs level 6, and a lower answer ends on the portable
// road.
int zrk_conv1d_road(void) {
  return (int)g_road.get([] {
    int32_t avx = 0, sse = 0;
    zrkutil_avx_level(&avx);
    if (avx == 2) return 2u;
    zrkutil_sse_level(&sse);
    return sse == 6 ? 1u : 0u;
  });
}

// Weights are exp(-d * d / (2 * sigma * sigma)) for the distance d from the kernel's middle, then
// scaled by their sum. With 3 taps and sigma 1 the raw values 0.607, 1, 0.607 add up to 2.213 and
// become 0.274, 0.452, 0.274.
int32_t zrkprepro_gauss_kernel_f32(float* kernel, int32_t taps, float sigma) {
  // A zero sigma would make the centre tap 0 / 0.
  if (!kernel || taps < 1 || !(sigma > 0.0f) || !isfinite(sigma)) return ZRK_ERR_PARAM;
  // The middle may fall between two taps: 4 taps give 1.5, hence distances 1.5, 0.5, 0.5, 1.5.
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
  // Scaled in a second loop because the sum is known only after the last tap. Taps adding up to 1
  // keep the level of a flat area.
  for (int32_t i = 0; i < taps; ++i) kernel[i] = kernel[i] / s;
  return ZRK_OK;
}

// Defines one public pass that forwards to the variant of the current road. Empty sizes and
// kernels return first, as the variants don't test for them.
#define ZRK_CONV1D_PASS(name, In, Out)                                                        \
  void zrkprepro_conv_##name(const In* src, int32_t src_pitch, Out* dst, int32_t dst_pitch,   \
                             ZRK_SIZE size, const float* kernel, int32_t taps) {              \
    if (taps < 1 || size.width < 1 || size.height < 1) return;                                \
    switch (zrk_conv1d_road()) {                                                              \
      case 2:                                                                                 \
        zrk_conv1d_##name##_avx2(src, src_pitch, dst, dst_pitch, size.width, size.height,     \
                                 kernel, taps);                                               \
        break;                                                                                \
      case 1:                                                                                 \
        zrk_conv1d_##name##_sse(src, src_pitch, dst, dst_pitch, size.width, size.height,      \
                                kernel, taps);                                                \
        break;                                                                                \
      default:                                                                                \
        zrk_conv1d_##name##_c(src, src_pitch, dst, dst_pitch, size.width, size.height, kernel, \
                              taps);                                                          \
    }                                                                                         \
  }

// The name picks the variants by token pasting, so it must match a pass declared in
// conv1d_levels.h.
ZRK_CONV1D_PASS(rows_u8_f32, uint8_t, float)
ZRK_CONV1D_PASS(rows_u16_f32, uint16_t, float)
ZRK_CONV1D_PASS(cols_f32_u8, float, uint8_t)
ZRK_CONV1D_PASS(rows_f32, float, float)
ZRK_CONV1D_PASS(cols_f32, float, float)

}  // extern "C"
