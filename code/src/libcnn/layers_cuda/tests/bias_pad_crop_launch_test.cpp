// Launchers of the weighted two-input sums (EltwiseWithBias, IntEltBN), the
// int8 border and the fixed-shape crop: rules at their edges, refusals, and
// a failed launch reaching the caller.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "libcnn/layers_cuda/cropshape_layer_cuda.h"
#include "libcnn/layers_cuda/eltwise_with_bias_layer_cuda.h"
#include "libcnn/layers_cuda/int_elt_bn_layer_cuda.h"
#include "libcnn/layers_cuda/pad_layer_cuda.h"
#include "libcnn/net/cnn_types.h"
#include "libcuda/qdev_host.h"

namespace {

// The value is above INT32_MAX, so the cast turns it into a negative int32_t. The launchers return
// int32_t, and without the same cast here the comparison would mix signed and unsigned values.
constexpr int32_t kNotSupport = (int32_t)0x86004E21;

TEST(EltwiseWithBiasLaunch, Fp32SumAndOtherModes) {
  // n 2, c 3, hw 2.
  std::vector<float> x0(12), x1(12);
  // Inputs, weights and biases are small multiples of powers of two, so each product and sum is
  // exact in float. That is why the check below can use EXPECT_EQ with no tolerance. Values such
  // as 0.1f would make it depend on rounding order.
  for (int i = 0; i < 12; ++i) {
    x0[i] = 0.5f * (float)i;
    x1[i] = 3.0f - (float)i;
  }
  const std::vector<float> w0 = {1, 2, -1}, w1 = {1, 0.5f, 4}, b = {0, -1, 0.25f};
  std::vector<float> out(12, 9.0f);
  ASSERT_EQ(EltwiseWithBiasLayerForward_sum_launch(1, 2, 3, 2, 1, x0.data(), x1.data(), w0.data(),
                                                   w1.data(), b.data(), out.data(), nullptr),
            1);
  for (int i = 0; i < 12; ++i) {
    // Plain layout holds hw consecutive elements per channel. For i = 7, 7 / 2 = 3 and 3 % 3 = 0,
    // which is channel 0 of image 1, so out[7] = 1 * 3.5 + 1 * -4 + 0 = -0.5.
    const int ch = (i / 2) % 3;
    EXPECT_EQ(out[i], w0[ch] * x0[i] + w1[ch] * x1[i] + b[ch]) << i;
  }
  // Product and maximum have no kernel: refused, nothing written.
  for (int32_t mode : {0, 2}) {
    // A fresh buffer for each mode: a write made under mode 0 cannot hide one made under mode 2.
    std::vector<float> keep(12, 9.0f);
    ASSERT_EQ(
        EltwiseWithBiasLayerForward_sum_launch(mode, 2, 3, 2, 1, x0.data(), x1.data(), w0.data(),
                                               w1.data(), b.data(), keep.data(), nullptr),
        (int32_t)0x86004E21);
    EXPECT_EQ(keep, std::vector<float>(12, 9.0f));
  }
}

TEST(EltwiseWithBiasLaunch, NullPointersInEveryLauncher) {
  const int8_t q[64] = {};
  const float f[64] = {};
  int8_t qo[64];
  float fo[64];
  int32_t io[64];
  // One pass per pointer argument: the pointer numbered miss is null and the other five are valid,
  // so the status can only come from that one. The extents are all 1, which keeps even a 32-lane
  // block inside the 64-element arrays.
  for (int miss = 0; miss < 6; ++miss) {
    SCOPED_TRACE(miss);
    auto fp = [&](int k) { return k == miss ? nullptr : f; };
    auto qp = [&](int k) { return k == miss ? nullptr : q; };
    // The output is number 5. It needs its own variables because it is not const and its element
    // type differs between launchers: float, int8 or int32.
    float* fout = miss == 5 ? nullptr : fo;
    int8_t* qout = miss == 5 ? nullptr : qo;
    int32_t* iout = miss == 5 ? nullptr : io;
    // x0, x1, w0, w1, bias, output.
    const int8_t* x0 = qp(0);
    const int8_t* x1 = qp(1);
    EXPECT_EQ(EltwiseWithBiasLayerForward_sum_launch(1, 1, 1, 1, 1, fp(0), fp(1), fp(2), fp(3),
                                                     fp(4), fout, nullptr),
              CNN_STATUS_NULL_PTR);
    EXPECT_EQ(EltwiseWithBiasLayerForward_NC4HW4_int8_sum_launch(
                  1, 1, 1, 1, 1, x0, x1, fp(2), fp(3), fp(4), qout, 1, 1, 1, 1, 0, nullptr),
              CNN_STATUS_NULL_PTR);
    EXPECT_EQ(EltwiseWithBiasLayerForward_NC32HW32_int8_sum_launch(
                  1, 1, 1, 1, 1, x0, x1, fp(2), fp(3), fp(4), qout, 1, 1, 1, 1, 0, nullptr),
              CNN_STATUS_NULL_PTR);
    EXPECT_EQ(EltwiseWithBiasLayerForward_int8_sum_launch(1, 1, 1, 1, 1, x0, x1, qp(2), qp(3),
                                                          qp(4), iout, nullptr),
              CNN_STATUS_NULL_PTR);
    // The cpu forms take int8 weights and an int8 bias with an int32 output, like the int8_sum
    // launcher above, so they get qp and iout.
    EXPECT_EQ(EltwiseWithBiasLayerForward_sum_cpu(1, 1, 1, 1, 1, x0, x1, qp(2), qp(3), qp(4), iout),
              CNN_STATUS_NULL_PTR);
    EXPECT_EQ(EltwiseWithBiasLayerForward_NC4HW4_int8_sum_cpu(1, 1, 1, 1, 1, x0, x1, qp(2), qp(3),
                                                              qp(4), iout),
              CNN_STATUS_NULL_PTR);
    EXPECT_EQ(EltwiseWithBiasLayerForward_NC32HW32_int8_sum_cpu(1, 1, 1, 1, 1, x0, x1, qp(2), qp(3),
                                                                qp(4), iout),
              CNN_STATUS_NULL_PTR);
  }
}

// Codes of n x c x hw at element (b, ch, p) of a layout of L lanes (1: plain).
size_t at(int64_t b, int64_t ch, int64_t p, int64_t C, int64_t HW, int64_t L) {
  // Channel blocks per image, rounded up. With C 6, HW 3 and L 4 there are 2 blocks, and element
  // (1, 5, 2) sits at ((1 * 2 + 1) * 3 + 2) * 4 + 1 = 45 of 48. With L 1 the formula reduces to
  // plain (b * C + ch) * HW + p.
  const int64_t CL = (C + L - 1) / L;
  return (size_t)(((b * CL + ch / L) * HW + p) * L + ch % L);
}

TEST(EltwiseWithBiasLaunch, IntegerSumInEveryLayout) {
  const int64_t N = 2, C = 6, HW = 3;
  const std::vector<int8_t> w0 = {-128, 127, 1, -1, 5, 0}, w1 = {-128, 3, -2, 7, 1, 127},
                            b = {127, -128, 0, 9, -9, 1};
  for (int64_t L : {1, 4, 32}) {
    SCOPED_TRACE(L);
    // Size with the channels rounded up to whole blocks: 36 elements for L 1, 48 for L 4 and 192
    // for L 32.
    const size_t bytes = (size_t)(N * ((C + L - 1) / L) * L * HW);
    std::vector<int8_t> x0(bytes, 55), x1(bytes, 55);  // padding lanes hold junk
    // Entries of padding lanes are never assigned below and stay 0. As the inputs hold 55 there, a
    // sum that ran over the padding or left it unwritten would fail the whole-vector comparison.
    std::vector<int32_t> want(bytes, 0);
    for (int64_t n = 0; n < N; ++n)
      for (int64_t c = 0; c < C; ++c)
        for (int64_t p = 0; p < HW; ++p) {
          const size_t i = at(n, c, p, C, HW, L);
          // The first position of image 0 gets -128 in every channel to reach the largest
          // products. Elsewhere the remainder keeps the value inside int8: c 5, p 2, n 1 gives 212
          // - 128 = 84 here and 126 - 128 = -2 in x1, so want is 84 * 0 - 2 * 127 + 1 = -253.
          x0[i] = (int8_t)(n == 0 && p == 0 ? -128 : (c * 37 + p * 11 + n * 5) % 256 - 128);
          x1[i] = (int8_t)(n == 0 && p == 0 ? -128 : (c * 13 + p * 29 + n * 3) % 256 - 128);
          want[i] = (int32_t)x0[i] * w0[c] + (int32_t)x1[i] * w1[c] + b[c];
        }
    // Prefilled with 7, a value that shows up as a mismatch wherever the call fails to write.
    std::vector<int32_t> got(bytes, 7);
    const int32_t r =
        L == 1 ? EltwiseWithBiasLayerForward_sum_cpu(1, 2, 6, 3, 1, x0.data(), x1.data(), w0.data(),
                                                     w1.data(), b.data(), got.data())
        : L == 4
            ? EltwiseWithBiasLayerForward_NC4HW4_int8_sum_cpu(
                  1, 2, 6, 3, 1, x0.data(), x1.data(), w0.data(), w1.data(), b.data(), got.data())
            : EltwiseWithBiasLayerForward_NC32HW32_int8_sum_cpu(
                  1, 2, 6, 3, 1, x0.data(), x1.data(), w0.data(), w1.data(), b.data(), got.data());
    ASSERT_EQ(r, 1);
    EXPECT_EQ(got, want);
    // Element 0 is image 0, channel 0, position 0 in all three layouts: -128 * -128 twice plus 127
    // is 32895, just past the int16 limit of 32767.
    EXPECT_EQ(want[0], 127 + 128 * 128 * 2);  // beyond 16 bits, exact
    // The launcher with int32 output is compared in the plain layout only, against the same
    // expected values as the cpu form, so the two have to agree exactly.
    if (L == 1) {
      std::vector<int32_t> dev(bytes, 7);
      ASSERT_EQ(EltwiseWithBiasLayerForward_int8_sum_launch(1, 2, 6, 3, 1, x0.data(), x1.data(),
                                                            w0.data(), w1.data(), b.data(),
                                                            dev.data(), nullptr),
                1);
      EXPECT_EQ(dev, want);
    }
  }
}

TEST(EltwiseWithBiasLaunch, PackedInt8ReadsTheRealChannelsOnly) {
  // c 6 in vec4 and vec32: the weight arrays hold 6 entries; padding lanes
  // come out 0.
  const std::vector<float> w0 = {1, 2, 0.5f, -1, 4, 1}, w1 = {1, 1, 1, 1, 1, -2},
                           b = {0, 8, -8, 0, 1, 3};
  // Six channels round up to 8 lanes for vec4 and 32 for vec32, which leaves 2 and 26 padding
  // lanes. The inputs hold 100 and -20 there as well, so zeros in the output cannot come from zero
  // inputs.
  for (int64_t L : {4, 32}) {
    SCOPED_TRACE(L);
    const int64_t C = 6, HW = 2, Cp = (C + L - 1) / L * L;
    std::vector<int8_t> x0((size_t)(Cp * HW), 100), x1((size_t)(Cp * HW), -20),
        out((size_t)(Cp * HW), 99);
    // s0 = 2^-1, s1 = 2^-2, sb = 2^-3, so = 2: v = (0.5 w0 x0 + 0.25 w1 x1 + b / 8) * 2.
    const int32_t r = L == 4 ? EltwiseWithBiasLayerForward_NC4HW4_int8_sum_launch(
                                   1, 1, 6, 2, 1, x0.data(), x1.data(), w0.data(), w1.data(),
                                   b.data(), out.data(), 0.5f, 0.25f, 0.125f, 2.0f, 0, nullptr)
                             : EltwiseWithBiasLayerForward_NC32HW32_int8_sum_launch(
                                   1, 1, 6, 2, 1, x0.data(), x1.data(), w0.data(), w1.data(),
                                   b.data(), out.data(), 0.5f, 0.25f, 0.125f, 2.0f, 0, nullptr);
    ASSERT_EQ(r, 1);
    for (int64_t c = 0; c < Cp; ++c)
      for (int64_t p = 0; p < HW; ++p) {
        int32_t want = 0;
        if (c < C) {
          // Channel 0 gives (50 - 5 + 0) * 2 = 90, channel 1 gives 192 and saturates to 127,
          // channel 3 gives -110, and channel 5 gives (50 + 10 + 0.375) * 2 = 120.75, which rounds
          // to 121. The lower limit is -127, not -128.
          const double v = (0.5 * w0[c] * 100 + 0.25 * w1[c] * -20 + b[c] / 8.0) * 2.0;
          want = v >= 127 ? 127 : v < -127 ? -127 : (int32_t)std::floor(v + 0.5);
        }
        EXPECT_EQ(out[at(0, c, p, Cp, HW, L)], want) << c << " " << p;
      }
  }
}

TEST(PadLaunch, BorderCodeAndRefusals) {
  // vec4, c 3, 1 x 1 input, P 1: a 3 x 3 output whose ring holds 64 (0.5 at fl 7).
  const int8_t in[4] = {10, 20, 30, 99};
  std::vector<int8_t> out(36, 0);
  ASSERT_EQ(cnn_pad_forward_cuda(in, out.data(), CNN_FORMAT_NCHW_VEC, CNN_DT_INT8, CNN_DT_INT8, 1,
                                 0.5f, 1, 3, 1, 1, 3, 3, nullptr, 0, 7, 7, CNN_VEC_ALIGN_4),
            1);
  // Position 4 is the centre of the 3 x 3 output. It carries the input block as it stands,
  // including the 99 in the padding lane, while the border code 64 = 0.5 * 2^7 fills all four
  // lanes of the other eight positions.
  for (int q = 0; q < 9; ++q)
    for (int k = 0; k < 4; ++k) EXPECT_EQ(out[q * 4 + k], q == 4 ? in[k] : 64) << q << " " << k;
  // Each row departs from the accepted call above in a single argument, so a refusal can be traced
  // to that argument. The output length stays 7, which makes 6 in the last row the mismatch.
  const struct {
    const char* what;
    int32_t format, in_type, out_type, fl_in;
  } refusals[] = {
      {"plain input", CNN_FORMAT_NCHW, CNN_DT_INT8, CNN_DT_INT8, 7},
      {"float input", CNN_FORMAT_NCHW_VEC, CNN_DT_FLT32, CNN_DT_INT8, 7},
      {"float output", CNN_FORMAT_NCHW_VEC, CNN_DT_INT8, CNN_DT_FLT32, 7},
      {"lengths differ", CNN_FORMAT_NCHW_VEC, CNN_DT_INT8, CNN_DT_INT8, 6},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.what);
    for (int32_t vec : {CNN_VEC_ALIGN_4, CNN_VEC_ALIGN_32}) {
      std::vector<int8_t> keep(96, 5);
      EXPECT_EQ(cnn_pad_forward_cuda(in, keep.data(), c.format, c.in_type, c.out_type, 1, 0.5f, 1,
                                     3, 1, 1, 3, 3, nullptr, 0, c.fl_in, 7, vec),
                kNotSupport);
      EXPECT_EQ(keep, std::vector<int8_t>(96, 5));
    }
  }
  // An output larger than the input and its border reads no input there.
  std::vector<int8_t> wide(4 * 4 * 4, 0);
  ASSERT_EQ(cnn_pad_forward_int8_vec_launch(in, wide.data(), 1, -1.0f, 1, 3, 1, 1, 4, 4, nullptr, 0,
                                            0, 0),
            1);
  // The border of 1 moves the single input pixel to row 1, column 1. Row 2, column 2 is already
  // past the input, so it holds the border value -1 at length 0.
  EXPECT_EQ(wide[(1 * 4 + 1) * 4], 10);
  EXPECT_EQ(wide[(2 * 4 + 2) * 4], -1);
}

TEST(CropShapeLaunch, WindowAndRefusals) {
  // 2 x 2 x 3 x 3 -> 1 x 1 x 2 x 2 at offsets (1, 1, 0, 1).
  std::vector<float> in(36);
  for (int i = 0; i < 36; ++i) in[i] = (float)i;
  std::vector<float> out(4, 0.0f);
  // After the type and a 0 come the window's n, c, h, w, then the input's c, h, w, then the four
  // offsets. The input's image count is not passed. The first element read is ((1 * 2 + 1) * 3 +
  // 0) * 3 + 1 = 28, and the next row starts 3 further on, at 31.
  ASSERT_EQ(CNN_CROPSHAPE_crop_copy_launch(in.data(), out.data(), CNN_DT_FLT32, 0, 1, 1, 2, 2, 2, 3,
                                           3, 1, 1, 0, 1, nullptr),
            1);
  const std::vector<float> want = {28, 29, 31, 32};  // image 1, channel 1 = 27..35
  EXPECT_EQ(out, want);
  // The window fits the input and the offsets are 0, so the element type is the only reason left
  // for a refusal.
  EXPECT_EQ(CNN_CROPSHAPE_crop_copy_launch(in.data(), out.data(), CNN_DT_FLT16, 0, 1, 1, 2, 2, 2, 3,
                                           3, 0, 0, 0, 0, nullptr),
            kNotSupport);
  EXPECT_EQ(CNN_CROPSHAPE_crop_copy_launch(in.data(), out.data(), CNN_DT_INT8, 0, 1, 1, 2, 2, 2, 3,
                                           3, 0, 0, 0, 0, nullptr),
            kNotSupport);
  // An empty window is an invalid launch configuration.
  EXPECT_EQ(CNN_CROPSHAPE_crop_copy_launch(in.data(), out.data(), CNN_DT_FLT32, 0, 0, 1, 2, 2, 2, 3,
                                           3, 0, 0, 0, 0, nullptr),
            CNN_STATUS_CUDA_BASE + 9);
}

// One IntEltBN layer record by hand: two int8 inputs of c 3, one position.
struct IntEltBnRig {
  // layer and args point into this same object and its vectors, so a rig has to be used where it
  // was built: a copied one would still point at the members of the original.
  cnn_layer_desc desc{};
  cnn_layer layer{};
  cnn_blob in[2]{};
  std::vector<int8_t> x0, x1, out;
  std::vector<float> a0 = {1, 1, 1}, a1 = {1, 1, 1}, b = {0, 0, 0};
  int_elt_bn_launch_args args{};
  explicit IntEltBnRig(int32_t vec) {
    // One position of one block. Three channels leave lane 3 as padding in both packings, and it
    // starts at 100 like the real lanes, so a 0 in the output there has to be written or left from
    // the zeroed buffer, not summed.
    const size_t bytes = vec == CNN_VEC_ALIGN_32 ? 32 : 4;
    x0.assign(bytes, 100);
    x1.assign(bytes, 100);
    out.assign(bytes, 0);
    desc.hw_type = vec == CNN_VEC_ALIGN_32 ? 2 : 0;
    layer.desc = &desc;
    layer.input_blobs_num = 2;
    layer.output_blobs_num = 1;
    for (int i = 0; i < 2; ++i) {
      in[i].ndims = 4;
      in[i].shape[0] = 1;
      in[i].shape[1] = 3;
      // shape[4] is set to 1 although ndims is 4, so a product over all five extents still gives
      // the element count.
      in[i].shape[2] = in[i].shape[3] = in[i].shape[4] = 1;
      in[i].type = CNN_DT_INT8;
      in[i].format = CNN_FORMAT_NCHW_VEC;
      in[i].vec_align = vec;
      in[i].gpu_data = i == 0 ? x0.data() : x1.data();
      layer.input_blobs[i] = &in[i];
    }
    // Inputs are held by pointer but outputs by value. The copy is taken after the loop so that it
    // carries the finished shape, type and packing. Only the data pointer is then changed, as
    // otherwise the result would overwrite x0.
    layer.output_blobs[0] = in[0];
    layer.output_blobs[0].gpu_data = out.data();
    args = {a0.data(), a1.data(), b.data(), 1, 0, {nullptr, nullptr}};
  }
};

TEST(IntEltBnLaunch, SumAtTheShiftAndTheOutputType) {
  for (int32_t vec : {CNN_VEC_ALIGN_4, CNN_VEC_ALIGN_32}) {
    SCOPED_TRACE(vec);
    IntEltBnRig r(vec);
    ASSERT_EQ(cnn_int_elt_bn_forward_cuda_int8_vec(&r.args, &r.layer), 1);
    EXPECT_EQ(r.out[0], 100);  // 200 * 2^-1
    EXPECT_EQ(r.out[3], 0);    // padding lane
    // Without the shift the sum 100 + 100 = 200 no longer fits and saturates. The output has its
    // own buffer, so the second run reads the same inputs as the first.
    r.args.shift = 0;
    ASSERT_EQ(cnn_int_elt_bn_forward_cuda_int8_vec(&r.args, &r.layer), 1);
    EXPECT_EQ(r.out[0], 127);
    r.layer.output_blobs[0].type = CNN_DT_FLT32;
    EXPECT_EQ(cnn_int_elt_bn_forward_cuda_int8_vec(&r.args, &r.layer), kNotSupport);
  }
}

TEST(BiasPadCropLaunch, FailedLaunchReachesTheCaller) {
  // Launchers report a device error as CNN_STATUS_CUDA_BASE plus its code, so the injected 98 has
  // to come back as base + 98.
  constexpr int e = 98;
  const int32_t want = CNN_STATUS_CUDA_BASE + e;
  std::vector<float> f(64, 1.0f), fo(64);
  std::vector<int8_t> q(64, 1), qo(64);
  std::vector<int32_t> io(64);
  IntEltBnRig r4(CNN_VEC_ALIGN_4), r32(CNN_VEC_ALIGN_32);
  // The lambdas capture by reference and share the buffers above, which therefore have to outlive
  // the loop. Every size is chosen to fit 64 elements, because the calls really run before and
  // after the injected error.
  const struct {
    const char* name;
    std::function<int32_t()> call;
  } launchers[] = {
      {"EltwiseWithBiasLayerForward_sum_launch",
       [&] {
         return EltwiseWithBiasLayerForward_sum_launch(1, 1, 2, 2, 1, f.data(), f.data(), f.data(),
                                                       f.data(), f.data(), fo.data(), nullptr);
       }},
      {"EltwiseWithBiasLayerForward_NC4HW4_int8_sum_launch",
       [&] {
         return EltwiseWithBiasLayerForward_NC4HW4_int8_sum_launch(
             1, 1, 2, 2, 1, q.data(), q.data(), f.data(), f.data(), f.data(), qo.data(), 1, 1, 1, 1,
             0, nullptr);
       }},
      {"EltwiseWithBiasLayerForward_NC32HW32_int8_sum_launch",
       [&] {
         // One channel and one position already fill a 32-byte block here, half of the 64-byte
         // buffers.
         return EltwiseWithBiasLayerForward_NC32HW32_int8_sum_launch(
             1, 1, 1, 1, 1, q.data(), q.data(), f.data(), f.data(), f.data(), qo.data(), 1, 1, 1, 1,
             0, nullptr);
       }},
      {"EltwiseWithBiasLayerForward_int8_sum_launch",
       [&] {
         return EltwiseWithBiasLayerForward_int8_sum_launch(
             1, 1, 2, 2, 1, q.data(), q.data(), q.data(), q.data(), q.data(), io.data(), nullptr);
       }},
      {"cnn_int_elt_bn_forward_int8_vec_launch",
       [&] { return cnn_int_elt_bn_forward_int8_vec_launch(&r4.args, &r4.layer); }},
      {"cnn_int_elt_bn_forward_int8_vec_tensor_core_launch",
       [&] { return cnn_int_elt_bn_forward_int8_vec_tensor_core_launch(&r32.args, &r32.layer); }},
      {"cnn_int_elt_bn_forward_cuda_int8_vec",
       [&] { return cnn_int_elt_bn_forward_cuda_int8_vec(&r32.args, &r32.layer); }},
      {"cnn_pad_forward_cuda",
       [&] {
         return cnn_pad_forward_cuda(q.data(), qo.data(), CNN_FORMAT_NCHW_VEC, CNN_DT_INT8,
                                     CNN_DT_INT8, 1, 0.0f, 1, 3, 1, 1, 3, 3, nullptr, 0, 0, 0,
                                     CNN_VEC_ALIGN_4);
       }},
      {"cnn_pad_forward_int8_vec_launch",
       [&] {
         return cnn_pad_forward_int8_vec_launch(q.data(), qo.data(), 1, 0.0f, 1, 3, 1, 1, 3, 3,
                                                nullptr, 0, 0, 0);
       }},
      {"cnn_pad_forward_int8_vec_tensor_core_launch",
       [&] {
         // No border and a 1 x 1 output: with 32 lanes a 3 x 3 output would take 288 bytes, but qo
         // holds 64.
         return cnn_pad_forward_int8_vec_tensor_core_launch(q.data(), qo.data(), 0, 0.0f, 1, 3, 1,
                                                            1, 1, 1, nullptr, 0, 0, 0);
       }},
      {"CNN_CROPSHAPE_crop_copy_launch",
       [&] {
         return CNN_CROPSHAPE_crop_copy_launch(f.data(), fo.data(), CNN_DT_FLT32, 0, 1, 1, 2, 2, 1,
                                               3, 3, 0, 0, 1, 1, nullptr);
       }},
  };
  for (const auto& l : launchers) {
    SCOPED_TRACE(l.name);
    // The first call shows that the arguments are good, so the failure that follows can only come
    // from the injected error. The injection has to sit directly before the second call, since the
    // next launch uses it up.
    ASSERT_EQ(l.call(), 1);
    qdev::host_inject_launch_error(e);
    EXPECT_EQ(l.call(), want);
    EXPECT_EQ(l.call(), 1);  // consumed: the next launch is clean
  }
}

}  // namespace
