// Element-wise float fills and the fp32 <-> fp16 conversions on the host
// back end, against double arithmetic and the compiler's own half type.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "libcnn/layers_cuda/cnn_elementwise_fill.h"
#include "libcnn/layers_cuda/cnn_half_convert.h"
#include "libcuda/qdev_host.h"
#include "testkit/guard_buffer.h"

namespace {

std::vector<float> randoms(size_t n, uint32_t seed, float lo, float hi) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<float> d(lo, hi);
  std::vector<float> v(n);
  for (float& x : v) x = d(g);
  return v;
}

std::string captured() {
  fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

// Counts around one block of 128 and over many grid strides.
const int32_t kCounts[] = {1, 3, 127, 128, 129, 1000, 70001};

TEST(FillLaunchShapes, EachOperationAgainstDouble) {
  for (int32_t n : kCounts) {
    SCOPED_TRACE(n);
    const std::vector<float> a = randoms(n, 1, -4.0f, 4.0f), b = randoms(n, 2, 0.25f, 3.0f);
    zrk_test::GuardBuffer g((size_t)n * 4, 4);
    float* out = g.as<float>();

    cnn_set_value_cuda(n, -2.5f, out, nullptr);
    for (int32_t i = 0; i < n; ++i) ASSERT_EQ(out[i], -2.5f) << i;

    // Double results rounded once to float are the correctly rounded ones.
    std::memcpy(out, b.data(), (size_t)n * 4);
    cnn_sqrt_launch(n, 0.001f, out, nullptr);
    for (int32_t i = 0; i < n; ++i)
      ASSERT_EQ(out[i], (float)std::sqrt((double)(b[i] + 0.001f))) << i;

    cnn_div_launch(n, a.data(), b.data(), out, nullptr);
    for (int32_t i = 0; i < n; ++i) ASSERT_EQ(out[i], (float)((double)a[i] / b[i])) << i;
    cnn_mul_launch(n, a.data(), b.data(), out, nullptr);
    for (int32_t i = 0; i < n; ++i) ASSERT_EQ(out[i], (float)((double)a[i] * b[i])) << i;
    cnn_sub_launch(n, a.data(), b.data(), out, nullptr);
    for (int32_t i = 0; i < n; ++i) ASSERT_EQ(out[i], (float)((double)a[i] - b[i])) << i;

    // Fused: one rounding of the exact x * s + t (within double rounding).
    for (int32_t inner : {1, 7, n}) {
      const int32_t groups = (n + inner - 1) / inner;
      const std::vector<float> s = randoms(groups, 3, -2.0f, 2.0f),
                               t = randoms(groups, 4, -1.0f, 1.0f);
      std::memcpy(out, a.data(), (size_t)n * 4);
      cnn_bn_launch(n, inner, s.data(), t.data(), out, nullptr);
      for (int32_t i = 0; i < n; ++i) {
        const double want = (double)a[i] * s[i / inner] + t[i / inner];
        ASSERT_NEAR(out[i], want, std::fabs(want) * 6e-8 + 1e-30) << inner << " " << i;
      }
    }
  }
}

TEST(FillLaunchShapes, EmptyCountsLaunchNothingAndLeaveNoError) {
  float v[2] = {3.0f, 3.0f};
  cnn_set_value_cuda(0, 1.0f, v, nullptr);
  cnn_sqrt_launch(-5, 1.0f, v, nullptr);
  cnn_bn_launch(2, 0, v, v, v, nullptr);
  EXPECT_EQ(v[0], 3.0f);
  EXPECT_EQ(v[1], 3.0f);
  EXPECT_EQ(qdev::cudaGetLastError(), qdev::cudaSuccess);
}

// A fill reports nothing: its failed launch is what the next checked
// launcher reports, under that launcher's name.
TEST(FillLaunchShapes, AFailedFillSurfacesAtTheNextLauncher) {
  float v[4] = {1, 2, 3, 4};
  uint16_t h[4] = {};
  qdev::host_inject_launch_error(700);
  cnn_set_value_cuda(4, 9.0f, v, nullptr);
  EXPECT_EQ(v[0], 1.0f);  // the failed launch ran nothing
  testing::internal::CaptureStdout();
  EXPECT_EQ(cnn_float2half_cuda(v, h, 4, nullptr), (int32_t)(0x86000000u + 700));
  const std::string log = captured();
  EXPECT_NE(log.find("code/src/libcnn/layers_cuda/cnn_half_convert.cu"), std::string::npos) << log;
  EXPECT_NE(log.find(" float2half_kernel 0x860002bc] \n"), std::string::npos) << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  // Read once, the error is gone.
  EXPECT_EQ(cnn_float2half_cuda(v, h, 4, nullptr), 1);
}

uint16_t bits_of(_Float16 h) {
  uint16_t u;
  std::memcpy(&u, &h, 2);
  return u;
}

TEST(HalfConvert, EveryHalfToFloatIsExact) {
  std::vector<uint16_t> in(65536);
  for (uint32_t i = 0; i < 65536; ++i) in[i] = (uint16_t)i;
  std::vector<float> out(65536);
  ASSERT_EQ(cnn_half2float_cuda(in.data(), out.data(), 65536, nullptr), 1);
  for (uint32_t i = 0; i < 65536; ++i) {
    _Float16 h;
    std::memcpy(&h, &in[i], 2);
    const float want = (float)h;
    if (std::isnan(want)) {
      ASSERT_TRUE(std::isnan(out[i])) << i;
    } else {
      ASSERT_EQ(std::memcmp(&out[i], &want, 4), 0) << i;  // signed zeros too
    }
  }
  // Back again: every half survives the round trip bit for bit (NaNs stay NaN).
  std::vector<uint16_t> back(65536);
  ASSERT_EQ(cnn_float2half_cuda(out.data(), back.data(), 65536, nullptr), 1);
  for (uint32_t i = 0; i < 65536; ++i) {
    if ((i & 0x7c00u) == 0x7c00u && (i & 0x3ffu) != 0) {
      ASSERT_EQ(back[i] & 0x7c00u, 0x7c00u) << i;
      ASSERT_NE(back[i] & 0x3ffu, 0u) << i;
    } else {
      ASSERT_EQ(back[i], in[i]) << i;
    }
  }
}

TEST(HalfConvert, FloatToHalfRoundsToNearestEven) {
  std::vector<float> in = {0.0f, -0.0f, 1.0f, 65504.0f, 65519.0f, 65520.0f, -1e9f,
                           std::numeric_limits<float>::infinity(),
                           1.0f + 1.0f / 2048.0f,         // tie: stays 1
                           1.0f + 3.0f / 2048.0f,         // tie: up to the even code
                           std::ldexp(1.0f, -25),         // half the smallest subnormal
                           std::ldexp(1.5f, -25),         // just above: the smallest
                           std::ldexp(3.0f, -25),         // subnormal tie
                           std::ldexp(1.0f, -14) * 0.999f, 6.1e-5f, 1e-8f};
  const std::vector<float> r = randoms(5000, 5, -70000.0f, 70000.0f);
  const std::vector<float> small = randoms(5000, 6, -1e-4f, 1e-4f);
  in.insert(in.end(), r.begin(), r.end());
  in.insert(in.end(), small.begin(), small.end());
  const int32_t n = (int32_t)in.size();
  std::vector<uint16_t> out(n);
  ASSERT_EQ(cnn_float2half_cuda(in.data(), out.data(), n, nullptr), 1);
  for (int32_t i = 0; i < n; ++i) ASSERT_EQ(out[i], bits_of((_Float16)in[i])) << in[i];
  std::vector<uint16_t> nan(1);
  const float q = std::numeric_limits<float>::quiet_NaN();
  ASSERT_EQ(cnn_float2half_cuda(&q, nan.data(), 1, nullptr), 1);
  EXPECT_EQ(nan[0] & 0x7e00u, 0x7e00u);

  testing::internal::CaptureStdout();
  EXPECT_EQ(cnn_half2float_cuda(nan.data(), &in[0], 0, nullptr), (int32_t)0x86000009);
  const std::string log = captured();
  EXPECT_NE(log.find(" half2float_kernel 0x86000009] \n"), std::string::npos) << log;
}

}  // namespace
