/*
 * Checks the mask fills, the merge and the bounding box against per-pixel expectations and OpenCV.
 * Random planes come from fixed seeds, so a failure repeats on the next run. The fill and merge
 * tests compare each pixel with a saved copy of the destination and then look for writes into the
 * row padding. The bounding box tests go through one helper that presets the outputs with
 * impossible values, which shows whether the rectangle was written. They also fix the rule that a
 * region of one row or one column is reported as not found.
 */
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

#include "support/image/zrk_image.h"
#include "testkit/plane.h"

using zrk_test::PlaneU8;

namespace {

// A mask with roughly `density` of its bytes set to assorted non-zero values.
void random_mask(PlaneU8& m, uint32_t seed, double density) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0, 1);
  // Starting at 1 keeps a chosen pixel from coming out as zero, which would lower the density. The
  // spread of values also catches code that accepts only 255 as set.
  std::uniform_int_distribution<int> v(1, 255);
  for (int y = 0; y < m.height(); ++y)
    for (int x = 0; x < m.width(); ++x) m.at(x, y) = u(rng) < density ? (uint8_t)v(rng) : 0;
}

// Padding bytes of every row but the last still hold the kit's pattern.
::testing::AssertionResult padding_intact(const PlaneU8& p) {
  for (int y = 0; y + 1 < p.height(); ++y)
    for (int x = p.width(); x < p.pitch(); ++x)
      if (p.row(y)[x] != 0xA5)
        return ::testing::AssertionFailure() << "padding written at (" << x << ", " << y << ")";
  return ::testing::AssertionSuccess();
}

}  // namespace

TEST(MaskOps, FillAndMergeAgainstBruteForce) {
  for (auto [w, h, density] :
       {std::tuple{1, 1, 0.5}, {17, 9, 0.5}, {64, 33, 0.05}, {31, 40, 0.95}}) {
    SCOPED_TRACE(::testing::Message() << w << " x " << h << " density " << density);
    PlaneU8 mask(w, h, 0, 3), src(w, h, 0, 12), dst0(w, h, 0, 5);
    random_mask(mask, (uint32_t)(w * 131 + h), density);
    src.randomize(7, 0, 255);
    dst0.randomize(8, 0, 255);

    PlaneU8 masked(w, h, 0, 5), unmasked(w, h, 0, 5), merged(w, h, 0, 5);
    // All three outputs start from the same pixels, and dst0 itself stays unchanged as the
    // reference for the comparison below.
    for (PlaneU8* p : {&masked, &unmasked, &merged}) dst0.mat().copyTo(p->mat());
    zrkutil_fill_masked_u8(masked.data(), masked.pitch(), mask.data(), mask.pitch(), mask.size(),
                           200);
    zrkutil_fill_unmasked_u8(unmasked.data(), unmasked.pitch(), mask.data(), mask.pitch(),
                             mask.size(), 17);
    zrkutil_merge_masked_u8(merged.data(), merged.pitch(), src.data(), src.pitch(), mask.data(),
                            mask.pitch(), mask.size());
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const bool on = mask.at(x, y) != 0;
        ASSERT_EQ(masked.at(x, y), on ? 200 : dst0.at(x, y)) << x << "," << y;
        ASSERT_EQ(unmasked.at(x, y), on ? dst0.at(x, y) : 17) << x << "," << y;
        ASSERT_EQ(merged.at(x, y), on ? dst0.at(x, y) : src.at(x, y)) << x << "," << y;
      }
    EXPECT_TRUE(padding_intact(masked));
    EXPECT_TRUE(padding_intact(unmasked));
    EXPECT_TRUE(padding_intact(merged));
  }
}

TEST(MaskOps, MergeWithUniformMasks) {
  PlaneU8 zero(20, 6), full(20, 6), src(20, 6, 0, 2), dst(20, 6, 0, 9);
  zero.fill(0);
  full.fill(255);
  src.randomize(1, 0, 255);
  dst.randomize(2, 0, 255);
  // The merge works in place, so the pixels are saved first. A full mask must leave them as they
  // were, a zero mask must replace them all with src.
  const cv::Mat before = dst.clone_mat();
  zrkutil_merge_masked_u8(dst.data(), dst.pitch(), src.data(), src.pitch(), full.data(),
                          full.pitch(), dst.size());
  EXPECT_TRUE(zrk_test::planes_equal(dst.mat(), before));
  zrkutil_merge_masked_u8(dst.data(), dst.pitch(), src.data(), src.pitch(), zero.data(),
                          zero.pitch(), dst.size());
  EXPECT_TRUE(zrk_test::planes_equal(dst.mat(), src.mat()));
}

TEST(MaskOps, EmptySizesTouchNothing) {
  ZRK_RECT r{1, 2, 3, 4};
  // A non-zero start value shows that the function itself clears found, even for an empty size.
  int32_t found = 7;
  for (ZRK_SIZE s : {ZRK_SIZE{0, 3}, ZRK_SIZE{3, 0}, ZRK_SIZE{-3, 3}, ZRK_SIZE{3, -3}}) {
    // Null planes are acceptable here only because the size is tested before any pointer is used.
    zrkutil_fill_masked_u8(nullptr, 0, nullptr, 0, s, 1);
    zrkutil_fill_unmasked_u8(nullptr, 0, nullptr, 0, s, 1);
    zrkutil_merge_masked_u8(nullptr, 0, nullptr, 0, nullptr, 0, s);
    zrkutil_mask_bounding_box(nullptr, 0, s, &r, &found);
    EXPECT_EQ(found, 0);
  }
  EXPECT_EQ(r.x, 1);
  EXPECT_EQ(r.width, 3);
}

namespace {

struct Box {
  ZRK_RECT rect;
  int32_t found;
};

Box box_of(PlaneU8& m) {
  // Neither -1 nor 9 can come from a successful or failed search, so a value left over means the
  // function did not write it.
  Box b{{-1, -1, -1, -1}, 9};
  zrkutil_mask_bounding_box(m.data(), m.pitch(), m.size(), &b.rect, &b.found);
  return b;
}

}  // namespace

TEST(MaskBoundingBox, ListedCases) {
  PlaneU8 m(64, 48);
  m.fill(0);
  Box b = box_of(m);
  EXPECT_EQ(b.found, 0);
  EXPECT_EQ(b.rect.x, -1) << "rectangle written although nothing was found";

  m.at(30, 30) = 1;
  b = box_of(m);
  EXPECT_EQ(b.found, 0) << "single pixel";
  EXPECT_EQ(b.rect.width, -1);

  m.fill(0);
  // Columns 3 to 58 are covered but only one row, so the search ends at the row test.
  for (int x = 3; x < 60; x += 5) m.at(x, 7) = 9;
  EXPECT_EQ(box_of(m).found, 0) << "only row 7";

  m.fill(0);
  // Rows 0 to 45 are covered, so the row test passes and the column test has to refuse this one.
  for (int y = 0; y < 48; y += 3) m.at(5, y) = 9;
  EXPECT_EQ(box_of(m).found, 0) << "only column 5";

  m.fill(0);
  // Two by two is the smallest region that counts as found.
  m.at(10, 20) = m.at(11, 20) = m.at(10, 21) = m.at(11, 21) = 255;
  b = box_of(m);
  EXPECT_EQ(b.found, 1);
  EXPECT_EQ(b.rect.x, 10);
  EXPECT_EQ(b.rect.y, 20);
  EXPECT_EQ(b.rect.width, 2);
  EXPECT_EQ(b.rect.height, 2);

  // A diagonal pair spans two rows and two columns.
  m.fill(0);
  // Row 0 sets both column extremes to 63; row 47 then pulls left down to 0 while right stays,
  // giving a width of 63 - 0 + 1 = 64.
  m.at(63, 0) = m.at(0, 47) = 1;
  b = box_of(m);
  EXPECT_EQ(b.found, 1);
  EXPECT_EQ(b.rect.x, 0);
  EXPECT_EQ(b.rect.y, 0);
  EXPECT_EQ(b.rect.width, 64);
  EXPECT_EQ(b.rect.height, 48);
}

// Random masks against OpenCV's bounding rectangle of the non-zero pixels,
// with a region of one row or one column counting as not found. The non-zero
// pixels are thrown into random sub-windows so that thin regions come up.
TEST(MaskBoundingBox, RandomMasksAgainstOpenCv) {
  std::mt19937 rng(2024);
  int found_count = 0, thin_count = 0, empty_count = 0;
  for (int iter = 0; iter < 400; ++iter) {
    const int w = 1 + (int)(rng() % 70), h = 1 + (int)(rng() % 50);
    PlaneU8 m(w, h, 0, (int)(rng() % 9));
    m.fill(0);
    // The window limits grow with iter but never exceed the plane, so small windows, and with them
    // thin regions, stay frequent.
    const int ww = 1 + (int)(rng() % (uint32_t)std::min(w, 4 + iter % 40));
    const int wh = 1 + (int)(rng() % (uint32_t)std::min(h, 4 + iter % 30));
    // The modulus keeps the window inside the plane: with w = 10 and ww = 4, x0 is 0 to 6 and the
    // last column is at most 9.
    const int x0 = (int)(rng() % (uint32_t)(w - ww + 1)),
              y0 = (int)(rng() % (uint32_t)(h - wh + 1));
    // Between 0 and 5 points are drawn; 0 gives the empty masks, and points may fall on the same
    // pixel.
    const int n = (int)(rng() % 6);
    for (int i = 0; i < n; ++i)
      m.at(x0 + (int)(rng() % (uint32_t)ww), y0 + (int)(rng() % (uint32_t)wh)) =
          (uint8_t)(1 + rng() % 255);

    std::vector<cv::Point> pts;
    cv::findNonZero(m.mat(), pts);
    const Box b = box_of(m);
    if (pts.empty()) {
      ++empty_count;
      EXPECT_EQ(b.found, 0);
      continue;
    }
    // For integer points OpenCV counts both end columns and rows, the same convention as right -
    // left + 1.
    const cv::Rect want = cv::boundingRect(pts);
    if (want.width < 2 || want.height < 2) {
      ++thin_count;
      EXPECT_EQ(b.found, 0) << "iteration " << iter;
      EXPECT_EQ(b.rect.x, -1);
      continue;
    }
    ++found_count;
    // Stops the test here on a miss, since the rectangle would still hold its preset values.
    ASSERT_EQ(b.found, 1) << "iteration " << iter;
    EXPECT_EQ(b.rect.x, want.x) << "iteration " << iter;
    EXPECT_EQ(b.rect.y, want.y) << "iteration " << iter;
    EXPECT_EQ(b.rect.width, want.width) << "iteration " << iter;
    EXPECT_EQ(b.rect.height, want.height) << "iteration " << iter;
  }
  // The draw must exercise every outcome.
  EXPECT_GT(found_count, 100);
  EXPECT_GT(thin_count, 20);
  EXPECT_GT(empty_count, 10);
}
