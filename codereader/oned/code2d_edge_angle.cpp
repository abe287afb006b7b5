/*
 * Finds the angle of the straight edges around a point in two stages. A histogram of gradient
 * directions in a window around the centre picks a whole degree, which also decides whether the
 * following scan runs along a row or a column. A profile through the centre then supplies four
 * strong edges, and lines laid through them at trial angles are scored by their summed Sobel
 * response, first coarsely and then in half degrees. Histogram and profile share the caller's work
 * buffer.
 */
#include "codereader/oned/code2d_edge_angle.h"

#include <math.h>
#include <string.h>

#include "codereader/code2d/code2d_status.h"

namespace {

constexpr double kDegToRad = 0.017453292519943295;
constexpr int32_t kHalfLines = 50;

int64_t align128(int64_t v) { return (v + 127) / 128 * 128; }

// Right column minus left column. It reads all eight neighbours, so the pixel must be at least one
// away from every image border.
int32_t sobel_x(const uint8_t* p, int32_t stride) {
  return (p[-stride + 1] + 2 * p[1] + p[stride + 1]) - (p[-stride - 1] + 2 * p[-1] + p[stride - 1]);
}

int32_t sobel_y(const uint8_t* p, int32_t stride) {
  return (p[stride - 1] + 2 * p[stride] + p[stride + 1]) - (p[-stride - 1] + 2 * p[-stride] + p[-stride + 1]);
}

// Sobel response across the scan: left minus right (rows) or top minus bottom
// (columns), at (x, y).
int32_t across(const uint8_t* img, int32_t stride, int32_t x, int32_t y, bool vertical) {
  // The negation makes a bright-to-dark step along the scan positive, so peaks and line sums
  // favour that kind of edge.
  const uint8_t* p = img + (int64_t)y * stride + x;
  return vertical ? -sobel_y(p, stride) : -sobel_x(p, stride);
}

// Positions of the second to fifth largest values (first on ties).
void code2d_pick_peaks(const int32_t* v, int32_t n, int32_t out[4]) {
  // Keeps the five best positions in descending order and drops the first: {5, 9, 7, 9, 1} gives
  // 3, 2, 0, 4. With fewer than five values the unused outputs are 0, the first position.
  int32_t best[5] = {-1, -1, -1, -1, -1};
  for (int32_t i = 0; i < n; ++i) {
    for (int k = 0; k < 5; ++k) {
      if (best[k] < 0 || v[i] > v[best[k]]) {
        for (int j = 4; j > k; --j) best[j] = best[j - 1];
        best[k] = i;
        break;
      }
    }
  }
  for (int k = 0; k < 4; ++k) out[k] = best[k + 1] < 0 ? 0 : best[k + 1];
}

// `vertical` swaps the roles of x and y, so the search code is written once for both scan
// directions.
struct Scan {
  const uint8_t* img;
  int32_t stride;
  Code2dSize size;
  Code2dPoint centre;
  bool vertical;  // scan along a column, lines over columns
};

// Sum of the across responses on the line through edge e at angle a; false
// when its end points leave the image's inner band.
bool line_sum(const Scan& s, int32_t e, double a, int64_t* sum) {
  // Since tan repeats every 180 degrees, the angles near direction - 180 used for column scans
  // give the same lines as those near direction.
  const double slope = -tan(a * kDegToRad);
  const int32_t mid = s.vertical ? s.centre.x : s.centre.y;
  const int32_t limit = s.vertical ? s.size.height : s.size.width;
  auto at = [&](int32_t line) { return (int32_t)(e + (line - mid) * slope + 0.5); };
  // A straight line is furthest out at its ends, so testing these two keeps every Sobel window
  // along it inside the image. For e = 60 and a = 10 they are 69 and 51.
  const int32_t first = at(mid - kHalfLines), last = at(mid + kHalfLines - 1);
  if (first < 1 || first > limit - 2 || last < 1 || last > limit - 2) return false;
  int64_t total = 0;
  for (int32_t line = mid - kHalfLines; line < mid + kHalfLines; ++line) {
    const int32_t q = at(line);
    total += s.vertical ? across(s.img, s.stride, line, q, true) : across(s.img, s.stride, q, line, false);
  }
  *sum = total;
  return true;
}

// Mean over the four edges of the angle with the largest positive line sum.
double search(const Scan& s, const int32_t edges[4], double centre_angle, double span,
              double step) {
  double total = 0.0;
  for (int k = 0; k < 4; ++k) {
    // An edge without any positive line sum votes for the centre angle. On equal sums the smaller
    // angle stays.
    double winner = centre_angle;
    int64_t best = 0;
    // The extra 0.1 lets the upper end take part despite accumulated rounding: span 10 with step 2
    // tries 11 angles.
    for (double a = centre_angle - span; a < centre_angle + span + 0.1; a += step) {
      int64_t sum = 0;
      if (line_sum(s, edges[k], a, &sum) && sum > best) {
        best = sum;
        winner = a;
      }
    }
    total += winner;
  }
  return total / 4.0;
}

float refine(const Scan& s, Code2dSize box, int32_t direction, int32_t* profile) {
  // Turns the histogram direction into the tilt of the lines from the perpendicular to the scan,
  // where 0 means straight across.
  const int32_t base = s.vertical ? direction - 180 : direction - 90;
  const int32_t extent = s.vertical ? box.height : box.width;
  const int32_t len = extent < 3 ? 3 : (extent > 128 ? 128 : extent);
  const int32_t along = s.vertical ? s.centre.y : s.centre.x;
  const int32_t cross = s.vertical ? s.centre.x : s.centre.y;
  const int32_t along_limit = s.vertical ? s.size.height : s.size.width;
  const int32_t cross_limit = s.vertical ? s.size.width : s.size.height;
  const int32_t start = along - len / 2;
  // The profile and the 100 crossing lines must fit inside the image with room for the Sobel;
  // line_sum relies on this for the crossing coordinate, which it does not test. Otherwise the
  // whole-degree angle is returned unrefined.
  if (start < 1 || start + len > along_limit - 2 || cross - kHalfLines < 1 ||
      cross + kHalfLines > cross_limit - 2)
    return (float)base;
  for (int32_t i = 0; i < len; ++i)
    profile[i] = s.vertical ? across(s.img, s.stride, cross, start + i, true)
                            : across(s.img, s.stride, start + i, cross, false);
  int32_t edges[4];
  code2d_pick_peaks(profile, len, edges);
  // Peak positions are relative to the profile and become image coordinates here.
  for (int k = 0; k < 4; ++k) edges[k] += start;
  const double coarse = search(s, edges, base, 10.0, 2.0);
  const int32_t offset = s.vertical ? 180 : 90;
  int32_t c = (int32_t)lround((double)lround(coarse) + offset);
  double span = 2.0;
  // A coarse result within 2 degrees of the histogram direction is replaced by that direction and
  // searched by 2 degrees either way. Otherwise the search centres on the coarse angle and reaches
  // 4: for direction 90, a coarse 1.5 gives 92 and falls back to 90, while 4.5 gives 95 and is
  // kept.
  if (abs(c - direction) < 3) c = direction;
  else span = 4.0;
  return (float)search(s, edges, c - offset, span, 0.5);
}

}  // namespace

int32_t code2d_edge_angle_get_mem_size(Code2dSize size, int64_t* bytes) {
  if (bytes == nullptr) return CR_ERR_NULL;
  if (size.width < 100 || size.height < 40) return CR_ERR_SIZE;
  // At the smallest width of 100 this is 604 bytes, more than the 512 that a profile of 128
  // entries takes.
  const int64_t profile = ((int64_t)size.width * 3 / 2) * 4 + 4;
  if (profile > INT32_MAX) return CR_ERR_OVERFLOW;
  *bytes = align128(profile) + 1152;
  return 0;
}

int32_t code2d_dominant_direction(const uint8_t* image, int32_t stride, Code2dSize size,
                                  Code2dPoint centre, Code2dSize box,
                                  const Code2dEdgeAngleParams* params, uint32_t* histogram) {
  const int32_t s = params->scale, t = params->gradient_threshold;
  // Half the box, at most 32 pixels but never less than 3 * scale: with scale 2, an extent of 100
  // gives 32 and one of 8 gives 6.
  auto half = [&](int32_t extent) {
    int32_t h = extent / 2 < 32 ? extent / 2 : 32;
    return h > 3 * s ? h : 3 * s;
  };
  const int32_t hx = half(box.width), hy = half(box.height);
  const int32_t lo = s / 2 > 1 ? s / 2 : 1;  // the Sobel needs one pixel around
  const int32_t r0 = centre.y - hy > lo ? centre.y - hy : lo;
  // The upper bounds are exclusive, so the last row and column, which lack a neighbour for the
  // Sobel, are left out.
  const int32_t r1 = size.height - 1 < centre.y + hy ? size.height - 1 : centre.y + hy;
  const int32_t c0 = centre.x - hx > lo ? centre.x - hx : lo;
  const int32_t c1 = size.width - 1 < centre.x + hx ? size.width - 1 : centre.x + hx;
  memset(histogram, 0, 256 * sizeof(uint32_t));
  for (int32_t y = r0; y < r1; ++y) {
    for (int32_t x = c0; x < c1; ++x) {
      const uint8_t* p = image + (int64_t)y * stride + x;
      const int32_t gx = (int16_t)sobel_x(p, stride), gy = (int16_t)sobel_y(p, stride);
      // Weak gradients are collected in bin 180, which the scores below never read.
      if (abs(gx) + abs(gy) <= t) {
        ++histogram[180];
        continue;
      }
      int32_t d;
      if (gy == 0) {
        d = 90;
      } else if (gx == 0) {
        d = 0;
      } else {
        const double a = atan((double)abs(gy) / abs(gx)) / 3.1415999 * 180.0;
        // Folds opposite gradients together: gx = gy = 100 gives 45 + 90 = 135, and differing
        // signs mirror it to 45. Direction 0 is not mirrored, as it would land in the bin for weak
        // gradients.
        d = ((int32_t)(a + 0.5) + 90) % 256;
        if (d == 180) d = 0;
        if ((gx < 0) != (gy < 0) && d != 0) d = 180 - d;
      }
      ++histogram[d];
    }
  }
  // Directions wrap around, so 179 and 0 are neighbours and a peak split between them still counts
  // whole.
  auto score = [&](int32_t d) {
    const int32_t lo_bin = d == 0 ? 179 : d - 1, hi_bin = d == 179 ? 0 : d + 1;
    return histogram[lo_bin] + histogram[d] + histogram[hi_bin];
  };
  int32_t best = 0;
  uint32_t best_score = score(0);
  // Only a strictly higher score replaces the best, so ties go to 0, then 179, then the smallest
  // direction. An empty window yields 0.
  if (score(179) > best_score) {
    best = 179;
    best_score = score(179);
  }
  for (int32_t d = 1; d <= 178; ++d) {
    if (score(d) > best_score) {
      best = d;
      best_score = score(d);
    }
  }
  return best;
}

float code2d_skew_angles(const uint8_t* image, int32_t stride, Code2dSize size,
                         Code2dPoint centre, Code2dSize box, int32_t direction, int32_t* profile) {
  // Directions 46 to 134 mean edges closer to vertical, which a scan along a row crosses; the
  // others need a scan along a column.
  const Scan s{image, stride, size, centre, !(direction >= 46 && direction <= 134)};
  float r = refine(s, box, direction, profile);
  // Column scans return angles around direction - 180, so direction 10 arrives near -170 and is
  // brought back to 10.
  if (r <= -90.0f) r += 180.0f;
  if (r >= 90.0f) r -= 180.0f;
  return r;
}

int32_t code2d_edge_angle(const uint8_t* image, int32_t stride, Code2dSize size,
                          const Code2dPoint* centre, Code2dSize box, float* angle,
                          const Code2dEdgeAngleParams* params, uint8_t* work,
                          CodeRecgTraceWord* trace) {
  if (image == nullptr || centre == nullptr || angle == nullptr || params == nullptr ||
      work == nullptr || trace == nullptr || trace->word == nullptr)
    return CR_ERR_NULL;
  if (stride < size.width) return CR_ERR_STRIDE;
  int64_t bytes = 0;
  const int32_t st = code2d_edge_angle_get_mem_size(size, &bytes);
  if (st != 0) return st;
  // The buffer is used as 32-bit words below, so it must be 4-byte aligned.
  if (((uintptr_t)work & 3) != 0) return CR_ERR_PARAM;
  // A centre outside the image cannot be measured around.
  if (centre->x < 0 || centre->y < 0 || centre->x >= size.width || centre->y >= size.height)
    return CR_ERR_PARAM;
  if (params->scale < 0) return CR_ERR_PARAM;
  code2d_trace(trace, 1);
  uint32_t* histogram = reinterpret_cast<uint32_t*>(work);
  // The 256 histogram counters fill the first 1024 bytes and the profile starts right behind them.
  int32_t* profile = reinterpret_cast<int32_t*>(work + 1024);
  const int32_t d = code2d_dominant_direction(image, stride, size, *centre, box, params, histogram);
  code2d_trace(trace, 2);
  *angle = code2d_skew_angles(image, stride, size, *centre, box, d, profile);
  code2d_trace(trace, 3);
  return 0;
}
