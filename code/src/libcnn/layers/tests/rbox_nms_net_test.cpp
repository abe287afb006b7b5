// RboxNms inside a net: a row whose box or score is not finite takes no
// place among the best rows, stays out of the result and suppresses nothing;
// upright boxes that touch, tie, nest or have no area against an exact
// reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "libcnn/layers/tests/layer_net_rig.h"
#include "libcnn/layers/tests/det_net_reference.h"

namespace {

using RRow = std::array<float, 8>;  // cx, cy, w, h, angle, score, class, image

// Per image (two) and class (three; one group across classes in mode 1), in
// row order: a row scored at least 0.001 stays unless `drops` says a kept
// row of its group suppresses it. The row of zeros when none stays.
std::vector<float> grouped_nms(const std::vector<RRow>& rows, int mode,
                               const std::function<bool(const RRow&, const RRow&)>& drops) {
  std::vector<float> out;
  for (int img = 0; img < 2; ++img)
    for (int cls = 0; cls < (mode == 1 ? 1 : 3); ++cls) {
      std::vector<RRow> kept;
      for (const RRow& r : rows) {
        if ((int)r[7] != img || (mode != 1 && (int)r[6] != cls) || r[5] < 0.001f) continue;
        bool drop = false;
        for (const RRow& k : kept) drop = drop || drops(k, r);
        if (drop) continue;
        kept.push_back(r);
        out.insert(out.end(), r.begin(), r.end());
      }
    }
  if (out.empty()) out.assign(8, 0.0f);
  return out;
}

// Boxes are either identical (overlap 1) or far apart (overlap 0), so the
// reference needs no rotated overlap: per image and class, best first, a
// box equal to a kept one is dropped; the best pre rows take part.
std::vector<float> reference(std::vector<RRow> rows, int pre) {
  rows.erase(std::remove_if(rows.begin(), rows.end(),
                            [](const RRow& r) {
                              for (int k = 0; k < 6; ++k)
                                if (!std::isfinite(r[k])) return true;
                              return r[5] < 0.001f;
                            }),
             rows.end());
  std::stable_sort(rows.begin(), rows.end(), [](const RRow& a, const RRow& b) { return a[5] > b[5]; });
  if ((int)rows.size() > pre) rows.resize((size_t)pre);
  return grouped_nms(rows, 0, [](const RRow& k, const RRow& r) {
    return std::equal(k.begin(), k.begin() + 5, r.begin());
  });
}

TEST(RboxNmsNet, NonFiniteRowsTakeNoPlace) {
  const float nan = std::nanf(""), inf = INFINITY;
  const RRow a{20, 20, 10, 4, 30, 0.9f, 0, 0}, a_low{20, 20, 10, 4, 30, 0.6f, 0, 0};
  const RRow b{60, 60, 12, 6, -20, 0.8f, 0, 0}, c{60, 20, 8, 8, 0, 0.7f, 1, 1};
  struct Case {
    const char* name;
    std::vector<RRow> rows;
    int pre;
  } cases[] = {
      {"finite rows as before", {a, b, a_low, c}, 10},
      {"a NaN score first, the count short of the rows",
       {{20, 20, 10, 4, 30, nan, 0, 0}, a, b, c}, 3},
      {"an infinite score", {{20, 20, 10, 4, 30, inf, 0, 0}, b, a_low, c}, 10},
      {"a NaN angle over a kept box", {a_low, {20, 20, 10, 4, nan, 0.95f, 0, 0}, b}, 10},
      {"a NaN centre", {{nan, 20, 10, 4, 30, 0.95f, 0, 0}, b}, 10},
      {"only non-finite rows: the row of zeros", {{20, 20, nan, 4, 30, 0.95f, 0, 0}}, 10},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const int n = (int)k.rows.size();
    std::vector<float> in;
    for (const RRow& r : k.rows) in.insert(in.end(), r.begin(), r.end());
    const auto m = det_ref::one_layer({"rows"}, {{n, 8, 1, 1}}, "RboxNms",
                                      "nms_thresh:0.5,nms_mod:0,pre_nms_top_n:" +
                                          std::to_string(k.pre));
    layer_rig::NetRun net;
    ASSERT_EQ(net.build(m, m.input_shapes), 1);
    ASSERT_EQ(net.run({in}), 1);
    EXPECT_EQ(net.outputs[0].values, reference(k.rows, k.pre));
  }
}

// Boxes at angle 0 or 90 are upright rectangles (w along x at 90, along y
// at 0), so their overlap is exact: the reference of the suppression. The
// best pre rows are picked as the layer picks them: for each place the first
// row of the highest score among the rest is exchanged into it.
double upright_iou(const RRow& a, const RRow& b) {
  auto ext = [](const RRow& r, int axis) {
    const bool turned = std::fmod(std::fabs(r[4]), 180.0f) == 0.0f;  // w along y
    return (double)r[(axis == 0) == turned ? 3 : 2];
  };
  double inter = 1.0;
  for (int axis = 0; axis < 2; ++axis) {
    const double ha = ext(a, axis) / 2, hb = ext(b, axis) / 2;
    const double lo = std::max(a[axis] - ha, b[axis] - hb), hi = std::min(a[axis] + ha, b[axis] + hb);
    inter *= std::max(0.0, hi - lo);
  }
  const double uni = (double)a[2] * a[3] + (double)b[2] * b[3] - inter;
  return uni > 0 ? inter / uni : 0.0;
}

std::vector<float> upright_reference(std::vector<RRow> rows, int pre, int mode, float thresh) {
  const int m = std::min(pre, (int)rows.size());
  for (int i = 0; i < m; ++i) {
    int best = i;
    for (int j = i + 1; j < (int)rows.size(); ++j)
      if (rows[j][5] > rows[best][5]) best = j;
    std::swap(rows[i], rows[best]);
  }
  rows.resize((size_t)m);
  return grouped_nms(rows, mode,
                     [thresh](const RRow& k, const RRow& r) { return upright_iou(k, r) > thresh; });
}

TEST(RboxNmsNet, UprightEdgeCasesMatchAnExactReference) {
  const RRow a{50, 50, 20, 10, 90, 0.9f, 0, 0};
  struct Case {
    const char* name;
    std::vector<RRow> rows;
    int pre, mode;
    float thresh;
  } cases[] = {
      {"apart: both stay", {a, {80, 50, 20, 10, 90, 0.8f, 0, 0}}, 10, 0, 0.3f},
      {"sharing top and bottom, overlap 1/3 above 0.3",
       {a, {60, 50, 20, 10, 90, 0.8f, 0, 0}}, 10, 0, 0.3f},
      {"the same pair turned a quarter", {{50, 50, 20, 10, 0, 0.9f, 0, 0},
                                          {50, 60, 20, 10, 0, 0.8f, 0, 0}}, 10, 0, 0.3f},
      {"sharing a corner region, overlap 1/7 below 0.3",
       {a, {60, 55, 20, 10, 90, 0.8f, 0, 0}}, 10, 0, 0.3f},
      {"touching along an edge only", {a, {70, 50, 20, 10, 90, 0.8f, 0, 0}}, 10, 0, 0.0f},
      {"nested: overlap is the inner area over the outer",
       {a, {50, 50, 10, 6, 90, 0.8f, 0, 0}}, 10, 0, 0.25f},
      {"nested below the threshold", {a, {50, 50, 10, 6, 90, 0.8f, 0, 0}}, 10, 0, 0.35f},
      {"tied identical boxes of two classes: one stays across classes",
       {{50, 50, 20, 10, 90, 0.5f, 1, 0}, {50, 50, 20, 10, 90, 0.5f, 2, 0},
        {10, 10, 4, 4, 90, 0.9f, 0, 0}}, 10, 1, 0.5f},
      {"tied boxes per class all stay",
       {{50, 50, 20, 10, 90, 0.5f, 1, 0}, {50, 50, 20, 10, 90, 0.5f, 2, 0}}, 10, 0, 0.5f},
      {"zero-area boxes stay apart", {{30, 30, 0, 10, 90, 0.8f, 0, 0},
                                      {30, 31, 0, 10, 90, 0.7f, 0, 0}, a}, 10, 0, 0.3f},
      {"more rows than pre_nms_top_n: ties at the cut",
       {{10, 10, 4, 4, 90, 0.5f, 0, 0}, {20, 10, 4, 4, 90, 0.5f, 0, 0},
        {30, 10, 4, 4, 90, 0.9f, 0, 1}, {40, 10, 4, 4, 90, 0.5f, 1, 0},
        {50, 10, 4, 4, 90, 0.7f, 0, 0}}, 3, 0, 0.5f},
      {"boxes at negative coordinates", {{-30, -20, 20, 10, 90, 0.9f, 0, 0},
                                          {-25, -20, 20, 10, 90, 0.8f, 0, 0}}, 10, 0, 0.5f},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const int n = (int)k.rows.size();
    std::vector<float> in;
    for (const RRow& r : k.rows) in.insert(in.end(), r.begin(), r.end());
    const auto m = det_ref::one_layer(
        {"rows"}, {{n, 8, 1, 1}}, "RboxNms",
        "nms_thresh:" + std::to_string(k.thresh) + ",nms_mod:" + std::to_string(k.mode) +
            ",pre_nms_top_n:" + std::to_string(k.pre));
    layer_rig::NetRun net;
    ASSERT_EQ(net.build(m, m.input_shapes), 1);
    ASSERT_EQ(net.run({in}), 1);
    EXPECT_EQ(net.outputs[0].values, upright_reference(k.rows, k.pre, k.mode, k.thresh));
  }
}

}  // namespace
