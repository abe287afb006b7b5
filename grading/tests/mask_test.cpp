// Threshold mask against cv::threshold (light pixels for polarity > 0, dark
// ones otherwise) and the validated copy's statuses. Sources have a pitch
// above the width; masks are exactly width x height bytes before a guard page.
#include <gtest/gtest.h>
#include <string.h>

#include <opencv2/imgproc.hpp>
#include <vector>

#include "grading/analysis/symverify_mask.h"
#include "support/zrk_status.h"
#include "testkit/guard_buffer.h"
#include "testkit/plane.h"

namespace {

using zrk_test::GuardBuffer;
using zrk_test::PlaneU8;

// The reference comes from OpenCV at run time, so the comparison is strict: THRESH_BINARY yields
// 255 where src > t, and THRESH_BINARY_INV yields 255 where src <= t.
TEST(SymverifyThresholdMask, MatchesOpenCvForEveryThreshold) {
  const ZRK_SIZE sizes[] = {{1, 1}, {37, 11}, {64, 3}, {3, 64}};
  for (const ZRK_SIZE sz : sizes) {
    // The 13 extra bytes per row catch a routine that steps through the source by width instead of
    // pitch.
    PlaneU8 src(sz.width, sz.height, sz.width + 13);
    src.randomize(sz.width * 31 + sz.height, 0, 255);
    // Make sure 0 and 255 occur, so both ends of the threshold range bite.
    src.at(0, 0) = 0;
    // In the 1 x 1 plane this is the same pixel as above, so it ends at 255.
    src.at(sz.width - 1, sz.height - 1) = 255;
    GuardBuffer dst((size_t)sz.width * sz.height);
    // Only the sign matters: 7 must act like 1, and 0 falls on the same side as -3.
    for (int polarity : {1, 7, 0, -3}) {
      const int type = polarity > 0 ? cv::THRESH_BINARY : cv::THRESH_BINARY_INV;
      for (int t = 0; t <= 255; ++t) {
        symverify_threshold_mask(src.data(), src.pitch(), sz, polarity, (uint8_t)t, dst.data());
        cv::Mat want;
        cv::threshold(src.mat(), want, t, 255, type);
        // Wraps dst without copying. With no step given, rows are taken as width bytes apart,
        // which is the packed layout the mask must have.
        const cv::Mat got(sz.height, sz.width, CV_8UC1, dst.data());
        ASSERT_TRUE(zrk_test::planes_equal(got, want))
            << sz.width << " x " << sz.height << " polarity " << polarity << " threshold " << t;
      }
    }
  }
}

TEST(SymverifyThresholdMask, ExtremeThresholdsAndEquality) {
  PlaneU8 src(5, 2, 9);
  const uint8_t px[2][5] = {{0, 1, 128, 254, 255}, {100, 100, 99, 101, 0}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 5; ++x) src.at(x, y) = px[y][x];
  // Two packed rows of 5, although the source rows lie 9 bytes apart.
  uint8_t dst[10];
  // No 8-bit value exceeds 255, so the light mask is empty; with polarity 0 below, every value is
  // <= 255 and the mask is full.
  symverify_threshold_mask(src.data(), src.pitch(), src.size(), 1, 255, dst);
  for (uint8_t v : dst) EXPECT_EQ(v, 0);
  symverify_threshold_mask(src.data(), src.pitch(), src.size(), 0, 255, dst);
  for (uint8_t v : dst) EXPECT_EQ(v, 255);
  symverify_threshold_mask(src.data(), src.pitch(), src.size(), 1, 0, dst);
  // Index i maps back to row i / 5, column i % 5: i = 7 is px[1][2] = 99, which exceeds 0 and
  // gives 255.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(dst[i], px[i / 5][i % 5] ? 255 : 0) << i;
  // A pixel equal to the threshold is background for polarity > 0 and
  // foreground otherwise.
  const uint8_t light[10] = {0, 0, 255, 255, 255, 0, 0, 0, 255, 0};
  symverify_threshold_mask(src.data(), src.pitch(), src.size(), 1, 100, dst);
  EXPECT_EQ(memcmp(dst, light, 10), 0);
  symverify_threshold_mask(src.data(), src.pitch(), src.size(), -1, 100, dst);
  // At the same threshold the two polarities are exact complements, so the pixels equal to 100
  // change sides too.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(dst[i], 255 - light[i]) << i;
}

TEST(SymverifyThresholdMask, EmptySizesWriteNothing) {
  PlaneU8 src(4, 4);
  // With zero bytes before the guard page, a single stored byte faults; that is the check, hence
  // no EXPECT.
  GuardBuffer dst(0);
  for (const ZRK_SIZE sz : {ZRK_SIZE{0, 4}, ZRK_SIZE{4, 0}, ZRK_SIZE{-1, 3}, ZRK_SIZE{3, -1}})
    symverify_threshold_mask(src.data(), src.pitch(), sz, 1, 10, dst.data());
}

// A 6 x 4 source and destination with different pitches, so mixing up the two shows.
struct Planes {
  PlaneU8 src{6, 4, 11};
  PlaneU8 dst{6, 4, 9};
  Planes() {
    src.randomize(5, 0, 255);
    dst.fill(0x3C);
  }
  // Looks at the 24 visible pixels only, not at the row padding.
  bool dst_untouched() const {
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 6; ++x)
        if (dst.at(x, y) != 0x3C) return false;
    return true;
  }
};

TEST(SymverifyCheckTwoImages, CopiesValidPlanesRowByRow) {
  Planes p;
  EXPECT_EQ(symverify_check_two_images(p.src.data(), p.src.pitch(), p.dst.data(), p.dst.pitch(),
                                       p.src.size()),
            0);
  EXPECT_TRUE(zrk_test::planes_equal(p.dst.mat(), p.src.mat()));
  // Bytes 6 to 8 of rows 0 to 2 must keep 0xA5: a copy of whole pitches would overwrite them. The
  // last row's padding is not read.
  for (int y = 0; y + 1 < 4; ++y)
    for (int x = 6; x < p.dst.pitch(); ++x) EXPECT_EQ(p.dst.row(y)[x], 0xA5) << "padding";
}

// The source is checked first; a failing check copies nothing.
TEST(SymverifyCheckTwoImages, FirstFailingCheckAndNoCopy) {
  // Rows with two faults pin the order: a short source pitch (5 < 6) is reported ahead of a null
  // destination, so the source's pointer and pitch are both checked before the destination.
  const struct {
    bool src_null, dst_null;
    int src_pitch, dst_pitch;
    ZRK_SIZE size;
    int32_t status;
  } cases[] = {
      {true, false, 11, 9, {6, 4}, ZRK_ERR_NULL},
      {false, true, 11, 9, {6, 4}, ZRK_ERR_NULL},
      {true, true, 11, 9, {6, 4}, ZRK_ERR_NULL},
      {false, false, 11, 9, {0, 4}, ZRK_ERR_PLANE_SIZE},
      {false, false, 11, 9, {6, -1}, ZRK_ERR_PLANE_SIZE},
      {false, false, 5, 9, {6, 4}, ZRK_ERR_PLANE_PITCH},
      {false, false, 11, 5, {6, 4}, ZRK_ERR_PLANE_PITCH},
      {true, false, 11, 5, {6, 4}, ZRK_ERR_NULL},        // source's code wins
      {false, true, 5, 9, {6, 4}, ZRK_ERR_PLANE_PITCH},  // source's code wins
      {false, false, 5, -9, {6, 4}, ZRK_ERR_PLANE_PITCH},
  };
  for (const auto& c : cases) {
    // Fresh planes for each case, so a stray write cannot carry over into the next one.
    Planes p;
    const int32_t st =
        symverify_check_two_images(c.src_null ? nullptr : p.src.data(), c.src_pitch,
                                   c.dst_null ? nullptr : p.dst.data(), c.dst_pitch, c.size);
    EXPECT_EQ(st, c.status) << "pitches " << c.src_pitch << ", " << c.dst_pitch;
    // Also covers a valid source with a bad destination: no row may be copied before the last
    // check has passed.
    EXPECT_TRUE(p.dst_untouched());
  }
}

}  // namespace
