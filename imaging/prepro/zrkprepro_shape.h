#pragma once
// The pre-processing library's shape rasterisers, for callers that draw
// region shapes into their own planes (the mask operations use them too).
#include <stdint.h>

#include "imaging/prepro/zrkprepro.h"

namespace zrkprepro {

// Mask operations keep coordinates in 16 bits: planes up to this side.
constexpr int32_t kMaskMaxSide = 32767;

// Scratch the rasterisers need for an image size: the largest need of the
// kinds in the shape mask (1 .. 31), rounded up to 128.
int32_t zrkprepro_shape_scratch_size(ZRK_SIZE size, uint32_t shape_mask, uint64_t* bytes);
int32_t zrkprepro_shape_scratch_size_all(ZRK_SIZE size, uint64_t* bytes);

// Rewrites the size.width x size.height area with the shape (angles in
// radians): 255 inside, 0 elsewhere. *crossing = 1 for a refused polygon.
// Callers give the scratch 128-aligned, as large as the size above.
int32_t zrkprepro_draw_shape(const ZRKPREPRO_SHAPE* shape, uint8_t* plane, int32_t pitch,
                             ZRK_SIZE size, uint32_t* crossing, void* scratch);

}  // namespace zrkprepro
