// Memory plan: the query and create agree, every block is needed to its last
// 128-byte step, and sizes are 64-bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "imaging/leaf/zrkprepro_leaf_mask.h"
#include "imaging/prepro/prepro_internal.h"
#include "imaging/prepro/prepro_op_geom.h"
#include "testkit/prepro_test_util.h"
#include "support/thread/zrk_thread.h"

namespace {

using prepro_test::Blocks;
using prepro_test::make_param;

// Rounds up to a multiple of 128 by adding 127 and clearing the low seven bits: 640 stays 640, 641
// becomes 768, 0 stays 0. Expected sizes round each area separately before adding, because a sum
// rounded only once can come out smaller.
uint64_t r128(uint64_t v) { return (v + 127) & ~(uint64_t)127; }

uint64_t pool_area(int32_t threads) {
  int32_t size = 0, align = 0;
  EXPECT_EQ(ZRKTHREAD_GetMemSize(threads, &size, &align), 0);
  return r128((uint64_t)size);
}

// One answer of the size query: its status and the sizes of table entries 0 and 1. After a refusal
// both sizes are expected to be 0, so they cannot serve as block sizes for a create.
struct Query {
  int32_t status;
  uint64_t block0, block1;
};

// Runs the query and checks the table's fixed properties on the way, so a test calling it for the
// status alone still verifies the entries.
Query query(const ZRKPREPRO_CREATE_PARAM& p) {
  ZRK_MEM_TAB t[ZRK_MEM_TAB_COUNT];
  // A nonzero fill makes the zero checks below mean something: an entry the query never wrote
  // would show 0xCD bytes instead of passing by luck.
  memset(t, 0xCD, sizeof(t));
  Query q;
  q.status = ZRKPREPRO_GetMemSize(&p, t);
  q.block0 = t[0].size;
  q.block1 = t[1].size;
  if (q.status == ZRK_OK) {
    EXPECT_EQ(t[0].alignment, 128u);
    EXPECT_EQ(t[0].lifetime, 1u);
    EXPECT_EQ(t[0].space, (uint32_t)ZRK_MEM_HOST);
    EXPECT_EQ(t[1].alignment, 128u);
    EXPECT_EQ(t[1].lifetime, 0u);
    EXPECT_EQ(t[0].base, nullptr);
  }
  // After success entries 0 and 1 are in use and the rest must be zero; after a refusal the check
  // starts at 0, so the whole table must be cleared.
  for (int k = q.status == ZRK_OK ? 2 : 0; k < ZRK_MEM_TAB_COUNT; ++k) {
    EXPECT_EQ(t[k].size, 0u) << "entry " << k;
    EXPECT_EQ(t[k].alignment, 0u) << "entry " << k;
  }
  return q;
}

// Creates in blocks of exactly the given sizes and returns create's status, destroying the handle
// on success. The handle must be the start of block 0, and must still be null after a failure.
int32_t create_destroy(const ZRKPREPRO_CREATE_PARAM& p, uint64_t b0, uint64_t b1) {
  Blocks blocks(b0, b1);
  ZRKPREPRO_HANDLE* h = nullptr;
  const int32_t s = ZRKPREPRO_Create(&p, blocks.tabs(), &h);
  if (s == ZRK_OK) {
    EXPECT_EQ((void*)h, blocks.tabs()[0].base);
    EXPECT_EQ(ZRKPREPRO_Destroy(h), 0);
  } else {
    EXPECT_EQ(h, nullptr);
  }
  return s;
}

// Flags whose only scratch the query reserves and create does not check.
bool only_unchecked_scratch(uint32_t flags) {
  // True when nothing is left after masking off these four flags. One further flag makes it false,
  // since that flag's scratch in block 1 is then expected to be checked.
  return (flags & ~(uint32_t)(ZRKPREPRO_FLAG_IMAGE_ARITH | ZRKPREPRO_FLAG_HISTOGRAM |
                              ZRKPREPRO_FLAG_STRETCH | ZRKPREPRO_FLAG_LENS)) == 0;
}

TEST(PreproMemPlan, ExactBlocksCreateAndOneStepLessFails) {
  // Eighteen single bits, three small combinations, and all of bits 0 to 18 together. Bit 0x8000
  // occurs only in that last set.
  const uint32_t flag_sets[] = {0x1000, 0x2000, 0x4,    0x1,   0x2,   0x40,  0x80,   0x400,
                                0x800,  0x100,  0x4000, 0x200, 0x8,   0x10,  0x20,   0x10000,
                                0x20000, 0x40000, 0x1000 | 0x400 | 0x800, 0x40 | 0x80 | 0x200,
                                0x1 | 0x4 | 0x1000, 0x7FFFF};
  struct Size {
    int32_t w, h;
  } const sizes[] = {{8, 8}, {37, 23}, {640, 480}, {1500, 20}};
  struct Limit {
    int32_t on, w, h, w2, h2;
  } const limits[] = {{0, 0, 0, 0, 0}, {1, 16, 12, 10, 9}, {1, 8, 8, 1, 1}, {1, 6, 20, 4, 4}};
  // Shape masks matter here only to sets holding 0x4, 0x1000 or 0x2000; the others run once with
  // mask 0 rather than five times with the same plan.
  const uint32_t shape_masks[] = {0, 2, 8, 16, 31};
  int checked = 0;
  for (uint32_t flags : flag_sets)
    for (const Size& sz : sizes)
      for (const Limit& lim : limits)
        for (uint32_t sm : shape_masks) {
          for (uint32_t threads : {1u, 2u}) {
            if (sm != 0 && !(flags & (0x4 | 0x1000 | 0x2000))) continue;
            ZRKPREPRO_CREATE_PARAM p = make_param(flags, sz.w, sz.h, sm, threads);
            p.roi_limit_on = lim.on;
            p.roi_limit_w = lim.w;
            p.roi_limit_h = lim.h;
            p.roi_size2_w = lim.w2;
            p.roi_size2_h = lim.h2;
            SCOPED_TRACE(::testing::Message() << "flags " << std::hex << flags << std::dec << ", "
                                              << sz.w << " x " << sz.h << ", limit " << lim.on
                                              << ", shapes " << sm << ", threads " << threads);
            const Query q = query(p);
            // Template statistics and lens undistortion refuse a size pair
            // below 8: the ROI limit unless the geometric steps widened it.
            const bool small = lim.on && std::min(lim.w, lim.h) < 8 &&
                               !(flags & (ZRKPREPRO_FLAG_GEOMETRY | ZRKPREPRO_FLAG_CROP));
            // Of the limits above, only 6 x 20 has a side below 8, so only it can lead here.
            if (small && (flags & (ZRKPREPRO_FLAG_TEMPLATE | ZRKPREPRO_FLAG_LENS))) {
              EXPECT_EQ(q.status, ZRK_ERR_PLANE_SIZE);
              // A refused query gives no sizes, so create gets fixed blocks and must report the
              // same plane-size error as the query.
              Blocks blocks(1 << 16, 1 << 20);
              ZRKPREPRO_HANDLE* h = nullptr;
              EXPECT_EQ(ZRKPREPRO_Create(&p, blocks.tabs(), &h), ZRK_ERR_PLANE_SIZE);
              continue;
            }
            ASSERT_EQ(q.status, ZRK_OK);
            ASSERT_EQ(q.block0 % 128, 0u);
            ASSERT_EQ(q.block1 % 128, 0u);
            // Also keeps the unsigned subtraction of 128 below from wrapping, as block 0 is then
            // at least 640 bytes.
            EXPECT_GE(q.block0, 640 + pool_area((int32_t)threads));
            EXPECT_EQ(create_destroy(p, q.block0, q.block1), ZRK_OK);
            EXPECT_EQ(create_destroy(p, q.block0 - 128, q.block1), ZRK_ERR_MEM_SIZE);
            // Block 1 may be 0 bytes, and 0 - 128 would wrap to a huge size; hence the lower bound
            // before trying one step less.
            if (q.block1 >= 128 && !only_unchecked_scratch(flags)) {
              EXPECT_EQ(create_destroy(p, q.block0, q.block1 - 128), ZRK_ERR_MEM_SIZE);
            }
            // More than asked is fine.
            EXPECT_EQ(create_destroy(p, q.block0 + 256, q.block1 + 128), ZRK_OK);
            ++checked;
          }
        }
  // Guards against the loops skipping nearly everything. 46 pairs of flags and shape mask times 4
  // sizes, 4 limits and 2 thread counts give 1472 cases, and at most the quarter with the last
  // limit can end in the refusal branch.
  EXPECT_GT(checked, 300);
}

TEST(PreproMemPlan, RegionMaskHandleOfTheHeavyModules) {
  for (uint32_t sm : {2u, 8u, 16u}) {
    const ZRKPREPRO_CREATE_PARAM p = make_param(ZRKPREPRO_FLAG_ROI_MASK, 640, 480, sm, 1);
    const Query q = query(p);
    ASSERT_EQ(q.status, ZRK_OK);
    EXPECT_EQ(q.block0, r128(640 + pool_area(1)));
    const ZRK_SIZE s = {640, 480};
    uint64_t need = 0, a = 0, b = 0;
    if (sm == 2) {
      zrkprepro_rbox_mem_size(s, &need);
    } else if (sm == 8) {
      zrkprepro_sector_mem_size(s, &a);
      zrkprepro_mask_draw_mem_size(s, &b);
      // The larger need, not the sum: both routines are expected to share one scratch area.
      need = std::max(a, b);
    } else {
      zrkprepro_mask_draw_mem_size(s, &a);
      zrkprepro_polygon_contour_mem_size(s, &b);
      need = std::max(a, b);
    }
    EXPECT_EQ(q.block1, r128(need)) << sm;
  }
  // Extraction adds its internal mask.
  const Query q = query(make_param(ZRKPREPRO_FLAG_EXTRACT, 640, 480, 2, 1));
  // Here the areas add up, 3840 for 8 bytes per row and 307200 for the mask, 311040 in all.
  EXPECT_EQ(q.block1, r128(r128(8 * 480) + r128(640 * 480)));
}

TEST(PreproMemPlan, BlockContents) {
  // Arithmetic alone: 128 bytes of scratch that create does not check.
  ZRKPREPRO_CREATE_PARAM p = make_param(ZRKPREPRO_FLAG_IMAGE_ARITH, 100, 100);
  Query q = query(p);
  EXPECT_EQ(q.block1, 128u);
  EXPECT_EQ(create_destroy(p, q.block0, 0), ZRK_OK);

  // Lens map: 16-bit below 4096 on both sides, else 32-bit.
  p = make_param(ZRKPREPRO_FLAG_LENS, 4095, 4095);
  q = query(p);
  // Two maps of 2 bytes per pixel: 33538050 bytes each, rounded to 33538176.
  EXPECT_EQ(q.block0, r128(640 + pool_area(1) + 2 * r128(2ull * 4095 * 4095) + 128));
  EXPECT_EQ(q.block1, 0u);
  // Only the width reaches 4096, which shows that one side is enough to switch both maps to 4
  // bytes per pixel.
  p = make_param(ZRKPREPRO_FLAG_LENS, 4096, 100);
  EXPECT_EQ(query(p).block0, r128(640 + pool_area(1) + 2 * r128(4ull * 4096 * 100) + 128));

  // Template statistics: model area and state record in block 0.
  p = make_param(ZRKPREPRO_FLAG_TEMPLATE, 50, 40);
  const uint64_t n = 50 * 40;
  // With n = 2000 the terms after the pool are 2048 + 64 + 16000 + 8064 + 128 = 26304. The 64
  // breaks the 128-byte step, so the outer rounding counts and gives 26368.
  EXPECT_EQ(query(p).block0, r128(640 + pool_area(1) + r128(n) + 64 + r128(8 * n) + r128(4 * n) + 128));

  // Contrast, focus score and remap as the plan sizes them.
  p = make_param(ZRKPREPRO_FLAG_CONTRAST, 30, 20);
  // The first table has one extra row and column: 2604 bytes become 2688, the second's 2400 become
  // 2432, together 5120.
  EXPECT_EQ(query(p).block1, r128(4 * 31 * 21) + r128(4 * 30 * 20));
  p = make_param(ZRKPREPRO_FLAG_FOCUS_SCORE, 31, 21);
  // Halved sides round down, 31 x 21 to 15 x 10; 150 bytes take 256, twice.
  EXPECT_EQ(query(p).block1, 2 * r128(15 * 10));
  p = make_param(ZRKPREPRO_FLAG_REMAP, 30, 20);
  EXPECT_EQ(query(p).block1, r128(4 * 600) + 4 * r128(2 * 600));
}

TEST(PreproMemPlan, RoiLimitAndWidening) {
  // With the ROI limit, operations before the rotation step are sized for the
  // limit, the region operations after it for the full image.
  ZRKPREPRO_CREATE_PARAM p = make_param(ZRKPREPRO_FLAG_CONTRAST | ZRKPREPRO_FLAG_ROI_MASK, 200, 100, 2);
  p.roi_limit_on = 1;
  p.roi_limit_w = 16;
  p.roi_limit_h = 12;
  p.roi_size2_w = 16;
  p.roi_size2_h = 12;
  const uint64_t contrast = r128(4 * 17 * 13) + r128(4 * 16 * 12);
  // Contrast needs 896 + 768 = 1664 and the region share 128, so contrast decides. Sized for the
  // full 200 x 100 image it would need 161280.
  EXPECT_EQ(query(p).block1, std::max<uint64_t>(contrast, r128(8 * 12)));
  p.flags |= ZRKPREPRO_FLAG_GEOMETRY;
  // The geometry step is the larger of the region share and the rotation's
  // scratch, both for the widened image and the ROI's second size.
  uint64_t rotate = 0;
  ASSERT_EQ(zrkprepro::zrkprepro_rotate_mem_size(ZRK_SIZE{200, 100}, ZRK_SIZE{16, 12}, &rotate), 0);
  // Contrast keeps its limit-sized 1664 although the geometry flag is now set; the region share
  // grows to 896 + 20096 = 20992.
  EXPECT_EQ(query(p).block1,
            std::max<uint64_t>(contrast, std::max<uint64_t>(r128(8 * 100) + r128(200 * 100), rotate)));
}

TEST(PreproMemPlan, PlansBeyond63BitsAreRefused) {
  for (uint32_t flags : {ZRKPREPRO_FLAG_TEMPLATE, ZRKPREPRO_FLAG_ROI_MASK, ZRKPREPRO_FLAG_EXTRACT,
                         ZRKPREPRO_FLAG_REMAP, ZRKPREPRO_FLAG_CONTRAST}) {
    // Contrast shows the danger: 4 bytes for each of 2^31 x 2^31 cells is exactly 2^64, which
    // unchecked 64-bit arithmetic would turn into 0.
    const ZRKPREPRO_CREATE_PARAM p = make_param(flags, INT32_MAX, INT32_MAX);
    const Query q = query(p);  // checks that the table stays cleared
    EXPECT_EQ(q.status, ZRKPREPRO_ERR_MEM_PLAN) << std::hex << flags;
    // Small blocks suffice, because the plan error must be reported in preference to a block-size
    // error.
    Blocks blocks(1 << 12, 1 << 12);
    ZRKPREPRO_HANDLE* h = nullptr;
    EXPECT_EQ(ZRKPREPRO_Create(&p, blocks.tabs(), &h), ZRKPREPRO_ERR_MEM_PLAN);
    EXPECT_EQ(h, nullptr);
  }
  // Large but representable: the query answers, create finds the blocks short.
  const ZRKPREPRO_CREATE_PARAM p = make_param(ZRKPREPRO_FLAG_CONTRAST, 1 << 20, 1 << 20);
  const Query q = query(p);
  ASSERT_EQ(q.status, ZRK_OK);
  // Each of the two contrast tables takes at least 2^42 bytes, far past what a 32-bit size could
  // hold.
  EXPECT_GT(q.block1, (uint64_t)1 << 42);
  // Only 4096 bytes are supplied for block 1, so create must compare sizes before using the
  // scratch.
  EXPECT_EQ(create_destroy(p, q.block0, 1 << 12), ZRK_ERR_MEM_SIZE);
}

TEST(PreproMemPlan, QueryArguments) {
  ZRK_MEM_TAB t[ZRK_MEM_TAB_COUNT];
  const ZRKPREPRO_CREATE_PARAM p = make_param(0x1000, 64, 64);
  EXPECT_EQ(ZRKPREPRO_GetMemSize(nullptr, t), ZRK_ERR_NULL);
  EXPECT_EQ(ZRKPREPRO_GetMemSize(&p, nullptr), ZRK_ERR_NULL);
  ZRKPREPRO_CREATE_PARAM bad = p;
  // One below the smallest width, 8, that the first test plans successfully.
  bad.max_w = 7;
  EXPECT_EQ(query(bad).status, ZRK_ERR_TAG);
}

}  // namespace

namespace {

// The plan's sizing routines: their formulas where the plan states them, and
// their answers to a missing out-pointer, an empty size and an empty kernel.
TEST(PreproMemPlan, SizingRoutines) {
  using namespace zrkprepro;
  // Only the width of the empty size is zero, so a single zero side must be enough for a refusal.
  const ZRK_SIZE s = {100, 50}, k = {51, 51}, none = {0, 50};
  uint64_t v = 0;
  ASSERT_EQ(zrkprepro_contrast_mem_size(s, &v), ZRK_OK);
  EXPECT_EQ(v, r128(4 * 101 * 51) + r128(4 * 100 * 50));
  ASSERT_EQ(zrkprepro_focus_mem_size(ZRK_SIZE{101, 51}, &v), ZRK_OK);
  EXPECT_EQ(v, 2 * r128(50 * 25));
  // The checked routine must give the same size as the plain one for an ordinary image.
  ASSERT_EQ(zrkprepro_polar_mem_size_checked(s, &v), ZRK_OK);
  uint64_t polar = 0;
  ASSERT_EQ(zrkprepro_polar_mem_size(s, &polar), ZRK_OK);
  EXPECT_EQ(v, polar);
  ASSERT_EQ(zrkprepro_binarize_mem_size(s, k, &v), ZRK_OK);
  EXPECT_GE(v, r128(100 * 50));
  ASSERT_EQ(zrkprepro_filter_mem_size(s, k, 4, &v), ZRK_OK);
  EXPECT_GE(v, 128u);

  // A common signature lets one loop drive all the routines. Contrast, focus and polar ignore the
  // kernel, which is why their expected answer to an empty one is ZRK_OK.
  struct Case {
    const char* what;
    int32_t (*run)(ZRK_SIZE, ZRK_SIZE, uint64_t*);
    int32_t empty_size, empty_kernel;
  } cases[] = {
      {"contrast",
       [](ZRK_SIZE a, ZRK_SIZE, uint64_t* b) { return zrkprepro_contrast_mem_size(a, b); },
       ZRK_ERR_PLANE_SIZE, ZRK_OK},
      {"focus", [](ZRK_SIZE a, ZRK_SIZE, uint64_t* b) { return zrkprepro_focus_mem_size(a, b); },
       ZRK_ERR_PLANE_SIZE, ZRK_OK},
      {"polar",
       [](ZRK_SIZE a, ZRK_SIZE, uint64_t* b) { return zrkprepro_polar_mem_size_checked(a, b); },
       ZRK_ERR_PARAM, ZRK_OK},
      {"binarisation",
       [](ZRK_SIZE a, ZRK_SIZE q, uint64_t* b) { return zrkprepro_binarize_mem_size(a, q, b); },
       ZRK_ERR_PLANE_SIZE, ZRK_ERR_PARAM},
      {"filter",
       [](ZRK_SIZE a, ZRK_SIZE q, uint64_t* b) { return zrkprepro_filter_mem_size(a, q, 1, b); },
       ZRK_ERR_PARAM, ZRK_ERR_PARAM},
  };
  for (const Case& c : cases) {
    // Size and kernel are valid here, so the null out-pointer alone must cause the error.
    EXPECT_EQ(c.run(s, k, nullptr), ZRK_ERR_NULL) << c.what;
    EXPECT_EQ(c.run(none, k, &v), c.empty_size) << c.what;
    EXPECT_EQ(c.run(s, ZRK_SIZE{51, 0}, &v), c.empty_kernel) << c.what;
  }
}

}  // namespace
