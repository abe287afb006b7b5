// Region thresholding against a grey-morphology background.
#include "grading/analysis/symverify_region.h"

#include <stdlib.h>
#include <string.h>

#include "grading/analysis/symverify_minmax.h"
#include "support/zrk_memtab.h"

namespace {

// Histogram, running weighted sums and running counts, 512 floats each.
const int32_t kBins = 512;
// 3 * 512 * 4 = 6144 bytes, the least the area behind the background plane may hold.
const uint64_t kTableBytes = 3 * kBins * sizeof(float);
const float kEps = 1.1920929e-07f;

// Otsu over the float histogram, the running sums and counts kept in the work
// tables; the scores in double, so that rounding cannot reorder near-equal
// ones. The first best split wins; 0 when no score is positive.
int32_t otsu_threshold(const float* hist, float* sums, float* counts) {
  float s = 0, c = 0;
  for (int32_t t = 0; t < kBins; ++t) {
    s += (float)t * hist[t];
    c += hist[t];
    sums[t] = s;
    counts[t] = c;
  }
  const double total = counts[kBins - 1], total_sum = sums[kBins - 1];
  double best = 0;
  int32_t at = 0;
  for (int32_t t = 0; t < kBins; ++t) {
    const double c0 = counts[t], c1 = total - c0;
    // Both classes need a pixel. Differences stop at 255, so from bin 255 up the upper class is
    // empty and the split is skipped.
    if (c0 < 1 || c1 < 1) continue;
    const double m0 = sums[t] / (kEps + c0), m1 = (total_sum - sums[t]) / (kEps + c1);
    const double score = c0 * c1 * (m0 - m1) * (m0 - m1);
    // Strict, so a plateau keeps its lowest bin: with differences of only 10 and 50, the splits 10
    // to 49 score alike and 10 is returned.
    if (score > best) {
      best = score;
      at = t;
    }
  }
  return at;
}

}  // namespace

extern "C" {

void symverify_region_mem_size(ZRK_SIZE size, uint64_t* out_size) {
  const int64_t w = size.width > 0 ? size.width : 0, h = size.height > 0 ? size.height : 0;
  uint64_t filter = 0;
  symverify_minmax_buf_size(size, ZRK_SIZE{93, 93}, &filter);
  *out_size = zrk_round128_u((uint64_t)(w * h)) + (filter > kTableBytes ? filter : kTableBytes);
}

void symverify_binarise_region(const uint8_t* src, int32_t src_pitch, uint8_t* dst,
                               int32_t dst_pitch, ZRK_SIZE size, ZRK_SIZE window,
                               int32_t background_mode, int32_t polarity_selector, uint8_t value,
                               void* work) {
  const int32_t w = size.width, h = size.height;
  // A refused call leaves the destination untouched and reports nothing.
  if (!src || !dst || !work || w < 1 || h < 1 || window.width < 1 || window.height < 1) return;
  uint8_t* bg = (uint8_t*)work;
  // First the filter's scratch, then the three float tables; the background must be finished
  // before the histogram is cleared.
  void* area = bg + zrk_round128_u((uint64_t)w * (uint64_t)h);
  if (background_mode == 0)
    symverify_grey_dilate(src, src_pitch, bg, w, size, window, area);
  else
    symverify_grey_erode(src, src_pitch, bg, w, size, window, area);

  float* hist = (float*)area;
  float* sums = hist + kBins;
  float* counts = sums + kBins;
  memset(hist, 0, kBins * sizeof(float));
  // Drops a sixth at each side: w = 60 samples columns 10 to 49. Below 6 the division gives 0 and
  // the whole axis is sampled.
  const int32_t x0 = w / 6, x1 = w - w / 6, y0 = h / 6, y1 = h - h / 6;
  for (int32_t y = y0; y < y1; ++y) {
    const uint8_t* s = src + (ptrdiff_t)y * src_pitch;
    const uint8_t* b = bg + (ptrdiff_t)y * w;
    for (int32_t x = x0; x < x1; ++x) hist[abs(s[x] - b[x])] += 1.0f;
  }
  const int32_t t = otsu_threshold(hist, sums, counts);

  // Foreground means a difference above the threshold, whichever of the two levels it is then
  // written as.
  const bool fg_value = (polarity_selector == 1 && background_mode == 0) ||
                        (polarity_selector == 0 && background_mode != 0);
  const uint8_t fg = fg_value ? value : 0, back = fg_value ? 0 : value;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* s = src + (ptrdiff_t)y * src_pitch;
    const uint8_t* b = bg + (ptrdiff_t)y * w;
    uint8_t* d = dst + (ptrdiff_t)y * dst_pitch;
    // Strictly above t, as the Otsu split counts bin t in the lower class. A flat region has t = 0
    // and differences of 0, so it becomes all back.
    for (int32_t x = 0; x < w; ++x) d[x] = abs(s[x] - b[x]) > t ? fg : back;
  }
}

}  // extern "C"
