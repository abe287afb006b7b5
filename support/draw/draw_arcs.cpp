// Circular arcs, ring arcs from a sine/cosine table, ring-sector outlines.
#include <math.h>
#include <stdint.h>

#include "support/cpu/zrk_cpu.h"
#include "support/cpu/zrk_cpu_choice.h"
#include "support/draw/zrk_draw.h"

namespace {

constexpr float kTwoPi = 6.2831855f;
constexpr float kEps = 1.1920929e-7f;

// Half away from zero, before truncation.
inline float half_away(float v) { return v < 0.0f ? v - 0.5f : v + 0.5f; }

// Converting an out-of-range float to int is undefined in C++, so both ends are cut off first. The
// upper test uses 2^31 because INT32_MAX has no exact float.
inline int32_t trunc_sat(float v) {
  if (!(v == v)) return 0;
  if (v >= 2147483648.0f) return INT32_MAX;
  if (v <= -2147483648.0f) return INT32_MIN;
  return (int32_t)v;
}

// Truncation of r clamped to [0, n - 1]; NaN goes to 0.
inline int32_t trunc_clamped(float r, int32_t n) {
  // Written as a negated comparison so that NaN takes this exit too. Values between -1 and 0 would
  // truncate to 0 anyway.
  if (!(r > -1.0f)) return 0;
  if (r >= (float)n) return n - 1;
  int32_t v = (int32_t)r;
  return v < n ? v : n - 1;
}

// Truncation of r when it lands in [0, n - 1]; false otherwise (NaN included).
inline bool trunc_inside(float r, int32_t n, int32_t* out) {
  // The lower bound is -1 because truncation pulls (-1, 0) to 0. After half_away, a coordinate of
  // -0.4 becomes -0.9 and lands on 0, while -0.5 becomes -1.0 and is rejected.
  if (!(r > -1.0f && r < (float)n)) return false;
  const int32_t v = (int32_t)r;
  if (v >= n) return false;  // r just below n may round up on conversion of n
  *out = v;
  return true;
}

// The plane plus one method per way of treating points outside it. put itself tests nothing; its
// offset is computed in 64 bits so that y * pitch cannot overflow int32_t.
struct Target {
  uint8_t* data;
  int64_t pitch;
  int32_t w, h;
  uint8_t value;
  void put(int32_t x, int32_t y) const { data[(int64_t)y * pitch + x] = value; }
  // Saturation only keeps the conversion defined. The caller must make sure that the point lies in
  // the plane.
  void unchecked(float fx, float fy) const { put(trunc_sat(half_away(fx)), trunc_sat(half_away(fy))); }
  // Needs w and h above zero, since the upper limit is n - 1.
  void clamped(float fx, float fy) const {
    put(trunc_clamped(half_away(fx), w), trunc_clamped(half_away(fy), h));
  }
  void checked(float fx, float fy) const {
    int32_t x, y;
    if (trunc_inside(half_away(fx), w, &x) && trunc_inside(half_away(fy), h, &y)) put(x, y);
  }
  // One pixel of slack round the plane, pulled onto the border.
  void clipped(float fx, float fy) const {
    const float rx = half_away(fx), ry = half_away(fy);
    // With w = 100, fx = 100.4 rounds to 100.9 and is drawn in column 99, while fx = 100.5 gives
    // 101 and is dropped. NaN fails the comparisons and is dropped as well.
    if (!(rx > -2.0f && rx < (float)w + 1.0f && ry > -2.0f && ry < (float)h + 1.0f)) return;
    put(trunc_clamped(rx, w), trunc_clamped(ry, h));
  }
};

// Points of an arc. The running angle stops advancing near |t| = 4096 rad;
// the loop ends there rather than spinning.
template <class Plot>
void arc_points(const ZRK_ARC& arc, Plot plot) {
  float t = arc.start;
  // The end is tested, not plotted separately, so the last point may fall short of it by up to a
  // step. A NaN bound or start > end draws nothing.
  while (t <= arc.end) {
    plot(arc.radius * cosf(t) + arc.center_x, arc.radius * sinf(t) + arc.center_y);
    const float next = t + ZRKUTIL_ARC_STEP;
    if (!(next > t)) break;
    t = next;
  }
}

// The sine table's road, chosen once from the levels.
zrkutil::CpuChoice g_sincos_road;

// The level starts at 0, so a query that leaves it unwritten selects the scalar table.
bool sincos_on_sse() {
  return g_sincos_road.get([] {
    int32_t level = 0;
    zrkutil_sse_level(&level);
    return (uint32_t)(level >= 6);
  }) != 0;
}

enum class Policy { Unchecked, Clipped, Clamped };

// Plots both radii at each angle from one table. The caller's table must hold 2 * n floats, n
// being the table count for the same start, end and step: sines first, then cosines.
void ring_arcs(const Target& tg, ZRK_POINT_F c, float start, float end, float r1, float r2,
               float* table, Policy policy) {
  const int32_t n = zrkutil_sincos_table_count(start, end, ZRKUTIL_ARC_STEP);
  if (n <= 0 || !table) return;
  float* sines = table;
  float* cosines = table + n;
  if (sincos_on_sse())
    zrkutil_sincos_table_sse(sines, cosines, start, end, ZRKUTIL_ARC_STEP);
  else
    zrkutil_sincos_table(sines, cosines, start, end, ZRKUTIL_ARC_STEP);
  // The table has spare entries past the end of the arc, so the angle is summed again here to stop
  // at the right one.
  float t = start;
  // k < n whatever the drift of the running angle against the table count.
  for (int32_t k = 0; k < n && t <= end; ++k, t += ZRKUTIL_ARC_STEP) {
    const float s = sines[k], co = cosines[k];
    const float x1 = co * r1 + c.x, y1 = s * r1 + c.y;
    const float x2 = co * r2 + c.x, y2 = s * r2 + c.y;
    switch (policy) {
      case Policy::Unchecked:
        tg.unchecked(x1, y1);
        tg.unchecked(x2, y2);
        break;
      case Policy::Clipped:
        tg.clipped(x1, y1);
        tg.clipped(x2, y2);
        break;
      case Policy::Clamped:
        tg.clamped(x1, y1);
        tg.clamped(x2, y2);
        break;
    }
  }
}

}  // namespace

extern "C" {

// Room for the arc plus spare entries against rounding of the running angle. From 0 to 1 in steps
// of 0.25, q = 4 gives 9 entries, of which ring_arcs uses 5.
int32_t zrkutil_sincos_table_count(float start, float end, float step) {
  if (!(step > 0.0f)) return 0;
  const float q = (end - start) / step;
  // Below 2^30 the conversion is defined and adding 5 cannot overflow. An end slightly before the
  // start can still yield a few entries: q = -4.5 gives 1.
  if (!(q < 1073741824.0f) || q < -16.0f) return 0;  // NaN, infinite or huge
  const int32_t n = (int32_t)q + 5;
  return n > 0 ? n : 0;
}

// Both arrays must hold zrkutil_sincos_table_count entries. The angle is a running sum, as in the
// loop of ring_arcs, so entry k matches the angle tested there.
void zrkutil_sincos_table(float* sines, float* cosines, float start, float end, float step) {
  const int32_t n = zrkutil_sincos_table_count(start, end, step);
  if (!sines || !cosines) return;
  float t = start;
  for (int32_t k = 0; k < n; ++k, t += step) {
    sines[k] = sinf(t);
    cosines[k] = cosf(t);
  }
}

// The zero size is harmless because the unchecked plot does not read it.
void zrkutil_draw_arc(uint8_t* data, int32_t pitch, ZRK_ARC arc, uint8_t value) {
  const Target tg = {data, pitch, 0, 0, value};
  arc_points(arc, [&](float x, float y) { tg.unchecked(x, y); });
}

void zrkutil_draw_arc_clamped(uint8_t* data, int32_t pitch, ZRK_SIZE size, ZRK_ARC arc,
                              uint8_t value) {
  // An empty plane has no border pixel to clamp to: the index would become -1.
  if (size.width <= 0 || size.height <= 0) return;
  const Target tg = {data, pitch, size.width, size.height, value};
  arc_points(arc, [&](float x, float y) { tg.clamped(x, y); });
}

void zrkutil_draw_arc_checked(uint8_t* data, int32_t pitch, ZRK_SIZE size, ZRK_ARC arc,
                              uint8_t value) {
  if (size.width <= 0 || size.height <= 0) return;
  const Target tg = {data, pitch, size.width, size.height, value};
  arc_points(arc, [&](float x, float y) { tg.checked(x, y); });
}

// The size plays no part in this variant, so both arcs must lie within the plane.
void zrkutil_draw_ring_arcs(uint8_t* data, int32_t pitch, ZRK_SIZE size, ZRK_POINT_F center,
                            float start, float end, float radius1, float radius2, uint8_t value,
                            float* table) {
  ring_arcs({data, pitch, size.width, size.height, value}, center, start, end, radius1, radius2,
            table, Policy::Unchecked);
}

void zrkutil_draw_ring_arcs_clipped(uint8_t* data, int32_t pitch, ZRK_SIZE size,
                                    ZRK_POINT_F center, float start, float end, float radius1,
                                    float radius2, uint8_t value, float* table) {
  if (size.width <= 0 || size.height <= 0) return;
  ring_arcs({data, pitch, size.width, size.height, value}, center, start, end, radius1, radius2,
            table, Policy::Clipped);
}

void zrkutil_draw_ring_arcs_clamped(uint8_t* data, int32_t pitch, ZRK_SIZE size,
                                    ZRK_POINT_F center, float start, float end, float radius1,
                                    float radius2, uint8_t value, float* table) {
  if (size.width <= 0 || size.height <= 0) return;
  ring_arcs({data, pitch, size.width, size.height, value}, center, start, end, radius1, radius2,
            table, Policy::Clamped);
}

// Draws the outer and inner arcs, then the two straight sides joining them at the start and end
// angles.
void zrkutil_draw_ring_sector(uint8_t* data, int32_t pitch, ZRK_SIZE size, ZRK_RING_SECTOR s,
                              uint8_t value) {
  if (size.width <= 0 || size.height <= 0) return;
  const float end = s.start + s.range;
  zrkutil_draw_arc_checked(data, pitch, size, {s.center_x, s.center_y, s.outer_radius, s.start, end},
                           value);
  zrkutil_draw_arc_checked(data, pitch, size, {s.center_x, s.center_y, s.inner_radius, s.start, end},
                           value);
  // A full ring has no sides. Floats near 2 pi are about 4.8e-7 apart, more than kEps, so only a
  // range equal to kTwoPi counts as full. The negated test also returns on NaN.
  if (!(fabsf(s.range - kTwoPi) > kEps)) return;
  const float ends[2] = {s.start, end};
  for (const float t : ends) {
    const float co = cosf(t), si = sinf(t);
    const float xi = s.inner_radius * co + s.center_x, yi = s.inner_radius * si + s.center_y;
    const float xo = s.outer_radius * co + s.center_x, yo = s.outer_radius * si + s.center_y;
    // Only NaN differs from itself. Without this test it would clamp to 0 and draw a line to the
    // plane's edge.
    if (xi != xi || yi != yi || xo != xo || yo != yo) continue;  // no end to clamp
    const ZRK_POINT p0 = {trunc_clamped(half_away(xi), size.width),
                          trunc_clamped(half_away(yi), size.height)};
    const ZRK_POINT p1 = {trunc_clamped(half_away(xo), size.width),
                          trunc_clamped(half_away(yo), size.height)};
    zrkutil_draw_line_checked(data, pitch, size, p0, p1, value);
  }
}

}  // extern "C"
