// Grey and binary morphology operations: the wrappers, the parameter check,
// the scratch sizes, the per-road entries with their mode switch and
// compositions, and the SIMD-road drivers.
#include "imaging/prepro/prepro_op_morph.h"

#include <string.h>

#include <algorithm>

#include "imaging/leaf/zrkprepro_leaf_point.h"
#include "imaging/prepro/prepro_internal.h"
#include "support/cpu/zrk_cpu.h"
#include "support/image/zrk_image.h"
#include "support/plane/zrk_plane.h"

namespace zrkprepro {

namespace {

inline uint64_t r128(uint64_t v) { return (v + 127) & ~(uint64_t)127; }

// Overflow-checked pieces of the scratch sizes; UINT64_MAX marks an overflow.
inline uint64_t add(uint64_t a, uint64_t b) {
  uint64_t r;
  return __builtin_add_overflow(a, b, &r) ? UINT64_MAX : r;
}
inline uint64_t mul(uint64_t a, uint64_t b) {
  uint64_t r;
  return __builtin_mul_overflow(a, b, &r) ? UINT64_MAX : r;
}
inline uint64_t r128s(uint64_t v) { return v > UINT64_MAX - 127 ? UINT64_MAX : r128(v); }

struct Sizes {
  uint64_t E;  // element buffer
  uint64_t R;  // one ROI plane
  uint64_t Q;  // element table (grey) or offset list (binary)
};

// Element sides are taken as at least 3.
Sizes sizes_of(ZRK_SIZE roi, ZRK_SIZE kernel, bool table) {
  const uint64_t kw = (uint64_t)std::max(kernel.width, 3), kh = (uint64_t)std::max(kernel.height, 3);
  const uint64_t n = mul(kw, kh);
  Sizes s;
  s.E = r128s(n);
  s.R = r128s(mul((uint64_t)roi.width, (uint64_t)roi.height));
  s.Q = add(r128s(mul(8, n)), 128);
  if (table) s.Q = add(s.Q, r128s(mul(4, n)));
  return s;
}

// Bytes an entry uses from the scratch start (the staging plane of an
// in-place call follows them).
uint64_t grey_need(const Sizes& s, bool simd) {
  return add(add(s.E, mul(simd ? 4 : 2, s.R)), s.Q);
}
uint64_t binary_need(const Sizes& s) { return add(add(s.E, mul(2, s.R)), s.Q); }

int32_t finish_size(uint64_t need, uint64_t* bytes) {
  if (need > (uint64_t)INT64_MAX) return ZRKPREPRO_ERR_MEM_PLAN;
  *bytes = need;
  return ZRK_OK;
}

int32_t check_size_args(ZRK_SIZE image, ZRK_SIZE kernel, const uint64_t* bytes) {
  if (image.width < 1 || image.height < 1) return ZRK_ERR_PLANE_SIZE;
  if (kernel.width < 1 || kernel.height < 1) return ZRK_ERR_PARAM;
  if (bytes == nullptr) return ZRK_ERR_NULL;
  return ZRK_OK;
}

int32_t grey_mem_size(ZRK_SIZE image, ZRK_SIZE kernel, uint64_t* bytes, bool simd) {
  const int32_t s = check_size_args(image, kernel, bytes);
  if (s != ZRK_OK) return s;
  const Sizes z = sizes_of(image, kernel, true);
  return finish_size(add(grey_need(z, simd), z.R), bytes);
}

int32_t check_entry(const uint8_t* src, int32_t sp, const uint8_t* dst, int32_t dp, ZRK_SIZE size,
                    const ZRKPREPRO_MORPH_PARAM* p, const void* scratch) {
  if (!src || !dst || !p || !scratch) return ZRK_ERR_NULL;
  if (size.width < 1 || size.height < 1) return ZRK_ERR_PLANE_SIZE;
  if (sp < size.width || dp < size.width) return ZRK_ERR_PLANE_PITCH;
  return zrkprepro_check_morph_param(p, size);
}

// ---- SIMD-road drivers ------------------------------------------------------------------

typedef void (*KernelFn)(const uint8_t*, int32_t, uint8_t*, int32_t, ZRK_SIZE);
typedef void (*RunFn)(ZRKTHREAD_HANDLE, const uint8_t*, int32_t, uint8_t*, int32_t, ZRK_SIZE,
                      int32_t);

struct Road {
  bool avx2;
  int32_t limit;  // ROIs narrower or lower than this take the general routine
};
constexpr Road kSse = {false, 17};
constexpr Road kAvx2 = {true, 33};

// The specialised kernel of an odd square side 3 to 13, or null.
void find_kernel(bool avx2, bool erode, bool cross, int32_t k, KernelFn* st, RunFn* run) {
  *st = nullptr;
  *run = nullptr;
  const bool is_dilate = !erode, is_erode = erode, is_cross = cross, is_rect = !cross;
  const bool lvl_sse = !avx2, lvl_avx2 = avx2;
  (void)is_dilate;
  (void)is_erode;
  (void)is_cross;
  (void)is_rect;
  (void)lvl_sse;
  (void)lvl_avx2;
#define ZRK_MORPH_MEMBER(op, drv, lvl, shape, kk)          \
  if (is_##op && is_##shape && lvl_##lvl && k == kk) {     \
    *st = zrkprepro_##op##_##shape##kk##_##lvl;            \
    *run = zrkprepro_##op##_##shape##kk##_##lvl##_run;     \
    return;                                                \
  }
#include "imaging/morph/morph_kernels.def"
#undef ZRK_MORPH_MEMBER
}

struct Driver {
  Road road;
  bool erode;
  const ZRKPREPRO_STREL_DESC* d;
  ZRK_SIZE size;
  uint8_t* T;
  ZRKPREPRO_OFFSET_LIST* table_area;
  MorphRunArea run;  // pool and threads set only for multi-thread passes
};

struct ProfileJob {
  const uint8_t* src;
  int32_t sp;
  uint8_t* dst;
  int32_t dp;
  ZRK_SIZE size;
  const ZRKPREPRO_OFFSET_LIST* table;
  bool erode;
};

void profile_job(void* ctx, int32_t first, int32_t count, int32_t) {
  const ProfileJob* j = static_cast<const ProfileJob*>(ctx);
  if (j->erode)
    zrkprepro_grey_erode_pass(j->src, j->sp, j->dst, j->dp, j->size, j->table, first,
                              first + count);
  else
    zrkprepro_grey_dilate_pass(j->src, j->sp, j->dst, j->dp, j->size, j->table, first,
                               first + count);
}

void profile_pass(const Driver& dv, const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp) {
  const ZRKPREPRO_STREL_DESC* d = dv.d;
  const ZRK_SIZE k = {d->kernel_w, d->kernel_h};
  ZRK_POINT anchor;
  zrkprepro_make_strel(d->element, d->shape, k, &anchor);
  ZRKPREPRO_OFFSET_LIST* t = nullptr;
  if (zrkprepro_strel_table_nonzero(d->element, k, anchor, dv.table_area, &t) != ZRK_OK || !t)
    return;
  ProfileJob j = {src, sp, dst, dp, dv.size, t, dv.erode};
  const int32_t h = dv.size.height;
  if (dv.run.pool && dv.run.threads >= 2) {
    int32_t chunk = (h + dv.run.threads - 1) / dv.run.threads;
    if (ZRKTHREAD_ParallelFor(dv.run.pool, profile_job, &j, h, chunk) == ZRK_OK) return;
  }
  profile_job(&j, 0, h, 0);
}

void shape_pass(const Driver& dv, const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp) {
  const ZRKPREPRO_STREL_DESC* d = dv.d;
  const int32_t kw = d->kernel_w, kh = d->kernel_h;
  if (d->shape != 0 && d->shape != 2) {
    profile_pass(dv, src, sp, dst, dp);
    return;
  }
  const bool cross = d->shape == 2;
  if (kw == 1 && kh == 1) {
    zrkutil_copy_u8(src, sp, dst, dp, dv.size);
    return;
  }
  if (kw == kh && (kw & 1) && kw >= 3 && kw <= 13) {
    KernelFn st;
    RunFn run;
    find_kernel(dv.road.avx2, dv.erode, cross, kw, &st, &run);
    if (dv.run.pool && dv.run.threads >= 2)
      run(dv.run.pool, src, sp, dst, dp, dv.size, dv.run.threads);
    else
      st(src, sp, dst, dp, dv.size);
    return;
  }
  if (!cross) {
    zrkprepro_run_cols(dv.erode, false, src, sp, dst, dp, dv.size, kh, dv.run);
    zrkprepro_run_rows(dv.erode, dst, dp, dst, dp, dv.size, kw, dv.run);
  } else {
    zrkprepro_run_rows(dv.erode, src, sp, dst, dp, dv.size, kw, dv.run);
    zrkprepro_run_cols(dv.erode, true, src, sp, dst, dp, dv.size, kh, dv.run);
  }
}

void drive(const Road& road, bool erode, ZRKTHREAD_HANDLE pool, const uint8_t* src, int32_t sp,
           uint8_t* dst, int32_t dp, ZRK_SIZE size, const ZRKPREPRO_STREL_DESC* d,
           uint8_t* scratch, int32_t threads) {
  const int32_t w = size.width, h = size.height;
  if (w < road.limit || h < road.limit) {
    if (erode)
      zrkprepro_grey_erode(src, sp, dst, dp, size, d, scratch);
    else
      zrkprepro_grey_dilate(src, sp, dst, dp, size, d, scratch);
    return;
  }
  const uint64_t R = r128((uint64_t)w * (uint64_t)h);
  Driver dv;
  dv.road = road;
  dv.erode = erode;
  dv.d = d;
  dv.size = size;
  dv.T = scratch;
  dv.run.g = scratch + R;
  dv.run.h = scratch + 2 * R;
  dv.table_area = reinterpret_cast<ZRKPREPRO_OFFSET_LIST*>(scratch + 3 * R);
  // A negative thread count is single-threaded.
  const bool mt = pool != nullptr && threads >= 2 && (int64_t)threads + d->kernel_h <= h;
  dv.run.pool = mt ? pool : nullptr;
  dv.run.threads = mt ? threads : 1;
  const int32_t n = d->iterations;
  int32_t pairs;
  if (n & 1) {
    shape_pass(dv, src, sp, dst, dp);
    pairs = (n - 1) / 2;
  } else {
    zrkutil_copy_u8(src, sp, dst, dp, size);
    pairs = n / 2;
  }
  for (int32_t i = 0; i < pairs; ++i) {
    shape_pass(dv, dst, dp, dv.T, w);
    shape_pass(dv, dv.T, w, dst, dp);
  }
}

// ---- mode switch -----------------------------------------------------------------------

enum class Path { Scalar, Sse, Avx2 };

struct Entry {
  Path path;
  ZRKTHREAD_HANDLE pool;
  int32_t threads;
  uint64_t R, Q;
  uint8_t* area;  // behind the element buffer

  void dilate(const uint8_t* s, int32_t sp, uint8_t* o, int32_t op,
              const ZRKPREPRO_STREL_DESC* d, ZRK_SIZE size) const {
    run(false, s, sp, o, op, d, size);
  }
  void erode(const uint8_t* s, int32_t sp, uint8_t* o, int32_t op,
             const ZRKPREPRO_STREL_DESC* d, ZRK_SIZE size) const {
    run(true, s, sp, o, op, d, size);
  }
  void run(bool ero, const uint8_t* s, int32_t sp, uint8_t* o, int32_t op,
           const ZRKPREPRO_STREL_DESC* d, ZRK_SIZE size) const {
    if (path == Path::Scalar) {
      if (ero)
        zrkprepro_grey_erode(s, sp, o, op, size, d, area);
      else
        zrkprepro_grey_dilate(s, sp, o, op, size, d, area);
    } else {
      drive(path == Path::Avx2 ? kAvx2 : kSse, ero, pool, s, sp, o, op, size, d, area, threads);
    }
  }
  // Opening (erode first) or closing (dilate first), one pass of each.
  void compose(bool opening, const uint8_t* s, int32_t sp, uint8_t* o, int32_t op,
               const ZRKPREPRO_STREL_DESC* d, ZRK_SIZE size) const {
    ZRKPREPRO_STREL_DESC one = *d;
    one.iterations = 1;
    const uint64_t inner = (path == Path::Scalar ? R : 3 * R) + Q;
    uint8_t* I = area + inner;
    run(opening, s, sp, I, size.width, &one, size);
    run(!opening, I, size.width, o, op, &one, size);
  }
};

int32_t grey_entry(Path path, const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp,
                   ZRK_SIZE size, const ZRKPREPRO_MORPH_PARAM* p, void* scratch) {
  const int32_t s = check_entry(src, sp, dst, dp, size, p, scratch);
  if (s != ZRK_OK) return s;
  const ZRK_SIZE k = {p->kernel_w, p->kernel_h};
  const Sizes z = sizes_of(size, k, true);
  uint8_t* element = static_cast<uint8_t*>(scratch);
  ZRK_POINT anchor;
  zrkprepro_make_strel(element, p->shape, k, &anchor);
  // Iterations 0 runs one pass on every road, as the general routine does.
  const ZRKPREPRO_STREL_DESC d = {element,  p->kernel_w, p->kernel_h,
                                  anchor.x, anchor.y,    p->shape,
                                  p->iterations < 1 ? 1 : p->iterations};
  Entry e = {path, p->pool, p->threads, z.R, z.Q, element + z.E};
  const bool rect3 = path == Path::Scalar && p->kernel_w == 3 && p->kernel_h == 3 && p->shape == 0;
  switch (p->mode) {
    case 1:
      if (rect3)
        zrkprepro_dilate_rect3_c(src, sp, dst, dp, size, d.iterations, e.area);
      else
        e.dilate(src, sp, dst, dp, &d, size);
      break;
    case 2:
      if (rect3)
        zrkprepro_erode_rect3_c(src, sp, dst, dp, size, d.iterations, e.area);
      else
        e.erode(src, sp, dst, dp, &d, size);
      break;
    case 3:
    case 4:
      if (rect3) {
        // Intermediate plane first, the passes' row plane behind it.
        uint8_t* I = e.area;
        uint8_t* rows = e.area + z.R;
        if (p->mode == 3) {
          zrkprepro_erode_rect3_c(src, sp, I, size.width, size, 1, rows);
          zrkprepro_dilate_rect3_c(I, size.width, dst, dp, size, 1, rows);
        } else {
          zrkprepro_dilate_rect3_c(src, sp, I, size.width, size, 1, rows);
          zrkprepro_erode_rect3_c(I, size.width, dst, dp, size, 1, rows);
        }
      } else {
        e.compose(p->mode == 3, src, sp, dst, dp, &d, size);
      }
      break;
    case 5:
      e.compose(true, src, sp, dst, dp, &d, size);
      zrkprepro_sub_sat_into_b(src, sp, dst, dp, size);
      break;
    default:  // 6, checked above
      e.compose(false, src, sp, dst, dp, &d, size);
      zrkprepro_sub_sat_into_a(dst, dp, src, sp, size);
      break;
  }
  return ZRK_OK;
}

// ---- binary passes ----------------------------------------------------------------------

inline int32_t clampi(int64_t v, int32_t lo, int32_t hi) {
  return v < lo ? lo : v > hi ? hi : (int32_t)v;
}

// d(q) |= 1 where s(q - o) is set for some offset o (clamped into the ROI).
void bin_dilate_pass(const uint8_t* s, int32_t sp, uint8_t* d, int32_t dp, ZRK_SIZE size,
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
void bin_erode_pass(const uint8_t* s, int32_t sp, uint8_t* d, int32_t dp, ZRK_SIZE size,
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

struct Binary {
  ZRK_SIZE size;
  uint8_t* T;  // working plane, pitch w
  const ZRKPREPRO_OFFSET_LIST* list;

  // An iteration count of 0 makes one pass.
  void dilate(const uint8_t* s, int32_t sp, uint8_t* d, int32_t dp, int32_t iters) const {
    zrkutil_set_u8(0, d, dp, size);
    bin_dilate_pass(s, sp, d, dp, size, list);
    for (int32_t i = 1; i < iters; ++i) {
      zrkutil_copy_u8(d, dp, T, size.width, size);
      bin_dilate_pass(T, size.width, d, dp, size, list);
    }
  }
  void erode(const uint8_t* s, int32_t sp, uint8_t* d, int32_t dp, int32_t iters) const {
    bin_erode_pass(s, sp, d, dp, size, list);
    for (int32_t i = 1; i < iters; ++i) {
      zrkutil_copy_u8(d, dp, T, size.width, size);
      bin_erode_pass(T, size.width, d, dp, size, list);
    }
  }
};

// ---- operation wrappers ------------------------------------------------------------------

typedef int32_t (*EntryFn)(const uint8_t*, int32_t, uint8_t*, int32_t, ZRK_SIZE,
                           const ZRKPREPRO_MORPH_PARAM*, void*);

bool overlaps(const uint8_t* a, int32_t ap, const uint8_t* b, int32_t bp, ZRK_SIZE s) {
  const uint8_t* ae = a + (ptrdiff_t)(s.height - 1) * ap + s.width;
  const uint8_t* be = b + (ptrdiff_t)(s.height - 1) * bp + s.width;
  return a < be && b < ae;
}

ZRKPREPRO_MORPH_PARAM make_param(const ZRKPREPRO_MORPH_BLOCK& b, const ZRKPREPRO_HANDLE* h,
                                 bool computed_anchor) {
  ZRKPREPRO_MORPH_PARAM p;
  // Centre of the element, truncated toward zero (64-bit: any field value).
  p.anchor_x = computed_anchor ? (int32_t)(((int64_t)b.kernel_w - 1) / 2) : b.anchor_x;
  p.anchor_y = computed_anchor ? (int32_t)(((int64_t)b.kernel_h - 1) / 2) : b.anchor_y;
  p.kernel_w = b.kernel_w;
  p.kernel_h = b.kernel_h;
  p.shape = b.shape;
  p.iterations = b.iterations;
  p.mode = b.mode;
  p.threads = (int32_t)h->threads;
  p.pool = h->pool;
  return p;
}

int32_t run_op(bool binary, const void* in, uint64_t in_size, uint64_t in_expected, void* out,
               uint64_t out_size, ZRKPREPRO_HANDLE* h) {
  if (h == nullptr || in == nullptr || out == nullptr) return ZRK_ERR_NULL;
  OpViews v;
  int32_t s = check_op(h, in, in_size, in_expected, out, out_size, sizeof(ZRKPREPRO_OP_OUT), true,
                       &v);
  if (s != ZRK_OK) return s;
  const ZRKPREPRO_MORPH_PARAM p =
      make_param(binary ? h->params.binary_morph : h->params.grey_morph, h, !binary);
  if (h->scratch == nullptr) return ZRK_ERR_NULL;
  if ((s = zrkprepro_check_morph_param(&p, v.size)) != ZRK_OK) return s;
  // The scratch is planned for elements up to the limit only.
  if (p.kernel_w > kMorphKernelLimit || p.kernel_h > kMorphKernelLimit) return ZRK_ERR_PARAM;

  EntryFn entry = zrkprepro_binary_morph_roi;
  uint64_t need = 0;
  const ZRK_SIZE k = {p.kernel_w, p.kernel_h};
  if (binary) {
    need = binary_need(sizes_of(v.size, k, false));
  } else {
    int32_t avx = 0, sse = 0;
    zrkutil_avx_level(&avx);
    zrkutil_sse_level(&sse);
    const bool simd = avx == 2 || sse == 6;
    entry = avx == 2 ? zrkprepro_grey_morph_avx2
                     : sse == 6 ? zrkprepro_grey_morph_sse : zrkprepro_grey_morph_scalar;
    need = grey_need(sizes_of(v.size, k, true), simd);
  }

  // An in-place call reads a copy of the source ROI staged behind the
  // entry's area.
  const uint8_t* src = v.src_roi;
  int32_t sp = v.src_pitch;
  const bool staged = overlaps(v.src_roi, v.src_pitch, v.dst_roi, v.dst_pitch, v.size);
  if (staged) {
    uint8_t* stage = static_cast<uint8_t*>(h->scratch) + need;
    zrkutil_copy_u8(v.src_roi, v.src_pitch, stage, v.size.width, v.size);
    src = stage;
    sp = v.size.width;
  }
  if ((s = entry(src, sp, v.dst_roi, v.dst_pitch, v.size, &p, h->scratch)) != ZRK_OK) return s;
  const bool same_plane = v.src->plane[0] == v.dst->plane[0] && v.src_pitch == v.dst_pitch;
  if (!same_plane)
    copy_outside_roi(v.src->plane[0], v.src_pitch, v.dst->plane[0], v.dst_pitch, v.image, v.roi);
  if (v.mask)
    zrkutil_merge_masked_u8(v.dst_roi, v.dst_pitch, src, sp, v.mask_roi, v.mask_pitch, v.size);
  return ZRK_OK;
}

}  // namespace

int32_t zrkprepro_check_morph_param(const ZRKPREPRO_MORPH_PARAM* p, ZRK_SIZE roi) {
  if (p == nullptr) return ZRK_ERR_NULL;
  if ((uint32_t)p->mode - 1u > 5u) return ZRK_ERR_PARAM;
  if (p->kernel_h > roi.height || p->kernel_h < 1) return ZRK_ERR_PARAM;
  if (p->kernel_w > roi.width || p->kernel_w < 1) return ZRK_ERR_PARAM;
  if ((uint32_t)p->iterations > 10 || (uint32_t)p->shape > 2) return ZRK_ERR_PARAM;
  if ((uint32_t)p->anchor_x > 50 || (uint32_t)p->anchor_y > 50) return ZRK_ERR_PARAM;
  return ZRK_OK;
}

int32_t zrkprepro_grey_morph_mem_size(ZRK_SIZE image, ZRK_SIZE kernel, uint64_t* bytes) {
  return grey_mem_size(image, kernel, bytes, false);
}

int32_t zrkprepro_grey_morph_mem_size_simd(ZRK_SIZE image, ZRK_SIZE kernel, uint64_t* bytes) {
  return grey_mem_size(image, kernel, bytes, true);
}

int32_t zrkprepro_binary_morph_mem_size(ZRK_SIZE image, ZRK_SIZE kernel, uint64_t* bytes) {
  const int32_t s = check_size_args(image, kernel, bytes);
  if (s != ZRK_OK) return s;
  const Sizes z = sizes_of(image, kernel, false);
  return finish_size(add(binary_need(z), z.R), bytes);
}

int32_t zrkprepro_grey_morph_scalar(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp,
                                    ZRK_SIZE size, const ZRKPREPRO_MORPH_PARAM* p, void* scratch) {
  return grey_entry(Path::Scalar, src, sp, dst, dp, size, p, scratch);
}

int32_t zrkprepro_grey_morph_sse(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp,
                                 ZRK_SIZE size, const ZRKPREPRO_MORPH_PARAM* p, void* scratch) {
  return grey_entry(Path::Sse, src, sp, dst, dp, size, p, scratch);
}

int32_t zrkprepro_grey_morph_avx2(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp,
                                  ZRK_SIZE size, const ZRKPREPRO_MORPH_PARAM* p, void* scratch) {
  return grey_entry(Path::Avx2, src, sp, dst, dp, size, p, scratch);
}

int32_t zrkprepro_binary_morph_roi(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp,
                                   ZRK_SIZE size, const ZRKPREPRO_MORPH_PARAM* p, void* scratch) {
  const int32_t s = check_entry(src, sp, dst, dp, size, p, scratch);
  if (s != ZRK_OK) return s;
  const ZRK_SIZE k = {p->kernel_w, p->kernel_h};
  const Sizes z = sizes_of(size, k, false);
  uint8_t* element = static_cast<uint8_t*>(scratch);
  ZRK_POINT anchor;
  zrkprepro_make_strel(element, p->shape, k, &anchor);
  uint8_t* T = element + z.E;
  ZRKPREPRO_OFFSET_LIST* list = nullptr;
  if (zrkprepro_offset_list_nonzero(element, k, anchor, T + z.R, &list) != ZRK_OK || !list)
    return ZRK_ERR_PARAM;
  uint8_t* I = T + z.R + z.Q;  // intermediate plane of the compositions
  const int32_t w = size.width;
  const Binary b = {size, T, list};
  const bool sq3 = p->kernel_w == 3 && p->kernel_h == 3 && p->shape == 0;
  switch (p->mode) {
    case 1:
      if (sq3) {
        zrkutil_copy_u8(src, sp, dst, dp, size);
        for (int32_t i = 0; i < p->iterations; ++i) {
          zrkprepro_binmorph_mark(dst, dp, T, w, size);
          zrkprepro_binmorph_mark2(T, w, dst, dp, size);
        }
      } else {
        b.dilate(src, sp, dst, dp, p->iterations);
      }
      break;
    case 2:
      if (sq3) {
        zrkutil_copy_u8(src, sp, dst, dp, size);
        for (int32_t i = 0; i < p->iterations; ++i) {
          zrkprepro_binmorph_gate(dst, dp, T, w, size);
          zrkprepro_binmorph_gate2(T, w, dst, dp, size);
        }
      } else {
        b.erode(src, sp, dst, dp, p->iterations);
      }
      break;
    case 3:
    case 5:
      b.erode(src, sp, I, w, 1);
      b.dilate(I, w, dst, dp, 1);
      if (p->mode == 5) zrkprepro_binmorph_diff_into_b(src, sp, dst, dp, size);
      break;
    default:  // 4 and 6
      b.dilate(src, sp, I, w, 1);
      b.erode(I, w, dst, dp, 1);
      if (p->mode == 6) zrkprepro_binmorph_diff_into_a(dst, dp, src, sp, size);
      break;
  }
  return ZRK_OK;
}

int32_t grey_morph_op(const void* in, uint64_t in_size, void* out, uint64_t out_size,
                      ZRKPREPRO_HANDLE* h) {
  return run_op(false, in, in_size, sizeof(ZRKPREPRO_OP_IN), out, out_size, h);
}

int32_t grey_morph_masked_op(const void* in, uint64_t in_size, void* out, uint64_t out_size,
                             ZRKPREPRO_HANDLE* h) {
  return run_op(false, in, in_size, sizeof(ZRKPREPRO_OP_IN_MASKED), out, out_size, h);
}

int32_t binary_morph_op(const void* in, uint64_t in_size, void* out, uint64_t out_size,
                        ZRKPREPRO_HANDLE* h) {
  return run_op(true, in, in_size, sizeof(ZRKPREPRO_OP_IN), out, out_size, h);
}

int32_t binary_morph_masked_op(const void* in, uint64_t in_size, void* out, uint64_t out_size,
                               ZRKPREPRO_HANDLE* h) {
  return run_op(true, in, in_size, sizeof(ZRKPREPRO_OP_IN_MASKED), out, out_size, h);
}

}  // namespace zrkprepro
