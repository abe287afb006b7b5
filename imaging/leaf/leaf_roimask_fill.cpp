// Region fill of ROI masks by contour tracing, and the scratch sizes of the
// mask shapes.
//
// Scratch of one trace, from its base T: the chain record (128 bytes), the
// codes (round128(N)), the span-list record (128 bytes), the span ends. The
// multi-contour fill puts its four border touch arrays (top w, right h,
// left h, bottom w bytes) first and T behind them, rounded up to 128 so that
// the records stay aligned.
//
// The single-contour trace is the support library's (first search direction
// 2). The span ends are built here rather than with the support library's
// crossing marks: those need a plane of w x h marks and set a pixel that the
// boundary turns at to 2 ends instead of adding 2, which pairs the ends
// differently where a boundary passes a pixel more than once.
#include "support/zrk_memtab.h"
#include <string.h>

#include <algorithm>

#include "imaging/leaf/leaf_mask_internal.h"
#include "support/contour/zrk_contour.h"

namespace zrkprepro_leaf {

namespace {

constexpr int kDx[8] = {1, 1, 0, -1, -1, -1, 0, 1};
constexpr int kDy[8] = {0, -1, -1, -1, 0, 1, 1, 1};

// Span ends a boundary point gives, by (arriving code, leaving code):
// 1 once, 0 twice, 2 and 3 none.
constexpr uint8_t kEnds[8][8] = {
    {2, 1, 1, 1, 1, 3, 3, 2}, {2, 1, 1, 1, 1, 0, 3, 2}, {3, 1, 1, 1, 1, 0, 0, 3},
    {3, 1, 1, 1, 1, 0, 0, 0}, {1, 3, 3, 2, 2, 1, 1, 1}, {1, 0, 3, 2, 2, 1, 1, 1},
    {1, 0, 0, 3, 3, 1, 1, 1}, {1, 0, 0, 0, 3, 1, 1, 1},
};

// First search direction of a border trace, by pass: out of the image.
constexpr int kBorderFirstDir[4] = {4, 6, 0, 2};

// Saturating 64-bit size arithmetic: UINT64_MAX stays UINT64_MAX.

inline uint64_t side_u64(int32_t v) { return v > 0 ? (uint64_t)v : 0; }

uint64_t flavour_n(Flavour f, ZRK_SIZE size) {
  const uint64_t wh = side_u64(size.width) + side_u64(size.height);
  if (f == Flavour::Polygon) return zrk_mul_sat(200, wh);
  const float n = (float)wh * 6.2831855f * 2.0f + 0.5f;
  return (uint64_t)n;  // below 2^36 for any pair of i32 sides
}

// round128(n) + 256 + round128(2 (w + h)) + round128(4 n).
uint64_t contour_bytes(uint64_t n, ZRK_SIZE size) {
  const uint64_t wh = side_u64(size.width) + side_u64(size.height);
  uint64_t t = zrk_add_sat(zrk_round128_sat(n), 256);
  t = zrk_add_sat(t, zrk_round128_sat(zrk_mul_sat(2, wh)));
  return zrk_add_sat(t, zrk_round128_sat(zrk_mul_sat(4, n)));
}

struct TraceWork {
  ZRK_CHAIN* chain;
  int32_t code_capacity;
  ZRK_SPAN_LIST* list;
  int32_t entry_capacity;
};

// The trace layout at T for a flavour of capacity n (n < 2^24 for sides up to
// 32767, so every offset fits).
TraceWork lay_trace(uint8_t* t, int32_t n) {
  const uint64_t r = zrk_round128_sat((uint64_t)n);
  TraceWork w;
  w.chain = reinterpret_cast<ZRK_CHAIN*>(t);
  w.chain->codes = t + 128;
  w.chain->length = 0;
  w.code_capacity = n;
  w.list = reinterpret_cast<ZRK_SPAN_LIST*>(t + 128 + r);
  w.list->entries = reinterpret_cast<ZRK_SPAN_ENTRY*>(t + 256 + r);
  w.list->count = 0;
  w.entry_capacity = (int32_t)(zrk_round128_sat(4 * (uint64_t)n) / sizeof(ZRK_SPAN_ENTRY));
  return w;
}

inline uint32_t pack(int32_t x, int32_t y) { return (uint16_t)x | ((uint32_t)(uint16_t)y << 16); }

}  // namespace

void fill_border_contour(Flavour f, uint8_t* mask, int32_t pitch, ZRK_SIZE size,
                         ZRK_POINT_S16 start, uint8_t* left, uint8_t* right, uint8_t* top,
                         uint8_t* bottom, int32_t pass, void* trace) {
  const TraceWork w = lay_trace(static_cast<uint8_t*>(trace), chain_capacity(f, size));
  zrkprepro_trace_from_border(mask, pitch, size, pack(start.x, start.y), pass, w.chain,
                              w.code_capacity);
  if (w.chain->length < 0) return;
  zrkprepro_chain_spans_sorted(w.chain, w.list, w.entry_capacity);
  zrkprepro_fill_spans_mark_borders(mask, pitch, size, w.list, left, right, top, bottom);
}

int32_t chain_capacity(Flavour f, ZRK_SIZE size) {
  const uint64_t n = flavour_n(f, size);
  return n > (uint64_t)INT32_MAX ? INT32_MAX : (int32_t)n;
}

void fill_contour(Flavour f, uint8_t* mask, int32_t pitch, ZRK_SIZE size, ZRK_POINT_S16 start,
                  void* scratch) {
  const TraceWork w = lay_trace(static_cast<uint8_t*>(scratch), chain_capacity(f, size));
  ZRK_POINT_S16 p{0, 0};
  int32_t exhausted = 0, found = 0;
  zrkutil_find_next_pixel(mask, pitch, size, &p, start, &exhausted, &found);
  if (!found) return;
  if (zrkutil_trace_contour(mask, pitch, size, pack(p.x, p.y), w.chain, w.code_capacity) != 0)
    return;
  zrkprepro_chain_spans_sorted(w.chain, w.list, w.entry_capacity);
  zrkprepro_fill_spans(mask, pitch, w.list);
}

void fill_from_borders(Flavour f, uint8_t* mask, int32_t pitch, ZRK_SIZE size, uint32_t clip,
                       void* scratch) {
  const int32_t w = size.width, h = size.height;
  if (w <= 0 || h <= 0) return;
  uint8_t* top = static_cast<uint8_t*>(scratch);
  uint8_t* right = top + w;
  uint8_t* left = right + h;
  uint8_t* bottom = left + h;
  const size_t border_bytes = 2 * ((size_t)w + (size_t)h);
  memset(top, 0, border_bytes);
  uint8_t* t = top + zrk_round128_sat(border_bytes);

  for (int32_t pass = 0; pass < 4; ++pass) {
    if (!(clip & (1u << pass))) continue;
    const bool column = pass == 0 || pass == 2;
    const int32_t len = column ? h : w;
    uint8_t* touch = pass == 0 ? left : pass == 1 ? bottom : pass == 2 ? right : top;
    auto at = [&](int32_t i, int32_t* x, int32_t* y) -> uint8_t* {
      *x = pass == 0 ? 0 : pass == 2 ? w - 1 : i;
      *y = pass == 1 ? h - 1 : pass == 3 ? 0 : i;
      return mask + (ptrdiff_t)*y * pitch + *x;
    };
    int32_t i = 0;
    while (i < len) {
      int32_t x, y;
      if (*at(i, &x, &y) == 0) {
        ++i;
        continue;
      }
      if (!touch[i]) {
        const ZRK_POINT_S16 start = {(int16_t)x, (int16_t)y};
        if (f == Flavour::Polygon)
          zrkprepro_fill_border_contour_polygon(mask, pitch, size, start, left, right, top, bottom,
                                                pass, t);
        else
          zrkprepro_fill_border_contour_sector(mask, pitch, size, start, left, right, top, bottom,
                                               pass, t);
      }
      int32_t j = i;
      while (j < len && *at(j, &x, &y) == 255) ++j;
      i = j + 1;  // the pixel after the run cannot start a new part
    }
  }
}

}  // namespace zrkprepro_leaf

using namespace zrkprepro_leaf;

extern "C" {

void zrkprepro_rbox_mem_size(ZRK_SIZE size, uint64_t* bytes) {
  *bytes = zrk_round128_sat(zrk_mul_sat(8, side_u64(size.height)));
}

void zrkprepro_rotrect_mem_size(ZRK_SIZE size, uint64_t* bytes) {
  zrkprepro_rbox_mem_size(size, bytes);
}

void zrkprepro_contour_mem_size_area(ZRK_SIZE size, uint64_t* bytes) {
  *bytes = contour_bytes(zrk_mul_sat(side_u64(size.width), side_u64(size.height)), size);
}

void zrkprepro_polygon_mem_size(ZRK_SIZE size, uint64_t* bytes) {
  zrkprepro_contour_mem_size_area(size, bytes);
}

void zrkprepro_border_fill_mem_size(ZRK_SIZE size, uint64_t* bytes) {
  zrkprepro_contour_mem_size_area(size, bytes);
}

void zrkprepro_mask_draw_mem_size(ZRK_SIZE size, uint64_t* bytes) {
  uint64_t area;
  zrkprepro_contour_mem_size_area(size, &area);
  *bytes = zrk_round128_sat(std::max<uint64_t>(area, ZRKPREPRO_ARC_TABLE_BYTES));
}

void zrkprepro_polygon_contour_mem_size(ZRK_SIZE size, uint64_t* bytes) {
  *bytes = contour_bytes(flavour_n(Flavour::Polygon, size), size);
}

void zrkprepro_polygon_clip_mem_size(ZRK_SIZE size, uint64_t* bytes) {
  zrkprepro_polygon_contour_mem_size(size, bytes);
}

void zrkprepro_polygon_fill_mem_size(ZRK_SIZE size, uint64_t* bytes) {
  zrkprepro_polygon_contour_mem_size(size, bytes);
}

void zrkprepro_sector_contour_mem_size(ZRK_SIZE size, uint64_t* bytes) {
  *bytes = contour_bytes(flavour_n(Flavour::Sector, size), size);
}

void zrkprepro_sector_mem_size(ZRK_SIZE size, uint64_t* bytes) {
  uint64_t c;
  zrkprepro_sector_contour_mem_size(size, &c);
  *bytes = zrk_round128_sat(std::max<uint64_t>(c, ZRKPREPRO_ARC_TABLE_BYTES));
}

void zrkprepro_fill_contour_polygon(uint8_t* mask, int32_t pitch, ZRK_SIZE size,
                                    ZRK_POINT_S16 start, void* scratch) {
  fill_contour(Flavour::Polygon, mask, pitch, size, start, scratch);
}

void zrkprepro_fill_contour_sector(uint8_t* mask, int32_t pitch, ZRK_SIZE size,
                                   ZRK_POINT_S16 start, void* scratch) {
  fill_contour(Flavour::Sector, mask, pitch, size, start, scratch);
}

void zrkprepro_fill_from_borders_polygon(uint8_t* mask, int32_t pitch, ZRK_SIZE size,
                                         uint32_t clip, void* scratch) {
  fill_from_borders(Flavour::Polygon, mask, pitch, size, clip, scratch);
}

void zrkprepro_fill_from_borders_sector(uint8_t* mask, int32_t pitch, ZRK_SIZE size,
                                        uint32_t clip, void* scratch) {
  fill_from_borders(Flavour::Sector, mask, pitch, size, clip, scratch);
}

void zrkprepro_fill_border_contour_polygon(uint8_t* mask, int32_t pitch, ZRK_SIZE size,
                                           ZRK_POINT_S16 start, uint8_t* left, uint8_t* right,
                                           uint8_t* top, uint8_t* bottom, int32_t pass,
                                           void* trace) {
  fill_border_contour(Flavour::Polygon, mask, pitch, size, start, left, right, top, bottom, pass,
                      trace);
}

void zrkprepro_fill_border_contour_sector(uint8_t* mask, int32_t pitch, ZRK_SIZE size,
                                          ZRK_POINT_S16 start, uint8_t* left, uint8_t* right,
                                          uint8_t* top, uint8_t* bottom, int32_t pass,
                                          void* trace) {
  fill_border_contour(Flavour::Sector, mask, pitch, size, start, left, right, top, bottom, pass,
                      trace);
}

// The support library's tracer always searches direction 2 first; a trace
// that starts on the border must first look out of the image, so that it
// turns along the border into the region.
void zrkprepro_trace_from_border(const uint8_t* mask, int32_t pitch, ZRK_SIZE size,
                                 uint32_t start, int32_t pass, ZRKPREPRO_CHAIN* chain,
                                 int32_t capacity) {
  const int w = size.width, h = size.height;
  const int sx = (int16_t)(start & 0xFFFF), sy = (int16_t)(start >> 16);
  chain->start_x = (int16_t)sx;
  chain->start_y = (int16_t)sy;
  const uint8_t v = mask[(ptrdiff_t)sy * pitch + sx];
  int x = sx, y = sy, d = kBorderFirstDir[pass & 3];
  int32_t moves = 0;
  int first = -1, second_x = 0, second_y = 0;
  for (;;) {
    int fails = 0;
    for (;;) {
      const int nx = x + kDx[d], ny = y + kDy[d];
      if ((unsigned)nx < (unsigned)w && (unsigned)ny < (unsigned)h &&
          mask[(ptrdiff_t)ny * pitch + nx] == v)
        break;
      d = (d + 1) & 7;
      if (++fails == 8) {  // an isolated pixel
        chain->length = moves;
        return;
      }
    }
    x += kDx[d];
    y += kDy[d];
    if (moves == 0) {
      first = d;
      second_x = x;
      second_y = y;
    } else if (d == first && x == second_x && y == second_y) {
      chain->length = moves;  // the repeated first step is not kept
      return;
    }
    if (moves == capacity) {
      chain->length = -1;
      return;
    }
    chain->codes[moves++] = (uint8_t)d;
    d = (d + 6) & 7;
  }
}

void zrkprepro_chain_to_span_ends(const ZRKPREPRO_CHAIN* chain, ZRKPREPRO_SPAN_LIST* list,
                                  int32_t capacity) {
  list->count = 0;
  const int32_t n = chain->length;
  if (n < 0) return;
  ZRK_SPAN_ENTRY* e = list->entries;
  int32_t count = 0;
  int x = chain->start_x, y = chain->start_y;
  auto put = [&](int times) {
    if (times > capacity - count) return false;
    for (int k = 0; k < times; ++k) e[count++] = ZRK_SPAN_ENTRY{(int16_t)y, (int16_t)x};
    return true;
  };
  if (n == 0) {
    if (put(2)) list->count = count;
    return;
  }
  const uint8_t* codes = chain->codes;
  int prev = codes[n - 1] & 7;
  for (int32_t k = 0; k < n; ++k) {
    const int cur = codes[k] & 7;
    const uint8_t t = kEnds[prev][cur];
    if ((t == 1 && !put(1)) || (t == 0 && !put(2))) return;
    prev = cur;
    x += kDx[cur];
    y += kDy[cur];
  }
  list->count = count;
}

void zrkprepro_chain_spans_sorted(const ZRKPREPRO_CHAIN* chain, ZRKPREPRO_SPAN_LIST* list,
                                  int32_t capacity) {
  zrkprepro_chain_to_span_ends(chain, list, capacity);
  std::sort(list->entries, list->entries + list->count,
            [](const ZRK_SPAN_ENTRY& a, const ZRK_SPAN_ENTRY& b) {
              return a.row != b.row ? a.row < b.row : a.column < b.column;
            });
}

void zrkprepro_fill_spans(uint8_t* mask, int32_t pitch, const ZRKPREPRO_SPAN_LIST* list) {
  zrkutil_fill_spans(mask, pitch, list);
}

void zrkprepro_fill_spans_mark_borders(uint8_t* mask, int32_t pitch, ZRK_SIZE size,
                                       const ZRKPREPRO_SPAN_LIST* list, uint8_t* left,
                                       uint8_t* right, uint8_t* top, uint8_t* bottom) {
  zrkprepro_fill_spans(mask, pitch, list);
  const ZRK_SPAN_ENTRY* e = list->entries;
  const int32_t w1 = size.width - 1, h1 = size.height - 1;
  for (int32_t k = 0; k + 1 < list->count; k += 2) {
    const int32_t row = e[k].row, c0 = e[k].column, c1 = e[k + 1].column;
    if (c1 < c0) continue;
    if (c1 == w1) right[row] = 1;
    if (c0 == 0) left[row] = 1;
    if (row == 0) memset(top + c0, 1, (size_t)(c1 - c0 + 1));
    if (row == h1) memset(bottom + c0, 1, (size_t)(c1 - c0 + 1));
  }
}

}  // extern "C"
