// The other element types of the resize family: the same passes and weights,
// differing only in the final store (and, for f64, in double sums and its own
// work-buffer layout).
#include "support/plane/zrk_plane.h"
#include "support/resize/resize_scalar.h"
#include "support/resize/resize_store.h"
#include "support/resize/zrk_resize.h"

namespace st = resize_store;
using resize_scalar::resize;

extern "C" {

// The sum wraps rather than clamps: 40000 is stored as 40000 - 65536 = -25536. As with each
// float-summed type here, work follows the u8 layout, whose plane holds 4-byte floats whatever the
// element size.
void zrkutil_resize_s16(const int16_t* src, int32_t src_pitch, ZRK_SIZE src_size, int16_t* dst,
                        int32_t dst_pitch, ZRK_SIZE dst_size, int32_t type, void* work) {
  resize<int16_t, int16_t, float, st::Wrap16<int16_t>, zrkutil_copy_s16,
         zrkutil_resize_layout_u8>(src, src_pitch, src_size, dst, dst_pitch, dst_size, type,
                                   work);
}

// Negative sums wrap too: -3.2 rounds to -3 and is stored as 65533.
void zrkutil_resize_u16(const uint16_t* src, int32_t src_pitch, ZRK_SIZE src_size, uint16_t* dst,
                        int32_t dst_pitch, ZRK_SIZE dst_size, int32_t type, void* work) {
  resize<uint16_t, uint16_t, float, st::Wrap16<uint16_t>, zrkutil_copy_u16,
         zrkutil_resize_layout_u8>(src, src_pitch, src_size, dst, dst_pitch, dst_size, type,
                                   work);
}

// Samples are widened to float, which has 24 significant bits, so 16777217 enters the sums as
// 16777216. Equal sizes take the copy and skip that conversion.
void zrkutil_resize_s32(const int32_t* src, int32_t src_pitch, ZRK_SIZE src_size, int32_t* dst,
                        int32_t dst_pitch, ZRK_SIZE dst_size, int32_t type, void* work) {
  resize<int32_t, int32_t, float, st::Saturate32<int32_t>, zrkutil_copy_s32,
         zrkutil_resize_layout_u8>(src, src_pitch, src_size, dst, dst_pitch, dst_size, type,
                                   work);
}

// A full-scale sample becomes 4294967296.0 as a float, one past the range; the saturating store
// brings it back to 4294967295. Negative sums end at 0.
void zrkutil_resize_u32(const uint32_t* src, int32_t src_pitch, ZRK_SIZE src_size, uint32_t* dst,
                        int32_t dst_pitch, ZRK_SIZE dst_size, int32_t type, void* work) {
  resize<uint32_t, uint32_t, float, st::Saturate32<uint32_t>, zrkutil_copy_u32,
         zrkutil_resize_layout_u8>(src, src_pitch, src_size, dst, dst_pitch, dst_size, type,
                                   work);
}

// The sum is stored as it is, with no rounding or clamping, so overshoot and NaN reach dst.
void zrkutil_resize_f32(const float* src, int32_t src_pitch, ZRK_SIZE src_size, float* dst,
                        int32_t dst_pitch, ZRK_SIZE dst_size, int32_t type, void* work) {
  resize<float, float, float, st::Plain<float>, zrkutil_copy_f32, zrkutil_resize_layout_u8>(
      src, src_pitch, src_size, dst, dst_pitch, dst_size, type, work);
}

// Size work with zrkutil_resize_mem_size_f64: the plane holds doubles and the scratch tables share
// memory with the final ones. Weights are still float, so only the sums gain precision.
void zrkutil_resize_f64(const double* src, int32_t src_pitch, ZRK_SIZE src_size, double* dst,
                        int32_t dst_pitch, ZRK_SIZE dst_size, int32_t type, void* work) {
  resize<double, double, double, st::Plain<double>, zrkutil_copy_f64, zrkutil_resize_layout_f64>(
      src, src_pitch, src_size, dst, dst_pitch, dst_size, type, work);
}

}  // extern "C"
