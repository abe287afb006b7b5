/*
 * Marks the pixels of a grey image that are darker than the mean of the window around them.
 * dm_binarize takes an image record and one work buffer, finds room for the column sums in that
 * buffer and passes on to dm_box_mean_threshold, which runs the shared local mean routine. Both
 * check their arguments before any pixel is touched.
 */
#include "codereader/dm/dm_binarize.h"

#include <algorithm>

#include "codereader/code2d/code2d_binarize.h"
#include "codereader/code2d/code2d_status.h"

int32_t dm_box_mean_threshold(const uint8_t* pixels, int32_t stride, Code2dSize size,
                              uint8_t* out, int32_t window, uint32_t* colsum,
                              CodeRecgTraceWord* trace) {
  if (pixels == nullptr || out == nullptr || colsum == nullptr) return CR_ERR_NULL;
  if (stride < size.width) return CR_ERR_STRIDE;
  if (size.width < 0 || size.height < 0) return CR_ERR_SIZE;
  if (window < 0 || window > kDmMaxWindow) return CR_ERR_PARAM;
  code2d_trace(trace, 117101);
  const Code2dMeanRule rule{window, 0, 3, 1, 0};
  code2d_local_mean_threshold(pixels, stride, size, out, size.width, rule, colsum);
  code2d_trace(trace, 117102);
  return 0;
}

int32_t dm_binarize(const Code2dImage* image, uint8_t* out, int32_t size_arg, uint8_t* work,
                    CodeRecgTraceWord* trace) {
  if (image == nullptr || out == nullptr || work == nullptr || trace == nullptr) return CR_ERR_NULL;
  const Code2dSize size{image->width, image->height};
  if (image->stride < size.width) return CR_ERR_STRIDE;
  if (size.width < 0 || size.height < 0) return CR_ERR_SIZE;
  // Checked before the multiplication by 6, so the window can't overflow; the largest value, 680,
  // gives exactly 4080.
  if (size_arg < 0 || size_arg > kDmMaxWindow / 6) return CR_ERR_PARAM;
  int64_t bytes = 0;
  if (dm_binarize_get_size(size, &bytes) != 0) return CR_ERR_OVERFLOW;
  code2d_trace(trace, 117001);
  // The column sums sit after the three image planes of the layout.
  int64_t plane = (int64_t)size.width * size.height;
  // Rounds the plane up to a multiple of 128: 70 x 70 = 4900 becomes 4992. The offset of the sums
  // then keeps the alignment of work.
  plane = (plane + 127) & ~(int64_t)127;
  uint32_t* colsum = reinterpret_cast<uint32_t*>(work + 3 * plane);
  return dm_box_mean_threshold(image->pixels, image->stride, size, out, 6 * size_arg, colsum,
                               trace);
}
