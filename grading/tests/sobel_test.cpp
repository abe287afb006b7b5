// Sobel edge step: gradients against cv::Sobel (ksize 3) inside the plane,
// zero on the border; magnitude, direction and the floor against a reference
// written here (atan2 per pixel, the floor from the N-th largest magnitude).
// Every plane and the histogram end right before a guard page.
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>

#include <algorithm>
#include <functional>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

#include "grading/analysis/symverify_sobel.h"
#include "testkit/guard_buffer.h"
#include "testkit/plane.h"

namespace {

using zrk_test::GuardBuffer;
using zrk_test::PlaneU8;

// One set of outputs sized for a w x h image. The three int16 planes and the direction plane use a
// row pitch equal to the width, because the call in run() hands over no pitch for them.
struct Edges {
  int w, h;
  zrk_test::Plane<int16_t> gx, gy, mag;
  zrk_test::Plane<int8_t> dir;
  GuardBuffer hist;
  Edges(int w_, int h_)
      : w(w_), h(h_), gx(w_, h_, w_), gy(w_, h_, w_), mag(w_, h_, w_), dir(w_, h_, w_),
        hist(ZRKSYMBOLVERIFY_SOBEL_BINS * sizeof(uint32_t), 4) {}
  void run(const PlaneU8& img) {
    symverify_sobel_edges(img.data(), img.pitch(), img.size(),
                          ZRKSYMBOLVERIFY_GRAD_PLANES{gx.data(), gy.data()},
                          ZRKSYMBOLVERIFY_EDGE_PLANES{mag.data(), dir.data()},
                          hist.as<uint32_t>());
  }
};

// The floor: walking down from 2040 stops after the bin of the N-th largest
// magnitude L, so the floor is L - 1; 1 when that walk reaches bin 0; 2040
// when N <= 0; never below 15.
int floor_reference(std::vector<int> mags, int w, int h) {
  // The cast comes first, so the product is formed in long. Sides below 3 make it zero or
  // negative: 1 x 9 gives -1 * 7 / 5 = -1, which takes the 2040 exit before the index n - 1 is
  // formed.
  const long n = (long)(w - 2) * (h - 2) / 5;
  if (n <= 0) return 2040;
  std::sort(mags.begin(), mags.end(), std::greater<int>());
  // mags holds the border zeros too, so it has w * h entries and n - 1 stays inside. L = 480 gives
  // a floor of 479; L = 0 gives 1, which the last line raises to 15.
  const int l = mags[(size_t)n - 1];
  const int f = l >= 2 ? l - 1 : 1;
  return std::max(f, 15);
}

void check_against_reference(const PlaneU8& img, const char* what) {
  const int w = img.width(), h = img.height();
  Edges e(w, h);
  e.run(img);
  cv::Mat rx, ry;
  cv::Sobel(const_cast<PlaneU8&>(img).mat(), rx, CV_16S, 1, 0, 3);
  cv::Sobel(const_cast<PlaneU8&>(img).mat(), ry, CV_16S, 0, 1, 3);
  std::vector<int> mags;
  std::vector<int> counts(ZRKSYMBOLVERIFY_SOBEL_BINS, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // OpenCV extrapolates past the image edge and can return non-zero gradients there, so its
      // border values are replaced by the 0 that the step must write.
      const bool inside = x > 0 && y > 0 && x + 1 < w && y + 1 < h;
      const int gx = inside ? rx.at<int16_t>(y, x) : 0, gy = inside ? ry.at<int16_t>(y, x) : 0;
      ASSERT_EQ(e.gx.at(x, y), gx) << what << " gx at " << x << "," << y;
      ASSERT_EQ(e.gy.at(x, y), gy) << what << " gy at " << x << "," << y;
      mags.push_back(abs(gx) + abs(gy));
      ++counts[abs(gx) + abs(gy)];
    }
  // Border pixels are counted as well, in bin 0, so the bins add up to w * h.
  for (int b = 0; b < ZRKSYMBOLVERIFY_SOBEL_BINS; ++b)
    ASSERT_EQ(e.hist.as<uint32_t>()[b], (uint32_t)counts[b]) << what << " bin " << b;
  const int f = floor_reference(mags, w, h);
  int kept = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // These gradients were matched with OpenCV in the first loop, so the reference can be built
      // from them.
      const int gx = e.gx.at(x, y), gy = e.gy.at(x, y), m = abs(gx) + abs(gy);
      // The comparison is strict: a magnitude equal to the floor is kept. The marker 129 is -127
      // as int8_t, outside the -90 .. 90 of real directions.
      if (m < f) {
        ASSERT_EQ(e.mag.at(x, y), 0) << what;
        ASSERT_EQ((uint8_t)e.dir.at(x, y), 129) << what;
        continue;
      }
      ++kept;
      // The angle is rounded on absolute values, 0 .. 90, and signed afterwards, so both signs
      // round alike. Opposite gradients share a direction: (3, -3) and (-3, 3) both give -45. With
      // gx = 0 the product is 0 and the result stays +90.
      int deg = (int)floor(atan2((double)abs(gy), (double)abs(gx)) * 180.0 / M_PI + 0.5);
      if (gx * gy < 0) deg = -deg;
      ASSERT_EQ(e.mag.at(x, y), m) << what;
      ASSERT_EQ(e.dir.at(x, y), deg) << what << " gx " << gx << " gy " << gy;
    }
  // Without this a plane cleared completely could pass. Tiny images are exempt because their floor
  // can be 2040, which clears everything.
  if (w > 8 && h > 8) {
    EXPECT_GT(kept, 0) << what;
  }
}

// Pitches wider than the image catch a mix-up of pitch and width; the sizes 3 x 3 and below in one
// dimension reach the N <= 0 floor.
TEST(SymverifySobel, MatchesReference) {
  const struct {
    int w, h, pitch;
    bool smooth;
  } cases[] = {{64, 48, 70, false}, {37, 53, 37, true},  {200, 120, 208, true},
               {3, 3, 5, false},    {1, 9, 4, false},    {9, 1, 9, false},
               {5, 2, 8, false},    {117, 91, 120, false}};
  for (const auto& c : cases) {
    PlaneU8 img(c.w, c.h, c.pitch);
    if (c.smooth) {
      // Gentle slopes and a few blobs: many small magnitudes and every angle.
      std::mt19937 rng((uint32_t)c.w);
      for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x) {
          // v stays within 48 .. 212, noise of 0 .. 4 included, so the clamp never flattens a
          // slope.
          const double v = 128 + 60 * sin(x * 0.21) * cos(y * 0.17) + 20 * sin((x + y) * 0.05);
          img.at(x, y) = (uint8_t)std::min(255.0, std::max(0.0, v + (double)(rng() % 5)));
        }
    } else {
      img.randomize((uint32_t)(c.w * 13 + c.h), 0, 255);
    }
    check_against_reference(img, "case");
    // A failed ASSERT leaves only the helper, so the loop has to stop here itself.
    if (HasFatalFailure()) return;
  }
}

TEST(SymverifySobel, UniformImage) {
  PlaneU8 img(20, 16);
  img.fill(93);
  Edges e(20, 16);
  e.run(img);
  // 20 * 16 = 320: all pixels, border included, have magnitude 0.
  EXPECT_EQ(e.hist.as<uint32_t>()[0], 320u);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 20; ++x) {
      ASSERT_EQ(e.mag.at(x, y), 0);
      ASSERT_EQ((uint8_t)e.dir.at(x, y), 129);
    }
}

TEST(SymverifySobel, VerticalStep) {
  PlaneU8 img(10, 6);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 10; ++x) img.at(x, y) = x < 5 ? 0 : 255;
  Edges e(10, 6);
  e.run(img);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 10; ++x) {
      // Columns 4 and 5 both straddle the step, giving (1 + 2 + 1) * 255 = 1020. N = 8 * 4 / 5 = 6
      // and eight pixels have that magnitude, so the floor is 1019 and they stay.
      const bool edge = (x == 4 || x == 5) && y > 0 && y < 5;
      ASSERT_EQ(e.gx.at(x, y), edge ? 1020 : 0) << x << "," << y;
      ASSERT_EQ(e.gy.at(x, y), 0);
      ASSERT_EQ(e.mag.at(x, y), edge ? 1020 : 0) << x << "," << y;
      ASSERT_EQ((uint8_t)e.dir.at(x, y), edge ? 0 : 129) << x << "," << y;
    }
}

TEST(SymverifySobel, SmallGradientFallsBelowFloor) {
  // The centre of the 3 x 3 patch has gx = 3, gy = -3 (magnitude 6, -45
  // degrees) and is cleared by the floor of 15.
  PlaneU8 img(9, 9);
  img.fill(0);
  img.at(4, 3) = 1;
  img.at(5, 3) = 1;
  img.at(5, 4) = 1;
  Edges e(9, 9);
  e.run(img);
  // Right column 1 + 2 * 1 + 0 = 3 against 0 on the left; bottom row 0 against 2 * 1 + 1 = 3 on
  // top.
  EXPECT_EQ(e.gx.at(4, 4), 3);
  EXPECT_EQ(e.gy.at(4, 4), -3);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 9; ++x) {
      ASSERT_EQ(e.mag.at(x, y), 0);
      ASSERT_EQ((uint8_t)e.dir.at(x, y), 129);
    }
  // Scaled up the same patch keeps its -45 degrees above the floor.
  img.at(4, 3) = 80;
  img.at(5, 3) = 80;
  img.at(5, 4) = 80;
  e.run(img);
  // Each gradient is now 3 * 80 = 240 in size, and the two add up to 480.
  EXPECT_EQ(e.mag.at(4, 4), 480);
  EXPECT_EQ(e.dir.at(4, 4), -45);
}

TEST(SymverifySobel, NoInteriorFloorIs2040) {
  // 3 x 3: N = 1 / 5 = 0, so the floor is 2040 and even a strong centre goes.
  PlaneU8 img(3, 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) img.at(x, y) = x == 2 ? 255 : 0;
  Edges e(3, 3);
  e.run(img);
  EXPECT_EQ(e.gx.at(1, 1), 1020);
  EXPECT_EQ(e.mag.at(1, 1), 0);
  EXPECT_EQ((uint8_t)e.dir.at(1, 1), 129);
  // None of these sizes has an interior pixel, so every gradient is 0 and bin 0 counts the whole
  // image.
  for (const ZRK_SIZE s : {ZRK_SIZE{2, 2}, ZRK_SIZE{1, 1}, ZRK_SIZE{1, 5}, ZRK_SIZE{6, 1}}) {
    PlaneU8 small(s.width, s.height);
    small.randomize(2, 0, 255);
    Edges es(s.width, s.height);
    es.run(small);
    for (int y = 0; y < s.height; ++y)
      for (int x = 0; x < s.width; ++x) {
        ASSERT_EQ(es.gx.at(x, y), 0);
        ASSERT_EQ(es.mag.at(x, y), 0);
        ASSERT_EQ((uint8_t)es.dir.at(x, y), 129);
      }
    EXPECT_EQ(es.hist.as<uint32_t>()[0], (uint32_t)(s.width * s.height));
  }
}

TEST(SymverifySobel, BadRequestsTouchNothing) {
  PlaneU8 img(8, 8);
  img.randomize(5, 0, 255);
  Edges e(8, 8);
  // A run writes either 0 or a magnitude of at least 15, so 7 cannot come from one. No later call
  // could restore it either, so one check at the end covers all six calls.
  e.mag.fill(7);
  const ZRKSYMBOLVERIFY_GRAD_PLANES g{e.gx.data(), e.gy.data()};
  const ZRKSYMBOLVERIFY_EDGE_PLANES o{e.mag.data(), e.dir.data()};
  uint32_t* hist = e.hist.as<uint32_t>();
  // Each call breaks a single argument and keeps the rest valid, so no other bad argument can hide
  // a missing check.
  symverify_sobel_edges(nullptr, 8, img.size(), g, o, hist);
  symverify_sobel_edges(img.data(), img.pitch(), ZRK_SIZE{0, 8}, g, o, hist);
  symverify_sobel_edges(img.data(), img.pitch(), ZRK_SIZE{8, -1}, g, o, hist);
  symverify_sobel_edges(img.data(), img.pitch(), img.size(), g, o, nullptr);
  symverify_sobel_edges(img.data(), img.pitch(), img.size(),
                        ZRKSYMBOLVERIFY_GRAD_PLANES{nullptr, e.gy.data()}, o, hist);
  symverify_sobel_edges(img.data(), img.pitch(), img.size(), g,
                        ZRKSYMBOLVERIFY_EDGE_PLANES{e.mag.data(), nullptr}, hist);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) ASSERT_EQ(e.mag.at(x, y), 7);
}

}  // namespace
