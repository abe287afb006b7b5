// The recurrent cells, gate sums, the ERNN recurrence and the attention
// element-wise helpers against double references; empty inputs and earlier
// device errors reported by every launcher of these files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "libcnn/layers_cuda/attention_layer_cuda.h"
#include "libcnn/layers_cuda/conv_lstm_layer_cuda.h"
#include "libcnn/layers_cuda/ernn_layer_cuda.h"
#include "libcnn/layers_cuda/tests/launch_check.h"
#include "libcnn/net/cnn_types.h"
#include "libcuda/qdev_blas.h"

namespace {

using launch_check::kEmptyGrid;

// Logistic function in double, so the references add almost no rounding of their own to the float
// results under test.
double sig(double v) { return 1.0 / (1.0 + std::exp(-v)); }

// A fixed seed makes each array repeatable, and different seeds keep operands distinct so that
// swapped arguments show up.
std::vector<float> uniform(size_t n, unsigned seed, float lo = -3.0f, float hi = 3.0f) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(lo, hi);
  std::vector<float> v(n);
  for (float& x : v) x = u(rng);
  return v;
}

// The blob borrows the vector's storage, so the vector must outlive it and must not be resized
// meanwhile. Fields not set here stay zero.
cnn_blob blob4(std::vector<float>& v, int n, int c, int h, int w) {
  cnn_blob b;
  std::memset(&b, 0, sizeof(b));
  b.ndims = 4;
  b.shape[0] = n;
  b.shape[1] = c;
  b.shape[2] = h;
  b.shape[3] = w;
  b.type = CNN_DT_FLT32;
  b.gpu_data = v.data();
  return b;
}

// The float cells over D units and rows of 4D gates: lstm_unit_launch with
// batch rows, conv_lstm_unit_launch one row (its batch is 1).
TEST(RecurrentLaunch, FloatCellsMatchDoubleReference) {
  using Cell = std::function<int32_t(int32_t, const float*, const float*, float, float*, float*,
                                     int32_t)>;
  // Wraps both launchers in one signature so that a single reference checks them. The
  // convolutional form takes no batch, so its wrapper drops the last argument and the table fixes
  // it at 1.
  const struct {
    const char* name;
    Cell run;
    int batch;
  } cells[] = {
      {"lstm_unit",
       [](int32_t D, const float* c, const float* g, float cont, float* co, float* ho, int32_t b) {
         return lstm_unit_launch(D, c, g, cont, co, ho, b, nullptr);
       },
       3},
      {"conv_lstm_unit",
       [](int32_t D, const float* c, const float* g, float cont, float* co, float* ho, int32_t) {
         return conv_lstm_unit_launch(D, c, g, cont, co, ho, nullptr);
       },
       1},
  };
  // 33 and 257 lie one past a power of two, so a last partly filled group of units is covered as
  // well as a single unit.
  for (const auto& cell : cells)
    for (const int D : {1, 33, 257})
      for (const float cont : {1.0f, 0.5f, 0.0f}) {
        SCOPED_TRACE(testing::Message() << cell.name << " D " << D << " cont " << cont);
        const int B = cell.batch;
        // Each batch row holds four runs of D pre-activations in the order input, forget, output,
        // candidate. With D = 2, the forget values of row 1 are at (4 + 1) * 2 = 10 and 11.
        std::vector<float> g = uniform((size_t)4 * D * B, D + 1), c = uniform((size_t)D * B, D + 2);
        // The reference needs untouched copies: the launcher overwrites c, and the forget gates in
        // g may be replaced by NaN.
        const std::vector<float> g0 = g, c0 = c;
        // cont 0 restarts the cell: the forget gate must not be read.
        if (cont == 0.0f)
          for (int r = 0; r < B; ++r)
            for (int j = 0; j < D; ++j) g[(size_t)(4 * r + 1) * D + j] = std::nanf("");
        // One float more than the cell writes; it must still be 7 afterwards.
        std::vector<float> h((size_t)D * B + 1, 7.0f);
        // The cell is updated in place, as the decoders do.
        ASSERT_EQ(cell.run(D, c.data(), g.data(), cont, c.data(), h.data(), B), 1);
        for (int r = 0; r < B; ++r)
          for (int j = 0; j < D; ++j) {
            const float* z = &g0[(size_t)r * 4 * D];
            // With cont 0 the old cell drops out entirely. Multiplying by zero would not do for
            // the kernel, since NaN * 0 is NaN and would show in every output.
            const double f = cont == 0.0f ? 0.0 : cont * sig(z[D + j]);
            const double cc = f * c0[r * D + j] + sig(z[j]) * std::tanh((double)z[3 * D + j]);
            EXPECT_NEAR(c[r * D + j], cc, 2e-6) << r << " " << j;
            // The output uses the new cell value cc, not the one the step started from.
            EXPECT_NEAR(h[r * D + j], sig(z[2 * D + j]) * std::tanh(cc), 2e-6) << r << " " << j;
          }
        EXPECT_EQ(h.back(), 7.0f);
      }
  // All pre-activations 0: i = f = o = 0.5 and g = 0.
  std::vector<float> z(8, 0.0f), c = {1.5f, -4.0f}, h(2);
  // The old cell is halved and nothing is added: 0.5 * 1.5 + 0.5 * 0 = 0.75. These values are
  // exact in float, so the cell is compared for equality.
  ASSERT_EQ(lstm_unit_launch(2, c.data(), z.data(), 1.0f, c.data(), h.data(), 1, nullptr), 1);
  EXPECT_EQ(c, (std::vector<float>{0.75f, -2.0f}));
  EXPECT_NEAR(h[0], 0.5 * std::tanh(0.75), 1e-6);
  EXPECT_NEAR(h[1], 0.5 * std::tanh(-2.0), 1e-6);
}

TEST(RecurrentLaunch, GateSums) {
  // Lengths just below and above 128, and one past 256, exercise full and partly filled blocks.
  for (const int n : {1, 127, 129, 257}) {
    SCOPED_TRACE(n);
    const std::vector<float> a = uniform(n, 1), b = uniform(n, 2), c = uniform(n, 3);
    std::vector<float> s3(n + 1, 9.0f), s2(n + 1, 9.0f), v3(n + 1, 9.0f);
    ASSERT_EQ(Elt_Sum3_launch(a.data(), b.data(), c.data(), s3.data(), n, nullptr), 1);
    // A null third operand selects the two-term sum; the next call passes c and must match
    // Elt_Sum3.
    ASSERT_EQ(conv_att_vector_add_launch(n, a.data(), b.data(), nullptr, s2.data(), nullptr), 1);
    ASSERT_EQ(conv_att_vector_add_launch(n, a.data(), b.data(), c.data(), v3.data(), nullptr), 1);
    for (int k = 0; k < n; ++k) {
      // Exact equality also fixes the grouping, because float addition is not associative: (1e8 -
      // 1e8) + 1 is 1, while 1e8 + (-1e8 + 1) is 0.
      EXPECT_EQ(s3[k], (a[k] + b[k]) + c[k]) << k;
      EXPECT_EQ(s2[k], a[k] + b[k]) << k;
      EXPECT_EQ(v3[k], (a[k] + b[k]) + c[k]) << k;
    }
    EXPECT_EQ(s3[n], 9.0f);
    EXPECT_EQ(s2[n], 9.0f);
    EXPECT_EQ(v3[n], 9.0f);
  }
}

// ERNN through its launcher, h for every step against a double recurrence.
struct Ernn {
  int B, T, H;
  // x is T x B x H, so the input is as wide as the hidden state. h0 and c0 are B x H, the weights
  // are 4H x H by rows, and each bias has 4H values shared by all sequences.
  std::vector<float> x, h0, c0, Wx, Wh, bx, bh;
  Ernn(int b, int t, int h)
      : B(b), T(t), H(h), x(uniform((size_t)t * b * h, 11, -1, 1)),
        h0(uniform((size_t)b * h, 12, -1, 1)), c0(uniform((size_t)b * h, 13, -1, 1)),
        Wx(uniform((size_t)4 * h * h, 14, -0.6f, 0.6f)),
        Wh(uniform((size_t)4 * h * h, 15, -0.6f, 0.6f)), bx(uniform((size_t)4 * h, 16, -1, 1)),
        bh(uniform((size_t)4 * h, 17, -1, 1)) {}

  // Plain recurrence in double. It returns h for every step as T x B x H, the layout in which the
  // launcher's y is compared.
  std::vector<double> reference(bool use_bx, bool use_bh) const {
    std::vector<double> h(h0.begin(), h0.end()), c(c0.begin(), c0.end()), out;
    for (int t = 0; t < T; ++t) {
      // The new state goes to separate arrays because all units of a step read the previous h;
      // updating in place would feed later units values from the current step.
      std::vector<double> hn(h.size()), cn(c.size());
      for (int b = 0; b < B; ++b)
        for (int k = 0; k < H; ++k) {
          double z[4];
          for (int q = 0; q < 4; ++q) {
            // Row of gate q for unit k in the weights and biases: with H = 5, gate 2 of unit 1 is
            // row 11.
            const int r = q * H + k;
            double s = (use_bx ? bx[r] : 0.0) + (use_bh ? bh[r] : 0.0);
            for (int e = 0; e < H; ++e)
              s += (double)Wx[r * H + e] * x[((size_t)t * B + b) * H + e] +
                   (double)Wh[r * H + e] * h[b * H + e];
            z[q] = s;
          }
          // z holds input, forget, output and candidate in that order, as in the single cells, but
          // there is no cont factor here.
          const double cc = sig(z[1]) * c[b * H + k] + sig(z[0]) * std::tanh(z[3]);
          cn[b * H + k] = cc;
          hn[b * H + k] = sig(z[2]) * std::tanh(cc);
        }
      h = hn;
      c = cn;
      out.insert(out.end(), h.begin(), h.end());
    }
    return out;
  }
};

TEST(RecurrentLaunch, ErnnRecurrenceAndBiasForms) {
  qdev::cublasHandle_t handle = nullptr;
  ASSERT_EQ(qdev::cublasCreate(&handle), qdev::CUBLAS_STATUS_SUCCESS);
  // A flag other than 1 adds no bias; both biases are read at q * H + k for
  // every sequence (B = 2 reads gate rows 4H ... 8H - 1 for sequence 1).
  const struct {
    // The flags go to the launcher as they are, while use_bx and use_bh say what the reference
    // adds. The form with flag 2 must behave like flag 0.
    int has_bx, has_bh;
    bool use_bx, use_bh;
  } forms[] = {{1, 1, true, true}, {1, 0, true, false}, {0, 1, false, true},
               {0, 0, false, false}, {2, 0, false, false}};
  // The shapes cover several sequences over several steps, a single step of a single sequence, and
  // a hidden size of 1.
  for (const auto& shape : {Ernn(2, 3, 5), Ernn(1, 1, 3), Ernn(3, 2, 1)})
    for (const auto& f : forms) {
      SCOPED_TRACE(testing::Message() << "B " << shape.B << " T " << shape.T << " H " << shape.H
                                      << " bias " << f.has_bx << f.has_bh);
      const size_t steps = (size_t)shape.T * shape.B * shape.H;
      std::vector<float> y(steps + 1, 9.0f), cs(steps + 1, 9.0f);
      // Work space for the input and the recurrent products, four gates of H values for each
      // sequence.
      std::vector<float> gx((size_t)4 * shape.H * shape.B), gh(gx.size());
      ASSERT_EQ(lstm_unit_x_h_bias_launch(shape.x.data(), shape.c0.data(), shape.h0.data(),
                                          y.data(), shape.Wx.data(), shape.Wh.data(),
                                          shape.bx.data(), shape.bh.data(), cs.data(), gx.data(),
                                          gh.data(), f.has_bx, f.has_bh, shape.B, shape.T,
                                          shape.H, nullptr, handle),
                1);
      const std::vector<double> ref = shape.reference(f.use_bx, f.use_bh);
      // Looser than the single-cell check, since each gate sums up to 2H products and rounding
      // errors carry over from step to step.
      for (size_t e = 0; e < steps; ++e) EXPECT_NEAR(y[e], ref[e], 2e-5) << e;
      EXPECT_EQ(y[steps], 9.0f);
      EXPECT_EQ(cs[steps], 9.0f);
    }

  // A failing product ends the run before any step is written; null data and
  // empty shapes are refused.
  Ernn s(2, 2, 3);
  // Two steps of two sequences with H = 3 make 12 outputs, and the gate buffers need 4 * 3 * 2 =
  // 24 floats.
  std::vector<float> y(12, 9.0f), cs(12, 9.0f), gx(24), gh(24);
  // Fixes T = 2 and H = 3 and passes null biases with both flags 0, so only the input, the batch
  // and the handle vary.
  const auto run = [&](const float* x, int B, qdev::cublasHandle_t h) {
    return lstm_unit_x_h_bias_launch(x, s.c0.data(), s.h0.data(), y.data(), s.Wx.data(),
                                     s.Wh.data(), nullptr, nullptr, cs.data(), gx.data(),
                                     gh.data(), 0, 0, B, 2, 3, nullptr, h);
  };
  // The null handle makes the matrix product fail, and the library's status is added to a fixed
  // base so that the caller can tell which error it was.
  const launch_check::Logged failed =
      launch_check::logged([&] { return run(s.x.data(), 2, nullptr); });
  EXPECT_EQ(failed.status, (int32_t)0x86002710 + (int32_t)qdev::CUBLAS_STATUS_NOT_INITIALIZED);
  // A single log line shows that the run stopped at the first failing product instead of going on
  // to further ones.
  EXPECT_EQ(failed.lines(), 1) << failed.log;
  EXPECT_NE(failed.log.find("cublasSgemm failed"), std::string::npos) << failed.log;
  EXPECT_EQ(y, std::vector<float>(12, 9.0f));
  EXPECT_EQ(run(nullptr, 2, handle), CNN_STATUS_NULL_DEV_PTR);
  // A null bias is refused only when its flag is 1; the call with the null handle got as far as
  // the product with both biases null and both flags 0.
  EXPECT_EQ(lstm_unit_x_h_bias_launch(s.x.data(), s.c0.data(), s.h0.data(), y.data(), s.Wx.data(),
                                      s.Wh.data(), nullptr, nullptr, cs.data(), gx.data(),
                                      gh.data(), 1, 0, 2, 2, 3, nullptr, handle),
            CNN_STATUS_NULL_DEV_PTR);
  EXPECT_EQ(run(s.x.data(), 0, handle), CNN_STATUS_BAD_ARG);
  EXPECT_EQ(y, std::vector<float>(12, 9.0f));
  qdev::cublasDestroy(handle);
}

// Every value is covered, the tail past the last full block of 32 too.
TEST(AttentionHelperLaunch, ElementWiseHelpersCoverEveryValue) {
  // The lengths sit around one block of 32, and 100 leaves a tail of 4 after three blocks.
  for (const int n : {1, 31, 32, 33, 100}) {
    SCOPED_TRACE(n);
    const std::vector<float> a = uniform(n, 21), b = uniform(n, 22);
    std::vector<float> mul(n + 1, 9.0f), sum(n + 1, 9.0f), th(n + 1, 9.0f);
    // tanh_cuda_launch overwrites its input, so it gets a copy, with the guard value appended
    // behind the n values.
    std::vector<float> inplace = a;
    inplace.push_back(9.0f);
    ASSERT_EQ(Elt_Mul_launch(a.data(), b.data(), mul.data(), n, nullptr), 1);
    ASSERT_EQ(Elt_Sum_launch(a.data(), b.data(), sum.data(), n, nullptr), 1);
    ASSERT_EQ(tanh_launch(a.data(), th.data(), n, nullptr), 1);
    ASSERT_EQ(tanh_cuda_launch(n, inplace.data(), nullptr), 1);
    for (int k = 0; k < n; ++k) {
      // One float product or sum rounds the same way on both sides, so equality holds; tanh is an
      // approximation and gets a tolerance.
      EXPECT_EQ(mul[k], a[k] * b[k]) << k;
      EXPECT_EQ(sum[k], a[k] + b[k]) << k;
      EXPECT_NEAR(th[k], std::tanh((double)a[k]), 1e-6) << k;
      EXPECT_NEAR(inplace[k], std::tanh((double)a[k]), 1e-6) << k;
    }
    EXPECT_EQ(mul[n], 9.0f);
    EXPECT_EQ(sum[n], 9.0f);
    EXPECT_EQ(th[n], 9.0f);
    EXPECT_EQ(inplace[n], 9.0f);
  }
  // Saturation of both tanh forms.
  std::vector<float> big = {-20.0f, 20.0f}, out(2);
  // tanh(20) differs from 1 by about 1e-17, far less than float can resolve, so exactly 1 is
  // expected.
  ASSERT_EQ(tanh_launch(big.data(), out.data(), 2, nullptr), 1);
  EXPECT_EQ(out, (std::vector<float>{-1.0f, 1.0f}));
  ASSERT_EQ(tanh_cuda_launch(2, big.data(), nullptr), 1);
  EXPECT_EQ(big, (std::vector<float>{-1.0f, 1.0f}));
}

TEST(AttentionHelperLaunch, RowScalingByVector) {
  // rows not a multiple of the 16 x 16 tile, columns from c * h * w.
  const struct {
    int rows, c, h, w;
  } shapes[] = {{1, 1, 1, 1}, {17, 3, 1, 6}, {16, 2, 3, 3}, {5, 1, 1, 40}};
  for (const auto& s : shapes) {
    SCOPED_TRACE(testing::Message() << s.rows << "x" << s.c * s.h * s.w);
    // All axes after the first are flattened into columns: {17, 3, 1, 6} is a 17 x 18 matrix.
    const int cols = s.c * s.h * s.w;
    std::vector<float> v = uniform(s.rows, 31), m = uniform((size_t)s.rows * cols, 32);
    const cnn_blob vb = blob4(v, s.rows, 1, 1, 1), mb = blob4(m, s.rows, s.c, s.h, s.w);
    std::vector<float> out((size_t)s.rows * cols + 1, 9.0f);
    ASSERT_EQ(alpha_mul_cuda2_launch(&vb, &mb, out.data(), 0, nullptr), 1);
    // Row r is scaled by v[r], one factor for the whole row.
    for (int r = 0; r < s.rows; ++r)
      for (int c = 0; c < cols; ++c)
        EXPECT_EQ(out[(size_t)r * cols + c], v[r] * m[(size_t)r * cols + c]) << r << " " << c;
    EXPECT_EQ(out.back(), 9.0f);
  }
  std::vector<float> v(2), out(2, 9.0f);
  const cnn_blob vb = blob4(v, 2, 1, 1, 1);
  // A missing blob is reported as CNN_STATUS_NULL_PTR, whichever of the two it is, and the output
  // stays as it was.
  EXPECT_EQ(alpha_mul_cuda2_launch(nullptr, &vb, out.data(), 0, nullptr), CNN_STATUS_NULL_PTR);
  EXPECT_EQ(alpha_mul_cuda2_launch(&vb, nullptr, out.data(), 0, nullptr), CNN_STATUS_NULL_PTR);
  EXPECT_EQ(out, std::vector<float>(2, 9.0f));
}

// Each status launcher of the decoders' files: an empty input is a launch
// failure, and an error left by earlier work is reported as its own.
TEST(RecurrentAttentionLaunch, EmptyInputsAndEarlierErrors) {
  // The buffers are shared by all the calls below and sized for an element count of 4: lstm_unit
  // with two rows, for instance, reads 4 * 4 * 2 = 32 gate values.
  std::vector<float> f(64, 0.25f), g(64, 0.5f), o(64);
  std::vector<int8_t> q(64, 3), q_out(64);
  std::vector<int32_t> acc(64, 100);
  std::vector<float> table(64, 1.0f), hot(8);
  cnn_blob fb = blob4(f, 8, 1, 1, 1), gb = blob4(g, 8, 8, 1, 1);
  qdev::cublasHandle_t handle = nullptr;
  ASSERT_EQ(qdev::cublasCreate(&handle), qdev::CUBLAS_STATUS_SUCCESS);
  // Source names under which the launchers are expected to report an earlier error.
  const char* att = "attention_layer_cuda";
  const char* lstm = "conv_lstm_layer_cuda";
  const char* ernn = "ernn_layer_cuda";
  using Call = std::function<int32_t(int32_t)>;  // called with the element count
  // Each entry leaves only the element count open, so the loop can run it with 0 for the empty
  // case and with 4 for a normal launch.
  const struct {
    const char* name;
    const char* file;
    Call call;
  } table_[] = {
      {"Title_Sum_Tanh", att,
       [&](int32_t n) {
         return Title_Sum_Tanh_launch(f.data(), g.data(), o.data(), 2, n, nullptr);
       }},
      {"Title_Mul_Sum", att,
       [&](int32_t n) {
         return Title_Mul_Sum_launch(f.data(), g.data(), o.data(), 2, n, 2, nullptr);
       }},
      {"Elt_Sum3", att,
       [&](int32_t n) {
         return Elt_Sum3_launch(f.data(), g.data(), f.data(), o.data(), n, nullptr);
       }},
      {"lstm_unit", att,
       [&](int32_t n) {
         // Two rows of four units fill eight floats of cell state, so the hidden output starts at
         // offset 8 and does not overlap it.
         return lstm_unit_launch(n, f.data(), g.data(), 1.0f, o.data(), o.data() + 8, 2, nullptr);
       }},
      {"Title_Sum_Tanh_int8", att,
       [&](int32_t n) {
         return Title_Sum_Tanh_int8_launch(q.data(), q.data(), o.data(), 2, n, 1, 1, 1, nullptr, 7,
                                           nullptr);
       }},
      {"Title_Sum_Relu_int8", att,
       [&](int32_t n) {
         return Title_Sum_Relu_int8_launch(q.data(), q.data(), o.data(), 2, n, 1, 1, 1, nullptr,
                                           nullptr);
       }},
      {"Title_Mul_Sum_int8", att,
       [&](int32_t n) {
         return Title_Mul_Sum_int8_launch(f.data(), q.data(), q_out.data(), 2, n, 2, -127, 127,
                                          nullptr);
       }},
      {"CNN_ATT_nobias_int8", att,
       [&](int32_t n) {
         return CNN_ATT_nobias_int8_launch(q_out.data(), f.data(), 2, n, 1, -127, 127, acc.data(),
                                           1, nullptr);
       }},
      {"CNN_ATT_nobias_float_int8", att,
       [&](int32_t n) {
         return CNN_ATT_nobias_float_int8_launch(o.data(), nullptr, 2, n, 1, 1, acc.data(), 0,
                                                 nullptr);
       }},
      {"lstm_unit_int8", att,
       [&](int32_t n) {
         return lstm_unit_int8_launch(n, f.data(), g.data(), 1.0f, o.data(), q_out.data(), 7, -127,
                                      127, 2, nullptr);
       }},
      {"Elt_Sum_int8", att,
       [&](int32_t n) {
         return Elt_Sum_int8_launch(acc.data(), 1, q.data(), 2, o.data(), 3, n, nullptr);
       }},
      {"compute_embed_hot_vector", att,
       [&](int32_t n) {
         return compute_embed_hot_vector_launch(hot.data(), table.data(), n, 4, 1, o.data(),
                                                nullptr);
       }},
      {"tile_add_tanh", att,
       [&](int32_t n) { return tile_add_tanh_launch(&fb, 2, n, g.data(), o.data(), nullptr); }},
      {"alpha_mul_cuda2", att,
       [&](int32_t n) {
         // The row count comes from the blob and not from an argument, so it is changed for this
         // call and put back, because other entries use fb too.
         fb.shape[0] = n;
         const int32_t r = alpha_mul_cuda2_launch(&fb, &gb, o.data(), 0, nullptr);
         fb.shape[0] = 8;
         return r;
       }},
      {"tanh_cuda", att, [&](int32_t n) { return tanh_cuda_launch(n, o.data(), nullptr); }},
      {"Elt_Mul", att,
       [&](int32_t n) { return Elt_Mul_launch(f.data(), g.data(), o.data(), n, nullptr); }},
      {"Elt_Sum", att,
       [&](int32_t n) { return Elt_Sum_launch(f.data(), g.data(), o.data(), n, nullptr); }},
      {"tanh", att, [&](int32_t n) { return tanh_launch(f.data(), o.data(), n, nullptr); }},
      {"conv_att_vector_add", lstm,
       [&](int32_t n) {
         return conv_att_vector_add_launch(n, f.data(), g.data(), nullptr, o.data(), nullptr);
       }},
      {"conv_lstm_unit", lstm,
       [&](int32_t n) {
         return conv_lstm_unit_launch(n, f.data(), g.data(), 1.0f, o.data(), o.data() + 8, nullptr);
       }},
      {"cnn_conv_attention2", lstm,
       [&](int32_t n) {
         return cnn_conv_attention_launch2(n, f.data(), g.data(), f.data(), o.data(), nullptr);
       }},
      {"conv_att_unit", lstm,
       [&](int32_t n) {
         return conv_att_unit_launch(n, f.data(), g.data(), 1.0f, o.data(), o.data() + 8, 2,
                                     nullptr);
       }},
      {"cnn_conv_attention", lstm,
       [&](int32_t n) { return cnn_conv_attention_launch(n, 2.0f, f.data(), o.data(), nullptr); }},
      {"alpha_mul", lstm,
       [&](int32_t n) { return alpha_mul_launch(n, 2.0f, f.data(), o.data(), nullptr); }},
  };
  for (const auto& c : table_) {
    SCOPED_TRACE(c.name);
    // Zero elements must give the empty-grid status and exactly one log line, not a silent
    // success.
    const launch_check::Logged empty = launch_check::logged([&] { return c.call(0); });
    EXPECT_EQ(empty.status, kEmptyGrid);
    EXPECT_EQ(empty.lines(), 1) << empty.log;
    // Runs the same launcher with four elements, so the error it reports cannot come from its own
    // empty size.
    launch_check::expect_earlier_error_reported(c.name, c.file, [&] { return c.call(4); });
  }
  // The recurrence reads the error after its first step's cell kernel.
  std::vector<float> gates(64);
  // With B = 2, T = 1 and H = 2 each gate buffer takes 16 floats, so the two halves of gates stay
  // apart. The handle is valid here, so the matrix products are not what fails.
  launch_check::expect_earlier_error_reported("ernn", ernn, [&] {
    return lstm_unit_x_h_bias_launch(f.data(), f.data(), f.data(), o.data(), g.data(), g.data(),
                                     nullptr, nullptr, o.data() + 32, gates.data(),
                                     gates.data() + 32, 0, 0, 2, 1, 2, nullptr, handle);
  });
  qdev::cublasDestroy(handle);
}

}  // namespace
