// Search boxes as the 2-D dispatch cuts them around a symbol's true corners:
// small symbols whose box is narrower than the reader's 64 pixels, symbols of
// 2 to 4 pixels per module, and symbols of many modules whose corners the
// outline refinement must not move off the outline.
#include <gtest/gtest.h>
#include <stdio.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "codereader/dm/dm_quad_refine.h"
#include "codereader/dm/dm_region.h"
#include "codereader/dm/dm_sizes.h"
#include "codereader/dm/tests/dm_locate_render.h"
#include "testkit/codegen_symbols.h"
#include "testkit/dm_sample_region.h"
#include "testkit/guard_buffer.h"

namespace {

using dm_locate_test::Drawn;

// A text of letters that fills most of the size's data codewords.
std::string filling_text(int index) {
  const int n = std::max(1, dm_symbol_size(index)->data_codewords - 2);
  const char* letters = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
  std::string t;
  uint32_t v = 12345u + (uint32_t)index * 7919u;
  for (int i = 0; i < n; ++i) {
    v = v * 1103515245u + 12345u;
    t += letters[(v >> 16) % 49];
  }
  return t;
}

// Largest box side the dispatch hands to the branch.
constexpr int kMaxBox = 750;

// The dispatch's margin on each side of a symbol of `side` pixels: half the
// side, less when the box would pass kMaxBox times the whole factor that
// brings the side within kMaxBox.
int dispatch_margin(int side) {
  const int f = side / (kMaxBox + 1) + 1;
  return std::max(std::min(f * kMaxBox - side, side) / 2, 0);
}

// The box of the dispatch: the corners' bounds inside the image, grown on each
// side by dispatch_margin.
Code2dRegion dispatch_region(const Code2dPoint corners[4], int width, int height) {
  int l = corners[0].x, r = l, t = corners[0].y, b = t;
  for (int k = 1; k < 4; ++k) {
    l = std::min(l, corners[k].x), r = std::max(r, corners[k].x);
    t = std::min(t, corners[k].y), b = std::max(b, corners[k].y);
  }
  l = std::max(l, 0), t = std::max(t, 0), r = std::min(r, width - 1), b = std::min(b, height - 1);
  const int side = std::max(r - l + 1, b - t + 1);
  const int margin = dispatch_margin(side);
  Code2dRegion g{};
  for (int k = 0; k < 4; ++k) g.corner[k] = corners[k];
  g.left = std::max(l - margin, 0), g.top = std::max(t - margin, 0);
  g.right = std::min(r + margin, width - 1), g.bottom = std::min(b + margin, height - 1);
  g.centre_x = (l + r) / 2, g.centre_y = (t + b) / 2;
  return g;
}

struct BoxCase {
  int index;     // size index
  double px;     // pixels per module
  double angle;  // degrees
  int rotation;  // of the corner list handed over
};

// 10 x 10 to 14 x 14 and 8 x 18 whose box is below 64 pixels, neighbours
// boxed just above it, and sizes from 104 x 104 up at 2 to 5 pixels per module.
const BoxCase kCases[] = {
    {1, 2.5, 0, 3},    {1, 3, 90, 3},    {1, 4, 0, 1},      {2, 2.5, 180, 0}, {2, 3, 17, 2},
    {3, 2, 0, 2},      {3, 2, 90, 3},    {4, 2, -41, 1},    {5, 2, 33, 0},    {25, 2, 0, 0},
    {25, 2.5, 90, 1},  {26, 2.5, 0, 2},  {27, 3, 180, 3},   {21, 2, 0, 0},    {22, 3.5, 0, 0},
    {23, 2.5, 0, 1},   {24, 3, 17, 3},   {24, 5, 90, 1},
};

// The symbol drawn with room for the dispatch's margin and read from the
// dispatch's box; false when nothing was read. A positive `quiet` draws that
// many modules of ground round the symbol instead, however small the image;
// `side` gets the image's side. `given` replaces zint's symbol of the size
// and its text.
bool read_boxed(const BoxCase& c, int quiet = 0, int* side = nullptr,
                const std::pair<zrk_test::CodeMatrix, std::string>* given = nullptr) {
    const std::string text = given != nullptr ? given->second : filling_text(c.index);
    zrk_test::CodeMatrix m;
    if (given != nullptr) m = given->first;
    else EXPECT_TRUE(dm_locate_test::zint_matrix(c.index, text, &m)) << c.index;
    if (m.rows == 0) return false;
    // Room for the dispatch's margin, and an image of at least 100 pixels.
    const double upright = std::max(m.cols, m.rows) * c.px;
    if (quiet <= 0)
      quiet = (int)std::ceil(std::max(dispatch_margin((int)upright) + 2 * c.px,
                                      (100 - upright) / 2) / c.px);
    const Drawn d = dm_locate_test::draw(m, c.px, c.angle, quiet);
    const int w = d.image.width, h = d.image.height;
    if (side != nullptr) *side = std::max(w, h);
    // Handed over top-left, top-right, bottom-right, bottom-left, then rotated.
    const Code2dPoint order[4] = {d.q[3], d.q[2], d.q[1], d.q[0]}, rotated[4] = {
        order[c.rotation & 3], order[(c.rotation + 1) & 3], order[(c.rotation + 2) & 3],
        order[(c.rotation + 3) & 3]};
    const Code2dRegion region = dispatch_region(rotated, w, h);
    // Work exactly as the query gives it for this box.
    const Code2dSize box{region.right - region.left + 1, region.bottom - region.top + 1};
    int64_t bytes = 0;
    EXPECT_EQ(dm_get_mem_size(&box, &bytes), 0);
    zrk_test::GuardBuffer work((size_t)bytes, 8);
    const Code2dSize size{w, h};
    CodeRecgResult2D result{};
    DmBranchConfig cfg = dm_sample::config(0, 0);
    uint32_t word = 0;
    CodeRecgTraceWord trace{&word};
    char what[96];
    snprintf(what, sizeof what, "%dx%d at %.1f px, %.0f deg, rotation %d, box %dx%d", m.rows,
             m.cols, c.px, c.angle, c.rotation, box.width, box.height);
    EXPECT_EQ(dm_decode_region(d.image.pixels.data(), w, &size, &region, &result, &cfg,
                               work.data(), &trace),
              0)
        << what;
    if (result.length < 1) return false;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(result.data), (size_t)result.length), text)
        << what;
    EXPECT_EQ(result.symbol_size, c.index) << what;
    // Corners in the region's box, Q0 on the finder corner: within a module of
    // the drawing's (a widened box that kept its own origin would be further).
    const double tol = std::max(1.5, c.px);
    for (int k = 0; k < 4; ++k) {
      EXPECT_NEAR(result.corner[k].x + region.left, d.q[k].x, tol) << what << " corner " << k;
      EXPECT_NEAR(result.corner[k].y + region.top, d.q[k].y, tol) << what << " corner " << k;
    }
    return true;
}

TEST(DmRegionBox, DispatchBoxedSymbolsRead) {
  for (const BoxCase& c : kCases) EXPECT_TRUE(read_boxed(c)) << c.index << " " << c.px;
}

// Boxes above the reader's 750-pixel work side (144 x 144 from 4 pixels per
// module turned, 120 x 120 and 132 x 132 from 5 upright or 6 turned, 72 x 72
// at 8 turned, 64 x 64 at 12) are read from a copy shrunk by a whole factor;
// modules that the copy would leave below 2 pixels are not tried. At a few
// degrees a line along a row border alternates evenly between the two rows;
// the module estimate that decides the shrink does not take its runs for a
// clock track (132 x 132 at 7.5 to 8 pixels, turned 9 degrees).
TEST(DmRegionBox, BoxesAboveTheWorkSideReadFromTheirShrunkCopy) {
  const BoxCase reads[] = {
      {24, 4, 33, 1},  {24, 6, 0, 0},   {24, 5, 45, 2},    {23, 6, 20, 3},   {22, 7, 0, 0},
      {17, 8, 45, 3},  {16, 12, 10, 1}, {24, 8, 60, 0},    {22, 5, 45, 2},   {23, 7.8, 9, 0},
      {23, 7.5, -9, 1}, {23, 8, 171, 2},
  };
  for (const BoxCase& c : reads) EXPECT_TRUE(read_boxed(c)) << c.index << " " << c.px;
  // Turned 144 x 144 just beyond the side: 1.85 pixels once halved.
  const BoxCase thin[] = {{24, 3.7, 45, 0}, {24, 3.7, 42, 1}};
  for (const BoxCase& c : thin) EXPECT_FALSE(read_boxed(c)) << c.index << " " << c.px;
}

// The largest size as libdmtx writes it (each block's check codewords after
// the data) reads from the dispatch's box like zint's, upright and turned,
// shrunk or not.
TEST(DmRegionBox, LargestSizeFromLibdmtxReads) {
  std::pair<zrk_test::CodeMatrix, std::string> sym;
  const char* letters = "ABCDEFGHJKLMNPQRSTUVWXYZ0123456789";
  uint32_t v = 144;
  for (int i = 0; i < 1400; ++i) {
    v = v * 1103515245u + 12345u;
    sym.second += letters[(v >> 16) % 34];
  }
  ASSERT_TRUE(zrk_test::codegen_dm_matrix(sym.second, &sym.first));
  ASSERT_EQ(sym.first.rows, 144);
  const BoxCase cases[] = {{24, 2.5, 0, 0}, {24, 3, 17, 1}, {24, 4, 90, 2}, {24, 5, 45, 3},
                           {24, 8, 0, 0}};
  for (const BoxCase& c : cases)
    EXPECT_TRUE(read_boxed(c, 0, nullptr, &sym)) << c.px << " px " << c.angle << " deg";
}

TEST(DmRegionBox, TightImagePaddedToSixtyFourReads) {
  // A small symbol alone in a small image, zero-padded right and bottom to
  // 64 pixels as the reading pipeline hands such an image on.
  const BoxCase cases[] = {{1, 2.5, 0, 0}, {1, 2.5, 20, 1}, {2, 2.5, 0, 2}, {25, 2.5, 0, 3}};
  dm_sample::Reader reader;
  for (const BoxCase& c : cases) {
    const std::string text = filling_text(c.index);
    zrk_test::CodeMatrix m;
    ASSERT_TRUE(dm_locate_test::zint_matrix(c.index, text, &m)) << c.index;
    const Drawn d = dm_locate_test::draw(m, c.px, c.angle, 4);
    const int w = std::max(d.image.width, 64), h = std::max(d.image.height, 64);
    zrk_test::GrayImage padded;
    padded.width = w, padded.height = h;
    padded.pixels.assign((size_t)w * h, 0);
    for (int y = 0; y < d.image.height; ++y)
      for (int x = 0; x < d.image.width; ++x)
        padded.pixels[(size_t)y * w + x] = d.image.pixels[(size_t)y * d.image.width + x];
    const Code2dPoint order[4] = {d.q[3], d.q[2], d.q[1], d.q[0]}, rotated[4] = {
        order[c.rotation & 3], order[(c.rotation + 1) & 3], order[(c.rotation + 2) & 3],
        order[(c.rotation + 3) & 3]};
    const Code2dRegion region = dispatch_region(rotated, w, h);
    EXPECT_EQ(reader.read(padded, region, dm_sample::config(0, 0)), text)
        << m.rows << "x" << m.cols << " in " << d.image.width << "x" << d.image.height;
  }
}

// Small symbols alone in images below 64 pixels a side, read as they are
// with the work the query gives for the dispatch's box.
TEST(DmRegionBox, TightImagesBelowSixtyFourRead) {
  struct Tight {
    BoxCase c;
    int quiet;  // modules of ground round the symbol
  };
  const Tight cases[] = {
      {{1, 2.5, 0, 0}, 4},  {{1, 3, 0, 1}, 3},    {{1, 2.5, 20, 2}, 4},  {{2, 2.5, 0, 3}, 4},
      {{3, 2.5, 90, 0}, 2}, {{25, 2.5, 0, 1}, 2}, {{25, 2.5, 180, 2}, 1}, {{1, 3.5, 0, 3}, 1},
  };
  for (const Tight& t : cases) {
    int side = 0;
    EXPECT_TRUE(read_boxed(t.c, t.quiet, &side)) << t.c.index << " " << t.c.px;
    EXPECT_LT(side, 64) << t.c.index << " " << t.c.px;
  }
}

TEST(DmRegionBox, SmallBoxesAreSizedAsWidened) {
  // The entry widens a box below 64 pixels, so the query counts it so.
  const Code2dSize small{10, 10}, narrow{63, 100}, least{64, 64}, least_tall{64, 100};
  int64_t a = 0, b = 0;
  ASSERT_EQ(dm_get_mem_size(&small, &a), 0);
  ASSERT_EQ(dm_get_mem_size(&least, &b), 0);
  EXPECT_EQ(a, b);
  ASSERT_EQ(dm_get_mem_size(&narrow, &a), 0);
  ASSERT_EQ(dm_get_mem_size(&least_tall, &b), 0);
  EXPECT_EQ(a, b);
}

TEST(DmRegionBox, TriedCornersOfAWidenedBoxAreInTheRegionsBox) {
  // A blank 64 x 64 image and a 14-pixel region in its top-right corner: the
  // box grows to the whole image, nothing decodes, and the tried pass's
  // corners (the given ones, nothing to refine) come back in the region's box.
  const std::vector<uint8_t> image(64 * 64, 200);
  const Code2dSize size{64, 64};
  Code2dRegion region{};
  region.left = 50, region.top = 0, region.right = 63, region.bottom = 13;
  region.centre_x = 56, region.centre_y = 6;
  const Code2dPoint given[4] = {{52, 2}, {60, 2}, {60, 10}, {52, 10}};
  for (int k = 0; k < 4; ++k) region.corner[k] = given[k];
  int64_t bytes = 0;
  const Code2dSize box{14, 14};
  ASSERT_EQ(dm_get_mem_size(&box, &bytes), 0);
  zrk_test::GuardBuffer work((size_t)bytes, 8);
  DmBranchConfig cfg = dm_sample::config(0, 0);
  CodeRecgResult2D result{};
  uint32_t word = 0;
  CodeRecgTraceWord trace{&word};
  ASSERT_EQ(dm_decode_region(image.data(), 64, &size, &region, &result, &cfg, work.data(), &trace),
            0);
  EXPECT_EQ(result.length, kCode2dResultDmNoneDecoded);
  for (int k = 0; k < 4; ++k) {
    const Code2dPoint p{result.corner[k].x + region.left, result.corner[k].y + region.top};
    const bool one_of = std::any_of(given, given + 4, [&](const Code2dPoint& g) {
      return g.x == p.x && g.y == p.y;
    });
    EXPECT_TRUE(one_of) << "corner " << k << " at " << p.x << "," << p.y;
  }
}

TEST(DmQuadRefine, ManyModulesKeepTheOutline) {
  // 1 resampled pixel per module would put the corners a module off: the
  // outline is found at the symbol's own scale. True corners stay within half
  // a module (at least a pixel and a half); corners a module out come back.
  struct Case {
    int index;
    double px, angle, out;  // out: modules outward along the diagonal
  };
  const Case cases[] = {{24, 5, 90, 0}, {24, 3, 17, 0}, {22, 3.5, 0, 0}, {23, 2.5, 0, 1},
                        {21, 4, -41, 1}, {24, 4, 0, -1}};
  std::vector<uint32_t> work(kDmRefineWork / 4 + 1);
  for (const Case& c : cases) {
    zrk_test::CodeMatrix m;
    ASSERT_TRUE(dm_locate_test::zint_matrix(c.index, "12", &m));
    const Drawn d = dm_locate_test::draw(m, c.px, c.angle, 4);
    const Code2dSize box{d.image.width, d.image.height};
    double cx = 0, cy = 0;
    for (const Code2dPoint& p : d.q) cx += p.x / 4.0, cy += p.y / 4.0;
    Code2dPoint q[4];
    for (int k = 0; k < 4; ++k) {
      const double ux = d.q[k].x - cx, uy = d.q[k].y - cy, len = std::hypot(ux, uy);
      q[k] = {(int32_t)std::lround(d.q[k].x + c.out * c.px * 1.414 * ux / len),
              (int32_t)std::lround(d.q[k].y + c.out * c.px * 1.414 * uy / len)};
    }
    ASSERT_EQ(dm_refine_quad(d.image.pixels.data(), d.image.width, box, q,
                             reinterpret_cast<uint8_t*>(work.data()), nullptr),
              1)
        << c.index << " at " << c.px;
    const double tol = std::max(1.5, c.px / 2);
    for (int k = 0; k < 4; ++k) {
      EXPECT_NEAR(q[k].x, d.q[k].x, tol) << c.index << " at " << c.px << " corner " << k;
      EXPECT_NEAR(q[k].y, d.q[k].y, tol) << c.index << " at " << c.px << " corner " << k;
    }
  }
}

}  // namespace
