// The side-by-side bilinear runs give the scalar run's bytes and chain ends,
// write nothing else and read nothing past the plane; and the checked crop
// that batches its runs into them equals the plain crop on small, padded and
// guarded planes on every processor level.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "testkit/cpu_override.h"
#include "testkit/cpu_skip.h"
#include "testkit/guard_buffer.h"
#include "support/crop/crop_rotated_internal.h"

namespace {

using namespace zrkcnn_crop;
using zrk_test::GuardBuffer;

const float kPi = 3.14159265358979f;

struct Shape {
  int w, h, pitch;
};

// Small, odd and padded planes; the plane's last byte sits right before a
// guard page, so a word read past it faults.
const Shape kShapes[] = {{2, 2, 2},  {3, 2, 5},   {2, 7, 2},   {5, 3, 9},
                         {31, 17, 31}, {33, 20, 48}, {257, 9, 260}, {4, 300, 4}};

struct GuardedPlane {
  GuardedPlane(const Shape& s, uint32_t seed)
      : shape(s), buf((size_t)(s.h - 1) * s.pitch + s.w) {
    std::mt19937 rng(seed);
    for (size_t i = 0; i < buf.size(); ++i) buf.data()[i] = (uint8_t)rng();
  }
  ZRK_SIZE size() const { return ZRK_SIZE{shape.w, shape.h}; }
  Shape shape;
  GuardBuffer buf;
};

// Runs of every count, both directions and lengths across whole blocks and
// tails, against run_scalar_bilinear run by run.
void expect_scalar_runs(LanesFn lanes) {
  std::mt19937 rng(21);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  const uint8_t kUntouched = 0xA5;
  int compared = 0;
  for (const Shape& sh : kShapes) {
    GuardedPlane plane(sh, (uint32_t)(sh.w * 131 + sh.h));
    const Source s = make_source(plane.buf.data(), sh.pitch, plane.size(), kBilinear);
    ASSERT_TRUE(lanes_fit(s));
    for (int rep = 0; rep < 120; ++rep) {
      const int count = 1 + rep % kMaxLanes;
      const ptrdiff_t step = rep % 3 == 0 ? -1 : 1;
      // Lengths across whole blocks of eight and their tails, 0 included.
      const int64_t n = rep % 17 == 0 ? 0 : (int64_t)(unit(rng) * 45.0f);
      const float a = (unit(rng) * 2 - 1) * kPi, len = 0.05f + 1.5f * unit(rng);
      const float ux = len * std::cos(a), uy = len * std::sin(a);
      float xs[kMaxLanes], ys[kMaxLanes];
      for (int l = 0; l < count; ++l) {
        // Starts off the plane too (the clamp), and at its last pixel.
        xs[l] = rep % 5 == 1 ? s.hi_x : -3.0f + (sh.w + 5) * unit(rng);
        ys[l] = rep % 5 == 1 ? s.hi_y : -3.0f + (sh.h + 5) * unit(rng);
      }
      // One buffer per run with a margin of 8 untouched bytes each side.
      const size_t span = (size_t)n + 16;
      std::vector<uint8_t> want(span * count, kUntouched), got(span * count, kUntouched);
      uint8_t* dst[kMaxLanes];
      float wx[kMaxLanes], wy[kMaxLanes];
      for (int l = 0; l < count; ++l) {
        const size_t first = l * span + (step > 0 ? 8 : 8 + (size_t)(n > 0 ? n - 1 : 0));
        run_scalar_bilinear(s, xs[l], ys[l], ux, uy, n, want.data() + first, step, nullptr);
        dst[l] = got.data() + first;
        wx[l] = xs[l];
        wy[l] = ys[l];
        for (int64_t k = 0; k < n; ++k) {
          wx[l] += ux;
          wy[l] += uy;
        }
      }
      lanes(s, xs, ys, dst, step, count, ux, uy, n);
      ASSERT_EQ(got, want) << sh.w << "x" << sh.h << " pitch " << sh.pitch << " rep " << rep
                           << " count " << count << " n " << n << " step " << step;
      for (int l = 0; l < count; ++l) {
        ASSERT_EQ(xs[l], wx[l]) << "lane " << l;
        ASSERT_EQ(ys[l], wy[l]) << "lane " << l;
      }
      ++compared;
    }
  }
  EXPECT_EQ(compared, 120 * (int)(sizeof(kShapes) / sizeof(kShapes[0])));
}

TEST(CropLanes, Avx2RunsEqualScalarRunsAndStopWhereTheChainDoes) {
  ZRK_SKIP_UNLESS_CPU(zrk_test::CpuLevel::Avx2Fma);
  expect_scalar_runs(lanes_avx2_bilinear);
}

TEST(CropLanes, SseRunsEqualScalarRunsAndStopWhereTheChainDoes) {
  ZRK_SKIP_UNLESS_CPU(zrk_test::CpuLevel::Sse42);
  expect_scalar_runs(lanes_sse_bilinear);
}

// Fewer than 2 x 2 pixels, or offsets past 31 bits: no side-by-side road.
TEST(CropLanes, FitNeedsTwoByTwoPixelsAndOffsetsBelow2To31) {
  uint8_t px[4] = {0, 0, 0, 0};
  struct Case {
    int w, h, pitch;
    bool fit;
  };
  const Case cases[] = {{2, 2, 2, true},          {1, 4, 1, false},
                        {4, 1, 4, false},         {2, 2, 1, false},
                        {1024, 1024, 1 << 20, true}, {1024, 3000, 1 << 20, false}};
  for (const Case& c : cases) {
    const Source s = make_source(px, c.pitch, ZRK_SIZE{c.w, c.h}, kBilinear);
    EXPECT_EQ(lanes_fit(s), c.fit) << c.w << "x" << c.h << " pitch " << c.pitch;
  }
}

// Crops over the whole of small guarded planes (border rows of unequal runs
// both ways) and inside them, on every level, against the plain crop.
TEST(CropLanes, CheckedCropOfSmallGuardedPlanesOnEveryCpuLevel) {
  int nlevels = 0;
  const zrk_test::CpuLevel* levels = zrk_test::all_cpu_levels(&nlevels);
  for (const Shape& sh : kShapes) {
    GuardedPlane plane(sh, (uint32_t)(sh.w + 7 * sh.h));
    const uint8_t* src = plane.buf.data();
    const float cx = 0.5f * (sh.w - 1), cy = 0.5f * (sh.h - 1);
    const ZRK_ROTATED_RECT rects[] = {
        {cx, cy, sh.w + 3.0f, sh.h + 2.0f, 0.3f},
        {cx, cy, (float)sh.w, (float)sh.h, 0.0f},
        {cx + 0.25f, cy, sh.w * 0.6f + 1, sh.h * 0.6f + 1, -0.7f},
        {cx, cy, sh.h + 4.0f, sh.w + 1.0f, kPi / 2},
        {cx, cy, 2.5f * sh.w, 3.0f, 2.6f},
        {(float)(sh.w - 1), (float)(sh.h - 1), 9.0f, 9.0f, 0.8f},
    };
    uint64_t bytes = 0;
    zrkcnn_crop_rotated_mem_size(plane.size(), &bytes);
    GuardBuffer scratch((size_t)bytes, 16);
    for (const ZRK_ROTATED_RECT& r : rects)
      for (int border : {1, 2}) {
        const size_t n = (size_t)(int)(r.width + 0.5f) * (size_t)(int)(r.height + 0.5f);
        std::vector<uint8_t> want(n + 1, 7);
        ZRKCNN_CROP_SIZE ws{}, gs{};
        int32_t wf = -1, gf = -1;
        zrkcnn_crop_rotated(src, sh.pitch, plane.size(), want.data(), &ws, r, 2, border, 19, &wf);
        for (int l = 0; l < nlevels; ++l) {
          zrk_test::ScopedCpuLevel level(levels[l]);
          std::vector<uint8_t> got(n + 1, 7);
          zrkcnn_crop_rotated_checked(src, sh.pitch, plane.size(), got.data(), &gs, r, 2, border,
                                      19, &gf, scratch.data());
          EXPECT_EQ(got, want) << sh.w << "x" << sh.h << " pitch " << sh.pitch << " rect "
                               << r.width << "x" << r.height << " angle " << r.angle
                               << " border " << border << " level "
                               << zrk_test::cpu_level_name(levels[l]);
          EXPECT_EQ(gf, wf);
          EXPECT_EQ(gs.width, ws.width);
          EXPECT_EQ(gs.height, ws.height);
        }
      }
  }
}

}  // namespace
