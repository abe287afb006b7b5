// A few clean symbols of the full sweep (codereader_sweep_tests) through the
// 2-D candidate loop on the true corners: small, middle and the largest QR
// versions at levels L and H, square and oblong Data Matrix sizes, upright
// and rotated. Misses are held to the table both ways.
#include <gtest/gtest.h>

#include "testkit/recg_sweep_cases.h"

namespace {

using recg_sweep::Case;
using recg_sweep::kDm;
using recg_sweep::kQr;

std::vector<Case> subset() {
  const Case picks[] = {
      {kQr, 1, 0, 3, 0, 0},   {kQr, 1, 3, 8, 0, 0},   {kQr, 5, 0, 5, 0, 0},
      {kQr, 7, 3, 4, 0, 0},   {kQr, 10, 0, 6, 0, 0},  {kQr, 12, 3, 5, 0, 0},
      {kQr, 14, 0, 4, 0, 0},  {kQr, 20, 3, 4, 0, 0},  {kQr, 25, 0, 3, 0, 0},
      {kQr, 40, 3, 3, 0, 0},  {kQr, 7, 0, 4, 0, 1},   {kQr, 14, 3, 4, 0, 1},
      {kDm, 10, 10, 4, 0, 0}, {kDm, 10, 10, 2.5, 0, 0}, {kDm, 24, 24, 3, 0, 0},
      {kDm, 52, 52, 5, 0, 0}, {kDm, 104, 104, 3, 0, 0}, {kDm, 144, 144, 4, 0, 0},
      {kDm, 8, 18, 6, 0, 0},  {kDm, 16, 48, 3.5, 0, 0},
  };
  std::vector<Case> out;
  int i = 0;
  for (const Case& c : picks) {
    out.push_back(c);
    out.push_back(recg_sweep::rotated(c, 20 + (i++ * 17) % 55));
  }
  // Boxes above the dispatch's work side, read from a shrunk copy.
  const Case large[] = {{kDm, 144, 144, 6, 0, 0}, {kDm, 72, 72, 8, 45, 0},
                        {kDm, 144, 144, 4, 33, 0}};
  out.insert(out.end(), std::begin(large), std::end(large));
  return out;
}

// Known misses (ZRK_SWEEP_REPORT=1 prints the current list).
const std::vector<std::string> kKnownMisses = {};

TEST(RecgSweepSubset, CleanSymbolsReadWithTheirExactText) {
  recg_sweep::expect_misses(subset(), kKnownMisses);
}

// Regions of 400 pixels and more that the QR branch halves, whose modules of
// 4.7 to 5 pixels keep too few pixels once halved for the version bits of
// version 17 or the format bits of version 14 beside an image edge: the
// default strategy reads them whole.
TEST(RecgSweepSubset, HalvedQrRegionsAreReadWholeWhenTheHalfReadsNothing) {
  std::vector<Case> cases = {{kQr, 17, 2, 4.7, 345, 0}, {kQr, 17, 2, 4.7, 355, 0},
                             {kQr, 17, 2, 5, 345, 0}};
  Case edge{kQr, 14, 2, 4.8, 334, 0};
  edge.quiet = 4;
  edge.beyond[0] = 13, edge.beyond[3] = 2;
  cases.push_back(edge);
  recg_sweep::expect_misses(cases, {});
}

// A box within the work side whose turn leaves the rotated frame, of 3-pixel
// modules that halving would merge (version 37 at 230 degrees, the quiet zone
// at two image edges): read from a copy shrunk by the finest step that turns.
TEST(RecgSweepSubset, ThinQrModulesBeyondTheTurnAreShrunkFinely) {
  Case c{kQr, 37, 3, 3, 230, 0};
  c.quiet = 4;
  c.beyond[1] = 4, c.beyond[2] = 2;
  recg_sweep::expect_misses({c}, {});
}

}  // namespace

namespace {

// The sweep's makers: every QR version and Data Matrix size at the size asked
// for, with texts that grow with the room.
TEST(RecgSweepSubset, MakersGiveEverySizeFilled) {
  for (int level : {0, 3}) {
    size_t last = 0;
    for (int v = 1; v <= 40; ++v) {
      zrk_test::CodeMatrix m;
      std::string text;
      ASSERT_TRUE(zrk_test::codegen_qr_full(v, level, 7, &m, &text)) << v;
      EXPECT_EQ(m.rows, 17 + 4 * v);
      EXPECT_GT(text.size(), last) << v;
      last = text.size();
    }
  }
  size_t last = 0;
  for (const auto& [rows, cols] : recg_sweep::dm_sizes()) {
    zrk_test::CodeMatrix m;
    std::string text;
    ASSERT_TRUE(zrk_test::codegen_dm_full(rows, cols, 7, &m, &text)) << rows << "x" << cols;
    EXPECT_EQ(m.rows, rows);
    EXPECT_EQ(m.cols, cols);
    if (rows == cols) {
      EXPECT_GT(text.size(), last) << rows;
      last = text.size();
    }
  }
  zrk_test::CodeMatrix m;
  std::string text;
  EXPECT_FALSE(zrk_test::codegen_qr_full(41, 0, 7, &m, &text));
  EXPECT_FALSE(zrk_test::codegen_dm_full(11, 11, 7, &m, &text));
}

}  // namespace
