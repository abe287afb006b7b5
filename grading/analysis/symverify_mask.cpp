// Threshold mask and the validated plane copy of procedure 2.
#include "grading/analysis/symverify_mask.h"

#include <stddef.h>

#include "support/image/zrk_image.h"
#include "support/plane/zrk_plane.h"

extern "C" {

// Builds a two-level mask from a grey plane, and separately copies a plane once both sides pass
// their checks. A pixel equal to the threshold goes to the dark side: value 100 at threshold 100
// gives 0 for polarity 1 and 255 for polarity 0.
void symverify_threshold_mask(const uint8_t* src, int32_t src_pitch, ZRK_SIZE size,
                              int32_t polarity, uint8_t threshold, uint8_t* dst) {
  const int32_t w = size.width;
  for (int32_t y = 0; y < size.height; ++y) {
    const uint8_t* s = src + (ptrdiff_t)y * src_pitch;
    // Mask rows are packed without padding, so dst needs width * height bytes.
    uint8_t* d = dst + (ptrdiff_t)y * (w > 0 ? w : 0);
    // Branch-free bodies so that the loops vectorise.
    if (polarity > 0)
      for (int32_t x = 0; x < w; ++x) d[x] = (uint8_t)(s[x] > threshold ? 255 : 0);
    else
      for (int32_t x = 0; x < w; ++x) d[x] = (uint8_t)(s[x] <= threshold ? 255 : 0);
  }
}

int32_t symverify_check_two_images(const uint8_t* src, int32_t src_pitch, uint8_t* dst,
                                   int32_t dst_pitch, ZRK_SIZE size) {
  if (int32_t st = zrkutil_check_plane_u8(src, src_pitch, size)) return st;
  if (int32_t st = zrkutil_check_plane_u8(dst, dst_pitch, size)) return st;
  zrkutil_copy_u8(src, src_pitch, dst, dst_pitch, size);
  return 0;
}

}  // extern "C"
