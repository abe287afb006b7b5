// Right-angle crops: whole-pixel copies without interpolation. Rows are
// copied or byte-reversed; the 90 and 270 degree copies move 8 x 8 blocks
// through an SSE2 transpose (the x86-64 baseline, so no dispatch).
#include <emmintrin.h>
#include <stddef.h>
#include <string.h>

#include "grading/analysis/symverify_crop.h"

namespace {

// Divides the n positions from start on into those below 0, those in [0, extent) and those past
// the end. The last part is the remainder, so the three add up to n: start = -3, n = 10, extent =
// 5 gives before 3, on 5, after 2.
ZRKSYMBOLVERIFY_SPAN split(int64_t start, int64_t n, int64_t extent) {
  ZRKSYMBOLVERIFY_SPAN s;
  // Clamped so that a span wholly off the plane gives before or after = n
  // rather than a negative part.
  if (start < 0) {
    s.before = -start < n ? -start : n;
    const int64_t on = n + start;
    s.on = on < 0 ? 0 : on < extent ? on : extent;
  } else {
    s.before = 0;
    // Zero or negative once start reaches extent; the clamp then makes on 0 and the whole span
    // counts as after.
    const int64_t on = extent - start;
    s.on = on < 0 ? 0 : on < n ? on : n;
  }
  s.after = n - s.before - s.on;
  return s;
}

// dst[k] = src[n - 1 - k].
void reverse_copy(uint8_t* dst, const uint8_t* src, int64_t n) {
  int64_t k = 0;
  // Reads the source from its end: for n = 11 this loop turns src[3 .. 10] into dst[0 .. 7] and
  // the byte loop takes dst[8 .. 10] from src[2 .. 0]. Going through memcpy allows any alignment.
  // The two ranges must not overlap.
  for (; k + 8 <= n; k += 8) {
    uint64_t v;
    memcpy(&v, src + n - 8 - k, 8);
    v = __builtin_bswap64(v);
    memcpy(dst + k, &v, 8);
  }
  for (; k < n; ++k) dst[k] = src[n - 1 - k];
}

struct Copy {
  const uint8_t* src;
  ptrdiff_t pitch;
  int64_t w, h;
  uint8_t* dst;
  int64_t ow, oh;  // W, H; the output pitch is W
  // Counter-clockwise quarter turns, 0 to 3, with rows running downwards: for 1 the top output row
  // is the rightmost source column of the region.
  int quarter;
  int64_t xmin, ymin;
  ZRKSYMBOLVERIFY_CROP_BOUNDS b;  // spans of the source region, x and y
};

Copy make_copy(const uint8_t* src, int32_t pitch, ZRK_SIZE size, uint8_t* dst, uint32_t out_w,
               uint32_t out_h, int quarter, int64_t xmin, int64_t ymin) {
  Copy c{src, pitch, size.width, size.height, dst, out_w, out_h, quarter, xmin, ymin, {}};
  // An odd turn swaps the sides: a 100 x 40 output comes from a source region 40 wide and 100
  // high.
  if (quarter & 1)
    symverify_crop_bounds_transposed(xmin, ymin, out_w, out_h, size, &c.b);
  else
    symverify_crop_bounds(xmin, ymin, out_w, out_h, size, &c.b);
  return c;
}

// x and y count from the crop corner, not from the plane's origin. The pointer is on the plane
// only for positions inside the on parts of c.b.
const uint8_t* source_at(const Copy& c, int64_t x, int64_t y) {
  return c.src + (ptrdiff_t)(c.ymin + y) * c.pitch + (c.xmin + x);
}

// The part of the output whose source pixels lie on the plane.
void copy_core(const Copy& c) {
  const int64_t bx = c.b.x.before, nx = c.b.x.on, by = c.b.y.before, ny = c.b.y.on;
  // core_rect makes the same test, so when nothing is copied here the margins cover the whole
  // output.
  if (nx <= 0 || ny <= 0) return;
  switch (c.quarter) {
    case 0:
      for (int64_t y = by; y < by + ny; ++y)
        memcpy(c.dst + y * c.ow + bx, source_at(c, bx, y), (size_t)nx);
      break;
    case 2:
      // Source row y becomes output row H - 1 - y, and the left margin becomes the right one: W =
      // 10, bx = 2, nx = 5 fills columns 3 .. 7.
      for (int64_t y = by; y < by + ny; ++y)
        reverse_copy(c.dst + (c.oh - 1 - y) * c.ow + (c.ow - bx - nx), source_at(c, bx, y), nx);
      break;
    case 1:
      // Source block at (x0, y0) lands at output rows H - x0 - bw .. H - 1 - x0.
      for (int64_t x0 = bx; x0 < bx + nx; x0 += 8) {
        // The last block shrinks to what is left, 8, 8 and 4 for nx = 20; a full one would reach
        // outside the core.
        const int32_t bw = (int32_t)(bx + nx - x0 < 8 ? bx + nx - x0 : 8);
        for (int64_t y0 = by; y0 < by + ny; y0 += 8) {
          const int32_t bh = (int32_t)(by + ny - y0 < 8 ? by + ny - y0 : 8);
          symverify_rotate90_block(source_at(c, x0, y0), (int32_t)c.pitch,
                                   c.dst + (c.oh - x0 - bw) * c.ow + y0, (int32_t)c.ow, bw, bh);
        }
      }
      break;
    case 3:
      // A 90 degree block turned half round: rows in reverse order, bytes
      // reversed within them.
      for (int64_t x0 = bx; x0 < bx + nx; x0 += 8) {
        const int32_t bw = (int32_t)(bx + nx - x0 < 8 ? bx + nx - x0 : 8);
        for (int64_t y0 = by; y0 < by + ny; y0 += 8) {
          const int32_t bh = (int32_t)(by + ny - y0 < 8 ? by + ny - y0 : 8);
          // Rows are 8 bytes apart even for a partial block, so row bw - 1 - x holds source column
          // x from top to bottom.
          uint8_t t[64];
          symverify_rotate90_block(source_at(c, x0, y0), (int32_t)c.pitch, t, 8, bw, bh);
          for (int32_t x = 0; x < bw; ++x)
            reverse_copy(c.dst + (x0 + x) * c.ow + (c.ow - y0 - bh), t + (bw - 1 - x) * 8, bh);
        }
      }
      break;
  }
}

// Output position of the core: columns [c0, c1), rows [r0, r1).
struct Rect {
  int64_t c0, c1, r0, r1;
};

// Has to mirror the placement in copy_core, because write_margins writes everything outside this
// rectangle: a mismatch would leave gaps or overwrite copied pixels. For one quarter turn with H =
// 20, bx = 3 and nx = 10 the rows are [7, 17).
Rect core_rect(const Copy& c) {
  const int64_t bx = c.b.x.before, nx = c.b.x.on, by = c.b.y.before, ny = c.b.y.on;
  // The empty row range matches no row, so each output row is written as margin from end to end.
  if (nx <= 0 || ny <= 0) return {0, 0, 0, 0};
  switch (c.quarter) {
    case 1:
      return {by, by + ny, c.oh - bx - nx, c.oh - bx};
    case 2:
      return {c.ow - bx - nx, c.ow - bx, c.oh - by - ny, c.oh - by};
    case 3:
      return {c.ow - by - ny, c.ow - by, bx, bx + nx};
    default:
      return {bx, bx + nx, by, by + ny};
  }
}

// Nearest plane pixel to the source pixel of output (i, j).
uint8_t replicated(const Copy& c, int64_t i, int64_t j) {
  int64_t x, y;
  // Undoes the turn to find the source position relative to the crop corner; with quarter 1 and H
  // = 20, output row 0 reads x = 19.
  switch (c.quarter) {
    case 1:
      x = c.oh - 1 - j;
      y = i;
      break;
    case 2:
      x = c.ow - 1 - i;
      y = c.oh - 1 - j;
      break;
    case 3:
      x = j;
      y = c.ow - 1 - i;
      break;
    default:
      x = i;
      y = j;
      break;
  }
  x += c.xmin;
  y += c.ymin;
  // The clamp follows the offset because its limits belong to the plane, not to the crop: with w =
  // 100, -4 becomes 0 and 130 becomes 99.
  x = x < 0 ? 0 : x > c.w - 1 ? c.w - 1 : x;
  y = y < 0 ? 0 : y > c.h - 1 ? c.h - 1 : y;
  return c.src[(ptrdiff_t)y * c.pitch + x];
}

// Writes columns [i0, i1) of output row j. row already points at that row; j only serves to locate
// source pixels when replicating, and fill is then ignored.
void margin_run(const Copy& c, uint8_t* row, int64_t j, int64_t i0, int64_t i1, bool replicate,
                uint8_t fill) {
  // Happens whenever the core touches the left or right edge of the output.
  if (i1 <= i0) return;
  if (!replicate) {
    memset(row + i0, fill, (size_t)(i1 - i0));
    return;
  }
  for (int64_t i = i0; i < i1; ++i) row[i] = replicated(c, i, j);
}

// Every output pixel outside the core.
void write_margins(const Copy& c, bool replicate, uint8_t fill) {
  const Rect r = core_rect(c);
  for (int64_t j = 0; j < c.oh; ++j) {
    uint8_t* row = c.dst + j * c.ow;
    if (j >= r.r0 && j < r.r1) {
      margin_run(c, row, j, 0, r.c0, replicate, fill);
      margin_run(c, row, j, r.c1, c.ow, replicate, fill);
    } else {
      margin_run(c, row, j, 0, c.ow, replicate, fill);
    }
  }
}

// Shared body of the right-angle crops. quarter must already be 0 to 3, since copy_core copies
// nothing for other values while core_rect would still reserve a rectangle. The core and the
// margins are disjoint and together write each output pixel once.
void crop_quarter(const uint8_t* src, int32_t pitch, ZRK_SIZE size, uint8_t* dst, uint32_t out_w,
                  uint32_t out_h, int quarter, int64_t xmin, int64_t ymin, bool replicate,
                  uint8_t fill) {
  if (out_w == 0 || out_h == 0) return;
  const Copy c = make_copy(src, pitch, size, dst, out_w, out_h, quarter, xmin, ymin);
  copy_core(c);
  write_margins(c, replicate, fill);
}

}  // namespace

extern "C" {

void symverify_crop_bounds(int64_t xmin, int64_t ymin, uint32_t out_w, uint32_t out_h,
                           ZRK_SIZE size, ZRKSYMBOLVERIFY_CROP_BOUNDS* bounds) {
  bounds->x = split(xmin, out_w, size.width);
  bounds->y = split(ymin, out_h, size.height);
}

void symverify_crop_bounds_transposed(int64_t xmin, int64_t ymin, uint32_t out_w, uint32_t out_h,
                                      ZRK_SIZE size, ZRKSYMBOLVERIFY_CROP_BOUNDS* bounds) {
  bounds->x = split(xmin, out_h, size.width);
  bounds->y = split(ymin, out_w, size.height);
}

// Source column x becomes output row bw - 1 - x, so dst receives bw rows of bh bytes.
void symverify_rotate90_block(const uint8_t* src, int32_t src_pitch, uint8_t* dst,
                              int32_t dst_pitch, int32_t bw, int32_t bh) {
  const ptrdiff_t sp = src_pitch, dp = dst_pitch;
  if (bw == 8 && bh == 8) {
    // Interleaving by bytes, then 16-bit and 32-bit units gathers each source column into eight
    // adjacent bytes. Loads and stores are 8 bytes wide and stay within the block.
    __m128i r[8];
    for (int y = 0; y < 8; ++y)
      r[y] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + y * sp));
    const __m128i a0 = _mm_unpacklo_epi8(r[0], r[1]), a1 = _mm_unpacklo_epi8(r[2], r[3]);
    const __m128i a2 = _mm_unpacklo_epi8(r[4], r[5]), a3 = _mm_unpacklo_epi8(r[6], r[7]);
    const __m128i b0 = _mm_unpacklo_epi16(a0, a1), b1 = _mm_unpackhi_epi16(a0, a1);
    const __m128i b2 = _mm_unpacklo_epi16(a2, a3), b3 = _mm_unpackhi_epi16(a2, a3);
    // Source columns 2k and 2k + 1 in the low and high halves of c[k].
    const __m128i c[4] = {_mm_unpacklo_epi32(b0, b2), _mm_unpackhi_epi32(b0, b2),
                          _mm_unpacklo_epi32(b1, b3), _mm_unpackhi_epi32(b1, b3)};
    for (int k = 0; k < 4; ++k) {
      // The row order is reversed here, which makes the transpose a rotation: k = 0 puts columns 0
      // and 1 in rows 7 and 6.
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + (7 - 2 * k) * dp), c[k]);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + (6 - 2 * k) * dp),
                       _mm_unpackhi_epi64(c[k], c[k]));
    }
    return;
  }
  for (int32_t y = 0; y < bh; ++y)
    for (int32_t x = 0; x < bw; ++x) dst[(bw - 1 - x) * dp + y] = src[y * sp + x];
}

void symverify_crop_rot90_replicate(const uint8_t* src, int32_t pitch, ZRK_SIZE size, uint8_t* dst,
                                    uint32_t out_w, uint32_t out_h, int64_t xmin, int64_t ymin) {
  crop_quarter(src, pitch, size, dst, out_w, out_h, 1, xmin, ymin, true, 0);
}

void symverify_crop_rot180_replicate(const uint8_t* src, int32_t pitch, ZRK_SIZE size, uint8_t* dst,
                                     uint32_t out_w, uint32_t out_h, int64_t xmin, int64_t ymin) {
  crop_quarter(src, pitch, size, dst, out_w, out_h, 2, xmin, ymin, true, 0);
}

void symverify_crop_rot270_replicate(const uint8_t* src, int32_t pitch, ZRK_SIZE size, uint8_t* dst,
                                     uint32_t out_w, uint32_t out_h, int64_t xmin, int64_t ymin) {
  crop_quarter(src, pitch, size, dst, out_w, out_h, 3, xmin, ymin, true, 0);
}

void symverify_crop_right_angle(const uint8_t* src, int32_t pitch, ZRK_SIZE size, uint8_t* dst,
                                uint32_t out_w, uint32_t out_h, int32_t quarter, int64_t xmin,
                                int64_t ymin, int32_t replicate, uint8_t fill) {
  if (replicate) {
    switch (quarter) {
      case 1:
        symverify_crop_rot90_replicate(src, pitch, size, dst, out_w, out_h, xmin, ymin);
        return;
      case 2:
        symverify_crop_rot180_replicate(src, pitch, size, dst, out_w, out_h, xmin, ymin);
        return;
      case 3:
        symverify_crop_rot270_replicate(src, pitch, size, dst, out_w, out_h, xmin, ymin);
        return;
      default:
        break;  // 0 degrees: row copies with clamped rows and edge runs
    }
  }
  // The mask brings any turn count into 0 to 3: 5 acts as 1, and -1 as 3.
  crop_quarter(src, pitch, size, dst, out_w, out_h, quarter & 3, xmin, ymin, replicate != 0, fill);
}

}  // extern "C"
