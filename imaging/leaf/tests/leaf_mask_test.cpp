// ROI mask rasterisers: region fill, polygons, annulus sectors, rotated boxes.
// Polygons and boxes are compared with OpenCV's polygon fills, sectors with a
// radius-and-angle membership test; the two may differ only on pixels that
// the outline passes. Masks and scratch blocks end at guard pages.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <algorithm>
#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

#include "imaging/leaf/zrkprepro_leaf.h"
#include "support/geometry/zrk_geometry.h"
#include "testkit/guard_buffer.h"
#include "testkit/plane.h"

// Runs the mask drawing functions, and the tracing and span steps beneath them, on small planes
// and judges the resulting pixels. Each draw helper sizes a scratch block with the library's own
// size functions, draws into a fresh local plane and returns the pixels as a cv::Mat that outlives
// it. The tests then compare that Mat with an exact pattern, an OpenCV fill or a membership
// formula, accepting differences near the outline. Random tests use fixed seeds and filter their
// input first. PrintTo sits outside the unnamed namespace, beside the global ZRK_POINT, because
// googletest finds it by argument-dependent lookup when it prints points.
void PrintTo(const ZRK_POINT& p, std::ostream* os) { *os << p.x << " " << p.y; }

namespace {

using zrk_test::GuardBuffer;
using zrk_test::PlaneU8;

// Pi / 180 in single precision. The tables hold degrees and the drawing calls take radians, so the
// helpers multiply at the call: 90 * kDeg is about 1.5708.
constexpr float kDeg = 0.017453292f;

// One block has to satisfy both size formulas, so the larger wins. For 100 x 50 the size test
// gives 288128 for drawing and 30080 + 256 + 384 + 120064 = 150784 for the contour, so 288128 is
// returned.
uint64_t polygon_scratch_bytes(ZRK_SIZE s) {
  uint64_t a, b;
  zrkprepro_mask_draw_mem_size(s, &a);
  zrkprepro_polygon_contour_mem_size(s, &b);
  return std::max(a, b);
}

// The same rule with the sector's own size function. At 100 x 50 the two sizes are equal, 288128
// bytes.
uint64_t sector_scratch_bytes(ZRK_SIZE s) {
  uint64_t a, b;
  zrkprepro_sector_mem_size(s, &a);
  zrkprepro_mask_draw_mem_size(s, &b);
  return std::max(a, b);
}

// Scratch whose last byte sits before a guard page.
struct Scratch {
  explicit Scratch(uint64_t bytes) : buf((size_t)bytes, 128) {}
  void* data() { return buf.data(); }
  GuardBuffer buf;
};

// Projects the point onto the line through a and b, then clamps the parameter t to [0, 1] so that
// points past an end measure to that end. For (5, 3) and the segment (0, 0) to (4, 0), t = 20 / 16
// is clamped to 1 and the result is hypot(1, 3), about 3.16. When a equals b, t stays 0 and the
// distance to that point is returned, which one-vertex polygons and repeated vertices rely on.
double segment_distance(double px, double py, cv::Point2d a, cv::Point2d b) {
  const double vx = b.x - a.x, vy = b.y - a.y;
  const double len2 = vx * vx + vy * vy;
  double t = len2 > 0 ? ((px - a.x) * vx + (py - a.y) * vy) / len2 : 0.0;
  t = std::min(1.0, std::max(0.0, t));
  return hypot(px - (a.x + t * vx), py - (a.y + t * vy));
}

// The modulo joins the last vertex back to the first, so the outline is closed without repeating a
// point. A single vertex forms a zero-length segment with itself. An empty list leaves 1e300,
// which exceeds the tolerance of each caller.
double outline_distance(int x, int y, const std::vector<cv::Point2d>& pts) {
  double d = 1e300;
  for (size_t i = 0; i < pts.size(); ++i)
    d = std::min(d, segment_distance(x, y, pts[i], pts[(i + 1) % pts.size()]));
  return d;
}

// Every pixel where the two masks differ lies within `tol` of the outline:
// OpenCV's fills reach up to a pixel and a half past the integer lines on
// shallow edges.
::testing::AssertionResult differs_only_on_outline(const cv::Mat& got, const cv::Mat& want,
                                                   const std::vector<cv::Point2d>& outline,
                                                   double tol = 1.5) {
  // Used just for the failure text. It includes the pixel being reported, since it is raised
  // before the distance is tested.
  int differing = 0;
  for (int y = 0; y < got.rows; ++y)
    for (int x = 0; x < got.cols; ++x) {
      // Compares set against unset, not values, so a stray grey level would pass here as set;
      // only_values covers that in the table tests. Both masks must have the same size because the
      // loops take theirs from `got`.
      if ((got.at<uint8_t>(y, x) != 0) == (want.at<uint8_t>(y, x) != 0)) continue;
      ++differing;
      const double d = outline_distance(x, y, outline);
      if (d > tol)
        return ::testing::AssertionFailure()
               << "pixel (" << x << ", " << y << ") is " << (int)got.at<uint8_t>(y, x)
               << ", reference " << (int)want.at<uint8_t>(y, x) << ", " << d
               << " from the outline (" << differing << " differing so far)";
    }
  return ::testing::AssertionSuccess();
}

// Finds marker values that a drawing step might leave behind, which the zero or nonzero comparison
// cannot tell from 255. An empty matrix gives true.
bool only_values(const cv::Mat& m, uint8_t a, uint8_t b) {
  for (int y = 0; y < m.rows; ++y)
    for (int x = 0; x < m.cols; ++x)
      if (m.at<uint8_t>(y, x) != a && m.at<uint8_t>(y, x) != b) return false;
  return true;
}

// Keeps the vertex order, because outline_distance joins neighbours in the list.
std::vector<cv::Point2d> as_outline(const std::vector<ZRK_POINT>& p) {
  std::vector<cv::Point2d> o;
  for (const ZRK_POINT& q : p) o.push_back({(double)q.x, (double)q.y});
  return o;
}

// ---- region fill ---------------------------------------------------------------

struct FillCase {
  const char* name;
  // Rows from top to bottom, '#' for 255 and any other character for 0. The rows of a case must be
  // equally long, since the width is read from the first input row and used for all of them.
  std::vector<const char*> in, out;
};

// The mask is input and output at once: the tracer reads the outline from it and the fill writes
// back into it. With the search starting at (0, 0), "two outlines" meets the left square first, so
// its hole closes while the hole on the right stays open.
TEST(LeafMaskFill, SingleContourFillsTheTracedOutline) {
  const FillCase cases[] = {
      {"single pixel", {"......", "..#...", "......"}, {"......", "..#...", "......"}},
      {"square outline",
       {".......", ".#####.", ".#...#.", ".#...#.", ".#...#.", ".#####.", "......."},
       {".......", ".#####.", ".#####.", ".#####.", ".#####.", ".#####.", "......."}},
      {"vertical line", {"...", ".#.", ".#.", ".#.", ".#.", "..."},
       {"...", ".#.", ".#.", ".#.", ".#.", "..."}},
      {"diamond", {"...#...", "..#.#..", ".#...#.", "..#.#..", "...#..."},
       {"...#...", "..###..", ".#####.", "..###..", "...#..."}},
      {"empty", {"....", "....", "...."}, {"....", "....", "...."}},
      // Only the first outline found is filled.
      {"two outlines", {"###.###", "#.#.#.#", "###.###"}, {"###.###", "###.#.#", "###.###"}},
  };
  for (const FillCase& c : cases) {
    SCOPED_TRACE(c.name);
    const int w = (int)strlen(c.in[0]), h = (int)c.in.size();
    PlaneU8 m(w, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) m.at(x, y) = c.in[y][x] == '#' ? 255 : 0;
    // The size depends on the mask's size, so it is asked for again in each case. A block kept
    // from a smaller mask would be too short.
    uint64_t bytes;
    zrkprepro_polygon_contour_mem_size(m.size(), &bytes);
    Scratch s(bytes);
    zrkprepro_fill_contour_polygon(m.data(), m.pitch(), m.size(), ZRK_POINT_S16{0, 0}, s.data());
    // Checks the whole mask, so pixels set outside the expected shape fail as well as holes left
    // in it.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        EXPECT_EQ(m.at(x, y), c.out[y][x] == '#' ? 255 : 0) << x << ", " << y;
  }
}

// The start pixel (3, 2) is itself unset and its row is blank, so the search has to move down to
// row 3 before it meets the square. The lone pixel on row 1 lies earlier in scan order.
TEST(LeafMaskFill, SearchStartsAtTheGivenPixel) {
  PlaneU8 m(8, 8);
  m.fill(0);
  m.at(1, 1) = 255;  // before the start: not seen
  // Together with the columns below this draws a closed 4 x 4 outline of 12 pixels, leaving 4
  // interior pixels for the fill.
  for (int x = 2; x <= 5; ++x) m.at(x, 3) = m.at(x, 6) = 255;
  for (int y = 3; y <= 6; ++y) m.at(2, y) = m.at(5, y) = 255;
  uint64_t bytes;
  zrkprepro_sector_contour_mem_size(m.size(), &bytes);
  Scratch s(bytes);
  zrkprepro_fill_contour_sector(m.data(), m.pitch(), m.size(), ZRK_POINT_S16{3, 2}, s.data());
  int set = 0;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) set += m.at(x, y) != 0;
  // The lone pixel keeps its value without being filled from, plus the full 4 x 4 block. A search
  // that began at (0, 0) would find the lone pixel and leave the square hollow, giving 1 + 12.
  EXPECT_EQ(set, 1 + 16);
  EXPECT_EQ(m.at(3, 4), 255);
}

TEST(LeafMaskFill, BorderFillTracesEveryUntouchedPart) {
  // Two separate parts reach the left border (the outline already closed
  // along it); a third reaches only the top border, whose flag is not given.
  PlaneU8 m(20, 16);
  // The tracer follows whatever is set in the mask, so it has to be blank apart from the outlines
  // drawn next.
  m.fill(0);
  // Closed one-pixel rectangle outline with inclusive corners: box(0, 2, 6, 6) covers columns 0 to
  // 6 and rows 2 to 6. The interior stays 0, which is what lets the checks tell a filled part from
  // a merely traced one.
  auto box = [&](int x0, int y0, int x1, int y1) {
    for (int x = x0; x <= x1; ++x) m.at(x, y0) = m.at(x, y1) = 255;
    for (int y = y0; y <= y1; ++y) m.at(x0, y) = m.at(x1, y) = 255;
  };
  box(0, 2, 6, 6);
  box(0, 9, 8, 14);
  box(12, 0, 17, 4);
  uint64_t bytes;
  zrkprepro_polygon_contour_mem_size(m.size(), &bytes);
  Scratch s(bytes);
  zrkprepro_fill_from_borders_polygon(m.data(), m.pitch(), m.size(), ZRKPREPRO_CLIP_LEFT, s.data());
  // One interior pixel of each part: (3, 4) and (4, 12) belong to the two on the left border, (14,
  // 2) to the one at the top. (10, 8) lies in no part and shows that the fill does not leak
  // between them.
  EXPECT_EQ(m.at(3, 4), 255);
  EXPECT_EQ(m.at(4, 12), 255);
  EXPECT_EQ(m.at(14, 2), 0);
  EXPECT_EQ(m.at(10, 8), 0);

  // Works on the mask as the first call left it, with two parts already solid, and passes the same
  // scratch block without clearing it. The top flag now makes the third part reachable.
  zrkprepro_fill_from_borders_polygon(m.data(), m.pitch(), m.size(), ZRKPREPRO_CLIP_TOP, s.data());
  EXPECT_EQ(m.at(14, 2), 255);
}

// Each row a chain covers yields a left end and a right end. Here that is columns 1 and 2 on rows
// 1 and 2, so four entries, ordered by row and then by column.
TEST(LeafMaskFill, SpanEndsOfAShortChain) {
  // A 2 x 2 block traced from its top-left pixel: down, right, up, left.
  uint8_t codes[4] = {6, 0, 2, 4};
  // The walk starts at (1, 1) and has four steps: to (1, 2), (2, 2), (2, 1) and back to (1, 1).
  // The codes stay in the caller's array; the chain holds a pointer to it.
  ZRK_CHAIN chain = {1, 1, 4, codes};
  ZRK_SPAN_ENTRY entries[8];
  ZRK_SPAN_LIST list = {0, entries};
  zrkprepro_chain_spans_sorted(&chain, &list, 8);
  ASSERT_EQ(list.count, 4);
  EXPECT_EQ(entries[0].row, 1);
  EXPECT_EQ(entries[0].column, 1);
  EXPECT_EQ(entries[1].column, 2);
  EXPECT_EQ(entries[2].row, 2);
  EXPECT_EQ(entries[2].column, 1);
  EXPECT_EQ(entries[3].column, 2);

  // Four entries do not fit in three, and the result is an empty list instead of a truncated one.
  // A cut list would leave a left end without its right end.
  zrkprepro_chain_spans_sorted(&chain, &list, 3);  // one entry short
  EXPECT_EQ(list.count, 0);
  // A chain of length 0 stands for its start pixel alone. It still gives two entries with the same
  // column, since the fill consumes ends in pairs.
  chain.length = 0;
  zrkprepro_chain_spans_sorted(&chain, &list, 8);
  ASSERT_EQ(list.count, 2);
  EXPECT_EQ(entries[0].column, entries[1].column);
}

// The outline is closed, 6 columns by 12 rows, so a full walk takes 11 steps along each long side
// and 5 along each short one, 32 in all. That fits a capacity of 64 but not one of 10.
TEST(LeafMaskFill, BorderTraceStopsAtItsCapacity) {
  PlaneU8 m(12, 12);
  m.fill(0);
  for (int y = 0; y < 12; ++y) m.at(0, y) = m.at(5, y) = 255;
  for (int x = 0; x <= 5; ++x) m.at(x, 0) = m.at(x, 11) = 255;
  uint8_t codes[64];
  ZRK_CHAIN chain = {0, 0, 0, codes};
  // The start is packed into one word with 16 bits per coordinate. Here the halves are 5 and 0, a
  // pixel on the outline.
  zrkprepro_trace_from_border(m.data(), m.pitch(), m.size(), 5u << 16, 0, &chain, 64);
  EXPECT_EQ(chain.length, 2 * 11 + 2 * 5);
  zrkprepro_trace_from_border(m.data(), m.pitch(), m.size(), 5u << 16, 0, &chain, 10);
  // Running out of room is reported as -1, not 0, because length 0 is a valid chain of a single
  // pixel.
  EXPECT_EQ(chain.length, -1);
}

TEST(LeafMaskFill, OneBorderTraceFillsOnlyItsPartAndMarksItsBorders) {
  // Two outlines on the left border: a trace from the lower one fills it
  // alone and marks the left and bottom rows it covers.
  PlaneU8 m(20, 16);
  m.fill(0);
  auto box = [&](int x0, int y0, int x1, int y1) {
    for (int x = x0; x <= x1; ++x) m.at(x, y0) = m.at(x, y1) = 255;
    for (int y = y0; y <= y1; ++y) m.at(x0, y) = m.at(x1, y) = 255;
  };
  box(0, 1, 6, 5);
  // Row 15 is the last row of the 16-row mask, so this outline touches the bottom border as well
  // as the left one. The upper box touches the left border alone.
  box(0, 9, 8, 15);
  uint64_t bytes;
  zrkprepro_polygon_contour_mem_size(m.size(), &bytes);
  Scratch s(bytes);
  // One byte for each row in left and right, one for each column in top and bottom. They start at
  // 0 so that each 1 found afterwards was written by this trace.
  std::vector<uint8_t> left(16, 0), right(16, 0), top(20, 0), bottom(20, 0);
  zrkprepro_fill_border_contour_polygon(m.data(), m.pitch(), m.size(), ZRK_POINT_S16{0, 9},
                                        left.data(), right.data(), top.data(), bottom.data(), 0,
                                        s.data());
  EXPECT_EQ(m.at(4, 12), 255);
  // An interior pixel of the upper box: still 0, although that box lies on the same border.
  EXPECT_EQ(m.at(3, 3), 0);
  // The lower part covers rows 9 to 15 on the left border and columns 0 to 8 on the bottom one.
  // Rows 1 to 5 stay 0 even though the other outline touches the border there; marking them would
  // make that part look finished.
  for (int y = 0; y < 16; ++y) EXPECT_EQ(left[y], y >= 9 ? 1 : 0) << y;
  for (int x = 0; x < 20; ++x) EXPECT_EQ(bottom[x], x <= 8 ? 1 : 0) << x;
  EXPECT_EQ(std::count(right.begin(), right.end(), 1), 0);
  EXPECT_EQ(std::count(top.begin(), top.end(), 1), 0);
}

TEST(LeafMaskFill, SpanEndsInWalkOrderThenSortedThenFilled) {
  // A 5 x 5 square outline: its walk gives the ends in boundary order; sorted
  // they pair up row by row and the fill covers the whole block.
  PlaneU8 m(9, 9);
  m.fill(0);
  for (int k = 2; k <= 6; ++k) m.at(k, 2) = m.at(k, 6) = m.at(2, k) = m.at(6, k) = 255;
  uint8_t codes[64];
  ZRK_CHAIN chain = {0, 0, 0, codes};
  // The start pixel (2, 2), with one coordinate in each 16-bit half, is the square's top-left
  // corner. Going round a 5 x 5 square takes 4 steps a side, hence the length of 16.
  zrkprepro_trace_from_border(m.data(), m.pitch(), m.size(), 2u | 2u << 16, 3, &chain, 64);
  ASSERT_EQ(chain.length, 16);
  ZRK_SPAN_ENTRY walk[64], sorted[64];
  ZRK_SPAN_LIST lw = {0, walk}, ls = {0, sorted};
  zrkprepro_chain_to_span_ends(&chain, &lw, 64);
  zrkprepro_chain_spans_sorted(&chain, &ls, 64);
  // Five rows with two ends each. The ten remaining outline pixels, along with the walk's return
  // to its start, add no ends.
  ASSERT_EQ(lw.count, 10);
  ASSERT_EQ(ls.count, 10);
  std::vector<std::pair<int, int>> a, b;
  for (int k = 0; k < 10; ++k) {
    a.push_back({walk[k].row, walk[k].column});
    b.push_back({sorted[k].row, sorted[k].column});
  }
  // The walk goes down one side and up the other, so its rows cannot be in rising order. Pairs
  // compare by row first and then by column, which is the order the sorted list is held to.
  EXPECT_FALSE(std::is_sorted(a.begin(), a.end()));
  // Sorting the walk's ends must give exactly the other list, so both functions find the same ends
  // and differ just in order.
  std::sort(a.begin(), a.end());
  EXPECT_EQ(a, b);
  // Even entries are left ends and the entry after each is its right end. For k = 4 that is row 4,
  // columns 2 and 6.
  for (int k = 0; k < 10; k += 2) {
    EXPECT_EQ(sorted[k].row, 2 + k / 2);
    EXPECT_EQ(sorted[k].column, 2);
    EXPECT_EQ(sorted[k + 1].column, 6);
  }
  // Both ends of a span are filled: 6 - 2 + 1 = 5 pixels on each of 5 rows gives 25. Counting the
  // whole mask and then the block shows that none of the 25 lies outside it.
  zrkprepro_fill_spans(m.data(), m.pitch(), &ls);
  EXPECT_EQ(cv::countNonZero(m.mat()), 25);
  EXPECT_EQ(cv::countNonZero(m.mat()(cv::Rect(2, 2, 5, 5))), 25);
}

TEST(LeafMaskSizes, FormulasAndOverflow) {
  const ZRK_SIZE s = {100, 50};
  uint64_t v;
  zrkprepro_rbox_mem_size(s, &v);
  EXPECT_EQ(v, 512u);
  zrkprepro_contour_mem_size_area(s, &v);
  EXPECT_EQ(v, 5120u + 256 + 384 + 20096);
  zrkprepro_mask_draw_mem_size(s, &v);
  EXPECT_EQ(v, 288128u);
  zrkprepro_polygon_contour_mem_size(s, &v);
  EXPECT_EQ(v, 30080u + 256 + 384 + 120064);
  // With N = 1885, the first and last terms below are N and 4 * N = 7540 rounded up to multiples
  // of 128, 1920 and 7552.
  zrkprepro_sector_contour_mem_size(s, &v);  // N = 1885
  EXPECT_EQ(v, 1920u + 256 + 384 + 7552);
  zrkprepro_sector_mem_size(s, &v);
  EXPECT_EQ(v, 288128u);

  // The pixel count is close to 2 to the power 62, so a few bytes per pixel already exceed 64
  // bits. The size must then saturate at UINT64_MAX, because a wrapped sum could look like a small
  // block that can be allocated.
  const ZRK_SIZE big = {INT32_MAX, INT32_MAX};
  zrkprepro_contour_mem_size_area(big, &v);
  EXPECT_EQ(v, UINT64_MAX);
  zrkprepro_mask_draw_mem_size(big, &v);
  EXPECT_EQ(v, UINT64_MAX);
  zrkprepro_polygon_contour_mem_size(big, &v);
  // Bounded from below instead of compared exactly. More than 1000 * INT32_MAX, about 2.1e12,
  // rules out a result that was cut to 32 bits on the way.
  EXPECT_GT(v, (uint64_t)INT32_MAX * 1000);
}

// ---- polygons ---------------------------------------------------------------------

struct PolygonRun {
  cv::Mat got;
  // 0 when the polygon was accepted, even if nothing of it falls in the image, and 1 when it was
  // refused because its edges cross.
  uint32_t status;
};

PolygonRun draw_polygon(int w, int h, const std::vector<ZRK_POINT>& pts, int padding = 7) {
  PlaneU8 m(w, h, 0, padding);
  m.fill(0);
  Scratch s(polygon_scratch_bytes(m.size()));
  PolygonRun r;
  // Neither of the two expected results, so a call that returns without writing the status fails
  // the check.
  r.status = 7;
  zrkprepro_draw_polygon_mask(m.data(), m.pitch(), m.size(), pts.data(), (int32_t)pts.size(),
                              s.data(), &r.status);
  r.got = m.clone_mat();
  return r;
}

// fillPoly accepts vertices outside the image and clips them itself, so the clipped cases need no
// preparation. It takes the points and their count by address, so `cp` has to stay alive and
// unchanged until the call returns.
cv::Mat reference_polygon(int w, int h, const std::vector<ZRK_POINT>& pts) {
  cv::Mat want = cv::Mat::zeros(h, w, CV_8UC1);
  std::vector<cv::Point> cp;
  for (const ZRK_POINT& p : pts) cp.push_back({p.x, p.y});
  const cv::Point* ptr = cp.data();
  const int n = (int)cp.size();
  cv::fillPoly(want, &ptr, &n, 1, cv::Scalar(255), cv::LINE_8);
  return want;
}

// Covers shapes that touch themselves without crossing, which have to be accepted with status 0,
// and shapes cut by the borders. In the spike case the last vertex (30, 10) lies on the first
// edge, and the closing edge runs back along it.
TEST(LeafMaskPolygon, MatchesOpenCvFill) {
  struct Case {
    const char* name;
    int w, h;
    std::vector<ZRK_POINT> pts;
  } cases[] = {
      {"triangle", 64, 48, {{5, 4}, {58, 20}, {20, 44}}},
      {"concave arrow", 80, 60, {{10, 10}, {70, 30}, {10, 50}, {30, 30}}},
      {"one pixel", 16, 16, {{7, 9}}},
      {"segment", 16, 16, {{2, 3}, {13, 11}}},
      {"image border", 20, 12, {{0, 0}, {19, 0}, {19, 11}, {0, 11}}},
      // A spike back onto the first edge: it touches, does not cross.
      {"self-touching spike", 64, 64, {{10, 10}, {50, 10}, {50, 50}, {30, 50}, {30, 10}}},
      // Two triangles meeting at a repeated vertex.
      {"pinched bow", 64, 64, {{10, 10}, {30, 30}, {50, 10}, {50, 50}, {30, 30}, {10, 50}}},
      {"clipped triangle", 40, 30, {{-10, 5}, {35, 15}, {5, 40}}},
      {"clipped on all sides", 30, 30, {{-5, 15}, {15, -8}, {36, 15}, {15, 40}}},
      // The part joining the two arms lies beyond the right border.
      {"C clipped into two parts", 60, 50,
       {{10, 5}, {80, 5}, {80, 45}, {10, 45}, {10, 35}, {50, 35}, {50, 15}, {10, 15}}},
      {"covering the image", 24, 18, {{-5, -5}, {40, -5}, {40, 30}, {-5, 30}}},
      {"star over the top border", 64, 48,
       {{32, -20}, {38, 10}, {60, 12}, {42, 24}, {50, 45}, {32, 32}, {14, 45}, {22, 24}, {4, 12},
        {26, 10}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Draws each shape with two paddings, so that stepping from row to row has to follow the pitch
    // and not the width.
    for (int padding : {0, 7}) {
      const PolygonRun r = draw_polygon(c.w, c.h, c.pts, padding);
      EXPECT_EQ(r.status, 0u);
      EXPECT_TRUE(only_values(r.got, 0, 255));
      EXPECT_TRUE(differs_only_on_outline(r.got, reference_polygon(c.w, c.h, c.pts),
                                          as_outline(c.pts)));
    }
  }
}

// The outline lies at least 5 pixels outside the image, so no edge pixel is drawn in it and the
// fill has to be recognised without one. All 432 pixels must be set.
TEST(LeafMaskPolygon, CoveringTheImageFillsEverything) {
  const PolygonRun r = draw_polygon(24, 18, {{-5, -5}, {40, -5}, {40, 30}, {-5, 30}});
  EXPECT_EQ(cv::countNonZero(r.got), 24 * 18);
}

// The edges (10, 10) to (50, 50) and (50, 10) to (10, 50) cross at (30, 30). A refusal must leave
// the mask as it was, here blank.
TEST(LeafMaskPolygon, CrossingPolygonsAreRefused) {
  const std::vector<ZRK_POINT> bow = {{10, 10}, {50, 50}, {50, 10}, {10, 50}};
  PolygonRun r = draw_polygon(64, 64, bow);
  EXPECT_EQ(r.status, 1u);
  EXPECT_EQ(cv::countNonZero(r.got), 0);
  // Clipped, but overlapping the image.
  r = draw_polygon(40, 40, {{-10, 10}, {50, 50}, {50, 10}, {-10, 50}});
  EXPECT_EQ(r.status, 1u);
  EXPECT_EQ(cv::countNonZero(r.got), 0);
}

TEST(LeafMaskPolygon, OverlapWithTheImage) {
  // Wholly left of the image; beside it, around a corner.
  PolygonRun r = draw_polygon(40, 30, {{-30, 0}, {-5, 10}, {-20, 25}});
  EXPECT_EQ(r.status, 0u);
  EXPECT_EQ(cv::countNonZero(r.got), 0);
  // The bounding box, x from -10 to 5 and y from -12 to 4, does overlap the image, but the polygon
  // does not. Its edge from (5, -12) to (-4, 4) reaches y = 0 at x = -1.75, just outside the
  // corner pixel, so testing the box alone would give the wrong answer.
  r = draw_polygon(40, 30, {{-10, -3}, {5, -12}, {-4, 4}});
  EXPECT_EQ(r.status, 0u);
  EXPECT_EQ(cv::countNonZero(r.got), 0);
  // A bar across the image with no vertex and no image corner inside it.
  const std::vector<ZRK_POINT> bar = {{-20, 10}, {60, 12}, {60, 16}, {-20, 14}};
  r = draw_polygon(40, 30, bar);
  EXPECT_EQ(r.status, 0u);
  // The two long edges stay 4 rows apart, from about y = 10.5 to 14.5 at the left border, so a
  // filled bar holds more than 40 * 4 pixels. Its two outlines alone would stay well below that.
  EXPECT_GT(cv::countNonZero(r.got), 40 * 4);
  EXPECT_TRUE(differs_only_on_outline(r.got, reference_polygon(40, 30, bar), as_outline(bar)));
}

TEST(LeafMaskPolygon, RandomStarPolygonsMatchOpenCv) {
  std::mt19937 rng(1234);
  int compared = 0;
  for (int iter = 0; iter < 300; ++iter) {
    const int w = 16 + (int)(rng() % 90), h = 16 + (int)(rng() % 90);
    const int n = 3 + (int)(rng() % 24);
    std::uniform_real_distribution<double> u(0, 1);
    const bool clipped = iter % 2 == 1;
    // Unclipped stars must fit: for a size of 100 the centre lies between 30 and 70 and the radius
    // is at most 28. Clipped ones may have their centre up to a fifth of the size outside the
    // image.
    const double cx = clipped ? u(rng) * w * 1.4 - 0.2 * w : w * (0.3 + 0.4 * u(rng));
    const double cy = clipped ? u(rng) * h * 1.4 - 0.2 * h : h * (0.3 + 0.4 * u(rng));
    const double rmax = clipped ? 0.3 * (w + h) : 0.28 * std::min(w, h);
    std::vector<double> ang(n);
    for (double& a : ang) a = u(rng) * 2 * M_PI;
    // Rising angles make the outline go round the centre once, so edges do not cross before the
    // vertices are rounded to integers.
    std::sort(ang.begin(), ang.end());
    std::vector<ZRK_POINT> pts;
    for (double a : ang) {
      const double r = rmax * (0.35 + 0.65 * u(rng));
      pts.push_back({(int)lround(cx + r * cos(a)), (int)lround(cy + r * sin(a))});
    }
    // Only polygons that plainly meet the image: a vertex at least a pixel inside.
    bool vertex_inside = false;
    for (const ZRK_POINT& p : pts) vertex_inside |= p.x >= 1 && p.y >= 1 && p.x < w - 1 && p.y < h - 1;
    if (!vertex_inside) continue;
    const PolygonRun r = draw_polygon(w, h, pts);
    if (r.status == 1) continue;  // integer rounding can fold a narrow star onto itself
    ++compared;
    ASSERT_TRUE(differs_only_on_outline(r.got, reference_polygon(w, h, pts), as_outline(pts)))
        << "iteration " << iter << ", " << w << " x " << h << ": " << ::testing::PrintToString(pts);
  }
  // Guards against a test that passes because it skipped too much. More than 200 of the 300
  // polygons must get past both filters above.
  EXPECT_GT(compared, 200);
}

// The flag answers yes or no and is not a count. In the last case the spike to (10, -5) crosses
// the edge y = 0 twice, at x = 12 and x = 8, and the expected value is still 1.
TEST(LeafMaskPolygon, CrossingTestCountsCrossingsNotTouches) {
  struct Case {
    std::vector<ZRK_POINT> pts;
    int32_t crosses;
  } cases[] = {
      {{{0, 0}, {10, 10}, {10, 0}, {0, 10}}, 1},
      {{{0, 0}, {10, 0}, {10, 10}, {0, 10}}, 0},
      {{{0, 0}, {10, 0}, {5, 5}}, 0},
      {{{10, 10}, {50, 10}, {50, 50}, {30, 50}, {30, 10}}, 0},
      {{{0, 0}, {0, 0}, {0, 8}, {0, 8}}, 0},  // a box of width 0
      {{{0, 0}, {20, 0}, {20, 20}, {10, -5}, {0, 20}}, 1},
  };
  for (const auto& c : cases) {
    // Starts at -1 so that a call that leaves the flag unwritten cannot pass for either answer.
    int32_t flag = -1;
    zrkprepro_polygon_crosses_itself(c.pts.data(), (int32_t)c.pts.size(), &flag);
    EXPECT_EQ(flag, c.crosses) << c.pts.size() << " points";
  }
  int32_t convex = -1;
  const ZRK_POINT square[4] = {{0, 0}, {4, 0}, {4, 4}, {0, 4}};
  zrkprepro_polygon_is_convex(square, 4, &convex);
  EXPECT_EQ(convex, 1);
  const ZRK_POINT arrow[4] = {{10, 10}, {70, 30}, {10, 50}, {30, 30}};
  zrkprepro_polygon_is_convex(arrow, 4, &convex);
  EXPECT_EQ(convex, 0);
  // Three points on one line enclose no area and count as not convex, although none of their turns
  // goes the wrong way.
  const ZRK_POINT line[3] = {{0, 0}, {1, 1}, {2, 2}};
  zrkprepro_polygon_is_convex(line, 3, &convex);
  EXPECT_EQ(convex, 0);
}

// ---- annulus sectors -------------------------------------------------------------------

struct SectorSpec {
  // Centre and radii in pixels, angles in degrees. A negative range runs backwards from the start.
  float cx, cy, r_in, r_out, start_deg, range_deg;
};

cv::Mat draw_sector(int w, int h, const SectorSpec& s, float* range_out = nullptr) {
  PlaneU8 m(w, h, 0, 3);
  m.fill(0);
  Scratch sc(sector_scratch_bytes(m.size()));
  // Passed by address and changed by the call: the range actually used is written back, and
  // range_out hands it to the caller.
  ZRK_RING_SECTOR r = {s.cx, s.cy, s.r_in, s.r_out, s.start_deg * kDeg, s.range_deg * kDeg};
  zrkprepro_draw_sector_mask(m.data(), m.pitch(), m.size(), &r, 255, sc.data());
  if (range_out) *range_out = r.range;
  return m.clone_mat();
}

// Membership by radius and angle (y downwards, angles clockwise on the screen).
bool in_sector(const SectorSpec& s, double x, double y) {
  // Limits the range to one full turn either way, then turns a negative one into the same sector
  // described forwards. Start 200 with range -120 becomes start 80 with range 120.
  double start = s.start_deg, range = std::min(360.0, std::max(-360.0, (double)s.range_deg));
  if (range < 0) start += range, range = -range;
  const double dx = x - s.cx, dy = y - s.cy, d = hypot(dx, dy);
  if (d < s.r_in || d > s.r_out) return false;
  double a = atan2(dy, dx) * 180.0 / M_PI - start;
  // Brings the angle relative to the start into [0, 360). A direction of 30 degrees with start 77
  // gives -47, which becomes 313. Using floor instead of truncation is what makes negative angles
  // come out right.
  a -= 360.0 * floor(a / 360.0);
  // A full turn skips the angle test, so rounding cannot open a seam at the start angle. The
  // centre has no direction, so it belongs to each sector whose inner radius lets it past the
  // radius test.
  return range >= 360.0 || a <= range || d == 0;
}

cv::Mat reference_sector(int w, int h, const SectorSpec& s) {
  cv::Mat m = cv::Mat::zeros(h, w, CV_8UC1);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (in_sector(s, x, y)) m.at<uint8_t>(y, x) = 255;
  return m;
}

// Differences only where the sector's edge passes within a pixel, or within
// two on the image border, where arc points up to a pixel outside the image
// are pulled onto it.
::testing::AssertionResult differs_only_on_edge(const cv::Mat& got, const SectorSpec& s) {
  int differing = 0;
  for (int y = 0; y < got.rows; ++y)
    for (int x = 0; x < got.cols; ++x) {
      const bool want = in_sector(s, x, y);
      if ((got.at<uint8_t>(y, x) != 0) == want) continue;
      ++differing;
      // Half the side of the square that is probed around a differing pixel.
      const double r = x == 0 || y == 0 || x == got.cols - 1 || y == got.rows - 1 ? 2.0 : 1.0;
      bool mixed = false;
      // Looks for a point near the pixel whose membership differs from the pixel's own, which
      // means that an edge passes close by. Steps of 1/8 are exact in binary, so the loops reach
      // +r: 17 x 17 probes for r = 1 and 33 x 33 for r = 2.
      for (double dy = -r; dy <= r && !mixed; dy += 0.125)
        for (double dx = -r; dx <= r && !mixed; dx += 0.125) mixed = in_sector(s, x + dx, y + dy) != want;
      if (!mixed)
        return ::testing::AssertionFailure()
               << "pixel (" << x << ", " << y << ") is " << (int)got.at<uint8_t>(y, x)
               << " away from the sector's edge (" << differing << " differing so far)";
    }
  return ::testing::AssertionSuccess();
}

TEST(LeafMaskSector, MatchesRadiusAndAngleMembership) {
  struct Case {
    const char* name;
    int w, h;
    SectorSpec s;
  } cases[] = {
      {"quarter below right", 80, 80, {40, 40, 10, 30, 0, 90}},
      {"wide sector", 90, 70, {45, 35, 5, 30, -160, 250}},
      {"thin wedge", 80, 80, {40, 40, 0, 35, 30, 8}},
      {"ring with hole", 90, 90, {45, 45, 15, 40, 0, 360}},
      {"full disc", 60, 60, {30, 30, 0, 25, 77, 360}},
      {"ring of 720 degrees", 70, 70, {35, 35, 12, 30, 10, 720}},
      {"negative range", 80, 80, {40, 40, 8, 32, 200, -120}},
      {"fractional centre", 70, 60, {33.3f, 27.8f, 6.4f, 22.7f, 15, 300}},
      {"clipped left", 60, 60, {5, 30, 10, 40, -60, 120}},
      {"clipped right and bottom", 60, 50, {50, 42, 4, 30, 170, 120}},
      {"ring with hole cut by the top", 80, 80, {40, 8, 12, 30, 0, 360}},
      {"ring around the image", 40, 30, {20, 15, 2, 60, 0, 360}},
      {"ring cut on two sides, hole inside", 60, 60, {30, 30, 8, 45, 0, 360}},
      {"sector cut on all sides", 50, 40, {25, 20, 3, 60, 20, 300}},
      {"hole cut by the left border", 70, 60, {4, 30, 10, 28, 0, 360}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const cv::Mat got = draw_sector(c.w, c.h, c.s);
    EXPECT_TRUE(only_values(got, 0, 255));
    EXPECT_TRUE(differs_only_on_edge(got, c.s));
  }
}

// Pins the rules that the tolerant comparison would blur: direction, limit, write-back and refused
// input. Going back 90 degrees from 0 must give exactly the pixels of going forward 90 from -90.
TEST(LeafMaskSector, RangeRules) {
  const SectorSpec a = {40, 40, 5, 30, 0, -90}, b = {40, 40, 5, 30, -90, 90};
  EXPECT_TRUE(zrk_test::planes_equal(draw_sector(80, 80, a), draw_sector(80, 80, b)));

  float stored = 0;
  draw_sector(80, 80, {40, 40, 5, 30, 10, 720}, &stored);
  // The float nearest to 2 * pi. The 720 degrees given are limited to one turn, and the caller
  // sees the limited value. By the same limit 720 and 400 draw identical masks.
  EXPECT_EQ(stored, 6.2831855f);
  EXPECT_TRUE(zrk_test::planes_equal(draw_sector(80, 80, {40, 40, 5, 30, 10, 720}),
                                     draw_sector(80, 80, {40, 40, 5, 30, 10, 400})));

  // Four inputs that must draw nothing: a zero range, an inner radius above the outer one, a
  // negative inner radius and a centre that is not a number.
  EXPECT_EQ(cv::countNonZero(draw_sector(60, 60, {30, 30, 5, 20, 0, 0})), 0);
  EXPECT_EQ(cv::countNonZero(draw_sector(60, 60, {30, 30, 25, 20, 0, 90})), 0);
  EXPECT_EQ(cv::countNonZero(draw_sector(60, 60, {30, 30, -5, 20, 0, 90})), 0);
  EXPECT_EQ(cv::countNonZero(draw_sector(60, 60, {NAN, 30, 5, 20, 0, 90})), 0);

  // 0 to 90 degrees lies below and to the right of the centre.
  const cv::Mat q = draw_sector(80, 80, {40, 40, 5, 30, 0, 90});
  // Row first, then column. (55, 55) lies 15 right of and 15 below the centre, about 21.2 away at
  // 45 degrees. The next two checks take its mirror images at -45 and 135 degrees, which lie
  // outside the sector.
  EXPECT_EQ(q.at<uint8_t>(55, 55), 255);
  EXPECT_EQ(q.at<uint8_t>(25, 55), 0);
  EXPECT_EQ(q.at<uint8_t>(55, 25), 0);
  // A ring keeps its hole; a disc has none.
  EXPECT_EQ(draw_sector(80, 80, {40, 40, 10, 30, 0, 360}).at<uint8_t>(40, 40), 0);
  EXPECT_EQ(draw_sector(80, 80, {40, 40, 0, 30, 0, 360}).at<uint8_t>(40, 40), 255);
}

TEST(LeafMaskSector, RandomSectorsMatchMembership) {
  std::mt19937 rng(99);
  std::uniform_real_distribution<float> u(0, 1);
  for (int iter = 0; iter < 300; ++iter) {
    const int w = 24 + (int)(rng() % 80), h = 24 + (int)(rng() % 80);
    SectorSpec s;
    s.cx = u(rng) * w * 1.2f - 0.1f * w;
    s.cy = u(rng) * h * 1.2f - 0.1f * h;
    // Holes and gaps at least a few pixels wide: a hole of a pixel or two
    // behind a gap narrower than that closes up at this resolution.
    s.r_out = 8 + u(rng) * 0.6f * (w + h) / 2;
    // A quarter of the cases have no hole. In the others the inner radius is at least 4 and stays
    // below 0.8 of the outer one, so some ring width remains.
    s.r_in = iter % 4 == 0 ? 0 : 4 + u(rng) * (0.8f * s.r_out - 4);
    s.start_deg = u(rng) * 720 - 360;
    s.range_deg = iter % 5 == 0 ? 360 : (u(rng) * 2 - 1) * 345;
    if (fabsf(s.range_deg) < 5) continue;
    // The angle left open between the sector's two ends; 0 for a full ring.
    const float gap = (360 - fabsf(s.range_deg)) * kDeg;
    // 2 * r * sin(gap / 2) is the straight width of the opening at the inner radius. With r_in = 4
    // and a gap of 15 degrees it is about 1.04 pixels, so the case is skipped. Full rings and
    // discs have no such opening and pass on.
    if (s.r_in > 0 && gap > 0 && 2 * s.r_in * sinf(gap / 2) < 3) continue;
    if (cv::countNonZero(reference_sector(w, h, s)) == 0) continue;
    ASSERT_TRUE(differs_only_on_edge(draw_sector(w, h, s), s))
        << "iteration " << iter << ": " << w << " x " << h << ", centre " << s.cx << ", " << s.cy
        << ", radii " << s.r_in << " .. " << s.r_out << ", " << s.start_deg << " + "
        << s.range_deg;
  }
}

// ---- rotated boxes ------------------------------------------------------------------------

cv::Mat draw_rbox(int w, int h, ZRK_POINT c, ZRK_SIZE box, float angle_deg, int padding = 5) {
  PlaneU8 m(w, h, 0, padding);
  m.fill(77);  // every pixel is rewritten
  uint64_t bytes;
  zrkprepro_rbox_mem_size(m.size(), &bytes);
  Scratch s(bytes);
  zrkprepro_draw_rbox(m.data(), m.pitch(), m.size(), c, box, angle_deg * kDeg, s.data());
  return m.clone_mat();
}

// The reference is filled from the library's own integer corners, so the comparisons with OpenCV
// concern how the box is filled. Where a box is placed is checked pixel by pixel in the
// axis-aligned tests.
std::vector<ZRK_POINT> rbox_corners(ZRK_POINT c, ZRK_SIZE box, float angle_deg) {
  ZRK_POINT k[4];
  zrkutil_rect_corners_int(c, box, angle_deg * kDeg, k);
  return {k[0], k[1], k[2], k[3]};
}

cv::Mat reference_rbox(int w, int h, const std::vector<ZRK_POINT>& k) {
  cv::Mat want = cv::Mat::zeros(h, w, CV_8UC1);
  std::vector<cv::Point> cp;
  for (const ZRK_POINT& p : k) cp.push_back({p.x, p.y});
  cv::fillConvexPoly(want, cp.data(), 4, cv::Scalar(255), cv::LINE_8);
  return want;
}

// An even size reaches one pixel further to the left and top than to the right and bottom: width 4
// around 10 covers columns 8 to 11, so the pixel count equals width times height.
TEST(LeafMaskRbox, AxisAlignedBoxes) {
  cv::Mat m = draw_rbox(24, 24, {10, 10}, {4, 4}, 0);
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 24; ++x)
      EXPECT_EQ(m.at<uint8_t>(y, x), x >= 8 && x <= 11 && y >= 8 && y <= 11 ? 255 : 0);
  // A quarter turn swaps width and height.
  m = draw_rbox(24, 24, {10, 10}, {6, 2}, 90);
  EXPECT_EQ(cv::countNonZero(m), 12);
  cv::Rect r = cv::boundingRect(m);
  EXPECT_EQ(r.width, 2);
  EXPECT_EQ(r.height, 6);
  EXPECT_EQ(cv::countNonZero(draw_rbox(24, 24, {10, 10}, {6, 2}, 180)), 12);
}

TEST(LeafMaskRbox, MatchesOpenCvConvexFill) {
  struct Case {
    const char* name;
    int w, h;
    ZRK_POINT c;
    ZRK_SIZE box;
    float angle;
  } cases[] = {
      {"45 degrees inside", 64, 64, {32, 32}, {30, 16}, 45},
      {"shallow angle", 80, 50, {40, 25}, {60, 10}, 7},
      {"steep angle", 50, 80, {25, 40}, {8, 50}, -83},
      {"leaving left", 60, 60, {3, 30}, {30, 20}, 30},
      {"leaving right and bottom", 60, 60, {55, 56}, {30, 24}, -20},
      {"over a corner", 40, 40, {2, 2}, {30, 30}, 45},
      {"covering the image", 30, 20, {15, 10}, {200, 200}, 33},
      {"thin bar across", 60, 40, {30, 20}, {200, 3}, 12},
      {"wholly outside", 30, 30, {-40, 10}, {10, 10}, 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto k = rbox_corners(c.c, c.box, c.angle);
    for (int padding : {0, 5}) {
      const cv::Mat got = draw_rbox(c.w, c.h, c.c, c.box, c.angle, padding);
      EXPECT_TRUE(only_values(got, 0, 255));
      // The tolerance is 2 pixels here, wider than the default used for polygons.
      EXPECT_TRUE(differs_only_on_outline(got, reference_rbox(c.w, c.h, k), as_outline(k), 2.0));
    }
  }
}

TEST(LeafMaskRbox, BordersAndCorners) {
  cv::Mat m = draw_rbox(30, 20, {15, 10}, {200, 200}, 33);
  EXPECT_EQ(cv::countNonZero(m), 30 * 20);
  EXPECT_EQ(cv::countNonZero(draw_rbox(30, 30, {-40, 10}, {10, 10}, 20)), 0);
  // Leaving the left border only between the rows the box reaches there.
  m = draw_rbox(80, 80, {6, 30}, {20, 20}, 0);
  // The box covers columns -4 to 15 and rows 20 to 39. Column 0 must be set on exactly those rows,
  // so joining the border pixels may not spread above or below the box.
  for (int y = 0; y < 80; ++y) EXPECT_EQ(m.at<uint8_t>(y, 0), y >= 20 && y <= 39 ? 255 : 0) << y;
}

// The pair rules of a row: A stays the left span, and the pair never loses
// the row's extent.
TEST(LeafMaskRbox, SpanPairRules) {
  struct Case {
    // The input and what normalising makes of it, each as a0, a1, b0, b1 with inclusive ends.
    // Overlapping spans are reduced to the two outermost pixels: 3..6 with 5..5 becomes 3..3 and
    // 6..6. A B of -1, -1 means that there is no second span.
    ZRKPREPRO_SPAN_PAIR in, normalized;
  };
  const Case cases[] = {
      {{2, 4, 7, 9}, {2, 4, 7, 9}},   // disjoint, in order
      {{7, 9, 2, 4}, {2, 4, 7, 9}},   // disjoint, swapped
      {{3, 6, 3, 6}, {3, 6, -1, -1}}, // equal: B dropped
      {{3, 6, 5, 5}, {3, 3, 6, 6}},   // B inside A
      {{3, 6, 6, 8}, {3, 3, 8, 8}},   // touching ends overlap
      {{5, 5, 2, 9}, {2, 2, 9, 9}},   // A inside B
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.in.a0 << " " << c.in.a1 << " " << c.in.b0 << " "
                                      << c.in.b1);
    ZRKPREPRO_SPAN_PAIR p = c.in;
    zrkprepro_span_pair_normalize(&p);
    EXPECT_EQ(p.a0, c.normalized.a0);
    EXPECT_EQ(p.a1, c.normalized.a1);
    EXPECT_EQ(p.b0, c.normalized.b0);
    EXPECT_EQ(p.b1, c.normalized.b1);
    // A second copy of the input, because both functions rewrite the pair in place. Merging gives
    // one span across both, gap included: 2..4 with 7..9 becomes 2..9, and b0 = -1 marks B as
    // gone.
    ZRKPREPRO_SPAN_PAIR m = c.in;
    zrkprepro_span_pair_merge(&m);
    EXPECT_EQ(m.a0, std::min(c.in.a0, c.in.b0));
    EXPECT_EQ(m.a1, std::max(c.in.a1, c.in.b1));
    EXPECT_EQ(m.b0, -1);
  }
}

TEST(LeafMaskRbox, SpanStepsOfTheDrawer) {
  const ZRK_SIZE size = {12, 10};
  uint64_t bytes;
  zrkprepro_rbox_mem_size(size, &bytes);
  Scratch spans(bytes);
  // Bytes of 0xFF read as -1 in signed fields, the mark for no span. The adding steps extend what
  // is already recorded, so the spans have to be emptied before each new shape.
  auto clear = [&] { memset(spans.data(), 0xFF, (size_t)bytes); };
  // Turns the recorded spans into pixels, so the checks below need not know how the scratch block
  // is laid out.
  auto rows = [&] {
    PlaneU8 m(12, 10);
    zrkprepro_fill_span_rows(m.data(), m.pitch(), size, spans.data(), 255);
    return m.clone_mat();
  };
  {  // a bow tie records nothing; a triangle records its outline's extents
    clear();
    const ZRK_POINT bow[4] = {{1, 1}, {8, 8}, {8, 1}, {1, 8}};
    uint32_t crossing = 0;
    zrkprepro_span_add_polygon(size, bow, 4, &crossing, spans.data());
    EXPECT_EQ(crossing, 1u);
    // The refused bow tie left the spans empty, so the triangle can be added without clearing
    // again.
    EXPECT_EQ(cv::countNonZero(rows()), 0);
    const ZRK_POINT tri[3] = {{2, 1}, {8, 7}, {2, 7}};
    zrkprepro_span_add_polygon(size, tri, 3, &crossing, spans.data());
    EXPECT_EQ(crossing, 0u);
    cv::Mat want = cv::Mat::zeros(10, 12, CV_8U);
    // The slanted edge from (2, 1) to (8, 7) moves one column per row, so row y starts at column 2
    // and is y pixels wide: 1 on row 1 and 7 on row 7.
    for (int y = 1; y <= 7; ++y) want(cv::Rect(2, y, y, 1)).setTo(255);
    EXPECT_TRUE(zrk_test::planes_equal(rows(), want));
  }
  {  // edges that leave the image record only their pixels inside it
    clear();
    // Clipped to columns 0 to 11 of row 3. The next edge is clipped to rows 0 to 9 of column 4.
    zrkprepro_span_add_edge(size, ZRK_POINT{-5, 3}, ZRK_POINT{20, 3}, spans.data());
    zrkprepro_span_add_edge(size, ZRK_POINT{4, -30}, ZRK_POINT{4, 30}, spans.data());
    cv::Mat want = cv::Mat::zeros(10, 12, CV_8U);
    want.row(3).setTo(255);
    want.col(4).setTo(255);
    EXPECT_TRUE(zrk_test::planes_equal(rows(), want));
  }
  {  // border extension: rows between the first and last row at a border
    clear();
    // The left border is touched on rows 2 and 6, the right border, column 11, on rows 5 and 8.
    // Extension should therefore pull rows 2 to 6 to column 0 and rows 5 to 8 to column 11. Rows 3
    // and 7 get no edge, so they test the empty case.
    zrkprepro_span_add_edge(size, ZRK_POINT{0, 2}, ZRK_POINT{3, 2}, spans.data());
    zrkprepro_span_add_edge(size, ZRK_POINT{0, 6}, ZRK_POINT{2, 6}, spans.data());
    zrkprepro_span_add_edge(size, ZRK_POINT{5, 4}, ZRK_POINT{6, 4}, spans.data());
    zrkprepro_span_add_edge(size, ZRK_POINT{9, 5}, ZRK_POINT{11, 5}, spans.data());
    zrkprepro_span_add_edge(size, ZRK_POINT{10, 8}, ZRK_POINT{11, 8}, spans.data());
    zrkprepro_rbox_extend_borders(spans.data(), 12, 10);
    cv::Mat want = cv::Mat::zeros(10, 12, CV_8U);
    want(cv::Rect(0, 2, 4, 1)).setTo(255);
    want(cv::Rect(0, 3, 1, 1)).setTo(255);   // empty row: [0, 0]
    want(cv::Rect(0, 4, 7, 1)).setTo(255);   // keeps its right end
    want(cv::Rect(0, 5, 12, 1)).setTo(255);  // both borders
    want(cv::Rect(0, 6, 12, 1)).setTo(255);
    want(cv::Rect(11, 7, 1, 1)).setTo(255);  // empty row: [w1, w1]
    want(cv::Rect(10, 8, 2, 1)).setTo(255);
    EXPECT_TRUE(zrk_test::planes_equal(rows(), want));
  }
}

// No iteration is skipped: boxes that miss the image are compared too, and there both masks must
// be blank apart from pixels near the outline.
TEST(LeafMaskRbox, RandomBoxesMatchOpenCv) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(0, 1);
  for (int iter = 0; iter < 300; ++iter) {
    const int w = 8 + (int)(rng() % 100), h = 8 + (int)(rng() % 100);
    const ZRK_POINT c = {(int)(u(rng) * w * 1.4f - 0.2f * w), (int)(u(rng) * h * 1.4f - 0.2f * h)};
    // The added 1 keeps both sides at least one pixel long, so the random boxes are never empty.
    const ZRK_SIZE box = {1 + (int)(u(rng) * w), 1 + (int)(u(rng) * h)};
    const float angle = u(rng) * 360 - 180;
    const auto k = rbox_corners(c, box, angle);
    ASSERT_TRUE(differs_only_on_outline(draw_rbox(w, h, c, box, angle), reference_rbox(w, h, k),
                                        as_outline(k), 2.0))
        << "iteration " << iter << ": " << w << " x " << h << ", centre " << c.x << ", " << c.y
        << ", box " << box.width << " x " << box.height << ", " << angle;
  }
}

}  // namespace
