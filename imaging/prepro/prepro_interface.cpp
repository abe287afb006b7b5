// Create record, memory query, create and re-create, the keyed dispatcher
// with its table of operations (flags, record sizes, in-place rule), and
// destroy.
#include <string.h>

#include "imaging/prepro/prepro_cpu.h"
#include "imaging/prepro/prepro_internal.h"
#include "imaging/prepro/prepro_op_morph.h"
#include "imaging/prepro/prepro_op_point.h"
#include "imaging/prepro/prepro_op_filter.h"
#include "imaging/prepro/prepro_op_geom.h"
#include "support/thread/zrk_thread.h"

namespace zrkprepro {

namespace {

typedef int32_t (*OpFn)(const void* in, uint64_t in_size, void* out, uint64_t out_size,
                        ZRKPREPRO_HANDLE* h);

int32_t draw_roi_mask_op(const void* in, uint64_t in_size, void*, uint64_t, ZRKPREPRO_HANDLE* h) {
  return zrkprepro_draw_roi_mask(in, in_size, h);
}

// The table of operations: the create flags of which one must be set, the
// record sizes, the wrapper, the record layout, the in-place rule and
// whether the output is a room that the operation sizes (else it has the
// source's size).
struct OpEntry {
  uint32_t flags;
  uint32_t in_size;
  uint32_t out_size;
  OpFn fn;
  OpRecords records;
  InPlace in_place;
  bool own_out_size = false;
};

constexpr uint32_t kGeom = ZRKPREPRO_FLAG_GEOMETRY;
constexpr OpRecords kNone = OpRecords::None, kPlain = OpRecords::Plain;
constexpr OpRecords kMasked = OpRecords::Masked;
constexpr InPlace kNo = InPlace::Refused;
constexpr bool kRoom = true;

const OpEntry kOps[ZRKPREPRO_OP_COUNT + 1] = {
    {0, 0, 0, nullptr, kNone, kNo},
    /* 1 contrast */ {ZRKPREPRO_FLAG_CONTRAST, 24, 8, zrkprepro_contrast, kPlain, kNo},
    /* 2 filter */ {ZRKPREPRO_FLAG_FILTER, 24, 8, zrkprepro_filter, kPlain, kNo},
    /* 3 rotation */
    {kGeom | ZRKPREPRO_FLAG_ROTATE_A | ZRKPREPRO_FLAG_ROTATE_B | ZRKPREPRO_FLAG_POLAR, 24, 8,
     zrkprepro_rotate, kPlain, kNo, kRoom},
    /* 4 binarisation */ {ZRKPREPRO_FLAG_BINARIZE, 24, 8, zrkprepro_binarize, kPlain, kNo},
    // The morphology operations (5, 6, 13, 14) stage the source's ROI, but
    // copy the bands outside it and merge under the mask after the ROI is
    // written: a destination that only partly meets the source is refused.
    /* 5 grey morphology */
    {ZRKPREPRO_FLAG_GREY_MORPH, 24, 8, zrkprepro_grey_morph, kPlain, InPlace::Exact},
    /* 6 binary morphology */
    {ZRKPREPRO_FLAG_BINARY_MORPH, 24, 8, zrkprepro_binary_morph, kPlain, InPlace::Exact},
    /* 7 image arithmetic */
    {ZRKPREPRO_FLAG_IMAGE_ARITH, 32, 8, zrkprepro_image_arith, OpRecords::Arith, InPlace::Exact},
    /* 8 histogram */ {ZRKPREPRO_FLAG_HISTOGRAM, 24, 1024, zrkprepro_histogram, kNone, kNo},
    /* 9 focus score */ {ZRKPREPRO_FLAG_FOCUS_SCORE, 24, 4, zrkprepro_focus_score, kNone, kNo},
    /* 10 contrast, masked */
    {ZRKPREPRO_FLAG_CONTRAST, 40, 8, zrkprepro_contrast_masked, kMasked, kNo},
    /* 11 filter, masked */ {ZRKPREPRO_FLAG_FILTER, 40, 8, zrkprepro_filter_masked, kMasked, kNo},
    /* 12 binarisation, masked */
    {ZRKPREPRO_FLAG_BINARIZE, 40, 8, zrkprepro_binarize_masked, kMasked, kNo},
    /* 13 grey morphology, masked */
    {ZRKPREPRO_FLAG_GREY_MORPH, 40, 8, zrkprepro_grey_morph_masked, kMasked, InPlace::Exact},
    /* 14 binary morphology, masked */
    {ZRKPREPRO_FLAG_BINARY_MORPH, 40, 8, zrkprepro_binary_morph_masked, kMasked,
     InPlace::Exact},
    /* 15 histogram, masked */
    {ZRKPREPRO_FLAG_HISTOGRAM, 40, 1024, zrkprepro_histogram_masked, kNone, kNo},
    /* 16 focus score, masked */
    {ZRKPREPRO_FLAG_FOCUS_SCORE, 40, 4, zrkprepro_focus_score_masked, kNone, kNo},
    /* 17 region mask */ {kGeom | ZRKPREPRO_FLAG_ROI_MASK, 40, 0, draw_roi_mask_op, kNone, kNo},
    /* 18 region extraction */
    {kGeom | ZRKPREPRO_FLAG_EXTRACT, 40, 8, zrkprepro_apply_roi_mask, kPlain, kNo, kRoom},
    /* 19 polar unwrap */
    {kGeom | ZRKPREPRO_FLAG_POLAR, 32, 8, zrkprepro_polar_unwrap, kPlain, kNo, kRoom},
    /* 20 rotated crop */
    {kGeom | ZRKPREPRO_FLAG_CROP, 40, 8, zrkprepro_crop_rotated_rect, kPlain, kNo, kRoom},
    /* 21 contrast stretch */ {ZRKPREPRO_FLAG_STRETCH, 24, 8, zrkprepro_stretch, kPlain, kNo},
    /* 22 contrast stretch, masked */
    {ZRKPREPRO_FLAG_STRETCH, 40, 8, zrkprepro_stretch_masked, kMasked, kNo},
    /* 23 template statistics */
    {ZRKPREPRO_FLAG_TEMPLATE, 48, 40, zrkprepro_template_stats, OpRecords::Template, kNo},
    /* 24 lens undistortion */
    {ZRKPREPRO_FLAG_LENS, 24, 8, zrkprepro_lens_undistort, kPlain, kNo, kRoom},
    /* 25 model remap */ {ZRKPREPRO_FLAG_REMAP, 80, 8, zrkprepro_remap_model, kPlain, kNo},
};

// Defaults of the 88 parameter words, in word order.
constexpr int32_t kDefaultParams[ZRKPREPRO_PARAM_WORDS] = {
    100,  0,    3,    4,    10,   3,      5,     0,   128, 0,   0,   0,  // 0-11 contrast
    1,    1,    3,    3,    1,    0,      1,                             // 12-18 grey morphology
    1,    1,    3,    3,    1,    0,      1,                             // 19-25 binary morphology
    9000, 2,    2048, 1024, 1,    -18000, 36000, 500, 500, 200, 500, 3, 1, 1,  // 26-39 rotation
    1,    255,  255,                          // 40-42 region extraction
    2,    1,    0,                            // 43-45 rotated crop
    3,    3,    10,   3,    1,    0,      0,  // 46-52 filter
    3,    3,    3,    10,   1,    128,    255,   3,   3,   10,  1,   0, 0, 0,  // 53-66 binarisation
    1,                                                                         // 67 arithmetic
    1,                                                                         // 68 histogram
    1,    0,                                                                   // 69-70 focus score
    1500, 800,  10,   10,   1000, 25000,  1,                                   // 71-77 stretch
    30,   1000, 100,  1000,  // 78-81 template statistics
    0,    0,                 // 82-83 lens undistortion
    1,    1,                 // 84-85 model remap
    0,    0,                 // 86-87 no reader
};
static_assert(sizeof(kDefaultParams) == sizeof(ZRKPREPRO_PARAMS), "one default per word");

bool is_handle(const void* p) { return p != nullptr && zrk_check_tag(p, kTag) == ZRK_OK; }

void read_cpu(int32_t* sse, int32_t* avx) {
  const CpuLevels cpu = cpu_levels();
  *sse = cpu.sse;
  *avx = cpu.avx;
}

// Chooses the pool as a first create does: the record's pool, none for one
// thread, else a pool of the handle's worker count laid in the pool area.
int32_t choose_pool(const ZRKPREPRO_CREATE_PARAM& c, ZRKPREPRO_HANDLE* h) {
  if (c.pool != nullptr || c.threads == 1) {
    h->pool = c.pool;
    h->pool_kind = ZRKPREPRO_POOL_CALLER;
    return ZRK_OK;
  }
  int32_t size = 0, align = 0;
  int32_t s = ZRKTHREAD_GetMemSize((int32_t)h->threads, &size, &align);
  ZRKTHREAD_HANDLE pool = nullptr;
  if (s == ZRK_OK) s = ZRKTHREAD_Create((int32_t)h->threads, h->pool_area, size, align, &pool);
  if (s != ZRK_OK) {
    h->pool = nullptr;
    h->pool_kind = ZRKPREPRO_POOL_CALLER;
    return s;
  }
  h->pool = pool;
  h->pool_kind = ZRKPREPRO_POOL_OWNED;
  return ZRK_OK;
}

// Stops a pool the handle owns and forgets it.
int32_t drop_owned_pool(ZRKPREPRO_HANDLE* h) {
  if (h->pool != nullptr && h->pool_kind == ZRKPREPRO_POOL_OWNED) {
    const int32_t s = ZRKTHREAD_Destroy(h->pool);
    if (s != ZRK_OK) return s;
    h->pool = nullptr;
    h->pool_kind = ZRKPREPRO_POOL_CALLER;
  }
  return ZRK_OK;
}

void store_create_param(const ZRKPREPRO_CREATE_PARAM& c, uint32_t threads, ZRKPREPRO_HANDLE* h) {
  h->max_w = c.max_w;
  h->max_h = c.max_h;
  h->size2_h = c.size2_h;
  h->size2_w = c.size2_w;
  h->flags = c.flags;
  h->roi_limit_w = c.roi_limit_w;
  h->roi_limit_h = c.roi_limit_h;
  h->roi_size2_h = c.roi_size2_h;
  h->roi_size2_w = c.roi_size2_w;
  h->roi_limit_on = c.roi_limit_on;
  h->shape_mask = c.shape_mask;
  h->threads = threads;
}

int32_t zrkprepro_check_create_param(const ZRKPREPRO_CREATE_PARAM& c) {
  if (c.max_w < 8 || c.max_h < 8) return ZRK_ERR_TAG;
  if (c.flags < 1 || c.flags > ZRKPREPRO_FLAG_ALL) return ZRK_ERR_TAG;
  if (c.size2_h < 8 || c.size2_w < 8) return ZRK_ERR_TAG;
  if (c.threads > ZRKTHREAD_MAX_THREADS) return ZRK_ERR_TAG;
  if (c.pool != nullptr) {
    int32_t n = -1;
    if (ZRKTHREAD_GetThreadNum(c.pool, &n) != ZRK_OK || n < 0 || (uint32_t)n != c.threads)
      return ZRK_ERR_TAG;
  }
  if (c.roi_limit_on != 0 && c.roi_limit_on != 1) return ZRK_ERR_TAG;
  if (c.roi_limit_on == 1 &&
      (c.roi_limit_w < 1 || c.roi_limit_h < 1 || c.roi_size2_w < 1 || c.roi_size2_h < 1))
    return ZRK_ERR_TAG;
  if (c.shape_mask > 31) return ZRK_ERR_TAG;
  return ZRK_OK;
}

int32_t check_block(const ZRK_MEM_TAB& t) {
  if (t.size != 0 && t.size < 128) return ZRK_ERR_MEM_SIZE;
  if (t.size % 128 != 0) return ZRK_ERR_MEM_BAD;
  return ZRK_OK;
}

}  // namespace

}  // namespace zrkprepro

using namespace zrkprepro;

extern "C" {

int32_t ZRKPREPRO_GetMemSize(const ZRKPREPRO_CREATE_PARAM* param, ZRK_MEM_TAB* tabs) {
  if (param == nullptr || tabs == nullptr) return ZRK_ERR_NULL;
  memset(tabs, 0, sizeof(ZRK_MEM_TAB) * ZRK_MEM_TAB_COUNT);
  PlanInput in;
  read_cpu(&in.sse_level, &in.avx_level);
  int32_t s = zrkprepro_check_create_param(*param);
  if (s != ZRK_OK) return s;
  in.param = *param;
  in.threads = resolve_threads(param->threads);
  Plan plan;
  s = plan_memory(in, nullptr, &plan);
  if (s != ZRK_OK) return s;
  tabs[0].size = plan.block0;
  tabs[0].alignment = ZRK_MEM_ALIGN;
  tabs[0].lifetime = 1;
  tabs[0].space = ZRK_MEM_HOST;
  tabs[1].size = plan.block1;
  tabs[1].alignment = ZRK_MEM_ALIGN;
  tabs[1].lifetime = 0;
  tabs[1].space = ZRK_MEM_HOST;
  return ZRK_OK;
}

// Every check, the memory plan included, runs before block 0 is written, so
// that a failed re-create leaves the live handle as it was.
int32_t ZRKPREPRO_Create(const ZRKPREPRO_CREATE_PARAM* param, ZRK_MEM_TAB* tabs,
                         ZRKPREPRO_HANDLE** handle) {
  if (param == nullptr || tabs == nullptr || handle == nullptr) return ZRK_ERR_NULL;
  ZRKPREPRO_HANDLE* old = is_handle(*handle) ? *handle : nullptr;
  PlanInput in;
  read_cpu(&in.sse_level, &in.avx_level);
  int32_t s = ZNA_MEM_CheckTabsV3(tabs, ZRK_MEM_TAB_COUNT, ZRK_MEM_ALIGN);
  if (s != ZRK_OK) return s;
  if ((s = check_block(tabs[0])) != ZRK_OK || (s = check_block(tabs[1])) != ZRK_OK) return s;
  if ((s = zrkprepro_check_create_param(*param)) != ZRK_OK) return s;
  tabs[0].alignment = ZRK_MEM_ALIGN;
  tabs[1].alignment = ZRK_MEM_ALIGN;
  if (tabs[0].size < ZRKPREPRO_HANDLE_BYTES) return ZRK_ERR_MEM_SIZE;

  in.param = *param;
  in.threads = resolve_threads(param->threads);
  const uint64_t granted[2] = {tabs[0].size, tabs[1].size};
  Plan plan;
  if ((s = plan_memory(in, granted, &plan)) != ZRK_OK) return s;

  uint8_t* base = static_cast<uint8_t*>(tabs[0].base);
  ZRKPREPRO_HANDLE* h = reinterpret_cast<ZRKPREPRO_HANDLE*>(base);
  const bool in_place = old == h;
  // The new handle is assembled aside and written over block 0 at the end.
  ZRKPREPRO_HANDLE next;
  if (in_place)
    memcpy(&next, h, sizeof(next));
  else
    memset(&next, 0, sizeof(next));
  store_create_param(*param, in.threads, &next);
  next.pool_area = base + ZRKPREPRO_HANDLE_BYTES;
  next.scratch = tabs[1].base;
  next.template_model = plan.template_model ? base + plan.template_model : nullptr;
  next.template_state = plan.template_state ? base + plan.template_state : nullptr;
  next.lens_map_area = base + plan.lens_map_area;
  next.lens_map = plan.lens_map_bits ? next.lens_map_area : nullptr;
  if (next.template_state != nullptr) {
    // The template model starts empty at every create. Laid before any pool
    // is started, so that a refusal here leaves no worker running.
    void* state = nullptr;
    if ((s = zrkprepro_template_state_init(plan.template_size, next.template_state, tabs[1].base,
                                 &state)) != ZRK_OK)
      return s;
  }

  if (old == nullptr) {
    memcpy(&next.params, kDefaultParams, sizeof(next.params));
    next.pool = nullptr;
    next.pool_kind = ZRKPREPRO_POOL_CALLER;
    s = choose_pool(*param, &next);
  } else if (!in_place) {
    memmove(&next.params, &old->params, sizeof(next.params));
    if ((s = drop_owned_pool(old)) != ZRK_OK) return s;
    next.pool = nullptr;
    next.pool_kind = ZRKPREPRO_POOL_CALLER;
    s = choose_pool(*param, &next);
  } else if (param->pool != nullptr) {
    if ((s = drop_owned_pool(&next)) != ZRK_OK) return s;
    next.pool = param->pool;
    next.pool_kind = ZRKPREPRO_POOL_CALLER;
  } else if (in.threads != old->threads) {
    // The scratch is now planned for the new worker count: the workers must
    // agree with it, so the pool is made again as a first create makes it.
    if ((s = drop_owned_pool(&next)) != ZRK_OK) return s;
    s = choose_pool(*param, &next);
  }
  // A pool that cannot be made fails a create; a handle re-created in place
  // stays usable without one (its operations then run on the calling thread).
  if (s != ZRK_OK && !in_place) return s;
  memcpy(next.tag, kTag, sizeof(kTag));
  memcpy(h, &next, sizeof(next));
  *handle = h;
  return s;
}

int32_t ZRKPREPRO_Process(ZRKPREPRO_HANDLE* handle, uint32_t op, const void* in, uint64_t in_size,
                          void* out, uint64_t out_size) {
  if (op != ZRKPREPRO_OP_DRAW_ROI_MASK && out == nullptr) return ZRK_ERR_NULL;
  if (handle == nullptr || in == nullptr) return ZRK_ERR_NULL;
  if (!is_handle(handle)) return ZRK_ERR_TAG;
  if (op < 1 || op > ZRKPREPRO_OP_COUNT) return ZRK_ERR_KEY;
  const OpEntry& e = kOps[op];
  if ((handle->flags & e.flags) == 0) return ZRKPREPRO_ERR_NOT_ENABLED;
  // Records of the wrong size are left to the wrapper, which reports them.
  if (in_size == e.in_size && out_size == e.out_size) {
    const int32_t s = check_in_place(handle, e.records, e.in_place, e.own_out_size, in, out);
    if (s != ZRK_OK) return s;
  }
  return e.fn(in, in_size, out, out_size, handle);
}

int32_t ZRKPREPRO_Destroy(ZRKPREPRO_HANDLE* handle) {
  if (handle == nullptr) return ZRK_ERR_NULL;
  if (!is_handle(handle)) return ZRK_ERR_TAG;
  return drop_owned_pool(handle);
}

}  // extern "C"
