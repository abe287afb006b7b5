// Padded plane copies on the typed plane fill and copy operations.
#include "support/plane/plane_pad.h"

#include <stddef.h>

#include "support/plane/zrk_plane.h"

namespace {

// Checks the layout and runs the five bands: top margin, left margin, the
// copy, right margin, bottom margin. Pitches are in elements.
template <typename T, typename V, typename Fill, typename Copy>
void pad_copy(const T* src, int32_t src_pitch, ZRK_SIZE ss, T* dst, int32_t dst_pitch,
              ZRK_SIZE ds, int32_t top, int32_t left, V value, Fill fill, Copy copy) {
  // Runs before any write, as do the three checks after it, so a rejected call leaves the
  // destination as it was.
  if (src == nullptr || dst == nullptr) return;
  if (ss.width < 0 || ss.height < 0 || ds.width < 0 || ds.height < 0 || top < 0 || left < 0)
    return;
  // The sums are formed in 64 bits, since an offset near the 32-bit limit plus a width would
  // overflow. Passing this check is also what makes right and bottom below non-negative.
  if ((int64_t)left + ss.width > ds.width || (int64_t)top + ss.height > ds.height) return;
  // With the sizes known to be non-negative, this also rules out negative pitches, so rows run
  // forward and do not overlap one another.
  if (src_pitch < ss.width || dst_pitch < ds.width) return;

  auto at = [&](int32_t row, int32_t col) { return dst + (ptrdiff_t)row * dst_pitch + col; };
  // For a 6 x 4 source in a 10 x 8 destination with top 1 and left 3, right is 10 - 6 - 3 = 1 and
  // bottom is 8 - 4 - 1 = 3.
  const int32_t right = ds.width - ss.width - left;
  const int32_t bottom = ds.height - ss.height - top;
  // Top and bottom bands span the full width and own the corners; the side bands are only as tall
  // as the source. In the example that is 10 + 12 + 24 + 4 + 30 = 80 elements, each written once.
  // Top and left are filled before the source is read, so the source must not lie beneath them.
  if (top != 0) fill(value, at(0, 0), dst_pitch, ZRK_SIZE{ds.width, top});
  if (left != 0) fill(value, at(top, 0), dst_pitch, ZRK_SIZE{left, ss.height});
  // An empty source copies nothing, as the copy operations return on an empty size, and the bands
  // around it still fill the whole destination.
  copy(src, src_pitch, at(top, left), dst_pitch, ss);
  if (right != 0) fill(value, at(top, left + ss.width), dst_pitch, ZRK_SIZE{right, ss.height});
  if (bottom != 0) fill(value, at(top + ss.height, 0), dst_pitch, ZRK_SIZE{ds.width, bottom});
}

// Opaque elements as byte blocks, so the caller's alignment does not matter.
struct Block8 {
  // The struct's size makes the pointer arithmetic in pad_copy step by whole 8-byte elements.
  unsigned char b[8];
};
struct Block16 {
  unsigned char b[16];
};

}  // namespace

extern "C" {

void zrkutil_pad_copy_u8(const uint8_t* src, int32_t src_pitch, ZRK_SIZE src_size, uint8_t* dst,
                         int32_t dst_pitch, ZRK_SIZE dst_size, int32_t top, int32_t left,
                         int32_t fill) {
  pad_copy(src, src_pitch, src_size, dst, dst_pitch, dst_size, top, left, (uint8_t)(fill & 0xFF),
           zrkutil_set_u8, zrkutil_copy_u8);
}

void zrkutil_pad_copy_s16(const int16_t* src, int32_t src_pitch, ZRK_SIZE src_size, int16_t* dst,
                          int32_t dst_pitch, ZRK_SIZE dst_size, int32_t top, int32_t left,
                          int32_t fill) {
  // The cast keeps the low 16 bits rather than clamping: 70000 is written as 4464.
  pad_copy(src, src_pitch, src_size, dst, dst_pitch, dst_size, top, left, (int16_t)fill,
           zrkutil_set_s16, zrkutil_copy_s16);
}

void zrkutil_pad_copy_u16(const uint16_t* src, int32_t src_pitch, ZRK_SIZE src_size,
                          uint16_t* dst, int32_t dst_pitch, ZRK_SIZE dst_size, int32_t top,
                          int32_t left, int32_t fill) {
  // The low 16 bits are kept, so a fill of -1 is written as 65535.
  pad_copy(src, src_pitch, src_size, dst, dst_pitch, dst_size, top, left, (uint16_t)fill,
           zrkutil_set_u16, zrkutil_copy_u16);
}

void zrkutil_pad_copy_s32(const int32_t* src, int32_t src_pitch, ZRK_SIZE src_size, int32_t* dst,
                          int32_t dst_pitch, ZRK_SIZE dst_size, int32_t top, int32_t left,
                          int32_t fill) {
  pad_copy(src, src_pitch, src_size, dst, dst_pitch, dst_size, top, left, fill, zrkutil_set_s32,
           zrkutil_copy_s32);
}

void zrkutil_pad_copy_u32(const uint32_t* src, int32_t src_pitch, ZRK_SIZE src_size,
                          uint32_t* dst, int32_t dst_pitch, ZRK_SIZE dst_size, int32_t top,
                          int32_t left, int32_t fill) {
  // The bits of the fill are kept, so -1 is written as 4294967295.
  pad_copy(src, src_pitch, src_size, dst, dst_pitch, dst_size, top, left, (uint32_t)fill,
           zrkutil_set_u32, zrkutil_copy_u32);
}

void zrkutil_pad_copy_f32(const float* src, int32_t src_pitch, ZRK_SIZE src_size, float* dst,
                          int32_t dst_pitch, ZRK_SIZE dst_size, int32_t top, int32_t left,
                          float fill) {
  pad_copy(src, src_pitch, src_size, dst, dst_pitch, dst_size, top, left, fill, zrkutil_set_f32,
           zrkutil_copy_f32);
}

void zrkutil_pad_copy_f64(const double* src, int32_t src_pitch, ZRK_SIZE src_size, double* dst,
                          int32_t dst_pitch, ZRK_SIZE dst_size, int32_t top, int32_t left,
                          double fill) {
  pad_copy(src, src_pitch, src_size, dst, dst_pitch, dst_size, top, left, fill, zrkutil_set_f64,
           zrkutil_copy_f64);
}

void zrkutil_pad_copy_64(const void* src, int32_t src_pitch, ZRK_SIZE src_size, void* dst,
                         int32_t dst_pitch, ZRK_SIZE dst_size, int32_t top, int32_t left,
                         uint64_t fill) {
  // The typed pointer becomes void* at the call, while the pitch goes on counting 8-byte elements.
  auto set = [](uint64_t v, Block8* d, int32_t pitch, ZRK_SIZE s) {
    zrkutil_set_64(v, d, pitch, s);
  };
  auto cpy = [](const Block8* s, int32_t sp, Block8* d, int32_t dp, ZRK_SIZE sz) {
    zrkutil_copy_64(s, sp, d, dp, sz);
  };
  pad_copy(static_cast<const Block8*>(src), src_pitch, src_size, static_cast<Block8*>(dst),
           dst_pitch, dst_size, top, left, fill, set, cpy);
}

void zrkutil_pad_copy_128(const void* src, int32_t src_pitch, ZRK_SIZE src_size, void* dst,
                          int32_t dst_pitch, ZRK_SIZE dst_size, int32_t top, int32_t left,
                          const void* fill) {
  // Checked here because pad_copy looks only at src and dst. A null fill therefore rejects the
  // call even when there are no margins to fill.
  if (fill == nullptr) return;
  // The fill travels as a pointer, and each band reads the 16 bytes afresh, so they must not lie
  // in the part of the destination that is being written.
  auto set = [](const void* v, Block16* d, int32_t pitch, ZRK_SIZE s) {
    zrkutil_set_128(v, d, pitch, s);
  };
  auto cpy = [](const Block16* s, int32_t sp, Block16* d, int32_t dp, ZRK_SIZE sz) {
    zrkutil_copy_128(s, sp, d, dp, sz);
  };
  pad_copy(static_cast<const Block16*>(src), src_pitch, src_size, static_cast<Block16*>(dst),
           dst_pitch, dst_size, top, left, fill, set, cpy);
}

}  // extern "C"
