/*
 * Turns grey images into two-level ones by a local mean and tidies two-level and grey images for
 * the finder search. Binarising only picks the window and the two output levels, leaving the
 * averaging to a shared routine. The gap and run passes treat rows first and columns second, and
 * the column pass reads what the row pass wrote, so their order affects the result.
 */
#include "codereader/qr/qr_profile_binarize.h"

#include "codereader/code2d/code2d_binarize.h"

namespace {

void local_mean(const uint8_t* src, int32_t stride, uint8_t* dst, int32_t dst_stride,
                Code2dSize size, uint32_t* colsum, int32_t use_override, int32_t ex, int32_t ey,
                uint8_t on, uint8_t off) {
  if (!use_override) qr_window_logs(size, &ex, &ey);
  // Windows measure 2 to 2048 pixels a side. An exponent outside 1 to 11 leaves dst untouched,
  // whether it came from the caller or from qr_window_logs.
  if (ex < 1 || ey < 1 || ex > 11 || ey > 11) return;
  const Code2dMeanRule rule{1 << ex, 1 << ey, 3, on, off};
  code2d_local_mean_threshold(src, stride, size, dst, dst_stride, rule, colsum);
}

// One line of runs (count samples `step` apart): measure, then write.
void fill_line(uint8_t* g, const uint8_t* b, int32_t count, int64_t step, int32_t* bounds,
               uint8_t* values) {
  // Runs are separated by a zero sample and exclude the last sample, so there are at most count /
  // 2 of them; bounds and values must have room for that many.
  int32_t runs = 0;
  int32_t s = -1;
  for (int32_t i = 0; i <= count; ++i) {
    const bool on = i < count - 1 && b[i * step] != 0;
    if (on && s < 0) s = i;
    if (on || s < 0) continue;
    // A run open at the end stops before the last sample.
    const int32_t e = i < count - 1 ? i : count - 1;
    const int64_t n = e - s;
    int64_t sum = 0;
    for (int32_t k = s; k < e; ++k) sum += g[k * step];
    if (n > 0) {
      bounds[2 * runs] = s;
      bounds[2 * runs + 1] = e;
      values[runs++] = (uint8_t)((n + 2 * sum) / (2 * n + 1));
    }
    s = -1;
    if (i >= count - 1) break;
  }
  for (int32_t r = 0; r < runs; ++r)
    for (int32_t k = bounds[2 * r]; k < bounds[2 * r + 1]; ++k) g[k * step] = values[r];
}

}  // namespace

void qr_local_mean_binarize(const uint8_t* src, int32_t stride, uint8_t* dst, int32_t dst_stride,
                            Code2dSize size, uint32_t* colsum, int32_t use_override, int32_t ex,
                            int32_t ey) {
  local_mean(src, stride, dst, dst_stride, size, colsum, use_override, ex, ey, 1, 0);
}

void qr_local_mean_binarize_255(const uint8_t* src, int32_t stride, uint8_t* dst,
                                int32_t dst_stride, Code2dSize size, uint32_t* colsum,
                                int32_t use_override, int32_t ex, int32_t ey) {
  local_mean(src, stride, dst, dst_stride, size, colsum, use_override, ex, ey, 255, 1);
}

// Not repeatable: a 1 becomes 0 on the first call, and a second call would wrap it to 255, merging
// the two levels.
void qr_decrement_dark(uint8_t* img, Code2dSize size, int32_t stride) {
  for (int32_t y = 0; y < size.height; ++y) {
    uint8_t* row = img + (int64_t)y * stride;
    for (int32_t x = 0; x < size.width; ++x)
      if (row[x] < 128) row[x] = (uint8_t)(row[x] - 1);
  }
}

void qr_clean_binary_gaps(const uint8_t* src, Code2dSize size, int32_t stride, uint8_t* dst,
                          int32_t dst_stride, int32_t gap) {
  const int32_t w = size.width, h = size.height;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const uint8_t v = src[(int64_t)y * stride + x];
      dst[(int64_t)y * dst_stride + x] = v == 0 ? 1 : v;
    }
  // Only the sign of gap matters; a larger value does not close wider gaps.
  if (gap <= 0) return;
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* r = dst + (int64_t)y * dst_stride;
    // Works in place from left to right, so a changed pixel is the next one's left neighbour: 1
    // 255 1 255 1 becomes all 1. Either level can be replaced, and the end pixels stay as they
    // are.
    for (int32_t x = 1; x + 1 < w; ++x)
      if (r[x] != r[x - 1] && r[x - 1] == r[x + 1]) r[x] = r[x - 1];
  }
  if (h < 3) return;
  // The row above has already been through this pass and the row below has not. The first and last
  // rows serve only as neighbours.
  for (int32_t y = 1; y + 1 < h; ++y) {
    uint8_t* r = dst + (int64_t)y * dst_stride;
    const uint8_t* up = r - dst_stride;
    const uint8_t* down = r + dst_stride;
    for (int32_t x = 0; x < w; ++x)
      if (r[x] != up[x] && up[x] == down[x]) r[x] = up[x];
  }
}

// Both images share one stride, and bounds and values are scratch space overwritten for each line.
void qr_fill_runs_with_mean(uint8_t* grey, const uint8_t* binary, int32_t stride,
                            Code2dSize size, int32_t* bounds, uint8_t* values) {
  for (int32_t y = 0; y < size.height; ++y)
    fill_line(grey + (int64_t)y * stride, binary + (int64_t)y * stride, size.width, 1, bounds,
              values);
  for (int32_t x = 0; x < size.width; ++x)
    fill_line(grey + x, binary + x, size.height, stride, bounds, values);
}
