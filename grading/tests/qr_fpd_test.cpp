// QR fixed pattern damage on synthetic module tables: every cell a clean dark
// or light value (modulation 1 at threshold 125, contrast 210 / 255) unless
// a case sets it; tables, flags, agreement and work end at guard pages.
#include <gtest/gtest.h>

#include <string.h>

#include "grading/qr/symverify_qr_fpd.h"
#include "testkit/guard_buffer.h"

namespace {

using zrk_test::GuardBuffer;

constexpr float kT = 125.0f, kDark = 20.0f, kLight = 230.0f, kC = 210.0f / 255.0f;
// Module values by modulation grade under standard type 1.
constexpr float kGrade3 = 170.0f, kGrade2 = 160.0f, kGrade1 = 150.0f, kGrade0 = 125.0f;

struct Rig {
  int32_t version, n, side;
  ZRKSYMBOLVERIFY_MODULE_GRID grid;
  GuardBuffer table, flags, agreement, work;
  explicit Rig(int32_t v)
      : version(v), n(4 * v + 17), side(n + 8), grid{n, 0, 1, 0, 0, 2, v},
        table((size_t)side * side * sizeof(float), alignof(float)),
        flags((size_t)side * side), agreement((size_t)side * side), work((size_t)side * side) {
    for (int32_t r = 0; r < side; ++r)
      for (int32_t c = 0; c < side; ++c) value(r, c) = ((r * 7 + c * 3) & 1) ? kLight : kDark;
    memset(flags.data(), 1, flags.size());
    memset(agreement.data(), 1, agreement.size());
  }
  size_t at(int32_t r, int32_t c) const { return (size_t)r * side + c; }
  float& value(int32_t r, int32_t c) { return table.as<float>()[at(r, c)]; }
  uint8_t& flag(int32_t r, int32_t c) { return flags.data()[at(r, c)]; }
  uint8_t& agree(int32_t r, int32_t c) { return agreement.data()[at(r, c)]; }
  int32_t grade(int32_t label = 1, int32_t standard = 1, float dark = kDark) {
    int32_t g = -1;
    symverify_qr_fixed_pattern_grade(table.as<float>(), kT, dark, kLight, standard, label,
                                     agreement.data(), kC, flags.data(), &grid, work.data(), &g, nullptr);
    return g;
  }
};

TEST(QrFpd, PerfectSymbolGradesFourForEveryLabelType) {
  for (int32_t v : {1, 2, 6, 7, 10})
    for (int32_t label : {1, 2, 3}) {
      Rig rig(v);
      EXPECT_EQ(rig.grade(label), 4) << "version " << v << " label " << label;
    }
}

// Which cell a case changes, in table cells (symbol module + 4); the
// alignment centre of versions 2 .. 6 is cell N - 3 = side - 11.
enum Mark { kValue, kNoAgreement, kNoFlag };

struct CellCase {
  const char* name;
  int32_t version;
  int32_t label;
  int32_t r, c;  // negative: counted from N + 8
  Mark mark;
  float value;
  int32_t expected;
};

TEST(QrFpd, OneChangedCell) {
  const CellCase cases[] = {
      {"top-left quiet zone, label 1", 1, 1, 0, 0, kValue, kGrade0, 3},
      {"top-left quiet zone, label 2", 1, 2, 0, 0, kValue, kGrade0, 4},
      {"top-left quiet zone beyond the separator", 1, 1, 2, 14, kValue, kGrade0, 3},
      {"top-right quiet zone, label 1", 1, 1, 0, -1, kValue, kGrade0, 3},
      {"top-right quiet zone, label 2", 1, 2, 0, -1, kValue, kGrade0, 4},
      {"bottom-left quiet zone, label 1", 1, 1, -1, 0, kValue, kGrade0, 3},
      {"bottom-left quiet zone, label 2", 1, 2, -1, 0, kValue, kGrade0, 4},
      {"finder centre, label 2", 1, 2, 7, 7, kValue, kGrade0, 3},
      {"separator, label 2", 1, 2, 11, 5, kValue, kGrade0, 3},
      {"data module outside every segment", 1, 1, 16, 16, kValue, kGrade0, 4},
      // One damaged alignment cell damages the only pattern of versions 2 .. 6.
      {"alignment, damaged at every level", 2, 1, -11, -11, kValue, kGrade0, 0},
      {"alignment, clean value sampled wrong", 2, 1, -11, -11, kNoAgreement, kDark, 0},
      {"alignment, grade 3 module", 2, 1, -11, -11, kValue, kGrade3, 3},
      {"alignment, grade 2 module", 2, 1, -12, -10, kValue, kGrade2, 2},
      {"alignment, grade 1 module", 2, 1, -13, -9, kValue, kGrade1, 1},
      {"alignment, unflagged cell", 2, 1, -11, -11, kNoFlag, kGrade0, 4},
      {"alignment corner of version 6", 6, 1, -13, -13, kValue, kGrade0, 0},
      // Versions 7 .. 10: one of six patterns, p = 1 / 6.
      {"version 7 alignment (22, 22)", 7, 1, 26, 26, kValue, kGrade0, 2},
      {"version 10 alignment (50, 50)", 10, 1, -11, -11, kValue, kGrade0, 2},
      // Version 1 timing: five modules, p = 0.2.
      {"version 1 horizontal timing", 1, 1, 10, 14, kValue, kGrade0, 0},
      {"version 1 vertical timing", 1, 1, 16, 10, kValue, kGrade0, 0},
      {"version 10 horizontal timing, p = 1 / 41", 10, 1, 10, 40, kValue, kGrade0, 3},
  };
  for (const CellCase& k : cases) {
    Rig rig(k.version);
    const int32_t r = k.r < 0 ? rig.side + k.r : k.r, c = k.c < 0 ? rig.side + k.c : k.c;
    rig.value(r, c) = k.value;
    if (k.mark == kNoAgreement) rig.agree(r, c) = 0;
    if (k.mark == kNoFlag) rig.flag(r, c) = 0;
    EXPECT_EQ(rig.grade(k.label), k.expected) << k.name;
  }
}

TEST(QrFpd, TwoOfSixAlignmentPatternsFail) {
  Rig rig(8);  // b = 24, c = 42
  rig.value(28, 28) = kGrade0;  // (24, 24)
  rig.value(46, 28) = kGrade0;  // (42, 24)
  EXPECT_EQ(rig.grade(), 0);  // p = 1 / 3
}

// Version 10: 41 timing modules at cells 12 .. 52; the alignment squares
// around (6, 28) start at cell 30, so damage stays in cells 12 .. 29.
TEST(QrFpd, TimingProportionAndRunRule) {
  struct Case {
    int32_t damaged[6];
    int32_t count;
    int32_t expected;
  };
  const Case cases[] = {
      {{12}, 1, 3},
      {{12, 15}, 2, 3},
      {{12, 15, 18}, 3, 2},  // 3 / 41 = 0.073
      {{12, 15, 18, 21}, 4, 2},
      {{12, 15, 18, 21, 24}, 5, 1},
      {{12, 15, 18, 21, 24, 27}, 6, 0},
      {{12, 13, 14}, 3, 0},  // three in one window
      {{25, 27, 29}, 3, 0},  // the window 25 .. 29
      {{12, 14, 17}, 3, 2},  // no window holds three
  };
  for (bool horizontal : {true, false})
    for (const Case& k : cases) {
      Rig rig(10);
      for (int32_t i = 0; i < k.count; ++i) {
        const int32_t m = k.damaged[i];
        rig.value(horizontal ? 10 : m, horizontal ? m : 10) = kGrade0;
      }
      EXPECT_EQ(rig.grade(), k.expected)
          << (horizontal ? "horizontal" : "vertical") << " first " << k.damaged[0] << " count "
          << k.count;
    }
}

// Unflagged cells grade 0. The horizontal run rule takes each window's flag
// from its first module, so they still fill a window; the vertical pattern
// and the proportion count only flagged cells.
TEST(QrFpd, UnflaggedTimingCells) {
  for (bool horizontal : {true, false}) {
    Rig rig(10);
    for (int32_t m = 13; m <= 15; ++m) {
      const int32_t r = horizontal ? 10 : m, c = horizontal ? m : 10;
      rig.value(r, c) = kGrade0;
      rig.flag(r, c) = 0;
    }
    EXPECT_EQ(rig.grade(), horizontal ? 0 : 4) << (horizontal ? "horizontal" : "vertical");
  }
}

TEST(QrFpd, StandardTypeChoosesTheModuleScale) {
  // 37 below the threshold: 0.35 of the contrast scale, 0.57 of T - D at D = 60.
  for (int32_t standard : {1, 2, 3}) {
    Rig rig(2);
    rig.value(rig.side - 11, rig.side - 11) = 88.0f;
    EXPECT_EQ(rig.grade(1, standard, 60.0f), standard == 1 ? 2 : 4) << "standard " << standard;
  }
  // Above the threshold the light level scales: 0.45 of L - T.
  Rig rig(2);
  rig.value(rig.side - 11, rig.side - 11) = kT + 0.45f * (kLight - kT);
  EXPECT_EQ(rig.grade(1, 2), 3);
}

TEST(QrFpd, EveryModuleDamagedGradesZero) {
  Rig rig(3);
  for (int32_t r = 0; r < rig.side; ++r)
    for (int32_t c = 0; c < rig.side; ++c) rig.value(r, c) = kGrade0;
  EXPECT_EQ(rig.grade(1), 0);
  EXPECT_EQ(rig.grade(2), 0);
}

TEST(QrFpd, RefusesGridsItCannotPlace) {
  Rig rig(2);
  ZRKSYMBOLVERIFY_MODULE_GRID bad[] = {rig.grid, rig.grid, rig.grid, rig.grid};
  bad[0].version = 0;
  bad[1].version = 11;
  bad[2].n = 21;  // version 1's side with version 2
  bad[3].n = 33;  // the table side, not N
  for (const ZRKSYMBOLVERIFY_MODULE_GRID& g : bad) {
    int32_t out = -1;
    symverify_qr_fixed_pattern_grade(rig.table.as<float>(), kT, kDark, kLight, 1, 1,
                                     rig.agreement.data(), kC, rig.flags.data(), &g,
                                     rig.work.data(), &out, nullptr);
    EXPECT_EQ(out, 0) << "n " << g.n << " version " << g.version;
  }
  int32_t out = -1;
  symverify_qr_fixed_pattern_grade(rig.table.as<float>(), kT, kDark, kLight, 1, 1, nullptr, kC,
                                   rig.flags.data(), &rig.grid, rig.work.data(), &out, nullptr);
  EXPECT_EQ(out, 0);
  symverify_qr_fixed_pattern_grade(rig.table.as<float>(), kT, kDark, kLight, 1, 1,
                                   rig.agreement.data(), kC, rig.flags.data(), &rig.grid,
                                   rig.work.data(), nullptr, nullptr);
}

}  // namespace
