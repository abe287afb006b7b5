// 256-bit per-channel add (built with -mavx).
#include "support/simd/simd_avx.h"
#include "zrkcnn/cpu/vecmath_body.h"
#include "zrkcnn/cpu/zrkcnn_vecmath.h"

// Adds one value per channel to planar data in 256-bit steps; callers must first confirm the
// processor supports AVX.
extern "C" void zrkcnn_vec_add_channel_avx(float* data, const float* values, int32_t h, int32_t w,
                                           int32_t channels) {
  zrkcnn_vecmath::add_channel<zrk_simd::F32x8>(data, values, h, w, channels);
}
