// The crop launchers, the similarity kernels and the selector refusals of
// the copy and combination launchers, against double references.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "libcnn/layers_cuda/concat_layer_cuda.h"
#include "libcnn/layers_cuda/cosine_similarity_layer_cuda.h"
#include "libcnn/layers_cuda/crop_layer_cuda.h"
#include "libcnn/layers_cuda/eltwise_layer_cuda.h"
#include "libcnn/layers_cuda/eltwise_with_bias_layer_cuda.h"
#include "libcnn/layers_cuda/tests/launch_check.h"
#include "libcnn/layers_cuda/tmp_similarity_layer_cuda.h"
#include "libcnn/net/cnn_types.h"

namespace {

using launch_check::kBadArg;
using launch_check::kNotSupport;

// Wraps memory that the caller keeps alive; the blob does not own it. Clearing the structure first
// leaves the packing and fixed-point fields at 0, so tests that need them set them afterwards.
cnn_blob blob(void* data, int n, int c, int h, int w, int32_t type) {
  cnn_blob b;
  std::memset(&b, 0, sizeof(b));
  b.ndims = 4;
  b.shape[0] = n;
  b.shape[1] = c;
  b.shape[2] = h;
  b.shape[3] = w;
  b.type = type;
  b.gpu_data = data;
  return b;
}

// Each input element holds its own index, so an output value tells which element was copied. The
// centre case must yield 5, 6, 9 and 10 from the 4 x 4 plane.
TEST(CropLaunch, FloatWindowAtOffsets) {
  const struct {
    int in[4], out[4], off[4];
  } cases[] = {
      {{1, 1, 4, 4}, {1, 1, 2, 2}, {0, 0, 1, 1}},  // the centre
      {{2, 3, 5, 7}, {2, 3, 2, 3}, {0, 0, 3, 4}},  // the far corner of every plane
      {{1, 4, 3, 3}, {1, 2, 3, 3}, {0, 1, 0, 0}},  // channels of one image
      {{2, 2, 1, 1}, {2, 2, 1, 1}, {0, 0, 0, 0}},  // 1 x 1 planes, nothing cut
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(testing::Message() << k.in[1] << "x" << k.in[2] << "x" << k.in[3] << " -> "
                                    << k.out[1] << "x" << k.out[2] << "x" << k.out[3]);
    std::vector<float> x((size_t)k.in[0] * k.in[1] * k.in[2] * k.in[3]);
    for (size_t e = 0; e < x.size(); ++e) x[e] = (float)e;
    const size_t count = (size_t)k.out[0] * k.out[1] * k.out[2] * k.out[3];
    // The extra element lies just past the window. Inputs are never negative, so a -1 there means
    // it was not overwritten.
    std::vector<float> y(count + 1, -1.0f);
    const cnn_blob in = blob(x.data(), k.in[0], k.in[1], k.in[2], k.in[3], CNN_DT_FLT32);
    cnn_blob out = blob(y.data(), k.out[0], k.out[1], k.out[2], k.out[3], CNN_DT_FLT32);
    ASSERT_EQ(crop_copy_new_launch(&in, &out, k.off, nullptr), 1);
    for (int b = 0; b < k.out[0]; ++b)
      for (int c = 0; c < k.out[1]; ++c)
        for (int h = 0; h < k.out[2]; ++h)
          for (int w = 0; w < k.out[3]; ++w) {
            const size_t o = (((size_t)b * k.out[1] + c) * k.out[2] + h) * k.out[3] + w;
            // The offsets are added to each coordinate before the input's own sizes are applied.
            // In the second case the last output element, 35, has coordinates (1, 2, 1, 2) and
            // reads input (1, 2, 4, 6), which is element 209, the last one.
            const size_t i =
                (((size_t)(b + k.off[0]) * k.in[1] + c + k.off[1]) * k.in[2] + h + k.off[2]) *
                    k.in[3] +
                w + k.off[3];
            EXPECT_EQ(y[o], x[i]) << b << " " << c << " " << h << " " << w;
          }
    EXPECT_EQ(y.back(), -1.0f);
  }
}

TEST(CropLaunch, Int8WindowInBothPackings) {
  // c = 5: vec4 pads to 8 channels, vec32 to 32; padding lanes move as well.
  const int n = 2, c = 5, H = 4, W = 5, h = 2, w = 3, oh = 1, ow = 2;
  for (const int vec : {CNN_VEC_ALIGN_4, CNN_VEC_ALIGN_32}) {
    SCOPED_TRACE(vec);
    const int L = vec == CNN_VEC_ALIGN_32 ? 32 : 4;
    // Lanes are counted in whole groups of L, so the buffers are sized by the padded count Cp
    // while the blobs carry the real c.
    const int Cp = (c + L - 1) / L * L;
    std::vector<int8_t> x((size_t)n * Cp * H * W);
    // The remainder keeps values between -125 and 125, so the cast to int8 loses nothing, and any
    // 251 neighbouring bytes are all different.
    for (size_t e = 0; e < x.size(); ++e) x[e] = (int8_t)(e * 7 % 251 - 125);
    std::vector<int8_t> y((size_t)n * Cp * h * w + 1, 99);
    cnn_blob in = blob(x.data(), n, c, H, W, CNN_DT_INT8);
    in.format = CNN_FORMAT_NCHW_VEC;
    in.vec_align = vec;
    in.fl_num = 1;
    in.fl[0] = 5;
    cnn_blob out = blob(y.data(), n, c, h, w, CNN_DT_INT8);
    const int32_t off[4] = {0, 0, oh, ow};
    ASSERT_EQ(crop_copy_int8_tensorcore_launch(&in, &out, off, vec, nullptr), 1);
    // byte of (b, ch, y, x) in the packing
    const auto at = [&](int b, int ch, int yy, int xx, int hh, int ww) {
      return (size_t)b * Cp * hh * ww + ((size_t)(ch / L) * hh * ww + yy * ww + xx) * L + ch % L;
    };
    for (int b = 0; b < n; ++b)
      for (int ch = 0; ch < Cp; ++ch)
        for (int yy = 0; yy < h; ++yy)
          for (int xx = 0; xx < w; ++xx)
            EXPECT_EQ(y[at(b, ch, yy, xx, h, w)], x[at(b, ch, yy + oh, xx + ow, H, W)])
                << b << " " << ch << " " << yy << " " << xx;
    EXPECT_EQ(y.back(), 99);
    EXPECT_EQ(out.fl[0], 5);  // the output takes the input's fixed-point record
  }
}

TEST(CropLaunch, Refusals) {
  std::vector<float> x(64, 1.0f), y(64, 7.0f);
  // The second offset starts at row 3. With an output 2 rows high the window would end at row 5 of
  // an input that has only 4.
  const int32_t zero[4] = {0, 0, 0, 0}, past[4] = {0, 0, 3, 0};
  cnn_blob in = blob(x.data(), 1, 2, 4, 4, CNN_DT_FLT32);
  // Only the height exceeds the input, 5 against 4. The last blob fits in the plane but has one
  // channel where the input has two.
  cnn_blob big = blob(y.data(), 1, 2, 5, 4, CNN_DT_FLT32);
  cnn_blob small = blob(y.data(), 1, 2, 2, 2, CNN_DT_FLT32);
  cnn_blob fewer = blob(y.data(), 1, 1, 2, 2, CNN_DT_INT8);
  const struct {
    const char* name;
    std::function<int32_t()> call;
    int32_t status;
    // The number of log lines expected. Some refusals report a status without printing anything,
    // so 0 is checked as strictly as 1.
    long lines;
  } cases[] = {
      {"fp32 larger output", [&] { return crop_copy_new_launch(&in, &big, zero, nullptr); },
       kBadArg, 1},
      {"fp32 window past the input",
       [&] { return crop_copy_new_launch(&in, &small, past, nullptr); }, kBadArg, 0},
      {"fp32 null offsets", [&] { return crop_copy_new_launch(&in, &small, nullptr, nullptr); },
       CNN_STATUS_NULL_PTR, 0},
      {"int8 larger output",
       [&] { return crop_copy_int8_tensorcore_launch(&in, &big, zero, 1, nullptr); }, kBadArg, 1},
      {"int8 fewer channels",
       [&] { return crop_copy_int8_tensorcore_launch(&in, &fewer, zero, 1, nullptr); }, kBadArg,
       1},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const launch_check::Logged l = launch_check::logged(k.call);
    EXPECT_EQ(l.status, k.status);
    EXPECT_EQ(l.lines(), k.lines) << l.log;
    // The array is shared by all cases and never refilled, so it must still hold its first fill
    // after each call.
    EXPECT_EQ(y, std::vector<float>(64, 7.0f));
  }
  // The table checks only how many lines are logged, so the call is repeated here to check the
  // wording.
  const launch_check::Logged l = launch_check::logged(
      [&] { return crop_copy_int8_tensorcore_launch(&in, &fewer, zero, 1, nullptr); });
  EXPECT_NE(l.log.find("Don't support crop in n or c dim"), std::string::npos) << l.log;
}

// For each pixel the score sums, over the K templates, the cosine between the channel vector of
// the image and that of the template. Each image gets two output maps, the scaled score and its
// negative.
TEST(SimilarityLaunch, CosineScoresAgainstDoubleReference) {
  const int N = 2, C = 5, P = 7, K = 3;
  std::mt19937 rng(4);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<float> x((size_t)N * C * P), t((size_t)K * C * P);
  for (float& v : x) v = u(rng);
  for (float& v : t) v = u(rng);
  // Pixel 0 of image 0 is all zero (scores 0); pixel 1 of image 1 equals
  // every template there (score K).
  for (int c = 0; c < C; ++c) {
    // These planted values must follow the random fill, which would otherwise overwrite them.
    x[(size_t)c * P] = 0.0f;
    for (int k = 0; k < K; ++k) t[((size_t)k * C + c) * P + 1] = x[((size_t)C + c) * P + 1];
  }
  const float scale = 0.75f;
  std::vector<float> out((size_t)N * 2 * P + 1, 9.0f);
  ASSERT_EQ(cnn_cosine_similarity_forward_launch(x.data(), t.data(), &scale, out.data(), N, C, P, K,
                                                 nullptr),
            1);
  for (int b = 0; b < N; ++b)
    for (int s = 0; s < P; ++s) {
      double S = 0;
      for (int k = 0; k < K; ++k) {
        double dot = 0, a = 0, q = 0;
        for (int c = 0; c < C; ++c) {
          const double xv = x[((size_t)b * C + c) * P + s], tv = t[((size_t)k * C + c) * P + s];
          dot += xv * tv;
          a += xv * xv;
          q += tv * tv;
        }
        // The floor keeps the all-zero pixel from dividing 0 by 0; its score is then 0 / 1e-8 = 0.
        S += dot / std::fmax(std::sqrt(a * q), 1e-8);
      }
      EXPECT_NEAR(out[((size_t)b * 2) * P + s], S * scale, 1e-5) << b << " " << s;
      EXPECT_NEAR(out[((size_t)b * 2 + 1) * P + s], -S * scale, 1e-5) << b << " " << s;
    }
  EXPECT_EQ(out[0], 0.0f);
  // Image 1 starts at 2 * P because each image has two maps, so this is its pixel 1. Three cosines
  // of 1 times the scale 0.75 give 2.25.
  EXPECT_NEAR(out[(size_t)2 * P + 1], K * scale, 1e-5);
  EXPECT_EQ(out.back(), 9.0f);
}

TEST(SimilarityLaunch, ElementWiseSteps) {
  // The count 1029 is 2 * 512 + 5, so the last block is only partly used.
  const int n = 1029;  // more than two blocks of 512
  std::vector<float> a(n), b(n);
  for (int i = 0; i < n; ++i) {
    a[i] = 0.01f * (float)(i % 97) + (i % 5 == 0 ? 0.0f : 0.5f);
    // The second operand falls through zero near element 750 and is negative after that, so the
    // steps see both signs.
    b[i] = 1.5f - 0.002f * (float)i;
  }
  a[3] = 0.0f;
  b[3] = 0.0f;  // norm of zeros stores the floor
  std::vector<float> sum(n + 1, 9.0f), mul(n + 1, 9.0f), div(n + 1, 9.0f), norm(n + 1, 9.0f);
  ASSERT_EQ(cnn_tmp_similarity_launch(n, a.data(), b.data(), sum.data(), nullptr), 1);
  ASSERT_EQ(mul_launch(n, a.data(), b.data(), mul.data(), nullptr), 1);
  ASSERT_EQ(div_launch(n, a.data(), b.data(), div.data(), nullptr), 1);
  ASSERT_EQ(norm_proc_launch(n, a.data(), b.data(), norm.data(), nullptr), 1);
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(sum[i], a[i] + b[i]) << i;
    EXPECT_EQ(mul[i], a[i] * b[i]) << i;
    // Elements with a zero divisor are left out. At element 3 the quotient is 0 / 0, a NaN, which
    // would not equal even itself.
    if (b[i] != 0.0f) {
      EXPECT_EQ(div[i], a[i] / b[i]) << i;
    }
    // Where the product is negative the square root is NaN, and fmax then returns its other
    // argument, so 1e-8 is wanted there too.
    EXPECT_NEAR(norm[i], std::fmax(std::sqrt((double)a[i] * b[i]), 1e-8), 1e-6) << i;
  }
  EXPECT_EQ(norm[3], 1e-8f);
  for (const auto* v : {&sum, &mul, &div, &norm}) EXPECT_EQ(v->back(), 9.0f);
  // Scaling works in place, so it runs on a copy with its own end marker, and a stays available
  // for the expected values.
  std::vector<float> d = a;
  d.push_back(9.0f);
  const float s = 3.0f;
  ASSERT_EQ(scale_launch(n, d.data(), &s, 0.25f, nullptr), 1);
  // Multiplying by 0.25 is exact for these values, so only the product with 3 rounds and equality
  // can be asked for.
  for (int i = 0; i < n; ++i) EXPECT_EQ(d[i], (a[i] * 3.0f) * 0.25f) << i;
  EXPECT_EQ(d.back(), 9.0f);
}

// Selectors outside a launcher's table and data with no kernel are refused
// with one line and nothing written.
TEST(CopyCombineLaunch, RefusalsLeaveTheOutput) {
  // The fills 9 and 7 differ from the inputs, so a copied or combined result would show in the
  // output arrays.
  std::vector<int8_t> src(32, 5), dst(32, 9);
  std::vector<float> f(8, 1.0f), g(8, 2.0f), o(8, 7.0f);
  const void* in[2] = {f.data(), g.data()};
  const float coeff[2] = {1.0f, 1.0f};
  const std::vector<int8_t> q(8, 3);
  std::vector<float> w(8, 1.0f);
  std::vector<int32_t> iout(8, 7);
  const struct {
    const char* name;
    std::function<int32_t()> call;
    int32_t status;
  } cases[] = {
      {"concat vec align 0",
       [&] {
         // The last argument but one carries the vec align under test: 0 here and 3 in the next
         // case.
         return cnn_concat_copy_int8_cuda(src.data(), dst.data(), 0, 1, 3, 6, 1, 0, 2, 2, nullptr,
                                          0, 0);
       },
       kBadArg},
      {"concat one image vec align 3",
       [&] {
         return cnn_concat_copy_int8_image_cuda(src.data(), dst.data(), 0, 1, 3, 3, 0, 0, 0, 0,
                                                nullptr, 3, 0);
       },
       kBadArg},
      {"eltwise sum of type 3",
       [&] {
         // The type is the last argument but one, here 3. The product and max cases below pass
         // CNN_DT_INT8 in the same place.
         return cnn_eltwise_sum_forward_cuda_fp32(in, o.data(), coeff, 0, nullptr, nullptr,
                                                  nullptr, 1, 2, 4, 2, 3, nullptr);
       },
       kNotSupport},
      {"eltwise product of int8",
       [&] {
         return cnn_eltwise_prod_forward_cuda(in, o.data(), nullptr, 0, nullptr, nullptr, nullptr,
                                              1, 2, 4, 2, CNN_DT_INT8, nullptr);
       },
       kNotSupport},
      {"eltwise max of int8",
       [&] {
         return cnn_eltwise_max_forward_cuda(in, o.data(), 0, nullptr, nullptr, nullptr, 1, 2, 4,
                                             2, CNN_DT_INT8, nullptr);
       },
       kNotSupport},
      {"bias vec4 product",
       [&] {
         return EltwiseWithBiasLayerForward_NC4HW4_int8_sum_launch(
             2, 1, 2, 2, 1, q.data(), q.data(), w.data(), w.data(), w.data(), dst.data(), 1, 1, 1,
             1, 0, nullptr);
       },
       kNotSupport},
      {"bias vec32 max",
       [&] {
         return EltwiseWithBiasLayerForward_NC32HW32_int8_sum_launch(
             3, 1, 2, 1, 1, q.data(), q.data(), w.data(), w.data(), w.data(), dst.data(), 1, 1, 1,
             1, 0, nullptr);
       },
       kNotSupport},
      {"bias plain int8 product",
       [&] {
         return EltwiseWithBiasLayerForward_int8_sum_launch(0, 1, 2, 2, 1, q.data(), q.data(),
                                                            q.data(), q.data(), q.data(),
                                                            iout.data(), nullptr);
       },
       kNotSupport},
      {"bias host product",
       [&] {
         return EltwiseWithBiasLayerForward_NC4HW4_int8_sum_cpu(0, 1, 2, 2, 1, q.data(), q.data(),
                                                                q.data(), q.data(), q.data(),
                                                                iout.data());
       },
       kNotSupport},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const launch_check::Logged l = launch_check::logged(k.call);
    EXPECT_EQ(l.status, k.status);
    EXPECT_EQ(l.lines(), 1) << l.log;
    // All three output arrays are compared in full after each case, whichever one the call was
    // given. They are shared and never reset, so they must keep their first fill through the whole
    // table.
    EXPECT_EQ(dst, std::vector<int8_t>(32, 9));
    EXPECT_EQ(o, std::vector<float>(8, 7.0f));
    EXPECT_EQ(iout, std::vector<int32_t>(8, 7));
  }
}

}  // namespace
