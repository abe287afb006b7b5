// MatrixMultiplication: batched products against PyTorch's matmul, the
// quantised form exact against a double reference in vec4 and vec32, and
// the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "testkit/cnn_layer_cvdnn_ref.h"
#include "testkit/cnn_layer_direct_rig.h"
#include "testkit/python_ref.h"

namespace {

using cvdnn_ref::count_of;
using direct_rig::Blob;
using direct_rig::Layer;

// Layer outputs are compared with results computed independently: torch in double precision for
// the float form, a plain loop over the same inputs for the quantised form. py_tensor turns a
// value list into Python source, with nine significant digits so that a float survives the trip
// through text. Refusals are tested at three steps, model, create and forward, because the same
// mistake can give a different status depending on where it is found.
std::string py_tensor(const std::vector<float>& v, const std::vector<int32_t>& shape) {
  std::ostringstream s;
  s.precision(9);
  s << "torch.tensor([";
  for (float x : v) s << x << ",";
  s << "], dtype=torch.float64).reshape(";
  for (int32_t d : shape) s << d << ",";
  s << ")";
  return s.str();
}

// Takes the first ndims entries; whatever the shape array holds after them is left out.
std::vector<int32_t> dims_of(const cnn_blob& b) {
  return std::vector<int32_t>(b.shape, b.shape + b.ndims);
}

TEST(MatrixMultiplicationLayer, MatchesTorchMatmul) {
  const struct {
    std::vector<int32_t> a, b, out;
  } cases[] = {
      {{2, 3, 4}, {2, 4, 5}, {2, 3, 5}},  // two products, one per batch
      {{3, 4}, {4, 5}, {3, 5}},
      {{2, 3, 5, 7}, {2, 3, 7, 6}, {2, 3, 5, 6}},
      {{2, 1, 9}, {2, 9, 1}, {2, 1, 1}},
  };
  // One interpreter for all cases: the products one after another.
  std::string script = "import torch\nr = []\n";
  // Outputs are kept in case order, which must stay the order in which the script appends its
  // products, because the reference comes back as one flat list.
  std::vector<std::vector<float>> got;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "a " << c.a.size() << "-D, K " << c.a.back());
    const std::vector<float> x = cvdnn_ref::random_values(count_of(c.a), 11);
    const std::vector<float> y = cvdnn_ref::random_values(count_of(c.b), 12);
    Layer l;
    ASSERT_EQ(l.model("MatrixMultiplication", "", 2, 1, 0), 1);
    Blob a = Blob::floats(c.a, x), b = Blob::floats(c.b, y);
    ASSERT_EQ(l.create({&a.b, &b.b}), 1);
    ASSERT_EQ(l.run(), 1);
    EXPECT_EQ(dims_of(l.out()), c.out);
    EXPECT_EQ(l.out().type, CNN_DT_FLT32);
    got.push_back(direct_rig::floats_of(l.out()));
    // Each line appends one flattened product: the first case fills positions 0 to 29 (2 x 3 x 5),
    // the second 30 to 44.
    script += "r += torch.matmul(" + py_tensor(x, c.a) + ", " + py_tensor(y, c.b) +
              ").flatten().tolist()\n";
  }
  script += "print(' '.join('%.9g' % v for v in r))\n";
  const std::vector<float> ref = direct_rig::python_floats(script);
  size_t at = 0;
  for (const std::vector<float>& g : got) {
    // Stops before reading past the reference if the script returned fewer values than the layer.
    ASSERT_LE(at + g.size(), ref.size());
    for (size_t i = 0; i < g.size(); ++i, ++at)
      EXPECT_NEAR(g[i], ref[at], 1e-5 * (1.0 + std::fabs(ref[at]))) << at;
  }
  // Also catches surplus values from the script; the four cases add up to 30 + 15 + 180 + 2 = 227.
  EXPECT_EQ(at, ref.size());
}

int32_t trim(double v, int32_t ext) {
  if (v != v || v >= 127.0) return 127;
  if (v < -127.0 - ext) v = -127.0 - ext;
  return (int32_t)std::floor(v + 0.5);
}

TEST(MatrixMultiplicationLayer, QuantisedOutputExact) {
  // 2 x 5 x 3 times 2 x 3 x 4 of small multiples of 1/4: exact products.
  const std::vector<int32_t> sa = {2, 5, 3}, sb = {2, 3, 4};
  std::vector<float> x(count_of(sa)), y(count_of(sb));
  // The cast to int comes before the subtraction, which would wrap around in unsigned arithmetic.
  // The values run from -2.25 to 2.25 here and from -4 to 4 in y, so sums are multiples of 1/8
  // and, scaled by 32, whole numbers: rounding cannot blur the comparison.
  for (size_t i = 0; i < x.size(); ++i) x[i] = (float)((int)(i * 7 % 19) - 9) * 0.25f;
  for (size_t i = 0; i < y.size(); ++i) y[i] = (float)((int)(i * 5 % 17) - 8) * 0.5f;
  for (int32_t vec : {CNN_VEC_ALIGN_4, CNN_VEC_ALIGN_32}) {
    for (int32_t ext : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "vec " << vec << " ext " << ext);
      Layer l;
      // fl_layer_out 5 means a scale of 2^5 = 32, the factor used in the reference below. The last
      // argument has to go with the expected alignment: 2 for vec 32, 0 for vec 4.
      ASSERT_EQ(l.model("MatrixMultiplicationQuantize",
                        "fl_layer_out:5,negative_expand:" + std::to_string(ext), 2, 1,
                        vec == CNN_VEC_ALIGN_32 ? 2 : 0),
                1);
      Blob a = Blob::floats(sa, x), b = Blob::floats(sb, y);
      ASSERT_EQ(l.create({&a.b, &b.b}), 1);
      ASSERT_EQ(l.run(), 1);
      EXPECT_EQ(l.out().type, CNN_DT_INT8);
      EXPECT_EQ(l.out().format, CNN_FORMAT_NCHW_VEC);
      EXPECT_EQ(l.out().vec_align, vec);
      EXPECT_EQ(l.out().fl[0], 5);
      EXPECT_EQ(dims_of(l.out()), (std::vector<int32_t>{2, 5, 4}));
      // Output (n, c, h) = (2, 5, 4): channels are A's rows.
      const std::vector<int32_t> got = direct_rig::codes_of(l.out());
      int clamped = 0;
      for (int n = 0; n < 2; ++n)
        for (int r = 0; r < 5; ++r)
          for (int k = 0; k < 4; ++k) {
            double s = 0;
            // Row r of batch n in A times column k in B. For n 1, r 2, k 3 the terms pair x[21],
            // x[22], x[23] with y[15], y[19], y[23], and the result belongs at got[31].
            for (int j = 0; j < 3; ++j)
              s += (double)x[(n * 5 + r) * 3 + j] * y[(n * 3 + j) * 4 + k];
            clamped += s * 32.0 < -127.5 - ext || s * 32.0 >= 127.0;
            ASSERT_EQ(got[(size_t)((n * 5 + r) * 4 + k)], trim(s * 32.0, ext)) << n << r << k;
          }
      // Without a value at or beyond the limits, the test would say nothing about clamping.
      EXPECT_GT(clamped, 0);
      // A second run writes the product again, not over the codes.
      ASSERT_EQ(l.run(), 1);
      EXPECT_EQ(direct_rig::codes_of(l.out()), got);
    }
  }
}

TEST(MatrixMultiplicationLayer, Refusals) {
  const int32_t kModel = CNN_STATUS_MODEL_ERR;
  // A status of 1 marks accepted models. The float type takes fl_layer_out as well, but it needs
  // exactly two inputs among the counts tried.
  const struct {
    std::string hyper;
    int32_t inputs, st;
  } models[] = {
      {"", 2, 1},      {"fl_layer_out:2", 2, 1}, {"negative_expand:x", 2, kModel},
      {"", 3, kModel}, {"", 1, kModel},
  };
  for (const auto& c : models) {
    SCOPED_TRACE(c.hyper + " inputs " + std::to_string(c.inputs));
    Layer l;
    EXPECT_EQ(l.model("MatrixMultiplication", c.hyper, c.inputs, 1, 0), c.st);
  }
  const struct {
    const char* what;
    std::vector<int32_t> a, b;
    int32_t type, st;
  } shapes[] = {
      {"inner sizes differ", {2, 3, 4}, {2, 5, 4}, CNN_DT_FLT32, kModel},
      {"fewer batches in B", {2, 3, 4}, {1, 4, 5}, CNN_DT_FLT32, kModel},
      {"other dimension count", {2, 3, 4}, {4, 5}, CNN_DT_FLT32, kModel},
      {"one axis", {4}, {4}, CNN_DT_FLT32, kModel},
      {"half data", {3, 4}, {4, 5}, CNN_DT_FLT16, kModel},
      // No kernel reads them: refused with the instance, as a run would.
      {"int8 data", {3, 4}, {4, 5}, CNN_DT_INT8, CNN_STATUS_NOT_SUPPORT},
      {"unknown type", {3, 4}, {4, 5}, 7, CNN_STATUS_NOT_SUPPORT},
  };
  // The model is accepted in these cases, so the status comes from create. Both blobs get the same
  // type, which keeps the type cases apart from mismatched inputs.
  for (const auto& c : shapes) {
    SCOPED_TRACE(c.what);
    Layer l;
    ASSERT_EQ(l.model("MatrixMultiplication", "", 2, 1, 0), 1);
    Blob a = Blob::floats(c.a, std::vector<float>(count_of(c.a), 1.0f), c.type);
    Blob b = Blob::floats(c.b, std::vector<float>(count_of(c.b), 1.0f), c.type);
    EXPECT_EQ(l.create({&a.b, &b.b}), c.st);
  }
  // At run time: int8 or half input 0, and inner sizes changed behind the
  // shape step.
  for (int32_t type : {CNN_DT_INT8, CNN_DT_FLT16, 7}) {
    SCOPED_TRACE(type);
    Layer l;
    ASSERT_EQ(l.model("MatrixMultiplication", "", 2, 1, 0), 1);
    Blob a = Blob::floats({3, 4}, std::vector<float>(12, 1.0f));
    Blob b = Blob::floats({4, 5}, std::vector<float>(20, 1.0f));
    ASSERT_EQ(l.create({&a.b, &b.b}), 1);
    a.b.type = type;
    // Calls forward alone, so the layer has to check the type again instead of relying on what
    // create accepted.
    EXPECT_EQ(l.forward(), CNN_STATUS_NOT_SUPPORT);
  }
  Layer l;
  ASSERT_EQ(l.model("MatrixMultiplication", "", 2, 1, 0), 1);
  Blob a = Blob::floats({3, 4}, std::vector<float>(12, 1.0f));
  Blob b = Blob::floats({4, 5}, std::vector<float>(20, 1.0f));
  ASSERT_EQ(l.create({&a.b, &b.b}), 1);
  // A has 4 columns and B now claims 3 rows. Found at forward, this is a bad argument, whereas
  // create reports unequal inner sizes as a model error.
  b.b.shape[0] = 3;
  EXPECT_EQ(l.forward(), CNN_STATUS_BAD_ARG);
}

}  // namespace
