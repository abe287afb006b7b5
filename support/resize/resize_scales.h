#pragma once
// Net pixels per source pixel along each axis, as an input preparation places
// the source: stretched axis by axis, padded to a square then stretched, or
// letterboxed with whole placed sides. The engine's tasks and the algorithms
// that map net rows back to image pixels share this one rule.
#include <stdint.h>

#include "support/zrk_types.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  ZRKUTIL_RESIZE_STRETCH = 1,
  ZRKUTIL_RESIZE_LETTERBOX = 2,  // also every mode that is neither of the others
  ZRKUTIL_RESIZE_SQUARE = 3,
};

// The rounding of a scaled side: add 0.5 and truncate, held to 1..limit.
int32_t zrkutil_placed_side(float v, int32_t limit);

// Scale factors of a src -> dst preparation by mode; a source already of the
// net's size is taken as it is (factors 1). Sides must be positive.
void zrkutil_resize_scales(int32_t mode, ZRK_SIZE src, ZRK_SIZE dst, float* sx, float* sy);

#ifdef __cplusplus
}
#endif
