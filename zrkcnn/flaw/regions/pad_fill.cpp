// The three border fillings (reflect-101, symmetric with zero fallback, zero)
// for one plane and for three planes one after another.
#include <cstring>

#include "zrkcnn/flaw/regions/flaw_regions.h"
#include "support/plane/plane_pad.h"

namespace {

// Writes an image plane into a larger one and fills the frame around it by mirroring or with
// zeros. The exported functions bind a filler and a plane count to one shared runner, which
// bundles the sizes, refuses unusable arguments and calls the filler once per plane. Fillers
// therefore rely on a positive image size and non-negative pads, and treat source and destination
// as packed rows. Source and destination must not overlap, since rows are moved with memcpy.
struct Pads {
  int32_t h, w, top, bottom, left, right;
  // Widened to 64 bits before adding or multiplying, so large planes do not overflow the offsets.
  int64_t out_w() const { return int64_t(left) + w + right; }
  int64_t out_h() const { return int64_t(top) + h + bottom; }
  int64_t out_size() const { return out_w() * out_h(); }
  int64_t in_size() const { return int64_t(w) * h; }
  bool valid() const { return h > 0 && w > 0 && top >= 0 && bottom >= 0 && left >= 0 && right >= 0; }
};

void zero_pad(const Pads& p, const uint8_t* src, uint8_t* dst) {
  // The copy helper takes 32-bit sizes, so the padded width and height must each fit in one.
  const int32_t ow = int32_t(p.out_w()), oh = int32_t(p.out_h());
  zrkutil_pad_copy_u8(src, p.w, ZRK_SIZE{p.w, p.h}, dst, ow, ZRK_SIZE{ow, oh}, p.top, p.left, 0);
}

// Pads wider than the image would read outside it; the caller keeps them
// smaller, here they are clipped to what the image can mirror.
void reflect101(const Pads& p, const uint8_t* src, uint8_t* dst) {
  // Clearing first gives a defined value to border pixels that have no mirror partner, such as the
  // whole side border of an image one pixel wide.
  std::memset(dst, 0, size_t(p.out_size()));
  const int64_t ow = p.out_w();
  for (int32_t r = 0; r < p.h; ++r) {
    const uint8_t* s = src + int64_t(r) * p.w;
    uint8_t* d = dst + (p.top + int64_t(r)) * ow;
    std::memcpy(d + p.left, s, size_t(p.w));
    // The edge pixel is not repeated: a b c with two columns on each side becomes c b a b c b a.
    // The test drops positions whose partner would lie beyond the row.
    for (int32_t x = 0; x < p.left; ++x)
      if (p.left - x < p.w) d[x] = s[p.left - x];
    for (int32_t k = 0; k < p.right; ++k)
      if (p.w - 2 - k >= 0) d[p.left + p.w + k] = s[p.w - 2 - k];
  }
  // Copies full padded rows from `dst`, so the side columns must be done by now; this is what
  // fills the corners. With top = 2, row 0 comes from row 4, which is image row 2.
  for (int32_t i = 0; i < p.top; ++i) {
    const int64_t from = 2 * int64_t(p.top) - i;
    if (from < p.top + int64_t(p.h)) std::memcpy(dst + i * ow, dst + from * ow, size_t(ow));
  }
  for (int32_t k = 0; k < p.bottom; ++k) {
    // Starts at the last image row but one, again leaving out the edge itself, and stops once the
    // source would rise above the image.
    const int64_t from = int64_t(p.top) + p.h - 2 - k;
    if (from >= p.top) std::memcpy(dst + (p.top + int64_t(p.h) + k) * ow, dst + from * ow, size_t(ow));
  }
}

void symmetric(const Pads& p, const uint8_t* src, uint8_t* dst) {
  // One side larger than the image switches the entire plane to zero padding, not just that side.
  // A pad equal to the image size still mirrors completely.
  if (p.h < p.top || p.h < p.bottom || p.w < p.left || p.w < p.right) {
    zero_pad(p, src, dst);
    return;
  }
  const int64_t ow = p.out_w();
  // The edge is repeated here: image row 0 goes directly above itself, row 1 one further up. Only
  // the middle columns are written at this point.
  for (int32_t r = 0; r < p.top; ++r)
    std::memcpy(dst + (p.top - 1 - int64_t(r)) * ow + p.left, src + int64_t(r) * p.w, size_t(p.w));
  for (int32_t r = 0; r < p.h; ++r)
    std::memcpy(dst + (p.top + int64_t(r)) * ow + p.left, src + int64_t(r) * p.w, size_t(p.w));
  for (int32_t k = 0; k < p.bottom; ++k)
    std::memcpy(dst + (p.top + int64_t(p.h) + k) * ow + p.left,
                src + (int64_t(p.h) - 1 - k) * p.w, size_t(p.w));
  // Runs over the padded rows as well, so the corners mirror what the loops above wrote. A row a b
  // c with two columns per side becomes b a a b c c b. Together the loops write every destination
  // byte, which is why no clearing is needed.
  for (int64_t y = 0; y < p.out_h(); ++y) {
    uint8_t* d = dst + y * ow;
    for (int32_t x = 0; x < p.left; ++x) d[x] = d[2 * p.left - 1 - x];
    for (int32_t k = 0; k < p.right; ++k) d[p.left + p.w + k] = d[p.left + p.w - 1 - k];
  }
}

// The filler is a template argument, so each exported function gets its own instance. Null
// pointers or invalid sizes return silently with `dst` unchanged, and the callers get no error.
template <void (*Fill)(const Pads&, const uint8_t*, uint8_t*)>
void run(int32_t planes, int32_t h, int32_t w, int32_t top, int32_t bottom, int32_t left,
         int32_t right, const uint8_t* src, uint8_t* dst) {
  const Pads p{h, w, top, bottom, left, right};
  if (src == nullptr || dst == nullptr || !p.valid()) return;
  // Planes follow each other without gaps: plane k starts at k image sizes in the source and k
  // padded sizes in the destination.
  for (int32_t k = 0; k < planes; ++k) Fill(p, src + k * p.in_size(), dst + k * p.out_size());
}

}  // namespace

extern "C" {

void ZRKCNN_FLAW_PadReflect101(int32_t h, int32_t w, int32_t top, int32_t bottom, int32_t left,
                               int32_t right, const uint8_t* src, uint8_t* dst) {
  run<reflect101>(1, h, w, top, bottom, left, right, src, dst);
}
void ZRKCNN_FLAW_PadReflect101Planar(int32_t h, int32_t w, int32_t top, int32_t bottom,
                                     int32_t left, int32_t right, const uint8_t* src,
                                     uint8_t* dst) {
  run<reflect101>(3, h, w, top, bottom, left, right, src, dst);
}
void ZRKCNN_FLAW_PadSymmetric(int32_t h, int32_t w, int32_t top, int32_t bottom, int32_t left,
                              int32_t right, const uint8_t* src, uint8_t* dst) {
  run<symmetric>(1, h, w, top, bottom, left, right, src, dst);
}
void ZRKCNN_FLAW_PadSymmetricPlanar(int32_t h, int32_t w, int32_t top, int32_t bottom,
                                    int32_t left, int32_t right, const uint8_t* src,
                                    uint8_t* dst) {
  run<symmetric>(3, h, w, top, bottom, left, right, src, dst);
}
void ZRKCNN_FLAW_PadZero(int32_t h, int32_t w, int32_t top, int32_t bottom, int32_t left,
                         int32_t right, const uint8_t* src, uint8_t* dst) {
  run<zero_pad>(1, h, w, top, bottom, left, right, src, dst);
}
void ZRKCNN_FLAW_PadZeroPlanar(int32_t h, int32_t w, int32_t top, int32_t bottom, int32_t left,
                               int32_t right, const uint8_t* src, uint8_t* dst) {
  run<zero_pad>(3, h, w, top, bottom, left, right, src, dst);
}

}  // extern "C"
