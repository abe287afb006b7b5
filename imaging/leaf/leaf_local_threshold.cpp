// Local-mean threshold of a float plane: window sums along the rows into the
// scratch, then down the columns, each element compared with its mean.
#include <stddef.h>

#include "imaging/leaf/zrkprepro_leaf_filter.h"
#include "support/zrk_memtab.h"

namespace {

// Reflection that repeats the edge element (-1 -> 0, n -> n - 1); the window
// is at most the line, so one reflection reaches every position it needs.
inline int64_t reflect(int64_t i, int64_t n) {
  if (i < 0) return -i - 1;
  if (i >= n) return 2 * n - i - 1;
  return i;
}

}  // namespace

extern "C" {

void zrkprepro_local_mean_threshold_f32_mem_size(ZRK_SIZE size, uint64_t* bytes) {
  if (!bytes) return;
  const uint64_t w = size.width > 0 ? (uint64_t)size.width : 0;
  const uint64_t h = size.height > 0 ? (uint64_t)size.height : 0;
  *bytes = zrk_round128_sat(zrk_mul_sat(sizeof(double), zrk_mul_sat(w, h)));
}

void zrkprepro_local_mean_threshold_f32(const float* src, int32_t src_pitch, uint8_t* dst,
                                        int32_t dst_pitch, ZRK_SIZE size, ZRK_SIZE ksize,
                                        float offset, int32_t mode, void* scratch) {
  const int64_t w = size.width, h = size.height, kw = ksize.width, kh = ksize.height;
  if (!src || !dst || !scratch || w < 1 || h < 1 || kw < 1 || kh < 1 || kw > w || kh > h ||
      src_pitch < w || dst_pitch < w || (mode != 0 && mode != 1))
    return;
  double* rows = static_cast<double*>(scratch);
  const int64_t rx = kw / 2, ry = kh / 2;
  for (int64_t y = 0; y < h; ++y) {
    const float* s = src + y * src_pitch;
    for (int64_t x = 0; x < w; ++x) {
      double sum = 0.0;
      for (int64_t i = x - rx; i < x - rx + kw; ++i) sum += (double)s[reflect(i, w)];
      rows[y * w + x] = sum;
    }
  }
  const double area = (double)kw * (double)kh;
  const double off = (double)offset;
  for (int64_t y = 0; y < h; ++y) {
    const float* s = src + y * src_pitch;
    uint8_t* d = dst + y * dst_pitch;
    for (int64_t x = 0; x < w; ++x) {
      double sum = 0.0;
      for (int64_t j = y - ry; j < y - ry + kh; ++j) sum += rows[reflect(j, h) * w + x];
      const double mean = sum / area, v = (double)s[x];
      const bool set = mode == 0 ? v >= mean + off : mean - off >= v;
      d[x] = set ? 255 : 0;
    }
  }
}

}  // extern "C"
