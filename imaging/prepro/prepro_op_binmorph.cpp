// Binary morphology operations (6 and 14): the ROI core with its mode
// switch, the mode routines and the scratch size.
#include <emmintrin.h>
#include <string.h>

#include <algorithm>

#include "imaging/prepro/prepro_cpu.h"
#include "imaging/prepro/prepro_morph_binrows.h"
#include "imaging/prepro/prepro_morph_bits.h"
#include "imaging/prepro/prepro_op_morph.h"
#include "support/plane/zrk_plane.h"

namespace zrkprepro {

namespace {

using morph::add;
using morph::mul;

inline int32_t clampi(int64_t v, int32_t lo, int32_t hi) {
  return v < lo ? lo : v > hi ? hi : (int32_t)v;
}

// d(q) |= 1 where s(q - o) is set for some offset o (clamped into the ROI).
void dilate_pass(const uint8_t* s, int32_t sp, uint8_t* d, int32_t dp, ZRK_SIZE size,
                 const ZRKPREPRO_OFFSET_LIST* l) {
  const int32_t w = size.width, h = size.height;
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* o = d + (ptrdiff_t)y * dp;
    for (uint32_t i = 0; i < l->count; ++i) {
      const int64_t dx = -(int64_t)l->offsets[2 * i], dy = -(int64_t)l->offsets[2 * i + 1];
      const uint8_t* r = s + (ptrdiff_t)clampi(y + dy, 0, h - 1) * sp;
      for (int32_t x = 0; x < w; ++x)
        if (r[clampi(x + dx, 0, w - 1)]) o[x] = 1;
    }
  }
}

// d(q) = 1 when s(q + o) is set for every offset o, else 0.
void erode_pass(const uint8_t* s, int32_t sp, uint8_t* d, int32_t dp, ZRK_SIZE size,
                const ZRKPREPRO_OFFSET_LIST* l) {
  const int32_t w = size.width, h = size.height;
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* o = d + (ptrdiff_t)y * dp;
    memset(o, 1, (size_t)w);
    for (uint32_t i = 0; i < l->count; ++i) {
      const int64_t dx = l->offsets[2 * i], dy = l->offsets[2 * i + 1];
      const uint8_t* r = s + (ptrdiff_t)clampi(y + dy, 0, h - 1) * sp;
      for (int32_t x = 0; x < w; ++x)
        if (!r[clampi(x + dx, 0, w - 1)]) o[x] = 0;
    }
  }
}

// Working plane of a mode routine and its element's offset list behind it;
// the list's size is the element's, or UINT64_MAX when it cannot be built.
struct Work {
  uint8_t* T;
  const ZRKPREPRO_OFFSET_LIST* list;
  uint64_t bytes;  // plane and list
};

int32_t make_work(ZRK_SIZE size, const uint8_t* element, ZRK_SIZE kernel, ZRK_POINT anchor,
                  void* scratch, Work* w) {
  if (!element || !scratch) return ZRK_ERR_NULL;
  if (size.width < 1 || size.height < 1) return ZRK_ERR_PLANE_SIZE;
  w->T = static_cast<uint8_t*>(scratch);
  w->bytes = add(morph::plane_bytes(size), morph::list_bytes(kernel));
  ZRKPREPRO_OFFSET_LIST* list = nullptr;
  uint8_t* block = w->T + morph::plane_bytes(size);
  const int32_t s = zrkprepro_offset_list_nonzero(element, kernel, anchor, block, &list);
  if (s != ZRK_OK) return s;
  if (list == nullptr) return ZRK_ERR_PARAM;
  w->list = list;
  return ZRK_OK;
}

// An iteration count of 0 makes one pass; further passes run from a copy of
// the destination and only add set pixels.
void dilate_with(const Work& wk, const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp,
                 ZRK_SIZE size, int32_t iterations) {
  zrkutil_set_u8(0, dst, dp, size);
  dilate_pass(src, sp, dst, dp, size, wk.list);
  for (int32_t i = 1; i < iterations; ++i) {
    zrkutil_copy_u8(dst, dp, wk.T, size.width, size);
    dilate_pass(wk.T, size.width, dst, dp, size, wk.list);
  }
}

void erode_with(const Work& wk, const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp,
                ZRK_SIZE size, int32_t iterations) {
  erode_pass(src, sp, dst, dp, size, wk.list);
  for (int32_t i = 1; i < iterations; ++i) {
    zrkutil_copy_u8(dst, dp, wk.T, size.width, size);
    erode_pass(wk.T, size.width, dst, dp, size, wk.list);
  }
}

// The record of the core call running on this thread: its pool serves the
// mode routines' row bands (their own arguments carry none).
thread_local const ZRKPREPRO_MORPH_PARAM* t_call = nullptr;
struct CallScope {
  explicit CallScope(const ZRKPREPRO_MORPH_PARAM* p) { t_call = p; }
  ~CallScope() { t_call = nullptr; }
};

// The fast roads of a dilation or erosion: bit planes first for the squares
// and crosses where one pass on one thread costs less there, the grey row
// bodies for the squares and crosses they have, else bit planes when the
// element splits into rectangles and the plane fits `area` bytes of scratch.
// False when none ran.
bool fast_mode(bool erode, const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp,
               ZRK_SIZE size, const uint8_t* element, ZRK_SIZE kernel, ZRK_POINT anchor,
               void* scratch, uint64_t area, int32_t iterations, bool source_0_1 = false) {
  if (!scratch || size.width < 1 || size.height < 1) return false;
  const ZRKPREPRO_MORPH_PARAM* p = t_call;
  if (iterations <= 1 && (!p || !p->pool || p->threads < 2) &&
      morph::bit_planes_first(element, kernel, anchor) &&
      morph::binary_bits_morph(erode, src, sp, dst, dp, size, element, kernel, anchor, 1, scratch,
                               area))
    return true;
  if (src != dst && area >= morph::plane_bytes(size) &&
      morph::binary_rows_morph(erode, src, sp, dst, dp, size, element, kernel, anchor,
                               iterations, static_cast<uint8_t*>(scratch), p ? p->pool : nullptr,
                               p ? p->threads : 1, source_0_1))
    return true;
  return morph::binary_bits_morph(erode, src, sp, dst, dp, size, element, kernel, anchor,
                                  iterations, scratch, area);
}

// Dilation or erosion of `iterations` passes: a fast road, else the general
// passes.
int32_t run_mode(bool erode, const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp,
                 ZRK_SIZE size, const uint8_t* element, ZRK_SIZE kernel, ZRK_POINT anchor,
                 void* scratch, int32_t iterations) {
  if (!src || !dst) return ZRK_ERR_NULL;
  const uint64_t area = size.width < 1 || size.height < 1
                            ? 0
                            : add(morph::plane_bytes(size), morph::list_bytes(kernel));
  if (area != UINT64_MAX && fast_mode(erode, src, sp, dst, dp, size, element, kernel, anchor,
                                      scratch, area, iterations))
    return ZRK_OK;
  Work wk;
  const int32_t s = make_work(size, element, kernel, anchor, scratch, &wk);
  if (s != ZRK_OK) return s;
  if (erode)
    erode_with(wk, src, sp, dst, dp, size, iterations);
  else
    dilate_with(wk, src, sp, dst, dp, size, iterations);
  return ZRK_OK;
}

// Opening (erosion first) or closing, one pass each, through the
// intermediate plane behind the working area.
int32_t compose(bool opening, const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp,
                ZRK_SIZE size, const uint8_t* element, ZRK_SIZE kernel, ZRK_POINT anchor,
                void* scratch) {
  if (!src || !dst) return ZRK_ERR_NULL;
  Work wk;
  int32_t s = make_work(size, element, kernel, anchor, scratch, &wk);
  if (s != ZRK_OK) return s;
  uint8_t* I = wk.T + wk.bytes;
  const int32_t w = size.width;
  s = run_mode(opening, src, sp, I, w, size, element, kernel, anchor, scratch, 1);
  if (s == ZRK_OK) s = run_mode(!opening, I, w, dst, dp, size, element, kernel, anchor, scratch, 1);
  return s;
}

// True when every pixel is 0 or 1; stops at the first row that is not.
bool only_0_1(const uint8_t* s, int32_t sp, ZRK_SIZE size) {
  if (cpu_levels().avx == 2) return !morph::band_above_1_avx2(s, sp, size.width, 0, size.height);
  const __m128i one = _mm_set1_epi8(1);
  for (int32_t y = 0; y < size.height; ++y) {
    const uint8_t* r = s + (ptrdiff_t)y * sp;
    __m128i top = _mm_setzero_si128();
    int32_t x = 0;
    for (; x + 16 <= size.width; x += 16)
      top = _mm_max_epu8(top, _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + x)));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(top, one), top)) != 0xffff) return false;
    for (; x < size.width; ++x)
      if (r[x] > 1) return false;
  }
  return true;
}

typedef void (*PassFn)(const uint8_t*, int32_t, uint8_t*, int32_t, ZRK_SIZE);

// The 3 x 3 square: a copy, then per iteration a row pass into the working
// plane and a column pass back.
void square3(PassFn rows, PassFn cols, const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp,
             ZRK_SIZE size, void* scratch, int32_t iterations) {
  if (!src || !dst || !scratch || size.width < 1 || size.height < 1) return;
  uint8_t* T = static_cast<uint8_t*>(scratch);
  zrkutil_copy_u8(src, sp, dst, dp, size);
  for (int32_t i = 0; i < iterations; ++i) {
    rows(dst, dp, T, size.width, size);
    cols(T, size.width, dst, dp, size);
  }
}

// Element buffer, working plane and offset list, the compositions' plane.
struct Plan {
  uint64_t element, work, total;
};
Plan binary_plan(ZRK_SIZE size, ZRK_SIZE kernel) {
  const ZRK_SIZE k = morph::at_least3(kernel);
  Plan p;
  p.element = morph::r128(mul((uint64_t)k.width, (uint64_t)k.height));
  p.work = add(morph::plane_bytes(size), morph::list_bytes(k));
  p.total = add(add(p.element, p.work), morph::plane_bytes(size));
  return p;
}

int32_t pick_binary(ZRK_SIZE roi, ZRK_SIZE kernel, morph::Choice* c) {
  c->entry = zrkprepro_binary_morph_roi;
  c->stage = binary_plan(roi, kernel).total;
  return c->stage > (uint64_t)INT64_MAX ? (int32_t)ZRKPREPRO_ERR_MEM_PLAN : (int32_t)ZRK_OK;
}

}  // namespace

int32_t zrkprepro_binary_morph_mem_size(ZRK_SIZE image, ZRK_SIZE kernel, uint64_t* bytes) {
  const int32_t s = morph::check_size_args(image, kernel, bytes);
  if (s != ZRK_OK) return s;
  // Behind the modes' areas: the staging plane of an in-place call.
  return morph::finish_size(add(binary_plan(image, kernel).total, morph::plane_bytes(image)),
                            bytes);
}

// ---- mode routines -------------------------------------------------------------------------

int32_t zrkprepro_binary_dilate(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp,
                                ZRK_SIZE size, const uint8_t* element, ZRK_SIZE kernel,
                                ZRK_POINT anchor, void* scratch, int32_t iterations) {
  return run_mode(false, src, sp, dst, dp, size, element, kernel, anchor, scratch, iterations);
}

int32_t zrkprepro_binary_erode(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp,
                               ZRK_SIZE size, const uint8_t* element, ZRK_SIZE kernel,
                               ZRK_POINT anchor, void* scratch, int32_t iterations) {
  return run_mode(true, src, sp, dst, dp, size, element, kernel, anchor, scratch, iterations);
}

void zrkprepro_binary_dilate3x3(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp,
                                ZRK_SIZE size, void* scratch, int32_t iterations) {
  // With passes, the square's marks give the general dilation's 0/1 set.
  static const uint8_t kSquare[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
  if (iterations > 0 && src && dst && size.width > 0 && size.height > 0 &&
      fast_mode(false, src, sp, dst, dp, size, kSquare, {3, 3}, {1, 1}, scratch,
                morph::plane_bytes(size), iterations))
    return;
  square3(zrkprepro_binmorph_mark, zrkprepro_binmorph_mark2, src, sp, dst, dp, size, scratch,
          iterations);
}

void zrkprepro_binary_erode3x3(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp,
                               ZRK_SIZE size, void* scratch, int32_t iterations) {
  // On a 0/1 source the gates' products are the set erosion: one pass checks
  // band by band, several check the whole source first.
  static const uint8_t kSquare[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
  const ZRKPREPRO_MORPH_PARAM* p = t_call;
  if (iterations == 1 && morph::binary_erode3_gates(src, sp, dst, dp, size, p ? p->pool : nullptr,
                                                    p ? p->threads : 1))
    return;
  if (iterations > 1 && src && dst && size.width > 0 && size.height > 0 &&
      only_0_1(src, sp, size) &&
      fast_mode(true, src, sp, dst, dp, size, kSquare, {3, 3}, {1, 1}, scratch,
                morph::plane_bytes(size), iterations, true))
    return;
  square3(zrkprepro_binmorph_gate, zrkprepro_binmorph_gate2, src, sp, dst, dp, size, scratch,
          iterations);
}

int32_t zrkprepro_binary_open(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp,
                              ZRK_SIZE size, const uint8_t* element, ZRK_SIZE kernel,
                              ZRK_POINT anchor, void* scratch) {
  return compose(true, src, sp, dst, dp, size, element, kernel, anchor, scratch);
}

int32_t zrkprepro_binary_close(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp,
                               ZRK_SIZE size, const uint8_t* element, ZRK_SIZE kernel,
                               ZRK_POINT anchor, void* scratch) {
  return compose(false, src, sp, dst, dp, size, element, kernel, anchor, scratch);
}

int32_t zrkprepro_binary_tophat(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp,
                                ZRK_SIZE size, const uint8_t* element, ZRK_SIZE kernel,
                                ZRK_POINT anchor, void* scratch) {
  const int32_t s = compose(true, src, sp, dst, dp, size, element, kernel, anchor, scratch);
  if (s == ZRK_OK) zrkprepro_binmorph_diff_into_b(src, sp, dst, dp, size);
  return s;
}

int32_t zrkprepro_binary_blackhat(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp,
                                  ZRK_SIZE size, const uint8_t* element, ZRK_SIZE kernel,
                                  ZRK_POINT anchor, void* scratch) {
  const int32_t s = compose(false, src, sp, dst, dp, size, element, kernel, anchor, scratch);
  if (s == ZRK_OK) zrkprepro_binmorph_diff_into_a(dst, dp, src, sp, size);
  return s;
}

// ---- core and operations ------------------------------------------------------------------

int32_t zrkprepro_binary_morph_roi(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp,
                                   ZRK_SIZE size, const ZRKPREPRO_MORPH_PARAM* p, void* scratch) {
  const int32_t s = morph::check_entry(src, sp, dst, dp, size, p, scratch);
  if (s != ZRK_OK) return s;
  const ZRK_SIZE k = {p->kernel_w, p->kernel_h};
  const Plan plan = binary_plan(size, k);
  uint8_t* element = static_cast<uint8_t*>(scratch);
  ZRK_POINT anchor;
  zrkprepro_make_strel(element, p->shape, k, &anchor);
  uint8_t* work = element + plan.element;
  const CallScope scope(p);
  const bool sq3 = p->kernel_w == 3 && p->kernel_h == 3 && p->shape == 0;
  switch (p->mode) {
    case 1:
      if (!sq3)
        return zrkprepro_binary_dilate(src, sp, dst, dp, size, element, k, anchor, work,
                                       p->iterations);
      zrkprepro_binary_dilate3x3(src, sp, dst, dp, size, work, p->iterations);
      return ZRK_OK;
    case 2:
      if (!sq3)
        return zrkprepro_binary_erode(src, sp, dst, dp, size, element, k, anchor, work,
                                      p->iterations);
      zrkprepro_binary_erode3x3(src, sp, dst, dp, size, work, p->iterations);
      return ZRK_OK;
    case 3: return zrkprepro_binary_open(src, sp, dst, dp, size, element, k, anchor, work);
    case 4: return zrkprepro_binary_close(src, sp, dst, dp, size, element, k, anchor, work);
    case 5: return zrkprepro_binary_tophat(src, sp, dst, dp, size, element, k, anchor, work);
    default:  // 6, checked above
      return zrkprepro_binary_blackhat(src, sp, dst, dp, size, element, k, anchor, work);
  }
}

int32_t zrkprepro_binary_morph(const void* in, uint64_t in_size, void* out, uint64_t out_size,
                               ZRKPREPRO_HANDLE* h) {
  return morph::run_operation(in, in_size, sizeof(ZRKPREPRO_OP_IN), out, out_size, h,
                              &ZRKPREPRO_PARAMS::binary_morph, false, pick_binary);
}

int32_t zrkprepro_binary_morph_masked(const void* in, uint64_t in_size, void* out,
                                      uint64_t out_size, ZRKPREPRO_HANDLE* h) {
  return morph::run_operation(in, in_size, sizeof(ZRKPREPRO_OP_IN_MASKED), out, out_size, h,
                              &ZRKPREPRO_PARAMS::binary_morph, false, pick_binary);
}

}  // namespace zrkprepro
