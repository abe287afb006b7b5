// Median mode of the filter operation: the baseline clipped-window median
// and the SSE4.2 road's route to the leaf filters.
#include <algorithm>

#include "imaging/leaf/zrkprepro_leaf_filter.h"
#include "imaging/prepro/prepro_op_filter.h"

namespace zrkprepro {

// Takes the median of each pixel's window after clipping it to the image, so border windows shrink
// instead of repeating pixels: a 4 wide kernel gives rx 1 and spans x - 1 to x + 2, which at x = 0
// leaves three columns. The source is read afresh for rows above the one being written, so dst
// must not overlap src. The SSE route picks a leaf filter by kernel size, and its scratch size
// comes from a separate call made beforehand.
void zrkprepro_median_filter(const uint8_t* src, int32_t src_pitch, uint8_t* dst,
                             int32_t dst_pitch, ZRK_SIZE size, ZRK_SIZE k) {
  const int32_t rx = (k.width - 1) / 2, ry = (k.height - 1) / 2;
  for (int32_t y = 0; y < size.height; ++y) {
    const int32_t y0 = std::max(0, y - ry), y1 = std::min(size.height - 1, y + k.height - 1 - ry);
    uint8_t* d = dst + (ptrdiff_t)y * dst_pitch;
    for (int32_t x = 0; x < size.width; ++x) {
      const int32_t x0 = std::max(0, x - rx), x1 = std::min(size.width - 1, x + k.width - 1 - rx);
      zrkprepro_median_window(src + (ptrdiff_t)y0 * src_pitch + x0, src_pitch,
                              ZRK_SIZE{x1 - x0 + 1, y1 - y0 + 1}, d + x);
    }
  }
}

int32_t zrkprepro_median_sse(ZRKTHREAD_HANDLE pool, const uint8_t* src, int32_t src_pitch,
                             uint8_t* dst, int32_t dst_pitch, ZRK_SIZE size, ZRK_SIZE k,
                             int32_t thread_num, void* scratch) {
  const uint32_t t = thread_num < 1 ? 1u : (uint32_t)thread_num;
  // Only the exact squares 3, 5 and 7 take the fixed filters, which get no scratch. A 3 x 5 kernel
  // falls to the last branch, and 9 x 16 goes to the hist16 filter because one long side is
  // enough.
  if (k.width == 3 && k.height == 3)
    zrkprepro_median3_run(pool, src, src_pitch, dst, dst_pitch, size, t);
  else if (k.width == 5 && k.height == 5)
    zrkprepro_median5_run(pool, src, src_pitch, dst, dst_pitch, size, t);
  else if (k.width == 7 && k.height == 7)
    zrkprepro_median7_run(pool, src, src_pitch, dst, dst_pitch, size, t);
  else if (k.width >= 16 || k.height >= 16)
    zrkprepro_median_hist16_run(pool, src, src_pitch, dst, dst_pitch, size, k, t, scratch);
  else
    zrkprepro_median_large_run(pool, src, src_pitch, dst, dst_pitch, size, k, t, scratch);
  return 0;
}

// Takes no kernel size, so it reports the larger of two needs. A null `bytes` returns without any
// write.
void zrkprepro_median_sse_scratch_size(ZRK_SIZE size, int32_t thread_num, uint64_t* bytes) {
  if (!bytes) return;
  uint64_t a = 0, b = 0;
  zrkprepro_median_hist_mem_size(size, &a, thread_num);
  zrkprepro_median_hist16_mem_size(size, &b, thread_num);
  *bytes = std::max(a, b);
}

}  // namespace zrkprepro
