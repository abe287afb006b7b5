// Region preparation: halving, mirroring, the upright rotation and its inverse,
// the corner mapping and the discrete-module decisions.
#include <gtest/gtest.h>

#include <math.h>
#include <stdlib.h>

#include <vector>

#include "codereader/qr/qr_prepare.h"
#include "codereader/qr/qr_prepare_detect.h"
#include "codereader/qr/qr_rotate.h"

namespace {

// Runs the region preparation functions on small synthetic images whose right answer is computed
// by a plain loop, written out as a table, or known from how the image was drawn. The helpers
// supply the input: seeded noise with row padding, grids of round dots, and ready-made variant
// outcomes. The rotation tests chain several calls, since the sine and cosine give the frame, the
// frame sizes the output buffer, and the record of the forward turn feeds the turn back. Tests
// share no state, so they can run in any order.
std::vector<uint8_t> random_image(int h, int stride, uint32_t seed) {
  std::vector<uint8_t> img((size_t)stride * h);
  uint32_t s = seed;
  // The loop also fills the padding between the image width and the stride, so a function that
  // walks rows by width instead of stride reads different noise and fails.
  for (auto& p : img) {
    s = s * 1664525u + 1013904223u;
    // The top byte is taken because the low bits of a generator modulo 2^32 repeat after very
    // short periods.
    p = (uint8_t)(s >> 24);
  }
  return img;
}

TEST(QrPrepareTest, HalfSizeAveragesPairsOfEverySecondRow) {
  // Both sizes are odd on purpose: 11 x 7 halves to 5 x 3, so column 10 and row 6 have no partner
  // and are dropped.
  const int w = 11, h = 7, stride = 16;
  const auto img = random_image(h, stride, 3);
  // The prefill makes a pixel that was never written stand out against the expected average.
  std::vector<uint8_t> out(5 * 3, 0xEE);
  qr_half_size(img.data(), stride, Code2dSize{w, h}, out.data(), 5);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x)
      EXPECT_EQ(out[y * 5 + x], (img[2 * y * stride + 2 * x] + img[2 * y * stride + 2 * x + 1]) >> 1);
}

TEST(QrPrepareTest, MirrorReversesEveryRow) {
  const int w = 9, h = 4, stride = 12;
  const auto img = random_image(h, stride, 5);
  std::vector<uint8_t> out(w * h);
  // Source and destination strides differ, 12 against a packed 9, so mixing them up shifts the
  // rows after the first.
  qr_mirror_image(img.data(), stride, out.data(), Code2dSize{w, h}, w);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) EXPECT_EQ(out[y * w + x], img[y * stride + w - 1 - x]);
}

TEST(QrPrepareTest, SinCosAndRotatedFrame) {
  int32_t s, c;
  // 4096 * sin 45 is 2896.3, kept as 2896 in 12-bit fixed point. A 706-pixel square then spans 2 *
  // 706 * 2896 / 4096 = 998.3, so 998, and 708 gives 1001.2, so 1001.
  qr_sin_cos_4096(45.0f, &s, &c);
  EXPECT_EQ(s, 2896);
  EXPECT_EQ(c, 2896);
  EXPECT_EQ(qr_rotated_frame(Code2dSize{706, 706}, s, c).width, 998);
  EXPECT_EQ(qr_rotated_frame(Code2dSize{708, 708}, s, c).height, 1001);
  qr_sin_cos_4096(90.0f, &s, &c);
  EXPECT_EQ(s, 4096);
  EXPECT_EQ(c, 0);
  // A quarter turn must swap the sides exactly, which needs the cosine to be exactly 0 and not a
  // small float remainder.
  const Code2dSize f = qr_rotated_frame(Code2dSize{300, 100}, s, c);
  EXPECT_EQ(f.width, 100);
  EXPECT_EQ(f.height, 300);
}

TEST(QrRotateTest, ZeroAngleWholeFrameIsTheRegionRaisedByOne) {
  const int w = 40, h = 30, stride = 48;
  auto img = random_image(h, stride, 7);
  // The values 255 and 254 sit on either side of the clamp: both must come out as 255, the first
  // without wrapping to 0.
  img[0] = 255;
  img[5 * stride + 6] = 254;
  std::vector<uint8_t> out(w * h, 0);
  // The box names its last column and row, yet the output is x1 - x0 wide, so a box over all 40 x
  // 30 pixels yields 39 x 29.
  const QrBox box{0, 0, w - 1, h - 1};
  Code2dSize os{};
  Code2dPoint op{};
  qr_rotate_image(img.data(), stride, Code2dSize{w, h}, Code2dPoint{w / 2, h / 2}, 0, out.data(),
                  &os, &op, &box);
  ASSERT_EQ(os.width, w - 1);
  ASSERT_EQ(os.height, h - 1);
  for (int y = 0; y < h - 1; ++y)
    for (int x = 0; x < w - 1; ++x) {
      // Raising by one keeps image pixels away from 0, the value that the border fill treats as
      // empty.
      const int v = img[y * stride + x];
      ASSERT_EQ(out[y * (w - 1) + x], v < 255 ? v + 1 : 255) << x << "," << y;
    }
}

// A dark square placed at a corner of the candidate must be found at the
// corner's turned position in the upright image, and turning the corners back
// must land within a pixel of where they started.
TEST(QrRotateTest, UprightImageAndCornersAgreeAndTurnBack) {
  const int w = 200, h = 160;
  for (int angle : {0, 17, 45, 90, 123, 180, -30}) {
    SCOPED_TRACE(angle);
    std::vector<uint8_t> img((size_t)w * h, 200);
    // Corners run top left, top right, bottom left, bottom right. Each gets a 7 x 7 dark square,
    // wide enough that rounding the turned corner by a pixel still lands on ink.
    const Code2dPoint pts[4] = {{60, 50}, {140, 55}, {62, 110}, {135, 115}};
    for (const auto& p : pts)
      for (int dy = -3; dy <= 3; ++dy)
        for (int dx = -3; dx <= 3; ++dx) img[(p.y + dy) * w + p.x + dx] = 20;
    int32_t s, c;
    qr_sin_cos_4096((float)angle, &s, &c);
    // At 123 degrees the cosine is negative and at -30 the sine is, yet the frame serves as an
    // allocation size below, so it must be built from magnitudes.
    const Code2dSize frame = qr_rotated_frame(Code2dSize{w, h}, s, c);
    const Code2dImage region{img.data(), w, w, h};
    QrCandidateRecord cand{};
    // Candidate corners, box and centre are in the coordinates of the whole image, while the
    // region holds just the box's pixels. The offset (10, 20) differs per axis, so forgetting it
    // or swapping it shows up.
    for (int k = 0; k < 4; ++k) cand.corner[k] = Code2dPoint{pts[k].x + 10, pts[k].y + 20};
    cand.box = QrBox{10, 20, 10 + w - 1, 20 + h - 1};
    cand.centre = Code2dPoint{10 + 100, 20 + 80};
    for (int enlarged : {0, 1}) {
      cand.enlarged = enlarged;
      // The buffer has room for the whole frame in both settings, although the image returned may
      // be a smaller cut-out.
      std::vector<uint8_t> out((size_t)frame.width * frame.height, 0);
      Code2dImage rot{};
      QrRotationRecord rec{};
      qr_upright_region(&region, angle, &cand, frame, out.data(), &rot, &rec, nullptr);
      ASSERT_EQ(rot.stride, rot.width);
      ASSERT_EQ(rot.width, rec.box.x1 - rec.box.x0);
      EXPECT_EQ(rec.enlarged, enlarged);
      for (int k = 0; k < 4; ++k) {
        // Recorded corners are in frame coordinates; subtracting the box origin gives positions
        // inside the cut-out.
        const int x = rec.corner[k].x - rec.box.x0, y = rec.corner[k].y - rec.box.y0;
        ASSERT_TRUE(x >= 0 && y >= 0 && x < rot.width && y < rot.height);
        // Ink is 20 and ground 200, so the limit of 60 leaves room for the raise by one and slight
        // blending but not for a miss.
        EXPECT_LT(rot.pixels[y * rot.stride + x], 60) << "corner " << k;
      }
      // Rearranged, the tight box must start at least 35 pixels to the left of corner 0.
      EXPECT_GE(rec.corner[0].x - 36, rec.tight.x0 - 1);
      Code2dPoint back[4];
      for (int k = 0; k < 4; ++k)
        back[k] = Code2dPoint{rec.corner[k].x - rec.box.x0, rec.corner[k].y - rec.box.y0};
      // The corners go in relative to the cut-out, with its origin passed separately, and are
      // overwritten in place with region coordinates.
      qr_rotate_corners_back(angle, frame, Code2dSize{w, h}, Code2dPoint{rec.box.x0, rec.box.y0},
                             back, -1);
      for (int k = 0; k < 4; ++k) {
        // Corners are integers, rounded on the way out and again on the way back, hence the
        // tolerance of 2.
        EXPECT_NEAR(back[k].x, pts[k].x, 2);
        EXPECT_NEAR(back[k].y, pts[k].y, 2);
      }
      // The candidate centre is the region centre here; over the whole frame
      // both land at its middle.
      if (enlarged == 1) {
        EXPECT_NEAR(rec.centre.x, rec.region_centre.x, 1);
        EXPECT_NEAR(rec.centre.y, rec.region_centre.y, 1);
      }
    }
  }
}

TEST(QrRotateTest, BorderFillReplacesOnlyTheOuterZeros) {
  const int w = 8, h = 4;
  uint8_t img[h][w] = {{0, 0, 5, 6, 7, 8, 0, 0},
                       {0, 3, 0, 6, 7, 0, 9, 0},
                       {0, 0, 0, 6, 7, 0, 0, 0},
                       {0, 0, 2, 6, 7, 4, 0, 0}};
  qr_fill_rotation_border(&img[0][0], w, Code2dSize{w, h});
  // The outer zeros of a quadrant share one value, taken from the end of the first or last row: 5
  // and 8 above, 2 and 4 below. Row 1 therefore gets 5 and 8 at its ends, not its own 3 and 9, and
  // its zeros between non-zero pixels stay.
  const uint8_t want[h][w] = {{5, 5, 5, 6, 7, 8, 8, 8},
                              {5, 3, 0, 6, 7, 0, 9, 8},
                              {2, 2, 2, 6, 7, 4, 4, 4},
                              {2, 2, 2, 6, 7, 4, 4, 4}};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) EXPECT_EQ(img[y][x], want[y][x]) << x << "," << y;
}

TEST(QrPrepareTest, MapCornersBack) {
  const Code2dPoint in[4] = {{0, 0}, {10, 3}, {2, 20}, {99, 99}};
  struct Case {
    int mirror, f1, f2;
    Code2dPoint a, b;
    // The mirror case maps x to 99 - x. The third case subtracts b - a = (15, 5) and stops at 0,
    // so (2, 20) becomes (0, 15). The fourth adds a - b = (10, 30) with no upper limit, so (99,
    // 99) becomes (109, 129), outside the 100 x 100 size. With all switches off, the two points
    // have no effect.
    Code2dPoint want[4];
  } cases[] = {
      {0, 0, 0, {5, 5}, {20, 20}, {{0, 0}, {10, 3}, {2, 20}, {99, 99}}},
      {1, 0, 0, {0, 0}, {0, 0}, {{99, 0}, {89, 3}, {97, 20}, {0, 99}}},
      {0, 1, 0, {5, 5}, {20, 10}, {{0, 0}, {0, 0}, {0, 15}, {84, 94}}},
      {0, 0, 1, {30, 40}, {20, 10}, {{10, 30}, {20, 33}, {12, 50}, {109, 129}}},
  };
  for (const auto& t : cases) {
    Code2dPoint out[4];
    qr_map_corners_back(in, out, t.mirror, t.f1, t.f2, t.a, t.b, Code2dSize{100, 100});
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(out[k].x, t.want[k].x);
      EXPECT_EQ(out[k].y, t.want[k].y);
    }
  }
}

TEST(QrPrepareTest, RotatePointsTurnsAndClamps) {
  const Code2dPoint in[3] = {{60, 50}, {50, 40}, {90, 50}};
  Code2dPoint out[3];
  qr_rotate_points(in, 3, 90.0f, Code2dPoint{50, 50}, out, Code2dSize{100, 70});
  EXPECT_EQ(out[0].x, 50);  // (10, 0) -> (0, -10)
  EXPECT_EQ(out[0].y, 40);
  EXPECT_EQ(out[1].x, 40);  // (0, -10) -> (-10, 0)
  EXPECT_EQ(out[1].y, 50);
  EXPECT_EQ(out[2].y, 10);
  // The offset (10, -15) turns to (15, 10), which puts y at 75, beyond the last row of a 70-row
  // image.
  qr_rotate_points(in, 1, -90.0f, Code2dPoint{50, 65}, out, Code2dSize{100, 70});
  EXPECT_EQ(out[0].y, 69);  // clamped to the last row
}

TEST(QrPrepareTest, LabelComponentsIsEightConnected) {
  const int w = 6, h = 4;
  const uint8_t bin[h * w] = {1, 0, 0, 0, 1, 1,
                              0, 1, 0, 0, 0, 0,
                              0, 0, 0, 1, 0, 1,
                              1, 1, 0, 0, 0, 1};
  std::vector<int32_t> stack(w * h), labels(w * h), sums(w * h);
  const int32_t n = qr_label_components(bin, Code2dSize{w, h}, w, stack.data(), labels.data(),
                                        sums.data(), (int32_t)sums.size());
  // Counting only side neighbours would split the diagonal pair at the top left and give 6.
  ASSERT_EQ(n, 5);
  EXPECT_EQ(sums[1], 2);  // the diagonal pair
  EXPECT_EQ(labels[0], labels[w + 1]);
  // A label is an index into sums, which holds the component's pixel count.
  EXPECT_EQ(sums[labels[4]], 2);
  EXPECT_EQ(labels[2 * w + 5], labels[3 * w + 5]);
}

std::vector<uint8_t> dots_image(int w, int h, int pitch, int radius, uint8_t ink) {
  std::vector<uint8_t> img((size_t)w * h, 220);
  for (int cy = pitch / 2; cy < h; cy += pitch)
    for (int cx = pitch / 2; cx < w; cx += pitch)
      for (int y = cy - radius; y <= cy + radius; ++y)
        for (int x = cx - radius; x <= cx + radius; ++x)
          if (x >= 0 && y >= 0 && x < w && y < h &&
              (x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius)
            img[y * w + x] = ink;
  return img;
}

TEST(QrPrepareTest, DecideDiscreteFromBlobSizes) {
  // The work buffer is sized by the query for this region size and reused by the next calls
  // without being cleared.
  std::vector<uint8_t> work(qr_decide_discrete_work_bytes(Code2dSize{200, 200}));
  int32_t mode = -1;
  // Dot-peened modules: many small blobs.
  auto dots = dots_image(200, 200, 8, 2, 30);
  qr_decide_discrete(dots.data(), 200, Code2dSize{200, 200}, Code2dPoint{100, 100}, &mode,
                     work.data(), nullptr);
  EXPECT_EQ(mode, 1);
  // Two large printed areas (under 2500 pixels each) and scattered specks.
  std::vector<uint8_t> solid((size_t)200 * 200, 220);
  // Each area is 40 x 55 = 2200 pixels, and ten blank rows keep the two from joining into one blob
  // above the limit.
  for (int y = 60; y < 100; ++y)
    for (int x = 55; x < 110; ++x) solid[y * 200 + x] = 30;
  for (int y = 110; y < 150; ++y)
    for (int x = 90; x < 145; ++x) solid[y * 200 + x] = 30;
  for (int k = 0; k < 12; ++k) solid[(60 + 7 * k) * 200 + 140 + (k % 3) * 4] = 30;
  qr_decide_discrete(solid.data(), 200, Code2dSize{200, 200}, Code2dPoint{100, 100}, &mode,
                     work.data(), nullptr);
  EXPECT_EQ(mode, 0);
  // One blob of 2500 pixels or more anywhere in the window.
  auto big = dots;
  // This square has 60 x 60 = 3600 pixels; the dots outside it remain, so the size of one blob
  // overrides their number.
  for (int y = 60; y < 120; ++y)
    for (int x = 60; x < 120; ++x) big[y * 200 + x] = 30;
  qr_decide_discrete(big.data(), 200, Code2dSize{200, 200}, Code2dPoint{100, 100}, &mode,
                     work.data(), nullptr);
  EXPECT_EQ(mode, 0);
  // A region 10 pixels wide gives a window narrower than 10.
  std::vector<uint8_t> narrow_work(qr_decide_discrete_work_bytes(Code2dSize{10, 200}));
  // The reset shows that the narrow case writes 0 itself. The dots are the same ones that gave 1
  // at full width, and the stride stays 200.
  mode = -1;
  qr_decide_discrete(dots.data(), 200, Code2dSize{10, 200}, Code2dPoint{5, 100}, &mode,
                     narrow_work.data(), nullptr);
  EXPECT_EQ(mode, 0);
}

// The strong sum and count are zero here, and strong() leaves the total at zero, so a table row
// shows which of the two measures decided.
QrVariantOutcome found(int total) { return QrVariantOutcome{1, total, {0, 1, 2}, 0, 0}; }
QrVariantOutcome strong(int sum, int count) { return QrVariantOutcome{0, 0, {-1, -1, -1}, sum, count}; }

TEST(QrPrepareTest, DiscreteRuleTable) {
  struct Case {
    QrVariantOutcome p, f;
    // The second outcome wins from one and a half times the first: 150 against 100 gives 1, 149
    // gives 0. If only one is found, that one wins. If neither is, the strong sums follow the same
    // ratio, or a higher count is enough: 120 with 3 beats 100 with 2, but 120 with 2 does not.
    // Two empty outcomes give 1.
    int want;
  } cases[] = {
      {found(100), found(150), 1},  {found(100), found(149), 0}, {strong(0, 0), found(10), 1},
      {found(10), strong(500, 5), 0}, {strong(100, 2), strong(150, 1), 1},
      {strong(100, 2), strong(120, 3), 1}, {strong(100, 2), strong(120, 2), 0},
      {strong(0, 0), strong(0, 0), 1},   {strong(10, 1), strong(0, 0), 0},
  };
  for (const auto& t : cases) EXPECT_EQ(qr_discrete_rule(t.p, t.f), t.want);
}

TEST(QrPrepareTest, PolarityDiscreteRuleTable) {
  struct Case {
    // Order matters: grey, inverted, eroded, eroded inverted. Entries 0 and 2 form one polarity's
    // pair, 1 and 3 the other's.
    QrVariantOutcome v[4];
    // In the first row 120 beats 100, so the inverted pair is compared, and 200 reaches 1.5 * 120
    // = 180, which gives mode 1. When only eroded variants are found, the plain polarity comes
    // first, even with 40 against 90.
    int mode, variant;
  } cases[] = {
      // Both plain variants found: the stronger polarity's pair.
      {{found(100), found(120), found(100), found(200)}, 1, kQrVariantErodedInverted},
      {{found(130), found(120), found(100), strong(0, 0)}, 0, kQrVariantGrey},
      // Only the inverted plain variant found.
      {{strong(0, 0), found(50), strong(0, 0), strong(0, 0)}, 0, kQrVariantInverted},
      // No plain variant: an eroded one decides at once.
      {{strong(0, 0), strong(0, 0), strong(0, 0), found(40)}, 1, kQrVariantErodedInverted},
      {{strong(0, 0), strong(0, 0), found(40), found(90)}, 1, kQrVariantEroded},
      // Nothing found: strong sums pick the pair, nothing is reported.
      {{strong(5, 1), strong(3, 1), strong(10, 1), strong(4, 1)}, 1, kQrVariantNone},
      {{strong(10, 1), strong(3, 1), strong(4, 1), strong(2, 1)}, 0, kQrVariantNone},
  };
  for (const auto& t : cases) {
    int32_t mode = -1;
    QrDiscreteDecision d{};
    qr_polarity_discrete_rule(t.v, &mode, &d);
    EXPECT_EQ(mode, t.mode);
    EXPECT_EQ(d.variant, t.variant);
    // The mode is still set when no variant is found, so callers must look at found before using
    // the variant.
    EXPECT_EQ(d.found, t.variant == kQrVariantNone ? 0 : 1);
  }
}

}  // namespace
