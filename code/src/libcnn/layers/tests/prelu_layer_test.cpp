// PReLU, PReLUQuantize: float nets against cv::dnn, every input-output pair
// in place, int8 exact against a double reference in vec4 and vec32 (each
// byte's slope by its own channel), and the refusals.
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

// The tests drive PReLU both as part of a small net, compared with OpenCV, and as a single layer
// on the direct rig. Slopes travel as a serialized parameter blob given to model(), create()
// checks them against the input's channels, and run() rewrites the input's memory, so outputs
// alias inputs. Expected int8 codes come from double arithmetic rounded by trim_ref. The refusal
// and launch-failure tests then check which stage reports a status, and that the layer can run
// again after a failed launch.
constexpr int32_t kModelErr = (int32_t)0x80000031;
constexpr int32_t kNotSupport = (int32_t)0x86004E21;
constexpr int32_t kBadArg = (int32_t)0x80000003;

// Packs the slopes as one blob of shape {1, n, 1, 1}, one value per channel. The layer takes its
// channel count from this length, so three slopes cannot serve four channels.
std::vector<uint8_t> slope_bytes(const std::vector<float>& slopes) {
  const zrk_test::Bytes b =
      zrk_test::cnn_param_blob_bytes({{{1, (int32_t)slopes.size(), 1, 1}, slopes}});
  return std::vector<uint8_t>(b.begin(), b.end());
}

std::vector<float> slopes_for(int32_t c) {
  std::vector<float> s(c);
  // Neighbouring channels get different slopes, and every third one is negative: three channels
  // give 0.1, 0.3 and -0.5. Reading the slope of the channel next door therefore changes the
  // result.
  for (int32_t i = 0; i < c; ++i) s[i] = 0.1f + 0.2f * (float)i - (i % 3 == 2 ? 1.0f : 0.0f);
  return s;
}

int32_t trim_ref(double v) {
  if (v < -127.0) return -127;
  // Written as a negated comparison so that NaN also lands on 127 and never reaches the integer
  // cast.
  if (!(v < 127.0)) return 127;
  return (int32_t)std::floor(v + 0.5);
}

TEST(PreluNet, FloatMatchesCvDnn) {
  // 33 channels go one past a group of 32, and the second shape has a height of 1.
  for (const std::vector<int32_t>& shape :
       std::vector<std::vector<int32_t>>{{2, 3, 5, 7}, {2, 5, 1, 9}, {1, 33, 2, 3}}) {
    SCOPED_TRACE(shape[1]);
    const std::vector<float> slopes = slopes_for(shape[1]);
    zrk_test::CnnModel m;
    m.input_num = 1;
    m.input_shapes = {shape};
    m.layers.push_back(zrk_test::cnn_input_layer({"data"}));
    zrk_test::CnnLayer l;
    l.name = "prelu";
    l.type = "PReLU";
    l.bottoms = {"data"};
    l.tops = {"out"};
    l.blobs = {{{1, shape[1], 1, 1}, slopes}};
    m.layers.push_back(l);
    layer_rig::NetRun run;
    ASSERT_EQ(run.build(m, {shape}), 1);
    const std::vector<float> x = cvdnn_ref::random_values(count_of(shape), 21);
    ASSERT_EQ(run.run({x}), 1);
    cv::dnn::LayerParams lp;
    // cv::Mat only wraps the pointer it is given, and its constructor wants a non-const one.
    // clone() gives the reference layer its own copy of the slopes.
    lp.blobs.push_back(cv::Mat(1, shape[1], CV_32F, const_cast<float*>(slopes.data())).clone());
    const auto ref = cvdnn_ref::forward("PReLU", lp, {{shape, x}});
    ASSERT_EQ(run.outputs.size(), 1u);
    const std::vector<float>& y = run.outputs[0].values;
    ASSERT_EQ(y.size(), ref[0].values.size());
    for (size_t i = 0; i < y.size(); ++i) ASSERT_NEAR(y[i], ref[0].values[i], 1e-6f) << i;
  }
}

// Two pairs share the slopes; each is rewritten in place.
TEST(PreluForward, EveryPairInPlace) {
  const std::vector<float> slopes = {0.25f, 0.5f};
  direct_rig::Blob a = direct_rig::Blob::floats({1, 2, 1, 2}, {-4, 1, -4, 3});
  // The batch of two checks that the channel index restarts with each sample: -8 and -8 use slopes
  // 0.25 and 0.5 and become -2 and -4, while 0 and 2 pass unchanged.
  direct_rig::Blob b = direct_rig::Blob::floats({2, 2, 1, 1}, {-8, -8, 0, 2});
  direct_rig::Layer l;
  ASSERT_EQ(l.model("PReLU", "", 2, 2, 0, slope_bytes(slopes)), 1);
  ASSERT_EQ(l.create({&a.b, &b.b}, 2), 1);
  ASSERT_EQ(l.run(), 1);
  // Equal device pointers show that the output has no buffer of its own, so the results are read
  // back through the input blobs.
  EXPECT_EQ(l.out(0).gpu_data, a.b.gpu_data);
  EXPECT_EQ(l.out(1).gpu_data, b.b.gpu_data);
  EXPECT_EQ(direct_rig::floats_of(a.b), (std::vector<float>{-1, 1, -2, 3}));
  EXPECT_EQ(direct_rig::floats_of(b.b), (std::vector<float>{-2, -4, 0, 2}));
}

// Output fl 4 from input fl 5: positives halve (100 -> 50); a stored slope
// s carries 2^(fl_out - fl_in), so negatives become q * s / 2^fl_slope.
TEST(PreluForward, Int8ExactInBothPackings) {
  // Five channels fill one vec4 group and start a second, and leave a vec32 group partly filled,
  // so both packings have padding lanes.
  const std::vector<int32_t> shape = {2, 5, 3, 3};
  std::vector<float> stored = {2.0f, 1.0f, 0.5f, 3.0f, -1.0f};
  const int32_t fl_in = 5, fl_out = 4, fl_slope = 3;
  std::vector<int32_t> q(count_of(shape));
  for (size_t i = 0; i < q.size(); ++i) q[i] = (int32_t)((i * 53) % 256) - 128;
  // Fixed by hand to give one exact positive result and one negative half. The rest of the pattern
  // follows i * 53 modulo 256.
  q[0] = 100;
  q[9] = -100;  // channel 1
  const std::string hyper = "fl_layer_in:5,fl_layer_out:4,quanti_out:1,fl_slope:3";
  for (int32_t hw_type : {0, 2}) {
    SCOPED_TRACE(hw_type);
    const int32_t va = hw_type == 2 ? CNN_VEC_ALIGN_32 : CNN_VEC_ALIGN_4;
    direct_rig::Blob in = direct_rig::Blob::int8(shape, q, fl_in, va);
    direct_rig::Layer l;
    ASSERT_EQ(l.model("PReLUQuantize", hyper, 1, 1, hw_type, slope_bytes(stored)), 1);
    ASSERT_EQ(l.create({&in.b}), 1);
    ASSERT_EQ(l.run(), 1);
    const cnn_blob& out = l.out();
    EXPECT_EQ(out.fl_num, 1);
    EXPECT_EQ(out.fl[0], fl_out);
    EXPECT_EQ(out.vec_align, va);
    const std::vector<int32_t> y = direct_rig::codes_of(out);
    EXPECT_EQ(y[0], 50);
    EXPECT_EQ(y[9], -12);  // -12.5, half rounds up
    for (size_t i = 0; i < q.size(); ++i) {
      // Each channel holds 3 * 3 = 9 values, and the modulo wraps at the second sample: i = 45
      // gives 5 % 5, channel 0 again.
      const int32_t ch = (int32_t)(i / 9 % 5);
      // Only the positive branch needs the shift between fixed-point lengths. With the stored
      // slope -1, a negative code turns positive: -80 becomes 10.
      const double want = q[i] > 0 ? q[i] * std::ldexp(1.0, fl_out - fl_in)
                                   : q[i] * (double)stored[ch] / std::ldexp(1.0, fl_slope);
      ASSERT_EQ(y[i], trim_ref(want)) << i << " channel " << ch;
    }
  }
}

TEST(PreluForward, Refusals) {
  const std::vector<uint8_t> three = slope_bytes({1, 2, 3});
  // A model whose stored data does not hold exactly one blob.
  {
    const zrk_test::Bytes two = zrk_test::cnn_param_blob_bytes(
        {{{1, 1, 1, 1}, {1.0f}}, {{1, 1, 1, 1}, {2.0f}}});
    direct_rig::Layer l;
    EXPECT_EQ(l.model("PReLU", "", 1, 1, 0, std::vector<uint8_t>(two.begin(), two.end())),
              kModelErr);
    direct_rig::Layer none;
    EXPECT_EQ(none.model("PReLU", "", 1, 1, 0, {}), kModelErr);
    // Hyper text is parsed in model(), so an unreadable number fails there even though the slope
    // data is valid.
    direct_rig::Layer text;
    EXPECT_EQ(text.model("PReLU", "quanti_out:x", 1, 1, 0, three), kModelErr);
  }
  // Slopes must cover the channels, at creation and at reshape.
  {
    direct_rig::Blob in = direct_rig::Blob::floats({1, 4, 2, 2}, std::vector<float>(16));
    direct_rig::Layer l;
    ASSERT_EQ(l.model("PReLU", "", 1, 1, 0, three), 1);
    EXPECT_EQ(l.create({&in.b}), kModelErr);
    direct_rig::Blob ok = direct_rig::Blob::floats({1, 3, 2, 2}, std::vector<float>(12));
    direct_rig::Layer r;
    ASSERT_EQ(r.model("PReLU", "", 1, 1, 0, three), 1);
    ASSERT_EQ(r.create({&ok.b}), 1);
    // The layer sees this edit because it holds a pointer to the blob. The storage still has 12
    // values, so the shape must be refused before any data is touched.
    ok.b.shape[1] = 4;
    EXPECT_EQ(r.run(), kModelErr);
  }
  // Unequal or zero pair counts.
  {
    direct_rig::Blob in = direct_rig::Blob::floats({1, 3, 2, 2}, std::vector<float>(12));
    direct_rig::Layer l;
    // One input with two outputs cannot form in-place pairs. The model loads, and create() refuses
    // it.
    ASSERT_EQ(l.model("PReLU", "", 1, 2, 0, three), 1);
    EXPECT_EQ(l.create({&in.b}, 2), kModelErr);
  }
  // fp16 at the forward, and int8 without quanti_out with the instance (and
  // by the forward for a type changed behind it): data left as it was.
  struct Case {
    const char* name;
    std::string hyper;
    direct_rig::Blob in;
    int32_t want;
    bool at_create;
  } cases[] = {
      {"fp16", "", direct_rig::Blob::floats({1, 3, 2, 2}, std::vector<float>(12, 1), CNN_DT_FLT16),
       kBadArg, false},
      {"int8 without quanti_out", "fl_layer_in:5,fl_layer_out:4",
       direct_rig::Blob::int8({1, 3, 2, 2}, std::vector<int32_t>(12, -9), 5, CNN_VEC_ALIGN_4),
       kNotSupport, true},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    direct_rig::Layer l;
    ASSERT_EQ(l.model("PReLU", c.hyper, 1, 1, 0, three), 1);
    if (c.at_create) {
      EXPECT_EQ(l.create({&c.in.b}), c.want);
      direct_rig::Blob plain = direct_rig::Blob::floats({1, 3, 2, 2}, std::vector<float>(12));
      ASSERT_EQ(l.create({&plain.b}), 1);
      // Changing the type after a successful create() gets past the check made there, so forward()
      // has to return the status itself.
      l.out().type = c.in.b.type;
      const std::vector<uint8_t> before = c.in.storage;
      EXPECT_EQ(l.forward(), c.want);
      EXPECT_EQ(c.in.storage, before);
      continue;
    }
    ASSERT_EQ(l.create({&c.in.b}), 1);
    // The layer works in place, so a refusal that came after some writing would damage the
    // caller's input. Comparing the bytes before and after rules that out.
    const std::vector<uint8_t> before = c.in.storage;
    EXPECT_EQ(l.run(), c.want);
    EXPECT_EQ(c.in.storage, before);
  }
}

TEST(PreluForward, InjectedLaunchFailureReachesTheCaller) {
  constexpr int kLaunchFailure = 719;
  const std::vector<uint8_t> three = slope_bytes({1, 2, 3});
  direct_rig::Blob f = direct_rig::Blob::floats({2, 3, 2, 2}, cvdnn_ref::random_values(24, 4));
  direct_rig::Blob q =
      direct_rig::Blob::int8({2, 3, 2, 2}, std::vector<int32_t>(24, -9), 5, CNN_VEC_ALIGN_4);
  // The float and int8 blobs share one hyper text; the fixed-point keys do not stop the float
  // input from running.
  for (direct_rig::Blob* in : {&f, &q}) {
    direct_rig::Layer l;
    ASSERT_EQ(l.model("PReLU", "fl_layer_in:5,fl_layer_out:4,quanti_out:1", 1, 1, 0, three), 1);
    ASSERT_EQ(l.create({&in->b}), 1);
    qdev::host_inject_launch_error(kLaunchFailure);
    // The launch error is added to the base 0x86000000. The cast comes first, so the sum is done
    // on a negative int32_t and does not overflow.
    EXPECT_EQ(l.run(), (int32_t)0x86000000 + kLaunchFailure);
    // The injected error is used up by one launch, so the same layer must succeed on the next run
    // without being created again.
    EXPECT_EQ(l.run(), 1);
  }
}

}  // namespace
