// Element-wise combination, int8 concatenation and element-wise fill
// launchers: the rules at their edges and the argument refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "libcnn/layers_cuda/cnn_cudablas.h"
#include "libcnn/layers_cuda/cnn_elementwise_fill.h"
#include "libcnn/layers_cuda/concat_layer_cuda.h"
#include "libcnn/layers_cuda/eltwise_layer_cuda.h"
#include "libcnn/net/cnn_types.h"

namespace {

// Feeds small hand-worked inputs to the launchers and compares both the output values and the
// status they return. Success is 1, and a refused count, type or pointer comes back as a fixed
// negative code. The set, square root, divide, multiply, subtract and batch-norm launchers are
// judged by their buffers alone. Each test reuses its buffers from call to call, so the order of
// the calls and of the input changes between them matters.
TEST(EltwiseLaunch, Fp32SumProductMaxAndFusedOutput) {
  const float x0[4] = {1, -2, 3, 0.5f}, x1[4] = {4, 5, -6, 2}, x2[4] = {2, 2, 2, 2};
  const void* in[3] = {x0, x1, x2};
  // The coefficients make the sum x0 - x1. Scale and shift are per channel and act on the second
  // output: element 2 gives 9 * 2 + 1 = 19, element 3 gives -1.5 * 2 + 1 = -2, which is cut to 0.
  const float coeff[2] = {1, -1}, scale[2] = {1, 2}, shift[2] = {0, 1};
  float out[4], second[4];
  // n 1, c 2, hw 2: channel 1 holds elements 2 and 3.
  ASSERT_EQ(cnn_eltwise_sum_forward_cuda_fp32(in, out, coeff, 1, scale, shift, second, 1, 2, 2, 2,
                                              CNN_DT_FLT32, nullptr),
            1);
  const float diff[4] = {-3, -7, 9, -1.5f};
  for (int i = 0; i < 4; ++i) {
    // The first output keeps the plain sum, negatives included; only the second one is scaled,
    // shifted and rectified.
    EXPECT_EQ(out[i], diff[i]);
    const int ch = i / 2;
    EXPECT_EQ(second[i], std::fmax(diff[i] * scale[ch] + shift[ch], 0.0f)) << i;
  }
  // All three inputs take part: 1 * 4 * 2 = 8 and 3 * -6 * 2 = -36.
  ASSERT_EQ(cnn_eltwise_prod_forward_cuda(in, out, nullptr, 0, nullptr, nullptr, nullptr, 1, 2, 2,
                                          3, CNN_DT_FLT32, nullptr),
            1);
  EXPECT_EQ(out[0], 8.0f);
  EXPECT_EQ(out[2], -36.0f);
  // The input count is 2 here, so x2 stays out of the maximum although the list still holds it.
  ASSERT_EQ(cnn_eltwise_max_forward_cuda(in, out, 0, nullptr, nullptr, nullptr, 1, 2, 2, 2,
                                         CNN_DT_FLT32, nullptr),
            1);
  EXPECT_EQ(out[1], 5.0f);
  EXPECT_EQ(out[2], 3.0f);

  // Counts and types.
  EXPECT_EQ(cnn_eltwise_sum_forward_cuda_fp32(in, out, coeff, 0, nullptr, nullptr, nullptr, 1, 2, 2,
                                              9, CNN_DT_FLT32, nullptr),
            (int32_t)0x86004E21);
  EXPECT_EQ(cnn_eltwise_prod_forward_cuda(in, out, nullptr, 0, nullptr, nullptr, nullptr, 1, 2, 2,
                                          1, CNN_DT_FLT32, nullptr),
            (int32_t)0x86004E21);
  // The maximum refuses three inputs with a code of its own, unlike the count refusals of the sum
  // and the product.
  EXPECT_EQ(cnn_eltwise_max_forward_cuda(in, out, 0, nullptr, nullptr, nullptr, 1, 2, 2, 3,
                                         CNN_DT_FLT32, nullptr),
            (int32_t)0x80000031);
  EXPECT_EQ(cnn_eltwise_sum_forward_cuda_fp32(in, out, coeff, 0, nullptr, nullptr, nullptr, 1, 2, 2,
                                              2, CNN_DT_FLT16, nullptr),
            (int32_t)0x80000003);
  // No kernel for other types: refused, nothing written.
  out[0] = 77.0f;
  EXPECT_EQ(cnn_eltwise_sum_forward_cuda_fp32(in, out, coeff, 0, nullptr, nullptr, nullptr, 1, 2, 2,
                                              2, CNN_DT_INT8, nullptr),
            (int32_t)0x86004E21);
  EXPECT_EQ(out[0], 77.0f);
}

TEST(EltwiseLaunch, Int8Rules) {
  for (int32_t vec : {CNN_VEC_ALIGN_4, CNN_VEC_ALIGN_32}) {
    SCOPED_TRACE(vec);
    const int bytes = vec == CNN_VEC_ALIGN_32 ? 32 : 4;  // one position, c 1
    // The output starts at 55 so that a zero in a padding lane proves the lane was written.
    std::vector<int8_t> a(bytes, 0), b(bytes, 0), o(bytes, 55);
    const void* in[2] = {a.data(), b.data()};
    const float half[2] = {1.0f, 0.5f}, ones[2] = {1.0f, 1.0f};
    a[0] = 100;
    b[0] = 100;
    // 100 * 1 + 100 * 0.5 = 150, above the int8 range.
    ASSERT_EQ(cnn_eltwise_sum_forward_cuda(in, o.data(), half, 1, 1, 1, 1, 2, nullptr, vec, 0), 1);
    EXPECT_EQ(o[0], 127);  // 150 saturates
    EXPECT_EQ(o[1], 0);    // padding lanes are combined too
    a[0] = -128;
    b[0] = -100;
    ASSERT_EQ(cnn_eltwise_max_forward_cuda_vec(in, o.data(), ones, 1, 1, 1, 1, 2, nullptr, vec, 0),
              1);
    EXPECT_EQ(o[0], -100);
    b[0] = -128;
    // With both inputs at -128 the last argument decides the lower bound: 0 clamps to -127, 1 lets
    // -128 through.
    ASSERT_EQ(cnn_eltwise_max_forward_cuda_vec(in, o.data(), ones, 1, 1, 1, 1, 2, nullptr, vec, 0),
              1);
    EXPECT_EQ(o[0], -127);
    ASSERT_EQ(cnn_eltwise_max_forward_cuda_vec(in, o.data(), ones, 1, 1, 1, 1, 2, nullptr, vec, 1),
              1);
    EXPECT_EQ(o[0], -128);  // the extension widens the lower bound
    a[0] = 64;
    b[0] = 64;
    // The product 64 * 64 = 4096 is shifted right by 12, which leaves 1.
    ASSERT_EQ(cnn_eltwise_prod_forward_cuda_vec(in, o.data(), 1, 1, 1, 1, 2, 12, nullptr, vec, 0),
              1);
    EXPECT_EQ(o[0], 1);
    // There is room for one float only, so the float-output launchers must write the real channel
    // and no padding lanes, even with 32 lanes.
    float f[1] = {0};
    // 64 * 1 + 64 * 0.5 = 96, divided by 2^3 gives 12.
    ASSERT_EQ(cnn_eltwise_sum4_forward_cuda(in, f, half, 1, 1, 1, 1, 2, 3, nullptr, vec), 1);
    EXPECT_EQ(f[0], 96.0f / 8.0f);
    // 4096 / 2^10 = 4, with no int8 clamp on this path.
    ASSERT_EQ(cnn_eltwise_prod_forward_cuda_vec_float_out(in, f, 1, 1, 1, 1, 2, 10, nullptr, vec),
              1);
    EXPECT_EQ(f[0], 4.0f);

    // Refusals by input count: five for the sum, three for the product and three for the float
    // maximum.
    EXPECT_EQ(cnn_eltwise_sum_forward_cuda(in, o.data(), half, 1, 1, 1, 1, 5, nullptr, vec, 0),
              (int32_t)0x86004E21);
    EXPECT_EQ(cnn_eltwise_prod_forward_cuda_vec(in, o.data(), 1, 1, 1, 1, 3, 0, nullptr, vec, 0),
              (int32_t)0x86004E21);
    EXPECT_EQ(
        cnn_eltwise_max_forward_cuda_vec_float_out(in, f, ones, 1, 1, 1, 1, 3, 0, nullptr, vec),
        (int32_t)0x86004E21);
    // A null coefficient array and a null input list share one code, distinct from the count
    // refusals.
    EXPECT_EQ(cnn_eltwise_sum_forward_cuda(in, o.data(), nullptr, 1, 1, 1, 1, 2, nullptr, vec, 0),
              (int32_t)0x8000002E);
    EXPECT_EQ(cnn_eltwise_sum_forward_cuda(nullptr, o.data(), half, 1, 1, 1, 1, 2, nullptr, vec, 0),
              (int32_t)0x8000002E);
  }
}

TEST(ConcatLaunch, Int8AtAChannelOffset) {
  // vec4 input of 3 channels at offset 3 into 6 channels: output group 0
  // lane 3 and group 1 lanes 0 and 1; the input's padding lane is not copied.
  const int8_t in[8] = {10, 20, 30, 99, -10, -20, -30, 99};  // hw 2
  std::vector<int8_t> out(16, 0);
  ASSERT_EQ(cnn_concat_copy_int8_cuda(in, out.data(), 0, 2, 3, 6, 1, 3, 2, 2, nullptr,
                                      CNN_VEC_ALIGN_4, 0),
            1);
  // A byte sits at group * 8 + position * 4 + lane. Input channel 1 becomes output channel 4,
  // group 1 lane 0, so 20 lands at 8 and -20 at 12.
  const std::vector<int8_t> want = {0, 0, 0, 10, 0, 0, 0, -10, 20, 30, 0, 0, -20, -30, 0, 0};
  EXPECT_EQ(out, want);
  // fl 2 into 1 halves the codes (round half up); a flag is not implemented.
  ASSERT_EQ(cnn_concat_copy_int8_cuda(in, out.data(), 0, 2, 3, 6, 1, 0, 2, 1, nullptr,
                                      CNN_VEC_ALIGN_4, 0),
            1);
  EXPECT_EQ(out[0], 5);
  EXPECT_EQ(out[4], -5);
  EXPECT_EQ(cnn_concat_copy_int8_cuda(in, out.data(), 1, 2, 3, 6, 1, 0, 2, 2, nullptr,
                                      CNN_VEC_ALIGN_4, 0),
            (int32_t)0x86004E21);
  // One image of two.
  std::vector<int8_t> two(64, 1), dst(64, 0);
  // With one position and 32 lanes an image takes 32 bytes. Image 1 is copied to bytes 32 to 34;
  // image 0 and the padding lanes keep their zeros.
  ASSERT_EQ(cnn_concat_copy_int8_image_cuda(two.data(), dst.data(), 0, 1, 3, 3, 1, 0, 0, 0, nullptr,
                                            CNN_VEC_ALIGN_32, 0),
            1);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(dst[i], i >= 32 && i < 35 ? 1 : 0) << i;
}

TEST(FillLaunch, BatchNormFolding) {
  // scale 2, var 3, eps 1, mean 4, shift 5 -> scale 1, shift 1, var 1, mean 0.
  float scale[1] = {2}, var[1] = {3}, mean[1] = {4}, shift[1] = {5};
  // The order matters, since every step works in place: var becomes sqrt(3 + 1) = 2, scale 2 / 2 =
  // 1, mean 1 * 4 = 4, shift 5 - 4 = 1. Var and mean may be reset only after these steps have read
  // them.
  cnn_sqrt_launch(1, 1.0f, var, nullptr);
  cnn_div_launch(1, scale, var, scale, nullptr);
  cnn_mul_launch(1, scale, mean, mean, nullptr);
  cnn_sub_launch(1, shift, mean, shift, nullptr);
  cnn_set_value_cuda(1, 1.0f, var, nullptr);
  cnn_set_value_cuda(1, 0.0f, mean, nullptr);
  EXPECT_EQ(scale[0], 1.0f);
  EXPECT_EQ(shift[0], 1.0f);
  EXPECT_EQ(var[0], 1.0f);
  EXPECT_EQ(mean[0], 0.0f);
  // A negative sum under the root gives NaN; it is not clamped to zero.
  float neg[1] = {-1.0f};
  cnn_sqrt_launch(1, 0.0f, neg, nullptr);
  EXPECT_TRUE(std::isnan(neg[0]));
  // Across several grid strides: 300 values in 3 blocks.
  std::vector<float> d(300, 2.0f), s = {3.0f, 5.0f}, t = {1.0f, -1.0f};
  // Element i takes the scale and shift of entry i / 150, so the first half gives 2 * 3 + 1 = 7
  // and the second 2 * 5 - 1 = 9.
  cnn_bn_launch(300, 150, s.data(), t.data(), d.data(), nullptr);
  EXPECT_EQ(d[0], 7.0f);
  EXPECT_EQ(d[299], 9.0f);
  EXPECT_EQ(CNN_BLAS_hgemv(nullptr, nullptr, nullptr, nullptr, 1, 1, 0, nullptr),
            (int32_t)0x86004E21);
}

}  // namespace
