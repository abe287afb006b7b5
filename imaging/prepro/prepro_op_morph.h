#pragma once
// Grey morphology (operations 5 and 13) and binary morphology (operations 6
// and 14): the operation wrappers, their ROI entries per processor road, the
// structuring elements, the general dilation and erosion, the SIMD-road
// drivers and their running maximum and minimum passes.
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

// ---- operation wrappers (OpFn) ---------------------------------------------------------
int32_t grey_morph_op(const void* in, uint64_t in_size, void* out, uint64_t out_size,
                      ZRKPREPRO_HANDLE* h);
int32_t grey_morph_masked_op(const void* in, uint64_t in_size, void* out, uint64_t out_size,
                             ZRKPREPRO_HANDLE* h);
int32_t binary_morph_op(const void* in, uint64_t in_size, void* out, uint64_t out_size,
                        ZRKPREPRO_HANDLE* h);
int32_t binary_morph_masked_op(const void* in, uint64_t in_size, void* out, uint64_t out_size,
                               ZRKPREPRO_HANDLE* h);

// ---- sizing (memory plan) ---------------------------------------------------------------
// (image or ROI-limit size, element size, out bytes). The sizes include one
// plane for staging the source of an in-place call.
int32_t zrkprepro_grey_morph_mem_size(ZRK_SIZE image, ZRK_SIZE kernel, uint64_t* bytes);
int32_t zrkprepro_grey_morph_mem_size_simd(ZRK_SIZE image, ZRK_SIZE kernel, uint64_t* bytes);
int32_t zrkprepro_binary_morph_mem_size(ZRK_SIZE image, ZRK_SIZE kernel, uint64_t* bytes);

// ---- ROI entries --------------------------------------------------------------------------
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

// ---- elements and the general (portable) routines --------------------------------------
// Fills kernel.width x kernel.height bytes for shape 0, 1 or 2; anchor = centre,
// rounded toward the top-left.
void zrkprepro_make_strel(uint8_t* element, int32_t shape, ZRK_SIZE kernel, ZRK_POINT* anchor);
// Scratch: round128(w h) + zrkprepro_strel_table_size(element).
void zrkprepro_grey_dilate(const uint8_t* src, int32_t src_pitch, uint8_t* dst, int32_t dst_pitch,
                           ZRK_SIZE size, const ZRKPREPRO_STREL_DESC* d, void* scratch);
void zrkprepro_grey_erode(const uint8_t* src, int32_t src_pitch, uint8_t* dst, int32_t dst_pitch,
                          ZRK_SIZE size, const ZRKPREPRO_STREL_DESC* d, void* scratch);
// One pass over rows y0 .. y1 - 1 with a table of (dx, dy) entries: dilation
// reads (x - dx, y - dy), erosion (x + dx, y + dy), clamped into the plane.
void zrkprepro_grey_dilate_pass(const uint8_t* src, int32_t src_pitch, uint8_t* dst,
                                int32_t dst_pitch, ZRK_SIZE size,
                                const ZRKPREPRO_OFFSET_LIST* table, int32_t y0, int32_t y1);
void zrkprepro_grey_erode_pass(const uint8_t* src, int32_t src_pitch, uint8_t* dst,
                               int32_t dst_pitch, ZRK_SIZE size, const ZRKPREPRO_OFFSET_LIST* table,
                               int32_t y0, int32_t y1);
// Iterated 3 x 3 square; scratch of round128(w h) bytes.
void zrkprepro_dilate_rect3_c(const uint8_t* src, int32_t src_pitch, uint8_t* dst,
                              int32_t dst_pitch, ZRK_SIZE size, int32_t iterations, void* scratch);
void zrkprepro_erode_rect3_c(const uint8_t* src, int32_t src_pitch, uint8_t* dst,
                             int32_t dst_pitch, ZRK_SIZE size, int32_t iterations, void* scratch);

// ---- running maximum / minimum passes of the SIMD roads -----------------------------------
// Window of length k at p: p - (k >> 1) .. p + (k >> 1) - (k even), clipped.
// G and H: planes of w x h bytes, pitch w. The row pass may work in place.
struct MorphRunArea {
  uint8_t* g;
  uint8_t* h;
  ZRKTHREAD_HANDLE pool;  // multi-thread forms only
  int32_t threads;
};
void zrkprepro_run_rows(bool minimum, const uint8_t* src, int32_t src_pitch, uint8_t* dst,
                        int32_t dst_pitch, ZRK_SIZE size, int32_t k, const MorphRunArea& a);
// merge: each output is the extreme of the destination's value and the window.
void zrkprepro_run_cols(bool minimum, bool merge, const uint8_t* src, int32_t src_pitch,
                        uint8_t* dst, int32_t dst_pitch, ZRK_SIZE size, int32_t k,
                        const MorphRunArea& a);

}  // namespace zrkprepro
