// Edge detector parts: gradient magnitude, automatic thresholds from the
// magnitude histogram, and hysteresis over the label plane.
#include <math.h>
#include <string.h>

#include <algorithm>

#include "imaging/leaf/leaf_edges_simd.h"
#include "imaging/leaf/leaf_filter_simd.h"
#include "imaging/leaf/zrkprepro_leaf_filter.h"
#include "support/zrk_status.h"

namespace {

// Growing pixels are linked through their labels: a queued pixel holds -2 - next, and
// -1 ends a list, so plane indices must stay below INT32_MAX.
constexpr int64_t kMaxListPixels = (int64_t)INT32_MAX - 1;
// A weak border pixel while the rings grow: it never grows itself.
constexpr int32_t kBorderWeak = INT32_MIN;

inline void push(int32_t* lab, int64_t q, int64_t* head) {
  lab[q] = (int32_t)(-2 - *head);
  *head = q;
}

// Queues the weak neighbours of inner pixel p that lie in rows [y0, y1).
inline void push_weak_neighbours(int32_t* lab, int64_t p, int64_t w, int64_t lo, int64_t hi,
                                 int64_t* head) {
  const bool up = p >= lo + w, down = p < hi - w;
  if (up) {
    if (lab[p - w - 1] == 1) push(lab, p - w - 1, head);
    if (lab[p - w] == 1) push(lab, p - w, head);
    if (lab[p - w + 1] == 1) push(lab, p - w + 1, head);
  }
  if (lab[p - 1] == 1) push(lab, p - 1, head);
  if (lab[p + 1] == 1) push(lab, p + 1, head);
  if (down) {
    if (lab[p + w - 1] == 1) push(lab, p + w - 1, head);
    if (lab[p + w] == 1) push(lab, p + w, head);
    if (lab[p + w + 1] == 1) push(lab, p + w + 1, head);
  }
}

// Ring by ring from the queued list: each member takes `gen`, and its weak neighbours in
// rows [y0, y1) form the next ring with gen + 1. The rings are the passes' generations.
void grow_rings(int32_t* lab, int64_t w, int32_t y0, int32_t y1, int64_t head, int32_t gen) {
  const int64_t lo = (int64_t)y0 * w, hi = (int64_t)y1 * w;
  while (head >= 0) {
    int64_t next = -1;
    for (int64_t p = head; p >= 0;) {
      const int64_t after = -2 - (int64_t)lab[p];
      lab[p] = gen;
      push_weak_neighbours(lab, p, w, lo, hi, &next);
      p = after;
    }
    head = next;
    ++gen;
  }
}

// Weak border pixels take no part in the growth (only inner pixels grow); they take one
// more than their smallest grown inner neighbour afterwards, as the passes would give.
void park_border_weak(int32_t* lab, int32_t w, int32_t h) {
  for (int32_t y = 0; y < h; ++y) {
    int32_t* row = lab + (ptrdiff_t)y * w;
    if (y == 0 || y == h - 1) {
      for (int32_t x = 0; x < w; ++x)
        if (row[x] == 1) row[x] = kBorderWeak;
    } else {
      if (row[0] == 1) row[0] = kBorderWeak;
      if (row[w - 1] == 1) row[w - 1] = kBorderWeak;
    }
  }
}

void settle_border_weak(int32_t* lab, int32_t w, int32_t h) {
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      if (y != 0 && y != h - 1 && x != 0) x = w - 1;
      int32_t* c = lab + (ptrdiff_t)y * w + x;
      if (*c != kBorderWeak) continue;
      int32_t best = INT32_MAX;
      for (int32_t dy = -1; dy <= 1; ++dy)
        for (int32_t dx = -1; dx <= 1; ++dx) {
          const int32_t nx = x + dx, ny = y + dy;
          if (nx < 1 || ny < 1 || nx > w - 2 || ny > h - 2) continue;
          const int32_t v = lab[(ptrdiff_t)ny * w + nx];
          if (v >= 2) best = std::min(best, v);
        }
      *c = best == INT32_MAX ? 1 : best + 1;
    }
}

// Planes too large for 31-bit links: the passes themselves.
void hysteresis_passes(int32_t* labels, int32_t w, int32_t h) {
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

}  // namespace

extern "C" {

void zrkprepro_grad_to_u16(const int16_t* gx, int32_t gx_pitch, const int16_t* gy,
                           int32_t gy_pitch, uint16_t* mag, ZRK_SIZE size) {
  const int32_t w = size.width, h = size.height;
  const int road = zrk_leaf_filter_road();
  for (int32_t y = 0; y < h; ++y) {
    const int16_t* a = gx + (ptrdiff_t)y * gx_pitch;
    const int16_t* b = gy + (ptrdiff_t)y * gy_pitch;
    uint16_t* m = mag + (ptrdiff_t)y * w;
    if (road == 2) {
      zrk_leaf_grad_row_avx2(a, b, m, w);
    } else if (road == 1) {
      zrk_leaf_grad_row_sse(a, b, m, w);
    } else {
      for (int32_t x = 0; x < w; ++x) {
        // Two squares of 16-bit values reach 2^31 only at -32768 twice.
        const int64_t s = (int64_t)a[x] * a[x] + (int64_t)b[x] * b[x];
        m[x] = (uint16_t)(int32_t)(sqrtf((float)s) + 0.5f);
      }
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
  if (w < 1 || h < 1) return;
  if ((int64_t)w * h > kMaxListPixels) {
    hysteresis_passes(labels, w, h);
    return;
  }
  park_border_weak(labels, w, h);
  zrkprepro_edge_hysteresis_band(labels, size, 0, h);
  settle_border_weak(labels, w, h);
}

void zrkprepro_edge_hysteresis_band(int32_t* labels, ZRK_SIZE size, int32_t y0, int32_t y1) {
  const int32_t w = size.width, h = size.height;
  if (w < 3 || h < 3) return;
  const int64_t lo = (int64_t)y0 * w, hi = (int64_t)y1 * w;
  int64_t head = -1;
  for (int32_t y = std::max(y0, 1); y < std::min(y1, h - 1); ++y) {
    const int64_t base = (int64_t)y * w;
    const int32_t* row = labels + base;
    int32_t x = 1;
    // Most of the plane holds no strong label: eight at a time are passed over when
    // none has bit 1 set, which every 2 has.
    for (; x + 8 <= w - 1; x += 8) {
      // The row below is read only beside strong pixels, too sparsely for the
      // hardware to stream it.
      if (y + 1 < y1) __builtin_prefetch(row + w + std::min(x + 64, w - 1));
      int32_t any = 0;
      for (int32_t k = 0; k < 8; ++k) any |= row[x + k];
      if ((any & 2) == 0) continue;
      for (int32_t k = 0; k < 8; ++k)
        if (row[x + k] == 2) push_weak_neighbours(labels, base + x + k, w, lo, hi, &head);
    }
    for (; x < w - 1; ++x)
      if (row[x] == 2) push_weak_neighbours(labels, base + x, w, lo, hi, &head);
  }
  grow_rings(labels, w, y0, y1, head, 3);
}

void zrkprepro_edge_hysteresis_seams(int32_t* labels, ZRK_SIZE size, const int32_t* starts,
                                     int32_t bands) {
  const int32_t w = size.width, h = size.height;
  if (w < 3 || h < 3) return;
  int64_t head = -1;
  for (int32_t i = 1; i < bands; ++i) {
    const int32_t s = starts[i];
    // Grown pixels on either side of the seam queue their weak neighbours across it.
    for (int32_t y = s - 1; y <= s; ++y) {
      const int32_t other = y == s ? s - 1 : s;
      if (y < 1 || y > h - 2 || other < 1 || other > h - 2) continue;
      const int32_t* row = labels + (ptrdiff_t)y * w;
      int32_t* across = labels + (ptrdiff_t)other * w;
      for (int32_t x = 1; x < w - 1; ++x) {
        if (row[x] < 2) continue;
        for (int32_t nx = std::max(x - 1, 1); nx <= std::min(x + 1, w - 2); ++nx)
          if (across[nx] == 1) push(labels, (int64_t)other * w + nx, &head);
      }
    }
  }
  grow_rings(labels, w, 0, h, head, 3);
}

}  // extern "C"
