// Region table readers: boxes, areas and centroids against sums over a label
// image, the pixel lookup, the size selection, the boundary pixel list
// against its definition over the region's mask, and the traced boundary
// against OpenCV's outer contour.
#include <gtest/gtest.h>
#include <string.h>

#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

#include "grading/analysis/symverify_label.h"
#include "grading/analysis/symverify_regions.h"
#include "grading/tests/region_rig.h"
#include "support/zrk_status.h"
#include "testkit/guard_buffer.h"
#include "testkit/plane.h"

namespace {

using zrk_test::GuardBuffer;
using zrk_test::PlaneU8;
using region_rig::Labelling;

// Region index + 1 per pixel, 0 for background.
cv::Mat label_image(const Labelling& l) {
  // Labels go in as index + 1, so 0 is left to mean background and region 0 stays distinguishable
  // from empty pixels.
  cv::Mat m = cv::Mat::zeros(l.h->height, l.h->width, CV_32S);
  // An entry refers to the region's first run; subtracting the base of the run table turns that
  // pointer into an index. The runs then chain through next, and a negative index ends the list.
  // Both first and last belong to a run, hence the <= in the pixel loop.
  for (int i = 0; i < l.h->region_count; ++i)
    for (int32_t k = (int32_t)(*l.entry(i) - l.h->runs); k >= 0; k = l.h->runs[k].next)
      for (int x = l.h->runs[k].first; x <= l.h->runs[k].last; ++x) m.at<int>(l.h->runs[k].row, x) = i + 1;
  return m;
}

// density is a percentage: a draw of 0 .. 99 below it sets the pixel to 255, so 30 sets roughly
// three pixels in ten.
void random_plane(PlaneU8& p, std::mt19937& rng, int density) {
  for (int y = 0; y < p.height(); ++y)
    for (int x = 0; x < p.width(); ++x) p.at(x, y) = (int)(rng() % 100) < density ? 255 : 0;
}

TEST(SymverifyRegionGeometry, BoxAreaCentroidAndLookup) {
  std::mt19937 rng(3);
  for (int iter = 0; iter < 30; ++iter) {
    // Sides start at 1, so single-row and single-column planes can occur. The fixed seed makes a
    // failing iteration repeatable.
    PlaneU8 p(1 + (int)(rng() % 70), 1 + (int)(rng() % 50));
    random_plane(p, rng, 30 + (int)(rng() % 40));
    Labelling l(p, 8);
    const cv::Mat m = label_image(l);
    for (int i = 0; i < l.h->region_count; ++i) {
      const ZRKSYMBOLVERIFY_REGION_ENTRY e = l.entry(i);
      // An entry must lead back to the label table it came from, since the readers below receive
      // the entry without the table.
      EXPECT_EQ(symverify_labels_of_slot(e), l.h);
      int64_t n = 0, sx = 0, sy = 0;
      // The minima start above and the maxima below any coordinate in the plane, so the first
      // pixel found replaces all four.
      int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
      for (int y = 0; y < m.rows; ++y)
        for (int x = 0; x < m.cols; ++x)
          if (m.at<int>(y, x) == i + 1) {
            ++n, sx += x, sy += y;
            x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
          }
      uint32_t area;
      symverify_region_area(e, &area);
      EXPECT_EQ((int64_t)area, n);
      ZRK_RECT b;
      symverify_region_bbox(e, &b);
      EXPECT_EQ(b.x, x0);
      EXPECT_EQ(b.y, y0);
      // x1 is the last column inside the region, so the width needs + 1: columns 3 .. 5 make a
      // width of 3.
      EXPECT_EQ(b.width, x1 - x0 + 1);
      EXPECT_EQ(b.height, y1 - y0 + 1);
      ZRK_POINT_F c;
      symverify_region_centroid(e, &c);
      // Centroids are measured to pixel centres, half a pixel past the integer coordinate. Two
      // pixels at columns 4 and 5 give 9 / 2 + 0.5 = 5.0.
      EXPECT_FLOAT_EQ(c.x, (float)sx / (float)n + 0.5f);
      EXPECT_FLOAT_EQ(c.y, (float)sy / (float)n + 0.5f);
    }
    for (int y = 0; y < m.rows; ++y)
      for (int x = 0; x < m.cols; ++x) {
        uint32_t idx = 7;
        ASSERT_EQ(symverify_label_at(l.h, ZRK_POINT{x, y}, &idx), ZRK_OK);
        // Background is 0 in the label image, so 0 - 1 wraps to 0xFFFFFFFF, the index the lookup
        // reports for a pixel in no region.
        ASSERT_EQ(idx, (uint32_t)(m.at<int>(y, x) - 1));
      }
  }
}

TEST(SymverifyRegionGeometry, LookupChecksAndOnePixelRegion) {
  PlaneU8 p(6, 4);
  p.fill(0);
  p.at(3, 2) = 9;
  Labelling l(p, 8);
  ASSERT_EQ(l.h->region_count, 1);
  uint32_t idx = 42;
  // One point just beyond each side: 6 is the width and 4 the height, so both are the first
  // coordinates out of range. A refused lookup must leave idx at 42.
  for (ZRK_POINT q : {ZRK_POINT{-1, 0}, ZRK_POINT{6, 0}, ZRK_POINT{0, -1}, ZRK_POINT{0, 4}}) {
    EXPECT_EQ(symverify_label_at(l.h, q, &idx), ZRK_ERR_PARAM);
    EXPECT_EQ(idx, 42u);
  }
  EXPECT_EQ(symverify_label_at(nullptr, ZRK_POINT{0, 0}, &idx), ZRK_ERR_NULL);
  EXPECT_EQ(symverify_label_at(l.h, ZRK_POINT{0, 0}, nullptr), ZRK_ERR_NULL);
  // A background pixel is a successful lookup, unlike a point outside the plane; the result is
  // told apart by the index alone.
  EXPECT_EQ(symverify_label_at(l.h, ZRK_POINT{2, 2}, &idx), ZRK_OK);
  EXPECT_EQ(idx, 0xFFFFFFFFu);
  EXPECT_EQ(symverify_label_at(l.h, ZRK_POINT{3, 2}, &idx), ZRK_OK);
  EXPECT_EQ(idx, 0u);

  const ZRKSYMBOLVERIFY_REGION_ENTRY e = l.entry(0);
  ZRK_RECT b;
  symverify_region_bbox(e, &b);
  EXPECT_EQ(b.x, 3);
  EXPECT_EQ(b.y, 2);
  EXPECT_EQ(b.width, 1);
  EXPECT_EQ(b.height, 1);
  ZRK_POINT_F c;
  symverify_region_centroid(e, &c);
  EXPECT_EQ(c.x, 3.5f);
  EXPECT_EQ(c.y, 2.5f);
  ZRKSYMBOLVERIFY_PIXEL16 px[4];
  uint32_t n = 0;
  symverify_region_boundary(e, px, &n);
  // A run of one pixel has the same first and last column, and both ends are listed without
  // removing the duplicate, so one pixel yields two items.
  ASSERT_EQ(n, 2u);
  EXPECT_TRUE(px[0].x == 3 && px[0].y == 2 && px[1].x == 3 && px[1].y == 2);
  uint64_t total = 0;
  // The 6 x 4 plane has 24 pixels, which round up to 128 bytes. The chain takes 128 bytes ahead of
  // its codes plus 128 for them, and the mask another 128: 384 in total.
  GuardBuffer work(2 * 128 + 128, 128);
  ZRKSYMBOLVERIFY_REGION_SCRATCH s;
  symverify_region_scratch(e, work.data(), &s, &total);
  EXPECT_EQ(total, 384u);
  ZRK_CHAIN* chain = nullptr;
  EXPECT_EQ(symverify_region_chain(e, &b, s.chain, s.mask, &chain), ZRK_OK);
  EXPECT_EQ(chain, s.chain);
  // A lone pixel has no neighbour to step to, so the chain is valid but empty. Its start is
  // relative to the bounding box, hence (0, 0) although the pixel lies at (3, 2).
  EXPECT_EQ(chain->length, 0);
  EXPECT_EQ(chain->start_x, 0);
  EXPECT_EQ(chain->start_y, 0);
}

TEST(SymverifyRegionGeometry, SelectByArea) {
  // Regions of 1, 2, 3, ... 8 pixels, one per row pair.
  PlaneU8 p(10, 16);
  p.fill(0);
  // Row 2 * i gets i + 1 pixels. The blank rows between them keep the regions apart even with
  // 8-connectivity, and index i then has area i + 1.
  for (int i = 0; i < 8; ++i)
    for (int x = 0; x <= i; ++x) p.at(x, 2 * i) = 1;
  Labelling l(p, 8);
  ASSERT_EQ(l.h->region_count, 8);
  struct Case {
    // Both limits are inclusive: 3 .. 5 picks the areas 3, 4 and 5, which are indices 2, 3 and 4.
    // A reversed range such as 6 .. 5 selects nothing.
    int lo, hi;
    std::vector<uint32_t> want;
  } cases[] = {{3, 5, {2, 3, 4}}, {1, 1, {0}}, {0, 100, {0, 1, 2, 3, 4, 5, 6, 7}}, {6, 5, {}}, {9, 20, {}}};
  for (const Case& c : cases) {
    std::vector<uint32_t> got(8, 99);
    // Starting at 99 exposes a count that was not written: the resize below would then give 99
    // items and the comparison would fail.
    uint32_t n = 99;
    symverify_select_labels_by_area(l.h, c.lo, c.hi, got.data(), &n);
    got.resize(n);
    EXPECT_EQ(got, c.want) << c.lo << ".." << c.hi;
  }
  PlaneU8 empty(5, 5);
  empty.fill(0);
  Labelling le(empty, 4);
  uint32_t n = 99;
  // With no regions there is nothing to store, so a null list is accepted, but the count still has
  // to be set to 0.
  symverify_select_labels_by_area(le.h, 0, 10, nullptr, &n);
  EXPECT_EQ(n, 0u);
}

// The boundary list from its definition over the region's pixels: per run,
// both ends, then every interior pixel unless the three pixels above and the
// three below all belong to the region.
std::vector<std::pair<int, int>> boundary_reference(const Labelling& l, int i, const cv::Mat& m) {
  std::vector<std::pair<int, int>> out;
  // Positions outside the plane count as not in the region, so interior run pixels on the top or
  // bottom row always end up in the list.
  auto in = [&](int x, int y) { return y >= 0 && y < m.rows && x >= 0 && x < m.cols && m.at<int>(y, x) == i + 1; };
  for (int32_t k = (int32_t)(*l.entry(i) - l.h->runs); k >= 0; k = l.h->runs[k].next) {
    const ZRK_RUN& r = l.h->runs[k];
    // The order matters as much as the content, because the test compares item by item: first end,
    // last end, then the interior from left to right.
    out.push_back({r.first, r.row});
    out.push_back({r.last, r.row});
    for (int x = r.first + 1; x < r.last; ++x) {
      // The left and right neighbours need no test, since an interior pixel has both within its
      // own run. The diagonals do count: one missing corner above or below puts the pixel in the
      // list.
      const bool up = in(x - 1, r.row - 1) && in(x, r.row - 1) && in(x + 1, r.row - 1);
      const bool down = in(x - 1, r.row + 1) && in(x, r.row + 1) && in(x + 1, r.row + 1);
      if (!(up && down)) out.push_back({x, r.row});
    }
  }
  return out;
}

TEST(SymverifyRegionGeometry, BoundaryPixels) {
  std::mt19937 rng(5);
  for (int iter = 0; iter < 40; ++iter) {
    const int w = 1 + (int)(rng() % 60), h = 1 + (int)(rng() % 40);
    PlaneU8 p(w, h);
    random_plane(p, rng, 40 + (int)(rng() % 55));
    // With 4-connectivity a diagonal neighbour may carry another region's label, and it then
    // counts as outside just like background.
    const int conn = iter % 2 ? 4 : 8;
    Labelling l(p, conn);
    const cv::Mat m = label_image(l);
    const ZRK_SIZE s = p.size();
    uint64_t bytes = 0;
    ASSERT_EQ(symverify_boundary_buf_size(s, &bytes), ZRK_OK);
    GuardBuffer buf(bytes, 4);
    auto* at = buf.as<ZRKSYMBOLVERIFY_PIXEL16>();
    // The lists are written back to back. A run of L pixels gives at most L + 1 items and runs in
    // a row have a gap between them, so a row of w pixels gives at most w + 1: pixels at columns
    // 0, 2 and 4 of a row of 5 give 6.
    for (int i = 0; i < l.h->region_count; ++i) {
      uint32_t n = 0;
      symverify_region_boundary(l.entry(i), at, &n);
      const auto want = boundary_reference(l, i, m);
      ASSERT_EQ(n, want.size()) << "region " << i;
      for (uint32_t k = 0; k < n; ++k) {
        ASSERT_EQ(at[k].x, want[k].first) << "region " << i << " item " << k;
        ASSERT_EQ(at[k].y, want[k].second) << "region " << i << " item " << k;
      }
      at += n;  // all regions together fit the buffer
    }
  }
  // A filled 7 x 5 rectangle: 2h run ends plus the interiors of top and bottom rows.
  PlaneU8 p(9, 7);
  p.fill(0);
  for (int y = 1; y <= 5; ++y)
    for (int x = 1; x <= 7; ++x) p.at(x, y) = 1;
  Labelling l(p, 8);
  ZRKSYMBOLVERIFY_PIXEL16 px[64];
  uint32_t n = 0;
  symverify_region_boundary(l.entry(0), px, &n);
  EXPECT_EQ(n, 2u * 5 + 2 * 5);
  for (uint32_t k = 0; k < n; ++k)
    EXPECT_TRUE(px[k].y == 1 || px[k].y == 5 || px[k].x == 1 || px[k].x == 7) << px[k].x << "," << px[k].y;
}

// The traced chain walks the outer contour that OpenCV finds on the region's
// mask: same start pixel, same number of steps, every step onto a contour pixel.
TEST(SymverifyRegionGeometry, ChainFollowsOuterContour) {
  std::mt19937 rng(9);
  for (int iter = 0; iter < 25; ++iter) {
    const int w = 2 + (int)(rng() % 50), h = 2 + (int)(rng() % 40);
    PlaneU8 p(w, h);
    random_plane(p, rng, 35 + (int)(rng() % 50));
    Labelling l(p, 8);
    const cv::Mat m = label_image(l);
    ZRKSYMBOLVERIFY_REGION_SCRATCH s;
    uint64_t total = 0, cb = 0, pb = 0;
    symverify_chain_bytes(p.size(), &cb);
    symverify_plane_bytes(p.size(), &pb);
    // One block serves all regions in turn, because the scratch size follows the plane and not the
    // region; the total is checked against that for each entry.
    GuardBuffer work(cb + pb, 128);
    for (int i = 0; i < l.h->region_count; ++i) {
      const ZRKSYMBOLVERIFY_REGION_ENTRY e = l.entry(i);
      symverify_region_scratch(e, work.data(), &s, &total);
      ASSERT_EQ(total, cb + pb);
      ASSERT_EQ((uint8_t*)s.chain, work.data());
      ASSERT_EQ(s.mask, work.data() + cb);
      ZRK_RECT b;
      symverify_region_bbox(e, &b);
      ZRK_CHAIN* chain = nullptr;
      ASSERT_EQ(symverify_region_chain(e, &b, s.chain, s.mask, &chain), ZRK_OK);
      ASSERT_EQ((uint8_t*)chain->codes, work.data() + 128);
      // The comparison yields 255 for region pixels and the division makes that 1. Cropping to the
      // box puts OpenCV's coordinates in the same box-relative frame as the chain's start.
      cv::Mat mask = (m(cv::Rect(b.x, b.y, b.width, b.height)) == i + 1) / 255;
      std::vector<std::vector<cv::Point>> contours;
      // The clone keeps mask intact for the step check below, whatever findContours does to its
      // input.
      cv::findContours(mask.clone(), contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
      ASSERT_EQ(contours.size(), 1u);
      const auto& c = contours[0];
      EXPECT_EQ(chain->start_x, c[0].x);
      EXPECT_EQ(chain->start_y, c[0].y);
      // A closed contour of N points takes N steps, the last one returning to the start. A single
      // point is the exception, with 0 steps.
      EXPECT_EQ(chain->length, c.size() == 1 ? 0 : (int32_t)c.size()) << "region " << i;
      // Code 0 steps right and the codes turn by 45 degrees towards smaller y: 1 is (+1, -1), 2 is
      // (0, -1). Odd codes are the diagonals.
      static const int dx[8] = {1, 1, 0, -1, -1, -1, 0, 1}, dy[8] = {0, -1, -1, -1, 0, 1, 1, 1};
      int x = chain->start_x, y = chain->start_y;
      for (int32_t k = 0; k < chain->length; ++k) {
        x += dx[chain->codes[k]], y += dy[chain->codes[k]];
        // The bounds come first so that the mask is not read outside the box when a step goes
        // astray.
        ASSERT_TRUE(x >= 0 && y >= 0 && x < b.width && y < b.height && mask.at<uint8_t>(y, x));
      }
      EXPECT_EQ(x, chain->start_x);
      EXPECT_EQ(y, chain->start_y);
    }
  }
}

// A one-pixel-wide column of 200 pixels needs 398 codes, more than the 256
// that a chain buffer for a 1 x 200 plane holds: refused, nothing overrun.
TEST(SymverifyRegionGeometry, ChainLongerThanItsBufferIsRefused) {
  PlaneU8 p(1, 200);
  p.fill(1);
  Labelling l(p, 8);
  uint64_t cb = 0, pb = 0, total = 0;
  symverify_chain_bytes(p.size(), &cb);
  symverify_plane_bytes(p.size(), &pb);
  GuardBuffer work(cb + pb, 128);
  ZRKSYMBOLVERIFY_REGION_SCRATCH s;
  symverify_region_scratch(l.entry(0), work.data(), &s, &total);
  ZRK_RECT b;
  symverify_region_bbox(l.entry(0), &b);
  ZRK_CHAIN* chain = nullptr;
  EXPECT_EQ(symverify_region_chain(l.entry(0), &b, s.chain, s.mask, &chain), ZRK_ERR_MEM_SIZE);
  // The chain pointer is set even on refusal, and its length is 0, so a caller that looks at it
  // finds an empty chain and not a partial one.
  ASSERT_EQ(chain, s.chain);
  EXPECT_EQ(chain->length, 0);
}

TEST(SymverifyRegionGeometry, Sizes) {
  int32_t v[] = {3, -1, 10, 4};
  EXPECT_EQ(symverify_sum_i32(v, 4), 16);
  EXPECT_EQ(symverify_sum_i32(v, 0), 0);
  // A negative count sums to 0 just as a zero count does, and the null array must not be read.
  EXPECT_EQ(symverify_sum_i32(nullptr, -2), 0);
  uint64_t out = 0;
  symverify_plane_bytes(ZRK_SIZE{10, 13}, &out);
  EXPECT_EQ(out, 256u);
  // The 130 codes round up to 256 bytes, and the 128 bytes ahead of them bring the block to 384.
  symverify_chain_bytes(ZRK_SIZE{10, 13}, &out);
  EXPECT_EQ(out, 384u);
  symverify_label_list_size(ZRK_SIZE{10, 13}, &out);
  EXPECT_EQ(out, 384u);  // 4 * (11 * 14 / 2) = 308
  EXPECT_EQ(symverify_boundary_buf_size(ZRK_SIZE{10, 13}, &out), ZRK_OK);
  EXPECT_EQ(out, 1152u);  // 8 * (130 + 13) = 1144
  out = 5;
  // Both arguments are bad here, and the negative size is the error that is reported: it takes
  // precedence over the null output.
  EXPECT_EQ(symverify_boundary_buf_size(ZRK_SIZE{10, -1}, nullptr), SYMVERIFY_ERR_NEGATIVE_SIZE);
  EXPECT_EQ(symverify_boundary_buf_size(ZRK_SIZE{-1, 10}, &out), SYMVERIFY_ERR_NEGATIVE_SIZE);
  EXPECT_EQ(symverify_boundary_buf_size(ZRK_SIZE{10, 10}, nullptr), ZRK_ERR_NULL);
  // The refused request with a valid pointer must not have written to it, so the 5 set above is
  // still there.
  EXPECT_EQ(out, 5u);
  EXPECT_EQ(symverify_boundary_buf_bytes(ZRK_SIZE{0, 0}), 0u);
}

}  // namespace
