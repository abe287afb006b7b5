// LRN: float nets against cv::dnn across channels (odd channel counts, two
// images, window sizes 1 to 7), the parameter refusals at model creation and
// the forward's refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "testkit/cnn_layer_cvdnn_ref.h"
#include "testkit/cnn_layer_direct_rig.h"
#include "libcnn/layers/tests/layer_net_rig.h"
#include "libcuda/qdev_host.h"
#include "testkit/cnn_model_writer.h"

namespace {

using cvdnn_ref::count_of;

// Values are checked through a complete net, while refusals go through direct_rig::Layer, whose
// model, create, run and forward steps return their own status. That pins down the step at which a
// bad setting is turned away. Unusable parameters, input counts and dimension counts give
// kModelErr, and data types or layouts the layer cannot process give kNotSupport.
constexpr int32_t kModelErr = (int32_t)0x80000031;
constexpr int32_t kNotSupport = (int32_t)0x86004E21;

zrk_test::CnnModel lrn_model(const std::vector<int32_t>& shape, const std::string& hyper) {
  zrk_test::CnnModel m;
  m.input_num = 1;
  m.input_shapes = {shape};
  m.layers.push_back(zrk_test::cnn_input_layer({"data"}));
  zrk_test::CnnLayer l;
  l.name = "lrn";
  l.type = "LRN";
  // Leaving hyper unset for an empty text makes the layer use its defaults, which the first case
  // compares with size 5, alpha 1 and beta 0.75.
  if (!hyper.empty()) l.hyper = hyper;
  l.bottoms = {"data"};
  l.tops = {"out"};
  m.layers.push_back(l);
  return m;
}

TEST(LrnNet, MatchesCvDnn) {
  // The settings appear twice: hyper goes to the layer, while size, alpha and beta go to the
  // reference. Change them together, or the two sides compute different things.
  const struct {
    std::vector<int32_t> shape;
    std::string hyper;
    int size;
    float alpha, beta;
  } cases[] = {
      {{2, 3, 5, 7}, "", 5, 1.0f, 0.75f},  // defaults; channel 0 sees channels 0..2
      {{2, 7, 4, 3}, "local_size:3,alpha:0.0001,beta:0.75,norm_region:ACROSS_CHANNELS", 3,
       1e-4f, 0.75f},
      {{2, 5, 3, 3}, "local_size:1,alpha:2,beta:0.5", 1, 2.0f, 0.5f},
      {{1, 33, 2, 2}, "local_size:7,alpha:0.5,beta:1.25,norm_region:across_channels", 7, 0.5f,
       1.25f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hyper);
    layer_rig::NetRun run;
    ASSERT_EQ(run.build(lrn_model(c.shape, c.hyper), {c.shape}), 1);
    const std::vector<float> x = cvdnn_ref::random_values(count_of(c.shape), 31, -3.0f, 3.0f);
    ASSERT_EQ(run.run({x}), 1);
    cv::dnn::LayerParams lp;
    lp.set("local_size", c.size);
    lp.set("alpha", c.alpha);
    lp.set("beta", c.beta);
    lp.set("norm_region", "ACROSS_CHANNELS");
    const auto ref = cvdnn_ref::forward("LRN", lp, {{c.shape, x}});
    ASSERT_EQ(run.outputs.size(), 1u);
    ASSERT_EQ(run.outputs[0].shape, c.shape);
    const std::vector<float>& y = run.outputs[0].values;
    ASSERT_EQ(y.size(), ref[0].values.size());
    for (size_t i = 0; i < y.size(); ++i)
      ASSERT_NEAR(y[i], ref[0].values[i], 1e-5f * std::fmax(1.0f, std::fabs(y[i]))) << i;
  }
}

TEST(LrnModel, ParameterRefusals) {
  // Even, zero and negative sizes, unreadable or empty numbers and other region names must fail
  // before an instance exists.
  for (const char* hyper :
       {"local_size:4", "local_size:0", "local_size:-3", "norm_region:WITHIN_CHANNEL",
        "local_size:x", "alpha:abc", "beta:", "norm_region:ACROSS"}) {
    SCOPED_TRACE(hyper);
    direct_rig::Layer l;
    EXPECT_EQ(l.model("LRN", hyper), kModelErr);
  }
  direct_rig::Layer two;
  EXPECT_EQ(two.model("LRN", "", 2, 1), kModelErr);
}

TEST(LrnForward, Refusals) {
  // A 5-D input at reshape.
  {
    direct_rig::Blob in = direct_rig::Blob::floats({1, 3, 2, 2, 2}, std::vector<float>(24));
    direct_rig::Layer l;
    ASSERT_EQ(l.model("LRN", ""), 1);
    EXPECT_EQ(l.create({&in.b}), kModelErr);
  }
  // fp16 and padded layouts: refused with the instance, and by a forward
  // reached after a reshape.
  direct_rig::Blob half =
      direct_rig::Blob::floats({1, 3, 2, 2}, std::vector<float>(12), CNN_DT_FLT16);
  direct_rig::Blob padded = direct_rig::Blob::floats({1, 3, 2, 2}, std::vector<float>(48));
  padded.b.format = CNN_FORMAT_NCHW_PAD;
  for (direct_rig::Blob* in : {&half, &padded}) {
    direct_rig::Layer l;
    ASSERT_EQ(l.model("LRN", ""), 1);
    EXPECT_EQ(l.create({&in->b}), kNotSupport);
    direct_rig::Blob plain = direct_rig::Blob::floats({1, 3, 2, 2}, std::vector<float>(12));
    // A plain float blob gets the instance created. Its type and format are then changed behind
    // the layer's back, so the refusal has to come from the run and not from creation.
    ASSERT_EQ(l.create({&plain.b}), 1);
    plain.b.type = in->b.type;
    plain.b.format = in->b.format;
    EXPECT_EQ(l.run(), kNotSupport);
    EXPECT_EQ(l.forward(), kNotSupport);
  }
  // A launch failure reaches the caller.
  direct_rig::Blob in = direct_rig::Blob::floats({2, 3, 2, 2}, cvdnn_ref::random_values(24, 2));
  direct_rig::Layer l;
  ASSERT_EQ(l.model("LRN", ""), 1);
  ASSERT_EQ(l.create({&in.b}), 1);
  // The injected error hits one launch: the first run returns 0x86000000 + 719 = 0x860002CF, and
  // the next run succeeds on the same instance.
  qdev::host_inject_launch_error(719);
  EXPECT_EQ(l.run(), (int32_t)0x86000000 + 719);
  EXPECT_EQ(l.run(), 1);
}

}  // namespace
