#include "codereader/dm/dm_binarize.h"

#include <algorithm>

#include "codereader/code2d/code2d_binarize.h"
#include "codereader/code2d/code2d_status.h"

namespace {
// Round up to 128 with overflow reported as false.
bool r128(int64_t v, int64_t* out) {
  if (v > INT64_MAX - 127) return false;
  *out = (v + 127) & ~(int64_t)127;
  return true;
}
bool mul(int64_t a, int64_t b, int64_t* out) { return !__builtin_mul_overflow(a, b, out); }
bool add(int64_t a, int64_t b, int64_t* out) { return !__builtin_add_overflow(a, b, out); }
}  // namespace

int32_t dm_binarize_get_size(Code2dSize size, int64_t* bytes) {
  if (bytes == nullptr) return CR_ERR_NULL;
  if (size.width < 0 || size.height < 0) return CR_ERR_SIZE;
  const int64_t w = size.width, h = size.height;
  int64_t plane = 0, w4 = 0, n1 = 0, big8 = 0, big4 = 0, steps[4] = {0, 0, 0, 0};
  bool ok = mul(w, h, &plane) && r128(plane, &plane) && r128(4 * w, &w4) &&
            mul(w + 1, h + 1, &n1) && mul(n1, 8, &big8) && r128(big8, &big8) &&
            mul(n1, 4, &big4) && r128(big4, &big4);
  ok = ok && mul(plane, 2, &steps[0]) && add(plane, w4, &steps[1]) &&
       add(big8, big4, &steps[2]);
  steps[3] = w4;
  int64_t most = 0, planes = 0, total = 0;
  if (ok) most = *std::max_element(steps, steps + 4);
  ok = ok && r128(most, &most) && mul(plane, 3, &planes) && add(planes, most, &total);
  if (!ok) return CR_ERR_OVERFLOW;
  *bytes = total;
  return 0;
}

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
  if (size_arg < 0 || size_arg > kDmMaxWindow / 6) return CR_ERR_PARAM;
  int64_t bytes = 0;
  if (dm_binarize_get_size(size, &bytes) != 0) return CR_ERR_OVERFLOW;
  code2d_trace(trace, 117001);
  // The column sums sit after the three image planes of the layout.
  int64_t plane = (int64_t)size.width * size.height;
  plane = (plane + 127) & ~(int64_t)127;
  uint32_t* colsum = reinterpret_cast<uint32_t*>(work + 3 * plane);
  return dm_box_mean_threshold(image->pixels, image->stride, size, out, 6 * size_arg, colsum,
                               trace);
}
