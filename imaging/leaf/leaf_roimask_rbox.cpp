// Rotated-box ROI mask: a convex scan-line fill. The four edges between the
// integer corners are walked with the support library's line rule, each row
// keeps the extent of the edge pixels that fall on it, rows that the box
// carries past the left or right image border are extended to that border,
// and every row is then written once.
//
// The span table keeps per row a pair of spans A and B (ZRKPREPRO_SPAN_PAIR):
// A the left part of the row's edge pixels, B the right part. Whatever order
// the pixels come in, the pair covers the row's extent, from its leftmost to
// its rightmost recorded column.
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "imaging/leaf/leaf_mask_internal.h"
#include "support/geometry/zrk_geometry.h"

using namespace zrkprepro_leaf;

namespace {

struct SpanTable {
  ZRKPREPRO_SPAN_PAIR* rows;
  int32_t w, h;

  bool empty(int32_t y) const { return rows[y].a0 < 0; }
  static bool has_b(const ZRKPREPRO_SPAN_PAIR& r) { return r.b0 >= 0; }
  void record(int64_t x, int64_t y) {
    ZRKPREPRO_SPAN_PAIR& r = rows[y];
    const int16_t v = (int16_t)x;
    if (r.a0 < 0) {
      r.a0 = r.a1 = v;
      return;
    }
    if (r.a0 <= v && v <= r.a1 && has_b(r) && r.b0 <= v && v <= r.b1) return;
    if (has_b(r)) zrkprepro_span_pair_merge(&r);
    r.b0 = r.b1 = v;
    zrkprepro_span_pair_normalize(&r);
  }
  void start_at_left(int32_t y) {
    ZRKPREPRO_SPAN_PAIR& r = rows[y];
    if (r.a0 < 0) r.a1 = 0;
    r.a0 = 0;
  }
  void end_at_right(int32_t y) {
    ZRKPREPRO_SPAN_PAIR& r = rows[y];
    const int16_t w1 = (int16_t)(w - 1);
    if (r.a0 < 0) {
      r.a0 = r.a1 = w1;
    } else if (r.a1 != w1) {
      r.b0 = r.b1 = w1;
    }
  }
  bool ends_at_right(int32_t y) const {
    const ZRKPREPRO_SPAN_PAIR& r = rows[y];
    return r.a1 == w - 1 || (has_b(r) && r.b1 == w - 1);
  }
  // Last column of the row's extent.
  int32_t end(int32_t y) const {
    const ZRKPREPRO_SPAN_PAIR& r = rows[y];
    if (!has_b(r)) return r.a1;
    if (r.a0 == r.b0) return std::max(r.a1, r.b1);
    if (r.a1 == r.b1) return r.a1;
    return r.b1;
  }
};

// Records every pixel of the integer line p -> q that lies in the image. Only
// the steps whose major coordinate is inside are walked; the minor coordinate
// of the first of them follows from the line rule in closed form.
void add_edge(SpanTable& t, ZRK_POINT p, ZRK_POINT q) {
  const int64_t dx = (int64_t)q.x - p.x, dy = (int64_t)q.y - p.y;
  const bool ymajor = llabs(dx) <= llabs(dy);
  const int64_t d = ymajor ? llabs(dy) : llabs(dx), dm = ymajor ? llabs(dx) : llabs(dy);
  const int64_t sa = (ymajor ? dy : dx) >= 1 ? 1 : -1, sb = (ymajor ? dx : dy) >= 1 ? 1 : -1;
  const int64_t a0 = ymajor ? p.y : p.x, b0 = ymajor ? p.x : p.y;
  const int64_t ext_a = ymajor ? t.h : t.w, ext_b = ymajor ? t.w : t.h;
  int64_t i0 = 0, i1 = d;
  if (sa > 0) {
    i0 = std::max<int64_t>(i0, -a0);
    i1 = std::min<int64_t>(i1, ext_a - 1 - a0);
  } else {
    i0 = std::max<int64_t>(i0, a0 - (ext_a - 1));
    i1 = std::min<int64_t>(i1, a0);
  }
  if (i0 > i1) return;
  int64_t k = 0, e = 0;
  if (i0 > 0) {
    k = (int64_t)(((__int128)2 * i0 * dm + d) / ((__int128)2 * d));
    e = (int64_t)((__int128)i0 * dm - (__int128)k * d);
  }
  int64_t a = a0 + sa * i0, b = b0 + sb * k;
  for (int64_t i = i0;; ++i) {
    if (b >= 0 && b < ext_b) {
      if (ymajor)
        t.record(b, a);
      else
        t.record(a, b);
    }
    if (i == i1) break;
    e += dm;
    if (2 * e >= d) {
      b += sb;
      e -= d;
    }
    a += sa;
  }
}

// Image corners are tested against the quadrilateral of the integer corners
// whose edges fill the rows, not against the box in floating point: the two
// differ by up to a pixel, and an image corner between them would be neither
// reached by an edge nor counted inside, leaving the rows along that border
// short of it.
bool strictly_inside(const ZRK_POINT c[4], ZRK_POINT p) {
  int pos = 0, neg = 0;
  for (int k = 0; k < 4; ++k) {
    const int s = side_of(c[k], c[(k + 1) & 3], p);
    pos += s > 0;
    neg += s < 0;
  }
  return pos == 4 || neg == 4;
}

void extend_borders(SpanTable& t) {
  int32_t l0 = -1, l1 = -1, r0 = -1, r1 = -1;
  for (int32_t y = 0; y < t.h; ++y) {
    if (t.empty(y)) continue;
    if (t.rows[y].a0 == 0) {
      if (l0 < 0) l0 = y;
      l1 = y;
    }
    if (t.ends_at_right(y)) {
      if (r0 < 0) r0 = y;
      r1 = y;
    }
  }
  if (l0 >= 0)
    for (int32_t y = l0; y <= l1; ++y) t.start_at_left(y);
  if (r0 >= 0)
    for (int32_t y = r0; y <= r1; ++y) t.end_at_right(y);
}

void fill_rows(uint8_t* mask, int32_t pitch, const SpanTable& t, uint8_t value) {
  int32_t first = -1, last = -1;
  for (int32_t y = 0; y < t.h; ++y) {
    if (t.empty(y)) continue;
    if (first < 0) first = y;
    last = y;
  }
  for (int32_t y = 0; y < t.h; ++y) {
    uint8_t* row = mask + (ptrdiff_t)y * pitch;
    // Rows outside the recorded range, and empty rows inside it, are 0.
    if (y < first || y > last || t.empty(y)) {
      memset(row, 0, (size_t)t.w);
      continue;
    }
    const int32_t lo = t.rows[y].a0, hi = t.end(y);
    memset(row, 0, (size_t)lo);
    memset(row + lo, value, (size_t)(hi - lo + 1));
    memset(row + hi + 1, 0, (size_t)(t.w - 1 - hi));
  }
}

SpanTable table_of(void* spans, int32_t w, int32_t h) {
  return SpanTable{static_cast<ZRKPREPRO_SPAN_PAIR*>(spans), w, h};
}

}  // namespace

extern "C" {

void zrkprepro_span_pair_normalize(ZRKPREPRO_SPAN_PAIR* p) {
  if (p->a1 < p->b0) return;
  if (p->b1 < p->a0) {
    std::swap(p->a0, p->b0);
    std::swap(p->a1, p->b1);
    return;
  }
  if (p->a0 == p->b0 && p->a1 == p->b1) {
    p->b0 = p->b1 = -1;
    return;
  }
  const int16_t lo = std::min(p->a0, p->b0), hi = std::max(p->a1, p->b1);
  p->a0 = p->a1 = lo;
  p->b0 = p->b1 = hi;
}

void zrkprepro_span_pair_merge(ZRKPREPRO_SPAN_PAIR* p) {
  p->a0 = std::min(p->a0, p->b0);
  p->a1 = std::max(p->a1, p->b1);
  p->b0 = p->b1 = -1;
}

void zrkprepro_span_add_edge(ZRK_SIZE size, ZRK_POINT p, ZRK_POINT q, void* spans) {
  SpanTable t = table_of(spans, size.width, size.height);
  add_edge(t, p, q);
}

// The edges from the last corner to the first, then corner by corner.
void zrkprepro_span_add_polygon(ZRK_SIZE size, const ZRK_POINT* corners, int32_t count,
                                uint32_t* crossing, void* spans) {
  int32_t flag = 0;
  zrkprepro_polygon_crosses_itself(corners, count, &flag);
  *crossing = flag ? 1u : 0u;
  if (flag || count < 1) return;
  zrkprepro_span_add_edge(size, corners[count - 1], corners[0], spans);
  for (int32_t k = 0; k + 1 < count; ++k)
    zrkprepro_span_add_edge(size, corners[k], corners[k + 1], spans);
}

void zrkprepro_rbox_extend_borders(void* spans, int32_t w, int32_t h) {
  SpanTable t = table_of(spans, w, h);
  extend_borders(t);
}

void zrkprepro_rbox_build_spans(ZRK_SIZE size, ZRK_POINT centre, ZRK_SIZE box, float angle,
                                void* spans) {
  SpanTable t = table_of(spans, size.width, size.height);
  memset(t.rows, 0xFF, (size_t)size.height * sizeof(ZRKPREPRO_SPAN_PAIR));

  ZRK_POINT c[4];
  zrkutil_rect_corners_int(centre, box, angle, c);
  uint32_t crossing = 0;
  zrkprepro_span_add_polygon(size, c, 4, &crossing, spans);

  const int32_t w1 = size.width - 1, h1 = size.height - 1;
  bool all_inside = true;
  for (const ZRK_POINT& p : c) all_inside &= p.x >= 0 && p.x <= w1 && p.y >= 0 && p.y <= h1;
  if (all_inside) return;
  const ZRK_POINT corners[4] = {{0, 0}, {w1, 0}, {0, h1}, {w1, h1}};
  for (const ZRK_POINT& k : corners) {
    if (!strictly_inside(c, k)) continue;
    if (k.x == 0)
      t.start_at_left(k.y);
    else
      t.end_at_right(k.y);
  }
  zrkprepro_rbox_extend_borders(spans, size.width, size.height);
}

void zrkprepro_fill_span_rows(uint8_t* mask, int32_t pitch, ZRK_SIZE size, const void* spans,
                              uint8_t value) {
  fill_rows(mask, pitch, table_of(const_cast<void*>(spans), size.width, size.height), value);
}

void zrkprepro_draw_rbox(uint8_t* mask, int32_t pitch, ZRK_SIZE size, ZRK_POINT centre,
                         ZRK_SIZE box, float angle, void* scratch) {
  if (size.width <= 0 || size.height <= 0) return;
  zrkprepro_rbox_build_spans(size, centre, box, angle, scratch);
  zrkprepro_fill_span_rows(mask, pitch, size, scratch, 255);
}

void zrkprepro_draw_rotated_rect(uint8_t* plane, int32_t pitch, ZRK_SIZE size, ZRK_POINT centre,
                                 ZRK_SIZE box, float angle, void* scratch) {
  zrkprepro_draw_rbox(plane, pitch, size, centre, box, angle, scratch);
}

}  // extern "C"
