// Memory plan: the memory query and create walk the same steps, one
// measuring, one checking each part against the granted blocks as it goes.
//
// Block 0: the handle (640 bytes), the pool area, then operation 23's model
// area and state record and operation 24's coordinate map. Block 1: the
// scratch that every operation uses from its start, as large as the largest
// need of the enabled operations.
#include <string.h>

#include <algorithm>

#include "imaging/prepro/prepro_cpu.h"
#include "imaging/prepro/prepro_internal.h"
#include "imaging/prepro/prepro_op_morph.h"
#include "imaging/prepro/prepro_op_point.h"
#include "imaging/prepro/prepro_op_filter.h"
#include "imaging/prepro/prepro_op_geom.h"
#include "support/thread/zrk_thread.h"

namespace zrkprepro {

namespace {

// Saturating 64-bit size arithmetic: UINT64_MAX marks an overflow and stays.
inline uint64_t add(uint64_t a, uint64_t b) {
  uint64_t r;
  // A wrapped sum would look like a small size and pass the limit checks; UINT64_MAX instead lands
  // above INT64_MAX, where place, scratch and put_need refuse it.
  return __builtin_add_overflow(a, b, &r) ? UINT64_MAX : r;
}
inline uint64_t mul(uint64_t a, uint64_t b) {
  uint64_t r;
  return __builtin_mul_overflow(a, b, &r) ? UINT64_MAX : r;
}
// Rounds up to a multiple of 128: 0 stays 0, 128 stays 128, 129 becomes 256. The guard comes first
// because v + 127 would wrap to a small value near the top of the range.
inline uint64_t r128(uint64_t v) { return v > UINT64_MAX - 127 ? UINT64_MAX : (v + 127) & ~(uint64_t)127; }

// A size held in 64 bits, so that products and a side plus one do not overflow int32. size()
// narrows back without a check, so call it only on sides that fit int32.
struct Pair {
  uint64_t w, h;
  uint64_t area(uint64_t k) const { return mul(mul(k, w), h); }
  ZRK_SIZE size() const { return ZRK_SIZE{(int32_t)w, (int32_t)h}; }
};

// The least scratch an enabled operation is planned with.
constexpr uint64_t kMinimumScratch = 128;
// The largest structuring element or filter window the operations accept.
constexpr ZRK_SIZE kMorphLargest = {51, 51};

// A positive shape_mask plans only for the shapes it selects; zero or a negative value plans for
// all of them.
int32_t shape_need(const PlanInput& in, const Pair& p, uint64_t* bytes) {
  return in.param.shape_mask > 0
             ? zrkprepro_shape_scratch_size(p.size(), in.param.shape_mask, bytes)
             : zrkprepro_shape_scratch_size_all(p.size(), bytes);
}

// Adds up the parts of block 0 but keeps only the maximum for block 1, since parts of block 0
// exist side by side while operations reuse the same scratch. A null `granted` turns off the
// comparisons with the blocks; the 2^63 - 1 limit holds either way.
class Walker {
 public:
  explicit Walker(const uint64_t* granted) : granted_(granted) {}

  // Places a part of block 0 behind the previous one.
  int32_t place(uint64_t bytes, uint64_t* offset) {
    // The offset is the end before this part is added, counted from the start of the handle. Parts
    // follow each other without padding, so a caller that needs the next part aligned has to round
    // its byte count, as the pool area does.
    if (offset) *offset = end_;
    end_ = add(end_, bytes);
    if (end_ > (uint64_t)INT64_MAX) return ZRKPREPRO_ERR_MEM_PLAN;
    if (granted_ && end_ > granted_[0]) return ZRK_ERR_MEM_SIZE;
    return ZRK_OK;
  }
  // A scratch need that create compares with block 1.
  int32_t scratch(uint64_t bytes) {
    if (bytes > (uint64_t)INT64_MAX) return ZRKPREPRO_ERR_MEM_PLAN;
    // The bare need is compared, not the value rounded to 128: a need of 1000 bytes fits a granted
    // block of 1000, although the plan reports 1024.
    if (granted_ && bytes > granted_[1]) return ZRK_ERR_MEM_SIZE;
    need_ = std::max(need_, bytes);
    return ZRK_OK;
  }
  // A need the query reserves but create does not check.
  void query_only(uint64_t bytes) { need_ = std::max(need_, bytes); }

  uint64_t end() const { return end_; }
  uint64_t need() const { return need_; }

 private:
  const uint64_t* granted_;
  uint64_t end_ = ZRKPREPRO_HANDLE_BYTES;
  uint64_t need_ = 0;
};

// Returns from the enclosing function on the first failing status, so later steps can rely on the
// earlier ones. The do/while form lets it stand as the body of an if without braces.
#define ZRKPREPRO_TRY(expr)   \
  do {                        \
    const int32_t s_ = expr;  \
    if (s_ != ZRK_OK) return s_; \
  } while (0)

}  // namespace

uint32_t resolve_threads(uint32_t threads) {
  // An explicit count passes through without a clamp, so its range has to be checked before this
  // call; only the processor count is limited here.
  if (threads != 0) return threads;
  const int32_t n = ZRKTHREAD_GetProcessorCount();
  return n < 1 ? 1 : n > ZRKTHREAD_MAX_THREADS ? (uint32_t)ZRKTHREAD_MAX_THREADS : (uint32_t)n;
}

namespace {

// A count past 2^63 - 1 (or a saturated one) is the plan's overflow.
int32_t put_need(uint64_t need, uint64_t* bytes) {
  // On overflow `*bytes` keeps its old value, so callers must look at the status before using it.
  if (need > (uint64_t)INT64_MAX) return ZRKPREPRO_ERR_MEM_PLAN;
  *bytes = need;
  return ZRK_OK;
}

// Has to run before a side is cast to uint64_t, where a negative one would turn into a huge size.
bool positive(ZRK_SIZE s) { return s.width >= 1 && s.height >= 1; }

}  // namespace

int32_t zrkprepro_contrast_mem_size(ZRK_SIZE size, uint64_t* bytes) {
  if (bytes == nullptr) return ZRK_ERR_NULL;
  if (!positive(size)) return ZRK_ERR_PLANE_SIZE;
  const Pair p = {(uint64_t)size.width, (uint64_t)size.height};
  const Pair p1 = {p.w + 1, p.h + 1};
  // For 10 x 10 the first part is 4 * 11 * 11 = 484, rounded to 512, and the second 4 * 100 = 400,
  // also 512. Their sum of 1024 exceeds the alternative, 200 rounded to 256, so the need is 1024.
  return put_need(std::max(add(r128(p1.area(4)), r128(p.area(4))), r128(p.area(2))), bytes);
}

int32_t zrkprepro_filter_mem_size(ZRK_SIZE size, ZRK_SIZE kernel, uint32_t threads,
                                  uint64_t* bytes) {
  if (bytes == nullptr) return ZRK_ERR_NULL;
  if (!positive(size) || !positive(kernel)) return ZRK_ERR_PARAM;
  // The 128-byte floor is applied here, so plan_memory hands the result to scratch unchanged; for
  // the polar and morphology needs it applies the floor itself.
  return put_need(std::max(zrkprepro_filter_scratch_size(size, kernel, threads), kMinimumScratch),
                  bytes);
}

int32_t zrkprepro_polar_mem_size_checked(ZRK_SIZE size, uint64_t* bytes) {
  if (bytes == nullptr) return ZRK_ERR_NULL;
  if (!positive(size)) return ZRK_ERR_PARAM;
  return zrkprepro_polar_mem_size(size, bytes);
}

int32_t zrkprepro_binarize_mem_size(ZRK_SIZE size, ZRK_SIZE kernel, uint64_t* bytes) {
  if (bytes == nullptr) return ZRK_ERR_NULL;
  // The kernel is checked before the size, so a call with both invalid reports ZRK_ERR_PARAM.
  if (!positive(kernel)) return ZRK_ERR_PARAM;
  if (!positive(size)) return ZRK_ERR_PLANE_SIZE;
  // The local methods 2 (box mean) and 3 (Gaussian) at the largest window.
  ZRKPREPRO_BINARIZE_PARAM box = {}, gauss = {};
  box.method = 2;
  box.window_w = kernel.width;
  box.window_h = kernel.height;
  gauss.method = 3;
  // The Gaussian takes a single window side, so the larger kernel side covers both directions.
  gauss.gauss_window = std::max(kernel.width, kernel.height);
  return put_need(std::max(std::max(binarize_scratch_size(&box, size),
                                    binarize_scratch_size(&gauss, size)),
                           kMinimumScratch),
                  bytes);
}

int32_t zrkprepro_focus_mem_size(ZRK_SIZE size, uint64_t* bytes) {
  if (bytes == nullptr) return ZRK_ERR_NULL;
  if (!positive(size)) return ZRK_ERR_PLANE_SIZE;
  // Two planes of half width and half height, each rounded on its own. For 101 x 51 that is 50 *
  // 25 = 1250, rounded to 1280, so 2560 bytes. A side of 1 halves to 0 and gives a need of 0.
  return put_need(mul(2, r128(mul((uint64_t)size.width / 2, (uint64_t)size.height / 2))), bytes);
}

int32_t plan_memory(const PlanInput& in, const uint64_t* granted, Plan* out) {
  const ZRKPREPRO_CREATE_PARAM& c = in.param;
  const uint32_t f = c.flags;
  const bool limited = c.roi_limit_on == 1;
  Pair p = limited ? Pair{(uint64_t)c.roi_limit_w, (uint64_t)c.roi_limit_h}
                   : Pair{(uint64_t)c.max_w, (uint64_t)c.max_h};
  bool widened = false;
  // Raises each side to at least the handle's maximum, and `p` stays raised for every later step,
  // so the order of the flag blocks affects the plan. With a maximum of 1920 x 1080, a ROI limit
  // of 640 x 480 and the contrast, geometry and binarize flags, contrast is planned at 640 x 480
  // but binarize at 1920 x 1080.
  auto widen = [&] {
    if (widened) return;
    widened = true;
    p = Pair{std::max<uint64_t>(p.w, (uint64_t)c.max_w), std::max<uint64_t>(p.h, (uint64_t)c.max_h)};
  };

  const ZRK_SIZE second = limited ? ZRK_SIZE{c.roi_size2_w, c.roi_size2_h}
                                  : ZRK_SIZE{c.size2_w, c.size2_h};

  Plan plan = {};
  Walker w(granted);

  // 1. Behind the handle, the pool area (planned also when no pool is made).
  int32_t pool_size = 0, pool_align = 0;
  ZRKPREPRO_TRY(ZRKTHREAD_GetMemSize((int32_t)in.threads, &pool_size, &pool_align));
  plan.pool_bytes = r128((uint64_t)pool_size);
  ZRKPREPRO_TRY(w.place(plan.pool_bytes, nullptr));
  // Holds when no template parts follow; the template step moves it behind its state record.
  plan.lens_map_area = w.end();

  // 2. The operations in their order, each when one of its flags is set.
  uint64_t need = 0;
  if (f & ZRKPREPRO_FLAG_CONTRAST) {
    ZRKPREPRO_TRY(zrkprepro_contrast_mem_size(p.size(), &need));
    ZRKPREPRO_TRY(w.scratch(need));
  }
  if (f & ZRKPREPRO_FLAG_FILTER) {
    ZRKPREPRO_TRY(zrkprepro_filter_mem_size(p.size(), kMorphLargest, in.threads, &need));
    ZRKPREPRO_TRY(w.scratch(need));
  }
  if (f & ZRKPREPRO_FLAG_GEOMETRY) {
    widen();
    // Flag 0x4 also enables operations 17 and 18; their need is the rotation
    // plan's share for region extraction.
    uint64_t shapes = 0;
    ZRKPREPRO_TRY(shape_need(in, p, &shapes));
    uint64_t rotate = 0;
    ZRKPREPRO_TRY(zrkprepro_rotate_mem_size(p.size(), second, &rotate));
    // Shape scratch and a plane of one byte per pixel are summed, as in the extract step. Rotation
    // is an alternative use of the same block, so only the larger of the two counts.
    ZRKPREPRO_TRY(w.scratch(std::max(std::max(add(shapes, r128(p.area(1))), rotate),
                                     kMinimumScratch)));
  }
  if (f & ZRKPREPRO_FLAG_CROP) {
    widen();
    uint64_t grey = 0, rgb = 0, two = 0;
    ZRKPREPRO_TRY(zrkprepro_crop_mem_size_checked(p.size(), second, &grey));
    ZRKPREPRO_TRY(zrkprepro_crop_rgb_mem_size_checked(p.size(), second, &rgb));
    ZRKPREPRO_TRY(zrkprepro_crop_mem_size2_checked(p.size(), second, &two));
    ZRKPREPRO_TRY(w.scratch(std::max(std::max(std::max(grey, rgb), two), kMinimumScratch)));
  }
  if (f & ZRKPREPRO_FLAG_ROI_MASK) {
    uint64_t shapes = 0;
    ZRKPREPRO_TRY(shape_need(in, p, &shapes));
    ZRKPREPRO_TRY(w.scratch(shapes));
  }
  if (f & ZRKPREPRO_FLAG_EXTRACT) {
    uint64_t shapes = 0;
    ZRKPREPRO_TRY(shape_need(in, p, &shapes));
    ZRKPREPRO_TRY(w.scratch(add(shapes, r128(p.area(1)))));
  }
  if (f & ZRKPREPRO_FLAG_POLAR) {
    ZRKPREPRO_TRY(zrkprepro_polar_mem_size_checked(p.size(), &need));
    ZRKPREPRO_TRY(w.scratch(std::max(need, kMinimumScratch)));
  }
  // Needs no sizing routine, but unlike the query_only flags at the end, create does refuse a
  // block 1 below these 128 bytes.
  if (f & (ZRKPREPRO_FLAG_ROTATE_A | ZRKPREPRO_FLAG_ROTATE_B)) ZRKPREPRO_TRY(w.scratch(128));
  if (f & ZRKPREPRO_FLAG_BINARIZE) {
    ZRKPREPRO_TRY(zrkprepro_binarize_mem_size(p.size(), kMorphLargest, &need));
    ZRKPREPRO_TRY(w.scratch(need));
  }
  if (f & ZRKPREPRO_FLAG_GREY_MORPH) {
    // The road is chosen per call, so plan for the larger of the two needs.
    uint64_t portable = 0, simd = 0;
    ZRKPREPRO_TRY(zrkprepro_grey_morph_mem_size(p.size(), kMorphLargest, &portable));
    ZRKPREPRO_TRY(zrkprepro_grey_morph_mem_size_simd(p.size(), kMorphLargest, &simd));
    ZRKPREPRO_TRY(w.scratch(std::max(std::max(portable, simd), kMinimumScratch)));
  }
  if (f & ZRKPREPRO_FLAG_BINARY_MORPH) {
    ZRKPREPRO_TRY(zrkprepro_binary_morph_mem_size(p.size(), kMorphLargest, &need));
    ZRKPREPRO_TRY(w.scratch(std::max(need, kMinimumScratch)));
  }
  if (f & ZRKPREPRO_FLAG_TEMPLATE) {
    ZRKPREPRO_TRY(zrkprepro_template_model_mem_size(p.size(), &need));
    ZRKPREPRO_TRY(w.place(need, &plan.template_model));
    ZRKPREPRO_TRY(w.place(128, &plan.template_state));
    plan.template_size = p.size();
    // Must follow both template parts, so that the map starts behind the state record and does not
    // overlap it.
    plan.lens_map_area = w.end();
    ZRKPREPRO_TRY(zrkprepro_template_scratch_mem_size(p.size(), &need));
    ZRKPREPRO_TRY(w.scratch(std::max(need, kMinimumScratch)));
  }
  if (f & ZRKPREPRO_FLAG_FOCUS_SCORE) {
    ZRKPREPRO_TRY(zrkprepro_focus_mem_size(p.size(), &need));
    ZRKPREPRO_TRY(w.scratch(need));
  }
  if (f & ZRKPREPRO_FLAG_LENS) {
    // Both sides must stay below 4096 for the 16-bit map: 4095 x 4095 gets 16, 4096 x 100 gets 32.
    // The sides are those of `p`, which an earlier step may have widened.
    plan.lens_map_bits = p.w < 4096 && p.h < 4096 ? 16 : 32;
    plan.lens_size = p.size();
    ZRKPREPRO_TRY(plan.lens_map_bits == 16 ? zrkprepro_lens_map16_mem_size(p.size(), &need)
                                           : zrkprepro_lens_map32_mem_size(p.size(), &need));
    // No offset is requested because lens_map_area already holds the current end; a new part of
    // block 0 placed between the two would break that.
    ZRKPREPRO_TRY(w.place(need, nullptr));
  }
  if (f & ZRKPREPRO_FLAG_REMAP) {
    ZRKPREPRO_TRY(zrkprepro_remap_mem_size(p.size(), &need));
    ZRKPREPRO_TRY(w.scratch(need));
  }
  if (f & (ZRKPREPRO_FLAG_IMAGE_ARITH | ZRKPREPRO_FLAG_HISTOGRAM | ZRKPREPRO_FLAG_STRETCH))
    w.query_only(128);

  plan.block0 = r128(w.end());
  plan.block1 = r128(w.need());
  // Each block was limited alone, but rounding and the sum can still pass 2^63 - 1. `*out` is
  // written only after this check, so a failed plan leaves the caller's record untouched.
  if (!granted && add(plan.block0, plan.block1) > (uint64_t)INT64_MAX) return ZRKPREPRO_ERR_MEM_PLAN;
  *out = plan;
  return ZRK_OK;
}

bool handle_plan(const ZRKPREPRO_HANDLE* h, Plan* plan) {
  if (h == nullptr) return false;
  PlanInput in;
  // Fields not copied below stay zero. A create field that plan_memory starts to read must be
  // copied here too, or the repeated plan will differ from the one made at create.
  memset(&in, 0, sizeof(in));
  in.param.max_w = h->max_w;
  in.param.max_h = h->max_h;
  in.param.flags = h->flags;
  in.param.size2_w = h->size2_w;
  in.param.size2_h = h->size2_h;
  in.param.roi_limit_w = h->roi_limit_w;
  in.param.roi_limit_h = h->roi_limit_h;
  in.param.roi_size2_w = h->roi_size2_w;
  in.param.roi_size2_h = h->roi_size2_h;
  in.param.roi_limit_on = h->roi_limit_on;
  in.param.shape_mask = h->shape_mask;
  in.param.threads = h->threads;
  in.param.pool = h->pool_kind == ZRKPREPRO_POOL_CALLER ? h->pool : nullptr;
  // The handle's count is used directly instead of going through resolve_threads, so the pool area
  // and filter scratch are sized for that same count.
  in.threads = h->threads;
  const CpuLevels cpu = cpu_levels();
  in.sse_level = cpu.sse;
  in.avx_level = cpu.avx;
  return plan_memory(in, nullptr, plan) == ZRK_OK;
}

uint64_t scratch_capacity(const ZRKPREPRO_HANDLE* h) {
  Plan plan;
  // The order matters: `plan` is uninitialised until handle_plan succeeds, and a failure returns 0
  // before it is read. The whole plan is recomputed on each call.
  if (h == nullptr || h->scratch == nullptr || !handle_plan(h, &plan)) return 0;
  return plan.block1;
}

}  // namespace zrkprepro
