// Patch planning rules, the splits of tall and wide rotated crops, and the
// bounds of the patch list (entries and pixel buffer).
#include <gtest/gtest.h>

#include <vector>

#include "zrkcnn/flaw/regions/flaw_strip_ops.h"

namespace {

// A strip of 432 x 432 (border 32, cell 8) has a 50 x 50 coarse map.
struct Plan {
  // 50 map cells follow from (432 - 32) / 8, so changing W, E or B alone breaks the expected
  // numbers below.
  static constexpr int W = 432, H = 432, E = 32, B = 8, WC = 50, HC = 50;
  int planes;
  std::vector<uint8_t> strip, coarse, scratch;
  std::vector<ZRKCNN_FLAW_BOX> boxes;
  std::vector<int32_t> flags, widths, heights, angles;
  std::vector<ZRK_POINT> centres;
  std::vector<uint8_t> pixels;
  ZRKCNN_FLAW_PATCHES list{};
  ZRKCNN_FLAW_REGION_BUFS bufs{};

  // The per-patch arrays hold one entry more than the capacity given to the planner, and flags
  // starts at -7, so a write past the last permitted entry is visible.
  explicit Plan(int L = 1, int capacity = ZRKCNN_FLAW_MAX_PATCHES, size_t pixel_bytes = 0)
      : planes(L), strip(size_t(W) * H * L), coarse(WC * HC), scratch(W * H),
        flags(capacity + 1, -7), widths(capacity + 1), heights(capacity + 1),
        angles(capacity + 1), centres(capacity + 1) {
    for (size_t i = 0; i < strip.size(); ++i) strip[i] = uint8_t(i * 7 + i / W);
    for (size_t i = 0; i < coarse.size(); ++i) coarse[i] = uint8_t(i);
    if (pixel_bytes == 0) pixel_bytes = size_t(2) * 3 * W * H;
    // 64 guard bytes follow the size reported to the planner; run() checks them after each plan.
    pixels.assign(pixel_bytes + 64, 0xEE);
    // The list holds raw pointers into this object's vectors, so a copied Plan would still write
    // into the original. Mode and count start at -1 to show that the planner sets them.
    list = ZRKCNN_FLAW_PATCHES{-1, flags.data(), -1, widths.data(), heights.data(), angles.data(),
                               centres.data(), pixels.data(), 8, capacity, pixel_bytes};
  }
  // Corners are inclusive map cells, so 10 to 19 is 10 wide. The angle is only stored: the four
  // corners stay axis-aligned even for a rotated box. The centre rounds down, so 20 to 21 gives
  // 20.
  void add_box(int x_lo, int y_lo, int x_hi, int y_hi, int angle, int mean) {
    ZRKCNN_FLAW_BOX b{};
    b.width = x_hi - x_lo + 1, b.height = y_hi - y_lo + 1, b.angle = angle;
    b.x0 = x_lo, b.y0 = y_lo, b.x1 = x_hi, b.y1 = y_lo, b.x2 = x_hi, b.y2 = y_hi, b.x3 = x_lo,
    b.y3 = y_hi;
    b.cx = (x_lo + x_hi) >> 1, b.cy = (y_lo + y_hi) >> 1, b.mean_score = mean;
    boxes.push_back(b);
  }
  void run() {
    bufs.coarse_map = coarse.data();
    // The pointers are taken here and not in the constructor, because add_box can reallocate the
    // vector. Tests that adjust a box do so before this call.
    bufs.boxes = boxes.data();
    bufs.crop_scratch = scratch.data();
    bufs.crop_bytes = scratch.size();
    const ZRKCNN_FLAW_DIMS cd{WC, HC, WC, 1}, sd{W, H, W, planes};
    ASSERT_EQ(ZRKCNN_FLAW_PlanPatches(strip.data(), &cd, &sd, int32_t(boxes.size()), &bufs, B, E,
                                      &list), 0);
    // A failed assertion leaves only run(), not the calling test, so the checks after it still
    // execute.
    for (size_t i = list.pixel_bytes; i < pixels.size(); ++i) ASSERT_EQ(pixels[i], 0xEE);
  }
};

TEST(FlawPatchPlan, WholeMapAboveSeventyPercent) {
  {
    Plan p;
    p.add_box(0, 0, 49, 35, 0, 200);  // 50 x 36 = 72 %
    p.run();
    EXPECT_EQ(p.list.mode, 0);
    ASSERT_EQ(p.list.count, 1);
    EXPECT_EQ(p.flags[0], 0);
    EXPECT_EQ(p.widths[0], 50);
    EXPECT_EQ(p.heights[0], 50);
    // Centres are stored without half the border: 200 + 16 = 216 is the true middle of the strip.
    // Other tests add the same 16 back.
    EXPECT_EQ(p.centres[0].x, (432 - 32) >> 1);
    // The single patch is the coarse map itself, copied without change.
    EXPECT_TRUE(std::equal(p.coarse.begin(), p.coarse.end(), p.pixels.begin()));
  }
  {
    Plan p;
    p.add_box(0, 0, 49, 34, 0, 200);  // exactly 70 %
    p.run();
    // 50 x 35 of 2,500 cells is exactly 70 %, so the whole-map mode needs strictly more than that.
    EXPECT_EQ(p.list.mode, 1);
  }
}

TEST(FlawPatchPlan, SmallPlannedAreaDropsRotation) {
  for (bool second : {false, true}) {
    Plan p;
    // 144 x 144 = 20,736 pixels are about 11 % of the 186,624 in the strip.
    p.add_box(10, 10, 19, 19, 45, 250);
    // (64 + 8 * 10)^2 alone is below 17 % of the strip; a second box lifts the total.
    if (second) p.add_box(20, 20, 49, 49, 0, 100);
    p.run();
    ASSERT_GE(p.list.count, 1);
    EXPECT_EQ(p.flags[0], 1);
    EXPECT_EQ(p.angles[0], second ? 45 : 0);
    // The planner also writes the dropped angle back into the caller's box, so the box and the
    // patch list agree.
    EXPECT_EQ(p.boxes[0].angle, second ? 45 : 0);
  }
}

TEST(FlawPatchPlan, FineOrCoarseByScoreAndSize) {
  struct Case {
    int mean;
    int want_flag;
  };
  // 181 is the lowest mean score here that gets a fine crop from the strip; at 180 the same box
  // falls back to a window of the coarse map.
  for (const Case c : {Case{181, 1}, Case{180, 0}}) {
    Plan p;
    p.add_box(20, 20, 21, 21, 0, c.mean);
    p.run();
    ASSERT_EQ(p.list.count, 1);
    EXPECT_EQ(p.flags[0], c.want_flag);
    if (c.want_flag == 1) {
      // Axis-aligned crop of (2 * 8 + 64) pixels around the box, copied from the strip.
      EXPECT_EQ(p.widths[0], 80);
      EXPECT_EQ(p.heights[0], 80);
      // Adding 16 turns the stored centre into strip coordinates, and 40 is half of the 80-pixel
      // crop.
      const int left = p.centres[0].x + 16 - 40, top = p.centres[0].y + 16 - 40;
      for (int r = 0; r < 80; ++r)
        for (int x = 0; x < 80; ++x)
          ASSERT_EQ(p.pixels[r * 80 + x], p.strip[size_t(top + r) * 432 + left + x]);
    } else {
      EXPECT_EQ(p.widths[0], 6);  // 32 / 8 + 1 + 1
      EXPECT_EQ(p.heights[0], 6);
      for (int r = 0; r < 6; ++r)
        for (int x = 0; x < 6; ++x) ASSERT_EQ(p.pixels[r * 6 + x], p.coarse[(17 + r) * 50 + 17 + x]);
    }
  }
}

TEST(FlawPatchPlan, CoarseWindowClampMovesCentre) {
  {
    Plan p;
    p.add_box(0, 0, 1, 1, 0, 150);  // window 6 x 6 starting at (-3, -3)... centre (0, 0)
    // With the centre at cell 1 the window starts at 1 - 3 = -2. It is moved in by 2 cells, so the
    // centre shifts from 8 to 8 + 2 * 8 = 24.
    p.boxes[0].cx = 1, p.boxes[0].cy = 1;
    p.run();
    ASSERT_EQ(p.list.count, 1);
    EXPECT_EQ(p.flags[0], 0);
    EXPECT_EQ(p.centres[0].x, 8 + 16);
    EXPECT_EQ(p.centres[0].y, 8 + 16);
  }
  {
    Plan p;
    p.add_box(10, 48, 11, 49, 0, 150);
    // Centre row 49 gives a window over rows 46 to 51, two past the map. The height drops from 6
    // to 4, and the centre moves up by one cell, 8 pixels.
    p.boxes[0].cy = 49;
    p.run();
    ASSERT_EQ(p.list.count, 1);
    EXPECT_EQ(p.centres[0].y, 8 * 49 - 8);
    EXPECT_EQ(p.heights[0], 4);
  }
}

TEST(FlawPatchPlan, AreaCapStopsBeforeTheCrossingBox) {
  Plan p;
  for (int i = 0; i < 6; ++i) p.add_box(0, 0, 24, 24, 0, 100);  // 280 x 280 each: coarse windows
  p.run();
  // The boxes are identical, so only the running total can stop the plan: the fifth would cross
  // the cap and is left out whole, not shrunk.
  EXPECT_EQ(p.list.count, 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(p.flags[i], 0);
}

TEST(FlawPatchPlan, EntryAndPixelCapacity) {
  {
    Plan p(1, 5);
    for (int i = 0; i < 20; ++i) p.add_box(2 * i, 2, 2 * i + 1, 3, 0, 100);
    p.run();
    EXPECT_EQ(p.list.count, 5);
    // Entry 5 exists in the vector but lies beyond the capacity of 5, so it must keep its marker.
    EXPECT_EQ(p.flags[5], -7);
  }
  {
    // One window takes 36 of the 40 bytes; a second would need 72, so the plan has to end after
    // the first.
    Plan p(1, ZRKCNN_FLAW_MAX_PATCHES, 40);  // room for one 6 x 6 window only
    for (int i = 0; i < 3; ++i) p.add_box(10 * i + 5, 5, 10 * i + 6, 6, 0, 100);
    p.run();
    EXPECT_EQ(p.list.count, 1);
  }
  {
    // More boxes than entries: the list never grows past its 1,024 entries.
    Plan p;
    // The boxes cover one cell each and wrap around the map, so those past the map's width reuse
    // columns on the next row.
    for (int i = 0; i < 1100; ++i) p.add_box(i % 50, (i / 50) % 50, i % 50, (i / 50) % 50, 0, 10);
    p.run();
    EXPECT_LE(p.list.count, ZRKCNN_FLAW_MAX_PATCHES);
    EXPECT_EQ(p.flags[ZRKCNN_FLAW_MAX_PATCHES], -7);
  }
}

TEST(FlawPatchPlan, RotatedCropThreePlanes) {
  Plan p(3);
  p.add_box(15, 15, 24, 24, 30, 250);
  p.add_box(30, 30, 45, 45, 0, 100);  // keeps the planned total above 17 %
  p.run();
  ASSERT_EQ(p.list.count, 2);
  ASSERT_EQ(p.flags[0], 1);
  EXPECT_EQ(p.flags[1], 0);
  EXPECT_EQ(p.angles[0], 30);
  const int w = p.widths[0], h = p.heights[0];
  // The box is 10 cells wide, but its rotated crop is sized for 12, plus 64 pixels of margin.
  EXPECT_EQ(w, 12 * 8 + 64);
  for (int k = 0; k < 3; ++k) {
    std::vector<uint8_t> want(size_t(w) * h);
    // The crop takes the opposite sign of the planned angle, and its centre is in strip
    // coordinates, hence the 16. Planes follow one another in both the strip and the patch pixels.
    const ZRKCNN_FLAW_CROP req{-30, p.centres[0].x + 16, p.centres[0].y + 16};
    ZRKCNN_FLAW_CropRotated(p.strip.data() + size_t(k) * 432 * 432, 432, ZRK_SIZE{432, 432}, &req,
                            want.data(), ZRK_SIZE{w >> 1, h >> 1}, ZRK_SIZE{w, h});
    EXPECT_TRUE(std::equal(want.begin(), want.end(), p.pixels.begin() + size_t(k) * w * h)) << k;
  }
}

struct Split {
  std::vector<uint8_t> crop;
  // Room for 8 pieces. Entry 0 is filled in by the test with the centre and angle of the uncut
  // crop, from which the pieces are placed.
  std::vector<ZRK_POINT> centres = std::vector<ZRK_POINT>(8);
  std::vector<int32_t> angles = std::vector<int32_t>(8), heights = std::vector<int32_t>(8),
                       widths = std::vector<int32_t>(8);
  std::vector<uint8_t> pixels;
  // Counts the pieces beyond the first, so three pieces give 2, and -1 means that nothing was cut.
  // The start value of -9 can't be mistaken for a result.
  int32_t extra = -9;
};

TEST(FlawPatchPlan, SplitTallPieces) {
  struct Case {
    int h;
    std::vector<int> starts;
    int last_height;
  };
  // The strip is 400 high, so pieces are at most 400 rows and advance by 400 - 100 = 300. A crop
  // of 1,000 ends exactly at 600 + 400. One of 1,100 needs a fourth piece from 900, only 200 rows
  // high.
  const Case cases[] = {{1000, {0, 300, 600}, 400}, {1100, {0, 300, 600, 900}, 200}};
  for (const Case& c : cases) {
    Split s;
    const int w = 10, L = 1;
    s.crop.resize(size_t(w) * c.h);
    // Each row holds its own number modulo 251, so the first and last row of a piece show where it
    // was cut.
    for (int r = 0; r < c.h; ++r)
      for (int x = 0; x < w; ++x) s.crop[size_t(r) * w + x] = uint8_t(r % 251);
    s.pixels.assign(size_t(w) * 400 * 4 + 32, 0xEE);
    s.angles[0] = 30;
    s.centres[0] = ZRK_POINT{250, 200};
    // The cursor marks the next free pixel byte and is advanced by the split. The end passed with
    // it leaves out the last 32 bytes.
    uint8_t* cursor = s.pixels.data();
    const ZRKCNN_FLAW_DIMS strip{500, 400, 500, L};
    EXPECT_EQ(ZRKCNN_FLAW_SplitTallPatch(s.crop.data(), ZRK_SIZE{w, c.h}, &strip, s.centres.data(),
                                         &cursor, s.pixels.data() + s.pixels.size() - 32,
                                         &s.extra, s.angles.data(), s.heights.data(),
                                         s.widths.data(), 100, 8), 0);
    ASSERT_EQ(s.extra + 1, int(c.starts.size()));
    size_t at = 0;
    for (size_t i = 0; i < c.starts.size(); ++i) {
      const int ph = i + 1 == c.starts.size() ? c.last_height : 400;
      EXPECT_EQ(s.heights[i], ph);
      EXPECT_EQ(s.widths[i], w);
      // Only entry 0 was given an angle, so the split has to pass it on to the later pieces.
      EXPECT_EQ(s.angles[i], 30);
      EXPECT_EQ(s.pixels[at], uint8_t(c.starts[i] % 251));
      EXPECT_EQ(s.pixels[at + size_t(ph - 1) * w], uint8_t((c.starts[i] + ph - 1) % 251));
      at += size_t(ph) * w;
      // Pieces are spread along the crop's axis: their centres follow the angle.
      const int g = (c.h >> 1) - (ph >> 1) - c.starts[i];
      // With h = 1,000 the first piece has g = 500 - 200 - 0 = 300, scaled by 56756 / 65536 to
      // 259, so 200 - 259 is clamped to 0. The middle piece has g = 0 and stays at 200; the last
      // reaches 460 and is clamped to 400. The factor belongs to the angle of 30 set above, so the
      // two must change together.
      EXPECT_EQ(s.centres[i].y, std::max(0, std::min(200 - ((g * 56756) >> 16), 400)));
    }
    EXPECT_EQ(cursor, s.pixels.data() + at);
  }
}

TEST(FlawPatchPlan, SplitWideAndBounds) {
  Split s;
  const int w = 700, h = 12;
  s.crop.resize(size_t(w) * h);
  for (int r = 0; r < h; ++r)
    for (int x = 0; x < w; ++x) s.crop[size_t(r) * w + x] = uint8_t(x % 253);
  // Overlapping pieces take more room than the crop: (300 + 300 + 200) * 12 = 9,600 bytes against
  // 8,400.
  s.pixels.assign(size_t(w) * h * 2, 0xEE);
  s.angles[0] = 20;
  s.centres[0] = ZRK_POINT{150, 60};
  const ZRKCNN_FLAW_DIMS strip{300, 120, 300, 1};
  uint8_t* cursor = s.pixels.data();
  // Pieces of 300 columns, advancing by 300 - 50: starts 0, 250, 500 (200 wide).
  EXPECT_EQ(ZRKCNN_FLAW_SplitWidePatch(s.crop.data(), ZRK_SIZE{w, h}, &strip, s.centres.data(),
                                       &cursor, s.pixels.data() + s.pixels.size(), &s.extra,
                                       s.angles.data(), s.heights.data(), s.widths.data(), 50, 8),
            0);
  ASSERT_EQ(s.extra, 2);
  EXPECT_EQ(s.widths[2], 200);
  // The second piece follows the 300 x 12 bytes of the first and begins with source column 250,
  // which shows the overlap of 50.
  EXPECT_EQ(s.pixels[size_t(300) * h], uint8_t(250 % 253));
  EXPECT_EQ(s.pixels[size_t(300) * h + 1], uint8_t(251 % 253));
  // Two entries only: the split stops and says so.
  Split t = s;
  // The copy owns its own pixels, so the cursor has to be moved to them before the next call.
  cursor = t.pixels.data();
  EXPECT_EQ(ZRKCNN_FLAW_SplitWidePatch(s.crop.data(), ZRK_SIZE{w, h}, &strip, t.centres.data(),
                                       &cursor, t.pixels.data() + t.pixels.size(), &t.extra,
                                       t.angles.data(), t.heights.data(), t.widths.data(), 50, 2),
            1);
  EXPECT_EQ(t.extra, 1);
  // A margin as large as the strip makes no progress: nothing is cut.
  cursor = t.pixels.data();
  EXPECT_EQ(ZRKCNN_FLAW_SplitWidePatch(s.crop.data(), ZRK_SIZE{w, h}, &strip, t.centres.data(),
                                       &cursor, t.pixels.data() + t.pixels.size(), &t.extra,
                                       t.angles.data(), t.heights.data(), t.widths.data(), 300, 8),
            0);
  // The step would be 300 - 300 = 0. The call reports success, yet leaves no pieces and an unmoved
  // cursor, so a caller must look at the count as well as the return value.
  EXPECT_EQ(t.extra, -1);
  EXPECT_EQ(cursor, t.pixels.data());
}

}  // namespace
