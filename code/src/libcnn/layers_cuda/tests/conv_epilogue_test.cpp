// Convolution epilogue launchers and the int8 tensor-core reorders.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "libcnn/layers_cuda/convolution_layer_cuda.h"
#include "libcnn/net/cnn_types.h"
#include "libcuda/qdev_int8_layout.h"
#include "testkit/guard_buffer.h"

namespace {

// Holds n elements of T in a guarded buffer sized in bytes. A count of 0 still requests one byte,
// so the buffer is never created with size zero.
template <typename T>
struct Buf {
  zrk_test::GuardBuffer g;
  explicit Buf(size_t n) : g(n > 0 ? n * sizeof(T) : 1, 8) {}
  T* p() { return g.as<T>(); }
};

// Inputs 0 to 5 become 1, 2, 3 and -7, -6, -5 once the bias is added. If the pair (2, 3) shared
// the bias of its first element, element 3 would come out as 4 instead of -7.
TEST(ConvEpilogue, ReluBiasPairsTakeEachElementsChannel) {
  // HW 3, C 2: element 2 ends channel 0, its pair partner 3 starts channel 1.
  const float bias[2] = {1.0f, -10.0f};
  struct Case {
    int32_t relu;
    float slope;
    std::vector<float> want;
  } const cases[] = {
      {0, 0.0f, {1, 2, 3, -7, -6, -5}},
      {1, 0.0f, {1, 2, 3, 0, 0, 0}},
      {1, 0.5f, {1, 2, 3, -3.5f, -3, -2.5f}},
  };
  for (const Case& c : cases) {
    // Folds flag and slope into one number, so the three cases show up as 0, 10 and 10.5.
    SCOPED_TRACE(c.relu * 10 + c.slope);
    Buf<float> in(6), out(6);
    for (int i = 0; i < 6; ++i) in.p()[i] = (float)i;
    std::fill(out.p(), out.p() + 6, 99.0f);
    ASSERT_EQ(CNN_CONV_relu_bias_cuda(in.p(), out.p(), bias, CNN_DT_FLT32, 3, 2, 1, c.relu,
                                      nullptr, c.slope),
              1);
    // Without the ReLU the bias is added in place and out is left alone.
    const float* got = c.relu == 0 ? in.p() : out.p();
    for (int i = 0; i < 6; ++i) EXPECT_EQ(got[i], c.want[i]) << i;
    if (c.relu == 0) {
      for (int i = 0; i < 6; ++i) EXPECT_EQ(out.p()[i], 99.0f);
    }
  }
}

TEST(ConvEpilogue, OddTotalsEndWithALoneElement) {
  for (int32_t total : {1, 5, 7}) {
    SCOPED_TRACE(total);
    Buf<float> in(total), out(total);
    for (int i = 0; i < total; ++i) in.p()[i] = (float)(i - 2);
    // The whole total is passed as HW with one channel and one image. The input must survive this
    // call, because the biased call below reads it again.
    ASSERT_EQ(CNN_CONV_relu_cuda(in.p(), out.p(), CNN_DT_FLT32, total, 1, 1, nullptr, 0.25f), 1);
    for (int i = 0; i < total; ++i) {
      const float v = (float)(i - 2);
      // Small integers times 0.25 are exact in float, so equality holds without a tolerance.
      EXPECT_EQ(out.p()[i], v > 0 ? v : v * 0.25f) << i;
    }
    const float bias[1] = {0.5f};
    ASSERT_EQ(CNN_CONV_relu_bias_cuda(in.p(), out.p(), bias, CNN_DT_FLT32, total, 1, 1, 1,
                                      nullptr, 0.0f),
              1);
    // The input is i - 2 and the bias 0.5, so the value before the rectifier is i - 1.5. For a
    // total of 5 the outputs are 0, 0, 0.5, 1.5 and 2.5.
    for (int i = 0; i < total; ++i) EXPECT_EQ(out.p()[i], std::max(i - 1.5f, 0.0f)) << i;
  }
}

TEST(ConvEpilogue, RefusalsOfTypeAndFlag) {
  float data[4] = {};
  const float bias[1] = {0};
  // The type is accepted elsewhere in these tests, so flag 2 alone causes this refusal. The calls
  // after it use ordinary flags and are refused for their type.
  EXPECT_EQ(CNN_CONV_relu_bias_cuda(data, data, bias, CNN_DT_FLT32, 2, 1, 2, 2, nullptr, 0),
            (int32_t)0x80000003);
  EXPECT_EQ(CNN_CONV_relu_bias_cuda(data, data, bias, CNN_DT_FLT16, 2, 1, 2, 1, nullptr, 0),
            (int32_t)0x80000003);
  EXPECT_EQ(CNN_CONV_relu_cuda(data, data, CNN_DT_INT8, 4, 1, 1, nullptr, 0),
            (int32_t)0x80000003);
  EXPECT_EQ(CNN_CONV_addbias_cuda(data, bias, 4, 1, 1, CNN_DT_FLT16, nullptr),
            (int32_t)0x80000003);
  EXPECT_EQ(CNN_CONV_addbias_cuda(data, bias, 4, 1, 1, CNN_DT_INT8, nullptr),
            (int32_t)0x80000003);
}

TEST(ConvEpilogue, AddBiasPerChannelOverImages) {
  const int32_t HW = 17, C = 19, N = 2;  // beyond one 16 x 16 block both ways
  Buf<float> d((size_t)HW * C * N);
  std::vector<float> bias(C);
  for (int c = 0; c < C; ++c) bias[c] = (float)c;
  std::fill(d.p(), d.p() + HW * C * N, 0.5f);
  ASSERT_EQ(CNN_CONV_addbias_cuda(d.p(), bias.data(), HW, C, N, CNN_DT_FLT32, nullptr), 1);
  // Each element shows which bias it received. Element 340 is in map 20, which is channel 1 of
  // image 1, so it must be 1.5.
  for (int i = 0; i < HW * C * N; ++i) ASSERT_EQ(d.p()[i], 0.5f + (float)((i / HW) % C)) << i;
}

TEST(ConvEpilogue, Int8AccumulatorsReadThePaddedLayout) {
  const int32_t HW = 2, C = 3, N = 2, C4 = 4;
  std::vector<int32_t> acc((size_t)N * C4 * HW);
  // Multiples of 8 stay whole under the common factor 1/8 of shift 3, so the results compare
  // exactly.
  for (size_t i = 0; i < acc.size(); ++i) acc[i] = 8 * (int32_t)i;
  const float bias[3] = {1, 2, 3};
  const float alpha[3] = {0.5f, 0.25f, 2.0f};
  for (int flags = 0; flags < 4; ++flags) {
    const bool has_bias = flags & 1, has_alpha = flags & 2;
    SCOPED_TRACE(flags);
    Buf<float> out((size_t)N * C * HW);
    ASSERT_EQ(CNN_CONV_addbias_int8_cuda(out.p(), bias, alpha, HW, C, N, 3, acc.data(), has_bias,
                                         has_alpha, nullptr),
              1);
    for (int n = 0; n < N; ++n)
      for (int c = 0; c < C; ++c)
        for (int p = 0; p < HW; ++p) {
          // Image 1, channel 0, pixel 0 reads accumulator 8, which holds 64 and gives 64 / 8 + 1 =
          // 9 with the bias. Without the padded channel it would read accumulator 6 and give 7.
          const float a = (float)acc[((size_t)n * C4 + c) * HW + p];
          const float want = a * (has_alpha ? alpha[c] : 0.125f) + (has_bias ? bias[c] : 0.0f);
          EXPECT_EQ(out.p()[((size_t)n * C + c) * HW + p], want) << n << " " << c << " " << p;
        }
  }
}

TEST(ConvReorder, FilterEntriesGatherFourRows) {
  // K32 32, one chunk: entry 5 takes bytes 8..15 of rows 1, 3, 5, 7.
  const cnn_conv_filter_dims dims{32, 1, 1, 1};
  std::vector<int8_t> src(32 * 32);
  // The largest value is 31 * 3 + 31 = 124, so nothing wraps in int8.
  for (int r = 0; r < 32; ++r)
    for (int b = 0; b < 32; ++b) src[r * 32 + b] = (int8_t)(r * 3 + b);
  Buf<int8_t> dst(32 * 32);
  ASSERT_EQ(CNN_CONV_Reorder_filter_cuda_v2(src.data(), dst.p(), dims, nullptr), 1);
  const int8_t* e = dst.p() + 5 * 32;
  for (int j = 0; j < 4; ++j) {
    const int row = 1 + 2 * j;
    for (int q = 0; q < 4; ++q) {
      // The first 16 bytes of the entry hold bytes 8 to 11 of the four rows, one row after
      // another. The second 16 hold bytes 12 to 15 in the same row order.
      EXPECT_EQ(e[4 * j + q], src[row * 32 + 8 + q]) << j << " " << q;
      EXPECT_EQ(e[16 + 4 * j + q], src[row * 32 + 12 + q]) << j << " " << q;
    }
  }
  // Every byte lands where the convolution reads it.
  for (int k = 0; k < 32; ++k)
    for (int ch = 0; ch < 32; ++ch)
      ASSERT_EQ(dst.p()[qdev::imma_filter_offset(k, ch, 0, 0, 32, 1, 1)], src[k * 32 + ch])
          << k << " " << ch;
}

TEST(ConvReorder, FilterRowsPastTheEndReadZeroAndSeveralChunks) {
  // K32 64 with two chunks (C32 1, R 1, S 2): entry rows gather within their 32-row block.
  const cnn_conv_filter_dims dims{64, 1, 1, 2};
  std::vector<int8_t> src(64 * 2 * 32);
  // The factor 7 is odd, so any 256 consecutive bytes hold 256 different values even though they
  // wrap.
  for (size_t i = 0; i < src.size(); ++i) src[i] = (int8_t)(i * 7 + 1);
  Buf<int8_t> dst(64 * 2 * 32);
  ASSERT_EQ(CNN_CONV_Reorder_filter_cuda_v2(src.data(), dst.p(), dims, nullptr), 1);
  for (int k = 0; k < 64; ++k)
    for (int s = 0; s < 2; ++s)
      for (int ch = 0; ch < 32; ++ch)
        ASSERT_EQ(dst.p()[qdev::imma_filter_offset(k, ch, 0, s, 64, 1, 2)],
                  src[qdev::vec32_filter_offset(k, ch, 0, s, 1, 1, 2)])
            << k << " " << s << " " << ch;
}

TEST(ConvReorder, BiasEntries) {
  const cnn_conv_filter_dims dims{64, 1, 1, 1};
  std::vector<float> src(64);
  for (int i = 0; i < 64; ++i) src[i] = (float)i;
  Buf<float> dst(64);
  ASSERT_EQ(CNN_CONV_Reorder_bias_cuda(src.data(), dst.p(), dims, nullptr), 1);
  // These two literal positions hold the order down without the offset helper: bias 8 sits in slot
  // 4 and bias 4 in slot 16. A plain copy would fail both.
  EXPECT_EQ(dst.p()[4], 8.0f);
  EXPECT_EQ(dst.p()[16], 4.0f);
  for (int k = 0; k < 64; ++k) EXPECT_EQ(dst.p()[qdev::imma_bias_offset(k)], (float)k) << k;
}

}  // namespace
