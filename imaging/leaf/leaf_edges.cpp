// Edge detector pieces: gradient magnitude, automatic thresholds from the
// magnitude histogram, and hysteresis over the label plane.
#include <math.h>
#include <string.h>

#include <algorithm>

#include "imaging/leaf/zrkprepro_leaf_filter.h"
#include "support/zrk_status.h"

extern "C" {

void zrkprepro_grad_to_u16(const int16_t* gx, int32_t gx_pitch, const int16_t* gy,
                           int32_t gy_pitch, uint16_t* mag, ZRK_SIZE size) {
  const int32_t w = size.width, h = size.height;
  for (int32_t y = 0; y < h; ++y) {
    const int16_t* a = gx + (ptrdiff_t)y * gx_pitch;
    const int16_t* b = gy + (ptrdiff_t)y * gy_pitch;
    uint16_t* m = mag + (ptrdiff_t)y * w;
    for (int32_t x = 0; x < w; ++x) {
      // Two squares of 16-bit values reach 2^31 only at -32768 twice.
      const int64_t s = (int64_t)a[x] * a[x] + (int64_t)b[x] * b[x];
      m[x] = (uint16_t)(int32_t)(sqrtf((float)s) + 0.5f);
    }
  }
}

void zrkprepro_max_s16(const int16_t* plane, int32_t pitch, ZRK_SIZE size, int16_t* max_out) {
  int16_t m = INT16_MIN;
  for (int32_t y = 0; y < size.height; ++y) {
    const int16_t* p = plane + (ptrdiff_t)y * pitch;
    for (int32_t x = 0; x < size.width; ++x) m = std::max(m, p[x]);
  }
  *max_out = m;
}

int32_t zrkprepro_mag_hist(const int16_t* plane, ZRK_SIZE size, uint32_t* counts, int32_t bins,
                           int16_t max_value) {
  // A maximum of 0 would scale by (n - 1) / 0.
  if (bins < 1 || max_value < 1) return ZRK_ERR_PARAM;
  memset(counts, 0, sizeof(uint32_t) * (size_t)bins);
  const float scale = (float)(bins - 1) / (float)max_value;
  const int64_t total = (int64_t)std::max(size.width, 0) * std::max(size.height, 0);
  for (int64_t i = 0; i < total; ++i) {
    const int32_t v = plane[i];
    if (v < 0 || v > max_value) continue;  // would land outside the bins
    const int32_t bin = (int32_t)((float)v * scale + 0.5f);
    counts[std::min(bin, bins - 1)]++;
  }
  return ZRK_OK;
}

void zrkprepro_edge_auto_thresholds(const uint16_t* mag, ZRK_SIZE size, float fraction,
                                    float ratio, uint16_t* low, uint16_t* high,
                                    uint32_t* counts) {
  const int32_t target = (int32_t)((float)((int64_t)size.width * size.height) * fraction);
  int16_t m = 0;
  const int16_t* plane = reinterpret_cast<const int16_t*>(mag);
  zrkprepro_max_s16(plane, size.width, size, &m);
  if (m <= 0) {
    *low = 0;
    *high = 0;
    return;
  }
  zrkprepro_mag_hist(plane, size, counts, 64, m);
  int32_t k = 64;
  int64_t run = 0;
  for (int32_t b = 0; b < 64; ++b) {
    run += counts[b];
    if (run > target) {
      k = b;
      break;
    }
  }
  const uint16_t hi = (uint16_t)(((k + 1) * (int32_t)m + 32) >> 6);
  *high = hi;
  *low = (uint16_t)(int32_t)((float)hi * ratio + 0.5f);
}

void zrkprepro_edge_hysteresis(int32_t* labels, ZRK_SIZE size, int32_t weak_count) {
  if (weak_count < 1) return;
  const int32_t w = size.width, h = size.height;
  int32_t g = 2;
  bool promoted = true;
  while (promoted) {
    promoted = false;
    for (int32_t y = 1; y < h - 1; ++y) {
      int32_t* row = labels + (ptrdiff_t)y * w;
      for (int32_t x = 1; x < w - 1; ++x) {
        if (row[x] != g) continue;
        for (int32_t dy = -1; dy <= 1; ++dy) {
          int32_t* n = row + (ptrdiff_t)dy * w + x;
          for (int32_t dx = -1; dx <= 1; ++dx)
            if (n[dx] == 1) {
              n[dx] = g + 1;
              promoted = true;
            }
        }
      }
    }
    ++g;
  }
}

}  // extern "C"
