// The separable 8-bit Gaussian on the support library's correlation passes.
#include <math.h>

#include "imaging/leaf/zrkprepro_leaf_filter.h"
#include "support/filter/zrk_conv1d.h"
#include "support/zrk_status.h"

namespace {
// Rounds up to a multiple of 128: 20 gives 128, and 128 stays 128.
uint64_t r128(uint64_t x) { return (x + 127u) & ~(uint64_t)127u; }
}  // namespace

extern "C" {

// Counts one float per pixel and one per tap, each block rounded on its own. For 100 x 10 pixels
// and 5 taps that is 4096 + 128 = 4224 bytes. Negative sizes count as 0.
void zrkprepro_gauss_f32_mem_size(ZRK_SIZE size, int32_t taps, uint64_t* bytes) {
  if (!bytes) return;
  const uint64_t w = size.width > 0 ? (uint64_t)size.width : 0;
  const uint64_t h = size.height > 0 ? (uint64_t)size.height : 0;
  const uint64_t n = taps > 0 ? (uint64_t)taps : 0;
  // Both factors are below 2^31, so w h 4 fits 64 bits.
  *bytes = r128(w * h * 4u) + r128(n * 4u);
}

int32_t zrkprepro_gauss_f32(const uint8_t* src, int32_t src_pitch, uint8_t* dst,
                            int32_t dst_pitch, ZRK_SIZE size, int32_t taps, float sigma,
                            void* scratch) {
  if (!scratch || size.width < 1 || size.height < 1 || taps > size.width || taps > size.height)
    return ZRK_ERR_PARAM;
  float* kernel = static_cast<float*>(scratch);
  const int32_t st = zrkprepro_gauss_kernel_f32(kernel, taps, sigma);
  if (st != ZRK_OK) return st;
  // The plane starts behind the rounded kernel block, by the same rounding as in the size
  // function; the two must change together.
  float* plane = reinterpret_cast<float*>(static_cast<uint8_t*>(scratch) + r128((uint64_t)taps * 4u));
  // The row pass fills a plane without row padding, hence the pitch of size.width, and the column
  // pass reads only that plane.
  zrkprepro_conv_rows_u8_f32(src, src_pitch, plane, size.width, size, kernel, taps);
  zrkprepro_conv_cols_f32_u8(plane, size.width, dst, dst_pitch, size, kernel, taps);
  return ZRK_OK;
}

}  // extern "C"
