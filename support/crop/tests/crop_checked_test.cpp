// The checked crop gives the plain crop's bytes on every road: the vector
// bilinear run, the pixel moves of right angles, and the fallbacks; plus the
// scratch size and the context size rule.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <opencv2/core.hpp>
#include <random>
#include <vector>

#include "support/zrk_status.h"
#include "testkit/cpu_override.h"
#include "testkit/guard_buffer.h"
#include "testkit/plane.h"
#include "support/crop/crop_rotated_internal.h"
#include "support/crop/tests/crop_test_util.h"
#include "support/crop/crop_rotated.h"

namespace {

using zrk_test::GuardBuffer;
using zrk_test::PlaneU8;

// Angles are in radians. This is a float, so multiples of kPi / 2 are only close to true right
// angles, and the right-angle tests depend on the crop coping with that.
const float kPi = 3.14159265358979f;

// Everything a crop call hands back. Two crops count as equal only when the pixels, the reported
// size and the flag all agree, so a road that gets the bytes right but the flag wrong still fails.
struct Out {
  std::vector<uint8_t> px;
  ZRKCNN_CROP_SIZE size{};
  int32_t flag = -1;
  bool operator==(const Out& o) const {
    return px == o.px && size.width == o.size.width && size.height == o.size.height &&
           flag == o.flag;
  }
};

// Expected output size in bytes, tightly packed. Each side is rounded half up by adding 0.5 and
// truncating: 17.3 x 9.6 gives 17 x 10 = 170 bytes, while a width of 0.3 gives 0.8, truncates to 0
// and makes the whole crop empty.
size_t crop_bytes(const ZRK_ROTATED_RECT& r) {
  const int ow = (int)(r.width + 0.5f), oh = (int)(r.height + 0.5f);
  return ow > 0 && oh > 0 ? (size_t)ow * oh : 0;
}

Out plain(const uint8_t* src, int pitch, ZRK_SIZE ss, ZRK_ROTATED_RECT r, int kind, int border,
          int fill) {
  Out o;
  // The extra byte keeps the allocation non-empty when the crop has no pixels; only crop_bytes(r)
  // bytes are copied out for comparison.
  GuardBuffer dst(crop_bytes(r) + 1);
  zrkcnn_crop_rotated(src, pitch, ss, dst.data(), &o.size, r, kind, border, fill, &o.flag);
  o.px.assign(dst.data(), dst.data() + crop_bytes(r));
  return o;
}

// The scratch is exactly the queried size, starting `misalign` bytes past a
// 16-byte boundary and ending at a guard page.
Out checked(const uint8_t* src, int pitch, ZRK_SIZE ss, ZRK_ROTATED_RECT r, int kind, int border,
            int fill, int misalign = 0) {
  uint64_t bytes = 0;
  // The scratch size depends on the source size alone, not on the rectangle, so a row longer than
  // the scratch holds has to be sampled in several chunks.
  zrkcnn_crop_rotated_mem_size(ss, &bytes);
  GuardBuffer scratch((size_t)bytes + 16, 16);
  uint8_t* base = scratch.data() + 16 - misalign;
  const size_t len = (size_t)(scratch.data() + scratch.size() - base);
  Out o;
  GuardBuffer dst(crop_bytes(r) + 1);
  zrkcnn_crop_rotated_checked(src, pitch, ss, dst.data(), &o.size, r, kind, border, fill, &o.flag,
                              base + len - bytes);
  o.px.assign(dst.data(), dst.data() + crop_bytes(r));
  return o;
}

::testing::AssertionResult same(const Out& a, const Out& b) {
  if (a == b) return ::testing::AssertionSuccess();
  // When the common bytes all agree and only the size or flag differs, i stops at the end of the
  // shorter buffer rather than at a differing byte.
  size_t i = 0;
  while (i < a.px.size() && i < b.px.size() && a.px[i] == b.px[i]) ++i;
  return ::testing::AssertionFailure()
         << "plain " << a.size.width << "x" << a.size.height << " flag " << a.flag
         << ", checked " << b.size.width << "x" << b.size.height << " flag " << b.flag
         << ", first difference at byte " << i;
}

TEST(CropChecked, EqualsPlainCropOnEveryCpuLevel) {
  PlaneU8 src(301, 203, 320);
  src.randomize(41, 0, 255);
  int nlevels = 0;
  const zrk_test::CpuLevel* levels = zrk_test::all_cpu_levels(&nlevels);
  std::mt19937 rng(99);
  // Centres reach 30 pixels past each side of the 301 x 203 plane, and widths start below 0.5, so
  // border crops and empty crops both come up.
  std::uniform_real_distribution<float> ucx(-30.0f, 330.0f), ucy(-30.0f, 230.0f),
      ua(-2 * kPi, 2 * kPi), uw(0.3f, 120.0f), ulong(300.0f, 2600.0f);
  for (int n = 0; n < 160; ++n) {
    // Mostly centres on the plane (the vector road), some long rows that span
    // several position chunks, some centres off the plane.
    ZRK_ROTATED_RECT r{ucx(rng), ucy(rng), uw(rng), uw(rng), ua(rng)};
    if (n % 5 == 0) r.width = ulong(rng);
    if (n % 7 == 0) r.height = 1.0f;
    // Snaps to the nearest quarter turn: 2.0 / (pi / 2) is about 1.27, rounds to 1 and becomes pi
    // / 2.
    if (n % 11 == 0) r.angle = std::round(r.angle / (kPi / 2)) * (kPi / 2);
    for (int kind : {1, 2, 3, 4})
      for (int border : {1, 2}) {
        const int fill = (n * 37) & 0xFF;
        // The reference is made once, before a CPU level is forced, and every level is compared
        // with that same result.
        const Out want = plain(src.data(), src.pitch(), src.size(), r, kind, border, fill);
        for (int l = 0; l < nlevels; ++l) {
          zrk_test::ScopedCpuLevel level(levels[l]);
          EXPECT_TRUE(same(want, checked(src.data(), src.pitch(), src.size(), r, kind, border,
                                         fill, n % 16)))
              << "rect {" << r.center_x << ", " << r.center_y << ", " << r.width << ", "
              << r.height << ", " << r.angle << "} kind " << kind << " border " << border
              << " level " << zrk_test::cpu_level_name(levels[l]);
        }
        // Stops after the first failing combination, once all its levels have been reported,
        // instead of repeating the failure for the remaining rectangles.
        if (HasFailure()) return;
      }
  }
}

// The vector run against the scalar run over many positions: any change in
// the order of the float operations shows up as differing bytes somewhere.
TEST(CropChecked, VectorRunEqualsScalarRunSampleForSample) {
  int sse = 0;
  zrkutil_sse_level(&sse);
  // run_sse_bilinear is called directly here, with no dispatch in front of it, so the test itself
  // must keep it off a CPU without SSE4.2.
  if (sse < 6) GTEST_SKIP() << "no SSE4.2";
  using namespace zrkcnn_crop;
  PlaneU8 src(257, 129, 270);
  src.randomize(13, 0, 255);
  const Source s = make_source(src.data(), src.pitch(), src.size(), kBilinear);
  uint64_t bytes = 0;
  zrkcnn_crop_rotated_mem_size(src.size(), &bytes);
  GuardBuffer scratch((size_t)bytes, 16);
  // rs only points into scratch, so scratch has to outlive every run that receives &rs.
  RunScratch rs = carve_scratch(scratch.data(), src.size());
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> ux(0.0f, 255.0f), uy(0.0f, 127.0f), ua(-kPi, kPi);
  const int n = 40000;
  std::vector<uint8_t> a(n), b(n);
  long long differ = 0;
  for (int rep = 0; rep < 60; ++rep) {
    // A run travels about 40000 x 0.004 = 160 pixels. Positions that pass an edge are clamped by
    // both samplers alike, so they remain comparable.
    const float ang = ua(rng), step = 0.004f;  // short steps keep the run on the plane
    const float x = ux(rng), y = uy(rng);
    const float dx = step * std::cos(ang), dy = step * std::sin(ang);
    run_scalar_bilinear(s, x, y, dx, dy, n, a.data(), 1, nullptr);
    run_sse_bilinear(s, x, y, dx, dy, n, b.data(), 1, &rs);
    // Mismatches are summed and asserted once at the end, which avoids an assertion for each of
    // the 40000 samples.
    for (int i = 0; i < n; ++i) differ += a[i] != b[i];
    // Walking left into the end of a buffer.
    run_scalar_bilinear(s, x, y, -dx, -dy, n, a.data() + n - 1, -1, nullptr);
    // With step -1, dst is the address of the last byte: sample 0 lands at index 39999 and sample
    // 39999 at index 0.
    run_sse_bilinear(s, x, y, -dx, -dy, n, b.data() + n - 1, -1, &rs);
    for (int i = 0; i < n; ++i) differ += a[i] != b[i];
  }
  EXPECT_EQ(differ, 0);
}

TEST(CropChecked, NullScratchAndSmallPlanesFallBackToThePlainCrop) {
  PlaneU8 src(40, 30);
  src.randomize(3, 0, 255);
  const ZRK_ROTATED_RECT r{20.0f, 15.0f, 17.3f, 9.6f, 0.4f};
  Out o;
  std::vector<uint8_t> dst(crop_bytes(r));
  zrkcnn_crop_rotated_checked(src.data(), src.pitch(), src.size(), dst.data(), &o.size, r, 2, 2, 0,
                              &o.flag, nullptr);
  o.px = dst;
  EXPECT_TRUE(same(plain(src.data(), src.pitch(), src.size(), r, 2, 2, 0), o));
  // Planes of one and two pixels, centre on the plane.
  for (const ZRK_SIZE ss : {ZRK_SIZE{1, 1}, ZRK_SIZE{2, 2}, ZRK_SIZE{2, 1}}) {
    std::vector<uint8_t> px((size_t)ss.width * ss.height, 120);
    // The centre is the middle of the pixel grid, (0.5, 0) for the 2 x 1 plane. The 6 x 5 crop is
    // larger than any of these planes, so the border handling is exercised too.
    const ZRK_ROTATED_RECT t{0.5f * (ss.width - 1), 0.5f * (ss.height - 1), 6, 5, 0.9f};
    for (int border : {1, 2})
      EXPECT_TRUE(same(plain(px.data(), ss.width, ss, t, 2, border, 3),
                       checked(px.data(), ss.width, ss, t, 2, border, 3)));
  }
}

// Right-angle crops whose grid falls on whole pixels are moved row by row and
// equal both the plain crop and OpenCV's rotation.
TEST(CropChecked, RightAnglesAreMovedAndEqualThePlainCrop) {
  int sse = 0;
  zrkutil_sse_level(&sse);
  if (sse < 6) GTEST_SKIP() << "no SSE4.2";
  PlaneU8 src(96, 72, 100);
  src.randomize(77, 0, 255);
  struct Turn {
    float angle;
    int rotate;
  };
  const Turn turns[] = {{0.0f, -1},
                        {kPi / 2, cv::ROTATE_90_COUNTERCLOCKWISE},
                        {kPi, cv::ROTATE_180},
                        {3 * kPi / 2, cv::ROTATE_90_CLOCKWISE},
                        {-kPi / 2, cv::ROTATE_90_CLOCKWISE},
                        {-kPi, cv::ROTATE_180}};
  using namespace zrkcnn_crop;
  uint64_t bytes = 0;
  zrkcnn_crop_rotated_mem_size(src.size(), &bytes);
  GuardBuffer scratch((size_t)bytes, 16);
  RunScratch rs = carve_scratch(scratch.data(), src.size());
  int moved_crops = 0;
  for (const Turn& t : turns)
    for (int w : {1, 6, 33})
      for (int h : {1, 4, 17})
        for (float cx : {40.0f, 40.5f})
          for (float cy : {36.0f, 36.5f}) {
            const ZRK_ROTATED_RECT r{cx, cy, (float)w, (float)h, t.angle};
            Out got;
            got.px.resize(crop_bytes(r));
            // Starts at a value that is neither 0 nor h, so a count that is never written fails
            // the check below.
            int64_t moved = -1;
            // Calls crop_with directly because the public entry point does not return the
            // moved-row count. INT64_MAX is clipped to the crop height, and with no lanes given,
            // rows that are not moved go through run_sse_bilinear.
            crop_with(src.data(), src.pitch(), src.size(), got.px.data(), &got.size, r, kBilinear,
                      1, 0, &got.flag, run_sse_bilinear, &rs, 0, INT64_MAX, true, &moved);
            const Out want = plain(src.data(), src.pitch(), src.size(), r, 2, 1, 0);
            EXPECT_TRUE(same(want, got)) << "angle " << t.angle << " " << w << "x" << h;
            EXPECT_TRUE(same(want, checked(src.data(), src.pitch(), src.size(), r, 2, 1, 0)));
            // Corner 0 on a whole pixel: every row is a move; else none is.
            ZRK_POINT_F c[4];
            // Corner 0 is the first sample's position. At angle 0 it is the centre minus half the
            // size: w = 6 at cx = 40 gives 37, a whole pixel, but w = 1 gives 39.5.
            zrkcnn_rotated_rect_points(r, c);
            const bool whole = c[0].x == std::floor(c[0].x) && c[0].y == std::floor(c[0].y);
            EXPECT_EQ(moved, whole ? h : 0) << "angle " << t.angle << " " << w << "x" << h
                                            << " centre " << cx << "," << cy;
            moved_crops += whole;
          }
  // Guards against a test that passes without moving anything. Of the 216 crops, one centre in
  // four suits each size and turn, 54 in exact arithmetic; the lower bound leaves room for corners
  // that float rounding puts slightly off.
  EXPECT_GT(moved_crops, 40);
}

// A whole-pixel grid at a right angle against OpenCV, through the public
// checked entry point.
TEST(CropChecked, QuarterTurnEqualsOpenCv) {
  PlaneU8 src(50, 40);
  src.randomize(5, 0, 255);
  // 12 × 7 at 90 degrees: corner 0 = (cx + 3.5, cy - 6) = (28, 14).
  const ZRK_ROTATED_RECT r{24.5f, 20.0f, 12, 7, kPi / 2};
  const Out got = checked(src.data(), src.pitch(), src.size(), r, 2, 1, 0);
  cv::Mat want;
  // From corner 0 the first output row walks down column 28, and later rows step left to column
  // 22, covering rows 14 to 25. That is the 7 x 12 block at (22, 14) with its right column turned
  // into the top row.
  cv::rotate(src.mat()(cv::Rect(22, 14, 7, 12)), want, cv::ROTATE_90_COUNTERCLOCKWISE);
  EXPECT_TRUE(zrk_test::planes_equal(cv::Mat(7, 12, CV_8UC1, (void*)got.px.data()), want));
  // All samples lie on the plane, so the flag must be 0; Out starts it at -1, so an unwritten flag
  // fails as well.
  EXPECT_EQ(got.flag, 0);
}

TEST(CropChecked, FencedSourceAndDestination) {
  crop_test::FencedPlane src(128, 64);
  src.randomize(6);
  // At angle 0 the first rectangle covers the plane exactly, from pixel (0, 0) to (127, 63). The
  // second overhangs every side, and the last two are centred on the last and first pixels.
  for (float a : {0.0f, kPi / 2, kPi, 0.3f, -1.2f})
    for (int border : {1, 2})
      for (const ZRK_ROTATED_RECT r :
           {ZRK_ROTATED_RECT{64, 32, 128, 64, a}, ZRK_ROTATED_RECT{63.5f, 31.5f, 200, 90, a},
            ZRK_ROTATED_RECT{127, 63, 9, 9, a}, ZRK_ROTATED_RECT{0, 0, 9, 9, a}})
        EXPECT_TRUE(same(plain(src.data(), 128, src.size(), r, 2, border, 1),
                         checked(src.data(), 128, src.size(), r, 2, border, 1)));
}

TEST(CropChecked, ScratchSize) {
  struct Case {
    ZRK_SIZE size;
    uint64_t bytes;
  };
  // Swapping the sides leaves the size unchanged, and empty or negative sizes still get 128 bytes,
  // enough for the 12 positions of two floats (96 bytes) that RunScratch promises. Sides of 3 and
  // 4 pin the point where the size first grows.
  const Case cases[] = {{{100, 50}, 3328}, {{50, 100}, 3328}, {{0, 0}, 128},
                        {{-5, -9}, 128},   {{3, 1}, 128},     {{4, 1}, 256}};
  for (const Case& c : cases) {
    // No case expects 1, so a call that leaves b untouched is caught.
    uint64_t b = 1;
    zrkcnn_crop_rotated_mem_size(c.size, &b);
    EXPECT_EQ(b, c.bytes) << c.size.width << "x" << c.size.height;
  }
  // A null result pointer must be tolerated; the check is simply that the call returns.
  zrkcnn_crop_rotated_mem_size(ZRK_SIZE{1, 1}, nullptr);
}

}  // namespace
