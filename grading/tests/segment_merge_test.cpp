// Segment merging and corner pairing on hand-made segment lists, and on
// random lists (non-finite values included) in arrays of exactly their
// capacity.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <limits>
#include <random>
#include <vector>

#include "grading/datamatrix/symverify_segment_merge.h"
#include "testkit/guard_buffer.h"

namespace {

using zrk_test::GuardBuffer;

// Unit-normal line through P and Q.
ZRKSYMBOLVERIFY_SEGMENT seg(float px, float py, float qx, float qy, uint8_t side) {
  ZRKSYMBOLVERIFY_SEGMENT s;
  memset(&s, 0, sizeof(s));
  s.side = side;
  s.p = {px, py};
  s.q = {qx, qy};
  const float dx = qx - px, dy = qy - py, l = sqrtf(dx * dx + dy * dy);
  s.a = -dy / l;
  s.b = dx / l;
  s.c = -(s.a * px + s.b * py);
  return s;
}

// A list in a guard buffer of exactly its capacity.
struct List {
  explicit List(int32_t cap) : buf(sizeof(ZRKSYMBOLVERIFY_SEGMENT) * (size_t)cap, 4) {
    l = {0, cap, buf.as<ZRKSYMBOLVERIFY_SEGMENT>()};
  }
  List(int32_t cap, const std::vector<ZRKSYMBOLVERIFY_SEGMENT>& v) : List(cap) {
    for (const auto& s : v) l.items[l.count++] = s;
  }
  GuardBuffer buf;
  ZRKSYMBOLVERIFY_SEGMENT_LIST l;
};

struct Flags {
  explicit Flags(int32_t n) : buf(4 * (size_t)n, 4) {}
  uint32_t* p() { return buf.as<uint32_t>(); }
  GuardBuffer buf;
};

struct End {
  float px, py, qx, qy;
  uint8_t side;
};

void expect_segment(const ZRKSYMBOLVERIFY_SEGMENT& s, const End& e, float tol = 1e-3f) {
  EXPECT_NEAR(s.p.x, e.px, tol);
  EXPECT_NEAR(s.p.y, e.py, tol);
  EXPECT_NEAR(s.q.x, e.qx, tol);
  EXPECT_NEAR(s.q.y, e.qy, tol);
  EXPECT_EQ(s.side, e.side);
  EXPECT_EQ(s.reserved, 0u);
}

bool same(const ZRKSYMBOLVERIFY_SEGMENT& x, const ZRKSYMBOLVERIFY_SEGMENT& y) {
  return x.side == y.side && x.p.x == y.p.x && x.p.y == y.p.y && x.q.x == y.q.x &&
         x.q.y == y.q.y && x.a == y.a && x.b == y.b && x.c == y.c && x.reserved == y.reserved;
}

// u = 5 (aperture 4): lateral tolerance 2.5, gap limit 30.
constexpr float kU = 5.0f, kGap = 30.0f;

TEST(SymverifyMeasureMerge, CasesOfOneEdge) {
  // A far vertical edge keeps two survivors, so that the merged record
  // reaches the output.
  const ZRKSYMBOLVERIFY_SEGMENT far = seg(120, 10, 120, 70, 0);
  struct Case {
    const char* name;
    std::vector<ZRKSYMBOLVERIFY_SEGMENT> rows, cols;
    float min_length;
    uint32_t ok;
    std::vector<End> out;  // in output order
    float tol = 1e-3f;
  } cases[] = {
      {"same direction, 20 and 25 long, 3 apart",
       {seg(10, 50, 30, 50, 0), far}, {seg(33, 50, 58, 50, 0)}, 30, 1,
       {{10, 50, 58, 50, 0}, {120, 10, 120, 70, 0}}},
      {"opposite directions, sides 0 and 0xFF: far end of the first is its P",
       {seg(10, 50, 30, 50, 0), far}, {seg(58, 50, 33, 50, 0xFF)}, 30, 1,
       {{10, 50, 58, 50, 0}, {120, 10, 120, 70, 0}}},
      {"first stored reversed: its far end is its Q, the flag is complemented",
       {seg(30, 50, 10, 50, 0xFF), far}, {seg(33, 50, 58, 50, 0)}, 30, 1,
       {{10, 50, 58, 50, 0}, {120, 10, 120, 70, 0}}},
      {"same direction but opposite sides",
       {seg(10, 50, 30, 50, 0), far}, {seg(33, 50, 58, 50, 0xFF)}, 10, 1,
       {{10, 50, 30, 50, 0}, {120, 10, 120, 70, 0}, {33, 50, 58, 50, 0xFF}}},
      {"10 after 40: R = 0.25",
       {seg(10, 50, 50, 50, 0)}, {seg(53, 50, 63, 50, 0)}, 5, 1,
       {{10, 50, 50, 50, 0}, {53, 50, 63, 50, 0}}},
      {"40 after 10: R = 4",
       {seg(53, 50, 63, 50, 0)}, {seg(10, 50, 50, 50, 0)}, 5, 1,
       {{53, 50, 63, 50, 0}, {10, 50, 50, 50, 0}}},
      {"three pieces: the third joins in the second pass",
       {seg(10, 50, 30, 50, 0), seg(33, 50, 58, 50, 0), seg(61, 50, 91, 50, 0)}, {far}, 30, 1,
       {{10, 50, 91, 50, 0}, {120, 10, 120, 70, 0}}},
      {"offset 2 pixels across: merged onto the line through all four ends",
       {seg(10, 50, 30, 50, 0), far}, {seg(33, 52, 58, 52, 0)}, 30, 1,
       {{10.0f, 50.0f, 58.0f, 52.11f, 0}, {120, 10, 120, 70, 0}}, 0.01f},
      {"offset 3 pixels across",
       {seg(10, 50, 30, 50, 0), far}, {seg(33, 53, 58, 53, 0)}, 10, 1,
       {{10, 50, 30, 50, 0}, {120, 10, 120, 70, 0}, {33, 53, 58, 53, 0}}},
      {"gap 30 is not below the limit",
       {seg(10, 50, 30, 50, 0), far}, {seg(60, 50, 85, 50, 0)}, 10, 1,
       {{10, 50, 30, 50, 0}, {120, 10, 120, 70, 0}, {60, 50, 85, 50, 0}}},
      {"perpendicular: dot = 0 never merges",
       {seg(10, 50, 30, 50, 0)}, {seg(32, 52, 32, 72, 0)}, 10, 1,
       {{10, 50, 30, 50, 0}, {32, 52, 32, 72, 0}}},
      {"a survivor below the minimum length is dropped",
       {seg(10, 50, 30, 50, 0), far}, {}, 30, 0, {{120, 10, 120, 70, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int32_t cap = 8;
    List rows(cap, c.rows), cols(cap, c.cols), out(cap);
    Flags flags(cap);
    out.l.count = -9;
    uint32_t ok = 7;
    symverify_merge_segments(&cols.l, &rows.l, kU, kGap, c.min_length, flags.p(), &out.l, &ok);
    EXPECT_EQ(ok, c.ok);
    ASSERT_EQ(out.l.count, (int32_t)c.out.size());
    for (size_t i = 0; i < c.out.size(); ++i) {
      SCOPED_TRACE(::testing::Message() << "output " << i);
      expect_segment(out.l.items[i], c.out[i], c.tol);
    }
    EXPECT_EQ(rows.l.count, (int32_t)c.rows.size());
  }
}

// No input, or a single survivor: ok = 0 and the output count untouched.
TEST(SymverifyMeasureMerge, FewerThanTwoSurvivors) {
  List rows(4), cols(4), out(4);
  Flags flags(4);
  out.l.count = -9;
  uint32_t ok = 7;
  symverify_merge_segments(&cols.l, &rows.l, kU, kGap, 1, flags.p(), &out.l, &ok);
  EXPECT_EQ(ok, 0u);
  EXPECT_EQ(out.l.count, -9);

  List one_row(4, {seg(10, 50, 30, 50, 0)}), one_col(4, {seg(33, 50, 58, 50, 0)});
  ok = 7;
  symverify_merge_segments(&one_col.l, &one_row.l, kU, kGap, 1, flags.p(), &out.l, &ok);
  EXPECT_EQ(ok, 0u);
  EXPECT_EQ(out.l.count, -9);

  List lone(4, {seg(10, 50, 30, 50, 0)});
  ok = 7;
  symverify_merge_segments(&cols.l, &lone.l, kU, kGap, 1, flags.p(), &out.l, &ok);
  EXPECT_EQ(ok, 0u);
  EXPECT_EQ(out.l.count, -9);
}

// The column records go behind the row records only as far as the row
// array reaches.
TEST(SymverifyMeasureMerge, RowArrayCapacityBoundsTheCopy) {
  List rows(3, {seg(10, 10, 10, 60, 0), seg(40, 10, 40, 60, 0)});
  List cols(4, {seg(70, 10, 70, 60, 0), seg(100, 10, 100, 60, 0), seg(130, 10, 130, 60, 0)});
  List out(3);
  Flags flags(3);
  uint32_t ok = 0;
  symverify_merge_segments(&cols.l, &rows.l, kU, kGap, 1, flags.p(), &out.l, &ok);
  EXPECT_EQ(ok, 1u);
  ASSERT_EQ(out.l.count, 3);
  EXPECT_NEAR(out.l.items[2].p.x, 70.0f, 1e-4);
}

// ---- pairing ---------------------------------------------------------------------------

// Edges of a square from (20, 20) to (80, 80), bright inside, trimmed 5
// pixels from the corners and traced as the scans store them.
const ZRKSYMBOLVERIFY_SEGMENT kTop = seg(25, 20, 75, 20, 0);       // rightwards: dark above
const ZRKSYMBOLVERIFY_SEGMENT kLeftUp = seg(20, 75, 20, 25, 0);    // upwards: dark on the left
const ZRKSYMBOLVERIFY_SEGMENT kLeftDown = seg(20, 25, 20, 75, 0xFF);
const ZRKSYMBOLVERIFY_SEGMENT kRightDown = seg(80, 25, 80, 75, 0);  // downwards: dark at +x
const ZRKSYMBOLVERIFY_SEGMENT kBottom = seg(75, 80, 25, 80, 0);     // leftwards: dark below

TEST(SymverifyMeasurePair, Cases) {
  struct Case {
    const char* name;
    std::vector<ZRKSYMBOLVERIFY_SEGMENT> in;
    std::vector<std::pair<int, int>> pairs;  // input indices
  } cases[] = {
      {"corner, equal lengths at a right angle", {kTop, kLeftUp}, {{0, 1}}},
      {"the same corner with the left edge stored downwards", {kTop, kLeftDown}, {{0, 1}}},
      {"sides that do not agree about the corner", {kTop, seg(20, 75, 20, 25, 0xFF)}, {}},
      {"gap beyond the limit", {kTop, seg(20, 110, 20, 65, 0)}, {}},
      {"parallel edges 20 apart", {kTop, seg(75, 40, 25, 40, 0)}, {}},
      {"a long edge at 45 degrees", {kTop, seg(20, 25, 55.36f, 60.36f, 0)}, {}},
      // The top edge pairs with both sides; they are taken as second
      // members, so the bottom edge finds no partner left.
      {"one first member, two partners", {kTop, kLeftUp, kRightDown, kBottom}, {{0, 1}, {0, 2}}},
      {"bottom corners once the top one is gone", {kLeftUp, kRightDown, kBottom}, {{0, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int32_t cap = 6;
    List in(cap, c.in), first(cap), second(cap);
    Flags flags(cap);
    first.l.count = -4;
    second.l.count = -5;
    int32_t pairs = -1;
    uint32_t ok = 7;
    symverify_pair_segments(&in.l, 45.0f, flags.p(), &first.l, &second.l, &pairs, &ok);
    ASSERT_EQ(pairs, (int32_t)c.pairs.size());
    EXPECT_EQ(ok, c.pairs.empty() ? 0u : 1u);
    for (size_t i = 0; i < c.pairs.size(); ++i) {
      EXPECT_TRUE(same(first.l.items[i], c.in[c.pairs[i].first])) << "pair " << i;
      EXPECT_TRUE(same(second.l.items[i], c.in[c.pairs[i].second])) << "pair " << i;
    }
    EXPECT_EQ(first.l.count, -4);  // only the arrays are written
    EXPECT_EQ(second.l.count, -5);
  }
}

// A segment shorter than half the first passes the right-angle test at any
// angle; one of its two side flags then agrees with the first segment.
TEST(SymverifyMeasurePair, ShortSecondSegmentPassesAtAnyAngle) {
  for (const float deg : {10.0f, 30.0f, 45.0f, 60.0f, 80.0f}) {
    SCOPED_TRACE(::testing::Message() << deg << " degrees");
    const float a = deg * (float)M_PI / 180;
    int paired = 0;
    for (const uint8_t side : {0, 0xFF}) {
      List in(2, {kTop, seg(20, 25, 20 + 24 * cosf(a), 25 + 24 * sinf(a), side)});
      List first(2), second(2);
      Flags flags(2);
      int32_t pairs = 0;
      uint32_t ok = 0;
      symverify_pair_segments(&in.l, 45.0f, flags.p(), &first.l, &second.l, &pairs, &ok);
      paired += pairs;
    }
    EXPECT_EQ(paired, 1);
  }
}

TEST(SymverifyMeasurePair, EmptyListAndFullOutputs) {
  List in(4), first(1), second(1);
  Flags flags(4);
  int32_t pairs = -1;
  uint32_t ok = 7;
  symverify_pair_segments(&in.l, 45.0f, flags.p(), &first.l, &second.l, &pairs, &ok);
  EXPECT_EQ(ok, 0u);
  EXPECT_EQ(pairs, -1);
  // Room for one pair: pairing stops there.
  List four(4, {kTop, kLeftUp, kRightDown, kBottom});
  symverify_pair_segments(&four.l, 45.0f, flags.p(), &first.l, &second.l, &pairs, &ok);
  EXPECT_EQ(pairs, 1);
  EXPECT_EQ(ok, 1u);
}

// Random lists, non-finite values and counts beyond the arrays included:
// everything stays inside arrays of exactly the lists' capacities.
TEST(SymverifyMeasureMerge, RandomListsStayInsideTheirArrays) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> coord(-20.0f, 140.0f);
  std::uniform_int_distribution<int> pick(0, 15);
  const float specials[] = {std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity(), -1e30f, 0.0f};
  for (int round = 0; round < 300; ++round) {
    const int32_t cap = 1 + round % 23;
    List rows(cap), cols(cap), out(cap), first(cap), second(cap);
    Flags flags(cap);
    std::uniform_int_distribution<int32_t> n(0, cap);
    for (List* l : {&rows, &cols}) {
      l->l.count = n(rng);
      for (int32_t i = 0; i < l->l.count; ++i) {
        ZRKSYMBOLVERIFY_SEGMENT s = seg(coord(rng), coord(rng), coord(rng), coord(rng),
                                        pick(rng) < 8 ? 0 : 0xFF);
        if (pick(rng) == 0) s.p.x = specials[pick(rng) % 4];
        if (pick(rng) == 0) s.a = specials[pick(rng) % 4];
        if (pick(rng) == 0) s.side = (uint8_t)pick(rng);
        // Short pieces along one line so that merges do happen.
        if (pick(rng) < 6) s = seg(8.0f * i, 40, 8.0f * i + 6, 40, 0);
        l->l.items[i] = s;
      }
    }
    if (round % 7 == 0) cols.l.count = cap + 1000;  // beyond its array
    uint32_t ok = 7;
    symverify_merge_segments(&cols.l, &rows.l, kU, kGap, (float)(round % 5), flags.p(), &out.l,
                             &ok);
    ASSERT_LE(out.l.count, cap);
    if (ok == 1) {
      int32_t pairs = -1;
      symverify_pair_segments(&out.l, 45.0f, flags.p(), &first.l, &second.l, &pairs, &ok);
      ASSERT_LE(pairs, cap);
    }
    rows.l.count = cap + 5;
    int32_t pairs = -1;
    symverify_pair_segments(&rows.l, 45.0f, flags.p(), &first.l, &second.l, &pairs, &ok);
    ASSERT_LE(pairs, cap);
  }
}

}  // namespace
