#include "codereader/code2d/code2d_binarize.h"

#include <algorithm>

void code2d_local_mean_threshold(const uint8_t* img, int32_t stride, Code2dSize size,
                                 uint8_t* out, int32_t out_stride, const Code2dMeanRule& rule,
                                 uint32_t* colsum) {
  const int32_t w = size.width, h = size.height;
  if (w < 1 || h < 1) return;
  const int32_t win = rule.window & ~1;
  const int32_t win_h = (rule.window_h > 0 ? rule.window_h : rule.window) & ~1;
  const int32_t w2 = win / 2, h2 = win_h / 2;
  const uint32_t area = (uint32_t)win * (uint32_t)win_h;
  const int32_t lastr = h - 1, lastc = w - 1;
  // Rows -h2 .. h2 - 1 around row 0, clamped (a window taller than the image
  // must not read past the last row).
  for (int32_t x = 0; x < w; ++x) colsum[x] = (uint32_t)(h2 + 1) * img[x];
  for (int32_t r = 1; r < h2; ++r) {
    const uint8_t* row = img + (int64_t)std::min(r, lastr) * stride;
    for (int32_t x = 0; x < w; ++x) colsum[x] += row[x];
  }
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* row = img + (int64_t)y * stride;
    uint8_t* o = out + (int64_t)y * out_stride;
    uint32_t sum = (uint32_t)(w2 + 1) * colsum[0];
    for (int32_t c = 1; c < w2; ++c) sum += colsum[std::min(c, lastc)];
    for (int32_t x = 0; x < w; ++x) {
      o[x] = ((uint32_t)(row[x] + rule.offset) * area < sum) ? rule.on : rule.off;
      sum += colsum[std::min(x + w2, lastc)];
      sum -= colsum[std::max(x - w2, 0)];
    }
    const uint8_t* add = img + (int64_t)std::min(y + h2, lastr) * stride;
    const uint8_t* sub = img + (int64_t)std::max(y - h2, 0) * stride;
    for (int32_t x = 0; x < w; ++x) colsum[x] += (uint32_t)add[x] - sub[x];
  }
}

void code2d_binarize_local_mean(const uint8_t* img, int32_t stride, Code2dSize size,
                                uint8_t* binary, int32_t window, uint32_t* colsum) {
  const Code2dMeanRule rule{window, 0, 3, 1, 0};
  code2d_local_mean_threshold(img, stride, size, binary, size.width, rule, colsum);
}

namespace {
int32_t window_log(int32_t side) {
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
  if (use_logs) {
    lw = logs[0];
    lh = logs[1];
  }
  const Code2dMeanRule rule{1 << lw, 1 << lh, 3, 255, 0};
  code2d_local_mean_threshold(src, stride, size, dst, dst_stride, rule,
                              reinterpret_cast<uint32_t*>(colsum));
}
