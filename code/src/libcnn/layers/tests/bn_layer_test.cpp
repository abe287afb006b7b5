// BN, BN3D, BNQuantize: float forwards against cv::dnn's batch norm with
// weights and bias, eps handling, the int8 rounding and saturation exact
// against a double reference in vec4 and vec32, and the refusals.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "testkit/cnn_layer_cvdnn_ref.h"
#include "testkit/cnn_layer_direct_rig.h"
#include "libcnn/layers/tests/layer_net_rig.h"
#include "libcuda/qdev_dnn.h"
#include "libcuda/qdev_host.h"
#include "libcuda/qdev_workers.h"
#include "support/thread/zrk_thread.h"
#include "testkit/cnn_model_writer.h"
#include "testkit/pool.h"

namespace {

using cvdnn_ref::count_of;

std::vector<uint8_t> param_bytes(const std::vector<zrk_test::CnnBlob>& blobs) {
  const zrk_test::Bytes b = zrk_test::cnn_param_blob_bytes(blobs);
  return std::vector<uint8_t>(b.begin(), b.end());
}

// gamma, beta, mean, variance of C channels, stored (1, C, 1, 1).
std::vector<zrk_test::CnnBlob> float_blobs(int32_t C, uint32_t seed) {
  std::vector<zrk_test::CnnBlob> b;
  for (int i = 0; i < 4; ++i) {
    std::vector<float> v = cvdnn_ref::random_values((size_t)C, seed + (uint32_t)i,
                                                    i == 3 ? 0.1f : -2.0f, 2.0f);
    b.push_back({{1, C, 1, 1}, v});
  }
  return b;
}

zrk_test::CnnModel bn_model(const std::vector<int32_t>& shape, const std::string& type,
                            const std::string& hyper,
                            const std::vector<zrk_test::CnnBlob>& blobs) {
  zrk_test::CnnModel m;
  m.input_num = 1;
  m.input_shapes = {shape};
  m.layers.push_back(zrk_test::cnn_input_layer({"data"}));
  zrk_test::CnnLayer l;
  l.name = "bn";
  l.type = type;
  l.hyper = hyper;
  l.blobs = blobs;
  l.bottoms = {"data"};
  l.tops = {"out"};
  m.layers.push_back(l);
  return m;
}

// A layer of one bottom and one top.
zrk_test::CnnLayer chain_layer(const char* name, const char* type, const std::string& bottom,
                               const std::string& top, const char* hyper = "") {
  zrk_test::CnnLayer l = zrk_test::cnn_chain_layer(name, type, bottom, hyper);
  l.tops = {top};
  return l;
}

// Each output of a run, as its bits.
std::vector<std::vector<uint32_t>> output_bits(const layer_rig::NetRun& run) {
  std::vector<std::vector<uint32_t>> out;
  for (const auto& o : run.outputs) {
    std::vector<uint32_t> bits(o.values.size());
    std::memcpy(bits.data(), o.values.data(), bits.size() * 4);
    out.push_back(bits);
  }
  return out;
}

TEST(BnLayer, FloatMatchesCvDnnBatchNormWithScale) {
  for (const std::vector<int32_t>& shape :
       std::vector<std::vector<int32_t>>{{2, 5, 3, 7}, {1, 3, 1, 1}, {2, 33, 2, 3}}) {
    for (const char* type : {"BN", "BNQuantize"}) {
      SCOPED_TRACE(std::string(type) + " c " + std::to_string(shape[1]));
      const int32_t C = shape[1];
      const auto blobs = float_blobs(C, 7);
      layer_rig::NetRun run;
      ASSERT_EQ(run.build(bn_model(shape, type, "eps:0.001", blobs), {shape}), 1);
      const std::vector<float> x = cvdnn_ref::random_values(count_of(shape), 3);
      ASSERT_EQ(run.run({x}), 1);
      cv::dnn::LayerParams lp;
      lp.set("eps", 0.001f);
      lp.set("has_weight", true);
      lp.set("has_bias", true);
      for (int i : {2, 3, 0, 1})  // mean, variance, weight, bias
        lp.blobs.push_back(cv::Mat(1, C, CV_32F, const_cast<float*>(blobs[i].data.data())).clone());
      const auto ref = cvdnn_ref::forward("BatchNorm", lp, {{shape, x}});
      ASSERT_EQ(run.outputs.size(), 1u);
      EXPECT_EQ(run.outputs[0].shape, shape);
      const std::vector<float>& got = run.outputs[0].values;
      ASSERT_EQ(got.size(), ref[0].values.size());
      // Folded once into one scale and shift: within a few roundings.
      for (size_t i = 0; i < got.size(); ++i)
        ASSERT_NEAR(got[i], ref[0].values[i], 2e-6f * (1.0f + std::fabs(ref[0].values[i]))) << i;
    }
  }
}

TEST(BnLayer, EpsDefaultAndZero) {
  // gamma 1, beta 0, mean 0, variance 0.0003: x / sqrt(0.0003 + eps).
  const std::vector<zrk_test::CnnBlob> blobs = {
      {{1, 1, 1, 1}, {1}}, {{1, 1, 1, 1}, {0}}, {{1, 1, 1, 1}, {0}}, {{1, 1, 1, 1}, {0.0003f}}};
  const struct {
    std::string hyper;
    double eps;
  } cases[] = {{"", 1e-4}, {"eps:0", 0.0}, {"eps:0.5", 0.5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hyper);
    direct_rig::Blob x = direct_rig::Blob::floats({1, 1, 1, 2}, {1, -2});
    direct_rig::Layer l;
    ASSERT_EQ(l.model("BN", c.hyper, 1, 1, 2, param_bytes(blobs)), 1);
    ASSERT_EQ(l.create({&x.b}), 1);
    ASSERT_EQ(l.forward(), 1);
    const double f = 1.0 / std::sqrt(0.0003 + (double)(float)c.eps);
    const std::vector<float> got = direct_rig::floats_of(l.out());
    EXPECT_NEAR(got[0], f, 1e-5 * f);
    EXPECT_NEAR(got[1], -2 * f, 2e-5 * f);
  }
}

TEST(BnLayer, Bn3dShapesAndSpatialExtent) {
  const std::vector<zrk_test::CnnBlob> blobs = {{{1, 2, 1, 1}, {2, -1}},
                                                {{1, 2, 1, 1}, {1, 0.5f}},
                                                {{1, 2, 1, 1}, {0, 0}},
                                                {{1, 2, 1, 1}, {1, 1}}};
  const double f = 1.0 / std::sqrt(1.0 + 1e-4);
  for (const std::vector<int32_t>& shape :
       std::vector<std::vector<int32_t>>{{2, 2, 3, 2}, {2, 2, 2, 3, 2}}) {
    SCOPED_TRACE(shape.size());
    const size_t count = count_of(shape);
    std::vector<float> v(count);
    for (size_t i = 0; i < count; ++i) v[i] = (float)i - 7.0f;
    for (const char* type : {"BN3D", "BN"}) {
      direct_rig::Blob x = direct_rig::Blob::floats(shape, v);
      direct_rig::Layer l;
      ASSERT_EQ(l.model(type, "", 1, 1, 2, param_bytes(blobs)), 1);
      ASSERT_EQ(l.create({&x.b}), 1);
      // BN3D always has five dimensions; the fifth of a 4-D input is 1.
      EXPECT_EQ(l.out().ndims, std::string(type) == "BN3D" ? 5 : (int)shape.size());
      EXPECT_EQ(l.out().shape[4], shape.size() == 5 ? shape[4] : 1);
      ASSERT_EQ(l.forward(), 1);
      const std::vector<float> got = direct_rig::floats_of(l.out());
      const size_t plane = count / 4;  // per image and channel
      for (size_t i = 0; i < count; ++i) {
        const int ch = (int)((i / plane) % 2);
        const double want = v[i] * (ch == 0 ? 2 : -1) * f + (ch == 0 ? 1 : 0.5);
        ASSERT_NEAR(got[i], want, 1e-5 * (1 + std::fabs(want))) << type << " " << i;
      }
    }
  }
}

// Quantised blobs: integer scale and shift, the fixed-point record
// {unused, unused, fl of scale, fl of shift}.
std::vector<zrk_test::CnnBlob> quant_blobs(const std::vector<float>& scale,
                                           const std::vector<float>& shift, int32_t fl_scale,
                                           int32_t fl_shift) {
  const int32_t C = (int32_t)scale.size();
  return {{{1, C, 1, 1}, scale},
          {{1, C, 1, 1}, shift},
          {{1, 4, 1, 1}, {0, 0, (float)fl_scale, (float)fl_shift}}};
}

int32_t bn_code(double r, int32_t ext) {
  r = std::fmax(r, -127.0 - ext);
  return r >= 127.0 ? 127 : (int32_t)std::floor(r + 0.5);
}

TEST(BnLayer, Int8RoundingTable) {
  // fl_in 0, fl_out 0, scale at length 0, shift at length 1: r = v + shift / 2.
  const struct {
    int32_t v, shift;
    double r;
  } cases[] = {{126, 1, 126.5}, {127, 6, 130}, {0, -1, -0.5}, {-1, -1, -1.5}, {-127, -346, -300}};
  const std::vector<float> scale(5, 1.0f);
  std::vector<float> shift;
  std::vector<int32_t> codes;
  for (const auto& c : cases) {
    shift.push_back((float)c.shift);
    codes.push_back(c.v);
  }
  const auto blobs = param_bytes(quant_blobs(scale, shift, 0, 1));
  for (int32_t vec : {CNN_VEC_ALIGN_4, CNN_VEC_ALIGN_32}) {
    for (int32_t ext : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "vec " << vec << " ext " << ext);
      direct_rig::Blob x = direct_rig::Blob::int8({1, 5, 1, 1}, codes, 0, vec);
      direct_rig::Layer l;
      ASSERT_EQ(l.model("BNQuantize",
                        "fl_layer_in:0,fl_layer_out:0,negative_expand:" + std::to_string(ext), 1,
                        1, vec == CNN_VEC_ALIGN_32 ? 2 : 1, blobs),
                1);
      ASSERT_EQ(l.create({&x.b}), 1);
      ASSERT_EQ(l.forward(), 1);
      EXPECT_EQ(direct_rig::codes_of(l.out()),
                (std::vector<int32_t>{127, 127, 0, -1, ext == 1 ? -128 : -127}));
    }
  }
}

TEST(BnLayer, Int8ExactInBothLayouts) {
  const std::vector<int32_t> shape = {2, 37, 3, 3};
  const int32_t C = shape[1];
  std::vector<float> scale, shift;
  for (int32_t k = 0; k < C; ++k) {
    scale.push_back((float)((k * 13) % 97 - 48));
    shift.push_back((float)((k * 29) % 201 - 100));
  }
  // Lengths: input 4, output 5, scale 6, shift 3.
  const auto blobs = param_bytes(quant_blobs(scale, shift, 6, 3));
  const size_t count = count_of(shape);
  std::vector<int32_t> codes(count);
  for (size_t i = 0; i < count; ++i) codes[i] = (int32_t)((i * 71 + 5) % 256) - 128;
  for (int32_t vec : {CNN_VEC_ALIGN_4, CNN_VEC_ALIGN_32}) {
    // Read in place at fl 4; at fl 5 converted first (v / 2, rounded half up).
    for (int32_t in_fl : {4, 5}) {
      SCOPED_TRACE(testing::Message() << "vec " << vec << " input fl " << in_fl);
      direct_rig::Blob x = direct_rig::Blob::int8(shape, codes, in_fl, vec);
      direct_rig::Layer l;
      ASSERT_EQ(l.model("BNQuantize", "fl_layer_in:4,fl_layer_out:5,negative_expand:1", 1, 1,
                        vec == CNN_VEC_ALIGN_32 ? 2 : 1, blobs),
                1);
      ASSERT_EQ(l.create({&x.b}), 1);
      ASSERT_EQ(l.forward(), 1);
      EXPECT_EQ(l.out().type, CNN_DT_INT8);
      EXPECT_EQ(l.out().fl[0], 5);
      EXPECT_EQ(x.b.vec_align, vec);
      const std::vector<int32_t> got = direct_rig::codes_of(l.out());
      const size_t plane = 9;
      for (size_t i = 0; i < count; ++i) {
        const int k = (int)((i / plane) % (size_t)C);
        const int32_t v =
            in_fl == 4 ? codes[i] : (int32_t)std::floor(std::fmax(codes[i] / 2.0, -128.0) + 0.5);
        const double r = scale[k] * 0.5 * v / 16.0 + shift[k] * 4.0;  // 2^(5-6), 2^(5-3)
        ASSERT_EQ(got[i], bn_code(r, 1)) << i;
      }
    }
  }
}

TEST(BnLayer, Int8FromFloatInput) {
  const std::vector<int32_t> shape = {2, 3, 2, 2};
  const auto blobs = param_bytes(quant_blobs({1, 2, -3}, {0, 4, -8}, 0, 0));
  const std::vector<float> v = cvdnn_ref::random_values(count_of(shape), 9, -4.0f, 4.0f);
  for (int32_t vec : {CNN_VEC_ALIGN_4, CNN_VEC_ALIGN_32}) {
    SCOPED_TRACE(vec);
    direct_rig::Blob x = direct_rig::Blob::floats(shape, v);
    direct_rig::Layer l;
    ASSERT_EQ(l.model("BNQuantize", "fl_layer_in:3,fl_layer_out:2", 1, 1,
                      vec == CNN_VEC_ALIGN_32 ? 2 : 1, blobs),
              1);
    ASSERT_EQ(l.create({&x.b}), 1);
    // Described from the instance on as the forward writes it.
    EXPECT_EQ(l.out().type, CNN_DT_INT8);
    EXPECT_EQ(l.out().format, CNN_FORMAT_NCHW_VEC);
    EXPECT_EQ(l.out().vec_align, vec);
    EXPECT_EQ(l.out().fl[0], 2);
    ASSERT_EQ(l.forward(), 1);
    EXPECT_EQ(l.out().type, CNN_DT_INT8);
    EXPECT_EQ(l.out().format, CNN_FORMAT_NCHW_VEC);
    const std::vector<int32_t> got = direct_rig::codes_of(l.out());
    const double s[3] = {1, 2, -3}, b[3] = {0, 4, -8};
    for (size_t i = 0; i < v.size(); ++i) {
      const int k = (int)((i / 4) % 3);
      const int32_t q = bn_code((double)(v[i] * 8.0f), 0);
      ASSERT_EQ(got[i], bn_code(s[k] * 4.0 * q / 8.0 + b[k] * 4.0, 0)) << i;
    }
  }
}

// In a net from float input: BNQuantize converts the input, then a 1 x 1
// identity unpacks its codes to floats (code / 2^3), packed by 4 (6.1) or
// by 32 (7.5).
TEST(BnLayer, Int8InANet) {
  const std::vector<int32_t> shape = {2, 5, 3, 3};
  const int32_t C = shape[1];
  const std::vector<float> scale = {3, -2, 1, 5, -7}, shift = {1, -40, 9, 0, 60};
  const std::vector<float> x = cvdnn_ref::random_values(count_of(shape), 31, -6.0f, 6.0f);
  for (const int major : {6, 7}) {
    SCOPED_TRACE(major);
    qdev::host_override_capability(major, major == 6 ? 1 : 5);
    zrk_test::CnnModel m =
        bn_model(shape, "BNQuantize", "fl_layer_in:4,fl_layer_out:3", quant_blobs(scale, shift, 2, 1));
    m.layers.push_back(zrk_test::cnn_int8_readout_layer(C, "out", "floats"));
    layer_rig::NetRun run;
    ASSERT_EQ(run.build(m, {shape}), 1);
    ASSERT_EQ(run.run({x}), 1);
    ASSERT_EQ(run.outputs.size(), 1u);
    const std::vector<float>& got = run.outputs[0].values;
    ASSERT_EQ(got.size(), x.size());
    for (size_t i = 0; i < x.size(); ++i) {
      const int k = (int)((i / 9) % (size_t)C);
      const int32_t q = bn_code((double)(x[i] * 16.0f), 0);
      const int32_t want = bn_code(scale[k] * 2.0 * q / 16.0 + shift[k] * 4.0, 0);  // 2^(3-2), 2^(3-1)
      ASSERT_EQ(got[i], want / 8.0f) << i;
    }
  }
  qdev::host_override_capability(0, 0);
}

// A plain ReLU in place behind a float BN runs in the BN's pass: the same
// bits as the two layers apart (a Dropout between them keeps them apart),
// NaN, -0, infinities and subnormals included. A leaky ReLU, or one writing
// a top of its own beside the BN's, is not folded in.
TEST(BnLayer, ReluBehindItGivesTheBitsOfTheTwoLayers) {
  const std::vector<int32_t> shape = {2, 5, 7, 9};
  const int32_t C = shape[1];
  std::vector<float> x = cvdnn_ref::random_values(count_of(shape), 41, -3.0f, 3.0f);
  const float special[] = {std::numeric_limits<float>::quiet_NaN(), -0.0f, 0.0f, INFINITY,
                           -INFINITY, 1e-40f, -1e-40f};
  for (size_t i = 0; i < x.size(); i += 11) x[i] = special[(i / 11) % 7];
  auto net = [&](const char* relu_hyper, bool apart, bool own_top) {
    zrk_test::CnnModel m = bn_model(shape, "BN", "", float_blobs(C, 5));
    std::string last = "out";
    if (apart) m.layers.push_back(chain_layer("apart", "Dropout", "out", "out"));
    m.layers.push_back(chain_layer("relu", "ReLU", "out", own_top ? "r" : "out", relu_hyper));
    layer_rig::NetRun run;
    const int32_t relu_at = apart ? 3 : 2;
    EXPECT_EQ(run.build(m, {shape}, {{1, 0}, {relu_at, 0}}), 1);
    EXPECT_EQ(run.run({x}), 1);
    return output_bits(run);
  };
  for (const char* hyper : {"", "negative_slope:0", "negative_slope:0.25"}) {
    SCOPED_TRACE(hyper);
    const auto together = net(hyper, false, false), apart = net(hyper, true, false);
    ASSERT_EQ(together.size(), 2u);
    ASSERT_EQ(apart.size(), 2u);
    EXPECT_EQ(together[1], apart[1]);
    const auto own = net(hyper, false, true), bn_alone = net(hyper, true, true);
    ASSERT_EQ(own.size(), 2u);
    EXPECT_EQ(own[1], apart[1]);     // the ReLU's top
    EXPECT_EQ(own[0], bn_alone[0]);  // the BN's own top, not rectified
  }
}

// A float BN right behind a convolution runs in the convolution's pieces,
// with the plain in-place ReLU behind it: the same bits as the layers apart
// (a Dropout keeps the convolution and the BN apart), for plain, pointwise,
// depthwise, bias-free and tiled convolutions, a BN in place or with a top
// of its own (the convolution's top keeps its sums when it is read), on 1,
// 3 and all workers; a leaky ReLU runs on its own behind the fused pair.
TEST(BnLayer, BehindAConvolutionGivesTheBitsOfTheLayersApart) {
  const zrk_test::IdleMachine idle;  // the tiled roads, whatever the test machine runs
  const struct {
    const char* name;
    std::vector<int32_t> shape;
    int32_t k, kernel, group, stride;
    bool bias;
  } convs[] = {
      {"3x3", {2, 6, 13, 11}, 8, 3, 1, 1, true},
      {"pointwise without bias", {1, 6, 9, 7}, 16, 1, 1, 1, false},
      {"depthwise strided", {2, 6, 15, 12}, 6, 3, 6, 2, true},
      {"tiled", {1, 32, 20, 20}, 64, 3, 1, 1, true},
  };
  const float special[] = {std::numeric_limits<float>::quiet_NaN(), -0.0f, INFINITY, -INFINITY,
                           1e-40f};
  const int32_t counts[] = {1, 3, ZRKTHREAD_GetProcessorCount()};
  for (const auto& c : convs) {
    const int32_t C = c.shape[1], cin = C / c.group;
    std::vector<float> x = cvdnn_ref::random_values(count_of(c.shape), 61, -2.0f, 2.0f);
    for (size_t i = 0; i < x.size(); i += 97) x[i] = special[(i / 97) % 5];
    const std::vector<float> w = cvdnn_ref::random_values(
        (size_t)c.k * cin * c.kernel * c.kernel, 62, -0.5f, 0.5f);
    const std::vector<float> b = cvdnn_ref::random_values((size_t)c.k, 63, -1.0f, 1.0f);
    auto net = [&](bool apart, bool bn_in_place, bool conv_out, const char* relu_hyper,
                   int32_t workers, int* fused_calls) {
      zrk_test::CnnModel m;
      m.input_num = 1;
      m.input_shapes = {c.shape};
      m.layers.push_back(zrk_test::cnn_input_layer({"data"}));
      zrk_test::CnnLayer conv;
      conv.name = "conv";
      conv.type = "Convolution";
      conv.hyper = "num_output:" + std::to_string(c.k) + ",kernel_size:" +
                   std::to_string(c.kernel) + ",pad:" + std::to_string(c.kernel / 2) +
                   ",stride:" + std::to_string(c.stride) + ",group:" + std::to_string(c.group) +
                   (c.bias ? "" : ",bias_term:0");
      conv.blobs = {{{c.k, cin, c.kernel, c.kernel}, w}};
      if (c.bias) conv.blobs.push_back({{c.k, 1, 1, 1}, b});
      conv.bottoms = {"data"};
      conv.tops = {"conv"};
      m.layers.push_back(conv);
      if (apart) m.layers.push_back(chain_layer("apart", "Dropout", "conv", "conv"));
      const std::string bn_top = bn_in_place ? "conv" : "bn";
      zrk_test::CnnLayer bn = chain_layer("bn", "BN", "conv", bn_top);
      bn.blobs = float_blobs(c.k, 7);
      m.layers.push_back(bn);
      if (relu_hyper) m.layers.push_back(chain_layer("relu", "ReLU", bn_top, bn_top, relu_hyper));
      layer_rig::NetRun run;
      std::vector<std::array<int32_t, 2>> outs = {{(int32_t)m.layers.size() - 1, 0}};
      if (conv_out) outs.insert(outs.begin(), {1, 0});
      EXPECT_EQ(run.build(m, {c.shape}, outs), 1);
      qdev::workers_scope scope(zrk_test::shared_pool(workers));
      qdev::cudnn_call_record_clear();
      EXPECT_EQ(run.run({x}), 1);
      *fused_calls = qdev::cudnn_call_record_count("host_convolution_bias_then");
      return output_bits(run);
    };
    // Without the convolution's top among the outputs and with a BN top of
    // its own, the sums go straight to the BN's top.
    for (const bool in_place : {false, true})
      for (const bool conv_out : {false, true})
        for (const char* relu : {(const char*)nullptr, "", "negative_slope:0.25"}) {
          SCOPED_TRACE(std::string(c.name) + (in_place ? ", BN in place" : ", BN top") +
                       (conv_out ? ", convolution's top too" : "") +
                       (relu ? std::string(", ReLU ") + relu : std::string(", no ReLU")));
          int calls = 0;
          const auto want = net(true, in_place, conv_out, relu, 1, &calls);
          EXPECT_EQ(calls, 0);
          ASSERT_EQ(want.size(), conv_out ? 2u : 1u);
          for (const int32_t t : counts) {
            const auto got = net(false, in_place, conv_out, relu, t, &calls);
            EXPECT_EQ(calls, 1) << t << " workers";
            EXPECT_EQ(got, want) << t << " workers";
          }
        }
  }
}

TEST(BnLayer, ModelRefusals) {
  const auto f3 = float_blobs(3, 1);
  auto short_var = f3;
  short_var[3] = {{1, 2, 1, 1}, {1, 1}};
  auto column = f3;
  for (auto& b : column) b.dims = {3, 1, 1, 1};
  const struct {
    std::string type, hyper;
    std::vector<zrk_test::CnnBlob> blobs;
  } cases[] = {
      {"BN", "", {f3[0], f3[1], f3[2]}},                       // float form needs four
      {"BN", "", short_var},                                   // four of C values
      {"BN", "", {}},                                          // no stored data
      {"BN", "eps:x", f3},                                     // unreadable eps
      {"BN", "negative_expand:x", f3},
      {"BNQuantize", "fl_layer_in:1,fl_layer_out:1", f3},      // quantised form needs three
      {"BNQuantize", "fl_layer_in:1,fl_layer_out:1",           // fixed-point record of 3
       {f3[0], f3[1], {{1, 3, 1, 1}, {0, 0, 1}}}},
      {"BNQuantize", "fl_layer_in:1,fl_layer_out:1",
       {f3[0], f3[1], {{1, 5, 1, 1}, {0, 0, 1, 1, 1}}}},
      {"BN", "", column},                                      // not along the channel axis
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type + " " + c.hyper + " blobs " + std::to_string(c.blobs.size()));
    direct_rig::Layer l;
    EXPECT_EQ(l.model(c.type, c.hyper, 1, 1, 2, c.blobs.empty() ? std::vector<uint8_t>{}
                                                                 : param_bytes(c.blobs)),
              (int32_t)0x80000031);
  }
}

TEST(BnLayer, InstanceRefusals) {
  const auto f3 = param_bytes(float_blobs(3, 1));
  const auto q3 = param_bytes(quant_blobs({1, 1, 1}, {0, 0, 0}, 0, 0));
  direct_rig::Blob half = direct_rig::Blob::floats({1, 3, 2, 2}, std::vector<float>(12, 1.0f),
                                                   CNN_DT_FLT16);
  direct_rig::Blob four = direct_rig::Blob::floats({1, 4, 2, 2}, std::vector<float>(16, 1.0f));
  direct_rig::Blob plain = direct_rig::Blob::floats({1, 3, 2, 2}, std::vector<float>(12, 1.0f));
  direct_rig::Blob five = direct_rig::Blob::int8({1, 3, 2, 2, 2}, std::vector<int32_t>(24, 1), 0,
                                                 CNN_VEC_ALIGN_32);
  const struct {
    const char* what;
    std::string type, hyper;
    const std::vector<uint8_t>* blobs;
    std::vector<cnn_blob*> inputs;
    int32_t status;
  } cases[] = {
      {"fp16 into the float form", "BN", "", &f3, {&half.b}, (int32_t)0x86004E21},
      {"channels differ", "BN", "", &f3, {&four.b}, (int32_t)0x80000031},
      {"two inputs", "BN", "", &f3, {&plain.b, &plain.b}, (int32_t)0x80000031},
      {"5-D int8, quantised", "BN3D", "fl_layer_in:0,fl_layer_out:0", &q3, {&five.b},
       (int32_t)0x86004E21},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    direct_rig::Layer l;
    ASSERT_EQ(l.model(c.type, c.hyper, (int32_t)c.inputs.size(), 1, 2, *c.blobs), 1);
    EXPECT_EQ(l.create(c.inputs), c.status);
  }
  // Zipped or padded data has no float kernel: refused with the instance,
  // and by the forward for a layout changed behind it.
  for (int32_t format : {CNN_FORMAT_NCHW_ZIP, CNN_FORMAT_NCHW_PAD}) {
    SCOPED_TRACE(format);
    direct_rig::Blob zip = direct_rig::Blob::floats({1, 3, 2, 2}, std::vector<float>(12, 1.0f));
    zip.b.format = format;
    direct_rig::Layer z;
    ASSERT_EQ(z.model("BN", "", 1, 1, 2, f3), 1);
    EXPECT_EQ(z.create({&zip.b}), (int32_t)0x86004E21);
    zip.b.format = CNN_FORMAT_NCHW;
    ASSERT_EQ(z.create({&zip.b}), 1);
    zip.b.format = z.out().format = format;
    EXPECT_EQ(z.forward(), (int32_t)0x86004E21);
    EXPECT_EQ(z.run(), (int32_t)0x86004E21);
  }
  // A 5-D float input to the quantised form is converted and runs.
  direct_rig::Blob f5 = direct_rig::Blob::floats({1, 3, 2, 2, 2}, std::vector<float>(24, 1.0f));
  direct_rig::Layer q;
  ASSERT_EQ(q.model("BN3D", "fl_layer_in:0,fl_layer_out:0", 1, 1, 2, q3), 1);
  ASSERT_EQ(q.create({&f5.b}), 1);
  ASSERT_EQ(q.forward(), 1);
  EXPECT_EQ(direct_rig::codes_of(q.out()), std::vector<int32_t>(24, 1));
}

}  // namespace
