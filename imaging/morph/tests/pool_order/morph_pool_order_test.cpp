// Pool drivers of the grey morphology members against a stand-in for
// ZRKTHREAD_ParallelFor, bound in at link time (--wrap): it runs the parts in
// reverse or shuffled order on this thread, hands them to the real pool, or
// refuses them so that the driver falls back to this thread, and records the
// (total, chunk) of every call. Whatever the order or road, the destination is
// the single-thread kernel's, byte for byte.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "imaging/morph/tests/pool_order/pool_stand.h"
#include "testkit/morph_test_util.h"
#include "support/zrk_status.h"
#include "testkit/plane.h"

using namespace pool_stand;

namespace {

using morph_test::Member;

morph_test::Pool& pool_of(int n) {
  static std::unique_ptr<morph_test::Pool> pools[16];
  if (!pools[n]) pools[n].reset(new morph_test::Pool(n));
  return *pools[n];
}

// Rows the driver keeps for itself above and below the rows it hands to the pool.
int top_rows(int k) { return k / 2; }
int bottom_rows(int k) {
  return k == 3 ? 1 : k == 5 ? 3 : k == 7 ? 5 : k == 9 ? 6 : k == 11 ? 7 : 8;
}
// Rows per step of a band worker; every chunk is a whole number of them.
int row_group(int k) { return k == 3 ? 1 : k == 5 ? 2 : 3; }

// Source with its bytes past the width set to the value that would win, so
// that any of them reaching a result shows; destination padding is a marker
// that must survive.
void pad_source(zrk_test::Plane<uint8_t>& p, uint8_t v) {
  for (int y = 0; y + 1 < p.height(); ++y)
    for (int x = p.width(); x < p.pitch(); ++x) p.row(y)[x] = v;
}

void poison(zrk_test::Plane<uint8_t>& p, uint8_t v) {
  memset(p.data(), v, (size_t)(p.height() - 1) * (size_t)p.pitch() + (size_t)p.width());
}

::testing::AssertionResult rows_equal(const zrk_test::Plane<uint8_t>& got,
                                      const zrk_test::Plane<uint8_t>& want, int y0, int y1) {
  for (int y = y0; y < y1; ++y)
    if (memcmp(got.row(y), want.row(y), (size_t)got.width()) != 0) {
      int x = 0;
      while (got.row(y)[x] == want.row(y)[x]) ++x;
      return ::testing::AssertionFailure() << "first difference at (" << x << ", " << y
                                           << "): " << (int)got.row(y)[x] << " vs "
                                           << (int)want.row(y)[x];
    }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult padding_kept(const zrk_test::Plane<uint8_t>& p, uint8_t v) {
  for (int y = 0; y + 1 < p.height(); ++y)
    for (int x = p.width(); x < p.pitch(); ++x)
      if (p.row(y)[x] != v)
        return ::testing::AssertionFailure() << "padding byte (" << x << ", " << y << ") written";
  return ::testing::AssertionSuccess();
}

class MorphPoolOrder : public ::testing::TestWithParam<Member> {};

// Every member, 2 to 15 threads, widths and heights from the callers' smallest
// up, strides equal to and above the width: reversed, shuffled, pooled and
// refused bands all give the single-thread kernel's bytes. Each driver call
// makes one pool call, with the top rows already written and nothing else,
// over the interior rows, in chunks of whole row groups of about n / threads.
TEST_P(MorphPoolOrder, EveryOrderMatchesKernel) {
  const Member& m = GetParam();
  if (!morph_test::cpu_runs(m)) GTEST_SKIP() << "CPU lacks the instruction level";
  const int least = m.vector() + 1;  // 17 or 33
  const int ws[] = {least, least + 1, least + 5, 203};
  const int hs[] = {least, least + 1, least + 2, 70, 131};
  const struct {
    Mode mode;
    uint32_t seed;
  } roads[] = {{Mode::kReverse, 0}, {Mode::kShuffle, 1}, {Mode::kShuffle, 977},
               {Mode::kReal, 0}, {Mode::kRefuse, 0}};
  const int r = top_rows(m.k), g = row_group(m.k);
  const uint8_t marker = 0x5C;
  uint32_t seed = 7;
  for (int w : ws)
    for (int h : hs)
      for (int extra : {0, 13}) {
        zrk_test::Plane<uint8_t> src(w, h, w + extra), want(w, h, w + extra),
            got(w, h, w + extra);
        src.randomize(seed++, 0, 255);
        pad_source(src, m.winner());
        m.kernel(src.data(), src.pitch(), want.data(), want.pitch(), src.size());
        const int n = h - r - bottom_rows(m.k);
        for (int t = 2; t <= 15; ++t) {
          ASSERT_NE(pool_of(t).get(), nullptr);
          for (const auto& road : roads) {
            StandScope scope(road.mode, road.seed);
            poison(got, marker);
            std::string entry_fault;
            stand().on_entry = [&] {
              // Top rows before the pool call, the rest only after it.
              if (!rows_equal(got, want, 0, r)) entry_fault = "top rows not final";
              for (int y = r; y < h && entry_fault.empty(); ++y)
                for (int x = 0; x < w; ++x)
                  if (got.row(y)[x] != marker) {
                    entry_fault = "row " + std::to_string(y) + " written";
                    break;
                  }
            };
            m.run(pool_of(t).get(), src.data(), src.pitch(), got.data(), got.pitch(),
                  src.size(), t);
            const std::string where = std::string(m.name) + " w " + std::to_string(w) +
                                      " h " + std::to_string(h) + " pitch " +
                                      std::to_string(got.pitch()) + " threads " +
                                      std::to_string(t) + " " + mode_name(road.mode) +
                                      (road.mode == Mode::kShuffle
                                           ? " seed " + std::to_string(road.seed)
                                           : "");
            ASSERT_TRUE(rows_equal(got, want, 0, h)) << where;
            ASSERT_TRUE(padding_kept(got, marker)) << where;
            ASSERT_EQ(stand().calls.size(), 1u) << where;
            ASSERT_EQ(entry_fault, "") << where << ", at the pool call";
            const Call& c = stand().calls[0];
            ASSERT_EQ(c.fn, m.band) << where;
            ASSERT_EQ(c.total, n) << where;
            // The smallest whole number of row groups that spreads n rows over t threads.
            const int per_thread = (n + t - 1) / t;
            ASSERT_EQ(c.chunk, (per_thread + g - 1) / g * g) << where;
          }
        }
      }
}

std::string member_name(const ::testing::TestParamInfo<Member>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(All, MorphPoolOrder, ::testing::ValuesIn(morph_test::members()),
                         member_name);

// Worked band splits: plane height and thread count, the rows handed to the
// pool, the chunk and the parts the pool runs. The split depends only on the
// operation and the element side, so each line holds for both shapes and levels.
struct Split {
  bool erode;
  int k, h, threads;
  int total, chunk;
  std::vector<Part> parts;
};

const Split kSplits[] = {
    // Dilation.
    {false, 3, 3, 2, 1, 1, {{0, 1}}},  // one interior row, one band
    {false, 3, 10, 12, 8, 1, {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}}},
    {false, 5, 6, 2, 1, 2, {{0, 1}}},  // chunk 1 raised to 2
    {false, 5, 8, 2, 3, 2, {{0, 2}, {2, 1}}},
    {false, 7, 9, 2, 1, 3, {{0, 1}}},
    {false, 9, 11, 2, 1, 3, {{0, 1}}},
    {false, 11, 13, 2, 1, 3, {{0, 1}}},
    {false, 11, 23, 4, 11, 3, {{0, 3}, {3, 3}, {6, 3}, {9, 2}}},
    {false, 11, 30, 4, 18, 6, {{0, 6}, {6, 6}, {12, 6}}},  // 5 raised to 6
    {false, 11, 24, 3, 12, 6, {{0, 6}, {6, 6}}},           // 4 raised to 6
    {false, 11, 26, 4, 14, 6, {{0, 6}, {6, 6}, {12, 2}}},
    {false, 11, 100, 7, 88, 15, {{0, 15}, {15, 15}, {30, 15}, {45, 15}, {60, 15}, {75, 13}}},
    {false, 13, 15, 2, 1, 3, {{0, 1}}},
    {false, 13, 15, 9, 1, 3, {{0, 1}}},
    {false, 13, 33, 2, 19, 12, {{0, 12}, {12, 7}}},
    {false, 13, 33, 3, 19, 9, {{0, 9}, {9, 9}, {18, 1}}},
    {false, 13, 33, 4, 19, 6, {{0, 6}, {6, 6}, {12, 6}, {18, 1}}},
    {false, 13, 33, 7, 19, 3, {{0, 3}, {3, 3}, {6, 3}, {9, 3}, {12, 3}, {15, 3}, {18, 1}}},
    {false, 13, 33, 15, 19, 3, {{0, 3}, {3, 3}, {6, 3}, {9, 3}, {12, 3}, {15, 3}, {18, 1}}},
    // Erosion.
    {true, 3, 33, 2, 31, 16, {{0, 16}, {16, 15}}},
    {true, 3, 17, 15, 15, 1, {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1},
                              {8, 1}, {9, 1}, {10, 1}, {11, 1}, {12, 1}, {13, 1}, {14, 1}}},
    {true, 5, 33, 2, 28, 14, {{0, 14}, {14, 14}}},
    {true, 5, 34, 2, 29, 16, {{0, 16}, {16, 13}}},  // 15 raised to 16
    {true, 5, 17, 13, 12, 2, {{0, 2}, {2, 2}, {4, 2}, {6, 2}, {8, 2}, {10, 2}}},
    {true, 7, 33, 2, 25, 15, {{0, 15}, {15, 10}}},  // 13 raised to 15
    {true, 7, 17, 10, 9, 3, {{0, 3}, {3, 3}, {6, 3}}},
    {true, 9, 33, 2, 23, 12, {{0, 12}, {12, 11}}},
    {true, 9, 33, 15, 23, 3, {{0, 3}, {3, 3}, {6, 3}, {9, 3}, {12, 3}, {15, 3}, {18, 3}, {21, 2}}},
    {true, 11, 33, 2, 21, 12, {{0, 12}, {12, 9}}},
    {true, 11, 34, 2, 22, 12, {{0, 12}, {12, 10}}},
    {true, 11, 31, 2, 19, 12, {{0, 12}, {12, 7}}},
    {true, 11, 17, 2, 5, 3, {{0, 3}, {3, 2}}},
    {true, 11, 31, 4, 19, 6, {{0, 6}, {6, 6}, {12, 6}, {18, 1}}},
    {true, 13, 33, 2, 19, 12, {{0, 12}, {12, 7}}},
    {true, 13, 15, 2, 1, 3, {{0, 1}}},
    {true, 13, 17, 2, 3, 3, {{0, 3}}},
    {true, 13, 30, 2, 16, 9, {{0, 9}, {9, 7}}},
};

TEST(MorphPoolOrderSplit, WorkedBandSplits) {
  int checked = 0;
  for (const Split& s : kSplits)
    for (const Member& m : morph_test::members()) {
      if (m.erode != s.erode || m.k != s.k || !morph_test::cpu_runs(m)) continue;
      const int w = m.vector() + 7;
      zrk_test::Plane<uint8_t> src(w, s.h), want(w, s.h), got(w, s.h);
      src.randomize(31u + (uint32_t)s.h, 0, 255);
      m.kernel(src.data(), src.pitch(), want.data(), want.pitch(), src.size());
      StandScope scope(Mode::kForward);
      poison(got, 0x77);
      m.run(pool_of(2).get(), src.data(), src.pitch(), got.data(), got.pitch(), src.size(),
            s.threads);
      const std::string where = std::string(m.name) + " h " + std::to_string(s.h) +
                                " threads " + std::to_string(s.threads);
      ASSERT_EQ(stand().calls.size(), 1u) << where;
      const Call& c = stand().calls[0];
      EXPECT_EQ(c.total, s.total) << where;
      EXPECT_EQ(c.chunk, s.chunk) << where;
      EXPECT_EQ(c.parts, s.parts) << where;
      EXPECT_TRUE(rows_equal(got, want, 0, s.h)) << where;
      ++checked;
    }
  EXPECT_GT(checked, 0);
}

// Roads that never reach the pool: no pool, fewer than 2 threads (negative
// counts included). The stand-in sees no call.
TEST(MorphPoolOrderSplit, SingleThreadRoadsMakeNoPoolCall) {
  for (const Member& m : morph_test::members()) {
    if (!morph_test::cpu_runs(m)) continue;
    const int w = m.vector() + 3, h = 40;
    zrk_test::Plane<uint8_t> src(w, h), want(w, h), got(w, h);
    src.randomize(5, 0, 255);
    m.kernel(src.data(), src.pitch(), want.data(), want.pitch(), src.size());
    for (int t : {-7, -1, 0, 1, 8}) {
      StandScope scope(Mode::kForward);
      poison(got, 0x42);
      m.run(t == 8 ? nullptr : pool_of(4).get(), src.data(), src.pitch(), got.data(),
            got.pitch(), src.size(), t);
      EXPECT_TRUE(stand().calls.empty()) << m.name << " threads " << t;
      EXPECT_TRUE(rows_equal(got, want, 0, h)) << m.name << " threads " << t;
    }
  }
}

}  // namespace
