#pragma once
// Internals of the pre-processing library shared by its sources: the memory
// plan, the shared checks of the operation wrappers and the operations.
#include <stdint.h>

#include "imaging/prepro/zrkprepro.h"
#include "imaging/prepro/zrkprepro_shape.h"

namespace zrkprepro {

constexpr char kTag[] = "ZRKPREPRO";

// ---- create record and memory plan ---------------------------------------------------

// The record's worker count, 0 resolved to the processor count (1 .. 64).
uint32_t resolve_threads(uint32_t threads);

struct PlanInput {
  ZRKPREPRO_CREATE_PARAM param;  // a checked record
  uint32_t threads;              // resolved
  int32_t sse_level;
  int32_t avx_level;
};

struct Plan {
  uint64_t pool_bytes;      // the pool area behind the handle
  uint64_t template_model;  // offsets in block 0 (flag 0x400)
  uint64_t template_state;
  ZRK_SIZE template_size;   // the size the template model is planned for
  uint64_t lens_map_area;   // behind the state record, else behind the pool area
  int32_t lens_map_bits;    // 16 or 32 with flag 0x800, else 0
  ZRK_SIZE lens_size;       // the size pair the map was planned for
  uint64_t block0;          // round128 of the end of block 0's parts
  uint64_t block1;          // round128 of the largest scratch need
};

// One plan for the memory query and for create. Without `granted` it
// measures; with the two granted block sizes it stops at the first part that
// does not fit (ZRK_ERR_MEM_SIZE). Sizes are 64-bit; ZRKPREPRO_ERR_MEM_PLAN
// when a size does not fit, or the two blocks together exceed 2^63 - 1.
int32_t plan_memory(const PlanInput& in, const uint64_t* granted, Plan* out);
// Sizing routines of the plan (size pair, further arguments, out bytes):
// ZRK_ERR_NULL without bytes, ZRKPREPRO_ERR_MEM_PLAN past 2^63 - 1; a member
// below 1 gives ZRK_ERR_PLANE_SIZE for a size and ZRK_ERR_PARAM for a kernel
// (the filter's size too; the polar plan's size too).
int32_t zrkprepro_contrast_mem_size(ZRK_SIZE size, uint64_t* bytes);
int32_t zrkprepro_filter_mem_size(ZRK_SIZE size, ZRK_SIZE kernel, uint32_t threads,
                                  uint64_t* bytes);
int32_t zrkprepro_polar_mem_size_checked(ZRK_SIZE size, uint64_t* bytes);
int32_t zrkprepro_binarize_mem_size(ZRK_SIZE size, ZRK_SIZE kernel, uint64_t* bytes);
int32_t zrkprepro_focus_mem_size(ZRK_SIZE size, uint64_t* bytes);
// The handle's memory plan made again from its create values (the handle keeps
// no block sizes); false for a null handle or a plan that fails.
bool handle_plan(const ZRKPREPRO_HANDLE* h, Plan* plan);
// The bytes of block 1 that the handle's memory plan granted (0 without scratch).
uint64_t scratch_capacity(const ZRKPREPRO_HANDLE* h);

// ---- shared checks of the operation wrappers -------------------------------------------

// zrkutil_check_image with its code mapped to the library's status.
int32_t check_image(const ZRK_IMAGE* image);

// The ROI views of one call after the common checks.
struct OpViews {
  ZRK_IMAGE* src;
  ZRK_IMAGE* dst;    // NULL for operations without a destination image
  ZRK_IMAGE* mask;   // NULL unless use_mask is 1
  ZRK_SIZE image;    // the source's width and height
  ZRK_RECT roi;      // the ROI in force (the mask's bounding box with use_mask 1)
  ZRK_SIZE size;     // the ROI's width and height
  const uint8_t* src_roi;
  int32_t src_pitch;
  uint8_t* dst_roi;
  int32_t dst_pitch;
  const uint8_t* mask_roi;
  int32_t mask_pitch;
};

// The common checks, in order: record sizes (in_expected 24 plain or 40
// masked, out_expected), use_mask, source and destination records, format 1,
// sizes, the mask and its bounding box, the ROI and the ROI limit.
// has_dst 0: the output record is not an image (histogram, focus score).
int32_t check_op(const ZRKPREPRO_HANDLE* h, const void* in, uint64_t in_size, uint64_t in_expected,
                 const void* out, uint64_t out_size, uint64_t out_expected, bool has_dst,
                 OpViews* v);

// The four bands outside the ROI (top, left, right, bottom) copied from the
// source or set to a value.
void zrkprepro_copy_outside_roi(const uint8_t* src, int32_t src_pitch, uint8_t* dst,
                                int32_t dst_pitch, ZRK_SIZE image, ZRK_RECT roi);
void zrkprepro_fill_outside_roi(uint8_t* dst, int32_t dst_pitch, ZRK_SIZE image, ZRK_RECT roi,
                                uint8_t value);

// With a mask in force, ROI pixels under a zero mask get the source back.
void merge_mask(const OpViews& v);

// ---- images that share memory ---------------------------------------------------------

// How an operation may be called with an input image whose planes share
// memory with an image it writes.
enum class InPlace : uint8_t {
  Refused,  // any shared byte: ZRK_ERR_PARAM
  Exact,    // the destination may be exactly a source (same planes and pitches)
};

// Where an operation's records keep their images.
enum class OpRecords : uint8_t {
  None,      // no image written through the output record (8, 9, 15, 16, 17)
  Plain,     // the source starts the input, the destination the output
  Masked,    // the same, and a mask read when use_mask is 1
  Arith,     // two sources
  Template,  // source and mask in; mean and limit images out on request
};

// ZRK_ERR_PARAM when an image the call reads shares memory with one it
// writes in a way the rule does not allow: a source under Refused, a source
// that is not exactly the destination under Exact, a mask under every rule.
// The records have the operation's sizes; images that fail the record check
// or come in a format no operation takes are left to the wrapper, and so is
// a call that the wrapper refuses for its image sizes (ZRK_ERR_IMG_SIZE
// comes first): an image read with a side below 8 or beyond the handle's
// maxima, or, unless `own_out_size` (the output is a room the operation
// sizes), an output of another size than the source.
int32_t check_in_place(const ZRKPREPRO_HANDLE* h, OpRecords records, InPlace rule,
                       bool own_out_size, const void* in, const void* out);

// True when two w x h byte views (first pixel, pitch) share a byte.
bool views_overlap(const void* a, int32_t a_pitch, const void* b, int32_t b_pitch,
                   ZRK_SIZE size);

// ---- region masks (operations 17 and 18) ------------------------------------------------

// The rasterisers are declared in zrkprepro_shape.h.
int32_t zrkprepro_draw_roi_mask(const void* in, uint64_t in_size, ZRKPREPRO_HANDLE* h);
int32_t zrkprepro_apply_roi_mask(const void* in, uint64_t in_size, void* out, uint64_t out_size,
                       ZRKPREPRO_HANDLE* h);

}  // namespace zrkprepro
