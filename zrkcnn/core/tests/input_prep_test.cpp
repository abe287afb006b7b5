// Input preparation: geometry against OpenCV (copyMakeBorder + convertTo
// around the support resize of the same road, and cv::resize itself where the
// two resizes coincide), pool forms against single-thread forms, every CPU
// road, guard pages after sources, destinations and work buffers, and the
// status codes of the checks.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/resize/zrk_resize.h"
#include "support/zrk_status.h"
#include "support/thread/zrk_thread.h"
#include "testkit/cpu_override.h"
#include "testkit/cpu_skip.h"
#include "testkit/guard_buffer.h"
#include "testkit/plane.h"
#include "testkit/pool.h"
#include "zrkcnn/core/input_prep.h"

namespace {

using zrk_test::CpuLevel;
using zrk_test::GuardBuffer;
using zrk_test::Plane;
using zrk_test::PlaneU8;
using zrk_test::planes_equal;
using PlaneF = Plane<float>;

// Used for both the pool and the thread count given to the pool forms, so the two agree.
constexpr int32_t kThreads = 4;

using Pool = zrk_test::Pool;

// The pool is created at the first call and shared by the tests that follow. The static object
// owns the handle, so callers must not release it.
ZRKTHREAD_HANDLE pool() {
  static Pool p(kThreads);
  return p.get();
}

std::vector<CpuLevel> levels() {
  int n = 0;
  const CpuLevel* l = zrk_test::all_cpu_levels(&n);
  return std::vector<CpuLevel>(l, l + n);
}

// Label for failure messages, for example "640x480 -> 320x320 [...]" with the level's name in the
// brackets. The loops run over many sizes and levels, and the label tells which round failed.
std::string name_of(ZRK_SIZE s, ZRK_SIZE d, CpuLevel level) {
  std::ostringstream os;
  os << s.width << "x" << s.height << " -> " << d.width << "x" << d.height << " ["
     << zrk_test::cpu_level_name(level) << "]";
  return os.str();
}

using SizeFn = int32_t (*)(ZRK_SIZE, ZRK_SIZE, uint64_t*);

// A work buffer of exactly the reported size, its end on a guard page.
GuardBuffer work_for(SizeFn fn, ZRK_SIZE s, ZRK_SIZE d) {
  // Starts at 0 so that a size function that fails without writing leads to the 1-byte buffer
  // below and not to an allocation of a random size.
  uint64_t bytes = 0;
  EXPECT_EQ(fn(s, d, &bytes), 0);
  // The end of a page is a multiple of 128, so a size that is one too lets the buffer start on a
  // 128-byte boundary and still end exactly at the guard page.
  EXPECT_EQ(bytes % 128, 0u);
  return GuardBuffer(bytes ? bytes : 1, 128);
}

// Takes the size from the support resize itself, not from the input preparation. It serves the
// reference images and the 8-bit stretch forms, which must manage with the resize's own work
// memory.
GuardBuffer resize_work(ZRK_SIZE s, ZRK_SIZE d) {
  uint64_t bytes = 0;
  zrkutil_resize_mem_size_u8(s, d, &bytes);
  return GuardBuffer(bytes ? bytes : 1, 128);
}

// What the road of `level` resizes to: the plain resize without SSE4.2, the
// SSE resize up to AVX, the AVX2 resize above.
cv::Mat road_resize(CpuLevel level, const cv::Mat& src, ZRK_SIZE ds) {
  // Calls the support function of the given level directly and does not look at the forced CPU
  // level. The reference therefore does not depend on how the tested code picks its road.
  cv::Mat out(ds.height, ds.width, CV_8UC1);
  const ZRK_SIZE ss{src.cols, src.rows};
  GuardBuffer w = resize_work(ss, ds);
  // OpenCV keeps the step as a size_t in bytes; the resize takes 32-bit pitches. For 8-bit
  // single-channel images bytes and pixels are the same number.
  const int32_t sp = (int32_t)src.step, dp = (int32_t)out.step;
  switch (level) {
    case CpuLevel::Scalar:
      zrkutil_resize_u8(src.data, sp, ss, out.data, dp, ds, ZRK_RESIZE_LINEAR, w.data());
      break;
    case CpuLevel::Sse42:
    case CpuLevel::Avx:
      zrkutil_resize_u8_sse(src.data, sp, ss, out.data, dp, ds, ZRK_RESIZE_LINEAR, w.data());
      break;
    case CpuLevel::Avx2Fma:
      zrkutil_resize_u8_avx(src.data, sp, ss, out.data, dp, ds, ZRK_RESIZE_LINEAR, w.data());
      break;
  }
  return out;
}

// The image at the top-left corner, the rest of ds filled (OpenCV's border).
cv::Mat placed(const cv::Mat& image, ZRK_SIZE ds, double fill, int type) {
  // Converts before adding the border, so the fill is placed in the destination type. An image of
  // 320 x 240 in 320 x 320 gets 80 rows below and no columns; an image as large as ds gets no
  // border, and just the conversion is left.
  cv::Mat converted, out;
  image.convertTo(converted, type);
  cv::copyMakeBorder(converted, out, 0, ds.height - image.rows, 0, ds.width - image.cols,
                     cv::BORDER_CONSTANT, cv::Scalar(fill));
  return out;
}

// The bytes between width and pitch still hold the Plane's 0xA5 pattern.
template <typename T>
::testing::AssertionResult padding_intact(const Plane<T>& p) {
  // Stops one row early, so the bytes behind the last row are not looked at.
  for (int y = 0; y + 1 < p.height(); ++y) {
    const uint8_t* b = reinterpret_cast<const uint8_t*>(p.row(y) + p.width());
    // The pitch counts elements, not bytes, hence the factor: 3 spare floats are 12 bytes.
    // Comparing bytes finds a stray write whatever float it stored.
    const size_t n = (size_t)(p.pitch() - p.width()) * sizeof(T);
    for (size_t i = 0; i < n; ++i)
      if (b[i] != 0xA5) return ::testing::AssertionFailure() << "padding written in row " << y;
  }
  return ::testing::AssertionSuccess();
}

// The factors are compared as floats with gtest's small tolerance, since values such as 64 / 37
// are computed here in double and then rounded. The offsets must be exactly 0 because the image
// starts at the top-left corner.
void expect_scale(const ZRKCNN_PREP_SCALE& s, double x, double y, const std::string& name) {
  EXPECT_FLOAT_EQ(s.x_scale, (float)x) << name;
  EXPECT_FLOAT_EQ(s.y_scale, (float)y) << name;
  EXPECT_EQ(s.x_offset, 0) << name;
  EXPECT_EQ(s.y_offset, 0) << name;
}

// Values that no successful call should leave: negative factors and offsets of 99. A field that a
// call forgets to write is then noticed, and a refused call can be shown to have left the record
// alone.
ZRKCNN_PREP_SCALE junk_scale() { return ZRKCNN_PREP_SCALE{-7.0f, -7.0f, 99, 99}; }

// ---- letterbox -------------------------------------------------------------

struct LetterboxCase {
  ZRK_SIZE src, dst;
  // Source size times s, rounded: 37 x 23 with 64 / 37 gives 64 x 39.8, so 64 x 40. The rest of
  // dst is fill.
  ZRK_SIZE scaled;  // where the image lands
  // One factor for both axes, the smaller of the two ratios. For 37 x 23 into 64 x 48 these are
  // 1.73 and 2.09; the larger one would make the image 77 wide.
  double s;
};

// The first two are the examples of the letterbox rule; the last holds the
// scaled height at 1 row where it would round to none.
const LetterboxCase kLetterbox[] = {
    {{640, 480}, {320, 320}, {320, 240}, 0.5},
    {{480, 640}, {320, 320}, {240, 320}, 0.5},
    {{100, 60}, {200, 200}, {200, 120}, 2.0},
    {{37, 23}, {64, 48}, {64, 40}, 64.0 / 37.0},
    {{1920, 1080}, {640, 640}, {640, 360}, 1.0 / 3.0},
    {{50, 300}, {96, 96}, {16, 96}, 0.32},
    {{64, 64}, {128, 128}, {128, 128}, 2.0},
    {{1000, 3}, {64, 64}, {64, 1}, 0.064},
};

// The float and the 8-bit letterbox are held against the same reference: the support resize of the
// forced road, placed at the top-left corner with the fill around it.
TEST(InputPrepLetterbox, ImagePlacementAndBandOnEveryRoad) {
  const float fill = 114.0f;
  for (CpuLevel level : levels()) {
    // Must stay in scope during the calls below; it ends with the loop body, before the next level
    // is forced.
    zrk_test::ScopedCpuLevel forced(level);
    for (const auto& c : kLetterbox) {
      const std::string name = name_of(c.src, c.dst, level);
      PlaneU8 src(c.src.width, c.src.height, 0, 9);
      // The seed comes from the size, so a failing case sees the same pixels in each run.
      src.randomize(c.src.width * 31 + c.src.height, 0, 255);
      const cv::Mat want_u8 =
          placed(road_resize(level, src.mat(), c.scaled), c.dst, fill, CV_8UC1);
      const cv::Mat want_f32 =
          placed(road_resize(level, src.mat(), c.scaled), c.dst, fill, CV_32FC1);

      // The single and the pooled call share this buffer one after the other. The second one
      // starts with the first one's leftovers, so the code may not count on zeroed work memory.
      GuardBuffer work = work_for(zrkcnn_letterbox_mem_size_checked, c.src, c.dst);
      PlaneF single(c.dst.width, c.dst.height, 0, 3), pooled(c.dst.width, c.dst.height, 0, 3);
      ZRKCNN_PREP_SCALE s1 = junk_scale(), s2 = junk_scale();
      zrkcnn_plane_letterbox_st(src.data(), src.pitch(), c.src, single.data(), single.pitch(),
                                c.dst, &s1, fill, work.data());
      zrkcnn_plane_letterbox(src.data(), src.pitch(), c.src, pooled.data(), pooled.pitch(), c.dst,
                             &s2, fill, work.data(), kThreads, pool());
      // The one-thread result is compared with the reference and the pooled result with the
      // one-thread result. If just the second check fails, the fault lies in the split into bands
      // and not in the resize or the placement.
      EXPECT_TRUE(planes_equal(single.mat(), want_f32)) << name;
      EXPECT_TRUE(planes_equal(pooled.mat(), single.mat())) << name;
      EXPECT_TRUE(padding_intact(single)) << name;
      expect_scale(s1, c.s, c.s, name);
      expect_scale(s2, c.s, c.s, name);

      // The 8-bit forms have their own size function, and the exact buffer with its guard page
      // tests that number separately from the float one.
      GuardBuffer work_u8 = work_for(zrkcnn_letterbox_u8_mem_size, c.src, c.dst);
      PlaneU8 d1(c.dst.width, c.dst.height, 0, 5), d2(c.dst.width, c.dst.height, 0, 5);
      zrkcnn_plane_letterbox_u8(src.data(), src.pitch(), c.src, d1.data(), d1.pitch(), c.dst,
                                &s1, (int32_t)fill, work_u8.data());
      zrkcnn_plane_letterbox_u8_mt(src.data(), src.pitch(), c.src, d2.data(), d2.pitch(), c.dst,
                                   &s2, (int32_t)fill, work_u8.data(), kThreads, pool());
      EXPECT_TRUE(planes_equal(d1.mat(), want_u8)) << name;
      EXPECT_TRUE(planes_equal(d2.mat(), d1.mat())) << name;
      EXPECT_TRUE(padding_intact(d1)) << name;
      expect_scale(s1, c.s, c.s, name);
    }
  }
}

// The pool forms split the resize and the conversion with the fill into bands
// of rows; at every thread count the result is the one-thread result, with
// the band below or to the right, padded pitches, and rows that start inside
// the fill.
TEST(InputPrepLetterbox, PoolFormsEqualOneThreadAtEveryThreadCount) {
  struct Case {
    ZRK_SIZE src, dst;
    // Selects the pair of functions under test; the arguments are the same for both.
    bool fit;  // the height fit rather than the letterbox
  };
  // The first case gives a 640 x 360 image with fill in rows 360 to 639, the second a 360 x 640
  // image with fill in columns 360 to 639. The last would be 801 wide at factor 0.8 and is held to
  // 640, so it has no band.
  const Case cases[] = {
      {{1920, 1080}, {640, 640}, false},  // band below
      {{1080, 1920}, {640, 640}, false},  // band to the right
      {{333, 211}, {1031, 1023}, false},  // odd sizes, enlarged
      {{1001, 500}, {640, 400}, true},
  };
  const float fill = 77.0f;
  for (const auto& c : cases) {
    const std::string name = std::to_string(c.src.width) + "x" + std::to_string(c.src.height) +
                             " -> " + std::to_string(c.dst.width) + "x" +
                             std::to_string(c.dst.height);
    PlaneU8 src(c.src.width, c.src.height, 0, 7);
    src.randomize(c.src.width + 3 * c.src.height, 0, 255);
    GuardBuffer work = work_for(zrkcnn_letterbox_mem_size_checked, c.src, c.dst);
    // Computed once per case and then used as the expected result for the 15 thread counts.
    PlaneF single(c.dst.width, c.dst.height, 0, 5);
    ZRKCNN_PREP_SCALE s1, s2;
    if (c.fit)
      zrkcnn_plane_fit_to_float(src.data(), src.pitch(), c.src, single.data(), single.pitch(),
                                c.dst, &s1, fill, work.data());
    else
      zrkcnn_plane_letterbox_st(src.data(), src.pitch(), c.src, single.data(), single.pitch(),
                                c.dst, &s1, fill, work.data());
    // Includes 1, where the pool form must equal the plain form with no split at all, and odd
    // counts that do not divide the row numbers evenly.
    for (int32_t t = 1; t <= 15; ++t) {
      // A new plane for each count: with a reused one, rows missed by one thread count would still
      // hold the right pixels of the count before.
      PlaneF pooled(c.dst.width, c.dst.height, 0, 5);
      if (c.fit)
        zrkcnn_plane_fit_to_float_mt(src.data(), src.pitch(), c.src, pooled.data(),
                                     pooled.pitch(), c.dst, &s2, fill, work.data(), t,
                                     zrk_test::shared_pool(t));
      else
        zrkcnn_plane_letterbox(src.data(), src.pitch(), c.src, pooled.data(), pooled.pitch(),
                               c.dst, &s2, fill, work.data(), t, zrk_test::shared_pool(t));
      EXPECT_TRUE(planes_equal(pooled.mat(), single.mat())) << name << " threads " << t;
      EXPECT_TRUE(padding_intact(pooled)) << name << " threads " << t;
    }
  }
}

// Upscaling by 2 is where the support resize and cv::resize coincide: bit for
// bit with INTER_LINEAR_EXACT on the plain road (the vector roads round ties
// to even, so single levels may differ), within one level of INTER_LINEAR.
// The band is OpenCV's constant border exactly on every road.
TEST(InputPrepLetterbox, MatchesOpenCvSequenceWhereTheResizesCoincide) {
  // The ratios are 2 and 3.33, so the factor is 2 and the image is 200 x 120. That leaves rows 120
  // to 199 for the fill.
  const ZRK_SIZE ss{100, 60}, ds{200, 200};
  const float fill = 114.0f;
  PlaneU8 src(ss.width, ss.height, 0, 11);
  src.randomize(5, 0, 255);
  cv::Mat exact, linear, border_exact, border_linear, want_exact, want_linear;
  cv::resize(src.mat(), exact, cv::Size(200, 120), 0, 0, cv::INTER_LINEAR_EXACT);
  cv::resize(src.mat(), linear, cv::Size(200, 120), 0, 0, cv::INTER_LINEAR);
  // Here the border is added to the 8-bit image and converted afterwards, the reverse of placed().
  // The result is the same because 114 is a whole number within the 8-bit range.
  cv::copyMakeBorder(exact, border_exact, 0, 80, 0, 0, cv::BORDER_CONSTANT, cv::Scalar(fill));
  cv::copyMakeBorder(linear, border_linear, 0, 80, 0, 0, cv::BORDER_CONSTANT, cv::Scalar(fill));
  border_exact.convertTo(want_exact, CV_32F);
  border_linear.convertTo(want_linear, CV_32F);
  for (CpuLevel level : levels()) {
    zrk_test::ScopedCpuLevel forced(level);
    GuardBuffer work = work_for(zrkcnn_letterbox_mem_size_checked, ss, ds);
    PlaneF dst(ds.width, ds.height, 0, 4);
    ZRKCNN_PREP_SCALE s;
    zrkcnn_plane_letterbox(src.data(), src.pitch(), ss, dst.data(), dst.pitch(), ds, &s, fill,
                           work.data(), kThreads, pool());
    const char* name = zrk_test::cpu_level_name(level);
    // The exact comparison holds for the plain road alone. A tie such as 2.5 becomes 3 there and 2
    // on a vector road, so the others are allowed a difference of one level.
    if (level == CpuLevel::Scalar)
      EXPECT_TRUE(planes_equal(dst.mat(), want_exact)) << name;
    else
      EXPECT_LE(zrk_test::max_abs_diff(dst.mat(), want_exact), 1.0) << name;
    EXPECT_LE(zrk_test::max_abs_diff(dst.mat(), want_linear), 1.0) << name;
    // The fill involves no interpolation and hence no rounding, so it is compared exactly even on
    // roads where the image part has a tolerance.
    const cv::Rect band(0, 120, 200, 80);
    EXPECT_TRUE(planes_equal(dst.mat()(band), want_exact(band))) << name;
    expect_scale(s, 2.0, 2.0, name);
  }
}

// With factor 1 the image covers the whole destination, so neither fill value of 200 may appear
// and the float result is just the converted source.
TEST(InputPrepLetterbox, EqualSizesConvertWithoutFill) {
  const ZRK_SIZE sz{45, 33};
  PlaneU8 src(sz.width, sz.height, 0, 6);
  src.randomize(2, 0, 255);
  cv::Mat want;
  src.mat().convertTo(want, CV_32F);
  GuardBuffer work = work_for(zrkcnn_letterbox_mem_size_checked, sz, sz);
  PlaneF dst(sz.width, sz.height, 0, 2);
  ZRKCNN_PREP_SCALE s = junk_scale();
  zrkcnn_plane_letterbox_st(src.data(), src.pitch(), sz, dst.data(), dst.pitch(), sz, &s, 200.0f,
                            work.data());
  EXPECT_TRUE(planes_equal(dst.mat(), want));
  expect_scale(s, 1.0, 1.0, "equal");
  PlaneU8 d8(sz.width, sz.height, 0, 2);
  // Back to junk, or the values of the float call would satisfy the check for the 8-bit call.
  s = junk_scale();
  zrkcnn_plane_letterbox_u8(src.data(), src.pitch(), sz, d8.data(), d8.pitch(), sz, &s, 200,
                            work.data());
  EXPECT_TRUE(planes_equal(d8.mat(), src.mat()));
  expect_scale(s, 1.0, 1.0, "equal u8");
}

// The 8-bit fill writes the low byte of the int.
TEST(InputPrepLetterbox, EightBitFillIsTheLowByte) {
  // The factor is 1, the smaller of 40 / 40 and 40 / 20, so source rows 0 to 19 are copied and the
  // fill starts at row 20. The checks at rows 19 and 20 pin down that edge.
  const ZRK_SIZE ss{40, 20}, ds{40, 40};
  PlaneU8 src(ss.width, ss.height);
  src.fill(9);
  GuardBuffer work = work_for(zrkcnn_letterbox_u8_mem_size, ss, ds);
  PlaneU8 dst(ds.width, ds.height);
  ZRKCNN_PREP_SCALE s;
  zrkcnn_plane_letterbox_u8(src.data(), src.pitch(), ss, dst.data(), dst.pitch(), ds, &s,
                            0x1234, work.data());
  EXPECT_EQ(dst.at(0, 19), 9);
  EXPECT_EQ(dst.at(0, 20), 0x34);
  EXPECT_EQ(dst.at(39, 39), 0x34);
}

// ---- normalisation -----------------------------------------------------------

TEST(InputPrepNormalize, LetterboxThenMeanAndScaleOverTheWholePlane) {
  // 61 / 83 is the smaller ratio, so the image takes 42 of the 61 rows and the rest is fill. Mean
  // and scale apply to the fill as well: (127 - 103.53) * 0.017125 is about 0.402, not 127.
  const ZRK_SIZE ss{83, 57}, ds{61, 61};
  const float fill = 127.0f, scale = 0.017125f, mean = 103.53f;
  PlaneU8 src(ss.width, ss.height, 0, 3);
  src.randomize(77, 0, 255);
  for (CpuLevel level : levels()) {
    zrk_test::ScopedCpuLevel forced(level);
    const std::string name = name_of(ss, ds, level);
    GuardBuffer work = work_for(zrkcnn_letterbox_mem_size_checked, ss, ds);
    // plain is the reference: the letterbox without normalisation, changed below by the scalar
    // formula.
    PlaneF plain(ds.width, ds.height, 0, 5), single(ds.width, ds.height, 0, 5),
        pooled(ds.width, ds.height, 0, 5);
    ZRKCNN_PREP_SCALE s0, s1, s2;
    zrkcnn_plane_letterbox_st(src.data(), src.pitch(), ss, plain.data(), plain.pitch(), ds, &s0,
                              fill, work.data());
    for (int y = 0; y < ds.height; ++y)
      for (int x = 0; x < ds.width; ++x) plain.at(x, y) = (plain.at(x, y) - mean) * scale;
    // The scale comes before the mean in the argument list, although the mean is subtracted first.
    zrkcnn_plane_letterbox_normalize(src.data(), src.pitch(), ss, single.data(), single.pitch(),
                                     ds, &s1, fill, scale, mean, work.data());
    zrkcnn_plane_letterbox_normalize_mt(src.data(), src.pitch(), ss, pooled.data(),
                                        pooled.pitch(), ds, &s2, fill, scale, mean, work.data(),
                                        kThreads, pool());
    // The comparison is bit for bit, so the order of operations is part of the contract: subtract,
    // then multiply. Computing v * scale - mean * scale rounds differently and could fail.
    EXPECT_TRUE(planes_equal(single.mat(), plain.mat())) << name;
    EXPECT_TRUE(planes_equal(pooled.mat(), plain.mat())) << name;
    EXPECT_TRUE(padding_intact(single)) << name;
    // The bottom-left pixel lies in the band, so its value follows from the fill alone, without
    // any resize.
    EXPECT_EQ(single.at(0, ds.height - 1), (fill - mean) * scale) << name;
    expect_scale(s1, s0.x_scale, s0.y_scale, name);
    expect_scale(s2, s0.x_scale, s0.y_scale, name);
  }
}

// Vector bodies and their scalar tails give the scalar formula bit for bit,
// and leave the padding alone.
TEST(InputPrepNormalize, SubScaleEqualsScalarFormulaOnEveryRoad) {
  for (CpuLevel level : levels()) {
    zrk_test::ScopedCpuLevel forced(level);
    // Widths around a vector of 8 floats: 1 and 7 are tail only, 8 and 16 have no tail, 9 leaves
    // one element and 29 leaves five after three vectors.
    for (int width : {1, 7, 8, 9, 16, 29}) {
      PlaneF p(width, 5, 0, 3);
      p.randomize(width, -300.0, 300.0);
      // The call below works in place, so the input must be copied first or there would be nothing
      // left to compute the expected values from.
      cv::Mat want = p.clone_mat();
      for (int y = 0; y < 5; ++y)
        for (int x = 0; x < width; ++x)
          want.at<float>(y, x) = (want.at<float>(y, x) - 12.5f) * 0.0039215f;
      zrkcnn_plane_sub_scale(p.data(), p.pitch(), p.size(), 0.0039215f, 12.5f);
      EXPECT_TRUE(planes_equal(p.mat(), want)) << width << " " << zrk_test::cpu_level_name(level);
      EXPECT_TRUE(padding_intact(p));
    }
  }
}

TEST(InputPrepNormalize, FitNormalizeIsFitThenMeanAndScale) {
  // The height gives 48 / 30 = 1.6, so the image is 64 of the 80 columns wide. The fill of 0 in
  // columns 64 to 79 becomes (0 - 1) * 2 = -2.
  const ZRK_SIZE ss{40, 30}, ds{80, 48};
  PlaneU8 src(ss.width, ss.height);
  src.randomize(3, 0, 255);
  GuardBuffer work = work_for(zrkcnn_letterbox_mem_size_checked, ss, ds);
  PlaneF fit(ds.width, ds.height), norm(ds.width, ds.height);
  ZRKCNN_PREP_SCALE s0, s1;
  zrkcnn_plane_fit_to_float(src.data(), src.pitch(), ss, fit.data(), fit.pitch(), ds, &s0, 0.0f,
                            work.data());
  zrkcnn_plane_fit_normalize(src.data(), src.pitch(), ss, norm.data(), norm.pitch(), ds, &s1,
                             0.0f, 2.0f, 1.0f, work.data());
  for (int y = 0; y < ds.height; ++y)
    for (int x = 0; x < ds.width; ++x) fit.at(x, y) = (fit.at(x, y) - 1.0f) * 2.0f;
  EXPECT_TRUE(planes_equal(norm.mat(), fit.mat()));
  expect_scale(s1, 1.6, 1.6, "fit");
}

// ---- height fit -----------------------------------------------------------------

struct FitCase {
  ZRK_SIZE src, dst;
  // Source width times s, rounded and limited to the destination width: 37 * 3.1 = 114.7 rounds to
  // 115 and is held to 114.
  int32_t scaled_width;
  // Destination height over source height, reported for both axes. It stays so when the width is
  // held: 100 x 50 into 100 x 64 reports 1.28 for x although the columns are not enlarged.
  double s;
};

// The last two round past W and are held to it (no band).
const FitCase kFit[] = {
    {{100, 50}, {160, 64}, 128, 1.28},
    {{40, 30}, {80, 48}, 64, 1.6},
    {{37, 10}, {114, 31}, 114, 3.1},
    {{100, 50}, {100, 64}, 100, 1.28},
};

// Unlike the letterbox, the fit fills the full height, so a band can appear only on the right. In
// the first case the image ends at column 127 and columns 128 to 159 hold the fill.
TEST(InputPrepFit, HeightFitPlacementOnEveryRoad) {
  const float fill = 33.0f;
  for (CpuLevel level : levels()) {
    zrk_test::ScopedCpuLevel forced(level);
    for (const auto& c : kFit) {
      const std::string name = name_of(c.src, c.dst, level);
      PlaneU8 src(c.src.width, c.src.height, 0, 2);
      src.randomize(c.dst.width, 0, 255);
      const cv::Mat want = placed(
          road_resize(level, src.mat(), ZRK_SIZE{c.scaled_width, c.dst.height}), c.dst, fill,
          CV_32FC1);
      // The fit forms take the work size of the letterbox; the guard page at its end checks that
      // this is enough for them, also when the width is held.
      GuardBuffer work = work_for(zrkcnn_letterbox_mem_size_checked, c.src, c.dst);
      PlaneF single(c.dst.width, c.dst.height, 0, 3), pooled(c.dst.width, c.dst.height, 0, 3);
      ZRKCNN_PREP_SCALE s1, s2;
      zrkcnn_plane_fit_to_float(src.data(), src.pitch(), c.src, single.data(), single.pitch(),
                                c.dst, &s1, fill, work.data());
      zrkcnn_plane_fit_to_float_mt(src.data(), src.pitch(), c.src, pooled.data(),
                                   pooled.pitch(), c.dst, &s2, fill, work.data(), kThreads,
                                   pool());
      EXPECT_TRUE(planes_equal(single.mat(), want)) << name;
      EXPECT_TRUE(planes_equal(pooled.mat(), single.mat())) << name;
      EXPECT_TRUE(padding_intact(single)) << name;
      expect_scale(s1, c.s, c.s, name);
      expect_scale(s2, c.s, c.s, name);
    }
  }
}

// ---- square ---------------------------------------------------------------------

struct SquareCase {
  ZRK_SIZE src, dst;
  // Destination side over the longer source side: 96 / 300 = 0.32 for the 300 x 41 source.
  double s;
};

const SquareCase kSquare[] = {
    {{200, 100}, {300, 300}, 1.5},  // the source fills the top half of a 200 x 200 square
    {{50, 100}, {200, 200}, 2.0},
    {{64, 64}, {32, 32}, 0.5},
    {{300, 41}, {96, 96}, 0.32},
    {{20, 30}, {30, 30}, 1.0},  // the square is the destination: no resize
};

// The source is padded to a square first and then resized, so at the seam image pixels mix with
// the fill. The letterbox resizes first and keeps a sharp edge, which is why its reference cannot
// be used here.
TEST(InputPrepSquare, PadThenStretchOnEveryRoad) {
  const int32_t fill = 77;
  for (CpuLevel level : levels()) {
    zrk_test::ScopedCpuLevel forced(level);
    for (const auto& c : kSquare) {
      const std::string name = name_of(c.src, c.dst, level);
      PlaneU8 src(c.src.width, c.src.height, 0, 5);
      src.randomize(c.src.width + c.src.height, 0, 255);
      // Side of the padded square. One of the two borders below is 0, or both are when the source
      // is already square.
      const int m = std::max(c.src.width, c.src.height);
      cv::Mat square;
      cv::copyMakeBorder(src.mat(), square, 0, m - c.src.height, 0, m - c.src.width,
                         cv::BORDER_CONSTANT, cv::Scalar(fill));
      // When the square already has the destination size, the padded image is the result itself,
      // as for 20 x 30 into 30 x 30. The float result is the same 8-bit image converted, so
      // rounding to whole levels happens before the conversion.
      const cv::Mat want_u8 =
          m == c.dst.width && m == c.dst.height ? square : road_resize(level, square, c.dst);
      cv::Mat want_f32;
      want_u8.convertTo(want_f32, CV_32F);

      // Float and 8-bit forms have separate size functions, and each gets a buffer of exactly its
      // own size.
      GuardBuffer work = work_for(zrkcnn_square_resize_mem_size, c.src, c.dst);
      PlaneF f1(c.dst.width, c.dst.height, 0, 3), f2(c.dst.width, c.dst.height, 0, 3);
      ZRKCNN_PREP_SCALE s1 = junk_scale(), s2 = junk_scale();
      zrkcnn_plane_square_resize_st(src.data(), src.pitch(), c.src, f1.data(), f1.pitch(), c.dst,
                                    &s1, fill, work.data());
      zrkcnn_plane_square_resize(src.data(), src.pitch(), c.src, f2.data(), f2.pitch(), c.dst,
                                 &s2, fill, work.data(), kThreads, pool());
      EXPECT_TRUE(planes_equal(f1.mat(), want_f32)) << name;
      EXPECT_TRUE(planes_equal(f2.mat(), f1.mat())) << name;
      EXPECT_TRUE(padding_intact(f1)) << name;
      expect_scale(s1, c.s, c.s, name);
      expect_scale(s2, c.s, c.s, name);

      GuardBuffer work8 = work_for(zrkcnn_square_u8_mem_size, c.src, c.dst);
      PlaneU8 d1(c.dst.width, c.dst.height, 0, 3), d2(c.dst.width, c.dst.height, 0, 3);
      zrkcnn_plane_square_resize_u8(src.data(), src.pitch(), c.src, d1.data(), d1.pitch(), c.dst,
                                    &s1, fill, work8.data());
      zrkcnn_plane_square_resize_u8_mt(src.data(), src.pitch(), c.src, d2.data(), d2.pitch(),
                                       c.dst, &s2, fill, work8.data(), kThreads, pool());
      EXPECT_TRUE(planes_equal(d1.mat(), want_u8)) << name;
      EXPECT_TRUE(planes_equal(d2.mat(), d1.mat())) << name;
      EXPECT_TRUE(padding_intact(d1)) << name;
      expect_scale(s1, c.s, c.s, name);
    }
  }
}

// Upscaling the 50 x 100 source's 100 x 100 square by 2 coincides with
// cv::resize: the whole OpenCV sequence, bit for bit on the plain road.
TEST(InputPrepSquare, MatchesOpenCvSequenceOnThePlainRoad) {
  // Fixed to the plain road because the vector roads round ties to even and would not equal
  // INTER_LINEAR_EXACT bit for bit.
  zrk_test::ScopedCpuLevel forced(CpuLevel::Scalar);
  const ZRK_SIZE ss{50, 100}, ds{200, 200};
  PlaneU8 src(ss.width, ss.height, 0, 3);
  src.randomize(8, 0, 255);
  cv::Mat square, resized, want;
  // Adds 50 columns of fill on the right and nothing below, which makes 100 x 100. The fill must
  // be in place before the resize so that column 49 blends with it as in the tested code.
  cv::copyMakeBorder(src.mat(), square, 0, 0, 0, 50, cv::BORDER_CONSTANT, cv::Scalar(0));
  cv::resize(square, resized, cv::Size(200, 200), 0, 0, cv::INTER_LINEAR_EXACT);
  resized.convertTo(want, CV_32F);
  GuardBuffer work = work_for(zrkcnn_square_resize_mem_size, ss, ds);
  PlaneF dst(ds.width, ds.height);
  ZRKCNN_PREP_SCALE s;
  zrkcnn_plane_square_resize_st(src.data(), src.pitch(), ss, dst.data(), dst.pitch(), ds, &s, 0,
                                work.data());
  EXPECT_TRUE(planes_equal(dst.mat(), want));
}

// Equal sizes win over the padding rule. Padding 30 x 20 to 30 x 30 and squeezing that back to 30
// x 20 would shrink the picture and bring in the fill of 5; instead the source is copied and the
// factors are 1.
TEST(InputPrepSquare, EqualSizesCopyWithScaleOne) {
  const ZRK_SIZE sz{30, 20};
  PlaneU8 src(sz.width, sz.height, 0, 4);
  src.randomize(1, 0, 255);
  GuardBuffer work = work_for(zrkcnn_square_resize_mem_size, sz, sz);
  PlaneF f(sz.width, sz.height);
  PlaneU8 d(sz.width, sz.height);
  ZRKCNN_PREP_SCALE s = junk_scale();
  zrkcnn_plane_square_resize_st(src.data(), src.pitch(), sz, f.data(), f.pitch(), sz, &s, 5,
                                work.data());
  cv::Mat want;
  src.mat().convertTo(want, CV_32F);
  EXPECT_TRUE(planes_equal(f.mat(), want));
  expect_scale(s, 1.0, 1.0, "square f32");
  // Junk again, so that the 8-bit call has to write the record itself.
  s = junk_scale();
  zrkcnn_plane_square_resize_u8(src.data(), src.pitch(), sz, d.data(), d.pitch(), sz, &s, 5,
                                work.data());
  EXPECT_TRUE(planes_equal(d.mat(), src.mat()));
  expect_scale(s, 1.0, 1.0, "square u8");
}

// ---- stretch --------------------------------------------------------------------

TEST(InputPrepStretch, FloatAndEightBitOnEveryRoad) {
  // The sizes cover doubling, shrinking, enlarging one axis while shrinking the other, a very
  // small source, and equal sizes.
  const ZRK_SIZE cases[][2] = {{{37, 23}, {74, 46}},   {{640, 480}, {300, 200}},
                               {{17, 90}, {64, 64}},   {{5, 5}, {33, 2}},
                               {{45, 33}, {45, 33}}};
  for (CpuLevel level : levels()) {
    zrk_test::ScopedCpuLevel forced(level);
    for (const auto& c : cases) {
      const ZRK_SIZE ss = c[0], ds = c[1];
      const std::string name = name_of(ss, ds, level);
      PlaneU8 src(ss.width, ss.height, 0, 7);
      src.randomize(ss.width * 3 + ds.height, 0, 255);
      // A stretch has no fill and no common factor, so the plain support resize to ds is the whole
      // expected result; the float forms must give the same levels converted.
      const cv::Mat want_u8 = road_resize(level, src.mat(), ds);
      cv::Mat want_f32;
      want_u8.convertTo(want_f32, CV_32F);

      GuardBuffer work = work_for(zrkcnn_resize_mem_size, ss, ds);
      PlaneF f1(ds.width, ds.height, 0, 2), f2(ds.width, ds.height, 0, 2);
      zrkcnn_plane_to_float_st(src.data(), src.pitch(), ss, f1.data(), f1.pitch(), ds,
                               work.data());
      zrkcnn_plane_to_float(src.data(), src.pitch(), ss, f2.data(), f2.pitch(), ds, work.data(),
                            kThreads, pool());
      EXPECT_TRUE(planes_equal(f1.mat(), want_f32)) << name;
      EXPECT_TRUE(planes_equal(f2.mat(), f1.mat())) << name;
      EXPECT_TRUE(padding_intact(f1)) << name;

      // The 8-bit forms get exactly the work size of the support resize, with the guard page
      // behind it, so they may need nothing beyond it.
      GuardBuffer work8 = resize_work(ss, ds);
      PlaneU8 d1(ds.width, ds.height, 0, 2), d2(ds.width, ds.height, 0, 2);
      zrkcnn_plane_resize(src.data(), src.pitch(), ss, d1.data(), d1.pitch(), ds, work8.data());
      zrkcnn_plane_resize_mt(src.data(), src.pitch(), ss, d2.data(), d2.pitch(), ds,
                             work8.data(), kThreads, pool());
      EXPECT_TRUE(planes_equal(d1.mat(), want_u8)) << name;
      EXPECT_TRUE(planes_equal(d2.mat(), d1.mat())) << name;
    }
  }
}

// The roads really differ: on ties the plain resize rounds away from zero and
// the vector resizes (SSE and AVX2 alike) to even, and the member follows the
// forced level.
TEST(InputPrepStretch, RoadFollowsTheCpuLevel) {
  // road_resize calls the SSE function directly below, which a CPU without SSE4.2 could not
  // execute.
  ZRK_SKIP_UNLESS_CPU(CpuLevel::Sse42);
  // Enlarging by 2 weights neighbours by 1/4 and 3/4, so results come in sixteenths and exact
  // halves are common. A value of 2.5 gives 3 on the plain road and 2 on the vector roads.
  const ZRK_SIZE ss{64, 40}, ds{128, 80};
  PlaneU8 src(ss.width, ss.height);
  src.randomize(21, 0, 255);
  const cv::Mat plain = road_resize(CpuLevel::Scalar, src.mat(), ds);
  const cv::Mat vector = road_resize(CpuLevel::Sse42, src.mat(), ds);
  // If the two references were equal, the loop below would pass whichever road ran, so the test
  // first makes sure that its input can tell them apart.
  ASSERT_FALSE(planes_equal(plain, vector)) << "no tie in this input";
  GuardBuffer work = resize_work(ss, ds);
  for (CpuLevel level : levels()) {
    zrk_test::ScopedCpuLevel forced(level);
    PlaneU8 dst(ds.width, ds.height);
    zrkcnn_plane_resize_mt(src.data(), src.pitch(), ss, dst.data(), dst.pitch(), ds, work.data(),
                           kThreads, pool());
    EXPECT_TRUE(planes_equal(dst.mat(), level == CpuLevel::Scalar ? plain : vector))
        << zrk_test::cpu_level_name(level);
  }
}

// ---- image-level preparations ------------------------------------------------------

// Destination planes back to back, a guard page after the last float.
struct Planes3 {
  // The planes have no row padding and no gaps, so plane k starts at float k * width * height. The
  // 0xA5 pattern makes a plane that was never written differ from the expected image.
  Planes3(ZRK_SIZE ds) : ds(ds), buf((size_t)ds.width * ds.height * 3 * sizeof(float), 4) {
    memset(buf.data(), 0xA5, buf.size());
  }
  float* data() { return buf.as<float>(); }
  // A view into the buffer, not a copy: it shows later writes and must not outlive this object.
  cv::Mat mat(int k) {
    return cv::Mat(ds.height, ds.width, CV_32FC1, data() + (size_t)k * ds.width * ds.height);
  }
  ZRK_SIZE ds;
  GuardBuffer buf;
};

TEST(InputPrepImage, OnePlaneStretchAndLetterbox) {
  const ZRK_SIZE ss{90, 50}, ds{64, 64};
  PlaneU8 src(ss.width, ss.height, 0, 3);
  src.randomize(4, 0, 255);
  GuardBuffer work = work_for(zrkcnn_letterbox_mem_size_checked, ss, ds);
  for (CpuLevel level : levels()) {
    zrk_test::ScopedCpuLevel forced(level);
    const std::string name = name_of(ss, ds, level);
    // Stretch: the plane-to-float result and {W / w, H / h}.
    PlaneF stretched(ds.width, ds.height, ds.width);
    // The two references are made once per level with the plane functions, and their pitch equals
    // the width because the image-level functions write packed planes.
    zrkcnn_plane_to_float_st(src.data(), src.pitch(), ss, stretched.data(), ds.width, ds,
                             work.data());
    PlaneF letterboxed(ds.width, ds.height, ds.width);
    ZRKCNN_PREP_SCALE lb;
    zrkcnn_plane_letterbox_st(src.data(), src.pitch(), ss, letterboxed.data(), ds.width, ds, &lb,
                              114.0f, work.data());
    // Modes 0 and 2 must both give the letterbox; just the stretch constant selects the stretch.
    for (int mode : {(int)ZRKCNN_PREP_STRETCH, 0, 2}) {
      const cv::Mat want = mode == ZRKCNN_PREP_STRETCH ? stretched.mat() : letterboxed.mat();
      // Separate destinations for the four forms, so none can pass on pixels that another one
      // wrote.
      Planes3 one(ds), one_mt(ds), three(ds), three_mt(ds);
      ZRKCNN_PREP_SCALE s[4];
      zrkcnn_prepare_plane_1(src.data(), src.pitch(), ss, one.data(), ds, &s[0], mode, 114,
                             work.data());
      zrkcnn_prepare_plane_1_mt(src.data(), src.pitch(), ss, one_mt.data(), ds, &s[1], mode, 114,
                                work.data(), kThreads, pool());
      zrkcnn_prepare_plane_1x3(src.data(), src.pitch(), ss, three.data(), ds, &s[2], mode, 114,
                               work.data());
      zrkcnn_prepare_plane_1x3_mt(src.data(), src.pitch(), ss, three_mt.data(), ds, &s[3], mode,
                                  114, work.data(), kThreads, pool());
      EXPECT_TRUE(planes_equal(one.mat(0), want)) << name << " mode " << mode;
      EXPECT_TRUE(planes_equal(one_mt.mat(0), want)) << name << " mode " << mode;
      // The 1x3 forms repeat the one prepared plane three times, so the three planes are compared
      // with the same image.
      for (int k = 0; k < 3; ++k) {
        EXPECT_TRUE(planes_equal(three.mat(k), want)) << name << " mode " << mode << " plane " << k;
        EXPECT_TRUE(planes_equal(three_mt.mat(k), want)) << name << " mode " << mode;
      }
      // A stretch reports a factor per axis, 64 / 90 and 64 / 50. The letterbox reports the
      // smaller one, 64 / 90, for both.
      for (const auto& r : s) {
        if (mode == ZRKCNN_PREP_STRETCH)
          expect_scale(r, 64.0 / 90.0, 64.0 / 50.0, name);
        else
          expect_scale(r, lb.x_scale, lb.y_scale, name);
      }
    }
  }
}

struct ThreeSource {
  // The three planes share one pitch, width + 6, because the tested functions take a single pitch
  // for the set.
  explicit ThreeSource(ZRK_SIZE ss)
      : p{PlaneU8(ss.width, ss.height, ss.width + 6), PlaneU8(ss.width, ss.height, ss.width + 6),
          PlaneU8(ss.width, ss.height, ss.width + 6)} {
    for (int k = 0; k < 3; ++k) {
      // A different seed per plane, so a swapped or repeated plane does not go unnoticed.
      p[k].randomize(100 + k, 0, 255);
      // Bare pointers into p, valid only while this object lives.
      planes.plane[k] = p[k].data();
    }
  }
  PlaneU8 p[3];
  ZRK_PLANES3 planes;
};

// The three-plane forms must equal the one-plane functions run on each plane in turn, with one
// scale record for the whole set.
TEST(InputPrepImage, ThreePlanesEachPreparedAlike) {
  const ZRK_SIZE ss{70, 45}, ds{96, 64};
  ThreeSource src(ss);
  const int32_t pitch = src.p[0].pitch();
  GuardBuffer work = work_for(zrkcnn_letterbox_mem_size_checked, ss, ds);
  for (CpuLevel level : levels()) {
    zrk_test::ScopedCpuLevel forced(level);
    for (int mode : {(int)ZRKCNN_PREP_STRETCH, 0}) {
      const std::string name = name_of(ss, ds, level) + " mode " + std::to_string(mode);
      Planes3 single(ds), pooled(ds);
      ZRKCNN_PREP_SCALE s1, s2;
      zrkcnn_prepare_planes_3_st(&src.planes, pitch, ss, single.data(), ds, &s1, mode, 50,
                                 work.data());
      zrkcnn_prepare_planes_3(&src.planes, pitch, ss, pooled.data(), ds, &s2, mode, 50,
                              work.data(), kThreads, pool());
      for (int k = 0; k < 3; ++k) {
        PlaneF want(ds.width, ds.height, ds.width);
        // Receives the record of the reference call; the expected factors are written out below
        // instead.
        ZRKCNN_PREP_SCALE sw;
        if (mode == ZRKCNN_PREP_STRETCH)
          zrkcnn_plane_to_float_st(src.p[k].data(), pitch, ss, want.data(), ds.width, ds,
                                   work.data());
        else
          zrkcnn_plane_letterbox_st(src.p[k].data(), pitch, ss, want.data(), ds.width, ds, &sw,
                                    50.0f, work.data());
        EXPECT_TRUE(planes_equal(single.mat(k), want.mat())) << name << " plane " << k;
        EXPECT_TRUE(planes_equal(pooled.mat(k), want.mat())) << name << " plane " << k;
      }
      // The letterbox takes 96 / 70 = 1.371 rather than 64 / 45 = 1.422, as the larger one would
      // make the image 100 columns wide.
      if (mode == ZRKCNN_PREP_STRETCH) expect_scale(s1, 96.0 / 70.0, 64.0 / 45.0, name);
      else expect_scale(s1, 96.0 / 70.0, 96.0 / 70.0, name);
      expect_scale(s2, s1.x_scale, s1.y_scale, name);
    }
  }
}

// Mode 0, 100 x 50 into 160 x 64: 160 >= 64 * 100 / 50 = 128, so each plane
// is fitted to 128 x 64 and columns 128 ... 159 hold the fill; into 100 x 64
// the test fails and the planes are stretched. The work buffer is exactly the
// letterbox size, which must hold the stretch as well.
TEST(InputPrepImage, ThreePlaneFitOrStretch) {
  const ZRK_SIZE ss{100, 50};
  ThreeSource src(ss);
  const int32_t pitch = src.p[0].pitch();
  for (CpuLevel level : levels()) {
    zrk_test::ScopedCpuLevel forced(level);
    for (const ZRK_SIZE ds : {ZRK_SIZE{160, 64}, ZRK_SIZE{100, 64}}) {
      for (int mode : {0, (int)ZRKCNN_PREP_STRETCH}) {
        // Of the four combinations just mode 0 with width 160 is fitted; the stretch mode
        // stretches into 160 x 64 as well.
        const bool fit = mode == 0 && ds.width == 160;
        const std::string name = name_of(ss, ds, level) + " mode " + std::to_string(mode);
        GuardBuffer work = work_for(zrkcnn_letterbox_mem_size_checked, ss, ds);
        Planes3 single(ds), pooled(ds);
        ZRKCNN_PREP_SCALE s1, s2;
        zrkcnn_prepare_planes_3_fit_st(&src.planes, pitch, ss, single.data(), ds, &s1, mode, 9,
                                       work.data());
        zrkcnn_prepare_planes_3_fit(&src.planes, pitch, ss, pooled.data(), ds, &s2, mode, 9,
                                    work.data(), kThreads, pool());
        for (int k = 0; k < 3; ++k) {
          // In the stretched case the resized image already fills ds, so placed() adds no border
          // and the 9 must not appear.
          const cv::Mat want =
              fit ? placed(road_resize(level, src.p[k].mat(), ZRK_SIZE{128, 64}), ds, 9, CV_32F)
                  : placed(road_resize(level, src.p[k].mat(), ds), ds, 9, CV_32F);
          EXPECT_TRUE(planes_equal(single.mat(k), want)) << name << " plane " << k;
          EXPECT_TRUE(planes_equal(pooled.mat(k), want)) << name << " plane " << k;
        }
        // The fit reports 64 / 50 = 1.28 for both axes. The stretch reports x on its own: 1.6 for
        // width 160 and 1 for width 100.
        if (fit) expect_scale(s1, 1.28, 1.28, name);
        else expect_scale(s1, ds.width / 100.0, 1.28, name);
        expect_scale(s2, s1.x_scale, s1.y_scale, name);
      }
    }
  }
}

// ---- memory sizes ------------------------------------------------------------------

struct SizeFns {
  const char* name;
  // Returns a status and writes the size on success only.
  SizeFn checked;
  // Has no status to return, so the outcome must show in the number: 0 for bad sizes, UINT64_MAX
  // for an overflow.
  void (*unchecked)(ZRK_SIZE, ZRK_SIZE, uint64_t*);
};

const SizeFns kSizeFns[] = {
    {"resize", zrkcnn_resize_mem_size, zrkcnn_resize_size},
    {"square", zrkcnn_square_resize_mem_size, zrkcnn_square_resize_size},
    {"square_u8", zrkcnn_square_u8_mem_size, zrkcnn_square_u8_size},
    {"letterbox", zrkcnn_letterbox_mem_size_checked, zrkcnn_letterbox_mem_size},
    {"letterbox_u8", zrkcnn_letterbox_u8_mem_size, zrkcnn_letterbox_u8_size},
};

TEST(InputPrepMemSize, StatusesAndUncheckedTwins) {
  // Used for all four sides, so the byte count cannot be represented and must be reported, not
  // wrapped to a small number that a caller would then allocate.
  const int32_t big = std::numeric_limits<int32_t>::max();
  const struct {
    ZRK_SIZE src, dst;
    int32_t status;
    uint64_t unchecked;  // 0: equals the checked number
  } cases[] = {
      {{640, 480}, {320, 320}, 0, 0},
      {{1, 1}, {1, 1}, 0, 0},
      {{0, 480}, {320, 320}, ZRK_ERR_PARAM, 0},
      {{640, -1}, {320, 320}, ZRK_ERR_PARAM, 0},
      {{640, 480}, {320, 0}, ZRK_ERR_PARAM, 0},
      {{big, big}, {big, big}, ZRKCNN_PREP_ERR_OVERFLOW, UINT64_MAX},
  };
  for (const auto& f : kSizeFns) {
    for (const auto& c : cases) {
      const std::string name =
          std::string(f.name) + " " + name_of(c.src, c.dst, CpuLevel::Scalar);
      // A start value that is not a multiple of 128 and so cannot be a valid answer. After a
      // failure it must still be there, which shows that the checked form leaves the output alone.
      uint64_t bytes = 12345;
      EXPECT_EQ(f.checked(c.src, c.dst, &bytes), c.status) << name;
      // Differs from the start value above, so the two numbers can agree only if both functions
      // wrote them.
      uint64_t plain = 777;
      f.unchecked(c.src, c.dst, &plain);
      if (c.status == 0) {
        EXPECT_GT(bytes, 0u) << name;
        EXPECT_EQ(bytes % 128, 0u) << name;
        EXPECT_EQ(plain, bytes) << name;
      } else {
        EXPECT_EQ(bytes, 12345u) << name;
        // The unchecked form does write on failure. An overflow gives the largest number, which no
        // allocation can meet, rather than one that looks usable.
        EXPECT_EQ(plain, c.status == ZRK_ERR_PARAM ? 0u : c.unchecked) << name;
      }
    }
    EXPECT_EQ(f.checked(ZRK_SIZE{4, 4}, ZRK_SIZE{4, 4}, nullptr), ZRK_ERR_NULL) << f.name;
    f.unchecked(ZRK_SIZE{4, 4}, ZRK_SIZE{4, 4}, nullptr);  // ignored, no crash
  }
}

// ---- checks ------------------------------------------------------------------------

TEST(InputPrepChecks, PlaneChecks) {
  // Far smaller than the planes it stands for, so the checks have to judge by pointers and numbers
  // and must not read pixels.
  uint8_t b[4];
  const ZRK_PLANES2 two{{b, b}}, two_null{{b, nullptr}};
  const ZRK_PLANES3 three{{b, b, b}}, three_null{{b, b, nullptr}};
  // As a 32-bit product 3 * 2147483647 wraps to 2147483645, which is below the pitch of 2147483647
  // and would pass.
  const int32_t big = std::numeric_limits<int32_t>::max();
  // The pitches are in bytes: a width of 10 needs 10 for 8-bit, 30 for three channels and 20 for
  // 16-bit pixels. Each bad case breaks one thing; the odd 4:2:0 sizes, for example, come with
  // pitches large enough that just the size can be refused.
  const struct {
    const char* name;
    // The lambdas capture the local buffer and plane records by reference, which is fine as the
    // table is used within this test.
    std::function<int32_t()> call;
    int32_t status;
  } cases[] = {
      {"u8 ok", [&] { return zrkcnn_check_plane_u8(b, 10, {10, 3}); }, 0},
      {"u8 null", [&] { return zrkcnn_check_plane_u8(nullptr, 10, {10, 3}); }, ZRK_ERR_NULL},
      {"u8 width 0", [&] { return zrkcnn_check_plane_u8(b, 10, {0, 3}); }, ZRK_ERR_PLANE_SIZE},
      {"u8 height -2", [&] { return zrkcnn_check_plane_u8(b, 10, {10, -2}); }, ZRK_ERR_PLANE_SIZE},
      {"u8 pitch", [&] { return zrkcnn_check_plane_u8(b, 9, {10, 3}); }, ZRK_ERR_PLANE_PITCH},
      {"c3 ok", [&] { return zrkcnn_check_plane_u8c3(b, 30, {10, 3}); }, 0},
      {"c3 pitch", [&] { return zrkcnn_check_plane_u8c3(b, 29, {10, 3}); }, ZRK_ERR_PLANE_PITCH},
      // 3 x width does not fit 32 bits; a wrapped product must not pass.
      {"c3 wide", [&] { return zrkcnn_check_plane_u8c3(b, big, {big, 1}); }, ZRK_ERR_PLANE_PITCH},
      {"u16 ok", [&] { return zrkcnn_check_plane_u16(b, 20, {10, 3}); }, 0},
      {"u16 pitch", [&] { return zrkcnn_check_plane_u16(b, 19, {10, 3}); }, ZRK_ERR_PLANE_PITCH},
      {"planes2 ok", [&] { return zrkcnn_check_planes2(&two, 10, {10, 3}); }, 0},
      {"planes2 null", [&] { return zrkcnn_check_planes2(&two_null, 10, {10, 3}); }, ZRK_ERR_NULL},
      {"planes2 record", [&] { return zrkcnn_check_planes2(nullptr, 10, {10, 3}); }, ZRK_ERR_NULL},
      {"planes2 pitch", [&] { return zrkcnn_check_planes2(&two, 9, {10, 3}); }, ZRK_ERR_PLANE_PITCH},
      {"planes3 ok", [&] { return zrkcnn_check_planes3(&three, 10, {10, 3}); }, 0},
      {"planes3 null", [&] { return zrkcnn_check_planes3(&three_null, 10, {10, 3}); },
       ZRK_ERR_NULL},
      {"planes3 size", [&] { return zrkcnn_check_planes3(&three, 10, {10, 0}); },
       ZRK_ERR_PLANE_SIZE},
      {"yuv ok", [&] { return zrkcnn_check_planes_yuv420(b, b, b, 10, 5, 5, {10, 4}); }, 0},
      {"yuv null", [&] { return zrkcnn_check_planes_yuv420(b, nullptr, b, 10, 5, 5, {10, 4}); },
       ZRK_ERR_NULL},
      {"yuv odd width", [&] { return zrkcnn_check_planes_yuv420(b, b, b, 11, 6, 6, {11, 4}); },
       ZRK_ERR_PLANE_SIZE},
      {"yuv odd height", [&] { return zrkcnn_check_planes_yuv420(b, b, b, 10, 5, 5, {10, 3}); },
       ZRK_ERR_PLANE_SIZE},
      {"yuv y pitch", [&] { return zrkcnn_check_planes_yuv420(b, b, b, 9, 5, 5, {10, 4}); },
       ZRK_ERR_PLANE_PITCH},
      {"yuv v pitch", [&] { return zrkcnn_check_planes_yuv420(b, b, b, 10, 5, 4, {10, 4}); },
       ZRK_ERR_PLANE_PITCH},
  };
  for (const auto& c : cases) EXPECT_EQ(c.call(), c.status) << c.name;
}

// Every checked entry over the table of bad arguments: the status, and nothing
// written into the destination or the scale record.
struct Args {
  // One set of arguments that suits all entries: a 24 x 16 source and a 20 x 20 destination in
  // both pixel types. The letterbox factor is 20 / 24, so there is a band of fill below the image.
  Args()
      : src(24, 16, 0, 3), f32(20, 20, 0, 2), u8(20, 20, 0, 2),
        work_buf(1 << 20, 128) {
    src.randomize(1, 0, 255);
    f32.fill(-1.0f);
    u8.fill(0xEE);
  }
  PlaneU8 src;
  PlaneF f32;
  PlaneU8 u8;
  // One megabyte, not an exact size: one buffer serves all entries here, and the exact sizes are
  // tested further up.
  GuardBuffer work_buf;
  // From here on come the arguments as they are passed. A bad case changes these and leaves the
  // planes that own the memory untouched.
  const uint8_t* s = nullptr;
  int32_t sp = 0;
  ZRK_SIZE ss{};
  float* df = nullptr;
  uint8_t* d8 = nullptr;
  int32_t dp = 0;
  ZRK_SIZE ds{};
  ZRKCNN_PREP_SCALE scale_rec = junk_scale();
  // Kept apart from the record so that a case can pass NULL while scale_rec still exists.
  ZRKCNN_PREP_SCALE* scale = &scale_rec;
  float fill = 100.0f;
  void* work = nullptr;
  // Puts back all that a case may have changed, but not the pixels: the caller refills the
  // destinations itself. The pitch depends on the pixel type, because the two planes need not have
  // the same one.
  void reset(bool float_dst) {
    s = src.data();
    sp = src.pitch();
    ss = src.size();
    df = f32.data();
    d8 = u8.data();
    dp = float_dst ? f32.pitch() : u8.pitch();
    ds = f32.size();
    scale_rec = junk_scale();
    scale = &scale_rec;
    fill = 100.0f;
    work = work_buf.data();
  }
};

struct Entry {
  const char* name;
  // Chooses the destination pitch in reset() and the plane in which written pixels are looked for.
  bool float_dst;
  bool has_scale;
  // False where the fill is passed as an int. The cases with a bad fill are then left out;
  // converting NaN to int32_t would be undefined.
  bool float_fill;
  // The checked form: it returns a status, and on a refusal nothing may have been written.
  std::function<int32_t(Args&)> call;
  std::function<void(Args&)> member;  // the unchecked member it runs
};

TEST(InputPrepChecks, CheckedEntriesRefuseBadArguments) {
  // The handle is captured by value in the lambdas of the pooled entries, so they all run on the
  // same pool.
  ZRKTHREAD_HANDLE p = pool();
  const Entry entries[] = {
      {"to_float_st", true, false, false,
       [](Args& a) {
         return zrkcnn_plane_to_float_st_checked(a.s, a.sp, a.ss, a.df, a.dp, a.ds, a.work);
       },
       [](Args& a) { zrkcnn_plane_to_float_st(a.s, a.sp, a.ss, a.df, a.dp, a.ds, a.work); }},
      {"to_float", true, false, false,
       [p](Args& a) {
         return zrkcnn_plane_to_float_checked(a.s, a.sp, a.ss, a.df, a.dp, a.ds, a.work, kThreads,
                                              p);
       },
       [p](Args& a) {
         zrkcnn_plane_to_float(a.s, a.sp, a.ss, a.df, a.dp, a.ds, a.work, kThreads, p);
       }},
      {"resize", false, false, false,
       [](Args& a) {
         return zrkcnn_plane_resize_checked(a.s, a.sp, a.ss, a.d8, a.dp, a.ds, a.work);
       },
       [](Args& a) { zrkcnn_plane_resize(a.s, a.sp, a.ss, a.d8, a.dp, a.ds, a.work); }},
      {"resize_mt", false, false, false,
       [p](Args& a) {
         return zrkcnn_plane_resize_mt_checked(a.s, a.sp, a.ss, a.d8, a.dp, a.ds, a.work,
                                               kThreads, p);
       },
       [p](Args& a) {
         zrkcnn_plane_resize_mt(a.s, a.sp, a.ss, a.d8, a.dp, a.ds, a.work, kThreads, p);
       }},
      {"square_st", true, true, false,
       [](Args& a) {
         return zrkcnn_plane_square_resize_st_checked(a.s, a.sp, a.ss, a.df, a.dp, a.ds, a.scale,
                                                      (int32_t)a.fill, a.work);
       },
       [](Args& a) {
         zrkcnn_plane_square_resize_st(a.s, a.sp, a.ss, a.df, a.dp, a.ds, a.scale, (int32_t)a.fill,
                                       a.work);
       }},
      {"square", true, true, false,
       [p](Args& a) {
         return zrkcnn_plane_square_resize_checked(a.s, a.sp, a.ss, a.df, a.dp, a.ds, a.scale,
                                                   (int32_t)a.fill, a.work, kThreads, p);
       },
       [p](Args& a) {
         zrkcnn_plane_square_resize(a.s, a.sp, a.ss, a.df, a.dp, a.ds, a.scale, (int32_t)a.fill,
                                    a.work, kThreads, p);
       }},
      {"square_u8", false, true, false,
       [](Args& a) {
         return zrkcnn_plane_square_resize_u8_checked(a.s, a.sp, a.ss, a.d8, a.dp, a.ds, a.scale,
                                                      (int32_t)a.fill, a.work);
       },
       [](Args& a) {
         zrkcnn_plane_square_resize_u8(a.s, a.sp, a.ss, a.d8, a.dp, a.ds, a.scale, (int32_t)a.fill,
                                       a.work);
       }},
      {"square_u8_mt", false, true, false,
       [p](Args& a) {
         return zrkcnn_plane_square_resize_u8_mt_checked(a.s, a.sp, a.ss, a.d8, a.dp, a.ds,
                                                         a.scale, (int32_t)a.fill, a.work,
                                                         kThreads, p);
       },
       [p](Args& a) {
         zrkcnn_plane_square_resize_u8_mt(a.s, a.sp, a.ss, a.d8, a.dp, a.ds, a.scale,
                                          (int32_t)a.fill, a.work, kThreads, p);
       }},
      {"letterbox_st", true, true, true,
       [](Args& a) {
         return zrkcnn_plane_letterbox_st_checked(a.s, a.sp, a.ss, a.df, a.dp, a.ds, a.scale,
                                                  a.fill, a.work);
       },
       [](Args& a) {
         zrkcnn_plane_letterbox_st(a.s, a.sp, a.ss, a.df, a.dp, a.ds, a.scale, a.fill, a.work);
       }},
      {"letterbox", true, true, true,
       [p](Args& a) {
         return zrkcnn_plane_letterbox_checked(a.s, a.sp, a.ss, a.df, a.dp, a.ds, a.scale, a.fill,
                                               a.work, kThreads, p);
       },
       [p](Args& a) {
         zrkcnn_plane_letterbox(a.s, a.sp, a.ss, a.df, a.dp, a.ds, a.scale, a.fill, a.work,
                                kThreads, p);
       }},
      {"letterbox_u8", false, true, false,
       [](Args& a) {
         return zrkcnn_plane_letterbox_u8_checked(a.s, a.sp, a.ss, a.d8, a.dp, a.ds, a.scale,
                                                  (int32_t)a.fill, a.work);
       },
       [](Args& a) {
         zrkcnn_plane_letterbox_u8(a.s, a.sp, a.ss, a.d8, a.dp, a.ds, a.scale, (int32_t)a.fill,
                                   a.work);
       }},
      {"letterbox_u8_mt", false, true, false,
       [p](Args& a) {
         return zrkcnn_plane_letterbox_u8_mt_checked(a.s, a.sp, a.ss, a.d8, a.dp, a.ds, a.scale,
                                                     (int32_t)a.fill, a.work, kThreads, p);
       },
       [p](Args& a) {
         zrkcnn_plane_letterbox_u8_mt(a.s, a.sp, a.ss, a.d8, a.dp, a.ds, a.scale, (int32_t)a.fill,
                                      a.work, kThreads, p);
       }},
      {"fit_to_float_mt", true, true, true,
       [p](Args& a) {
         return zrkcnn_plane_fit_to_float_mt_checked(a.s, a.sp, a.ss, a.df, a.dp, a.ds, a.scale,
                                                     a.fill, a.work, kThreads, p);
       },
       [p](Args& a) {
         zrkcnn_plane_fit_to_float_mt(a.s, a.sp, a.ss, a.df, a.dp, a.ds, a.scale, a.fill, a.work,
                                      kThreads, p);
       }},
      {"letterbox_normalize", true, true, true,
       [](Args& a) {
         return zrkcnn_plane_letterbox_normalize_checked(a.s, a.sp, a.ss, a.df, a.dp, a.ds,
                                                         a.scale, a.fill, 0.5f, 10.0f, a.work);
       },
       [](Args& a) {
         zrkcnn_plane_letterbox_normalize(a.s, a.sp, a.ss, a.df, a.dp, a.ds, a.scale, a.fill, 0.5f,
                                          10.0f, a.work);
       }},
      {"letterbox_normalize_mt", true, true, true,
       [p](Args& a) {
         return zrkcnn_plane_letterbox_normalize_mt_checked(a.s, a.sp, a.ss, a.df, a.dp, a.ds,
                                                            a.scale, a.fill, 0.5f, 10.0f, a.work,
                                                            kThreads, p);
       },
       [p](Args& a) {
         zrkcnn_plane_letterbox_normalize_mt(a.s, a.sp, a.ss, a.df, a.dp, a.ds, a.scale, a.fill,
                                             0.5f, 10.0f, a.work, kThreads, p);
       }},
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    const char* name;
    // Breaks one argument of an otherwise valid set, so the expected status has a single cause.
    // The NULL destination clears both pointers because an entry uses just one of them.
    std::function<void(Args&)> spoil;
    int32_t status;
    int applies;  // 0 all, 1 entries with a scale record, 2 float fills
  } cases[] = {
      {"work NULL", [](Args& a) { a.work = nullptr; }, ZRK_ERR_NULL, 0},
      {"scale NULL", [](Args& a) { a.scale = nullptr; }, ZRK_ERR_NULL, 1},
      {"source NULL", [](Args& a) { a.s = nullptr; }, ZRK_ERR_NULL, 0},
      {"source width 0", [](Args& a) { a.ss.width = 0; }, ZRK_ERR_PLANE_SIZE, 0},
      {"source height -1", [](Args& a) { a.ss.height = -1; }, ZRK_ERR_PLANE_SIZE, 0},
      {"source pitch", [](Args& a) { a.sp = a.ss.width - 1; }, ZRK_ERR_PLANE_PITCH, 0},
      {"destination NULL", [](Args& a) { a.df = nullptr; a.d8 = nullptr; }, ZRK_ERR_NULL, 0},
      {"destination height 0", [](Args& a) { a.ds.height = 0; }, ZRK_ERR_PLANE_SIZE, 0},
      {"destination pitch", [](Args& a) { a.dp = a.ds.width - 1; }, ZRK_ERR_PLANE_PITCH, 0},
      {"fill 256", [](Args& a) { a.fill = 256.0f; }, ZRK_ERR_PARAM, 2},
      {"fill -1", [](Args& a) { a.fill = -1.0f; }, ZRK_ERR_PARAM, 2},
      {"fill NaN", [nan](Args& a) { a.fill = nan; }, ZRK_ERR_PARAM, 2},
      {"fill 255", [](Args& a) { a.fill = 255.0f; }, 0, 0},
      {"fill 0", [](Args& a) { a.fill = 0.0f; }, 0, 0},
  };
  // Shared by all rounds, which is why pixels and arguments are set anew at the start of each.
  Args a;
  for (const auto& e : entries) {
    for (const auto& c : cases) {
      if ((c.applies == 1 && !e.has_scale) || (c.applies == 2 && !e.float_fill)) continue;
      a.f32.fill(-1.0f);
      a.u8.fill(0xEE);
      a.reset(e.float_dst);
      // Must follow reset(), which would otherwise undo the change.
      c.spoil(a);
      const std::string name = std::string(e.name) + ": " + c.name;
      const int32_t status = e.call(a);
      EXPECT_EQ(status, c.status) << name;
      // A successful entry is run again through its unchecked member with the same arguments.
      // Equal pixels and an equal scale record show that the checked form passes on to the right
      // function with its arguments in the right order.
      if (status == 0 && c.status == 0) {  // the entry ran its own member
        // mat() may look straight into the plane, so the images are cloned before the planes are
        // refilled for the second run.
        const cv::Mat f32 = a.f32.mat().clone(), u8 = a.u8.mat().clone();
        const ZRKCNN_PREP_SCALE got = a.scale_rec;
        a.f32.fill(-1.0f);
        a.u8.fill(0xEE);
        a.reset(e.float_dst);
        // reset() has set the fill back to 100, so the case is applied again; without it the fill
        // 255 case would compare two different fills.
        c.spoil(a);
        e.member(a);
        EXPECT_TRUE(planes_equal(a.f32.mat(), f32)) << name;
        EXPECT_TRUE(planes_equal(a.u8.mat(), u8)) << name;
        EXPECT_EQ(std::memcmp(&got, &a.scale_rec, sizeof(got)), 0) << name;
        // Two calls that both wrote nothing would also compare equal, so at least one pixel must
        // differ from the start pattern.
        EXPECT_GT(cv::countNonZero(e.float_dst ? f32 != -1.0f : u8 != 0xEE), 0) << name;
      }
      if (c.status != 0) {
        // Both planes are checked after a refusal, the one the entry uses and the one it does not.
        // The patterns -1 and 0xEE must be complete.
        EXPECT_EQ(cv::countNonZero(a.f32.mat() != -1.0f), 0) << name;
        EXPECT_EQ(cv::countNonZero(a.u8.mat() != 0xEE), 0) << name;
        if (a.scale) {
          // 99 is the junk value from reset(): a refused call has not touched the record. With a
          // NULL scale there was no record to write to.
          EXPECT_EQ(a.scale_rec.x_offset, 99) << name;
        }
      } else if (e.has_scale) {
        // The change from 99 to 0 shows that a successful call filled in the record.
        EXPECT_EQ(a.scale_rec.x_offset, 0) << name;
      }
    }
  }
}

}  // namespace
