// Rotated crop against a double-precision model, exact right-angle crops
// against OpenCV, the geometry helpers, and inputs that must neither crash
// nor touch memory outside the planes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <opencv2/core.hpp>
#include <random>
#include <vector>

#include "testkit/cpu_override.h"
#include "testkit/guard_buffer.h"
#include "testkit/plane.h"
#include "support/crop/crop_rotated.h"
#include "support/crop/crop_rotated_internal.h"
#include "support/crop/tests/crop_test_util.h"

namespace {

using crop_test::FencedPlane;
using crop_test::RefCrop;
using zrk_test::GuardBuffer;
using zrk_test::PlaneU8;

const float kPi = 3.14159265358979f;

ZRK_ROTATED_RECT rect_of(float cx, float cy, float w, float h, float a) {
  return ZRK_ROTATED_RECT{cx, cy, w, h, a};
}

struct CropResult {
  std::vector<uint8_t> pixels;
  ZRKCNN_CROP_SIZE size{};
  int32_t flag = -1;
};

// Crops into a destination of exactly the crop's size that ends at a guard page.
CropResult crop(const uint8_t* src, int pitch, ZRK_SIZE ss, ZRK_ROTATED_RECT r, int kind,
                int border, int fill) {
  CropResult res;
  const int ow = (int)(r.width + 0.5f), oh = (int)(r.height + 0.5f);
  const size_t bytes = ow > 0 && oh > 0 ? (size_t)ow * oh : 0;
  GuardBuffer dst(bytes ? bytes : 1);
  zrkcnn_crop_rotated(src, pitch, ss, dst.data(), &res.size, r, kind, border, fill, &res.flag);
  res.pixels.assign(dst.data(), dst.data() + bytes);
  return res;
}

// Compares a crop with the model; returns the number of samples compared.
int expect_matches_model(const PlaneU8& src, ZRK_ROTATED_RECT r, int kind, int border,
                         int fill, const CropResult& got, const RefCrop& ref) {
  EXPECT_EQ(got.size.width, (uint32_t)ref.ow);
  EXPECT_EQ(got.size.height, (uint32_t)ref.oh);
  EXPECT_EQ(got.flag, ref.inside ? 0 : 1);
  int compared = 0;
  for (int j = 0; j < ref.oh; ++j)
    for (int i = 0; i < ref.ow; ++i) {
      const auto& m = ref.px[(size_t)j * ref.ow + i];
      if (m.ambiguous) continue;
      ++compared;
      const int v = got.pixels[(size_t)j * ref.ow + i];
      if (std::abs(v - m.value) > 1) {
        ADD_FAILURE() << "pixel (" << i << ", " << j << ") is " << v << ", model " << m.value
                      << "; rect {" << r.center_x << ", " << r.center_y << ", " << r.width
                      << ", " << r.height << ", " << r.angle << "} kind " << kind << " border "
                      << border << " fill " << fill << " source " << src.width() << "x"
                      << src.height();
        return compared;
      }
    }
  return compared;
}

// ---- against the model --------------------------------------------------------

TEST(CropRotated, MatchesDoubleModelForEveryKindAndBorder) {
  PlaneU8 src(53, 41, 64);
  src.randomize(7, 0, 255);
  std::mt19937 rng(1234);
  std::uniform_real_distribution<float> ux(-15.0f, 68.0f), uy(-12.0f, 53.0f), us(0.6f, 45.0f),
      ua(-kPi, kPi);
  const int kinds[] = {1, 2, 3, 4};
  const int borders[] = {0, 1, 2};
  long long compared = 0, total = 0;
  int inside_cases = 0, border_cases = 0;
  for (int kind : kinds)
    for (int border : borders)
      for (int n = 0; n < 150; ++n) {
        // A third of the cases small and central, so that the fast road runs too.
        ZRK_ROTATED_RECT r = n % 3 == 0 ? rect_of(26.0f + ux(rng) * 0.1f, 20.0f + uy(rng) * 0.1f,
                                                  us(rng) * 0.5f, us(rng) * 0.4f, ua(rng))
                                        : rect_of(ux(rng), uy(rng), us(rng), us(rng), ua(rng));
        const int fill = 200 + n % 50;
        const RefCrop ref = crop_test::reference_crop(src.data(), src.pitch(), src.width(),
                                                      src.height(), r, kind, border, fill);
        if (ref.inside_ambiguous) continue;
        (ref.inside ? inside_cases : border_cases)++;
        const CropResult got = crop(src.data(), src.pitch(), src.size(), r, kind, border, fill);
        compared += expect_matches_model(src, r, kind, border, fill, got, ref);
        total += (long long)ref.ow * ref.oh;
        if (HasFailure()) return;
      }
  EXPECT_GT(inside_cases, 100);
  EXPECT_GT(border_cases, 500);
  EXPECT_GT(compared, total * 97 / 100);  // few samples sit on a boundary
}

TEST(CropRotated, KindRoutinesReturnHeightAndReportSize) {
  PlaneU8 src(40, 30);
  src.randomize(3, 0, 255);
  const ZRK_ROTATED_RECT r = rect_of(20.0f, 15.0f, 10.4f, 6.5f, 0.3f);
  using Fn = int32_t (*)(const uint8_t*, int32_t, ZRK_SIZE, uint8_t*, ZRKCNN_CROP_SIZE*,
                         ZRK_ROTATED_RECT, int32_t, int32_t, int32_t*);
  const Fn fns[] = {zrkcnn_crop_rotated_kind1, zrkcnn_crop_rotated_kind4,
                    zrkcnn_crop_rotated_other};
  const int kinds[] = {1, 4, 2};
  for (int k = 0; k < 3; ++k) {
    std::vector<uint8_t> a(10 * 7), b(10 * 7);
    ZRKCNN_CROP_SIZE size{};
    int32_t flag = -1;
    EXPECT_EQ(fns[k](src.data(), src.pitch(), src.size(), a.data(), &size, r, 2, 0, &flag), 7);
    EXPECT_EQ(size.width, 10u);
    EXPECT_EQ(size.height, 7u);
    EXPECT_EQ(flag, 0);
    zrkcnn_crop_rotated(src.data(), src.pitch(), src.size(), b.data(), nullptr, r, kinds[k], 2,
                        0, nullptr);
    EXPECT_EQ(a, b) << "kind " << kinds[k];
  }
}

// ---- the edge cases of the crop's definition -----------------------------------

TEST(CropRotated, AxisAlignedBilinearAveragesFourPixels) {
  PlaneU8 src(32, 32);
  src.randomize(11, 0, 255);
  const CropResult got =
      crop(src.data(), src.pitch(), src.size(), rect_of(10.5f, 10.5f, 4, 2, 0), 2, 1, 0);
  ASSERT_EQ(got.size.width, 4u);
  ASSERT_EQ(got.size.height, 2u);
  EXPECT_EQ(got.flag, 0);
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 4; ++i) {
      const int x = 8 + i, y = 9 + j;
      const int sum = src.at(x, y) + src.at(x + 1, y) + src.at(x, y + 1) + src.at(x + 1, y + 1);
      EXPECT_EQ(got.pixels[j * 4 + i], (int)std::floor(sum / 4.0 + 0.5)) << i << "," << j;
    }
}

TEST(CropRotated, SizeIsRoundedHalfUp) {
  PlaneU8 src(32, 32);
  src.fill(9);
  struct Case {
    float w, h;
    uint32_t ow, oh;
  };
  const Case cases[] = {{4.4f, 2.0f, 4, 2}, {4.5f, 2.49f, 5, 2}, {0.4f, 3.0f, 0, 3},
                        {1.0f, 0.5f, 1, 1}};
  for (const Case& c : cases) {
    const CropResult got =
        crop(src.data(), src.pitch(), src.size(), rect_of(16, 16, c.w, c.h, 0.2f), 2, 1, 0);
    EXPECT_EQ(got.size.width, c.ow) << c.w;
    EXPECT_EQ(got.size.height, c.oh) << c.h;
  }
}

// Rows 0..9 of a 32 × 32 image; the crop reaches 1.5 pixels past the left edge.
TEST(CropRotated, LeftOfTheImageReplicatesColumnZeroOrFills) {
  PlaneU8 src(32, 32);
  src.randomize(5, 0, 200);
  const ZRK_ROTATED_RECT r = rect_of(3.5f, 10.25f, 10, 1, 0);  // corner 0 at (-1.5, 9.75)
  const CropResult rep = crop(src.data(), src.pitch(), src.size(), r, 2, 2, 0);
  const CropResult fil = crop(src.data(), src.pitch(), src.size(), r, 2, 0, 255);
  ASSERT_EQ(rep.size.width, 10u);
  EXPECT_EQ(rep.flag, 1);
  EXPECT_EQ(fil.flag, 1);
  for (int i = 0; i < 10; ++i) {
    const double x = -1.5 + i;
    if (x < 0) {
      EXPECT_EQ(rep.pixels[i], src.at(0, 10)) << i;  // rounded row of 9.75
      EXPECT_EQ(fil.pixels[i], 255) << i;
    } else {
      const int x0 = (int)x;
      const double v = (src.at(x0, 9) * 0.5 + src.at(x0 + 1, 9) * 0.5) * 0.25 +
                       (src.at(x0, 10) * 0.5 + src.at(x0 + 1, 10) * 0.5) * 0.75 + 0.5;
      EXPECT_NEAR(rep.pixels[i], (int)v, 1) << i;
      EXPECT_EQ(fil.pixels[i], rep.pixels[i]) << i;
    }
  }
  // Rows wholly above the image are the fill value in every column.
  const CropResult above =
      crop(src.data(), src.pitch(), src.size(), rect_of(10, 1, 6, 8, 0), 2, 0, 255);
  for (int j = 0; j < 8; ++j) {
    const double y = 1 - 4 + j;  // row j samples y = -3 + j
    if (y >= 0) break;
    for (int i = 0; i < 6; ++i) EXPECT_EQ(above.pixels[j * 6 + i], 255) << i << "," << j;
  }
}

// The fill routine's area starts just above 0 and ends 0.1 before W - 1: a
// sample exactly on the first or last column is outside it.
TEST(CropRotated, FillAreaExcludesTheOuterColumns) {
  PlaneU8 src(16, 16);
  src.randomize(8, 10, 200);
  const CropResult got =
      crop(src.data(), src.pitch(), src.size(), rect_of(8.0f, 8.0f, 18, 1, 0), 2, 1, 250);
  ASSERT_EQ(got.size.width, 18u);
  // Samples at x = -1 .. 16 on row 7.5.
  EXPECT_EQ(got.pixels[0], 250);
  EXPECT_EQ(got.pixels[1], 250);   // x = 0
  EXPECT_NE(got.pixels[2], 250);   // x = 1
  EXPECT_NE(got.pixels[15], 250);  // x = 14
  EXPECT_EQ(got.pixels[16], 250);  // x = 15 = W - 1
}

TEST(CropRotated, FastTestLimitsDifferForBicubic) {
  PlaneU8 src(32, 32);
  src.randomize(2, 0, 255);
  // Corner 0 at exactly (1, 1); every corner well inside otherwise.
  const ZRK_ROTATED_RECT r = rect_of(6.0f, 6.0f, 10, 10, 0);
  EXPECT_EQ(crop(src.data(), src.pitch(), src.size(), r, 4, 1, 0).flag, 1);
  EXPECT_EQ(crop(src.data(), src.pitch(), src.size(), r, 2, 1, 0).flag, 0);
  EXPECT_EQ(crop(src.data(), src.pitch(), src.size(), r, 1, 1, 0).flag, 0);
}

TEST(CropRotated, BicubicReplicatesTheSecondColumnAndRow) {
  PlaneU8 src(20, 20);
  src.randomize(4, 0, 255);
  // Samples at x = -3.5 .. 23.5 along row 10.
  const CropResult got =
      crop(src.data(), src.pitch(), src.size(), rect_of(10.5f, 10.0f, 28, 1, 0), 4, 2, 0);
  ASSERT_EQ(got.size.width, 28u);
  EXPECT_EQ(got.pixels[0], src.at(1, 10));    // x = -3.5
  EXPECT_EQ(got.pixels[4], src.at(1, 10));    // x = 0.5
  EXPECT_EQ(got.pixels[27], src.at(18, 10));  // x = 23.5
  EXPECT_EQ(got.pixels[21], src.at(18, 10));  // x = 17.5 > W - 3
}

// ---- right angles against OpenCV -----------------------------------------------

struct RightAngle {
  float angle;
  int rotate;  // cv::RotateFlags, or -1 for a plain ROI copy
};
const RightAngle kRightAngles[] = {{0.0f, -1},
                                   {kPi / 2, cv::ROTATE_90_COUNTERCLOCKWISE},
                                   {kPi, cv::ROTATE_180},
                                   {3 * kPi / 2, cv::ROTATE_90_CLOCKWISE},
                                   {-kPi / 2, cv::ROTATE_90_CLOCKWISE}};

// The source pixels a right-angle crop on whole pixels covers: the bounding
// box of its grid, with corner 0 at c0 and steps u, v rounded to whole pixels.
// False when corner 0 is not a whole pixel.
bool roi_of(float cx, float cy, int w, int h, float angle, cv::Rect* roi) {
  const double c = std::round(std::cos((double)angle)), s = std::round(std::sin((double)angle));
  const double x0 = cx - 0.5 * w * c + 0.5 * h * s, y0 = cy - 0.5 * w * s - 0.5 * h * c;
  if (x0 != std::floor(x0) || y0 != std::floor(y0)) return false;
  double xs[4], ys[4];
  for (int k = 0; k < 4; ++k) {
    const int i = (k & 1) ? w - 1 : 0, j = (k & 2) ? h - 1 : 0;
    xs[k] = x0 + i * c - j * s;
    ys[k] = y0 + i * s + j * c;
  }
  const double xmin = *std::min_element(xs, xs + 4), ymin = *std::min_element(ys, ys + 4);
  const double xmax = *std::max_element(xs, xs + 4), ymax = *std::max_element(ys, ys + 4);
  *roi = cv::Rect((int)xmin, (int)ymin, (int)(xmax - xmin) + 1, (int)(ymax - ymin) + 1);
  return true;
}

cv::Mat expected_turn(const cv::Mat& roi, const RightAngle& ra) {
  cv::Mat out;
  if (ra.rotate < 0)
    out = roi.clone();
  else
    cv::rotate(roi, out, ra.rotate);
  return out;
}

TEST(CropRotated, RightAnglesOnWholePixelsEqualOpenCvRotation) {
  PlaneU8 src(64, 48, 80);
  src.randomize(21, 0, 255);
  const int sizes[][2] = {{20, 10}, {9, 13}, {1, 7}, {30, 2}, {8, 8}};
  const float centres[][2] = {{30, 24}, {31.5f, 22.5f}, {20, 20}, {26.5f, 20}};
  int ran = 0;
  for (const RightAngle& ra : kRightAngles)
    for (const auto& sz : sizes)
      for (const auto& ce : centres)
        for (int kind : {1, 2, 4}) {
          const int w = sz[0], h = sz[1];
          cv::Rect roi;
          if (!roi_of(ce[0], ce[1], w, h, ra.angle, &roi)) continue;
          ++ran;
          const ZRK_ROTATED_RECT r = rect_of(ce[0], ce[1], (float)w, (float)h, ra.angle);
          const CropResult got = crop(src.data(), src.pitch(), src.size(), r, kind, 1, 0);
          ASSERT_EQ(got.size.width, (uint32_t)w);
          ASSERT_EQ(got.size.height, (uint32_t)h);
          EXPECT_EQ(got.flag, 0);
          const cv::Mat expect = expected_turn(src.mat()(roi), ra);
          const cv::Mat actual(h, w, CV_8UC1, const_cast<uint8_t*>(got.pixels.data()));
          EXPECT_TRUE(zrk_test::planes_equal(actual, expect))
              << "angle " << ra.angle << " size " << w << "x" << h << " centre " << ce[0]
              << "," << ce[1] << " kind " << kind;
        }
  EXPECT_GT(ran, 100);
}

// An axis-aligned crop on whole pixels that leaves the image, with border
// replication, is the ROI of the replicate-padded image.
TEST(CropRotated, AxisAlignedReplicateEqualsPaddedImage) {
  PlaneU8 src(24, 18);
  src.randomize(31, 0, 255);
  cv::Mat padded;
  const int pad = 12;
  cv::copyMakeBorder(src.mat(), padded, pad, pad, pad, pad, cv::BORDER_REPLICATE);
  const int boxes[][4] = {{-5, -3, 12, 9}, {15, 10, 20, 14}, {-8, 6, 40, 3}, {0, 0, 24, 18}};
  for (const auto& b : boxes) {
    const float cx = b[0] + b[2] / 2.0f, cy = b[1] + b[3] / 2.0f;
    for (int kind : {1, 2}) {
      const CropResult got = crop(src.data(), src.pitch(), src.size(),
                                  rect_of(cx, cy, (float)b[2], (float)b[3], 0), kind, 2, 0);
      const cv::Mat actual(b[3], b[2], CV_8UC1, const_cast<uint8_t*>(got.pixels.data()));
      EXPECT_TRUE(zrk_test::planes_equal(actual, padded(cv::Rect(b[0] + pad, b[1] + pad, b[2], b[3]))))
          << b[0] << "," << b[1] << " kind " << kind;
    }
  }
}

// ---- geometry helpers ---------------------------------------------------------------

TEST(CropGeometry, CornersFollowTheWidthAndHeightDirections) {
  ZRK_POINT_F p[4];
  zrkcnn_rotated_rect_points(rect_of(10, 20, 8, 4, 0), p);
  const float want0[4][2] = {{6, 18}, {14, 18}, {14, 22}, {6, 22}};
  for (int k = 0; k < 4; ++k) {
    EXPECT_FLOAT_EQ(p[k].x, want0[k][0]) << k;
    EXPECT_FLOAT_EQ(p[k].y, want0[k][1]) << k;
  }
  // A quarter turn: the width now runs down the image.
  zrkcnn_rotated_rect_points(rect_of(10, 20, 8, 4, kPi / 2), p);
  const float want90[4][2] = {{12, 16}, {12, 24}, {8, 24}, {8, 16}};
  for (int k = 0; k < 4; ++k) {
    EXPECT_NEAR(p[k].x, want90[k][0], 1e-5) << k;
    EXPECT_NEAR(p[k].y, want90[k][1], 1e-5) << k;
  }
}

TEST(CropGeometry, PointInsideUsesTheAsymmetricMargins) {
  const ZRKCNN_IRECT r{0, 0, 10, 10};
  struct Case {
    float x, y;
    int in;
  };
  const Case cases[] = {{0.0f, 5.0f, 0},  {1e-6f, 5.0f, 1}, {9.9f, 5.0f, 1}, {9.95f, 5.0f, 0},
                        {5.0f, 9.91f, 0}, {5.0f, -1.0f, 0}, {NAN, 5.0f, 0}};
  for (const Case& c : cases)
    EXPECT_EQ(zrkcnn_point_inside(ZRK_POINT_F{c.x, c.y}, r), c.in) << c.x << "," << c.y;
}

TEST(CropGeometry, RoundClampPoint) {
  const ZRKCNN_IRECT r{0, 0, 99, 99};
  struct Case {
    float x, y;
    int col, row, kept;
  };
  const Case cases[] = {{-0.2f, 5.7f, 0, 6, 0},  {3.49f, 4.5f, 3, 5, 1},
                        {98.5f, 0.0f, 99, 0, 0}, {97.9f, 98.0f, 98, 98, 1},
                        {NAN, 2.0f, 0, 2, 0},    {1e30f, -1e30f, 99, 0, 0}};
  for (const Case& c : cases) {
    int32_t col = -1, row = -1;
    EXPECT_EQ(zrkcnn_round_clamp_point(ZRK_POINT_F{c.x, c.y}, r, &col, &row), c.kept) << c.x;
    EXPECT_EQ(col, c.col) << c.x;
    EXPECT_EQ(row, c.row) << c.y;
  }
}

TEST(CropGeometry, BicubicSamplerReproducesPixelsAndLinearRamps) {
  PlaneU8 src(8, 8);
  src.randomize(6, 0, 255);
  EXPECT_EQ(zrkcnn_sample_bicubic_u8(src.data(), src.pitch(), ZRK_POINT_F{3, 4}), src.at(3, 4));
  // Catmull-Rom reproduces a linear ramp exactly.
  PlaneU8 ramp(8, 8);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) ramp.at(x, y) = (uint8_t)(20 * x + 3 * y);
  EXPECT_EQ(zrkcnn_sample_bicubic_u8(ramp.data(), ramp.pitch(), ZRK_POINT_F{2.25f, 3.25f}),
            (int)(20 * 2.25 + 3 * 3.25 + 0.5));
  EXPECT_EQ(zrkcnn_sample_bicubic_u8(ramp.data(), ramp.pitch(), ZRK_POINT_F{NAN, 3}), 0);
  // Overshoot is clamped.
  PlaneU8 step(8, 8);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) step.at(x, y) = x < 4 ? 0 : 255;
  EXPECT_EQ(zrkcnn_sample_bicubic_u8(step.data(), step.pitch(), ZRK_POINT_F{4.2f, 3}), 255);
  EXPECT_EQ(zrkcnn_sample_bicubic_u8(step.data(), step.pitch(), ZRK_POINT_F{2.8f, 3}), 0);
}

// ---- unsafe inputs ----------------------------------------------------------------

TEST(CropRotatedSafety, UnusableSizesGiveAnEmptyCrop) {
  PlaneU8 src(16, 16);
  src.fill(1);
  const float inf = std::numeric_limits<float>::infinity();
  const ZRK_ROTATED_RECT rects[] = {rect_of(8, 8, NAN, 4, 0),       rect_of(8, 8, 4, inf, 0),
                                    rect_of(8, 8, -inf, 4, 0),      rect_of(8, 8, -3, 4, 0),
                                    rect_of(8, 8, 4, -0.2f, 0),     rect_of(8, 8, 70000, 70000, 0),
                                    rect_of(8, 8, 3.0e9f, 1, 0)};
  for (const auto& r : rects)
    for (int kind : {1, 2, 4}) {
      uint8_t dst[16];
      memset(dst, 0x5A, sizeof(dst));
      ZRKCNN_CROP_SIZE size{7, 7};
      int32_t flag = -1;
      zrkcnn_crop_rotated(src.data(), src.pitch(), src.size(), dst, &size, r, kind, 2, 0, &flag);
      EXPECT_EQ(size.width, 0u) << r.width << "x" << r.height;
      EXPECT_EQ(size.height, 0u) << r.width << "x" << r.height;
      EXPECT_EQ(flag, 1);
      for (uint8_t b : dst) ASSERT_EQ(b, 0x5A);
    }
}

// Non-finite angles and centres make every sample an outside one: the border
// value is used and no source position is computed from them.
TEST(CropRotatedSafety, NonFiniteGeometryReadsOnlyThePlane) {
  FencedPlane src(64, 64);
  src.randomize(9);
  const uint8_t* p = src.data();
  const float inf = std::numeric_limits<float>::infinity();
  const ZRK_ROTATED_RECT rects[] = {rect_of(30, 30, 9, 5, NAN), rect_of(30, 30, 9, 5, inf),
                                    rect_of(NAN, 30, 9, 5, 0.3f), rect_of(30, -inf, 9, 5, 0),
                                    rect_of(1e30f, 30, 9, 5, 1.0f)};
  for (const auto& r : rects)
    for (int kind : {1, 2, 4}) {
      const CropResult rep = crop(p, 64, src.size(), r, kind, 2, 0);
      const CropResult fil = crop(p, 64, src.size(), r, kind, 1, 0x1C3);
      ASSERT_EQ(rep.size.width, 9u);
      EXPECT_EQ(rep.flag, 1);
      for (uint8_t v : fil.pixels) ASSERT_EQ(v, 0xC3);
      if (std::isnan(r.angle)) {
        const uint8_t corner = kind == 4 ? p[1 * 64 + 1] : p[0];
        for (uint8_t v : rep.pixels) ASSERT_EQ(v, corner) << "kind " << kind;
      }
    }
}

// Crops that cover every edge of a plane fenced on both sides, under all
// kinds, borders and some angles; any read off the plane faults.
TEST(CropRotatedSafety, EdgesOfAFencedPlane) {
  FencedPlane src(64, 64);
  src.randomize(10);
  for (float a : {0.0f, 0.01f, kPi / 4, kPi / 2, kPi, -2.0f})
    for (int kind : {1, 2, 4})
      for (int border : {1, 2}) {
        for (const auto& r :
             {rect_of(31.5f, 31.5f, 64, 64, a), rect_of(31.5f, 31.5f, 90, 90, a),
              rect_of(0, 0, 6, 6, a), rect_of(63, 63, 6, 6, a), rect_of(63.5f, 0, 3, 40, a)}) {
          const CropResult got = crop(src.data(), 64, src.size(), r, kind, border, 17);
          EXPECT_EQ(got.size.width, (uint32_t)(int)(r.width + 0.5f));
        }
      }
  // The whole plane at angle 0, replicated: every pixel comes back.
  const CropResult whole = crop(src.data(), 64, src.size(), rect_of(32, 32, 64, 64, 0), 2, 2, 0);
  EXPECT_EQ(0, memcmp(whole.pixels.data(), src.data(), 64 * 64));
}

TEST(CropRotatedSafety, TinyOrMissingSources) {
  uint8_t one = 77;
  const ZRK_SIZE sizes[] = {{1, 1}, {2, 1}, {1, 3}, {3, 3}};
  for (const ZRK_SIZE ss : sizes) {
    std::vector<uint8_t> px((size_t)ss.width * ss.height, 77);
    for (int kind : {1, 2, 4})
      for (float a : {0.0f, 0.7f}) {
        const CropResult got = crop(px.data(), ss.width, ss, rect_of(0.5f, 0.5f, 5, 4, a), kind, 2, 0);
        for (uint8_t v : got.pixels) ASSERT_EQ(v, 77) << ss.width << "x" << ss.height;
      }
  }
  // No source, or an empty one: the fill byte, nothing read.
  const ZRK_SIZE bad[] = {{0, 5}, {5, -1}};
  for (int kind : {1, 2, 4}) {
    for (const ZRK_SIZE ss : bad) {
      const CropResult got = crop(&one, 5, ss, rect_of(2, 2, 3, 3, 0), kind, 2, 0x42);
      for (uint8_t v : got.pixels) ASSERT_EQ(v, 0x42);
    }
    const CropResult none = crop(nullptr, 64, ZRK_SIZE{64, 64}, rect_of(20, 20, 3, 3, 0), kind, 2, 9);
    EXPECT_EQ(none.flag, 1);
    for (uint8_t v : none.pixels) ASSERT_EQ(v, 9);
  }
  // A NULL destination is skipped; the size is still reported.
  ZRKCNN_CROP_SIZE size{};
  zrkcnn_crop_rotated(&one, 1, ZRK_SIZE{1, 1}, nullptr, &size, rect_of(0, 0, 3, 2, 0), 2, 1, 0,
                      nullptr);
  EXPECT_EQ(size.width, 3u);
  EXPECT_EQ(size.height, 2u);
}

// Positions accumulated in single precision can drift past the area a row was
// tested against; the samplers clamp them so that the pixels they read stay
// on the plane.
TEST(CropRotatedSafety, SamplersClampDriftedPositions) {
  FencedPlane src(64, 64);
  src.randomize(12);
  using namespace zrkcnn_crop;
  const ZRK_SIZE ss = src.size();
  const float far[][2] = {{63.0f, 63.0f}, {63.9f, 10.0f}, {10.0f, 70.0f}, {-0.9f, -0.9f},
                          {62.99f, 62.99f}};
  for (const auto& f : far) {
    uint8_t out[3];
    run_scalar_nearest(make_source(src.data(), 64, ss, kNearest), f[0], f[1], 0.5f, 0.5f, 3,
                       out, 1, nullptr);
    run_scalar_bilinear(make_source(src.data(), 64, ss, kBilinear), f[0], f[1], 0.5f, 0.5f, 3,
                        out, 1, nullptr);
    run_scalar_bicubic(make_source(src.data(), 64, ss, kBicubic), f[0], f[1], 0.5f, 0.5f, 3,
                       out, 1, nullptr);
  }
  // The clamp changes nothing inside the plane's sampling range.
  const Source s = make_source(src.data(), 64, ss, kBilinear);
  EXPECT_EQ(sample_bilinear(s, 62.0f, 5.0f), src.data()[5 * 64 + 62]);
  EXPECT_EQ(sample_bilinear(s, 63.0f, 5.0f), src.data()[5 * 64 + 63]);
}

// A long, nearly horizontal row on a wide plane: every corner passes the fast
// test, yet the single-precision positions drift more than a pixel past the
// last column. Unclamped, the tail would read the next row's first pixels
// (or past the plane); clamped, it reads the edge.
TEST(CropRotatedSafety, DriftPastTheFastTestStaysOnThePlane) {
  const int W = 16384, H = 490;
  crop_test::FencedPlane src(W, H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) src.data()[(size_t)y * W + x] = x < 10 ? 0 : 200;
  // The second rectangle is the first shortened by 1.1 at both ends and moved down by 0.5, for the
  // bicubic kind's narrower safe area.
  int fast[5] = {0, 0, 0, 0, 0};
  const ZRK_ROTATED_RECT rects[] = {rect_of(8191.675781f, 242.810013f, 16389.5117f, 1.0f, 0.0295f),
                                    rect_of(8191.675781f, 243.310013f, 16387.3117f, 1.0f, 0.0295f)};
  for (const ZRK_ROTATED_RECT& r : rects) {
    // The drift is real: the position chain passes the last column the
    // samplers may read from.
    ZRK_POINT_F c[4];
    zrkcnn_rotated_rect_points(r, c);
    float x = c[0].x, xmax = x;
    const int ow = (int)(r.width + 0.5f);
    for (int i = 0; i < ow; ++i, x += cosf(r.angle)) xmax = std::max(xmax, x);
    ASSERT_GT(xmax, (float)(W - 1));
    for (int kind : {1, 2, 4}) {
      const CropResult got = crop(src.data(), W, src.size(), r, kind, 1, 0);
      if (got.flag != 0) continue;  // outside this kind's safe area
      for (int i = 20; i < ow; ++i)
        ASSERT_EQ(got.pixels[i], 200) << "column " << i << " kind " << kind;
      ++fast[kind];
    }
  }
  EXPECT_GT(fast[1], 0);
  EXPECT_GT(fast[2], 0);
  EXPECT_GT(fast[4], 0);
}

}  // namespace

namespace rows_test {

// The crop as n bands of rows [k·OH/n, (k+1)·OH/n), run last band first, with
// a fenced positions scratch of the rows size (or none).
std::vector<uint8_t> in_bands(const uint8_t* src, int32_t pitch, ZRK_SIZE size,
                              const ZRK_ROTATED_RECT& r, int kind, int border, int n,
                              void* scratch, int64_t oh, int64_t ow, int32_t* flag) {
  std::vector<uint8_t> out((size_t)(ow * oh), 0xA5);
  for (int k = n - 1; k >= 0; --k) {
    ZRKCNN_CROP_SIZE got{0, 0};
    zrkcnn_crop_rotated_checked_rows(src, pitch, size, out.data(), &got, r, kind, border, 61,
                                     flag, scratch, k * oh / n,
                                     (k + 1) * oh / n);
    EXPECT_EQ((int64_t)got.width, ow);
    EXPECT_EQ((int64_t)got.height, oh);
  }
  return out;
}

}  // namespace rows_test

// Bands of every count from 1 to 15, crops 1 to 40 rows high, inside and
// across the border, on every level: the bytes and the flag of one pass.
TEST(CropRotatedRows, BandsGiveTheBytesOfOnePass) {
  const int32_t W = 23, H = 19, pitch = 29;
  PlaneU8 src(W, H, pitch, 0);
  std::mt19937 rng(7);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) src.at(x, y) = (uint8_t)(rng() & 0xFF);
  const ZRK_SIZE size{W, H};
  // Centres well inside (small crops stay inside; whole-pixel rows at angle 0)
  // and near a corner.
  const float centres[][2] = {{11.5f, 9.5f}, {2.0f, 17.5f}};
  const float angles[] = {0.3f, -2.0f, 1.5707964f, 0.0f};
  GuardBuffer buf(ZRKCNN_CROP_ROWS_SCRATCH, 16);
  int nlevels = 0;
  const zrk_test::CpuLevel* levels = zrk_test::all_cpu_levels(&nlevels);
  for (int l = 0; l < nlevels; ++l) {
    zrk_test::ScopedCpuLevel level(levels[l]);
    for (const auto& c : centres)
      for (float a : angles)
        for (int kind : {1, 2, 4})
          for (int border : {1, 2})
            for (int oh = 1; oh <= 40; ++oh) {
              const ZRK_ROTATED_RECT r{c[0], c[1], 7.0f, (float)oh, a};
              std::vector<uint8_t> whole(7 * (size_t)oh);
              ZRKCNN_CROP_SIZE got{0, 0};
              int32_t want_flag = -1;
              zrkcnn_crop_rotated_checked(src.data(), pitch, size, whole.data(), &got, r, kind,
                                          border, 61, &want_flag, buf.data());
              std::vector<uint8_t> plain(whole.size());
              int32_t plain_flag = -1;
              zrkcnn_crop_rotated(src.data(), pitch, size, plain.data(), &got, r, kind, border,
                                  61, &plain_flag);
              ASSERT_EQ(whole, plain);
              for (int n = 1; n <= 15; ++n)
                for (bool scratch : {true, false}) {
                  if (!scratch && kind != 2) continue;  // only bilinear uses it
                  int32_t flag = -1;
                  const std::vector<uint8_t> bands = rows_test::in_bands(
                      src.data(), pitch, size, r, kind, border, n,
                      scratch ? buf.data() : nullptr, oh, 7, &flag);
                  ASSERT_EQ(bands, whole)
                      << zrk_test::cpu_level_name(levels[l]) << " centre " << c[0] << ","
                      << c[1] << " angle " << a << " kind " << kind << " border " << border
                      << " rows " << oh << " bands " << n;
                  ASSERT_EQ(flag, want_flag);
                }
            }
  }
}

// Ranges are clipped to the crop; an empty range writes nothing but still
// reports the whole crop's size and flag; a missing source fills only the
// range.
TEST(CropRotatedRows, RangesAreClippedAndOnlyTheirRowsWritten) {
  PlaneU8 src(16, 12, 19, 0);
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 16; ++x) src.at(x, y) = (uint8_t)(x * 13 + y * 7);
  const ZRK_ROTATED_RECT r{8.0f, 6.0f, 5.0f, 6.0f, 0.4f};
  std::vector<uint8_t> whole(30);
  zrkcnn_crop_rotated(src.data(), src.pitch(), ZRK_SIZE{16, 12}, whole.data(), nullptr, r, 2, 1,
                      0, nullptr);
  struct Range {
    int64_t row0, row1, first, end;
  } const cases[] = {{-5, 2, 0, 2},  {4, 99, 4, 6},     {3, 3, 0, 0},          {5, 2, 0, 0},
                     {7, 9, 0, 0},   {INT64_MIN, INT64_MAX, 0, 6}, {-3, -1, 0, 0}};
  for (const Range& c : cases)
    for (bool have_src : {true, false}) {
      std::vector<uint8_t> got(30, 0xEE);
      ZRKCNN_CROP_SIZE sz{0, 0};
      int32_t flag = -1;
      zrkcnn_crop_rotated_checked_rows(have_src ? src.data() : nullptr, src.pitch(),
                                       ZRK_SIZE{16, 12}, got.data(), &sz, r, 2, 1, 9, &flag,
                                       nullptr, c.row0, c.row1);
      EXPECT_EQ(sz.width, 5u);
      EXPECT_EQ(sz.height, 6u);
      EXPECT_EQ(flag, have_src ? 0 : 1);
      for (int64_t j = 0; j < 6; ++j)
        for (int64_t i = 0; i < 5; ++i) {
          const bool in = j >= c.first && j < c.end;
          const uint8_t want = !in ? 0xEE : have_src ? whole[j * 5 + i] : 9;
          ASSERT_EQ(got[j * 5 + i], want) << c.row0 << ".." << c.row1 << " row " << j;
        }
    }
}
