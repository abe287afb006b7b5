/*
 * Filters 8-bit images with 3 x 3 and 3-tap minimum, maximum and mean operations, plus a
 * block-wise brightness clip. code2d_morphology checks its arguments, splits one scratch buffer
 * into two temporaries and a tail, and picks the filter by kind; its output is packed at the image
 * width. The square minimum and maximum are built from a horizontal pass followed by a vertical
 * one, so they need a temporary between the two.
 */
#include "codereader/code2d/code2d_morph.h"

#include <string.h>

#include <algorithm>

#include "codereader/code2d/code2d_binarize.h"
#include "codereader/code2d/code2d_carve.h"
#include "codereader/code2d/code2d_status.h"

namespace {

template <bool Max>
inline uint8_t pick(uint8_t a, uint8_t b) {
  return Max ? std::max(a, b) : std::min(a, b);
}

// 3-tap extreme along rows; the ends take the extreme of the two inputs that exist.
template <bool Max>
void tap3_h(const uint8_t* src, int32_t sstride, uint8_t* dst, int32_t dstride, Code2dSize s) {
  const int32_t w = s.width;
  for (int32_t y = 0; y < s.height; ++y) {
    const uint8_t* a = src + (int64_t)y * sstride;
    uint8_t* o = dst + (int64_t)y * dstride;
    // A single column has no neighbour, and the end formulas below would read a[1]. With a width
    // of 2 the inner loop is empty and both ends take the extreme of the pair.
    if (w == 1) {
      o[0] = a[0];
      continue;
    }
    for (int32_t x = 1; x < w - 1; ++x) o[x] = pick<Max>(pick<Max>(a[x - 1], a[x]), a[x + 1]);
    o[0] = pick<Max>(a[0], a[1]);
    o[w - 1] = pick<Max>(a[w - 2], a[w - 1]);
  }
}

// 3-tap extreme along columns, row by row so the rows stream.
template <bool Max>
void tap3_v(const uint8_t* src, int32_t sstride, uint8_t* dst, int32_t dstride, Code2dSize s) {
  const int32_t w = s.width, h = s.height;
  for (int32_t y = 0; y < h; ++y) {
    // Clamping repeats the middle row at the top and bottom edges. A repeated value cannot change
    // a minimum or maximum, so this equals using just the rows that exist. The output must not be
    // the source, or the row above would already be filtered.
    const uint8_t* up = src + (int64_t)std::max(y - 1, 0) * sstride;
    const uint8_t* mid = src + (int64_t)y * sstride;
    const uint8_t* dn = src + (int64_t)std::min(y + 1, h - 1) * sstride;
    uint8_t* o = dst + (int64_t)y * dstride;
    for (int32_t x = 0; x < w; ++x) o[x] = pick<Max>(pick<Max>(up[x], mid[x]), dn[x]);
  }
}

// 3 x 3 extreme: horizontal pass into tmp, vertical pass into dst (packed).
template <bool Max>
void box3(const uint8_t* src, int32_t stride, Code2dSize s, uint8_t* dst, uint8_t* tmp,
          int32_t dst_stride = 0) {
  // The horizontal pass is complete before dst is written, and the second pass reads only tmp. tmp
  // needs width x height bytes and must be distinct from src and dst.
  tap3_h<Max>(src, stride, tmp, s.width, s);
  tap3_v<Max>(tmp, s.width, dst, dst_stride > 0 ? dst_stride : s.width, s);
}


}  // namespace

bool code2d_morph_scratch_bytes(int32_t width, int32_t height, int64_t* bytes) {
  if (width < 0 || height < 0) return false;
  // Each temporary takes two bytes per pixel, enough for 16-bit sums, rounded up to a multiple of
  // 128. A 40 x 40 image needs 3200 bytes per temporary and 2 * 3200 + 1704 = 8104 in total. The
  // wide type lets a total above INT64_MAX be detected rather than wrapped.
  const unsigned __int128 plane = ((unsigned __int128)(2 * (uint64_t)width * (uint64_t)height + 127)) & ~(unsigned __int128)127;
  const unsigned __int128 total = 2 * plane + 1704;
  if (total > (unsigned __int128)INT64_MAX) return false;
  *bytes = (int64_t)total;
  return true;
}

void code2d_invert_image(const uint8_t* src, int32_t stride, Code2dSize size, uint8_t* dst,
                         CodeRecgTraceWord*) {
  // Both images use the same stride, and bytes beyond the width of a row are left as they are.
  for (int32_t y = 0; y < size.height; ++y) {
    const uint8_t* a = src + (int64_t)y * stride;
    uint8_t* o = dst + (int64_t)y * stride;
    for (int32_t x = 0; x < size.width; ++x) o[x] = (uint8_t)(255 - a[x]);
  }
}

void morph_min_h3(const uint8_t* src, int32_t ss, uint8_t* dst, int32_t ds, Code2dSize s) {
  tap3_h<false>(src, ss, dst, ds, s);
}
void morph_max_h3(const uint8_t* src, int32_t ss, uint8_t* dst, int32_t ds, Code2dSize s) {
  tap3_h<true>(src, ss, dst, ds, s);
}
void morph_min_v3(const uint8_t* src, int32_t ss, uint8_t* dst, int32_t ds, Code2dSize s) {
  tap3_v<false>(src, ss, dst, ds, s);
}
void morph_max_v3(const uint8_t* src, int32_t ss, uint8_t* dst, int32_t ds, Code2dSize s) {
  tap3_v<true>(src, ss, dst, ds, s);
}
void code2d_min_filter_3(const uint8_t* src, int32_t stride, uint8_t* dst, int32_t dst_stride,
                         Code2dSize size) {
  tap3_h<false>(src, stride, dst, dst_stride, size);
}
void code2d_min_filter_3v(const uint8_t* src, int32_t stride, uint8_t* dst, int32_t dst_stride,
                          Code2dSize size) {
  tap3_v<false>(src, stride, dst, dst_stride, size);
}

// Limits bright pixels to a level found per block, so the output is the source with its highlights
// cut. Width and height must be at least 16, or a block side becomes 0 and the divisions fail. dst
// is packed; hist needs 256 entries and table one byte per block.
void morph_block_clip(const uint8_t* src, int32_t stride, Code2dSize s, uint8_t* dst,
                      uint32_t* hist, uint8_t* table) {
  const int32_t w = s.width, h = s.height;
  const int32_t bw = w / 16, bh = h / 16;
  // Reduces to (w - 1) / bw, so the blocks never reach past the image and at least one column and
  // row stay outside the grid. A width of 160 gives 15 blocks of 10, and columns 150 to 159 borrow
  // the last block's level.
  const int32_t nbx = (w - bw + bw - 1) / bw, nby = (h - bh + bh - 1) / bh;
  // A twentieth of the block area, while only every second pixel in each direction is counted. A
  // 10 x 10 block has q = 5 and 25 samples, so top is the sixth brightest sample and bot the sixth
  // darkest, which ignores a few outliers.
  const int32_t q = (bw * bh) / 20;
  uint32_t sum = 0, count = 0;
  for (int32_t by = 0; by < nby; ++by) {
    for (int32_t bx = 0; bx < nbx; ++bx) {
      memset(hist, 0, 256 * sizeof(uint32_t));
      for (int32_t y = by * bh; y < by * bh + bh; y += 2) {
        const uint8_t* row = src + (int64_t)y * stride;
        for (int32_t x = bx * bw; x < bx * bw + bw; x += 2) ++hist[row[x]];
      }
      int32_t top = 0, bot = 255;
      uint32_t acc = 0;
      for (int32_t v = 255; v >= 0; --v) {
        acc += hist[v];
        if (acc > (uint32_t)q) { top = v; break; }
      }
      acc = 0;
      for (int32_t v = 0; v < 256; ++v) {
        acc += hist[v];
        if (acc > (uint32_t)q) { bot = v; break; }
      }
      // A block gets a level when its spread exceeds 15 or its dark end lies in 129 .. 169. Zero
      // marks a block whose pixels are copied unchanged.
      const int32_t c = (top - bot > 15 || (bot >= 129 && bot < 170)) ? top : 0;
      table[by * nbx + bx] = (uint8_t)c;
      if (c != 0) { sum += (uint32_t)c; ++count; }
    }
  }
  // The extra 1 avoids a division by zero when no block has a level, and pulls the mean down when
  // some do.
  const uint32_t m = sum / (count + 1);
  // Moves each level a third of the way towards m, with 21845 / 65536 standing in for one third.
  // Levels 200 and 220 give m = 420 / 3 = 140, and 200 becomes 540 * 21845 >> 16 = 179. Zero
  // entries stay zero so that their meaning survives.
  for (int32_t i = 0; i < nbx * nby; ++i)
    if (table[i] != 0) table[i] = (uint8_t)(((m + 2u * table[i]) * 21845u) >> 16);
  const int32_t block_h = nby * bh, block_w = nbx * bw;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* a = src + (int64_t)y * stride;
    uint8_t* o = dst + (int64_t)y * w;
    const bool below = y >= block_h;
    const uint8_t* trow = table + (int64_t)(below ? nby - 1 : y / bh) * nbx;
    for (int32_t x = 0; x < w; ++x) {
      const uint8_t c = trow[x < block_w ? x / bw : nbx - 1];
      const uint8_t p = a[x];
      if (c == 0) o[x] = p;
      else if (!below || (int32_t)p - c < 25) o[x] = std::min(p, c);
      else o[x] = p;
    }
  }
}

// Smooths a packed image in place, columns into tmp and then rows back into img. Both sides must
// be at least 2, since edges average with their one neighbour. The factor 85 / 256 is slightly
// under a third and each pass truncates, so a uniform 255 becomes 253 in the interior.
void morph_mean_3x3(uint8_t* img, Code2dSize s, uint8_t* tmp) {
  const int32_t w = s.width, h = s.height;
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* o = tmp + (int64_t)y * w;
    const uint8_t* mid = img + (int64_t)y * w;
    if (y == 0 || y == h - 1) {
      const uint8_t* other = img + (int64_t)(y == 0 ? 1 : h - 2) * w;
      for (int32_t x = 0; x < w; ++x) o[x] = (uint8_t)((mid[x] + other[x]) >> 1);
      continue;
    }
    const uint8_t* up = mid - w;
    const uint8_t* dn = mid + w;
    for (int32_t x = 0; x < w; ++x) o[x] = (uint8_t)(((up[x] + mid[x] + dn[x]) * 85) >> 8);
  }
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* a = tmp + (int64_t)y * w;
    uint8_t* o = img + (int64_t)y * w;
    o[0] = (uint8_t)((a[0] + a[1]) >> 1);
    for (int32_t x = 1; x < w - 1; ++x) o[x] = (uint8_t)(((a[x - 1] + a[x] + a[x + 1]) * 85) >> 8);
    o[w - 1] = (uint8_t)((a[w - 2] + a[w - 1]) >> 1);
  }
}

void morph_sum_h3(const uint8_t* src, int32_t stride, Code2dSize s, uint16_t* out) {
  for (int32_t y = 0; y < s.height; ++y) {
    const uint8_t* a = src + (int64_t)y * stride;
    uint16_t* o = out + (int64_t)y * s.width;
    // The first and last columns of out are not written; the later steps start at column 1 and do
    // not read them.
    for (int32_t x = 1; x < s.width - 1; ++x) o[x] = (uint16_t)(a[x - 1] + a[x] + a[x + 1]);
  }
}

void morph_sum_v3(const uint16_t* in, Code2dSize s, uint16_t* out) {
  const int32_t w = s.width;
  for (int32_t y = 1; y < s.height - 1; ++y) {
    const uint16_t* mid = in + (int64_t)y * w;
    uint16_t* o = out + (int64_t)y * w;
    // Nine pixels sum to at most 2295, well within 16 bits.
    for (int32_t x = 1; x < w - 1; ++x) o[x] = (uint16_t)(mid[x - w] + mid[x] + mid[x + w]);
  }
}

void morph_weighted_mean_3x3(const uint8_t* src, int32_t stride, Code2dSize s, uint8_t* dst,
                             uint16_t* tmp1, uint16_t* tmp2) {
  const int32_t w = s.width, h = s.height;
  morph_sum_h3(src, stride, s, tmp1);
  morph_sum_v3(tmp1, s, tmp2);
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* a = src + (int64_t)y * stride;
    uint8_t* o = dst + (int64_t)y * w;
    if (y == 0 || y == h - 1) {
      memcpy(o, a, (size_t)w);
      continue;
    }
    const uint16_t* sum = tmp2 + (int64_t)y * w;
    o[0] = a[0];
    // The sum already contains the centre, so adding it again gives it weight 2 of 10, and a
    // uniform area keeps its value exactly.
    for (int32_t x = 1; x < w - 1; ++x) o[x] = (uint8_t)((sum[x] + a[x]) / 10);
    o[w - 1] = a[w - 1];
  }
}

int32_t code2d_morphology(const uint8_t* src, int32_t stride, Code2dSize size, uint8_t* dst,
                          uint8_t* scratch, int32_t kind, CodeRecgTraceWord* trace) {
  if (trace == nullptr || trace->word == nullptr || src == nullptr || dst == nullptr ||
      scratch == nullptr)
    return CR_ERR_NULL;
  if (stride < size.width) return CR_ERR_STRIDE;
  if (size.width < 40 || size.height < 40) return CR_ERR_SIZE;
  if (kind < 1 || kind > 10) return CR_ERR_PARAM;
  int64_t bytes = 0;
  // The scratch pointer carries no length, so the caller must have provided at least the number of
  // bytes this function reports.
  if (!code2d_morph_scratch_bytes(size.width, size.height, &bytes)) return CR_ERR_OVERFLOW;
  const int64_t plane = code2d_align128(2 * (int64_t)size.width * size.height);
  // For 40 x 40 the temporaries start at 8 and 3216 and the tail at 6416, ending at 8104. These
  // offsets must agree with code2d_morph_scratch_bytes. Scratch itself must be aligned for
  // uint32_t, as parts of it are used as 16-bit and 32-bit arrays.
  uint8_t* tmp1 = scratch + 8;
  uint8_t* tmp2 = tmp1 + plane + 8;
  uint8_t* tail = tmp2 + plane;
  const int32_t w = size.width;
  switch (kind) {
    case 1: box3<false>(src, stride, size, dst, tmp2); break;
    case 2: box3<true>(src, stride, size, dst, tmp2); break;
    // Minimum then maximum removes bright details too small to hold a 3 x 3 square; kind 4 runs
    // the reverse order and fills such dark ones. tmp1 carries the result between the two, and
    // tmp2 can be reused inside each.
    case 3:
      box3<false>(src, stride, size, tmp1, tmp2);
      box3<true>(tmp1, w, size, dst, tmp2);
      break;
    case 4:
      box3<true>(src, stride, size, tmp1, tmp2);
      box3<false>(tmp1, w, size, dst, tmp2);
      break;
    case 5: morph_min_h3(src, stride, dst, w, size); break;
    case 6: morph_max_h3(src, stride, dst, w, size); break;
    case 7:
      // The scratch ends 1688 bytes after temporary 2. The 23 x 23 block table
      // of a 47 x 47 image (529 bytes) would run past it from byte 1168, so
      // it starts right after the histogram (bytes 8 .. 1031).
      morph_block_clip(src, stride, size, dst, reinterpret_cast<uint32_t*>(tail + 8), tail + 1040);
      // Works directly on dst, which the clip has just written packed.
      morph_mean_3x3(dst, size, tmp1);
      break;
    case 8: morph_min_v3(src, stride, dst, w, size); break;
    case 9: morph_max_v3(src, stride, dst, w, size); break;
    case 10:
      morph_weighted_mean_3x3(src, stride, size, dst, reinterpret_cast<uint16_t*>(tmp1),
                              reinterpret_cast<uint16_t*>(tmp2));
      break;
  }
  return 0;
}

// A dst_stride of 0 or less means packed rows, here and in code2d_erode3x3. Scratch needs width x
// height bytes.
void code2d_dilate3x3(const uint8_t* src, int32_t stride, uint8_t* dst, int32_t dst_stride,
                      Code2dSize size, uint8_t* scratch) {
  box3<true>(src, stride, size, dst, scratch, dst_stride);
}
void code2d_erode3x3(const uint8_t* src, int32_t stride, uint8_t* dst, int32_t dst_stride,
                     Code2dSize size, uint8_t* scratch) {
  box3<false>(src, stride, size, dst, scratch, dst_stride);
}

void code2d_erode_image(const Code2dImage* image, uint8_t* eroded, uint8_t* scratch,
                        Code2dSize size, uint8_t* binary, int32_t module, CodeRecgTraceWord*) {
  // The dimensions come from size, not from the image, so size must fit inside it. eroded is
  // written packed, which is why the next call passes size.width as its stride. The erosion is
  // finished with scratch by then, so the binarization can reuse it as 32-bit words.
  box3<false>(image->pixels, image->stride, size, eroded, scratch);
  code2d_binarize_local_mean(eroded, size.width, size, binary, 6 * module,
                             reinterpret_cast<uint32_t*>(scratch));
}
