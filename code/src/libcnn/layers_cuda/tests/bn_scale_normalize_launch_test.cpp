// Batch-norm, Scale and L2-normalise launchers on the host back end: fp32
// within float rounding and int8 within one code of double references over
// odd channel counts, 1 x 1 maps and both packings; zero-norm images; the
// refusals with their lines.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "testkit/cnn_layer_cvdnn_ref.h"
#include "testkit/cnn_layer_direct_rig.h"
#include "libcnn/layers_cuda/bn_layer_cuda.h"
#include "libcnn/layers_cuda/normalize_layer_cuda.h"
#include "libcnn/layers_cuda/scale_layer_cuda.h"
#include "libcnn/layers_cuda/tests/launch_check.h"
#include "libcnn/net/cnn_base.h"

namespace {

using launch_check::kBadArg;
using launch_check::kEmptyGrid;
using launch_check::kNotSupport;
using launch_check::logged;

// Double reference for int8 output: rounds halves upwards and saturates at 127 above and -127 -
// ext below. For v = -127.6, ext 0 gives -127, while ext 1 gives floor(-127.1) = -128. The negated
// test also sends NaN to 127, so the cast never sees it.
int32_t trim_ref(double v, int32_t ext) {
  if (v < -127.0 - ext) return -127 - ext;
  if (!(v < 127.0)) return 127;
  return (int32_t)std::floor(v + 0.5);
}

// Repeatable codes over the full range -128..127: the same count and seed give the same sequence,
// so a failure can be reproduced.
std::vector<int32_t> some_codes(size_t count, uint32_t seed) {
  std::vector<int32_t> v(count);
  uint32_t s = seed;
  for (int32_t& q : v) {
    // Unsigned overflow wraps and is part of the generator. The code is taken from the top byte
    // because the low bits of such a generator repeat after short periods.
    s = s * 1664525u + 1013904223u;
    q = (int32_t)(s >> 24) - 128;
  }
  return v;
}

struct Shape {
  int32_t n, c, h, w;
  // The cast on the first factor makes the whole product run in size_t.
  size_t count() const { return (size_t)n * c * h * w; }
};
// The channel counts probe the packing: 1, 3 and 5 leave padding in both, 37 spills five channels
// into a second block of 32 and one into a tenth block of 4, and 64 fills both exactly. Two of the
// shapes have several images, which shows whether the factors start again at channel 0.
const Shape kShapes[] = {{1, 1, 1, 1}, {2, 3, 5, 7}, {1, 5, 1, 1}, {3, 37, 2, 3}, {1, 64, 3, 1}};

// ------------------------------------------------------------ batch norm

TEST(BnLaunch, Fp32WithinFloatRounding) {
  for (const Shape& s : kShapes) {
    SCOPED_TRACE(s.c);
    const int32_t hw = s.h * s.w;
    const std::vector<float> x = cvdnn_ref::random_values(s.count(), 5 + s.c);
    const std::vector<float> scale = cvdnn_ref::random_values(s.c, 6, -3, 3);
    const std::vector<float> shift = cvdnn_ref::random_values(s.c, 7, -3, 3);
    std::vector<float> y(s.count(), 0.0f);
    ASSERT_EQ(CNN_BN_nchw_cuda(x.data(), y.data(), scale.data(), shift.data(), s.n, s.c, hw, hw,
                               CNN_DT_FLT32, nullptr),
              1);
    for (size_t i = 0; i < s.count(); ++i) {
      // Channel of a plain index, repeated per image. For 2 x 3 x 5 x 7, hw is 35 and i = 110
      // gives 110 / 35 = 3, then 3 % 3 = 0: channel 0 of image 1.
      const size_t ch = (i / hw) % s.c;
      const double want = (double)x[i] * scale[ch] + shift[ch];
      // The tolerance grows with the result, and the added 1 keeps it from shrinking to nothing
      // when product and shift nearly cancel.
      ASSERT_NEAR(y[i], want, 1e-6 * (std::fabs(want) + 1)) << i;
    }
  }
  // scale 2, shift 1: 3 gives 7.
  const float x = 3.0f, two = 2.0f, one = 1.0f;
  float y = 0.0f;
  ASSERT_EQ(CNN_BN_nchw_cuda(&x, &y, &two, &one, 1, 1, 1, 1, CNN_DT_FLT32, nullptr), 1);
  EXPECT_EQ(y, 7.0f);
}

TEST(BnLaunch, Int8BothPackingsWithinOneCode) {
  for (const Shape& s : kShapes) {
    for (int32_t vec : {CNN_VEC_ALIGN_4, CNN_VEC_ALIGN_32}) {
      // Codes stand for q * 2^-fl_in, so 4 divides them by 16 and -2 multiplies them by 4. The
      // negative length checks that the shift also works in the other direction.
      for (int32_t fl_in : {4, 0, -2}) {
        for (int32_t ext : {0, 1}) {
          SCOPED_TRACE(testing::Message()
                       << "c " << s.c << " vec " << vec << " fl " << fl_in << " ext " << ext);
          const std::vector<int32_t> q = some_codes(s.count(), 9 + s.c);
          direct_rig::Blob in = direct_rig::Blob::int8({s.n, s.c, s.h, s.w}, q, fl_in, vec);
          direct_rig::Blob out = direct_rig::Blob::int8(
              {s.n, s.c, s.h, s.w}, std::vector<int32_t>(s.count(), 77), 0, vec);
          // The padding lanes of the output are written too.
          std::fill(out.storage.begin(), out.storage.end(), (uint8_t)77);
          // Wide enough to saturate: at fl_in -2 a code of 100 with scale 40 gives 16000, far
          // beyond either limit, while at fl_in 4 many results stay in range and test the
          // rounding.
          const std::vector<float> scale = cvdnn_ref::random_values(s.c, 3, -40, 40);
          const std::vector<float> shift = cvdnn_ref::random_values(s.c, 4, -60, 60);
          ASSERT_EQ(
              CNN_BN_nchw_int8_vec_cuda(in.b.gpu_data, out.b.gpu_data, scale.data(), shift.data(),
                                        s.n, s.c, s.h * s.w, fl_in, nullptr, vec, ext),
              1);
          const std::vector<int32_t> got = direct_rig::codes_of(out.b);
          for (size_t i = 0; i < s.count(); ++i) {
            const size_t ch = (i / (s.h * s.w)) % s.c;
            // The output is at length 0. Scale 10, code 40, fl_in 4 and shift 5 give 400 / 16 + 5
            // = 30.
            const int32_t want =
                trim_ref(scale[ch] * q[i] * std::ldexp(1.0, -fl_in) + shift[ch], ext);
            // One code of slack: when a value lies close to a half, float and double arithmetic
            // can round to neighbouring codes.
            ASSERT_LE(std::abs(got[i] - want), 1) << i;
          }
          // Cp is the channel count rounded up to whole blocks, 40 or 64 for c 37. The lanes from
          // c to Cp have to be 0, and since the storage was filled with 77, a lane that was
          // skipped shows up.
          const int32_t L = vec == CNN_VEC_ALIGN_32 ? 32 : 4, Cp = (s.c + L - 1) / L * L;
          for (int32_t b = 0; b < s.n; ++b)
            for (int32_t ch = s.c; ch < Cp; ++ch)
              for (int32_t p = 0; p < s.h * s.w; ++p)
                ASSERT_EQ(out.storage[(size_t)out.offset(b, ch, p, vec)], 0);
        }
      }
    }
  }
  // fl_in 4, scale 16: code 10 stays 10; shift 100 on code 100 saturates.
  const int8_t in[4] = {10, 100, 0, 0};
  int8_t out[4];
  // Channel 1 works out as 100 / 16 * 16 + 100 = 200, past the int8 limit. The last two entries
  // belong to the padding lanes.
  const float scale[4] = {16, 16, 0, 0}, shift[4] = {0, 100, 0, 0};
  ASSERT_EQ(CNN_BN_nchw_int8_vec_cuda(in, out, scale, shift, 1, 2, 1, 4, nullptr, 1, 0), 1);
  EXPECT_EQ(out[0], 10);
  EXPECT_EQ(out[1], 127);
}

TEST(BnLaunch, Refusals) {
  float x[8] = {}, p[8] = {};
  // Shared by all the cases and filled with 4, so a refusal that still wrote something is caught
  // after the case that did it. The int8 calls are given the same float buffer, which is fine as
  // long as nothing is written.
  std::vector<float> y(8, 4.0f);
  const char* file = "code/src/libcnn/layers_cuda/bn_layer_cuda.cu";
  const struct {
    const char* why;
    std::function<int32_t()> call;
    int32_t status;
    const char* line;  // null: no line
  } cases[] = {
      {"fp16",
       [&] { return CNN_BN_nchw_cuda(x, y.data(), p, p, 1, 2, 2, 2, CNN_DT_FLT16, nullptr); },
       kNotSupport, " not implement 0x86004e21"},
      {"int8 into the float form",
       [&] { return CNN_BN_nchw_cuda(x, y.data(), p, p, 1, 2, 2, 2, CNN_DT_INT8, nullptr); },
       kBadArg, nullptr},
      {"check of type 0", [&] { return cnn_bn_check_type(x, y.data(), p, p, 1, 2, 2, 2, 0); },
       kBadArg, nullptr},
      {"vec align 0",
       [&] { return CNN_BN_nchw_int8_vec_cuda(x, y.data(), p, p, 1, 2, 2, 0, nullptr, 0, 0); },
       kBadArg, nullptr},
      {"no positions",
       [&] { return CNN_BN_nchw_cuda(x, y.data(), p, p, 1, 2, 0, 0, CNN_DT_FLT32, nullptr); },
       kEmptyGrid, " CNN_BN_nchw_kernel 0x86000009"},
      {"int8, no channels",
       [&] { return CNN_BN_nchw_int8_vec_cuda(x, y.data(), p, p, 1, 0, 2, 0, nullptr, 2, 0); },
       kEmptyGrid, " CNN_BN_nchw_int8_vec_kernel 0x86000009"},
  };
  // The type check accepts fp16 even with null pointers and zero extents, so the not-support
  // status in the first row of the table does not come from this check.
  EXPECT_EQ(cnn_bn_check_type(nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0, CNN_DT_FLT16), 1);
  for (const auto& k : cases) {
    SCOPED_TRACE(k.why);
    const launch_check::Logged l = logged(k.call);
    EXPECT_EQ(l.status, k.status);
    // Some refusals are silent: where line is null the log has to stay empty, and otherwise it
    // holds exactly one line, naming the source file and the reason or kernel.
    EXPECT_EQ(l.lines(), k.line ? 1 : 0) << l.log;
    if (k.line) {
      EXPECT_NE(l.log.find(file), std::string::npos) << l.log;
      EXPECT_NE(l.log.find(k.line), std::string::npos) << l.log;
    }
    for (float v : y) ASSERT_EQ(v, 4.0f);
  }
}

// ------------------------------------------------------------ scale

struct ScaleRig {
  cnn_layer_desc desc{};
  cnn_layer layer{};
  // The inputs are kept by pointer and have to outlive the rig. The output record is copied, so
  // changes the launcher makes to its type or format appear in layer.output_blobs[0] and not in
  // the caller's blob, while the data behind both is the same.
  ScaleRig(cnn_blob* in, cnn_blob* s, const cnn_blob& out, int32_t hw_type) {
    desc.hw_type = hw_type;
    layer.desc = &desc;
    layer.input_blobs_num = 2;
    layer.input_blobs[0] = in;
    layer.input_blobs[1] = s;
    layer.output_blobs_num = 1;
    layer.output_blobs[0] = out;
  }
};

TEST(ScaleLaunch, Fp32FactorsOverTrailingAxes) {
  // The factor's axes are laid over the data's axes starting at axis: {3, 4} at axis 1 gives one
  // factor per channel and row, {2, 3} at axis 0 one per image and channel, and {7} at axis 3 one
  // per column.
  const struct {
    Shape x;
    std::vector<int32_t> factors;
    int32_t axis;
  } cases[] = {
      {{2, 3, 4, 5}, {3}, 1},   {{2, 3, 4, 5}, {3, 4}, 1}, {{2, 3, 4, 5}, {2, 3}, 0},
      {{1, 37, 1, 1}, {37}, 1}, {{3, 5, 2, 7}, {7}, 3},    {{2, 6, 3, 3}, {2, 6, 1, 1}, 0},
  };
  for (const auto& k : cases) {
    for (int32_t bias : {0, 1}) {
      SCOPED_TRACE(testing::Message() << k.x.c << " axis " << k.axis << " bias " << bias);
      const size_t S = cvdnn_ref::count_of(k.factors);
      const std::vector<float> x = cvdnn_ref::random_values(k.x.count(), 21);
      const std::vector<float> f = cvdnn_ref::random_values(S, 22);
      // The bias values are passed even when the flag is 0, and the expected result then leaves
      // them out: the flag decides, not the pointer.
      const std::vector<float> b = cvdnn_ref::random_values(S, 23);
      direct_rig::Blob in = direct_rig::Blob::floats({k.x.n, k.x.c, k.x.h, k.x.w}, x);
      direct_rig::Blob fs = direct_rig::Blob::floats(k.factors, f);
      direct_rig::Blob out =
          direct_rig::Blob::floats({k.x.n, k.x.c, k.x.h, k.x.w}, std::vector<float>(k.x.count()));
      ScaleRig rig(&in.b, &fs.b, out.b, 1);
      const scale_launch_args a{k.axis, bias, b.data(), 0, 0, nullptr, nullptr};
      ASSERT_EQ(ScaleForward_launch(&a, &rig.layer), 1);
      // Elements per factor: the data's extents past the factor's axes.
      size_t inner = 1;
      const int32_t dims[4] = {k.x.n, k.x.c, k.x.h, k.x.w};
      // Counting all four axes of {2, 6, 1, 1} would leave inner at 1 and move to a new factor at
      // every element, whereas one factor per image and channel needs inner 9. The axis count
      // therefore comes from cnn_scale_factor_axes and not from the length of factors.
      for (int32_t d = k.axis + cnn_scale_factor_axes(&fs.b); d < 4; ++d) inner *= dims[d];
      const float* y = static_cast<const float*>(out.b.gpu_data);
      for (size_t i = 0; i < k.x.count(); ++i) {
        // The remainder repeats the factors over the axes in front of axis. For 2 x 3 x 4 x 5 with
        // {3, 4}, inner is 5 and S is 12, so i = 67 gives 13 % 12 = 1: image 1, channel 0, row 1.
        const size_t j = (i / inner) % S;
        const double want = (double)x[i] * f[j] + (bias ? b[j] : 0.0);
        ASSERT_NEAR(y[i], want, 1e-6 * (std::fabs(want) + 1)) << i;
      }
    }
  }
}

TEST(ScaleLaunch, Int8ProductsWithinOneCode) {
  for (const Shape& s : kShapes) {
    for (int32_t hw_type : {1, 2}) {
      for (int32_t ext : {0, 1}) {
        SCOPED_TRACE(testing::Message() << s.c << " hw " << hw_type << " ext " << ext);
        // The same number serves as hw_type and as packing: 1 is vec4 and 2 is vec32.
        const int32_t vec = hw_type;
        const std::vector<int32_t> q = some_codes(s.count(), 31);
        // One factor per image and channel, although the axis passed below is 1. The expected
        // value therefore indexes f with b * c + ch.
        const std::vector<int32_t> f = some_codes((size_t)s.n * s.c, 32);
        direct_rig::Blob in = direct_rig::Blob::int8({s.n, s.c, s.h, s.w}, q, 5, vec);
        direct_rig::Blob fs = direct_rig::Blob::int8({s.n, s.c, 1, 1}, f, 6, vec);
        direct_rig::Blob out = direct_rig::Blob::int8({s.n, s.c, s.h, s.w},
                                                      std::vector<int32_t>(s.count(), 0), 4, vec);
        out.b.type = CNN_DT_FLT32;  // the launcher marks it
        ScaleRig rig(&in.b, &fs.b, out.b, hw_type);
        const scale_launch_args a{1, 0, nullptr, 1, ext, nullptr, nullptr};
        ASSERT_EQ(ScaleForward_launch(&a, &rig.layer), 1);
        // Read from the rig, since the launcher marks its own copy of the record. out.b still says
        // float.
        const cnn_blob& o = rig.layer.output_blobs[0];
        EXPECT_EQ(o.type, CNN_DT_INT8);
        EXPECT_EQ(o.format, CNN_FORMAT_NCHW_VEC);
        EXPECT_EQ(o.vec_align, vec);
        const std::vector<int32_t> got = direct_rig::codes_of(o);
        for (size_t i = 0; i < s.count(); ++i) {
          const size_t b = i / ((size_t)s.c * s.h * s.w), ch = (i / (s.h * s.w)) % s.c;
          // Data at length 5 times factor at length 6 gives a product at length 11. Bringing that
          // to length 4 divides by 2^7, so codes 64 and 100 give 6400 / 128 = 50.
          const int32_t want =
              trim_ref((double)q[i] * f[b * s.c + ch] * std::ldexp(1.0, 4 - 6 - 5), ext);
          ASSERT_LE(std::abs(got[i] - want), 1) << i;
        }
      }
    }
  }
  // fl_out = fl_scale + fl_data: codes 20 and 10 give 127.
  direct_rig::Blob in = direct_rig::Blob::int8({1, 1, 1, 1}, {20}, 2, 1);
  direct_rig::Blob fs = direct_rig::Blob::int8({1, 1, 1, 1}, {10}, 3, 1);
  direct_rig::Blob out = direct_rig::Blob::int8({1, 1, 1, 1}, {0}, 5, 1);
  // Lengths 2 and 3 add up to the output's 5, so the product 200 is not scaled at all and only
  // saturation changes it.
  ScaleRig rig(&in.b, &fs.b, out.b, 1);
  const scale_launch_args a{1, 0, nullptr, 1, 0, nullptr, nullptr};
  ASSERT_EQ(ScaleForward_launch(&a, &rig.layer), 1);
  EXPECT_EQ(direct_rig::codes_of(rig.layer.output_blobs[0])[0], 127);
}

TEST(ScaleLaunch, Refusals) {
  direct_rig::Blob in = direct_rig::Blob::int8({1, 2, 1, 1}, {1, 2}, 0, 1);
  direct_rig::Blob fs = direct_rig::Blob::int8({1, 2, 1, 1}, {1, 2}, 0, 1);
  direct_rig::Blob half = direct_rig::Blob::floats({1, 2, 1, 1}, {1, 2}, CNN_DT_FLT16);
  // The two 9s have to survive both refusals. The rig copies only the record, so a write by the
  // launcher would reach this blob's data.
  direct_rig::Blob out = direct_rig::Blob::int8({1, 2, 1, 1}, {9, 9}, 0, 1);
  const float bias[2] = {1, 1};
  const struct {
    const char* why;
    cnn_blob* x;
    scale_launch_args a;
    int32_t status;
    const char* line;
  } cases[] = {
      {"int8 with a bias",
       &in.b,
       {1, 1, bias, 1, 0, nullptr, nullptr},
       kBadArg,
       "Don't support bias in int8 format\n] \n"},
      {"fp16 data", &half.b, {1, 0, nullptr, 0, 0, nullptr, nullptr}, kBadArg, nullptr},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.why);
    // A new rig per case, because the launcher may change the output record it is given.
    ScaleRig rig(k.x, &fs.b, out.b, 1);
    const launch_check::Logged l = logged([&] { return ScaleForward_launch(&k.a, &rig.layer); });
    EXPECT_EQ(l.status, k.status);
    // One bracketed line; the message carries its own newline inside it.
    EXPECT_EQ(std::count(l.log.begin(), l.log.end(), '['), k.line ? 1 : 0) << l.log;
    if (k.line) {
      EXPECT_NE(l.log.find(k.line), std::string::npos) << l.log;
    }
    EXPECT_EQ(direct_rig::codes_of(out.b), (std::vector<int32_t>{9, 9}));
  }
}

// ------------------------------------------------------------ normalize

struct NormRig {
  direct_rig::Context ctx;
  cnn_layer layer{};
  std::vector<float> scratch, sum = std::vector<float>(4, 0.0f);
  std::vector<uint8_t> temp = std::vector<uint8_t>(64);
  normalize_launch_args args{};
  NormRig(cnn_blob* in, int32_t out_type, int32_t fl_out) {
    layer.cuda_handle = ctx.h;
    layer.input_blobs_num = 1;
    layer.input_blobs[0] = in;
    layer.output_blobs_num = 1;
    layer.output_blobs[0] = *in;  // in place
    // Type and length are changed in the output copy only. After a run the caller's blob has the
    // new data but still its old length, so tests read the codes through it and the type through
    // the rig.
    layer.output_blobs[0].type = out_type;
    layer.output_blobs[0].fl[0] = fl_out;
    // Has to come before args is filled, since assign may move the buffer and args keeps its
    // address.
    scratch.assign(cnn_blob_data_size(in) + 64, 0.0f);
    args = normalize_launch_args{scratch.data(), temp.data(), temp.size(), sum.data()};
  }
  // A second run would take the first run's output as its input.
  int32_t run() { return Swap_Data_Func_launch(&args, &layer); }
};

TEST(NormalizeLaunch, Fp32ImagesOverTheirNorm) {
  for (const Shape& s : kShapes) {
    SCOPED_TRACE(s.c);
    // x stays as the record of the input, because the run overwrites the blob's own storage.
    std::vector<float> x = cvdnn_ref::random_values(s.count(), 41 + s.c);
    const size_t per = s.count() / s.n;
    if (s.n > 1)  // a zero image keeps its values
      for (size_t i = per; i < 2 * per; ++i) x[i] = 0.0f;
    direct_rig::Blob in = direct_rig::Blob::floats({s.n, s.c, s.h, s.w}, x);
    NormRig rig(&in.b, CNN_DT_FLT32, 0);
    ASSERT_EQ(rig.run(), 1);
    const float* y = static_cast<const float*>(in.b.gpu_data);
    for (int32_t b = 0; b < s.n; ++b) {
      double ss = 0;
      for (size_t i = 0; i < per; ++i) ss += (double)x[b * per + i] * x[b * per + i];
      for (size_t i = 0; i < per; ++i) {
        // The zero image is treated apart, as 0 / 0 would make the expected value NaN and no
        // comparison with it would pass.
        const double want = ss == 0 ? 0.0 : x[b * per + i] / std::sqrt(ss);
        // A fixed tolerance is enough here: no element can exceed its image's norm, so the results
        // lie between -1 and 1.
        ASSERT_NEAR(y[b * per + i], want, 2e-6) << b << " " << i;
      }
    }
  }
  // The norm of (3, 4) is 5, which gives 0.6 and 0.8.
  direct_rig::Blob in = direct_rig::Blob::floats({1, 2, 1, 1}, {3, 4});
  NormRig rig(&in.b, CNN_DT_FLT32, 0);
  ASSERT_EQ(rig.run(), 1);
  EXPECT_FLOAT_EQ(static_cast<float*>(in.b.gpu_data)[0], 0.6f);
  EXPECT_FLOAT_EQ(static_cast<float*>(in.b.gpu_data)[1], 0.8f);
}

TEST(NormalizeLaunch, Int8CodesAtTheOutputLength) {
  for (const Shape& s : kShapes) {
    for (int32_t vec : {CNN_VEC_ALIGN_4, CNN_VEC_ALIGN_32}) {
      SCOPED_TRACE(testing::Message() << s.c << " vec " << vec);
      std::vector<int32_t> q = some_codes(s.count(), 51);
      const size_t per = s.count() / s.n;
      if (s.n > 1)
        for (size_t i = per; i < 2 * per; ++i) q[i] = 0;
      direct_rig::Blob in = direct_rig::Blob::int8({s.n, s.c, s.h, s.w}, q, 3, vec);
      // Input length 3 and output length 6 differ on purpose. The input length does not appear in
      // the expected value, since it scales an element and its norm alike and cancels out.
      NormRig rig(&in.b, CNN_DT_INT8, 6);
      ASSERT_EQ(rig.run(), 1);
      const cnn_blob& o = rig.layer.output_blobs[0];
      EXPECT_EQ(o.type, CNN_DT_INT8);
      EXPECT_EQ(o.vec_align, vec);
      const std::vector<int32_t> got = direct_rig::codes_of(in.b);
      for (int32_t b = 0; b < s.n; ++b) {
        double ss = 0;
        for (size_t i = 0; i < per; ++i) ss += (double)q[b * per + i] * q[b * per + i];
        for (size_t i = 0; i < per; ++i) {
          const size_t at = b * per + i;
          // The quotient is at most 1 in size, so at length 6 it becomes at most 64 and cannot
          // saturate. An image of one element with code 50 gives 50 / 50 * 64 = 64.
          const int32_t want = ss == 0 ? q[at] : trim_ref(q[at] / std::sqrt(ss) * 64.0, 0);
          ASSERT_LE(std::abs(got[at] - want), 1) << at;
        }
      }
    }
  }
  // Codes 3 and 4 at length 7: 76.8 -> 77 and 102.4 -> 102.
  direct_rig::Blob in = direct_rig::Blob::int8({1, 2, 1, 1}, {3, 4}, 0, CNN_VEC_ALIGN_32);
  NormRig rig(&in.b, CNN_DT_INT8, 7);
  ASSERT_EQ(rig.run(), 1);
  EXPECT_EQ(direct_rig::codes_of(in.b), (std::vector<int32_t>{77, 102}));
}

TEST(NormalizeLaunch, Refusals) {
  direct_rig::Blob x = direct_rig::Blob::floats({1, 2, 1, 1}, {3, 4});
  // A float blob asked for int8 output is the combination refused here. As the run is in place,
  // the unchanged 3.0f below shows that the input was not touched either.
  NormRig rig(&x.b, CNN_DT_INT8, 7);
  const launch_check::Logged l = logged([&] { return rig.run(); });
  EXPECT_EQ(l.status, kNotSupport);
  EXPECT_EQ(l.lines(), 1) << l.log;
  EXPECT_NE(l.log.find("code/src/libcnn/layers_cuda/normalize_layer_cuda.cu"), std::string::npos);
  EXPECT_EQ(static_cast<float*>(x.b.gpu_data)[0], 3.0f);
  // An int8 blob without images: the conversion has no blocks.
  direct_rig::Blob none = direct_rig::Blob::int8({0, 2, 1, 1}, {}, 0, 1);
  NormRig empty(&none.b, CNN_DT_INT8, 7);
  const launch_check::Logged e = logged([&] { return empty.run(); });
  EXPECT_EQ(e.status, kEmptyGrid);
  EXPECT_NE(e.log.find(" Swap_Data_Func 0x86000009"), std::string::npos) << e.log;
}

TEST(BnScaleNormalizeLaunch, EarlierDeviceErrorReachesEachLauncher) {
  // The arrays are sized for the largest calls below: fp32 takes 2 * 4 * 8 = 64 floats, and six
  // channels in one block of 32 over 4 positions take 128 bytes.
  float x[64] = {}, y[64], p[64] = {};
  int8_t q[128] = {}, r[128];
  direct_rig::Blob fin = direct_rig::Blob::floats({1, 2, 2, 2}, std::vector<float>(8, 1.0f));
  direct_rig::Blob ffs = direct_rig::Blob::floats({2}, {1, 2});
  direct_rig::Blob fout = direct_rig::Blob::floats({1, 2, 2, 2}, std::vector<float>(8, 0.0f));
  ScaleRig srig(&fin.b, &ffs.b, fout.b, 1);
  const scale_launch_args sa{1, 0, nullptr, 0, 0, nullptr, nullptr};
  direct_rig::Blob qin = direct_rig::Blob::int8({1, 3, 2, 2}, std::vector<int32_t>(12, 1), 0, 1);
  direct_rig::Blob qfs = direct_rig::Blob::int8({1, 3, 1, 1}, {1, 2, 3}, 0, 1);
  direct_rig::Blob qout = direct_rig::Blob::int8({1, 3, 2, 2}, std::vector<int32_t>(12, 0), 0, 1);
  ScaleRig qrig(&qin.b, &qfs.b, qout.b, 1);
  const scale_launch_args qa{1, 0, nullptr, 1, 0, nullptr, nullptr};
  direct_rig::Blob nin = direct_rig::Blob::int8({1, 3, 2, 2}, std::vector<int32_t>(12, 2), 0, 1);
  NormRig nrig(&nin.b, CNN_DT_INT8, 5);
  // A device error stays pending until it is read, so one left by an earlier call is picked up by
  // the next launcher that asks. Each entry gives the launcher's label, the source file it belongs
  // to and a call with valid arguments.
  launch_check::expect_earlier_error_reported("bn fp32", "bn_layer_cuda.cu", [&] {
    return CNN_BN_nchw_cuda(x, y, p, p, 2, 4, 8, 8, CNN_DT_FLT32, nullptr);
  });
  launch_check::expect_earlier_error_reported("bn vec4", "bn_layer_cuda.cu", [&] {
    return CNN_BN_nchw_int8_vec_cuda(q, r, p, p, 1, 6, 4, 2, nullptr, 1, 0);
  });
  // Same data as the call before, but packing 2 instead of 1, which takes the 32-lane path.
  launch_check::expect_earlier_error_reported("bn vec32", "bn_layer_cuda.cu", [&] {
    return CNN_BN_nchw_int8_vec_cuda(q, r, p, p, 1, 6, 4, 2, nullptr, 2, 0);
  });
  launch_check::expect_earlier_error_reported(
      "scale fp32", "scale_layer_cuda.cu", [&] { return ScaleForward_launch(&sa, &srig.layer); });
  launch_check::expect_earlier_error_reported(
      "scale int8", "scale_layer_cuda.cu", [&] { return ScaleForward_launch(&qa, &qrig.layer); });
  launch_check::expect_earlier_error_reported("normalize int8", "normalize_layer_cuda.cu",
                                              [&] { return nrig.run(); });
}

}  // namespace
