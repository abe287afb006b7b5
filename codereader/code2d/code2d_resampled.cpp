/*
 * Turns grey images into packed or strided 0/1 images, where 1 is dark, cleans them and locates a
 * source point in the resampled picture. Both clean-up filters first build a filled copy in
 * scratch and then write their decision back to the binary image. The point search reads a binary
 * image and maps its set pixels back to the source.
 */
#include "codereader/code2d/code2d_resampled.h"

#include <algorithm>
#include <cstring>

#include "codereader/code2d/code2d_binarize.h"
#include "codereader/code2d/code2d_homography.h"
#include "codereader/code2d/code2d_intmath.h"

namespace {

// The offset is the contrast margin in grey levels: with 3, a pixel of 100 turns dark only when
// the window sum exceeds 103 x 256 = 26368, a mean above 103.
void binarize_blocks(const uint8_t* grey, int32_t stride, uint8_t* binary, int32_t out_stride,
                     Code2dSize size, uint32_t* colsum, int32_t offset,
                     CodeRecgTraceWord* trace) {
  code2d_trace(trace, 50004);
  Code2dMeanRule rule{16, 16, offset, 1, 0};
  rule.border = kCode2dBorderShiftIn;
  code2d_local_mean_threshold(grey, stride, size, binary, out_stride, rule, colsum);
  code2d_trace(trace, 50026);
}

// Sets scratch to the image with its inner light pixels filled where `fills`
// says so (neighbours read from the image).
template <typename Fills>
void fill_gaps(const uint8_t* img, uint8_t* scratch, Code2dSize s, Fills fills) {
  const int32_t w = s.width;
  // The full copy carries over the borders and all pixels the loop leaves alone.
  std::memcpy(scratch, img, (size_t)w * (size_t)s.height);
  // Skipping the border keeps all eight neighbours in bounds.
  for (int32_t y = 1; y + 1 < s.height; ++y)
    for (int32_t x = 1; x + 1 < w; ++x) {
      const uint8_t* p = img + (int64_t)y * w + x;
      // Neighbours come from img, not scratch, so a pixel filled here cannot cause another fill.
      if (*p == 0 && fills(p, w)) scratch[(int64_t)y * w + x] = 1;
    }
}

}  // namespace

void code2d_binarize_blocks(const uint8_t* grey, int32_t stride, uint8_t* binary,
                            int32_t out_stride, Code2dSize size, uint32_t* colsum,
                            CodeRecgTraceWord* trace) {
  binarize_blocks(grey, stride, binary, out_stride, size, colsum, 3, trace);
}

void code2d_binarize_blocks_b(const uint8_t* grey, int32_t stride, uint8_t* binary,
                              int32_t out_stride, Code2dSize size, uint32_t* colsum,
                              CodeRecgTraceWord* trace) {
  binarize_blocks(grey, stride, binary, out_stride, size, colsum, 1, trace);
}

void code2d_binary_gap_speck_filter(uint8_t* binary, uint8_t* scratch, Code2dSize size,
                                    CodeRecgTraceWord* trace) {
  if (size.width < 1 || size.height < 1) return;
  const int32_t w = size.width;
  code2d_trace(trace, 50101);
  fill_gaps(binary, scratch, size, [](const uint8_t* p, int32_t st) {
    return (p[-st] && p[st]) || (p[-1] && p[1]);
  });
  code2d_trace(trace, 50102);
  for (int32_t y = 1; y + 1 < size.height; ++y)
    for (int32_t x = 1; x + 1 < w; ++x) {
      const uint8_t* q = scratch + (int64_t)y * w + x;
      // Reading the filled copy keeps the result independent of scan order. A lone horizontal
      // stroke one pixel thick goes, since it has no dark pixel above or below.
      binary[(int64_t)y * w + x] = (*q && (q[-w] || q[w]) && (q[-1] || q[1])) ? 1 : 0;
    }
  code2d_trace(trace, 50103);
}

void code2d_binary_gap_fill(uint8_t* binary, uint8_t* scratch, Code2dSize size,
                            CodeRecgTraceWord* trace) {
  if (size.width < 1 || size.height < 1) return;
  const int32_t w = size.width;
  code2d_trace(trace, 50111);
  fill_gaps(binary, scratch, size, [](const uint8_t* p, int32_t st) {
    return (p[-st] && p[st]) || (p[-1] && p[1]) || (p[-st - 1] && p[st + 1]) ||
           (p[-st + 1] && p[st - 1]);
  });
  // This pass only sets pixels, so unlike the speck filter it removes nothing.
  for (int32_t y = 1; y + 1 < size.height; ++y)
    for (int32_t x = 1; x + 1 < w; ++x)
      if (scratch[(int64_t)y * w + x]) binary[(int64_t)y * w + x] = 1;
  code2d_trace(trace, 50112);
}

void code2d_find_mapped_point(const uint8_t* binary, Code2dPoint target, Code2dSize src_size,
                              const CodeHomography* map, Code2dSize size, Code2dPoint* out) {
  // (0, 0) means not found; hits are stored one higher on each axis, so they start at (1, 1).
  out->x = 0;
  out->y = 0;
  // A height of 100 scans rows 55 to 69; below 31 the range is empty.
  for (int32_t y = std::max(size.height - 45, 0); y <= size.height - 31; ++y)
    for (int32_t x = std::max(size.width - 45, 0); x <= size.width - 31; ++x) {
      if (binary[(int64_t)y * size.width + x] == 0) continue;
      const Code2dPoint s = code2d_map_pixel_rounded(map, x, y, src_size);
      if (std::abs(s.x - target.x) <= 1 && std::abs(s.y - target.y) <= 1) {
        out->x = x + 1;
        out->y = y + 1;
        return;
      }
    }
}
