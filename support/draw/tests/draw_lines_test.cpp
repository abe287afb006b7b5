/*
 * Checks the line, polyline and polygon routines against hand-written pixel sets, two slow
 * reference rasterisers and OpenCV. The references apply one stepping rule per pixel and treat
 * outside pixels by skipping or clamping, which gives an independent answer for random segments
 * that start far outside the plane. Two rasterisers are involved and differ in how they round: the
 * plain, checked and clipped lines follow one, the clamped line and the outer parts of the
 * three-part polyline the other. Random generators have fixed seeds, so a failing iteration can be
 * repeated.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

#include "support/draw/tests/draw_test_util.h"
#include "support/draw/zrk_draw.h"

using draw_test::Pixels;
using draw_test::Window;

namespace {

// Straight from the rasteriser rules, one step at a time, pixels outside
// skipped: the reference for the checked line's skipping ahead. With
// step_on_tie false the minor coordinate stays put when the error ties exactly.
Pixels reference_checked(ZRK_POINT p0, ZRK_POINT p1, int w, int h, bool step_on_tie = true) {
  Pixels out;
  // Coordinates are widened before the subtraction so that the difference is formed in long.
  const long dx = std::labs((long)p1.x - p0.x), dy = std::labs((long)p1.y - p0.y);
  const long sx = p1.x > p0.x ? 1 : -1, sy = p1.y > p0.y ? 1 : -1;
  long x = p0.x, y = p0.y, e = 0;
  auto plot = [&] {
    if (x >= 0 && x < w && y >= 0 && y < h) out.insert({(int)x, (int)y});
  };
  // Equal deltas go to the y-major branch, including the single point where both are zero.
  if (dy < dx) {
    for (long i = 0; i <= dx; ++i, x += sx) {
      plot();
      // e is the accumulated minor error, and the minor coordinate stays while twice the next
      // error is below the major delta. For (0, 0)-(2, 1) the first test is 2 * 1 against 2, a
      // tie: stepping gives (1, 1), staying gives (1, 0).
      if (2 * (e + dy) < dx || (!step_on_tie && 2 * (e + dy) == dx)) {
        e += dy;
      } else {
        y += sy;
        e += dy - dx;
      }
    }
  } else {
    for (;;) {
      plot();
      // The test sits between plotting and stepping so that the end pixel is drawn and a single
      // point ends after one plot.
      if (y == p1.y) break;
      if (2 * (e + dx) < dy || (!step_on_tie && 2 * (e + dx) == dy)) {
        e += dx;
      } else {
        x += sx;
        e += dx - dy;
      }
      y += sy;
    }
  }
  return out;
}

// The half-delta rasteriser with every pixel clamped; steps from `first` to
// `last` (-1 and d + 1 reach one pixel before the start / past the end).
Pixels reference_clamped(ZRK_POINT p0, ZRK_POINT p1, int w, int h, int first_extra = 0,
                         int last_extra = 0) {
  Pixels out;
  const long dx = std::labs((long)p1.x - p0.x), dy = std::labs((long)p1.y - p0.y);
  const long sx = p1.x > p0.x ? 1 : -1, sy = p1.y > p0.y ? 1 : -1;
  const bool xmajor = dy < dx;
  const long d = xmajor ? dx : dy, dm = xmajor ? dy : dx;
  const long sa = xmajor ? sx : sy, sb = xmajor ? sy : sx;
  // The half is rounded down, which is what separates this rule from the other one for odd
  // lengths. With d = 5 the threshold is 2 instead of 2.5, so a minor step can come one pixel
  // earlier.
  const long t = d / 2;
  long a = xmajor ? p0.x : p0.y, b = xmajor ? p0.y : p0.x, e = 0;
  // A single point has no direction to extend in, so d = 0 gets no extra pixel at either end.
  if (first_extra && d > 0) {  // one step back: undo a forward step
    a -= sa;
    e -= dm;
    // The two-pixel diagonal (t = 0) extends along the diagonal.
    if (dm > 0 && (e < t - d || d == 1)) {
      b -= sb;
      e += d;
    }
  }
  // The loop below is inclusive, so d steps draw d + 1 pixels, and each requested end adds one
  // more.
  const long steps = d + (first_extra && d > 0 ? 1 : 0) + (last_extra && d > 0 ? 1 : 0);
  for (long i = 0; i <= steps; ++i) {
    long x = xmajor ? a : b, y = xmajor ? b : a;
    // Only the copies are clamped; a and b run on unclamped, so the slope stays that of the full
    // segment. The clamp needs w and h of at least 1.
    x = x < 0 ? 0 : x >= w ? w - 1 : x;
    y = y < 0 ? 0 : y >= h ? h - 1 : y;
    out.insert({(int)x, (int)y});
    e += dm;
    a += sa;
    // For a straight two-pixel line d = 1 makes t = 0, and e >= t would hold at once; the test on
    // dm keeps such a line on its row or column.
    if (dm > 0 && e >= t) {
      b += sb;
      e -= d;
    }
  }
  return out;
}

}  // namespace

TEST(DrawLine, BresenhamPixelCases) {
  struct {
    const char* name;
    ZRK_POINT p0, p1;
    Pixels want;
  } cases[] = {
      {"x-major", {0, 0}, {5, 2}, {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}, {5, 2}}},
      {"x-major reversed", {5, 2}, {0, 0}, {{5, 2}, {4, 2}, {3, 1}, {2, 1}, {1, 0}, {0, 0}}},
      {"single point", {3, 3}, {3, 3}, {{3, 3}}},
      {"y-major", {1, 0}, {3, 5}, {{1, 0}, {1, 1}, {2, 2}, {2, 3}, {3, 4}, {3, 5}}},
      {"diagonal", {4, 4}, {1, 1}, {{4, 4}, {3, 3}, {2, 2}, {1, 1}}},
      {"vertical", {2, 5}, {2, 1}, {{2, 5}, {2, 4}, {2, 3}, {2, 2}, {2, 1}}},
  };
  Window win(8, 8);
  for (const auto& c : cases) {
    win.clear();
    zrkutil_draw_line(win.data(), win.pitch(), c.p0, c.p1, 255);
    // Pixels is a set, so drawing order and pixels written twice do not show. That is why the
    // reversed case can list the same pixels backwards.
    EXPECT_EQ(win.set_pixels(), c.want) << c.name;
    EXPECT_TRUE(win.clean()) << c.name;
    win.clear();
    zrkutil_draw_line_checked(win.data(), win.pitch(), win.size(), c.p0, c.p1, 255);
    EXPECT_EQ(win.set_pixels(), c.want) << c.name << " (checked)";
  }
  // Only the given byte is written.
  win.clear();
  zrkutil_draw_line(win.data(), win.pitch(), {0, 0}, {7, 7}, 9);
  EXPECT_EQ(win.set_pixels(9).size(), 8u);
  EXPECT_TRUE(win.clean(9));
}

TEST(DrawLine, CheckedSkipsOutsidePixels) {
  Window win(4, 5);
  zrkutil_draw_line_checked(win.data(), win.pitch(), win.size(), {-5, 2}, {5, 2}, 255);
  EXPECT_EQ(win.set_pixels(), (Pixels{{0, 2}, {1, 2}, {2, 2}, {3, 2}}));
  EXPECT_TRUE(win.clean());

  // Random segments reaching well outside: same pixels as the step-by-step rules.
  std::mt19937 rng(7);
  // The range reaches far past the 40 x 30 plane on all sides, so segments enter it midway, and
  // some miss it altogether.
  std::uniform_int_distribution<int> coord(-120, 160);
  Window big(40, 30);
  for (int it = 0; it < 3000; ++it) {
    const ZRK_POINT p0 = {coord(rng), coord(rng)}, p1 = {coord(rng), coord(rng)};
    big.clear();
    zrkutil_draw_line_checked(big.data(), big.pitch(), big.size(), p0, p1, 255);
    // Skipping ahead must arrive with the same error term as walking there; otherwise the minor
    // steps inside the plane would shift.
    ASSERT_EQ(big.set_pixels(), reference_checked(p0, p1, 40, 30))
        << "(" << p0.x << "," << p0.y << ")-(" << p1.x << "," << p1.y << ")";
    ASSERT_TRUE(big.clean());
  }
}

TEST(DrawLine, ClampedRasteriser) {
  // Odd deltas may differ from Bresenham by a pixel ((1, 1) here, not (1, 0));
  // this even one agrees.
  Window win(12, 8);
  // With d = 5, dm = 2 and t = 2 the error reaches 2 after the first pixel, so row 1 starts at x =
  // 1. It then runs -3, -1, 1 and reaches 3 after x = 3, which puts row 2 at x = 4.
  zrkutil_draw_line_clamped(win.data(), win.pitch(), win.size(), {0, 0}, {5, 2}, 255);
  EXPECT_EQ(win.set_pixels(), (Pixels{{0, 0}, {1, 1}, {2, 1}, {3, 1}, {4, 2}, {5, 2}}));
  win.clear();
  zrkutil_draw_line_clamped(win.data(), win.pitch(), win.size(), {0, 0}, {4, 2}, 255);
  EXPECT_EQ(win.set_pixels(), (Pixels{{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}}));
  // A two-pixel straight line stays on its row / column.
  for (auto seg : {std::pair<ZRK_POINT, ZRK_POINT>{{2, 3}, {3, 3}}, {{3, 3}, {2, 3}},
                   {{2, 3}, {2, 4}}, {{2, 4}, {2, 3}}}) {
    win.clear();
    zrkutil_draw_line_clamped(win.data(), win.pitch(), win.size(), seg.first, seg.second, 255);
    EXPECT_EQ(win.set_pixels(), (Pixels{{seg.first.x, seg.first.y}, {seg.second.x, seg.second.y}}));
  }
  // Outside pixels land on the border.
  win.clear();
  zrkutil_draw_line_clamped(win.data(), win.pitch(), win.size(), {-3, 2}, {2, 2}, 255);
  // The three pixels at x = -3, -2 and -1 collapse onto (0, 2), which the line also covers itself.
  EXPECT_EQ(win.set_pixels(), (Pixels{{0, 2}, {1, 2}, {2, 2}}));
  EXPECT_TRUE(win.clean());

  std::mt19937 rng(8);
  std::uniform_int_distribution<int> coord(-120, 160);
  Window big(40, 30);
  for (int it = 0; it < 3000; ++it) {
    const ZRK_POINT p0 = {coord(rng), coord(rng)}, p1 = {coord(rng), coord(rng)};
    big.clear();
    zrkutil_draw_line_clamped(big.data(), big.pitch(), big.size(), p0, p1, 255);
    ASSERT_EQ(big.set_pixels(), reference_clamped(p0, p1, 40, 30))
        << "(" << p0.x << "," << p0.y << ")-(" << p1.x << "," << p1.y << ")";
    ASSERT_TRUE(big.clean());
  }
}

TEST(DrawLine, ClipSegment) {
  // The plane is 10 x 10, so 9 is the last valid coordinate and a segment on x = 10 is invisible.
  // The diagonal from (2, -2) has slope 1 and therefore enters at (4, 0).
  struct {
    const char* name;
    ZRK_POINT p0, p1;
    int32_t visible;
    ZRK_POINT q0, q1;
  } cases[] = {
      {"both left", {-5, 1}, {-1, 8}, 0, {}, {}},
      {"both below", {1, 12}, {8, 10}, 0, {}, {}},
      {"vertical at x = width", {10, 1}, {10, 5}, 0, {}, {}},
      {"vertical, y clamped", {3, -4}, {3, 20}, 1, {3, 0}, {3, 9}},
      {"horizontal through", {-5, 4}, {15, 4}, 1, {0, 4}, {9, 4}},
      {"diagonal from above", {2, -2}, {6, 2}, 1, {4, 0}, {6, 2}},
      {"inside", {1, 1}, {8, 8}, 1, {1, 1}, {8, 8}},
  };
  for (const auto& c : cases) {
    ZRK_POINT q0 = {-99, -99}, q1 = {-99, -99};
    // The start value is neither 0 nor 1, so a flag left unwritten fails the comparison.
    int32_t visible = -1;
    zrkutil_clip_segment(10, 10, c.p0, c.p1, &q0, &q1, &visible);
    EXPECT_EQ(visible, c.visible) << c.name;
    // The clipped end points are compared only for a visible segment; for an invisible one they
    // carry no promise.
    if (c.visible) {
      EXPECT_EQ(q0.x, c.q0.x) << c.name;
      EXPECT_EQ(q0.y, c.q0.y) << c.name;
      EXPECT_EQ(q1.x, c.q1.x) << c.name;
      EXPECT_EQ(q1.y, c.q1.y) << c.name;
    }
  }
  int32_t visible = -1;
  ZRK_POINT q0, q1;
  zrkutil_clip_segment(0, 10, {1, 1}, {2, 2}, &q0, &q1, &visible);
  EXPECT_EQ(visible, 0);

  // Both ends must lie in the half-open range from 0 to the size: 9 is inside a width of 10, 10 is
  // not.
  EXPECT_EQ(zrkutil_segment_inside({0, 0}, {9, 9}, {10, 10}), 1);
  EXPECT_EQ(zrkutil_segment_inside({0, 0}, {10, 9}, {10, 10}), 0);
  EXPECT_EQ(zrkutil_segment_inside({0, -1}, {9, 9}, {10, 10}), 0);

  // Whatever goes in, a visible result lies inside the plane, and the clipped
  // line draws only there.
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> coord(-60, 80);
  std::uniform_int_distribution<int> huge(INT_MIN, INT_MAX);
  Window win(23, 17);
  for (int it = 0; it < 4000; ++it) {
    // Every fourth segment starts anywhere in the 32-bit range, where coordinate differences no
    // longer fit in an int.
    const bool far = it % 4 == 0;
    const ZRK_POINT p0 = {far ? huge(rng) : coord(rng), far ? huge(rng) : coord(rng)};
    const ZRK_POINT p1 = {coord(rng), coord(rng)};
    zrkutil_clip_segment(23, 17, p0, p1, &q0, &q1, &visible);
    if (visible) {
      ASSERT_EQ(zrkutil_segment_inside(q0, q1, {23, 17}), 1) << it;
    }
    zrkutil_draw_line_clipped(win.data(), win.pitch(), win.size(), p0, p1, 255);
    // The window is not cleared between iterations: repeated 255s inside are accepted, and a byte
    // in the margin would still be there to fail the check.
    ASSERT_TRUE(win.clean()) << it;
  }
}

TEST(DrawLine, ClippedDrawsTheVisiblePart) {
  Window win(10, 10);
  zrkutil_draw_line_clipped(win.data(), win.pitch(), win.size(), {-5, 4}, {15, 4}, 255);
  EXPECT_EQ(win.set_pixels().size(), 10u);
  win.clear();
  // Both end points lie left of the plane, so the segment is rejected although its rows overlap
  // the plane.
  zrkutil_draw_line_clipped(win.data(), win.pitch(), win.size(), {-5, -1}, {-1, 8}, 255);
  EXPECT_TRUE(win.set_pixels().empty());
  win.clear();
  zrkutil_draw_line_clipped(win.data(), win.pitch(), win.size(), {2, 3}, {7, 5}, 255);
  Window ref(10, 10);
  zrkutil_draw_line(ref.data(), ref.pitch(), {2, 3}, {7, 5}, 255);
  // A segment wholly inside must come out unchanged by clipping, pixel for pixel.
  EXPECT_EQ(win.set_pixels(), ref.set_pixels());
}

// cv::line with LINE_8 rasterises the same way except where the error term
// ties exactly (the line passes half-way between two pixels): there OpenCV
// keeps the minor coordinate and we step it. Every difference is of that kind.
TEST(DrawLine, MatchesOpenCvLine8) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> coord(0, 63);
  Window win(64, 64);
  int same = 0, tie_cases = 0;
  for (int it = 0; it < 4000; ++it) {
    const ZRK_POINT p0 = {coord(rng), coord(rng)}, p1 = {coord(rng), coord(rng)};
    win.clear();
    zrkutil_draw_line(win.data(), win.pitch(), p0, p1, 255);
    cv::Mat ref = cv::Mat::zeros(64, 64, CV_8UC1);
    cv::line(ref, {p0.x, p0.y}, {p1.x, p1.y}, 255, 1, cv::LINE_8);
    Pixels theirs;
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x)
        if (ref.at<uint8_t>(y, x)) theirs.insert({x, y});
    const Pixels ours = win.set_pixels();
    if (ours == theirs) {
      ++same;
      continue;
    }
    ++tie_cases;
    // A mismatch is accepted only if OpenCV's pixels are exactly those of the reference that stays
    // put on a tie, so another kind of difference fails at once.
    ASSERT_EQ(theirs, reference_checked(p0, p1, 64, 64, false))
        << "(" << p0.x << "," << p0.y << ")-(" << p1.x << "," << p1.y << ")";
  }
  // Guards against a comparison that passes for the wrong reason, such as nearly every line
  // falling into the tie branch.
  EXPECT_GT(same, 3000);
  EXPECT_GT(tie_cases, 0);  // the tie rule is exercised
  RecordProperty("tie_differences", tie_cases);
}

TEST(DrawLine, FarOutsideStaysInThePlane) {
  // The corner-to-corner segments have deltas of 4294967295, beyond a signed 32-bit difference.
  // Walking them pixel by pixel would take billions of steps per line.
  const ZRK_POINT far[][2] = {
      {{INT_MIN, INT_MIN}, {INT_MAX, INT_MAX}},
      {{INT_MAX, INT_MIN}, {INT_MIN, INT_MAX}},
      {{-2000000000, 5}, {2000000000, 7}},
      {{5, -2000000000}, {7, 2000000000}},
      {{INT_MIN, 3}, {INT_MIN, 9}},
      {{3, INT_MAX}, {3, INT_MAX - 5}},
      {{-1000000, -999990}, {1000000, 1000010}},
  };
  Window win(37, 21);
  for (const auto& s : far) {
    win.clear();
    zrkutil_draw_line_checked(win.data(), win.pitch(), win.size(), s[0], s[1], 255);
    EXPECT_TRUE(win.clean());
    win.clear();
    zrkutil_draw_line_clamped(win.data(), win.pitch(), win.size(), s[0], s[1], 255);
    EXPECT_TRUE(win.clean());
    EXPECT_FALSE(win.set_pixels().empty());  // clamping always lands somewhere
    win.clear();
    zrkutil_draw_line_clipped(win.data(), win.pitch(), win.size(), s[0], s[1], 255);
    EXPECT_TRUE(win.clean());
  }
  // The main diagonal through the plane keeps its pixels.
  win.clear();
  zrkutil_draw_line_checked(win.data(), win.pitch(), win.size(), {-1000000, -1000000},
                            {1000000, 1000000}, 255);
  Pixels diag;
  // The diagonal leaves through the bottom edge: the plane is 37 wide but only 21 high, so x = 20
  // is the last column reached.
  for (int i = 0; i < 21; ++i) diag.insert({i, i});
  EXPECT_EQ(win.set_pixels(), diag);
  // Empty planes get nothing.
  zrkutil_draw_line_checked(win.data(), win.pitch(), {0, 5}, {0, 0}, {3, 3}, 7);
  zrkutil_draw_line_clamped(win.data(), win.pitch(), {5, 0}, {0, 0}, {3, 3}, 7);
  // clean() accepts only 255 inside the plane, so a single byte of value 7 would fail here, in the
  // margin or within.
  EXPECT_TRUE(win.clean());
}

TEST(DrawLine, Polyline3Clamped) {
  Window win(8, 8);
  // a -> b runs on one pixel past b; c -> d starts one pixel before c.
  zrkutil_draw_polyline3_clamped(win.data(), win.pitch(), win.size(), {-5, 2}, {-5, 6}, {3, 2},
                                 {3, 6}, 255);
  // The points are passed in the order a, d, b, c. The segment a -> b ends at (3, 2) and
  // overshoots to (4, 2); c -> d starts from (3, 6), so its extra pixel is (4, 6).
  Pixels want = {{4, 2}, {4, 6}};
  for (int x = 0; x <= 3; ++x) want.insert({x, 2}), want.insert({x, 6});
  for (int y = 2; y <= 6; ++y) want.insert({3, y});
  EXPECT_EQ(win.set_pixels(), want);
  EXPECT_TRUE(win.clean());
  // The extra pixels follow the same rasteriser.
  std::mt19937 rng(21);
  std::uniform_int_distribution<int> out(-40, 50), in(0, 9);
  Window big(10, 10);
  for (int it = 0; it < 500; ++it) {
    const ZRK_POINT a = {out(rng), out(rng)}, d = {out(rng), out(rng)};
    // b and c stay inside the 10 x 10 plane, so the middle segment is not affected by clamping; a
    // and d may lie well outside.
    const ZRK_POINT b = {in(rng), in(rng)}, c = {in(rng), in(rng)};
    big.clear();
    zrkutil_draw_polyline3_clamped(big.data(), big.pitch(), big.size(), a, d, b, c, 255);
    Pixels ref = reference_clamped(a, b, 10, 10, 0, 1);
    for (auto p : reference_clamped(c, d, 10, 10, 1, 0)) ref.insert(p);
    // The joining segment follows the Bresenham rule, unlike the two outer ones, so the expected
    // set mixes both references.
    for (auto p : reference_checked(b, c, 10, 10)) ref.insert(p);
    ASSERT_EQ(big.set_pixels(), ref) << it;
    ASSERT_TRUE(big.clean());
  }
}

TEST(DrawPolygon, RefusesCrossingsDrawsOutlines) {
  Window win(10, 10);
  int32_t refused = -1;
  const ZRK_POINT bowtie[] = {{0, 0}, {4, 4}, {4, 0}, {0, 4}};
  zrkutil_draw_polygon(win.data(), win.pitch(), win.size(), bowtie, 4, 255, &refused);
  EXPECT_EQ(refused, 1);
  // Refusal comes before drawing: the edges cross at (2, 2), and not even the ones that could be
  // drawn appear.
  EXPECT_TRUE(win.set_pixels().empty());

  const ZRK_POINT square[] = {{1, 1}, {6, 1}, {6, 6}, {1, 6}};
  zrkutil_draw_polygon(win.data(), win.pitch(), win.size(), square, 4, 255, &refused);
  EXPECT_EQ(refused, 0);
  Window ref(10, 10);
  for (int i = 0; i < 4; ++i)
    zrkutil_draw_line(ref.data(), ref.pitch(), square[i], square[(i + 1) % 4], 255);
  EXPECT_EQ(win.set_pixels(), ref.set_pixels());
  // Each side has 6 pixels and the four corners are shared: 4 * 6 - 4 = 20.
  EXPECT_EQ(win.set_pixels().size(), 20u);

  // Triangles are never refused, even degenerate ones, and are clipped.
  const ZRK_POINT tris[][3] = {{{2, 2}, {8, 3}, {4, 8}}, {{0, 0}, {5, 5}, {9, 9}},
                               {{3, 3}, {3, 3}, {3, 3}}, {{-20, 5}, {30, 5}, {5, -40}}};
  for (const auto& t : tris) {
    win.clear();
    zrkutil_draw_polygon(win.data(), win.pitch(), win.size(), t, 3, 255, &refused);
    EXPECT_EQ(refused, 0);
    EXPECT_FALSE(win.set_pixels().empty());
    EXPECT_TRUE(win.clean());
  }
  // A missing point array with a positive count is refused, while a count of zero is accepted as
  // nothing to draw.
  zrkutil_draw_polygon(win.data(), win.pitch(), win.size(), nullptr, 4, 255, &refused);
  EXPECT_EQ(refused, 1);
  zrkutil_draw_polygon(win.data(), win.pitch(), win.size(), square, 0, 255, &refused);
  EXPECT_EQ(refused, 0);
}

TEST(DrawPolygon, SelfIntersection) {
  struct {
    const char* name;
    std::vector<ZRK_POINT> pts;
    int32_t flag;
  } cases[] = {
      {"square", {{0, 0}, {4, 0}, {4, 4}, {0, 4}}, 0},
      {"bow-tie", {{0, 0}, {4, 4}, {4, 0}, {0, 4}}, 1},
      {"concave", {{0, 0}, {6, 0}, {6, 6}, {3, 2}, {0, 6}}, 0},
      {"pentagram", {{5, 0}, {8, 9}, {0, 3}, {10, 3}, {2, 9}}, 1},
      // A vertex touching a non-adjacent edge counts.
      {"vertex on edge", {{0, 0}, {6, 0}, {6, 6}, {3, 0}, {0, 6}}, 1},
      {"edges meeting on an edge", {{0, 0}, {6, 0}, {6, 2}, {2, 2}, {2, 0}, {1, -3}}, 1},
      {"collinear overlap", {{0, 0}, {6, 0}, {6, -2}, {4, -2}, {4, 0}, {2, 0}, {2, 3}}, 1},
      {"triangle", {{0, 0}, {0, 0}, {0, 0}}, 0},
      {"huge coordinates", {{INT_MIN, INT_MIN}, {INT_MAX, INT_MAX}, {INT_MAX, INT_MIN}, {INT_MIN, INT_MAX}}, 1},
      {"huge square", {{INT_MIN, INT_MIN}, {INT_MAX, INT_MIN}, {INT_MAX, INT_MAX}, {INT_MIN, INT_MAX}}, 0},
  };
  for (const auto& c : cases) {
    int32_t flag = -1;
    // In the huge cases an edge can span 4294967295 on both axes, and a product of two such
    // deltas, about 1.8e19, exceeds even a signed 64-bit integer. The flag must still tell the
    // crossing from the plain square.
    zrkutil_polygon_self_intersects(c.pts.data(), (int32_t)c.pts.size(), &flag);
    EXPECT_EQ(flag, c.flag) << c.name;
  }
  int32_t flag = -1;
  zrkutil_polygon_self_intersects(nullptr, 0, &flag);
  EXPECT_EQ(flag, 0);

  // The boxes share just the point (2, 2), whereas in the next call they are one column apart.
  zrkutil_segment_boxes_overlap({0, 0}, {2, 2}, {2, 2}, {4, 0}, &flag);
  EXPECT_EQ(flag, 1);  // edges inclusive
  zrkutil_segment_boxes_overlap({0, 0}, {2, 2}, {3, 0}, {4, 2}, &flag);
  EXPECT_EQ(flag, 0);
  zrkutil_segments_touch({0, 0}, {4, 0}, {5, 0}, {9, 0}, &flag);
  EXPECT_EQ(flag, 1);  // collinear: only the box test tells these apart
  // The second segment runs along x + y = 4 but stops at (1, 3), before the diagonal at (2, 2), so
  // both its ends lie on the same side.
  zrkutil_segments_touch({0, 0}, {4, 4}, {0, 4}, {1, 3}, &flag);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(zrkutil_cross_i32({2, 3}, {5, 7}), 2 * 7 - 3 * 5);
  EXPECT_EQ(zrkutil_cross_i32({65536, 0}, {0, 65536}), 0);  // wraps like 32-bit arithmetic
}
