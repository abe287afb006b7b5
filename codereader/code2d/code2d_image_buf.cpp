/*
 * Computes the byte size of a work image and shrinks 8-bit images by a whole factor. One reduction
 * averages each block, the other picks a single pixel near its centre, and both write packed rows
 * whatever the input stride.
 */
#include "codereader/code2d/code2d_image_buf.h"

#include "codereader/code2d/code2d_morph.h"
#include "codereader/code2d/code2d_status.h"

int32_t code2d_image_buf_size(const Code2dSize* size, int64_t* bytes) {
  if (size == nullptr || bytes == nullptr) return CR_ERR_NULL;
  if (size->width < 0 || size->height < 0) return CR_ERR_SIZE;
  int64_t b = 0;
  // The result goes through a local, so the caller's value stays untouched on failure.
  if (!code2d_morph_scratch_bytes(size->width, size->height, &b)) return CR_ERR_OVERFLOW;
  *bytes = b;
  return 0;
}

void code2d_reduce_mean(const uint8_t* in, int32_t stride, Code2dSize out, int32_t f,
                        uint8_t* dst) {
  // f must be at least 1, since area is a divisor. Half the area rounds the mean: a 2 x 2 block of
  // 1, 2, 2, 2 gives (7 + 2) / 4 = 2.
  const uint32_t area = (uint32_t)(f * f);
  for (int32_t y = 0; y < out.height; ++y)
    for (int32_t x = 0; x < out.width; ++x) {
      uint32_t s = 0;
      for (int32_t j = 0; j < f; ++j) {
        const uint8_t* row = in + (int64_t)(y * f + j) * stride + (int64_t)x * f;
        for (int32_t i = 0; i < f; ++i) s += row[i];
      }
      dst[(int64_t)y * out.width + x] = (uint8_t)((s + area / 2) / area);
    }
}

Code2dSize code2d_downsample(const uint8_t* image, int32_t stride, Code2dSize size,
                             int32_t factor, uint8_t* out) {
  if (image == nullptr || out == nullptr || factor < 1 || size.width < 0 || size.height < 0)
    return Code2dSize{0, 0};
  // Leftover columns and rows are ignored: width 10 with factor 3 gives 3 columns, read at 1, 4
  // and 7.
  const Code2dSize o{size.width / factor, size.height / factor};
  const int32_t off = factor / 2;
  for (int32_t r = 0; r < o.height; ++r) {
    const uint8_t* src = image + (int64_t)(r * factor + off) * stride + off;
    uint8_t* dst = out + (int64_t)r * o.width;
    for (int32_t c = 0; c < o.width; ++c) dst[c] = src[(int64_t)c * factor];
  }
  return o;
}
