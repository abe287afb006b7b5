#pragma once
// Grey morphology (operations 5 and 13) and binary morphology (operations 6
// and 14): the operations, their ROI entries per processor road, the scratch
// sizes and layouts, the structuring elements, the general dilation and
// erosion with their row bands, the compositions, the binary mode routines,
// and the running maximum and minimum passes of the SIMD roads.
//
// Planes are (first ROI pixel, byte pitch, ZRK_SIZE); source and destination
// of the routines below are distinct unless a line says otherwise.
#include <stdint.h>

#include "imaging/morph/zrk_morph.h"
#include "imaging/prepro/zrkprepro.h"

namespace zrkprepro {

// The memory plan reserves scratch for elements up to this side; larger
// elements are refused by the operations.
constexpr int32_t kMorphKernelLimit = 51;

struct ZRKPREPRO_MORPH_PARAM {
  int32_t anchor_x;
  int32_t anchor_y;
  int32_t kernel_w;
  int32_t kernel_h;
  int32_t shape;  // 0 rectangle, 1 quadratic profile, 2 cross
  int32_t iterations;
  int32_t mode;  // 1 dilate, 2 erode, 3 open, 4 close, 5 top-hat, 6 black-hat
  int32_t threads;
  ZRKTHREAD_HANDLE pool;
};

struct ZRKPREPRO_STREL_DESC {
  uint8_t* element;  // kernel_w x kernel_h bytes, 0 or 1
  int32_t kernel_w;
  int32_t kernel_h;
  int32_t anchor_x;
  int32_t anchor_y;
  int32_t shape;
  int32_t iterations;
};

// ---- operations (the OpFn signature of the dispatcher) ------------------------------------
int32_t zrkprepro_grey_morph(const void* in, uint64_t in_size, void* out, uint64_t out_size,
                             ZRKPREPRO_HANDLE* h);
int32_t zrkprepro_grey_morph_masked(const void* in, uint64_t in_size, void* out,
                                    uint64_t out_size, ZRKPREPRO_HANDLE* h);
int32_t zrkprepro_binary_morph(const void* in, uint64_t in_size, void* out, uint64_t out_size,
                               ZRKPREPRO_HANDLE* h);
int32_t zrkprepro_binary_morph_masked(const void* in, uint64_t in_size, void* out,
                                      uint64_t out_size, ZRKPREPRO_HANDLE* h);

// ---- sizing ---------------------------------------------------------------------------------
// All take (ROI or image size, element size, out bytes): ZRK_ERR_PLANE_SIZE for
// a side of the size below 1, ZRK_ERR_PARAM for an element side below 1,
// ZRK_ERR_NULL without out, ZRKPREPRO_ERR_MEM_PLAN above 2^63 - 1.
//
// Operation scratch (memory plan): the element buffer, the largest area of the
// road's routines, and one plane for staging the source of an in-place call.
// Element sides are taken as at least 3.
int32_t zrkprepro_grey_morph_mem_size(ZRK_SIZE image, ZRK_SIZE kernel, uint64_t* bytes);
int32_t zrkprepro_grey_morph_mem_size_simd(ZRK_SIZE image, ZRK_SIZE kernel, uint64_t* bytes);
int32_t zrkprepro_binary_morph_mem_size(ZRK_SIZE image, ZRK_SIZE kernel, uint64_t* bytes);
// Areas of the routines, for the element as given (R = round128(w h), Q the
// element's offset-table size):
//   general dilation / erosion            R + Q     (scratch_size)
//   SIMD-road dilation / erosion          3R + Q    (scratch_size_simd)
//   opening / closing, scalar and SIMD    R + the inner routine's area
//   top-hat / black-hat                   as opening / closing
int32_t zrkprepro_grey_morph_scratch_size(ZRK_SIZE size, ZRK_SIZE kernel, uint64_t* bytes);
int32_t zrkprepro_grey_morph_scratch_size_simd(ZRK_SIZE size, ZRK_SIZE kernel, uint64_t* bytes);
int32_t zrkprepro_grey_open_mem_size(ZRK_SIZE size, ZRK_SIZE kernel, uint64_t* bytes);
int32_t zrkprepro_grey_open_mem_size_simd(ZRK_SIZE size, ZRK_SIZE kernel, uint64_t* bytes);
int32_t zrkprepro_grey_tophat_mem_size(ZRK_SIZE size, ZRK_SIZE kernel, uint64_t* bytes);
int32_t zrkprepro_grey_tophat_mem_size_simd(ZRK_SIZE size, ZRK_SIZE kernel, uint64_t* bytes);

// The scratch of one grey entry call, from its start.
struct ZRKPREPRO_MORPH_LAYOUT {
  uint8_t* element;  // round128(max(kw, 3) max(kh, 3)) bytes
  uint8_t* area;     // the selected routine's area
  uint8_t* stage;    // behind the largest area: the staged source of an in-place call
};
// ZRKPREPRO_ERR_MEM_PLAN when the sizes overflow; ZRK_ERR_NULL without out.
int32_t zrkprepro_grey_morph_layout(void* scratch, ZRK_SIZE size, ZRK_SIZE kernel,
                                    ZRKPREPRO_MORPH_LAYOUT* out);
int32_t zrkprepro_grey_morph_layout_simd(void* scratch, ZRK_SIZE size, ZRK_SIZE kernel,
                                         ZRKPREPRO_MORPH_LAYOUT* out);

// ---- ROI entries --------------------------------------------------------------------------
// (source ROI, pitch, destination ROI, pitch, ROI size, record, scratch):
// ZRK_ERR_NULL, ZRK_ERR_PLANE_SIZE, ZRK_ERR_PLANE_PITCH, then the record check.
int32_t zrkprepro_check_morph_param(const ZRKPREPRO_MORPH_PARAM* p, ZRK_SIZE roi);
int32_t zrkprepro_grey_morph_scalar(const uint8_t* src, int32_t src_pitch, uint8_t* dst,
                                    int32_t dst_pitch, ZRK_SIZE size,
                                    const ZRKPREPRO_MORPH_PARAM* p, void* scratch);
int32_t zrkprepro_grey_morph_sse(const uint8_t* src, int32_t src_pitch, uint8_t* dst,
                                 int32_t dst_pitch, ZRK_SIZE size, const ZRKPREPRO_MORPH_PARAM* p,
                                 void* scratch);
int32_t zrkprepro_grey_morph_avx2(const uint8_t* src, int32_t src_pitch, uint8_t* dst,
                                  int32_t dst_pitch, ZRK_SIZE size, const ZRKPREPRO_MORPH_PARAM* p,
                                  void* scratch);
int32_t zrkprepro_binary_morph_roi(const uint8_t* src, int32_t src_pitch, uint8_t* dst,
                                   int32_t dst_pitch, ZRK_SIZE size,
                                   const ZRKPREPRO_MORPH_PARAM* p, void* scratch);

// ---- elements ---------------------------------------------------------------------------
// Fill kernel.width x kernel.height bytes (0 or 1); anchor = centre, rounded
// toward the top-left. make_strel: shape 0 rectangle, 1 profile, 2 cross.
void zrkprepro_make_strel(uint8_t* element, int32_t shape, ZRK_SIZE kernel, ZRK_POINT* anchor);
void zrkprepro_strel_cross(uint8_t* element, ZRK_SIZE kernel);
void zrkprepro_strel_profile(uint8_t* element, ZRK_SIZE kernel);

// ---- general (table-driven) dilation and erosion: the reference of every road ------------
// Dilation reads (x - dx, y - dy), erosion (x + dx, y + dy), clamped into the
// plane. An iteration count of 0 or 1 makes one pass.
// Scratch: zrkprepro_grey_morph_scratch_size.
void zrkprepro_grey_dilate(const uint8_t* src, int32_t src_pitch, uint8_t* dst, int32_t dst_pitch,
                           ZRK_SIZE size, const ZRKPREPRO_STREL_DESC* d, void* scratch);
void zrkprepro_grey_erode(const uint8_t* src, int32_t src_pitch, uint8_t* dst, int32_t dst_pitch,
                          ZRK_SIZE size, const ZRKPREPRO_STREL_DESC* d, void* scratch);
// One pass over rows y0 .. y1 - 1 with a table of (dx, dy) entries, through
// the bands below; the window is the table's own extent.
void zrkprepro_grey_dilate_pass(const uint8_t* src, int32_t src_pitch, uint8_t* dst,
                                int32_t dst_pitch, ZRK_SIZE size,
                                const ZRKPREPRO_OFFSET_LIST* table, int32_t y0, int32_t y1);
void zrkprepro_grey_erode_pass(const uint8_t* src, int32_t src_pitch, uint8_t* dst,
                               int32_t dst_pitch, ZRK_SIZE size, const ZRKPREPRO_OFFSET_LIST* table,
                               int32_t y0, int32_t y1);
// Bands of one pass for an element of `kernel` with `anchor` (all entries of
// the table inside it; a table reaching beyond it is read clamped). Each
// writes the rows of its band that lie in y0 .. y1 - 1:
//   dilate top     0 .. kh - 2 - ay           erode top     0 .. ay - 1
//   dilate middle  the rows between           erode middle  the rows between
//   dilate bottom  h - ay .. h - 1            erode bottom  h - (kh - 1 - ay) .. h - 1
// Top and bottom clamp the source rows; the middle reads rows unclamped and
// clamps only the columns within the element's reach of the sides. The _nf
// forms take a table of the non-zero entries, the others a whole-element
// table; both give the same bytes.
#define ZRK_GREY_BAND(name)                                                                 \
  void name(const uint8_t* src, int32_t src_pitch, uint8_t* dst, int32_t dst_pitch,         \
            ZRK_SIZE size, ZRK_SIZE kernel, ZRK_POINT anchor, const ZRKPREPRO_OFFSET_LIST* table, \
            int32_t y0, int32_t y1);
ZRK_GREY_BAND(zrkprepro_grey_dilate_top)
ZRK_GREY_BAND(zrkprepro_grey_dilate_middle)
ZRK_GREY_BAND(zrkprepro_grey_dilate_bottom)
ZRK_GREY_BAND(zrkprepro_grey_erode_top)
ZRK_GREY_BAND(zrkprepro_grey_erode_middle)
ZRK_GREY_BAND(zrkprepro_grey_erode_bottom)
ZRK_GREY_BAND(zrkprepro_grey_erode_middle_nf)
ZRK_GREY_BAND(zrkprepro_grey_erode_bottom_nf)
#undef ZRK_GREY_BAND

// Iterated 3 x 3 square (0 iterations: a copy); scratch of round128(w h) bytes.
void zrkprepro_dilate_rect3_c(const uint8_t* src, int32_t src_pitch, uint8_t* dst,
                              int32_t dst_pitch, ZRK_SIZE size, int32_t iterations, void* scratch);
void zrkprepro_erode_rect3_c(const uint8_t* src, int32_t src_pitch, uint8_t* dst,
                             int32_t dst_pitch, ZRK_SIZE size, int32_t iterations, void* scratch);

// ---- compositions -----------------------------------------------------------------------
// One pass of each inner routine whatever the descriptor's iterations; the
// intermediate plane (pitch w) lies behind the inner routine's area. Top-hat:
// source - opening; black-hat: closing - source (both saturated at 0).
// Scalar: scratch of zrkprepro_grey_open_mem_size / _tophat_mem_size.
#define ZRK_GREY_COMPOSITION(name)                                                       \
  void name(const uint8_t* src, int32_t src_pitch, uint8_t* dst, int32_t dst_pitch,      \
            ZRK_SIZE size, const ZRKPREPRO_STREL_DESC* d, void* scratch);
ZRK_GREY_COMPOSITION(zrkprepro_grey_open)
ZRK_GREY_COMPOSITION(zrkprepro_grey_close)
ZRK_GREY_COMPOSITION(zrkprepro_grey_tophat)
ZRK_GREY_COMPOSITION(zrkprepro_grey_blackhat)
#undef ZRK_GREY_COMPOSITION
// 3 x 3 square: the intermediate plane in the first round128(w h) bytes, the
// passes' plane behind it (2 round128(w h) bytes).
void zrkprepro_grey_open3(const uint8_t* src, int32_t src_pitch, uint8_t* dst, int32_t dst_pitch,
                          ZRK_SIZE size, void* scratch);
void zrkprepro_grey_close3(const uint8_t* src, int32_t src_pitch, uint8_t* dst,
                           int32_t dst_pitch, ZRK_SIZE size, void* scratch);
// SIMD roads, with the drivers' arguments: each inner call is a full driver
// call (its own choice of pool and kernels). Scratch of
// zrkprepro_grey_open_mem_size_simd / _tophat_mem_size_simd. The SSE members
// need SSE4.2, the AVX2 members AVX2; the caller checks the CPU.
#define ZRK_GREY_COMPOSITION_SIMD(name)                                                  \
  void name(ZRKTHREAD_HANDLE pool, const uint8_t* src, int32_t src_pitch, uint8_t* dst,  \
            int32_t dst_pitch, ZRK_SIZE size, const ZRKPREPRO_STREL_DESC* d, void* scratch, \
            int32_t threads);
ZRK_GREY_COMPOSITION_SIMD(zrkprepro_grey_open_sse)
ZRK_GREY_COMPOSITION_SIMD(zrkprepro_grey_close_sse)
ZRK_GREY_COMPOSITION_SIMD(zrkprepro_grey_tophat_sse)
ZRK_GREY_COMPOSITION_SIMD(zrkprepro_grey_blackhat_sse)
ZRK_GREY_COMPOSITION_SIMD(zrkprepro_grey_open_avx2)
ZRK_GREY_COMPOSITION_SIMD(zrkprepro_grey_close_avx2)
ZRK_GREY_COMPOSITION_SIMD(zrkprepro_grey_tophat_avx2)
ZRK_GREY_COMPOSITION_SIMD(zrkprepro_grey_blackhat_avx2)
#undef ZRK_GREY_COMPOSITION_SIMD

// ---- binary mode routines -------------------------------------------------------------------
// Sources are read as set (non-zero) or clear; the general passes write 1 or
// 0, with the ROI's edge pixels repeated beyond its border. Scratch: a working
// plane of round128(w h) bytes, then the offset list of the element
// (zrkprepro_offset_list_size); the compositions add one more plane behind
// that. The routines with an element answer the offset-list builder's status.
// dilate / erode: an iteration count of 0 makes one pass.
int32_t zrkprepro_binary_dilate(const uint8_t* src, int32_t src_pitch, uint8_t* dst,
                                int32_t dst_pitch, ZRK_SIZE size, const uint8_t* element,
                                ZRK_SIZE kernel, ZRK_POINT anchor, void* scratch,
                                int32_t iterations);
int32_t zrkprepro_binary_erode(const uint8_t* src, int32_t src_pitch, uint8_t* dst,
                               int32_t dst_pitch, ZRK_SIZE size, const uint8_t* element,
                               ZRK_SIZE kernel, ZRK_POINT anchor, void* scratch,
                               int32_t iterations);
// The built-in 3 x 3 square: the destination starts as a copy of the source
// (0 iterations leave the copy). Dilation writes 1s; erosion keeps a set
// pixel as the low byte of the product of its neighbours along each pass.
void zrkprepro_binary_dilate3x3(const uint8_t* src, int32_t src_pitch, uint8_t* dst,
                                int32_t dst_pitch, ZRK_SIZE size, void* scratch,
                                int32_t iterations);
void zrkprepro_binary_erode3x3(const uint8_t* src, int32_t src_pitch, uint8_t* dst,
                               int32_t dst_pitch, ZRK_SIZE size, void* scratch, int32_t iterations);
// Top-hat: source AND NOT opening; black-hat: closing AND NOT source, bytewise.
#define ZRK_BINARY_COMPOSITION(name)                                                         \
  int32_t name(const uint8_t* src, int32_t src_pitch, uint8_t* dst, int32_t dst_pitch,       \
               ZRK_SIZE size, const uint8_t* element, ZRK_SIZE kernel, ZRK_POINT anchor,     \
               void* scratch);
ZRK_BINARY_COMPOSITION(zrkprepro_binary_open)
ZRK_BINARY_COMPOSITION(zrkprepro_binary_close)
ZRK_BINARY_COMPOSITION(zrkprepro_binary_tophat)
ZRK_BINARY_COMPOSITION(zrkprepro_binary_blackhat)
#undef ZRK_BINARY_COMPOSITION

// ---- shared by the grey and binary sources --------------------------------------------------
namespace morph {

// Overflow-checked size arithmetic; UINT64_MAX marks an overflow.
inline uint64_t add(uint64_t a, uint64_t b) {
  uint64_t r;
  return __builtin_add_overflow(a, b, &r) ? UINT64_MAX : r;
}
inline uint64_t mul(uint64_t a, uint64_t b) {
  uint64_t r;
  return __builtin_mul_overflow(a, b, &r) ? UINT64_MAX : r;
}
inline uint64_t r128(uint64_t v) {
  return v > UINT64_MAX - 127 ? UINT64_MAX : (v + 127) & ~(uint64_t)127;
}
// round128(w h); the sides are at least 1.
inline uint64_t plane_bytes(ZRK_SIZE s) { return r128(mul((uint64_t)s.width, (uint64_t)s.height)); }
// The element's offset table (grey) and offset list (binary), UINT64_MAX when
// the builders refuse the element.
uint64_t table_bytes(ZRK_SIZE kernel);
uint64_t list_bytes(ZRK_SIZE kernel);
// The element sides taken as at least 3 (element buffer and planned tables).
inline ZRK_SIZE at_least3(ZRK_SIZE k) {
  return {k.width < 3 ? 3 : k.width, k.height < 3 ? 3 : k.height};
}

// The checks of the sizing functions, and the final 2^63 - 1 bound.
int32_t check_size_args(ZRK_SIZE size, ZRK_SIZE kernel, const uint64_t* bytes);
int32_t finish_size(uint64_t need, uint64_t* bytes);
// The entries' checks: pointers, size, pitches, then the record.
int32_t check_entry(const uint8_t* src, int32_t src_pitch, const uint8_t* dst, int32_t dst_pitch,
                    ZRK_SIZE size, const ZRKPREPRO_MORPH_PARAM* p, const void* scratch);

typedef int32_t (*EntryFn)(const uint8_t*, int32_t, uint8_t*, int32_t, ZRK_SIZE,
                           const ZRKPREPRO_MORPH_PARAM*, void*);
// The ROI entry of one call and the offset of its staging plane in the scratch.
struct Choice {
  EntryFn entry;
  uint64_t stage;
};
typedef int32_t (*PickFn)(ZRK_SIZE roi, ZRK_SIZE kernel, Choice* choice);

// The body of operations 5, 6, 13 and 14: the common checks, the record from
// the block (anchor computed as the centre, or taken from the block), the
// element limit, staging of an in-place source, the entry, the bands outside
// the ROI and the mask merge.
int32_t run_operation(const void* in, uint64_t in_size, uint64_t in_expected, void* out,
                      uint64_t out_size, ZRKPREPRO_HANDLE* h,
                      ZRKPREPRO_MORPH_BLOCK ZRKPREPRO_PARAMS::*block, bool centred_anchor,
                      PickFn pick);

}  // namespace morph

}  // namespace zrkprepro
