/*
 * Measures how wide one bar or space element is in an image region. A strip is cut along the scan
 * box and its rows are averaged vertically, then the edges of ten middle rows are located against
 * a threshold that follows the local brightness. Distances between edges from those rows add up in
 * one histogram, whose peaks give the width. The caller's work buffers are overwritten row by row;
 * only the histogram carries over from one row to the next.
 */
#include "codereader/oned/code1d_width.h"

#include <math.h>
#include <string.h>

#include "codereader/code2d/code2d_status.h"

namespace {

constexpr int32_t kStripRows = 30;

// Rounds half up in integers: sum 5 over 2 pixels gives 12 * 32 / 128 = 3. n must not be 0.
uint8_t rounded_mean(int64_t sum, int64_t n) { return (uint8_t)((2 * sum + n) * 32 / (64 * n)); }

// An edge index is the last pixel before the crossing. Equality with the threshold counts on the
// near side only, so a pixel lying exactly on it delays an edge but does not lose it. At most n -
// 1 edges are written, in increasing order.
int32_t find_once(const uint8_t* v, int32_t n, const uint8_t* t, int32_t* edges) {
  int32_t count = 0;
  bool falling = true;
  for (int32_t i = 0; i + 1 < n; ++i) {
    if (falling) {
      if (v[i] >= t[i] && v[i + 1] < t[i + 1]) {
        edges[count++] = i;
        falling = false;
      }
    } else if (v[i] <= t[i] && v[i + 1] > t[i + 1]) {
      edges[count++] = i;
      falling = true;
    }
  }
  return count;
}

int64_t align128(int64_t v) { return (v + 127) / 128 * 128; }

// Linear crossing of `level` on the rising flank below bin `peak`, in bin
// units x 100; 0 when the flank never drops below it.
int32_t flank_crossing(const int32_t* h, int32_t peak, double level) {
  // With level 13, bin 2 holding 2 and bin 3 holding 20, the result is 200 + 100 * 11 / 18 = 261.
  for (int32_t j = peak - 1; j >= 0; --j) {
    if ((double)h[j] < level) {
      if (h[j + 1] == h[j]) return j * 100 + 50;
      return (int32_t)(j * 100 + 100.0 * (level - h[j]) / (double)(h[j + 1] - h[j]));
    }
  }
  return 0;
}

}  // namespace

// The weights add up to 369 and 184 rounds the quotient, so a constant row stays unchanged. `in`
// and `out` must be different buffers, because later pixels still read earlier inputs.
void code1d_smooth_7(const uint8_t* in, int32_t n, uint8_t* out) {
  if (n < 7) {
    for (int32_t i = 0; i < n; ++i) out[i] = in[i];
    return;
  }
  for (int32_t i = 0; i < 3; ++i) {
    out[i] = in[i];
    out[n - 1 - i] = in[n - 1 - i];
  }
  for (int32_t i = 3; i < n - 3; ++i)
    out[i] = (uint8_t)((39 * in[i - 3] + 51 * in[i - 2] + 61 * in[i - 1] + 64 * in[i] +
                        61 * in[i + 1] + 54 * in[i + 2] + 39 * in[i + 3] + 184) /
                       369);
}

void code1d_smooth_strip_rows(const uint8_t* strip, int32_t stride, Code2dSize size,
                              int32_t radius, uint8_t* out) {
  if (radius < 0 || size.height < 2 * radius + 1) return;
  for (int32_t r = 0; r < size.height; ++r) {
    // The window is clipped at the top and bottom and the divisor follows it: with radius 3, row 0
    // is the mean of rows 0 to 3.
    const int32_t r0 = r - radius < 0 ? 0 : r - radius;
    const int32_t r1 = r + radius >= size.height ? size.height - 1 : r + radius;
    for (int32_t x = 0; x < size.width; ++x) {
      int32_t sum = 0;
      for (int32_t q = r0; q <= r1; ++q) sum += strip[(int64_t)q * stride + x];
      int32_t v = sum / (r1 - r0 + 1);
      out[(int64_t)r * stride + x] = (uint8_t)(v > 255 ? 255 : v);
    }
  }
}

void code1d_refine_threshold(const uint8_t* row, int32_t n, const int32_t* edges, int32_t count,
                             uint8_t* threshold, uint8_t* scratch) {
  // Step line of segment means: [0, e0], (e0, e1], ..., (e_last, n - 1].
  int32_t start = 0;
  for (int32_t s = 0; s <= count; ++s) {
    const int32_t end = s < count ? edges[s] : n - 1;
    // An empty segment is skipped, which also keeps a zero length away from the division in
    // rounded_mean.
    if (end < start) continue;
    int64_t sum = 0;
    for (int32_t i = start; i <= end; ++i) sum += row[i];
    const uint8_t mean = rounded_mean(sum, end - start + 1);
    for (int32_t i = start; i <= end; ++i) scratch[i] = mean;
    start = end + 1;
  }
  // The weights 102 and 154 add up to 256, about 40% old threshold and 60% segment mean: 100 and
  // 200 give 41000 >> 8 = 160.
  for (int32_t i = 0; i < n; ++i) scratch[i] = (uint8_t)((102 * threshold[i] + 154 * scratch[i]) >> 8);
  code1d_smooth_7(scratch, n, threshold);
}

// Starts from a flat threshold at the row mean, then twice finds edges and bends the threshold
// towards the segments between them. Without an edge there are no segments to refine on, so the
// search ends with count 0.
void code1d_find_edges(const uint8_t* row, int32_t n, int32_t* edges, int32_t* count,
                       uint8_t* threshold, uint8_t* scratch) {
  *count = 0;
  if (n < 2) return;
  int64_t sum = 0;
  for (int32_t i = 0; i < n; ++i) sum += row[i];
  memset(threshold, rounded_mean(sum, n), (size_t)n);
  int32_t found = 0;
  bool refined = true;
  for (int32_t round = 0; round < 2; ++round) {
    found = find_once(row, n, threshold, edges);
    if (found == 0) {
      refined = false;
      break;
    }
    code1d_refine_threshold(row, n, edges, found, threshold, scratch);
  }
  // The last pass uses the twice refined threshold; with a single edge the second pass's result
  // stands.
  if (refined && found >= 2) found = find_once(row, n, threshold, edges);
  *count = found;
}

void code1d_dominant_width(const int32_t* h, int32_t n, int32_t* width) {
  // Stopping at n - 2 keeps h[i + 1] inside the histogram.
  const int32_t last = n - 2 < 48 ? n - 2 : 48;
  int32_t peaks = 0, i1 = 0, c1 = 0, i2 = 0, c2 = 0;
  for (int32_t i = 1; i <= last; ++i) {
    const int32_t v = h[i];
    // A peak may tie with its neighbours, needs at least 2 entries and must exceed a fifth of the
    // largest peak so far: after a peak of 20, a count of 4 is dropped and 5 is kept.
    if (v < h[i - 1] || v < h[i + 1] || v < 2 || 10 * v <= 2 * c1) continue;
    ++peaks;
    if (v > c1) {
      i2 = i1;
      c2 = c1;
      i1 = i;
      c1 = v;
    } else if (v > c2) {
      i2 = i;
      c2 = v;
    }
  }
  if (peaks == 0) {
    *width = 100;
    return;
  }
  auto filled_below = [&](int32_t bin) {
    int32_t k = 0;
    for (int32_t j = 0; j < bin; ++j) k += h[j] != 0;
    return k;
  };
  if (peaks == 2) {
    const int32_t lo = i1 < i2 ? i1 : i2;
    // Peaks at one and two element widths add up to three widths, and 136500 / 4096 is about 100 /
    // 3: bins 6 and 12 give 599. Several filled bins below the lower peak rule this shortcut out.
    if (lo >= 5 && filled_below(lo) < 3) {
      *width = (int32_t)(((int64_t)(i1 + i2) * 136500) >> 12);
      return;
    }
  }
  int32_t narrow = i1;
  for (int32_t j = 1; j < i1; ++j) {
    // The first local maximum with at least half the highest count is taken as the narrow element,
    // even when wider elements are more frequent.
    if (h[j] >= h[j - 1] && h[j] >= h[j + 1] && h[j] > 0 && 2 * h[j] >= c1) {
      narrow = j;
      break;
    }
  }
  const int32_t ratio = i1 * 64 / narrow;
  // In 64ths, 115 to 141 accepts a highest peak about 1.8 to 2.2 times as wide as the narrow one.
  if (filled_below(narrow) <= 3 && narrow >= 6 && ratio >= 115 && ratio <= 141) {
    *width = (int32_t)(((int64_t)(narrow + i1) * 136500) >> 12);
    return;
  }
  const double c = h[narrow];
  // Otherwise the width is the midpoint of two crossings on the narrow peak's rising flank, which
  // resolves fractions of a bin.
  const int32_t p65 = flank_crossing(h, narrow, 0.65 * c);
  const int32_t p15 = flank_crossing(h, narrow, 0.15 * c);
  *width = (p15 + p65) >> 1;
}

void code1d_estimate_element_width(const Code2dImage* image, const Code1dScanBox* box,
                                   int32_t type_mask, int32_t* width, const Code1dWidthWork* work,
                                   CodeRecgTraceWord* trace) {
  code2d_trace(trace, 1);
  Code2dSize strip{0, 0};
  const Code2dSize size{image->width, image->height};
  int64_t cap = work->strip_bytes;
  if (cap > (int64_t)work->columns * kStripRows) cap = (int64_t)work->columns * kStripRows;
  code1d_strip_from_box(image->pixels, image->stride, size, box, work->strip, cap, &strip,
                        kStripRows);
  code1d_smooth_strip_rows(work->strip, strip.width, strip, 3, work->smoothed);
  memset(work->histogram, 0, sizeof(int32_t) * (size_t)work->columns);
  code2d_trace(trace, 2);
  const int32_t bins = work->columns;
  int32_t count = 0;
  // These rows lie far enough inside a 30-row strip for the radius 3 mean to use its full seven
  // rows.
  for (int32_t r = 10; r < 20; ++r) {
    const uint8_t* row = work->smoothed + (int64_t)r * strip.width;
    code1d_find_edges(row, strip.width, work->edges, &count, work->threshold, work->scratch);
    const int32_t* e = work->edges;
    if (type_mask == 2) {
      // Edges start with a falling one, so steps of 2 begin at falling edges, and six edges
      // further on span three dark and three bright runs.
      for (int32_t i = 0; i < count - 7; i += 2) {
        const int32_t bin = e[i + 6] - e[i] + 1;
        if (bin >= 0 && bin < bins) ++work->histogram[bin];
      }
    } else {
      for (int32_t i = 0; i + 1 < count; ++i) {
        const int32_t d = e[i + 1] - e[i];
        if (d > 0 && e[i + 1] < strip.width && d + 1 < bins) ++work->histogram[d + 1];
      }
    }
  }
  code2d_trace(trace, 3);
  int32_t result = 100;
  if (type_mask == 2) {
    if (count > 1) {
      int32_t best = 0;
      // On equal counts the wider bin wins. The span is taken as 11 element widths: bin 44 gives
      // 400 hundredths, returned as 40 tenths.
      for (int32_t b = 0; b < bins; ++b)
        if (work->histogram[b] >= work->histogram[best]) best = b;
      // An empty histogram measured nothing.
      if (work->histogram[best] > 0) result = best * 100 / 11;
    }
  } else if (count >= 2 && bins >= 50) {
    code1d_dominant_width(work->histogram, bins, &result);
  }
  *width = result / 10;
}

int32_t code1d_get_work_size(Code2dSize size, int64_t* bytes) {
  if (bytes == nullptr) return CR_ERR_NULL;
  if (size.width < 100 || size.height < 40) return CR_ERR_SIZE;
  // The products are formed in 64 bits, and each buffer's share is rounded up to 128 bytes on its
  // own.
  const int64_t w = size.width, h = size.height;
  const int64_t d = (int64_t)sqrt((double)(w * w + h * h));
  *bytes = align128(300 * d * 3 / 2) + align128(304 * (2 * w + 8)) + align128(304 * (w + 8)) +
           2 * align128(4 * (w + h)) + 896 + 2 * align128(4 * h);
  return 0;
}
