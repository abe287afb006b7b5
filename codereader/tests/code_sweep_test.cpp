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
const std::vector<std::string> kQrLUpright = {
    "qr v36 L 4px 0deg m0",
};
const std::vector<std::string> kQrLRotated = {
    "qr v26 L 4px 61deg m0",
    "qr v27 L 4px 72deg m0",
    "qr v28 L 4px 23deg m0",
    "qr v29 L 3px 34deg m0",
    "qr v30 L 3px 45deg m0",
    "qr v31 L 3px 56deg m0",
    "qr v31 L 6px 56deg m0",
    "qr v32 L 3px 67deg m0",
    "qr v32 L 4px 67deg m0",
    "qr v33 L 3px 18deg m0",
    "qr v33 L 4px 18deg m0",
    "qr v33 L 6px 18deg m0",
    "qr v34 L 3px 29deg m0",
    "qr v34 L 4px 29deg m0",
    "qr v35 L 3px 40deg m0",
    "qr v35 L 5px 40deg m0",
    "qr v35 L 7px 40deg m0",
    "qr v36 L 3px 51deg m0",
    "qr v36 L 4px 51deg m0",
    "qr v36 L 5px 51deg m0",
    "qr v36 L 6px 51deg m0",
    "qr v36 L 7px 51deg m0",
    "qr v36 L 8px 51deg m0",
    "qr v37 L 3px 62deg m0",
    "qr v37 L 5px 62deg m0",
    "qr v38 L 3px 73deg m0",
    "qr v39 L 3px 24deg m0",
    "qr v39 L 4px 24deg m0",
    "qr v39 L 5px 24deg m0",
    "qr v40 L 3px 35deg m0",
    "qr v40 L 5px 35deg m0",
    "qr v40 L 7px 35deg m0",
    "qr v40 L 8px 35deg m0",
};
const std::vector<std::string> kQrHUpright = {
    "qr v30 H 4px 0deg m0",
    "qr v33 H 4px 0deg m0",
    "qr v36 H 4px 0deg m0",
    "qr v39 H 4px 0deg m0",
};
const std::vector<std::string> kQrHRotated = {
    "qr v25 H 4px 50deg m0",
    "qr v26 H 4px 61deg m0",
    "qr v27 H 4px 72deg m0",
    "qr v28 H 4px 23deg m0",
    "qr v29 H 3px 34deg m0",
    "qr v30 H 3px 45deg m0",
    "qr v30 H 4px 45deg m0",
    "qr v30 H 6px 45deg m0",
    "qr v30 H 8px 45deg m0",
    "qr v31 H 3px 56deg m0",
    "qr v31 H 6px 56deg m0",
    "qr v32 H 3px 67deg m0",
    "qr v32 H 4px 67deg m0",
    "qr v33 H 3px 18deg m0",
    "qr v33 H 4px 18deg m0",
    "qr v33 H 6px 18deg m0",
    "qr v34 H 3px 29deg m0",
    "qr v34 H 4px 29deg m0",
    "qr v35 H 3px 40deg m0",
    "qr v35 H 5px 40deg m0",
    "qr v35 H 7px 40deg m0",
    "qr v36 H 3px 51deg m0",
    "qr v36 H 4px 51deg m0",
    "qr v36 H 5px 51deg m0",
    "qr v36 H 6px 51deg m0",
    "qr v36 H 7px 51deg m0",
    "qr v36 H 8px 51deg m0",
    "qr v37 H 3px 62deg m0",
    "qr v37 H 5px 62deg m0",
    "qr v38 H 3px 73deg m0",
    "qr v39 H 3px 24deg m0",
    "qr v39 H 4px 24deg m0",
    "qr v39 H 5px 24deg m0",
    "qr v40 H 3px 35deg m0",
    "qr v40 H 5px 35deg m0",
    "qr v40 H 7px 35deg m0",
    "qr v40 H 8px 35deg m0",
};
const std::vector<std::string> kQrMainLUpright = {
    "qr v13 L 5px 0deg m1",
    "qr v16 L 5px 0deg m1",
    "qr v17 L 5px 0deg m1",
    "qr v17 L 6px 0deg m1",
    "qr v17 L 7px 0deg m1",
    "qr v18 L 4px 0deg m1",
    "qr v18 L 5px 0deg m1",
    "qr v18 L 6px 0deg m1",
    "qr v18 L 7px 0deg m1",
    "qr v18 L 8px 0deg m1",
    "qr v19 L 4px 0deg m1",
    "qr v19 L 5px 0deg m1",
    "qr v19 L 7px 0deg m1",
    "qr v19 L 8px 0deg m1",
    "qr v20 L 4px 0deg m1",
    "qr v20 L 5px 0deg m1",
    "qr v20 L 7px 0deg m1",
    "qr v20 L 8px 0deg m1",
    "qr v21 L 4px 0deg m1",
    "qr v21 L 5px 0deg m1",
    "qr v21 L 6px 0deg m1",
    "qr v21 L 7px 0deg m1",
    "qr v21 L 8px 0deg m1",
    "qr v22 L 4px 0deg m1",
    "qr v22 L 5px 0deg m1",
    "qr v22 L 8px 0deg m1",
    "qr v23 L 4px 0deg m1",
    "qr v23 L 7px 0deg m1",
    "qr v23 L 8px 0deg m1",
    "qr v24 L 4px 0deg m1",
    "qr v24 L 7px 0deg m1",
    "qr v24 L 8px 0deg m1",
    "qr v25 L 4px 0deg m1",
    "qr v25 L 7px 0deg m1",
    "qr v25 L 8px 0deg m1",
    "qr v26 L 3px 0deg m1",
    "qr v26 L 4px 0deg m1",
    "qr v26 L 7px 0deg m1",
    "qr v27 L 3px 0deg m1",
    "qr v27 L 4px 0deg m1",
    "qr v27 L 6px 0deg m1",
    "qr v27 L 7px 0deg m1",
    "qr v27 L 8px 0deg m1",
    "qr v28 L 3px 0deg m1",
    "qr v28 L 4px 0deg m1",
    "qr v28 L 6px 0deg m1",
    "qr v28 L 7px 0deg m1",
    "qr v28 L 8px 0deg m1",
    "qr v29 L 3px 0deg m1",
    "qr v29 L 4px 0deg m1",
    "qr v29 L 6px 0deg m1",
    "qr v29 L 7px 0deg m1",
    "qr v29 L 8px 0deg m1",
    "qr v30 L 7px 0deg m1",
    "qr v31 L 3px 0deg m1",
    "qr v32 L 7px 0deg m1",
    "qr v33 L 3px 0deg m1",
    "qr v33 L 6px 0deg m1",
    "qr v33 L 7px 0deg m1",
    "qr v34 L 3px 0deg m1",
    "qr v34 L 6px 0deg m1",
    "qr v35 L 3px 0deg m1",
    "qr v35 L 6px 0deg m1",
    "qr v36 L 3px 0deg m1",
    "qr v36 L 4px 0deg m1",
    "qr v36 L 6px 0deg m1",
    "qr v37 L 3px 0deg m1",
    "qr v37 L 6px 0deg m1",
    "qr v38 L 3px 0deg m1",
    "qr v38 L 6px 0deg m1",
    "qr v39 L 3px 0deg m1",
    "qr v39 L 6px 0deg m1",
};
const std::vector<std::string> kQrMainLRotated = {
    "qr v18 L 4px 33deg m1",
    "qr v18 L 7px 33deg m1",
    "qr v18 L 8px 33deg m1",
    "qr v19 L 7px 44deg m1",
    "qr v20 L 7px 55deg m1",
    "qr v21 L 4px 66deg m1",
    "qr v21 L 7px 66deg m1",
    "qr v21 L 8px 66deg m1",
    "qr v23 L 7px 28deg m1",
    "qr v26 L 4px 61deg m1",
    "qr v27 L 4px 72deg m1",
    "qr v28 L 4px 23deg m1",
    "qr v29 L 3px 34deg m1",
    "qr v30 L 3px 45deg m1",
    "qr v31 L 3px 56deg m1",
    "qr v32 L 3px 67deg m1",
    "qr v32 L 4px 67deg m1",
    "qr v33 L 3px 18deg m1",
    "qr v33 L 4px 18deg m1",
    "qr v33 L 6px 18deg m1",
    "qr v34 L 3px 29deg m1",
    "qr v34 L 4px 29deg m1",
    "qr v35 L 3px 40deg m1",
    "qr v35 L 5px 40deg m1",
    "qr v35 L 7px 40deg m1",
    "qr v36 L 3px 51deg m1",
    "qr v36 L 4px 51deg m1",
    "qr v36 L 5px 51deg m1",
    "qr v36 L 6px 51deg m1",
    "qr v36 L 7px 51deg m1",
    "qr v36 L 8px 51deg m1",
    "qr v37 L 3px 62deg m1",
    "qr v37 L 5px 62deg m1",
    "qr v38 L 3px 73deg m1",
    "qr v39 L 3px 24deg m1",
    "qr v39 L 4px 24deg m1",
    "qr v39 L 5px 24deg m1",
    "qr v40 L 3px 35deg m1",
    "qr v40 L 5px 35deg m1",
    "qr v40 L 7px 35deg m1",
    "qr v40 L 8px 35deg m1",
};
const std::vector<std::string> kQrMainHUpright = {
    "qr v13 H 5px 0deg m1",
    "qr v15 H 5px 0deg m1",
    "qr v16 H 5px 0deg m1",
    "qr v16 H 7px 0deg m1",
    "qr v18 H 5px 0deg m1",
    "qr v18 H 6px 0deg m1",
    "qr v19 H 4px 0deg m1",
    "qr v19 H 5px 0deg m1",
    "qr v19 H 7px 0deg m1",
    "qr v19 H 8px 0deg m1",
    "qr v20 H 4px 0deg m1",
    "qr v20 H 5px 0deg m1",
    "qr v20 H 7px 0deg m1",
    "qr v20 H 8px 0deg m1",
    "qr v21 H 4px 0deg m1",
    "qr v21 H 5px 0deg m1",
    "qr v21 H 7px 0deg m1",
    "qr v21 H 8px 0deg m1",
    "qr v22 H 4px 0deg m1",
    "qr v22 H 5px 0deg m1",
    "qr v22 H 7px 0deg m1",
    "qr v22 H 8px 0deg m1",
    "qr v23 H 4px 0deg m1",
    "qr v23 H 7px 0deg m1",
    "qr v23 H 8px 0deg m1",
    "qr v24 H 4px 0deg m1",
    "qr v24 H 6px 0deg m1",
    "qr v24 H 7px 0deg m1",
    "qr v24 H 8px 0deg m1",
    "qr v25 H 4px 0deg m1",
    "qr v25 H 7px 0deg m1",
    "qr v25 H 8px 0deg m1",
    "qr v26 H 3px 0deg m1",
    "qr v26 H 4px 0deg m1",
    "qr v26 H 7px 0deg m1",
    "qr v26 H 8px 0deg m1",
    "qr v27 H 4px 0deg m1",
    "qr v27 H 7px 0deg m1",
    "qr v27 H 8px 0deg m1",
    "qr v28 H 3px 0deg m1",
    "qr v28 H 4px 0deg m1",
    "qr v28 H 6px 0deg m1",
    "qr v28 H 7px 0deg m1",
    "qr v28 H 8px 0deg m1",
    "qr v29 H 4px 0deg m1",
    "qr v29 H 6px 0deg m1",
    "qr v29 H 7px 0deg m1",
    "qr v29 H 8px 0deg m1",
    "qr v30 H 3px 0deg m1",
    "qr v30 H 4px 0deg m1",
    "qr v30 H 6px 0deg m1",
    "qr v30 H 7px 0deg m1",
    "qr v31 H 3px 0deg m1",
    "qr v31 H 6px 0deg m1",
    "qr v31 H 7px 0deg m1",
    "qr v32 H 7px 0deg m1",
    "qr v33 H 3px 0deg m1",
    "qr v33 H 4px 0deg m1",
    "qr v33 H 6px 0deg m1",
    "qr v33 H 7px 0deg m1",
    "qr v34 H 6px 0deg m1",
    "qr v34 H 7px 0deg m1",
    "qr v35 H 3px 0deg m1",
    "qr v35 H 6px 0deg m1",
    "qr v36 H 3px 0deg m1",
    "qr v36 H 4px 0deg m1",
    "qr v36 H 6px 0deg m1",
    "qr v37 H 3px 0deg m1",
    "qr v37 H 6px 0deg m1",
    "qr v37 H 8px 0deg m1",
    "qr v38 H 3px 0deg m1",
    "qr v38 H 6px 0deg m1",
    "qr v39 H 3px 0deg m1",
    "qr v39 H 4px 0deg m1",
    "qr v39 H 6px 0deg m1",
};
const std::vector<std::string> kQrMainHRotated = {
    "qr v16 H 5px 71deg m1",
    "qr v19 H 4px 44deg m1",
    "qr v19 H 7px 44deg m1",
    "qr v20 H 7px 55deg m1",
    "qr v21 H 4px 66deg m1",
    "qr v21 H 7px 66deg m1",
    "qr v22 H 4px 17deg m1",
    "qr v22 H 7px 17deg m1",
    "qr v22 H 8px 17deg m1",
    "qr v23 H 7px 28deg m1",
    "qr v25 H 4px 50deg m1",
    "qr v26 H 4px 61deg m1",
    "qr v27 H 4px 72deg m1",
    "qr v28 H 4px 23deg m1",
    "qr v29 H 3px 34deg m1",
    "qr v30 H 3px 45deg m1",
    "qr v30 H 4px 45deg m1",
    "qr v30 H 6px 45deg m1",
    "qr v30 H 8px 45deg m1",
    "qr v31 H 3px 56deg m1",
    "qr v32 H 3px 67deg m1",
    "qr v32 H 4px 67deg m1",
    "qr v33 H 3px 18deg m1",
    "qr v33 H 4px 18deg m1",
    "qr v33 H 6px 18deg m1",
    "qr v34 H 3px 29deg m1",
    "qr v34 H 4px 29deg m1",
    "qr v35 H 3px 40deg m1",
    "qr v35 H 5px 40deg m1",
    "qr v35 H 7px 40deg m1",
    "qr v36 H 3px 51deg m1",
    "qr v36 H 4px 51deg m1",
    "qr v36 H 5px 51deg m1",
    "qr v36 H 6px 51deg m1",
    "qr v36 H 7px 51deg m1",
    "qr v36 H 8px 51deg m1",
    "qr v37 H 3px 62deg m1",
    "qr v37 H 5px 62deg m1",
    "qr v38 H 3px 73deg m1",
    "qr v39 H 3px 24deg m1",
    "qr v39 H 4px 24deg m1",
    "qr v39 H 5px 24deg m1",
    "qr v40 H 3px 35deg m1",
    "qr v40 H 5px 35deg m1",
    "qr v40 H 7px 35deg m1",
    "qr v40 H 8px 35deg m1",
};
const std::vector<std::string> kDmUpright = {
    "dm 10x10 2.5px 0deg",
    "dm 10x10 3px 0deg",
    "dm 12x12 2.5px 0deg",
    "dm 14x14 2.5px 0deg",
    "dm 8x18 2.5px 0deg",
    "dm 8x18 3px 0deg",
};
const std::vector<std::string> kDmRotated = {
    "dm 10x10 2.5px 20deg",
};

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
