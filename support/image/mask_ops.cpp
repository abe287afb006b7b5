// 8-bit mask helpers over validated planes.
#include <string.h>

#include "support/image/zrk_image.h"

namespace {

inline bool is_empty(ZRK_SIZE s) { return s.width <= 0 || s.height <= 0; }

inline const uint8_t* row_of(const uint8_t* base, int32_t pitch, int32_t y) {
  // On a 64-bit target the offset is formed in 64 bits: row 40000 at pitch 60000 starts at byte
  // 2400000000, which no int32_t holds.
  return base + (ptrdiff_t)y * pitch;
}
inline uint8_t* row_of(uint8_t* base, int32_t pitch, int32_t y) {
  return base + (ptrdiff_t)y * pitch;
}

// Applies op(dst byte, mask byte, x) to every pixel; the loops stay free of checks.
template <typename Op>
void for_each_masked(uint8_t* dst, int32_t dst_pitch, const uint8_t* mask, int32_t mask_pitch,
                     ZRK_SIZE size, Op op) {
  // Returning before any row address is formed lets callers pass null planes together with an
  // empty size.
  if (is_empty(size)) return;
  for (int32_t y = 0; y < size.height; ++y) {
    uint8_t* d = row_of(dst, dst_pitch, y);
    const uint8_t* m = row_of(mask, mask_pitch, y);
    for (int32_t x = 0; x < size.width; ++x) op(d[x], m[x], y, x);
  }
}

bool row_has_set(const uint8_t* row, int32_t width) {
  for (int32_t x = 0; x < width; ++x)
    if (row[x]) return true;
  return false;
}

}  // namespace

extern "C" {

void zrkutil_fill_masked_u8(uint8_t* dst, int32_t dst_pitch, const uint8_t* mask,
                            int32_t mask_pitch, ZRK_SIZE size, uint8_t value) {
  // A pixel with a zero mask byte is stored back with its own value, so every pixel of dst is
  // written.
  for_each_masked(dst, dst_pitch, mask, mask_pitch, size,
                  [value](uint8_t& d, uint8_t m, int32_t, int32_t) { d = m ? value : d; });
}

void zrkutil_fill_unmasked_u8(uint8_t* dst, int32_t dst_pitch, const uint8_t* mask,
                              int32_t mask_pitch, ZRK_SIZE size, uint8_t value) {
  for_each_masked(dst, dst_pitch, mask, mask_pitch, size,
                  [value](uint8_t& d, uint8_t m, int32_t, int32_t) { d = m ? d : value; });
}

void zrkutil_merge_masked_u8(uint8_t* dst, int32_t dst_pitch, const uint8_t* src, int32_t src_pitch,
                             const uint8_t* mask, int32_t mask_pitch, ZRK_SIZE size) {
  for_each_masked(dst, dst_pitch, mask, mask_pitch, size,
                  [src, src_pitch](uint8_t& d, uint8_t m, int32_t y, int32_t x) {
                    // src is read only where the mask is zero; set pixels keep what dst already
                    // holds.
                    if (!m) d = row_of(src, src_pitch, y)[x];
                  });
}

void zrkutil_mask_bounding_box(const uint8_t* mask, int32_t pitch, ZRK_SIZE size, ZRK_RECT* rect,
                               int32_t* found) {
  *found = 0;
  if (is_empty(size)) return;
  const int32_t w = size.width, h = size.height;
  int32_t top = 0;
  while (top < h && !row_has_set(row_of(mask, pitch, top), w)) ++top;
  // No row has a set byte. Past this point row top has one, which is what stops the upward scan at
  // top.
  if (top == h) return;
  int32_t bottom = h - 1;
  while (bottom > top && !row_has_set(row_of(mask, pitch, bottom), w)) --bottom;
  // A region one row high counts as not found, and rect stays as the caller left it.
  if (bottom == top) return;

  // Rows outside top..bottom hold nothing, so per-row extremes give the columns.
  int32_t left = w, right = -1;
  // Each scan stops at the best column so far, so a row is read only where it could widen the box.
  // With width 8, a row set at 5 gives left = right = 5; a next row set at 2 and 3 moves left to
  // 2, and its right scan ends at 5.
  for (int32_t y = top; y <= bottom; ++y) {
    const uint8_t* r = row_of(mask, pitch, y);
    int32_t x = 0;
    while (x < left && !r[x]) ++x;
    if (x < left) left = x;
    // In the first row right is -1, so x > right also keeps the scan from reading before the row.
    x = w - 1;
    while (x > right && !r[x]) --x;
    if (x > right) right = x;
  }
  // A single column is refused like a single row. left is below w here, since row top holds a set
  // byte.
  if (right == left) return;
  *rect = ZRK_RECT{left, top, right - left + 1, bottom - top + 1};
  *found = 1;
}

}  // extern "C"
