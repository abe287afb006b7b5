#pragma once
// Binary dilation and erosion on bit planes (64 pixels a word). The element
// is split into rectangles: for each distinct row interval I of the element,
// I times the rows whose interval holds I. Each rectangle is separable, and
// the edge pixels repeated beyond the plane's border are exact per axis, so
// the union (dilation) or intersection (erosion) of the rectangles' results
// gives the general passes' set exactly. Per rectangle, a row pass and a
// column pass of doubling windows cost O(log side) word operations.
#include <stdint.h>

#include "support/zrk_types.h"

namespace zrkprepro {
namespace morph {

// Runs `passes` (at least 1) dilations or erosions of `src` (set = non-zero)
// with the element (kernel.width x kernel.height bytes, non-zero = member,
// offsets taken from `anchor`), writing 1 or 0 to `dst`. Source and
// destination may be the same plane. False, with nothing written, when the
// element's rows are not intervals, the rectangles do not nest, or the
// scratch of `scratch_bytes` is too small for the plane: the caller then
// runs the general passes.
bool binary_bits_morph(bool erode, const uint8_t* src, int32_t src_pitch, uint8_t* dst,
                       int32_t dst_pitch, ZRK_SIZE size, const uint8_t* element, ZRK_SIZE kernel,
                       ZRK_POINT anchor, int32_t passes, void* scratch, uint64_t scratch_bytes);

}  // namespace morph
}  // namespace zrkprepro
