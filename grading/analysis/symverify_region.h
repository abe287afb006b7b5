#pragma once
// Region thresholding: background by a grey maximum or minimum filter over a
// window of several modules, |source - background| split by Otsu's threshold
// over the central part of the region.
#include <stdint.h>

#include "support/zrk_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// round128(w h) + max(6144, the min/max scratch of a 93 x 93 window).
void symverify_region_mem_size(ZRK_SIZE size, uint64_t* out_size);

// background_mode 0: background = dilation, else erosion. Foreground pixels
// get value and background pixels 0 when (selector 1, mode 0) or (selector 0,
// mode != 0), else the other way round. Every destination pixel is written.
// The window (across, down) lies in 1 .. the region's size per axis; windows
// above 93 need round128(w h) + max(6144, the larger scratch) of work.
void symverify_binarise_region(const uint8_t* src, int32_t src_pitch, uint8_t* dst,
                               int32_t dst_pitch, ZRK_SIZE size, ZRK_SIZE window,
                               int32_t background_mode, int32_t polarity_selector, uint8_t value,
                               void* work);

#ifdef __cplusplus
}
#endif
