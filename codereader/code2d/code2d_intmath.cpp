/*
 * Provides stateless integer helpers for rounding division, bit counting, image access, point
 * ordering, sorting and line fitting. Wider or unsigned intermediates carry the steps that could
 * overflow 32 bits. The line routines form a chain: code2d_fit_line_points reduces points to a
 * mean and second moments, code2d_line_from_moments turns those into a, b, c of a x + b y + c = 0
 * with the help of code2d_hypot, and code2d_line_intersection accepts lines in that form.
 */
#include "codereader/code2d/code2d_intmath.h"

#include <algorithm>

int32_t code2d_round_div(int32_t a, int32_t b) {
  if (b == 0) return 0;
  // The half divisor takes the sign of a through the sign mask.
  const uint32_t s = (uint32_t)code2d_sign(a);
  // XOR and subtraction negate the half when the mask is all ones. With b = 2, a = 7 gives 8 / 2 =
  // 4 and a = -7 gives -8 / 2 = -4, so halves move away from zero for a positive b.
  const uint32_t half = ((uint32_t)(b >> 1) ^ s) - s;
  const int32_t num = (int32_t)((uint32_t)a + half);
  return (int32_t)((int64_t)num / (int64_t)b);  // INT32_MIN / -1 wraps
}

int64_t code2d_round_div64(int64_t a, int64_t b) {
  if (b == 0) return 0;
  const uint64_t half = (uint64_t)(b >> 1);
  const int64_t num = (int64_t)(a < 0 ? (uint64_t)a - half : (uint64_t)a + half);
  // INT64_MIN / -1 overflows in C++, so this divisor is handled by an unsigned negation.
  if (b == -1) return (int64_t)(0 - (uint64_t)num);
  return num / b;
}

uint64_t code2d_muladd64(uint64_t a, uint64_t b, uint64_t c) { return a * b + c; }

// 0 has length 0 and 5 has length 3.
uint32_t code2d_bit_length(uint32_t v) {
  uint32_t n = 0;
  while (v != 0) {
    ++n;
    v >>= 1;
  }
  return n;
}

uint32_t code2d_isqrt(uint32_t v) {
  uint32_t r = 0;
  // Tries result bits from high to low and keeps those whose square does not exceed v, which gives
  // the root rounded down: 10 gives 3.
  for (uint32_t bit = 1u << 15; bit != 0; bit >>= 1) {
    const uint32_t t = r | bit;
    if ((uint64_t)t * t <= v) r = t;
  }
  return r;
}

uint32_t code2d_hamming_bounded(uint32_t a, uint32_t b, int32_t limit) {
  uint32_t d = a ^ b, n = 0;
  // d & (d - 1) clears the lowest set bit, so the loop runs once per differing bit. A result equal
  // to a positive limit means at least that many differences.
  while (d != 0 && (int32_t)n < limit) {
    d &= d - 1;
    ++n;
  }
  return n;
}

int32_t code2d_quarter_px(const uint8_t* img, int32_t stride, Code2dSize size, int32_t x,
                          int32_t y) {
  // Coordinates are in quarter pixels: 7 reads pixel 1, and negative values clamp to pixel 0.
  const int32_t px = std::min(std::max(x >> 2, 0), size.width - 1);
  const int32_t py = std::min(std::max(y >> 2, 0), size.height - 1);
  return img[(int64_t)py * stride + px] != 0;
}

void code2d_integral_image(const uint8_t* img, int32_t stride, Code2dSize size, uint32_t* s) {
  for (int32_t y = 0; y < size.height; ++y) {
    const uint8_t* row = img + (int64_t)y * stride;
    // The sums use the image's stride, counted in words. Each entry includes its own row and
    // column, with no zero border: rows 1 2 and 3 4 become 1 3 and 4 10.
    uint32_t* o = s + (int64_t)y * stride;
    const uint32_t* up = o - stride;
    uint32_t run = 0;
    for (int32_t x = 0; x < size.width; ++x) {
      run += row[x];
      o[x] = y == 0 ? run : up[x] + run;
    }
  }
}

void code2d_set_bit_rect(uint32_t* bits, int32_t matrix_width, int32_t top, int32_t left,
                         int32_t height, int32_t width) {
  // Each row starts on a new word, lowest bit first: with width 40, column 33 is bit 1 of the
  // row's second word. Bits are only set, and the rectangle must lie inside the matrix.
  const int32_t words = (matrix_width + 31) >> 5;
  for (int32_t r = top; r < top + height; ++r)
    for (int32_t c = left; c < left + width; ++c)
      bits[(int64_t)r * words + (c >> 5)] |= 1u << (c & 31);
}

void code2d_line_intersection(const int32_t l1[3], const int32_t l2[3], Code2dPoint* point,
                              int32_t* status) {
  // The cross product of the two lines; d = 0 means they are parallel or identical, or one has no
  // direction. For x = 3 as (1, 0, -3) and y = 2 as (0, 1, -2), d = 1, nx = 3 and ny = 2.
  int64_t d = (int64_t)l1[0] * l2[1] - (int64_t)l2[0] * l1[1];
  int64_t nx = (int64_t)l1[1] * l2[2] - (int64_t)l2[1] * l1[2];
  int64_t ny = (int64_t)l2[0] * l1[2] - (int64_t)l1[0] * l2[2];
  if (d == 0) {
    *point = {0, 0};
    *status = -1;
    return;
  }
  // A positive divisor makes the division below round halves away from zero.
  if (d < 0) {
    d = -d;
    nx = -nx;
    ny = -ny;
  }
  *point = {(int32_t)code2d_round_div64(nx, d), (int32_t)code2d_round_div64(ny, d)};
  *status = 0;
}

namespace {
int64_t dist2(Code2dPoint a, Code2dPoint b) {
  const int64_t dx = (int64_t)a.x - b.x, dy = (int64_t)a.y - b.y;
  return dx * dx + dy * dy;
}
// (a.y - c.y)(b.x - c.x) - (b.y - c.y)(a.x - c.x) <= 0
bool cross_le0(Code2dPoint a, Code2dPoint b, Code2dPoint c) {
  return ((int64_t)a.y - c.y) * ((int64_t)b.x - c.x) - ((int64_t)b.y - c.y) * ((int64_t)a.x - c.x) <= 0;
}
}  // namespace

void code2d_order_triple(const Code2dPoint p[3], Code2dPoint* corner, Code2dPoint* first,
                         Code2dPoint* second) {
  // The corner is the point opposite the longest side, as at the right angle of a right triangle.
  // The cross product then fixes the order of the other two, so it doesn't depend on input order
  // unless distances tie or the points are collinear: corner (0, 0) with (10, 0) and (0, 10) gives
  // (10, 0) as first.
  const int64_t d01 = dist2(p[0], p[1]), d12 = dist2(p[1], p[2]), d02 = dist2(p[0], p[2]);
  if (d12 <= d01 && d02 <= d01) {
    *corner = p[2];
    const bool le = cross_le0(p[0], p[1], p[2]);
    *first = le ? p[0] : p[1];
    *second = le ? p[1] : p[0];
  } else if (d12 < d01 || d12 < d02) {
    *corner = p[1];
    const bool le = cross_le0(p[2], p[0], p[1]);
    *first = le ? p[2] : p[0];
    *second = le ? p[0] : p[2];
  } else {
    *corner = p[0];
    const bool le = cross_le0(p[2], p[1], p[0]);
    *first = le ? p[2] : p[1];
    *second = le ? p[1] : p[2];
  }
}

namespace {
// Exchange sort of adjacent records (stable); `before` says a must precede b.
template <int N, class Before>
void exchange_sort(int32_t* rec, int32_t count, Before before) {
  // An insertion sort moving whole records of N words; `before` must be strict, so that equal
  // records are not swapped.
  for (int32_t i = 1; i < count; ++i)
    for (int32_t j = i; j > 0 && before(rec + j * N, rec + (j - 1) * N); --j)
      std::swap_ranges(rec + j * N, rec + j * N + N, rec + (j - 1) * N);
}
}  // namespace

void code2d_sort_points(int32_t* records, int32_t count) {
  // Five-word records, ascending by word 2, then word 3.
  exchange_sort<5>(records, count, [](const int32_t* a, const int32_t* b) {
    return a[2] != b[2] ? a[2] < b[2] : a[3] < b[3];
  });
}

void code2d_sort_candidates(int32_t* records, int32_t count) {
  // Eight-word records, descending by word 4, with ties ascending by word 1, then word 0.
  exchange_sort<8>(records, count, [](const int32_t* a, const int32_t* b) {
    if (a[4] != b[4]) return a[4] > b[4];
    if (a[1] != b[1]) return a[1] < b[1];
    return a[0] < b[0];
  });
}

uint32_t code2d_hypot(int32_t x, int32_t y) {
  // Widening before the negation lets INT32_MIN become 2^31.
  const uint64_t ax = x < 0 ? 0 - (uint64_t)(int64_t)x : (uint64_t)x;
  const uint64_t ay = y < 0 ? 0 - (uint64_t)(int64_t)y : (uint64_t)y;
  const uint64_t m = std::max(ax, ay);
  if (m == 0) return 0;
  // Both to 31 bits with one shift, plus 16 guard bits against the
  // truncation of the 15 steps.
  const int32_t s = 31 - (int32_t)code2d_bit_length((uint32_t)std::min<uint64_t>(m, 0xFFFFFFFFu)) + 16;
  int64_t X = (int64_t)(s >= 0 ? ax << s : ax >> -s);
  int64_t Y = (int64_t)(s >= 0 ? ay << s : ay >> -s);
  // CORDIC rotations by shifts and adds: each step turns the vector toward the X axis, so its
  // length gathers in X while Y approaches 0.
  for (int i = 0; i < 15; ++i) {
    const int64_t xs = X >> i, ys = Y >> i;
    if (Y > 0) {
      X += ys;
      Y -= xs;
    } else {
      X -= ys;
      Y += xs;
    }
  }
  // Fifteen steps leave an angle up to atan(2^-14): fold the remaining Y in
  // (sqrt(X^2 + Y^2) ~ X + Y^2 / 2X) to stay within a unit at 31 bits.
  X += (int64_t)(((unsigned __int128)(Y < 0 ? -Y : Y) * (uint64_t)(Y < 0 ? -Y : Y)) / (2 * (uint64_t)X));
  // The rotations lengthen the vector by a fixed gain; this factor, about 0.607 after the shift by
  // 32, removes it.
  const unsigned __int128 r = ((unsigned __int128)(uint64_t)X * 2608131498u) >> 32;
  if (s <= 0) return (uint32_t)(r << -s);
  return (uint32_t)((r + ((unsigned __int128)1 << (s - 1))) >> s);
}

void code2d_line_from_moments(int32_t mean_x, int32_t mean_y, int32_t sxx, int32_t sxy,
                              int32_t syy, int32_t precision, int32_t line[3]) {
  const int64_t d = std::llabs((int64_t)sxx - syy);
  const int64_t sxy2 = 2 * (int64_t)sxy;
  // r + d adds two non-negative values and so loses nothing to cancellation; it becomes the
  // coefficient of the axis with less spread. Points on a vertical line with syy = 10 and the
  // other moments 0 give d = r = 10, hence (20, 0, -20 mean_x) when t = 0.
  const uint32_t r = code2d_hypot((int32_t)d, (int32_t)-sxy2);
  const int32_t bl = (int32_t)std::max(code2d_bit_length((uint32_t)d),
                                       code2d_bit_length((uint32_t)std::llabs(sxy2)));
  // One shift for both coefficients keeps the direction while fitting their size to `precision`.
  // Coincident points give an all-zero line.
  const int32_t t = std::max(0, bl - (precision + 1) / 2 + 1);
  const int64_t half = t > 0 ? (int64_t)1 << (t - 1) : 0;
  const int32_t major = (int32_t)(((int64_t)r + d + half) >> t);
  const int32_t minor = (int32_t)((half - sxy2) >> t);
  line[0] = sxx <= syy ? major : minor;
  line[1] = sxx <= syy ? minor : major;
  // Chosen so that the line passes through the mean.
  line[2] = (int32_t)(0u - ((uint32_t)line[0] * (uint32_t)mean_x + (uint32_t)line[1] * (uint32_t)mean_y));
}

void code2d_fit_line_points(const int32_t* points, int32_t n, int32_t precision, int32_t line[3],
                            CodeRecgTraceWord*) {
  int64_t sx = 0, sy = 0;
  for (int32_t i = 0; i < n; ++i) {
    sx += points[2 * i];
    sy += points[2 * i + 1];
  }
  // n must be at least 1.
  const int32_t mx = (int32_t)((sx + n / 2) / n), my = (int32_t)((sy + n / 2) / n);
  int64_t dev = 0;
  for (int32_t i = 0; i < n; ++i)
    dev = std::max<int64_t>({dev, std::llabs((int64_t)points[2 * i] - mx),
                             std::llabs((int64_t)points[2 * i + 1] - my)});
  const int64_t dn = dev * n;
  // Scales so that dev x n takes about 15 bits, which keeps the second moments within 32 bits.
  // With n = 100 and dev = 1000 the product has 17 bits, so s = 2, deviations reach 250 and sxx at
  // most 6250000.
  const int32_t s = std::max(0, (int32_t)code2d_bit_length((uint32_t)std::min<int64_t>(dn, 0xFFFFFFFF)) +
                                    (dn > 0xFFFFFFFF ? 1 : 0) - 15);
  const int64_t half = s > 0 ? (int64_t)1 << (s - 1) : 0;
  int64_t sxx = 0, sxy = 0, syy = 0;
  for (int32_t i = 0; i < n; ++i) {
    const int64_t dx = ((int64_t)points[2 * i] - mx + half) >> s;
    const int64_t dy = ((int64_t)points[2 * i + 1] - my + half) >> s;
    sxx += dx * dx;
    sxy += dx * dy;
    syy += dy * dy;
  }
  code2d_line_from_moments(mx, my, (int32_t)sxx, (int32_t)sxy, (int32_t)syy, precision, line);
}

void code2d_sort_pair(Code2dPoint* a, Code2dPoint* b) {
  // x and y are ordered separately, giving the minimum and maximum corners of the bounding box:
  // (5, 1) and (2, 8) become (2, 1) and (5, 8).
  if (a->x > b->x) {
    const int32_t t = a->x;
    a->x = b->x;
    b->x = t;
  }
  if (a->y > b->y) {
    const int32_t t = a->y;
    a->y = b->y;
    b->y = t;
  }
}
