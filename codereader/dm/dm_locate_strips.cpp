/*
 * Cuts straightened grey strips along two sides of a quad and offers two clean-up steps for such
 * planes. dm_cut_side_strips chooses the walking axis for each side, and sample_strip fills the
 * rows, each shifted further into the symbol and started on the adjoining side line. Rows are
 * packed at the returned length, so that length is needed to read a strip, and 0 means that none
 * was produced. The contrast stretch and the vertical minimum work on any packed plane.
 */
#include "codereader/dm/dm_locate_strips.h"

#include <string.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// The single-precision guard the row lines divide by.
constexpr float kLineEps = 1.1920929e-7f;

// Pixels outside the image read as 0, so a strip may run over the border without a separate check.
inline uint8_t pixel_at(const DmStripSource* s, int64_t x, int64_t y) {
  if (x < 0 || y < 0 || x >= s->width || y >= s->height) return 0;
  return s->pixels[y * s->stride + x];
}

// Corners beyond this are refused, so every product fits 64 bits.
constexpr int64_t kCoordLimit = (int64_t)1 << 18;
constexpr int64_t kFar = (int64_t)1 << 20;

inline bool in_range(Code2dPoint p) {
  return std::llabs(p.x) <= kCoordLimit && std::llabs(p.y) <= kCoordLimit;
}

// trunc(num / den) with a result outside int32 mapped far outside any image.
inline int64_t trunc_div_f(int64_t num, float den) {
  const float q = std::trunc((float)num / den);
  // Written as a negated comparison so that NaN is caught as well as infinity. The large negative
  // result then fails the bounds test in pixel_at.
  if (!(std::fabs(q) < 2.0e9f)) return INT64_MIN / 4;
  return (int64_t)q;
}

// Rows of a strip along x: row r samples the line through (S.x, S.y + r d)
// and (E.x, E.y + r d); row r + 1 starts where its line meets the side line.
// Along y the same with the axes exchanged. Products in 64 bits.
int32_t sample_strip(const DmStripSource* src, Code2dPoint s, Code2dPoint e, const int32_t side[3],
                     bool along_y, uint8_t* strip) {
  if (s.x == e.x && s.y == e.y) return 0;
  if (!in_range(s) || !in_range(e)) return 0;
  const int64_t sx = s.x, sy = s.y, ex = e.x, ey = e.y;
  const int64_t a = side[0], b = side[1], c = side[2];
  const int64_t span = along_y ? std::llabs(ey - sy) + 1 : std::llabs(ex - sx) + 1;
  // Together with the row clamp below, this bounds the output to kDmStripMaxLength x kDmStripRows
  // bytes.
  if (span > kDmStripMaxLength) return 0;
  const int32_t n = (int32_t)span;
  const int64_t step = along_y ? (ey >= sy ? 1 : -1) : (ex >= sx ? 1 : -1);
  const int64_t d = src->shift;
  const int32_t rows = std::min(std::max(src->rows, 0), kDmStripRows);
  // The small term keeps the divisor from being zero when both ends share the walking coordinate.
  const float den = (float)(along_y ? sy - ey : ex - sx) + kLineEps;
  int64_t t = along_y ? sy : sx;
  for (int32_t r = 0; r < rows; ++r) {
    uint8_t* row = strip + (int64_t)r * n;
    int64_t u = t;
    for (int32_t i = 0; i < n; ++i, u += step) {
      if (along_y) {
        const int64_t num = -((ex - sx) * u + ey * (sx + r * d) - sy * (ex + r * d));
        row[i] = pixel_at(src, trunc_div_f(num, den), u);
      } else {
        // Solves the row's line for y at column u. From (0, 0) to (10, 5) at u = 4, row 0 gives 20
        // / 10 = 2, and row 1 with shift 1 gives 30 / 10 = 3.
        const int64_t num = -((sy - ey) * u + (ey + r * d) * sx - (sy + r * d) * ex);
        row[i] = pixel_at(src, u, trunc_div_f(num, den));
      }
    }
    if (r + 1 == rows) break;
    // Intersects the next row's line with the side line to find where that row starts, so a
    // slanted side still begins at the same place in every row. Each row then takes n samples from
    // there.
    const int64_t k = (r + 1) * d;
    __int128 num, div;
    if (along_y) {
      num = (__int128)((ex + k) * sy - (sx + k) * ey) * a - (__int128)c * (ey - sy);
      div = (__int128)b * (ey - sy) - (__int128)a * (sx - ex);
    } else {
      num = (__int128)((ey + k) * sx - (sy + k) * ex) * b - (__int128)c * (ex - sx);
      div = (__int128)a * (ex - sx) - (__int128)b * (sy - ey);
    }
    // The row runs parallel to the side line and has no starting point. The strip is dropped,
    // although earlier rows are already written.
    if (div == 0) return 0;
    // A start this far out only reads zeros; the clamp keeps products small.
    const __int128 q = num / div;
    t = (int64_t)std::max<__int128>(std::min<__int128>(q, kFar), -kFar);
  }
  return n;
}

}  // namespace

// Gives a, b, c with ax + by + c = 0 on both points. For (1, 2) and (4, 6) this is 4, -3, 2, and
// at (4, 6) it sums 16 - 18 + 2 = 0.
void dm_line_through(Code2dPoint p, Code2dPoint q, int32_t line[3]) {
  line[0] = (int32_t)((int64_t)q.y - p.y);
  line[1] = (int32_t)((int64_t)p.x - q.x);
  line[2] = (int32_t)((int64_t)q.x * p.y - (int64_t)p.x * q.y);
}

int32_t dm_sample_strip_x(const DmStripSource* source, Code2dPoint start, Code2dPoint end,
                          const int32_t side[3], uint8_t* strip, CodeRecgTraceWord* trace) {
  code2d_trace(trace, 112112);
  const int32_t n = sample_strip(source, start, end, side, false, strip);
  code2d_trace(trace, 112116);
  return n;
}

int32_t dm_sample_strip_y(const DmStripSource* source, Code2dPoint start, Code2dPoint end,
                          const int32_t side[3], uint8_t* strip, CodeRecgTraceWord* trace) {
  code2d_trace(trace, 112117);
  const int32_t n = sample_strip(source, start, end, side, true, strip);
  code2d_trace(trace, 112120);
  return n;
}

void dm_cut_side_strips(const DmStripSource* source, const Code2dPoint quad[4], uint8_t* strip_a,
                        uint8_t* strip_b, int32_t* length_a, int32_t* length_b,
                        CodeRecgTraceWord* trace) {
  code2d_trace(trace, 112110);
  const Code2dPoint p0 = quad[0], p2 = quad[2];
  uint8_t* strips[2] = {strip_a, strip_b};
  int32_t* lengths[2] = {length_a, length_b};
  // Strip A runs from p3, strip B from p1; each grows toward p0.
  const Code2dPoint from[2] = {quad[3], quad[1]};
  for (int k = 0; k < 2; ++k) {
    const Code2dPoint s = from[k];
    // Only p0 is tested here, before it enters the line equation; sample_strip tests the two ends
    // of the walk.
    if (!in_range(p0)) {
      *lengths[k] = 0;
      continue;
    }
    int32_t side[3];
    dm_line_through(p0, s, side);
    // Works on a copy, so the caller's rows and shift stay as they were.
    DmStripSource src = *source;
    src.rows = kDmStripRows;
    const int64_t dx = std::llabs((int64_t)s.x - p2.x), dy = std::llabs((int64_t)s.y - p2.y);
    // Walks along the longer extent, so neighbouring samples are at most one pixel apart on the
    // other axis. The shift then acts across the walk, with its sign pointing towards p0.
    if (dy >= dx) {
      src.shift = s.x < p0.x ? 1 : -1;
      *lengths[k] = dm_sample_strip_y(&src, s, p2, side, strips[k], trace);
    } else {
      src.shift = s.y < p0.y ? 1 : -1;
      *lengths[k] = dm_sample_strip_x(&src, s, p2, side, strips[k], trace);
    }
    code2d_trace(trace, k == 0 ? 112122 : 112124);
  }
}

void dm_stretch_contrast(uint8_t* plane, Code2dSize size, CodeRecgTraceWord* trace) {
  code2d_trace(trace, 112127);
  if (size.width <= 0 || size.height <= 0) return;
  const int64_t n = (int64_t)size.width * size.height;
  int64_t sum = 0;
  uint8_t lo = 255, hi = 0;
  for (int64_t i = 0; i < n; ++i) {
    sum += plane[i];
    lo = std::min(lo, plane[i]);
    hi = std::max(hi, plane[i]);
  }
  const int64_t mean = sum / n;
  // A flat plane would divide by zero below, and one whose mean is already mid-range is left as it
  // is.
  if (hi <= lo || (mean >= 70 && mean <= 180)) return;
  // 115343360 = 110 x 2^20: min..max onto 70..180.
  const uint32_t gain = 115343360u / (uint32_t)(hi - lo);
  // With lo = 0 and hi = 55 the gain is exactly 2 x 2^20, so a pixel of 30 becomes 60 + 70 = 130.
  for (int64_t i = 0; i < n; ++i)
    plane[i] = (uint8_t)((((uint32_t)(plane[i] - lo) * gain) >> 20) + 70);
  code2d_trace(trace, 112130);
}

void dm_vertical_min3(const uint8_t* plane, Code2dSize size, uint8_t* dst,
                      CodeRecgTraceWord* trace) {
  code2d_trace(trace, 112134);
  if (size.width <= 0 || size.height <= 0) return;
  const int64_t w = size.width;
  // The copy supplies the first and last rows, which lack a neighbour and are not filtered. The
  // two buffers must not overlap, since the loop reads unfiltered rows from plane.
  memcpy(dst, plane, (size_t)(w * size.height));
  for (int32_t y = 1; y + 1 < size.height; ++y) {
    const uint8_t* up = plane + (y - 1) * w;
    const uint8_t* mid = up + w;
    const uint8_t* dn = mid + w;
    uint8_t* o = dst + y * w;
    for (int64_t x = 0; x < w; ++x) o[x] = std::min(std::min(up[x], mid[x]), dn[x]);
  }
}
