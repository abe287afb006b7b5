/*
 * Works on lines over the integer pixel grid: three functions forward to the shared integer
 * helpers, and three pixel functions share one digital walk. walk_line hands each coordinate from
 * a to b, in order, to a lambda that tests the image bounds, updates the list or counter and
 * decides whether the walk goes on. End points may therefore lie outside the image.
 */
#include "codereader/code2d/code2d_lines.h"

#include <cstdlib>

#include "codereader/code2d/code2d_intmath.h"

void code2d_order_triangle(const Code2dPoint p[3], Code2dPoint out[3]) {
  code2d_order_triple(p, &out[0], &out[1], &out[2]);
}

uint32_t code2d_hypot_cordic(int32_t a, int32_t b) { return code2d_hypot(a, b); }

void code2d_fit_line_tls(const int32_t* points, int32_t n, int32_t precision, int32_t line[3]) {
  code2d_fit_line_points(points, n, precision, line, nullptr);
}

int32_t code2d_intersect_lines(const int32_t l1[3], const int32_t l2[3], Code2dPoint* point) {
  Code2dPoint p{};
  int32_t status = -1;
  code2d_line_intersection(l1, l2, &p, &status);
  if (status == 0) *point = p;
  return status;
}

namespace {
// Bresenham walk along the axis of larger extent; visit returns false to stop.
template <class Visit>
void walk_line(Code2dPoint a, Code2dPoint b, Visit visit) {
  // Widened to 64 bits first, because the difference of two int32 coordinates can overflow 32
  // bits.
  const int64_t dx = std::llabs((int64_t)b.x - a.x), dy = std::llabs((int64_t)b.y - a.y);
  const int32_t sx = b.x >= a.x ? 1 : -1, sy = b.y >= a.y ? 1 : -1;
  const bool along_x = dx > dy;
  const int64_t major = along_x ? dx : dy, minor = along_x ? dy : dx;
  int32_t x = a.x, y = a.y;
  int64_t err = 0;
  for (int64_t i = 0; i <= major; ++i) {
    if (!visit(x, y)) return;
    err += minor;
    // Steps the minor axis once the error reaches half the major extent. From (0, 0) to (5, 2) the
    // visits are (0, 0), (1, 0), (2, 1), (3, 1), (4, 2), (5, 2).
    if (2 * err >= major && major > 0) {
      err -= major;
      if (along_x) y += sy; else x += sx;
    }
    if (along_x) x += sx; else y += sy;
  }
}
}  // namespace

void code2d_append_line_pixels(Code2dSize size, Code2dPoint a, Code2dPoint b,
                               Code2dPoint* list, int32_t* count) {
  // A 640 x 480 image gives 559. The count carries over between calls, so several lines share this
  // one cap.
  const int32_t cap = ((size.width + size.height) >> 1) - 1;
  if (*count >= cap) return;
  walk_line(a, b, [&](int32_t x, int32_t y) {
    if (x >= 0 && y >= 0 && x < size.width && y < size.height) list[(*count)++] = {x, y};
    return *count < cap;
  });
}

int32_t code2d_collect_set_pixels(const uint8_t* img, int32_t stride, Code2dSize size,
                                  Code2dPoint a, Code2dPoint b, Code2dPoint* list) {
  int32_t n = 0;
  walk_line(a, b, [&](int32_t x, int32_t y) {
    if (x >= 0 && y >= 0 && x < size.width && y < size.height &&
        img[(int64_t)y * stride + x] == 255)
      list[n++] = {x, y};
    return true;
  });
  return n;
}

int32_t code2d_count_set_pixels(const uint8_t* img, int32_t stride, Code2dSize size,
                                Code2dPoint a, Code2dPoint b, int32_t limit) {
  int32_t n = 0;
  // The walk visits a pixel before it can stop, so a limit below 1 has to return here.
  if (limit < 1) return 0;
  walk_line(a, b, [&](int32_t x, int32_t y) {
    if (x >= 0 && y >= 0 && x < size.width && y < size.height &&
        img[(int64_t)y * stride + x] == 255)
      ++n;
    return n < limit;
  });
  return n;
}
