// The attention launchers against double references of their rules: the
// tiled tanh energy, the weighted sums and the 8-bit rescales.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "libcnn/layers_cuda/attention_layer_cuda.h"
#include "libcnn/net/cnn_types.h"

namespace {

TEST(AttentionLaunch, TiledTanhPairsEachRowWithTheVector) {
  const int D = 2, T = 3;
  const std::vector<float> vec = {0.25f, -0.5f};
  const std::vector<float> m = {0.1f, 0.2f, -0.3f, 0.4f, 0.5f, -0.6f};
  std::vector<float> out(6, 9.0f);
  ASSERT_EQ(Title_Sum_Tanh_launch(vec.data(), m.data(), out.data(), D, T, nullptr), 1);
  for (int k = 0; k < D * T; ++k)
    EXPECT_NEAR(out[k], std::tanh((double)m[k] + vec[k % D]), 1e-6) << k;
  // Element 5 pairs with vector element 1.
  EXPECT_NEAR(out[5], std::tanh(-0.6 - 0.5), 1e-6);
}

TEST(AttentionLaunch, WeightedSums) {
  const int T = 3, N = 2, D = 3;
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<float> w(T * N), f(T * N * D);
  for (float& v : w) v = u(rng);
  for (float& v : f) v = u(rng);
  std::vector<int8_t> f8(f.size());
  for (size_t e = 0; e < f.size(); ++e) f8[e] = (int8_t)(int)(f[e] * 100.0f);
  std::vector<float> out(N * D, 9.0f);
  std::vector<int8_t> out8(N * D, 9);
  const int lo = -40, hi = 30;
  ASSERT_EQ(Title_Mul_Sum_launch(w.data(), f.data(), out.data(), T, D, N, nullptr), 1);
  ASSERT_EQ(Title_Mul_Sum_int8_launch(w.data(), f8.data(), out8.data(), T, D, N, lo, hi, nullptr),
            1);
  for (int j = 0; j < N; ++j)
    for (int i = 0; i < D; ++i) {
      double s = 0, s8 = 0;
      for (int t = 0; t < T; ++t) {
        s += (double)w[t * N + j] * f[(t * N + j) * D + i];
        s8 += (double)w[t * N + j] * f8[(t * N + j) * D + i];
      }
      EXPECT_NEAR(out[j * D + i], s, 1e-6);
      EXPECT_EQ(out8[j * D + i], (int)std::trunc(std::fmin(std::fmax(s8, lo), hi))) << j << " " << i;
    }
}

TEST(AttentionLaunch, Int8Energies) {
  const int D = 4, T = 5;
  std::mt19937 rng(9);
  std::uniform_int_distribution<int> u(-127, 127);
  std::vector<int8_t> m(D * T), v(D);
  for (auto& x : m) x = (int8_t)u(rng);
  for (auto& x : v) x = (int8_t)u(rng);
  struct Case {
    int fl_m, fl_v, fl_out, power;
  };
  // Exponents 6 - 4 = 2, 3 - 4 = -1; 37 - 4 = 33 counts as 1 in the shift form.
  const Case cases[] = {{6, 3, 4, 7}, {4, 4, 4, 9}, {37, 2, 4, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "fl_m " << c.fl_m);
    std::vector<float> relu(D * T, 9.0f), tanh8(D * T, 9.0f);
    ASSERT_EQ(Title_Sum_Relu_int8_launch(m.data(), v.data(), relu.data(), D, T, c.fl_m, c.fl_v,
                                         c.fl_out, nullptr, nullptr),
              1);
    ASSERT_EQ(Title_Sum_Tanh_int8_launch(m.data(), v.data(), tanh8.data(), D, T, c.fl_m, c.fl_v,
                                         c.fl_out, nullptr, c.power, nullptr),
              1);
    const int shift_m = (c.fl_m - c.fl_out) % 32;
    for (int k = 0; k < D * T; ++k) {
      const double xs = m[k] * std::ldexp(1.0, shift_m) + v[k % D] * std::ldexp(1.0, c.fl_v - c.fl_out);
      EXPECT_EQ(relu[k], (float)std::fmax(0.0, xs)) << k;
      const double x = m[k] * std::ldexp(1.0, c.fl_m - c.fl_out) + v[k % D] * std::ldexp(1.0, c.fl_v - c.fl_out);
      EXPECT_EQ(tanh8[k], (float)std::trunc(127.0 * std::tanh(x * std::ldexp(1.0, -c.power)))) << k;
    }
  }
}

TEST(AttentionLaunch, AccumulatorRescales) {
  const int rows = 2, cols = 3;
  const std::vector<int32_t> acc = {-7, 1000, -1000, 13, 0, 255};
  const std::vector<float> bias = {0.5f, -2.25f, 3.75f};
  std::vector<int8_t> q(6, 9);
  ASSERT_EQ(CNN_ATT_nobias_int8_launch(q.data(), bias.data(), rows, cols, 1, -127, 127, acc.data(),
                                       1, nullptr),
            1);
  // trunc(-7 + 0.5) = -6, -6 >> 1 = -3; trunc(1000 - 2.25) >> 1 = 498 clamps to
  // 127; trunc(-2.25) = -2, -2 >> 1 = -1.
  EXPECT_EQ(std::vector<int>(q.begin(), q.end()), (std::vector<int>{-3, 127, -127, 6, -1, 127}));
  ASSERT_EQ(CNN_ATT_nobias_int8_launch(q.data(), nullptr, rows, cols, 3, -128, 127, acc.data(), 0,
                                       nullptr),
            1);
  // Arithmetic shifts round toward minus infinity: -7 >> 3 = -1.
  EXPECT_EQ(std::vector<int>(q.begin(), q.end()), (std::vector<int>{-1, 125, -125, 1, 0, 31}));
  std::vector<float> y(6, 9.0f);
  // fl_a + fl_b = 33 scales by 1/2.
  ASSERT_EQ(CNN_ATT_nobias_float_int8_launch(y.data(), bias.data(), rows, cols, 30, 3, acc.data(),
                                             1, nullptr),
            1);
  for (int k = 0; k < 6; ++k) EXPECT_EQ(y[k], ((float)acc[k] + bias[k % cols]) * 0.5f) << k;
  ASSERT_EQ(CNN_ATT_nobias_float_int8_launch(y.data(), nullptr, rows, cols, 2, 2, acc.data(), 0,
                                             nullptr),
            1);
  for (int k = 0; k < 6; ++k) EXPECT_EQ(y[k], (float)acc[k] / 16.0f) << k;
  // A shift beyond the word is refused; an empty grid is a launch failure.
  for (const int shift : {-1, 32})
    EXPECT_EQ(CNN_ATT_nobias_int8_launch(q.data(), nullptr, rows, cols, shift, -127, 127,
                                         acc.data(), 0, nullptr),
              CNN_STATUS_BAD_ARG);
  EXPECT_EQ(CNN_ATT_nobias_float_int8_launch(y.data(), nullptr, 0, cols, 2, 2, acc.data(), 0,
                                             nullptr),
            CNN_STATUS_CUDA_BASE + 9);
}

}  // namespace
