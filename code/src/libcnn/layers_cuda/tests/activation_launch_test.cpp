// Activation, PReLU and LRN launchers: the element rules at their edges
// against double references, the int8 packings, argument refusals, and a
// launch failure reaching the caller as its device status.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "libcnn/layers_cuda/hardtanh_layer_cuda.h"
#include "libcnn/layers_cuda/lrn_layer_cuda.h"
#include "libcnn/layers_cuda/power_layer_cuda.h"
#include "libcnn/layers_cuda/prelu_layer_cuda.h"
#include "libcnn/layers_cuda/relu_layer_cuda.h"
#include "libcnn/layers_cuda/sigmoid_layer_cuda.h"
#include "libcnn/layers_cuda/tanh_layer_cuda.h"
#include "libcnn/net/cnn_types.h"
#include "libcuda/qdev_host.h"

namespace {

// Statuses are compared as signed 32-bit values, so each hexadecimal code is cast once here and is
// negative.
constexpr int32_t kBadArg = (int32_t)0x80000003;
constexpr int32_t kNullDev = (int32_t)0x8000002E;
constexpr int32_t kNotSupport = (int32_t)0x86004E21;
// 0x86000000 plus 9, the same base-plus-error form that a failed launch gives.
constexpr int32_t kBadConfig = (int32_t)0x86000009;  // invalid launch configuration
// Added to 0x86000000 this becomes status 0x860002CF, since 719 is 0x2CF.
constexpr int kLaunchFailure = 719;                    // the device's unspecified launch failure

// The standard trim in double: clamp to [-127 - ext, 127], round half up.
int32_t trim_ref(double v, int32_t ext) {
  // The clamp comes before the cast, so a large magnitude cannot overflow the integer conversion.
  // With ext 0 an input of -128 gives -127; with ext 1 the floor is -128 and it passes.
  if (v < -127.0 - ext) return -127 - ext;
  // The negated test also catches NaN, which gives 127 instead of reaching the cast. 127.37 stops
  // here as 127.
  if (!(v < 127.0)) return 127;
  // Ties go upward, not away from zero: 2.5 gives 3 and -2.5 gives -2. std::round would give -3
  // for the latter.
  return (int32_t)std::floor(v + 0.5);
}

// Returns the 256 int8 values in ascending order, so index i holds code i - 128. The counter is an
// int because an int8_t could not reach 128 and the loop would not end.
std::vector<int8_t> all_codes() {
  std::vector<int8_t> v;
  for (int q = -128; q < 128; ++q) v.push_back((int8_t)q);
  return v;
}

// Calls each launcher three times: once normally, once with an injected device error, once
// normally again. Only statuses are checked, so the computed values do not matter and the buffers
// are shared by the whole table.
TEST(ActivationLaunch, InjectedLaunchFailureReachesEveryCaller) {
  float f[8] = {1, -2, 3, -4, 5, -6, 7, -8}, g[8];
  // 64 bytes are what the vec32 entries need: 3 channels fill one group of 32 lanes, over 1 x 2
  // positions. The vec4 entries use 4 lanes over 2 x 2 positions, 16 bytes.
  int8_t q[64] = {}, r[64];
  const float slope[32] = {0.5f};
  const struct {
    const char* name;
    std::function<int32_t()> call;
  } launchers[] = {
      {"relu", [&] { return cnn_relu_forward_cuda(f, g, 1, 0, 4, 2, 0, 0, 0, 0, 0, nullptr); }},
      {"relunone",
       [&] { return cnn_relunone_forward_cuda(f, g, 1, 0, 4, 2, 0, 0, 0, 0, 0, nullptr); }},
      {"relu_neg", [&] { return cnn_relu_forward_cuda_neg(f, g, 1, 0, 1, 2, 2, 2, nullptr, .1f); }},
      {"relunone_neg",
       [&] { return cnn_relunone_forward_cuda_neg(f, g, 1, 0, 1, 2, 2, 2, nullptr, .1f); }},
      {"relu_vec4", [&] { return cnn_relu_forward_int8_vec_cuda_vec4(q, 1, 3, 2, 2, nullptr); }},
      {"relu_vec32", [&] { return cnn_relu_forward_int8_vec_cuda(q, 1, 3, 1, 2, nullptr); }},
      {"relunone_vec",
       [&] { return cnn_relunone_forward_int8_vec_cuda(q, r, 1, 3, 2, 2, nullptr, 1); }},
      {"hardtanh",
       [&] {
         return cnn_hardtanh_forward_cuda(f, g, 1, 0, 4, 2, 0, 0, 0, 0, 0, -1, 1, nullptr);
       }},
      {"hardtanh_vec4",
       [&] { return cnn_hardtanh_forward_int8_vec_cuda(q, nullptr, 1, 3, 2, 2, -1, 1, 4, nullptr); }},
      {"hardtanh_vec32",
       [&] {
         return cnn_hardtanh_forward_int8_tensor_core_cuda(q, nullptr, 1, 3, 1, 2, -1, 1, 4,
                                                           nullptr);
       }},
      {"tanh_vec4",
       [&] { return CNN_TANH_Kernel_vec_launch(q, r, 0, 1, 3, 2, 2, 4, 7, nullptr, 1, 0); }},
      {"tanh_vec32",
       [&] { return CNN_TANH_Kernel_vec_launch(q, r, 0, 1, 3, 1, 2, 4, 7, nullptr, 2, 0); }},
      {"sigmoid", [&] { return cnn_sigmoid_forward_cuda_fp32(f, g, 1, 1, 2, 2, 2, nullptr); }},
      {"sigmoid_vec4",
       [&] { return cnn_sigmoid_forward_int8_launch(q, r, 1, 3, 2, 2, 4, 7, 0, nullptr); }},
      {"sigmoid_vec32",
       [&] {
         return cnn_sigmoid_forward_int8_tensor_core_launch(q, r, 1, 3, 1, 2, 4, 7, 0, nullptr);
       }},
      {"power",
       [&] {
         return cnn_power_forward_fp32_no_power_launch(f, g, 1, 1, 2, 2, 2, 1, 0, 1, nullptr);
       }},
      {"power_vec4",
       [&] { return cnn_power_int8_cuda(q, r, 1, 3, 2, 2, 1, 0, 1, 4, 4, 0, nullptr); }},
      {"power_vec32",
       [&] {
         return cnn_power_int8_tensor_core_cuda(q, r, 1, 3, 1, 2, 1, 0, 1, 4, 4, 0, nullptr);
       }},
      {"prelu", [&] { return CNN_PRELU_nchw_launch(f, g, slope, 2, 2, 2, 2, 1, nullptr); }},
      {"prelu_int8",
       [&] { return CNN_PRELU_QUANTI_launch(q, r, slope, 1, 3, 2, 0, 0, 0, nullptr, 1); }},
      {"lrn",
       [&] { return cnn_lrn_forward_cudnn(f, g, 1, 2, 2, 1, 2, 2, 2, 1, 2, 3, 1, .75f, nullptr); }},
  };
  for (const auto& l : launchers) {
    SCOPED_TRACE(l.name);
    // A clean first call shows that the arguments are accepted, so the failure that follows can
    // come only from the injection. ASSERT ends the test before an error is injected for a
    // launcher that does not work.
    ASSERT_EQ(l.call(), 1);
    qdev::host_inject_launch_error(kLaunchFailure);
    // The cast makes the base negative before 719 is added, so the signed sum does not overflow.
    EXPECT_EQ(l.call(), (int32_t)0x86000000 + kLaunchFailure);
    // One launch consumed it, and the error was read and cleared.
    EXPECT_EQ(qdev::cudaGetLastError(), qdev::cudaSuccess);
    // The third call shows that the failure leaves nothing behind that would spoil a later launch.
    EXPECT_EQ(l.call(), 1);
  }
}

// Runs each float rule out of place against a double reference, then in place against its own
// first result.
TEST(ActivationLaunch, FloatRules) {
  // The values fall on both sides of zero and of the hardtanh bounds -1 and 6, with zero itself
  // included because the relu rules branch there.
  const std::vector<float> x = {-3.0f, -0.5f, 0.0f, 0.25f, 2.0f, 7.5f, -9.0f};
  const int32_t n = (int32_t)x.size();
  std::vector<float> y(x.size());
  // tol is the permitted error; 0 demands the exact float and is used where the reference is
  // exactly representable.
  struct Case {
    const char* name;
    std::function<int32_t(const float*, float*)> call;
    std::function<double(double)> ref;
    double tol;
  } const cases[] = {
      {"relu",
       [&](const float* a, float* b) {
         return cnn_relu_forward_cuda(a, b, 1, 0, n, 1, 0, 0, 0, 0, 0, nullptr);
       },
       [](double v) { return v > 0 ? v : 0; }, 0},
      {"leaky",
       [&](const float* a, float* b) {
         // The reference multiplies in float with 0.1f and only then widens. A double product with
         // 0.1 would differ in the last bits and fail the zero tolerance.
         return cnn_relu_forward_cuda_neg(a, b, 1, 0, 1, 1, 1, n, nullptr, 0.1f);
       },
       [](double v) { return v > 0 ? v : (double)((float)v * 0.1f); }, 0},
      {"hardtanh",
       [&](const float* a, float* b) {
         return cnn_hardtanh_forward_cuda(a, b, 1, 0, n, 1, 0, 0, 0, 0, 0, -1.0f, 6.0f, nullptr);
       },
       [](double v) { return std::fmin(std::fmax(v, -1.0), 6.0); }, 0},
      {"sigmoid",
       [&](const float* a, float* b) {
         return cnn_sigmoid_forward_cuda_fp32(a, b, 1, 1, 1, 1, n, nullptr);
       },
       [](double v) { return 1.0 / (1.0 + std::exp(-v)); }, 1e-6},
      {"power 1",
       [&](const float* a, float* b) {
         // The arguments after n are power 1, shift 0.5 and scale 2, so -9 gives -17.5. The inputs
         // and results are exact in binary, hence tolerance 0.
         return cnn_power_forward_fp32_no_power_launch(a, b, 1, 1, 1, 1, n, 1, 0.5f, 2.0f,
                                                       nullptr);
       },
       [](double v) { return v * 2.0 + 0.5; }, 0},
      {"power 2",
       [&](const float* a, float* b) {
         // Power 2 with shift 0 and scale 1 must give a positive square for a negative base: -3
         // gives 9. The tolerance leaves room for a power computed in single precision.
         return cnn_power_forward_fp32_no_power_launch(a, b, 1, 1, 1, 1, n, 2, 0.0f, 1.0f,
                                                       nullptr);
       },
       [](double v) { return v * v; }, 1e-5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.call(x.data(), y.data()), 1);
    for (size_t i = 0; i < x.size(); ++i) {
      const double want = c.ref(x[i]);
      if (std::isnan(want)) {
        // NaN needs its own check, because EXPECT_NEAR fails even when both sides are NaN.
        EXPECT_TRUE(std::isnan(y[i])) << i;
      } else {
        // The tolerance is absolute up to magnitude 1 and relative above it: for (-9)^2 = 81 at
        // 1e-5 it is 8.1e-4.
        EXPECT_NEAR(y[i], want, c.tol * std::fmax(1.0, std::fabs(want))) << i;
      }
    }
    // In place gives the same values.
    std::vector<float> z = x;
    // z is a copy, so x stays intact for the next case.
    ASSERT_EQ(c.call(z.data(), z.data()), 1);
    for (size_t i = 0; i < x.size(); ++i)
      if (!std::isnan(y[i])) {
        // Compared with y, not the reference, so equality can be exact: the same rule on the same
        // input must not depend on where the output goes.
        EXPECT_EQ(z[i], y[i]) << i;
      }
  }
}

// Every code through the requantising rules, both packings by byte count.
TEST(ActivationLaunch, Int8RequantisingRulesMatchDoubleReference) {
  // The same 256 bytes fit both packings without padding, as 32 x 8 and as 4 x 64, so byte i can
  // be compared with code i whatever the layout.
  const std::vector<int8_t> in = all_codes();  // 256 bytes: n 1, c 32, h 1, w 8 or c 4, w 64
  std::vector<int8_t> out(in.size());
  struct Case {
    const char* name;
    // vec32 is 1 for the 32-lane launcher or alignment and 0 for the 4-lane one.
    std::function<int32_t(int32_t vec32)> call;
    std::function<double(int32_t)> ref;
  };
  // The lambdas hold these raw pointers, so neither vector may be resized while the cases run.
  const int8_t* x = in.data();
  int8_t* y = out.data();
  auto dims = [](int32_t vec32, int32_t* c, int32_t* w) {
    *c = vec32 ? 32 : 4;
    *w = vec32 ? 8 : 64;
  };
  const Case cases[] = {
      {"tanh fl 0 -> 7 ext 0",
       [&](int32_t v) {
         // With fl_in 0 the code is the argument itself: q = 1 gives tanh(1) * 128 = 97.48, so 97.
         // From q = 3 on, 127.37 and above is clamped to 127.
         int32_t c, w;
         dims(v, &c, &w);
         return CNN_TANH_Kernel_vec_launch(x, y, 0, 1, c, 1, w, 0, 7, nullptr, v ? 2 : 1, 0);
       },
       [](int32_t q) { return trim_ref(std::tanh((double)q) * 128, 0); }},
      {"tanh fl 7 -> 7 ext 1",
       [&](int32_t v) {
         // Here the argument is q / 128, within [-1, 1), so results stay between -97 and 97. The
         // extended floor is out of reach and must change nothing.
         int32_t c, w;
         dims(v, &c, &w);
         return CNN_TANH_Kernel_vec_launch(x, y, 0, 1, c, 1, w, 7, 7, nullptr, v ? 2 : 1, 1);
       },
       [](int32_t q) { return trim_ref(std::tanh(q / 128.0) * 128, 1); }},
      {"tanh fl -1 -> 6",
       [&](int32_t v) {
         // A negative fl_in scales up: the argument is q * 2. With fl_out 6 the peak is 64, and q
         // = 1 gives tanh(2) * 64 = 61.7, so 62.
         int32_t c, w;
         dims(v, &c, &w);
         return CNN_TANH_Kernel_vec_launch(x, y, 0, 1, c, 1, w, -1, 6, nullptr, v ? 2 : 1, 0);
       },
       [](int32_t q) { return trim_ref(std::tanh(q * 2.0) * 64, 0); }},
      {"sigmoid fl 4 -> 7",
       [&](int32_t v) {
         // The argument is q / 16. Code 0 gives 64, and code 127 gives 127.95, which is clamped to
         // 127.
         int32_t c, w;
         dims(v, &c, &w);
         return v ? cnn_sigmoid_forward_int8_tensor_core_launch(x, y, 1, c, 1, w, 4, 7, 0, nullptr)
                  : cnn_sigmoid_forward_int8_launch(x, y, 1, c, 1, w, 4, 7, 0, nullptr);
       },
       [](int32_t q) { return trim_ref(128.0 / (1.0 + std::exp(-q / 16.0)), 0); }},
      {"power 1 scale 2 fl 4",
       [&](int32_t v) {
         // Equal positions in and out cancel, leaving 2 q: 63 gives 126, 64 is clamped to 127 and
         // -100 to -127.
         int32_t c, w;
         dims(v, &c, &w);
         return v ? cnn_power_int8_tensor_core_cuda(x, y, 1, c, 1, w, 1, 0.0f, 2.0f, 4, 4, 0,
                                                    nullptr)
                  : cnn_power_int8_cuda(x, y, 1, c, 1, w, 1, 0.0f, 2.0f, 4, 4, 0, nullptr);
       },
       [](int32_t q) { return trim_ref(q * 2.0, 0); }},
      {"power 2 shift 1",
       [&](int32_t v) {
         // fl_in 4 and fl_out 2 give (q / 16 + 1)^2 * 4. Code 16 has base 2 and gives 16; code -32
         // has base -1 and gives 4.
         int32_t c, w;
         dims(v, &c, &w);
         return v ? cnn_power_int8_tensor_core_cuda(x, y, 1, c, 1, w, 2, 1.0f, 1.0f, 4, 2, 0,
                                                    nullptr)
                  : cnn_power_int8_cuda(x, y, 1, c, 1, w, 2, 1.0f, 1.0f, 4, 2, 0, nullptr);
       },
       // An even power of a negative base is positive.
       [](int32_t q) {
         const double b = q / 16.0 + 1.0;
         return trim_ref(b * b * 4, 0);
       }},
  };
  for (const Case& c : cases) {
    for (int32_t vec32 : {0, 1}) {
      SCOPED_TRACE(std::string(c.name) + (vec32 ? " vec32" : " vec4"));
      ASSERT_EQ(c.call(vec32), 1);
      for (size_t i = 0; i < in.size(); ++i) {
        const int32_t want = c.ref(in[i]);
        // The power form runs through single-precision exp2/log2: exact
        // away from rounding ties, within one code at them.
        const int32_t tol = std::string(c.name) == "power 2 shift 1" ? 1 : 0;
        // ASSERT stops at the first wrong code, so a broken rule does not print 256 failures.
        ASSERT_NEAR(out[i], want, tol) << "code " << (int)in[i];
      }
    }
  }
  // The edges the trim must hold: -128 floors at -127 unless extended.
  // One channel of vec32 still covers 32 bytes.
  int8_t lo[32] = {-128}, r[32] = {};
  ASSERT_EQ(CNN_TANH_Kernel_vec_launch(lo, r, 0, 1, 1, 1, 1, 0, 7, nullptr, 2, 0), 1);
  // tanh(-128) is -1 in effect, so the scaled value is -128 and ext 0 raises it to -127.
  EXPECT_EQ(r[0], -127);
  ASSERT_EQ(CNN_TANH_Kernel_vec_launch(lo, r, 0, 1, 1, 1, 1, 0, 7, nullptr, 2, 1), 1);
  // The same input with ext 1 keeps -128, so the two calls differ only in the floor.
  EXPECT_EQ(r[0], -128);
}

// Padding lanes are transformed like any byte: sigmoid of 0 is 64 there too.
TEST(ActivationLaunch, Int8PaddingLanesAreTransformed) {
  // Two images of one 4-lane group over 3 positions make 24 bytes. i % 4 is the lane, and lane 3
  // is padding because c is 3.
  std::vector<int8_t> buf(2 * 4 * 3, 0);  // n 2, c 3 -> one group of 4, hw 3
  for (size_t i = 0; i < buf.size(); ++i)
    if (i % 4 != 3) buf[i] = 100;
  // The call runs in place. Code 100 at fl_in 4 is 6.25, whose sigmoid times 128 is 127.75 and is
  // clamped to 127.
  ASSERT_EQ(cnn_sigmoid_forward_int8_launch(buf.data(), buf.data(), 2, 3, 1, 3, 4, 7, 0, nullptr),
            1);
  for (size_t i = 0; i < buf.size(); ++i) EXPECT_EQ(buf[i], i % 4 == 3 ? 64 : 127) << i;
}

// Each bound is multiplied by 2^fl, truncated toward zero and saturated to int8. The input codes
// are then clamped between the two integers.
TEST(ActivationLaunch, HardTanhInt8Bounds) {
  const struct {
    float lo, hi;
    int32_t fl, want_lo, want_hi;
  } cases[] = {
      {-1.0f, 1.0f, 6, -64, 64},
      {-1.3f, 6.0f, 4, -20, 96},     // -20.8 truncated toward zero
      {-1.3f, 6.0f, -1, 0, 3},       // 2^-1 exact
      {-20.0f, 20.0f, 5, -128, 127}, // bounds beyond int8 saturate
      {10.0f, 20.0f, 5, 127, 127},
  };
  const std::vector<int8_t> codes = all_codes();
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.lo << " " << c.hi << " fl " << c.fl);
    for (int32_t vec32 : {0, 1}) {
      // A fresh copy per packing is needed because the launchers overwrite d: the second pointer
      // is null and the result is read back from the first.
      std::vector<int8_t> d = codes;
      const int32_t st =
          vec32 ? cnn_hardtanh_forward_int8_tensor_core_cuda(d.data(), nullptr, 1, 32, 1, 8, c.lo,
                                                             c.hi, c.fl, nullptr)
                : cnn_hardtanh_forward_int8_vec_cuda(d.data(), nullptr, 1, 4, 1, 64, c.lo, c.hi,
                                                     c.fl, nullptr);
      ASSERT_EQ(st, 1);
      // In the last case both bounds saturate to 127, so each code becomes 127.
      for (size_t i = 0; i < d.size(); ++i)
        ASSERT_EQ(d[i], std::min(std::max((int32_t)codes[i], c.want_lo), c.want_hi)) << i;
    }
  }
}

// The int8 slope follows each byte's channel in the packing; padding lanes
// stay 0.
TEST(ActivationLaunch, PreluInt8FollowsThePacking) {
  // Five channels span two groups of 4, leaving 3 padding lanes, or one group of 32, leaving 27.
  // Both multi-lane layouts therefore have padding to check.
  const int32_t N = 2, C = 5, HW = 3;
  std::vector<float> slope(C);
  // Distinct slopes 1 to 5 make a byte that takes another channel's slope show up as a wrong
  // value.
  for (int32_t c = 0; c < C; ++c) slope[c] = (float)(c + 1);
  for (int32_t vec_align : {0, CNN_VEC_ALIGN_4, CNN_VEC_ALIGN_32}) {
    SCOPED_TRACE(vec_align);
    const int32_t L = vec_align == CNN_VEC_ALIGN_32 ? 32 : (vec_align == CNN_VEC_ALIGN_4 ? 4 : 1);
    // Channels rounded up to whole groups: 5 becomes 8 with 4 lanes, 32 with 32 lanes, and stays 5
    // unpacked.
    const int32_t Cp = (C + L - 1) / L * L;
    std::vector<int8_t> d((size_t)N * Cp * HW, 0);
    // The order is image, group, position, lane, with the lane fastest. With 4 lanes, n = 1, c =
    // 4, p = 2 is byte ((1 * 2 + 1) * 3 + 2) * 4 + 0 = 44.
    auto at = [&](int32_t n, int32_t c, int32_t p) -> int8_t& {
      return d[(size_t)(((n * (Cp / L) + c / L) * HW + p) * L + c % L)];
    };
    // The values run from -4 down to -7, all negative, so each real channel goes through the slope
    // branch.
    for (int32_t n = 0; n < N; ++n)
      for (int32_t c = 0; c < C; ++c)
        for (int32_t p = 0; p < HW; ++p) at(n, c, p) = (int8_t)(-4 - p - n);
    // The negative-side shift of 1 halves the product. Channel 4 at the first position gives -4 *
    // 5 / 2 = -10, and -5 * 1 / 2 = -2.5 rounds up to -2.
    ASSERT_EQ(CNN_PRELU_QUANTI_launch(d.data(), d.data(), slope.data(), N, C, HW, 0, 1, 0, nullptr,
                                      vec_align),
              1);
    std::vector<int8_t> want((size_t)N * Cp * HW, 0);
    for (int32_t n = 0; n < N; ++n)
      for (int32_t c = 0; c < C; ++c)
        for (int32_t p = 0; p < HW; ++p)
          want[(size_t)(((n * (Cp / L) + c / L) * HW + p) * L + c % L)] =
              (int8_t)trim_ref((-4.0 - p - n) * (c + 1) / 2.0, 0);
    // Comparing whole buffers also checks the padding bytes, which want leaves at 0.
    EXPECT_EQ(d, want);
  }
}

TEST(ActivationLaunch, PreluRules) {
  // Float: zero and negatives take the slope of their channel.
  const float slope[2] = {0.25f, 0.5f};
  // The second image starts again with channel 0, so its -4 must take slope 0.25, not continue
  // past the slope array.
  float f[8] = {-4, 0, 3, -1, -4, 2, -2, 0};  // n 2, c 2, hw 2
  ASSERT_EQ(CNN_PRELU_nchw_launch(f, f, slope, 2, 2, 2, 2, CNN_DT_FLT32, nullptr), 1);
  const float want_f[8] = {-1, 0, 3, -0.5f, -1, 2, -1, 0};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(f[i], want_f[i]) << i;

  // The two shifts act in opposite directions: positive codes give q * 2^pos, the others q * slope
  // * 2^-neg. Thus 100 with pos 1 is 200 before clamping, while -100 with slope 2 and neg 3 is
  // -200 / 8 = -25.
  const struct {
    int8_t q;
    float slope;
    int32_t pos, neg, ext, want;
  } cases[] = {
      {0, 1.0f, 0, 0, 0, 0},        // zero takes the slope branch and stays 0
      {-128, 1.0f, 0, 0, 0, -127},  // clamped
      {-128, 1.0f, 0, 0, 1, -128},  // extended floor
      {100, 1.0f, 1, 0, 0, 127},    // 200 clamped
      {100, 1.0f, -1, 0, 0, 50},
      {-5, 1.0f, 0, 1, 0, -2},      // -2.5 rounds up
      {5, 1.0f, -1, 0, 0, 3},       // 2.5 rounds up
      {-100, 2.0f, -1, 3, 0, -25},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << (int)c.q << " pos " << c.pos << " neg " << c.neg);
    int8_t r = 0;
    // One element with alignment 0, the unpacked layout, so that only the arithmetic is tested.
    ASSERT_EQ(CNN_PRELU_QUANTI_launch(&c.q, &r, &c.slope, 1, 1, 1, c.pos, c.neg, c.ext, nullptr, 0),
              1);
    EXPECT_EQ(r, c.want);
  }
}

TEST(ActivationLaunch, LrnWindowsAgainstDoubleReference) {
  // The cases include a window wider than the channel count, a window of 1 and an even window of
  // 4.
  const struct {
    int32_t c, size;
    float alpha, beta;
  } cases[] = {{1, 5, 1.0f, 0.75f}, {3, 5, 1.0f, 0.75f}, {7, 1, 0.5f, 0.6f},
               {7, 4, 2.0f, 0.75f}, {9, 3, 1e-2f, 1.5f}};
  const int32_t N = 2, H = 3, W = 5;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "c " << c.c << " size " << c.size);
    std::vector<float> x((size_t)N * c.c * H * W), y(x.size());
    // A repeating pattern from -8/3 to 8/3. The cast to int comes before the subtraction, because
    // size_t would wrap below zero.
    for (size_t i = 0; i < x.size(); ++i) x[i] = (float)((int)(i * 29 % 17) - 8) / 3.0f;
    ASSERT_EQ(cnn_lrn_forward_cudnn(x.data(), y.data(), 1, N, c.c, H, W, N, c.c, H, W, c.size,
                                    c.alpha, c.beta, nullptr),
              1);
    // Channels taken on each side. Size 4 gives 1, so it sums three channels like size 3, but
    // alpha is still divided by 4.
    const int32_t half = (c.size - 1) / 2;
    for (int32_t n = 0; n < N; ++n)
      for (int32_t ch = 0; ch < c.c; ++ch)
        for (int32_t p = 0; p < H * W; ++p) {
          double s = 0;
          // The window is cut at the first and last channel, not wrapped: with 7 channels and size
          // 4, channel 0 sums only channels 0 and 1.
          for (int32_t k = std::max(0, ch - half); k <= std::min(c.c - 1, ch + half); ++k) {
            const double v = x[(size_t)((n * c.c + k) * H * W + p)];
            s += v * v;
          }
          const size_t i = (size_t)((n * c.c + ch) * H * W + p);
          // alpha is divided by the full window size even where the window was cut, so edge
          // channels get a smaller sum but the same factor.
          const double want = x[i] * std::pow(1.0 + (double)c.alpha / c.size * s, -c.beta);
          ASSERT_NEAR(y[i], want, 1e-5 * std::fmax(1.0, std::fabs(want))) << i;
        }
  }
  // The zipped form only checks.
  EXPECT_EQ(cnn_lrn_forward_cuda_zip(nullptr, CNN_DT_FLT16, 1, 2, 3, 4, 1, 2, 3, 4), 1);
  // The same matching dimensions with fp32 are refused, so the data type alone decides here.
  EXPECT_EQ(cnn_lrn_forward_cuda_zip(nullptr, CNN_DT_FLT32, 1, 2, 3, 4, 1, 2, 3, 4), kBadArg);
  // fp16 again, but the last dimension is 4 on one side and 5 on the other, which is refused.
  EXPECT_EQ(cnn_lrn_forward_cuda_zip(nullptr, CNN_DT_FLT16, 1, 2, 3, 4, 1, 2, 3, 5), kBadArg);
}

TEST(ActivationLaunch, Refusals) {
  // The 9s in g are markers: a float launcher that writes before refusing would change them.
  float f[4] = {1, 2, 3, 4}, g[4] = {9, 9, 9, 9};
  int8_t q[4] = {}, r[4] = {};
  const float slope[1] = {1};
  const struct {
    const char* name;
    std::function<int32_t()> call;
    int32_t want;
  } cases[] = {
      {"relu fp16", [&] { return cnn_relu_forward_cuda(f, g, 2, 0, 4, 1, 0, 0, 0, 0, 0, nullptr); },
       kBadArg},
      {"relu int8", [&] { return cnn_relu_forward_cuda(f, g, 0, 0, 4, 1, 0, 0, 0, 0, 0, nullptr); },
       kBadArg},
      {"hardtanh fp16",
       [&] { return cnn_hardtanh_forward_cuda(f, g, 2, 0, 4, 1, 0, 0, 0, 0, 0, 0, 6, nullptr); },
       kBadArg},
      {"hardtanh int8",
       [&] { return cnn_hardtanh_forward_cuda(f, g, 0, 0, 4, 1, 0, 0, 0, 0, 0, 0, 6, nullptr); },
       kBadArg},
      {"tanh null in",
       [&] { return CNN_TANH_Kernel_vec_launch(nullptr, r, 0, 1, 1, 1, 1, 0, 0, nullptr, 1, 0); },
       kNullDev},
      {"tanh null out",
       [&] { return CNN_TANH_Kernel_vec_launch(q, nullptr, 0, 1, 1, 1, 1, 0, 0, nullptr, 1, 0); },
       kNullDev},
      {"tanh fp32",
       [&] { return CNN_TANH_Kernel_vec_launch(q, r, 1, 1, 1, 1, 1, 0, 0, nullptr, 1, 0); },
       kBadArg},
      {"sigmoid null", [&] { return cnn_sigmoid_forward_cuda_fp32(nullptr, g, 1, 1, 1, 1, 4, nullptr); },
       kNullDev},
      {"sigmoid fp16", [&] { return cnn_sigmoid_forward_cuda_fp32(f, g, 2, 1, 1, 1, 4, nullptr); },
       kBadArg},
      {"sigmoid int8 null",
       [&] { return cnn_sigmoid_forward_int8_launch(q, nullptr, 1, 1, 1, 1, 0, 0, 0, nullptr); },
       kNullDev},
      {"sigmoid vec32 null",
       [&] {
         return cnn_sigmoid_forward_int8_tensor_core_launch(nullptr, r, 1, 1, 1, 1, 0, 0, 0,
                                                            nullptr);
       },
       kNullDev},
      {"power null",
       [&] {
         return cnn_power_forward_fp32_no_power_launch(nullptr, g, 1, 1, 1, 1, 4, 1, 0, 1, nullptr);
       },
       kNullDev},
      {"power fp16",
       [&] { return cnn_power_forward_fp32_no_power_launch(f, g, 2, 1, 1, 1, 4, 1, 0, 1, nullptr); },
       kNotSupport},
      {"power int8",
       [&] { return cnn_power_forward_fp32_no_power_launch(f, g, 0, 1, 1, 1, 4, 1, 0, 1, nullptr); },
       kNotSupport},
      {"power int8 null",
       [&] { return cnn_power_int8_cuda(q, nullptr, 1, 1, 1, 1, 1, 0, 1, 0, 0, 0, nullptr); },
       kNullDev},
      {"prelu fp16", [&] { return CNN_PRELU_nchw_launch(f, g, slope, 1, 1, 4, 4, 2, nullptr); },
       kBadArg},
      {"lrn fp16",
       [&] { return cnn_lrn_forward_cudnn(f, g, 2, 1, 1, 2, 2, 1, 1, 2, 2, 5, 1, .75f, nullptr); },
       kNotSupport},
      // Empty grids are invalid launch configurations.
      {"sigmoid empty", [&] { return cnn_sigmoid_forward_cuda_fp32(f, g, 1, 0, 1, 1, 4, nullptr); },
       kBadConfig},
      {"power empty",
       [&] { return cnn_power_forward_fp32_no_power_launch(f, g, 1, 0, 1, 1, 4, 1, 0, 1, nullptr); },
       kBadConfig},
      {"prelu hw 0", [&] { return CNN_PRELU_nchw_launch(f, g, slope, 1, 1, 0, 0, 1, nullptr); },
       kBadConfig},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(), c.want);
    // Checked after each case, so the trace names the launcher that wrote to the shared buffer.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(g[i], 9) << "written at " << i;
  }
  // Empty pair launches still run one block and write nothing.
  EXPECT_EQ(cnn_relu_forward_cuda(f, g, 1, 0, 0, 1, 0, 0, 0, 0, 0, nullptr), 1);
  // Zero images return 1 here, whereas a zero plane size in the table above gives the invalid
  // configuration status.
  EXPECT_EQ(CNN_PRELU_nchw_launch(f, g, slope, 0, 1, 4, 4, 1, nullptr), 1);
  // Success on an empty launch must still leave the output as it was.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(g[i], 9);
}

}  // namespace
