// Grey morphology operations: the parameter check, the scratch sizes and
// layouts, the per-road entries with their mode switch, the SIMD-road
// drivers and compositions, and the operation body shared with binary
// morphology.
#include "imaging/prepro/prepro_cpu.h"
#include "imaging/prepro/prepro_op_morph.h"

#include <string.h>

#include <algorithm>

#include "imaging/leaf/zrkprepro_leaf_point.h"
#include "imaging/prepro/prepro_internal.h"
#include "imaging/prepro/prepro_morph_simd.h"
#include "support/image/zrk_image.h"
#include "support/plane/zrk_plane.h"

namespace zrkprepro {

namespace {

// ---- SIMD roads ---------------------------------------------------------------------------

typedef void (*DriverFn)(ZRKTHREAD_HANDLE, const uint8_t*, int32_t, uint8_t*, int32_t, ZRK_SIZE,
                         const ZRKPREPRO_STREL_DESC*, void*, int32_t);

// A road's dilation and erosion drivers.
struct Road {
  DriverFn dilate;
  DriverFn erode;
};
// Binds each road to its pair of drivers, so the compositions below are written once and take the
// road as an argument.
constexpr Road kSse = {zrkprepro_dilate_sse, zrkprepro_erode_sse};
constexpr Road kAvx2 = {zrkprepro_dilate_avx2, zrkprepro_erode_avx2};

// ---- SIMD-road compositions --------------------------------------------------------------

// Every SIMD-road dilation and erosion, alone or inside a composition, goes
// through these two.
void dilate_on(const Road& road, ZRKTHREAD_HANDLE pool, const uint8_t* src, int32_t sp,
               uint8_t* dst, int32_t dp, ZRK_SIZE size, const ZRKPREPRO_STREL_DESC* d,
               void* scratch, int32_t threads) {
  road.dilate(pool, src, sp, dst, dp, size, d, scratch, threads);
}
void erode_on(const Road& road, ZRKTHREAD_HANDLE pool, const uint8_t* src, int32_t sp,
              uint8_t* dst, int32_t dp, ZRK_SIZE size, const ZRKPREPRO_STREL_DESC* d,
              void* scratch, int32_t threads) {
  road.erode(pool, src, sp, dst, dp, size, d, scratch, threads);
}

// Opening (erosion first) or closing: two full driver calls, the
// intermediate plane behind the driver's area. False when nothing ran.
bool compose_on(const Road& road, bool opening, ZRKTHREAD_HANDLE pool, const uint8_t* src,
                int32_t sp, uint8_t* dst, int32_t dp, ZRK_SIZE size,
                const ZRKPREPRO_STREL_DESC* d, void* scratch, int32_t threads) {
  // The size call gives the bytes a single driver pass uses, and that number is also the offset of
  // the intermediate plane. The scratch must therefore hold composition_area_simd, which is this
  // area plus one more plane.
  uint64_t inner = 0;
  // The size call also rejects a plane or element with a side below 1. A false return leaves dst
  // untouched and tells the caller to skip its subtraction.
  if (!src || !dst || !d || !d->element || !scratch ||
      zrkprepro_grey_morph_scratch_size_simd(size, {d->kernel_w, d->kernel_h}, &inner) != ZRK_OK)
    return false;
  // Works on a copy, so the caller's descriptor keeps its count. Opening and closing run each pass
  // once, whatever number of iterations was asked for.
  ZRKPREPRO_STREL_DESC one = *d;
  one.iterations = 1;
  // The intermediate plane is packed, with pitch equal to the width. Both passes use the driver
  // area below it in turn, and neither may reach past `inner` or it would overwrite this plane.
  uint8_t* I = static_cast<uint8_t*>(scratch) + inner;
  const int32_t w = size.width;
  if (opening) {
    // Only the first pass reads src and only the second writes dst. The top-hat and black-hat read
    // src again afterwards, so for them the two planes must not overlap.
    erode_on(road, pool, src, sp, I, w, size, &one, scratch, threads);
    dilate_on(road, pool, I, w, dst, dp, size, &one, scratch, threads);
  } else {
    dilate_on(road, pool, src, sp, I, w, size, &one, scratch, threads);
    erode_on(road, pool, I, w, dst, dp, size, &one, scratch, threads);
  }
  return true;
}

// ---- sizes and layouts -----------------------------------------------------------------

using morph::add;
using morph::mul;

// Areas of the routines for an element as given; UINT64_MAX on overflow.
uint64_t general_area(ZRK_SIZE size, ZRK_SIZE k) {
  // With P for the bytes of a plane and T for those of the element's table, this is P + T.
  return add(morph::plane_bytes(size), morph::table_bytes(k));
}
uint64_t driver_area(ZRK_SIZE size, ZRK_SIZE k) {
  // A SIMD driver works in three planes plus the table, 3P + T.
  return add(mul(3, morph::plane_bytes(size)), morph::table_bytes(k));
}
uint64_t composition_area(ZRK_SIZE size, ZRK_SIZE k) {
  // One plane for the intermediate result on top of the general area, 2P + T in total.
  return add(morph::plane_bytes(size), general_area(size, k));
}
// The four planes here match compose_on: three for the driver and one for the intermediate result
// behind them, 4P + T.
uint64_t composition_area_simd(ZRK_SIZE size, ZRK_SIZE k) {
  return add(morph::plane_bytes(size), driver_area(size, k));
}

// The largest area of a road's modes: dilation and erosion, the 3 x 3
// square's two planes (scalar), opening and closing, top-hat and black-hat.
uint64_t road_area(ZRK_SIZE size, ZRK_SIZE k, bool simd) {
  // The composition decides the result on both roads: 4P + T against 3P + T here, and 2P + T
  // against P + T and 2P on the scalar road. One buffer of that size serves every mode, so the
  // mode can change without a new plan.
  if (simd) return std::max(driver_area(size, k), composition_area_simd(size, k));
  return std::max({general_area(size, k), mul(2, morph::plane_bytes(size)),
                   composition_area(size, k)});
}

// Element buffer and road area of the entries' scratch (sides at least 3).
void grey_plan(ZRK_SIZE size, ZRK_SIZE kernel, bool simd, uint64_t* element, uint64_t* area) {
  // This one function feeds the total size, the layout and the stage offset in pick_grey, which
  // keeps the three in agreement. A 1 x 1 kernel is planned as 3 x 3, so its element buffer is
  // sized from 9 bytes.
  const ZRK_SIZE k = morph::at_least3(kernel);
  *element = morph::r128(mul((uint64_t)k.width, (uint64_t)k.height));
  *area = road_area(size, k, simd);
}

// Shared body of the single-area size queries. The kernel is used as given here, without the
// minimum of 3 that grey_plan applies, and `*bytes` is written only on success.
int32_t sized(ZRK_SIZE size, ZRK_SIZE kernel, uint64_t* bytes,
              uint64_t (*area)(ZRK_SIZE, ZRK_SIZE)) {
  const int32_t s = morph::check_size_args(size, kernel, bytes);
  if (s != ZRK_OK) return s;
  return morph::finish_size(area(size, kernel), bytes);
}

int32_t grey_mem_size(ZRK_SIZE image, ZRK_SIZE kernel, uint64_t* bytes, bool simd) {
  const int32_t s = morph::check_size_args(image, kernel, bytes);
  if (s != ZRK_OK) return s;
  uint64_t element, area;
  grey_plan(image, kernel, simd, &element, &area);
  // The last plane is the stage, where run_operation copies the source when the call is in place.
  return morph::finish_size(add(add(element, area), morph::plane_bytes(image)), bytes);
}

// Splits the scratch into element, area and stage, in that order. It only computes pointers and
// cannot know the buffer's length, so the caller must have sized it with the same plane, kernel
// and road.
int32_t grey_layout(void* scratch, ZRK_SIZE size, ZRK_SIZE kernel, bool simd,
                    ZRKPREPRO_MORPH_LAYOUT* out) {
  if (out == nullptr) return ZRK_ERR_NULL;
  uint64_t element, area;
  grey_plan(size, kernel, simd, &element, &area);
  // The sum is checked before it is used as a pointer offset. A size that could not be computed
  // arrives as a huge value and stops here.
  if (add(element, area) > (uint64_t)INT64_MAX) return ZRKPREPRO_ERR_MEM_PLAN;
  uint8_t* base = static_cast<uint8_t*>(scratch);
  out->element = base;
  out->area = base + element;
  out->stage = base + element + area;
  return ZRK_OK;
}

// ---- mode switch -----------------------------------------------------------------------

typedef void (*SimdFn)(ZRKTHREAD_HANDLE, const uint8_t*, int32_t, uint8_t*, int32_t, ZRK_SIZE,
                       const ZRKPREPRO_STREL_DESC*, void*, int32_t);

// A SIMD road: its drivers' limits and its compositions.
struct SimdModes {
  const Road* road;
  SimdFn open, close, tophat, blackhat;
};
// The initialisers are positional and the four compositions share one signature, so swapping two
// of them would still compile and run the wrong mode.
const SimdModes kSseModes = {&kSse, zrkprepro_grey_open_sse, zrkprepro_grey_close_sse,
                             zrkprepro_grey_tophat_sse, zrkprepro_grey_blackhat_sse};
const SimdModes kAvx2Modes = {&kAvx2, zrkprepro_grey_open_avx2, zrkprepro_grey_close_avx2,
                              zrkprepro_grey_tophat_avx2, zrkprepro_grey_blackhat_avx2};

void scalar_modes(int32_t mode, const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp,
                  ZRK_SIZE size, const ZRKPREPRO_STREL_DESC* d, uint8_t* area) {
  // The short routines apply only to a 3 x 3 element of shape 0. Another shape of the same size
  // needs the general routine, which follows the element's own bytes.
  const bool rect3 = d->kernel_w == 3 && d->kernel_h == 3 && d->shape == 0;
  switch (mode) {
    case 1:
      if (rect3)
        zrkprepro_dilate_rect3_c(src, sp, dst, dp, size, d->iterations, area);
      else
        zrkprepro_grey_dilate(src, sp, dst, dp, size, d, area);
      break;
    case 2:
      if (rect3)
        zrkprepro_erode_rect3_c(src, sp, dst, dp, size, d->iterations, area);
      else
        zrkprepro_grey_erode(src, sp, dst, dp, size, d, area);
      break;
    case 3:
      // The 3 x 3 opening takes no iteration count, unlike the dilation and erosion above.
      if (rect3)
        zrkprepro_grey_open3(src, sp, dst, dp, size, area);
      else
        zrkprepro_grey_open(src, sp, dst, dp, size, d, area);
      break;
    case 4:
      if (rect3)
        zrkprepro_grey_close3(src, sp, dst, dp, size, area);
      else
        zrkprepro_grey_close(src, sp, dst, dp, size, d, area);
      break;
    // Top-hat and black-hat have no 3 x 3 shortcut and use the general routines for every element.
    case 5: zrkprepro_grey_tophat(src, sp, dst, dp, size, d, area); break;
    default: zrkprepro_grey_blackhat(src, sp, dst, dp, size, d, area); break;  // 6, checked
  }
}

void simd_modes(const SimdModes& m, const ZRKPREPRO_MORPH_PARAM* p, const uint8_t* src,
                int32_t sp, uint8_t* dst, int32_t dp, ZRK_SIZE size,
                const ZRKPREPRO_STREL_DESC* d, uint8_t* area) {
  // Dilation and erosion receive the descriptor with its iteration count intact. The other four
  // modes go through compose_on, which resets the count to 1.
  switch (p->mode) {
    case 1: dilate_on(*m.road, p->pool, src, sp, dst, dp, size, d, area, p->threads); break;
    case 2: erode_on(*m.road, p->pool, src, sp, dst, dp, size, d, area, p->threads); break;
    case 3: m.open(p->pool, src, sp, dst, dp, size, d, area, p->threads); break;
    case 4: m.close(p->pool, src, sp, dst, dp, size, d, area, p->threads); break;
    case 5: m.tophat(p->pool, src, sp, dst, dp, size, d, area, p->threads); break;
    default: m.blackhat(p->pool, src, sp, dst, dp, size, d, area, p->threads); break;
  }
}

// simd: the road's compositions, or null for the scalar road.
int32_t grey_entry(const SimdModes* simd, const uint8_t* src, int32_t sp, uint8_t* dst,
                   int32_t dp, ZRK_SIZE size, const ZRKPREPRO_MORPH_PARAM* p, void* scratch) {
  // Runs before anything is written to the scratch. It also limits the mode to 1 to 6, which the
  // default branches of both mode switches rely on.
  int32_t s = morph::check_entry(src, sp, dst, dp, size, p, scratch);
  if (s != ZRK_OK) return s;
  const ZRK_SIZE k = {p->kernel_w, p->kernel_h};
  ZRKPREPRO_MORPH_LAYOUT lay;
  // The layout must be that of the road about to run. The SIMD area is larger, so a scalar layout
  // would put the stage inside memory the drivers use.
  s = simd ? zrkprepro_grey_morph_layout_simd(scratch, size, k, &lay)
           : zrkprepro_grey_morph_layout(scratch, size, k, &lay);
  if (s != ZRK_OK) return s;
  ZRK_POINT anchor;
  // Writes the element at the start of the scratch and returns its anchor. The descriptor takes
  // that anchor, while the anchor fields in `p` have only been range checked.
  zrkprepro_make_strel(lay.element, p->shape, k, &anchor);
  // Iterations 0 runs one pass on every road, as the general routine does.
  const ZRKPREPRO_STREL_DESC d = {lay.element, p->kernel_w, p->kernel_h,
                                  anchor.x,    anchor.y,    p->shape,
                                  p->iterations < 1 ? 1 : p->iterations};
  // Only the SIMD branch is given the pool and thread count, through `p`. The mode functions
  // return nothing, so the status reflects the checks and the layout.
  if (simd)
    simd_modes(*simd, p, src, sp, dst, dp, size, &d, lay.area);
  else
    scalar_modes(p->mode, src, sp, dst, dp, size, &d, lay.area);
  return ZRK_OK;
}

// ---- operation body ----------------------------------------------------------------------

ZRKPREPRO_MORPH_PARAM make_param(const ZRKPREPRO_MORPH_BLOCK& b, const ZRKPREPRO_HANDLE* h,
                                 bool centred_anchor) {
  ZRKPREPRO_MORPH_PARAM p;
  // Centre of the element, truncated toward zero (64-bit: any field value).
  p.anchor_x = centred_anchor ? (int32_t)(((int64_t)b.kernel_w - 1) / 2) : b.anchor_x;
  p.anchor_y = centred_anchor ? (int32_t)(((int64_t)b.kernel_h - 1) / 2) : b.anchor_y;
  p.kernel_w = b.kernel_w;
  p.kernel_h = b.kernel_h;
  p.shape = b.shape;
  p.iterations = b.iterations;
  p.mode = b.mode;
  p.threads = (int32_t)h->threads;
  p.pool = h->pool;
  return p;
}

// Prefers AVX2, then SSE, then the scalar entry. The `simd` flag has to agree with the entry
// chosen, because that entry lays out the scratch again by its own road.
int32_t pick_grey(ZRK_SIZE roi, ZRK_SIZE kernel, morph::Choice* c) {
  const CpuLevels cpu = cpu_levels();
  const int32_t avx = cpu.avx, sse = cpu.sse;
  const bool simd = avx == 2 || sse == 6;
  c->entry = avx == 2 ? zrkprepro_grey_morph_avx2
                      : sse == 6 ? zrkprepro_grey_morph_sse : zrkprepro_grey_morph_scalar;
  uint64_t element, area;
  grey_plan(roi, kernel, simd, &element, &area);
  // Equals the offset of `stage` in grey_layout for the same arguments. A smaller value would let
  // the entry overwrite the staged source with its element or working planes.
  c->stage = add(element, area);
  return c->stage > (uint64_t)INT64_MAX ? (int32_t)ZRKPREPRO_ERR_MEM_PLAN : (int32_t)ZRK_OK;
}

}  // namespace

// ---- shared with binary morphology ------------------------------------------------------------

namespace morph {

// A failed size query becomes UINT64_MAX, so the plan is refused by the later limit checks instead
// of coming out too small.
uint64_t table_bytes(ZRK_SIZE kernel) {
  uint32_t n = 0;
  return zrkprepro_strel_table_size(kernel, &n) == ZRK_OK ? n : UINT64_MAX;
}

// Uses the same failure value as table_bytes, for the offset list.
uint64_t list_bytes(ZRK_SIZE kernel) {
  uint32_t n = 0;
  return zrkprepro_offset_list_size(kernel, &n) == ZRK_OK ? n : UINT64_MAX;
}

// The order decides which error is reported: an empty plane with a null `bytes` gives the plane
// size error.
int32_t check_size_args(ZRK_SIZE size, ZRK_SIZE kernel, const uint64_t* bytes) {
  if (size.width < 1 || size.height < 1) return ZRK_ERR_PLANE_SIZE;
  if (kernel.width < 1 || kernel.height < 1) return ZRK_ERR_PARAM;
  if (bytes == nullptr) return ZRK_ERR_NULL;
  return ZRK_OK;
}

// Does not test `bytes` itself, so check_size_args must have run first. On failure the caller's
// value stays as it was.
int32_t finish_size(uint64_t need, uint64_t* bytes) {
  if (need > (uint64_t)INT64_MAX) return ZRKPREPRO_ERR_MEM_PLAN;
  *bytes = need;
  return ZRK_OK;
}

// Repeats checks that run_operation has made, because the entries can also be called directly.
// Pixels are one byte, so a pitch is compared with the width as it stands.
int32_t check_entry(const uint8_t* src, int32_t sp, const uint8_t* dst, int32_t dp, ZRK_SIZE size,
                    const ZRKPREPRO_MORPH_PARAM* p, const void* scratch) {
  if (!src || !dst || !p || !scratch) return ZRK_ERR_NULL;
  if (size.width < 1 || size.height < 1) return ZRK_ERR_PLANE_SIZE;
  if (sp < size.width || dp < size.width) return ZRK_ERR_PLANE_PITCH;
  return zrkprepro_check_morph_param(p, size);
}

// Common body of the operations: validate the records, build the parameters from the handle, pick
// a road, stage an overlapping source, run the entry, then finish the pixels outside the ROI and
// under the mask. `block` selects which parameter block of the handle is used, and `pick` supplies
// the entry with its stage offset.
int32_t run_operation(const void* in, uint64_t in_size, uint64_t in_expected, void* out,
                      uint64_t out_size, ZRKPREPRO_HANDLE* h,
                      ZRKPREPRO_MORPH_BLOCK ZRKPREPRO_PARAMS::*block, bool centred_anchor,
                      PickFn pick) {
  if (h == nullptr || in == nullptr || out == nullptr) return ZRK_ERR_NULL;
  OpViews v;
  int32_t s = check_op(h, in, in_size, in_expected, out, out_size, sizeof(ZRKPREPRO_OP_OUT), true,
                       &v);
  if (s != ZRK_OK) return s;
  const ZRKPREPRO_MORPH_PARAM p = make_param(h->params.*block, h, centred_anchor);
  if (h->scratch == nullptr) return ZRK_ERR_NULL;
  // The kernel is measured against the ROI, not the whole image, so a 5 x 5 kernel on a ROI 4
  // pixels wide is a parameter error.
  if ((s = zrkprepro_check_morph_param(&p, v.size)) != ZRK_OK) return s;
  // The scratch is planned for elements up to the limit only.
  if (p.kernel_w > kMorphKernelLimit || p.kernel_h > kMorphKernelLimit) return ZRK_ERR_PARAM;
  Choice c;
  if ((s = pick(v.size, {p.kernel_w, p.kernel_h}, &c)) != ZRK_OK) return s;

  // An in-place call reads a copy of the source ROI staged behind the
  // entry's areas.
  const uint8_t* src = v.src_roi;
  int32_t sp = v.src_pitch;
  // Tests the two areas for overlap and not just for equal pointers, since a shifted destination
  // would also overwrite source pixels that are still to be read.
  if (views_overlap(v.src_roi, v.src_pitch, v.dst_roi, v.dst_pitch, v.size)) {
    uint8_t* stage = static_cast<uint8_t*>(h->scratch) + c.stage;
    // The copy is packed to the ROI width, which is why `sp` changes along with `src`.
    zrkutil_copy_u8(v.src_roi, v.src_pitch, stage, v.size.width, v.size);
    src = stage;
    sp = v.size.width;
  }
  // A failed entry returns here, before the outside pixels are copied or the mask is applied.
  if ((s = c.entry(src, sp, v.dst_roi, v.dst_pitch, v.size, &p, h->scratch)) != ZRK_OK) return s;
  // With the same base and pitch the pixels outside the ROI are already in place. Otherwise they
  // are copied, so that the destination holds a full image.
  const bool same_plane = v.src->plane[0] == v.dst->plane[0] && v.src_pitch == v.dst_pitch;
  if (!same_plane)
    zrkprepro_copy_outside_roi(v.src->plane[0], v.src_pitch, v.dst->plane[0], v.dst_pitch, v.image, v.roi);
  // Passes `src` and not v.src_roi: after an in-place call the original ROI holds results, and
  // only the staged copy still has the source pixels.
  if (v.mask)
    zrkutil_merge_masked_u8(v.dst_roi, v.dst_pitch, src, sp, v.mask_roi, v.mask_pitch, v.size);
  return ZRK_OK;
}

}  // namespace morph

// ---- record check, sizes, layouts ----------------------------------------------------------

int32_t zrkprepro_check_morph_param(const ZRKPREPRO_MORPH_PARAM* p, ZRK_SIZE roi) {
  if (p == nullptr) return ZRK_ERR_NULL;
  // The subtraction wraps for 0 and below, so one comparison covers both ends: mode 1 becomes 0,
  // mode 6 becomes 5, and mode 0 becomes 4294967295 and is refused.
  if ((uint32_t)p->mode - 1u > 5u) return ZRK_ERR_PARAM;
  if (p->kernel_h > roi.height || p->kernel_h < 1) return ZRK_ERR_PARAM;
  if (p->kernel_w > roi.width || p->kernel_w < 1) return ZRK_ERR_PARAM;
  // The casts turn negative values into large ones. Iterations from 0 to 10 pass, and grey_entry
  // later raises 0 to 1.
  if ((uint32_t)p->iterations > 10 || (uint32_t)p->shape > 2) return ZRK_ERR_PARAM;
  // This also bounds centred kernels: a side of 102 gives anchor 50 and passes, while 103 gives 51
  // and is refused.
  if ((uint32_t)p->anchor_x > 50 || (uint32_t)p->anchor_y > 50) return ZRK_ERR_PARAM;
  return ZRK_OK;
}

// The whole scratch of a scalar entry: element, working area and stage. The scratch_size queries
// below cover only a routine's working area.
int32_t zrkprepro_grey_morph_mem_size(ZRK_SIZE image, ZRK_SIZE kernel, uint64_t* bytes) {
  return grey_mem_size(image, kernel, bytes, false);
}

int32_t zrkprepro_grey_morph_mem_size_simd(ZRK_SIZE image, ZRK_SIZE kernel, uint64_t* bytes) {
  return grey_mem_size(image, kernel, bytes, true);
}

int32_t zrkprepro_grey_morph_scratch_size(ZRK_SIZE size, ZRK_SIZE kernel, uint64_t* bytes) {
  return sized(size, kernel, bytes, general_area);
}

// compose_on uses this value as an offset, so it must cover everything a driver writes.
int32_t zrkprepro_grey_morph_scratch_size_simd(ZRK_SIZE size, ZRK_SIZE kernel, uint64_t* bytes) {
  return sized(size, kernel, bytes, driver_area);
}

int32_t zrkprepro_grey_open_mem_size(ZRK_SIZE size, ZRK_SIZE kernel, uint64_t* bytes) {
  return sized(size, kernel, bytes, composition_area);
}

int32_t zrkprepro_grey_open_mem_size_simd(ZRK_SIZE size, ZRK_SIZE kernel, uint64_t* bytes) {
  return sized(size, kernel, bytes, composition_area_simd);
}

// Top-hat and black-hat subtract in the destination: the opening's area.
int32_t zrkprepro_grey_tophat_mem_size(ZRK_SIZE size, ZRK_SIZE kernel, uint64_t* bytes) {
  return sized(size, kernel, bytes, composition_area);
}

int32_t zrkprepro_grey_tophat_mem_size_simd(ZRK_SIZE size, ZRK_SIZE kernel, uint64_t* bytes) {
  return sized(size, kernel, bytes, composition_area_simd);
}

int32_t zrkprepro_grey_morph_layout(void* scratch, ZRK_SIZE size, ZRK_SIZE kernel,
                                    ZRKPREPRO_MORPH_LAYOUT* out) {
  return grey_layout(scratch, size, kernel, false, out);
}

// Pair it with zrkprepro_grey_morph_mem_size_simd. The scalar total is too small for the offsets
// it hands out.
int32_t zrkprepro_grey_morph_layout_simd(void* scratch, ZRK_SIZE size, ZRK_SIZE kernel,
                                         ZRKPREPRO_MORPH_LAYOUT* out) {
  return grey_layout(scratch, size, kernel, true, out);
}

// ---- entries and SIMD compositions --------------------------------------------------------

int32_t zrkprepro_grey_morph_scalar(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp,
                                    ZRK_SIZE size, const ZRKPREPRO_MORPH_PARAM* p, void* scratch) {
  // A null mode table selects the scalar road, which ignores the pool and thread count in `p`.
  return grey_entry(nullptr, src, sp, dst, dp, size, p, scratch);
}

int32_t zrkprepro_grey_morph_sse(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp,
                                 ZRK_SIZE size, const ZRKPREPRO_MORPH_PARAM* p, void* scratch) {
  // Does not test the processor. pick_grey chooses this entry only after reading the CPU levels,
  // and a direct caller must do the same.
  return grey_entry(&kSseModes, src, sp, dst, dp, size, p, scratch);
}

int32_t zrkprepro_grey_morph_avx2(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp,
                                  ZRK_SIZE size, const ZRKPREPRO_MORPH_PARAM* p, void* scratch) {
  return grey_entry(&kAvx2Modes, src, sp, dst, dp, size, p, scratch);
}

// Defines one composition function. `subtract` is pasted into the body, so it can name the
// function's parameters, and it runs only when compose_on succeeded. Its commas are inside
// parentheses and so do not split the macro's arguments.
#define ZRK_GREY_COMPOSITION_DEF(name, road, opening, subtract)                                  \
  void name(ZRKTHREAD_HANDLE pool, const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp,     \
            ZRK_SIZE size, const ZRKPREPRO_STREL_DESC* d, void* scratch, int32_t threads) {      \
    if (compose_on(road, opening, pool, src, sp, dst, dp, size, d, scratch, threads)) subtract;  \
  }
// Open and close pass an empty statement. The top-hat lists the source first and the black-hat the
// destination first, because an opening lies at or below its source and a closing at or above it:
// source 200 over opening 150 leaves 50.
ZRK_GREY_COMPOSITION_DEF(zrkprepro_grey_open_sse, kSse, true, (void)0)
ZRK_GREY_COMPOSITION_DEF(zrkprepro_grey_close_sse, kSse, false, (void)0)
ZRK_GREY_COMPOSITION_DEF(zrkprepro_grey_tophat_sse, kSse, true,
                         zrkprepro_sub_sat_into_b(src, sp, dst, dp, size))
ZRK_GREY_COMPOSITION_DEF(zrkprepro_grey_blackhat_sse, kSse, false,
                         zrkprepro_sub_sat_into_a(dst, dp, src, sp, size))
ZRK_GREY_COMPOSITION_DEF(zrkprepro_grey_open_avx2, kAvx2, true, (void)0)
ZRK_GREY_COMPOSITION_DEF(zrkprepro_grey_close_avx2, kAvx2, false, (void)0)
ZRK_GREY_COMPOSITION_DEF(zrkprepro_grey_tophat_avx2, kAvx2, true,
                         zrkprepro_sub_sat_into_b(src, sp, dst, dp, size))
ZRK_GREY_COMPOSITION_DEF(zrkprepro_grey_blackhat_avx2, kAvx2, false,
                         zrkprepro_sub_sat_into_a(dst, dp, src, sp, size))
#undef ZRK_GREY_COMPOSITION_DEF

// ---- operations ----------------------------------------------------------------------------

int32_t zrkprepro_grey_morph(const void* in, uint64_t in_size, void* out, uint64_t out_size,
                             ZRKPREPRO_HANDLE* h) {
  // Passing true centres the anchor, so the anchor fields of the parameter block are not used.
  return morph::run_operation(in, in_size, sizeof(ZRKPREPRO_OP_IN), out, out_size, h,
                              &ZRKPREPRO_PARAMS::grey_morph, true, pick_grey);
}

int32_t zrkprepro_grey_morph_masked(const void* in, uint64_t in_size, void* out,
                                    uint64_t out_size, ZRKPREPRO_HANDLE* h) {
  // Differs from the plain operation only in the expected input record size. The mask then reaches
  // run_operation through the views that check_op fills.
  return morph::run_operation(in, in_size, sizeof(ZRKPREPRO_OP_IN_MASKED), out, out_size, h,
                              &ZRKPREPRO_PARAMS::grey_morph, true, pick_grey);
}

}  // namespace zrkprepro
