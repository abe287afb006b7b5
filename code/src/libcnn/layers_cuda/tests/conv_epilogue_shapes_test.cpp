// Convolution epilogues over a table of shapes (1 x 1 maps, odd channel
// counts, counts not a multiple of 4 or 32) against double arithmetic; the
// refusals with their lines; an earlier device error at each launcher; the
// one-pass tensor-core filter conversion.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "libcnn/layers_cuda/convolution_layer_cuda.h"
#include "libcnn/net/cnn_types.h"
#include "libcuda/qdev_host.h"
#include "testkit/guard_buffer.h"

namespace {

// HW counts the pixels of one map, C the channels and N the images. A tensor holds HW * C * N
// elements, with the pixel running fastest, then the channel, then the image.
struct Shape {
  int32_t HW, C, N;
};
// 1 x 1 maps, odd totals, a pair across every channel boundary, blocks of
// 16 x 16 exceeded both ways.
const Shape kShapes[] = {{1, 1, 1},  {1, 5, 3},   {3, 2, 1},  {35, 3, 2},
                         {17, 33, 2}, {49, 6, 1}, {143, 19, 3}};

// The seed fixes the sequence, so a failing index can be reproduced. The values span -3 to 3,
// which feeds both sides of the rectifiers.
std::vector<float> randoms(size_t n, uint32_t seed) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<float> d(-3.0f, 3.0f);
  std::vector<float> v(n);
  for (float& x : v) x = d(g);
  return v;
}

// Ends the capture that CaptureStdout began, so it is called once for each start. The flush first
// pushes text still held in the stdio buffer into the capture.
std::string captured() {
  fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

// Counts newline characters, so text without a final newline does not count as a line.
int lines(const std::string& s) { return (int)std::count(s.begin(), s.end(), '\n'); }

// The float rules: v = x + bias[c] (one rounding), then the rectifier.
float rectify(float v, int relu, float slope) {
  if (!relu) return v;
  // The comparison is false for NaN as well as for negatives, so both go on to the line below.
  if (v > 0) return v;
  // A zero slope returns a plain 0 instead of a product, because NaN * 0 and -inf * 0 would both
  // give NaN. For other slopes the double product of two floats is exact, and the cast is its
  // single rounding.
  return slope == 0.0f ? 0.0f : (float)((double)v * slope);
}

// The position of a mode in the table selects the launcher in the switch below, so the two must be
// changed together. The relu, slope and bias fields drive the expected value; of these only slope
// is also handed to a launcher.
TEST(ConvEpilogueShapes, BiasAndRectifiersAgainstDouble) {
  struct Mode {
    const char* what;
    int relu;
    float slope;
    bool bias;
  } const modes[] = {
      {"addbias", 0, 0, true},       {"addbias relu", 1, 0, true},
      {"relu_bias 0", 0, 0, true},   {"relu_bias 1", 1, 0, true},
      {"relu_bias leaky", 1, 0.1f, true}, {"relu", 1, 0, false},
      {"relu leaky", 1, -0.3f, false},
  };
  for (const Shape& s : kShapes) {
    const size_t total = (size_t)s.HW * s.C * s.N;
    const std::vector<float> in = randoms(total, 1), bias = randoms(s.C, 2);
    for (size_t m = 0; m < sizeof modes / sizeof modes[0]; ++m) {
      const Mode& md = modes[m];
      SCOPED_TRACE(std::string(md.what) + " HW " + std::to_string(s.HW) + " C " +
                   std::to_string(s.C) + " N " + std::to_string(s.N));
      // Sizes are in bytes, four per float, and match the element count exactly, with no spare
      // room at the end.
      zrk_test::GuardBuffer gi(total * 4, 8), go(total * 4, 8);
      float* x = gi.as<float>();
      float* y = go.as<float>();
      std::memcpy(x, in.data(), total * 4);
      // Inputs and biases lie within 3 of zero, so no result can exceed 6 in size. A 77 left in y
      // therefore means that the element was not written.
      std::fill(y, y + total, 77.0f);
      int32_t st = 0;
      float* got = y;
      switch (m) {
        case 0:
          st = CNN_CONV_addbias_cuda(x, bias.data(), s.HW, s.C, s.N, CNN_DT_FLT32, nullptr);
          got = x;
          break;
        case 1:
          st = CNN_CONV_addbias_with_relu_cuda(x, bias.data(), s.HW, s.C, s.N, CNN_DT_FLT32,
                                               nullptr);
          got = x;
          break;
        case 2:
          // With flag 0 this launcher works in place like the addbias ones, so the result is read
          // from x and y must keep its fill.
          st = CNN_CONV_relu_bias_cuda(x, y, bias.data(), CNN_DT_FLT32, s.HW, s.C, s.N, 0,
                                       nullptr, 0.0f);
          got = x;
          break;
        case 3:
        case 4:
          st = CNN_CONV_relu_bias_cuda(x, y, bias.data(), CNN_DT_FLT32, s.HW, s.C, s.N, 1,
                                       nullptr, md.slope);
          break;
        // Modes 5 and 6 take no bias, so the expected value starts from the bare input.
        default:
          st = CNN_CONV_relu_cuda(x, y, CNN_DT_FLT32, s.HW, s.C, s.N, nullptr, md.slope);
      }
      ASSERT_EQ(st, 1);
      for (size_t i = 0; i < total; ++i) {
        // Dividing by HW counts maps over all images, and the remainder drops the image. With HW
        // 17, C 33 and N 2, element 600 is in map 35, which is channel 2 of image 1.
        const int64_t c = (int64_t)(i / s.HW) % s.C;
        // Adding two floats in double and then rounding to float gives the same value as one float
        // addition, so the comparison below can be exact.
        const float v = md.bias ? (float)((double)in[i] + bias[c]) : in[i];
        ASSERT_EQ(got[i], rectify(v, md.relu, md.slope)) << i;
      }
      if (got == x) {
        for (size_t i = 0; i < total; ++i) ASSERT_EQ(y[i], 77.0f) << "out written " << i;
      }
    }
  }
}

// With HW 2 and C 2 the first two elements take bias 0 and the last two take -inf. Element 0 stays
// NaN and element 3 becomes NaN. NaN is not greater than 0, so a rectifier that keeps only values
// above 0 turns it into 0.
TEST(ConvEpilogueShapes, BiasWithReluTurnsNotANumberIntoZero) {
  float d[4] = {NAN, -1.0f, 1.0f, INFINITY};
  const float bias[2] = {0.0f, -INFINITY};
  ASSERT_EQ(CNN_CONV_addbias_with_relu_cuda(d, bias, 2, 2, 1, CNN_DT_FLT32, nullptr), 1);
  EXPECT_EQ(d[0], 0.0f);
  EXPECT_EQ(d[1], 0.0f);
  EXPECT_EQ(d[2], 0.0f);  // -inf
  EXPECT_EQ(d[3], 0.0f);  // inf - inf
}

TEST(ConvEpilogueShapes, Int8AccumulatorsAgainstDouble) {
  for (const Shape& s : kShapes)
    for (int32_t shift : {0, 7, 35}) {  // 35 acts as 3
      // The accumulators pad the channels to a multiple of 4, so 5 become 8 and 33 become 36,
      // while the float output stays tightly packed.
      const int64_t C4 = (s.C + 3) / 4 * 4;
      std::vector<int32_t> acc((size_t)s.N * C4 * s.HW);
      std::mt19937 g(shift + s.C);
      // Values run from -1000000 to 1000000, below 2^24 in size, so each converts to float without
      // rounding. The padding channels get random values too, so reading one by mistake would
      // show.
      for (int32_t& a : acc) a = (int32_t)(g() % 2000001) - 1000000;
      const std::vector<float> bias = randoms(s.C, 3), alpha = randoms(s.C, 4);
      // The shift is reduced first because shifting a 32-bit value by 35 is undefined in C++.
      // Shift 35 becomes 3, giving a factor of 0.125.
      const double common = 1.0 / (double)(1u << (shift % 32));
      // Bit 0 switches the bias and bit 1 the per-channel alpha, so the four values cover every
      // combination. Both arrays are passed each time; the flags alone decide whether they count.
      for (int flags = 0; flags < 4; ++flags) {
        const bool has_bias = flags & 1, has_alpha = flags & 2;
        SCOPED_TRACE(testing::Message() << "HW " << s.HW << " C " << s.C << " N " << s.N
                                        << " shift " << shift << " flags " << flags);
        const size_t total = (size_t)s.HW * s.C * s.N;
        zrk_test::GuardBuffer go(total * 4, 4);
        float* out = go.as<float>();
        ASSERT_EQ(CNN_CONV_addbias_int8_cuda(out, bias.data(), alpha.data(), s.HW, s.C, s.N,
                                             shift, acc.data(), has_bias, has_alpha, nullptr),
                  1);
        for (int32_t n = 0; n < s.N; ++n)
          for (int32_t c = 0; c < s.C; ++c)
            for (int32_t p = 0; p < s.HW; ++p) {
              // The source steps by C4 channels per image and the output by C. With C 5 and HW 1,
              // image 1 starts at accumulator 8 but at output 5.
              const double a = acc[((size_t)n * C4 + c) * s.HW + p];
              const double want =
                  a * (has_alpha ? (double)alpha[c] : common) + (has_bias ? bias[c] : 0.0);
              const float got = out[((size_t)n * s.C + c) * s.HW + p];
              // The factor 6e-8 is just above 2^-24, the relative error of one rounding to float.
              // The small constant keeps the bound above zero when the wanted value is 0.
              ASSERT_NEAR(got, want, std::fabs(want) * 6e-8 + 1e-30) << n << " " << c << " " << p;
            }
      }
    }
}

// Each refusal: its status, its line (or none), buffers untouched.
TEST(ConvEpilogueShapes, RefusalsPrintTheirLineAndTouchNothing) {
  struct Case {
    const char* what;
    std::function<int32_t(float*, float*)> call;
    int32_t status;
    const char* line;  // "" for none
  };
  const float bias[2] = {1, 1};
  const Case cases[] = {
      {"addbias fp16", [&](float* a, float*) {
         return CNN_CONV_addbias_cuda(a, bias, 2, 2, 1, CNN_DT_FLT16, nullptr);
       }, (int32_t)0x80000003, ""},
      {"addbias int8", [&](float* a, float*) {
         return CNN_CONV_addbias_cuda(a, bias, 2, 2, 1, CNN_DT_INT8, nullptr);
       }, (int32_t)0x80000003, "data type not support\n"},
      {"addbias relu int8", [&](float* a, float*) {
         return CNN_CONV_addbias_with_relu_cuda(a, bias, 2, 2, 1, 3, nullptr);
       }, (int32_t)0x80000003, "data type not support\n"},
      {"relu_bias fp16", [&](float* a, float* b) {
         return CNN_CONV_relu_bias_cuda(a, b, bias, CNN_DT_FLT16, 2, 2, 1, 1, nullptr, 0);
       }, (int32_t)0x80000003, "arch not support fp16\n"},
      {"relu_bias int8", [&](float* a, float* b) {
         return CNN_CONV_relu_bias_cuda(a, b, bias, CNN_DT_INT8, 2, 2, 1, 1, nullptr, 0);
       }, (int32_t)0x80000003, ""},
      {"relu_bias flag 2", [&](float* a, float* b) {
         return CNN_CONV_relu_bias_cuda(a, b, bias, CNN_DT_FLT32, 2, 2, 1, 2, nullptr, 0);
       }, (int32_t)0x80000003, "param set failure\n"},
      {"relu fp16", [&](float* a, float* b) {
         return CNN_CONV_relu_cuda(a, b, CNN_DT_FLT16, 2, 2, 1, nullptr, 0);
       }, (int32_t)0x80000003, "arch not support fp16\n"},
  };
  for (const Case& c : cases) {
    // Fresh arrays for each case keep one call from hiding a write by another. If the bias of 1
    // were applied, a[0] would become 0 and a[3] would become 5.
    float a[4] = {-1, 2, -3, 4}, b[4] = {9, 9, 9, 9};
    testing::internal::CaptureStdout();
    EXPECT_EQ(c.call(a, b), c.status) << c.what;
    EXPECT_EQ(captured(), c.line) << c.what;
    EXPECT_EQ(a[0], -1.0f);
    EXPECT_EQ(a[3], 4.0f);
    EXPECT_EQ(b[0], 9.0f);
    EXPECT_EQ(b[3], 9.0f);
  }
}

// An error left by earlier device work is reported by the next launcher,
// logged once under that launcher's name.
TEST(ConvEpilogueShapes, AnEarlierDeviceErrorSurfacesAtEachLauncher) {
  std::vector<float> d(64, 1.0f), o(64, 0.0f), bias(4, 1.0f);
  std::vector<int32_t> acc(64, 8);
  std::vector<int8_t> f(32 * 32, 1), fo(32 * 32, 0);
  // These dimensions describe a filter of 32 * 32 bytes, the size of f and fo.
  const cnn_conv_filter_dims dims{32, 1, 1, 1};
  struct Case {
    // This is the name expected in the log, which is not always that of the function called: the
    // float and int8 bias launchers share one, and so do the filter and bias reorders. It must
    // match letter for letter.
    const char* name;
    std::function<int32_t()> call;
  } const cases[] = {
      {"CNN_CONV_addbias_kernel",
       [&] { return CNN_CONV_addbias_cuda(d.data(), bias.data(), 4, 4, 1, 1, nullptr); }},
      {"CNN_CONV_addbias_with_relu_cuda",
       [&] { return CNN_CONV_addbias_with_relu_cuda(d.data(), bias.data(), 4, 4, 1, 1, nullptr); }},
      {"CNN_CONV_addbias_kernel",
       [&] {
         return CNN_CONV_addbias_int8_cuda(o.data(), bias.data(), nullptr, 4, 4, 1, 2, acc.data(),
                                           1, 0, nullptr);
       }},
      {"CNN_activation_relu_forward_kernel",
       [&] {
         return CNN_CONV_relu_bias_cuda(d.data(), o.data(), bias.data(), 1, 4, 4, 1, 1, nullptr,
                                        0.0f);
       }},
      {"CNN_CONV_relu_cuda",
       [&] { return CNN_CONV_relu_cuda(d.data(), o.data(), 1, 4, 4, 1, nullptr, 0.0f); }},
      {"CNN_CONV_Reorder_filter_cuda",
       [&] { return CNN_CONV_Reorder_filter_cuda_v2(f.data(), fo.data(), dims, nullptr); }},
      {"CNN_CONV_Reorder_filter_cuda",
       [&] { return CNN_CONV_Reorder_bias_cuda(bias.data(), o.data(), {4, 1, 1, 1}, nullptr); }},
      {"toC_32RSK32_native_kerenl",
       [&] {
         return CNN_CONV_toC32RSK32_cuda(f.data(), fo.data(), 32, 32, 1, 1, 32, 32, nullptr);
       }},
  };
  for (const Case& c : cases) {
    // The error is planted again before each call. Its code 4 comes back in the low digits of the
    // status 0x86000004.
    qdev::host_inject_launch_error(4);
    testing::internal::CaptureStdout();
    EXPECT_EQ(c.call(), (int32_t)0x86000004) << c.name;
    const std::string log = captured();
    EXPECT_EQ(lines(log), 1) << log;
    EXPECT_NE(log.find("code/src/libcnn/layers_cuda/convolution_layer_cuda.cu"),
              std::string::npos)
        << log;
    // The leading space anchors the start of the name, so a longer name with the same ending
    // cannot match. The newline pins the status to the end of the line.
    EXPECT_NE(log.find(std::string(" ") + c.name + " 0x86000004] \n"), std::string::npos) << log;
  }
}

// Destination byte of (k, c, tap) in the one-pass layout, written out.
size_t c32rsk32_at(int k, int c, int tap, int taps, int Kp) {
  // Within a block of 32, the lowest bit of k stays and the two bit pairs above it trade places.
  // For k = 13 this gives 1 + 8 * 2 + 2 * 1 = 19.
  const int slot = k / 32 * 32 + k % 2 + 8 * ((k / 2) % 4) + 2 * ((k / 8) % 4);
  // Blocks of 32 input channels are outermost, then taps, then the Kp slots of 32 bytes each. For
  // k 13, c 40, tap 1 of 2 and Kp 32, the byte is ((1 * 2 + 1) * 32 + 19) * 32 + 8 = 3688.
  return ((size_t)(c / 32 * taps + tap) * Kp + slot) * 32 + c % 32;
}

TEST(ConvReorderShapes, OnePassFilterConversion) {
  struct Case {
    int K, C, R, S;
  } const cases[] = {{3, 5, 3, 3}, {33, 40, 1, 1}, {32, 32, 1, 2}, {1, 1, 1, 1}, {17, 64, 2, 3}};
  for (const Case& cs : cases) {
    SCOPED_TRACE(testing::Message() << cs.K << " " << cs.C << " " << cs.R << " " << cs.S);
    // Both channel counts round up to a multiple of 32, so K 33 and C 40 each become 64. The
    // launcher receives the padded counts first and the real ones after the taps.
    const int Kp = (cs.K + 31) / 32 * 32, Cp = (cs.C + 31) / 32 * 32, taps = cs.R * cs.S;
    std::vector<int8_t> src((size_t)cs.K * cs.C * taps);
    for (size_t i = 0; i < src.size(); ++i) src[i] = (int8_t)(i % 251 + 1);  // never 0
    const size_t bytes = (size_t)Kp * Cp * taps;
    zrk_test::GuardBuffer g(bytes, 32);
    int8_t* dst = g.as<int8_t>();
    // The fill is nonzero so that padding the conversion skips cannot pass for padding it has
    // cleared.
    std::fill(dst, dst + bytes, (int8_t)0x55);
    ASSERT_EQ(CNN_CONV_toC32RSK32_cuda(src.data(), dst, Kp, Cp, cs.R, cs.S, cs.K, cs.C, nullptr),
              1);
    // Entries with k beyond K or c beyond C are not set by the loops below, so the converted
    // filter must hold 0 there.
    std::vector<int8_t> want(bytes, 0);
    for (int k = 0; k < cs.K; ++k)
      for (int c = 0; c < cs.C; ++c)
        for (int t = 0; t < taps; ++t)
          want[c32rsk32_at(k, c, t, taps, Kp)] = src[((size_t)k * cs.C + c) * taps + t];
    for (size_t i = 0; i < bytes; ++i) ASSERT_EQ(dst[i], want[i]) << i;
  }
  // Each group of 32 output channels fills its 32 slots once.
  std::vector<int> seen(32, 0);
  // With one tap and input channel 0 the offset is slot * 32, so dividing by 32 recovers the slot.
  for (int k = 0; k < 32; ++k) ++seen[c32rsk32_at(k, 0, 0, 1, 32) / 32];
  for (int k = 0; k < 32; ++k) EXPECT_EQ(seen[k], 1) << k;

  int8_t src[4] = {}, dst[4] = {};
  testing::internal::CaptureStdout();
  // A padded input count of 40 is not a multiple of 32. The next call claims 33 real output
  // channels in room for 32. Both must be refused before any copying, as src and dst hold only 4
  // bytes.
  EXPECT_EQ(CNN_CONV_toC32RSK32_cuda(src, dst, 32, 40, 1, 1, 4, 4, nullptr), (int32_t)0x80000003);
  EXPECT_EQ(CNN_CONV_toC32RSK32_cuda(src, dst, 32, 32, 1, 1, 33, 4, nullptr), (int32_t)0x80000003);
  const std::string log = captured();
  EXPECT_EQ(lines(log), 2) << log;
  EXPECT_EQ(dst[0], 0);
}

}  // namespace
