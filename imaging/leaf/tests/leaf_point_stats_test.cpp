// Plane means, deviation, histograms and equalisation: cv::meanStdDev and
// cv::calcHist as references, the named single-precision outcomes, padded
// pitches and guard pages.
#include <gtest/gtest.h>
#include <math.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "imaging/leaf/zrkprepro_leaf_point.h"
#include "testkit/plane.h"

namespace {

using zrk_test::PlaneU8;

// Reference histogram with one bin per byte value: the upper bound 256 is exclusive in calcHist,
// so 255 lands in the last bin. The default empty mask counts every pixel. Counts come back as
// floats, which hold integers exactly up to 2^24, far above the plane sizes passed here.
std::vector<float> calc_hist(const cv::Mat& m, const cv::Mat& mask = cv::Mat()) {
  cv::Mat h;
  const int bins = 256;
  const float range[] = {0, 256};
  const float* ranges[] = {range};
  const int ch = 0;
  cv::calcHist(&m, 1, &ch, mask, h, 1, &bins, ranges);
  return std::vector<float>(h.begin<float>(), h.end<float>());
}

TEST(LeafPointStats, MeanAndDeviationMatchOpenCv) {
  const int sizes[][2] = {{1, 1}, {7, 3}, {64, 64}, {129, 31}, {5000, 2}};
  for (auto& sz : sizes) {
    PlaneU8 p(sz[0], sz[1], 0, 9);
    p.randomize(sz[0] * 3 + sz[1], 0, 255);
    cv::Scalar m, sd;
    cv::meanStdDev(p.mat(), m, sd);
    float mf = 0, mean = 0, dev = 0;
    double md = 0;
    zrkprepro_mean_u8_f32(p.data(), p.pitch(), p.size(), &mf);
    zrkprepro_mean_u8(p.data(), p.pitch(), p.size(), &md);
    zrkprepro_mean_stddev(p.data(), p.pitch(), p.size(), &mean, &dev);
    EXPECT_NEAR(md, m[0], 1e-9) << sz[0] << "x" << sz[1];
    // Exact on purpose: the float mean must be the double mean rounded once, so the two routines
    // have to agree on the sum and the quotient.
    EXPECT_EQ(mean, (float)md);
    // Looser than the double check because a float near 128 has a spacing of about 1e-5.
    EXPECT_NEAR(mf, m[0], 1e-4);
    EXPECT_NEAR(dev, sd[0], 1e-4);
  }
}

// The float mean is the single-precision running sum, rounding included.
TEST(LeafPointStats, FloatMeanKeepsSinglePrecisionSum) {
  PlaneU8 p(301, 257);
  p.randomize(77, 0, 255);
  float acc = 0.0f;
  for (int y = 0; y < p.height(); ++y)
    for (int x = 0; x < p.width(); ++x) acc += (float)p.at(x, y);
  float got = 0;
  zrkprepro_mean_u8_f32(p.data(), p.pitch(), p.size(), &got);
  // The pixel count 77357 is exact in float, so the expected value carries one rounded division;
  // multiplying by a rounded reciprocal could differ in the last bit.
  EXPECT_EQ(got, acc / (float)(301 * 257));
}

// On a flat 15 x 5 plane of 7 the textbook (Q - mean S) / n is a hair below 0
// in doubles; the deviation must come out 0, never NaN.
TEST(LeafPointStats, FlatPlanesGiveZeroDeviation) {
  const int cases[][3] = {{15, 5, 7}, {15, 5, 29}, {8, 8, 255}, {1, 1, 42}, {11, 10, 0}};
  for (auto& c : cases) {
    PlaneU8 p(c[0], c[1]);
    p.fill((uint8_t)c[2]);
    // Negative starting values cannot be valid results, so an output left unwritten fails the
    // checks below.
    float mean = -1, dev = -1, mf = -1;
    double md = -1;
    zrkprepro_mean_stddev(p.data(), p.pitch(), p.size(), &mean, &dev);
    zrkprepro_mean_u8_f32(p.data(), p.pitch(), p.size(), &mf);
    zrkprepro_mean_u8(p.data(), p.pitch(), p.size(), &md);
    EXPECT_EQ(dev, 0.0f) << c[0] << "x" << c[1] << " v=" << c[2];
    EXPECT_NEAR(mean, c[2], 1e-4);
    // Equality is fair here because sum and count are small integers with an exact quotient: 15 x
    // 5 pixels of 7 sum to 525, and 525 / 75 is 7.
    EXPECT_EQ(mf, (float)c[2]);
    EXPECT_EQ(md, (double)c[2]);
  }
}

TEST(LeafPointStats, EmptyPlaneGivesZeros) {
  // A nonzero pixel, so that reading it despite the empty size could show up in a result.
  uint8_t px = 9;
  float mean = -1, dev = -1, mf = -1;
  double md = -1;
  zrkprepro_mean_stddev(&px, 1, ZRK_SIZE{0, 3}, &mean, &dev);
  zrkprepro_mean_u8_f32(&px, 1, ZRK_SIZE{3, 0}, &mf);
  // A negative side counts as empty too; the three calls cover zero width, zero height and
  // negative width.
  zrkprepro_mean_u8(&px, 1, ZRK_SIZE{-2, 3}, &md);
  EXPECT_EQ(mean, 0.0f);
  EXPECT_EQ(dev, 0.0f);
  EXPECT_EQ(mf, 0.0f);
  EXPECT_EQ(md, 0.0);
}

// ---- histograms -------------------------------------------------------------------

TEST(LeafPointHist, CountsMatchCalcHist) {
  // Widths on both sides of 64, plus a single column and longer rows that are not multiples of 64.
  for (int w : {1, 63, 64, 65, 130, 300}) {
    PlaneU8 p(w, 9, 0, 13);
    p.randomize(w, 0, 255);
    const std::vector<float> want = calc_hist(p.mat());
    uint32_t counts[256];
    float norm[256], fast[256];
    zrkprepro_hist256(p.data(), p.pitch(), p.size(), counts);
    zrkprepro_hist256_norm(p.data(), p.pitch(), p.size(), norm);
    zrkprepro_hist256_fast(p.data(), p.pitch(), p.size(), fast);
    const float n = (float)(w * 9);
    for (int v = 0; v < 256; ++v) {
      EXPECT_EQ(counts[v], (uint32_t)want[v]) << "w=" << w << " v=" << v;
      // The two share routines round differently, so each has its own expected form: this one
      // multiplies by a rounded reciprocal, the fast one divides once. For 110 equal pixels the
      // first gives just under 1, the second exactly 1.
      EXPECT_EQ(norm[v], want[v] * (1.0f / n)) << "w=" << w << " v=" << v;
      EXPECT_EQ(fast[v], want[v] / n) << "w=" << w << " v=" << v;
    }
  }
}

TEST(LeafPointHist, MaskedCountsMatchCalcHist) {
  PlaneU8 p(70, 11), m(70, 11, 0, 3);
  p.randomize(5, 0, 255);
  m.randomize(6, 0, 2);  // 1 and 2 count like 255
  // The comparison turns the mask into 0 and 255, so both sides select the same nonzero pixels.
  const std::vector<float> want = calc_hist(p.mat(), m.mat() != 0);
  uint32_t counts[256];
  zrkprepro_hist256_masked(p.data(), p.pitch(), m.data(), m.pitch(), p.size(), counts);
  for (int v = 0; v < 256; ++v) EXPECT_EQ(counts[v], (uint32_t)want[v]) << v;
  // The counts array still holds the previous result, so an all-zero mask must clear it, not
  // merely add nothing.
  m.fill(0);
  zrkprepro_hist256_masked(p.data(), p.pitch(), m.data(), m.pitch(), p.size(), counts);
  for (int v = 0; v < 256; ++v) EXPECT_EQ(counts[v], 0u) << v;
}

TEST(LeafPointHist, FlatPlaneShares) {
  PlaneU8 p(8, 8);
  p.fill(77);
  uint32_t counts[256];
  float norm[256], fast[256];
  zrkprepro_hist256(p.data(), p.pitch(), p.size(), counts);
  zrkprepro_hist256_norm(p.data(), p.pitch(), p.size(), norm);
  zrkprepro_hist256_fast(p.data(), p.pitch(), p.size(), fast);
  for (int v = 0; v < 256; ++v) {
    EXPECT_EQ(counts[v], v == 77 ? 64u : 0u);
    // Exact even through the reciprocal, since 1/64 is a power of two and 64 times it is 1.
    EXPECT_EQ(norm[v], v == 77 ? 1.0f : 0.0f);
    EXPECT_EQ(fast[v], v == 77 ? 1.0f : 0.0f);
  }
}

TEST(LeafPointHist, EqualizeNamedCases) {
  struct Case {
    int w, h, split;  // pixels below `split` (row-major) are 0, the rest 255
    // Pixels before the split hold v0 and must become want0; the 255 pixels after it must become
    // want1. Where split equals w * h, want1 is not reached.
    uint8_t v0, want0, want1;
  } cases[] = {
      {8, 8, 32, 0, 127, 255},   // 0.5 / 0.5: 127.5 truncates
      {8, 8, 64, 0, 255, 255},   // all zeros map to 255
      {11, 10, 110, 77, 254, 254},  // 110 * float(1/110) is just below 1
  };
  for (const Case& c : cases) {
    PlaneU8 s(c.w, c.h), d(c.w, c.h);
    for (int i = 0; i < c.w * c.h; ++i) s.at(i % c.w, i / c.w) = i < c.split ? c.v0 : 255;
    zrkprepro_hist_equalize(s.data(), s.pitch(), d.data(), d.pitch(), s.size());
    for (int i = 0; i < c.w * c.h; ++i)
      ASSERT_EQ(d.at(i % c.w, i / c.w), i < c.split ? c.want0 : c.want1) << c.w << "x" << c.h;
  }
}

// Against a table built from exact counts, mapped in place.
TEST(LeafPointHist, EqualizeMatchesTableInPlace) {
  PlaneU8 s(97, 41);
  s.randomize(12, 20, 180);
  const std::vector<float> h = calc_hist(s.mat());
  const float r = 1.0f / (float)(97 * 41);
  uint8_t table[256];
  float c = 0;
  for (int v = 0; v < 256; ++v) {
    // Shares are added in ascending value order, each rounded as it is scaled; another order or a
    // final division could move a product across an integer and change the truncated entry.
    c += h[v] * r;
    const float t = c * 255.0f;
    // The running sum can round to slightly above or below 1, so the top is clamped before the
    // narrowing cast.
    table[v] = (uint8_t)(t >= 255.0f ? 255 : (int)t);
  }
  // Taken before the call, which overwrites s; the reference lookup needs the original pixels.
  const cv::Mat src = s.clone_mat();
  zrkprepro_hist_equalize(s.data(), s.pitch(), s.data(), s.pitch(), s.size());
  cv::Mat want;
  cv::LUT(src, cv::Mat(1, 256, CV_8U, table), want);
  EXPECT_TRUE(zrk_test::planes_equal(s.mat(), want));
}

}  // namespace

namespace {

// More than 2^24 pixels of one value: a float counter would stop at 2^24 and
// report a share near 0.9995; the shares stay those of the exact counts.
TEST(LeafPointHist, SharesExactPastFloatCounterLimit) {
  const int w = 4097, h = 4097;  // 16785409 pixels > 2^24
  zrk_test::PlaneU8 p(w, h, w, 0);
  p.fill(200);
  // One odd pixel leaves 16785408 of value 200, an even number that float still holds exactly
  // above 2^24.
  p.at(0, 0) = 3;
  float norm[256], fast[256];
  zrkprepro_hist256_norm(p.data(), p.pitch(), p.size(), norm);
  zrkprepro_hist256_fast(p.data(), p.pitch(), p.size(), fast);
  // The total 16785409 is odd and rounds to 16785408 in float, so the expected shares use that
  // rounded divisor.
  const float n = (float)((int64_t)w * h);
  EXPECT_EQ(norm[200], (float)(w * h - 1) * (1.0f / n));
  EXPECT_EQ(fast[200], (float)(w * h - 1) / n);
  // A tolerance of 1e-6 is far tighter than the shortfall of about 5e-4 that a saturated float
  // counter would leave.
  EXPECT_NEAR(norm[200], 1.0f, 1e-6f);
  EXPECT_EQ(fast[3], 1.0f / n);
}

}  // namespace
