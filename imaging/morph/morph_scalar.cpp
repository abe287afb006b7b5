// Scalar 3-tap passes of the scalar level's iterated 3x3 square morphology.
#include <string.h>

#include "imaging/morph/zrk_morph.h"

namespace {

inline uint8_t mx(uint8_t a, uint8_t b) { return a > b ? a : b; }
inline uint8_t mn(uint8_t a, uint8_t b) { return a < b ? a : b; }

// Each output is F over a pixel and its upper and lower neighbours: with mx, a column 1, 5, 2, 0
// becomes 5, 5, 5, 2. dst must not overlap src, since row y + 1 still reads source row y after
// output row y is written. A null pointer or empty size returns without writing.
template <uint8_t (*F)(uint8_t, uint8_t)>
void vert3(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp, ZRK_SIZE size) {
  const int32_t w = size.width, h = size.height;
  if (!src || !dst || w <= 0 || h <= 0) return;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* c = src + (ptrdiff_t)y * sp;
    const uint8_t* a = y > 0 ? c - sp : c;  // a missing neighbour repeats the centre
    // With h == 1 both a and b fall back to c, so the row is copied.
    const uint8_t* b = y < h - 1 ? c + sp : c;
    uint8_t* o = dst + (ptrdiff_t)y * dp;
    for (int32_t x = 0; x < w; ++x) o[x] = F(F(a[x], c[x]), b[x]);
  }
}

template <uint8_t (*F)(uint8_t, uint8_t)>
void horiz3(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp, ZRK_SIZE size) {
  const int32_t w = size.width, h = size.height;
  if (!src || !dst || w <= 0 || h <= 0) return;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* s = src + (ptrdiff_t)y * sp;
    uint8_t* o = dst + (ptrdiff_t)y * dp;
    // The border lines below read s[1] and s[w - 2], which need two columns, so a single column is
    // copied.
    if (w == 1) {
      o[0] = s[0];
      continue;
    }
    o[0] = F(s[0], s[1]);
    // Empty for w == 2, where both border lines give F(s[0], s[1]). s[x - 1] is read after o[x -
    // 1] is written, which rules out filtering in place.
    for (int32_t x = 1; x < w - 1; ++x) o[x] = F(F(s[x - 1], s[x]), s[x + 1]);
    o[w - 1] = F(s[w - 2], s[w - 1]);
  }
}

}  // namespace

extern "C" void zrkprepro_dilate_v3(const uint8_t* src, int32_t src_pitch, uint8_t* dst,
                                    int32_t dst_pitch, ZRK_SIZE size) {
  vert3<mx>(src, src_pitch, dst, dst_pitch, size);
}

extern "C" void zrkprepro_min_filter_3_vert(const uint8_t* src, int32_t src_pitch, uint8_t* dst,
                                            int32_t dst_pitch, ZRK_SIZE size) {
  vert3<mn>(src, src_pitch, dst, dst_pitch, size);
}

extern "C" void zrkprepro_dilate_h3(const uint8_t* src, int32_t src_pitch, uint8_t* dst,
                                    int32_t dst_pitch, ZRK_SIZE size) {
  horiz3<mx>(src, src_pitch, dst, dst_pitch, size);
}

extern "C" void zrkprepro_min3_rows(const uint8_t* src, int32_t src_pitch, uint8_t* dst,
                                    int32_t dst_pitch, ZRK_SIZE size) {
  horiz3<mn>(src, src_pitch, dst, dst_pitch, size);
}
