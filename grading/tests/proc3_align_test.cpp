// Alignment of edge lists with the known symbol and the analysis of one
// three-row line profile, on synthetic lists and profiles drawn from the
// width tables.
#include <gtest/gtest.h>
#include <string.h>

#include <cmath>
#include <vector>

#include "grading/proc3/symverify_proc3_align.h"
#include "grading/proc3/symverify_proc3_stage.h"
#include "grading/tests/proc3_rig.h"
#include "testkit/guard_buffer.h"

namespace {

using zrk_test::GuardBuffer;

using proc3_rig::EdgesAt;

// Final-pass Code 39 widths for a 3:1 print with unit gaps.
struct RefStore : proc3_rig::RefStore {
  RefStore(int32_t kind, std::vector<int32_t> values)
      : proc3_rig::RefStore(kind, std::move(values), 0) {
    for (int32_t j = 0; j < ref.element_count; ++j) c39[j] = (float)widths[j];
    ref.final_pass = 1;
    ref.wide_ratio = 3.0f;
    ref.gap_ratio = 1.0f;
  }
};

// Symbol edges at offset + px x the reference positions.
std::vector<float> Truth(const Proc3Reference& ref, float px, float offset) {
  std::vector<float> p;
  for (int32_t j = 0; j <= ref.element_count; ++j) p.push_back(offset + px * ref.positions[j]);
  return p;
}

struct Aligned {
  std::vector<Proc3Edge> out;
  int32_t count = -1, score = -1;
};

Aligned Align(std::vector<Proc3Edge> edges, Proc3Reference* ref, int32_t capacity = 400) {
  uint64_t bytes = 0;
  symverify_align_mem_size(capacity, &bytes);
  GuardBuffer scratch(bytes, 128);
  GuardBuffer list(std::max<size_t>(1, edges.size()) * sizeof(Proc3Edge), 4);
  if (!edges.empty()) memcpy(list.data(), edges.data(), edges.size() * sizeof(Proc3Edge));
  Aligned a;
  a.out.resize((size_t)capacity);
  symverify_proc3_align_symbol(list.as<Proc3Edge>(), (int32_t)edges.size(), ref, a.out.data(),
                               capacity, &a.count, &a.score, scratch.data());
  return a;
}

TEST(Proc3AlignTest, FitTwoPointLineUsesTheEnds) {
  const ZRK_POINT_F pairs[] = {{0, 10}, {5, 100}, {10, 30}};
  Proc3Mapping m{};
  symverify_fit_two_point_line(pairs, 3, &m);
  EXPECT_FLOAT_EQ(m.slope, 2.0f);
  EXPECT_FLOAT_EQ(m.intercept, 10.0f);
  symverify_fit_two_point_line(pairs, 1, &m);
  EXPECT_FLOAT_EQ(m.slope, 0.0f);
  EXPECT_FLOAT_EQ(m.intercept, 10.0f);
  uint64_t b = 0;
  symverify_align_mem_size(100, &b);
  EXPECT_EQ(b, 2u * 512 + 1280 + 384);
}

TEST(Proc3AlignTest, PerfectSymbolsAlignInOneChain) {
  struct Case {
    int32_t kind;
    std::vector<int32_t> values;
  };
  const Case cases[] = {
      {PROC3_KIND_CODE128, {104, 33, 34, 35, 36, 50, 106}},
      {PROC3_KIND_CODE39, {43, 10, 11, 1, 2, 43}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    RefStore rs(c.kind, c.values);
    const int32_t e = rs.ref.element_count + 1;
    // Stray edges in the quiet zones do not disturb the alignment.
    std::vector<float> pos = Truth(rs.ref, 3.0f, 40.0f);
    pos.insert(pos.begin(), {5.0f, 20.0f});
    pos.push_back(pos.back() + 50.0f);
    const Aligned a = Align(EdgesAt(pos), &rs.ref);
    ASSERT_EQ(a.count, e);
    EXPECT_EQ(a.score, 100);
    for (int32_t j = 0; j < e; ++j) {
      EXPECT_FLOAT_EQ(a.out[j].position, pos[j + 2]);
      EXPECT_NE(a.out[j].direction, PROC3_DIR_PREDICTED);
      EXPECT_EQ(a.out[j].modules, j < e - 1 ? (float)rs.widths[j] : 0.0f);
    }
  }
}

TEST(Proc3AlignTest, UnreadableCharacters) {
  const std::vector<int32_t> values = {104, 33, 34, 35, 36, 106};
  RefStore rs(PROC3_KIND_CODE128, values);
  const int32_t e = rs.ref.element_count + 1;  // 38
  const std::vector<float> truth = Truth(rs.ref, 3.0f, 30.0f);
  struct Case {
    const char* name;
    std::vector<float> pos;
    int32_t score;
  };
  // Character 2 blurred: its inner edges merged into one wide bar.
  std::vector<float> merged = truth;
  merged.erase(merged.begin() + 13, merged.begin() + 17);
  // Character 2 with a spurious bar inside its wide space: the list after
  // it shifts by two, so no single chain covers both sides.
  std::vector<float> split = truth;
  split.insert(split.begin() + 14, {truth[13] + 4.0f, truth[13] + 5.0f});
  // Characters 0 and 1 both lost: what is left still chains (2 .. 5).
  std::vector<float> head(truth.begin() + 12, truth.end());
  head.insert(head.begin(), {truth[0], truth[5] + 0.5f});
  const Case cases[] = {
      {"merged", merged, (int32_t)std::lround(32 * 100.0 / 38)},
      {"split", split, (int32_t)std::lround(32 * 100.0 / 38)},
      {"head lost", head, (int32_t)std::lround(26 * 100.0 / 38)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Aligned a = Align(EdgesAt(c.pos), &rs.ref);
    ASSERT_EQ(a.count, e);
    EXPECT_EQ(a.score, c.score);
    // Every edge lands where the print has it; the lost ones are predicted
    // by the mapping through the found ones.
    for (int32_t j = 0; j < e; ++j) EXPECT_NEAR(a.out[j].position, truth[j], 1e-3) << j;
    const int32_t lost = c.name[0] == 'h' ? 12 : 6, first = c.name[0] == 'h' ? 0 : 12;
    for (int32_t j = 0; j < e; ++j)
      EXPECT_EQ(a.out[j].direction == PROC3_DIR_PREDICTED, j >= first && j < first + lost) << j;
  }
}

TEST(Proc3AlignTest, NoChainNoResult) {
  RefStore one(PROC3_KIND_CODE128, {106});
  RefStore rs(PROC3_KIND_CODE128, {104, 33, 34, 106});
  std::vector<float> truth = Truth(rs.ref, 3.0f, 30.0f);
  struct Case {
    const char* name;
    Proc3Reference* ref;
    std::vector<float> pos;
    int32_t capacity;
  };
  std::vector<float> lone(truth.begin(), truth.begin() + 7);  // only the start character
  const Case cases[] = {
      {"one character symbol", &one.ref, Truth(one.ref, 3.0f, 30.0f), 400},
      {"one character found", &rs.ref, lone, 400},
      {"empty list", &rs.ref, {}, 400},
      {"symbol larger than the capacity", &rs.ref, truth, 25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Aligned a = Align(EdgesAt(c.pos), c.ref, c.capacity);
    EXPECT_EQ(a.count, 0);
    EXPECT_EQ(a.score, 0);
  }
}

// Three rows of a light profile with the symbol's bars drawn at px per
// module from `at`; `border` > 0 darkens the first `border` samples.
std::vector<uint8_t> Rows(const Proc3Reference& ref, int32_t n, float px, float at, int border) {
  std::vector<uint8_t> row((size_t)n, 210);
  for (int k = 0; k < border; ++k) row[k] = 40;
  for (int32_t j = 0; j < ref.element_count; j += 2) {
    const float x0 = at + px * ref.positions[j], x1 = at + px * ref.positions[j + 1];
    for (int32_t k = 0; k < n; ++k)
      if (k + 0.5f > x0 && k + 0.5f < x1) row[k] = 40;
  }
  std::vector<uint8_t> rows;
  for (int r = 0; r < 3; ++r) rows.insert(rows.end(), row.begin(), row.end());
  return rows;
}

TEST(Proc3AlignTest, LineProfile) {
  struct Case {
    const char* name;
    int32_t kind;
    std::vector<int32_t> values;
    float px;
    int border;   // dark samples before the left quiet zone
    float start;  // expected quiet-zone start
  };
  const Case cases[] = {
      {"Code 128, dark border", PROC3_KIND_CODE128, {104, 33, 34, 35, 106}, 3.0f, 10, 9.0f},
      {"Code 128, no rising edge before the bars", PROC3_KIND_CODE128, {104, 33, 34, 35, 106},
       4.0f, 0, 1.0f},
      {"Code 39", PROC3_KIND_CODE39, {43, 10, 11, 43}, 3.0f, 12, 11.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RefStore rs(c.kind, c.values);
    const float total = rs.ref.positions[rs.ref.element_count];
    const int32_t n = (int32_t)(total * c.px) + 100;
    const float at = 50.0f;
    const std::vector<uint8_t> rows = Rows(rs.ref, n, c.px, at, c.border);
    GuardBuffer rb(rows.size());
    memcpy(rb.data(), rows.data(), rows.size());
    uint64_t bytes = 0;
    symverify_proc3_profile_mem_size(n, &bytes);
    GuardBuffer scratch(bytes, 128);
    std::vector<Proc3Edge> edges(PROC3_LINE_EDGES);
    Proc3LineResult line{edges.data(), -1.0f, -1};
    int32_t score = -1;
    symverify_proc3_line_profile(rb.data(), n, &rs.ref, &line, &score, scratch.data());
    const int32_t e = rs.ref.element_count + 1;
    EXPECT_EQ(score, 100);
    ASSERT_EQ(line.count, e + 2);
    EXPECT_NEAR(line.module_width, c.px, 1e-3);
    EXPECT_FLOAT_EQ(edges[0].position, c.start);
    EXPECT_FLOAT_EQ(edges[e + 1].position, (float)(n - 2));  // light to the end
    // Edges sit at the index of their difference: half a sample before the
    // pixel boundary.
    for (int32_t j = 0; j < e; ++j)
      EXPECT_NEAR(edges[j + 1].position, std::ceil(at + c.px * rs.ref.positions[j] - 0.5f) - 1.0f,
                  1e-4)
          << j;
  }
  // A profile too short for the symbol gives no line.
  RefStore rs(PROC3_KIND_CODE128, {104, 33, 34, 35, 106});
  std::vector<uint8_t> rows(3 * 30, 200);
  uint64_t bytes = 0;
  symverify_proc3_profile_mem_size(30, &bytes);
  GuardBuffer scratch(bytes, 128);
  std::vector<Proc3Edge> edges(PROC3_LINE_EDGES);
  Proc3LineResult line{edges.data(), -1.0f, -1};
  int32_t score = -1;
  symverify_proc3_line_profile(rows.data(), 30, &rs.ref, &line, &score, scratch.data());
  EXPECT_EQ(line.count, 0);
  EXPECT_EQ(score, 0);
}

}  // namespace
