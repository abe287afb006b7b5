// Scale, ScaleQuantize: float products by a second input against cv::dnn,
// the stored bias, the int8 product exact against a double reference in
// vec4 and vec32, and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "testkit/cnn_layer_cvdnn_ref.h"
#include "testkit/cnn_layer_direct_rig.h"
#include "libcnn/layers/tests/layer_net_rig.h"
#include "testkit/cnn_model_writer.h"

namespace {

using cvdnn_ref::count_of;

// Copies the writer's byte container into a vector of uint8_t, the type the direct rig's model
// call takes for stored layer data.
std::vector<uint8_t> param_bytes(const std::vector<zrk_test::CnnBlob>& blobs) {
  const zrk_test::Bytes b = zrk_test::cnn_param_blob_bytes(blobs);
  return std::vector<uint8_t>(b.begin(), b.end());
}

// Builds a two-layer net in memory: the input layer gives the tops data and factors, and Scale
// reads both by those names. The order in input_shapes has to match the order of the names,
// because run passes its values in that same order.
zrk_test::CnnModel scale_model(const std::vector<int32_t>& shape,
                               const std::vector<int32_t>& factors, const std::string& hyper) {
  zrk_test::CnnModel m;
  m.input_num = 2;
  m.input_shapes = {shape, factors};
  m.layers.push_back(zrk_test::cnn_input_layer({"data", "factors"}));
  zrk_test::CnnLayer l;
  l.name = "scale";
  l.type = "Scale";
  l.hyper = hyper;
  l.bottoms = {"data", "factors"};
  l.tops = {"out"};
  m.layers.push_back(l);
  return m;
}

// Runs Scale inside a whole net and compares it with cv::dnn on the same values. The factors cover
// the axes of the data from axis onwards; shape {5, 3, 1, 1} at axis 1 lines up with 5 channels
// and 3 rows, and both images share it.
TEST(ScaleLayer, SecondInputMatchesCvDnn) {
  const struct {
    std::vector<int32_t> shape, factors;
    int axis;
  } cases[] = {
      {{2, 3, 4, 4}, {2, 3, 1, 1}, 0},  // one factor per image and channel
      {{2, 5, 3, 7}, {2, 5, 1, 1}, 0},
      {{2, 33, 2, 3}, {2, 33, 1, 1}, 0},
      {{1, 3, 1, 1}, {1, 3, 1, 1}, 0},
      {{2, 5, 3, 7}, {2, 5, 3, 1}, 0},  // and row
      {{2, 5, 3, 7}, {5, 3, 1, 1}, 1},  // per channel and row, shared by the images
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "c " << c.shape[1] << " axis " << c.axis);
    layer_rig::NetRun run;
    ASSERT_EQ(run.build(scale_model(c.shape, c.factors, "axis:" + std::to_string(c.axis)),
                        {c.shape, c.factors}),
              1);
    const std::vector<float> x = cvdnn_ref::random_values(count_of(c.shape), 5);
    const std::vector<float> s = cvdnn_ref::random_values(count_of(c.factors), 6);
    ASSERT_EQ(run.run({x, s}), 1);
    // Only the axis is set; the factors go in as the second input, as they do in the net above.
    cv::dnn::LayerParams lp;
    lp.set("axis", c.axis);
    const auto ref = cvdnn_ref::forward("Scale", lp, {{c.shape, x}, {c.factors, s}});
    ASSERT_EQ(run.outputs.size(), 1u);
    EXPECT_EQ(run.outputs[0].shape, c.shape);
    ASSERT_EQ(run.outputs[0].values.size(), ref[0].values.size());
    for (size_t i = 0; i < ref[0].values.size(); ++i)
      ASSERT_EQ(run.outputs[0].values[i], ref[0].values[i]) << i;  // one product each
  }
}

// Calls the layer directly and checks each element against a reference indexed by hand, with
// factor shapes of one to four axes and a bias taken from the stored data.
TEST(ScaleLayer, AxesAndBias) {
  const std::vector<int32_t> shape = {2, 3, 2, 2};
  const std::vector<float> x = cvdnn_ref::random_values(count_of(shape), 8);
  const struct {
    const char* what;
    std::string hyper;
    std::vector<int32_t> factors;
    std::vector<float> bias;  // empty: no stored data
    // inner counts the neighbouring elements that share one factor, S the factors before the
    // sequence starts again. For {2, 3, 2, 2} with three factors at axis 1, inner is 4 (one 2 x 2
    // plane) and S is 3.
    int64_t inner, S;
  } cases[] = {
      {"per channel", "axis:1", {3}, {}, 4, 3},
      {"per channel and row", "axis:1", {3, 2}, {}, 2, 6},
      {"per image and channel", "axis:0", {2, 3}, {}, 4, 6},
      {"trailing 1s cover no axis", "axis:0", {2, 3, 1, 1}, {}, 4, 6},
      {"the last axis", "axis:3", {2}, {}, 1, 2},
      {"with bias", "axis:1,bias_term:1", {3}, {0.5f, -1.0f, 2.0f}, 4, 3},
      {"bias stored, not used", "axis:1", {3}, {9, 9, 9}, 4, 3},
      {"longer bias", "axis:1,bias_term:1", {3}, {1, 2, 3, 4}, 4, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<float> s = cvdnn_ref::random_values(count_of(c.factors), 4);
    direct_rig::Blob a = direct_rig::Blob::floats(shape, x);
    direct_rig::Blob f = direct_rig::Blob::floats(c.factors, s);
    std::vector<uint8_t> blobs;
    // The bias is stored as one blob of shape 1 x n x 1 x 1; an empty list stores no blob at all.
    if (!c.bias.empty()) blobs = param_bytes({{{1, (int32_t)c.bias.size(), 1, 1}, c.bias}});
    direct_rig::Layer l;
    ASSERT_EQ(l.model("Scale", c.hyper, 2, 1, 2, blobs), 1);
    ASSERT_EQ(l.create({&a.b, &f.b}), 1);
    ASSERT_EQ(l.forward(), 1);
    // The hyper text decides whether a bias is expected, not the stored data, so the case that
    // stores nines without bias_term still expects the plain product.
    const bool bias = c.hyper.find("bias_term:1") != std::string::npos;
    const std::vector<float> got = direct_rig::floats_of(l.out());
    for (size_t i = 0; i < x.size(); ++i) {
      // With inner 4 and S 3, element 17 gives 17 / 4 = 4 and 4 % 3 = 1: image 1, channel 1. The
      // modulo brings the second image back to the first factor.
      const size_t k = (i / (size_t)c.inner) % (size_t)c.S;
      // The comparison is exact, so the reference must round as the layer does. fma rounds once; x
      // * s + b in two steps can differ in the last bit. k stays below S, so the fourth value of
      // the longer bias is never read.
      const float want = bias ? std::fma(x[i], s[k], c.bias[k]) : x[i] * s[k];
      ASSERT_EQ(got[i], want) << i;
    }
  }
}

// Reference rounding to int8: clamp first, then round halves up, so 2.5 gives 3 and -2.5 gives -2.
// ext 1 lowers the floor from -127 to -128. NaN has to be caught before the clamp, since fmax
// would drop it and return the lower limit.
int32_t trim(double v, int32_t ext) {
  if (v != v) return 127;
  v = std::fmin(std::fmax(v, -127.0 - ext), 127.0);
  return (int32_t)std::floor(v + 0.5);
}

// Int8 times int8: the fraction lengths of the factors add up, and the product is shifted to the
// output length, rounded and saturated. A single hand-computed element comes first, then a full
// sweep.
TEST(ScaleLayer, Int8ProductExact) {
  // 127 * 127 at 2^-7 is 126.0 -> 126; at 2^-6 it saturates.
  for (int32_t fl_out : {7, 8}) {
    direct_rig::Blob a = direct_rig::Blob::int8({1, 1, 1, 1}, {127}, 7, CNN_VEC_ALIGN_32);
    direct_rig::Blob f = direct_rig::Blob::int8({1, 1}, {127}, 7, CNN_VEC_ALIGN_32);
    direct_rig::Layer l;
    ASSERT_EQ(l.model("ScaleQuantize", "axis:0,fl_layer_out:" + std::to_string(fl_out), 2, 1, 2),
              1);
    ASSERT_EQ(l.create({&a.b, &f.b}), 1);
    ASSERT_EQ(l.forward(), 1);
    EXPECT_EQ(direct_rig::codes_of(l.out())[0], fl_out == 7 ? 126 : 127);
  }
  // 37 channels fill neither vector width evenly: 9 groups of 4 and one left over, or 32 and 5.
  // The last group is therefore partly filled in both layouts.
  const std::vector<int32_t> shape = {2, 37, 2, 3};
  const size_t count = count_of(shape);
  std::vector<int32_t> qa(count), qs(2 * 37);
  // 53 is odd, so stepping by it modulo 256 visits every code before repeating. The 444 elements
  // thus include all values from -128 to 127.
  for (size_t i = 0; i < count; ++i) qa[i] = (int32_t)((i * 53 + 11) % 256) - 128;
  for (size_t i = 0; i < qs.size(); ++i) qs[i] = (int32_t)((i * 37 + 3) % 256) - 128;
  for (int32_t vec : {CNN_VEC_ALIGN_4, CNN_VEC_ALIGN_32}) {
    for (int32_t ext : {0, 1}) {
      for (int32_t quanti : {1, 0}) {
        SCOPED_TRACE(testing::Message() << "vec " << vec << " ext " << ext << " quanti_out "
                                        << quanti);
        direct_rig::Blob a = direct_rig::Blob::int8(shape, qa, 5, vec);
        direct_rig::Blob f = direct_rig::Blob::int8({2, 37}, qs, 4, vec);
        direct_rig::Layer l;
        const std::string hyper = "axis:0,fl_layer_out:3,negative_expand:" + std::to_string(ext) +
                                  ",quanti_out:" + std::to_string(quanti);
        ASSERT_EQ(l.model("ScaleQuantize", hyper, 2, 1, vec == CNN_VEC_ALIGN_32 ? 2 : 1), 1);
        ASSERT_EQ(l.create({&a.b, &f.b}), 1);
        ASSERT_EQ(l.forward(), 1);
        EXPECT_EQ(l.out().type, CNN_DT_INT8);
        EXPECT_EQ(l.out().format, CNN_FORMAT_NCHW_VEC);
        // quanti_out 0 keeps input 0's length: the product is scaled by 2^-4.
        const int32_t fl_out = quanti ? 3 : 5;
        EXPECT_EQ(l.out().fl[0], fl_out);
        const std::vector<int32_t> got = direct_rig::codes_of(l.out());
        for (size_t i = 0; i < count; ++i) {
          // A plane holds 2 x 3 = 6 elements and an image 37 * 6 = 222. Element 300 is in image 1,
          // channel 50 % 37 = 13, and uses factor 37 + 13 = 50.
          const size_t b = i / (37 * 6), ch = (i / 6) % 37;
          // The product carries 5 + 4 = 9 fraction bits, so reaching fl_out takes 2^(fl_out - 9).
          // Element 1 is -64 * -125 = 8000: at length 3 it becomes 8000 / 64 = 125, at length 5 it
          // is 500 and saturates to 127. A double holds these values exactly, so ties are real
          // ties.
          const double v = (double)qa[i] * qs[b * 37 + ch] * std::ldexp(1.0, fl_out - 4 - 5);
          ASSERT_EQ(got[i], trim(v, ext)) << i;
        }
      }
    }
  }
}

// ScaleQuantize also takes float inputs; it quantises them by the fraction lengths set on the
// blobs and then does the int8 product.
TEST(ScaleLayer, Int8FromFloatInputs) {
  const std::vector<int32_t> shape = {2, 3, 2, 2};
  const std::vector<float> x = cvdnn_ref::random_values(count_of(shape), 12, -3.0f, 3.0f);
  const std::vector<float> s = cvdnn_ref::random_values(6, 13, -3.0f, 3.0f);
  direct_rig::Blob a = direct_rig::Blob::floats(shape, x);
  direct_rig::Blob f = direct_rig::Blob::floats({2, 3}, s);
  // These lengths fix the codes: x * 2^4 and s * 2^5. They are set before create and forward see
  // the blobs.
  a.b.fl[0] = 4;
  f.b.fl[0] = 5;
  direct_rig::Layer l;
  ASSERT_EQ(l.model("ScaleQuantize", "axis:0,fl_layer_out:4", 2, 1, 1), 1);
  ASSERT_EQ(l.create({&a.b, &f.b}), 1);
  ASSERT_EQ(l.forward(), 1);
  // The caller's input blob must still be float after the run.
  EXPECT_EQ(a.b.type, CNN_DT_FLT32);
  const std::vector<int32_t> got = direct_rig::codes_of(l.out());
  for (size_t i = 0; i < x.size(); ++i) {
    // Example: x = 1.5 gives code 24 and s = 0.5 gives 16. Their product 384 has 9 fraction bits;
    // dividing by 32 leaves 4, so the result is 12, which is 0.75. Inputs within 3 of zero never
    // saturate here, but their product can.
    const int32_t qa = trim((double)(x[i] * 16.0f), 0), qs = trim((double)(s[i / 4] * 32.0f), 0);
    ASSERT_EQ(got[i], trim((double)qa * qs / 32.0, 0)) << i;
  }
}

// Refusals come at three stages: model for unreadable hyper values and wrong stored data, create
// for shapes, forward for data types and layouts. Each case must pass the earlier stages, hence
// the asserts before each expected status.
TEST(ScaleLayer, Refusals) {
  const std::vector<uint8_t> bias3 = param_bytes({{{1, 3, 1, 1}, {1, 2, 3}}});
  const std::vector<uint8_t> two = param_bytes({{{1, 3, 1, 1}, {1, 2, 3}}, {{1, 1, 1, 1}, {1}}});
  const struct {
    std::string hyper;
    std::vector<uint8_t> blobs;
  } models[] = {{"bias_term:1", {}},  // a bias needs its values
                {"axis:x", {}},
                {"bias_term:x", {}},
                {"num_axes:x", {}},
                {"quanti_out:x", {}},
                {"negative_expand:x", {}},
                {"", two}};
  for (const auto& m : models) {
    SCOPED_TRACE(m.hyper);
    direct_rig::Layer l;
    // The type is plain Scale, yet quanti_out and negative_expand are parsed and refused as well.
    // The last case has valid text and fails on its second stored blob.
    EXPECT_EQ(l.model("Scale", m.hyper, 2, 1, 2, m.blobs), (int32_t)0x80000031);
  }

  direct_rig::Blob x = direct_rig::Blob::floats({2, 3, 2, 2}, std::vector<float>(24, 1.0f));
  direct_rig::Blob f4 = direct_rig::Blob::floats({1, 3, 2, 2}, std::vector<float>(12, 1.0f));
  direct_rig::Blob f2 = direct_rig::Blob::floats({3, 3}, std::vector<float>(9, 1.0f));
  direct_rig::Blob f5 = direct_rig::Blob::floats({5}, std::vector<float>(5, 1.0f));
  direct_rig::Blob f3 = direct_rig::Blob::floats({3}, std::vector<float>(3, 1.0f));
  const struct {
    const char* what;
    std::string hyper;
    const std::vector<uint8_t>* blobs;
    cnn_blob* factors;
  } shapes[] = {
      {"1 + 4 axes on 4", "axis:1", nullptr, &f4.b},
      {"sizes differ on the axis", "axis:0", nullptr, &f2.b},
      {"sizes differ after the axis", "axis:1", nullptr, &f5.b},
      {"bias shorter than the factors", "axis:0,bias_term:1", &bias3, &f2.b},
  };
  for (const auto& c : shapes) {
    SCOPED_TRACE(c.what);
    direct_rig::Layer l;
    ASSERT_EQ(l.model("Scale", c.hyper, 2, 1, 2, c.blobs ? *c.blobs : std::vector<uint8_t>{}),
              1);
    // Shapes are first known at create. At axis 1 four factor axes would end at axis 5 of a 4-axis
    // input, and five factors do not match three channels.
    EXPECT_EQ(l.create({&x.b, c.factors}), (int32_t)0x80000031);
  }

  // Forward refusals: bias with int8 data, half data in the float form, and
  // int8 factors that are not one per image and channel.
  direct_rig::Blob q = direct_rig::Blob::int8({1, 3, 1, 1}, {1, 2, 3}, 0, CNN_VEC_ALIGN_32);
  direct_rig::Blob qf = direct_rig::Blob::int8({1, 3}, {1, 2, 3}, 0, CNN_VEC_ALIGN_32);
  direct_rig::Blob h = direct_rig::Blob::floats({1, 3, 1, 1}, {1, 2, 3}, CNN_DT_FLT16);
  direct_rig::Layer lb;
  ASSERT_EQ(lb.model("ScaleQuantize", "axis:0,bias_term:1,fl_layer_out:0", 2, 1, 2,
                     param_bytes({{{1, 3, 1, 1}, {1, 2, 3}}})),
            1);
  // Create accepts the bias beside int8 blobs; the status appears only in forward.
  ASSERT_EQ(lb.create({&q.b, &qf.b}), 1);
  EXPECT_EQ(lb.forward(), (int32_t)0x80000003);
  direct_rig::Layer lh;
  ASSERT_EQ(lh.model("Scale", "axis:1", 2, 1, 2), 1);
  ASSERT_EQ(lh.create({&h.b, &f3.b}), 1);
  EXPECT_EQ(lh.forward(), (int32_t)0x80000003);
  direct_rig::Blob q2 = direct_rig::Blob::int8({2, 3, 1, 1}, std::vector<int32_t>(6, 1), 0, 2);
  direct_rig::Layer lp;
  ASSERT_EQ(lp.model("ScaleQuantize", "axis:1,fl_layer_out:0", 2, 1, 2), 1);
  // Three factors fit axis 1, so create accepts them. With two images that is one per channel and
  // not one per image and channel, which the int8 form refuses in forward.
  ASSERT_EQ(lp.create({&q2.b, &f3.b}), 1);
  EXPECT_EQ(lp.forward(), (int32_t)0x80000003);
}

}  // namespace
