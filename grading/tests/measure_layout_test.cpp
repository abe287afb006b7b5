// Work block of the measuring stage: the carving equals the query for every
// size, the blocks follow each other in their fixed order with their fixed
// sizes, and each is written in full inside a guard buffer of exactly the
// queried size.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "grading/analysis/symverify_worksize.h"
#include "grading/datamatrix/symverify_measure_layout.h"
#include "support/zrk_status.h"
#include "testkit/guard_buffer.h"

namespace {

using zrk_test::GuardBuffer;

uint64_t R(uint64_t x) { return (x + 127) & ~(uint64_t)127; }

uint64_t decode_size(ZRK_SIZE s) {
  uint64_t v = 0;
  return symverify_dm_decode_mem_size(s, &v) == 0 ? v : 165888;
}

struct Block {
  const char* name;
  const void* p;
  uint64_t bytes;
};

// The blocks in address order with the sizes the stage's table gives them
// (the fit histogram holds at least its 50 bins), then the two added ones.
std::vector<Block> expected_blocks(const ZRKSYMBOLVERIFY_MEASURE_LAYOUT& l, ZRK_SIZE s) {
  const uint64_t w = (uint64_t)std::max(s.width, 0), h = (uint64_t)std::max(s.height, 0);
  const uint64_t m = std::max(w, h), wh = w * h, sum = w + h;
  return {
      {"0 boundary", l.boundary, R(wh)},
      {"1 points", l.points, R(16 * sum)},
      {"2 row segments", l.row_segments, R(36 * sum)},
      {"3 column segments", l.column_segments, R(36 * sum)},
      {"4 merged", l.merged_segments, R(36 * sum)},
      {"5 fixed", l.grid_fixed, 3712},
      {"6 flags", l.segment_flags, R(4 * sum)},
      {"7 marker a", l.marker_a, R(wh)},
      {"8 marker b", l.marker_b, R(wh)},
      {"9 rates 1", l.rates_1, R(4 * sum)},
      {"10 distances 1", l.distances_1, R(4 * h)},
      {"11 rates 2", l.rates_2, R(4 * sum)},
      {"12 distances 2", l.distances_2, R(4 * h)},
      {"13 rotated 1", l.rotated_1, R(4 * m * m)},
      {"14 rotated 2", l.rotated_2, R(4 * m * m)},
      {"15 centred", l.centred, R(4 * m * m)},
      {"16 histogram", l.fit_histogram, R(4 * std::max<uint64_t>(h, 50))},
      {"17 pivots", l.pivots, 128},
      {"18 edges h", l.track_edges_h, R(8 * h)},
      {"19 edges v", l.track_edges_v, R(8 * h)},
      {"20 nominal", l.nominal, R(8 * h)},
      {"21 centres h", l.centres_h, 1152},
      {"23 shifted h", l.shifted_h, 1152},
      {"22 centres v", l.centres_v, 1152},
      {"24 shifted v", l.shifted_v, 1152},
      {"25 distances", l.fit_distances_fixed, 256},
      {"26 row lines", l.row_lines, 1792},
      {"27 column lines", l.column_lines, 1792},
      {"28 reserved", l.grid_reserved, 165888},
      {"29 grid", l.grid, 165888},
      {"30 decode", l.decode_work, R(decode_size(s))},
      {"run colours", l.run_colours, R(h)},
      {"edge distances", l.edge_distances, R(8 * m)},
  };
}

TEST(SymverifyMeasureLayout, CarvingEqualsQuery) {
  const ZRK_SIZE sizes[] = {{1, 1},    {2, 7},     {7, 2},     {31, 40},   {63, 64},
                            {64, 63},  {64, 64},   {100, 100}, {100, 37},  {37, 100},
                            {127, 129}, {129, 127}, {252, 252}, {300, 64}, {64, 300},
                            {585, 585}, {480, 640}};
  for (const ZRK_SIZE s : sizes) {
    SCOPED_TRACE(::testing::Message() << s.width << " x " << s.height);
    uint64_t query = 0;
    ASSERT_EQ(symverify_proc2_mem_b(s, &query), ZRK_OK);
    GuardBuffer buf(query, 128);
    ZRKSYMBOLVERIFY_MEASURE_LAYOUT l;
    memset(&l, 0, sizeof(l));
    uint64_t total = 0;
    ASSERT_EQ(symverify_measure_layout(s, &l, buf.data(), &total), ZRK_OK);
    EXPECT_EQ(total, query);

    uint64_t at = 0;
    for (const Block& b : expected_blocks(l, s)) {
      SCOPED_TRACE(b.name);
      ASSERT_NE(b.p, nullptr);
      EXPECT_EQ((uint64_t)(static_cast<const uint8_t*>(b.p) - buf.data()), at);
      memset(buf.data() + at, 0x6B, b.bytes);
      at += b.bytes;
    }
    EXPECT_EQ(at, total);
    // Entries 21 to 24 lie in the order 21, 23, 22, 24.
    EXPECT_EQ((const uint8_t*)l.centres_v - (const uint8_t*)l.centres_h, 2304);
    EXPECT_EQ((const uint8_t*)l.shifted_h - (const uint8_t*)l.centres_h, 1152);

    // Without a layout record or base nothing is carved, the total stays.
    uint64_t measured = 0;
    EXPECT_EQ(symverify_measure_layout(s, nullptr, buf.data(), &measured), ZRK_OK);
    EXPECT_EQ(measured, query);
    ZRKSYMBOLVERIFY_MEASURE_LAYOUT none;
    EXPECT_EQ(symverify_measure_layout(s, &none, nullptr, &measured), ZRK_OK);
    EXPECT_EQ(measured, query);
    EXPECT_EQ(none.boundary, nullptr);
    EXPECT_EQ(none.edge_distances, nullptr);
  }
}

// 100 x 100: the stage's 31 blocks sum to 526592 + r(S), S the decode
// stage's work for that plane; the two added blocks follow them.
TEST(SymverifyMeasureLayout, Figure100) {
  const ZRK_SIZE s{100, 100};
  uint64_t S = 0;
  ASSERT_EQ(symverify_dm_decode_mem_size(s, &S), 0);
  uint64_t total = 0;
  ASSERT_EQ(symverify_proc2_mem_b(s, &total), ZRK_OK);
  GuardBuffer buf(total, 128);
  ZRKSYMBOLVERIFY_MEASURE_LAYOUT l;
  ASSERT_EQ(symverify_measure_layout(s, &l, buf.data(), &total), ZRK_OK);
  EXPECT_EQ((uint64_t)(l.run_colours - buf.data()), 526592u + R(S));
  EXPECT_EQ((uint64_t)(static_cast<uint8_t*>(l.decode_work) - buf.data()), 526592u);
  EXPECT_EQ(total, 526592u + R(S) + 128 + 896);
}

// Sizes the decode query refuses take its fixed fallback; others follow it.
TEST(SymverifyMeasureLayout, DecodeWorkFollowsTheDecodeQuery) {
  struct Case {
    ZRK_SIZE s;
    bool fallback;
  } cases[] = {{{63, 100}, true}, {{100, 63}, true}, {{10, 10}, true}, {{0, 0}, true},
               {{-5, 3}, true},   {{64, 64}, false}, {{200, 90}, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.s.width << " x " << c.s.height);
    uint64_t total = 0;
    ASSERT_EQ(symverify_proc2_mem_b(c.s, &total), ZRK_OK);
    GuardBuffer buf(total, 128);
    ZRKSYMBOLVERIFY_MEASURE_LAYOUT l;
    symverify_measure_layout(c.s, &l, buf.data(), &total);
    const uint64_t bytes = (uint64_t)(l.run_colours - static_cast<uint8_t*>(l.decode_work));
    uint64_t S = 0;
    if (c.fallback) {
      EXPECT_NE(symverify_dm_decode_mem_size(c.s, &S), 0);
      EXPECT_EQ(bytes, 165888u);
    } else {
      ASSERT_EQ(symverify_dm_decode_mem_size(c.s, &S), 0);
      EXPECT_EQ(bytes, R(S));
    }
  }
}

TEST(SymverifyMeasureLayout, QueryRefusesNullAndSaturates) {
  EXPECT_EQ(symverify_proc2_mem_b(ZRK_SIZE{100, 100}, nullptr), ZRK_ERR_NULL);
  // Sides whose planes do not fit 64 bits read as the largest size.
  const int32_t big = std::numeric_limits<int32_t>::max();
  uint64_t total = 0;
  EXPECT_EQ(symverify_proc2_mem_b(ZRK_SIZE{big, big}, &total), ZRK_OK);
  EXPECT_EQ(total, UINT64_MAX);
  uint64_t carved = 0;
  EXPECT_EQ(symverify_measure_layout(ZRK_SIZE{big, big}, nullptr, nullptr, &carved), ZRK_OK);
  EXPECT_EQ(carved, UINT64_MAX);
}

}  // namespace
