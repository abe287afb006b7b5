// Blob-level precision and layout conversions on the host back end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "libcnn/layers_cuda/trim_kernel.h"
#include "libcnn/net/cnn_base.h"
#include "testkit/cnn_test_blob.h"

namespace {

// Success is 1 in this engine, not 0, so a status must be compared and not tested for truth.
const int32_t kOk = 1;
const int32_t kBadArg = (int32_t)0x80000003;
const int32_t kNotSupport = (int32_t)0x86004E21;

using zrk_test::cnn_blob_of;

// Sends one float through the blob conversion: the float side of a one-element blob is read and
// the result lands in gpu_half_data.
uint16_t half_of(float f) {
  float in = f;
  uint16_t h = 0;
  cnn_blob b = cnn_blob_of({1, 1, 1, 1}, CNN_DT_FLT32, &in);
  b.gpu_half_data = &h;
  EXPECT_EQ(cnn_blob_float2half(&b, nullptr), kOk);
  return h;
}

// The way back of half_of. The output starts at -1, so a conversion that writes nothing does not
// pass for zero.
float float_of(uint16_t h) {
  float out = -1.f;
  cnn_blob b = cnn_blob_of({1, 1, 1, 1}, CNN_DT_FLT16, &out);
  b.gpu_half_data = &h;
  EXPECT_EQ(cnn_blob_half2float(&b, nullptr), kOk);
  return out;
}

// The expected values are bit patterns, so the sign of zero counts. Halves near 1 are 1/1024
// apart, which puts 1 + 1/2048 exactly midway between 0x3C00 and 0x3C01, and 1 + 3/2048 midway
// between 0x3C01 and 0x3C02. In both ties the pattern with the even last bit wins.
TEST(BaseHalf, RoundsToNearestEven) {
  struct Case {
    float f;
    uint16_t h;
  } const cases[] = {
      {0.f, 0x0000},
      {-0.f, 0x8000},
      {1.f, 0x3C00},
      {-2.f, 0xC000},
      {65504.f, 0x7BFF},
      {65519.f, 0x7BFF},           // below the midpoint to infinity
      {65520.f, 0x7C00},           // the midpoint rounds to even: infinity
      {1.f + 1.f / 2048, 0x3C00},  // tie, even stays
      {1.f + 3.f / 2048, 0x3C02},  // tie, odd rounds up
      {1.f + 1.f / 2048 + 1.f / 65536, 0x3C01},
      {6.103515625e-05f, 0x0400},  // smallest normal
      {5.9604645e-08f, 0x0001},    // smallest subnormal
      {2.9802322e-08f, 0x0000},    // half of it: tie to even zero
      {4.4703484e-08f, 0x0001},    // 0.75 of it
      {8.940697e-08f, 0x0002},     // 1.5 of it: tie to even 2
      {1e-10f, 0x0000},
      {std::numeric_limits<float>::infinity(), 0x7C00},
      {-1e10f, 0xFC00},
  };
  for (const Case& c : cases) EXPECT_EQ(half_of(c.f), c.h) << c.f;
  // The NaN payload is left open: the exponent bits must all be set and the mantissa must not be
  // zero, since a zero mantissa would mean infinity.
  const uint16_t nan = half_of(std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(nan & 0x7C00, 0x7C00);
  EXPECT_NE(nan & 0x03FF, 0);
}

TEST(BaseHalf, EveryHalfSurvivesTheRoundTrip) {
  // Half to float is exact, so float back to half must give the same bits.
  std::vector<uint16_t> all(65536);
  for (int i = 0; i < 65536; ++i) all[i] = (uint16_t)i;
  std::vector<float> f(65536);
  std::vector<uint16_t> back(65536);
  // 256 x 256 gives one element for each of the 65536 bit patterns.
  cnn_blob b = cnn_blob_of({1, 1, 256, 256}, CNN_DT_FLT16, f.data());
  b.gpu_half_data = all.data();
  ASSERT_EQ(cnn_blob_half2float(&b, nullptr), kOk);
  // Only the half pointer is swapped. The floats written by the first call stay in f and become
  // the input of the second.
  b.gpu_half_data = back.data();
  ASSERT_EQ(cnn_blob_float2half(&b, nullptr), kOk);
  for (int i = 0; i < 65536; ++i) {
    // NaNs leave the bit comparison here, because only their being NaN is required and not the
    // payload they come back with.
    const bool is_nan = (i & 0x7C00) == 0x7C00 && (i & 0x3FF) != 0;
    if (is_nan) {
      ASSERT_TRUE(std::isnan(f[i])) << i;
      continue;
    }
    ASSERT_EQ(back[i], all[i]) << i;
  }
  EXPECT_EQ(f[0x3C00], 1.f);
  EXPECT_EQ(f[0x0001], 5.9604645e-08f);
  // 0x83FF is the negative subnormal of largest magnitude: -1023 * 2^-24.
  EXPECT_EQ(f[0x83FF], -6.0975552e-05f);
  EXPECT_EQ(float_of(0xFC00), -std::numeric_limits<float>::infinity());
}

// Each direction needs both buffers. The blob first lacks the half side, then the float side; in
// the second case f only lends a non-null address.
TEST(BaseHalf, MissingBuffers) {
  float f = 0.f;
  cnn_blob b = cnn_blob_of({1, 1, 1, 1}, CNN_DT_FLT32, &f);
  EXPECT_EQ(cnn_blob_float2half(&b, nullptr), kBadArg);
  EXPECT_EQ(cnn_blob_half2float(&b, nullptr), kBadArg);
  b.gpu_data = nullptr;
  b.gpu_half_data = &f;
  EXPECT_EQ(cnn_blob_half2float(&b, nullptr), kBadArg);
}

// For a FLT16 blob the load fills two buffers: the floats go to gpu_data and the halves are
// derived from them in the same call. -0.5 becomes 0xB800, and 65520 already rounds to infinity in
// the half copy.
TEST(BaseHalf, LoadDataRefreshesTheHalfCopy) {
  const float values[3] = {1.f, -0.5f, 65520.f};
  float gpu[3] = {};
  uint16_t half[3] = {};
  cnn_blob b = cnn_blob_of({1, 1, 1, 3}, CNN_DT_FLT16, gpu);
  b.gpu_half_data = half;
  ASSERT_EQ(cnn_blob_load_data(&b, values), kOk);
  EXPECT_EQ(gpu[1], -0.5f);
  EXPECT_EQ(half[0], 0x3C00);
  EXPECT_EQ(half[1], 0xB800);
  EXPECT_EQ(half[2], 0x7C00);
}

// ------------------------------------------------------------ int8 layouts

TEST(BaseZip, PacksEveryImageAndUpdatesTheRecord) {
  // Two images of 5 channels, 1 x 2: the packed data is longer than the plain.
  std::vector<int8_t> data(2 * 8 * 2, 0);
  // Only 2 * 5 * 2 = 20 plain values are set. The buffer holds 32 because packing by four pads 5
  // channels to 8, and the packed result is written back into this same buffer.
  for (int i = 0; i < 20; ++i) data[i] = (int8_t)(i + 1);
  std::vector<int8_t> tmp(data.size());
  cnn_blob b = cnn_blob_of({2, 5, 1, 2}, CNN_DT_INT8, data.data());
  b.vec_align = 1;
  ASSERT_EQ(CNN_BASE_zip_nchw_vec(&b, tmp.data(), nullptr, 1), kOk);
  EXPECT_EQ(b.shape[1], 8);
  EXPECT_EQ(b.real_channels, 5);
  EXPECT_EQ(b.format, CNN_FORMAT_NCHW_VEC);
  EXPECT_EQ(b.vec_align, 1);
  // Four channels of one position lie together, then the same four of the next position. Image 0
  // starts 1, 3, 5, 7 for position 0 and 2, 4, 6, 8 for position 1. Channel 4 opens a new block
  // whose three unused lanes are zero. Image 1 starts at 16 with source value 11.
  const std::vector<int8_t> want = {1,  3,  5,  7,  2,  4,  6,  8,  9,  0, 0, 0, 10, 0, 0, 0,
                                    11, 13, 15, 17, 12, 14, 16, 18, 19, 0, 0, 0, 20, 0, 0, 0};
  EXPECT_EQ(data, want);

  // And back: one group over all channels, fl 1.
  b.fl_num = 1;
  // With a length of 1 a stored code q stands for q * 2^-1, hence the factor 0.5 in the check
  // below.
  b.fl[0] = 1;
  std::vector<float> plain(2 * 8 * 2, -1.f);
  ASSERT_EQ(CNN_BASE_unzip_nchw_vec(&b, plain.data(), nullptr, 1), kOk);
  // The plain output keeps the padded count of 8 channels as its stride from image to image. For n
  // = 1, c = 4, p = 1 the index is (8 + 4) * 2 + 1 = 25 and the value 20 * 0.5 = 10. The padding
  // channels are not compared.
  for (int n = 0; n < 2; ++n)
    for (int c = 0; c < 5; ++c)
      for (int p = 0; p < 2; ++p)
        EXPECT_EQ(plain[(n * 8 + c) * 2 + p], (n * 10 + c * 2 + p + 1) * 0.5f) << n << c << p;

  cnn_blob f = cnn_blob_of({1, 4, 1, 1}, CNN_DT_FLT32, data.data());
  testing::internal::CaptureStdout();
  EXPECT_EQ(CNN_BASE_zip_nchw_vec(&f, tmp.data(), nullptr, 1), kBadArg);
  // The same float blob now gets a different status, so an unknown packing code is reported ahead
  // of the wrong blob type.
  EXPECT_EQ(CNN_BASE_zip_nchw_vec(&f, tmp.data(), nullptr, 0), kNotSupport);
  fflush(stdout);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("CNN_BASE_zip_nchw_vec"),
            std::string::npos);
}

// With 32 channels at one position the vec32 order equals the plain order, so the result shows the
// rescaling alone. A blob with two length groups is refused and logged.
TEST(BaseUnzipInt8, OneLengthOnly) {
  std::vector<int8_t> data(32, 8), out(32, 0);
  cnn_blob b = cnn_blob_of({1, 32, 1, 1}, CNN_DT_INT8, data.data());
  b.vec_align = 2;
  b.fl_num = 1;
  b.fl[0] = 3;
  ASSERT_EQ(CNN_BASE_unzip_nchw_vec_int8(&b, out.data(), 1, nullptr, 2, 0), kOk);
  EXPECT_EQ(out[31], 2);  // 8 * 2^(1 - 3)
  b.fl_num = 2;
  testing::internal::CaptureStdout();
  EXPECT_EQ(CNN_BASE_unzip_nchw_vec_int8(&b, out.data(), 1, nullptr, 2, 0), kNotSupport);
  fflush(stdout);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("CNN_BASE_unzip_nchw_vec_int8 fl_num > 1"),
            std::string::npos);
}

TEST(BaseTrimInt8Vec, ChoosesTheConversionByTypeAndPacking) {
  const int C = 8, HW = 2;
  std::vector<float> f(C * HW);
  for (int i = 0; i < C * HW; ++i) f[i] = 0.3f * (float)i - 2.f;
  // vec4 needs no padding for 8 channels, while vec32 pads them to 32 for each position. That is
  // why v32 and out are larger than v4.
  std::vector<int8_t> v4(C * HW), v32(32 * HW), out(32 * HW);

  cnn_blob fb = cnn_blob_of({1, C, 1, HW}, CNN_DT_FLT32, f.data());
  // The codes go to the separate output and f stays as it was, so fb can be converted again below.
  // Only its vec_align is changed, to the packing last produced.
  ASSERT_EQ(CNN_BASE_Trim_int8_vec(&fb, v4.data(), 3, nullptr, 1, 0), kOk);
  EXPECT_EQ(fb.vec_align, 1);
  ASSERT_EQ(CNN_BASE_Trim_int8_vec(&fb, v32.data(), 3, nullptr, 2, 0), kOk);
  EXPECT_EQ(fb.vec_align, 2);
  // In vec4 order position 1 begins at 4 and channel 2 is its third lane, index 6. The source is
  // f[5], about -0.5, and a length of 3 scales it by 2^3 to about -4.
  EXPECT_EQ(v4[4 * 1 + 2], cnn_trim_code(f[2 * HW + 1] * 8.f, 0));  // channel 2, position 1

  // int8 vec4 at fl 3 to vec32 at fl 2: the codes halve on the way.
  cnn_blob ib = cnn_blob_of({1, C, 1, HW}, CNN_DT_INT8, v4.data());
  ib.vec_align = 1;
  ib.fl_num = 1;
  ib.fl[0] = 3;
  // Going from length 3 to 2 multiplies codes by 2^(2 - 3) = 0.5. The v32 codes made from the
  // floats at length 3 hold the same numbers in the target order, so they serve as the reference.
  ASSERT_EQ(CNN_BASE_Trim_int8_vec(&ib, out.data(), 2, nullptr, 2, 0), kOk);
  EXPECT_EQ(ib.vec_align, 2);
  for (int c = 0; c < C; ++c)
    for (int p = 0; p < HW; ++p)
      EXPECT_EQ(out[p * 32 + c], cnn_trim_code(v32[p * 32 + c] * 0.5f, 0)) << c << " " << p;

  // Same packing: re-quantised by group.
  ib.vec_align = 1;
  std::vector<int8_t> same(C * HW);
  // From length 3 to 4 the codes double. The inputs run from -2 to 2.5, so the codes stay within
  // -16 to 20 and their doubles do not saturate.
  ASSERT_EQ(CNN_BASE_Trim_int8_vec(&ib, same.data(), 4, nullptr, 1, 0), kOk);
  for (int i = 0; i < C * HW; ++i) EXPECT_EQ(same[i], cnn_trim_code(v4[i] * 2.f, 0)) << i;

  testing::internal::CaptureStdout();
  // Packing code 0 is not accepted as an int8 source, nor 3 as a target in the call after it.
  ib.vec_align = 0;
  EXPECT_EQ(CNN_BASE_Trim_int8_vec(&ib, out.data(), 2, nullptr, 2, 0), kNotSupport);
  EXPECT_EQ(CNN_BASE_Trim_int8_vec(&fb, out.data(), 2, nullptr, 3, 0), kNotSupport);
  cnn_blob hb = cnn_blob_of({1, C, 1, HW}, CNN_DT_FLT16, f.data());
  EXPECT_EQ(CNN_BASE_Trim_int8_vec(&hb, out.data(), 2, nullptr, 1, 0), kNotSupport);
  fflush(stdout);
  const std::string log = testing::internal::GetCapturedStdout();
  // Two unknown pairs, one unknown type: one line each.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3) << log;
  size_t pairs = 0;
  // The first search includes the status and the line end, which pins the form of the message.
  // Later searches use the phrase alone.
  for (size_t at = log.find("trans not implement 0x86004e21] \n"); at != std::string::npos;
       at = log.find("trans not implement", at + 1))
    ++pairs;
  EXPECT_EQ(pairs, 2u) << log;
}

TEST(BaseTrim, FloatToCharAndBack) {
  std::vector<float> f = {0.26f, -0.74f, 100.f, -100.f, 1.5f, 2.f};
  std::vector<int8_t> q(6);
  cnn_blob b = cnn_blob_of({1, 2, 1, 3}, CNN_DT_FLT32, f.data());
  // A length of 2 multiplies by 4: 0.26 gives 1.04 and so 1, -0.74 gives -2.96 and so -3, and 100
  // gives 400, which saturates at 127.
  ASSERT_EQ(CNN_BASE_Trim_float2char(&b, q.data(), 2, nullptr, 1), kOk);
  const std::vector<int8_t> want = {1, -3, 127, -128, 6, 8};
  EXPECT_EQ(q, want);

  cnn_blob qb = cnn_blob_of({1, 2, 1, 3}, CNN_DT_INT8, q.data());
  qb.fl_num = 1;
  qb.fl[0] = 2;
  // Rescaling from length 2 to 1 halves the codes in place. Ties go towards plus infinity: 127
  // gives 63.5 and so 64, while -3 gives -1.5 and so -1.
  ASSERT_EQ(CNN_BASE_Trim_char_fl(&qb, 1, nullptr, 0), kOk);
  const std::vector<int8_t> halved = {1, -1, 64, -64, 3, 4};
  EXPECT_EQ(q, halved);
  EXPECT_EQ(qb.fl[0], 2);  // the record keeps its length
}

// This conversion cuts towards zero and does not scale: 3.7 becomes 3 and -2.2 becomes -2,
// although the length passed is 6. That length is only written into the record.
TEST(BaseTrim, TruncatingFloat2CharVecMarksTheBlob) {
  std::vector<float> f = {3.7f, -2.2f, 5.f, 0.f};
  std::vector<int8_t> tmp(4);
  cnn_blob b = cnn_blob_of({1, 4, 1, 1}, CNN_DT_FLT32, f.data());
  ASSERT_EQ(CNN_BASE_trim_float2char_vec(&b, tmp.data(), 8, 6, nullptr), kOk);
  // The codes replace the floats in the blob's own buffer, so the vector is read again as bytes.
  // With four channels at one position, packed and plain order agree.
  const int8_t* codes = reinterpret_cast<const int8_t*>(f.data());
  EXPECT_EQ(codes[0], 3);
  EXPECT_EQ(codes[1], -2);
  EXPECT_EQ(codes[2], 5);
  EXPECT_EQ(b.type, CNN_DT_INT8);
  EXPECT_EQ(b.format, CNN_FORMAT_NCHW_VEC);
  EXPECT_EQ(b.fl_num, 1);
  EXPECT_EQ(b.fl[0], 6);
  EXPECT_EQ(b.real_channels, 4);
  testing::internal::CaptureStdout();
  EXPECT_EQ(CNN_BASE_trim_float2char_vec(&b, tmp.data(), 16, 6, nullptr), kNotSupport);
  testing::internal::GetCapturedStdout();
}

TEST(BaseTrimParams, ScaleWeightsAndClearTheInt8Words) {
  // 2 filters of 1 x 1 x 2, alpha in the second half of a two-channel blob.
  std::vector<float> w = {8.f, 16.f, -8.f, 4.f};
  // The alpha of a filter is taken from the second channel, after the biases.
  std::vector<float> ba = {0.f, 0.f, 0.5f, 3.f};  // bias 0, 0; alpha 0.5, 3
  cnn_blob wb = cnn_blob_of({2, 1, 1, 2}, CNN_DT_INT8, w.data());
  wb.fl_num = 1;
  wb.fl[0] = 9;
  wb.real_channels = 1;
  cnn_blob ab = cnn_blob_of({1, 2, 1, 2}, CNN_DT_FLT32, ba.data());
  // Each weight is multiplied by its filter's alpha and by 2^-2. Filter 0 gives 8 * 0.5 / 4 = 1
  // and filter 1 gives -8 * 3 / 4 = -6. The shift comes from the argument, not from the 9 stored
  // in fl[0], and the length fields are cleared because the record now describes floats.
  ASSERT_EQ(CNN_BASE_trim_params_char2float_blob(&wb, &ab, 2, nullptr), kOk);
  EXPECT_EQ(w, (std::vector<float>{1.f, 2.f, -6.f, 3.f}));
  EXPECT_EQ(wb.type, CNN_DT_FLT32);
  EXPECT_EQ(wb.fl_num, 0);
  EXPECT_EQ(wb.fl[0], 0);
  EXPECT_EQ(wb.real_channels, 0);

  std::vector<float> v = {8.f, 4.f, 2.f, 1.f};
  cnn_blob pb = cnn_blob_of({1, 2, 1, 2}, CNN_DT_FLT32, v.data());  // two halves
  // Without alphas only the power of two remains. A shift of 1 halves all four values, across both
  // channels, and the shift of -1 in the next call doubles them back.
  ASSERT_EQ(CNN_BASE_trim_params_char2float_plain(&pb, 1, nullptr), kOk);
  EXPECT_EQ(v, (std::vector<float>{4.f, 2.f, 1.f, 0.5f}));
  ASSERT_EQ(CNN_BASE_trim_params_char2float(&pb, -1, nullptr), kOk);
  EXPECT_EQ(v, (std::vector<float>{8.f, 4.f, 2.f, 1.f}));

  // Grouped weights: 2 groups x (2 channels x 1 x 2), alphas per group and channel.
  std::vector<float> g = {1.f, 1.f, 1.f, 1.f, 1.f, 1.f, 1.f, 1.f};
  std::vector<float> alpha = {1.f, 2.f, 3.f, 4.f};
  cnn_blob gb = cnn_blob_of({2, 2, 1, 2}, CNN_DT_FLT32, g.data());
  cnn_blob al = cnn_blob_of({1, 1, 1, 4}, CNN_DT_FLT32, alpha.data());
  // The alphas run over group and channel together, so alpha[g * 2 + c] scales the two values of
  // channel c in group g. The shift of 0 leaves the alphas as the only factor.
  ASSERT_EQ(CNN_BASE_trim_params_char2float_range(&gb, &al, 0, 2, nullptr), kOk);
  EXPECT_EQ(g, (std::vector<float>{1.f, 1.f, 2.f, 2.f, 3.f, 3.f, 4.f, 4.f}));

  // Too few alphas for what the weights would read: refused.
  cnn_blob short_alpha = cnn_blob_of({1, 1, 1, 3}, CNN_DT_FLT32, alpha.data());
  testing::internal::CaptureStdout();
  // Grouped weights need 2 * 2 = 4 alphas and this blob declares 3. The check goes by the declared
  // shape, since the array behind it does hold four.
  EXPECT_EQ(CNN_BASE_trim_params_char2float_range(&gb, &short_alpha, 0, 2, nullptr), kBadArg);
  // The form that works by filter needs only one alpha for each of the two filters, so the blob
  // just refused is enough here. A single alpha is not.
  EXPECT_EQ(CNN_BASE_trim_params_char2float_blob(&gb, &short_alpha, 0, nullptr), kOk);
  cnn_blob one_alpha = cnn_blob_of({1, 1, 1, 1}, CNN_DT_FLT32, alpha.data());
  EXPECT_EQ(CNN_BASE_trim_params_char2float_blob(&gb, &one_alpha, 0, nullptr), kBadArg);
  testing::internal::GetCapturedStdout();
}

// -10 with bias 1 and alpha 0.5 is negative in whichever order they are applied, yet the code is
// 0: this call clamps negatives to zero. At the other end 300 saturates at 127.
TEST(BaseTrim, AddBiasAlphaTrimVec) {
  const float acc[4] = {10.f, -10.f, 0.4f, 300.f};
  const float bias[4] = {1.f, 1.f, 1.f, 1.f};
  const float alpha[4] = {0.5f, 0.5f, 1.f, 1.f};
  int8_t out[4];
  ASSERT_EQ(
      CNN_BASE_add_bias_alpha_trim_vec(acc, bias, alpha, out, 1, 4, 1, 1, 1, 1, nullptr, 1, 0),
      kOk);
  EXPECT_EQ(out[0], 6);
  EXPECT_EQ(out[1], 0);
  EXPECT_EQ(out[2], 1);
  EXPECT_EQ(out[3], 127);
}

}  // namespace
