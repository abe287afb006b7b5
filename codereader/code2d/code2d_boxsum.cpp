/*
 * Integer image and point filters that work in the caller's buffers and allocate nothing. The box
 * sum and the 3 x 3 filters first copy the input to the output, then overwrite the interior while
 * reading from the input, so borders keep their values and input and output must not overlap. The
 * other two halve an image and thin out a point list.
 */
#include "codereader/code2d/code2d_boxsum.h"

#include <cstdlib>
#include <cstring>

void code2d_halve_image(const uint8_t* img, int32_t stride, Code2dSize size, uint8_t* out,
                        CodeRecgTraceWord* trace) {
  code2d_trace(trace, 131910);
  if (size.height < 2) return;
  const int32_t ow = size.width / 2, oh = size.height / 2, os = stride / 2;
  for (int32_t y = 0; y < oh; ++y) {
    const uint8_t* in = img + (int64_t)2 * y * stride;
    uint8_t* o = out + (int64_t)y * os;
    for (int32_t x = 0; x < ow; ++x) o[x] = (uint8_t)((in[2 * x] + in[2 * x + 1]) >> 1);
  }
}

void code2d_box7_sum(const uint32_t* map, Code2dSize size, int32_t stride, uint32_t* colsum,
                     uint32_t* out, CodeRecgTraceWord* trace) {
  code2d_trace(trace, 131336);
  const int32_t w = size.width, h = size.height;
  for (int32_t y = 0; y < h; ++y)
    std::memcpy(out + (int64_t)y * stride, map + (int64_t)y * stride, sizeof(uint32_t) * w);
  // Centres run to row h - 5, so h = 8 gives just row 3 and h = 7 none.
  if (h < 8 || w < 7) return;
  for (int32_t x = 0; x < w; ++x) {
    uint32_t s = 0;
    for (int32_t r = 0; r < 7; ++r) s += map[(int64_t)r * stride + x];
    colsum[x] = s;
  }
  code2d_trace(trace, 131337);
  for (int32_t y = 3; y <= h - 5; ++y) {
    uint32_t* o = out + (int64_t)y * stride;
    uint32_t run = 0;
    for (int32_t x = 0; x < 7; ++x) run += colsum[x];
    for (int32_t x = 3; x <= w - 4; ++x) {
      o[x] = run;
      // Column x - 3 leaves and x + 4 enters; at the last centre x + 4 equals w, hence the guard.
      if (x + 4 < w) run += colsum[x + 4] - colsum[x - 3];
    }
    if (y + 4 < h)
      for (int32_t x = 0; x < w; ++x)
        colsum[x] += map[(int64_t)(y + 4) * stride + x] - map[(int64_t)(y - 3) * stride + x];
  }
  code2d_trace(trace, 131338);
}

void code2d_dedupe_points(Code2dPoint* list, Code2dPoint* scratch, int32_t* count) {
  int32_t kept = 0;
  for (int32_t i = 0; i < *count; ++i) {
    // Compares with kept points alone: of (10,10), (11,10), (12,10) the second goes and the third
    // stays, being 2 away from the first.
    bool near = false;
    for (int32_t k = 0; k < kept && !near; ++k)
      near = std::abs(scratch[k].x - list[i].x) <= 1 && std::abs(scratch[k].y - list[i].y) <= 1;
    if (!near) scratch[kept++] = list[i];
  }
  std::memcpy(list, scratch, sizeof(Code2dPoint) * kept);
  *count = kept;
}

namespace {
template <class Rule>
void filter3x3(const uint8_t* src, uint8_t* dst, int32_t w, int32_t h, Rule rule) {
  if (w < 1 || h < 1) return;
  std::memcpy(dst, src, (size_t)w * h);
  if (w < 3 || h < 3) return;
  for (int32_t y = 1; y < h - 1; ++y) {
    const uint8_t* a = src + (int64_t)(y - 1) * w;
    const uint8_t* b = a + w;
    const uint8_t* c = b + w;
    for (int32_t x = 1; x < w - 1; ++x) {
      const int32_t s = a[x - 1] + a[x] + a[x + 1] + b[x - 1] + b[x + 1] + c[x - 1] + c[x] + c[x + 1];
      rule(dst[(int64_t)y * w + x], s);
    }
  }
}
}  // namespace

void code2d_clear_minority(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height) {
  filter3x3(src, dst, width, height, [](uint8_t& d, int32_t s) {
    // 1020 is four neighbours at 255, so up to three set ones (765) clear the pixel; exactly four
    // leave it alone in both filters.
    if (s < 1020) d = 0;
  });
}

void code2d_fill_majority(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height) {
  filter3x3(src, dst, width, height, [](uint8_t& d, int32_t s) {
    if (s > 1020) d = 255;
  });
}
