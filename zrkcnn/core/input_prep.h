#pragma once
// Input preparation: 8-bit image planes to the float planes of a net input
// (stretch, square pad, letterbox, height fit), with optional mean and scale.
//
// Nothing is allocated: every intermediate plane lives in the caller's work
// buffer, sized by the matching memory-size function below. Each preparation
// has a single-thread form and a worker-pool form that give the same bytes.
// The resize road (AVX2, SSE4.2 or plain) is chosen once per call from the
// processor's levels; the filter is always linear.
//
// Caller obligations for the unchecked members (they check nothing):
//  - the source holds (height - 1) * pitch + width bytes, pitch >= width;
//  - the destination holds (height - 1) * pitch + width elements of its type,
//    pitch >= width (float pitches count floats);
//  - the work buffer is at least 4-byte aligned (128 recommended), holds the
//    bytes its memory-size function reports and overlaps nothing else.
// The _checked entries validate pointers, sizes, pitches and fill values
// first; buffer lengths cannot be checked, so the obligations above remain.
#include <stdint.h>

#include "support/plane/zrk_plane.h"
#include "support/thread/zrk_thread.h"
#include "support/zrk_status.h"
#include "support/zrk_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Statuses beyond support/zrk_status.h: 0x10000014 NULL, 0x10000019 bad
// parameter, 0x1000001a plane size below 1, 0x1000001b pitch too small.
enum { ZRKCNN_PREP_ERR_OVERFLOW = ZRK_ERR_OVERFLOW };  // a memory size does not fit 64 bits

// Mode of the image-level preparations that stretches; any other keeps the aspect.
enum { ZRKCNN_PREP_STRETCH = 1 };

// Scale factors applied (destination over source); the image always starts at
// the destination's top-left corner, so both offsets are 0.
typedef struct ZRKCNN_PREP_SCALE {
  float x_scale;
  float y_scale;
  int32_t x_offset;
  int32_t y_offset;
} ZRKCNN_PREP_SCALE;

// ---- plane checks: 0, or 0x10000014 / 0x1000001a / 0x1000001b -------------
int32_t zrkcnn_check_plane_u8(const void* data, int32_t pitch, ZRK_SIZE size);
int32_t zrkcnn_check_plane_u8c3(const void* data, int32_t pitch, ZRK_SIZE size);
int32_t zrkcnn_check_plane_u16(const void* data, int32_t pitch, ZRK_SIZE size);
int32_t zrkcnn_check_planes2(const ZRK_PLANES2* planes, int32_t pitch, ZRK_SIZE size);
int32_t zrkcnn_check_planes3(const ZRK_PLANES3* planes, int32_t pitch, ZRK_SIZE size);
// Width and height must be even; pitches >= width, width / 2, width / 2.
int32_t zrkcnn_check_planes_yuv420(const void* y, const void* u, const void* v, int32_t y_pitch,
                                   int32_t u_pitch, int32_t v_pitch, ZRK_SIZE size);

// ---- work-buffer sizes -----------------------------------------------------
// Checked: 0x10000014 for a NULL out pointer, 0x10000019 for a width or height
// below 1, 0x10000015 when the total does not fit; *bytes untouched on error.
// Unchecked: the same number; 0 for sizes below 1, UINT64_MAX on overflow.

// Stretch to float.
int32_t zrkcnn_resize_mem_size(ZRK_SIZE src_size, ZRK_SIZE dst_size, uint64_t* bytes);
void zrkcnn_resize_size(ZRK_SIZE src_size, ZRK_SIZE dst_size, uint64_t* bytes);
// Square pad, then stretch; to float and to 8 bits.
int32_t zrkcnn_square_resize_mem_size(ZRK_SIZE src_size, ZRK_SIZE dst_size, uint64_t* bytes);
void zrkcnn_square_resize_size(ZRK_SIZE src_size, ZRK_SIZE dst_size, uint64_t* bytes);
int32_t zrkcnn_square_u8_mem_size(ZRK_SIZE src_size, ZRK_SIZE dst_size, uint64_t* bytes);
void zrkcnn_square_u8_size(ZRK_SIZE src_size, ZRK_SIZE dst_size, uint64_t* bytes);
// Letterbox or fit to float, the normalising forms and the image-level
// preparations in any mode: large enough for whichever geometry they pick.
int32_t zrkcnn_letterbox_mem_size_checked(ZRK_SIZE src_size, ZRK_SIZE dst_size, uint64_t* bytes);
void zrkcnn_letterbox_mem_size(ZRK_SIZE src_size, ZRK_SIZE dst_size, uint64_t* bytes);
// Letterbox to 8 bits.
int32_t zrkcnn_letterbox_u8_mem_size(ZRK_SIZE src_size, ZRK_SIZE dst_size, uint64_t* bytes);
void zrkcnn_letterbox_u8_size(ZRK_SIZE src_size, ZRK_SIZE dst_size, uint64_t* bytes);
// The 8-bit stretch needs zrkutil_resize_mem_size_u8 (support/resize) itself.

// ---- geometry-only members ---------------------------------------------------
// Pool forms take a thread count and a pool; with a count of 1 or below or no
// pool they run on the calling thread. Fill values of the 8-bit and square
// members are ints whose low byte is written.

// Stretch to float; no resize when the sizes are equal. Work: zrkcnn_resize_mem_size.
void zrkcnn_plane_to_float_st(const uint8_t* src, int32_t src_pitch, ZRK_SIZE src_size,
                              float* dst, int32_t dst_pitch, ZRK_SIZE dst_size, void* work);
void zrkcnn_plane_to_float(const uint8_t* src, int32_t src_pitch, ZRK_SIZE src_size, float* dst,
                           int32_t dst_pitch, ZRK_SIZE dst_size, void* work, int32_t threads,
                           ZRKTHREAD_HANDLE pool);

// 8-bit stretch; a plain copy when the sizes are equal. Work: zrkutil_resize_mem_size_u8.
void zrkcnn_plane_resize(const uint8_t* src, int32_t src_pitch, ZRK_SIZE src_size, uint8_t* dst,
                         int32_t dst_pitch, ZRK_SIZE dst_size, void* work);
void zrkcnn_plane_resize_mt(const uint8_t* src, int32_t src_pitch, ZRK_SIZE src_size,
                            uint8_t* dst, int32_t dst_pitch, ZRK_SIZE dst_size, void* work,
                            int32_t threads, ZRKTHREAD_HANDLE pool);

// Pad to a max(w, h) square (image top-left, fill elsewhere), then stretch.
// Scale {W / max(w, h)} on both axes. Work: zrkcnn_square_resize_mem_size.
void zrkcnn_plane_square_resize_st(const uint8_t* src, int32_t src_pitch, ZRK_SIZE src_size,
                                   float* dst, int32_t dst_pitch, ZRK_SIZE dst_size,
                                   ZRKCNN_PREP_SCALE* scale, int32_t fill, void* work);
void zrkcnn_plane_square_resize(const uint8_t* src, int32_t src_pitch, ZRK_SIZE src_size,
                                float* dst, int32_t dst_pitch, ZRK_SIZE dst_size,
                                ZRKCNN_PREP_SCALE* scale, int32_t fill, void* work,
                                int32_t threads, ZRKTHREAD_HANDLE pool);
// Work: zrkcnn_square_u8_mem_size.
void zrkcnn_plane_square_resize_u8(const uint8_t* src, int32_t src_pitch, ZRK_SIZE src_size,
                                   uint8_t* dst, int32_t dst_pitch, ZRK_SIZE dst_size,
                                   ZRKCNN_PREP_SCALE* scale, int32_t fill, void* work);
void zrkcnn_plane_square_resize_u8_mt(const uint8_t* src, int32_t src_pitch, ZRK_SIZE src_size,
                                      uint8_t* dst, int32_t dst_pitch, ZRK_SIZE dst_size,
                                      ZRKCNN_PREP_SCALE* scale, int32_t fill, void* work,
                                      int32_t threads, ZRKTHREAD_HANDLE pool);

// Aspect-keeping fit at the top-left corner; the band below or to the right
// takes the fill value. Work: zrkcnn_letterbox_mem_size_checked.
void zrkcnn_plane_letterbox_st(const uint8_t* src, int32_t src_pitch, ZRK_SIZE src_size,
                               float* dst, int32_t dst_pitch, ZRK_SIZE dst_size,
                               ZRKCNN_PREP_SCALE* scale, float fill, void* work);
void zrkcnn_plane_letterbox(const uint8_t* src, int32_t src_pitch, ZRK_SIZE src_size, float* dst,
                            int32_t dst_pitch, ZRK_SIZE dst_size, ZRKCNN_PREP_SCALE* scale,
                            float fill, void* work, int32_t threads, ZRKTHREAD_HANDLE pool);
// Work: zrkcnn_letterbox_u8_mem_size.
void zrkcnn_plane_letterbox_u8(const uint8_t* src, int32_t src_pitch, ZRK_SIZE src_size,
                               uint8_t* dst, int32_t dst_pitch, ZRK_SIZE dst_size,
                               ZRKCNN_PREP_SCALE* scale, int32_t fill, void* work);
void zrkcnn_plane_letterbox_u8_mt(const uint8_t* src, int32_t src_pitch, ZRK_SIZE src_size,
                                  uint8_t* dst, int32_t dst_pitch, ZRK_SIZE dst_size,
                                  ZRKCNN_PREP_SCALE* scale, int32_t fill, void* work,
                                  int32_t threads, ZRKTHREAD_HANDLE pool);

// Height fit: scale H / h, the scaled width held to 1 ... W, the columns right
// of the image take the fill value. Work: zrkcnn_letterbox_mem_size_checked.
void zrkcnn_plane_fit_to_float(const uint8_t* src, int32_t src_pitch, ZRK_SIZE src_size,
                               float* dst, int32_t dst_pitch, ZRK_SIZE dst_size,
                               ZRKCNN_PREP_SCALE* scale, float fill, void* work);
void zrkcnn_plane_fit_to_float_mt(const uint8_t* src, int32_t src_pitch, ZRK_SIZE src_size,
                                  float* dst, int32_t dst_pitch, ZRK_SIZE dst_size,
                                  ZRKCNN_PREP_SCALE* scale, float fill, void* work,
                                  int32_t threads, ZRKTHREAD_HANDLE pool);

// ---- normalisation -----------------------------------------------------------
// Each element x becomes (x - mean) * scale.
void zrkcnn_plane_sub_scale(float* plane, int32_t pitch, ZRK_SIZE size, float scale, float mean);

// Letterbox or fit to float, then (x - mean) * scale over the whole destination.
void zrkcnn_plane_letterbox_normalize(const uint8_t* src, int32_t src_pitch, ZRK_SIZE src_size,
                                      float* dst, int32_t dst_pitch, ZRK_SIZE dst_size,
                                      ZRKCNN_PREP_SCALE* scale_out, float fill, float scale,
                                      float mean, void* work);
void zrkcnn_plane_letterbox_normalize_mt(const uint8_t* src, int32_t src_pitch, ZRK_SIZE src_size,
                                         float* dst, int32_t dst_pitch, ZRK_SIZE dst_size,
                                         ZRKCNN_PREP_SCALE* scale_out, float fill, float scale,
                                         float mean, void* work, int32_t threads,
                                         ZRKTHREAD_HANDLE pool);
void zrkcnn_plane_fit_normalize(const uint8_t* src, int32_t src_pitch, ZRK_SIZE src_size,
                                float* dst, int32_t dst_pitch, ZRK_SIZE dst_size,
                                ZRKCNN_PREP_SCALE* scale_out, float fill, float scale, float mean,
                                void* work);

// ---- checked entries -----------------------------------------------------------
// Validate, then run the member and return 0: work (and the scale record where
// there is one) not NULL, 0x10000014; source and destination by
// zrkcnn_check_plane_u8 (float pitches in elements); float fill values within
// 0 ... 255, else 0x10000019. Nothing is written when a check fails.
//
// One row per entry: X(entry, member, scale record, checked fill, (parameters),
// (arguments)). The scale column names the record the entry checks (no_scale:
// none); the fill column names the float fill it checks (no_fill: none, the
// 8-bit and square members write the low byte of any int). The parameters are
// the member's; the entry returns int32_t.
#define ZRKCNN_PREP_CHECKED_ENTRIES(X)                                                           \
  X(zrkcnn_plane_to_float_st_checked, zrkcnn_plane_to_float_st, no_scale, no_fill,               \
    (const uint8_t* src, int32_t src_pitch, ZRK_SIZE src_size, float* dst, int32_t dst_pitch,    \
     ZRK_SIZE dst_size, void* work),                                                             \
    (src, src_pitch, src_size, dst, dst_pitch, dst_size, work))                                  \
  X(zrkcnn_plane_to_float_checked, zrkcnn_plane_to_float, no_scale, no_fill,                     \
    (const uint8_t* src, int32_t src_pitch, ZRK_SIZE src_size, float* dst, int32_t dst_pitch,    \
     ZRK_SIZE dst_size, void* work, int32_t threads, ZRKTHREAD_HANDLE pool),                     \
    (src, src_pitch, src_size, dst, dst_pitch, dst_size, work, threads, pool))                   \
  X(zrkcnn_plane_resize_checked, zrkcnn_plane_resize, no_scale, no_fill,                         \
    (const uint8_t* src, int32_t src_pitch, ZRK_SIZE src_size, uint8_t* dst, int32_t dst_pitch,  \
     ZRK_SIZE dst_size, void* work),                                                             \
    (src, src_pitch, src_size, dst, dst_pitch, dst_size, work))                                  \
  X(zrkcnn_plane_resize_mt_checked, zrkcnn_plane_resize_mt, no_scale, no_fill,                   \
    (const uint8_t* src, int32_t src_pitch, ZRK_SIZE src_size, uint8_t* dst, int32_t dst_pitch,  \
     ZRK_SIZE dst_size, void* work, int32_t threads, ZRKTHREAD_HANDLE pool),                     \
    (src, src_pitch, src_size, dst, dst_pitch, dst_size, work, threads, pool))                   \
  X(zrkcnn_plane_square_resize_st_checked, zrkcnn_plane_square_resize_st, scale, no_fill,        \
    (const uint8_t* src, int32_t src_pitch, ZRK_SIZE src_size, float* dst, int32_t dst_pitch,    \
     ZRK_SIZE dst_size, ZRKCNN_PREP_SCALE* scale, int32_t fill, void* work),                     \
    (src, src_pitch, src_size, dst, dst_pitch, dst_size, scale, fill, work))                     \
  X(zrkcnn_plane_square_resize_checked, zrkcnn_plane_square_resize, scale, no_fill,              \
    (const uint8_t* src, int32_t src_pitch, ZRK_SIZE src_size, float* dst, int32_t dst_pitch,    \
     ZRK_SIZE dst_size, ZRKCNN_PREP_SCALE* scale, int32_t fill, void* work, int32_t threads,     \
     ZRKTHREAD_HANDLE pool),                                                                     \
    (src, src_pitch, src_size, dst, dst_pitch, dst_size, scale, fill, work, threads, pool))      \
  X(zrkcnn_plane_square_resize_u8_checked, zrkcnn_plane_square_resize_u8, scale, no_fill,        \
    (const uint8_t* src, int32_t src_pitch, ZRK_SIZE src_size, uint8_t* dst, int32_t dst_pitch,  \
     ZRK_SIZE dst_size, ZRKCNN_PREP_SCALE* scale, int32_t fill, void* work),                     \
    (src, src_pitch, src_size, dst, dst_pitch, dst_size, scale, fill, work))                     \
  X(zrkcnn_plane_square_resize_u8_mt_checked, zrkcnn_plane_square_resize_u8_mt, scale, no_fill,  \
    (const uint8_t* src, int32_t src_pitch, ZRK_SIZE src_size, uint8_t* dst, int32_t dst_pitch,  \
     ZRK_SIZE dst_size, ZRKCNN_PREP_SCALE* scale, int32_t fill, void* work, int32_t threads,     \
     ZRKTHREAD_HANDLE pool),                                                                     \
    (src, src_pitch, src_size, dst, dst_pitch, dst_size, scale, fill, work, threads, pool))      \
  X(zrkcnn_plane_letterbox_st_checked, zrkcnn_plane_letterbox_st, scale, fill,                   \
    (const uint8_t* src, int32_t src_pitch, ZRK_SIZE src_size, float* dst, int32_t dst_pitch,    \
     ZRK_SIZE dst_size, ZRKCNN_PREP_SCALE* scale, float fill, void* work),                       \
    (src, src_pitch, src_size, dst, dst_pitch, dst_size, scale, fill, work))                     \
  X(zrkcnn_plane_letterbox_checked, zrkcnn_plane_letterbox, scale, fill,                         \
    (const uint8_t* src, int32_t src_pitch, ZRK_SIZE src_size, float* dst, int32_t dst_pitch,    \
     ZRK_SIZE dst_size, ZRKCNN_PREP_SCALE* scale, float fill, void* work, int32_t threads,       \
     ZRKTHREAD_HANDLE pool),                                                                     \
    (src, src_pitch, src_size, dst, dst_pitch, dst_size, scale, fill, work, threads, pool))      \
  X(zrkcnn_plane_letterbox_u8_checked, zrkcnn_plane_letterbox_u8, scale, no_fill,                \
    (const uint8_t* src, int32_t src_pitch, ZRK_SIZE src_size, uint8_t* dst, int32_t dst_pitch,  \
     ZRK_SIZE dst_size, ZRKCNN_PREP_SCALE* scale, int32_t fill, void* work),                     \
    (src, src_pitch, src_size, dst, dst_pitch, dst_size, scale, fill, work))                     \
  X(zrkcnn_plane_letterbox_u8_mt_checked, zrkcnn_plane_letterbox_u8_mt, scale, no_fill,          \
    (const uint8_t* src, int32_t src_pitch, ZRK_SIZE src_size, uint8_t* dst, int32_t dst_pitch,  \
     ZRK_SIZE dst_size, ZRKCNN_PREP_SCALE* scale, int32_t fill, void* work, int32_t threads,     \
     ZRKTHREAD_HANDLE pool),                                                                     \
    (src, src_pitch, src_size, dst, dst_pitch, dst_size, scale, fill, work, threads, pool))      \
  X(zrkcnn_plane_fit_to_float_mt_checked, zrkcnn_plane_fit_to_float_mt, scale, fill,             \
    (const uint8_t* src, int32_t src_pitch, ZRK_SIZE src_size, float* dst, int32_t dst_pitch,    \
     ZRK_SIZE dst_size, ZRKCNN_PREP_SCALE* scale, float fill, void* work, int32_t threads,       \
     ZRKTHREAD_HANDLE pool),                                                                     \
    (src, src_pitch, src_size, dst, dst_pitch, dst_size, scale, fill, work, threads, pool))      \
  X(zrkcnn_plane_letterbox_normalize_checked, zrkcnn_plane_letterbox_normalize, scale_out, fill, \
    (const uint8_t* src, int32_t src_pitch, ZRK_SIZE src_size, float* dst, int32_t dst_pitch,    \
     ZRK_SIZE dst_size, ZRKCNN_PREP_SCALE* scale_out, float fill, float scale, float mean,       \
     void* work),                                                                                \
    (src, src_pitch, src_size, dst, dst_pitch, dst_size, scale_out, fill, scale, mean, work))    \
  X(zrkcnn_plane_letterbox_normalize_mt_checked, zrkcnn_plane_letterbox_normalize_mt, scale_out, \
    fill,                                                                                        \
    (const uint8_t* src, int32_t src_pitch, ZRK_SIZE src_size, float* dst, int32_t dst_pitch,    \
     ZRK_SIZE dst_size, ZRKCNN_PREP_SCALE* scale_out, float fill, float scale, float mean,       \
     void* work, int32_t threads, ZRKTHREAD_HANDLE pool),                                        \
    (src, src_pitch, src_size, dst, dst_pitch, dst_size, scale_out, fill, scale, mean, work,     \
     threads, pool))

#define ZRKCNN_PREP_DECLARE_CHECKED(entry, member, scale_rec, fill_value, params, args) \
  int32_t entry params;
ZRKCNN_PREP_CHECKED_ENTRIES(ZRKCNN_PREP_DECLARE_CHECKED)
#undef ZRKCNN_PREP_DECLARE_CHECKED

// ---- image-level preparations -------------------------------------------------
// Destination: float planes of dst_size, pitch = width, plane k starting
// k * width * height floats after plane 0. Mode ZRKCNN_PREP_STRETCH stretches
// and reports {W / w, H / h}; any other mode letterboxes with the fill value.
// They check nothing (zrkcnn_check_plane_u8 / zrkcnn_check_planes3 first).
// Work: zrkcnn_letterbox_mem_size_checked, which covers every mode.
void zrkcnn_prepare_plane_1(const uint8_t* src, int32_t src_pitch, ZRK_SIZE src_size, float* dst,
                            ZRK_SIZE dst_size, ZRKCNN_PREP_SCALE* scale, int32_t mode,
                            int32_t fill, void* work);
void zrkcnn_prepare_plane_1_mt(const uint8_t* src, int32_t src_pitch, ZRK_SIZE src_size,
                               float* dst, ZRK_SIZE dst_size, ZRKCNN_PREP_SCALE* scale,
                               int32_t mode, int32_t fill, void* work, int32_t threads,
                               ZRKTHREAD_HANDLE pool);
// Three destination planes, planes 1 and 2 copies of plane 0.
void zrkcnn_prepare_plane_1x3(const uint8_t* src, int32_t src_pitch, ZRK_SIZE src_size,
                              float* dst, ZRK_SIZE dst_size, ZRKCNN_PREP_SCALE* scale,
                              int32_t mode, int32_t fill, void* work);
void zrkcnn_prepare_plane_1x3_mt(const uint8_t* src, int32_t src_pitch, ZRK_SIZE src_size,
                                 float* dst, ZRK_SIZE dst_size, ZRKCNN_PREP_SCALE* scale,
                                 int32_t mode, int32_t fill, void* work, int32_t threads,
                                 ZRKTHREAD_HANDLE pool);
// Three source planes sharing one pitch and one size.
void zrkcnn_prepare_planes_3_st(const ZRK_PLANES3* src, int32_t src_pitch, ZRK_SIZE src_size,
                                float* dst, ZRK_SIZE dst_size, ZRKCNN_PREP_SCALE* scale,
                                int32_t mode, int32_t fill, void* work);
void zrkcnn_prepare_planes_3(const ZRK_PLANES3* src, int32_t src_pitch, ZRK_SIZE src_size,
                             float* dst, ZRK_SIZE dst_size, ZRKCNN_PREP_SCALE* scale, int32_t mode,
                             int32_t fill, void* work, int32_t threads, ZRKTHREAD_HANDLE pool);
// Aspect kept by height fit when mode is not ZRKCNN_PREP_STRETCH and
// W >= (H * w) / h (integer division); else stretched.
void zrkcnn_prepare_planes_3_fit_st(const ZRK_PLANES3* src, int32_t src_pitch, ZRK_SIZE src_size,
                                    float* dst, ZRK_SIZE dst_size, ZRKCNN_PREP_SCALE* scale,
                                    int32_t mode, int32_t fill, void* work);
void zrkcnn_prepare_planes_3_fit(const ZRK_PLANES3* src, int32_t src_pitch, ZRK_SIZE src_size,
                                 float* dst, ZRK_SIZE dst_size, ZRKCNN_PREP_SCALE* scale,
                                 int32_t mode, int32_t fill, void* work, int32_t threads,
                                 ZRKTHREAD_HANDLE pool);

#ifdef __cplusplus
}
static_assert(sizeof(ZRKCNN_PREP_SCALE) == 16, "scale record is 16 bytes");
#endif
