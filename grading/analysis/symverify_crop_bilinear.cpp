// Interpolated crop paths: bilinear samples in 1/2048 fixed point, positions
// accumulated in single precision (u added once per pixel, v once per row),
// output written in strips of 32 columns so that the source rows a strip
// touches stay in cache.
#include <stddef.h>
#include <string.h>

#include "grading/analysis/symverify_crop.h"

namespace {

constexpr uint32_t kStrip = 32;
constexpr float kEdge = 1.1920929e-07f;

inline float clamp_pos(float v, float hi) {
  v = v > 0.0f ? v : 0.0f;  // NaN goes to 0
  return v < hi ? v : hi;
}

inline uint8_t sample(const ZRKSYMBOLVERIFY_CROP_SOURCE* s, float x, float y) {
  x = clamp_pos(x, s->x_max);
  y = clamp_pos(y, s->y_max);
  const int64_t ix = (int64_t)x, iy = (int64_t)y;
  const uint32_t fx = (uint32_t)((int64_t)(2048.0f * x) - 2048 * ix);
  const uint32_t fy = (uint32_t)((int64_t)(2048.0f * y) - 2048 * iy);
  const uint8_t* p0 = s->data + (ptrdiff_t)iy * s->pitch + ix;
  const uint8_t* p1 = p0 + s->pitch;
  const uint32_t top = (2048 - fx) * p0[0] + fx * p0[1];
  const uint32_t bottom = (2048 - fx) * p1[0] + fx * p1[1];
  return (uint8_t)(((2048 - fy) * top + fy * bottom + 2097152u) >> 22);
}

// Runs of the lines [0, count) in strips of 32 output columns; each run
// continues from its recorded position.
void strips(const ZRKSYMBOLVERIFY_CROP_SOURCE* s, const ZRKSYMBOLVERIFY_CROP_PLAN* p, uint8_t* dst,
            ZRKSYMBOLVERIFY_LINE* lines, uint32_t count) {
  for (int64_t c0 = 0; c0 < p->width; c0 += kStrip) {
    const int64_t c1 = c0 + kStrip - 1;
    for (uint32_t r = 0; r < count; ++r) {
      ZRKSYMBOLVERIFY_LINE& l = lines[r];
      const int64_t a = l.first > c0 ? l.first : c0;
      const int64_t b = l.last < c1 ? l.last : c1;
      if (a > b) continue;
      symverify_bilinear_row(s, &l.x, &l.y, p->ux, p->uy, (uint32_t)(b - a + 1),
                             dst + (ptrdiff_t)r * p->width + a);
    }
  }
}

// Records available in the caller's table, at least one.
uint32_t chunk_rows(uint32_t line_count, uint32_t height) {
  const uint32_t n = line_count > 0 ? line_count : 1;
  return n < height ? n : height;
}

struct Replicate {
  const ZRKSYMBOLVERIFY_CROP_SOURCE* s;
  float x_hi, y_hi;  // w - 2, h - 2
  bool interior(float x, float y) const { return x >= 0.0f && x <= x_hi && y >= 0.0f && y <= y_hi; }
  uint8_t value(float x, float y) const {
    const int64_t c = !(x >= 0.0f) ? 0 : x > x_hi ? s->width - 1 : (int64_t)(x + 0.5f);
    const int64_t r = !(y >= 0.0f) ? 0 : y > y_hi ? s->height - 1 : (int64_t)(y + 0.5f);
    return s->data[(ptrdiff_t)r * s->pitch + c];
  }
};

struct Fill {
  float x_hi, y_hi;
  uint8_t fill;
  bool interior(float x, float y) const {
    return x >= kEdge && x <= x_hi && y >= kEdge && y <= y_hi;
  }
  uint8_t value(float, float) const { return fill; }
};

// Per row: border values from the left end while the samples lie outside
// the interior region, then from the right end down to (not including) the
// first interior column L. The leftward walk also samples the two rightmost
// interior pixels (R and R - 1, where they are not before L); the strips do
// L .. R - 2 from the position found at L.
template <typename Border>
void crop_border(const ZRKSYMBOLVERIFY_CROP_SOURCE* s, const ZRKSYMBOLVERIFY_CROP_PLAN* p,
                 const Border& border, uint8_t* dst, ZRKSYMBOLVERIFY_LINE* lines,
                 uint32_t line_count) {
  const int64_t w = p->width;
  if (w == 0 || p->height == 0) return;
  const uint32_t chunk = chunk_rows(line_count, p->height);
  float sx = p->x0, sy = p->y0, ex = p->ex, ey = p->ey;
  for (uint32_t j0 = 0; j0 < p->height; j0 += chunk) {
    const uint32_t count = p->height - j0 < chunk ? p->height - j0 : chunk;
    uint8_t* base = dst + (ptrdiff_t)j0 * w;
    for (uint32_t r = 0; r < count; ++r) {
      uint8_t* row = base + (ptrdiff_t)r * w;
      ZRKSYMBOLVERIFY_LINE& l = lines[r];
      float px = sx, py = sy;
      int64_t a = 0;
      while (a < w && !border.interior(px, py)) {
        row[a++] = border.value(px, py);
        px += p->ux;
        py += p->uy;
      }
      l.first = 0;
      l.last = -1;
      if (a < w) {
        float qx = ex, qy = ey;
        int64_t b = w - 1;
        while (b > a && !border.interior(qx, qy)) {
          row[b--] = border.value(qx, qy);
          qx -= p->ux;
          qy -= p->uy;
        }
        row[b] = sample(s, qx, qy);
        if (b - 1 >= a) row[b - 1] = sample(s, qx - p->ux, qy - p->uy);
        l.first = (int32_t)a;
        l.last = (int32_t)(b - 2);
        l.x = px;
        l.y = py;
      }
      sx += p->vx;
      sy += p->vy;
      ex += p->vx;
      ey += p->vy;
    }
    strips(s, p, base, lines, count);
  }
}

}  // namespace

extern "C" {

void symverify_bilinear_row(const ZRKSYMBOLVERIFY_CROP_SOURCE* src, float* x, float* y, float ux,
                            float uy, uint32_t n, uint8_t* dst) {
  float px = *x, py = *y;
  uint32_t k = 0;
  for (; k + 4 <= n; k += 4) {
    const float x1 = px + ux, y1 = py + uy;
    const float x2 = x1 + ux, y2 = y1 + uy;
    const float x3 = x2 + ux, y3 = y2 + uy;
    dst[k] = sample(src, px, py);
    dst[k + 1] = sample(src, x1, y1);
    dst[k + 2] = sample(src, x2, y2);
    dst[k + 3] = sample(src, x3, y3);
    px = x3 + ux;
    py = y3 + uy;
  }
  for (; k < n; ++k) {
    dst[k] = sample(src, px, py);
    px += ux;
    py += uy;
  }
  *x = px;
  *y = py;
}

void symverify_crop_bilinear_inside(const ZRKSYMBOLVERIFY_CROP_SOURCE* src,
                                    const ZRKSYMBOLVERIFY_CROP_PLAN* plan, uint8_t* dst,
                                    ZRKSYMBOLVERIFY_LINE* lines, uint32_t line_count) {
  if (plan->width == 0 || plan->height == 0) return;
  const uint32_t chunk = chunk_rows(line_count, plan->height);
  float sx = plan->x0, sy = plan->y0;
  for (uint32_t j0 = 0; j0 < plan->height; j0 += chunk) {
    const uint32_t count = plan->height - j0 < chunk ? plan->height - j0 : chunk;
    for (uint32_t r = 0; r < count; ++r) {
      lines[r] = {0, (int32_t)(plan->width - 1), sx, sy};
      sx += plan->vx;
      sy += plan->vy;
    }
    strips(src, plan, dst + (ptrdiff_t)j0 * plan->width, lines, count);
  }
}

void symverify_crop_border_replicate(const ZRKSYMBOLVERIFY_CROP_SOURCE* src,
                                     const ZRKSYMBOLVERIFY_CROP_PLAN* plan, uint8_t* dst,
                                     ZRKSYMBOLVERIFY_LINE* lines, uint32_t line_count) {
  const Replicate border{src, (float)(src->width - 2), (float)(src->height - 2)};
  crop_border(src, plan, border, dst, lines, line_count);
}

void symverify_crop_border_fill(const ZRKSYMBOLVERIFY_CROP_SOURCE* src,
                                const ZRKSYMBOLVERIFY_CROP_PLAN* plan, uint8_t fill, uint8_t* dst,
                                ZRKSYMBOLVERIFY_LINE* lines, uint32_t line_count) {
  const Fill border{(float)(src->width - 2), (float)(src->height - 2), fill};
  crop_border(src, plan, border, dst, lines, line_count);
}

}  // extern "C"
