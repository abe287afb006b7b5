/*
 * Counts local maxima in rows of position scores and fails a reading when the surplus over one
 * peak per row exceeds half the rows tested; the second check also demands that positions do not
 * run backwards.
 */
#include "codereader/oned/code1d_peaks.h"

namespace {

// Peaks of one row minus one.
int32_t extra_peaks(const uint8_t* v) {
  int32_t m = 0;
  for (int k = 0; k <= 62; ++k) m = v[k] > m ? v[k] : m;
  int32_t peaks = 0;
  // A flat top counts once, at its right end. In 0 50 50 0 8 0 the 8 is ignored, as 80 does not
  // exceed 2 x 50.
  for (int k = 1; k <= 62; ++k)
    if (v[k] >= v[k - 1] && v[k] > v[k + 1] && 10 * v[k] > 2 * m) ++peaks;
  return peaks - 1;
}

}  // namespace

int32_t code1d_peak_check(const uint8_t* rows, int32_t count, int32_t width) {
  int32_t extra = 0;
  for (int32_t r = 0; r < count; ++r) extra += extra_peaks(rows + (int64_t)r * width);
  return 2 * extra > count ? 0 : 1;
}

int32_t code1d_peak_order_check(const uint8_t* rows, int32_t count, int32_t width,
                                int32_t* positions) {
  const int32_t checked = count > 0 ? count - 1 : 0;
  int32_t extra = 0, previous = 0;
  for (int32_t r = 0; r < count; ++r) {
    const uint8_t* v = rows + (int64_t)r * width;
    if (r < checked) extra += extra_peaks(v);
    // A row with no later score above v[0] takes over the previous position, so it cannot break
    // the order.
    int32_t position = previous, best = v[0];
    for (int k = 1; k <= 62; ++k) {
      if (v[k] > best) {
        best = v[k];
        position = k;
      }
    }
    positions[r] = position;
    previous = position;
  }
  if (2 * extra > checked) return 0;
  for (int32_t r = 1; r <= count - 3; ++r)
    if (positions[r] > positions[r + 1]) return 0;
  return 1;
}
