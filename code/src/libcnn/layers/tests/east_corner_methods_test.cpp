// EastOutput's and EastSplitout's corner-voting methods (1: rotated geometry, two passes and
// squaring; 3: quadrilateral geometry, one pass) inside a net, on upright
// rectangles whose overlaps are exact: identical boxes next to each other
// or apart in scan order, tied scores, nested boxes, boxes of no area and
// boxes past the image, against the merge and suppression written here.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "libcnn/layers/tests/layer_net_rig.h"
#include "testkit/cnn_model_writer.h"

namespace {

constexpr int H = 6, W = 8, kStride = 4;
using Rows = std::vector<std::vector<float>>;

struct Rect {
  float x0, y0, x1, y1;
};
struct Cell {
  int x, y;
  Rect r;
  float score;
};
struct Want {
  Rect r;
  float score;
};

// One score plane; geometry of every cell's rectangle, as edge distances at
// angle 0 (method 1) or as corner offsets TL, TR, BR, BL (method 3).
// EastSplitout reads plane 0 as background: its cells go in plane 1 and
// come back as class 0.
Rows run(const std::vector<Cell>& cells, int method, const char* thre, bool split) {
  const bool quad = method == 3;
  const int S = split ? 2 : 1, width = split ? 10 : 9;
  const int C = quad ? 8 : 5;
  std::vector<float> geo((size_t)C * H * W, 0.0f), score((size_t)S * H * W, 0.0f);
  for (const Cell& c : cells) {
    const size_t at = (size_t)c.y * W + c.x;
    const float px = (float)(c.x * kStride), py = (float)(c.y * kStride);
    score[(size_t)(S - 1) * H * W + at] = c.score;
    if (quad) {
      const float xy[8] = {c.r.x0, c.r.y0, c.r.x1, c.r.y0, c.r.x1, c.r.y1, c.r.x0, c.r.y1};
      for (int k = 0; k < 8; ++k) geo[k * H * W + at] = xy[k] - (k % 2 == 0 ? px : py);
    } else {
      geo[0 * H * W + at] = py - c.r.y0;
      geo[1 * H * W + at] = c.r.x1 - px;
      geo[2 * H * W + at] = c.r.y1 - py;
      geo[3 * H * W + at] = px - c.r.x0;
    }
  }
  zrk_test::CnnModel model;
  model.input_num = 2;
  model.input_shapes = {{1, C, H, W}, {1, S, H, W}};
  model.layers.push_back(zrk_test::cnn_input_layer({"geo", "score"}));
  zrk_test::CnnLayer l;
  l.name = "east";
  l.type = split ? "EastSplitout" : "EastOutput";
  l.hyper = std::string("nms_thre:") + thre + ",score_thre:0.5,stride:4,nms_method:" +
            std::to_string(method);
  l.bottoms = {"geo", "score"};
  l.tops = {"boxes"};
  model.layers.push_back(l);
  layer_rig::NetRun net;
  EXPECT_EQ(net.build(model, model.input_shapes), 1);
  if (net.run({geo, score}) != 1) {
    ADD_FAILURE() << "process failed";
    return {};
  }
  const auto& o = net.outputs[0];
  EXPECT_EQ(o.shape[1], width);
  Rows rows;
  for (int i = 0; i < o.shape[0]; ++i)
    rows.emplace_back(o.values.begin() + i * width, o.values.begin() + (i + 1) * width);
  std::sort(rows.begin(), rows.end());
  return rows;
}

Rows rows_of(const std::vector<Want>& w, bool split) {
  Rows rows;
  for (const Want& b : w) {
    rows.push_back({b.r.x0, b.r.y0, b.r.x1, b.r.y0, b.r.x1, b.r.y1, b.r.x0, b.r.y1, b.score});
    if (split) rows.back().push_back(0.0f);
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

TEST(EastCornerMethods, UprightBoxesAgainstTheMergeWrittenHere) {
  const Rect a{4, 2, 20, 10}, b{40, 12, 60, 20}, far{-12, -6, 100, 40};
  const Rect inner{8, 4, 14, 8};  // inside a: overlap 36/128, contained wholly
  const Rect line{30, 10, 30, 18}, point{30, 10, 30, 10};
  struct Case {
    const char* name;
    std::vector<Cell> cells;
    const char* thre;
    std::vector<Want> m1, m3;  // method 1, method 3
  } cases[] = {
      {"identical boxes next in scan order merge, scores summed",
       {{1, 1, a, 0.9f}, {2, 1, a, 0.6f}}, "0.3", {{a, 1.5f}}, {{a, 1.5f}}},
      {"identical boxes apart in scan order: the weaker is suppressed into the stronger",
       {{1, 1, a, 0.6f}, {3, 1, b, 0.7f}, {1, 3, a, 0.9f}}, "0.3",
       {{a, 1.5f}, {b, 0.7f}}, {{a, 1.5f}, {b, 0.7f}}},
      {"tied scores of disjoint boxes both stay",
       {{1, 1, a, 0.8f}, {5, 4, b, 0.8f}}, "0.3", {{a, 0.8f}, {b, 0.8f}}, {{a, 0.8f}, {b, 0.8f}}},
      {"a box inside another: only method 1's containment pass joins them",
       {{1, 1, a, 0.9f}, {5, 4, b, 0.7f}, {2, 5, inner, 0.6f}}, "0.3",
       {{a, 1.5f}, {b, 0.7f}}, {{a, 0.9f}, {b, 0.7f}, {inner, 0.6f}}},
      {"boxes past the image keep their coordinates",
       {{0, 0, far, 0.9f}, {7, 5, {90, 36, 110, 50}, 0.8f}}, "0.9",
       {{far, 0.9f}, {{90, 36, 110, 50}, 0.8f}}, {{far, 0.9f}, {{90, 36, 110, 50}, 0.8f}}},
      {"boxes of no area overlap nothing",
       {{1, 1, line, 0.9f}, {2, 1, line, 0.8f}, {4, 4, point, 0.7f}, {5, 4, point, 0.6f}}, "0.3",
       {{line, 0.9f}, {line, 0.8f}, {point, 0.7f}, {point, 0.6f}},
       {{line, 0.9f}, {line, 0.8f}, {point, 0.7f}, {point, 0.6f}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool split : {false, true})
      for (int method : {1, 3}) {
        SCOPED_TRACE(testing::Message() << (split ? "EastSplitout " : "EastOutput ") << method);
        const Rows got = run(c.cells, method, c.thre, split);
        const Rows want = rows_of(method == 1 ? c.m1 : c.m3, split);
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size(); ++i)
          for (size_t k = 0; k < want[i].size(); ++k)
            EXPECT_NEAR(got[i][k], want[i][k], 1e-3f) << i << " " << k;
      }
  }
}

}  // namespace
