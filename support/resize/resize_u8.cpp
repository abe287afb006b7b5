// The 8-bit resize, the member every network input goes through.
#include "support/plane/zrk_plane.h"
#include "support/resize/resize_scalar.h"
#include "support/resize/resize_store.h"
#include "support/resize/zrk_resize.h"

// Sums stay in float through both passes and are rounded once, in the final store, so overshoot in
// the plane is clamped only there. Size work with zrkutil_resize_mem_size_u8; equal sizes never
// touch it.
extern "C" void zrkutil_resize_u8(const uint8_t* src, int32_t src_pitch, ZRK_SIZE src_size,
                                  uint8_t* dst, int32_t dst_pitch, ZRK_SIZE dst_size,
                                  int32_t type, void* work) {
  resize_scalar::resize<uint8_t, uint8_t, float, resize_store::U8, zrkutil_copy_u8,
                        zrkutil_resize_layout_u8>(src, src_pitch, src_size, dst, dst_pitch,
                                                  dst_size, type, work);
}
