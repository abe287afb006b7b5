// Convex hull of i32 and f32 point sets. The points are ordered by y, then x
// (two stable passes of the typed sort), merged where equal, and wrapped by a
// monotone chain that keeps only strict turns; the hull then starts at the
// vertex the pivot and reference-point rule names. Exact arithmetic for
// integer points (128-bit cross products), so collinear and duplicate points
// cannot bend the hull.
#include <math.h>
#include <string.h>

#include "support/zrk_memtab.h"
#include "support/hull/zrk_hull.h"
#include "support/hull/hull_order.h"

namespace {

using zrkcnn_det::float_key;
using zrkcnn_det::int_key;

constexpr float kEps = 1.1920929e-7f;

struct IntTraits {
  using Point = ZRK_POINT;
  using Cross = __int128;
  static bool usable(const Point&) { return true; }
  static uint32_t key(int32_t v) { return int_key(v); }
  static Cross cross(const Point& o, const Point& a, const Point& b) {
    return (Cross)((int64_t)a.x - o.x) * ((int64_t)b.y - o.y) -
           (Cross)((int64_t)a.y - o.y) * ((int64_t)b.x - o.x);
  }
  // A strict clockwise turn (negative cross product) is kept.
  static bool convex(Cross c) { return c < 0; }
  static size_t pivot(const Point*, int32_t) { return 0; }  // the first after the sort

  struct Ref {
    int64_t x, y;
  };
  static Ref reference(const Point* g, int32_t n, int32_t pivot) {
    int64_t sx = 0, sy = 0;
    for (int32_t i = 1; i < n; ++i) {
      const Point& p = i == pivot ? g[0] : g[i];
      sx += p.x;
      sy += p.y;
    }
    return Ref{sx / n, sy / n};  // truncates towards zero
  }
  static bool off_line(const Point& v, const Point& p, const Ref& r) {
    const Cross c = (Cross)(v.x - r.x) * (p.y - r.y) - (Cross)(v.y - r.y) * (p.x - r.x);
    return c != 0;
  }
};

struct FloatTraits {
  using Point = ZRK_POINT_F;
  using Cross = double;
  static bool usable(const Point& p) { return isfinite(p.x) && isfinite(p.y); }
  static uint32_t key(float v) { return float_key(v); }
  static Cross cross(const Point& o, const Point& a, const Point& b) {
    return ((double)a.x - o.x) * ((double)b.y - o.y) - ((double)a.y - o.y) * ((double)b.x - o.x);
  }
  static bool convex(Cross c) { return c < -(double)kEps; }
  // Lowest point within the tolerance: a lower y by more than eps, or a y
  // within eps and an x smaller by more than eps, replaces the candidate.
  static size_t pivot(const Point* g, int32_t n) {
    int32_t c = 0;
    for (int32_t i = 1; i < n; ++i) {
      if (g[i].y < g[c].y - kEps || (fabsf(g[i].y - g[c].y) < kEps && g[i].x < g[c].x - kEps))
        c = i;
    }
    return (size_t)c;
  }

  struct Ref {
    float x, y;
  };
  static Ref reference(const Point* g, int32_t n, int32_t pivot) {
    float sx = 0, sy = 0;
    for (int32_t i = 1; i < n; ++i) {
      const Point& p = i == pivot ? g[0] : g[i];
      sx += p.x;
      sy += p.y;
    }
    return Ref{sx / (float)n, sy / (float)n};
  }
  static bool off_line(const Point& v, const Point& p, const Ref& r) {
    const double c = ((double)v.x - r.x) * ((double)p.y - r.y) - ((double)v.y - r.y) * ((double)p.x - r.x);
    return fabs(c) >= (double)kEps;
  }
};

inline void mem_size(int32_t count, uint64_t* size) {
  if (!size) return;
  *size = count > 0 ? zrk_round128_u((uint64_t)count * 48) : 0;
}

template <typename T>
void hull(const typename T::Point* in, int32_t count, typename T::Point* out, int32_t* hull_count,
          void* scratch) {
  using Point = typename T::Point;
  if (!hull_count) return;
  if (count <= 2) {
    *hull_count = count > 0 ? count : 0;
    return;
  }
  *hull_count = 0;
  if (!in || !out || !scratch || ((uintptr_t)scratch & 7)) return;

  // Scratch (48 bytes per point): staged points [0, 8n), keys, sorted keys,
  // run cursors and two orders [8n, 28n), sorted points [28n, 36n); the
  // chain reuses [8n, 24n) once the order is known.
  const size_t n = (size_t)count;
  uint8_t* base = static_cast<uint8_t*>(scratch);
  Point* stage = reinterpret_cast<Point*>(base);
  uint32_t* keys = reinterpret_cast<uint32_t*>(base + 8 * n);
  uint32_t* sorted = reinterpret_cast<uint32_t*>(base + 12 * n);
  int32_t* cursor = reinterpret_cast<int32_t*>(base + 16 * n);
  int32_t* by_x = reinterpret_cast<int32_t*>(base + 20 * n);
  int32_t* by_yx = reinterpret_cast<int32_t*>(base + 24 * n);
  Point* g = reinterpret_cast<Point*>(base + 28 * n);
  Point* chain = reinterpret_cast<Point*>(base + 8 * n);

  int32_t m = 0;
  for (int32_t i = 0; i < count; ++i)
    if (T::usable(in[i])) stage[m++] = in[i];
  if (m == 0) return;

  for (int32_t i = 0; i < m; ++i) keys[i] = T::key(stage[i].x);
  zrkcnn_det::stable_order(keys, m, sorted, cursor, by_x);
  for (int32_t i = 0; i < m; ++i) keys[i] = T::key(stage[by_x[i]].y);
  zrkcnn_det::stable_order(keys, m, sorted, cursor, by_yx);
  for (int32_t i = 0; i < m; ++i) g[i] = stage[by_x[by_yx[i]]];

  int32_t d = 1;  // distinct points, in (y, x) order
  for (int32_t i = 1; i < m; ++i)
    if (!(g[i].x == g[d - 1].x && g[i].y == g[d - 1].y)) g[d++] = g[i];

  const int32_t pivot = (int32_t)T::pivot(g, d);
  const Point p = g[pivot];
  auto degenerate = [&] {
    out[0] = p;
    *hull_count = 1;
  };
  if (d < 3) return degenerate();

  // Monotone chain over the (y, x) order: down one side, back up the other.
  int32_t k = 0;
  for (int32_t i = 0; i < d; ++i) {
    while (k >= 2 && !T::convex(T::cross(chain[k - 2], chain[k - 1], g[i]))) --k;
    chain[k++] = g[i];
  }
  for (int32_t i = d - 2, t = k + 1; i >= 0; --i) {
    while (k >= t && !T::convex(T::cross(chain[k - 2], chain[k - 1], g[i]))) --k;
    chain[k++] = g[i];
  }
  --k;  // the first point closed the loop
  if (k < 3) return degenerate();

  // Start at the first vertex after the pivot that is off the line through
  // the pivot and the reference point (the pivot itself when there is none).
  int32_t at = 0;
  for (int32_t i = 0; i < k; ++i)
    if (chain[i].x == p.x && chain[i].y == p.y) at = i;
  const typename T::Ref r = T::reference(g, d, pivot);
  int32_t first = at;
  for (int32_t s = 1; s < k; ++s) {
    const int32_t i = (at + s) % k;
    if (T::off_line(chain[i], p, r)) {
      first = i;
      break;
    }
  }
  for (int32_t i = 0; i < k; ++i) out[i] = chain[(first + i) % k];
  *hull_count = k;
}

}  // namespace

extern "C" {

void zrkcnn_convex_hull_mem_size_i32(int32_t count, uint64_t* size) { mem_size(count, size); }
void zrkcnn_convex_hull_mem_size_f32(int32_t count, uint64_t* size) { mem_size(count, size); }

void zrkcnn_convex_hull_i32(const ZRK_POINT* points, int32_t count, ZRK_POINT* out,
                            int32_t* hull_count, void* scratch) {
  hull<IntTraits>(points, count, out, hull_count, scratch);
}

void zrkcnn_convex_hull_f32(const ZRK_POINT_F* points, int32_t count, ZRK_POINT_F* out,
                            int32_t* hull_count, void* scratch) {
  hull<FloatTraits>(points, count, out, hull_count, scratch);
}

}  // extern "C"
