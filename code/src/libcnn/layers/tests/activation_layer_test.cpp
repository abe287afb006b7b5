// HardTanh, TanH and Sigmoid: float nets against cv::dnn, int8 vec4 and
// vec32 exact against a double reference of the requantisation, half data
// within one half step, padded planes, the refusals, and a launch failure
// reaching the forward's caller.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "testkit/cnn_layer_cvdnn_ref.h"
#include "testkit/cnn_layer_direct_rig.h"
#include "libcnn/layers/tests/layer_net_rig.h"
#include "libcnn/layers_cuda/half_kernel.h"
#include "libcuda/qdev_host.h"
#include "testkit/guard_buffer.h"

namespace {

using cvdnn_ref::count_of;
using zrk_test::GuardBuffer;

constexpr int32_t kModelErr = (int32_t)0x80000031;
constexpr int32_t kNotSupport = (int32_t)0x86004E21;
constexpr int32_t kBadArg = (int32_t)0x80000003;

zrk_test::CnnModel one_layer(const std::string& type, const std::string& hyper,
                             const std::vector<int32_t>& shape) {
  zrk_test::CnnModel m;
  m.input_num = 1;
  m.input_shapes = {shape};
  m.layers.push_back(zrk_test::cnn_input_layer({"data"}));
  zrk_test::CnnLayer l;
  l.name = "act";
  l.type = type;
  if (!hyper.empty()) l.hyper = hyper;
  l.bottoms = {"data"};
  l.tops = {"out"};
  m.layers.push_back(l);
  return m;
}

// Reference rounding: clamp, then round halves upward, so 2.5 gives 3 and -2.5 gives -2. The floor
// is -127, or -128 with ext 1. The negated comparison sends NaN to 127 as well.
int32_t trim_ref(double v, int32_t ext) {
  if (v < -127.0 - ext) return -127 - ext;
  if (!(v < 127.0)) return 127;
  return (int32_t)std::floor(v + 0.5);
}

// 97 is odd, so 256 consecutive indices visit every int8 code once. The two extremes are then
// forced into the front, which keeps them present in short vectors too; for n of 258 or more the
// overwritten codes come round again at indices 256 and 257.
std::vector<int32_t> codes(size_t n, uint32_t seed) {
  std::vector<int32_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = (int32_t)((i * 97 + seed * 31) % 256) - 128;
  if (n > 0) v[0] = -128;
  if (n > 1) v[1] = 127;
  return v;
}

// HardTanh is compared with ReLU6 because that reference layer takes both bounds as parameters;
// with empty text the expected bounds are 0 and 6. The TanHQuantize case sets negative_expand on
// float data, where it must not change the result.
TEST(ActivationNet, FloatMatchesCvDnn) {
  struct Case {
    const char* type;
    std::string hyper;
    const char* ref_type;
    std::function<void(cv::dnn::LayerParams&)> params;
  };
  const Case cases[] = {
      {"HardTanh", "", "ReLU6",
       [](cv::dnn::LayerParams& p) {
         p.set("min_value", 0.0f);
         p.set("max_value", 6.0f);
       }},
      {"HardTanh", "max:1.5,min:-0.75", "ReLU6",
       [](cv::dnn::LayerParams& p) {
         p.set("min_value", -0.75f);
         p.set("max_value", 1.5f);
       }},
      {"TanH", "", "TanH", [](cv::dnn::LayerParams&) {}},
      {"TanHQuantize", "negative_expand:1", "TanH", [](cv::dnn::LayerParams&) {}},
      {"Sigmoid", "", "Sigmoid", [](cv::dnn::LayerParams&) {}},
      {"SigmoidQuantize", "", "Sigmoid", [](cv::dnn::LayerParams&) {}},
  };
  // The channel counts 3, 5 and 33 differ, so the count in the trace is enough to tell which shape
  // failed. The shapes also include a height of 1.
  const std::vector<std::vector<int32_t>> shapes = {{2, 3, 5, 7}, {2, 5, 1, 9}, {1, 33, 2, 3}};
  for (const Case& c : cases) {
    for (const auto& shape : shapes) {
      SCOPED_TRACE(std::string(c.type) + " " + c.hyper + " c " + std::to_string(shape[1]));
      layer_rig::NetRun run;
      ASSERT_EQ(run.build(one_layer(c.type, c.hyper, shape), {shape}), 1);
      // The range -8 to 8 goes past both clamp bounds of the two HardTanh cases.
      const std::vector<float> x = cvdnn_ref::random_values(count_of(shape), 11, -8.0f, 8.0f);
      ASSERT_EQ(run.run({x}), 1);
      cv::dnn::LayerParams lp;
      c.params(lp);
      const auto ref = cvdnn_ref::forward(c.ref_type, lp, {{shape, x}});
      ASSERT_EQ(run.outputs.size(), 1u);
      ASSERT_EQ(run.outputs[0].shape, shape);
      const std::vector<float>& y = run.outputs[0].values;
      ASSERT_EQ(y.size(), ref[0].values.size());
      for (size_t i = 0; i < y.size(); ++i) ASSERT_NEAR(y[i], ref[0].values[i], 1e-6f) << i;
    }
  }
}

// Sigmoid writes its own output; the producer's values stay as they were.
TEST(ActivationForward, SigmoidLeavesItsInput) {
  direct_rig::Layer l;
  ASSERT_EQ(l.model("Sigmoid", ""), 1);
  const std::vector<float> x = cvdnn_ref::random_values(2 * 3 * 4, 3);
  direct_rig::Blob in = direct_rig::Blob::floats({2, 3, 2, 2}, x);
  ASSERT_EQ(l.create({&in.b}), 1);
  // A separate output buffer is checked before the run; without it the input comparison below
  // could not hold.
  ASSERT_NE(l.out().gpu_data, in.b.gpu_data);
  ASSERT_EQ(l.run(), 1);
  const std::vector<float> y = direct_rig::floats_of(l.out());
  for (size_t i = 0; i < x.size(); ++i) {
    // The input is read back after the run and compared exactly, while the output is allowed 1e-6
    // against the double formula.
    EXPECT_EQ(direct_rig::floats_of(in.b)[i], x[i]);
    EXPECT_NEAR(y[i], 1.0 / (1.0 + std::exp(-(double)x[i])), 1e-6);
  }
}

// ref maps one input code to the output code expected for it. fl_in describes the blob handed to
// the layer and may differ from the fl_layer_in in the text, as in one TanH case.
struct Int8Case {
  const char* type;
  std::string hyper;
  int32_t fl_in;
  std::function<int32_t(int32_t q)> ref;
  int32_t fl_out;  // of the output description
};

// Every code in both packings, odd channels, two images; padding lanes are
// not looked at here (the launcher tests cover them).
TEST(ActivationForward, Int8ExactInBothPackings) {
  // The references divide the code by 2^fl_in, apply the function and multiply by 2^fl_out. TanH
  // at 7 and 7 takes code 64 to tanh(0.5) * 128 = 59.15, so 59. Sigmoid at 4 and 7 takes code 0 to
  // 64, and code 127 to 127.95, which the clamp holds at 127. HardTanh has no lengths in its text,
  // and its output keeps the input's 4.
  const Int8Case cases[] = {
      // max 6.0, min -1.3 at fl 4: bounds 96 and -20 (-20.8 toward zero).
      {"HardTanh", "max:6.0,min:-1.3", 4, [](int32_t q) { return std::min(std::max(q, -20), 96); },
       4},
      {"TanHQuantize", "fl_layer_in:7,fl_layer_out:7", 7,
       [](int32_t q) { return trim_ref(std::tanh(q / 128.0) * 128.0, 0); }, 7},
      // The kernel's input length is the blob's own, not fl_layer_in.
      {"TanH", "fl_layer_in:3,fl_layer_out:5,negative_expand:1", 4,
       [](int32_t q) { return trim_ref(std::tanh(q / 16.0) * 32.0, 1); }, 5},
      {"SigmoidQuantize", "fl_layer_in:4,fl_layer_out:7", 4,
       [](int32_t q) { return trim_ref(128.0 / (1.0 + std::exp(-q / 16.0)), 0); }, 7},
      {"Sigmoid", "fl_layer_in:2,fl_layer_out:6,negative_expand:0", 2,
       [](int32_t q) { return trim_ref(64.0 / (1.0 + std::exp(-q / 4.0)), 0); }, 6},
  };
  // 270 values, enough for codes() to produce all 256 codes. Five channels fill neither packing
  // evenly: vec4 needs a second group for one channel, and vec32 uses 5 of 32 lanes.
  const std::vector<int32_t> shape = {2, 5, 3, 9};
  for (const Int8Case& c : cases) {
    for (int32_t hw_type : {0, 2}) {
      SCOPED_TRACE(std::string(c.type) + " " + c.hyper + " hw_type " + std::to_string(hw_type));
      // The input must be packed the way the chosen hw_type expects, since the output's alignment
      // is compared with the same value below.
      const int32_t vec_align = hw_type == 2 ? CNN_VEC_ALIGN_32 : CNN_VEC_ALIGN_4;
      const std::vector<int32_t> q = codes(count_of(shape), 7);
      direct_rig::Blob in = direct_rig::Blob::int8(shape, q, c.fl_in, vec_align);
      direct_rig::Layer l;
      ASSERT_EQ(l.model(c.type, c.hyper, hw_type), 1);
      ASSERT_EQ(l.create({&in.b}), 1);
      ASSERT_EQ(l.run(), 1);
      const cnn_blob& out = l.out();
      EXPECT_EQ(out.format, CNN_FORMAT_NCHW_VEC);
      EXPECT_EQ(out.vec_align, vec_align);
      EXPECT_EQ(out.fl_num, 1);
      EXPECT_EQ(out.fl[0], c.fl_out);
      const std::vector<int32_t> y = direct_rig::codes_of(out);
      for (size_t i = 0; i < q.size(); ++i) ASSERT_EQ(y[i], c.ref(q[i])) << "code " << q[i];
      // A prefix match, so it takes in SigmoidQuantize as well. Sigmoid is never negative; a -128
      // here would mean that a result rounded up to 128 had wrapped round in int8.
      if (std::string(c.type).rfind("Sigmoid", 0) == 0) {
        for (int32_t v : y) ASSERT_NE(v, -128);
      }
    }
  }
}

TEST(ActivationForward, HalfDataWithinOneHalfStep) {
  const struct {
    const char* type;
    std::function<double(double)> f;
  } cases[] = {{"TanH", [](double v) { return std::tanh(v); }},
               {"Sigmoid", [](double v) { return 1.0 / (1.0 + std::exp(-v)); }}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    const std::vector<float> x = cvdnn_ref::random_values(3 * 4 * 5, 9, -6.0f, 6.0f);
    auto buf = std::make_unique<GuardBuffer>(x.size() * 2, 2);
    for (size_t i = 0; i < x.size(); ++i) buf->as<uint16_t>()[i] = cnn_float_to_half(x[i]);
    // The source is copied before the run because TanH writes over the buffer it reads. Expected
    // values are computed from these halves, not from x, so the rounding of the input does not
    // count as an error.
    const std::vector<uint16_t> src(buf->as<uint16_t>(), buf->as<uint16_t>() + x.size());
    cnn_blob in = direct_rig::blob({1, 3, 4, 5}, CNN_DT_FLT16);
    in.gpu_half_data = buf->data();
    direct_rig::Layer l;
    ASSERT_EQ(l.model(c.type, ""), 1);
    ASSERT_EQ(l.create({&in}), 1);
    ASSERT_EQ(l.run(), 1);
    const uint16_t* y = static_cast<const uint16_t*>(l.out().gpu_half_data);
    for (size_t i = 0; i < x.size(); ++i) {
      const double want = c.f(cnn_half_to_float(src[i]));
      // One unit in the last place of a half, which has 10 fraction bits: for 0.7, ilogb is -1 and
      // the step is 2^-11. The 1e-4 floor has ilogb -14, so tiny results are allowed 2^-24, the
      // spacing of subnormal halves, and a zero never reaches ilogb.
      const double step = std::ldexp(1.0, std::ilogb(std::max(std::fabs(want), 1e-4)) - 10);
      ASSERT_NEAR(cnn_half_to_float(y[i]), want, step) << i;
    }
  }
}

// A padded layout is clamped over whole planes, margins included.
TEST(ActivationForward, HardTanhCoversPaddedPlanes) {
  // The blob's shape keeps the inner 2 x 3 plane, while the buffer holds 4 x 5 planes with their
  // margins: 2 * 3 * 4 * 5 = 120 floats.
  const int32_t N = 2, C = 3, H = 2, W = 3, P = 1;
  const size_t count = (size_t)N * C * (H + 2 * P) * (W + 2 * P);
  std::vector<float> x(count);
  // Values run from -8 to 8 and repeat every 17 places, out of step with the 20-value planes, so
  // both bounds -3 and 2 are crossed in margins and interior alike.
  for (size_t i = 0; i < count; ++i) x[i] = (float)((int)(i % 17) - 8);
  GuardBuffer buf(count * 4, 4);
  std::memcpy(buf.data(), x.data(), count * 4);
  cnn_blob in = direct_rig::blob({N, C, H, W}, CNN_DT_FLT32, CNN_FORMAT_NCHW_PAD);
  in.pad.pad_h = P;
  in.pad.pad_w = P;
  in.gpu_data = buf.data();
  direct_rig::Layer l;
  ASSERT_EQ(l.model("HardTanh", "max:2,min:-3"), 1);
  ASSERT_EQ(l.create({&in}), 1);
  ASSERT_EQ(l.run(), 1);
  EXPECT_EQ(l.out().pad.pad_h, P);
  // The result is read from the input's own buffer, since the layer works in place; x still holds
  // the original values.
  for (size_t i = 0; i < count; ++i)
    ASSERT_EQ(buf.as<float>()[i], std::min(std::max(x[i], -3.0f), 2.0f)) << i;
}

TEST(ActivationForward, Refusals) {
  struct Case {
    const char* name;
    const char* type;
    std::string hyper;
    // A factory rather than a blob, so that the storage is made afresh for the case being run.
    std::function<direct_rig::Blob()> input;
    int32_t want;
    bool at_create = false;  // refused with the instance, else by the forward
  };
  auto int8_in = [](int32_t fl) {
    return [fl] { return direct_rig::Blob::int8({1, 3, 2, 2}, codes(12, 1), fl, CNN_VEC_ALIGN_4); };
  };
  // 48 floats for a shape of 12 values: room for three planes of (2 + 2) x (2 + 2), a margin of
  // one on either side.
  auto padded = [] {
    direct_rig::Blob b = direct_rig::Blob::floats({1, 3, 2, 2}, std::vector<float>(3 * 4 * 4));
    b.b.format = CNN_FORMAT_NCHW_PAD;
    return b;
  };
  auto half = [] {
    return direct_rig::Blob::floats({1, 3, 2, 2}, std::vector<float>(12), CNN_DT_FLT16);
  };
  // The two layers treat fl_layer_in differently: Sigmoid's forward refuses a blob whose length is
  // not the one in the text, while TanH goes by the blob's length. Padded TanH passes creation and
  // is turned down only by the forward, with the bad-argument status.
  const Case cases[] = {
      {"TanH int8 with one length", "TanH", "fl_layer_in:7", int8_in(7), kNotSupport, true},
      {"TanH int8 without lengths", "TanHQuantize", "", int8_in(7), kNotSupport, true},
      {"Sigmoid int8 without lengths", "Sigmoid", "negative_expand:0", int8_in(4), kNotSupport,
       true},
      {"Sigmoid fl_in differs", "Sigmoid", "fl_layer_in:5,fl_layer_out:7", int8_in(4),
       kNotSupport},
      {"Sigmoid padded", "Sigmoid", "", padded, kNotSupport, true},
      {"TanH padded", "TanH", "", padded, kBadArg},
      {"HardTanh fp16", "HardTanh", "", half, kBadArg},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    direct_rig::Blob in = c.input();
    direct_rig::Layer l;
    ASSERT_EQ(l.model(c.type, c.hyper), 1);
    if (c.at_create) {
      EXPECT_EQ(l.create({&in.b}), c.want);
      // The forward keeps the guard for a layout changed behind it.
      direct_rig::Blob plain = direct_rig::Blob::floats({1, 3, 2, 2}, std::vector<float>(12));
      ASSERT_EQ(l.create({&plain.b}), 1);
      // The layer was created on plain.b, so overwriting that blob in place shows the forward the
      // refused layout and its buffers. The data to watch is therefore in.storage, not plain's.
      plain.b = in.b;
      const std::vector<uint8_t> before = in.storage;
      EXPECT_EQ(l.forward(), c.want);
      EXPECT_EQ(in.storage, before) << "data changed";
      continue;
    }
    ASSERT_EQ(l.create({&in.b}), 1);
    const std::vector<uint8_t> before = in.storage;
    EXPECT_EQ(l.run(), c.want);
    EXPECT_EQ(in.storage, before) << "data changed";
  }
}

// Bad numbers are refused while the text is parsed, before any blob exists. An empty value counts
// as unreadable, and two good lengths do not excuse a bad negative_expand.
TEST(ActivationModel, TextAndBlobCountRefusals) {
  for (const auto& c : std::vector<std::pair<const char*, const char*>>{
           {"HardTanh", "max:abc"},
           {"HardTanh", "min:,max:1"},
           {"TanH", "negative_expand:x"},
           {"SigmoidQuantize", "fl_layer_in:1,fl_layer_out:2,negative_expand:?"}}) {
    SCOPED_TRACE(std::string(c.first) + " " + c.second);
    direct_rig::Layer l;
    EXPECT_EQ(l.model(c.first, c.second), kModelErr);
  }
  // Two inputs with two outputs: the shape routine takes exactly one.
  for (const char* type : {"HardTanh", "TanH", "Sigmoid"}) {
    SCOPED_TRACE(type);
    direct_rig::Blob a = direct_rig::Blob::floats({1, 2, 2, 2}, std::vector<float>(8));
    direct_rig::Blob b = direct_rig::Blob::floats({1, 2, 2, 2}, std::vector<float>(8));
    direct_rig::Layer l;
    ASSERT_EQ(l.model(type, "", 2, 2), 1);
    // The model itself was accepted; the blob count is only refused at creation.
    EXPECT_EQ(l.create({&a.b, &b.b}, 2), kModelErr);
  }
}

// A failed launch reaches the forward's caller as 0x86000000 + the error.
TEST(ActivationForward, InjectedLaunchFailureReachesTheCaller) {
  constexpr int kLaunchFailure = 719;
  const struct {
    const char* type;
    std::string hyper;
    bool int8;
  } cases[] = {
      {"HardTanh", "", false},
      {"HardTanh", "", true},
      {"TanH", "fl_layer_in:4,fl_layer_out:7", true},
      {"Sigmoid", "fl_layer_in:4,fl_layer_out:7", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + (c.int8 ? " int8" : " fp32"));
    for (int32_t hw_type : {0, 2}) {
      const int32_t va = hw_type == 2 ? CNN_VEC_ALIGN_32 : CNN_VEC_ALIGN_4;
      direct_rig::Blob in =
          c.int8 ? direct_rig::Blob::int8({2, 3, 2, 2}, codes(24, 2), 4, va)
                 : direct_rig::Blob::floats({2, 3, 2, 2}, cvdnn_ref::random_values(24, 1));
      direct_rig::Layer l;
      ASSERT_EQ(l.model(c.type, c.hyper, hw_type), 1);
      ASSERT_EQ(l.create({&in.b}), 1);
      // Injected after creation, so the launch made by the next run is the one that meets it.
      qdev::host_inject_launch_error(kLaunchFailure);
      // 719 is 0x2CF, so the expected status is 0x860002CF. The second run must succeed: the
      // injected error is spent by one launch, and the failure leaves the layer usable.
      EXPECT_EQ(l.run(), (int32_t)0x86000000 + kLaunchFailure);
      EXPECT_EQ(l.run(), 1);
    }
  }
}

}  // namespace
