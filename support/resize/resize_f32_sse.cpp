// f32 resize, SSE4.2 build: 4 columns per vertical step.
#include "support/resize/resize_f32_simd.h"
#include "support/simd/simd_sse.h"

// Columns beyond the last multiple of 4 are summed singly in the same tap order. Unless the sizes
// are equal, work must hold zrkutil_resize_mem_size_u8 bytes.
extern "C" void zrkutil_resize_f32_sse(const float* src, int32_t src_pitch, ZRK_SIZE src_size,
                                       float* dst, int32_t dst_pitch, ZRK_SIZE dst_size,
                                       int32_t type, void* work) {
  resize_f32_simd::resize<zrk_simd::F32x4>(src, src_pitch, src_size, dst, dst_pitch, dst_size, type,
                                           work);
}
