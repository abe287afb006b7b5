// Outline-based fillers: rotated rectangle and polygon, drawn as a closed
// outline and filled by boundary tracing.
#include <string.h>

#include <algorithm>

#include "support/contour/zrk_contour.h"
#include "support/draw/zrk_draw.h"
#include "support/geometry/zrk_geometry.h"
#include "support/plane/zrk_plane.h"
#include "support/shapes/zrk_shapes.h"
#include "support/zrk_status.h"

namespace {

inline bool is_empty(ZRK_SIZE s) { return s.width <= 0 || s.height <= 0; }

inline uint8_t* at(uint8_t* data, int32_t pitch, int64_t x, int64_t y) {
  return data + (ptrdiff_t)y * pitch + x;
}

inline bool inside(ZRK_POINT p, ZRK_SIZE s) {
  return p.x >= 0 && p.y >= 0 && p.x < s.width && p.y < s.height;
}

struct Bounds {
  int64_t x0, x1, y0, y1;
};

Bounds bounds_of(const ZRK_POINT* points, int32_t count) {
  int32_t x0, x1, y0, y1;
  ZRK_SIZE unused;
  zrkutil_polygon_bounds(points, count, &x0, &x1, &y0, &y1, &unused);
  return Bounds{x0, x1, y0, y1};
}

// ceil(num / den) for den != 0.
inline __int128 ceil_div(__int128 num, __int128 den) {
  __int128 q = num / den;
  if (num % den != 0 && ((num > 0) == (den > 0))) ++q;
  return q;
}

// Interior of a polygon of any size, clipped to the plane: every pixel whose
// centre lies inside by the even-odd rule (edges half-open in y) gets 255.
// `toggles` holds width + 1 bytes. Per row, each edge crossing at x_c toggles
// the parity from column ceil(x_c) on (clamped to 0 ... width), so a pixel is
// inside when an odd number of crossings lie at or left of it.
void fill_interior_clipped(uint8_t* data, int32_t pitch, ZRK_SIZE size, const ZRK_POINT* p,
                           int32_t count, const Bounds& b, uint8_t* toggles) {
  const int64_t w = size.width;
  const int64_t y0 = std::max<int64_t>(b.y0, 0), y1 = std::min<int64_t>(size.height - 1, b.y1);
  for (int64_t y = y0; y <= y1; ++y) {
    memset(toggles, 0, (size_t)w + 1);
    for (int32_t i = 0; i < count; ++i) {
      const ZRK_POINT a = p[i == 0 ? count - 1 : i - 1], c = p[i];
      if (a.y == c.y) continue;
      if (!((a.y <= y && y < c.y) || (c.y <= y && y < a.y))) continue;
      const __int128 xc = (__int128)a.x + ceil_div((__int128)(y - a.y) * ((int64_t)c.x - a.x),
                                                   (int64_t)c.y - a.y);
      const int64_t k = xc < 0 ? 0 : xc > w ? w : (int64_t)xc;
      toggles[k] ^= 1;
    }
    uint8_t* row = at(data, pitch, 0, y);
    uint8_t parity = 0;
    for (int64_t x = 0; x < w; ++x) {
      parity ^= toggles[x];
      if (parity) row[x] = 255;
    }
  }
}

// p inside or on the quadrilateral c[0..3] (either turning sense), exactly.
bool quad_contains(const ZRK_POINT c[4], ZRK_POINT p) {
  bool neg = false, pos = false;
  for (int k = 0; k < 4; ++k) {
    const ZRK_POINT a = c[k], b = c[(k + 1) & 3];
    const __int128 v = (__int128)((int64_t)b.x - a.x) * ((int64_t)p.y - a.y) -
                       (__int128)((int64_t)b.y - a.y) * ((int64_t)p.x - a.x);
    neg = neg || v < 0;
    pos = pos || v > 0;
  }
  return !(neg && pos) && (neg || pos);
}

}  // namespace

extern "C" {

// ---- rotated rectangle ------------------------------------------------------

void zrkutil_fill_between_extremes(uint8_t* line, int32_t step, int32_t count, uint8_t value) {
  int32_t first = 0, last = count - 1;
  while (first < count && line[(ptrdiff_t)first * step] == 0) ++first;
  if (first >= count) return;
  while (last > first && line[(ptrdiff_t)last * step] == 0) --last;
  if (last == first) return;
  for (int32_t i = first; i <= last; ++i) line[(ptrdiff_t)i * step] = value;
}

void zrkutil_draw_rotated_rect_outline(uint8_t* data, int32_t pitch, ZRK_SIZE size,
                                       ZRK_POINT centre, ZRK_SIZE rect_size, float angle,
                                       uint8_t value) {
  // A rectangle without area has no outline (the corner formula would give a
  // two-pixel-wide strip for a width of 0).
  if (is_empty(size) || rect_size.width <= 0 || rect_size.height <= 0) return;
  ZRK_POINT c[4];
  zrkutil_rect_corners_int(centre, rect_size, angle, c);
  int32_t refused = 0;
  zrkutil_draw_polygon(data, pitch, size, c, 4, value, &refused);
  if (refused) return;
  if (inside(c[0], size) && inside(c[1], size) && inside(c[2], size) && inside(c[3], size))
    return;

  // Close the clipped outline along the plane border: plane corners covered by
  // the rectangle, then each border line between its outermost set pixels.
  // A corner within the drawn (integer-corner) quadrilateral counts as covered
  // even where the float rectangle test puts it on or just beyond the border:
  // left out, the outline would stay open there and the fill would fail.
  const ZRK_ROTATED_RECT r{(float)centre.x, (float)centre.y, (float)rect_size.width,
                           (float)rect_size.height, angle};
  const int32_t w = size.width, h = size.height;
  const ZRK_POINT corners[4] = {{0, 0}, {w - 1, 0}, {0, h - 1}, {w - 1, h - 1}};
  for (const ZRK_POINT& k : corners) {
    int32_t where = 1;
    zrkutil_point_in_rotated_rect(r, ZRK_POINT_F{(float)k.x, (float)k.y}, &where);
    if (where == -1 || quad_contains(c, k)) *at(data, pitch, k.x, k.y) = value;
  }
  zrkutil_fill_between_extremes(data, 1, w, value);
  zrkutil_fill_between_extremes(at(data, pitch, 0, h - 1), 1, w, value);
  zrkutil_fill_between_extremes(data, pitch, h, value);
  zrkutil_fill_between_extremes(at(data, pitch, w - 1, 0), pitch, h, value);
}

int32_t zrkutil_fill_rotated_rect_u8(uint8_t* data, int32_t pitch, ZRK_SIZE size,
                                     ZRK_POINT centre, ZRK_SIZE rect_size, float angle,
                                     void* work) {
  if (is_empty(size)) return ZRK_OK;
  zrkutil_draw_rotated_rect_outline(data, pitch, size, centre, rect_size, angle, 255);
  return zrkutil_fill_outline(data, pitch, size, work);
}

// ---- polygons ---------------------------------------------------------------

int32_t zrkutil_fill_polygon_direct(uint8_t* data, int32_t pitch, ZRK_SIZE size,
                                    const ZRK_POINT* points, int32_t count, void* work,
                                    int32_t* refused) {
  *refused = 0;
  if (is_empty(size) || count <= 0) return ZRK_OK;
  zrkutil_draw_polygon(data, pitch, size, points, count, 255, refused);
  if (*refused) {
    *refused = 1;
    return ZRK_OK;
  }
  return zrkutil_fill_outline(data, pitch, size, work);
}

int32_t zrkutil_fill_polygon_shifted(uint8_t* data, int32_t pitch, ZRK_SIZE size,
                                     ZRK_POINT* points, int32_t count, void* work,
                                     int32_t* refused) {
  *refused = 0;
  if (is_empty(size) || count <= 0) return ZRK_OK;
  const Bounds b = bounds_of(points, count);
  ZRK_POINT mean;
  zrkutil_polygon_mean(points, count, &mean);
  const int64_t dx = (int64_t)(size.width - 1) / 2 - mean.x;
  const int64_t dy = (int64_t)(size.height - 1) / 2 - mean.y;
  const Bounds s{b.x0 + dx, b.x1 + dx, b.y0 + dy, b.y1 + dy};
  const bool fits = s.x0 >= 0 && s.y0 >= 0 && s.x1 < size.width && s.y1 < size.height;

  if (!fits) {
    // Larger than the plane, or lopsided about its vertex mean: the outline
    // clipped, the interior row by row, clipped.
    zrkutil_draw_polygon(data, pitch, size, points, count, 255, refused);
    if (*refused) {
      *refused = 1;
      return ZRK_OK;
    }
    fill_interior_clipped(data, pitch, size, points, count, b, (uint8_t*)work);
    return ZRK_OK;
  }

  // Fill the polygon moved into the plane, then move its visible part back.
  // The moves wrap modulo 2^32 and the moved vertices fit the plane, so the
  // low 32 bits of dx and dy are all that matters.
  zrkutil_translate_points(points, count, (int32_t)(uint32_t)dx, (int32_t)(uint32_t)dy);
  const int32_t status = zrkutil_fill_polygon_direct(data, pitch, size, points, count, work,
                                                     refused);
  zrkutil_translate_points(points, count, (int32_t)(uint32_t)-dx, (int32_t)(uint32_t)-dy);
  if (*refused) return ZRK_OK;

  const int64_t vx0 = std::max<int64_t>(b.x0, 0), vx1 = std::min<int64_t>(size.width - 1, b.x1);
  const int64_t vy0 = std::max<int64_t>(b.y0, 0), vy1 = std::min<int64_t>(size.height - 1, b.y1);
  const bool visible = status == ZRK_OK && vx0 <= vx1 && vy0 <= vy1;
  const ZRK_SIZE vis{(int32_t)(vx1 - vx0 + 1), (int32_t)(vy1 - vy0 + 1)};
  uint8_t* buffer = (uint8_t*)work;
  if (visible)
    zrkutil_copy_u8(at(data, pitch, vx0 + dx, vy0 + dy), pitch, buffer, vis.width, vis);
  zrkutil_set_u8(0, at(data, pitch, s.x0, s.y0), pitch,
                 ZRK_SIZE{(int32_t)(s.x1 - s.x0 + 1), (int32_t)(s.y1 - s.y0 + 1)});
  if (visible) zrkutil_copy_u8(buffer, vis.width, at(data, pitch, vx0, vy0), pitch, vis);
  return status;
}

int32_t zrkutil_fill_polygon_u8(uint8_t* data, int32_t pitch, ZRK_SIZE size, ZRK_POINT* points,
                                int32_t count, void* work, int32_t* refused) {
  *refused = 0;
  if (is_empty(size) || count <= 0) return ZRK_OK;
  const Bounds b = bounds_of(points, count);
  if (b.x0 >= 0 && b.y0 >= 0 && b.x1 < size.width && b.y1 < size.height)
    return zrkutil_fill_polygon_direct(data, pitch, size, points, count, work, refused);
  return zrkutil_fill_polygon_shifted(data, pitch, size, points, count, work, refused);
}

}  // extern "C"
