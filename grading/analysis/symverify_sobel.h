#pragma once
// Sobel edge step of the procedure-1 locating step: gradients, L1 magnitude,
// direction in whole degrees from a constant table, and a floor that keeps
// about the strongest fifth of the interior pixels.
#include <stdint.h>

#include "support/zrk_types.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  ZRKSYMBOLVERIFY_SOBEL_BINS = 2041,     // magnitudes 0 .. 2040
  ZRKSYMBOLVERIFY_DIRECTION_NONE = 129,  // direction byte of a pixel below the floor
};

typedef struct ZRKSYMBOLVERIFY_GRAD_PLANES {
  int16_t* gx;  // w x h, stride w
  int16_t* gy;
} ZRKSYMBOLVERIFY_GRAD_PLANES;

typedef struct ZRKSYMBOLVERIFY_EDGE_PLANES {
  int16_t* magnitude;  // w x h, stride w
  int8_t* direction;   // -90 .. 90, or (int8_t)129
} ZRKSYMBOLVERIFY_EDGE_PLANES;

// histogram: ZRKSYMBOLVERIFY_SOBEL_BINS counts of scratch.
void symverify_sobel_edges(const uint8_t* image, int32_t stride, ZRK_SIZE size,
                           ZRKSYMBOLVERIFY_GRAD_PLANES gradients, ZRKSYMBOLVERIFY_EDGE_PLANES out,
                           uint32_t* histogram);

#ifdef __cplusplus
}
#endif
