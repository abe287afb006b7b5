// Shared helpers of the heavy base: bounding rectangles, quads, angle and
// annulus arithmetic, aligned memory and memory tables.
#include <gtest/gtest.h>
#include <math.h>
#include <stdint.h>
#include <string.h>

#include "modules/heavy/frame/alg_common.h"
#include "modules/heavy/frame/heavy_codes.h"
#include "modules/heavy/frame/roi_geometry.h"

// The rows go through RoiBox_GetBoundingRect one by one and cover turned, clipped, empty and
// invalid boxes. The wanted rectangle is in whole pixels, with both end pixels counted, and is cut
// to the image.
TEST(HeavyGeometry, BoundingRectTable) {
  struct Case {
    RoiBox box;
    ZRK_SIZE size;
    ZRK_RECT want;
  };
  const float inf = INFINITY;
  // First row: centre 50 and width 20 span x 40 to 60, and both ends count, so the width is 21.
  // Second row: -5 to 15 is cut to 0 to 15, which leaves 16. Boxes wholly beside the image keep
  // their clipped x and their height and lose only the width, while invalid boxes become all
  // zeros.
  const Case cases[] = {
      {{50, 40, 20, 10, 0}, {100, 100}, {40, 35, 21, 11}},
      {{5, 5, 20, 20, 0}, {100, 100}, {0, 0, 16, 16}},
      {{50, 50, 0.5f, 10, 0}, {100, 100}, {0, 0, 0, 0}},     // degenerate
      {{50, 50, 10, NAN, 0}, {100, 100}, {0, 0, 0, 0}},      // not a number
      {{inf, 50, 10, 10, 0}, {100, 100}, {0, 0, 0, 0}},      // not finite
      {{50, 50, 20, 10, 90}, {100, 100}, {45, 40, 11, 21}},  // turned a quarter
      {{95, 95, 20, 20, 0}, {100, 100}, {85, 85, 15, 15}},   // clipped right and below
      {{-50, 50, 20, 20, 0}, {100, 100}, {0, 40, 0, 21}},    // left of the image
      {{1e30f, 50, 20, 20, 0}, {100, 100}, {100, 40, 0, 21}},  // far right: empty
      {{0, 0, 1, 1, 0}, {1, 1}, {0, 0, 1, 1}},               // 1 x 1 image
  };
  for (const Case& c : cases) {
    // Starts at -1, which no row wants, so a call that leaves the rectangle untouched fails even
    // in the all-zero rows.
    ZRK_RECT r{-1, -1, -1, -1};
    RoiBox_GetBoundingRect(&c.box, c.size, &r);
    EXPECT_EQ(r.x, c.want.x) << c.box.fCenterX << " " << c.box.fWidth << " " << c.box.fAngle;
    EXPECT_EQ(r.y, c.want.y) << c.box.fCenterX;
    EXPECT_EQ(r.width, c.want.width) << c.box.fCenterX;
    EXPECT_EQ(r.height, c.want.height) << c.box.fCenterX;
  }
}

// Checks which pair of sides becomes the width. The angle follows the side chosen as width, and
// the centre is the middle of the four corners.
TEST(HeavyGeometry, QuadToRotatedBoxTable) {
  struct Case {
    ZRK_POINT p[4];
    RoiBox want;
  };
  // In the third row the sides are 10 and 9, a lead of exactly one pixel, so the second pair
  // becomes the width: 9 wide, 10 high, -90 degrees. The last row is a turned square with sides of
  // sqrt(200) = 14.142136, and the tie again goes to the second pair, giving -45.
  const Case cases[] = {
      {{{0, 0}, {10, 0}, {10, 4}, {0, 4}}, {5, 2, 10, 4, 0}},
      {{{0, 0}, {4, 0}, {4, 10}, {0, 10}}, {2, 5, 10, 4, -90}},
      // Nearly square: the first pair must be longer by more than one pixel.
      {{{0, 0}, {10, 0}, {10, 9}, {0, 9}}, {5, 4.5f, 9, 10, -90}},
      {{{0, 0}, {10, 10}, {0, 20}, {-10, 10}}, {0, 10, 14.142136f, 14.142136f, -45}},
  };
  for (const Case& c : cases) {
    RoiBox b{};
    QuadToRotatedBox(c.p, &b);
    EXPECT_NEAR(b.fCenterX, c.want.fCenterX, 1e-5) << c.p[1].x;
    EXPECT_NEAR(b.fCenterY, c.want.fCenterY, 1e-5) << c.p[1].x;
    EXPECT_NEAR(b.fWidth, c.want.fWidth, 1e-4) << c.p[1].x;
    EXPECT_NEAR(b.fHeight, c.want.fHeight, 1e-4) << c.p[1].x;
    EXPECT_NEAR(b.fAngle, c.want.fAngle, 1e-4) << c.p[1].x;
  }
}

// Covers two rules: the end angle is wrapped into the half-open range above -180 up to and
// including 180, and an annulus extent is counted from start to end, with equal angles meaning a
// full turn.
TEST(HeavyGeometry, AngleAndAnnulusTable) {
  struct Wrap {
    float start, extent, end;
  };
  for (const Wrap& w : {Wrap{170, 20, -170}, Wrap{10, 360, 10}, Wrap{-170, 350, 180},
                        Wrap{0, 180, 180}, Wrap{100, -30, 70}, Wrap{179, 361, 180}}) {
    // A value outside the wrapped range, so an end angle that is never written cannot pass. Worked
    // rows: 170 + 20 = 190 wraps to -170, and 179 + 361 = 540 wraps to 180, not -180.
    float end = 1234;
    Angle_AddWrap180(w.start, w.extent, &end);
    EXPECT_FLOAT_EQ(end, w.end) << w.start << " + " << w.extent;
  }
  struct Make {
    float start, end, extent;
  };
  for (const Make& m : {Make{90, 0, 270}, Make{30, 30, 360}, Make{-90, 90, 180},
                        Make{170, -170, 20}}) {
    RoiAnnulus a{};
    // With this flag fAngleOrExtent receives the extent, not the end angle: 90 to 0 gives -90 +
    // 360 = 270, and 170 to -170 gives -340 + 360 = 20. The radii 20 and 10 must come back as
    // outer and inner.
    RoiAnnulus_Make(ZRK_POINT_F{3, 4}, 20, 10, m.start, m.end, &a, ANNULUS_START_TO_END);
    EXPECT_FLOAT_EQ(a.fAngleOrExtent, m.extent) << m.start << " to " << m.end;
    EXPECT_FLOAT_EQ(a.fStartAngle, m.start);
    EXPECT_EQ(a.fInnerRadius, 10);
    EXPECT_EQ(a.fOuterRadius, 20);
    EXPECT_EQ(a.fCenterX, 3);
  }
}

TEST(HeavyGeometry, MemMallocAlignsAndRefuses) {
  for (int32_t align : {1, 8, 16, 100, 128, 4096}) {
    void* p = AlgCommon_MemMalloc(1000, align);
    ASSERT_NE(p, nullptr) << align;
    // The remainder works for alignments that are not powers of two, such as 100, where a bit mask
    // would not.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % static_cast<uintptr_t>(align), 0u) << align;
    memset(p, 0xAB, 1000);  // the whole size is usable (asan checks)
    AlgCommon_MemFree(p);
  }
  // Refused requests return null: a zero size, a zero or negative alignment, and a size whose sum
  // with the overhead wraps. In the last call the sum would wrap to 35, so without the check a
  // tiny block would pass for a huge one.
  EXPECT_EQ(AlgCommon_MemMalloc(0, 128), nullptr);
  EXPECT_EQ(AlgCommon_MemMalloc(1000, 0), nullptr);
  EXPECT_EQ(AlgCommon_MemMalloc(1000, -128), nullptr);
  EXPECT_EQ(AlgCommon_MemMalloc(UINT64_MAX - 100, 128), nullptr);  // size + 136 overflows
  AlgCommon_MemFree(nullptr);
}

// Allocates and frees whole tables. Entry 1 stays zeroed between two real entries, which shows
// that an empty entry is skipped and does not end the walk.
TEST(HeavyGeometry, MemTables) {
  ZRK_MEM_TAB tab[3] = {};
  tab[0].size = 256;
  tab[0].alignment = 128;
  tab[0].space = ZRK_MEM_HOST;
  tab[2].size = 1024;
  tab[2].alignment = 64;
  tab[2].space = ZRK_MEM_HOST;
  ASSERT_EQ(AlgCommon_AllocMemTabV3(tab, 3), 0);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(tab[0].base) % 128, 0u);
  EXPECT_EQ(tab[0].base, tab[0].cursor);
  EXPECT_EQ(tab[1].base, nullptr);  // size 0 gets nothing
  EXPECT_EQ(reinterpret_cast<uintptr_t>(tab[2].base) % 64, 0u);
  // Freeing also clears base and size, and that is why the second call below finds nothing left to
  // release.
  EXPECT_EQ(AlgCommon_FreeMemTabV3(tab, 3), 0);
  EXPECT_EQ(tab[0].base, nullptr);
  EXPECT_EQ(tab[0].size, 0u);
  EXPECT_EQ(AlgCommon_FreeMemTabV3(tab, 3), 0);  // twice is harmless

  // A device entry has no allocator in this build; a space the table does not
  // know yields nothing either.
  for (uint32_t space : {uint32_t{ZRK_MEM_DEVICE}, uint32_t{ZRK_MEM_DUAL}, 0u}) {
    ZRK_MEM_TAB t[2] = {};
    t[0].size = 128;
    t[0].alignment = 128;
    t[0].space = ZRK_MEM_HOST;
    t[1].size = 128;
    t[1].alignment = 128;
    t[1].space = space;
    // Entry 0 succeeds and entry 1 fails, so the call reports an error with the table half filled.
    // A caller has to free the table after a failure too, or the first block leaks.
    EXPECT_EQ(AlgCommon_AllocMemTabV3(t, 2), HEAVY_ERR_ALLOC) << space;
    EXPECT_NE(t[0].base, nullptr);  // earlier blocks stay for the caller to free
    EXPECT_EQ(AlgCommon_FreeMemTabV3(t, 2), 0);
  }
  EXPECT_EQ(AlgCommon_AllocMemTabV3(tab, 0), HEAVY_ERR_ARG);
  // A null table has its own status. The count is 1 here so that the count check cannot be what
  // refuses the call.
  EXPECT_EQ(AlgCommon_FreeMemTabV3(nullptr, 1), HEAVY_ERR_NULL_TABLE);
  EXPECT_EQ(AlgCommon_FreeMemTabV3(tab, 0), HEAVY_ERR_ARG);
}

TEST(HeavyGeometry, VersionText) {
  char buffer[128];
  // The fill holds no NUL, so the terminator has to come from the call itself. No size is passed,
  // so the caller must supply a buffer large enough for the text.
  memset(buffer, 'x', sizeof(buffer));
  GetAlgorithmVersionString(buffer);
  EXPECT_STREQ(buffer, "VER: 1.1.4    DATE: 2021.05.14\n");
}
