/*
 * Checks the plane operations against values worked out by hand, plain element-by-element loops
 * and OpenCV results. The templated helpers build padded source and destination planes, call one
 * entry point through a function pointer or lambda, compare the pixels and then look at the
 * padding between rows to catch writes beyond the width. Widths and element counts are chosen
 * around groups of eight, so that the vector loop and the tail loop both run. Further tests cover
 * overlapping rows, empty sizes with null pointers, rounded plane sizes and wrapping sums.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <cmath>
#include <limits>
#include <vector>

#include "support/plane/zrk_plane.h"
#include "testkit/plane.h"

using zrk_test::Plane;

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// Opaque 8- and 16-byte elements.
struct E8 {
  uint8_t b[8];
};
struct E16 {
  uint8_t b[16];
};

// Every byte of the padding between rows still holds the kit's fill pattern.
template <typename T>
::testing::AssertionResult padding_intact(const Plane<T>& p) {
  // Stops before the last row, because only the gap between one row and the next is examined.
  for (int y = 0; y + 1 < p.height(); ++y) {
    const uint8_t* b = reinterpret_cast<const uint8_t*>(p.row(y) + p.width());
    // The pitch is in elements, so the gap is scaled to bytes; with equal pitch and width it is
    // zero and nothing is checked.
    const size_t n = (size_t)(p.pitch() - p.width()) * sizeof(T);
    for (size_t i = 0; i < n; ++i)
      if (b[i] != 0xA5)
        return ::testing::AssertionFailure() << "padding of row " << y << " written at byte " << i;
  }
  return ::testing::AssertionSuccess();
}

// One row of floats through a float -> integer conversion.
template <typename D>
std::vector<D> convert_row(void (*fn)(const float*, int32_t, D*, int32_t, ZRK_SIZE),
                           const std::vector<float>& in) {
  // A single row, so the pitches play no part and only the conversion of each value is tested.
  Plane<float> src((int)in.size(), 1);
  Plane<D> dst((int)in.size(), 1);
  for (size_t i = 0; i < in.size(); ++i) src.at((int)i, 0) = in[i];
  fn(src.data(), src.pitch(), dst.data(), dst.pitch(), src.size());
  return std::vector<D>(dst.row(0), dst.row(0) + in.size());
}

}  // namespace

// Float to integer: clamp, then truncate towards zero; NaN gives the top.
TEST(PlaneConvert, FloatToIntegerClampsAndTruncates) {
  // The inputs sit on either side of each limit: 254.99 must truncate to 254 while 255 and 300
  // both give 255. Negative zero is not below zero, so it reaches the cast and gives 0.
  const std::vector<float> in = {-3.7f, 0.9f,   254.99f, 300.f, kNaN,
                                 -0.0f, -0.99f, 255.f,   kInf,  -kInf};
  EXPECT_EQ(convert_row(zrkutil_convert_f32_u8, in),
            (std::vector<uint8_t>{0, 0, 254, 255, 255, 0, 0, 255, 255, 0}));

  // -32768.9 is below the bottom and is clamped, while -2.9 is in range and truncates towards zero
  // to -2, not down to -3.
  const std::vector<float> in16 = {-40000.5f, 1e9f,      -2.9f,   2.9f, kNaN, -32768.f,
                                   -32768.9f, 32766.99f, 32767.f, kInf, -kInf};
  EXPECT_EQ(convert_row(zrkutil_convert_f32_s16, in16),
            (std::vector<int16_t>{-32768, 32767, -2, 2, 32767, -32768, -32768, 32766, 32767, 32767,
                                  -32768}));

  // 65534.9 is the case that tells truncation from rounding: it has to give 65534, not 65535.
  const std::vector<float> inu16 = {-1.f, -0.5f, 65534.9f, 65535.f, 70000.f, kNaN, 1.5f, -kInf};
  EXPECT_EQ(convert_row(zrkutil_convert_f32_u16, inu16),
            (std::vector<uint16_t>{0, 0, 65534, 65535, 65535, 65535, 1, 0}));

  // 2147483520 is the largest float below 2^31.
  const std::vector<float> in32 = {3e9f,          -3e9f, 2147483648.f, 2147483520.f, -2147483648.f,
                                   -2147483904.f, kNaN,  -7.99f,       kInf,         -kInf};
  // 2147483648 as a float equals the upper limit and must be clamped, while 2147483520 must pass
  // through exactly. -2147483904 is the next float below -2^31. The minimum is spelled as a
  // subtraction because 2147483648 does not fit in an int literal.
  EXPECT_EQ(
      convert_row(zrkutil_convert_f32_s32, in32),
      (std::vector<int32_t>{2147483647, -2147483647 - 1, 2147483647, 2147483520, -2147483647 - 1,
                            -2147483647 - 1, 2147483647, -7, 2147483647, -2147483647 - 1}));
}

TEST(PlaneConvert, IntegerNarrowingClamps) {
  // The values straddle the limits of both targets: 255 and 256 matter for u8, -32769, -32768,
  // 32767 and 32768 for s16, and the two 32-bit extremes for both.
  const int32_t in[] = {-40000, -32769, -32768, -1,        0,        255,
                        256,    32767,  32768,  INT32_MAX, INT32_MIN};
  const int n = (int)(sizeof in / sizeof in[0]);
  Plane<int32_t> src(n, 1);
  for (int i = 0; i < n; ++i) src.at(i, 0) = in[i];
  Plane<int16_t> d16(n, 1);
  Plane<uint8_t> d8(n, 1);
  // One source feeds both conversions, so 256 has to survive in the s16 row and become 255 in the
  // u8 row.
  zrkutil_convert_s32_s16(src.data(), src.pitch(), d16.data(), d16.pitch(), src.size());
  zrkutil_convert_s32_u8(src.data(), src.pitch(), d8.data(), d8.pitch(), src.size());
  const int16_t want16[] = {-32768, -32768, -32768, -1, 0, 255, 256, 32767, 32767, 32767, -32768};
  const uint8_t want8[] = {0, 0, 0, 0, 0, 255, 255, 255, 255, 255, 0};
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(d16.at(i, 0), want16[i]) << "s16, input " << in[i];
    EXPECT_EQ(d8.at(i, 0), want8[i]) << "u8, input " << in[i];
  }
}

namespace {

// Widening conversions over padded planes of different pitches, against the
// plain cast (exact, or round to nearest for large 32-bit values).
template <typename S, typename D>
void check_widening(void (*fn)(const S*, int32_t, D*, int32_t, ZRK_SIZE), const char* name,
                    double lo, double hi) {
  SCOPED_TRACE(name);
  // Widths 1 and 7 are below one group of eight, 8 and 16 are whole groups, and 9 and 23 need
  // groups plus a tail.
  for (int w : {1, 7, 8, 9, 16, 23}) {
    // The two planes get different padding, so a conversion that mixed up the source and
    // destination pitch would go wrong from the second row on.
    Plane<S> src(w, 5, 0, 3);
    Plane<D> dst(w, 5, 0, 11);
    src.randomize(1234u + (uint32_t)w, lo, hi);
    // Random data may miss the ends of the range, so they are planted in the first and last
    // elements. At width 1 these are still two different elements, in rows 0 and 4.
    src.at(0, 0) = (S)lo;
    src.at(w - 1, 4) = (S)hi;
    fn(src.data(), src.pitch(), dst.data(), dst.pitch(), src.size());
    // A failed ASSERT leaves only this helper, so the calls for the other type pairs still run.
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < w; ++x) ASSERT_EQ(dst.at(x, y), (D)src.at(x, y)) << x << "," << y;
    EXPECT_TRUE(padding_intact(dst));
  }
}

}  // namespace

// The limits are passed as double, which holds every 32-bit integer exactly, so one helper
// signature serves all source types.
TEST(PlaneConvert, WideningMatchesCast) {
  check_widening(zrkutil_convert_u8_s16, "u8_s16", 0, 255);
  check_widening(zrkutil_convert_u8_u16, "u8_u16", 0, 255);
  check_widening(zrkutil_convert_u8_s32, "u8_s32", 0, 255);
  check_widening(zrkutil_convert_u8_u32, "u8_u32", 0, 255);
  check_widening(zrkutil_convert_u8_f32, "u8_f32", 0, 255);
  check_widening(zrkutil_convert_u8_f64, "u8_f64", 0, 255);
  check_widening(zrkutil_convert_s16_s32, "s16_s32", -32768, 32767);
  check_widening(zrkutil_convert_s16_f32, "s16_f32", -32768, 32767);
  check_widening(zrkutil_convert_s16_f64, "s16_f64", -32768, 32767);
  check_widening(zrkutil_convert_u16_s32, "u16_s32", 0, 65535);
  check_widening(zrkutil_convert_u16_u32, "u16_u32", 0, 65535);
  check_widening(zrkutil_convert_u16_f32, "u16_f32", 0, 65535);
  check_widening(zrkutil_convert_u16_f64, "u16_f64", 0, 65535);
  check_widening(zrkutil_convert_s32_f32, "s32_f32", -2147483648.0, 2147483647.0);
  check_widening(zrkutil_convert_u32_f32, "u32_f32", 0, 4294967295.0);
}

// Large s32 values round to the nearest float, in the vector body and the tail alike.
TEST(PlaneConvert, S32ToF32RoundsLikeScalar) {
  // Above 2^24 a float can no longer hold every integer. 16777217 is midway between 16777216 and
  // 16777218 and goes to the even neighbour, 16777216; 16777219 goes up to 16777220 by the same
  // rule. 2147483583 is just below the midpoint between 2147483520 and 2^31 and goes down, while
  // 2147483584 is exactly on it and goes up.
  const int32_t in[] = {16777217,   16777219,   -16777217, INT32_MAX, INT32_MIN, 2147483520,
                        2147483583, 2147483584, 33554435,  -33554435, 1,         -1};
  // Twelve elements make one group of eight and a tail of four; 33554435 and its negative fall in
  // the tail, so both paths have to round.
  const int n = (int)(sizeof in / sizeof in[0]);
  Plane<int32_t> src(n, 1);
  Plane<float> dst(n, 1);
  for (int i = 0; i < n; ++i) src.at(i, 0) = in[i];
  zrkutil_convert_s32_f32(src.data(), src.pitch(), dst.data(), dst.pitch(), src.size());
  const float want[] = {16777216.f,    16777220.f,   -16777216.f,  2147483648.f,
                        -2147483648.f, 2147483520.f, 2147483520.f, 2147483648.f,
                        33554436.f,    -33554436.f,  1.f,          -1.f};
  for (int i = 0; i < n; ++i) EXPECT_EQ(dst.at(i, 0), want[i]) << in[i];
}

// In place and with the destination row shifted into the source row, the
// result is that of the element-by-element loop.
TEST(PlaneConvert, S32ToF32OverlappingRows) {
  // 29 elements are three groups of eight and a tail of five.
  const int w = 29;
  // 0 converts in place, 3 and -3 overlap by part of a group in either direction, and 8 shifts by
  // exactly one group.
  for (int shift : {0, 3, -3, 8}) {
    SCOPED_TRACE(shift);
    std::vector<uint32_t> buf(64), ref(64);
    // The shift keeps the values below 2^28, so they are non-negative as s32, yet many are large
    // enough to need rounding as floats.
    for (size_t i = 0; i < buf.size(); ++i) buf[i] = (uint32_t)(i * 2654435761u) >> 4;
    ref = buf;
    // Starting at 16 keeps every shifted row within the buffer: indices 13 to 52 are the most that
    // is touched out of 64.
    const int base = 16;
    // Element-by-element reference over the same bytes.
    for (int x = 0; x < w; ++x) {
      // Copying through memcpy lets the same bytes be read as an integer and written as a float
      // without breaking the aliasing rules. With shift 3, later steps read floats that earlier
      // steps stored, and the reference includes that effect.
      int32_t s;
      memcpy(&s, &ref[base + x], 4);
      const float f = (float)s;
      memcpy(&ref[base + shift + x], &f, 4);
    }
    auto* src = reinterpret_cast<int32_t*>(buf.data() + base);
    auto* dst = reinterpret_cast<float*>(buf.data() + base + shift);
    zrkutil_convert_s32_f32(src, w, dst, w, ZRK_SIZE{w, 1});
    // The whole buffers are compared, so a write before or after the destination row fails as
    // well.
    EXPECT_EQ(buf, ref);
  }
}

TEST(PlaneFill, EveryTypeFillsRowsAndSparesPadding) {
  const ZRK_SIZE sz{13, 4};
  {
    Plane<uint8_t> p(13, 4, 0, 5);
    zrkutil_set_u8(0x3C, p.data(), p.pitch(), sz);
    // cv::Mat takes rows before columns, hence 4, 13 against the plane's 13, 4.
    EXPECT_TRUE(zrk_test::planes_equal(p.mat(), cv::Mat(4, 13, CV_8U, cv::Scalar(0x3C))));
    EXPECT_TRUE(padding_intact(p));
  }
  // The element type follows from the value argument, so the casts in the calls below decide which
  // plane type is built.
  auto check = [&](auto value, auto setter) {
    using T = decltype(value);
    Plane<T> p(13, 4, 0, 3);
    setter(value, p.data(), p.pitch(), sz);
    // The comparison is bytewise, which also works for the opaque struct, since that has no
    // equality operator.
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 13; ++x) ASSERT_EQ(memcmp(&p.at(x, y), &value, sizeof(T)), 0);
    EXPECT_TRUE(padding_intact(p));
  };
  check((int16_t)-12345, zrkutil_set_s16);
  check((uint16_t)54321, zrkutil_set_u16);
  check((int32_t)-123456789, zrkutil_set_s32);
  check((uint32_t)0xDEADBEEF, zrkutil_set_u32);
  check(-1.25f, zrkutil_set_f32);
  // 3.0e300 is outside the range of float, so a fill that passed through single precision would
  // not match.
  check(3.0e300, zrkutil_set_f64);
  // All eight bytes differ, so a swapped or repeated byte would show.
  check((uint64_t)0x0102030405060708ull,
        [](uint64_t v, uint64_t* d, int32_t pitch, ZRK_SIZE s) { zrkutil_set_64(v, d, pitch, s); });

  E16 v16;
  for (int i = 0; i < 16; ++i) v16.b[i] = (uint8_t)(0xF0 + i);
  // The setter takes the value by address; the lambda's own copy lives until the call returns.
  check(v16, [](E16 v, E16* d, int32_t pitch, ZRK_SIZE s) { zrkutil_set_128(&v, d, pitch, s); });
}

TEST(PlaneCopy, IndependentPitches) {
  // 8 x 2 s16 plane, source pitch 10, destination pitch 8 (elements).
  std::vector<int16_t> src(20), dst(16, -1);
  // Each element holds 100 plus its index, so a value tells where it was read from. The second
  // source row starts at index 10 and must land at index 8 of the destination, which gives 110 +
  // x.
  for (int i = 0; i < 20; ++i) src[i] = (int16_t)(100 + i);
  zrkutil_copy_s16(src.data(), 10, dst.data(), 8, ZRK_SIZE{8, 2});
  for (int x = 0; x < 8; ++x) {
    EXPECT_EQ(dst[x], 100 + x);
    EXPECT_EQ(dst[8 + x], 110 + x);
  }
}

namespace {

// T is named by the caller because fn may be a lambda, from which the element type cannot be
// deduced.
template <typename T, typename Fn>
void check_copy(Fn fn, const char* name, int channels = 1) {
  SCOPED_TRACE(name);
  const int w = 11, h = 6;
  // The planes are w * channels elements wide, while the call further down passes w, the width in
  // pixels.
  Plane<T> src(w * channels, h, 0, 9);
  Plane<T> dst(w * channels, h, 0, 2);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w * channels; ++x) {
      // The source is filled byte by byte, so float and double elements hold arbitrary bit
      // patterns. The copy has to keep them unchanged, which is why the rows are compared with
      // memcmp and not by value.
      uint8_t* b = reinterpret_cast<uint8_t*>(&src.at(x, y));
      for (size_t i = 0; i < sizeof(T); ++i) b[i] = (uint8_t)(y * 31 + x * 7 + i);
    }
  // Pitches in bytes for the 8-bit and 3-byte members, in elements otherwise.
  const int sp = sizeof(T) == 1 ? src.pitch_bytes() : src.pitch();
  const int dp = sizeof(T) == 1 ? dst.pitch_bytes() : dst.pitch();
  fn(src.data(), sp, dst.data(), dp, ZRK_SIZE{w, h});
  for (int y = 0; y < h; ++y)
    ASSERT_EQ(memcmp(src.row(y), dst.row(y), sizeof(T) * w * channels), 0) << "row " << y;
  EXPECT_TRUE(padding_intact(dst));
}

}  // namespace

TEST(PlaneCopy, EveryTypeCopiesRowsOnly) {
  check_copy<uint8_t>(zrkutil_copy_u8, "u8");
  check_copy<int16_t>(zrkutil_copy_s16, "s16");
  check_copy<uint16_t>(zrkutil_copy_u16, "u16");
  check_copy<int32_t>(zrkutil_copy_s32, "s32");
  check_copy<uint32_t>(zrkutil_copy_u32, "u32");
  check_copy<float>(zrkutil_copy_f32, "f32");
  check_copy<double>(zrkutil_copy_f64, "f64");
  check_copy<E8>([](const E8* s, int32_t sp, E8* d, int32_t dp,
                    ZRK_SIZE z) { zrkutil_copy_64(s, sp, d, dp, z); },
                 "64");
  check_copy<E16>([](const E16* s, int32_t sp, E16* d, int32_t dp,
                     ZRK_SIZE z) { zrkutil_copy_128(s, sp, d, dp, z); },
                  "128");
  // Here 11 pixels become 33 bytes per row; a copy that ignored the channel count would stop after
  // 11.
  check_copy<uint8_t>(zrkutil_copy_c3_u8, "c3_u8", 3);
}

TEST(PlaneSplitMerge, PixelRowExample) {
  const uint8_t row[6] = {1, 2, 3, 4, 5, 6};
  uint8_t p0[2], p1[2], p2[2], back[6] = {};
  ZRK_PLANES3 set{{p0, p1, p2}};
  // The size is 2 x 1 pixels, while the source pitch of 6 counts bytes and the plane pitch of 2
  // counts elements of one plane.
  zrkutil_split_c3_u8(row, 6, &set, 2, ZRK_SIZE{2, 1});
  EXPECT_EQ(p0[0], 1);
  EXPECT_EQ(p0[1], 4);
  EXPECT_EQ(p1[0], 2);
  EXPECT_EQ(p1[1], 5);
  EXPECT_EQ(p2[0], 3);
  EXPECT_EQ(p2[1], 6);
  // Merging the planes just filled must restore the original six bytes, which ties the two channel
  // orders to each other.
  zrkutil_merge_c3_u8(&set, 2, back, 6, ZRK_SIZE{2, 1});
  EXPECT_EQ(memcmp(row, back, 6), 0);
}

namespace {

// Split an interleaved guard-page plane into C guard-page planes and merge
// them back into a third plane; the planes and the round trip must agree with
// the interleaved source, and no padding may be written.
template <typename T, int C, typename Set, typename SplitFn, typename MergeFn>
void check_round_trip(SplitFn split, MergeFn merge, const char* name) {
  SCOPED_TRACE(name);
  for (int w : {1, 5, 17}) {
    const int h = 4;
    Plane<T> packed(w * C, h, 0, 5), back(w * C, h, 0, 3);
    // The range 0 to 120 fits every element type this helper is used with, u8 and s16 included.
    packed.randomize(77u + (uint32_t)w, 0, 120);
    std::vector<Plane<T>> planes;
    // The operations take a single pitch for all planes of a set, so each plane is built with the
    // same w + 6.
    for (int c = 0; c < C; ++c) planes.emplace_back(w, h, w + 6, 0);  // shared pitch, guard after
    Set set{};
    // The pointers are collected only after the vector has reached its final size, as growing it
    // may move the Plane objects.
    for (int c = 0; c < C; ++c) set.plane[c] = planes[c].data();
    const bool bytes = sizeof(T) == 1;
    split(packed.data(), bytes ? packed.pitch_bytes() : packed.pitch(), &set, planes[0].pitch(),
          ZRK_SIZE{w, h});
    // The split is checked directly against the packed source first. A round trip alone would not
    // notice split and merge using the same wrong channel order.
    for (int c = 0; c < C; ++c) {
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) ASSERT_EQ(planes[c].at(x, y), packed.at(x * C + c, y));
      EXPECT_TRUE(padding_intact(planes[c]));
    }
    // The merge reads the planes written by the split, and back has different padding from packed,
    // so the two packed pitches differ as well.
    merge(&set, planes[0].pitch(), back.data(), bytes ? back.pitch_bytes() : back.pitch(),
          ZRK_SIZE{w, h});
    EXPECT_TRUE(zrk_test::planes_equal(packed.mat(), back.mat()));
    EXPECT_TRUE(padding_intact(back));
  }
}

}  // namespace

TEST(PlaneSplitMerge, RoundTripOnGuardedPlanes) {
  check_round_trip<uint8_t, 3, ZRK_PLANES3>(zrkutil_split_c3_u8, zrkutil_merge_c3_u8, "c3_u8");
  check_round_trip<uint8_t, 3, ZRK_PLANES3>(zrkutil_split_c3_u8_b, zrkutil_merge_c3_u8_b,
                                            "c3_u8_b");
  check_round_trip<uint8_t, 2, ZRK_PLANES2>(zrkutil_split_c2_u8, zrkutil_merge_c2_u8, "c2_u8");
  check_round_trip<int16_t, 3, ZRK_PLANES3>(zrkutil_split_c3_s16, zrkutil_merge_c3_s16, "s16");
  check_round_trip<uint16_t, 3, ZRK_PLANES3>(zrkutil_split_c3_u16, zrkutil_merge_c3_u16, "u16");
  check_round_trip<int32_t, 3, ZRK_PLANES3>(zrkutil_split_c3_s32, zrkutil_merge_c3_s32, "s32");
  check_round_trip<uint32_t, 3, ZRK_PLANES3>(zrkutil_split_c3_u32, zrkutil_merge_c3_u32, "u32");
  check_round_trip<float, 3, ZRK_PLANES3>(zrkutil_split_c3_f32, zrkutil_merge_c3_f32, "f32");
}

TEST(PlaneSplitMerge, GrayToC3RepeatsEachByte) {
  // The packed plane is declared as 27 single bytes per row, which is 9 pixels of three channels.
  Plane<uint8_t> gray(9, 3, 0, 4), c3(27, 3, 0, 2);
  gray.randomize(5, 0, 255);
  zrkutil_gray_to_c3_u8(gray.data(), gray.pitch(), c3.data(), c3.pitch(), gray.size());
  cv::Mat want;
  // OpenCV builds the expected image independently. Its result has three channels and 9 columns;
  // reshape(1) views it as one channel with 27 columns, the layout of c3.
  cv::merge(std::vector<cv::Mat>{gray.mat(), gray.mat(), gray.mat()}, want);
  EXPECT_TRUE(zrk_test::planes_equal(c3.mat(), want.reshape(1)));
  EXPECT_TRUE(padding_intact(c3));
}

namespace {

// D comes first and is spelled out in each call, because the function pointer's type mentions only
// S and the untyped plane set.
template <typename D, typename S>
void check_convert_c3(void (*fn)(const S*, int32_t, const ZRK_PLANES3*, int32_t, ZRK_SIZE),
                      const char* name, double lo, double hi) {
  SCOPED_TRACE(name);
  const int w = 10, h = 3;
  Plane<S> src(3 * w, h, 0, 5);  // pitch counts source elements
  src.randomize(9, lo, hi);
  // The limits are placed in channel 0 of the first pixel and channel 2 of the last, so both ends
  // of the packed rows are covered.
  src.at(0, 0) = (S)lo;
  src.at(3 * w - 1, h - 1) = (S)hi;
  std::vector<Plane<D>> planes;
  for (int c = 0; c < 3; ++c) planes.emplace_back(w, h, w + 2, 0);
  ZRK_PLANES3 set{{planes[0].data(), planes[1].data(), planes[2].data()}};
  fn(src.data(), src.pitch(), &set, planes[0].pitch(), ZRK_SIZE{w, h});
  // Each plane is compared with a plain cast of its channel, so 32-bit sources are expected to
  // round just as the scalar conversion does.
  for (int c = 0; c < 3; ++c) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) ASSERT_EQ(planes[c].at(x, y), (D)src.at(3 * x + c, y));
    EXPECT_TRUE(padding_intact(planes[c]));
  }
}

}  // namespace

TEST(PlaneConvert, ThreeChannelIntoFloatPlanes) {
  check_convert_c3<float>(zrkutil_convert_c3_u8_f32, "u8_f32", 0, 255);
  check_convert_c3<double>(zrkutil_convert_c3_u8_f64, "u8_f64", 0, 255);
  check_convert_c3<float>(zrkutil_convert_c3_s16_f32, "s16_f32", -32768, 32767);
  check_convert_c3<double>(zrkutil_convert_c3_s16_f64, "s16_f64", -32768, 32767);
  check_convert_c3<float>(zrkutil_convert_c3_u16_f32, "u16_f32", 0, 65535);
  check_convert_c3<double>(zrkutil_convert_c3_u16_f64, "u16_f64", 0, 65535);
  check_convert_c3<float>(zrkutil_convert_c3_s32_f32, "s32_f32", -2147483648.0, 2147483647.0);
  check_convert_c3<float>(zrkutil_convert_c3_u32_f32, "u32_f32", 0, 4294967295.0);
}

// A width or height of 0 or below must not touch any pointer, even a null one.
TEST(PlaneOps, EmptySizesTouchNothing) {
  // The last size has two negative extents whose product is positive, so a check on the area alone
  // would take it for a real plane.
  for (ZRK_SIZE s : {ZRK_SIZE{0, 5}, ZRK_SIZE{5, 0}, ZRK_SIZE{-1, 3}, ZRK_SIZE{3, -7},
                     ZRK_SIZE{INT32_MIN, INT32_MIN}}) {
    zrkutil_set_u8(1, nullptr, 0, s);
    zrkutil_set_f64(1, nullptr, 0, s);
    // The fill value is null here too, so the function has to test the size before it loads the 16
    // bytes.
    zrkutil_set_128(nullptr, nullptr, 0, s);
    zrkutil_copy_u8(nullptr, 0, nullptr, 0, s);
    zrkutil_copy_128(nullptr, 0, nullptr, 0, s);
    zrkutil_copy_c3_u8(nullptr, 0, nullptr, 0, s);
    zrkutil_convert_s32_f32(nullptr, 0, nullptr, 0, s);
    zrkutil_convert_f32_u8(nullptr, 0, nullptr, 0, s);
    // In this call and the split and merge below, the plane set itself is null, so reading its
    // plane pointers too early would crash.
    zrkutil_convert_c3_u8_f32(nullptr, 0, nullptr, 0, s);
    zrkutil_split_c3_u8(nullptr, 0, nullptr, 0, s);
    zrkutil_merge_c2_u8(nullptr, 0, nullptr, 0, s);
    zrkutil_gray_to_c3_u8(nullptr, 0, nullptr, 0, s);
  }
  // There is no result to compare; the test passes by getting here without a crash.
  SUCCEED();
}

TEST(PlaneSizes, RoundedTo128) {
  // Each case gives the rounded size without the extra 128. 100 x 3 is 300 and goes up to 384, 128
  // x 1 is already a multiple, and 129 x 1 needs a second block.
  struct Case {
    ZRK_SIZE size;
    uint64_t bytes;
  } cases[] = {
      {{100, 3}, 384},
      {{128, 1}, 128},
      {{1, 1}, 128},
      {{129, 1}, 256},
      {{0, 10}, 0},
      {{10, -1}, 0},
      {{-4, -4}, 0},                                     // not 16: a negative size is empty
      {{INT32_MAX, INT32_MAX}, 4611686014132420736ull},  // (2^31 - 1)^2 rounded, no wrap
      {{65536, 65536}, 4294967296ull},
  };
  for (const Case& c : cases) {
    // Both results start at 1, which no case expects, so a function that left its output unwritten
    // would fail even where 0 is the answer.
    uint64_t b = 1, bp = 1;
    zrkutil_plane_size_128(c.size, &b);
    zrkutil_plane_size_128_plus(c.size, &bp);
    EXPECT_EQ(b, c.bytes) << c.size.width << " x " << c.size.height;
    // The extra 128 bytes are expected for empty sizes too.
    EXPECT_EQ(bp, c.bytes + 128) << c.size.width << " x " << c.size.height;
  }
  ZRK_PLANE_INFO info{};
  zrkutil_plane_info(ZRK_SIZE{640, 480}, -3, &info);
  EXPECT_EQ(info.width, 640);
  EXPECT_EQ(info.height, 480);
  EXPECT_EQ(info.value, -3);
}

TEST(PlaneSizes, SumI32) {
  // 37 elements are four groups of eight and a tail of five.
  std::vector<int32_t> v(37);
  for (int i = 0; i < 37; ++i) v[i] = (i % 3 == 0 ? -1 : 1) * (i * 1000 + 7);
  // Running through every count from 0 to 37 meets each tail length from 0 to 7, and counts with
  // no full group at all.
  for (int n = 0; n <= 37; ++n) {
    // The reference is summed in 64 bits; the values are small enough that it still fits in 32.
    int64_t want = 0;
    for (int i = 0; i < n; ++i) want += v[i];
    EXPECT_EQ(zrkutil_sum_i32(v.data(), n), (int32_t)want) << n;
  }
  EXPECT_EQ(zrkutil_sum_i32(v.data(), -5), 0);
  // The sum is 32-bit: it wraps rather than saturating.
  const int32_t big[9] = {INT32_MAX, 1, 0, 0, 0, 0, 0, 0, INT32_MAX};
  // Two elements are handled by the tail loop alone: INT32_MAX + 1 wraps to INT32_MIN.
  EXPECT_EQ(zrkutil_sum_i32(big, 2), INT32_MIN);
  // Eight elements go through the lanes and the ninth through the tail. The total is 2^32 - 1,
  // which reads as -1 in 32 signed bits.
  EXPECT_EQ(zrkutil_sum_i32(big, 9), (int32_t)((uint32_t)INT32_MAX * 2u + 1u));
}
