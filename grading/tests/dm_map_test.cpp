// ECC 200 codeword map: totals by size, ownership of every module, the
// unplaced lower-right square, which corner shapes each size uses, and the
// wrap of utah shapes at the top and left edges.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "grading/analysis/symverify_dm_map.h"
#include "codereader/dm/dm_walk.h"
#include "testkit/guard_buffer.h"

namespace {

using Cell = std::pair<int, int>;

// A map of exactly nrow x ncol entries ending at a guard page.
struct Map {
  int nrow, ncol;
  zrk_test::GuardBuffer buf;
  Map(int r, int c) : nrow(r), ncol(c), buf(sizeof(int32_t) * r * c, sizeof(int32_t)) {}
  int32_t* data() { return buf.as<int32_t>(); }
  int32_t at(int r, int c) { return data()[r * ncol + c]; }
  std::set<Cell> cells_of(int32_t v) {
    std::set<Cell> s;
    for (int r = 0; r < nrow; ++r)
      for (int c = 0; c < ncol; ++c)
        if (at(r, c) == v) s.insert({r, c});
    return s;
  }
};

struct SizeCase {
  int nrow, ncol;  // mapping area
  int total;
  int zeros;  // entries left 0: the lower-right 2 x 2 block or none
};

// Square sides 10 .. 26, then rectangles, which alone reach corners 3 and 4.
const SizeCase kSizes[] = {
    {8, 8, 8, 0},     {10, 10, 12, 4},  {12, 12, 18, 0},  {14, 14, 24, 4},  {16, 16, 32, 0},
    {18, 18, 40, 4},  {20, 20, 50, 0},  {22, 22, 60, 4},  {24, 24, 72, 0},  {6, 16, 12, 0},
    {6, 28, 21, 0},   {10, 24, 30, 0},  {10, 32, 40, 0},  {14, 32, 56, 0},  {14, 44, 77, 0},
};

TEST(SymverifyDmMap, TotalsOwnershipAndUnplacedCorner) {
  for (const SizeCase& sc : kSizes) {
    SCOPED_TRACE(testing::Message() << sc.nrow << " x " << sc.ncol);
    Map m(sc.nrow, sc.ncol);
    std::fill(m.data(), m.data() + sc.nrow * sc.ncol, 0x5A5A5A5A);  // the routine clears
    EXPECT_EQ(sc.total, symverify_dm_codeword_map(m.data(), sc.nrow, sc.ncol));
    std::vector<int> owned(sc.total + 1, 0);
    int zeros = 0, largest = 0;
    for (int i = 0; i < sc.nrow * sc.ncol; ++i) {
      const int32_t v = m.data()[i];
      ASSERT_GE(v, 0);
      ASSERT_LE(v, sc.total);
      if (v == 0) ++zeros;
      ++owned[v];
      largest = std::max(largest, (int)v);
    }
    EXPECT_EQ(sc.total, largest);
    for (int k = 1; k <= sc.total; ++k) EXPECT_EQ(8, owned[k]) << "codeword " << k;
    EXPECT_EQ(sc.zeros, zeros);
    if (sc.zeros == 4) {
      const std::set<Cell> corner = {{sc.nrow - 2, sc.ncol - 2}, {sc.nrow - 2, sc.ncol - 1},
                                     {sc.nrow - 1, sc.ncol - 2}, {sc.nrow - 1, sc.ncol - 1}};
      EXPECT_EQ(corner, m.cells_of(0));
    }
  }
}

// Records the corner shapes the walk visits while placing into a map.
struct CornerLog {
  int32_t* map;
  int32_t nrow, ncol;
  std::vector<std::pair<int, int>> corners;  // (which, codeword)
  bool is_free(int32_t r, int32_t c) const { return map[r * ncol + c] == 0; }
  void utah(int32_t r, int32_t c, int32_t k) { symverify_place_utah(r, c, k, nrow, ncol, map); }
  void corner(int32_t which, int32_t k) {
    corners.push_back({which, k});
    switch (which) {
      case 1: symverify_place_corner1(k, nrow, ncol, map); break;
      case 2: symverify_place_corner2(k, nrow, ncol, map); break;
      case 3: symverify_place_corner3(k, nrow, ncol, map); break;
      default: symverify_place_corner4(k, nrow, ncol, map); break;
    }
  }
};

TEST(SymverifyDmMap, CornerShapesBySize) {
  struct Case {
    int nrow, ncol;
    std::vector<std::pair<int, int>> corners;
  };
  const Case cases[] = {
      {8, 8, {}},         {10, 10, {}},        {12, 12, {{1, 8}}},  {14, 14, {{2, 8}}},
      {16, 16, {}},       {18, 18, {}},        {20, 20, {{1, 23}}}, {22, 22, {{2, 23}}},
      {24, 24, {}},       {6, 16, {{4, 7}}},   {6, 28, {{3, 1}}},   {10, 32, {}},
      {14, 32, {{4, 22}}}, {14, 44, {{3, 8}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.nrow << " x " << c.ncol);
    Map m(c.nrow, c.ncol);
    std::fill(m.data(), m.data() + c.nrow * c.ncol, 0);
    CornerLog log{m.data(), c.nrow, c.ncol, {}};
    const int32_t walked = dm_walk(log, c.nrow, c.ncol);
    EXPECT_EQ(c.corners, log.corners);

    // The map routine runs the same walk: same shapes, same numbers.
    Map ref(c.nrow, c.ncol);
    EXPECT_EQ(walked, symverify_dm_codeword_map(ref.data(), c.nrow, c.ncol));
    for (int i = 0; i < c.nrow * c.ncol; ++i) ASSERT_EQ(m.data()[i], ref.data()[i]) << i;

    // The corner codeword owns exactly the modules of its shape.
    for (const auto& wc : c.corners) {
      Map alone(c.nrow, c.ncol);
      std::fill(alone.data(), alone.data() + c.nrow * c.ncol, 0);
      log.map = alone.data();
      log.corner(wc.first, 99);
      EXPECT_EQ(alone.cells_of(99), ref.cells_of(wc.second));
    }
  }
}

TEST(SymverifyDmMap, UtahWrapsAtTopAndLeftEdges) {
  struct Case {
    int n, row, col;
    std::set<Cell> cells;
  };
  // Shifts 4 - ((n + 4) mod 8): 0 for n = 8, -2 for n = 10, +4 for n = 12.
  const Case cases[] = {
      {8, 4, 0, {{2, 6}, {2, 7}, {3, 6}, {3, 7}, {3, 0}, {4, 6}, {4, 7}, {4, 0}}},
      {8, 0, 4, {{6, 2}, {6, 3}, {7, 2}, {7, 3}, {7, 4}, {0, 2}, {0, 3}, {0, 4}}},
      {10, 1, 5, {{9, 1}, {9, 2}, {0, 3}, {0, 4}, {0, 5}, {1, 3}, {1, 4}, {1, 5}}},
      {10, 5, 1, {{1, 9}, {3, 0}, {2, 9}, {4, 0}, {4, 1}, {3, 9}, {5, 0}, {5, 1}}},
      {12, 0, 2, {{10, 4}, {10, 5}, {11, 4}, {11, 5}, {11, 6}, {0, 0}, {0, 1}, {0, 2}}},
      {12, 1, 1, {{11, 3}, {11, 4}, {4, 11}, {0, 0}, {0, 1}, {5, 11}, {1, 0}, {1, 1}}},
      // Row wrap first, then the column is still negative and wraps too;
      // (0, -2) and (0, -1) wrap to row -2, which no module has.
      {10, 0, 0, {{6, 6}, {6, 7}, {7, 6}, {7, 7}, {7, 8}, {0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "n " << c.n << " at (" << c.row << ", " << c.col << ")");
    Map m(c.n, c.n);
    std::fill(m.data(), m.data() + c.n * c.n, 0);
    symverify_place_utah(c.row, c.col, 7, c.n, c.n, m.data());
    EXPECT_EQ(c.cells, m.cells_of(7));
  }
}

TEST(SymverifyDmMap, AnyAreaStaysInsideTheMap) {
  // Positions that wrap to no module are dropped; the guard page behind
  // each exact-size map catches any write past it.
  for (int nrow = 1; nrow <= 26; ++nrow)
    for (int ncol = 1; ncol <= 26; ++ncol) {
      Map m(nrow, ncol);
      const int32_t total = symverify_dm_codeword_map(m.data(), nrow, ncol);
      std::vector<int> owned(total + 1, 0);
      for (int i = 0; i < nrow * ncol; ++i) {
        ASSERT_GE(m.data()[i], 0);
        ASSERT_LE(m.data()[i], total);
        ++owned[m.data()[i]];
      }
      for (int k = 1; k <= total; ++k) ASSERT_LE(owned[k], 8) << nrow << " x " << ncol;
    }
  Map m(8, 8);
  std::fill(m.data(), m.data() + 64, 0);
  symverify_place_utah(100, -100, 5, 8, 8, m.data());
  symverify_place_utah(-40, 3, 5, 8, 8, m.data());
  EXPECT_TRUE(m.cells_of(5).empty());
  EXPECT_EQ(0, symverify_dm_codeword_map(nullptr, 8, 8));
  EXPECT_EQ(0, symverify_dm_codeword_map(m.data(), 0, 8));
}

}  // namespace
