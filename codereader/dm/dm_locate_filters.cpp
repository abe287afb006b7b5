/*
 * Shrinks or grows the bright areas of a grey plane in place by repeated 3-tap minimum or maximum
 * filters. dm_morph_dispatch picks the operation, and run_passes applies a row filter and then a
 * column filter, which together cover a 3 x 3 neighbourhood. Data goes from plane to work to dst
 * and back to plane, so the three buffers must not overlap.
 */
#include "codereader/dm/dm_locate_filters.h"

#include <string.h>

#include "codereader/code2d/code2d_morph.h"

void code2d_max_filter_3h(const uint8_t* src, int32_t stride, uint8_t* dst, int32_t,
                          Code2dSize size) {
  if (size.height < 1) return;
  morph_max_h3(src, stride, dst, size.width, size);
}

void code2d_min_filter_3h(const uint8_t* src, int32_t stride, uint8_t* dst, int32_t dst_stride,
                          Code2dSize size) {
  code2d_min_filter_3(src, stride, dst, dst_stride, size);
}

void code2d_max_filter_3v(const uint8_t* src, int32_t stride, uint8_t* dst, int32_t,
                          Code2dSize size) {
  morph_max_v3(src, stride, dst, size.width, size);
}

// Each pass widens the reach by one pixel on every side: a parameter of 20 gives 3 passes, about a
// 7 x 7 neighbourhood.
int32_t dm_morph_pass_count(int32_t p) {
  if (p == 0) return 2;
  if (p <= 8) return 1;
  if (p <= 16) return 2;
  if (p <= 24) return 3;
  return 4;
}

namespace {

using Filter = void (*)(const uint8_t*, int32_t, uint8_t*, int32_t, Code2dSize);

// Row pass into work, column pass into dst, dst copied back over the plane;
// after the first pass the plane is packed.
int32_t run_passes(uint8_t* plane, int32_t stride, Code2dSize size, uint8_t* dst, uint8_t* work,
                   int32_t size_param, Filter row_pass, Filter column_pass) {
  if (size.width < 1 || size.height < 1) return 0;
  const int32_t w = size.width;
  const int32_t passes = dm_morph_pass_count(size_param);
  for (int32_t k = 0; k < passes; ++k) {
    // Only the first pass reads at the caller's stride, because the copy below leaves the rows w
    // apart.
    row_pass(plane, k == 0 ? stride : w, work, w, size);
    column_pass(work, w, dst, w, size);
    memcpy(plane, dst, (size_t)w * (size_t)size.height);
  }
  return 0;
}

}  // namespace

int32_t dm_erode_passes(uint8_t* plane, int32_t stride, Code2dSize size, uint8_t* dst,
                        uint8_t* work, int32_t size_param) {
  return run_passes(plane, stride, size, dst, work, size_param, code2d_min_filter_3h,
                    code2d_min_filter_3v);
}

int32_t dm_dilate_passes(uint8_t* plane, int32_t stride, Code2dSize size, uint8_t* dst,
                         uint8_t* work, int32_t size_param) {
  return run_passes(plane, stride, size, dst, work, size_param, code2d_max_filter_3h,
                    code2d_max_filter_3v);
}

// The row layout afterwards depends on the kind: kinds 1 to 3 leave a non-empty plane packed at
// its width, while any other kind leaves it untouched at the original stride.
int32_t dm_morph_dispatch(uint8_t* plane, int32_t stride, Code2dSize size, uint8_t* dst,
                          uint8_t* work, int32_t kind, int32_t size_param) {
  if (kind == 1 || kind == 3) return dm_erode_passes(plane, stride, size, dst, work, size_param);
  if (kind == 2) return dm_dilate_passes(plane, stride, size, dst, work, size_param);
  return 0;
}
