// EltwiseWithBias and IntEltBN: two inputs combined per channel with stored
// weights and bias. Float sums through a net against a double reference and
// cv::dnn, int8 exact against a double reference of the fixed-point rules in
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
using direct_rig::Blob;
using direct_rig::Layer;

// The two refusals are kept apart throughout: kModelErr answers a description or shape that is
// wrong in itself, kNotSupport a well-formed request the layer does not run. Operation 3 gets the
// first, operation 2, the maximum, the second. A status of 1 is success.
constexpr int32_t kModelErr = CNN_STATUS_MODEL_ERR;
constexpr int32_t kNotSupport = CNN_STATUS_NOT_SUPPORT;

// Serialises the blobs for the tests that hand Layer::model raw parameter bytes; the net test
// passes the same blobs to ewb_net unserialised.
std::vector<uint8_t> param_bytes(const std::vector<zrk_test::CnnBlob>& blobs) {
  const zrk_test::Bytes b = zrk_test::cnn_param_blob_bytes(blobs);
  return std::vector<uint8_t>(b.begin(), b.end());
}

// The three per-channel vectors A, B, C as stored blobs of 1 x c x 1 x 1.
std::vector<zrk_test::CnnBlob> abc(const std::vector<float>& a, const std::vector<float>& b,
                                   const std::vector<float>& c) {
  // Each vector's own length becomes its channel dimension, and nothing here checks that the three
  // agree. The order matters: A scales input 0, B scales input 1, C is the bias.
  return {{{1, (int32_t)a.size(), 1, 1}, a},
          {{1, (int32_t)b.size(), 1, 1}, b},
          {{1, (int32_t)c.size(), 1, 1}, c}};
}

// Dyadic values k / 8 for small k: products and sums stay exact in float.
std::vector<float> eighths(size_t n, uint32_t seed, int lo, int hi) {
  std::vector<float> v(n);
  // A repeatable scramble of i and seed, reduced to lo..hi with both ends included, then divided
  // by 8. For seed 1 and -16..16 the first element is 40503 % 33 = 12, so -16 + 12 = -4 gives
  // -0.5.
  for (size_t i = 0; i < n; ++i)
    v[i] = (float)(lo + (int)((i * 2654435761u + seed * 40503u) % (uint32_t)(hi - lo + 1))) / 8.0f;
  return v;
}

// Spreads codes over the full int8 range, -128 included. The step 7919 is odd, so 256 consecutive
// elements hit each code once. Seed 1 starts at 104729 % 256 - 128 = 25 - 128 = -103.
std::vector<int32_t> codes(size_t n, uint32_t seed) {
  std::vector<int32_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = (int32_t)((i * 7919u + seed * 104729u) % 256u) - 128;
  return v;
}

// The fixed-point rule: clamp to [-127 - ext, 127] (127 for NaN), floor(v + 0.5).
int32_t trim(double v, int32_t ext) {
  // NaN has to be caught first, since it fails both range comparisons and would reach the integer
  // cast.
  if (v != v || v >= 127.0) return 127;
  if (v < -127.0 - ext) v = -127.0 - ext;
  // Ties go up, towards positive infinity: 2.5 becomes 3 and -2.5 becomes -2. Clamping beforehand
  // keeps the cast in range.
  return (int32_t)std::floor(v + 0.5);
}

// Builds a model with one input layer feeding one EltwiseWithBias layer. Both inputs share a
// shape, and the bottoms repeat the input layer's tops in order, which ties x0 to A and x1 to B.
zrk_test::CnnModel ewb_net(const std::vector<int32_t>& shape,
                           const std::vector<zrk_test::CnnBlob>& blobs) {
  zrk_test::CnnModel m;
  m.input_num = 2;
  m.input_shapes = {shape, shape};
  m.layers.push_back(zrk_test::cnn_input_layer({"x0", "x1"}));
  zrk_test::CnnLayer l;
  l.name = "ewb";
  l.type = "EltwiseWithBias";
  l.hyper = "operation:SUM";
  l.blobs = blobs;
  l.bottoms = {"x0", "x1"};
  l.tops = {"out"};
  m.layers.push_back(l);
  return m;
}

TEST(EltwiseWithBiasLayer, FloatThroughANet) {
  // Neither 5 nor 33 is a multiple of 4, and 33 also goes past 32, so the channel loop cannot rely
  // on round counts. The batch of 2 shows whether the weights restart for the second item.
  for (const std::vector<int32_t>& shape :
       {std::vector<int32_t>{2, 5, 3, 7}, std::vector<int32_t>{2, 33, 2, 3}}) {
    SCOPED_TRACE(shape[1]);
    const size_t c = (size_t)shape[1];
    const std::vector<float> A = cvdnn_ref::random_values(c, 1), B = cvdnn_ref::random_values(c, 2),
                             C = cvdnn_ref::random_values(c, 3);
    layer_rig::NetRun run;
    ASSERT_EQ(run.build(ewb_net(shape, abc(A, B, C)), {shape, shape}), 1);
    const std::vector<float> x0 = cvdnn_ref::random_values(count_of(shape), 4),
                             x1 = cvdnn_ref::random_values(count_of(shape), 5);
    ASSERT_EQ(run.run({x0, x1}), 1);
    ASSERT_EQ(run.outputs.size(), 1u);
    EXPECT_EQ(run.outputs[0].shape, shape);
    const size_t hw = (size_t)shape[2] * shape[3];
    for (size_t i = 0; i < x0.size(); ++i) {
      // In NCHW order i / hw counts channels across the whole batch, and % c brings that back to a
      // weight index. For 2x5x3x7, i = 110 gives 110 / 21 = 5, then 0: the first channel of the
      // second item.
      const size_t k = (i / hw) % c;
      // Computed in double so that the reference's own rounding is negligible. The tolerance below
      // is relative for large values and stays at 1e-5 when want is near zero.
      const double want = (double)A[k] * x0[i] + (double)B[k] * x1[i] + C[k];
      ASSERT_NEAR(run.outputs[0].values[i], want, 1e-5 * (1.0 + std::fabs(want))) << i;
    }
  }
}

TEST(EltwiseWithBiasLayer, UnitWeightsArePlainSum) {
  const std::vector<int32_t> shape = {2, 3, 4, 5};
  const std::vector<float> x0 = cvdnn_ref::random_values(count_of(shape), 6),
                           x1 = cvdnn_ref::random_values(count_of(shape), 7);
  Layer l;
  ASSERT_EQ(
      l.model("EltwiseWithBias", "", 2, 1, 0, param_bytes(abc({1, 1, 1}, {1, 1, 1}, {0, 0, 0}))),
      1);
  Blob a = Blob::floats(shape, x0), b = Blob::floats(shape, x1);
  ASSERT_EQ(l.create({&a.b, &b.b}), 1);
  ASSERT_EQ(l.run(), 1);
  cv::dnn::LayerParams lp;
  lp.set("operation", "sum");
  const auto ref = cvdnn_ref::forward("Eltwise", lp, {{shape, x0}, {shape, x1}});
  ASSERT_EQ(ref.size(), 1u);
  // Exact equality is fair here: multiplying by 1 and adding a zero bias are exact, which leaves
  // one rounding per sum on either side.
  EXPECT_EQ(direct_rig::floats_of(l.out()), ref[0].values);
}

TEST(EltwiseWithBiasLayer, Int8ExactInBothPackings) {
  const std::vector<int32_t> shape = {2, 5, 2, 3};
  const size_t c = 5, hw = 6;
  // A and B lie in [-2, 2] and C in [-8, 8]. At the output scale each product reaches about 128
  // and the bias 64, so sums can pass the clamp at both ends.
  const std::vector<float> A = eighths(c, 1, -16, 16), B = eighths(c, 2, -16, 16),
                           C = eighths(c, 3, -64, 64);
  const std::vector<int32_t> q0 = codes(count_of(shape), 1), q1 = codes(count_of(shape), 2);
  // x0 at fl 5 with A at fl 2, x1 at fl 6 with B at fl 1, C at fl 3, out at fl 6.
  const std::string hyper = "fl_scale_a:2,fl_scale_b:1,fl_bias:3,fl_layer_out:6";
  for (int32_t vec : {CNN_VEC_ALIGN_4, CNN_VEC_ALIGN_32}) {
    for (int32_t ext : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "vec " << vec << " ext " << ext);
      Layer l;
      // The fifth argument sets the packing the layer works in: 2 goes with vec32 blobs, 0 with
      // vec4. It has to match the blobs below, because this layer refuses int8 inputs in another
      // packing.
      ASSERT_EQ(
          l.model("EltwiseWithBiasQuantize", hyper + ",negative_expand:" + std::to_string(ext), 2,
                  1, vec == CNN_VEC_ALIGN_32 ? 2 : 0, param_bytes(abc(A, B, C))),
          1);
      Blob a = Blob::int8(shape, q0, 5, vec), b = Blob::int8(shape, q1, 6, vec);
      ASSERT_EQ(l.create({&a.b, &b.b}), 1);
      ASSERT_EQ(l.run(), 1);
      EXPECT_EQ(l.out().type, CNN_DT_INT8);
      EXPECT_EQ(l.out().format, CNN_FORMAT_NCHW_VEC);
      EXPECT_EQ(l.out().vec_align, vec);
      EXPECT_EQ(l.out().fl[0], 6);
      const std::vector<int32_t> got = direct_rig::codes_of(l.out());
      int saturated = 0;
      for (size_t i = 0; i < q0.size(); ++i) {
        const size_t k = (i / hw) % c;
        // Both products have 7 fractional bits, 5 + 2 and 6 + 1, and 64 is 2^6 for the output
        // length. First element: (-0.5 * -103 + 1 * -78) / 128 + 7 / 8 = 0.66796875, times 64 is
        // 42.75, which trims to 43. Every factor is dyadic, so the double is exact and the codes
        // can be compared with ==.
        const double v = (A[k] * std::ldexp(1.0, -7) * q0[i] + B[k] * std::ldexp(1.0, -7) * q1[i] +
                          C[k] * std::ldexp(1.0, -3)) *
                         64.0;
        // Counts the results that lie at least half a step below the lower clamp. The check after
        // the loop demands one or more, so the data is known to exercise the clamp, with
        // negative_expand both off and on.
        saturated += v <= -127.5 - ext;
        ASSERT_EQ(got[i], trim(v, ext)) << i;
      }
      EXPECT_GT(saturated, 0);
      // The padding lanes of the last channel group are 0.
      const int8_t* d = static_cast<const int8_t*>(l.out().gpu_data);
      // The loop above looks at real channels only, so padding needs its own check. Batch 1,
      // channel 4, position 5 is the last real element; one lane further would be channel 5, which
      // does not exist.
      EXPECT_EQ(d[a.offset(1, 4, 5, vec) + 1], 0);
    }
  }
}

TEST(EltwiseWithBiasLayer, ModelRefusals) {
  const std::vector<uint8_t> good = param_bytes(abc({1, 1}, {1, 1}, {0, 0}));
  // Only A and B are stored, so the last row of the table is refused for its missing bias.
  const std::vector<uint8_t> two = param_bytes({{{1, 2, 1, 1}, {1, 1}}, {{1, 2, 1, 1}, {1, 1}}});
  // A row passes or fails in model() alone; no instance is created. An absent operation means the
  // sum, but a key with an empty value is an error. Operations 0 and 2 are known but not run here,
  // whereas 3 and -1 are no operations at all.
  const struct {
    std::string hyper;
    int32_t inputs;
    const std::vector<uint8_t>* blobs;
    int32_t st;
  } cases[] = {
      {"operation:1", 2, &good, 1},
      {"operation:SUM", 2, &good, 1},
      {"operation:SUMS", 2, &good, 1},  // three characters count
      {"operation:AVG", 2, &good, 1},   // an unknown word keeps the sum
      {"", 3, &good, 1},                // more than two inputs are accepted
      {"operation:2", 2, &good, kNotSupport},
      {"operation:MAX", 2, &good, kNotSupport},
      {"operation:0", 2, &good, kNotSupport},
      {"operation:PRO", 2, &good, kNotSupport},
      {"operation:3", 2, &good, kModelErr},
      {"operation:-1", 2, &good, kModelErr},
      {"operation:", 2, &good, kModelErr},
      {"quanti_out:x", 2, &good, kModelErr},
      {"fl_bias:", 2, &good, kModelErr},
      {"", 1, &good, kModelErr},
      {"", 2, &two, kModelErr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hyper + " inputs " + std::to_string(c.inputs));
    Layer l;
    EXPECT_EQ(l.model("EltwiseWithBias", c.hyper, c.inputs, 1, 0, *c.blobs), c.st);
  }
}

TEST(EltwiseWithBiasLayer, ShapeAndDataRefusals) {
  const std::vector<uint8_t> three = param_bytes(abc({1, 1, 1}, {1, 1, 1}, {0, 0, 0}));
  const std::vector<float> z(24, 0.0f);
  // Each of these models is valid, so the refusal has to come from create(), where shapes and
  // types first become known. The differing shapes both hold 24 elements: comparing element counts
  // would let them through. The array is not const because create() takes pointers into its blobs.
  struct {
    const char* what;
    std::string hyper;
    Blob a, b;
    int32_t st;
  } cases[] = {
      {"shapes differ", "", Blob::floats({1, 3, 2, 4}, z), Blob::floats({1, 3, 4, 2}, z),
       kModelErr},
      {"types differ", "", Blob::floats({1, 3, 2, 4}, z),
       Blob::int8({1, 3, 2, 4}, std::vector<int32_t>(24, 0), 0, CNN_VEC_ALIGN_4), kModelErr},
      {"half data", "", Blob::floats({1, 3, 2, 4}, z, CNN_DT_FLT16),
       Blob::floats({1, 3, 2, 4}, z, CNN_DT_FLT16), kNotSupport},
      {"int8 with a float result", "quanti_out:0",
       Blob::int8({1, 3, 2, 4}, std::vector<int32_t>(24, 0), 0, CNN_VEC_ALIGN_4),
       Blob::int8({1, 3, 2, 4}, std::vector<int32_t>(24, 0), 0, CNN_VEC_ALIGN_4), kNotSupport},
      {"more channels than weights", "", Blob::floats({1, 4, 2, 3}, z),
       Blob::floats({1, 4, 2, 3}, z), kModelErr},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    Layer l;
    ASSERT_EQ(l.model("EltwiseWithBias", c.hyper, 2, 1, 0, three), 1);
    EXPECT_EQ(l.create({&c.a.b, &c.b.b}), c.st);
  }
  // int8 inputs in another packing than the layer's would be misread:
  // refused with the instance, and by the forward for an input changed
  // after creation.
  Layer l;
  // This layer works in vec32. IntEltBN converts foreign packings instead, as a later test shows.
  ASSERT_EQ(l.model("EltwiseWithBiasQuantize", "", 2, 1, 2, three), 1);
  Blob a = Blob::int8({1, 3, 2, 4}, std::vector<int32_t>(24, 0), 0, CNN_VEC_ALIGN_4);
  Blob b = Blob::int8({1, 3, 2, 4}, std::vector<int32_t>(24, 0), 0, CNN_VEC_ALIGN_4);
  EXPECT_EQ(l.create({&a.b, &b.b}), kNotSupport);
  Blob a32 = Blob::int8({1, 3, 2, 4}, std::vector<int32_t>(24, 0), 0, CNN_VEC_ALIGN_32);
  Blob b32 = Blob::int8({1, 3, 2, 4}, std::vector<int32_t>(24, 0), 0, CNN_VEC_ALIGN_32);
  // Only the second input is wrong now, so checking the first alone would not be enough.
  EXPECT_EQ(l.create({&a32.b, &b.b}), kNotSupport);
  ASSERT_EQ(l.create({&a32.b, &b32.b}), 1);
  // Only the descriptor changes; the data stays packed by 32. The creation above has to succeed
  // first, so that the status below can come only from forward() checking again.
  b32.b.vec_align = CNN_VEC_ALIGN_4;
  EXPECT_EQ(l.forward(), kNotSupport);
}

TEST(IntEltBnLayer, SaturationAtTheShift) {
  // 100 + 100 with A = B = 1, C = 0: 200 * 2^-1 = 100; at fl_params 0, 127.
  for (int32_t vec : {CNN_VEC_ALIGN_4, CNN_VEC_ALIGN_32}) {
    // The halved case also shows that the sum is held wider than int8: saturating 200 to 127
    // before the shift would give 64 instead of 100.
    for (int32_t fl : {1, 0}) {
      SCOPED_TRACE(testing::Message() << "vec " << vec << " fl_params " << fl);
      Layer l;
      ASSERT_EQ(l.model("IntEltBN", "fl_params:" + std::to_string(fl), 2, 1,
                        vec == CNN_VEC_ALIGN_32 ? 2 : 0, param_bytes(abc({1}, {1}, {0}))),
                1);
      Blob a = Blob::int8({1, 1, 1, 1}, {100}, 0, vec), b = Blob::int8({1, 1, 1, 1}, {100}, 0, vec);
      ASSERT_EQ(l.create({&a.b, &b.b}), 1);
      ASSERT_EQ(l.run(), 1);
      EXPECT_EQ(direct_rig::codes_of(l.out())[0], fl == 1 ? 100 : 127);
    }
  }
}

TEST(IntEltBnLayer, ExactInBothPackings) {
  const std::vector<int32_t> shape = {2, 5, 3, 3};
  const size_t c = 5, hw = 9;
  // C spans [-100, 100] because it is added in code units, before the shift. With A and B up to 2
  // in size, the halved sums reach far beyond the clamp.
  const std::vector<float> A = eighths(c, 4, -16, 16), B = eighths(c, 5, -16, 16),
                           C = eighths(c, 6, -800, 800);
  const std::vector<int32_t> q0 = codes(count_of(shape), 3), q1 = codes(count_of(shape), 4);
  for (int32_t vec : {CNN_VEC_ALIGN_4, CNN_VEC_ALIGN_32}) {
    for (int32_t ext : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "vec " << vec << " ext " << ext);
      Layer l;
      ASSERT_EQ(
          l.model("IntEltBN", "fl_params:1,fl_layer_out:3,negative_expand:" + std::to_string(ext),
                  2, 1, vec == CNN_VEC_ALIGN_32 ? 2 : 0, param_bytes(abc(A, B, C))),
          1);
      // The inputs' own lengths do not enter: the coefficients carry the scale.
      Blob a = Blob::int8(shape, q0, 6, vec), b = Blob::int8(shape, q1, 1, vec);
      ASSERT_EQ(l.create({&a.b, &b.b}), 1);
      ASSERT_EQ(l.run(), 1);
      EXPECT_EQ(l.out().type, CNN_DT_INT8);
      EXPECT_EQ(l.out().format, CNN_FORMAT_NCHW_VEC);
      EXPECT_EQ(l.out().vec_align, vec);
      // fl_layer_out only labels the output. The expected values below never use the 3; their
      // scale comes from fl_params alone.
      EXPECT_EQ(l.out().fl[0], 3);
      const std::vector<int32_t> got = direct_rig::codes_of(l.out());
      int low = 0;
      for (size_t i = 0; i < q0.size(); ++i) {
        const size_t k = (i / hw) % c;
        // The factor 0.5 is 2^-1 from fl_params:1. First element: (-0.125 * -53 + 1.375 * -28 +
        // 58.375) * 0.5 = 13.25, which trims to 13.
        const double v = ((double)A[k] * q0[i] + (double)B[k] * q1[i] + C[k]) * 0.5;
        low += v <= -127.5 - ext;
        ASSERT_EQ(got[i], trim(v, ext)) << i;
      }
      EXPECT_GT(low, 0);
      const int8_t* d = static_cast<const int8_t*>(l.out().gpu_data);
      EXPECT_EQ(d[a.offset(1, 4, 8, vec) + 1], 0);  // padding lane
    }
  }
  // Without "fl_layer_out" the output reports length 0.
  Layer l;
  ASSERT_EQ(l.model("IntEltBN", "fl_params:2", 2, 1, 0, param_bytes(abc(A, B, C))), 1);
  Blob a = Blob::int8(shape, q0, 0, CNN_VEC_ALIGN_4), b = Blob::int8(shape, q1, 0, CNN_VEC_ALIGN_4);
  ASSERT_EQ(l.create({&a.b, &b.b}), 1);
  // Read without a run, so the length has to be in place once create() returns.
  EXPECT_EQ(l.out().fl[0], 0);
}

TEST(IntEltBnLayer, ConvertsFloatAndForeignPackedInputs) {
  // Float inputs at their own lengths (3 and 2), and int8 codes packed by 4,
  // into a vec32 layer: all reach the kernel as vec32 codes.
  const std::vector<int32_t> shape = {2, 3, 2, 2};
  const std::vector<float> A = {1, 0.5f, -1}, B = {2, 1, 0.25f}, C = {0, 3, -2};
  std::vector<float> x0(count_of(shape));
  // Multiplied by 2^3 these are multiples of 2.5, so every second one is a tie that checks the
  // rounding of the conversion: the first, -3.4375, becomes -27.5 and then code -27.
  for (size_t i = 0; i < x0.size(); ++i) x0[i] = ((float)(i % 23) - 11.0f) * 0.3125f;
  const std::vector<int32_t> q1 = codes(count_of(shape), 9);
  Layer l;
  ASSERT_EQ(l.model("IntEltBN", "fl_params:1", 2, 1, 2, param_bytes(abc(A, B, C))), 1);
  Blob a = Blob::floats(shape, x0);
  // A float blob still carries a fractional length, and the layer quantises with it: 3 here means
  // a factor of 8.
  a.b.fl_num = 1;
  a.b.fl[0] = 3;
  std::vector<float> x1(count_of(shape));
  // Dividing by 4 undoes the length of 2 set below, so quantising gives back the codes in q1.
  for (size_t i = 0; i < x1.size(); ++i) x1[i] = (float)q1[i] / 4.0f;
  Blob bf = Blob::floats(shape, x1);
  bf.b.fl_num = 1;
  bf.b.fl[0] = 2;
  ASSERT_EQ(l.create({&a.b, &bf.b}), 1);
  ASSERT_EQ(l.run(), 1);
  EXPECT_EQ(a.b.type, CNN_DT_FLT32);  // the producer's blobs keep describing their data
  const std::vector<int32_t> got = direct_rig::codes_of(l.out());
  for (size_t i = 0; i < x0.size(); ++i) {
    const size_t k = (i / 4) % 3;
    // Two roundings are modelled: each input is trimmed to a code first, then the combination is
    // trimmed. First element: codes -27 and 97 give (-27 + 2 * 97) * 0.5 = 83.5, hence 84.
    // Rounding only once at the end would differ on ties.
    const double c0 = trim(x0[i] * 8.0, 0), c1 = trim(x1[i] * 4.0, 0);
    ASSERT_EQ(got[i], trim((A[k] * c0 + B[k] * c1 + C[k]) * 0.5, 0)) << i;
  }
  // int8 codes packed by 4 into the vec32 layer.
  Layer p;
  ASSERT_EQ(p.model("IntEltBN", "fl_params:1", 2, 1, 2, param_bytes(abc(A, B, C))), 1);
  Blob c4 = Blob::int8(shape, q1, 0, CNN_VEC_ALIGN_4),
       d4 = Blob::int8(shape, q1, 0, CNN_VEC_ALIGN_4);
  ASSERT_EQ(p.create({&c4.b, &d4.b}), 1);
  ASSERT_EQ(p.run(), 1);
  // Repacking must go to storage of the layer's own; the caller's blob still says vec4.
  EXPECT_EQ(c4.b.vec_align, CNN_VEC_ALIGN_4);
  const std::vector<int32_t> packed = direct_rig::codes_of(p.out());
  for (size_t i = 0; i < q1.size(); ++i) {
    const size_t k = (i / 4) % 3;
    // Both inputs hold q1, so the weights add up. The first element is 3 * 97 * 0.5 = 145.5 and
    // saturates to 127.
    ASSERT_EQ(packed[i], trim(((double)A[k] + B[k]) * q1[i] * 0.5 + C[k] * 0.5, 0)) << i;
  }
}

TEST(IntEltBnLayer, Refusals) {
  const std::vector<uint8_t> good = param_bytes(abc({1, 1, 1}, {1, 1, 1}, {0, 0, 0}));
  const std::vector<uint8_t> two =
      param_bytes({{{1, 3, 1, 1}, {1, 1, 1}}, {{1, 3, 1, 1}, {1, 1, 1}}});
  // The input count is strict here: three inputs are refused, although EltwiseWithBias accepts
  // them.
  const struct {
    std::string hyper;
    int32_t inputs;
    const std::vector<uint8_t>* blobs;
    int32_t st;
  } models[] = {
      {"fl_params:1", 2, &good, 1},
      {"", 2, &good, kModelErr},  // fl_params is mandatory
      {"fl_params:x", 2, &good, kModelErr},
      {"fl_params:1,negative_expand:x", 2, &good, kModelErr},
      {"fl_params:1,fl_layer_out:x", 2, &good, kModelErr},
      {"fl_params:1", 3, &good, kModelErr},
      {"fl_params:1", 1, &good, kModelErr},
      {"fl_params:1", 2, &two, kModelErr},
  };
  for (const auto& c : models) {
    SCOPED_TRACE(c.hyper + " inputs " + std::to_string(c.inputs));
    Layer l;
    EXPECT_EQ(l.model("IntEltBN", c.hyper, c.inputs, 1, 0, *c.blobs), c.st);
  }
  const std::vector<int32_t> z(24, 0);
  // Here model() succeeds and create() refuses. Half data gets kNotSupport even though 32-bit
  // float inputs are converted.
  struct {
    const char* what;
    Blob a, b;
    int32_t st;
  } shapes[] = {
      {"shapes differ", Blob::int8({1, 3, 2, 4}, z, 0, CNN_VEC_ALIGN_4),
       Blob::int8({1, 3, 4, 2}, z, 0, CNN_VEC_ALIGN_4), kModelErr},
      {"more channels than coefficients", Blob::int8({1, 4, 2, 3}, z, 0, CNN_VEC_ALIGN_4),
       Blob::int8({1, 4, 2, 3}, z, 0, CNN_VEC_ALIGN_4), kModelErr},
      {"half data", Blob::floats({1, 3, 2, 4}, std::vector<float>(24, 0.0f), CNN_DT_FLT16),
       Blob::floats({1, 3, 2, 4}, std::vector<float>(24, 0.0f), CNN_DT_FLT16), kNotSupport},
  };
  for (auto& c : shapes) {
    SCOPED_TRACE(c.what);
    Layer l;
    ASSERT_EQ(l.model("IntEltBN", "fl_params:1", 2, 1, 0, good), 1);
    EXPECT_EQ(l.create({&c.a.b, &c.b.b}), c.st);
  }
  // An output that is not int8 is refused by the launcher.
  Layer l;
  ASSERT_EQ(l.model("IntEltBN", "fl_params:1", 2, 1, 0, good), 1);
  Blob a = Blob::int8({1, 3, 2, 4}, z, 0, CNN_VEC_ALIGN_4),
       b = Blob::int8({1, 3, 2, 4}, z, 0, CNN_VEC_ALIGN_4);
  ASSERT_EQ(l.create({&a.b, &b.b}), 1);
  // Changed only after a successful create(), so the refusal belongs to forward().
  l.out().type = CNN_DT_FLT32;
  EXPECT_EQ(l.forward(), kNotSupport);
}

}  // namespace
