// Axis-aligned shape fillers: rectangle, disc and annulus sector, row by row.
#include <math.h>
#include <string.h>

#include <algorithm>

#include "support/shapes/zrk_shapes.h"

namespace {

// Paints rectangles, discs and ring sectors straight into an 8-bit plane, writing only covered
// pixels, so earlier content stays around the shape. Each filler clips its bounding box to the
// plane in 64-bit arithmetic, then walks the rows left over. Rectangles and plain discs become one
// run per row, the banded disc mixes a run with pixel tests, and the sector tests every pixel of
// its box. No state is shared and no status returned: an empty plane or rejected input leaves the
// plane unchanged.
inline bool is_empty(ZRK_SIZE s) { return s.width <= 0 || s.height <= 0; }

inline uint8_t* row_of(uint8_t* data, int32_t pitch, int64_t y) {
  return data + (ptrdiff_t)y * pitch;
}

// Columns x0 ... x1 of one row (already clipped); nothing when x1 < x0.
inline void fill_run(uint8_t* row, int64_t x0, int64_t x1, uint8_t value) {
  if (x1 >= x0) memset(row + x0, value, (size_t)(x1 - x0 + 1));
}

// Largest s >= 0 with s * s <= v (v >= 0).
int64_t isqrt64(int64_t v) {
  // The double root is only an estimate, since v above 2^53 may be rounded on conversion; the two
  // loops then step it to the exact integer root.
  int64_t s = (int64_t)sqrt((double)v);
  while (s > 0 && s * s > v) --s;
  while ((s + 1) * (s + 1) <= v) ++s;
  return s;
}

// int(v) for a finite float, saturated to the i32 range.
inline int32_t trunc_sat(float v) {
  if (v >= 2147483648.0f) return INT32_MAX;
  if (v <= -2147483648.0f) return INT32_MIN;
  return (int32_t)v;
}

// int(v) for a finite float, saturated to the i64 range.
inline int64_t trunc_sat64(float v) {
  // The literal rounds to 2^63 as a float, the first value the cast cannot hold, so the cast below
  // stays in range.
  if (v >= 9.2233720e18f) return INT64_MAX;
  if (v <= -9.2233720e18f) return INT64_MIN;
  return (int64_t)v;
}

}  // namespace

extern "C" {

void zrkutil_fill_rect_u8(uint8_t* data, int32_t pitch, ZRK_SIZE size, ZRK_RECT rect,
                          uint8_t value) {
  if (is_empty(size)) return;
  const int64_t y0 = std::max<int64_t>(rect.y, 0);
  // Widened before adding, so a far-off rectangle cannot wrap. With x = -3 and width 5, columns 0
  // to 1 remain; a zero or negative extent ends before it starts and paints nothing.
  const int64_t y1 = std::min<int64_t>(size.height - 1, (int64_t)rect.y + rect.height - 1);
  const int64_t x0 = std::max<int64_t>(rect.x, 0);
  const int64_t x1 = std::min<int64_t>(size.width - 1, (int64_t)rect.x + rect.width - 1);
  if (x1 < x0) return;
  for (int64_t y = y0; y <= y1; ++y) fill_run(row_of(data, pitch, y), x0, x1, value);
}

void zrkutil_fill_circle_u8(uint8_t* data, int32_t pitch, ZRK_SIZE size, ZRK_POINT centre,
                            int32_t radius, uint8_t value) {
  if (is_empty(size) || radius < 0) return;
  const int64_t cx = centre.x, cy = centre.y, r = radius, r2 = r * r;
  const int64_t y0 = std::max<int64_t>(cy - r, 0);
  const int64_t y1 = std::min<int64_t>(size.height - 1, cy + r);
  for (int64_t y = y0; y <= y1; ++y) {
    // The row limits keep |dy| <= r, so isqrt64 never gets a negative value. For r = 5 and dy = 3
    // it returns 4, giving columns cx - 4 to cx + 4.
    const int64_t dy = y - cy;
    // Half width of the disc on this row: the largest |dx| with dx^2 <= r^2 - dy^2.
    const int64_t half = isqrt64(r2 - dy * dy);
    fill_run(row_of(data, pitch, y), std::max<int64_t>(cx - half, 0),
             std::min<int64_t>(size.width - 1, cx + half), value);
  }
}

// Covers the same pixels as zrkutil_fill_circle_u8, but without a root per row. For r = 5 the
// square has q = 3, because 2 * 9 <= 25 while 2 * 16 > 25.
void zrkutil_fill_disc_banded_u8(uint8_t* data, int32_t pitch, ZRK_SIZE size, ZRK_POINT centre,
                                 int32_t radius, uint8_t value) {
  if (is_empty(size) || radius < 0) return;
  const int64_t cx = centre.x, cy = centre.y, r = radius, r2 = r * r;
  // Half side of the inscribed square, about r * sin(pi/4); corrected so that
  // the square's corners really lie in the disc.
  int64_t q = (int64_t)((double)r * 0.70710678118654752);
  while (q > 0 && 2 * q * q > r2) --q;
  while (2 * (q + 1) * (q + 1) <= r2) ++q;
  const int64_t w = size.width;
  const int64_t y0 = std::max<int64_t>(cy - r, 0);
  const int64_t y1 = std::min<int64_t>(size.height - 1, cy + r);
  const int64_t x0 = std::max<int64_t>(cx - r, 0);
  const int64_t x1 = std::min<int64_t>(w - 1, cx + r);
  for (int64_t y = y0; y <= y1; ++y) {
    uint8_t* row = row_of(data, pitch, y);
    const int64_t dy = y - cy, rest = r2 - dy * dy;
    // Tested columns: the whole box row, or the parts left and right of the band.
    int64_t left_end = x1, right_start = x1 + 1;
    // Within the band dx^2 + dy^2 <= 2 * q^2 <= r^2, so the middle columns need no test. On other
    // rows the initial limits make the first loop scan the whole box and the second none.
    if (dy >= -q && dy <= q) {
      const int64_t b0 = std::max<int64_t>(cx - q, 0), b1 = std::min<int64_t>(w - 1, cx + q);
      fill_run(row, b0, b1, value);
      left_end = std::min<int64_t>(x1, cx - q - 1);
      right_start = std::max<int64_t>(x0, cx + q + 1);
    }
    for (int64_t x = x0; x <= left_end; ++x)
      if ((x - cx) * (x - cx) <= rest) row[x] = value;
    for (int64_t x = right_start; x <= x1; ++x)
      if ((x - cx) * (x - cx) <= rest) row[x] = value;
  }
}

void zrkutil_fill_ring_sector_u8(uint8_t* data, int32_t pitch, ZRK_SIZE size,
                                 ZRK_RING_SECTOR sector, uint8_t value) {
  if (is_empty(size)) return;
  if (!isfinite(sector.center_x) || !isfinite(sector.center_y) ||
      !isfinite(sector.inner_radius) || !isfinite(sector.outer_radius) ||
      !isfinite(sector.start) || !isfinite(sector.range))
    return;
  const int64_t cx = trunc_sat(sector.center_x + 0.5f);
  const int64_t cy = trunc_sat(sector.center_y + 0.5f);
  const int64_t R = trunc_sat(sector.outer_radius + 0.5f);
  const int64_t outer2 = trunc_sat64(sector.outer_radius * sector.outer_radius + 0.5f);
  const int64_t inner2 = trunc_sat64(sector.inner_radius * sector.inner_radius + 0.5f);

  const float kTwoPi = 6.2831855f, kPi = 3.1415927f;
  // Compared before wrapping, which would fold start and end onto nearly the same angle and leave
  // only a sliver.
  const bool full = sector.range == kTwoPi;
  // Brings angles within three half turns either way into -pi to pi, the range atan2f returns.
  auto wrap = [&](float a) {
    if (a > kTwoPi) a -= kTwoPi;
    if (a < -kTwoPi) a += kTwoPi;
    if (a > kPi) a -= kTwoPi;
    if (a < -kPi) a += kTwoPi;
    return a;
  };
  const float s = wrap(sector.start);
  const float e = wrap(sector.start + sector.range);

  const int64_t y0 = std::max<int64_t>(cy - R, 0);
  const int64_t y1 = std::min<int64_t>(size.height - 1, cy + R);
  const int64_t x0 = std::max<int64_t>(cx - R, 0);
  const int64_t x1 = std::min<int64_t>(size.width - 1, cx + R);
  for (int64_t y = y0; y <= y1; ++y) {
    uint8_t* row = row_of(data, pitch, y);
    const int64_t dy = y - cy;
    for (int64_t x = x0; x <= x1; ++x) {
      const int64_t dx = x - cx, d2 = dx * dx + dy * dy;
      if (d2 < inner2 || d2 > outer2) continue;
      if (!full) {
        const float t = atan2f((float)dy, (float)dx);
        // When s > e the sector crosses the seam at pi. Start 3 and range 1 give e = 4 - 2 pi,
        // about -2.28, so angles from 3 up or from -2.28 down are kept.
        const bool on = s <= e ? (s <= t && t <= e) : (t >= s || t <= e);
        if (!on) continue;
      }
      row[x] = value;
    }
  }
}

}  // extern "C"
