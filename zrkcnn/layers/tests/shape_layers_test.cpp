// Reshape, Flatten and Permute driven through their slots (CPU build), each
// matched against the cv::dnn layer on the same data.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "zrkcnn/layers/tests/eltnorm_test_util.h"

namespace {

using namespace eltnorm_test;

std::vector<int> shape_of(const ZRKCNN_BLOB& b) { return {b.n, b.c, b.h, b.w}; }

cv::dnn::DictValue ints(const std::vector<int>& v) {
  return cv::dnn::DictValue::arrayInt(v.data(), (int)v.size());
}

// ---- Reshape ------------------------------------------------------------------

TEST(Reshape, MatchesDnn) {
  const Shape s{2, 3, 4, 5};
  const std::vector<float> x = random_values(s.count(), 3);
  const std::vector<std::vector<int>> dims = {
      {0, -1, 1, 1}, {0, 0, -1, 5}, {2, 60, 1, 1}, {-1, 3, 2, 10}, {0, 12, -1, 1}, {1, 1, 1, -1}};
  for (const auto& d : dims) {
    DnnLayer l{"Reshape", {}};
    l.params.set("dim", ints(d));
    std::vector<int> want_shape;
    const std::vector<float> want = run_dnn({l}, {mat4(s, x)}, &want_shape);
    Rig r(ELTNORM_SLOTS(reshape));
    r.set_bottom(0, s, x);
    const std::string text = "dim: " + std::to_string(d[0]) + " " + std::to_string(d[1]) + " " +
                             std::to_string(d[2]) + " " + std::to_string(d[3]);
    ASSERT_EQ(r.build(text.c_str()), 0) << text;
    ASSERT_EQ(r.run(), 0);
    EXPECT_EQ(shape_of(r.layer.tops[0]), want_shape) << text;
    EXPECT_EQ(r.layer.tops[0].ndim, 4);
    EXPECT_EQ(r.layer.tops[0].host, r.bottoms[0].host);  // the data stays where it is
    EXPECT_EQ(r.top(), want);
  }
}

TEST(Reshape, FollowsTheBottomsStorage) {
  Rig r(ELTNORM_SLOTS(reshape));
  r.set_bottom(0, Shape{1, 2, 2, 2}, random_values(8, 1));
  ASSERT_EQ(r.build("dim:0,-1,1,1"), 0);
  EXPECT_EQ(r.layer_needs[1].size, 0u);
  // The net's input points at new data at each process.
  r.set_bottom(0, Shape{1, 2, 2, 2}, random_values(8, 2));
  ASSERT_EQ(r.slots.forward(r.layer.instance_data, &r.layer), 0);
  EXPECT_EQ(r.layer.tops[0].host, r.bottoms[0].host);
  EXPECT_EQ(shape_of(r.layer.tops[0]), (std::vector<int>{1, 8, 1, 1}));
}

TEST(Reshape, RefusedSettings) {
  struct Case {
    const char* what;
    const char* text;
    int32_t bottoms;
    int32_t status;
  };
  const Case cases[] = {
      {"no text", nullptr, 1, ZRKCNN_ERR_NULL},
      {"no dim", "shape: 1 2 3 4", 1, ZRKCNN_ERR_NULL},
      {"two derived", "dim: -1 -1 1 1", 1, ZRKCNN_ERR_GRAPH},
      {"not a number", "dim: 1 x 1 1", 1, ZRKCNN_ERR_GRAPH},
      {"three values", "dim: 1 2 3", 1, ZRKCNN_ERR_GRAPH},
      {"below -1", "dim: -2 -60 1 1", 1, ZRKCNN_ERR_GRAPH},
      {"two bottoms", "dim: 0 -1 1 1", 2, ZRKCNN_ERR_GRAPH},
  };
  for (const Case& c : cases) {
    Rig r(ELTNORM_SLOTS(reshape), c.bottoms);
    EXPECT_EQ(r.build_model(c.text), c.status) << c.what;
  }
  // 120 / 7 = 17 derived: 119 elements do not cover 120.
  for (const char* text : {"dim: 7 -1 1 1", "dim: 0 0 0 6", "dim: 0 0 -1 7"}) {
    Rig r(ELTNORM_SLOTS(reshape));
    r.set_bottom(0, Shape{2, 3, 4, 5}, std::vector<float>(120));
    ASSERT_EQ(r.build_model(text), 0) << text;
    EXPECT_EQ(r.build_layer(), ZRKCNN_ERR_GRAPH) << text;
  }
  {
    Rig r(ELTNORM_SLOTS(reshape));
    r.set_bottom(0, Shape{2, 3, 4, 5}, std::vector<float>(120));
    ASSERT_EQ(r.build_model("dim: 7 -1 1 1"), 0);
    std::vector<int32_t> kept(5);
    std::memcpy(kept.data(), r.desc.model_data, 20);
    EXPECT_EQ(kept, (std::vector<int32_t>{7, -1, 1, 1, 4}));
  }
}

// ---- Flatten ------------------------------------------------------------------

// cv::dnn drops the merged dimensions; the engine keeps four and pads with
// trailing 1s. The data is the same memory either way.
TEST(Flatten, MatchesDnnWithPaddedShape) {
  const Shape s{2, 3, 4, 5};
  const std::vector<float> x = random_values(s.count(), 4);
  struct Case {
    int32_t axis, end;
    std::vector<int> want;
  };
  const Case cases[] = {
      {1, -1, {2, 60, 1, 1}}, {1, 2, {2, 12, 5, 1}}, {0, 3, {120, 1, 1, 1}},
      {2, 3, {2, 3, 20, 1}},  {0, 1, {6, 4, 5, 1}},  {-2, -1, {2, 3, 20, 1}},
  };
  for (const Case& c : cases) {
    DnnLayer l{"Flatten", {}};
    l.params.set("axis", c.axis);
    l.params.set("end_axis", c.end);
    std::vector<int> dnn_shape;
    const std::vector<float> want = run_dnn({l}, {mat4(s, x)}, &dnn_shape);
    dnn_shape.resize(4, 1);
    Rig r(ELTNORM_SLOTS(flatten));
    r.set_bottom(0, s, x);
    const std::string text =
        "axis: " + std::to_string(c.axis) + " end_axis: " + std::to_string(c.end);
    ASSERT_EQ(r.build(text.c_str()), 0) << text;
    ASSERT_EQ(r.run(), 0);
    EXPECT_EQ(shape_of(r.layer.tops[0]), c.want) << text;
    EXPECT_EQ(shape_of(r.layer.tops[0]), dnn_shape) << text;
    EXPECT_EQ(r.layer.tops[0].host, r.bottoms[0].host);
    EXPECT_EQ(r.top(), want);
  }
}

TEST(Flatten, KeyReadingAndDefaults) {
  struct Case {
    const char* text;
    int32_t axis, end;  // as kept in the model record
    std::vector<int> shape;
  };
  const Case cases[] = {
      {nullptr, 0, 0, {2, 3, 4, 5}},  // 0 to 0: unchanged
      // "axis" is not found inside "end_axis": 0 to 3, all in one dimension.
      {"end_axis: -1", 0, -1, {120, 1, 1, 1}},
  };
  for (const Case& c : cases) {
    Rig r(ELTNORM_SLOTS(flatten));
    r.set_bottom(0, Shape{2, 3, 4, 5}, std::vector<float>(120));
    ASSERT_EQ(r.build(c.text), 0);
    EXPECT_EQ(shape_of(r.layer.tops[0]), c.shape);
    const auto* m = static_cast<const int32_t*>(r.desc.model_data);
    EXPECT_EQ(m[0], c.axis);
    EXPECT_EQ(m[1], c.end);
  }
  // An end before the axis (end_axis 0 by default) would place dimensions
  // past the fourth.
  Rig r(ELTNORM_SLOTS(flatten));
  r.set_bottom(0, Shape{2, 3, 4, 5}, std::vector<float>(120));
  ASSERT_EQ(r.build_model("axis: 1"), 0);
  EXPECT_EQ(r.build_layer(), ZRKCNN_ERR_VALUE);
}

TEST(Flatten, RefusedSettings) {
  struct Case {
    const char* text;
    int32_t bottoms, tops;
    int32_t status;
  };
  const Case cases[] = {
      {"axis: 4", 1, 1, ZRKCNN_ERR_VALUE},       {"axis: -5", 1, 1, ZRKCNN_ERR_VALUE},
      {"axis: 1 end_axis: 9", 1, 1, ZRKCNN_ERR_VALUE},
      {"axis: z", 1, 1, ZRKCNN_ERR_GRAPH},      {"axis: 1 end_axis: q", 1, 1, ZRKCNN_ERR_GRAPH},
      {"axis: 1", 0, 1, ZRKCNN_ERR_GRAPH},      {"axis: 1", 1, 2, ZRKCNN_ERR_GRAPH},
  };
  for (const Case& c : cases) {
    Rig r(ELTNORM_SLOTS(flatten), c.bottoms, c.tops);
    EXPECT_EQ(r.build_model(c.text), c.status) << c.text;
  }
  Rig r(ELTNORM_SLOTS(flatten), 2, 1);
  r.set_bottom(0, Shape{1, 1, 1, 1}, {1});
  r.set_bottom(1, Shape{1, 1, 1, 1}, {1});
  ASSERT_EQ(r.build_model("axis: 1"), 0);
  EXPECT_EQ(r.build_layer(), ZRKCNN_ERR_VALUE);
}

// ---- Permute ------------------------------------------------------------------

TEST(Permute, MatchesDnnForEveryOrder) {
  const Shape s{2, 3, 4, 5};
  const std::vector<float> x = random_values(s.count(), 5);
  std::vector<int> order = {0, 1, 2, 3};
  do {
    DnnLayer l{"Permute", {}};
    l.params.set("order", ints(order));
    std::vector<int> want_shape;
    const std::vector<float> want = run_dnn({l}, {mat4(s, x)}, &want_shape);
    Rig r(ELTNORM_SLOTS(permute));
    r.set_bottom(0, s, x);
    const std::string text = "order:" + std::to_string(order[0]) + "," + std::to_string(order[1]) +
                             "," + std::to_string(order[2]) + "," + std::to_string(order[3]);
    ASSERT_EQ(r.build(text.c_str()), 0) << text;
    ASSERT_EQ(r.run(), 0);
    EXPECT_EQ(shape_of(r.layer.tops[0]), want_shape) << text;
    EXPECT_EQ(r.top(), want) << text;
  } while (std::next_permutation(order.begin(), order.end()));
}

TEST(Permute, ChannelsLastAndShapeChange) {
  Rig r(ELTNORM_SLOTS(permute));
  r.set_bottom(0, Shape{1, 2, 2, 3}, {0, 1, 2, 3, 4, 5, 10, 11, 12, 13, 14, 15});
  ASSERT_EQ(r.build("order:0,2,3,1"), 0);
  // The index table sits in net pool 0 after the instance record.
  EXPECT_EQ(r.layer_needs[0].size, 128u + 128u);
  ASSERT_EQ(r.run(), 0);
  EXPECT_EQ(shape_of(r.layer.tops[0]), (std::vector<int>{1, 2, 3, 2}));
  EXPECT_EQ(r.top(), (std::vector<float>{0, 10, 1, 11, 2, 12, 3, 13, 4, 14, 5, 15}));
  // A smaller shape than at creation bypasses the table.
  const Shape small{1, 3, 1, 2};
  const std::vector<float> x = {1, 2, 3, 4, 5, 6};
  r.set_bottom(0, small, x);
  ASSERT_EQ(r.run(), 0);
  DnnLayer l{"Permute", {}};
  l.params.set("order", ints({0, 2, 3, 1}));
  EXPECT_EQ(r.top(), run_dnn({l}, {mat4(small, x)}));
  // A larger one does not fit the top's storage.
  r.set_bottom(0, Shape{1, 2, 3, 3}, std::vector<float>(18));
  EXPECT_EQ(r.run(), ZRKCNN_ERR_VALUE);
}

TEST(Permute, RefusedSettings) {
  struct Case {
    const char* what;
    const char* text;
    int32_t status;
  };
  const Case cases[] = {
      {"no text", nullptr, ZRKCNN_ERR_NULL},
      {"no order", "axes:0,1,2,3", ZRKCNN_ERR_NULL},
      {"space after each comma", "order:0, 2, 3, 1", ZRKCNN_ERR_GRAPH},
      {"value out of range", "order:0,4,2,3", ZRKCNN_ERR_VALUE},
      {"negative value", "order:0,1,2,-3", ZRKCNN_ERR_VALUE},
      {"not a number", "order:0,a,2,3", ZRKCNN_ERR_GRAPH},
      // The text ends before the last value: the reader stops at its end.
      {"three values", "order:0,2,3", ZRKCNN_ERR_GRAPH},
      {"ends after the key", "order", ZRKCNN_ERR_GRAPH},
      {"ends after the separator", "order:", ZRKCNN_ERR_GRAPH},
  };
  for (const Case& c : cases) {
    Rig r(ELTNORM_SLOTS(permute));
    EXPECT_EQ(r.build_model(c.text), c.status) << c.what;
  }
  {
    Rig r(ELTNORM_SLOTS(permute), 0);
    EXPECT_EQ(r.build_model("order:0,1,2,3"), ZRKCNN_ERR_GRAPH);
  }
  {
    Rig r(ELTNORM_SLOTS(permute));
    r.set_bottom(0, Shape{1, 2, 2, 2}, std::vector<float>(8));
    ASSERT_EQ(r.build_model("order:0,0,2,3"), 0);
    EXPECT_EQ(r.build_layer(), ZRKCNN_ERR_VALUE);
    const uint64_t roomy[3] = {4096, 4096, 4096};
    Pools p(roomy);
    EXPECT_EQ(zrkcnn_permute_layer_create(&r.layer, p.p, &r.layer.instance_data),
              ZRKCNN_ERR_VALUE);
  }
  struct Shapes {
    const char* what;
    int32_t bottoms, tops, ndim;
  };
  for (const Shapes c : {Shapes{"two bottoms", 2, 1, 4}, Shapes{"two tops", 1, 2, 4},
                         Shapes{"three dimensions", 1, 1, 3}}) {
    Rig r(ELTNORM_SLOTS(permute), c.bottoms, c.tops);
    for (int32_t k = 0; k < c.bottoms; ++k) {
      r.set_bottom(k, Shape{1, 2, 2, 2}, std::vector<float>(8));
    }
    r.bottoms[0].ndim = c.ndim;
    ASSERT_EQ(r.build_model("order:0,2,3,1"), 0);
    EXPECT_EQ(r.build_layer(), ZRKCNN_ERR_VALUE) << c.what;
  }
}

}  // namespace
