// Codeword modulation and reflectance-margin grades: Data Matrix symbols of
// the real codeword placement with weak and corrected codewords under both
// standard types, and the QR block-by-block form on a synthetic placement.
#include <gtest/gtest.h>

#include <math.h>
#include <stdint.h>

#include <random>
#include <utility>
#include <vector>

#include "grading/analysis/symverify_dm_map.h"
#include "grading/datamatrix/symverify_codeword_grades.h"
#include "testkit/guard_buffer.h"

namespace {

constexpr float kDark = 20.0f;
constexpr float kLight = 220.0f;
constexpr float kT = 120.0f;
constexpr float kC = 200.0f / 255.0f;

// A value of modulation m on the light side under both standard types: 2 x
// 100 m / 200 by the contrast, 100 m / 100 by the levels.
float at_modulation(float m) { return kT + 100.0f * m; }

using Cell = std::pair<int, int>;

// Module table, flags and codeword map of a square ECC 200 symbol, each
// ending at a guard page; every module starts at full modulation.
struct DmSymbol {
  int n, side, map_side, total;
  ZRKSYMBOLVERIFY_MODULE_GRID grid;
  zrk_test::GuardBuffer map_buf, vbuf, fbuf;

  explicit DmSymbol(int size_index)
      : n(2 * size_index + 8),
        side(n + 2),
        map_side(n - 2),
        total(0),
        grid{n, 9, 1, 0, 0, 1, 0},
        map_buf(sizeof(int32_t) * map_side * map_side, sizeof(int32_t)),
        vbuf(sizeof(float) * side * side, sizeof(float)),
        fbuf((size_t)side * side) {
    total = symverify_dm_codeword_map(map(), map_side, map_side);
    for (int i = 0; i < side * side; ++i) {
      values()[i] = (i % 3) ? kLight : kDark;
      flags()[i] = 1;
    }
  }
  int32_t* map() { return map_buf.as<int32_t>(); }
  float* values() { return vbuf.as<float>(); }
  uint8_t* flags() { return fbuf.data(); }
  // Table cells of codeword w in map order.
  std::vector<Cell> cells_of(int32_t w) {
    std::vector<Cell> cells;
    for (int i = 0; i < map_side; ++i)
      for (int j = 0; j < map_side; ++j)
        if (map()[i * map_side + j] == w) cells.push_back({i + 2, j + 2});
    return cells;
  }
  float& at(Cell c) { return values()[c.first * side + c.second]; }
  uint8_t& flag(Cell c) { return flags()[c.first * side + c.second]; }
};

// The corrected-codeword list, all 256 entries ending at a guard page.
struct ErrorList {
  zrk_test::GuardBuffer buf{sizeof(int32_t) * 256, sizeof(int32_t)};
  ErrorList() {
    for (int i = 0; i < 256; ++i) data()[i] = -7;
  }
  int32_t* data() { return buf.as<int32_t>(); }
};

struct Grades {
  uint32_t mod, rm;
};

Grades grade_dm(DmSymbol& s, int size_index, int type, int e, ErrorList& errors,
                float c = kC) {
  Grades g{99, 99};
  symverify_grade_codewords_dm(e, errors.data(), s.map(), s.values(), s.flags(), kT, c, kDark,
                               kLight, type, size_index, &s.grid, &g.mod, &g.rm, nullptr);
  return g;
}

struct CwCase {
  const char* what;
  int size_index;
  int weak;          // codewords 1 .. weak get one module at weak_m
  float weak_m;
  uint8_t weak_flag;
  int first_fixed;   // codewords first_fixed .. first_fixed + fixed - 1 corrected
  int fixed;
  Grades type1, type2;
};

// Sizes 1, 2, 3: 8, 12, 18 codewords with t = 2, 3, 5.
const CwCase kCwCases[] = {
    {"perfect 10 x 10", 1, 0, 0.0f, 1, 0, 0, {4, 4}, {4, 4}},
    {"perfect 12 x 12", 2, 0, 0.0f, 1, 0, 0, {4, 4}, {4, 4}},
    // V = (7 - 8 + 2) / 2 = 0.5 at every level.
    {"one corrected, 10 x 10", 1, 0, 0.0f, 1, 3, 1, {4, 3}, {4, 3}},
    {"one corrected, 12 x 12", 2, 0, 0.0f, 1, 3, 1, {4, 4}, {4, 4}},
    // U1 = 1, U2..U4 = 0.5: max(1, 3, 3, 3).
    {"one codeword of grade 1, 10 x 10", 1, 1, 0.25f, 1, 0, 0, {3, 3}, {3, 3}},
    {"one codeword of grade 1, 12 x 12", 2, 1, 0.25f, 1, 0, 0, {4, 4}, {4, 4}},
    {"two codewords of grade 1, 10 x 10", 1, 2, 0.25f, 1, 0, 0, {1, 1}, {1, 1}},
    // U = 1/3: 1 on the fine scale, 3 on the coarse one.
    {"two codewords of grade 1, 12 x 12", 2, 2, 0.25f, 1, 0, 0, {1, 1}, {3, 1}},
    {"one codeword of grade 3, 10 x 10", 1, 1, 0.45f, 1, 0, 0, {3, 3}, {3, 3}},
    {"one codeword of grade 0, 10 x 10", 1, 1, 0.0f, 1, 0, 0, {3, 3}, {3, 3}},
    // U = 0.4: 2 on the fine scale, 3 on the coarse modulation scale.
    {"three codewords of grade 1, 14 x 14", 3, 3, 0.25f, 1, 0, 0, {2, 2}, {3, 2}},
    // U = 0.2 fails both scales above level 1.
    {"four codewords of grade 1, 14 x 14", 3, 4, 0.25f, 1, 0, 0, {1, 1}, {1, 1}},
    {"weak module of flag 2 unused", 1, 1, 0.0f, 2, 0, 0, {4, 4}, {4, 4}},
    {"weak module of flag 0 unused", 1, 1, 0.0f, 0, 0, 0, {4, 4}, {4, 4}},
    // The margin charges the corrected codeword 3 and the weak one 1.
    {"one corrected and one weak, 12 x 12", 2, 1, 0.25f, 1, 3, 1, {4, 1}, {4, 1}},
    // A corrected weak codeword is charged once.
    {"the weak codeword corrected, 12 x 12", 2, 1, 0.25f, 1, 1, 1, {4, 4}, {4, 4}},
};

TEST(SymverifyDmCodewordGrades, EdgeCasesUnderBothStandardTypes) {
  for (const CwCase& cc : kCwCases)
    for (int type = 1; type <= 2; ++type) {
      SCOPED_TRACE(testing::Message() << cc.what << ", standard type " << type);
      DmSymbol s(cc.size_index);
      for (int w = 1; w <= cc.weak; ++w) {
        const Cell last = s.cells_of(w).back();  // the scan must reach the eighth
        s.at(last) = at_modulation(cc.weak_m);
        s.flag(last) = cc.weak_flag;
      }
      ErrorList errors;
      for (int i = 0; i < cc.fixed; ++i) errors.data()[i] = cc.first_fixed + i;
      const Grades want = type == 1 ? cc.type1 : cc.type2;
      const Grades got = grade_dm(s, cc.size_index, type, cc.fixed, errors);
      EXPECT_EQ(want.mod, got.mod);
      EXPECT_EQ(want.rm, got.rm);
    }
}

TEST(SymverifyDmCodewordGrades, EveryGradedSizeIsCleanWhenPerfect) {
  for (int index = 1; index <= 9; ++index) {
    DmSymbol s(index);
    ErrorList errors;
    const Grades g = grade_dm(s, index, 1, 0, errors);
    EXPECT_EQ(4u, g.mod) << index;
    EXPECT_EQ(4u, g.rm) << index;
  }
}

TEST(SymverifyDmCodewordGrades, ScanStopsAtTheEighthModule) {
  // A ninth map entry of codeword 1, after its eight in map order, on a
  // module at the threshold: not part of the codeword.
  DmSymbol s(1);
  int last = 0;
  for (int i = 0; i < s.map_side * s.map_side; ++i)
    if (s.map()[i] == 1) last = i;
  ASSERT_LT(last + 1, s.map_side * s.map_side);
  s.map()[last + 1] = 1;
  const int i = (last + 1) / s.map_side, j = (last + 1) % s.map_side;
  s.at({i + 2, j + 2}) = kT;
  ErrorList errors;
  EXPECT_EQ(4u, grade_dm(s, 1, 1, 0, errors).mod);
  // The eighth entry itself is still read.
  s.at({i + 2, j + 2}) = kLight;
  s.at({last / s.map_side + 2, last % s.map_side + 2}) = kT;
  EXPECT_EQ(3u, grade_dm(s, 1, 1, 0, errors).mod);
}

TEST(SymverifyDmCodewordGrades, ErrorListLengthAndRefusals) {
  DmSymbol s(1);
  ErrorList errors;
  for (int i = 0; i < 256; ++i) errors.data()[i] = i < 2 ? 1 + i : 1000;
  // Only the first e entries are corrections; e < 1 corrects nothing.
  EXPECT_EQ(3u, grade_dm(s, 1, 1, 1, errors).rm);
  EXPECT_EQ(0u, grade_dm(s, 1, 1, 2, errors).rm);  // V = (6 - 8 + 2) / 2 at every level
  EXPECT_EQ(4u, grade_dm(s, 1, 1, 0, errors).rm);
  EXPECT_EQ(4u, grade_dm(s, 1, 1, -3, errors).rm);
  // A count beyond the list reads its 256 entries and no more (the guard
  // page would fault).
  errors.data()[255] = 5;
  EXPECT_EQ(0u, grade_dm(s, 1, 1, 1000, errors).rm);
  // Outside the square size table both grades are 0.
  for (int index : {0, 25, -1}) {
    const Grades g = grade_dm(s, index, 1, 0, errors);
    EXPECT_EQ(0u, g.mod);
    EXPECT_EQ(0u, g.rm);
  }
  uint32_t mod = 9, rm = 9;
  symverify_grade_codewords_dm(0, nullptr, s.map(), s.values(), s.flags(), kT, kC, kDark, kLight,
                               1, 1, &s.grid, &mod, &rm, nullptr);
  EXPECT_EQ(4u, mod);  // no list is needed without corrections
  symverify_grade_codewords_dm(2, nullptr, s.map(), s.values(), s.flags(), kT, kC, kDark, kLight,
                               1, 1, &s.grid, &mod, &rm, nullptr);
  EXPECT_EQ(0u, mod);
  ZRKSYMBOLVERIFY_MODULE_GRID bad = s.grid;
  bad.b = -1;
  mod = 9;
  symverify_grade_codewords_dm(0, nullptr, s.map(), s.values(), s.flags(), kT, kC, kDark, kLight,
                               1, 1, &bad, &mod, &rm, nullptr);
  EXPECT_EQ(0u, mod);
}

// QR: a version-1 sized grid (21 x 21 modules, 29 x 29 table) whose map gives
// codeword k the eight entries 8 (k - 1) .. 8 k - 1 in map order.
struct QrSymbol {
  static constexpr int kN = 21, kSide = 29, kCodewords = 26;
  ZRKSYMBOLVERIFY_MODULE_GRID grid{kN, 0, 1, 0, 0, 2, 1};
  zrk_test::GuardBuffer map_buf{sizeof(int32_t) * kN * kN, sizeof(int32_t)};
  zrk_test::GuardBuffer vbuf{sizeof(float) * kSide * kSide, sizeof(float)};
  zrk_test::GuardBuffer fbuf{(size_t)kSide * kSide};
  zrk_test::GuardBuffer lists{sizeof(int32_t) * kCodewords, sizeof(int32_t)};
  int32_t lengths[2] = {13, 13};
  int32_t* orders[2];
  ZRKSYMBOLVERIFY_DECODE_INFO info{};

  QrSymbol() {
    int32_t* m = map_buf.as<int32_t>();
    for (int i = 0; i < kN * kN; ++i) m[i] = i / 8 < kCodewords ? i / 8 + 1 : 0;
    for (int i = 0; i < kSide * kSide; ++i) {
      vbuf.as<float>()[i] = (i % 3) ? kLight : kDark;
      fbuf.data()[i] = 1;
    }
    int32_t* l = lists.as<int32_t>();
    for (int i = 0; i < kCodewords; ++i) l[i] = i + 1;
    orders[0] = l;
    orders[1] = l + 13;
    info.standard_type = 1;
    info.block_count = 2;
    info.block_lengths = lengths;
    info.block_orders = orders;
    info.block_t = 2;
  }
  // Module table cell of map entry (i, j): four quiet-zone modules in.
  float& module(int entry) {
    return vbuf.as<float>()[(entry / kN + 4) * kSide + entry % kN + 4];
  }
  Grades grade(float c = kC) {
    Grades g{99, 99};
    symverify_grade_codewords_qr(&info, map_buf.as<int32_t>(), vbuf.as<float>(), fbuf.data(), kT,
                                 c, kDark, kLight, &grid, &g.mod, &g.rm, nullptr);
    return g;
  }
};

TEST(SymverifyDmCodewordGradesQr, BlocksTakeTheLowestGrade) {
  {
    QrSymbol q;
    const Grades g = q.grade();
    EXPECT_EQ(4u, g.mod);
    EXPECT_EQ(4u, g.rm);
  }
  {
    // Codeword 26 (block 2) of grade 1: U = (12 - 13 + 2) / 2 = 0.5 there.
    // Its last entry is where no other offset would find a codeword.
    QrSymbol q;
    q.module(8 * 25 + 7) = at_modulation(0.25f);
    EXPECT_EQ(3u, q.grade().mod);
    EXPECT_EQ(3u, q.grade().rm);
    q.info.block_count = 1;  // block 1 alone is clean
    EXPECT_EQ(4u, q.grade().mod);
  }
  {
    // The error list holds order numbers: codeword 2 corrected in block 1.
    QrSymbol q;
    q.info.errors = 1;
    q.info.error_list[0] = 2;
    EXPECT_EQ(4u, q.grade().mod);
    EXPECT_EQ(3u, q.grade().rm);
  }
  {
    // Three weak codewords of 13 with t = 5: U = 0.4, 2 on the fine scale,
    // 3 on the coarse one of standard type 2.
    QrSymbol q;
    q.info.block_t = 5;
    for (int k = 0; k < 3; ++k) q.module(8 * k) = at_modulation(0.25f);
    EXPECT_EQ(2u, q.grade().mod);
    q.info.standard_type = 2;
    EXPECT_EQ(3u, q.grade().mod);
    EXPECT_EQ(2u, q.grade().rm);
  }
  {
    // Without the epsilon a zero contrast measures nothing.
    QrSymbol q;
    EXPECT_EQ(0u, q.grade(0.0f).mod);
    q.info.standard_type = 2;
    EXPECT_EQ(4u, q.grade(0.0f).mod);  // the levels do not use C
  }
}

TEST(SymverifyDmCodewordGradesQr, EmptyAndBrokenBlocks) {
  QrSymbol q;
  q.info.block_count = 0;
  q.info.block_lengths = nullptr;
  q.info.block_orders = nullptr;
  EXPECT_EQ(4u, q.grade().mod);
  EXPECT_EQ(4u, q.grade().rm);

  QrSymbol empty;
  empty.lengths[1] = 0;
  empty.orders[1] = nullptr;
  EXPECT_EQ(4u, empty.grade().mod);

  QrSymbol no_list;
  no_list.orders[1] = nullptr;
  EXPECT_EQ(0u, no_list.grade().mod);
  EXPECT_EQ(0u, no_list.grade().rm);

  QrSymbol no_capacity;
  no_capacity.info.block_t = 0;
  EXPECT_EQ(0u, no_capacity.grade().mod);

  QrSymbol no_arrays;
  no_arrays.info.block_orders = nullptr;
  EXPECT_EQ(0u, no_arrays.grade().mod);
}

// Random maps, flags and values in buffers of exactly the documented sizes:
// grades stay in range and nothing outside is touched.
TEST(SymverifyDmCodewordGrades, RandomInputsStayInBounds) {
  std::mt19937 rng(99);
  std::uniform_real_distribution<float> value(-10.0f, 270.0f);
  for (int iter = 0; iter < 400; ++iter) {
    const int n = 1 + (int)(rng() % 30);
    const int b = (int)(rng() % 3);
    const bool qr = iter % 2 == 1;
    const int side = qr ? n + 8 * b : n + 2 * b;
    const int map_side = qr ? n : (n >= 2 ? n - 2 : 0);
    std::vector<int32_t> map((size_t)map_side * map_side);
    for (int32_t& m : map) m = (int32_t)(rng() % 80) - 5;
    std::vector<float> v((size_t)side * side);
    std::vector<uint8_t> f((size_t)side * side);
    for (size_t i = 0; i < v.size(); ++i) {
      v[i] = rng() % 25 == 0 ? NAN : value(rng);
      f[i] = (uint8_t)(rng() % 3);
    }
    const ZRKSYMBOLVERIFY_MODULE_GRID grid{n, 9, b, 0, 0, qr ? 2 : 1, 1};
    const float thr = value(rng), c = value(rng) / 255.0f;
    const int type = 1 + (int)(rng() % 2);
    uint32_t mod = 99, rm = 99;
    if (!qr) {
      std::vector<int32_t> errors(256);
      for (int32_t& e : errors) e = (int32_t)(rng() % 80);
      symverify_grade_codewords_dm((int32_t)(rng() % 300) - 10, errors.data(), map.data(),
                                   v.data(), f.data(), thr, c, value(rng), value(rng), type,
                                   (int32_t)(rng() % 27) - 1, &grid, &mod, &rm, nullptr);
    } else {
      ZRKSYMBOLVERIFY_DECODE_INFO info{};
      info.errors = (int32_t)(rng() % 300) - 10;
      for (int32_t& e : info.error_list) e = (int32_t)(rng() % 80);
      info.standard_type = type;
      info.block_t = (int32_t)(rng() % 6);
      const int blocks = (int)(rng() % 5);
      std::vector<std::vector<int32_t>> store(blocks);
      std::vector<int32_t*> orders(blocks);
      std::vector<int32_t> lengths(blocks);
      for (int k = 0; k < blocks; ++k) {
        lengths[k] = (int32_t)(rng() % 30) - 2;
        store[k].resize(lengths[k] > 0 ? lengths[k] : 0);
        for (int32_t& o : store[k]) o = (int32_t)(rng() % 80);
        orders[k] = store[k].data();
      }
      info.block_count = blocks;
      info.block_lengths = lengths.data();
      info.block_orders = orders.data();
      symverify_grade_codewords_qr(&info, map.data(), v.data(), f.data(), thr, c, value(rng),
                                   value(rng), &grid, &mod, &rm, nullptr);
    }
    ASSERT_LE(mod, 4u);
    ASSERT_LE(rm, 4u);
  }
}

}  // namespace
