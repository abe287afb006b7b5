// Slice: parts at given points or equal parts along an axis, against
// cv::dnn, the refusals, and packed int8 input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testkit/cnn_layer_cvdnn_ref.h"
#include "testkit/cnn_layer_direct_rig.h"
#include "libcnn/layers/tests/layer_net_rig.h"

namespace {

using cvdnn_ref::count_of;

zrk_test::CnnModel slice_model(const std::vector<int32_t>& shape, const std::string& hyper,
                               int outputs) {
  zrk_test::CnnModel m;
  m.input_num = 1;
  m.input_shapes = {shape};
  m.layers.push_back(zrk_test::cnn_input_layer({"data"}));
  zrk_test::CnnLayer s;
  s.name = "slice";
  s.type = "Slice";
  s.hyper = hyper;
  s.bottoms = {"data"};
  for (int j = 0; j < outputs; ++j) s.tops.push_back("part" + std::to_string(j));
  m.layers.push_back(s);
  return m;
}

struct SliceCase {
  std::vector<int32_t> shape;
  std::string hyper;
  int outputs;
  int cv_axis;
  std::vector<int> cv_points;  // cv::dnn's points, also for equal parts
  std::vector<int32_t> sizes;  // part sizes on the axis
};

TEST(SliceLayer, MatchesCvDnn) {
  const std::vector<SliceCase> cases = {
      {{1, 10, 4, 4}, "axis:1,slice_point:2 7", 3, 1, {2, 7}, {2, 5, 3}},
      {{2, 10, 3, 5}, "slice_point:2 7", 3, 1, {2, 7}, {2, 5, 3}},
      {{1, 10, 4, 4}, "axis:1", 2, 1, {5}, {5, 5}},
      {{2, 7, 3, 6}, "axis:-1", 3, 3, {2, 4}, {2, 2, 2}},
      {{2, 7, 3, 6}, "axis:1,slice_dim:2,slice_point:1", 2, 2, {1}, {1, 2}},
      {{2, 3, 5, 2}, "axis:2,slice_point:1 3 4", 4, 2, {1, 3, 4}, {1, 2, 1, 1}},
  };
  for (const SliceCase& c : cases) {
    SCOPED_TRACE(c.hyper);
    layer_rig::NetRun run;
    std::vector<std::array<int32_t, 2>> sel;
    for (int j = 0; j < c.outputs; ++j) sel.push_back({1, j});
    ASSERT_EQ(run.build(slice_model(c.shape, c.hyper, c.outputs), {c.shape}, sel), 1);
    const std::vector<float> x = cvdnn_ref::random_values(count_of(c.shape), 7);
    ASSERT_EQ(run.run({x}), 1);
    cv::dnn::LayerParams lp;
    lp.set("axis", c.cv_axis);
    lp.set("slice_point",
           cv::dnn::DictValue::arrayInt(c.cv_points.data(), (int)c.cv_points.size()));
    const auto ref = cvdnn_ref::forward("Slice", lp, {{c.shape, x}});
    ASSERT_EQ(run.outputs.size(), (size_t)c.outputs);
    ASSERT_EQ(ref.size(), (size_t)c.outputs);
    const int axis = c.cv_axis;
    for (int j = 0; j < c.outputs; ++j) {
      std::vector<int32_t> want = c.shape;
      want[axis] = c.sizes[j];
      EXPECT_EQ(run.outputs[j].shape, want) << "part " << j;
      EXPECT_EQ(run.outputs[j].values, ref[j].values) << "part " << j;
    }
  }
}

TEST(SliceLayer, RefusesBadPartitions) {
  const struct {
    std::string hyper;
    int outputs;
  } cases[] = {
      {"axis:1", 3},                           // 10 is not a multiple of 3
      {"slice_point:0 5", 3},                  // first point must be above 0
      {"slice_point:5 5", 3},                  // points must increase
      {"slice_point:2 12", 3},                 // a last point past the end leaves no part
      {"slice_point:2 7", 2},                  // outputs must be points + 1
      {"axis:4", 2},                           // axis beyond the input
      {"axis:-5", 2},          {"axis:x", 2},  // unreadable
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hyper);
    layer_rig::NetRun run;
    EXPECT_EQ(run.build(slice_model({1, 10, 4, 4}, c.hyper, c.outputs), {{1, 10, 4, 4}}),
              (int32_t)0x80000031);
  }
}

TEST(SliceLayer, SingleOutputIsACopy) {
  const std::vector<int32_t> shape = {2, 3, 2, 5};
  layer_rig::NetRun run;
  ASSERT_EQ(run.build(slice_model(shape, "axis:1", 1), {shape}), 1);
  const std::vector<float> x = cvdnn_ref::random_values(count_of(shape), 3);
  ASSERT_EQ(run.run({x}), 1);
  ASSERT_EQ(run.outputs.size(), 1u);
  EXPECT_EQ(run.outputs[0].values, x);
  cnn_layer* l = run.layer(1);
  ASSERT_NE(l, nullptr);
  EXPECT_NE(l->output_blobs[0].gpu_data, l->input_blobs[0]->gpu_data);
}

TEST(SliceLayer, PackedInt8GivesFloats) {
  for (int32_t vec : {CNN_VEC_ALIGN_4, CNN_VEC_ALIGN_32}) {
    SCOPED_TRACE(vec);
    std::vector<int32_t> codes;
    for (int i = 0; i < 2 * 5 * 6; ++i) codes.push_back(i % 251 - 125);
    direct_rig::Blob in = direct_rig::Blob::int8({2, 5, 2, 3}, codes, 2, vec);
    direct_rig::Layer l;
    ASSERT_EQ(l.model("Slice", "slice_point:3", 1, 2), 1);
    ASSERT_EQ(l.create({&in.b}, 2), 1);
    ASSERT_EQ(l.forward(), 1);
    for (int j = 0; j < 2; ++j) {
      EXPECT_EQ(l.out(j).type, CNN_DT_FLT32);
      EXPECT_EQ(l.out(j).format, CNN_FORMAT_NCHW);
    }
    const std::vector<float> a = direct_rig::floats_of(l.out(0)),
                             b = direct_rig::floats_of(l.out(1));
    for (int n = 0; n < 2; ++n)
      for (int c = 0; c < 5; ++c)
        for (int p = 0; p < 6; ++p) {
          const float want = (float)codes[(n * 5 + c) * 6 + p] / 4.0f;
          const float got = c < 3 ? a[(n * 3 + c) * 6 + p] : b[(n * 2 + c - 3) * 6 + p];
          ASSERT_EQ(got, want) << n << " " << c << " " << p;
        }
  }
}

TEST(SliceLayer, RefusesAtCreation) {
  direct_rig::Layer two_in;
  EXPECT_EQ(two_in.model("Slice", "axis:1", 2, 2), (int32_t)0x80000031);
  // Half-precision data has no source here.
  direct_rig::Blob half = direct_rig::Blob::floats({1, 4, 1, 1}, {1, 2, 3, 4}, CNN_DT_FLT16);
  direct_rig::Layer l;
  ASSERT_EQ(l.model("Slice", "axis:1", 1, 2), 1);
  EXPECT_EQ(l.create({&half.b}, 2), (int32_t)0x86004E21);
}

}  // namespace
