#pragma once
// Separable plane resize: a vertical pass into a float plane of source width,
// then a horizontal pass into the destination, each a weighted sum over a
// precomputed tap table. Nothing is allocated: the caller sizes a work buffer
// with the matching mem-size function and hands it in. Pitches of the 8-bit
// members are in bytes, of every other member in elements of its type.
#include <stdint.h>

#include "support/thread/zrk_thread.h"
#include "support/zrk_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Filter types; any value not listed is the linear filter.
enum {
  ZRK_RESIZE_BOX = 1,
  ZRK_RESIZE_LINEAR = 2,
  ZRK_RESIZE_CUBIC = 4,
  ZRK_RESIZE_LANCZOS2 = 8,
  ZRK_RESIZE_LANCZOS3 = 16,
};

// The regions of a work buffer. In the f64 layout the scratch tables are the
// output tables themselves (they are compacted in place).
typedef struct ZRKUTIL_RESIZE_WORK {
  int32_t* index;
  float* weight;
  int32_t* kept;
  int32_t* scratch_index;
  float* scratch_weight;
  void* plane;  // intermediate: destination height rows of source width
} ZRKUTIL_RESIZE_WORK;

// Work-buffer bytes, a multiple of 128; 0 when a size is not positive,
// UINT64_MAX when the total does not fit in 64 bits.
void zrkutil_resize_mem_size_u8(ZRK_SIZE src_size, ZRK_SIZE dst_size, uint64_t* bytes);
void zrkutil_resize_mem_size_f64(ZRK_SIZE src_size, ZRK_SIZE dst_size, uint64_t* bytes);
void zrkutil_resize_layout_u8(ZRK_SIZE src_size, ZRK_SIZE dst_size, void* work,
                              ZRKUTIL_RESIZE_WORK* out);
void zrkutil_resize_layout_f64(ZRK_SIZE src_size, ZRK_SIZE dst_size, void* work,
                               ZRKUTIL_RESIZE_WORK* out);

// One axis table (src_len -> dst_len samples); returns the kept-tap count J.
// index/weight receive dst_len x J entries, output d's taps at d * J.
int32_t zrkutil_resize_weights(int32_t src_len, int32_t dst_len, int32_t type, int32_t* index,
                               float* weight, int32_t* scratch_index, float* scratch_weight,
                               int32_t* kept);
// The same table grouped by four outputs: output d, tap t at
// ((d / 4) * J + t) * 4 + d % 4.
int32_t zrkutil_resize_weights_simd(int32_t src_len, int32_t dst_len, int32_t type,
                                    int32_t* index, float* weight, int32_t* scratch_index,
                                    float* scratch_weight, int32_t* kept);
// Scales count weights so that they sum to 1.
void zrkutil_normalize_weights(float* weights, int32_t count);

void zrkutil_resize_u8(const uint8_t* src, int32_t src_pitch, ZRK_SIZE src_size, uint8_t* dst,
                       int32_t dst_pitch, ZRK_SIZE dst_size, int32_t type, void* work);
void zrkutil_resize_s16(const int16_t* src, int32_t src_pitch, ZRK_SIZE src_size, int16_t* dst,
                        int32_t dst_pitch, ZRK_SIZE dst_size, int32_t type, void* work);
void zrkutil_resize_u16(const uint16_t* src, int32_t src_pitch, ZRK_SIZE src_size, uint16_t* dst,
                        int32_t dst_pitch, ZRK_SIZE dst_size, int32_t type, void* work);
void zrkutil_resize_s32(const int32_t* src, int32_t src_pitch, ZRK_SIZE src_size, int32_t* dst,
                        int32_t dst_pitch, ZRK_SIZE dst_size, int32_t type, void* work);
void zrkutil_resize_u32(const uint32_t* src, int32_t src_pitch, ZRK_SIZE src_size, uint32_t* dst,
                        int32_t dst_pitch, ZRK_SIZE dst_size, int32_t type, void* work);
void zrkutil_resize_f32(const float* src, int32_t src_pitch, ZRK_SIZE src_size, float* dst,
                        int32_t dst_pitch, ZRK_SIZE dst_size, int32_t type, void* work);
// Work buffer sized by zrkutil_resize_mem_size_f64.
void zrkutil_resize_f64(const double* src, int32_t src_pitch, ZRK_SIZE src_size, double* dst,
                        int32_t dst_pitch, ZRK_SIZE dst_size, int32_t type, void* work);

// Vector forms of the f32 member; same results.
void zrkutil_resize_f32_sse(const float* src, int32_t src_pitch, ZRK_SIZE src_size, float* dst,
                            int32_t dst_pitch, ZRK_SIZE dst_size, int32_t type, void* work);
void zrkutil_resize_f32_avx(const float* src, int32_t src_pitch, ZRK_SIZE src_size, float* dst,
                            int32_t dst_pitch, ZRK_SIZE dst_size, int32_t type, void* work);

// Vector and pool forms of the 8-bit member: the same float sums; the
// vectorised outputs of the horizontal pass round ties to even, the others
// away from zero. Widths up to 16 (SSE) or 32 (AVX) go to zrkutil_resize_u8.
// The AVX forms need AVX2.
void zrkutil_resize_u8_sse(const uint8_t* src, int32_t src_pitch, ZRK_SIZE src_size, uint8_t* dst,
                           int32_t dst_pitch, ZRK_SIZE dst_size, int32_t type, void* work);
void zrkutil_resize_u8_avx(const uint8_t* src, int32_t src_pitch, ZRK_SIZE src_size, uint8_t* dst,
                           int32_t dst_pitch, ZRK_SIZE dst_size, int32_t type, void* work);
// Split over the pool when threads (taken unsigned) is above 1 and a pool is given:
// bands of rows for no more workers than the plane's work pays for (a small
// plane stays on the calling thread). The bytes do not depend on the split.
void zrkutil_resize_u8_sse_mt(const uint8_t* src, int32_t src_pitch, ZRK_SIZE src_size,
                              uint8_t* dst, int32_t dst_pitch, ZRK_SIZE dst_size, int32_t type,
                              void* work, int32_t threads, ZRKTHREAD_HANDLE pool);
void zrkutil_resize_u8_avx_mt(const uint8_t* src, int32_t src_pitch, ZRK_SIZE src_size,
                              uint8_t* dst, int32_t dst_pitch, ZRK_SIZE dst_size, int32_t type,
                              void* work, int32_t threads, ZRKTHREAD_HANDLE pool);

#ifdef __cplusplus
}
#endif
