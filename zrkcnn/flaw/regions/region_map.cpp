// Coarse-map scale, integer upsampling and binarisation.
#include <algorithm>
#include <cstring>

#include "zrkcnn/flaw/flaw_codes.h"
#include "zrkcnn/flaw/regions/flaw_regions.h"
#include "zrkcnn/flaw/regions/flaw_step.h"

using zrkcnn_flaw::step_mark;

// Turns a coarse byte map into a larger one and thresholds byte maps to 0 and 1. Upsampling puts
// source samples at the centre offset of their cells, interpolates along those rows, then between
// them, and finally replicates the edges; each pass reads what the earlier ones wrote.
extern "C" int32_t ZRKCNN_FLAW_CoarseNetScale(int32_t stride, int32_t* scale) {
  if (scale == nullptr) return zrkcnn_flaw::FLAW_NULL;
  if (stride != 2 && stride != 4) return zrkcnn_flaw::FLAW_PARAM;
  *scale = 8;
  return 0;
}

extern "C" int32_t ZRKCNN_FLAW_UpsampleMap(const uint8_t* src, ZRK_SIZE src_size, int32_t factor,
                                           uint8_t* dst, ZRK_SIZE* dst_size, int32_t** step) {
  step_mark(step, 7200);
  const int32_t f = factor, w = src_size.width, h = src_size.height;
  // The factor must be even because half of it is used as the centre offset.
  if (f < 1 || (f & 1) != 0 || w <= 0 || h <= 0) return zrkcnn_flaw::FLAW_GENERIC;
  if (src == nullptr || dst == nullptr || dst_size == nullptr) return zrkcnn_flaw::FLAW_NULL;
  const int64_t wd = int64_t(f) * w, hd = int64_t(f) * h;
  const int32_t n = f / 2;
  // A one-sample row or column still has to land on its centre position.
  const int64_t x_last = std::max<int64_t>(wd - n - 1, n);
  const int64_t y_last = std::max<int64_t>(hd - n - 1, n);
  step_mark(step, 7201);
  for (int32_t k = 0; k < h; ++k) {
    const uint8_t* s = src + int64_t(k) * w;
    // Source row k lands on row n + f * k: with factor 4, row 1 goes to row 6.
    uint8_t* d = dst + (n + int64_t(f) * k) * wd;
    for (int64_t x = n; x <= x_last; ++x) {
      const int64_t t = x - n, i = t / f, q = t % f;
      // With factor 4, neighbours 10 and 20 give 10, 12, 15, 17, since the division truncates. At
      // q == 0 the next sample is not read, which keeps a one-column source in bounds.
      d[x] = q == 0 ? s[i] : uint8_t(((f - q) * s[i] + q * s[i + 1]) / f);
    }
  }
  step_mark(step, 7202);
  for (int64_t y = n; y <= y_last; ++y) {
    const int64_t t = y - n, j = t / f, q = t % f;
    // Rows at q == 0 already hold horizontal results and serve as inputs here, so they must stay
    // unchanged.
    if (q == 0) continue;
    const uint8_t* a = dst + (n + f * j) * wd;
    const uint8_t* b = dst + (n + f * (j + 1)) * wd;
    uint8_t* d = dst + y * wd;
    for (int64_t x = n; x <= x_last; ++x) d[x] = uint8_t(((f - q) * a[x] + q * b[x]) / f);
  }
  step_mark(step, 7203);
  for (int64_t y = n; y <= y_last; ++y) {
    uint8_t* d = dst + y * wd;
    std::memset(d, d[n], size_t(n));
    // Must follow the left fill: for a one-column source, the value read here was written by it.
    std::memset(d + wd - n, d[wd - n - 1], size_t(n));
  }
  step_mark(step, 7204);
  for (int32_t y = 0; y < n; ++y) std::memcpy(dst + y * wd, dst + n * wd, size_t(wd));
  step_mark(step, 7205);
  // Must come last. It overwrites the final interpolation row, and for a one-row source it copies
  // a row that the top fill has just written.
  for (int64_t y = hd - n; y < hd; ++y) std::memcpy(dst + y * wd, dst + (hd - n - 1) * wd, size_t(wd));
  dst_size->width = int32_t(wd);
  dst_size->height = int32_t(hd);
  step_mark(step, 7206);
  return 0;
}

extern "C" void ZRKCNN_FLAW_Binarize(const uint8_t* src, int32_t width, int32_t height,
                                     int32_t threshold, uint8_t* dst) {
  if (src == nullptr || dst == nullptr || width <= 0 || height <= 0) return;
  const int64_t total = int64_t(width) * height;
  // The threshold is inclusive, so a value of 0 or less marks every pixel.
  for (int64_t i = 0; i < total; ++i) dst[i] = src[i] >= threshold ? 1 : 0;
}
