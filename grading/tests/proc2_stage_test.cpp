// The procedure-2 grading stage on symbols drawn from qrencode and libdmtx
// module matrices: a regular centre grid of px x py pixels a cell (quiet-zone
// cells included), a grey image at 20 / 230 with its 0 / 255 binarisation,
// global threshold 125, and the work block at its exact size behind a guard
// page.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "grading/analysis/symverify_dm_map.h"
#include "grading/analysis/symverify_worksize.h"
#include "grading/proc2/symverify_proc2_stage.h"
#include "testkit/codegen_symbols.h"
#include "testkit/guard_buffer.h"
#include "testkit/plane.h"

namespace {

using zrk_test::CodeMatrix;
using zrk_test::GuardBuffer;

constexpr uint8_t kInk = 20, kGround = 230, kT = 125;
constexpr int kMargin = 12;

enum Kind { kDm = 1, kQr = 2 };

struct StageRig {
  Kind kind;
  CodeMatrix m;
  int n, ring, side;
  double px, py;
  double ox = kMargin;  // left edge of table column 0
  std::vector<uint8_t> grey, binary;
  ZRK_SIZE size{};
  std::vector<ZRK_POINT_F> grid;
  std::vector<uint8_t> flags, agreement;
  std::vector<int32_t> map;
  std::vector<float> cell_value;  // grey level of each cell (NAN: from the matrix)
  ZRKSYMBOLVERIFY_DECODE_INFO info{};
  ZRKSYMBOLVERIFY_MODULE_GRID mg{};
  ZRKSYMBOLVERIFY_STAGE_GRADE grade{};
  GuardBuffer work;
  // QR: one block of 26 codewords with 10 check codewords (t = 5).
  int32_t block_lengths[1] = {26};
  int32_t block_orders[26];
  int32_t* block_lists[1] = {block_orders};
  bool mirrored_image = false;
  int grow_h = 0;  // binary ink grown left and right

  StageRig(Kind k, const std::string& text, double pitch_x = 8, double pitch_y = 0)
      : kind(k), px(pitch_x), py(pitch_y > 0 ? pitch_y : pitch_x), work(work_bytes(), 128) {
    EXPECT_TRUE(k == kDm ? zrk_test::codegen_dm_matrix(text, &m)
                         : zrk_test::codegen_qr_matrix(text, 1, &m));
    n = m.rows;
    ring = k == kDm ? 1 : 4;
    side = n + 2 * ring;
    cell_value.assign((size_t)side * side, NAN);
    flags.assign((size_t)side * side, 1);
    agreement.assign((size_t)side * side, 1);
    grid.resize((size_t)side * side);
    for (int r = 0; r < side; ++r)
      for (int c = 0; c < side; ++c)
        grid[(size_t)r * side + c] = ZRK_POINT_F{(float)(ox + (c + 0.5) * px),
                                                 (float)(kMargin + (r + 0.5) * py)};
    size = ZRK_SIZE{(int32_t)ceil(side * px) + 2 * kMargin, (int32_t)ceil(side * py) + 2 * kMargin};
    if (k == kDm) {
      map.assign((size_t)(n - 2) * (n - 2), 0);
      symverify_dm_codeword_map(map.data(), n - 2, n - 2);
    } else {
      map.assign((size_t)n * n, 0);
    }
    info.decoded = 1;
    info.standard_type = 1;
    info.label_type = 1;
    info.size_index = 1;
    info.agreement = agreement.data();
    if (k == kQr) {
      for (int i = 0; i < 26; ++i) block_orders[i] = i + 1;
      info.block_count = 1;
      info.block_lengths = block_lengths;
      info.block_orders = block_lists;
      info.block_ec = 10;
      info.block_t = 5;
    }
    mg = ZRKSYMBOLVERIFY_MODULE_GRID{n, 0, 1, 0, 0, k, k == kQr ? (n - 17) / 4 : 0};
  }
  static size_t work_bytes() {
    uint64_t b = 0;
    symverify_grading_mem_size(&b);
    return (size_t)b;
  }
  float& value(int r, int c) { return cell_value[(size_t)r * side + c]; }
  uint8_t& flag(int r, int c) { return flags[(size_t)r * side + c]; }
  // Cell of the symbol shown at table cell (r, c).
  bool ink_cell(int r, int c) const {
    if (mirrored_image) {
      const int span = n + 2;
      const int rr = span - 1 - c, cc = span - 1 - r;
      r = rr;
      c = cc;
    }
    const int i = r - ring, j = c - ring;
    return i >= 0 && i < n && j >= 0 && j < n && m.at(i, j);
  }
  int cell_of(int x, double origin, double pitch) const {
    return (int)floor(((double)x + 0.5 - origin) / pitch);
  }
  // Moves the symbol and its grid sideways.
  void shift_x(double dx) {
    ox += dx;
    for (ZRK_POINT_F& q : grid) q.x += (float)dx;
  }
  uint8_t grey_at(int x, int y) const {
    const int r = cell_of(y, kMargin, py), c = cell_of(x, ox, px);
    if (r < 0 || r >= side || c < 0 || c >= side) return kGround;
    const float v = cell_value[(size_t)r * side + c];
    if (!isnan(v)) return (uint8_t)v;
    return ink_cell(r, c) ? kInk : kGround;
  }
  void draw() {
    grey.assign((size_t)size.width * size.height, kGround);
    binary.assign(grey.size(), 255);
    for (int y = 0; y < size.height; ++y)
      for (int x = 0; x < size.width; ++x) grey[(size_t)y * size.width + x] = grey_at(x, y);
    for (int y = 0; y < size.height; ++y)
      for (int x = 0; x < size.width; ++x) {
        bool ink = false;
        for (int d = -grow_h; d <= grow_h; ++d) {
          const int xx = x + d;
          if (xx >= 0 && xx < size.width && grey[(size_t)y * size.width + xx] < kT) ink = true;
        }
        binary[(size_t)y * size.width + x] = ink ? 0 : 255;
      }
  }
  const ZRKSYMBOLVERIFY_STAGE_GRADE& run(int32_t rmax = kGround, int32_t rmin = kInk) {
    draw();
    // Exact-size copies, so a read past either image faults.
    zrk_test::Plane<uint8_t> g(size.width, size.height, size.width),
        b(size.width, size.height, size.width);
    memcpy(g.data(), grey.data(), grey.size());
    memcpy(b.data(), binary.data(), binary.size());
    symverify_proc2_stage(map.data(), grid.data(), flags.data(), g.data(), b.data(), size, rmax,
                          rmin, kT, &info, &grade, &mg, work.data());
    return grade;
  }
};

std::vector<uint8_t> grade_bytes(const ZRKSYMBOLVERIFY_STAGE_GRADE& g) {
  return {g.overall, g.decode, g.sc, g.mod, g.fpd, g.an, g.gn, g.pgh, g.pgv, g.rm, g.uec};
}
const std::vector<uint8_t> kAllFour(11, 4);

// Dark fractions of the ideal finder lines at p pixels a module: 5p of the
// 7p + 1 pixels across, and rows 0 .. floor(7p / 2) down.
float finder_across(int p) { return 5.0f * p / (7.0f * p + 1.0f); }
float finder_down(int p) {
  const int last = 7 * p / 2;
  int ink = 0;
  for (int y = 0; y <= last; ++y) {
    const int module = y / p;
    ink += (module == 0 || module == 2 || module == 3) ? 1 : 0;
  }
  return (float)ink / (float)(last + 1);
}

TEST(Proc2Stage, PerfectSymbolsGradeFourEverywhere) {
  struct Case {
    Kind kind;
    const char* text;
    int32_t label;
    int pitch;
  };
  const Case cases[] = {{kDm, "a!B", 1, 8},   {kDm, "a!B", 2, 8},
                        {kQr, "hello", 1, 6}, {kQr, "hello", 2, 6},
                        {kQr, "procedure two grading of a larger symbol", 1, 6}};
  for (const Case& c : cases) {
    StageRig rig(c.kind, c.text, c.pitch);
    rig.info.label_type = c.label;
    const std::vector<ZRK_POINT_F> before = rig.grid;
    const ZRKSYMBOLVERIFY_STAGE_GRADE& g = rig.run();
    const std::string what = std::string(c.text) + " label " + std::to_string(c.label);
    EXPECT_EQ(grade_bytes(g), kAllFour) << what;
    EXPECT_FLOAT_EQ(g.sc_score, 210.0f / 255.0f) << what;
    // The whole capacity left at every level; every pattern part grades 4.
    EXPECT_EQ(g.mod_score, 1.0f) << what;
    EXPECT_EQ(g.fpd_score, 4.0f) << what;
    EXPECT_EQ(g.rm_score, 1.0f) << what;
    EXPECT_NEAR(g.an_score, 0.0f, 1e-6) << what;
    EXPECT_NEAR(g.gn_score, 0.0f, 1e-5) << what;
    EXPECT_FLOAT_EQ(g.uec_score, 1.0f) << what;
    if (c.kind == kQr) {
      EXPECT_NEAR(g.pgh_score, (finder_across(c.pitch) - 0.62785715f) * 4.0f, 1e-6) << what;
      EXPECT_NEAR(g.pgv_score, (finder_down(c.pitch) - 0.62785715f) * 4.0f, 1e-6) << what;
    } else {
      const float two_pitch = 2.0f * (rig.n * c.pitch - 1) / rig.n;
      EXPECT_NEAR(g.pgh_score, (c.pitch / two_pitch - 0.5f) / 0.15f, 1e-5) << what;
      EXPECT_NEAR(g.pgv_score, (c.pitch / two_pitch - 0.5f) / 0.15f, 1e-5) << what;
    }
    EXPECT_EQ(memcmp(before.data(), rig.grid.data(), before.size() * sizeof(ZRK_POINT_F)), 0);
  }
}

// One quiet-zone cell at the threshold: the Data Matrix segments grade
// 4, 3 (left quiet-zone line), 4, 4, 4, whose mean 3.8 grades 3; under label
// type 2 the quiet zone is not read. QR: the top-left finder segment.
TEST(Proc2Stage, QuietZoneCountsOnlyUnderLabelTypeOne) {
  for (Kind kind : {kDm, kQr})
    for (int32_t label : {1, 2}) {
      StageRig rig(kind, kind == kDm ? "a!B" : "hello", kind == kDm ? 8 : 6);
      rig.info.label_type = label;
      rig.value(kind == kDm ? 5 : 1, 0) = (float)kT;
      const ZRKSYMBOLVERIFY_STAGE_GRADE& g = rig.run();
      const uint8_t want = label == 1 ? 3 : 4;
      EXPECT_EQ(g.fpd, want) << "kind " << kind << " label " << label;
      EXPECT_EQ(g.overall, want) << "kind " << kind << " label " << label;
      EXPECT_EQ(g.mod, 4);
    }
}

// Standard type 2 grades the Data Matrix segments against Rmin and Rmax:
// three left quiet-zone cells 45 above the threshold are 0.43 of Rmax - T
// (grade 3, QZL1 3, FPD 3) but only 0.39 of the contrast scale (grade 2,
// which would give FPD 2).
TEST(Proc2Stage, StandardTypeTwoGradesSegmentsByTheLevels) {
  StageRig rig(kDm, "a!B", 8);
  rig.info.standard_type = 2;
  for (int r : {3, 5, 7}) rig.value(r, 0) = (float)kT + 45.0f;
  const ZRKSYMBOLVERIFY_STAGE_GRADE& g = rig.run();
  EXPECT_EQ(g.fpd, 3);
  EXPECT_EQ(g.sc, 4);
  EXPECT_FLOAT_EQ(g.sc_score, 210.0f / 230.0f);
}

// Without blocks MOD and RM are 4, but nothing is left to correct: UEC 0.
TEST(Proc2Stage, QrBlocksDecideModulationAndMargin) {
  StageRig rig(kQr, "hello", 6);
  rig.info.block_count = 0;
  rig.run();
  EXPECT_EQ(rig.grade.mod, 4);
  EXPECT_EQ(rig.grade.rm, 4);
  EXPECT_EQ(rig.grade.uec, 0);
  rig.grade = ZRKSYMBOLVERIFY_STAGE_GRADE{};
  rig.info.block_count = 1;
  rig.info.block_t = 0;  // no capacity: the block grades 0
  const ZRKSYMBOLVERIFY_STAGE_GRADE& g = rig.run();
  EXPECT_EQ(g.mod, 0);
  EXPECT_EQ(g.rm, 0);
  EXPECT_EQ(g.overall, 0);
}

TEST(Proc2Stage, SymbolContrastByStandardType) {
  struct Case {
    int32_t standard, rmax, rmin;
    float score;
    uint8_t grade;
  };
  const Case cases[] = {
      {1, 230, 20, 210.0f / 255.0f, 4}, {1, 199, 20, 179.0f / 255.0f, 4},
      {1, 198, 20, 178.0f / 255.0f, 3}, {1, 122, 20, 102.0f / 255.0f, 1},
      {2, 10, 7, 0.3f, 3},              {2, 230, 20, 210.0f / 230.0f, 4},
      {2, 100, 80, 0.2f, 1},
  };
  for (const Case& c : cases) {
    StageRig rig(kQr, "hello", 6);
    rig.info.standard_type = c.standard;
    const ZRKSYMBOLVERIFY_STAGE_GRADE& g = rig.run(c.rmax, c.rmin);
    EXPECT_FLOAT_EQ(g.sc_score, c.score) << c.standard << " " << c.rmax << " " << c.rmin;
    EXPECT_EQ(g.sc, c.grade) << c.standard << " " << c.rmax << " " << c.rmin;
  }
  // Another standard type leaves the driver's byte, which still counts.
  StageRig rig(kQr, "hello", 6);
  rig.info.standard_type = 3;
  rig.grade.sc = 2;
  const ZRKSYMBOLVERIFY_STAGE_GRADE& g = rig.run();
  EXPECT_EQ(g.sc, 2);
  EXPECT_EQ(g.sc_score, 0.0f);
  EXPECT_EQ(g.overall, 2);
}

// X = 12.875 and Y = 12.125 pixels a module: AN = 0.75 / 12.5, exactly 0.06.
TEST(Proc2Stage, AxialNonuniformityAtItsLimit) {
  StageRig rig(kDm, "a!B", 12.875, 12.125);
  const ZRKSYMBOLVERIFY_STAGE_GRADE& g = rig.run();
  EXPECT_EQ(g.an_score, 0.06f);
  EXPECT_EQ(g.an, 3);
  EXPECT_EQ(g.overall, 3);
  StageRig qr(kQr, "hello", 6.5, 6.0);
  const ZRKSYMBOLVERIFY_STAGE_GRADE& q = qr.run();
  // Full finder widths and heights: 0.5 / 6.25, exactly 0.08.
  EXPECT_EQ(q.an_score, 0.08f);
  EXPECT_EQ(q.an, 2);
}

TEST(Proc2Stage, QrGridNonuniformityFromTheGridStage) {
  // X + Y = 12 at 6 pixels a module.
  const struct {
    float deviation;
    uint8_t grade;
  } cases[] = {{0.0f, 4}, {2.2f, 4}, {2.4f, 3}, {3.6f, 2}, {4.2f, 1}, {4.5f, 0}};
  for (const auto& c : cases) {
    StageRig rig(kQr, "hello", 6);
    rig.info.grid_deviation = c.deviation;
    const ZRKSYMBOLVERIFY_STAGE_GRADE& g = rig.run();
    EXPECT_NEAR(g.gn_score, 2.0f * c.deviation / 12.0f, 1e-6);
    EXPECT_EQ(g.gn, c.grade) << c.deviation;
  }
}

TEST(Proc2Stage, UnusedErrorCorrection) {
  struct Case {
    Kind kind;
    int32_t decoded, e0, e1;
    float uec;
    uint8_t grade;
  };
  // d = 5 for the 10 x 10 Data Matrix. QR goes block by block with d = 2 t
  // (t = 5 here) and e0 = e1 = the block's listed codewords.
  const Case cases[] = {
      {kDm, 1, 0, 0, 1.0f, 4},
      {kDm, 1, 1, 0, 1.0f - 1.0f / 6.0f, 4},
      {kDm, 1, 1, 2, 1.0f - 3.0f / 4.0f, 1},
      {kDm, 1, 1, 3, 0.0f, 0},  // e1 > d - e1
      {kDm, 1, 3, 2, 1.0f - 5.0f / 6.0f, 0},
      {kDm, 0, 0, 0, 0.0f, 0},
      {kQr, 1, 1, 1, 1.0f - 2.0f / 10.0f, 4},
      {kQr, 1, 3, 3, 1.0f - 6.0f / 10.0f, 2},
      {kQr, 1, 6, 6, 0.0f, 0},  // e1 > d - e1
      {kQr, 0, 0, 0, 0.0f, 0},
  };
  for (const Case& c : cases) {
    StageRig rig(c.kind, c.kind == kDm ? "a!B" : "hello", c.kind == kDm ? 8 : 6);
    rig.info.decoded = c.decoded;
    rig.info.errors = c.e0;
    rig.info.located = c.e1;
    for (int i = 0; i < c.e0; ++i) rig.info.error_list[i] = i + 1;
    const ZRKSYMBOLVERIFY_STAGE_GRADE& g = rig.run();
    const std::string what = "kind " + std::to_string(c.kind) + " e0 " + std::to_string(c.e0) +
                             " e1 " + std::to_string(c.e1) + " decoded " +
                             std::to_string(c.decoded);
    EXPECT_FLOAT_EQ(g.uec_score, c.uec) << what;
    EXPECT_EQ(g.uec, c.grade) << what;
    EXPECT_EQ(g.decode, c.decoded ? 4 : 0) << what;
    if (!c.decoded) {
      EXPECT_EQ(g.overall, 0) << what;
    }
  }
}

// Two blocks of 13 codewords, t = 5 each, four corrections all in the first:
// that block has 1 - 8 / 10 left (F), the second all of it. Over the whole
// symbol (d = 20) the same four would leave 0.6, a B.
TEST(Proc2Stage, QrUnusedErrorCorrectionIsTheLowestBlock) {
  StageRig rig(kQr, "hello", 6);
  int32_t lengths[2] = {13, 13};
  int32_t* lists[2] = {rig.block_orders, rig.block_orders + 13};
  rig.info.block_count = 2;
  rig.info.block_lengths = lengths;
  rig.info.block_orders = lists;
  rig.info.block_t = 5;
  rig.info.errors = rig.info.located = 4;
  for (int i = 0; i < 4; ++i) rig.info.error_list[i] = i + 1;
  const ZRKSYMBOLVERIFY_STAGE_GRADE& g = rig.run();
  EXPECT_NEAR(g.uec_score, 0.2f, 1e-6f);
  EXPECT_EQ(g.uec, 0);
  EXPECT_EQ(g.overall, 0);
  // With the four spread two and two, each block keeps 0.6.
  rig.info.error_list[2] = 14;
  rig.info.error_list[3] = 15;
  EXPECT_NEAR(rig.run().uec_score, 0.6f, 1e-6f);
}

// Ink grown by one pixel left and right: the finder rows gain 5 pixels of
// 7p + 1, the columns nothing.
TEST(Proc2Stage, QrPrintGrowthSeparatesTheDirections) {
  const int p = 6;
  StageRig rig(kQr, "hello", p);
  rig.grow_h = 1;
  const ZRKSYMBOLVERIFY_STAGE_GRADE& g = rig.run();
  EXPECT_FLOAT_EQ(g.pgh_score, ((5.0f * p + 5.0f) / (7.0f * p + 1.0f) - 0.62785715f) * 4.0f);
  EXPECT_FLOAT_EQ(g.pgv_score, (finder_down(p) - 0.62785715f) * 4.0f);
  EXPECT_EQ(g.pgh, 2);  // about 0.74
  EXPECT_EQ(g.pgv, 4);
  EXPECT_EQ(g.overall, 4);  // print growth never counts
}

// The image shows the symbol reflected across its anti-diagonal (the finder
// L and the clock tracks map onto themselves, the data does not). Three
// modules of codeword 1 are drawn at the threshold where the reflected
// reading finds them: one damaged codeword of 8 (t = 2) grades 3, while the
// direct reading spreads the damage over several codewords and grades 0. The
// grid comes back unchanged either way.
TEST(Proc2Stage, MirroredDataMatrixIsSampledReflected) {
  for (int32_t mirror : {1, 0}) {
    StageRig rig(kDm, "a!B", 8);
    rig.mirrored_image = true;
    rig.mg.mirror = mirror;
    const int span = rig.n + 2, data = rig.n - 2;
    std::vector<int32_t> direct;
    for (int i = 0, hits = 0; i < data * data && hits < 3; ++i) {
      if (rig.map[i] != 1) continue;
      ++hits;
      const int r = i / data + 2, k = i % data + 2;  // table cell of the module
      const int R = span - 1 - k, C = span - 1 - r;  // where the image shows it
      rig.value(R, C) = (float)kT;
      direct.push_back(rig.map[(size_t)(R - 2) * data + (C - 2)]);
    }
    std::sort(direct.begin(), direct.end());
    ASSERT_GE(std::unique(direct.begin(), direct.end()) - direct.begin(), 2);
    const std::vector<ZRK_POINT_F> before = rig.grid;
    const ZRKSYMBOLVERIFY_STAGE_GRADE& g = rig.run();
    EXPECT_EQ(memcmp(before.data(), rig.grid.data(), before.size() * sizeof(ZRK_POINT_F)), 0);
    EXPECT_EQ(g.fpd, 4) << "mirror " << mirror;
    EXPECT_EQ(g.mod, mirror ? 3 : 0) << "mirror " << mirror;
    EXPECT_EQ(g.overall, mirror ? 3 : 0) << "mirror " << mirror;
  }
}

// Cells whose centres lie within two pixels of the border are not sampled:
// they read as 0 whatever the work block held before.
TEST(Proc2Stage, UnsampledCellsHoldNoStaleValues) {
  std::vector<uint8_t> results[2];
  for (int fill = 0; fill < 2; ++fill) {
    StageRig rig(kDm, "a!B", 8);
    rig.shift_x(-kMargin - 3.0);  // left ring centres at x = 1
    float* means = reinterpret_cast<float*>(rig.work.data());
    for (int i = 0; i < 4096; ++i) means[i] = fill ? 230.0f : 0.0f;
    results[fill] = grade_bytes(rig.run());
  }
  EXPECT_EQ(results[0], results[1]);
  EXPECT_LT(results[1][4], 4);  // the left quiet-zone line is not light
}

TEST(Proc2Stage, InputsItCannotGradeLeaveTheRecord) {
  StageRig rig(kQr, "hello", 6);
  rig.draw();
  const ZRKSYMBOLVERIFY_MODULE_GRID good = rig.mg;
  ZRKSYMBOLVERIFY_MODULE_GRID bad[4] = {good, good, good, good};
  bad[0].b = 2;
  bad[1].n = 58;
  bad[2].n = 20;
  bad[3].symbology = 1;
  bad[3].n = 29;  // above the Data Matrix sides
  for (const ZRKSYMBOLVERIFY_MODULE_GRID& m : bad) {
    ZRKSYMBOLVERIFY_STAGE_GRADE g{};
    symverify_proc2_stage(rig.map.data(), rig.grid.data(), rig.flags.data(), rig.grey.data(),
                          rig.binary.data(), rig.size, 230, 20, kT, &rig.info, &g, &m,
                          rig.work.data());
    EXPECT_EQ(grade_bytes(g), std::vector<uint8_t>(11, 0)) << "n " << m.n << " b " << m.b;
  }
  ZRKSYMBOLVERIFY_STAGE_GRADE g{};
  symverify_proc2_stage(rig.map.data(), rig.grid.data(), rig.flags.data(), rig.grey.data(),
                        rig.binary.data(), rig.size, 230, 20, kT, &rig.info, &g, &good, nullptr);
  symverify_proc2_stage(rig.map.data(), rig.grid.data(), rig.flags.data(), nullptr,
                        rig.binary.data(), rig.size, 230, 20, kT, &rig.info, &g, &good,
                        rig.work.data());
  EXPECT_EQ(grade_bytes(g), std::vector<uint8_t>(11, 0));
}

}  // namespace
