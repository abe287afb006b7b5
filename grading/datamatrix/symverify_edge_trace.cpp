// Edge-segment tracer. The x- and y-families share one walker written in
// (along, across) coordinates: along is the stepping axis (x for the
// x-family), across the other. Planes read as 0 and ignore writes off their
// w x h area, so a seed or a walk near the border never leaves the buffers.
#include "grading/datamatrix/symverify_edge_trace.h"

#include <math.h>
#include <stddef.h>
#include <string.h>

#include "grading/analysis/symverify_fit.h"

static_assert(sizeof(ZRKSYMBOLVERIFY_SEGMENT) == 36, "the layout sizes 36 bytes per record");

namespace {

constexpr float kEps = 1.1920929e-07f;

// Mark values of the walks; the final walk of a segment leaves 0xFF.
constexpr uint8_t kWalked = 0xFF;

struct Pt {
  int64_t x, y;
};

inline float dist(Pt a, Pt b) {
  const float dx = (float)(a.x - b.x), dy = (float)(a.y - b.y);
  return sqrtf(dx * dx + dy * dy);
}

// Float to an index: NaN and huge values land far off any plane.
inline int64_t clamp_index(float v) {
  if (v > 1e15f) return (int64_t)1e15;
  if (!(v > -1e15f)) return -(int64_t)1e15;
  return (int64_t)v;
}
inline int64_t rnd(float v) { return clamp_index(v >= 0.0f ? v + 0.5f : v - 0.5f); }

struct Planes {
  const uint8_t* boundary;
  uint8_t* marker;
  ptrdiff_t stride;
  int64_t w, h;

  bool in(Pt p) const { return p.x >= 0 && p.x < w && p.y >= 0 && p.y < h; }
  uint8_t b(Pt p) const { return in(p) ? boundary[p.y * stride + p.x] : 0; }
  uint8_t m(Pt p) const { return in(p) ? marker[p.y * stride + p.x] : 0; }
  void mark(Pt p, uint8_t v) {
    if (in(p)) marker[p.y * stride + p.x] = v;
  }
  // The pixel and its four direct neighbours.
  void clear_cross(Pt p) {
    mark(p, 0);
    mark(Pt{p.x - 1, p.y}, 0);
    mark(Pt{p.x + 1, p.y}, 0);
    mark(Pt{p.x, p.y - 1}, 0);
    mark(Pt{p.x, p.y + 1}, 0);
  }
  // The walks stay at x >= 3, x <= w - 3 and y >= 3.
  bool off_border(Pt p) const { return p.y < 3 || p.x < 3 || p.x > w - 3; }
};

bool planes_ok(const void* a, const void* b, int32_t stride, ZRK_SIZE size) {
  return a != nullptr && b != nullptr && size.width >= 1 && size.height >= 1 &&
         stride >= size.width;
}

void clear_plane(uint8_t* p, int32_t stride, ZRK_SIZE size) {
  for (int64_t y = 0; y < size.height; ++y) memset(p + y * stride, 0, (size_t)size.width);
}

enum class Kind { kTrace, kExtend, kStepBack };

struct Family {
  bool y;  // y-family: along = y
  Pt at(Pt p, int64_t along, int64_t across) const {
    return y ? Pt{p.x + across, p.y + along} : Pt{p.x + along, p.y + across};
  }
  int64_t along(Pt p) const { return y ? p.y : p.x; }
  int64_t across(Pt p) const { return y ? p.x : p.y; }
};

// True when q touches an unvisited boundary pixel that p does not touch
// itself: stepping to q then leads somewhere new.
bool leads_on(const Planes& pl, Pt p, Pt q, uint8_t v) {
  for (int64_t j = -1; j <= 1; ++j)
    for (int64_t i = -1; i <= 1; ++i) {
      const Pt r{q.x + i, q.y + j};
      if (r.x >= p.x - 1 && r.x <= p.x + 1 && r.y >= p.y - 1 && r.y <= p.y + 1) continue;
      if (pl.b(r) != 0 && pl.m(r) != v) return true;
    }
  return false;
}

// First applicable move from p: straight, lateral 1 (across -s), lateral 2
// (across +s), diagonal 1, diagonal 2. Straight steps towards along - d.
//
// Past a corner of a turned edge the next edge may run back against the
// walking direction, which no forward move can follow. The extension, and
// the step back that retraces it, therefore go on with a step back along
// the axis (straight, then diagonally across -s, +s) once every forward move
// has failed. The extension also skips a sideways, diagonal or backward
// target that leads nowhere new: visited pixels are never re-entered, so
// the one- or two-pixel pocket at the tip of a corner would end the walk.
bool next_move(const Planes& pl, Family f, Kind kind, Pt p, int64_t d, int64_t s, uint8_t v,
               Pt* out) {
  const Pt st = f.at(p, -d, 0);
  if (pl.b(st) != 0 &&
      (pl.b(f.at(p, -2 * d, 0)) != 0 || pl.b(f.at(p, -d, -1)) != 0 || pl.b(f.at(p, -d, 1)) != 0) &&
      (kind != Kind::kStepBack || pl.m(st) != 0)) {
    *out = st;
    return true;
  }
  const Pt others[7] = {f.at(p, 0, -s), f.at(p, 0, s),  f.at(p, -d, -1), f.at(p, -d, 1),
                        f.at(p, d, 0),  f.at(p, d, -s), f.at(p, d, s)};
  const int count = kind == Kind::kTrace ? 4 : 7;
  for (int i = 0; i < count; ++i) {
    const Pt q = others[i];
    if (pl.b(q) == 0) continue;
    const uint8_t mq = pl.m(q);
    const bool free = kind == Kind::kStepBack ? (mq != v && mq != 0) : mq != v;
    if (!free || (kind == Kind::kExtend && !leads_on(pl, p, q, v))) continue;
    *out = q;
    return true;
  }
  return false;
}

// Lateral order of the x-family trace and step back: +1 when the boundary
// continues straight, else towards the side where the column left of p
// has boundary pixels below it.
int64_t orientation(const Planes& pl, Pt p, int64_t d) {
  if (pl.b(Pt{p.x - d, p.y}) != 0) return 1;
  for (int64_t j = 1; j <= 5; ++j)
    if (pl.b(Pt{p.x - 1, p.y + j}) != 0) return -d;
  return d;
}

inline int64_t unit_dir(int32_t d) { return d < 0 ? -1 : 1; }

void extend(Planes& pl, Family f, Pt start, Pt ref, float m, float e, uint8_t v, int64_t d,
            Pt* previous, Pt* stop, uint32_t* flag) {
  const float q = (float)f.across(ref) - (float)f.along(ref) * m;
  const float n = sqrtf(m * m + 1.0f);
  // Lateral order: x-family across -1 first, y-family across +1 first.
  const int64_t s = f.y ? -1 : 1;
  pl.mark(start, v);
  Pt prev = start, cur = start;
  uint32_t ok = 0;
  for (;;) {
    Pt next;
    if (!next_move(pl, f, Kind::kExtend, cur, d, s, v, &next)) break;
    prev = cur;
    cur = next;
    pl.mark(cur, v);
    const float dev = m == kEps ? fabsf((float)f.along(ref) - (float)f.along(cur))
                                : fabsf(m * (float)f.along(cur) - (float)f.across(cur) + q) / n;
    if (dev >= e) {
      ok = 1;
      break;
    }
    if (pl.off_border(cur)) break;
  }
  pl.clear_cross(cur);
  pl.mark(prev, v);
  *previous = prev;
  *stop = cur;
  *flag = ok;
}

bool step_back(Planes& pl, Family f, Pt start, float u, uint8_t v, int64_t d, Pt* point) {
  pl.mark(start, v);
  const int64_t s = f.y ? -1 : orientation(pl, start, d);
  const float target = (float)clamp_index(u);
  Pt prev = start, cur = start;
  bool ok = false;
  for (;;) {
    Pt next;
    if (!next_move(pl, f, Kind::kStepBack, cur, d, s, v, &next)) break;
    prev = cur;
    cur = next;
    pl.mark(cur, v);
    if (dist(cur, start) >= target) {
      ok = true;
      break;
    }
    if (pl.off_border(cur)) break;
  }
  pl.clear_cross(prev);
  pl.mark(cur, v);
  *point = ok ? cur : Pt{0, 0};
  return ok;
}

inline ZRK_POINT to_point(Pt p) { return ZRK_POINT{(int32_t)p.x, (int32_t)p.y}; }
inline Pt from_point(ZRK_POINT p) { return Pt{p.x, p.y}; }

bool append(ZRKSYMBOLVERIFY_SEGMENT_LIST* list, const ZRKSYMBOLVERIFY_SEGMENT& s) {
  if (list == nullptr || list->items == nullptr || list->count < 0 ||
      list->count >= list->capacity)
    return false;
  list->items[list->count++] = s;
  return true;
}

uint32_t finish(const uint8_t* bilevel, Planes& pl, Pt a, Pt c, ZRK_POINT* points,
                int32_t capacity, ZRKSYMBOLVERIFY_SEGMENT* seg);

bool trace(Family f, const uint8_t* boundary, const uint8_t* bilevel, uint8_t* marker,
           int32_t stride, ZRK_SIZE size, float u, int32_t module_override, float t, int32_t dir,
           int32_t k, ZRK_POINT seed_in, ZRK_POINT* points, int32_t capacity,
           ZRKSYMBOLVERIFY_SEGMENT_LIST* list) {
  if (!planes_ok(boundary, marker, stride, size) || bilevel == nullptr || points == nullptr)
    return false;
  Planes pl{boundary, marker, stride, size.width, size.height};
  const Pt seed = from_point(seed_in);
  if (!pl.in(seed)) return false;
  const int64_t d = unit_dir(dir);
  const uint8_t v = (uint8_t)(255 - k);
  pl.mark(seed, v);
  const float unit = module_override != 0 ? (float)module_override : u;
  const float L = (float)clamp_index(t * unit);
  const int64_t s = f.y ? 1 : orientation(pl, seed, d);

  // Straightness walk: a fit needs two points, so a length below one pixel
  // still walks two steps.
  int32_t n = 0;
  Pt cur = seed;
  for (;;) {
    Pt next;
    if (!next_move(pl, f, Kind::kTrace, cur, d, s, v, &next)) return false;
    cur = next;
    pl.mark(cur, v);
    if (n >= capacity) return false;
    points[n++] = to_point(cur);
    if (dist(cur, seed) >= L && n >= 2) break;
    if (pl.off_border(cur)) return false;
  }
  ZRKSYMBOLVERIFY_LINE line;
  symverify_line_fit_int(points, n, &line);
  // Slope of the across coordinate over the along one; kEps marks a line
  // running across the stepping axis.
  const float la = f.y ? line.b : line.a, lb = f.y ? line.a : line.b;
  const float m = lb != 0.0f ? -la / (lb + kEps) : kEps;
  const float e = 0.5f * u;

  // Each step back starts from the last pixel within tolerance (e1, e2),
  // with the stop pixel (p1, p2) marked as the barrier it must not cross:
  // from the stop pixel itself, whose cross the extension has cleared, there
  // is no marked pixel left to walk back on.
  Pt e1, p1, e2, p2, a1, a2;
  uint32_t flag = 0;
  extend(pl, f, cur, seed, m, e, v, d, &e1, &p1, &flag);
  if (flag == 0) return false;
  pl.mark(p1, (uint8_t)(120 - k));
  if (!step_back(pl, f, e1, u, (uint8_t)(120 - k), -d, &a1)) return false;
  extend(pl, f, a1, seed, m, e, (uint8_t)(180 - k), -d, &e2, &p2, &flag);
  pl.mark(p2, (uint8_t)(110 - k));
  if (!step_back(pl, f, e2, u, (uint8_t)(110 - k), d, &a2)) return false;
  if (!(dist(a1, a2) > 2.0f * u)) return false;

  ZRKSYMBOLVERIFY_SEGMENT seg;
  memset(&seg, 0, sizeof(seg));
  if (finish(bilevel, pl, a1, a2, points, capacity, &seg) == 0) return false;
  if (f.y) {
    // The seed must lie between the trimmed ends.
    const float sx = (float)seed.x, sy = (float)seed.y;
    const float dot = (seg.p.x - sx) * (seg.q.x - sx) + (seg.p.y - sy) * (seg.q.y - sy);
    if (!(dot <= 0.0f)) return false;
  }
  return append(list, seg);
}

uint32_t finish(const uint8_t* bilevel, Planes& pl, Pt a, Pt c, ZRK_POINT* points,
                int32_t capacity, ZRKSYMBOLVERIFY_SEGMENT* seg) {
  if (points == nullptr || capacity < 2) return 0;
  const Pt start = a.y > c.y ? a : c;
  const Pt target = a.y > c.y ? c : a;
  int32_t n = 0;
  points[n++] = to_point(start);
  Pt cur = start;
  static const int64_t kOrder[8][2] = {{0, -1}, {-1, 0}, {1, 0},  {0, 1},
                                       {-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
  while (dist(cur, target) >= 1.0f && n < capacity) {
    pl.mark(cur, kWalked);
    bool moved = false;
    for (const auto& o : kOrder) {
      const Pt q{cur.x + o[0], cur.y + o[1]};
      const uint8_t mq = pl.m(q);
      if (mq != 0 && mq != kWalked) {
        cur = q;
        moved = true;
        break;
      }
    }
    if (!moved) break;
    points[n++] = to_point(cur);
  }
  if (n < 2) return 0;
  ZRKSYMBOLVERIFY_LINE line;
  symverify_line_fit_int(points, n, &line);
  if (!isfinite(line.a) || !isfinite(line.b) || !isfinite(line.c)) return 0;
  seg->a = line.a;
  seg->b = line.b;
  seg->c = line.c;
  seg->p = symverify_line_foot(line.a, line.b, line.c, ZRK_POINT_F{(float)a.x, (float)a.y}, seg->p);
  seg->q = symverify_line_foot(line.a, line.b, line.c, ZRK_POINT_F{(float)c.x, (float)c.y}, seg->q);
  seg->reserved = 0;
  if (!isfinite(seg->p.x) || !isfinite(seg->p.y) || !isfinite(seg->q.x) || !isfinite(seg->q.y))
    return 0;

  // Side: the mean of the bilevel pixels three pixels left of P -> Q.
  const float dx = seg->p.x - seg->q.x, dy = seg->p.y - seg->q.y;
  const bool steep = fabsf(dx) <= fabsf(dy);
  const int64_t sigma = steep ? (dy > 0.0f ? 1 : -1) : (dx < 0.0f ? 1 : -1);
  const float lo_f = steep ? fminf(seg->p.y, seg->q.y) : fminf(seg->p.x, seg->q.x);
  const float hi_f = steep ? fmaxf(seg->p.y, seg->q.y) : fmaxf(seg->p.x, seg->q.x);
  // The run is clipped to the plane: rows or columns off it add nothing.
  const int64_t limit = steep ? pl.h - 1 : pl.w - 1;
  int64_t lo = rnd(lo_f), hi = rnd(hi_f) - 1;
  if (lo < 0) lo = 0;
  if (hi > limit) hi = limit;
  uint64_t sum = 0;
  int64_t count = 0;
  for (int64_t i = lo; i <= hi; ++i, ++count) {
    Pt px;
    if (steep) {
      px = Pt{rnd((-line.b * (float)i - line.c) / (line.a + kEps)) - 3 * sigma, i};
    } else {
      px = Pt{i, rnd((-line.a * (float)i - line.c) / (line.b + kEps)) - 3 * sigma};
    }
    if (pl.in(px)) sum += bilevel[px.y * pl.stride + px.x];
  }
  seg->side = (float)sum / ((float)count + kEps) > 100.0f ? 0xFF : 0;
  return 1;
}

using TraceFn = void (*)(const uint8_t*, const uint8_t*, uint8_t*, int32_t, ZRK_SIZE, float,
                         int32_t, float, int32_t, int32_t, ZRK_POINT, ZRK_POINT*, int32_t,
                         ZRKSYMBOLVERIFY_SEGMENT_LIST*, uint32_t*);

struct ScanArgs {
  const uint8_t* boundary;
  const uint8_t* bilevel;
  uint8_t* marker_a;
  uint8_t* marker_b;
  int32_t stride;
  ZRK_SIZE size;
  float u;
  int32_t module_override;
  ZRK_POINT* points;
  int32_t capacity;
  ZRKSYMBOLVERIFY_SEGMENT_LIST* list;
};

// Attempts first..1 at one crossing: direction +1 on marker A, then -1 on
// marker B, stopping at the first stored segment.
bool attempts(const ScanArgs& a, TraceFn fn, ZRK_POINT seed, int32_t first) {
  static const float kTolerance[2] = {3.5f, 2.0f};
  for (int32_t k = first; k <= 1; ++k) {
    uint32_t f = 0;
    fn(a.boundary, a.bilevel, a.marker_a, a.stride, a.size, a.u, a.module_override,
       kTolerance[k], 1, k, seed, a.points, a.capacity, a.list, &f);
    if (f != 0) return true;
    fn(a.boundary, a.bilevel, a.marker_b, a.stride, a.size, a.u, a.module_override,
       kTolerance[k], -1, k, seed, a.points, a.capacity, a.list, &f);
    if (f != 0) return true;
  }
  return false;
}

// A boundary pixel followed by a non-boundary one along the scan.
inline bool crossing(uint8_t here, uint8_t next) {
  return ((int32_t)here - 100) * ((int32_t)next - 100) < 0 && here != 0;
}

bool scan_ok(const uint8_t* boundary, const uint8_t* bilevel, const uint8_t* ma,
             const uint8_t* mb, int32_t stride, ZRK_SIZE size) {
  return planes_ok(boundary, bilevel, stride, size) && ma != nullptr && mb != nullptr;
}

void extend_entry(Family f, const uint8_t* boundary, uint8_t* marker, int32_t stride,
                         ZRK_SIZE size, ZRK_POINT start, ZRK_POINT reference, float m, float e,
                         uint8_t v, int32_t d, ZRK_POINT* previous, ZRK_POINT* stop,
                         uint32_t* flag) {
  Pt prev = from_point(start), end = prev;
  uint32_t ok = 0;
  if (planes_ok(boundary, marker, stride, size)) {
    Planes pl{boundary, marker, stride, size.width, size.height};
    if (pl.in(prev))
      extend(pl, f, prev, from_point(reference), m, e, v, unit_dir(d), &prev, &end, &ok);
  }
  if (previous != nullptr) *previous = to_point(prev);
  if (stop != nullptr) *stop = to_point(end);
  if (flag != nullptr) *flag = ok;
}

void step_back_entry(Family f, const uint8_t* boundary, uint8_t* marker, int32_t stride,
                            ZRK_SIZE size, ZRK_POINT start, float u, uint8_t v, int32_t d,
                            ZRK_POINT* point, uint32_t* flag) {
  Pt end{0, 0};
  bool ok = false;
  if (planes_ok(boundary, marker, stride, size)) {
    Planes pl{boundary, marker, stride, size.width, size.height};
    if (pl.in(from_point(start))) ok = step_back(pl, f, from_point(start), u, v, unit_dir(d), &end);
  }
  if (point != nullptr) *point = to_point(end);
  if (flag != nullptr) *flag = ok ? 1 : 0;
}

}  // namespace

extern "C" {

ZRK_POINT_F symverify_line_foot(float a, float b, float c, ZRK_POINT_F p, ZRK_POINT_F fallback) {
  if (fabsf(a) > kEps && fabsf(b) > kEps) {
    const float g = -a / (b + kEps);
    const float q = -c / (b + kEps);
    const float pp = -1.0f / (g + kEps);
    const float x = (q - (p.y - p.x * pp)) / ((pp - g) + kEps);
    return ZRK_POINT_F{x, g * x + q};
  }
  if (fabsf(a) <= kEps && fabsf(b) > kEps) return ZRK_POINT_F{p.x, -c / (b + kEps)};
  if (fabsf(b) <= kEps && fabsf(a) > kEps) return ZRK_POINT_F{-c / (a + kEps), p.y};
  return fallback;
}

void symverify_mark_boundary(const uint8_t* bilevel, uint8_t* boundary, int32_t stride,
                             ZRK_SIZE size) {
  if (!planes_ok(bilevel, boundary, stride, size)) return;
  clear_plane(boundary, stride, size);
  const int64_t w = size.width, h = size.height;
  if (h <= 2 || w <= 2) return;
  for (int64_t y = 1; y < h - 1; ++y) {
    const uint8_t* r0 = bilevel + (y - 1) * stride;
    const uint8_t* r1 = r0 + stride;
    const uint8_t* r2 = r1 + stride;
    uint8_t* out = boundary + y * stride;
    for (int64_t x = 1; x < w - 1; ++x) {
      if (r1[x] == 0) continue;
      const bool dark = r0[x - 1] == 0 || r0[x] == 0 || r0[x + 1] == 0 || r1[x - 1] == 0 ||
                        r1[x + 1] == 0 || r2[x - 1] == 0 || r2[x] == 0 || r2[x + 1] == 0;
      if (dark) out[x] = 255;
    }
  }
}

void symverify_scan_column(const uint8_t* boundary, const uint8_t* bilevel, uint8_t* marker_a,
                           uint8_t* marker_b, int32_t stride, ZRK_SIZE size, float u,
                           int32_t module_override, ZRK_POINT seed, ZRK_POINT* points,
                           int32_t point_capacity, ZRKSYMBOLVERIFY_SEGMENT_LIST* list,
                           uint32_t* found) {
  if (found != nullptr) *found = 0;
  if (!scan_ok(boundary, bilevel, marker_a, marker_b, stride, size)) return;
  const ScanArgs a{boundary, bilevel, marker_a, marker_b, stride, size,
                   u,        module_override, points, point_capacity, list};
  const Planes pl{boundary, nullptr, stride, size.width, size.height};
  const int64_t x = seed.x, h = size.height;
  bool any = false;
  // Rows off the plane hold no crossing, so the walks start on it.
  clear_plane(marker_a, stride, size);
  clear_plane(marker_b, stride, size);
  for (int64_t y = seed.y < h - 1 ? seed.y : h - 1; y > 5; --y)
    if (crossing(pl.b(Pt{x, y}), pl.b(Pt{x, y + 1})) &&
        attempts(a, symverify_trace_segment_x, ZRK_POINT{seed.x, (int32_t)y}, 0))
      any = true;
  clear_plane(marker_a, stride, size);
  clear_plane(marker_b, stride, size);
  for (int64_t y = (int64_t)seed.y + 1 > 0 ? (int64_t)seed.y + 1 : 0; y < h - 5; ++y)
    if (crossing(pl.b(Pt{x, y}), pl.b(Pt{x, y + 1})) &&
        attempts(a, symverify_trace_segment_x, ZRK_POINT{seed.x, (int32_t)y}, 0))
      any = true;
  if (found != nullptr) *found = any ? 1 : 0;
}

void symverify_scan_row(const uint8_t* boundary, const uint8_t* bilevel, uint8_t* marker_a,
                        uint8_t* marker_b, int32_t stride, ZRK_SIZE size, float u,
                        int32_t module_override, ZRK_POINT seed, ZRK_POINT* points,
                        int32_t point_capacity, ZRKSYMBOLVERIFY_SEGMENT_LIST* list,
                        uint32_t* found) {
  if (found != nullptr) *found = 0;
  if (!scan_ok(boundary, bilevel, marker_a, marker_b, stride, size)) return;
  const ScanArgs a{boundary, bilevel, marker_a, marker_b, stride, size,
                   u,        module_override, points, point_capacity, list};
  const Planes pl{boundary, nullptr, stride, size.width, size.height};
  const int64_t y = seed.y, w = size.width;
  bool any = false;
  clear_plane(marker_a, stride, size);
  clear_plane(marker_b, stride, size);
  for (int64_t x = seed.x < w - 1 ? seed.x : w - 1; x > 3; --x)
    if (crossing(pl.b(Pt{x, y}), pl.b(Pt{x + 1, y})) &&
        attempts(a, symverify_trace_segment_y, ZRK_POINT{(int32_t)x, seed.y}, 0))
      any = true;
  clear_plane(marker_a, stride, size);
  clear_plane(marker_b, stride, size);
  // Right of the start only the second, shorter attempt runs.
  for (int64_t x = (int64_t)seed.x + 1 > 0 ? (int64_t)seed.x + 1 : 0; x < w - 3; ++x)
    if (crossing(pl.b(Pt{x, y}), pl.b(Pt{x + 1, y})) &&
        attempts(a, symverify_trace_segment_y, ZRK_POINT{(int32_t)x, seed.y}, 1))
      any = true;
  if (found != nullptr) *found = any ? 1 : 0;
}

void symverify_trace_segment_x(const uint8_t* boundary, const uint8_t* bilevel, uint8_t* marker,
                               int32_t stride, ZRK_SIZE size, float u, int32_t module_override,
                               float t, int32_t d, int32_t k, ZRK_POINT seed, ZRK_POINT* points,
                               int32_t point_capacity, ZRKSYMBOLVERIFY_SEGMENT_LIST* list,
                               uint32_t* found) {
  const bool ok = trace(Family{false}, boundary, bilevel, marker, stride, size, u,
                        module_override, t, d, k, seed, points, point_capacity, list);
  if (found != nullptr) *found = ok ? 1 : 0;
}

void symverify_trace_segment_y(const uint8_t* boundary, const uint8_t* bilevel, uint8_t* marker,
                               int32_t stride, ZRK_SIZE size, float u, int32_t module_override,
                               float t, int32_t d, int32_t k, ZRK_POINT seed, ZRK_POINT* points,
                               int32_t point_capacity, ZRKSYMBOLVERIFY_SEGMENT_LIST* list,
                               uint32_t* found) {
  const bool ok = trace(Family{true}, boundary, bilevel, marker, stride, size, u,
                        module_override, t, d, k, seed, points, point_capacity, list);
  if (found != nullptr) *found = ok ? 1 : 0;
}

void symverify_extend_segment_x(const uint8_t* boundary, uint8_t* marker, int32_t stride,
                                ZRK_SIZE size, ZRK_POINT start, ZRK_POINT reference, float m,
                                float e, uint8_t v, int32_t d, ZRK_POINT* previous,
                                ZRK_POINT* stop, uint32_t* flag) {
  extend_entry(Family{false}, boundary, marker, stride, size, start, reference, m, e, v, d,
               previous, stop, flag);
}

void symverify_extend_segment_y(const uint8_t* boundary, uint8_t* marker, int32_t stride,
                                ZRK_SIZE size, ZRK_POINT start, ZRK_POINT reference, float m,
                                float e, uint8_t v, int32_t d, ZRK_POINT* previous,
                                ZRK_POINT* stop, uint32_t* flag) {
  extend_entry(Family{true}, boundary, marker, stride, size, start, reference, m, e, v, d,
               previous, stop, flag);
}

void symverify_step_back_x(const uint8_t* boundary, uint8_t* marker, int32_t stride,
                           ZRK_SIZE size, ZRK_POINT start, float u, uint8_t v, int32_t d,
                           ZRK_POINT* point, uint32_t* flag) {
  step_back_entry(Family{false}, boundary, marker, stride, size, start, u, v, d, point, flag);
}

void symverify_step_back_y(const uint8_t* boundary, uint8_t* marker, int32_t stride,
                           ZRK_SIZE size, ZRK_POINT start, float u, uint8_t v, int32_t d,
                           ZRK_POINT* point, uint32_t* flag) {
  step_back_entry(Family{true}, boundary, marker, stride, size, start, u, v, d, point, flag);
}

uint32_t symverify_finish_segment(const uint8_t* bilevel, const uint8_t* boundary,
                                  uint8_t* marker, int32_t stride, ZRK_SIZE size, ZRK_POINT a,
                                  ZRK_POINT c, ZRK_POINT* points, int32_t point_capacity,
                                  ZRKSYMBOLVERIFY_SEGMENT* segment) {
  if (!planes_ok(bilevel, marker, stride, size) || segment == nullptr) return 0;
  Planes pl{boundary, marker, stride, size.width, size.height};
  return finish(bilevel, pl, from_point(a), from_point(c), points, point_capacity, segment);
}

}  // extern "C"
