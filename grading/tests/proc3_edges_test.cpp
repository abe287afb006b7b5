// Profile edges, thresholded lists, Code 128 and Code 39 character
// candidates and the angle score, on synthetic profiles and edge lists
// whose answers are worked out by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "grading/proc3/symverify_proc3_edges.h"
#include "grading/proc3/symverify_proc3_stage.h"
#include "grading/tests/proc3_rig.h"
#include "testkit/codegen_degrade.h"
#include "testkit/codegen_symbols.h"
#include "testkit/guard_buffer.h"

namespace {

using zrk_test::GuardBuffer;

// Profile from a start value and the differences D[k] = P[k] - P[k + 1].
std::vector<uint8_t> FromDiffs(int start, const std::vector<int>& d) {
  std::vector<uint8_t> p(1, (uint8_t)start);
  for (int v : d) p.push_back((uint8_t)(p.back() - v));
  return p;
}

// Code 39 regions carry their nine elements a character.
struct RefStore : proc3_rig::RefStore {
  RefStore(int32_t kind, std::vector<int32_t> values)
      : proc3_rig::RefStore(kind, std::move(values), kind == PROC3_KIND_CODE39 ? 9 : 0) {}
};

// Edges at the running sums of the widths (px) from start.
std::vector<Proc3Edge> EdgesFrom(const std::vector<float>& widths, float start = 10.0f) {
  std::vector<float> pos;
  float p = start;
  for (size_t j = 0; j <= widths.size(); ++j) {
    pos.push_back(p);
    if (j < widths.size()) p += widths[j];
  }
  return proc3_rig::EdgesAt(pos);
}

std::vector<float> Code128Widths(const std::vector<int32_t>& values, float px) {
  std::vector<float> w;
  for (size_t c = 0; c < values.size(); ++c) {
    const uint8_t* t = symverify_code128_widths(values[c]);
    for (int k = 0; k < (values[c] == 106 ? 7 : 6); ++k) w.push_back(t[k] * px);
  }
  return w;
}

std::vector<float> Code39Widths(const std::vector<int32_t>& values, float narrow, float wide,
                                float gap) {
  std::vector<float> w;
  for (size_t c = 0; c < values.size(); ++c) {
    const uint32_t m = symverify_code39_wide_mask(values[c]);
    for (int k = 0; k < 9; ++k) w.push_back(m >> k & 1 ? wide : narrow);
    if (c + 1 < values.size()) w.push_back(gap);
  }
  return w;
}

TEST(Proc3EdgesTest, ProfileEdges) {
  struct Want {
    float position;
    int32_t strength;
    int32_t direction;
  };
  struct Case {
    const char* name;
    int start;
    std::vector<int> diffs;
    std::vector<Want> want;
  };
  const std::vector<int> flat(6, 0);
  auto cat = [](std::vector<int> a, const std::vector<int>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const Case cases[] = {
      {"difference 5 is no edge", 100, cat(cat(flat, {5}), flat), {}},
      {"falling 6", 100, cat(cat(flat, {6}), flat), {{6, 6, PROC3_DIR_FALLING}}},
      {"rising 6", 100, cat(cat(flat, {-6}), flat), {{6, 6, PROC3_DIR_RISING}}},
      {"-5 is no edge", 100, cat(cat(flat, {-5}), flat), {}},
      // Weak differences inside a run do not end it; the strongest wins.
      {"interrupted run", 150, cat(cat(flat, {10, 3, 20, 2, 8}), flat),
       {{8 + 0.5f * (2 - 3) / 35.0f, 20, PROC3_DIR_FALLING}}},
      // Parabola through 4, 10, 2: k - 1/14.
      {"sub-sample", 150, cat(cat(flat, {4, 10, 2}), flat),
       {{7 - 1.0f / 14.0f, 10, PROC3_DIR_FALLING}}},
      // Equal maxima: the first; with a right neighbour equal to the centre
      // the vertex moves half way (d = c - l).
      {"equal maxima", 150, cat(cat(flat, {9, 9}), flat), {{6 + 0.5f * 9 / 9, 9, PROC3_DIR_FALLING}}},
      {"opposite runs", 100, cat(cat(cat(flat, {30}), flat), cat({-12}, flat)),
       {{6, 30, PROC3_DIR_FALLING}, {13, 12, PROC3_DIR_RISING}}},
      // Differences 0..2 and n - 3 .. are never looked at.
      {"ends ignored", 200, {50, 50, 50, 0, 0, 0, 0, 0, 0, 0, -50, -50}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> p = FromDiffs(c.start, c.diffs);
    GuardBuffer prof(p.size());
    std::copy(p.begin(), p.end(), prof.data());
    std::vector<Proc3Edge> e(p.size());
    const int32_t m = symverify_proc3_profile_edges(prof.data(), (int32_t)p.size(), e.data(),
                                                    (int32_t)e.size());
    ASSERT_EQ(m, (int32_t)c.want.size());
    for (int32_t i = 0; i < m; ++i) {
      EXPECT_NEAR(e[i].position, c.want[i].position, 1e-5);
      EXPECT_EQ(e[i].strength, c.want[i].strength);
      EXPECT_EQ(e[i].direction, c.want[i].direction);
      EXPECT_EQ(e[i].key, 0);
    }
  }
  // Capacity and short profiles.
  const std::vector<uint8_t> p = FromDiffs(100, cat(cat(flat, {30, -30, 30, -30}), flat));
  Proc3Edge one[1];
  EXPECT_EQ(symverify_proc3_profile_edges(p.data(), (int32_t)p.size(), one, 1), 1);
  EXPECT_EQ(symverify_proc3_profile_edges(p.data(), 7, one, 1), 0);
}

TEST(Proc3EdgesTest, ThresholdWalk) {
  auto edge = [](float pos, int32_t strength, int32_t dir) {
    Proc3Edge e{};
    e.position = pos;
    e.strength = strength;
    e.direction = dir;
    return e;
  };
  struct Case {
    const char* name;
    std::vector<Proc3Edge> edges;
    std::vector<std::pair<int32_t, std::vector<float>>> lists;  // threshold, kept positions
  };
  const Case cases[] = {
      {"worked walk",
       {edge(1, 10, 2), edge(2, 30, 1), edge(3, 40, 2), edge(4, 60, 2), edge(5, 70, 1)},
       {{5, {1, 2, 4, 5}}, {20, {2, 4, 5}}, {35, {4, 5}}, {65, {5}}}},
      // 40 <= 50: the walk processes 50 again and hands out the empty list.
      {"equal strength keeps the earlier", {edge(1, 40, 2), edge(2, 40, 2), edge(3, 40, 1)},
       {{5, {1, 3}}, {50, {}}}},
      {"strong edges skip the higher thresholds", {edge(1, 100, 2), edge(2, 100, 1)},
       {{5, {1, 2}}}},
      {"a threshold between strengths is skipped", {edge(1, 30, 2), edge(2, 55, 1), edge(3, 56, 2)},
       {{5, {1, 2, 3}}, {35, {2, 3}}, {65, {}}}},
      {"empty", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Proc3ThresholdWalk walk;
    symverify_proc3_threshold_begin(&walk);
    std::vector<Proc3Edge> out(c.edges.size() + 1);
    int32_t count = -1;
    size_t got = 0;
    while (symverify_proc3_threshold_next(&walk, c.edges.data(), (int32_t)c.edges.size(),
                                          out.data(), &count)) {
      ASSERT_LT(got, c.lists.size());
      EXPECT_EQ(walk.threshold, c.lists[got].first);
      ASSERT_EQ(count, (int32_t)c.lists[got].second.size());
      for (int32_t i = 0; i < count; ++i) EXPECT_EQ(out[i].position, c.lists[got].second[i]);
      ++got;
    }
    EXPECT_EQ(got, c.lists.size());
  }
}

TEST(Proc3EdgesTest, Code128Candidates) {
  const std::vector<int32_t> values = {104, 33, 34, 106};
  RefStore rs(PROC3_KIND_CODE128, values);
  struct Case {
    const char* name;
    std::vector<float> widths;
    std::vector<int32_t> keyed;  // edges that get a key, with the stop last when stop
    int32_t stop_at;
  };
  std::vector<float> clean = Code128Widths(values, 2.5f);
  // A start whose first pair sums to 8 modules, one whose first pair rounds to 1.
  std::vector<float> eight = clean, one = clean;
  eight[0] = 3.6f * 2.5f, eight[1] = 4.4f * 2.5f, eight[2] = eight[3] = 0.5f * 2.5f,
  eight[4] = 1.0f * 2.5f, eight[5] = 1.0f * 2.5f;
  one[0] = 0.5f * 2.5f, one[1] = 0.4f * 2.5f, one[2] = 4.1f * 2.5f, one[3] = 4.0f * 2.5f,
  one[4] = 1.0f * 2.5f, one[5] = 1.0f * 2.5f;
  // Bars of value 33 0.6 module fatter each, spaces as much thinner: the
  // pair sums stay exact but the bar sum is 1.8 modules over.
  std::vector<float> fat = clean;
  for (int k = 6; k < 12; ++k) fat[k] += (k % 2 == 0 ? 0.6f : -0.6f) * 2.5f;
  const Case cases[] = {
      {"clean", clean, {0, 6, 12, 18}, 18},
      {"pair sum 8", eight, {6, 12, 18}, 18},
      {"pair sum 1", one, {6, 12, 18}, 18},
      {"bar width off", fat, {0, 12, 18}, 18},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Proc3Edge> e = EdgesFrom(c.widths);
    symverify_code128_find_chars(e.data(), (int32_t)e.size(), &rs.ref);
    for (int32_t j : {0, 6, 12, 18}) {
      const bool want = std::find(c.keyed.begin(), c.keyed.end(), j) != c.keyed.end();
      EXPECT_EQ(e[j].key != 0, want) << j;
      if (want) {
        EXPECT_EQ(e[j].key, rs.keys[j / 6]) << j;
      }
      EXPECT_EQ(e[j].start_stop, j == c.stop_at ? 1 : 0) << j;
    }
    if (c.name[0] == 'c') {
      EXPECT_NEAR(e[6].deviation, 0.0f, 1e-4);
    }
  }
  // Keys are cleared on every call.
  std::vector<Proc3Edge> e = EdgesFrom(clean);
  for (Proc3Edge& r : e) r.key = 99, r.start_stop = 1;
  symverify_code128_find_chars(e.data(), (int32_t)e.size(), &rs.ref);
  EXPECT_EQ(e[1].key, 0);
  EXPECT_EQ(e[1].start_stop, 0);
}

TEST(Proc3EdgesTest, Code39Candidates) {
  const std::vector<int32_t> values = {43, 10, 43};
  RefStore rs(PROC3_KIND_CODE39, values);
  std::vector<float> widths(64);
  {
    std::vector<Proc3Edge> e = EdgesFrom(Code39Widths(values, 2, 6, 2));
    ASSERT_EQ(e.size(), 30u);
    symverify_code39_find_chars(e.data(), 30, &rs.ref, widths.data());
    for (int j : {0, 10, 20}) EXPECT_EQ(e[j].key, rs.keys[j / 10]) << j;
    EXPECT_EQ(e[0].start_stop, 1);
    EXPECT_EQ(e[10].start_stop, 0);
    EXPECT_EQ(e[20].start_stop, 1);
    EXPECT_NEAR(rs.ref.wide_ratio, 3.0f, 1e-4);
    EXPECT_NEAR(rs.ref.gap_ratio, 1.0f, 1e-4);  // two gaps; none after the last start
  }
  {
    // Two wide elements in the middle character, then four.
    for (int extra : {-1, +1}) {
      std::vector<float> w = Code39Widths(values, 2, 6, 2);
      if (extra < 0) w[10 + 0] = 2;  // 'A' starts wide: make it narrow
      else w[10 + 1] = 6;             // a narrow space made wide
      std::vector<Proc3Edge> e = EdgesFrom(w);
      symverify_code39_find_chars(e.data(), 30, &rs.ref, widths.data());
      EXPECT_EQ(e[10].key, 0) << extra;
      EXPECT_NE(e[0].key, 0);
    }
  }
  {
    // One over-wide element: kept while angles are scored, rejected in the
    // final pass (limit 4 span / (3 E + 6) with E = 3).
    std::vector<float> w = Code39Widths(values, 2, 6, 2);
    w[10] = 10;  // first wide bar of 'A'
    for (int final_pass : {0, 1}) {
      rs.ref.final_pass = final_pass;
      rs.ref.wide_ratio = 3.0f;
      std::vector<Proc3Edge> e = EdgesFrom(w);
      symverify_code39_find_chars(e.data(), 30, &rs.ref, widths.data());
      EXPECT_EQ(e[10].key != 0, final_pass == 0);
    }
    rs.ref.final_pass = 0;
  }
  {
    // Nothing found: both estimates 0.
    std::vector<Proc3Edge> e = EdgesFrom(std::vector<float>(29, 3.0f));
    symverify_code39_find_chars(e.data(), 30, &rs.ref, widths.data());
    EXPECT_EQ(rs.ref.wide_ratio, 0.0f);
    EXPECT_EQ(rs.ref.gap_ratio, 0.0f);
  }
}

TEST(Proc3EdgesTest, ChainScore) {
  struct Case {
    std::vector<int> keyed;
    int32_t m, step, score;
  };
  const Case cases[] = {
      {{0, 6, 12}, 20, 6, 5},
      {{0, 6, 12, 18}, 20, 6, 9},
      {{0}, 20, 6, 0},
      {{0, 6, 13}, 20, 6, 2},  // not aligned
      {{0, 10, 20}, 30, 10, 5},
      {{14, 20}, 20, 6, 0},  // 14 + 6 is past the list
  };
  for (const Case& c : cases) {
    std::vector<Proc3Edge> e((size_t)c.m);
    for (Proc3Edge& r : e) r = Proc3Edge{};
    for (int k : c.keyed)
      if (k < c.m) e[k].key = 7;
    EXPECT_EQ(symverify_proc3_chain_score(e.data(), c.m, c.step), c.score);
  }
}

TEST(Proc3EdgesTest, AngleScore) {
  // A rendered Code 128 symbol scores along its direction, hardly across it;
  // a blank image scores 0 and leaves the default Code 39 estimates.
  zrk_test::DegradeScene scene;
  ASSERT_TRUE(zrk_test::codegen_linear_matrix(zrk_test::LinearKind::kCode39, "AB12", &scene.matrix));
  scene.module_w = 4;
  scene.module_h = 40;
  scene.quiet = 12;
  scene.samples = 2;
  const zrk_test::DegradeImage img = zrk_test::degrade_render(scene);
  const ZRK_SIZE size{img.image.width, img.image.height};
  RefStore rs(PROC3_KIND_CODE39, {43, 10, 11, 1, 2, 43});
  uint64_t bytes = 0;
  symverify_proc3_angle_mem_size(size, &bytes);
  GuardBuffer scratch(bytes, 128);
  GuardBuffer plane(img.image.pixels.size());
  std::copy(img.image.pixels.begin(), img.image.pixels.end(), plane.data());
  const float len = std::fmin(1.3f * (float)(img.quad.x[1] - img.quad.x[0]), size.width - 2.0f);
  Proc3ScanBox box{size.width * 0.5f, size.height * 0.5f, len, 40.0f, 0.0f};
  int32_t along = -1, across = -1;
  symverify_proc3_angle_score(plane.data(), size.width, size, &box, &rs.ref, &along, scratch.data());
  // Six characters on 15 lines: 6 + 5 + 4 + 3 + 2 = 20 a line at most.
  EXPECT_GT(along, 15 * 10);
  EXPECT_LE(along, 15 * 20);
  EXPECT_NEAR(rs.ref.wide_ratio, 2.0f, 0.2f);  // zint draws wide = 2 narrow
  EXPECT_NEAR(rs.ref.gap_ratio, 1.0f, 0.2f);
  box.angle = 1.5707964f;
  symverify_proc3_angle_score(plane.data(), size.width, size, &box, &rs.ref, &across, scratch.data());
  EXPECT_LT(across, along / 10);

  std::vector<uint8_t> blank(img.image.pixels.size(), 200);
  box.angle = 0.0f;
  int32_t none = -1;
  symverify_proc3_angle_score(blank.data(), size.width, size, &box, &rs.ref, &none, scratch.data());
  EXPECT_EQ(none, 0);
  EXPECT_EQ(rs.ref.wide_ratio, 3.0f);
  EXPECT_EQ(rs.ref.gap_ratio, 1.0f);
}

}  // namespace
