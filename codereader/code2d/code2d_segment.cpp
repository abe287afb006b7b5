/*
 * Samples grey values along digital lines and searches for light lines using offsets precomputed
 * for each whole degree. The scan walks through the affine frame, maps each step to the image and
 * counts zero pixels along 15 directions around it. The remaining functions count grey jumps in a
 * sample row and settle three angle readings into one.
 */
#include "codereader/code2d/code2d_segment.h"

#include <math.h>

#include "codereader/code2d/code2d_affine.h"

namespace {

Code2dDirectionTables build_tables() {
  Code2dDirectionTables t{};
  const double pi = 3.14159265358979323846;
  for (int a = 0; a < 180; ++a) {
    const double tn = tan(a * pi / 180.0);
    for (int k = 0; k < 1000; ++k) {
      const int t0 = k - 499;
      // Stepping the longer axis leaves no holes in the line and keeps the offsets within 518,
      // well inside int16_t. At 90 degrees the huge tangent makes dx round to 0.
      if (a >= 44 && a <= 134) {
        t.dx[a][k] = static_cast<int16_t>(lround(t0 / tn));
        t.dy[a][k] = static_cast<int16_t>(t0);
      } else {
        t.dx[a][k] = static_cast<int16_t>(t0);
        t.dy[a][k] = static_cast<int16_t>(lround(t0 * tn));
      }
    }
  }
  return t;
}

// Walks the longer axis one pixel at a time and carries the shorter one as an error term. Skipped
// outside points use up no capacity, and equal end points give one sample at most.
int32_t sample_segment(const uint8_t* plane, int32_t stride, Code2dSize size, Code2dPoint p0,
                       Code2dPoint p1, uint8_t* out, int32_t capacity) {
  const int64_t dx = int64_t{p1.x} - p0.x, dy = int64_t{p1.y} - p0.y;
  const int64_t adx = dx < 0 ? -dx : dx, ady = dy < 0 ? -dy : dy;
  const int32_t sx = dx > 0 ? 1 : -1, sy = dy > 0 ? 1 : -1;
  const bool along_x = adx > ady;
  const int64_t major = along_x ? adx : ady, minor = along_x ? ady : adx;
  int64_t x = p0.x, y = p0.y, err = 0;
  int32_t n = 0;
  for (int64_t i = 0; i <= major; ++i) {
    if (x >= 0 && y >= 0 && x < size.width && y < size.height) {
      if (n >= capacity) break;
      out[n++] = plane[y * stride + x];
    }
    err += minor;
    // From (0, 0) to (4, 1) the error reaches half of 4 after the second point, so the line is
    // (0,0), (1,0), (2,1), (3,1), (4,1).
    if (2 * err >= major && major > 0) {
      err -= major;
      if (along_x) y += sy; else x += sx;
    }
    if (along_x) x += sx; else y += sy;
  }
  return n;
}

}  // namespace

const Code2dDirectionTables* code2d_direction_tables() {
  // The local static is initialised once, even with concurrent first calls, and holds 720000 bytes
  // outside the stack.
  static const Code2dDirectionTables tables = build_tables();
  return &tables;
}

int32_t code2d_sample_segment(const uint8_t* plane, int32_t stride, Code2dSize size,
                              Code2dPoint p0, Code2dPoint p1, uint8_t* samples,
                              int32_t capacity, CodeRecgTraceWord* trace) {
  code2d_trace(trace, 36664);
  const int32_t n = sample_segment(plane, stride, size, p0, p1, samples, capacity);
  code2d_trace(trace, 36686);
  return n;
}

// Same samples as code2d_sample_segment; only the trace steps differ.
int32_t code2d_sample_segment_b(const uint8_t* plane, int32_t stride, Code2dSize size,
                                Code2dPoint p0, Code2dPoint p1, uint8_t* samples,
                                int32_t capacity, CodeRecgTraceWord* trace) {
  code2d_trace(trace, 137484);
  const int32_t n = sample_segment(plane, stride, size, p0, p1, samples, capacity);
  code2d_trace(trace, 137500);
  return n;
}

int32_t code2d_sample_segment_c(const uint8_t* plane, int32_t stride, Code2dSize size,
                                Code2dPoint p0, Code2dPoint p1, uint8_t* samples,
                                int32_t capacity) {
  return sample_segment(plane, stride, size, p0, p1, samples, capacity);
}

int32_t code2d_count_grey_edges(const uint8_t* s, int32_t count) {
  int32_t e = 0;
  // Only direct neighbours are compared: 100, 130, 140, 110 counts 2, while a slow ramp counts
  // none. Fewer than two samples give 0.
  for (int32_t i = 1; i < count; ++i) {
    const int32_t d = int32_t{s[i]} - s[i - 1];
    if (d >= 25 || d <= -25) ++e;
  }
  return e;
}

// On failure angle and hit stay untouched, while counts holds the values of the last step.
int32_t code2d_scan_light_line(const uint8_t* plane, int32_t stride, Code2dSize size,
                               const Code2dScanRecord* scan, const QrAffine* frame,
                               int32_t counts[15], int32_t* angle, Code2dPoint* hit,
                               CodeRecgTraceWord* trace) {
  code2d_trace(trace, 136814);
  const Code2dDirectionTables* t = code2d_direction_tables();
  // Adding 173 subtracts 7 modulo 180, and the inner modulo handles negative input: angle 3 gives
  // base 176, so the directions run from 176 through 179 to 10.
  const int32_t base = ((scan->angle % 180 + 180) % 180 + 173) % 180;
  // The cap of 998 keeps the table indices within 1 to 999. A length of 20 reads indices 490 to
  // 510.
  const int32_t half = scan->length < 0 ? 0 : (scan->length > 998 ? 998 : scan->length) >> 1;
  const int32_t k0 = 500 - half, k1 = 500 + half > 999 ? 999 : 500 + half;
  Code2dPoint uv;
  code2d_affine_point(&uv, frame, scan->start.x, scan->start.y);
  for (int32_t step = 0; step < 25; ++step) {
    // The step comes before the test, so the start point itself is not examined.
    uv.x += scan->du;
    uv.y += scan->dv;
    const Code2dPoint X = qr_affine_forward(frame, uv.x, uv.y);
    const Code2dPoint P{X.x >> 2, X.y >> 2};
    bool any = false;
    int32_t most = 0;
    for (int32_t k = 0; k < 15; ++k) {
      const int32_t a = (base + k) % 180;
      int32_t c = 0;
      for (int32_t i = k0; i <= k1; ++i) {
        const int32_t x = P.x + t->dx[a][i], y = P.y + t->dy[a][i];
        // Points outside the image do not count as light, so a line running off the edge loses
        // score.
        if (x >= 0 && y >= 0 && x < size.width && y < size.height &&
            plane[int64_t{y} * stride + x] == 0)
          ++c;
      }
      counts[k] = c;
      if (int64_t{c} * 100 > int64_t{scan->length} * 98) {
        any = true;
        *hit = X;
      }
      most = c > most ? c : most;
    }
    if (any) {
      int32_t sum = 0, n = 0;
      for (int32_t k = 0; k < 15; ++k)
        if (counts[k] >= most) {
          // Sums the unwrapped base + k so that ties across 180 average correctly: 179 and 181
          // give 180, which becomes 0, whereas 179 and 1 would give 90.
          sum += base + k;
          ++n;
        }
      *angle = (sum / n + 180) % 180;
      code2d_trace(trace, 136844);
      return 1;
    }
  }
  code2d_trace(trace, 136844);
  return -1;
}

int32_t code2d_angle_consensus3(int32_t a, int32_t b, int32_t c) {
  int32_t mn = a, mx = a;
  if (b < mn) mn = b;
  if (c < mn) mn = c;
  if (b > mx) mx = b;
  if (c > mx) mx = c;
  // Removing the smallest and largest from the sum leaves the middle value, so two comparisons of
  // neighbours decide the case. 10, 12, 40 gives 11; when both gaps are within 2, or neither is, a
  // is returned.
  const int32_t md = a + b + c - mn - mx;
  const auto dist = [](int32_t x, int32_t y) { return x > y ? x - y : y - x; };
  if (dist(mn, md) > 2) return dist(md, mx) < 3 ? (mx + md) >> 1 : a;
  return dist(md, mx) > 2 ? (md + mn) >> 1 : a;
}
