/*
 * Turns grey images into two-level ones by comparing each pixel with the mean of a window around
 * it. The core keeps one sum per column over the window's rows and slides a horizontal sum along
 * them, so the cost per pixel does not grow with the window. The column sums belong to the row
 * being written and move on after it. The other threshold calls pick window, offset and output
 * values and hand over to that core; the size query at the end is separate, overflow-checked
 * arithmetic.
 */
#include "codereader/code2d/code2d_binarize.h"

#include <algorithm>

#include "codereader/code2d/code2d_status.h"

namespace {
// Round up to 128 with overflow reported as false.
bool r128(int64_t v, int64_t* out) {
  // Tested before the addition, since signed overflow is undefined. 129 gives 256, 128 stays 128.
  if (v > INT64_MAX - 127) return false;
  *out = (v + 127) & ~(int64_t)127;
  return true;
}
bool mul(int64_t a, int64_t b, int64_t* out) { return !__builtin_mul_overflow(a, b, out); }
bool add(int64_t a, int64_t b, int64_t* out) { return !__builtin_add_overflow(a, b, out); }

// First row (column) of the window of position i on an axis of n pixels.
inline int32_t window_start(int32_t i, int32_t half, int32_t win, int32_t n, bool shift_in) {
  // The window covers i - half to i + half - 1. Held inside, with n = 10 and win = 4, position 9
  // starts at 6 instead of 7; a window wider than the axis starts at 0.
  const int32_t s = i - half;
  if (!shift_in) return s;
  return std::min(std::max(s, 0), std::max(n - win, 0));
}
inline int32_t clampi(int32_t v, int32_t last) { return std::min(std::max(v, 0), last); }

// One output row. Repeat: the window always slides (edge columns clamped).
// Shift-in: it slides only while it stays inside the row.
template <bool kShiftIn>
void threshold_row(const uint8_t* row, uint8_t* o, const uint32_t* colsum, int32_t w,
                   int32_t win, int32_t w2, uint32_t area, const Code2dMeanRule& rule) {
  const int32_t lastc = w - 1;
  const int32_t c0 = window_start(0, w2, win, w, kShiftIn);
  uint32_t sum = 0;
  // With win = 4 the repeat border starts at column -2, so column 0 counts three times and column
  // 1 once.
  for (int32_t c = c0; c < c0 + win; ++c) sum += colsum[clampi(c, lastc)];
  const int32_t last_start = std::max(w - win, 0);
  for (int32_t x = 0; x < w; ++x) {
    // Multiplies instead of dividing the sum: for a 16 x 16 window, pixel 100 and offset 3, 103 *
    // 256 = 26368 must be below the sum.
    o[x] = ((uint32_t)(row[x] + rule.offset) * area < sum) ? rule.on : rule.off;
    if (kShiftIn) {
      const int32_t s = x - w2;  // start of the window for x, before it is held
      // Moves from x to x + 1 only while the held start changes as well. For w = 10 and win = 4
      // the first move follows x = 2 and the last x = 7.
      if (s >= 0 && s < last_start) sum += colsum[s + win] - colsum[s];
    } else {
      sum += colsum[std::min(x + w2, lastc)];
      sum -= colsum[std::max(x - w2, 0)];
    }
  }
}
}  // namespace

void code2d_local_mean_threshold(const uint8_t* img, int32_t stride, Code2dSize size,
                                 uint8_t* out, int32_t out_stride, const Code2dMeanRule& rule,
                                 uint32_t* colsum) {
  const int32_t w = size.width, h = size.height;
  if (w < 1 || h < 1) return;
  const int32_t win = rule.window & ~1;
  const int32_t win_h = (rule.window_h > 0 ? rule.window_h : rule.window) & ~1;
  const int32_t w2 = win / 2, h2 = win_h / 2;
  const bool shift_in = rule.border == kCode2dBorderShiftIn;
  const uint32_t area = (uint32_t)win * (uint32_t)win_h;
  const int32_t lastr = h - 1;
  // Every row index is clamped: a window larger than the image must not read
  // past it.
  const int32_t r0 = window_start(0, h2, win_h, h, shift_in);
  for (int32_t x = 0; x < w; ++x) colsum[x] = 0;
  for (int32_t r = r0; r < r0 + win_h; ++r) {
    const uint8_t* row = img + (int64_t)clampi(r, lastr) * stride;
    for (int32_t x = 0; x < w; ++x) colsum[x] += row[x];
  }
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* row = img + (int64_t)y * stride;
    uint8_t* o = out + (int64_t)y * out_stride;
    if (shift_in) {
      threshold_row<true>(row, o, colsum, w, win, w2, area, rule);
    } else {
      threshold_row<false>(row, o, colsum, w, win, w2, area, rule);
    }
    const int32_t ry = window_start(y, h2, win_h, h, shift_in);
    // Shift-in windows rest near the edges, and the column sums must then stay as they are.
    if (window_start(y + 1, h2, win_h, h, shift_in) != ry) {
      const uint8_t* add = img + (int64_t)clampi(ry + win_h, lastr) * stride;
      const uint8_t* sub = img + (int64_t)clampi(ry, lastr) * stride;
      // The difference may wrap below zero; unsigned arithmetic still brings the sum out right.
      for (int32_t x = 0; x < w; ++x) colsum[x] += (uint32_t)add[x] - sub[x];
    }
  }
}

void code2d_binarize_local_mean(const uint8_t* img, int32_t stride, Code2dSize size,
                                uint8_t* binary, int32_t window, uint32_t* colsum) {
  const Code2dMeanRule rule{window, 0, 3, 1, 0};
  code2d_local_mean_threshold(img, stride, size, binary, size.width, rule, colsum);
}

namespace {
int32_t window_log(int32_t side) {
  // Side 700 needs 88, so l stops at 7 (128) and the result 6 gives a 64-pixel window. Results
  // range from 3 to 7.
  const int32_t need = (side + 7) >> 3;
  int32_t l = 4;
  while (l < 8 && (1 << l) < need) ++l;
  return l - 1;
}
}  // namespace

void qr_window_logs(Code2dSize size, int32_t* log_w, int32_t* log_h) {
  *log_w = window_log(size.width);
  *log_h = window_log(size.height);
}

void qr_binarize(const uint8_t* src, int32_t stride, uint8_t* dst, int32_t dst_stride,
                 Code2dSize size, int32_t offset, uint8_t* colsum, int32_t fixed) {
  int32_t lw = 4, lh = 4;
  if (!fixed) qr_window_logs(size, &lw, &lh);
  const Code2dMeanRule rule{1 << lw, 1 << lh, offset, 255, 0};
  code2d_local_mean_threshold(src, stride, size, dst, dst_stride, rule,
                              reinterpret_cast<uint32_t*>(colsum));
}

void qr_binarize_fixed_offset(const uint8_t* src, int32_t stride, uint8_t* dst,
                              int32_t dst_stride, Code2dSize size, uint8_t* colsum,
                              int32_t use_logs, const int32_t logs[2]) {
  int32_t lw, lh;
  qr_window_logs(size, &lw, &lh);
  // logs is read in this case alone, so it may be null otherwise.
  if (use_logs) {
    lw = logs[0];
    lh = logs[1];
  }
  const Code2dMeanRule rule{1 << lw, 1 << lh, 3, 255, 0};
  code2d_local_mean_threshold(src, stride, size, dst, dst_stride, rule,
                              reinterpret_cast<uint32_t*>(colsum));
}

int32_t dm_binarize_get_size(Code2dSize size, int64_t* bytes) {
  if (bytes == nullptr) return CR_ERR_NULL;
  if (size.width < 0 || size.height < 0) return CR_ERR_SIZE;
  const int64_t w = size.width, h = size.height;
  int64_t plane = 0, w4 = 0, n1 = 0, big8 = 0, big4 = 0, steps[4] = {0, 0, 0, 0};
  bool ok = mul(w, h, &plane) && r128(plane, &plane) && r128(4 * w, &w4) &&
            mul(w + 1, h + 1, &n1) && mul(n1, 8, &big8) && r128(big8, &big8) &&
            mul(n1, 4, &big4) && r128(big4, &big4);
  ok = ok && mul(plane, 2, &steps[0]) && add(plane, w4, &steps[1]) &&
       add(big8, big4, &steps[2]);
  steps[3] = w4;
  int64_t most = 0, planes = 0, total = 0;
  // Three planes are counted in full, but of the four step sizes just the largest. A 100 x 100
  // image gives 3 * 10112 + 122496 = 152832 bytes.
  if (ok) most = *std::max_element(steps, steps + 4);
  ok = ok && r128(most, &most) && mul(plane, 3, &planes) && add(planes, most, &total);
  if (!ok) return CR_ERR_OVERFLOW;
  *bytes = total;
  return 0;
}
