// Boundary tracing with 8-neighbour chain codes and the crossing-mark scanline
// fill that turns a traced boundary back into spans.
#include "support/contour/zrk_contour.h"

#include <string.h>

#include "support/plane/zrk_plane.h"
#include "support/zrk_memtab.h"
#include "support/zrk_status.h"

namespace {

// Codes turn counter-clockwise on screen from 0 = right, with y growing downwards: 2 is up, 4
// left, 6 down. The kCrossing table and the stored chains depend on this order, so the two tables
// can't be reordered on their own.
constexpr int kDx[8] = {1, 1, 0, -1, -1, -1, 0, 1};
constexpr int kDy[8] = {0, -1, -1, -1, 0, 1, 1, 1};

// (arriving, leaving) at a boundary pixel: 1 the boundary crosses the row
// there, 0 it turns back vertically (a one-pixel span of its own), 2 and 3 no
// crossing.
constexpr uint8_t kCrossing[8][8] = {
    {2, 1, 1, 1, 1, 3, 3, 2}, {2, 1, 1, 1, 1, 0, 3, 2}, {3, 1, 1, 1, 1, 0, 0, 3},
    {3, 1, 1, 1, 1, 0, 0, 0}, {1, 3, 3, 2, 2, 1, 1, 1}, {1, 0, 3, 2, 2, 1, 1, 1},
    {1, 0, 0, 3, 3, 1, 1, 1}, {1, 0, 0, 0, 3, 1, 1, 1},
};

// A zero side passes, so callers deal with empty planes themselves. The upper limit keeps
// coordinates inside the int16_t fields of points, chains and spans.
inline bool side_ok(ZRK_SIZE s) {
  return s.width >= 0 && s.height >= 0 && s.width <= ZRK_CONTOUR_MAX_SIDE &&
         s.height <= ZRK_CONTOUR_MAX_SIDE;
}

// One tracer for every pixel rule: `in(x, y)` says whether an in-plane pixel
// belongs to the region.
template <class In>
int32_t trace(In in, ZRK_SIZE size, int sx, int sy, ZRK_CHAIN* chain, int32_t capacity) {
  const int w = size.width, h = size.height;
  chain->start_x = (int16_t)sx;
  chain->start_y = (int16_t)sy;
  uint8_t* codes = chain->codes;
  // The search at the start pixel begins upwards. The start is taken as part of the region without
  // being tested through in().
  int x = sx, y = sy, d = 2;
  int32_t moves = 0;
  int first = -1, second_x = 0, second_y = 0;
  for (;;) {
    int fails = 0;
    for (;;) {
      const int nx = x + kDx[d], ny = y + kDy[d];
      // A negative coordinate turns into a huge unsigned value, so one comparison per axis covers
      // both borders. It must come before in(), which reads the plane.
      if ((unsigned)nx < (unsigned)w && (unsigned)ny < (unsigned)h && in(nx, ny)) break;
      d = (d + 1) & 7;
      if (++fails == 8) {  // every neighbour tried: an isolated pixel
        chain->length = moves;
        return ZRK_OK;
      }
    }
    x += kDx[d];
    y += kDy[d];
    if (moves == 0) {
      first = d;
      second_x = x;
      second_y = y;
    } else if (d == first && x == second_x && y == second_y) {
      // Reaching the start pixel again is not enough to stop, because a boundary can pass through
      // it several times. Only the same first step to the same second pixel closes the loop.
      chain->length = moves;  // the repeated first move is not kept
      return ZRK_OK;
    }
    // The closing test runs before this one, so a boundary of exactly capacity codes still
    // succeeds. The length of -1 makes the functions that consume chains treat the record as
    // having no boundary.
    if (moves == capacity) {
      chain->length = -1;
      return ZRK_ERR_MEM_SIZE;
    }
    codes[moves++] = (uint8_t)d;
    // Adding 6 modulo 8 turns the search back by two codes. After a step down (6) it resumes at
    // left (4), which keeps the outside on the same hand all along the boundary.
    d = (d + 6) & 7;
  }
}

int32_t check_trace_args(const void* data, ZRK_SIZE size, uint32_t start, const ZRK_CHAIN* chain,
                         int32_t capacity, int* sx, int* sy) {
  // The start is unpacked as a signed x in the low 16 bits and a signed y in the high 16, so
  // 0xFFFF in the low half gives x = -1 and is refused below.
  if (!data || !chain) return ZRK_ERR_NULL;
  if (!side_ok(size) || capacity < 0) return ZRK_ERR_PARAM;
  *sx = (int16_t)(start & 0xFFFF);
  *sy = (int16_t)(start >> 16);
  if (*sx < 0 || *sy < 0 || *sx >= size.width || *sy >= size.height) return ZRK_ERR_PARAM;
  // A null code buffer is accepted with capacity 0, which is enough for an isolated pixel since it
  // stores no codes.
  if (!chain->codes && capacity > 0) return ZRK_ERR_NULL;
  return ZRK_OK;
}

// Pixel value and region mark that label L selects.
inline uint8_t label_value(int32_t label) { return label == -1 ? 1 : (uint8_t)(label & 1); }
// Label -1 selects ones not yet covered by a region mark. From 0 on the parity alternates: even
// labels look for zeros under mark 1, odd labels for ones under mark 2, matching what
// zrkutil_mark_spans writes.
inline uint8_t label_mark(int32_t label) { return label == -1 ? 0 : ((label & 1) ? 2 : 1); }

// One collector: Skip = true steps over eight zero marks at a time.
template <bool Skip>
int32_t collect(uint8_t* marks, int32_t marks_pitch, const ZRK_RECT* rect, ZRK_SPAN_LIST* spans,
                int32_t capacity) {
  if (!marks || !rect || !spans) return ZRK_ERR_NULL;
  // A mark of m produces m equal entries, so a mark of 2 opens and closes a span on one column.
  // Rows and columns are scanned in ascending order, which lets consecutive entries be read as
  // first and last column.
  ZRK_SPAN_ENTRY* out = spans->entries;
  int32_t count = 0;
  bool full = false;
  for (int32_t y = rect->y; y < rect->y + rect->height; ++y) {
    uint8_t* row = marks + (ptrdiff_t)y * marks_pitch;
    const int32_t end = rect->x + rect->width;
    int32_t x = rect->x;
    while (x < end) {
      // The word is read only when eight bytes remain inside the rectangle, and through memcpy
      // because row + x may be unaligned. A word with a mark in it falls through to the
      // single-byte step.
      if (Skip && end - x >= 8) {
        uint64_t word;
        memcpy(&word, row + x, 8);
        if (word == 0) {
          x += 8;
          continue;
        }
      }
      const int m = row[x];
      if (m) {
        row[x] = 0;
        // After an overflow the scan goes on without storing, so the marks are still cleared and
        // the plane can serve the next boundary. The list then comes back with count 0 rather than
        // a partial result.
        if (!full && m > capacity - count) full = true;
        if (!full) {
          for (int k = 0; k < m; ++k) out[count++] = ZRK_SPAN_ENTRY{(int16_t)y, (int16_t)x};
        }
      }
      ++x;
    }
  }
  spans->count = full ? 0 : count;
  return full ? ZRK_ERR_MEM_SIZE : ZRK_OK;
}

template <class Op>
void for_each_span(uint8_t* data, int32_t pitch, const ZRK_SPAN_LIST* spans, Op op) {
  if (!data || !spans || !spans->entries) return;
  const ZRK_SPAN_ENTRY* e = spans->entries;
  // An unpaired last entry is ignored. Both columns belong to the span, hence the + 1 in the
  // length, and the coordinates must already lie inside the plane because nothing is clipped here.
  for (int32_t k = 0; k + 1 < spans->count; k += 2) {
    const int c0 = e[k].column, c1 = e[k + 1].column;
    if (c1 < c0) continue;
    op(data + (ptrdiff_t)e[k].row * pitch + c0, (size_t)(c1 - c0 + 1));
  }
}

}  // namespace

extern "C" {

void zrkutil_find_next_pixel(const uint8_t* data, int32_t pitch, ZRK_SIZE size,
                             ZRK_POINT_S16* point, ZRK_POINT_S16 from, int32_t* exhausted,
                             int32_t* found) {
  // found is reset on entry, but exhausted is only ever set to 1, so the caller has to clear it
  // before the call. The point keeps its old value when nothing is found.
  if (found) *found = 0;
  int32_t y = from.y, x = from.x;
  if (y < 0) y = 0, x = 0;
  if (x < 0) x = 0;
  if (data && point && size.width > 0) {
    // The from pixel itself is examined. Its column applies to the first row only, and later rows
    // start at column 0.
    for (; y < size.height; ++y, x = 0) {
      const uint8_t* row = data + (ptrdiff_t)y * pitch;
      for (; x < size.width; ++x) {
        if (row[x]) {
          point->x = (int16_t)x;
          point->y = (int16_t)y;
          if (found) *found = 1;
          return;
        }
      }
    }
  }
  if (exhausted) *exhausted = 1;
}

int32_t zrkutil_trace_contour(const uint8_t* data, int32_t pitch, ZRK_SIZE size, uint32_t start,
                              ZRK_CHAIN* chain, int32_t capacity) {
  int sx, sy;
  const int32_t st = check_trace_args(data, size, start, chain, capacity, &sx, &sy);
  if (st) return st;
  // The region is made of pixels equal to the start pixel, not of all non-zero ones, so a plane
  // with mixed values is split by value.
  const uint8_t v = data[(ptrdiff_t)sy * pitch + sx];
  return trace([=](int x, int y) { return data[(ptrdiff_t)y * pitch + x] == v; }, size, sx, sy,
               chain, capacity);
}

int32_t zrkutil_trace_labelled_contour(const uint8_t* data, int32_t pitch,
                                       const uint8_t* region_marks, int32_t marks_pitch,
                                       ZRK_SIZE size, uint32_t start, int32_t label,
                                       ZRK_CHAIN* chain, int32_t capacity) {
  int sx, sy;
  const int32_t st = check_trace_args(data, size, start, chain, capacity, &sx, &sy);
  if (st) return st;
  if (!region_marks) return ZRK_ERR_NULL;
  const uint8_t v = label_value(label), m = label_mark(label);
  return trace(
      [=](int x, int y) {
        return data[(ptrdiff_t)y * pitch + x] == v && region_marks[(ptrdiff_t)y * marks_pitch + x] == m;
      },
      size, sx, sy, chain, capacity);
}

void zrkutil_mark_crossings(const ZRK_CHAIN* chain, uint8_t* marks, int32_t marks_pitch,
                            ZRK_RECT* rect) {
  if (!chain || !marks || !rect) return;
  *rect = ZRK_RECT{0, 0, 0, 0};
  // The rectangle has been emptied by now, so a failed trace (length -1) makes the following
  // collection visit no rows.
  if (chain->length < 0 || (chain->length > 0 && !chain->codes)) return;
  int x = chain->start_x, y = chain->start_y;
  if (chain->length == 0) {
    marks[(ptrdiff_t)y * marks_pitch + x] = 2;
    *rect = ZRK_RECT{x, y, 1, 1};
    return;
  }
  int x0 = x, x1 = x, y0 = y, y1 = y;
  const uint8_t* codes = chain->codes;
  // The boundary is closed, so the step that arrives at the start pixel is the last code of the
  // chain.
  int arriving = codes[chain->length - 1] & 7;
  for (int32_t i = 0; i < chain->length; ++i) {
    const int c = codes[i] & 7;
    uint8_t& m = marks[(ptrdiff_t)y * marks_pitch + x];
    // For a 3 x 3 block the codes 6 6 0 0 2 2 4 4 put a 1 on the left and right column of the
    // three rows. The middle pixels, passed with (0, 0) or (4, 4), get none, so each row yields
    // one span of three. Crossings add up where a thin part is passed twice, while a vertical turn
    // sets 2 outright.
    const uint8_t t = kCrossing[arriving][c];
    if (t == 1)
      m = (uint8_t)(m + 1);
    else if (t == 0)
      m = 2;
    arriving = c;
    x += kDx[c];
    y += kDy[c];
    if (x < x0) x0 = x;
    if (x > x1) x1 = x;
    if (y < y0) y0 = y;
    if (y > y1) y1 = y;
  }
  *rect = ZRK_RECT{x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

int32_t zrkutil_collect_crossings(uint8_t* marks, int32_t marks_pitch, const ZRK_RECT* rect,
                                  ZRK_SPAN_LIST* spans, int32_t capacity) {
  return collect<false>(marks, marks_pitch, rect, spans, capacity);
}

int32_t zrkutil_collect_crossings_fast(uint8_t* marks, int32_t marks_pitch, const ZRK_RECT* rect,
                                       ZRK_SPAN_LIST* spans, int32_t capacity) {
  return collect<true>(marks, marks_pitch, rect, spans, capacity);
}

int32_t zrkutil_trace_region(const ZRK_CHAIN* chain, uint8_t* marks, int32_t marks_pitch,
                             ZRK_SPAN_LIST* spans, int32_t capacity) {
  if (!chain || !marks || !spans) return ZRK_ERR_NULL;
  ZRK_RECT rect;
  // rect needs no initial value because the marking writes it once its pointers are valid, and
  // they were checked above.
  zrkutil_mark_crossings(chain, marks, marks_pitch, &rect);
  return collect<true>(marks, marks_pitch, &rect, spans, capacity);
}

void zrkutil_fill_spans(uint8_t* data, int32_t pitch, const ZRK_SPAN_LIST* spans) {
  for_each_span(data, pitch, spans, [](uint8_t* p, size_t n) { memset(p, 255, n); });
}

void zrkutil_clear_runs(uint8_t* data, int32_t pitch, const ZRK_SPAN_LIST* spans) {
  for_each_span(data, pitch, spans, [](uint8_t* p, size_t n) { memset(p, 0, n); });
}

void zrkutil_mark_spans(uint8_t* plane, int32_t pitch, int32_t label, const ZRK_SPAN_LIST* spans) {
  // This parity must agree with label_mark, which later looks for the value written here.
  const int v = (label & 1) ? 2 : 1;
  for_each_span(plane, pitch, spans, [v](uint8_t* p, size_t n) { memset(p, v, n); });
}

int32_t zrkutil_fill_work_size(ZRK_SIZE size, uint64_t* bytes) {
  if (!bytes) return ZRK_ERR_NULL;
  if (size.width < 0 || size.height < 0) return ZRK_ERR_PARAM;
  // Layout: two 128-byte headers, codes and marks of round128(area) each, and span entries of
  // round128(4 * area). For 100 x 50 that is 256 + 2 * 5120 + 20096 = 30592 bytes. The sums are
  // checked because the sides have no upper limit here.
  uint64_t area, a4, r1, r4, total;
  if (!zrk_mul_u64((uint64_t)size.width, (uint64_t)size.height, &area) ||
      !zrk_mul_u64(area, 4, &a4) || !zrk_round128(area, &r1) || !zrk_round128(a4, &r4) ||
      !zrk_add_u64(r4, r1, &total) || !zrk_add_u64(total, r1, &total) ||
      !zrk_add_u64(total, 256, &total))
    return ZRK_ERR_PARAM;
  *bytes = total;
  return ZRK_OK;
}

int32_t zrkutil_fill_work_layout(void* work, ZRK_SIZE size, ZRK_FILL_WORK* layout) {
  if (!work || !layout) return ZRK_ERR_NULL;
  if (!side_ok(size)) return ZRK_ERR_PARAM;
  // The block holds records with pointers in them, and the offsets used below are multiples of
  // 128, so aligning the base aligns the inner records too.
  if ((uintptr_t)work & 7) return ZRK_ERR_MEM_ALIGN;
  const uint64_t area = (uint64_t)size.width * (uint64_t)size.height;  // < 2^30
  const uint64_t r1 = zrk_round128_u(area), r4 = zrk_round128_u(4 * area);
  uint8_t* base = static_cast<uint8_t*>(work);
  layout->chain = reinterpret_cast<ZRK_CHAIN*>(base);
  zrkutil_chain_attach(layout->chain);
  layout->chain->length = 0;
  layout->code_capacity = (int32_t)r1;
  layout->marks = base + ZRK_CHAIN_CODE_OFFSET + r1;
  layout->marks_pitch = size.width;
  layout->spans = reinterpret_cast<ZRK_SPAN_LIST*>(base + ZRK_CHAIN_CODE_OFFSET + 2 * r1);
  layout->spans->count = 0;
  layout->spans->entries = reinterpret_cast<ZRK_SPAN_ENTRY*>(base + 2 * ZRK_CHAIN_CODE_OFFSET + 2 * r1);
  layout->span_capacity = (int32_t)(r4 / sizeof(ZRK_SPAN_ENTRY));
  layout->reserved = 0;
  return ZRK_OK;
}

int32_t zrkutil_fill_outline(uint8_t* data, int32_t pitch, ZRK_SIZE size, void* work) {
  if (!data || !work) return ZRK_ERR_NULL;
  ZRK_FILL_WORK w;
  int32_t st = zrkutil_fill_work_layout(work, size, &w);
  if (st) return st;
  if (size.width == 0 || size.height == 0) return ZRK_OK;
  // The layout does not clear the marks, and leftovers in the work block would be counted as
  // crossings.
  zrkutil_set_u8(0, w.marks, w.marks_pitch, size);
  ZRK_POINT_S16 p{0, 0};
  int32_t exhausted = 0, found = 0;
  zrkutil_find_next_pixel(data, pitch, size, &p, ZRK_POINT_S16{0, 0}, &exhausted, &found);
  if (!found) return ZRK_OK;
  const uint32_t start = (uint16_t)p.x | ((uint32_t)(uint16_t)p.y << 16);
  // Only the first object in scan order is filled. The plane is written in the last step alone, so
  // a failed trace or collection leaves it unchanged.
  st = zrkutil_trace_contour(data, pitch, size, start, w.chain, w.code_capacity);
  if (st) return st;
  st = zrkutil_trace_region(w.chain, w.marks, w.marks_pitch, w.spans, w.span_capacity);
  if (st) return st;
  zrkutil_fill_spans(data, pitch, w.spans);
  return ZRK_OK;
}

void zrkutil_chain_to_points(const ZRK_CHAIN* chain, uint8_t* plane, int32_t pitch,
                             ZRK_POINT_S16* points, int32_t* count) {
  if (!chain || !points || !count) return;
  *count = 0;
  if (chain->length < 0) return;
  int x = chain->start_x, y = chain->start_y;
  if (chain->length == 0) {
    points[0] = ZRK_POINT_S16{(int16_t)x, (int16_t)y};
    *count = 1;
    return;
  }
  if (!plane || !chain->codes) return;
  int32_t n = 0;
  for (int32_t i = 0; i < chain->length; ++i) {
    uint8_t& px = plane[(ptrdiff_t)y * pitch + x];
    // The value 3 written into the plane records that a pixel was emitted, so a pixel passed twice
    // gives one point. With a plane shared by several chains, the earlier chain keeps a common
    // pixel. points needs room for up to length entries.
    if (px != 3) {
      px = 3;
      points[n++] = ZRK_POINT_S16{(int16_t)x, (int16_t)y};
    }
    const int c = chain->codes[i] & 7;
    x += kDx[c];
    y += kDy[c];
  }
  *count = n;
}

void zrkutil_chains_to_points(uint8_t* plane, int32_t pitch, const ZRK_CHAIN* chains,
                              int32_t chain_count, ZRK_POINT_LIST* lists) {
  if (!chains || !lists) return;
  for (int32_t k = 0; k < chain_count; ++k)
    zrkutil_chain_to_points(&chains[k], plane, pitch, lists[k].points, &lists[k].count);
}

uint8_t* zrkutil_chain_attach(ZRK_CHAIN* record) {
  if (!record) return nullptr;
  // The record must be the head of a block whose codes start at this fixed offset, as in the fill
  // work layout.
  record->codes = reinterpret_cast<uint8_t*>(record) + ZRK_CHAIN_CODE_OFFSET;
  return record->codes;
}

int32_t zrkutil_contour_mem_size(ZRK_SIZE size, int32_t* count) {
  if (!count) return ZRK_ERR_NULL;
  if (size.width < 0 || size.height < 0) return ZRK_ERR_PARAM;
  // For 100 x 50 this is 101 * 51 / 2 = 2575. The product is formed in 64 bits so that it can be
  // compared with INT32_MAX before narrowing.
  const uint64_t n = ((uint64_t)size.width + 1) * ((uint64_t)size.height + 1) / 2;
  if (n > (uint64_t)INT32_MAX) return ZRK_ERR_PARAM;
  *count = (int32_t)n;
  return ZRK_OK;
}

void zrkutil_find_next_start(const uint8_t* data, int32_t pitch, const uint8_t* region_marks,
                             int32_t marks_pitch, ZRK_SIZE size, int32_t label,
                             const ZRK_SPAN_LIST* spans, ZRK_POINT_S16 from,
                             ZRK_POINT_S16* point, int32_t* found) {
  if (!found) return;
  *found = 0;
  if (!data || !region_marks || !point) return;
  const uint8_t v = label_value(label), m = label_mark(label);
  auto hit = [&](int x, int y) {
    return data[(ptrdiff_t)y * pitch + x] == v && region_marks[(ptrdiff_t)y * marks_pitch + x] == m;
  };
  if (label == -1) {
    int32_t y = from.y, x = from.x;
    if (y < 0) y = 0, x = 0;
    if (x < 0) x = 0;
    for (; y < size.height; ++y, x = 0)
      for (; x < size.width; ++x)
        if (hit(x, y)) {
          *point = ZRK_POINT_S16{(int16_t)x, (int16_t)y};
          *found = 1;
          return;
        }
    return;
  }
  // For labels from 0 on, from is not used and the spans are searched from the beginning. Repeated
  // calls move on only because the caller marks the spans of what it found before asking again.
  if (!spans || !spans->entries) return;
  const ZRK_SPAN_ENTRY* e = spans->entries;
  for (int32_t k = 0; k + 1 < spans->count; k += 2) {
    const int y = e[k].row;
    if (y < 0 || y >= size.height) continue;
    // Both end columns are left out because they lie on the enclosing boundary. A one-pixel span
    // at column 5 gives the range 6 to 4 and is passed over.
    const int x0 = e[k].column + 1 < 0 ? 0 : e[k].column + 1;
    const int x1 = e[k + 1].column - 1 >= size.width ? size.width - 1 : e[k + 1].column - 1;
    for (int x = x0; x <= x1; ++x)
      if (hit(x, y)) {
        *point = ZRK_POINT_S16{(int16_t)x, (int16_t)y};
        *found = 1;
        return;
      }
  }
}

void zrkutil_link_contour(ZRK_CONTOUR_NODE* nodes, int32_t index, int32_t label) {
  if (!nodes || index < 0) return;
  ZRK_CONTOUR_NODE& n = nodes[index];
  n.level = label + 1;
  n.parent = -1;
  n.first_child = -1;
  n.next_sibling = -1;
  if (index == 0) return;
  // Nodes must be added depth first. A predecessor one level up is then the parent, and this node
  // is its first child.
  if (nodes[index - 1].level == n.level - 1) {
    nodes[index - 1].first_child = index;
    n.parent = index - 1;
    return;
  }
  // Otherwise the nearest earlier node of the same level is the previous sibling. With levels 0,
  // 1, 2, 0 the last node walks back past 2 and 1 to node 0 and takes over its parent, -1.
  for (int32_t j = index - 1; j >= 0; --j) {
    if (nodes[j].level == n.level) {
      nodes[j].next_sibling = index;
      n.parent = nodes[j].parent;
      return;
    }
  }
}

}  // extern "C"
