// Data Matrix grading stages of procedure 1 on symbols rendered at 9 pixels a
// module with one quiet ring, in exact-size guarded blocks, with the decode
// information the grader's decoder reports; then the threshold tables, the
// unused error correction, the nonuniformity measures and the work layout.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "grading/analysis/symverify_dm_map.h"
#include "grading/analysis/symverify_minmax.h"
#include "grading/analysis/symverify_region.h"
#include "grading/analysis/symverify_worksize.h"
#include "grading/datamatrix/symverify_dm_decode.h"
#include "grading/datamatrix/symverify_dm_grade_stage.h"
#include "imaging/leaf/zrkprepro_leaf_filter.h"
#include "support/zrk_status.h"
#include "testkit/codegen_degrade.h"
#include "testkit/codegen_symbols.h"
#include "testkit/guard_buffer.h"

namespace {

using zrk_test::CodeFamily;
using zrk_test::CodeMatrix;
using zrk_test::DegradeScene;
using zrk_test::GuardBuffer;

constexpr int kCell = 9;

// Letters and punctuation, one ASCII codeword each: the data capacities of
// the 10 x 10, 16 x 16 and 26 x 26 symbols.
const char* const kText10 = "a!B";
const char* const kText16 = "a!Bc#De%Fg&H";
const char* const kText26 = "a!Bc#De%Fg&Hi*Jk+Lm-No.Pq/Rs:Tu;Vw<Xy=Za?bC!";

CodeMatrix matrix_for(const char* text, int side) {
  CodeMatrix m;
  EXPECT_TRUE(zrk_test::codegen_dm_matrix(text, &m));
  EXPECT_EQ(m.rows, side) << text;
  return m;
}

// ink and ground levels; an inverted symbol has the lighter ink.
DegradeScene scene_for(const CodeMatrix& m, int ink, int ground, double growth = 0) {
  DegradeScene s;
  s.matrix = m;
  s.dark = ink;
  s.light = ground;
  s.module_w = s.module_h = kCell;
  s.quiet = 1;
  s.growth = growth;
  s.samples = 1;  // module edges and growth fall on pixel edges
  return s;
}

struct DecodeReport {
  uint32_t status = 0xFFFFFFFFu;
  ZRKSYMBOLVERIFY_DM_RESULT result{};
};

// The grader's own decoder on the 0/1 ink plane at the module centres.
DecodeReport decode(const std::vector<uint8_t>& ink, int px, int n) {
  DecodeReport r;
  uint64_t bytes = 0;
  if (symverify_dm_decode_mem_size(ZRK_SIZE{px, px}, &bytes) != 0) return r;
  GuardBuffer work(bytes, 128), map(4 * (size_t)(n - 2) * (n - 2), 4), text(256);
  std::vector<float> points;
  for (int row = 0; row < n + 2; ++row)
    for (int col = 0; col < n + 2; ++col) {
      points.push_back((float)(col * kCell + 4));
      points.push_back((float)(row * kCell + 4));
    }
  const float corners[8] = {9, 9, 9, (float)(px - 9), (float)(px - 9), (float)(px - 9),
                            (float)(px - 9), 9};
  ZRKSYMBOLVERIFY_DM_PARAM param{(uint32_t)(n - 8) / 2, 0};
  r.result.text = text.data();
  r.status = symverify_dm_decode_grid(ink.data(), ZRK_SIZE{px, px}, corners, points.data(),
                                      &r.result, map.as<uint32_t>(), &param, work.data());
  return r;
}

// One rendered symbol with everything a stage reads, each in its own
// exact-size guarded block.
struct StageRig {
  int n = 0, side = 0, px = 0;
  std::unique_ptr<GuardBuffer> image, mask, work;
  std::vector<int32_t> map;
  std::vector<ZRK_POINT_F> centres;
  ZRKSYMBOLVERIFY_DECODE_INFO info{};
  ZRKSYMBOLVERIFY_MODULE_GRID grid{};
  DecodeReport report;

  // standard: the standard type word; polarity 1 for light ink.
  StageRig(const DegradeScene& scene, int polarity, int standard) {
    const zrk_test::DegradeImage img = zrk_test::degrade_render(scene);
    n = scene.matrix.rows;
    side = n + 2;
    px = side * kCell;
    EXPECT_EQ(img.image.width, px);
    EXPECT_EQ(img.image.height, px);
    image = std::make_unique<GuardBuffer>((size_t)px * px);
    mask = std::make_unique<GuardBuffer>((size_t)px * px);
    memcpy(image->data(), img.image.pixels.data(), (size_t)px * px);
    memset(mask->data(), 1, (size_t)px * px);
    uint64_t bytes = 0;
    symverify_grading_mem_size(&bytes);
    work = std::make_unique<GuardBuffer>((size_t)bytes, 128);
    map.assign((size_t)(n - 2) * (n - 2), 0);
    symverify_dm_codeword_map(map.data(), n - 2, n - 2);
    for (int r = 0; r < n; ++r)
      for (int k = 0; k < n; ++k)
        centres.push_back(ZRK_POINT_F{(float)((k + 1) * kCell + 4), (float)((r + 1) * kCell + 4)});
    grid = ZRKSYMBOLVERIFY_MODULE_GRID{n, kCell, 1, polarity, 0, 1, 0};
    // Decode information as the decoder reports it, codeword numbers from 1.
    std::vector<uint8_t> ink((size_t)px * px);
    const int mid = (scene.dark + scene.light) / 2;
    for (size_t i = 0; i < ink.size(); ++i)
      ink[i] = (img.image.pixels[i] < mid) == (scene.dark < scene.light);
    report = decode(ink, px, n);
    info.errors = (int32_t)report.result.errors;
    info.located = (int32_t)report.result.located;
    info.size_index = (n - 8) / 2;
    info.decoded = (int32_t)report.result.decoded;
    info.standard_type = standard;
    info.label_type = 1;
    for (uint32_t i = 0; i < report.result.errors && i < ZRKSYMBOLVERIFY_DM_MAX_POSITIONS; ++i)
      info.error_list[i] = (int32_t)report.result.positions[i] + 1;
  }

  ZRKSYMBOLVERIFY_STAGE_GRADE run(bool stage_a) {
    ZRKSYMBOLVERIFY_STAGE_GRADE g;
    memset(&g, 0, sizeof(g));
    (stage_a ? symverify_proc1_stage_a : symverify_proc1_stage_b)(
        map.data(), centres.data(), centres.data(), image->data(), px, mask->data(), px,
        ZRK_SIZE{px, px}, &info, &g, &grid, work->data());
    return g;
  }
};

std::vector<uint8_t> grade_bytes(const ZRKSYMBOLVERIFY_STAGE_GRADE& g) {
  return {g.overall, g.decode, g.sc, g.mod, g.fpd, g.an, g.gn, g.pgh, g.pgv, g.rm, g.uec};
}

int check_codewords(const CodeMatrix& m) {
  return zrk_test::degrade_codeword_count(CodeFamily::kDataMatrix, m.rows);
}

// ---- whole stages on rendered symbols ---------------------------------------------

TEST(DmGradeStage, CleanSymbolsGradeFourEverywhere) {
  const CodeMatrix symbols[] = {matrix_for(kText10, 10), matrix_for(kText16, 16),
                                matrix_for(kText26, 26)};
  for (const CodeMatrix& m : symbols)
    for (int standard : {1, 2})
      for (bool inverted : {false, true})
        for (bool stage_a : {true, false}) {
          SCOPED_TRACE(testing::Message() << m.rows << "x" << m.rows << " standard " << standard
                                          << (inverted ? " inverted" : "")
                                          << (stage_a ? " stage a" : " stage b"));
          StageRig rig(inverted ? scene_for(m, 230, 20) : scene_for(m, 20, 230), inverted ? 1 : 0,
                       standard);
          ASSERT_EQ(rig.info.decoded, 1);
          ASSERT_EQ(rig.info.errors, 0);
          const ZRKSYMBOLVERIFY_STAGE_GRADE g = rig.run(stage_a);
          EXPECT_EQ(grade_bytes(g), std::vector<uint8_t>(11, 4));
          const float sc = standard == 1 ? 210.0f / 255.0f : 210.0f / 230.0f;
          EXPECT_NEAR(g.sc_score, sc, 1e-5f);
          EXPECT_NEAR(g.an_score, 0.0f, 1e-6f);
          EXPECT_NEAR(g.gn_score, 0.0f, 1e-6f);
          EXPECT_NEAR(g.pgh_score, 0.0f, 1e-6f);
          EXPECT_NEAR(g.pgv_score, 0.0f, 1e-6f);
          EXPECT_EQ(g.uec_score, 1.0f);
          // Stage a: the whole capacity left at every level. Stage b: the
          // mean modulation 2 |R - T| / (255 SC) of two exact levels.
          const float mod = stage_a ? 1.0f : standard == 1 ? 1.0f : 230.0f / 255.0f;
          EXPECT_NEAR(g.mod_score, mod, 1e-5f);
          EXPECT_NEAR(g.rm_score, mod, 1e-5f);
          EXPECT_EQ(g.fpd_score, 4.0f);
        }
}

struct ContrastCase {
  int standard, ink, ground;
  float sc;
  uint8_t grade;
};

// Two exact levels: the contrast follows from them, every other grade stays
// 4, so the overall grade is the contrast grade.
TEST(DmGradeStage, SymbolContrastFromLevels) {
  const CodeMatrix m = matrix_for(kText16, 16);
  const ContrastCase cases[] = {
      {1, 20, 230, 210.0f / 255, 4},  {1, 60, 220, 160.0f / 255, 3},
      {1, 90, 200, 110.0f / 255, 2},  {1, 100, 170, 70.0f / 255, 1},
      {1, 120, 160, 40.0f / 255, 0},  {2, 150, 230, 80.0f / 230, 4},
      {2, 170, 230, 60.0f / 230, 3},  {2, 180, 230, 50.0f / 230, 2},
      {2, 190, 230, 40.0f / 230, 1},  {2, 200, 230, 30.0f / 230, 0},
  };
  for (const ContrastCase& c : cases)
    for (bool stage_a : {true, false}) {
      SCOPED_TRACE(testing::Message() << "standard " << c.standard << " levels " << c.ink << "/"
                                      << c.ground << (stage_a ? " stage a" : " stage b"));
      StageRig rig(scene_for(m, c.ink, c.ground), 0, c.standard);
      const ZRKSYMBOLVERIFY_STAGE_GRADE g = rig.run(stage_a);
      EXPECT_NEAR(g.sc_score, c.sc, 1e-5f);
      EXPECT_EQ(g.sc, c.grade);
      EXPECT_EQ(g.fpd, 4);
      EXPECT_EQ(g.rm, g.mod);
      EXPECT_EQ(g.mod, 4);
      EXPECT_EQ(g.overall, c.grade);
    }
}

// Stage b under cell contrast: the mean modulation L / 255 of two levels is
// graded on the modulation table while the contrast uses its own.
TEST(DmGradeStage, StageBModulationKeepsItsThresholdsUnderCellContrast) {
  const CodeMatrix m = matrix_for(kText16, 16);
  StageRig rig(scene_for(m, 100, 150), 0, 2);
  const ZRKSYMBOLVERIFY_STAGE_GRADE g = rig.run(false);
  EXPECT_NEAR(g.sc_score, 50.0f / 150.0f, 1e-5f);
  EXPECT_EQ(g.sc, 4);  // above 0.30
  EXPECT_EQ(g.mod, 3);  // 150 / 255 = 0.588
  EXPECT_EQ(g.rm, 3);
  EXPECT_EQ(g.fpd, 4);
  EXPECT_EQ(g.overall, 3);
}

struct UecCase {
  const char* text;
  int side;
  int k;
  uint8_t grade;
};

// k inverted codewords, corrected and located by the decoder: UEC = 1 - 2k/d.
TEST(DmGradeStage, UnusedErrorCorrectionFromInvertedCodewords) {
  const UecCase cases[] = {
      {kText10, 10, 1, 3}, {kText10, 10, 2, 0}, {kText16, 16, 1, 4}, {kText16, 16, 2, 4},
      {kText16, 16, 3, 3}, {kText16, 16, 4, 1}, {kText16, 16, 5, 0}, {kText26, 26, 8, 2},
  };
  for (const UecCase& c : cases) {
    const CodeMatrix clean = matrix_for(c.text, c.side);
    const int d = c.side == 10 ? 5 : c.side == 16 ? 12 : 28;
    ASSERT_GE(check_codewords(clean), c.k);
    // Every third codeword from the second.
    std::vector<int> bad;
    for (int i = 0; i < c.k; ++i) bad.push_back(1 + 3 * i);
    CodeMatrix m = clean;
    ASSERT_TRUE(zrk_test::degrade_invert_codewords(CodeFamily::kDataMatrix, bad, &m));
    for (bool stage_a : {true, false}) {
      SCOPED_TRACE(testing::Message() << c.side << " k " << c.k << (stage_a ? " stage a" : " stage b"));
      StageRig rig(scene_for(m, 20, 230), 0, 1);
      ASSERT_EQ(rig.info.decoded, 1);
      ASSERT_EQ(rig.info.errors, c.k);
      ASSERT_EQ(rig.info.located, c.k);
      std::vector<int> listed(rig.info.error_list, rig.info.error_list + c.k);
      std::sort(listed.begin(), listed.end());
      for (int i = 0; i < c.k; ++i) EXPECT_EQ(listed[i], bad[i] + 1);
      const ZRKSYMBOLVERIFY_STAGE_GRADE g = rig.run(stage_a);
      EXPECT_NEAR(g.uec_score, 1.0f - 2.0f * c.k / d, 1e-5f);
      EXPECT_EQ(g.uec, c.grade);
      EXPECT_EQ(g.decode, 4);
      EXPECT_EQ(g.mod, 4);
      // The corrected codewords are charged to the margin as the capacity is.
      if (stage_a) {
        EXPECT_EQ(g.rm, c.grade);
      }
      EXPECT_EQ(g.overall, c.grade);
    }
  }
}

// Growth of g pixels (ink dilated by g each side) makes PG about (g / 9) / 0.15
// on both tracks; the inverted twin measures the same.
TEST(DmGradeStage, PrintGrowthFromDilatedInk) {
  const CodeMatrix m = matrix_for(kText16, 16);
  struct Growth {
    double g;
    uint8_t grade;
  } cases[] = {{0, 4}, {1, 2}, {-1, 2}, {2, 0}};
  for (const Growth& c : cases)
    for (bool inverted : {false, true})
      for (bool stage_a : {true, false}) {
        SCOPED_TRACE(testing::Message() << "growth " << c.g << (inverted ? " inverted" : "")
                                        << (stage_a ? " stage a" : " stage b"));
        StageRig rig(inverted ? scene_for(m, 230, 20, c.g) : scene_for(m, 20, 230, c.g),
                     inverted ? 1 : 0, 1);
        const ZRKSYMBOLVERIFY_STAGE_GRADE g = rig.run(stage_a);
        const float want = (float)(c.g / kCell / 0.15);
        EXPECT_NEAR(g.pgh_score, want, 1e-4f);
        EXPECT_NEAR(g.pgv_score, want, 1e-4f);
        EXPECT_EQ(g.pgh, c.grade);
        EXPECT_EQ(g.pgv, c.grade);
        // Print growth never counts.
        EXPECT_EQ(g.overall, 4);
      }
}

// A dark cell in the left quiet column, away from the clock tracks: stage a
// grades the quiet-zone line 3, stage b does not look at it.
TEST(DmGradeStage, QuietZoneDamageCountsInStageAOnly) {
  const CodeMatrix m = matrix_for(kText16, 16);
  DegradeScene s = scene_for(m, 20, 230);
  zrk_test::Spot spot;
  spot.x = -0.5;
  spot.y = 6.5;
  spot.size = 1.0;
  spot.grey = 20;
  s.spots.push_back(spot);
  for (int standard : {1, 2}) {
    StageRig rig(s, 0, standard);
    const ZRKSYMBOLVERIFY_STAGE_GRADE a = rig.run(true);
    EXPECT_EQ(a.fpd, 3) << standard;
    EXPECT_EQ(a.overall, 3) << standard;
    const ZRKSYMBOLVERIFY_STAGE_GRADE b = rig.run(false);
    EXPECT_EQ(grade_bytes(b), std::vector<uint8_t>(11, 4)) << standard;
  }
}

// More corrections reported than located: the unused correction stays at 4
// while the margin, charged with every listed codeword, fails. Only symbol
// contrast rules count the margin.
TEST(DmGradeStage, CellContrastOverallIgnoresTheMargin) {
  const CodeMatrix m = matrix_for(kText16, 16);
  for (int standard : {1, 2}) {
    StageRig rig(scene_for(m, 20, 230), 0, standard);
    rig.info.errors = 5;
    rig.info.located = 0;
    for (int i = 0; i < 5; ++i) rig.info.error_list[i] = 2 + i;
    const ZRKSYMBOLVERIFY_STAGE_GRADE a = rig.run(true);
    EXPECT_NEAR(a.uec_score, 1.0f - 5.0f / 17.0f, 1e-6f);
    EXPECT_EQ(a.uec, 4);
    EXPECT_EQ(a.rm, 0);
    EXPECT_EQ(a.overall, standard == 1 ? 0 : 4) << standard;
    // Stage b repeats the modulation grade as the margin.
    const ZRKSYMBOLVERIFY_STAGE_GRADE b = rig.run(false);
    EXPECT_EQ(b.rm, 4);
    EXPECT_EQ(b.overall, 4);
  }
}

// An undecoded symbol: decode 0, UEC 0, overall 0; another standard type
// leaves the contrast and overall bytes as the driver zeroed them.
TEST(DmGradeStage, UndecodedAndOtherStandardTypes) {
  const CodeMatrix m = matrix_for(kText16, 16);
  for (bool stage_a : {true, false}) {
    StageRig rig(scene_for(m, 20, 230), 0, 1);
    rig.info.decoded = 0;
    ZRKSYMBOLVERIFY_STAGE_GRADE g = rig.run(stage_a);
    EXPECT_EQ(g.decode, 0);
    EXPECT_EQ(g.uec_score, 0.0f);
    EXPECT_EQ(g.uec, 0);
    EXPECT_EQ(g.overall, 0);
    rig.info.decoded = 1;
    rig.info.standard_type = 3;
    g = rig.run(stage_a);
    EXPECT_EQ(g.sc, 0);
    EXPECT_EQ(g.overall, 0);
    EXPECT_EQ(g.sc_score, 0.0f);
    EXPECT_EQ(g.decode, 4);
    EXPECT_EQ(g.fpd, 4);
  }
}

// No contrast (a flat plane; under cell contrast a black one, whose light
// mean is 0): stage b's mean modulation has no scale and grades 0 instead of
// dividing by zero; the contrast fails the symbol in both stages.
TEST(DmGradeStage, ZeroContrastGivesNoModulation) {
  const CodeMatrix m = matrix_for(kText10, 10);
  for (int standard : {1, 2}) {
    StageRig rig(scene_for(m, 20, 230), 0, standard);
    memset(rig.image->data(), standard == 1 ? 90 : 0, rig.image->size());
    for (bool stage_a : {true, false}) {
      SCOPED_TRACE(testing::Message() << "standard " << standard << (stage_a ? " a" : " b"));
      const ZRKSYMBOLVERIFY_STAGE_GRADE g = rig.run(stage_a);
      EXPECT_EQ(g.sc_score, 0.0f);
      EXPECT_EQ(g.sc, 0);
      if (!stage_a) {
        EXPECT_EQ(g.mod, 0);
        EXPECT_EQ(g.rm, 0);
      }
      EXPECT_EQ(g.overall, 0);
    }
  }
}

// Inputs the work block or the planes cannot hold leave the record zero.
TEST(DmGradeStage, UnusableInputsLeaveARecordOfZeros) {
  const CodeMatrix m = matrix_for(kText10, 10);
  StageRig rig(scene_for(m, 20, 230), 0, 1);
  struct Bad {
    const char* name;
    ZRK_SIZE size;
    int pitch;
    ZRKSYMBOLVERIFY_MODULE_GRID grid;
    bool work;
  } bads[] = {
      {"plane below N c", {rig.px - 1, rig.px}, rig.px, rig.grid, true},
      {"pitch below width", {rig.px, rig.px}, rig.px - 1, rig.grid, true},
      {"no quiet ring", {rig.px, rig.px}, rig.px, {10, 9, 0, 0, 0, 1, 0}, true},
      {"no modules", {rig.px, rig.px}, rig.px, {0, 9, 1, 0, 0, 1, 0}, true},
      {"table above 65 cells", {rig.px, rig.px}, rig.px, {64, 1, 1, 0, 0, 1, 0}, true},
      {"no work", {rig.px, rig.px}, rig.px, rig.grid, false},
  };
  for (const Bad& b : bads)
    for (auto stage : {symverify_proc1_stage_a, symverify_proc1_stage_b}) {
      ZRKSYMBOLVERIFY_STAGE_GRADE g;
      memset(&g, 0xAB, sizeof(g));
      stage(rig.map.data(), rig.centres.data(), rig.centres.data(), rig.image->data(), b.pitch,
            rig.mask->data(), b.pitch, b.size, &rig.info, &g, &b.grid,
            b.work ? rig.work->data() : nullptr);
      const std::vector<uint8_t> zero(sizeof(g), 0);
      EXPECT_EQ(memcmp(&g, zero.data(), sizeof(g)), 0) << b.name;
    }
}

// ---- the rules on their own -----------------------------------------------------------

struct ScoreCase {
  int32_t kind;
  float value;
  uint8_t grade;
};

TEST(DmGradeRules, ThresholdTablesAtTheirEdges) {
  const ScoreCase cases[] = {
      {ZRKSYMBOLVERIFY_SCORE_SC_SYMBOL, 0.70f, 3},   {ZRKSYMBOLVERIFY_SCORE_SC_SYMBOL, 0.7001f, 4},
      {ZRKSYMBOLVERIFY_SCORE_SC_SYMBOL, 0.55f, 2},   {ZRKSYMBOLVERIFY_SCORE_SC_SYMBOL, 0.40f, 1},
      {ZRKSYMBOLVERIFY_SCORE_SC_SYMBOL, 0.2001f, 1}, {ZRKSYMBOLVERIFY_SCORE_SC_SYMBOL, 0.20f, 0},
      {ZRKSYMBOLVERIFY_SCORE_SC_CELL, 0.30f, 3},     {ZRKSYMBOLVERIFY_SCORE_SC_CELL, 0.3001f, 4},
      {ZRKSYMBOLVERIFY_SCORE_SC_CELL, 0.25f, 2},     {ZRKSYMBOLVERIFY_SCORE_SC_CELL, 0.16f, 1},
      {ZRKSYMBOLVERIFY_SCORE_SC_CELL, 0.15f, 0},     {ZRKSYMBOLVERIFY_SCORE_MOD, 0.70f, 3},
      {ZRKSYMBOLVERIFY_SCORE_MOD, 0.31f, 1},         {ZRKSYMBOLVERIFY_SCORE_MOD, 0.20f, 0},
      {ZRKSYMBOLVERIFY_SCORE_AN, 0.06f, 3},          {ZRKSYMBOLVERIFY_SCORE_AN, 0.0599f, 4},
      {ZRKSYMBOLVERIFY_SCORE_AN, 0.10f, 1},          {ZRKSYMBOLVERIFY_SCORE_AN, 0.12f, 0},
      {ZRKSYMBOLVERIFY_SCORE_GN, 0.38f, 3},          {ZRKSYMBOLVERIFY_SCORE_GN, 0.3799f, 4},
      {ZRKSYMBOLVERIFY_SCORE_GN, 0.63f, 1},          {ZRKSYMBOLVERIFY_SCORE_GN, 0.75f, 0},
      {ZRKSYMBOLVERIFY_SCORE_PG, 0.50f, 3},          {ZRKSYMBOLVERIFY_SCORE_PG, -0.50f, 3},
      {ZRKSYMBOLVERIFY_SCORE_PG, -0.4999f, 4},       {ZRKSYMBOLVERIFY_SCORE_PG, 0.85f, 1},
      {ZRKSYMBOLVERIFY_SCORE_PG, -0.99f, 1},         {ZRKSYMBOLVERIFY_SCORE_PG, 1.0f, 0},
      {ZRKSYMBOLVERIFY_SCORE_UEC, 0.62f, 4},         {ZRKSYMBOLVERIFY_SCORE_UEC, 0.6199f, 3},
      {ZRKSYMBOLVERIFY_SCORE_UEC, 0.37f, 2},         {ZRKSYMBOLVERIFY_SCORE_UEC, 0.25f, 1},
      {ZRKSYMBOLVERIFY_SCORE_UEC, 0.2499f, 0},       {ZRKSYMBOLVERIFY_SCORE_UEC, -1.0f, 0},
      {0, 0.5f, 0},                                  {8, 0.5f, 0},
  };
  for (const ScoreCase& c : cases)
    EXPECT_EQ(symverify_dm_score_grade(c.kind, c.value), c.grade)
        << "kind " << c.kind << " value " << c.value;
  for (int32_t kind = 1; kind <= 7; ++kind) EXPECT_EQ(symverify_dm_score_grade(kind, NAN), 0);
}

TEST(DmGradeRules, FixedPatternDamageCombinations) {
  struct Five {
    int32_t g[5];
    uint8_t want;
  } fives[] = {
      {{4, 4, 4, 4, 4}, 4}, {{4, 4, 4, 4, 3}, 3},  // mean 3.8: AG 3
      {{4, 4, 4, 3, 3}, 3}, {{4, 4, 3, 3, 3}, 2},  // mean 3.4: AG 2
      {{4, 4, 4, 4, 2}, 2}, {{3, 3, 3, 3, 3}, 2},  // mean 3.0: AG 2
      {{3, 3, 3, 2, 2}, 1}, {{2, 2, 2, 2, 2}, 0},  // mean 2.0: AG 0
      {{5, 4, 4, 4, 4}, 4},                        // L1 capped at 4
  };
  for (const Five& f : fives)
    EXPECT_EQ(symverify_dm_fpd_five(f.g), f.want)
        << f.g[0] << f.g[1] << f.g[2] << f.g[3] << f.g[4];
  struct Three {
    int32_t g[3];
    uint8_t want;
  } threes[] = {{{4, 4, 3}, 4}, {{4, 3, 3}, 3}, {{3, 2, 2}, 2}, {{0, 1, 1}, 1},
                {{0, 0, 1}, 0}, {{4, 4, 4}, 4}, {{0, 0, 0}, 0}, {{1, 1, 2}, 1}};
  for (const Three& t : threes)
    EXPECT_EQ(symverify_dm_fpd_three(t.g), t.want) << t.g[0] << t.g[1] << t.g[2];
}

TEST(DmGradeRules, UnusedErrorCorrection) {
  struct Case {
    int32_t index, errors, located, decoded;
    float want;
  } cases[] = {
      {1, 2, 2, 1, 0.2f},            // 10 x 10, d = 5
      {1, 1, 1, 1, 0.6f},            //
      {1, 3, 3, 1, 0.0f},            // e1 > d - e1
      {1, 1, 1, 0, 0.0f},            // not decoded
      {1, 0, 0, 1, 1.0f},            //
      {9, 14, 14, 1, 0.0f},          // 26 x 26, d = 28, all used
      {9, 3, 1, 1, 1.0f - 4.0f / 30.0f},
      {4, -20, 0, 1, 0.0f},          // e0 - e1 + d <= 0
      {10, 2, 2, 1, 1.0f - 4.0f / 36.0f},  // 32 x 32 from the table
      {24, 0, 0, 1, 1.0f},
      {0, 0, 0, 1, 0.0f},            // outside the square sizes
      {25, 0, 0, 1, 0.0f},
  };
  for (const Case& c : cases) {
    ZRKSYMBOLVERIFY_DECODE_INFO info{};
    info.size_index = c.index;
    info.errors = c.errors;
    info.located = c.located;
    info.decoded = c.decoded;
    EXPECT_NEAR(symverify_dm_unused_ec(&info), c.want, 1e-6f)
        << c.index << " " << c.errors << "/" << c.located;
  }
  EXPECT_EQ(symverify_dm_unused_ec(nullptr), 0.0f);
}

std::vector<ZRK_POINT_F> bilinear_grid(int n, ZRK_POINT_F p00, ZRK_POINT_F p0n, ZRK_POINT_F pn0,
                                       ZRK_POINT_F pnn) {
  std::vector<ZRK_POINT_F> g;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      const double u = (double)j / (n - 1), v = (double)i / (n - 1);
      const double tx = p00.x + u * (p0n.x - p00.x), ty = p00.y + u * (p0n.y - p00.y);
      const double bx = pn0.x + u * (pnn.x - pn0.x), by = pn0.y + u * (pnn.y - pn0.y);
      g.push_back(ZRK_POINT_F{(float)(tx + v * (bx - tx)), (float)(ty + v * (by - ty))});
    }
  return g;
}

TEST(DmGradeRules, AxialAndGridNonuniformity) {
  float an = -1, gn = -1;
  // 10 across, 8 down: AN = 2 / 9, and an affine grid is its own ideal.
  std::vector<ZRK_POINT_F> g = bilinear_grid(10, {5, 5}, {95, 5}, {5, 77}, {95, 77});
  symverify_dm_nonuniformity(g.data(), 10, &an, &gn);
  EXPECT_NEAR(an, 2.0f / 9.0f, 1e-5f);
  EXPECT_NEAR(gn, 0.0f, 1e-5f);
  // Rotated square grid.
  const double a = 0.3, c = cos(a) * 90, s = sin(a) * 90;
  g = bilinear_grid(10, {100, 100}, {(float)(100 + c), (float)(100 + s)},
                    {(float)(100 - s), (float)(100 + c)}, {(float)(100 + c - s), (float)(100 + s + c)});
  symverify_dm_nonuniformity(g.data(), 10, &an, &gn);
  EXPECT_NEAR(an, 0.0f, 1e-5f);
  EXPECT_NEAR(gn, 0.0f, 1e-5f);
  // A trapezoid is spanned exactly by its four corners.
  g = bilinear_grid(10, {10, 10}, {100, 20}, {10, 100}, {100, 90});
  symverify_dm_nonuniformity(g.data(), 10, &an, &gn);
  EXPECT_NEAR(gn, 0.0f, 1e-5f);
  // One inner centre 3 pixels off a grid of pitch 10: GN about 2 x 3 / 20.
  g = bilinear_grid(10, {5, 5}, {95, 5}, {5, 95}, {95, 95});
  g[4 * 10 + 5].x += 3.0f;
  symverify_dm_nonuniformity(g.data(), 10, &an, &gn);
  const double down = (88 * 10 + 2 * sqrt(109.0)) / 90.0;
  EXPECT_NEAR(gn, 6.0 / (10.0 + down), 1e-5);
  EXPECT_NEAR(an, fabs(10.0 - down) / ((10.0 + down) / 2), 1e-5);
  // A centre that is not a number, and a single module, give no measure.
  g[3].y = NAN;
  symverify_dm_nonuniformity(g.data(), 10, &an, &gn);
  EXPECT_TRUE(std::isnan(an));
  EXPECT_TRUE(std::isnan(gn));
  symverify_dm_nonuniformity(g.data(), 1, &an, &gn);
  EXPECT_TRUE(std::isnan(an) && std::isnan(gn));
}

// The layout walks the size query's plan: blocks in order, 128-aligned, the
// scratch large enough for every step that uses it on a 585 x 585 plane.
TEST(DmGradeRules, WorkLayoutMatchesTheSizeQuery) {
  uint64_t total = 0;
  symverify_grading_mem_size(&total);
  ZRKSYMBOLVERIFY_GRADING_WORK measured;
  EXPECT_EQ(symverify_grading_layout(nullptr, &measured), total);
  EXPECT_EQ(measured.means, nullptr);
  EXPECT_EQ(measured.scratch, nullptr);
  GuardBuffer work((size_t)total, 128);
  ZRKSYMBOLVERIFY_GRADING_WORK l;
  ASSERT_EQ(symverify_grading_layout(work.data(), &l), total);
  uint8_t* base = work.data();
  const uint8_t* blocks[] = {(uint8_t*)l.means, l.flags,     l.dark_map, l.planes[0],
                             l.planes[1],       l.planes[2], l.fit_work, l.scratch};
  const uint64_t offsets[] = {0, 17024, 21376, 25728, 368000, 710272, 1052544, 1054080};
  for (int i = 0; i < 8; ++i) EXPECT_EQ((uint64_t)(blocks[i] - base), offsets[i]) << i;
  EXPECT_EQ(l.scratch + l.scratch_bytes, base + total);
  EXPECT_EQ(l.table_cells, 4256u);  // the means table, 17024 / 4
  EXPECT_EQ(l.plane_bytes, 342272u);
  const ZRK_SIZE plane{585, 585};
  uint64_t region = 0, threshold = 0, filter = 0;
  symverify_region_mem_size(plane, &region);
  zrkprepro_local_mean_threshold_f32_mem_size(ZRK_SIZE{65, 65}, &threshold);
  symverify_minmax_buf_size(plane, ZRK_SIZE{585, 585}, &filter);
  EXPECT_GE(l.scratch_bytes, region);
  EXPECT_GE(l.scratch_bytes, threshold);
  EXPECT_GE(l.scratch_bytes, 342272u + filter);
}

}  // namespace
