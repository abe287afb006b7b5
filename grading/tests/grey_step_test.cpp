// Sub-pixel grey steps: the step found in a plane whose pixels average the
// area of a straight edge, against the edge's true position, and the cases
// that show no step.
#include <gtest/gtest.h>
#include <math.h>

#include <algorithm>
#include <vector>

#include "grading/datamatrix/symverify_grey_step.h"

namespace {

constexpr int kW = 40, kH = 9;

// Pixel x covers x - 0.5 .. x + 0.5; the edge at `edge` turns level `from`
// into level `to` with increasing x.
std::vector<uint8_t> StepPlane(double edge, int from, int to) {
  std::vector<uint8_t> p((size_t)kW * kH);
  for (int x = 0; x < kW; ++x) {
    const double share = std::min(std::max(x + 0.5 - edge, 0.0), 1.0);
    for (int y = 0; y < kH; ++y) p[(size_t)y * kW + x] = (uint8_t)lround(from + (to - from) * share);
  }
  return p;
}

SYMVERIFY_GREY_VIEW View(const std::vector<uint8_t>& p) {
  return SYMVERIFY_GREY_VIEW{p.data(), kW, ZRK_SIZE{kW, kH}, {0.0f, 0.0f}, 0.0f,
                             {1, 0, 0, 1}, {1, 0, 0, 1}};
}

TEST(SymverifyGreyStep, FindsTheEdgeWithinThePixel) {
  const float id[4] = {1, 0, 0, 1};
  for (double e : {-0.6, 0.0, 0.25, 0.5, 0.8, 1.4})
    for (int dark_first : {0, 1}) {
      SCOPED_TRACE(::testing::Message() << "edge " << e << " dark first " << dark_first);
      const std::vector<uint8_t> p = StepPlane(20.0 + e, dark_first ? 20 : 230, dark_first ? 230 : 20);
      const SYMVERIFY_GREY_VIEW g = View(p);
      // Scanned in +x from pixel 20 and in -x from pixel 21 (t counts from
      // the base along the step).
      EXPECT_NEAR(symverify_grey_step(&g, id, ZRK_POINT_F{20.0f, 4.0f}, ZRK_POINT_F{1, 0}, 10.0f),
                  e, 0.01);
      EXPECT_NEAR(symverify_grey_step(&g, id, ZRK_POINT_F{21.0f, 4.0f}, ZRK_POINT_F{-1, 0}, 10.0f),
                  1.0 - e, 0.01);
    }
}

TEST(SymverifyGreyStep, ThroughAMapIntoTheRegion) {
  // Plane x runs along region x, shifted: plane point (x, 4) is region
  // point (x + 3.5, 4).
  const std::vector<uint8_t> p = StepPlane(20.3, 20, 230);
  SYMVERIFY_GREY_VIEW g = View(p);
  g.origin = ZRK_POINT_F{13.5f, 4.0f};
  g.centre = 10.0f;
  EXPECT_NEAR(symverify_grey_step(&g, g.to_region_2, ZRK_POINT_F{16.0f, 10.0f}, ZRK_POINT_F{1, 0},
                                  10.0f),
              0.8, 0.02);
}

TEST(SymverifyGreyStep, NoStepGivesNaN) {
  const float id[4] = {1, 0, 0, 1};
  const std::vector<uint8_t> flat = StepPlane(100.0, 50, 230);  // all 50
  const std::vector<uint8_t> faint = StepPlane(20.5, 100, 110);
  const std::vector<uint8_t> step = StepPlane(20.5, 20, 230);
  const SYMVERIFY_GREY_VIEW f = View(flat), w = View(faint), s = View(step);
  EXPECT_TRUE(isnan(symverify_grey_step(&f, id, ZRK_POINT_F{20, 4}, ZRK_POINT_F{1, 0}, 10)));
  EXPECT_TRUE(isnan(symverify_grey_step(&w, id, ZRK_POINT_F{20, 4}, ZRK_POINT_F{1, 0}, 10)));
  // The edge 4.5 pixels from the base lies outside -1 .. 2.
  EXPECT_TRUE(isnan(symverify_grey_step(&s, id, ZRK_POINT_F{16, 4}, ZRK_POINT_F{1, 0}, 10)));
  // Samples off the region, and no region at all; the step itself is found.
  EXPECT_TRUE(isnan(symverify_grey_step(&s, id, ZRK_POINT_F{36, 4}, ZRK_POINT_F{1, 0}, 10)));
  EXPECT_FALSE(isnan(symverify_grey_step(&s, id, ZRK_POINT_F{20, 4}, ZRK_POINT_F{1, 0}, 10)));
  EXPECT_TRUE(isnan(symverify_grey_step(nullptr, id, ZRK_POINT_F{20, 4}, ZRK_POINT_F{1, 0}, 10)));
  EXPECT_EQ(symverify_grey_at(&s, id, ZRK_POINT_F{-0.5f, 4}), -1.0f);
}

}  // namespace
