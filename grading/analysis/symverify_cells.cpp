/*
 * Turns a resampled grid image into one mean grey value per cell, counting only pixels whose mask
 * byte is 1. Both entry points clear the value and valid arrays, measure the cells row by row and
 * track the smallest and largest mean. The first derives a step and a mid level from that range.
 * The second samples modules around their given centres, collects the rounded means in a histogram
 * and splits it into a dark and a light class. A cell's value has meaning only where its valid
 * byte is 1.
 */
#include "grading/analysis/symverify_cells.h"

#include <math.h>
#include <stddef.h>

#include "grading/proc2/symverify_grey_stats.h"

namespace {

// Range tracking starts from the largest float and the smallest normal one.
constexpr float kRangeStartMin = 3.4028235e38f;
// Not zero, so a grid whose means are all 0 ends with this tiny value as its maximum, which still
// rounds to 0.
constexpr float kRangeStartMax = 1.1754944e-38f;

// Pitches are held as ptrdiff_t so that row offsets are not computed in 32-bit int on 64-bit
// targets.
struct Planes {
  const uint8_t* image;
  ptrdiff_t pitch;
  const uint8_t* mask;
  ptrdiff_t mask_pitch;
};

// Mean over the middle of cell (r, c): rows r k + 4 .. r k + k - 3, columns
// c k + 3 .. c k + k - 4. False when no mask byte there is 1.
bool window_mean(const Planes& p, int64_t r, int64_t c, int64_t k, float* out) {
  uint64_t sum = 0, count = 0;
  // The window is k - 6 pixels a side: for k = 10, cell (0, 0) uses rows 4 to 7 and columns 3 to
  // 6. At k = 7 one pixel is left, and below that none, hence the k >= 7 tests in the callers.
  for (int64_t y = r * k + 4; y <= r * k + k - 3; ++y) {
    const uint8_t* img = p.image + y * p.pitch;
    const uint8_t* msk = p.mask + y * p.mask_pitch;
    for (int64_t x = c * k + 3; x <= c * k + k - 4; ++x)
      if (msk[x] == 1) {
        sum += img[x];
        ++count;
      }
  }
  if (count == 0) return false;
  *out = (float)sum / (float)count;
  return true;
}

// Mean over the 3 x 3 pixels around the rounded module centre, within the
// side x side resampled plane.
bool centre_mean(const Planes& p, ZRK_POINT_F centre, int64_t side, float* out) {
  // NaN fails these comparisons too, and the limits keep the conversion to int64_t defined.
  if (!(centre.x > -1e9f && centre.x < 1e9f && centre.y > -1e9f && centre.y < 1e9f)) return false;
  const int64_t cx = (int64_t)roundf(centre.x), cy = (int64_t)roundf(centre.y);
  uint64_t sum = 0, count = 0;
  for (int64_t y = cy - 1; y <= cy + 1; ++y) {
    if (y < 0 || y >= side) continue;
    for (int64_t x = cx - 1; x <= cx + 1; ++x) {
      // The column test must come before the mask read, which would otherwise leave the row. A
      // centre at (0, 0) keeps 4 of its 9 pixels.
      if (x < 0 || x >= side || p.mask[y * p.mask_pitch + x] != 1) continue;
      sum += p.image[y * p.pitch + x];
      ++count;
    }
  }
  if (count == 0) return false;
  *out = (float)sum / (float)count;
  return true;
}

// Runs before the checks on planes and cell size, so cells that are never measured still read as 0
// and not valid.
void clear(float* values, uint8_t* valid, int64_t cells) {
  for (int64_t i = 0; i < cells; ++i) {
    values[i] = 0.0f;
    valid[i] = 0;
  }
}

}  // namespace

extern "C" {

void symverify_proc12_helper_a(const uint8_t* image, int32_t pitch, const uint8_t* mask,
                               int32_t mask_pitch, float* values, uint8_t* valid,
                               float* mid_level, float* step, const ZRKSYMBOLVERIFY_CELL_GRID* grid) {
  // Without a grid no output is written at all, not even the scalar ones.
  if (grid == nullptr) return;
  const int64_t m = (int64_t)grid->n + 2 * (int64_t)grid->q;
  const int64_t k = grid->k;
  float lo = kRangeStartMin, hi = kRangeStartMax;
  if (m >= 1 && values != nullptr && valid != nullptr) {
    clear(values, valid, m * m);
    if (k >= 7 && image != nullptr && mask != nullptr) {
      const Planes p{image, pitch, mask, mask_pitch};
      for (int64_t r = 0; r < m; ++r)
        for (int64_t c = 0; c < m; ++c) {
          float v = 0.0f;
          if (!window_mean(p, r, c, k, &v)) continue;
          values[r * m + c] = v;
          valid[r * m + c] = 1;
          if (v < lo) lo = v;
          if (v > hi) hi = v;
        }
    }
  }
  // Example: means from 40 to 193 give a step of 153 / 255 = 0.6 and a mid level of 116.5. With no
  // measured cell the start values go through the same formulas, giving a negative step.
  if (step) *step = (hi - lo) / 255.0f;
  if (mid_level) *mid_level = (lo + hi) * 0.5f;
}

void symverify_proc12_helper_b(const ZRK_POINT_F* centres, const uint8_t* image, int32_t pitch,
                               const uint8_t* mask, int32_t mask_pitch, float* values,
                               uint8_t* valid, float* threshold, float* light_mean,
                               float* dark_mean, float* contrast,
                               const ZRKSYMBOLVERIFY_CELL_GRID* grid) {
  if (grid == nullptr) return;
  const int64_t n = grid->n, q = grid->q, k = grid->k;
  const int64_t m = n + 2 * q;
  uint32_t hist[256] = {0};
  float lo_v = kRangeStartMin, hi_v = kRangeStartMax;
  bool any = false;
  if (m >= 1 && values != nullptr && valid != nullptr) {
    clear(values, valid, m * m);
    if (k >= 7 && image != nullptr && mask != nullptr) {
      const Planes p{image, pitch, mask, mask_pitch};
      for (int64_t r = 0; r < m; ++r)
        for (int64_t c = 0; c < m; ++c) {
          // The outermost cells use the window even when q is 0 and they belong to the data area.
          const bool ring = r == 0 || c == 0 || r == m - 1 || c == m - 1;
          // Grid to module coordinates: with n = 10 and q = 1, cell (3, 5) is module (2, 4), whose
          // centre has index 24.
          const int64_t mr = r - q, mc = c - q;
          const bool module = !ring && mr >= 0 && mr < n && mc >= 0 && mc < n;
          float v = 0.0f;
          // Quiet-zone cells inside the ring (more than one quiet cell a
          // side) are measured like the ring.
          const bool got = module ? centres != nullptr &&
                                        centre_mean(p, centres[mr * n + mc], m * k, &v)
                                  : window_mean(p, r, c, k, &v);
          if (!got) continue;
          values[r * m + c] = v;
          valid[r * m + c] = 1;
          if (v < lo_v) lo_v = v;
          if (v > hi_v) hi_v = v;
          // A mean of bytes lies in 0 to 255, so the rounded value always fits the 256 bins.
          ++hist[(int32_t)roundf(v)];
          any = true;
        }
    }
  }
  // An empty histogram splits at 0.5 with both means 0.
  const int32_t lo = any ? (int32_t)roundf(lo_v) : 255;
  // Rounded the same way as the bins, so lo and hi are the outermost occupied bins; with no value
  // at all the range is deliberately reversed, 255 to 0.
  const int32_t hi = any ? (int32_t)roundf(hi_v) : 0;
  const float t = symverify_hist_split(hist, lo, hi);
  float dark = 0.0f, light = 0.0f;
  symverify_hist_low_stats(lo, t, hist, &dark, nullptr);
  symverify_hist_high_stats(hi, t, hist, &light, nullptr);
  if (threshold) *threshold = t;
  if (dark_mean) *dark_mean = dark;
  if (light_mean) *light_mean = light;
  // Example: light 200 and dark 50 give 0.75.
  if (contrast) *contrast = light != 0.0f ? (light - dark) / light : 0.0f;
}

}  // extern "C"
