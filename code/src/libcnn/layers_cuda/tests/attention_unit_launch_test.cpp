// The decoders' cell and helper launchers against double references: the
// int8 cell and its gate sum, the convolutional attention cell, the sums and
// scalings, the one-hot embedding, the tiled tanh and the in-place tiling.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "libcnn/layers_cuda/attention_layer_cuda.h"
#include "libcnn/layers_cuda/conv_lstm_layer_cuda.h"
#include "libcnn/net/cnn_types.h"

namespace {

double sig(double v) { return 1.0 / (1.0 + std::exp(-v)); }

// The new cell value and the new output of one unit, kept in double as the reference for both cell
// launchers.
struct Cell {
  double c, h;
};
// Each row of g holds four blocks of D pre-activations: input gate, forget gate, output gate and
// candidate. The output gate does not see the new cell value. With cont 0 the forget gate is
// skipped rather than multiplied, since 0 times NaN would still be NaN.
Cell cell(const std::vector<float>& g, int D, int row, int j, double c_prev, double cont) {
  const float* z = &g[(size_t)row * 4 * D];
  const double i = sig(z[j]), f = cont == 0 ? 0.0 : cont * sig(z[D + j]), o = sig(z[2 * D + j]);
  const double c = f * c_prev + i * std::tanh(z[3 * D + j]);
  return {c, o * std::tanh(c)};
}

// Wraps the vector without copying, so the vector must outlive the blob and must not reallocate.
// The whole element count goes into shape[0], which is what the size checks of the tiling test
// rely on.
cnn_blob float_blob(std::vector<float>& v, int32_t type = CNN_DT_FLT32) {
  cnn_blob b;
  std::memset(&b, 0, sizeof(b));
  b.ndims = 4;
  b.shape[0] = (int32_t)v.size();
  b.shape[1] = b.shape[2] = b.shape[3] = b.shape[4] = 1;
  b.type = type;
  b.gpu_data = v.data();
  return b;
}

TEST(AttentionUnitLaunch, Int8CellScalesClampsAndTruncates) {
  const int D = 5, batch = 2;
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-3.0f, 3.0f);
  std::vector<float> gates(4 * D * batch), c_prev(D * batch);
  for (float& v : gates) v = u(rng);
  for (float& v : c_prev) v = u(rng);
  struct Case {
    int power, lo, hi;
    float cont;
  };
  // power 7 scales by 16129 / 127 = 127; 9 by 16129 / 511; cont 0 drops the old
  // cell without reading the forget gate.
  const Case cases[] = {{7, -127, 127, 1.0f}, {9, -20, 15, 1.0f}, {7, -128, 127, 0.0f}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "power " << k.power << " cont " << k.cont);
    std::vector<float> c_out(D * batch);
    std::vector<int8_t> h8(D * batch, 99);
    std::vector<float> g = gates;  // cont 0: the forget gate is never read
    // Fills the forget block of each row with NaN; row r has it at (4 * r + 1) * D. Any read of it
    // would spread into c_out and fail the comparison. The reference below still uses the clean
    // gates.
    if (k.cont == 0.0f)
      for (int r = 0; r < batch; ++r)
        for (int j = 0; j < D; ++j) g[(size_t)(4 * r + 1) * D + j] = std::nanf("");
    ASSERT_EQ(lstm_unit_int8_launch(D, c_prev.data(), g.data(), k.cont, c_out.data(), h8.data(),
                                    k.power, k.lo, k.hi, batch, nullptr),
              1);
    // Power 7 gives a scale of 127, so |h| < 1 stays inside the limits without clamping. Power 9
    // gives about 31.6, which makes the limits -20 and 15 take effect.
    const double s = 16129.0 / (std::ldexp(1.0, k.power) - 1.0);
    for (int r = 0; r < batch; ++r)
      for (int j = 0; j < D; ++j) {
        const Cell ref = cell(gates, D, r, j, c_prev[r * D + j], k.cont);
        EXPECT_NEAR(c_out[r * D + j], ref.c, 1e-5);
        // The clamp comes first and the fraction is then dropped toward zero, so 50.4 becomes 50
        // and -7.9 becomes -7; rounding to nearest would fail the exact comparison.
        const double v = std::fmin(std::fmax(ref.h * s, k.lo), k.hi);
        EXPECT_EQ(h8[r * D + j], (int)std::trunc(v)) << r << " " << j;
      }
  }
  // All pre-activations 0: c = 0.5 c_prev and h = 0.5 tanh(c), 0.397 -> 50
  // at power 7; an empty row is a launch failure.
  std::vector<float> zero(4, 0.0f), c1 = {2.164f}, c_out(1);
  std::vector<int8_t> h1(1);
  ASSERT_EQ(lstm_unit_int8_launch(1, c1.data(), zero.data(), 1.0f, c_out.data(), h1.data(), 7, -127,
                                  127, 1, nullptr),
            1);
  EXPECT_NEAR(c_out[0], 1.082f, 1e-6);
  EXPECT_EQ(h1[0], (int)std::trunc(0.5 * std::tanh(1.082) * 127.0));
  EXPECT_EQ(lstm_unit_int8_launch(0, c1.data(), zero.data(), 1.0f, c_out.data(), h1.data(), 7, -127,
                                  127, 1, nullptr),
            CNN_STATUS_CUDA_BASE + 9);
}

TEST(AttentionUnitLaunch, Int8GateSum) {
  const std::vector<int32_t> acc = {-1000, 7, 123456, 0, -3};
  const std::vector<int8_t> q = {-127, 5, 64, 1, -1};
  struct Case {
    int fl_acc, fl_q, fl_out;
  };
  const Case cases[] = {{2, 5, 9}, {0, 0, 0}, {-4, 3, 1}};
  for (const Case& c : cases) {
    std::vector<float> out(5, 9.0f);
    // Each operand is value * 2^-fl, so moving it to the output scale multiplies by 2^(fl -
    // fl_out). For {2, 5, 9} element 0 is -1000 / 128 - 127 / 16 = -15.75. Sums of these inputs
    // fit a float exactly, which permits the equality test.
    ASSERT_EQ(Elt_Sum_int8_launch(acc.data(), c.fl_acc, q.data(), c.fl_q, out.data(), c.fl_out, 5,
                                  nullptr),
              1);
    for (int e = 0; e < 5; ++e)
      EXPECT_EQ(out[e], (float)(acc[e] * std::ldexp(1.0, c.fl_acc - c.fl_out) +
                                q[e] * std::ldexp(1.0, c.fl_q - c.fl_out)))
          << e;
  }
}

TEST(AttentionUnitLaunch, ConvAttCellSumsAndScaling) {
  const int n = 6, batch = 2;
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(-2.0f, 2.0f);
  std::vector<float> gates(4 * n * batch), c_prev(n * batch);
  for (float& v : gates) v = u(rng);
  for (float& v : c_prev) v = u(rng);
  for (const float cont : {1.0f, 0.0f}) {
    std::vector<float> c_out(n * batch), h_out(n * batch);
    ASSERT_EQ(conv_att_unit_launch(n, c_prev.data(), gates.data(), cont, c_out.data(), h_out.data(),
                                   batch, nullptr),
              1);
    for (int r = 0; r < batch; ++r)
      for (int j = 0; j < n; ++j) {
        const Cell ref = cell(gates, n, r, j, c_prev[r * n + j], cont);
        EXPECT_NEAR(c_out[r * n + j], ref.c, 2e-6);
        EXPECT_NEAR(h_out[r * n + j], ref.h, 2e-6);
      }
  }
  const std::vector<float> a = {1, 2, 3}, b = {0.5f, -1, 4}, c = {10, 20, 30};
  std::vector<float> out(3);
  // A null third operand leaves its term out, so the first sum is a + b; the second call adds c to
  // it, 1 + 0.5 + 10 = 11.5.
  ASSERT_EQ(cnn_conv_attention_launch2(3, a.data(), b.data(), nullptr, out.data(), nullptr), 1);
  EXPECT_EQ(out, (std::vector<float>{1.5f, 1, 7}));
  ASSERT_EQ(cnn_conv_attention_launch2(3, a.data(), b.data(), c.data(), out.data(), nullptr), 1);
  EXPECT_EQ(out, (std::vector<float>{11.5f, 21, 37}));
  // In place with alpha 1 leaves the data; other factors scale it.
  ASSERT_EQ(cnn_conv_attention_launch(3, 1.0f, out.data(), out.data(), nullptr), 1);
  EXPECT_EQ(out, (std::vector<float>{11.5f, 21, 37}));
  ASSERT_EQ(alpha_mul_launch(3, -2.0f, a.data(), out.data(), nullptr), 1);
  EXPECT_EQ(out, (std::vector<float>{-2, -4, -6}));
}

TEST(AttentionUnitLaunch, BiasFillAndOneHotEmbedding) {
  std::vector<float> v(5, 3.0f);
  cnn_blob b = float_blob(v);
  ASSERT_EQ(init_one_bias_blob_launch(&b, nullptr), 1);
  EXPECT_EQ(v, std::vector<float>(5, 1.0f));
  v.assign(5, 3.0f);
  // The buffer is the same float storage, merely labelled int8. The type alone must cause the
  // refusal, and the values must stay at 3.
  cnn_blob i8 = float_blob(v, CNN_DT_INT8);
  EXPECT_EQ(init_one_bias_blob_launch(&i8, nullptr), CNN_STATUS_BAD_ARG);
  EXPECT_EQ(v, std::vector<float>(5, 3.0f));

  const int V = 4, E = 3;
  const std::vector<float> table = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  // -1 and V lie just outside the table. They are not errors: the call succeeds with an all-zero
  // hot vector and therefore a zero embedding. Index 2 selects row 2, {7, 8, 9}.
  for (const int index : {0, 2, V - 1, -1, V}) {
    SCOPED_TRACE(testing::Message() << "index " << index);
    std::vector<float> hot(V, 7.0f), out(E, 7.0f);
    ASSERT_EQ(
        compute_embed_hot_vector_launch(hot.data(), table.data(), V, E, index, out.data(), nullptr),
        1);
    const bool inside = index >= 0 && index < V;
    for (int k = 0; k < V; ++k) EXPECT_EQ(hot[k], k == index ? 1.0f : 0.0f);
    // The range test also keeps this expectation from indexing the table out of bounds.
    for (int e = 0; e < E; ++e) EXPECT_EQ(out[e], inside ? table[index * E + e] : 0.0f);
  }
}

TEST(AttentionUnitLaunch, TiledTanhAndTiling) {
  std::vector<float> vec = {0.25f, -3.0f};
  const cnn_blob vb = float_blob(vec);
  const std::vector<float> m = {0.1f, 0.2f, -0.3f, 0.4f, 5.0f, -9.5f};
  std::vector<float> out(6);
  ASSERT_EQ(tile_add_tanh_launch(&vb, 2, 3, m.data(), out.data(), nullptr), 1);
  // The two-element vector repeats along the matrix, so element k adds vec[k % 2]. The last one is
  // tanh(-9.5 - 3), closer to -1 than a float can tell apart.
  for (int k = 0; k < 6; ++k) EXPECT_NEAR(out[k], std::tanh((double)m[k] + vec[k % 2]), 1e-6) << k;
  EXPECT_EQ(out[5], -1.0f);  // saturated

  // Mode 2: four values into four rows of two, each read before any row is
  // written; the blob holds a * (b + 1) values for the copy.
  std::vector<float> p = {1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0};
  cnn_blob pb = float_blob(p);
  ASSERT_EQ(conv_att_tile_case2_launch(&pb, 4, 2, 2, nullptr), 1);
  EXPECT_EQ(std::vector<float>(p.begin(), p.begin() + 8),
            (std::vector<float>{1, 1, 2, 2, 3, 3, 4, 4}));
  // One element short of 4 * (2 + 1) = 12 must be refused, although the vector behind it still has
  // room; the check goes by the blob's shape.
  pb.shape[0] = 11;
  EXPECT_EQ(conv_att_tile_case2_launch(&pb, 4, 2, 2, nullptr), CNN_STATUS_BAD_ARG);
  // Mode 1: row 0 copied into the rows after it; another mode changes nothing.
  std::vector<float> q = {5, 6, 0, 0, 0, 0};
  cnn_blob qb = float_blob(q);
  // Here the row width is 2 and the row count 3, so {5, 6} fills all six values and the source row
  // stays as it was.
  ASSERT_EQ(conv_att_tile_case2_launch(&qb, 2, 3, 1, nullptr), 1);
  EXPECT_EQ(q, (std::vector<float>{5, 6, 5, 6, 5, 6}));
  ASSERT_EQ(conv_att_tile_case2_launch(&qb, 2, 3, 3, nullptr), 1);
  EXPECT_EQ(q, (std::vector<float>{5, 6, 5, 6, 5, 6}));
}

}  // namespace
