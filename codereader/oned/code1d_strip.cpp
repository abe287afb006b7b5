/*
 * Resamples a slanted box of an image into an upright strip in fixed-point arithmetic.
 * code1d_strip_from_box derives length and row step from the corners and caps the length to the
 * output, code1d_cut_rotated_strip walks the rows along the code direction, and
 * code1d_bilinear_q12 blends four pixels at each position.
 */
#include "codereader/oned/code1d_strip.h"

#include <math.h>

#include "codereader/code2d/code2d_status.h"

namespace {

constexpr float kDegToRad = 0.017453292519943295f;

// 32-bit wrapping product, as the fixed-point formulas are defined.
int32_t wrap32(int64_t v) { return (int32_t)(uint32_t)(uint64_t)v; }

}  // namespace

uint8_t code1d_bilinear_q12(const uint8_t* pixels, int32_t stride, Code2dSize size, int32_t x,
                            int32_t y) {
  // The last row and column are excluded because the blend also reads the right and lower
  // neighbours.
  if (x < 0 || y < 0 || (int64_t)x >= 4096LL * (size.width - 1) ||
      (int64_t)y >= 4096LL * (size.height - 1))
    return 0;
  const uint32_t fx = (uint32_t)x & 4095u, fy = (uint32_t)y & 4095u;
  const uint32_t gx = 4096u - fx, gy = 4096u - fy;
  const uint8_t* p = pixels + (int64_t)(y >> 12) * stride + (x >> 12);
  // The weights sum to 2^24, and 255 times that still fits 32 bits. Each term drops its own
  // fraction: four pixels of 255 at a half position give 4 x 63 = 252.
  const uint32_t v = ((p[0] * gx * gy) >> 24) + ((p[1] * fx * gy) >> 24) +
                     ((p[stride] * gx * fy) >> 24) + ((p[stride + 1] * fx * fy) >> 24);
  return (uint8_t)v;
}

void code1d_cut_rotated_strip(const uint8_t* pixels, int32_t stride, Code2dSize size,
                              Code2dPoint origin, float a, float b, uint8_t* out,
                              Code2dSize strip_size, float row_step) {
  const int32_t c = (int32_t)(4096.0f * cosf(a * kDegToRad));
  const int32_t s = (int32_t)(4096.0f * sinf(a * kDegToRad));
  const int32_t t = code1d_q12(tanf((b - a) * kDegToRad));
  const int32_t k = code1d_q12(row_step);
  const int32_t rows = strip_size.height;
  for (int32_t r = 0; r < rows; ++r) {
    // The product has 24 fraction bits and the shift leaves 12: step 1.5 at a = 0 puts row 2 at
    // 12288, three pixels down.
    int32_t y = wrap32((int64_t)(wrap32((int64_t)k * c * r) >> 12) + 4096LL * origin.y);
    // The shear is largest in row 0 and falls to one row step's share in the last row.
    int32_t x = wrap32(4096LL * origin.x - (wrap32((int64_t)k * s * r) >> 12) +
                       (wrap32((int64_t)(rows - r) * k * t) >> 12));
    uint8_t* line = out + (int64_t)r * strip_size.width;
    for (int32_t i = 0; i < strip_size.width; ++i) {
      line[i] = code1d_bilinear_q12(pixels, stride, size, x, y);
      x = wrap32((int64_t)x + c);
      y = wrap32((int64_t)y + s);
    }
  }
}

int32_t code1d_strip_from_box(const uint8_t* pixels, int32_t stride, Code2dSize size,
                              const Code1dScanBox* box, uint8_t* out, int64_t capacity,
                              Code2dSize* strip_size, int32_t rows) {
  if (pixels == nullptr || box == nullptr || out == nullptr || strip_size == nullptr)
    return CR_ERR_NULL;
  if (rows < 1) return CR_ERR_PARAM;
  const float lx = (float)(box->p[3].x - box->p[0].x), ly = (float)(box->p[3].y - box->p[0].y);
  const float hx = (float)(box->p[1].x - box->p[0].x), hy = (float)(box->p[1].y - box->p[0].y);
  int64_t length = (int64_t)sqrtf(lx * lx + ly * ly);
  const float row_step = (float)(int32_t)sqrtf(hx * hx + hy * hy) / (float)rows;
  // A scan box longer than the buffer allows is cut short, never overrun.
  const int64_t cap = capacity > 0 ? capacity / rows : 0;
  if (length > cap) length = cap;
  strip_size->width = (int32_t)length;
  strip_size->height = rows;
  if (length > 0)
    code1d_cut_rotated_strip(pixels, stride, size, box->p[0], box->code_angle, box->edge_angle,
                             out, *strip_size, row_step);
  return 0;
}
