// InnerProduct, FcRistretto, FcQuantize: float products against cv::dnn,
// the int8 product exact against a double reference in both quantisation
// modes, the padded device layout, and the refusals.
#include "libcnn/layers/inner_product_layer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "testkit/cnn_layer_cvdnn_ref.h"
#include "testkit/cnn_layer_direct_rig.h"
#include "libcnn/layers/tests/layer_net_rig.h"

namespace {

using cvdnn_ref::count_of;

// Builds the smallest net that exercises the layer: one input feeding one fully connected layer.
// The blobs go in the order the tests use, weights first, then the bias row. The type parameter
// lets the float and the int8 tests share this builder.
zrk_test::CnnModel fc_model_of(const std::vector<int32_t>& shape, const std::string& hyper,
                               const std::vector<zrk_test::CnnBlob>& blobs,
                               const std::string& type = "InnerProduct") {
  zrk_test::CnnModel m;
  m.input_num = 1;
  m.input_shapes = {shape};
  m.layers.push_back(zrk_test::cnn_input_layer({"data"}));
  zrk_test::CnnLayer f;
  f.name = "fc";
  f.type = type;
  f.hyper = hyper;
  f.blobs = blobs;
  f.bottoms = {"data"};
  f.tops = {"out"};
  m.layers.push_back(f);
  return m;
}

// Gives the same weights, bias and input to the net and to cv::dnn, then compares shape and
// values. The cases vary where the flattening starts: the dimensions before the axis are kept as
// rows, the rest fold into K.
TEST(InnerProductLayer, MatchesCvDnn) {
  const struct {
    std::vector<int32_t> shape;
    int axis, N, bias;
    std::vector<int32_t> want;
  } cases[] = {
      {{2, 5, 3, 3}, 1, 7, 1, {2, 7}},    // several rows: the matrix product
      {{1, 3, 4, 5}, 1, 10, 0, {1, 10}},  // one row: the matrix-vector product
      {{1, 3, 4, 5}, 1, 9, 1, {1, 9}},
      {{2, 3, 4, 5}, -1, 6, 1, {2, 3, 4, 6}},  // axis -1 on 4-D: M = 24, K = 5
      {{2, 3, 4, 5}, 2, 4, 0, {2, 3, 4}},
      {{2, 7, 1, 1}, 1, 3, 1, {2, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "axis " << c.axis << " N " << c.N << " bias " << c.bias);
    // The cases are all 4-D, so -1 becomes 3. The raw value still goes to both sides, so each of
    // them resolves the negative axis itself.
    const int axis = c.axis < 0 ? c.axis + 4 : c.axis;
    // K is the length of one input row. For {2, 5, 3, 3} at axis 1 it is 5 * 3 * 3 = 45, for {2,
    // 3, 4, 5} at axis -1 it is 5.
    int32_t K = 1;
    for (int i = axis; i < 4; ++i) K *= c.shape[i];
    const std::vector<float> w = cvdnn_ref::random_values((size_t)c.N * K, 5);
    const std::vector<float> b = cvdnn_ref::random_values((size_t)c.N, 6);
    // Row n of the weight blob holds the K weights of output n, the layout both sides read.
    std::vector<zrk_test::CnnBlob> blobs = {{{c.N, K, 1, 1}, w}};
    // The bias blob must be present exactly when bias_term is 1: the flag without the blob is
    // refused, as the Refusals test shows.
    if (c.bias) blobs.push_back({{c.N, 1, 1, 1}, b});
    const std::string hyper = "num_output:" + std::to_string(c.N) +
                              ",axis:" + std::to_string(c.axis) +
                              ",bias_term:" + std::to_string(c.bias);
    layer_rig::NetRun run;
    ASSERT_EQ(run.build(fc_model_of(c.shape, hyper, blobs), {c.shape}), 1);
    const std::vector<float> x = cvdnn_ref::random_values(count_of(c.shape), 8);
    ASSERT_EQ(run.run({x}), 1);

    cv::dnn::LayerParams lp;
    lp.set("num_output", c.N);
    lp.set("bias_term", c.bias != 0);
    lp.set("axis", c.axis);
    // A cv::Mat over outside memory wants a non-const pointer and copies nothing; clone gives the
    // reference layer storage of its own.
    lp.blobs.push_back(cv::Mat(c.N, K, CV_32F, const_cast<float*>(w.data())).clone());
    if (c.bias) lp.blobs.push_back(cv::Mat(1, c.N, CV_32F, const_cast<float*>(b.data())).clone());
    const auto ref = cvdnn_ref::forward("InnerProduct", lp, {{c.shape, x}});
    ASSERT_EQ(run.outputs.size(), 1u);
    EXPECT_EQ(run.outputs[0].shape, c.want);
    // A differing count has to stop the test here, since the loop below indexes both vectors. The
    // tolerance grows with the length of the sum: 9e-4 for K = 45, 1e-4 for K = 5.
    ASSERT_EQ(run.outputs[0].values.size(), ref[0].values.size());
    // Sums of K products in another order: a few roundings apart.
    for (size_t i = 0; i < ref[0].values.size(); ++i)
      ASSERT_NEAR(run.outputs[0].values[i], ref[0].values[i], 2e-5f * K) << i;
  }
}

// The int8 model of the tests: N 10, K 6 (padded to 8 x 12 on the device).
constexpr int32_t kN = 10, kK = 6;

// Whole numbers from -120 to 120, so each fits an int8 unchanged and the references can sum them
// exactly. No two of the 60 are equal, because 41 and 241 share no factor; a swapped or transposed
// weight therefore shows. The first ones are -120, -79, -38.
std::vector<float> weights() {
  std::vector<float> w(kN * kK);
  for (int i = 0; i < kN * kK; ++i) w[i] = (float)((i * 41) % 241 - 120);
  return w;
}

// Serialises the blobs and copies the bytes into the vector type that the direct rig's model call
// takes.
std::vector<uint8_t> param_bytes(const std::vector<zrk_test::CnnBlob>& blobs) {
  const zrk_test::Bytes b = zrk_test::cnn_param_blob_bytes(blobs);
  return std::vector<uint8_t>(b.begin(), b.end());
}

// floor(clamp(x * 2^fl, -127 - ext, 127) + 0.5), as the input conversion.
int32_t quantise(float x, int32_t fl, int32_t ext) {
  // Scaling by a power of two only moves the exponent, so the float product adds no rounding of
  // its own for the inputs used here.
  double v = (double)(x * std::ldexp(1.0f, fl));
  // ext opens the one extra negative code: -9 at fl 4 is -144, which becomes -128 with ext 1 and
  // -127 with ext 0.
  v = std::fmin(std::fmax(v, -127.0 - ext), 127.0);
  // Ties go up, not away from zero: 2.5 gives 3 and -2.5 gives -2. Using std::round here would
  // differ on negative ties.
  return (int32_t)std::floor(v + 0.5);
}

// Weights and bias are already integer codes, so only the input is converted. The reference
// repeats that conversion, sums in integers and scales once at the end, which allows an exact
// comparison.
TEST(InnerProductLayer, Int8ExactInBothModes) {
  // Input codes carry 4 fraction bits and weights 5, so a product carries 9 and the result is
  // divided by 512.
  const int32_t fl_in = 4, fl_params = 5, shift = fl_in + fl_params;
  const std::vector<float> w = weights();
  std::vector<float> bias(kN), alpha(kN);
  for (int n = 0; n < kN; ++n) {
    bias[n] = (float)(n * 97 - 400);
    alpha[n] = (float)(n * 13 + 3);
  }
  // In the alpha mode one blob carries both rows, the N bias values first and the N alphas behind
  // them. Swapping the order would change every reference value below.
  std::vector<float> bias_alpha = bias;
  bias_alpha.insert(bias_alpha.end(), alpha.begin(), alpha.end());
  for (int mode : {0, 1}) {
    for (int32_t hw : {1, 2}) {
      for (const std::vector<int32_t>& shape :
           std::vector<std::vector<int32_t>>{{1, 6, 1, 1}, {3, 6, 1, 1}, {2, 3, 2, 6}}) {
        SCOPED_TRACE(testing::Message() << "mode " << mode << " hw " << hw << " rows "
                                        << shape[0] * (shape[3] == 6 ? 6 : 1));
        // The last shape keeps its K in dimension 3 and needs axis:3, which makes 2 * 3 * 2 = 12
        // rows. The others leave the axis out and flatten from the channels.
        const bool axis3 = shape[3] == 6;
        // negative_expand:1 admits the code -128 and has to agree with the ext of 1 passed to
        // quantise below.
        const std::string hyper =
            std::string(
                "num_output:10,fl_layer_in:4,fl_layer_out:0,fl_params:5,negative_expand:1") +
            (axis3 ? ",axis:3" : "") +
            (mode ? ",precision:DYNAMIC_FIXED_POINT_WITHALPHA" : ",precision:DYNAMIC_FIXED_POINT");
        direct_rig::Layer l;
        ASSERT_EQ(l.model("FcQuantize", hyper, 1, 1, hw,
                          param_bytes({{{kN, kK, 1, 1}, w},
                                       mode ? zrk_test::CnnBlob{{kN, 2, 1, 1}, bias_alpha}
                                            : zrk_test::CnnBlob{{kN, 1, 1, 1}, bias}})),
                  1);
        const int32_t M = (int32_t)(count_of(shape) / kK);
        // The range is chosen to reach both clamps: 9 * 16 = 144 lies beyond 127 and -144 beyond
        // -128.
        std::vector<float> x = cvdnn_ref::random_values(count_of(shape), 9, -9.0f, 9.0f);
        direct_rig::Blob in = direct_rig::Blob::floats(shape, x);
        ASSERT_EQ(l.create({&in.b}), 1);
        ASSERT_EQ(l.forward(), 1);
        const std::vector<float> y = direct_rig::floats_of(l.out());
        ASSERT_EQ(y.size(), (size_t)M * kN);
        for (int32_t m = 0; m < M; ++m)
          for (int32_t n = 0; n < kN; ++n) {
            // The sum stays within 6 * 128 * 120 = 92160.
            int64_t acc = 0;
            for (int32_t k = 0; k < kK; ++k)
              acc += (int64_t)quantise(x[m * kK + k], fl_in, 1) * (int64_t)w[n * kK + k];
            // Alpha scales the sum before the bias is added. With acc = 100 and n = 1 (alpha 16,
            // bias -303) the alpha mode gives (1600 - 303) / 512 = 2.533203125, the plain one (100
            // - 303) / 512 = -0.396484375.
            const double want = mode ? ((double)acc * alpha[n] + bias[n]) * std::ldexp(1.0, -shift)
                                     : ((double)acc + bias[n]) * std::ldexp(1.0, -shift);
            // Equality is fair: the largest numerator is below 92160 * 120 + 473 = 11059673, under
            // 2^24, so the cast to float loses nothing.
            ASSERT_EQ(y[m * kN + n], (float)want) << m << " " << n;
          }
      }
    }
  }
}

TEST(InnerProductLayer, Int8ThroughANet) {
  // The net provides the conversion scratch the model query asks for, and
  // the instance's int8 buffers are sized to what creation carves.
  const std::vector<float> w = weights();
  std::vector<float> bias(kN);
  for (int n = 0; n < kN; ++n) bias[n] = (float)(n * 31 - 150);
  const std::vector<int32_t> shape = {2, 6, 1, 1};
  layer_rig::NetRun run;
  // Without negative_expand the lowest input code is -127, hence the ext of 0 in the reference.
  ASSERT_EQ(run.build(fc_model_of(shape, "num_output:10,fl_layer_in:3,fl_layer_out:0,fl_params:2",
                                  {{{kN, kK, 1, 1}, w}, {{kN, 1, 1, 1}, bias}}, "FcQuantize"),
                      {shape}),
            1);
  // At fl 3 the range reaches 160 on either side, so clamping is covered here too.
  const std::vector<float> x = cvdnn_ref::random_values(count_of(shape), 12, -20.0f, 20.0f);
  ASSERT_EQ(run.run({x}), 1);
  ASSERT_EQ(run.outputs.size(), 1u);
  EXPECT_EQ(run.outputs[0].shape, (std::vector<int32_t>{2, kN}));
  for (int32_t m = 0; m < 2; ++m)
    for (int32_t n = 0; n < kN; ++n) {
      int64_t acc = 0;
      for (int32_t k = 0; k < kK; ++k)
        acc += (int64_t)quantise(x[m * kK + k], 3, 0) * (int64_t)w[n * kK + k];
      // 32 is 2^(3 + 2), the two fraction lengths together. A sum of 1000 with bias -150 gives 850
      // / 32 = 26.5625.
      ASSERT_EQ(run.outputs[0].values[m * kN + n], (float)(((double)acc + bias[n]) / 32.0))
          << m << " " << n;
    }
}

// Looks into the model itself after loading: first the converted weight block, then how the
// precision word selects the mode and the stored fraction length.
TEST(InnerProductLayer, Int8DeviceLayoutAndPrecisionWords) {
  direct_rig::Layer l;
  const std::vector<float> w = weights();
  ASSERT_EQ(
      l.model("FcRistretto", "num_output:10,bias_term:0,fl_layer_in:0,fl_layer_out:0,fl_params:0",
              1, 1, 2, param_bytes({{{kN, kK, 1, 1}, w}})),
      1);
  const fc_model* m = static_cast<const fc_model*>(l.desc.model_priv);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->quantized, 1);
  EXPECT_EQ(m->blobs[0].type, CNN_DT_INT8);
  const int8_t* w8 = static_cast<const int8_t*>(m->blobs[0].gpu_data);
  // The device block is transposed, K down and N across, with 6 and 10 padded to 8 and 12 by
  // zeros. For k = 2, n = 3 the entry w8[27] must equal w[20] = -23.
  for (int k = 0; k < 8; ++k)
    for (int n = 0; n < 12; ++n)
      ASSERT_EQ(w8[k * 12 + n], k < kK && n < kN ? (int8_t)w[n * kK + k] : 0) << k << " " << n;

  // Words match in either case, and an unknown tail after DYNAMIC_FIXED_POINT is still taken as
  // mode 0. WEIGHTS_PER_FILTER_ALPHA stores fl_alpha in place of fl_params; the hyper text sets
  // them to 7 and 5 so that the two can be told apart.
  const struct {
    std::string precision;
    int32_t mode, fl_params;
  } words[] = {{"dynamic_fixed_point_withalpha", 1, 5},
               {"WEIGHTS_PER_FILTER_ALPHA", 1, 7},
               {"DYNAMIC_FIXED_POINT_ANYTHING", 0, 5},
               {"weights_per_layer_fl", 0, 5}};
  std::vector<float> two_rows(2 * kN, 1.0f);
  for (const auto& c : words) {
    SCOPED_TRACE(c.precision);
    direct_rig::Layer q;
    ASSERT_EQ(
        q.model("FcQuantize",
                "num_output:10,fl_layer_in:0,fl_layer_out:0,fl_params:5,fl_alpha:7,precision:" +
                    c.precision,
                1, 1, 2,
                param_bytes({{{kN, kK, 1, 1}, w}, {{kN, c.mode ? 2 : 1, 1, 1}, two_rows}})),
        1);
    const fc_model* qm = static_cast<const fc_model*>(q.desc.model_priv);
    EXPECT_EQ(qm->quant_mode, c.mode);
    EXPECT_EQ(qm->fl_params, c.fl_params);
  }
}

TEST(InnerProductLayer, Int8InputUsedAsIs) {
  // One sample of 1 x 1 already at fl_layer_in: no conversion.
  const std::vector<float> w = weights();
  // 100 and -128 saturate once doubled, the others do not.
  const std::vector<int32_t> q = {100, -128, 7, 0, -1, 55};
  for (int32_t vec : {CNN_VEC_ALIGN_4, CNN_VEC_ALIGN_32}) {
    for (int32_t fl : {3, 2}) {  // 2: unzipped and rescaled to 3
      SCOPED_TRACE(testing::Message() << "vec " << vec << " fl " << fl);
      direct_rig::Layer l;
      ASSERT_EQ(l.model("FcQuantize",
                        "num_output:10,bias_term:0,fl_layer_in:3,fl_layer_out:0,fl_params:0", 1, 1,
                        vec == CNN_VEC_ALIGN_32 ? 2 : 1, param_bytes({{{kN, kK, 1, 1}, w}})),
                1);
      direct_rig::Blob in = direct_rig::Blob::int8({1, 6, 1, 1}, q, fl, vec);
      ASSERT_EQ(l.create({&in.b}), 1);
      ASSERT_EQ(l.forward(), 1);
      const std::vector<float> y = direct_rig::floats_of(l.out());
      for (int n = 0; n < kN; ++n) {
        int64_t acc = 0;
        for (int k = 0; k < kK; ++k) {
          // Going from fl 2 to fl 3 doubles the code and clamps to 127 on both sides: 100 becomes
          // 127, -128 becomes -127, 55 becomes 110. At fl 3 the code -128 is used unclamped.
          const int32_t code = fl == 3 ? q[k] : std::min(std::max(q[k] * 2, -127), 127);
          acc += (int64_t)code * (int64_t)w[n * kK + k];
        }
        // fl_params is 0, so only the 3 input bits are divided out, by 8.
        ASSERT_EQ(y[n], (float)((double)acc / 8.0)) << n;
      }
    }
  }
}

TEST(InnerProductLayer, Refusals) {
  const std::vector<float> w = weights();
  const std::vector<float> b(kN, 0.5f);
  // These cases must fail while the model is read, before an instance exists. A missing num_output
  // has a status of its own; the other rows share one.
  const struct {
    std::string type, hyper;
    std::vector<zrk_test::CnnBlob> blobs;
    int32_t status;
  } models[] = {
      {"InnerProduct", "bias_term:0", {{{kN, kK, 1, 1}, w}}, (int32_t)0x80000002},
      {"InnerProduct", "num_output:x,bias_term:0", {{{kN, kK, 1, 1}, w}}, (int32_t)0x80000031},
      {"InnerProduct",
       "num_output:10",
       {{{kN, kK, 1, 1}, w}},
       (int32_t)0x80000031},  // no bias blob
      {"InnerProduct",
       "num_output:10,bias_term:0",
       {{{9, 6, 1, 1}, std::vector<float>(54)}},
       (int32_t)0x80000031},  // no dimension is N
      {"InnerProduct",
       "num_output:10",
       {{{kN, kK, 1, 1}, w}, {{4, 1, 1, 1}, {1, 2, 3, 4}}},
       (int32_t)0x80000031},  // bias shorter than N
      {"FcQuantize",
       "num_output:10,fl_layer_in:0,fl_params:0",
       {{{kN, kK, 1, 1}, w}, {{kN, 1, 1, 1}, b}},
       (int32_t)0x80000031},  // fl_layer_out missing
      {"FcQuantize",
       "num_output:10,fl_layer_in:0,fl_layer_out:0,fl_params:0,precision:BOGUS",
       {{{kN, kK, 1, 1}, w}, {{kN, 1, 1, 1}, b}},
       (int32_t)0x80000031},
      {"FcQuantize",
       "num_output:10,bias_term:0,fl_layer_in:0,fl_layer_out:0,fl_params:0,precision:DYNAMIC_FIXED_"
       "POINT_WITHALPHA",
       {{{kN, kK, 1, 1}, w}, {{kN, 2, 1, 1}, std::vector<float>(2 * kN)}},
       (int32_t)0x80000031},  // alpha rows need the bias flag
      {"FcQuantize",
       "num_output:10,fl_layer_in:20,fl_layer_out:0,fl_params:20",
       {{{kN, kK, 1, 1}, w}, {{kN, 1, 1, 1}, b}},
       (int32_t)0x80000031},  // 2^-40 not exact
  };
  for (const auto& c : models) {
    SCOPED_TRACE(c.type + " " + c.hyper);
    direct_rig::Layer l;
    EXPECT_EQ(l.model(c.type, c.hyper, 1, 1, 2, param_bytes(c.blobs)), c.status);
  }

  // Shapes: K must match the weights; one input, more than one dimension.
  const struct {
    // K is 6: a row of 5 does not fit, a lone dimension is refused even with 6 values, and {1, 6}
    // is accepted.
    std::vector<int32_t> shape;
    int32_t status;
  } shapes[] = {{{2, 5, 1, 1}, (int32_t)0x80000031}, {{6}, (int32_t)0x80000031}, {{1, 6}, 1}};
  for (const auto& s : shapes) {
    direct_rig::Layer l;
    ASSERT_EQ(l.model("InnerProduct", "num_output:10,bias_term:0", 1, 1, 2,
                      param_bytes({{{kN, kK, 1, 1}, w}})),
              1);
    direct_rig::Blob in = direct_rig::Blob::floats(s.shape, std::vector<float>(count_of(s.shape)));
    EXPECT_EQ(l.create({&in.b}), s.status);
  }

  // Half precision: one row is not implemented, several rows are refused,
  // both with the instance; the forward still refuses an input turned half
  // after creation.
  for (int32_t rows : {1, 2}) {
    SCOPED_TRACE(rows);
    const int32_t want = rows == 1 ? (int32_t)0x86004E21 : (int32_t)0x80000003;
    direct_rig::Layer l;
    ASSERT_EQ(l.model("InnerProduct", "num_output:10,bias_term:0", 1, 1, 2,
                      param_bytes({{{kN, kK, 1, 1}, w}})),
              1);
    direct_rig::Blob in =
        direct_rig::Blob::floats({rows, 6, 1, 1}, std::vector<float>(6 * rows), CNN_DT_FLT16);
    EXPECT_EQ(l.create({&in.b}), want);
    direct_rig::Blob f = direct_rig::Blob::floats({rows, 6, 1, 1}, std::vector<float>(6 * rows));
    // The refused creation above must leave the model usable, as the same layer is now created
    // with a float input.
    ASSERT_EQ(l.create({&f.b}), 1);
    // Changing the blob after creation works because forward looks at the type of the input again.
    f.b.type = CNN_DT_FLT16;
    EXPECT_EQ(l.forward(), want);
  }
  // A float model reads plain data only: packed data is refused with the
  // instance, and by the forward for an input changed behind it.
  direct_rig::Layer l;
  ASSERT_EQ(l.model("InnerProduct", "num_output:10,bias_term:0", 1, 1, 2,
                    param_bytes({{{kN, kK, 1, 1}, w}})),
            1);
  direct_rig::Blob in = direct_rig::Blob::int8({1, 6, 1, 1}, std::vector<int32_t>(6), 0, 2);
  EXPECT_EQ(l.create({&in.b}), (int32_t)0x86004E21);
  direct_rig::Blob plain = direct_rig::Blob::floats({1, 6, 1, 1}, std::vector<float>(6));
  ASSERT_EQ(l.create({&plain.b}), 1);
  plain.b.format = CNN_FORMAT_NCHW_VEC;
  EXPECT_EQ(l.forward(), (int32_t)0x86004E21);
  // A fixed-point model reads fp32 or int8 only.
  direct_rig::Layer q;
  ASSERT_EQ(q.model("FcQuantize", "num_output:10,fl_layer_in:0,fl_layer_out:0,fl_params:0", 1, 1,
                    2, param_bytes({{{kN, kK, 1, 1}, w}, {{kN, 1, 1, 1}, b}})),
            1);
  // The input has the right size, so only its type can cause the refusal.
  direct_rig::Blob half = direct_rig::Blob::floats({1, 6, 1, 1}, std::vector<float>(6),
                                                   CNN_DT_FLT16);
  EXPECT_EQ(q.create({&half.b}), (int32_t)0x86004E21);
}

}  // namespace
