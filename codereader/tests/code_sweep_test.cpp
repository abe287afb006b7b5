// Every QR version at levels L and H and every Data Matrix size, clean,
// upright and rotated, through the 2-D candidate loop on the true corners.
// Each version or size is tried at every module size of 3 to 8 pixels (2.5
// to 8 for Data Matrix), boxes above the dispatch's work side included.
#include <gtest/gtest.h>

#include "testkit/recg_sweep_cases.h"

namespace {

using recg_sweep::Case;

// Every module size of the list, upright or turned by an oblique angle.
std::vector<Case> cases_of(Case c, const std::vector<double>& sizes, bool turned, int oblique) {
  std::vector<Case> out;
  for (double px : sizes) {
    c.px = px;
    c.angle = turned ? oblique : 0;
    out.push_back(c);
  }
  return out;
}

// QR with the dispatch's default strategy (fallback, 0) or the main one (1).
std::vector<Case> qr_cases(int level, bool turned, int strategy = 0) {
  std::vector<Case> out;
  for (int v = 1; v <= 40; ++v) {
    const auto some = cases_of(Case{recg_sweep::kQr, v, level, 0, 0, strategy}, {3, 4, 5, 6, 7, 8},
                               turned, 15 + (v * 11) % 60);
    out.insert(out.end(), some.begin(), some.end());
  }
  return out;
}

std::vector<Case> dm_cases(bool turned) {
  std::vector<Case> out;
  int i = 0;
  for (const auto& [rows, cols] : recg_sweep::dm_sizes()) {
    const auto some = cases_of(Case{recg_sweep::kDm, rows, cols, 0, 0, 0},
                               {2.5, 3, 3.5, 4, 5, 6, 8}, turned, 20 + (i++ * 13) % 50);
    out.insert(out.end(), some.begin(), some.end());
  }
  return out;
}

// Known misses, one row per case (regenerate with ZRK_SWEEP_REPORT=1).
const std::vector<std::string> kQrLUpright = {};
const std::vector<std::string> kQrLRotated = {};
const std::vector<std::string> kQrHUpright = {};
const std::vector<std::string> kQrHRotated = {};
const std::vector<std::string> kQrMainLUpright = {};
const std::vector<std::string> kQrMainLRotated = {};
const std::vector<std::string> kQrMainHUpright = {};
const std::vector<std::string> kQrMainHRotated = {};
const std::vector<std::string> kDmUpright = {};
const std::vector<std::string> kDmRotated = {};

TEST(CodeSweep, QrLevelLUpright) { recg_sweep::expect_misses(qr_cases(0, false), kQrLUpright); }
TEST(CodeSweep, QrLevelLRotated) { recg_sweep::expect_misses(qr_cases(0, true), kQrLRotated); }
TEST(CodeSweep, QrLevelHUpright) { recg_sweep::expect_misses(qr_cases(3, false), kQrHUpright); }
TEST(CodeSweep, QrLevelHRotated) { recg_sweep::expect_misses(qr_cases(3, true), kQrHRotated); }
TEST(CodeSweep, QrMainLevelLUpright) {
  recg_sweep::expect_misses(qr_cases(0, false, 1), kQrMainLUpright);
}
TEST(CodeSweep, QrMainLevelLRotated) {
  recg_sweep::expect_misses(qr_cases(0, true, 1), kQrMainLRotated);
}
TEST(CodeSweep, QrMainLevelHUpright) {
  recg_sweep::expect_misses(qr_cases(3, false, 1), kQrMainHUpright);
}
TEST(CodeSweep, QrMainLevelHRotated) {
  recg_sweep::expect_misses(qr_cases(3, true, 1), kQrMainHRotated);
}
TEST(CodeSweep, DataMatrixUpright) { recg_sweep::expect_misses(dm_cases(false), kDmUpright); }
TEST(CodeSweep, DataMatrixRotated) { recg_sweep::expect_misses(dm_cases(true), kDmRotated); }

// Each case's module size and angle are kept in the table names, so a change
// of the sampling shows as rows naming no case.
TEST(CodeSweep, EveryVersionAndSizeIsSwept) {
  for (int level : {0, 3})
    for (bool turned : {false, true}) {
      std::set<int> versions;
      std::set<double> px;
      for (const Case& c : qr_cases(level, turned)) versions.insert(c.a), px.insert(c.px);
      EXPECT_EQ(versions.size(), 40u) << level << turned;
      EXPECT_EQ(px, (std::set<double>{3, 4, 5, 6, 7, 8})) << level << turned;
      EXPECT_EQ(qr_cases(level, turned).size(), 240u) << level << turned;
    }
  for (bool turned : {false, true}) {
    std::set<std::pair<int, int>> sizes;
    std::set<double> px;
    for (const Case& c : dm_cases(turned)) {
      sizes.insert({c.a, c.b}), px.insert(c.px);
      EXPECT_EQ(c.angle != 0, turned) << recg_sweep::name_of(c);
    }
    EXPECT_EQ(sizes.size(), recg_sweep::dm_sizes().size());
    EXPECT_EQ(px, (std::set<double>{2.5, 3, 3.5, 4, 5, 6, 8})) << turned;
    EXPECT_EQ(dm_cases(turned).size(), 7 * recg_sweep::dm_sizes().size()) << turned;
  }
}

}  // namespace
