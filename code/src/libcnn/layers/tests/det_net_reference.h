// References of the detection tests that run layers inside a net: detection
// rows [class, score, x1, y1, x2, y2, image], greedy suppression over them
// written from the rule (best score first, continuous areas), and a model of
// one layer behind the input layer.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "testkit/cnn_model_writer.h"

namespace det_ref {

using Row = std::array<float, 7>;

// extra 1: inclusive pixel corners (a box is x2 - x1 + 1 wide).
inline float iou(const Row& a, const Row& b, float extra = 0.0f) {
  const float w = std::min(a[4], b[4]) - std::max(a[2], b[2]) + extra;
  const float h = std::min(a[5], b[5]) - std::max(a[3], b[3]) + extra;
  const float inter = (w < 0 || h < 0) ? 0.0f : w * h;
  const float ua = (a[4] - a[2] + extra) * (a[5] - a[3] + extra) +
                   (b[4] - b[2] + extra) * (b[5] - b[3] + extra) - inter;
  return inter / ua;
}

// Survivors of one image's rows, best first; per_class: only rows of one
// class suppress each other. Rows with a non-finite score or corner take no
// part.
inline std::vector<Row> greedy(std::vector<Row> rows, float thresh, bool per_class,
                               float extra = 0.0f) {
  rows.erase(std::remove_if(rows.begin(), rows.end(),
                            [](const Row& r) {
                              for (int k = 1; k < 6; ++k)
                                if (!std::isfinite(r[k])) return true;
                              return false;
                            }),
             rows.end());
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a[1] > b[1]; });
  std::vector<Row> kept;
  std::vector<bool> gone(rows.size(), false);
  for (size_t i = 0; i < rows.size(); ++i) {
    if (gone[i]) continue;
    kept.push_back(rows[i]);
    for (size_t j = i + 1; j < rows.size(); ++j)
      if ((!per_class || (int)rows[i][0] == (int)rows[j][0]) && iou(rows[i], rows[j], extra) > thresh)
        gone[j] = true;
  }
  return kept;
}

inline std::vector<Row> rows_of(const std::vector<float>& v, size_t width = 7) {
  std::vector<Row> r;
  for (size_t i = 0; i + width <= v.size(); i += width) {
    Row x{};
    std::copy(v.begin() + (long)i, v.begin() + (long)i + 7, x.begin());
    r.push_back(x);
  }
  return r;
}

// Rows of any width, as the layers' own tests compare them.
inline std::vector<std::vector<float>> split_rows(const std::vector<float>& v, size_t width) {
  std::vector<std::vector<float>> r;
  for (size_t i = 0; i + width <= v.size(); i += width)
    r.emplace_back(v.begin() + (long)i, v.begin() + (long)(i + width));
  return r;
}

inline std::vector<float> flat(const std::vector<Row>& rows) {
  std::vector<float> v;
  for (const Row& r : rows) v.insert(v.end(), r.begin(), r.end());
  return v;
}

inline void expect_rows(const std::vector<Row>& got, const std::vector<Row>& want, float tol) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i)
    for (int k = 0; k < 7; ++k) EXPECT_NEAR(got[i][k], want[i][k], tol) << "row " << i << " col " << k;
}

// Random rows over `images` images of a size x size picture: whole-pixel
// corners, distinct scores, classes 0 .. classes - 1.
inline std::vector<Row> random_rows(std::mt19937& g, int count, int images, int classes,
                                    int size) {
  std::uniform_int_distribution<int> pos(0, size - 30), len(4, 60), img(0, images - 1),
      cls(0, classes - 1);
  std::vector<int> order((size_t)count);
  std::iota(order.begin(), order.end(), 0);
  std::shuffle(order.begin(), order.end(), g);
  std::vector<Row> rows;
  for (int i = 0; i < count; ++i) {
    const float x1 = (float)pos(g), y1 = (float)pos(g);
    const float score = 0.05f + 0.9f * (float)order[(size_t)i] / (float)count;
    rows.push_back({(float)cls(g), score, x1, y1, std::min((float)size, x1 + (float)len(g)),
                    std::min((float)size, y1 + (float)len(g)), (float)img(g)});
  }
  return rows;
}

// Input layer with the given tops, then one layer on them.
inline zrk_test::CnnModel one_layer(const std::vector<std::string>& inputs,
                                    const std::vector<std::vector<int32_t>>& shapes,
                                    const std::string& type, const std::string& hyper,
                                    const std::vector<std::string>& tops = {"out"}) {
  zrk_test::CnnModel m;
  m.input_num = (int32_t)inputs.size();
  m.input_shapes = shapes;
  m.layers.push_back(zrk_test::cnn_input_layer(inputs));
  zrk_test::CnnLayer l;
  l.name = "layer";
  l.type = type;
  l.hyper = hyper;
  l.bottoms = inputs;
  l.tops = tops;
  m.layers.push_back(l);
  return m;
}

}  // namespace det_ref
