// Finder, quiet-zone and clock-track segment grades on synthetic Data Matrix
// module tables: both polarities, both distance rules, n = 10 and 12, the
// three kinds, single defects that sit on the proportion boundaries, and
// random tables that must stay inside their buffers.
#include <gtest/gtest.h>

#include <math.h>
#include <stdint.h>

#include <random>
#include <vector>

#include "grading/datamatrix/symverify_segment_grades.h"
#include "testkit/guard_buffer.h"

namespace {

constexpr float kDark = 20.0f;
constexpr float kLight = 220.0f;
constexpr float kT = 120.0f;
constexpr float kC = 200.0f / 255.0f;

// A perfect n x n symbol with one quiet-zone ring: finder L on the left and
// bottom, clock tracks on the top and right, a checkerboard inside. Values
// and flags end at guard pages.
struct DmTable {
  int n, side;
  ZRKSYMBOLVERIFY_MODULE_GRID grid;
  zrk_test::GuardBuffer vbuf, fbuf;
  float ink, ground;  // module colour and background colour for the polarity

  DmTable(int n_, int polarity)
      : n(n_),
        side(n_ + 2),
        grid{n_, 9, 1, polarity, 0, 1, 0},
        vbuf(sizeof(float) * side * side, sizeof(float)),
        fbuf((size_t)side * side),
        ink(polarity > 0 ? kLight : kDark),
        ground(polarity > 0 ? kDark : kLight) {
    for (int r = 0; r < side; ++r)
      for (int k = 0; k < side; ++k) {
        at(r, k) = (r + k) % 2 ? ink : ground;
        flag(r, k) = 1;
        if (r == 0 || k == 0 || r == side - 1 || k == side - 1) at(r, k) = ground;
      }
    for (int i = 1; i <= n; ++i) {
      at(i, 1) = ink;                              // finder column
      at(n, i) = ink;                              // finder row
      at(1, i) = i % 2 ? ink : ground;             // top clock, dark from the left
      at(i, n) = (n - i) % 2 == 0 ? ink : ground;  // right clock, dark from the bottom
    }
  }
  float* values() { return vbuf.as<float>(); }
  uint8_t* flags() { return fbuf.data(); }
  float& at(int r, int k) { return values()[r * side + k]; }
  uint8_t& flag(int r, int k) { return flags()[r * side + k]; }
  float flip(float v) const { return v == ink ? ground : ink; }
};

ZRKSYMBOLVERIFY_LEVEL_REF levels(uint32_t split) { return {split, kDark, kLight}; }

enum class Seg { L1, L2, QZL1, QZL2 };

int grade_of(Seg seg, DmTable& t, const ZRKSYMBOLVERIFY_LEVEL_REF& lv, int kind, float thr = kT,
             float c = kC) {
  int32_t g = -1;
  switch (seg) {
    case Seg::L1:
      symverify_grade_segment_l1(t.values(), thr, c, t.flags(), &t.grid, &lv, kind, &g);
      break;
    case Seg::L2:
      symverify_grade_segment_l2(t.values(), thr, c, t.flags(), &t.grid, &lv, kind, &g);
      break;
    case Seg::QZL1:
      symverify_grade_segment_qzl1(t.values(), thr, c, t.flags(), &t.grid, &lv, &g);
      break;
    case Seg::QZL2:
      symverify_grade_segment_qzl2(t.values(), thr, c, t.flags(), &t.grid, &lv, &g);
      break;
  }
  return g;
}

enum class Defect { None, FinderLight, FinderUnflagged, CheckDark, QuietAtT };

void apply(Defect d, Seg seg, DmTable& t) {
  const int n = t.n, last = t.side - 1;
  const bool column = seg == Seg::L1 || seg == Seg::QZL1;
  switch (d) {
    case Defect::None:
      break;
    case Defect::FinderLight:
      (column ? t.at(5, 1) : t.at(n, 5)) = t.ground;
      break;
    case Defect::FinderUnflagged:
      (column ? t.flag(5, 1) : t.flag(n, 5)) = 0;
      break;
    case Defect::CheckDark:  // the quiet-zone cell at the finder's end
      (column ? t.at(n + 1, 1) : t.at(n, 0)) = t.ink;
      break;
    case Defect::QuietAtT:
      (column ? t.at(5, 0) : t.at(last, 5)) = kT;
      break;
  }
}

struct SegCase {
  const char* what;
  Seg seg;
  int n;
  int kind;
  Defect defect;
  int expected;
};

// Each case runs for polarity 0 and 1 and for both distance rules.
const SegCase kSegCases[] = {
    {"perfect finder column", Seg::L1, 10, 1, Defect::None, 4},
    {"perfect finder row", Seg::L2, 12, 1, Defect::None, 4},
    {"perfect, check cell unread", Seg::L1, 10, 2, Defect::None, 4},
    {"perfect quiet column", Seg::QZL1, 10, 1, Defect::None, 4},
    {"perfect quiet row", Seg::QZL2, 12, 1, Defect::None, 4},
    // 1/11 is just above 0.09, 1/13 below.
    {"light finder cell, n 10", Seg::L1, 10, 1, Defect::FinderLight, 2},
    {"light finder cell, n 12", Seg::L1, 12, 1, Defect::FinderLight, 3},
    {"light finder row cell, n 10", Seg::L2, 10, 1, Defect::FinderLight, 2},
    {"light finder row cell, n 12", Seg::L2, 12, 1, Defect::FinderLight, 3},
    {"light finder cell under kind 2", Seg::L2, 10, 2, Defect::FinderLight, 2},
    {"unflagged dark finder cell, n 10", Seg::L1, 10, 1, Defect::FinderUnflagged, 2},
    {"unflagged dark finder cell, n 12", Seg::L2, 12, 1, Defect::FinderUnflagged, 3},
    {"dark check cell, kind 1", Seg::L1, 10, 1, Defect::CheckDark, 2},
    {"dark check cell of the row, kind 1", Seg::L2, 12, 1, Defect::CheckDark, 3},
    {"dark check cell unseen under kind 2", Seg::L1, 10, 2, Defect::CheckDark, 4},
    {"dark check cell of the row, kind 2", Seg::L2, 10, 2, Defect::CheckDark, 4},
    // Any other kind leaves the check cell out while M stays n + 1.
    {"kind 0 perfect, n 10", Seg::L1, 10, 0, Defect::None, 2},
    {"kind 0 perfect, n 12", Seg::L2, 12, 0, Defect::None, 3},
    {"kind 3 ignores a dark check cell", Seg::L1, 10, 3, Defect::CheckDark, 2},
    // 1/12 and 1/14.
    {"quiet cell exactly at T, N 12", Seg::QZL1, 10, 1, Defect::QuietAtT, 3},
    {"quiet cell exactly at T, N 14", Seg::QZL1, 12, 1, Defect::QuietAtT, 3},
    {"quiet row cell exactly at T, N 12", Seg::QZL2, 10, 1, Defect::QuietAtT, 3},
    {"quiet row cell exactly at T, N 14", Seg::QZL2, 12, 1, Defect::QuietAtT, 3},
};

TEST(SymverifyDmSegmentGrades, EdgeCasesOverPolarityAndRule) {
  for (const SegCase& sc : kSegCases)
    for (int polarity = 0; polarity <= 1; ++polarity)
      for (uint32_t split = 0; split <= 1; ++split) {
        SCOPED_TRACE(testing::Message()
                     << sc.what << ", polarity " << polarity << ", split " << split);
        DmTable t(sc.n, polarity);
        apply(sc.defect, sc.seg, t);
        EXPECT_EQ(sc.expected, grade_of(sc.seg, t, levels(split), sc.kind));
      }
}

// The grade is the best level whose damage is acceptable, not the worst cell.
TEST(SymverifyDmSegmentGrades, LevelsAndDistanceRules) {
  const ZRKSYMBOLVERIFY_LEVEL_REF by_contrast = levels(0), by_levels = levels(1);
  {
    // Every finder cell at d = 0.45 (grade 3), the check cell perfect.
    DmTable t(12, 0);
    for (int r = 1; r <= 12; ++r) t.at(r, 1) = kT - 45.0f;
    EXPECT_EQ(3, grade_of(Seg::L1, t, by_contrast, 1));
  }
  {
    // Three finder cells at d = 0.35: level 2 holds, levels 3 and 4 see 3/13.
    DmTable t(12, 0);
    for (int k = 2; k <= 4; ++k) t.at(12, k) = kT - 35.0f;
    EXPECT_EQ(2, grade_of(Seg::L2, t, by_contrast, 1));
  }
  {
    // One finder cell at d = 0.25 (grade 1): level 1 clean, 1/11 beyond it.
    DmTable t(10, 0);
    t.at(4, 1) = kT - 25.0f;
    EXPECT_EQ(2, grade_of(Seg::L1, t, by_contrast, 1));
  }
  {
    // A quiet column at 155 around T = 100: 2 x 55 / 200 = 0.55 by contrast,
    // 55 / 120 = 0.46 by the levels.
    DmTable t(10, 0);
    for (int r = 0; r < t.side; ++r) t.at(r, 0) = 155.0f;
    EXPECT_EQ(4, grade_of(Seg::QZL1, t, by_contrast, 1, 100.0f));
    EXPECT_EQ(3, grade_of(Seg::QZL1, t, by_levels, 1, 100.0f));
  }
  {
    // No contrast has no scale under the contrast rule; the levels still do.
    DmTable t(10, 0);
    EXPECT_EQ(0, grade_of(Seg::L1, t, by_contrast, 1, kT, 0.0f));
    EXPECT_EQ(0, grade_of(Seg::QZL2, t, by_contrast, 1, kT, 0.0f));
    EXPECT_EQ(4, grade_of(Seg::L1, t, by_levels, 1, kT, 0.0f));
  }
  {
    // A table graded with the other polarity has every colour wrong.
    DmTable t(10, 0);
    t.grid.polarity = 1;
    EXPECT_EQ(0, grade_of(Seg::L1, t, by_contrast, 1));
    EXPECT_EQ(0, grade_of(Seg::QZL1, t, by_contrast, 1));
    t.grid.polarity = -1;  // non-positive counts as dark on light
    EXPECT_EQ(4, grade_of(Seg::L1, t, by_contrast, 1));
  }
}

// Clock tracks: the top row and the right column with their quiet-zone lines.
enum class Clock {
  None,
  QuietEndDark,    // top-right quiet corner dark: one transition on each side
  QuietStrayTop,   // one dark quiet cell above the top track: two transitions
  QuietStrayRight, // the same right of the right track
  QuietWeak,       // the top quiet line light but only at d = 0.25
  RunOfThree,      // top clock positions 3, 4, 5 wrong
  RunAtTheEnd,     // right clock positions n - 2, n - 1, n wrong: the last window
  SpreadThree,     // top clock positions 3, 7, 11 wrong
  TwoInWindow,     // top clock positions 3 and 5 wrong
  RightWrong,      // right clock position 3 wrong
  OddAtT,          // top clock position 3 exactly at T
  EvenAtT,         // right clock position 4 exactly at T
};

void apply(Clock d, DmTable& t) {
  const int last = t.side - 1;
  auto top_clock = [&](int p) -> float& { return t.at(1, p); };
  auto right_clock = [&](int p) -> float& { return t.at(last - p, last - 1); };
  switch (d) {
    case Clock::None:
      break;
    case Clock::QuietEndDark:
      t.at(0, last) = t.ink;
      break;
    case Clock::QuietStrayTop:
      t.at(0, 5) = t.ink;
      break;
    case Clock::QuietStrayRight:
      t.at(last - 5, last) = t.ink;
      break;
    case Clock::QuietWeak:
      for (int p = 0; p <= last; ++p) t.at(0, p) = t.ink == kDark ? kT + 25.0f : kT - 25.0f;
      break;
    case Clock::RunOfThree:
      for (int p = 3; p <= 5; ++p) top_clock(p) = t.flip(top_clock(p));
      break;
    case Clock::RunAtTheEnd:
      for (int p = t.n - 2; p <= t.n; ++p) right_clock(p) = t.flip(right_clock(p));
      break;
    case Clock::SpreadThree:
      for (int p = 3; p <= 11; p += 4) top_clock(p) = t.flip(top_clock(p));
      break;
    case Clock::TwoInWindow:
      top_clock(3) = t.flip(top_clock(3));
      top_clock(5) = t.flip(top_clock(5));
      break;
    case Clock::RightWrong:
      right_clock(3) = t.flip(right_clock(3));
      break;
    case Clock::OddAtT:
      top_clock(3) = kT;
      break;
    case Clock::EvenAtT:
      right_clock(4) = kT;
      break;
  }
}

struct ClockCase {
  const char* what;
  int n;
  int kind;
  Clock defect;
  int expected;
};

const ClockCase kClockCases[] = {
    {"perfect", 10, 1, Clock::None, 4},
    {"perfect", 12, 1, Clock::None, 4},
    {"perfect", 10, 2, Clock::None, 4},
    // A = 1 leaves TR at 0, and one quiet module of n + 1 is below 10 %.
    {"one quiet transition", 10, 1, Clock::QuietEndDark, 4},
    {"one quiet transition", 12, 1, Clock::QuietEndDark, 4},
    // A = 2: TR = 1/9 (grade 1) for n = 10, 1/11 (grade 2) for n = 12.
    {"two quiet transitions on top", 10, 1, Clock::QuietStrayTop, 1},
    {"two quiet transitions on top", 12, 1, Clock::QuietStrayTop, 2},
    {"two quiet transitions on the right", 10, 1, Clock::QuietStrayRight, 1},
    {"two quiet transitions on the right", 12, 1, Clock::QuietStrayRight, 2},
    {"quiet damage under kind 2", 10, 2, Clock::QuietStrayTop, 4},
    {"kinds other than 2 grade the quiet zone", 10, 0, Clock::QuietStrayTop, 1},
    {"kinds other than 2 grade the quiet zone", 12, 3, Clock::QuietWeak, 1},
    {"weak quiet line", 10, 1, Clock::QuietWeak, 1},
    {"weak quiet line under kind 2", 12, 2, Clock::QuietWeak, 4},
    {"three wrong in five", 10, 1, Clock::RunOfThree, 0},
    {"three wrong in five", 12, 2, Clock::RunOfThree, 0},
    {"three wrong in the last five", 10, 1, Clock::RunAtTheEnd, 0},
    {"three wrong in the last five", 12, 2, Clock::RunAtTheEnd, 0},
    // Up to n = 12 three failures already reach 25 %; at n = 16 (3/16, grade
    // 2) only the run rule fails them.
    {"three wrong in five, n 16", 16, 1, Clock::RunOfThree, 0},
    {"three wrong in the last five, n 16", 16, 2, Clock::RunAtTheEnd, 0},
    {"three wrong spread out, n 16", 16, 1, Clock::SpreadThree, 2},
    // Two in a window pass the run rule; 2/10 grades 1, 2/12 grades 2.
    {"two wrong in five", 10, 1, Clock::TwoInWindow, 1},
    {"two wrong in five", 12, 1, Clock::TwoInWindow, 2},
    // One wrong clock module: 1/10 grades 3, 1/12 grades 4.
    {"right clock module wrong", 10, 1, Clock::RightWrong, 3},
    {"right clock module wrong", 12, 2, Clock::RightWrong, 4},
    {"odd clock module at T", 10, 1, Clock::OddAtT, 3},
    {"even clock module at T", 10, 2, Clock::EvenAtT, 3},
    {"even clock module at T", 12, 1, Clock::EvenAtT, 4},
};

int clock_grade(DmTable& t, const ZRKSYMBOLVERIFY_LEVEL_REF& lv, int kind, float c = kC) {
  int32_t g = -1;
  symverify_clock_segment_grade(t.values(), kT, c, &t.grid, &lv, kind, &g);
  return g;
}

TEST(SymverifyDmClockGrade, EdgeCasesOverPolarityAndRule) {
  for (const ClockCase& cc : kClockCases)
    for (int polarity = 0; polarity <= 1; ++polarity)
      for (uint32_t split = 0; split <= 1; ++split) {
        SCOPED_TRACE(testing::Message() << cc.what << ", n " << cc.n << ", kind " << cc.kind
                                        << ", polarity " << polarity << ", split " << split);
        DmTable t(cc.n, polarity);
        apply(cc.defect, t);
        EXPECT_EQ(cc.expected, clock_grade(t, levels(split), cc.kind));
      }
}

TEST(SymverifyDmClockGrade, FlagsUnreadAndDegenerateInputs) {
  DmTable t(10, 0);
  for (int i = 0; i < t.side * t.side; ++i) t.flags()[i] = 0;
  const ZRKSYMBOLVERIFY_LEVEL_REF lv = levels(0);
  EXPECT_EQ(4, clock_grade(t, lv, 1));
  EXPECT_EQ(0, clock_grade(t, lv, 1, 0.0f));  // no contrast, no distance
  // Under the other polarity every clock module has the wrong colour.
  t.grid.polarity = 1;
  EXPECT_EQ(0, clock_grade(t, lv, 2));

  int32_t g = -1;
  symverify_clock_segment_grade(nullptr, kT, kC, &t.grid, &lv, 1, &g);
  EXPECT_EQ(0, g);
  g = -1;
  symverify_clock_segment_grade(t.values(), kT, kC, &t.grid, nullptr, 1, &g);
  EXPECT_EQ(0, g);
  symverify_clock_segment_grade(t.values(), kT, kC, &t.grid, &lv, 1, nullptr);
  ZRKSYMBOLVERIFY_MODULE_GRID bad = t.grid;
  bad.b = -1;
  g = -1;
  symverify_clock_segment_grade(t.values(), kT, kC, &bad, &lv, 1, &g);
  EXPECT_EQ(0, g);
  g = -1;
  symverify_grade_segment_l1(t.values(), kT, kC, t.flags(), &bad, &lv, 1, &g);
  EXPECT_EQ(0, g);
  g = -1;
  symverify_grade_segment_qzl2(t.values(), kT, kC, nullptr, &t.grid, &lv, &g);
  EXPECT_EQ(0, g);
}

// Random tables of every small shape, in buffers of exactly N x N, with NaN
// and infinities among the values: grades stay in range, nothing is read
// outside (the sanitizer build checks the bounds on both sides).
TEST(SymverifyDmSegmentGrades, RandomTablesStayInBounds) {
  std::mt19937 rng(1234);
  std::uniform_real_distribution<float> value(-10.0f, 270.0f);
  const float specials[] = {NAN, INFINITY, -INFINITY, 0.0f, kT};
  for (int iter = 0; iter < 3000; ++iter) {
    const int n = 1 + (int)(rng() % 28);
    const int b = (int)(rng() % 3);
    const int side = n + 2 * b;
    std::vector<float> v((size_t)side * side);
    std::vector<uint8_t> f((size_t)side * side);
    for (size_t i = 0; i < v.size(); ++i) {
      v[i] = rng() % 20 == 0 ? specials[rng() % 5] : value(rng);
      f[i] = (uint8_t)(rng() % 3);
    }
    const ZRKSYMBOLVERIFY_MODULE_GRID grid{n, 9, b, (int)(rng() % 3) - 1, 0, 1, 0};
    const ZRKSYMBOLVERIFY_LEVEL_REF lv{(uint32_t)(rng() % 2), value(rng), value(rng)};
    const float thr = value(rng);
    const float c = rng() % 10 == 0 ? 0.0f : value(rng) / 255.0f;
    const int kind = (int)(rng() % 4);
    int32_t g[5];
    symverify_grade_segment_l1(v.data(), thr, c, f.data(), &grid, &lv, kind, &g[0]);
    symverify_grade_segment_l2(v.data(), thr, c, f.data(), &grid, &lv, kind, &g[1]);
    symverify_grade_segment_qzl1(v.data(), thr, c, f.data(), &grid, &lv, &g[2]);
    symverify_grade_segment_qzl2(v.data(), thr, c, f.data(), &grid, &lv, &g[3]);
    symverify_clock_segment_grade(v.data(), thr, c, &grid, &lv, kind, &g[4]);
    for (int32_t x : g) {
      ASSERT_GE(x, 0);
      ASSERT_LE(x, 4);
    }
  }
}

}  // namespace
