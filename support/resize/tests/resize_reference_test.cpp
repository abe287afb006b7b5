// The 8-bit resize against cv::resize where the two formulas coincide, and
// every filter against a double-precision evaluation of the same formula.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "support/resize/tests/resize_test_util.h"

namespace {

using namespace resize_test;

cv::Mat run_u8(PlaneU8& src, int dw, int dh, int type) {
  const ZRK_SIZE ds{dw, dh};
  PlaneU8 dst(dw, dh, 0, 5);
  GuardBuffer work = work_u8(src.size(), ds);
  zrkutil_resize_u8(src.data(), src.pitch(), src.size(), dst.data(), dst.pitch(), ds, type,
                    work.data());
  return dst.clone_mat();
}

cv::Mat run_cv(PlaneU8& src, int dw, int dh, int interpolation) {
  cv::Mat out;
  cv::resize(src.mat(), out, cv::Size(dw, dh), 0, 0, interpolation);
  return out;
}

struct CvCase {
  int sw, sh, dw, dh;
};

// Linear upscaling by 2 or 4: both sides use the aligned-centre coordinate and
// clamp at the edges, the weights (multiples of 1/8) are exact in OpenCV's
// fixed point and in our floats, as are all our sums, and both round halves
// up. INTER_LINEAR_EXACT keeps full precision through both passes: identical
// bytes. INTER_LINEAR truncates between its passes, so it is identical only
// when one axis keeps its size, else within one level.
TEST(ResizeVsOpenCv, LinearUpscaleByTwoAndFour) {
  const struct {
    CvCase c;
    bool one_axis;
  } cases[] = {{{37, 23, 74, 46}, false},   {{37, 23, 148, 92}, false}, {{50, 30, 100, 120}, false},
               {{1, 9, 4, 18}, false},      {{640, 480, 1280, 960}, false},
               {{19, 64, 76, 64}, true},    {{19, 64, 19, 128}, true},  {{333, 5, 666, 5}, true}};
  for (const auto& t : cases) {
    const CvCase& c = t.c;
    for (uint32_t seed = 0; seed < 3; ++seed) {
      PlaneU8 src(c.sw, c.sh);
      src.randomize(c.sw * 131 + c.sh + seed, 0, 255);
      const std::string name = size_name(src.size(), {c.dw, c.dh});
      const cv::Mat ours = run_u8(src, c.dw, c.dh, ZRK_RESIZE_LINEAR);
      EXPECT_TRUE(zrk_test::planes_equal(ours, run_cv(src, c.dw, c.dh, cv::INTER_LINEAR_EXACT)))
          << name;
      const cv::Mat linear = run_cv(src, c.dw, c.dh, cv::INTER_LINEAR);
      if (t.one_axis)
        EXPECT_TRUE(zrk_test::planes_equal(ours, linear)) << name;
      else
        EXPECT_LE(zrk_test::max_abs_diff(ours, linear), 1.0) << name;
    }
  }
}

// Other upscales: the same formula, but OpenCV quantises the weights (to 1/2048,
// or 1/256 for the exact variant) and sums in fixed point: single levels differ.
TEST(ResizeVsOpenCv, LinearUpscaleOtherFactorsWithinOneLevel) {
  const CvCase cases[] = {{40, 30, 60, 45}, {33, 17, 99, 51}, {64, 48, 151, 97},
                          {101, 7, 250, 29}, {640, 480, 960, 720}};
  for (const auto& c : cases) {
    PlaneU8 src(c.sw, c.sh);
    src.randomize(c.sw * 7 + c.sh, 0, 255);
    const cv::Mat ours = run_u8(src, c.dw, c.dh, ZRK_RESIZE_LINEAR);
    for (int interpolation : {cv::INTER_LINEAR, cv::INTER_LINEAR_EXACT})
      EXPECT_LE(zrk_test::max_abs_diff(ours, run_cv(src, c.dw, c.dh, interpolation)), 1.0)
          << size_name(src.size(), {c.dw, c.dh}) << " interpolation " << interpolation;
  }
}

// Box shrinking by an integer factor f is the mean of f x f source pixels on
// both sides. Factors 2 and 3: our weights 1/2 are exact, 1/3 errs by far less
// than the distance of any mean of 9 integers from a half, and OpenCV's 2 x 2
// road rounds halves up as we do: identical. Even factors from 4 on: a mean of
// k + 1/2 is exact on both sides and OpenCV rounds it to even, we away from
// zero, so exactly those pixels differ by one.
TEST(ResizeVsOpenCv, BoxShrinkByIntegerFactor) {
  const struct {
    CvCase c;
    bool exact;
  } cases[] = {{{74, 46, 37, 23}, true},  {{90, 33, 30, 11}, true},  {{64, 64, 32, 32}, true},
               {{120, 60, 40, 20}, true}, {{96, 64, 24, 16}, false}, {{160, 90, 20, 15}, false}};
  for (const auto& t : cases) {
    const CvCase& c = t.c;
    PlaneU8 src(c.sw, c.sh);
    src.randomize(c.sw + 17 * c.sh, 0, 255);
    const cv::Mat ours = run_u8(src, c.dw, c.dh, ZRK_RESIZE_BOX);
    const cv::Mat theirs = run_cv(src, c.dw, c.dh, cv::INTER_AREA);
    const std::string name = size_name(src.size(), {c.dw, c.dh});
    if (t.exact) {
      EXPECT_TRUE(zrk_test::planes_equal(ours, theirs)) << name;
      continue;
    }
    const int fx = c.sw / c.dw, fy = c.sh / c.dh;
    int ties = 0;
    for (int y = 0; y < c.dh; ++y)
      for (int x = 0; x < c.dw; ++x) {
        int sum = 0;
        for (int j = 0; j < fy; ++j)
          for (int i = 0; i < fx; ++i) sum += src.at(x * fx + i, y * fy + j);
        const int area = fx * fy;
        const bool tie = 2 * (sum % area) == area;
        const int a = ours.at<uint8_t>(y, x), b = theirs.at<uint8_t>(y, x);
        if (tie) {
          ++ties;
          EXPECT_EQ(a, (sum + area / 2) / area) << name << " at " << x << "," << y;
          EXPECT_EQ(b, (sum / area) + ((sum / area) & 1)) << name << " at " << x << "," << y;
        } else {
          EXPECT_EQ(a, b) << name << " at " << x << "," << y;
        }
      }
    EXPECT_GT(ties, 0) << name;
  }
}

// Every filter, upscaling and shrinking by integer and non-integer factors,
// against the formula evaluated in double precision.
TEST(ResizeReference, EveryFilterWithinOneLevel) {
  const CvCase cases[] = {{37, 23, 74, 46},  {40, 30, 60, 45},  {60, 45, 40, 30},
                          {101, 77, 33, 20}, {33, 20, 101, 77}, {17, 90, 71, 9},
                          {256, 3, 7, 11},   {5, 5, 300, 2},    {2, 2, 3, 3}};
  for (int type : kFilters)
    for (const auto& c : cases) {
      PlaneU8 src(c.sw, c.sh);
      src.randomize(c.sw * 3 + c.sh * 5 + type, 0, 255);
      const cv::Mat ours = run_u8(src, c.dw, c.dh, type);
      const std::vector<double> ref = ref_resize(src, c.dw, c.dh, type);
      int worst = 0;
      for (int y = 0; y < c.dh; ++y)
        for (int x = 0; x < c.dw; ++x)
          worst = std::max(worst, std::abs(ours.at<uint8_t>(y, x) -
                                           round_clamp_u8(ref[(size_t)y * c.dw + x])));
      EXPECT_LE(worst, 1) << "filter " << type << " " << size_name(src.size(), {c.dw, c.dh});
    }
}

// Strong shrinks with the widest filter: the tables outgrow the usual 9 taps
// per sample, and the kept-tap list outgrows M entries. A work buffer of
// exactly the reported size, ending at a guard page, must hold them.
TEST(ResizeReference, StrongShrinkLanczos3FitsTheReportedWorkBuffer) {
  const CvCase cases[] = {{1000, 3, 1, 2},   {3, 1000, 2, 1},  {5000, 40, 7, 3},
                          {4000, 7, 33, 5},  {102, 102, 101, 101}, {2000, 2000, 1, 1},
                          {999, 1, 2, 1},    {1, 999, 1, 3}};
  for (const auto& c : cases) {
    for (int type : {ZRK_RESIZE_LANCZOS3, ZRK_RESIZE_BOX}) {
      PlaneU8 src(c.sw, c.sh, c.sw, 0);
      src.randomize(c.sw + c.sh + type, 0, 255);
      const ZRK_SIZE ds{c.dw, c.dh};
      const std::vector<double> ref = ref_resize(src, c.dw, c.dh, type);
      for (const auto& v : all_versions()) {
        PlaneU8 dst(c.dw, c.dh, c.dw, 0);
        GuardBuffer work = work_u8(src.size(), ds);
        v.fn(src.data(), src.pitch(), src.size(), dst.data(), dst.pitch(), ds, type,
             work.data());
        for (int y = 0; y < c.dh; ++y)
          for (int x = 0; x < c.dw; ++x)
            ASSERT_LE(std::abs(dst.at(x, y) - round_clamp_u8(ref[(size_t)y * c.dw + x])), 1)
                << v.name << " filter " << type << " " << size_name(src.size(), ds) << " at "
                << x << "," << y;
      }
    }
  }
}

// The same for the float members: the f32 vector forms group the width table
// by four outputs even for a single output, and f64 compacts its tables in
// place in its own, smaller layout.
TEST(ResizeReference, StrongShrinkFloatMembersFitTheirWorkBuffers) {
  const CvCase cases[] = {{1000, 3, 1, 2}, {3, 1000, 2, 1}, {4000, 7, 5, 5}, {102, 102, 101, 101}};
  for (const auto& c : cases) {
    const ZRK_SIZE ss{c.sw, c.sh}, ds{c.dw, c.dh};
    Plane<float> src(c.sw, c.sh, c.sw, 0);
    src.randomize(c.sw + c.sh, 0, 255);
    Plane<double> src64(c.sw, c.sh, c.sw, 0);
    for (int y = 0; y < c.sh; ++y)
      for (int x = 0; x < c.sw; ++x) src64.at(x, y) = src.at(x, y);
    const std::vector<double> ref = ref_resize(src, c.dw, c.dh, ZRK_RESIZE_LANCZOS3);
    std::vector<VersionF32> versions{{"f32", zrkutil_resize_f32}};
    for (const VersionF32& v : f32_vector_versions()) versions.push_back(v);
    for (const VersionF32& v : versions) {
      Plane<float> dst(c.dw, c.dh, c.dw, 0);
      GuardBuffer work = work_u8(ss, ds);
      v.fn(src.data(), src.pitch(), ss, dst.data(), dst.pitch(), ds, ZRK_RESIZE_LANCZOS3,
           work.data());
      for (int y = 0; y < c.dh; ++y)
        for (int x = 0; x < c.dw; ++x)
          ASSERT_NEAR(dst.at(x, y), ref[(size_t)y * c.dw + x], 0.05)
              << v.name << " " << size_name(ss, ds);
    }
    Plane<double> dst(c.dw, c.dh, c.dw, 0);
    GuardBuffer work = work_f64(ss, ds);
    zrkutil_resize_f64(src64.data(), src64.pitch(), ss, dst.data(), dst.pitch(), ds,
                       ZRK_RESIZE_LANCZOS3, work.data());
    for (int y = 0; y < c.dh; ++y)
      for (int x = 0; x < c.dw; ++x)
        ASSERT_NEAR(dst.at(x, y), ref[(size_t)y * c.dw + x], 0.01) << size_name(ss, ds);
  }
}

}  // namespace
