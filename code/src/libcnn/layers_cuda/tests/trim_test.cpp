// Fixed-point trims and the int8 vector layouts on the host back end, where
// device memory is host memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "libcnn/layers_cuda/trim_fixed_point.h"
#include "libcnn/layers_cuda/trim_kernel.h"

namespace {

// Checks the conversions between float and fixed-point codes, first on flat arrays and then in
// layouts that pack 4 or 32 channels together. The early tests pin rounding, clamping and
// truncation with literal values. Later ones compute their expectation per element with the scalar
// helpers cnn_trim_code and cnn_trim_relu_code, and so rest on those early tests. Tensor turns a
// batch, channel and pixel into an offset in each layout. Outputs are mostly prefilled with a
// marker value, so a cell that was skipped shows up as a mismatch.
const int32_t kOk = 1;
// The literal does not fit a signed 32-bit integer, hence the cast; as a result the failure codes
// are negative.
const int32_t kBadArg = (int32_t)0x80000003;
const int32_t kNotSupport = (int32_t)0x86004E21;

float nan_f() { return std::numeric_limits<float>::quiet_NaN(); }

// Trims a single value through the vector launcher. EXPECT is used because the ASSERT macros
// return without a value and cannot stand in a function that returns one.
int8_t trim_one(float v, int32_t power, int32_t ext) {
  int8_t out = 55;
  EXPECT_EQ(cnn_trim_float2fixpt_vec_cuda(&v, &out, 1, power, nullptr, ext), kOk);
  return out;
}

// Ties go upwards, so 2.5 gives 3 and -2.5 gives -2. The value just below 0.5 must give 0: adding
// 0.5 in single precision would round the sum to 1 first. The upper bound stays at 127, while ext
// moves the lower bound down from -127.
TEST(Trim, StandardRule) {
  struct Case {
    float v;
    int32_t ext;
    int want;
  } const cases[] = {
      {200.f, 0, 127},    {-200.f, 0, -127}, {-200.f, 1, -128},   {2.5f, 0, 3},
      {-2.5f, 0, -2},     {126.6f, 0, 127},  {127.f, 0, 127},     {1000.f, 0, 127},
      {-127.2f, 0, -127}, {-128.f, 0, -127}, {-128.f, 1, -128},   {0.5f, 0, 1},
      {-0.5f, 0, 0},      {-1.5f, 0, -1},    {0.49999997f, 0, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(trim_one(c.v, 0, c.ext), c.want) << c.v << " ext " << c.ext;
  // A wide extension keeps -130, stored as its low 8 bits.
  EXPECT_EQ(trim_one(-130.f, 0, 3), 126);
  // NaN ends at the upper bound, not at zero as in the truncating conversion.
  EXPECT_EQ(trim_one(nan_f(), 0, 0), 127);
  EXPECT_EQ(trim_one(-std::numeric_limits<float>::infinity(), 0, 0), -127);
  // The scale: 2^power in single precision before the clamp.
  EXPECT_EQ(trim_one(1.3f, 4, 0), 21);    // 20.8
  EXPECT_EQ(trim_one(-40.f, -3, 0), -5);  // -5.0
  EXPECT_EQ(trim_one(100.f, 1, 0), 127);  // 200
}

TEST(Trim, ReluForm) {
  // Through the epilogue with alpha 1: the ReLU form rounds ties to even.
  const float in[4] = {-3.f, 2.5f, 3.5f, 200.f};
  const float alpha[4] = {1.f, 1.f, 1.f, 1.f};
  int8_t out[4];
  // The bias may be null because the bias flag is 0. An ext of 5 has no effect here: -3 becomes 0,
  // not a negative code. With four channels and one pixel the packed order equals the channel
  // order.
  ASSERT_EQ(cnn_trim_fl_bias_cuda(in, out, nullptr, alpha, 1, 4, 1, 1, 0, 1, nullptr, 1, 5), kOk);
  const int8_t want[4] = {0, 2, 4, 127};
  EXPECT_EQ(std::memcmp(out, want, 4), 0);
  EXPECT_EQ(cnn_trim_relu_code(nan_f()), 127);
}

// Source and destination are the same array. Power -1 halves each code and applies the standard
// rounding, so 127 becomes 63.5 and then 64.
TEST(Trim, RequantiseInPlace) {
  int8_t codes[4] = {5, -5, 127, -128};
  ASSERT_EQ(cnn_trim_char_fl_cuda(codes, codes, 4, -1, nullptr, 0), kOk);
  EXPECT_EQ(codes[0], 3);  // 2.5 rounds up
  EXPECT_EQ(codes[1], -2);
  EXPECT_EQ(codes[2], 64);
  EXPECT_EQ(codes[3], -64);
}

TEST(Trim, TruncatingConversion) {
  // Out-of-range values wrap, they are not clamped: 300 - 256 = 44 and -129 + 256 = 127. NaN
  // becomes 0.
  const float in[6] = {3.9f, -3.9f, 300.f, -129.f, nan_f(), 1e20f};
  int8_t out[6];
  ASSERT_EQ(cnn_trim_float2char_vec_cuda(in, out, 6, nullptr), kOk);
  EXPECT_EQ(out[0], 3);
  EXPECT_EQ(out[1], -3);
  EXPECT_EQ(out[2], (int8_t)(300 & 0xff));
  EXPECT_EQ(out[3], (int8_t)(uint8_t)(-129 & 0xff));
  EXPECT_EQ(out[4], 0);
  EXPECT_EQ(out[5], -1);  // saturated to INT32_MAX, low byte 0xff
}

// The 32- and 16-bit launchers keep the same truncation towards zero and
// store its low bits, without scaling or clamping.
TEST(Trim, TruncatingConversionWiderCodes) {
  // The 16-bit column is the low half of the 32-bit one: 40000 - 65536 = -25536, and 16777216 is
  // 2^24, whose low 16 bits are zero. Beyond the 32-bit range the integer saturates first, so 1e20
  // leaves all ones, which reads as -1.
  struct Case {
    float v;
    int32_t i32;
    int16_t i16;
  } const cases[] = {
      {3.9f, 3, 3},
      {-3.9f, -3, -3},
      {-0.5f, 0, 0},
      {40000.f, 40000, (int16_t)(uint16_t)(40000 & 0xffff)},
      {-40000.f, -40000, (int16_t)(uint16_t)((uint32_t)-40000 & 0xffff)},
      {-129.f, -129, -129},
      {16777216.f, 16777216, 0},
      {nan_f(), 0, 0},
      {1e20f, INT32_MAX, -1},
      {-1e20f, INT32_MIN, 0},
  };
  const int32_t n = (int32_t)(sizeof(cases) / sizeof(cases[0]));
  std::vector<float> in;
  for (const Case& c : cases) in.push_back(c.v);
  // One element more than is converted, to catch a write past the end.
  std::vector<int32_t> out32(n + 1, 77);
  std::vector<int16_t> out16(n + 1, 77);
  ASSERT_EQ(cnn_trim_float2int_cuda(in.data(), out32.data(), n, nullptr), kOk);
  ASSERT_EQ(cnn_trim_float2short_cuda(in.data(), out16.data(), n, nullptr), kOk);
  for (int32_t i = 0; i < n; ++i) {
    EXPECT_EQ(out32[i], cases[i].i32) << cases[i].v;
    EXPECT_EQ(out16[i], cases[i].i16) << cases[i].v;
    // The three widths are one rule: the narrower codes are its low bits.
    EXPECT_EQ((int8_t)(uint8_t)((uint32_t)out32[i] & 0xffu), cnn_trunc_code(cases[i].v));
  }
  EXPECT_EQ(out32[n], 77);  // nothing past n
  EXPECT_EQ(out16[n], 77);
  // An empty launch fails as every launcher's does.
  testing::internal::CaptureStdout();
  EXPECT_EQ(cnn_trim_float2int_cuda(in.data(), out32.data(), 0, nullptr), (int32_t)0x86000009);
  EXPECT_EQ(cnn_trim_float2short_cuda(in.data(), out16.data(), 0, nullptr), (int32_t)0x86000009);
  // Pushes buffered text into the capture before it is read.
  fflush(stdout);
  const std::string log = testing::internal::GetCapturedStdout();
  // The message carries the name without the _cuda ending of the function called, and the match
  // includes the spacing and the line end.
  EXPECT_NE(log.find(" cnn_trim_float2int 0x86000009] \n"), std::string::npos) << log;
  EXPECT_NE(log.find(" cnn_trim_float2short 0x86000009] \n"), std::string::npos) << log;
}

TEST(Trim, EmptyInputIsAnInvalidLaunch) {
  float v = 1.f;
  int8_t out = 0;
  testing::internal::CaptureStdout();
  EXPECT_EQ(cnn_trim_float2fixpt_vec_cuda(&v, &out, 0, 0, nullptr, 0), (int32_t)0x86000009);
  fflush(stdout);
  const std::string log = testing::internal::GetCapturedStdout();
  // Exactly one line, so a failure is not reported a second time further up the call chain.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  EXPECT_NE(log.find("code/src/libcnn/layers_cuda/trim_fixed_point.cu"), std::string::npos) << log;
  EXPECT_NE(log.find(" cnn_trim_float2fixpt 0x86000009] \n"), std::string::npos) << log;
}

// ------------------------------------------------------------ layouts

struct Tensor {
  // C is the true channel count; both packed layouts round it up. With C = 5, vec4 stores 8
  // channels and vec32 stores 32, and the extra ones are padding.
  int N, C, H, W;
  int hw() const { return H * W; }
  // p is the pixel index within one plane, from 0 to H * W - 1.
  int plain(int n, int c, int p) const { return (n * C + c) * hw() + p; }
  // The unit differs from cp(): this is a number of groups of four, while cp() is a number of
  // channels. For C = 40 they are 10 and 64, and the two offset functions expect them in just that
  // form.
  int c4() const { return (C + 3) / 4; }
  int cp() const { return (C + 31) / 32 * 32; }
  // Sizes include the padding channels, so buffers allocated from them can be compared whole.
  size_t vec4_bytes() const { return (size_t)N * c4() * 4 * hw(); }
  size_t vec32_bytes() const { return (size_t)N * cp() * hw(); }
  int vec4(int n, int c, int p) const { return (int)cnn_vec4_offset(n, c, p, c4(), hw()); }
  int vec32(int n, int c, int p) const { return (int)cnn_vec32_offset(n, c, p, cp(), hw()); }
};

// Evenly spaced values that cross zero with the starts used here, so negative and positive codes
// both occur.
std::vector<float> ramp(size_t n, float step = 0.37f, float first = -20.f) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = first + step * (float)i;
  return v;
}

TEST(TrimLayout, FloatToVectorLayoutsZeroThePadding) {
  // Five channels leave padding in both layouts, 40 fill the groups of four exactly but leave 24
  // of 64 channels in vec32, and one channel is nearly all padding.
  for (const Tensor t : {Tensor{2, 5, 2, 3}, Tensor{1, 40, 1, 2}, Tensor{3, 1, 1, 1}}) {
    const std::vector<float> in = ramp((size_t)t.N * t.C * t.hw());
    std::vector<int8_t> v4(t.vec4_bytes(), 99), v32(t.vec32_bytes(), 99);
    ASSERT_EQ(cnn_trim_float2int8_vec(in.data(), v4.data(), t.N, t.C, t.H, t.W, 2, nullptr, 0),
              kOk);
    ASSERT_EQ(cnn_trim_float2int8_vec_tensor_core(in.data(), v32.data(), t.N, t.C, t.H, t.W, 2,
                                                  nullptr, 0),
              kOk);
    for (int n = 0; n < t.N; ++n)
      for (int p = 0; p < t.hw(); ++p) {
        // Runs to the padded count, not to C, so the zeros are checked as well. The factor 4 is
        // 2^2, from the power of 2 passed above.
        for (int c = 0; c < t.c4() * 4; ++c) {
          const int8_t want = c < t.C ? cnn_trim_code(in[t.plain(n, c, p)] * 4.f, 0) : 0;
          ASSERT_EQ(v4[t.vec4(n, c, p)], want) << t.C << " " << n << " " << c << " " << p;
        }
        for (int c = 0; c < t.cp(); ++c) {
          const int8_t want = c < t.C ? cnn_trim_code(in[t.plain(n, c, p)] * 4.f, 0) : 0;
          ASSERT_EQ(v32[t.vec32(n, c, p)], want) << t.C << " " << n << " " << c << " " << p;
        }
      }
  }
}

TEST(TrimLayout, ZipOfFiveChannels) {
  const Tensor t{1, 5, 1, 2};
  const std::vector<int8_t> in = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};  // c-major: channel c at 2c
  std::vector<int8_t> v4(t.vec4_bytes(), 99), v32(t.vec32_bytes(), 99);
  ASSERT_EQ(cnn_trim_zip_nchw_vec(in.data(), v4.data(), 1, 5, 1, 2, 0, nullptr, 1), kOk);
  // Within a group of four the pixels follow each other and the channels lie side by side:
  // channels 0 to 3 of pixel 0 are 1, 3, 5, 7, then those of pixel 1. The second group holds
  // channel 4 and three zeros per pixel.
  const std::vector<int8_t> want4 = {1, 3, 5, 7, 2, 4, 6, 8, 9, 0, 0, 0, 10, 0, 0, 0};
  EXPECT_EQ(v4, want4);
  ASSERT_EQ(cnn_trim_zip_nchw_vec(in.data(), v32.data(), 1, 5, 1, 2, 0, nullptr, 2), kOk);
  // Five channels fit in one group of 32, so the offset is simply p * 32 + c.
  for (int p = 0; p < 2; ++p)
    for (int c = 0; c < 32; ++c)
      EXPECT_EQ(v32[p * 32 + c], c < 5 ? in[c * 2 + p] : 0) << p << " " << c;
}

TEST(TrimLayout, ZipRefusals) {
  const int8_t in[4] = {1, 2, 3, 4};
  int8_t out[32];
  std::memset(out, 7, sizeof out);
  testing::internal::CaptureStdout();
  // The seventh argument, a shift, must be 0 for this function. Both packings refuse 1, and each
  // logs its own name.
  EXPECT_EQ(cnn_trim_zip_nchw_vec(in, out, 1, 4, 1, 1, 1, nullptr, 1), kBadArg);
  EXPECT_EQ(cnn_trim_zip_nchw_vec(in, out, 1, 4, 1, 1, 1, nullptr, 2), kBadArg);
  // Nothing would be computed for an unknown packing: refused, not reported done.
  EXPECT_EQ(cnn_trim_zip_nchw_vec(in, out, 1, 4, 1, 1, 0, nullptr, 0), kNotSupport);
  // Two negative dimensions multiply to +1, so a check of the element count alone would let this
  // through. The null input is a second reason to refuse.
  EXPECT_EQ(cnn_trim_float2int8_vec(nullptr, out, -1, -1, 1, 1, 0, nullptr, 0), kBadArg);
  fflush(stdout);
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find(" cnn_trim_zip_nchw_vec 0x80000003] \n"), std::string::npos) << log;
  EXPECT_NE(log.find(" cnn_trim_zip_nchw_vec_tensor_core 0x80000003] \n"), std::string::npos);
  // A refusal must happen before anything is written.
  for (int8_t b : out) EXPECT_EQ(b, 7);
}

// Record of two groups: channels below e0 at fl0, then below e1 at fl1.
std::vector<int32_t> groups(int32_t fl0, int32_t e0, int32_t fl1, int32_t e1) {
  std::vector<int32_t> rec(CNN_FL_RECORD_WORDS, 0);
  rec[0] = 2;
  rec[1] = fl0;
  rec[2] = fl1;
  rec[9] = e0;
  rec[10] = e1;
  return rec;
}

TEST(TrimLayout, UnzipScalesEachGroup) {
  for (int vec = 1; vec <= 2; ++vec) {
    const int step = vec == 2 ? 32 : 4;
    const Tensor t{2, 4 * step, 1, 3};
    // The groups split the channels in the middle, on a multiple of the packing step. Lengths 4
    // and 6 mean division by 16 and 64.
    const std::vector<int32_t> rec = groups(4, 2 * step, 6, 4 * step);
    std::vector<int8_t> plain((size_t)t.N * t.C * t.hw());
    // Produces codes from -127 to 127.
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = (int8_t)((int)(i * 7) % 255 - 127);
    std::vector<int8_t> packed(vec == 2 ? t.vec32_bytes() : t.vec4_bytes());
    // Packs with the zip function checked above, so the unzip has to restore the plain order as
    // well as apply the scale.
    ASSERT_EQ(
        cnn_trim_zip_nchw_vec(plain.data(), packed.data(), t.N, t.C, t.H, t.W, 0, nullptr, vec),
        kOk);
    std::vector<float> out(plain.size(), -1.f);
    const int32_t r = vec == 2 ? cnn_unzip_nchw_vec_tensor_core(packed.data(), out.data(), t.N, t.C,
                                                                t.H, t.W, rec.data(), nullptr)
                               : cnn_unzip_nchw_vec(packed.data(), out.data(), t.N, t.C, t.H, t.W,
                                                    rec.data(), nullptr);
    ASSERT_EQ(r, kOk);
    for (int n = 0; n < t.N; ++n)
      for (int c = 0; c < t.C; ++c)
        for (int p = 0; p < t.hw(); ++p) {
          const int i = t.plain(n, c, p);
          // Exact comparison is valid: dividing a small integer by a power of two loses nothing in
          // single precision.
          ASSERT_EQ(out[i], plain[i] / (c < 2 * step ? 16.f : 64.f)) << vec << " " << n << " " << c;
        }
  }
}

TEST(TrimLayout, UnzipRefusesBadGroupRecords) {
  int8_t in[64] = {};
  float out[64];
  std::vector<int32_t> rec = groups(0, 8, 0, 40);  // ends past the channels
  testing::internal::CaptureStdout();
  EXPECT_EQ(cnn_unzip_nchw_vec(in, out, 1, 8, 1, 1, rec.data(), nullptr), kBadArg);
  rec = groups(0, 4, 0, 2);  // ends going backwards
  EXPECT_EQ(cnn_unzip_nchw_vec(in, out, 1, 8, 1, 1, rec.data(), nullptr), kBadArg);
  // One more than the eight groups a record has slots for.
  rec[0] = 9;
  EXPECT_EQ(cnn_unzip_nchw_vec(in, out, 1, 8, 1, 1, rec.data(), nullptr), kBadArg);
  // The backward ends are still in the record, yet the answer changes to the other code, as no
  // group is left to look at.
  rec[0] = 0;  // no group: nothing would be written
  EXPECT_EQ(cnn_unzip_nchw_vec(in, out, 1, 8, 1, 1, rec.data(), nullptr), kNotSupport);
  // An empty vec32 group gives a zero-row grid.
  rec = groups(0, 0, 0, 32);
  EXPECT_EQ(cnn_unzip_nchw_vec_tensor_core(in, out, 1, 32, 1, 2, rec.data(), nullptr),
            (int32_t)0x86000009);
  // Ends the capture; the text is dropped because only the return codes matter here.
  testing::internal::GetCapturedStdout();
}

TEST(TrimLayout, UnzipToInt8RescalesWithTheTrim) {
  // Six channels fill neither packing, so the unzip must also leave out the padding.
  const Tensor t{2, 6, 1, 2};
  std::vector<int8_t> plain = {10, -10, 5, -5, 127, -128, 3,  -3,  1, -1, 100, 64,
                               7,  -7,  9, -9, 11,  -11,  13, -13, 2, -2, 4,   -4};
  for (int vec = 1; vec <= 2; ++vec) {
    std::vector<int8_t> packed(vec == 2 ? t.vec32_bytes() : t.vec4_bytes());
    ASSERT_EQ(cnn_trim_zip_nchw_vec(plain.data(), packed.data(), 2, 6, 1, 2, 0, nullptr, vec), kOk);
    std::vector<int8_t> out(plain.size(), 99);
    const int32_t r =
        vec == 2 ? cnn_unzip_nchw_vec_int8_tensor_core(packed.data(), out.data(), 2, 6, 1, 2, 1,
                                                       nullptr, 1)
                 : cnn_unzip_nchw_vec_int8(packed.data(), out.data(), 2, 6, 1, 2, 1, nullptr, 1);
    ASSERT_EQ(r, kOk);
    // A shift of 1 halves the code: 5 becomes 2.5 and then 3, -5 becomes -2.5 and then -2.
    for (size_t i = 0; i < plain.size(); ++i)
      EXPECT_EQ(out[i], cnn_trim_code(plain[i] * 0.5f, 1)) << vec << " " << i;
  }
}

TEST(TrimLayout, Vec4AndVec32ConvertIntoEachOther) {
  for (const Tensor t : {Tensor{2, 40, 2, 2}, Tensor{1, 8, 1, 3}, Tensor{1, 6, 2, 1}}) {
    // The largest shape climbs past 127, so clamped codes are converted too.
    const std::vector<float> in = ramp((size_t)t.N * t.C * t.hw(), 0.61f, -40.f);
    std::vector<int8_t> v4(t.vec4_bytes()), v32(t.vec32_bytes());
    ASSERT_EQ(cnn_trim_float2int8_vec(in.data(), v4.data(), t.N, t.C, t.H, t.W, 0, nullptr, 0),
              kOk);
    ASSERT_EQ(cnn_trim_float2int8_vec_tensor_core(in.data(), v32.data(), t.N, t.C, t.H, t.W, 0,
                                                  nullptr, 0),
              kOk);
    // Prefilled with 99, so the whole-buffer comparisons also prove that the padding is written.
    std::vector<int8_t> to32(t.vec32_bytes(), 99), to4(t.vec4_bytes(), 99);
    ASSERT_EQ(cnn_trim_char_vec4_2_vec32(v4.data(), to32.data(), t.N, t.C, t.H, t.W, 0, 0, nullptr),
              kOk);
    EXPECT_EQ(to32, v32) << t.C;  // cells past C rounded to 4 are written as 0
    ASSERT_EQ(cnn_trim_char_vec32_2_vec4(v32.data(), to4.data(), t.N, t.C, t.H, t.W, 0, 0, nullptr),
              kOk);
    EXPECT_EQ(to4, v4) << t.C;
    // With a shift: every code halved through the trim.
    ASSERT_EQ(cnn_trim_char_vec32_2_vec4(v32.data(), to4.data(), t.N, t.C, t.H, t.W, 1, 0, nullptr),
              kOk);
    // Source and result share the vec4 layout, so one index serves both. Padding stays 0 when
    // halved.
    for (size_t i = 0; i < v4.size(); ++i) ASSERT_EQ(to4[i], cnn_trim_code(v4[i] * 0.5f, 0)) << i;
  }
}

TEST(TrimLayout, RequantiseByGroup) {
  for (int vec = 1; vec <= 2; ++vec) {
    const int step = vec == 2 ? 32 : 4;
    const Tensor t{2, 2 * step, 1, 2};
    const size_t bytes = vec == 2 ? t.vec32_bytes() : t.vec4_bytes();
    std::vector<int8_t> in(bytes);
    // Starts at -128, a code the trim with ext 0 would turn into -127.
    for (size_t i = 0; i < bytes; ++i) in[i] = (int8_t)((int)(i * 13) % 256 - 128);
    // Hides the two entry points behind one call, so the cases below read the same for both
    // packings.
    auto run = [&](const std::vector<int32_t>& rec, int32_t target, std::vector<int8_t>& out) {
      return vec == 2 ? cnn_trim_fl_vec_tensor_core_cuda(in.data(), out.data(), t.N, t.C, t.H, t.W,
                                                         rec.data(), target, nullptr, 0)
                      : cnn_trim_reduce_fl_cuda(in.data(), out.data(), t.N, t.C, t.H, t.W,
                                                rec.data(), target, nullptr, 0);
    };
    std::vector<int8_t> out(bytes, 99);
    // Comparing with the input proves a true copy: had the codes gone through the trim, the first
    // one, -128, would have changed.
    ASSERT_EQ(run(groups(5, step, 5, 2 * step), 5, out), kOk);  // equal lengths: a copy
    EXPECT_EQ(out, in);
    // The factor is 2 to the power of target minus group length: 2^(4 - 5) = 0.5.
    ASSERT_EQ(run(groups(5, step, 5, 2 * step), 4, out), kOk);
    for (size_t i = 0; i < bytes; ++i) ASSERT_EQ(out[i], cnn_trim_code(in[i] * 0.5f, 0)) << i;
    // Mixed: the first group copied, the second doubled.
    ASSERT_EQ(run(groups(5, step, 4, 2 * step), 5, out), kOk);
    for (int n = 0; n < t.N; ++n)
      for (int c = 0; c < t.C; ++c)
        for (int p = 0; p < t.hw(); ++p) {
          const int at = vec == 2 ? t.vec32(n, c, p) : t.vec4(n, c, p);
          ASSERT_EQ(out[at], c < step ? in[at] : cnn_trim_code(in[at] * 2.f, 0)) << c;
        }
  }
}

// ------------------------------------------------------------ epilogues

TEST(TrimEpilogue, BiasAlphaAndReluAgainstAPlainLoop) {
  // Six channels leave two padding channels in vec4 and 26 in vec32, which must come out as zero
  // whatever the bias.
  const Tensor t{2, 6, 2, 2};
  const std::vector<float> in = ramp((size_t)t.N * t.C * t.hw(), 1.9f, -45.f);
  const float bias[6] = {0.5f, -1.25f, 3.f, 0.f, 10.f, -7.5f};
  const float alpha[6] = {0.5f, 1.f, 2.f, 0.25f, 1.5f, 3.f};
  for (int vec = 1; vec <= 2; ++vec)
    for (int has_bias = 0; has_bias <= 1; ++has_bias)
      for (int relu = 0; relu <= 1; ++relu) {
        std::vector<int8_t> out(vec == 2 ? t.vec32_bytes() : t.vec4_bytes(), 99);
        ASSERT_EQ(cnn_trim_fl_bias_cuda(in.data(), out.data(), bias, alpha, t.N, t.C, t.H, t.W,
                                        has_bias, relu, nullptr, vec, 1),
                  kOk);
        for (int n = 0; n < t.N; ++n)
          for (int c = 0; c < (vec == 2 ? t.cp() : t.c4() * 4); ++c)
            for (int p = 0; p < t.hw(); ++p) {
              int8_t want = 0;
              if (c < t.C) {
                const float x = in[t.plain(n, c, p)];
                // The fused form rounds once. A separate product and sum could differ in the last
                // bit and land on the other side of a rounding tie.
                const float v = has_bias ? std::fma(x, alpha[c], bias[c]) : x * alpha[c];
                // The flag changes both the lower bound and the rounding rule, so the two results
                // can differ for positive values as well.
                want = relu ? cnn_trim_relu_code(v) : cnn_trim_code(v, 1);
              }
              const int at = vec == 2 ? t.vec32(n, c, p) : t.vec4(n, c, p);
              ASSERT_EQ(out[at], want) << vec << has_bias << relu << " " << n << " " << c;
            }
      }
  int8_t out[4];
  testing::internal::CaptureStdout();
  // 3 is no known packing.
  EXPECT_EQ(cnn_trim_fl_bias_cuda(in.data(), out, bias, alpha, 1, 4, 1, 1, 0, 0, nullptr, 3, 0),
            kNotSupport);
  testing::internal::GetCapturedStdout();
}

TEST(TrimEpilogue, ScaleAndBias) {
  const Tensor t{1, 5, 1, 3};
  const std::vector<float> in = ramp(15, 3.1f, -20.f);
  const float bias[5] = {1.f, 2.f, -3.f, 0.5f, 4.f};
  std::vector<int8_t> v4(t.vec4_bytes(), 99), v32(t.vec32_bytes(), 99);
  // One factor of 0.75 serves all channels here, in contrast to the alpha per channel above; the
  // bias is still per channel.
  ASSERT_EQ(cnn_trim_fl_bias_vec4_cuda(in.data(), v4.data(), bias, 1, 5, 1, 3, 0.75f, nullptr, 0),
            kOk);
  ASSERT_EQ(cnn_trim_fl_bias_vec32_cuda(in.data(), v32.data(), bias, 1, 5, 1, 3, 0.75f, nullptr, 0),
            kOk);
  for (int c = 0; c < 32; ++c) {
    for (int p = 0; p < 3; ++p) {
      const int8_t want =
          c < 5 ? cnn_trim_code(std::fma(in[t.plain(0, c, p)], 0.75f, bias[c]), 0) : 0;
      // For five channels the vec4 buffer ends after channel 7, while vec32 goes on to 31.
      if (c < 8) {
        ASSERT_EQ(v4[t.vec4(0, c, p)], want) << c;
      }
      ASSERT_EQ(v32[t.vec32(0, c, p)], want) << c;
    }
  }
}

TEST(TrimParams, ScalingKernels) {
  std::vector<float> w = ramp(24, 1.f, -12.f);
  const std::vector<float> orig = w;
  const float alpha[8] = {1.f, 2.f, 3.f, 4.f, 5.f, 6.f, 7.f, 8.f};

  // The kernels here scale the array in place, which is why w is restored from orig before each
  // one. A length of 3 divides by 2^3 = 8.
  ASSERT_EQ(cnn_trim_fl_float_cuda(w.data(), 3, 24, nullptr), kOk);
  for (int i = 0; i < 24; ++i) EXPECT_EQ(w[i], orig[i] / 8.f);

  w = orig;
  // Each alpha covers 6 consecutive values, so 24 values use the first four alphas. The length of
  // 2 contributes the factor 0.25.
  ASSERT_EQ(cnn_trim_fl_float_alpha_cuda(w.data(), alpha, 2, 24, 6, nullptr), kOk);
  for (int i = 0; i < 24; ++i) EXPECT_EQ(w[i], orig[i] * 0.25f * alpha[i / 6]);

  // Two groups of 12 values, 3 channels of 4 values each per group.
  w = orig;
  ASSERT_EQ(cnn_trim_fl_float_channel_alpha_cuda(w.data(), alpha, 1, 24, 4, 3, 2, nullptr), kOk);
  // Alphas run through the channels of group 0 and then those of group 1. Value 17 is in group 1,
  // and 17 / 4 % 3 = 1, so it takes alpha[3 + 1], which is 5.
  for (int i = 0; i < 24; ++i) EXPECT_EQ(w[i], orig[i] * 0.5f * alpha[(i / 12) * 3 + (i / 4) % 3]);

  w = orig;
  // With a length of 12 and a last argument of 1 all 24 values are halved, so the check runs over
  // the whole array.
  ASSERT_EQ(cnn_trim_splite_alpha_cuda(w.data(), 1, 12, 1, nullptr), kOk);
  for (int i = 0; i < 24; ++i) EXPECT_EQ(w[i], orig[i] / 2.f);
  w = orig;
  // A fraction length of 0 means a factor of 1 and leaves the values as they were.
  ASSERT_EQ(cnn_trim_splite_alpha_cuda(w.data(), 0, 12, 0, nullptr), kOk);
  EXPECT_EQ(w, orig);

  testing::internal::CaptureStdout();
  // Zero values per alpha would leave the index i / 6 of the check above without a divisor, so the
  // call is refused.
  EXPECT_EQ(cnn_trim_fl_float_alpha_cuda(w.data(), alpha, 2, 24, 0, nullptr), kBadArg);
  EXPECT_EQ(cnn_trim_fl_float_channel_alpha_cuda(w.data(), alpha, 1, 24, 4, 3, 0, nullptr),
            kBadArg);
  // One value cannot be shared between two groups: 1 / 2 is 0 in integer division.
  EXPECT_EQ(cnn_trim_fl_float_channel_alpha_cuda(w.data(), alpha, 1, 1, 4, 3, 2, nullptr), kBadArg);
  testing::internal::GetCapturedStdout();
}

}  // namespace
