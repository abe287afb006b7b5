// Eltwise: float products, weighted sums and maxima against cv::dnn, the
// operation words, int8 combinations exact against a double reference of
// the rescale and trim, and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "testkit/cnn_layer_cvdnn_ref.h"
#include "testkit/cnn_layer_direct_rig.h"
#include "libcnn/layers/tests/layer_net_rig.h"

namespace {

using cvdnn_ref::count_of;

// Builds an input layer and one Eltwise layer without stored blobs. The input names serve as its
// bottoms in the same order, so the n-th coefficient in hyper belongs to the n-th input.
zrk_test::CnnModel eltwise_model(int inputs, const std::vector<int32_t>& shape,
                                 const std::string& hyper) {
  zrk_test::CnnModel m;
  m.input_num = inputs;
  std::vector<std::string> tops;
  for (int i = 0; i < inputs; ++i) {
    m.input_shapes.push_back(shape);
    tops.push_back("in" + std::to_string(i));
  }
  m.layers.push_back(zrk_test::cnn_input_layer(tops));
  zrk_test::CnnLayer e;
  e.name = "elt";
  e.type = "Eltwise";
  e.hyper = hyper;
  e.bottoms = tops;
  e.tops = {"out"};
  m.layers.push_back(e);
  return m;
}

// One operation written twice: hyper for the layer under test, cv_op and coeff for the reference.
// The two have to describe the same arithmetic, or the comparison means nothing.
struct FloatCase {
  std::string hyper;
  int inputs;
  std::string cv_op;
  std::vector<float> coeff;  // cv::dnn's, empty for none
};

TEST(EltwiseLayer, MatchesCvDnn) {
  // Products are tried with 2 and 4 inputs and maxima with 2, since other counts are refused, as
  // the Refusals test shows. The coefficients differ within a case, so swapped inputs would show.
  const std::vector<FloatCase> cases = {
      {"operation:1,coeff:1 -1", 2, "sum", {1, -1}},
      {"operation:SUM,coeff:0.5 2 -1.25", 3, "sum", {0.5f, 2, -1.25f}},
      {"", 2, "sum", {}},
      {"operation:0", 2, "prod", {}},
      {"operation:PROD", 4, "prod", {}},
      {"operation:MAX", 2, "max", {}},
      {"operation:2", 2, "max", {}},
  };
  for (const std::vector<int32_t>& shape :
       std::vector<std::vector<int32_t>>{{2, 5, 3, 7}, {1, 3, 1, 1}, {2, 33, 2, 3}}) {
    for (const FloatCase& c : cases) {
      SCOPED_TRACE(c.hyper + " shape c " + std::to_string(shape[1]));
      layer_rig::NetRun run;
      ASSERT_EQ(run.build(eltwise_model(c.inputs, shape, c.hyper),
                          std::vector<std::vector<int32_t>>(c.inputs, shape)),
                1);
      std::vector<std::vector<float>> xs;
      std::vector<cvdnn_ref::Tensor> ins;
      for (int i = 0; i < c.inputs; ++i) {
        // Each input gets its own seed; equal inputs would hide a maximum or a sum that reads one
        // of them twice.
        xs.push_back(cvdnn_ref::random_values(count_of(shape), 21 + (uint32_t)i));
        ins.push_back({shape, xs.back()});
      }
      ASSERT_EQ(run.run(xs), 1);
      cv::dnn::LayerParams lp;
      lp.set("operation", c.cv_op);
      // Without coefficients the key is left unset, so cv::dnn uses its plain sum.
      if (!c.coeff.empty())
        lp.set("coeff", cv::dnn::DictValue::arrayReal(c.coeff.data(), (int)c.coeff.size()));
      const auto ref = cvdnn_ref::forward("Eltwise", lp, ins);
      ASSERT_EQ(run.outputs.size(), 1u);
      EXPECT_EQ(run.outputs[0].shape, shape);
      const std::vector<float>& got = run.outputs[0].values;
      // Stops the test on a size mismatch before the loop indexes both vectors.
      ASSERT_EQ(got.size(), ref[0].values.size());
      // Sums are fused multiply-adds here: within a rounding of cv::dnn's.
      for (size_t i = 0; i < got.size(); ++i)
        ASSERT_NEAR(got[i], ref[0].values[i], 1e-6f * (1.0f + std::fabs(ref[0].values[i]))) << i;
    }
  }
}

TEST(EltwiseLayer, OperationWords) {
  // Chosen so that the operations can be told apart: the sum is 5, 3, -3, the maximum 4, 5, 3 and
  // the product 4, -10, -18. Only the first channel has a tie, between maximum and product.
  const std::vector<float> a = {1, -2, 3}, b = {4, 5, -6};
  // Matching is case-sensitive and needs only the first three letters: PRO is the product and SUMX
  // the sum. An unknown word falls back to the sum without an error.
  const struct {
    std::string hyper;
    std::vector<float> want;
  } cases[] = {
      {"operation:MAX", {4, 5, 3}},      {"operation:max", {5, 3, -3}},  // lower case: sum
      {"operation:PROD", {4, -10, -18}}, {"operation:PRO", {4, -10, -18}},
      {"operation:SUMX", {5, 3, -3}},    {"operation:2", {4, 5, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hyper);
    direct_rig::Blob x = direct_rig::Blob::floats({1, 3, 1, 1}, a);
    direct_rig::Blob y = direct_rig::Blob::floats({1, 3, 1, 1}, b);
    direct_rig::Layer l;
    ASSERT_EQ(l.model("Eltwise", c.hyper, 2, 1), 1);
    ASSERT_EQ(l.create({&x.b, &y.b}), 1);
    ASSERT_EQ(l.forward(), 1);
    EXPECT_EQ(direct_rig::floats_of(l.out()), c.want);
  }
}

TEST(EltwiseLayer, Refusals) {
  // All of these share one status. Coefficients have to match the inputs in number, at least two
  // inputs are needed, and only one output is allowed.
  const struct {
    std::string hyper;
    int inputs, outputs;
  } models[] = {
      {"coeff:1", 2, 1}, {"operation:3", 2, 1},  {"operation:-1", 2, 1},     {"", 1, 1}, {"", 2, 2},
      {"", 33, 1},       {"quanti_out:x", 2, 1}, {"negative_expand:x", 2, 1}};
  for (const auto& m : models) {
    SCOPED_TRACE(m.hyper + " inputs " + std::to_string(m.inputs));
    direct_rig::Layer l;
    EXPECT_EQ(l.model("Eltwise", m.hyper, m.inputs, m.outputs), (int32_t)0x80000031);
  }
  // Counts the launchers cannot take are refused with the model.
  direct_rig::Layer many;
  EXPECT_EQ(many.model("Eltwise", "", 8, 1), 1);
  direct_rig::Layer too_many;
  // Nine inputs give a different status from the 33 above: here the model is well formed but too
  // wide to run.
  EXPECT_EQ(too_many.model("Eltwise", "", 9, 1), (int32_t)0x86004E21);

  // Inputs of different shapes or types.
  direct_rig::Blob a = direct_rig::Blob::floats({1, 2, 1, 1}, {1, 2});
  // Both shapes hold two elements, so only a comparison of the dimensions tells them apart.
  direct_rig::Blob b = direct_rig::Blob::floats({1, 1, 2, 1}, {1, 2});
  direct_rig::Blob h = direct_rig::Blob::floats({1, 2, 1, 1}, {1, 2}, CNN_DT_FLT16);
  for (cnn_blob* other : {&b.b, &h.b}) {
    direct_rig::Layer l;
    ASSERT_EQ(l.model("Eltwise", "", 2, 1), 1);
    EXPECT_EQ(l.create({&a.b, other}), (int32_t)0x80000031);
  }

  // Operation and input count: what no launcher runs is refused with the
  // model, before any instance.
  const struct {
    std::string hyper;
    int inputs;
    int32_t status;
  } runs[] = {
      {"operation:PROD", 3, (int32_t)0x86004E21},
      {"operation:PROD", 4, 1},
      {"operation:SUM", 3, 1},
      {"operation:MAX", 4, (int32_t)0x86004E21},
      {"operation:MAX", 3, (int32_t)0x86004E21},
  };
  for (const auto& r : runs) {
    SCOPED_TRACE(r.hyper + " x" + std::to_string(r.inputs));
    std::vector<direct_rig::Blob> in;
    for (int i = 0; i < r.inputs; ++i) in.push_back(direct_rig::Blob::floats({1, 2, 1, 1}, {1, 2}));
    std::vector<cnn_blob*> ptrs;
    // Addresses are taken only after the vector has stopped growing, because a push_back that
    // reallocates would leave earlier pointers dangling.
    for (auto& x : in) ptrs.push_back(&x.b);
    direct_rig::Layer l;
    ASSERT_EQ(l.model("Eltwise", r.hyper, r.inputs, 1), r.status);
    // A refused model has nothing to instantiate, so those rows end here.
    if (r.status != 1) continue;
    ASSERT_EQ(l.create(ptrs), 1);
    EXPECT_EQ(l.forward(), 1);
  }

  // Half-precision sums and plain int8 data have no kernel: refused with
  // the instance, not first by a forward.
  direct_rig::Blob h2 = direct_rig::Blob::floats({1, 2, 1, 1}, {1, 2}, CNN_DT_FLT16);
  direct_rig::Layer hl;
  ASSERT_EQ(hl.model("Eltwise", "", 2, 1), 1);
  // The types agree this time, so the status differs from the mixed float and half pair above.
  EXPECT_EQ(hl.create({&h.b, &h2.b}), (int32_t)0x80000003);
  direct_rig::Blob p = direct_rig::Blob::int8({1, 2, 1, 1}, {1, 2}, 0, 2);
  direct_rig::Blob q = direct_rig::Blob::int8({1, 2, 1, 1}, {1, 2}, 0, 2);
  // Relabels both blobs as plain NCHW. They still match each other in shape and type, so the
  // packing is what gets refused.
  p.b.format = q.b.format = CNN_FORMAT_NCHW;
  direct_rig::Layer pl;
  ASSERT_EQ(pl.model("Eltwise", "", 2, 1), 1);
  EXPECT_EQ(pl.create({&p.b, &q.b}), (int32_t)0x86004E21);
}

int32_t trim(double v, int32_t ext) {
  // The lower bound is -127, or -128 when ext is 1. fmax would turn a NaN into that bound, but the
  // references here are built from integer codes and never yield one.
  v = std::fmin(std::fmax(v, -127.0 - ext), 127.0);
  return (int32_t)std::floor(v + 0.5);
}

std::vector<int32_t> codes(size_t n, int32_t seed) {
  std::vector<int32_t> c(n);
  // The step 73 is odd, so 256 consecutive elements cover every int8 code once. Seed 1 starts at
  // 29 - 128 = -99, seed 2 at 58 - 128 = -70.
  for (size_t i = 0; i < n; ++i) c[i] = (int32_t)((i * 73 + (size_t)seed * 29) % 256) - 128;
  return c;
}

TEST(EltwiseLayer, Int8SumAndMaxExact) {
  const std::vector<int32_t> shape = {2, 5, 3, 3};
  const size_t count = count_of(shape);
  const std::vector<int32_t> qa = codes(count, 1), qb = codes(count, 2);
  for (int32_t vec : {CNN_VEC_ALIGN_4, CNN_VEC_ALIGN_32}) {
    for (int32_t ext : {0, 1}) {
      for (const char* op : {"SUM", "MAX"}) {
        for (int quanti : {1, 0}) {
          SCOPED_TRACE(testing::Message()
                       << op << " vec " << vec << " ext " << ext << " quanti_out " << quanti);
          // Lengths 5 and 6 into 5: scales coeff_0 and coeff_1 / 2.
          direct_rig::Blob a = direct_rig::Blob::int8(shape, qa, 5, vec);
          direct_rig::Blob b = direct_rig::Blob::int8(shape, qb, 6, vec);
          direct_rig::Layer l;
          const std::string hyper =
              std::string("operation:") + op +
              ",coeff:1 3,fl_layer_out:5,negative_expand:" + std::to_string(ext) +
              ",quanti_out:" + std::to_string(quanti);
          // The fifth argument picks the layer's packing, 2 for vec32 and 1 for vec4, so the
          // inputs arrive in the layer's own layout and need no conversion.
          ASSERT_EQ(l.model("EltwiseQuantize", hyper, 2, 1, vec == CNN_VEC_ALIGN_32 ? 2 : 1), 1);
          ASSERT_EQ(l.create({&a.b, &b.b}), 1);
          ASSERT_EQ(l.forward(), 1);
          const bool sum = std::string(op) == "SUM";
          if (quanti) {
            EXPECT_EQ(l.out().type, CNN_DT_INT8);
            const std::vector<int32_t> got = direct_rig::codes_of(l.out());
            for (size_t i = 0; i < count; ++i) {
              // An input's scale is its coefficient times 2^(5 - its length), so b gets 3 * 2^-1.
              // The first pair is x = -99 and y = -105: the maximum is -99, while the sum of -204
              // clamps to -127, or -128 with ext 1.
              const double x = 1.0 * qa[i], y = 3.0 * qb[i] / 2.0;
              ASSERT_EQ(got[i], trim(sum ? x + y : std::fmax(x, y), ext)) << i;
            }
          } else {
            EXPECT_EQ(l.out().type, CNN_DT_FLT32);
            // A float result also leaves the packed layout.
            EXPECT_EQ(l.out().format, CNN_FORMAT_NCHW);
            const std::vector<float> got = direct_rig::floats_of(l.out());
            for (size_t i = 0; i < count; ++i) {
              const double x = 1.0 * qa[i], y = 3.0 * qb[i] / 2.0;
              // Dividing by 2^5 turns the output scale back into real values, and nothing is
              // trimmed: the first sum is -204 / 32 = -6.375, where the int8 path saturates. These
              // are small dyadic numbers, exact in float, so == holds.
              ASSERT_EQ(got[i], (float)((sum ? x + y : std::fmax(x, y)) / 32.0)) << i;
            }
          }
        }
      }
    }
  }
}

TEST(EltwiseLayer, Int8ProductAndPackingConversion) {
  // Six channels fill one group of four and half of the next, so the conversion to vec32 has to
  // handle a partly filled group.
  const std::vector<int32_t> shape = {1, 6, 2, 2};
  const size_t count = count_of(shape);
  const std::vector<int32_t> qa = codes(count, 3), qb = codes(count, 4);
  // Input 0 packed vec4 while the layer works in vec32: converted first.
  direct_rig::Blob a = direct_rig::Blob::int8(shape, qa, 4, CNN_VEC_ALIGN_4);
  direct_rig::Blob b = direct_rig::Blob::int8(shape, qb, 3, CNN_VEC_ALIGN_32);
  direct_rig::Layer l;
  ASSERT_EQ(l.model("Eltwise", "operation:PROD,fl_layer_out:2", 2, 1, 2), 1);
  ASSERT_EQ(l.create({&a.b, &b.b}), 1);
  ASSERT_EQ(l.forward(), 1);
  // The conversion leaves the caller's blob as it was; only the output is in the layer's packing.
  EXPECT_EQ(a.b.vec_align, CNN_VEC_ALIGN_4);
  EXPECT_EQ(l.out().vec_align, CNN_VEC_ALIGN_32);
  const std::vector<int32_t> got = direct_rig::codes_of(l.out());
  // The first pair is -41 * -12 = 492, and 492 / 32 = 15.375 trims to 15. Products can reach 16384
  // / 32 = 512, so the clamp matters too.
  for (size_t i = 0; i < count; ++i)
    ASSERT_EQ(got[i], trim(qa[i] * qb[i] / 32.0, 0)) << i;  // 2^-(4 + 3 - 2)

  // No float-out product; more than four int8 inputs are refused, both at
  // creation, once the inputs' type is known.
  direct_rig::Layer f;
  ASSERT_EQ(f.model("Eltwise", "operation:PROD,quanti_out:0", 2, 1, 2), 1);
  // Packed by 32 like the layer, so that packing cannot be the reason for the refusal.
  direct_rig::Blob c = direct_rig::Blob::int8(shape, qa, 4, CNN_VEC_ALIGN_32);
  EXPECT_EQ(f.create({&c.b, &b.b}), (int32_t)0x86004E21);
  std::vector<direct_rig::Blob> five;
  std::vector<cnn_blob*> ptrs;
  for (int i = 0; i < 5; ++i) five.push_back(direct_rig::Blob::int8(shape, qa, 4, 2));
  for (auto& x : five) ptrs.push_back(&x.b);
  direct_rig::Layer s;
  // The model is accepted because float sums run with up to eight inputs; the limit of four
  // applies only to int8.
  ASSERT_EQ(s.model("Eltwise", "", 5, 1, 2), 1);
  EXPECT_EQ(s.create(ptrs), (int32_t)0x86004E21);
}

}  // namespace
