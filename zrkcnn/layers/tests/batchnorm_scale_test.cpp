// BatchNorm and Scale driven through their slots (CPU build): BatchNorm
// followed by Scale, and Scale alone, matched against the same chain of
// cv::dnn layers; the worked values and refused settings of both.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "zrkcnn/layers/tests/eltnorm_test_util.h"

namespace {

using namespace eltnorm_test;

// cv::dnn folds BatchNorm into y = x * w + b with w = 1 / sqrt(f * var + eps);
// the engine divides (x - f * mean) by sqrt(f * var + eps) + 1e-10. The two
// roundings differ by a few ulps of |x| * w.
constexpr float kRel = 2e-5f;
constexpr float kAbs = 2e-5f;

std::vector<uint8_t> bn_blobs(const std::vector<float>& mean, const std::vector<float>& var,
                              float factor) {
  return blob_section({vec_param(mean), vec_param(var), Param{Shape{1, 1, 1, 1}, {factor}}});
}

DnnLayer dnn_batch_norm(const std::vector<float>& mean, const std::vector<float>& var,
                        float factor, float eps) {
  DnnLayer l{"BatchNorm", {}};
  l.params.set("eps", eps);
  l.params.set("has_weight", false);
  l.params.set("has_bias", false);
  l.params.set("use_global_stats", true);
  cv::Mat f(1, 1, CV_32F);
  f.at<float>(0) = factor;
  l.params.blobs = {vec_mat(mean), vec_mat(var), f};
  return l;
}

DnnLayer dnn_scale(const std::vector<float>& scale, const std::vector<float>& bias) {
  DnnLayer l{"Scale", {}};
  l.params.set("axis", 1);
  l.params.set("bias_term", !bias.empty());
  if (!scale.empty()) l.params.blobs.push_back(vec_mat(scale));
  if (!bias.empty()) l.params.blobs.push_back(vec_mat(bias));
  return l;
}

std::string eps_text(float eps) { return "eps: " + std::to_string(eps); }

TEST(BatchNorm, FollowedByScaleMatchesDnn) {
  struct Case {
    Shape s;
    float factor, eps;
    bool bias;
  };
  const Case cases[] = {
      {{2, 3, 4, 5}, 1.0f, 1e-5f, true},
      {{1, 4, 3, 3}, 2.0f, 1e-3f, false},
      {{3, 2, 1, 7}, 0.5f, 0.0f, true},
  };
  for (const Case& c : cases) {
    const std::vector<float> x = random_values(c.s.count(), 61, -4, 4);
    const std::vector<float> mean = random_values((size_t)c.s.c, 62, -1, 1);
    const std::vector<float> var = random_values((size_t)c.s.c, 63, 0.2f, 3);
    const std::vector<float> scale = random_values((size_t)c.s.c, 64, -2, 2);
    const std::vector<float> bias =
        c.bias ? random_values((size_t)c.s.c, 65) : std::vector<float>();
    const std::vector<float> want =
        run_dnn({dnn_batch_norm(mean, var, c.factor, c.eps), dnn_scale(scale, bias)},
                {mat4(c.s, x)});

    Rig bn(ELTNORM_SLOTS(batch_norm));
    bn.set_bottom(0, c.s, x);
    ASSERT_EQ(bn.build(eps_text(c.eps).c_str(), bn_blobs(mean, var, c.factor)), 0);
    ASSERT_EQ(bn.run(), 0);
    EXPECT_EQ(bn.layer.tops[0].host, bn.bottoms[0].host);  // in place

    Rig sc(ELTNORM_SLOTS(scale));
    sc.bottoms[0] = bn.layer.tops[0];
    std::vector<Param> blobs = {vec_param(scale)};
    if (c.bias) blobs.push_back(vec_param(bias));
    const std::string text =
        std::string("axis: 1 num_axes: 1 bias_term: ") + (c.bias ? "1" : "0");
    ASSERT_EQ(sc.build(text.c_str(), blob_section(blobs)), 0);
    ASSERT_EQ(sc.run(), 0);
    EXPECT_EQ(sc.layer.tops[0].host, bn.bottoms[0].host);
    EXPECT_TRUE(near_all(sc.top(), want, kRel, kAbs)) << c.factor;
  }
}

TEST(BatchNorm, WorkedValues) {
  struct Case {
    const char* what;
    float mean, var, factor, eps, x, want;
  };
  const Case cases[] = {
      {"(6 - 2) / sqrt 4", 2, 4, 1, 0, 6, 2},
      {"factor 2 halves the statistics", 2, 8, 2, 0, 6, 2.5f},
      // Factor 0: mean and variance count as 0, so x / (0 + 1e-10).
      {"factor 0", 2, 4, 0, 0, 3, 3e10f},
      {"factor below FLT_EPSILON", 2, 4, 1e-8f, 0, 3, 3e10f},
      {"factor 0 with eps", 2, 4, 0, 0.25f, 3, 6},
  };
  for (const Case& c : cases) {
    Rig r(ELTNORM_SLOTS(batch_norm));
    r.set_bottom(0, Shape{1, 1, 1, 2}, {c.x, c.x});
    ASSERT_EQ(r.build(eps_text(c.eps).c_str(), bn_blobs({c.mean}, {c.var}, c.factor)), 0);
    ASSERT_EQ(r.run(), 0);
    for (float v : r.top()) EXPECT_NEAR(v, c.want, std::fabs(c.want) * 1e-6f) << c.what;
  }
}

TEST(BatchNorm, Sizes) {
  Rig r(ELTNORM_SLOTS(batch_norm));
  r.set_bottom(0, Shape{2, 3, 4, 5}, std::vector<float>(120, 1.0f));
  ASSERT_EQ(r.build(nullptr, bn_blobs({0, 0, 0}, {1, 1, 1}, 1)), 0);
  EXPECT_EQ(r.model_needs[0].size, 256u);
  EXPECT_EQ(r.model_needs[1].size, 3u * 128u);
  // The CPU build adds the per-channel tables (2 x 3 floats), built at creation.
  EXPECT_EQ(r.layer_needs[0].size, ZRK_WITH_CUDA ? 384u : 384u + 128u);
  // batch ones, spatial ones, image x channel, temp, mean work, variance work.
  EXPECT_EQ(r.layer_needs[1].size, 128u + 128u + 128u + 512u + 128u + 512u);
  EXPECT_EQ(r.layer_needs[1].lifetime, 0u);
  EXPECT_EQ(r.net_pools->used(1), r.layer_needs[1].size);
  ASSERT_EQ(r.run(), 0);
  // A larger input than at creation does not fit the work blobs.
  r.set_bottom(0, Shape{3, 3, 4, 5}, std::vector<float>(180, 1.0f));
  EXPECT_EQ(r.run(), ZRKCNN_ERR_VALUE);
}

TEST(BatchNorm, RefusedSettings) {
  struct Case {
    const char* what;
    const char* text;
    std::vector<uint8_t> blobs;
    int32_t bottoms, tops, status;
  };
  const std::vector<uint8_t> ok = bn_blobs({0, 0}, {1, 1}, 1);
  const Case cases[] = {
      {"two blobs", nullptr, blob_section({vec_param({0}), vec_param({1})}), 1, 1,
       ZRKCNN_ERR_VALUE},
      {"four blobs", nullptr,
       blob_section({vec_param({0}), vec_param({1}), vec_param({1}), vec_param({1})}), 1, 1,
       ZRKCNN_ERR_VALUE},
      {"no parameter data", nullptr, {}, 1, 1, ZRKCNN_ERR_VALUE},
      {"eps not a number", "eps: small", ok, 1, 1, ZRKCNN_ERR_GRAPH},
      {"no bottom", nullptr, ok, 0, 1, ZRKCNN_ERR_GRAPH},
      {"two tops", nullptr, ok, 1, 2, ZRKCNN_ERR_GRAPH},
  };
  for (const Case& c : cases) {
    Rig r(ELTNORM_SLOTS(batch_norm), c.bottoms, c.tops);
    EXPECT_EQ(r.build_model(c.text, c.blobs), c.status) << c.what;
  }
  // Statistics for 2 channels on a 3-channel bottom.
  Rig r(ELTNORM_SLOTS(batch_norm));
  r.set_bottom(0, Shape{1, 3, 2, 2}, std::vector<float>(12));
  ASSERT_EQ(r.build_model(nullptr, ok), 0);
  EXPECT_EQ(r.build_layer(), ZRKCNN_ERR_VALUE);
}

// ---- Scale --------------------------------------------------------------------

TEST(Scale, WorkedChannels) {
  Rig r(ELTNORM_SLOTS(scale));
  r.set_bottom(0, Shape{1, 3, 2, 2}, std::vector<float>(12, 1.0f));
  ASSERT_EQ(r.build("axis: 1 num_axes: 1 bias_term: 1",
                    blob_section({vec_param({1, 2, 3}), vec_param({0, 0, 1})})),
            0);
  EXPECT_EQ(r.model_needs[1].size, 256u);
  EXPECT_EQ(r.layer_needs[1].size + r.layer_needs[2].size, 0u);
  ASSERT_EQ(r.run(), 0);
  EXPECT_EQ(r.top(), (std::vector<float>{1, 1, 1, 1, 2, 2, 2, 2, 4, 4, 4, 4}));
  EXPECT_EQ(r.layer.tops[0].host, r.bottoms[0].host);
}

TEST(Scale, BlocksMatchDnn) {
  struct Case {
    const char* text;
    Shape s;
    size_t scales;
    bool bias;
  };
  const Case cases[] = {
      {"axis: 1 num_axes: 1", {2, 3, 4, 5}, 3, false},
      {"axis: 1 num_axes: 1 bias_term: 1", {2, 3, 4, 5}, 3, true},
      {"axis: 1 num_axes: 2 bias_term: 1", {2, 3, 4, 5}, 12, true},
      {"axis: 1 num_axes: 3", {2, 3, 4, 5}, 60, false},
  };
  for (const Case& c : cases) {
    const std::vector<float> x = random_values(c.s.count(), 71, -3, 3);
    const std::vector<float> scale = random_values(c.scales, 72, -2, 2);
    const std::vector<float> bias = c.bias ? random_values(c.scales, 73) : std::vector<float>();
    const std::vector<float> want = run_dnn({dnn_scale(scale, bias)}, {mat4(c.s, x)});
    Rig r(ELTNORM_SLOTS(scale));
    r.set_bottom(0, c.s, x);
    std::vector<Param> blobs = {vec_param(scale)};
    if (c.bias) blobs.push_back(vec_param(bias));
    ASSERT_EQ(r.build(c.text, blob_section(blobs)), 0) << c.text;
    ASSERT_EQ(r.run(), 0);
    EXPECT_TRUE(near_all(r.top(), want, 1e-6f, 1e-6f)) << c.text;
  }
}

// With two inputs and a bias blob cv::dnn takes the blob as the bias and no
// factors at all; the engine takes the factors from the second bottom and
// the blob as the bias. The bias is therefore added to cv::dnn's product of
// the two inputs (computed without a bias).
TEST(Scale, FactorsFromASecondBottom) {
  const Shape s{2, 3, 2, 2};
  const std::vector<float> x = random_values(s.count(), 81, -3, 3);
  const std::vector<float> f = {0.5f, -2, 3};
  const std::vector<float> b = {1, 2, -1};
  DnnLayer l{"Scale", {}};
  l.params.set("axis", 1);
  const std::vector<float> product = run_dnn({l}, {mat4(s, x), mat4(Shape{1, 3, 1, 1}, f)});
  for (bool bias : {false, true}) {
    std::vector<float> want = product;
    if (bias) {
      for (size_t i = 0; i < want.size(); ++i) want[i] += b[(i / 4) % 3];
    }
    Rig r(ELTNORM_SLOTS(scale), 2);
    r.set_bottom(0, s, x);
    r.set_bottom(1, Shape{1, 3, 1, 1}, f);
    // Without a bias there is no parameter data at all.
    ASSERT_EQ(r.build(bias ? "axis: 1 num_axes: 1 bias_term: 1" : "axis: 1 num_axes: 1",
                      bias ? blob_section({vec_param(b)}) : std::vector<uint8_t>()),
              0);
    EXPECT_EQ(r.model_needs[1].size, bias ? 128u : 0u);
    ASSERT_EQ(r.run(), 0);
    EXPECT_TRUE(near_all(r.top(), want, 1e-6f, 1e-6f)) << bias;
  }
}

TEST(Scale, RefusedSettings) {
  const std::vector<uint8_t> one = blob_section({vec_param({2})});
  const std::vector<uint8_t> two = blob_section({vec_param({2}), vec_param({1})});
  struct Case {
    const char* what;
    const char* text;
    std::vector<uint8_t> blobs;
    int32_t bottoms, tops, status;
  };
  const Case cases[] = {
      {"axis past the shape", "axis: 4", one, 1, 1, ZRKCNN_ERR_VALUE},
      {"negative axis", "axis: -1", one, 1, 1, ZRKCNN_ERR_VALUE},
      {"negative axis count", "axis: 1 num_axes: -1", one, 1, 1, ZRKCNN_ERR_VALUE},
      {"axis not a number", "axis: c", one, 1, 1, ZRKCNN_ERR_GRAPH},
      {"bias_term not a number", "bias_term: yes", one, 1, 1, ZRKCNN_ERR_GRAPH},
      {"bias without its blob", "bias_term: 1", one, 1, 1, ZRKCNN_ERR_VALUE},
      {"one blob too many", nullptr, two, 1, 1, ZRKCNN_ERR_VALUE},
      {"no scale blob", nullptr, {}, 1, 1, ZRKCNN_ERR_VALUE},
      {"two bottoms, bias without its blob", "bias_term: 1", {}, 2, 1, ZRKCNN_ERR_VALUE},
      {"no bottom", nullptr, one, 0, 1, ZRKCNN_ERR_GRAPH},
      {"two tops", nullptr, one, 1, 2, ZRKCNN_ERR_GRAPH},
  };
  for (const Case& c : cases) {
    Rig r(ELTNORM_SLOTS(scale), c.bottoms, c.tops);
    EXPECT_EQ(r.build_model(c.text, c.blobs), c.status) << c.what;
  }
  // Blocks that do not cover the bottom: refused at sizing and creation.
  struct Blocks {
    const char* what;
    const char* text;
    std::vector<Param> blobs;
  };
  const Blocks blocks[] = {
      {"default axes with three scales", nullptr, {vec_param({1, 2, 3})}},
      {"scales per width on the channel axis", "axis: 1 num_axes: 1", {vec_param({1, 2, 3, 4})}},
      {"bias shorter than the scales", "axis: 1 num_axes: 1 bias_term: 1",
       {vec_param({1, 2, 3}), vec_param({1, 2})}},
  };
  for (const Blocks& b : blocks) {
    Rig r(ELTNORM_SLOTS(scale));
    r.set_bottom(0, Shape{1, 3, 2, 4}, std::vector<float>(24));
    ASSERT_EQ(r.build_model(b.text, blob_section(b.blobs)), 0) << b.what;
    EXPECT_EQ(r.build_layer(), ZRKCNN_ERR_VALUE) << b.what;
  }
  // A scale count of 1 with the default axes covers any bottom.
  Rig r(ELTNORM_SLOTS(scale));
  r.set_bottom(0, Shape{1, 3, 2, 4}, std::vector<float>(24, 1.0f));
  ASSERT_EQ(r.build(nullptr, one), 0);
  ASSERT_EQ(r.run(), 0);
  EXPECT_EQ(r.top(), std::vector<float>(24, 2.0f));
}

}  // namespace
