// The SSE, AVX and pool roads of the 8-bit resize against the scalar member:
// the float sums are the same, so the bytes are the same except where a
// vectorised output's sum is an exact half (ties to even there, away from
// zero in the scalar code). Planes and work buffers end at guard pages.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "support/resize/tests/resize_test_util.h"

namespace {

using namespace resize_test;

struct Case {
  int sw, sh, dw, dh;
};

// Source widths around the block sizes (16, 32) and the shortened bounds of
// the last row (28 and 56), destination widths around the group boundaries;
// 2x and 4x enlargements, whose quarter and eighth weights make many sums
// exact halves.
const Case kCases[] = {
    {40, 12, 160, 48}, {120, 34, 480, 136}, {150, 45, 300, 90},
    {20, 9, 40, 18},   {20, 9, 17, 5},    {34, 7, 17, 7},   {17, 17, 18, 19},  {27, 6, 19, 30},
    {28, 5, 57, 11},   {33, 12, 66, 24},  {55, 13, 33, 40}, {56, 4, 100, 3},   {57, 3, 100, 1},
    {100, 1, 57, 3},   {64, 64, 128, 128}, {333, 71, 121, 200}, {97, 201, 1000, 13},
    {640, 480, 320, 240}, {640, 480, 960, 720}};

// The float sums of the scalar member, from the f32 member on the same values.
Plane<float> float_sums(const PlaneU8& src, ZRK_SIZE ds, int type) {
  Plane<float> in(src.width(), src.height());
  for (int y = 0; y < src.height(); ++y)
    for (int x = 0; x < src.width(); ++x) in.at(x, y) = src.at(x, y);
  Plane<float> out(ds.width, ds.height);
  GuardBuffer work = work_u8(in.size(), ds);
  zrkutil_resize_f32(in.data(), in.pitch(), in.size(), out.data(), out.pitch(), ds, type,
                     work.data());
  return out;
}

// Every differing pixel must be a vectorised output whose sum is k + 1/2, the
// scalar byte k + 1 and the vector byte the even one of k, k + 1.
::testing::AssertionResult same_up_to_ties(const PlaneU8& src, ZRK_SIZE ds, int type,
                                           const PlaneU8& scalar, const PlaneU8& vec,
                                           int scalar_width, int* ties) {
  const bool vector_road = src.width() > scalar_width && ds.width > scalar_width;
  const int vector_outputs = vector_road ? (ds.width / 4 - 1) * 4 : 0;
  std::unique_ptr<Plane<float>> sums;
  for (int y = 0; y < ds.height; ++y)
    for (int x = 0; x < ds.width; ++x) {
      const int a = scalar.at(x, y), b = vec.at(x, y);
      if (a == b) continue;
      if (!sums) sums.reset(new Plane<float>(float_sums(src, ds, type)));
      const float s = sums->at(x, y);
      const bool tie = s - std::floor(s) == 0.5f && s > 0 && s < 255;
      const int away = (int)std::floor(s) + 1;
      const int even = (int)std::nearbyint(s);
      if (x >= vector_outputs || !tie || a != away || b != even)
        return ::testing::AssertionFailure()
               << "at " << x << "," << y << ": scalar " << a << " vector " << b << " sum " << s
               << (x >= vector_outputs ? " (not a vectorised output)" : "");
      ++*ties;
    }
  return ::testing::AssertionSuccess();
}

TEST(ResizeSimd, VectorAndPoolRoadsMatchTheScalarUpToTies) {
  ZRK_SKIP_UNLESS_CPU(zrk_test::CpuLevel::Sse42);
  const auto versions = vector_versions();
  int ties = 0;
  for (const auto& c : kCases)
    for (int type : kFilters)
      for (int pad : {0, 13}) {
        const ZRK_SIZE ds{c.dw, c.dh};
        PlaneU8 src(c.sw, c.sh, c.sw + pad);
        src.randomize(c.sw * 7 + c.dh * 3 + type + pad, 0, 255);
        PlaneU8 scalar(c.dw, c.dh, c.dw + pad);
        {
          GuardBuffer work = work_u8(src.size(), ds);
          zrkutil_resize_u8(src.data(), src.pitch(), src.size(), scalar.data(), scalar.pitch(), ds,
                            type, work.data());
        }
        std::vector<cv::Mat> by_version;
        for (const auto& v : versions) {
          PlaneU8 dst(c.dw, c.dh, c.dw + pad);
          GuardBuffer work = work_u8(src.size(), ds);
          v.fn(src.data(), src.pitch(), src.size(), dst.data(), dst.pitch(), ds, type,
               work.data());
          ASSERT_TRUE(same_up_to_ties(src, ds, type, scalar, dst, v.scalar_width, &ties))
              << v.name << " filter " << type << " pad " << pad << " " << size_name(src.size(), ds);
          by_version.push_back(dst.clone_mat());
        }
        // One instruction set gives one result, whatever the thread count.
        for (size_t i = 0; i < versions.size(); ++i) {
          const size_t base = versions[i].name.rfind("sse", 0) == 0 ? 0 : 1;
          EXPECT_TRUE(zrk_test::planes_equal(by_version[i], by_version[base]))
              << versions[i].name << " vs " << versions[base].name << " filter " << type << " "
              << size_name(src.size(), ds);
        }
      }
  EXPECT_GT(ties, 0);  // the tie rule itself was exercised
}

// Box 2:1 over pairs (2, 3): every sum is exactly 2.5. Vectorised groups store
// 2, the last group and the remainder store 3. SSE, destination width 17:
// groups 0 ... 2 (12 outputs) vectorised. AVX, width 33: groups 0 ... 6.
TEST(ResizeSimd, HalfSumsRoundToEvenOnlyInVectorisedGroups) {
  const struct {
    const char* name;
    ResizeU8 fn;
    int dw, vectorised;
    zrk_test::CpuLevel needs;
  } cases[] = {
      {"sse", zrkutil_resize_u8_sse, 17, 12, zrk_test::CpuLevel::Sse42},
      {"sse_mt3", pooled(zrkutil_resize_u8_sse_mt, 3, pool_of(3)), 17, 12,
       zrk_test::CpuLevel::Sse42},
      {"avx", zrkutil_resize_u8_avx, 33, 28, zrk_test::CpuLevel::Avx2Fma},
      {"avx_mt15", pooled(zrkutil_resize_u8_avx_mt, 15, pool_of(15)), 33, 28,
       zrk_test::CpuLevel::Avx2Fma},
      {"avx below its width", zrkutil_resize_u8_avx, 17, 0, zrk_test::CpuLevel::Avx2Fma},
      {"scalar", zrkutil_resize_u8, 33, 0, zrk_test::CpuLevel::Scalar},
  };
  for (const auto& c : cases) {
    if (!zrk_test::cpu_level_available(c.needs)) continue;
    PlaneU8 src(2 * c.dw, 4, 2 * c.dw);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 2 * c.dw; ++x) src.at(x, y) = x % 2 ? 3 : 2;
    const ZRK_SIZE ds{c.dw, 4};
    PlaneU8 dst(c.dw, 4, c.dw);
    GuardBuffer work = work_u8(src.size(), ds);
    c.fn(src.data(), src.pitch(), src.size(), dst.data(), dst.pitch(), ds, ZRK_RESIZE_BOX,
         work.data());
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < c.dw; ++x)
        ASSERT_EQ(dst.at(x, y), x < c.vectorised ? 2 : 3) << c.name << " at " << x << "," << y;
  }
}

// The last source row ends at the guard page (pitch = width) while many
// destination rows near the bottom read it, for widths with and without a
// whole block in the last row.
TEST(ResizeSimd, NoReadPastTheLastSourceRow) {
  const auto versions = all_versions();
  for (int sw : {17, 20, 27, 28, 29, 33, 44, 55, 56, 57, 63, 64, 65, 200})
    for (int type : {ZRK_RESIZE_LINEAR, ZRK_RESIZE_LANCZOS3})
      for (const Case& c : {Case{sw, 3, sw * 2 + 1, 17}, Case{sw, 9, 40, 2}, Case{sw, 2, 64, 2}})
      {
        PlaneU8 src(c.sw, c.sh, c.sw);
        src.randomize(sw + type, 0, 255);
        const ZRK_SIZE ds{c.dw, c.dh};
        PlaneU8 scalar(c.dw, c.dh, c.dw);
        int ties = 0;
        for (const auto& v : versions) {
          PlaneU8 dst(c.dw, c.dh, c.dw);
          GuardBuffer work = work_u8(src.size(), ds);
          v.fn(src.data(), src.pitch(), src.size(), v.scalar_width ? dst.data() : scalar.data(),
               c.dw, ds, type, work.data());
          if (v.scalar_width) {
            ASSERT_TRUE(same_up_to_ties(src, ds, type, scalar, dst, v.scalar_width, &ties))
                << v.name << " " << size_name(src.size(), ds);
          }
        }
      }
}

}  // namespace
