// Padded plane copies against cv::copyMakeBorder with a constant border, for
// every element type, on padded pitches with guard pages after both planes.
#include <gtest/gtest.h>

#include <cstring>
#include <opencv2/core.hpp>
#include <vector>

#include "testkit/plane.h"
#include "support/plane/plane_pad.h"

namespace {

using zrk_test::Plane;

// A 16-byte element of two doubles with no padding, so a plane of it can be viewed as CV_64FC2.
struct Pair {
  double a, b;
};

// One member with its fill value and the OpenCV view of its elements.
template <typename T>
struct Member;

// FILL goes to the function under test and SCALAR to OpenCV, so both must give the same stored
// element once narrowed to T. The primary template is only declared, so a type without a
// specialisation fails to compile.
#define PAD_MEMBER(T, FN, CVTYPE, FILL, SCALAR)                                         \
  template <>                                                                           \
  struct Member<T> {                                                                    \
    static int cv_type() { return CVTYPE; }                                             \
    static cv::Scalar scalar() { return SCALAR; }                                       \
    static void run(const T* s, int sp, ZRK_SIZE ss, T* d, int dp, ZRK_SIZE ds, int top, \
                    int left) {                                                         \
      FN(s, sp, ss, d, dp, ds, top, left, FILL);                                        \
    }                                                                                   \
  };

// The fill is deliberately wider than a byte: 0x1A7 is 423, and its low byte is 423 - 256 = 167,
// or 0xA7, the value OpenCV is given.
PAD_MEMBER(uint8_t, zrkutil_pad_copy_u8, CV_8UC1, 0x1A7, cv::Scalar(0xA7))
PAD_MEMBER(int16_t, zrkutil_pad_copy_s16, CV_16SC1, -1234, cv::Scalar(-1234))
PAD_MEMBER(uint16_t, zrkutil_pad_copy_u16, CV_16UC1, 60000, cv::Scalar(60000))
PAD_MEMBER(int32_t, zrkutil_pad_copy_s32, CV_32SC1, -7654321, cv::Scalar(-7654321))
// u32 is compared through the s32 view, bit for bit.
PAD_MEMBER(uint32_t, zrkutil_pad_copy_u32, CV_32SC1, -5, cv::Scalar(-5))
PAD_MEMBER(float, zrkutil_pad_copy_f32, CV_32FC1, -2.5f, cv::Scalar(-2.5))
PAD_MEMBER(double, zrkutil_pad_copy_f64, CV_64FC1, 1.0e100, cv::Scalar(1.0e100))

// The 8-byte member on doubles, fed the bits of 3.25.
template <>
struct Member<uint64_t> {
  static int cv_type() { return CV_64FC1; }
  static cv::Scalar scalar() { return cv::Scalar(3.25); }
  static void run(const uint64_t* s, int sp, ZRK_SIZE ss, uint64_t* d, int dp, ZRK_SIZE ds,
                  int top, int left) {
    const double v = 3.25;
    uint64_t bits;
    // Copies the representation; a cast to uint64_t would convert the number and give 3.
    memcpy(&bits, &v, 8);
    zrkutil_pad_copy_64(s, sp, ss, d, dp, ds, top, left, bits);
  }
};

template <>
struct Member<Pair> {
  static int cv_type() { return CV_64FC2; }
  static cv::Scalar scalar() { return cv::Scalar(-1.5, 7.0); }
  static void run(const Pair* s, int sp, ZRK_SIZE ss, Pair* d, int dp, ZRK_SIZE ds, int top,
                  int left) {
    const Pair v{-1.5, 7.0};
    // This member takes its fill by address, unlike the others, so v has to live until the call
    // returns.
    zrkutil_pad_copy_128(s, sp, ss, d, dp, ds, top, left, &v);
  }
};

template <typename T>
cv::Mat view(Plane<T>& p) {
  // Wraps the plane's memory without copying, so the plane must outlive the Mat. OpenCV takes the
  // row step in bytes, not elements.
  return cv::Mat(p.height(), p.width(), Member<T>::cv_type(), p.data(), (size_t)p.pitch_bytes());
}

template <typename T>
void randomize(Plane<T>& p, uint32_t seed) {
  // The seed fixes the whole sequence, so a failing case repeats with the same pixels.
  std::mt19937 rng(seed);
  for (int y = 0; y < p.height(); ++y) {
    auto* bytes = reinterpret_cast<uint8_t*>(p.row(y));
    // Stops at the row's width, leaving the padding bytes as they were.
    for (size_t i = 0; i < (size_t)p.width() * sizeof(T); ++i) bytes[i] = (uint8_t)rng();
    // Keep floating rows free of NaN bit patterns, which compare unequal.
    if constexpr (std::is_same<T, float>::value || std::is_same<T, double>::value ||
                  std::is_same<T, uint64_t>::value || std::is_same<T, Pair>::value) {
      // Counts whole doubles in the row: a Pair row gets two per pixel, while 5 floats (20 bytes)
      // get only 2, leaving the last float with random bits.
      for (size_t i = 0; i < (size_t)p.width() * sizeof(T) / 8; ++i) {
        const double v = (double)(rng() % 100000) - 50000.0;
        memcpy(bytes + 8 * i, &v, 8);
      }
      // Replaces every float, both the halves of doubles written above and an odd last element,
      // with whole numbers from -500 to 499.
      if constexpr (std::is_same<T, float>::value)
        for (int x = 0; x < p.width(); ++x) p.row(y)[x] = (float)(rng() % 1000) - 500.0f;
    }
  }
}

template <typename T>
class PadCopy : public ::testing::Test {};

using PadTypes =
    ::testing::Types<uint8_t, int16_t, uint16_t, int32_t, uint32_t, float, double, uint64_t, Pair>;
TYPED_TEST_SUITE(PadCopy, PadTypes);

TYPED_TEST(PadCopy, EqualsConstantBorder) {
  using T = TypeParam;
  // Lower case is the source size, upper case the destination size. The bottom and right borders
  // follow from them: 5 × 4 into 9 × 7 at (1, 2) leaves 7 - 4 - 1 = 2 rows below and 9 - 5 - 2 = 2
  // columns to the right. Other cases bring some or all borders down to 0.
  struct Case {
    int w, h, W, H, top, left;
  };
  const Case cases[] = {{5, 4, 9, 7, 1, 2},   {5, 4, 5, 4, 0, 0},  {3, 6, 8, 6, 0, 5},
                        {7, 2, 7, 9, 7, 0},   {1, 1, 4, 3, 2, 3},  {11, 3, 20, 10, 4, 4},
                        {6, 5, 9, 8, 0, 0}};
  int seed = 1;
  for (const Case& c : cases) {
    Plane<T> src(c.w, c.h, 0, 3);
    randomize(src, seed++);
    // The 5 must agree with the 5 elements per row scanned in the padding check below.
    Plane<T> dst(c.W, c.H, 0, 5);
    Member<T>::run(src.data(), src.pitch(), src.size(), dst.data(), dst.pitch(), dst.size(), c.top,
                   c.left);
    cv::Mat want;
    cv::copyMakeBorder(view(src), want, c.top, c.H - c.h - c.top, c.left, c.W - c.w - c.left,
                       cv::BORDER_CONSTANT, Member<T>::scalar());
    // The two sides have different row steps, so they cannot be compared as one block of memory.
    EXPECT_TRUE(zrk_test::planes_equal(view(dst), want))
        << c.w << "x" << c.h << " into " << c.W << "x" << c.H << " at " << c.top << "," << c.left;
    // The padding of every destination row is not written.
    for (int y = 0; y + 1 < c.H; ++y) {
      const auto* pad = reinterpret_cast<const uint8_t*>(dst.row(y) + c.W);
      for (size_t i = 0; i < 5 * sizeof(T); ++i) ASSERT_EQ(pad[i], 0xA5) << "row " << y;
    }
  }
}

TYPED_TEST(PadCopy, RefusesLayoutsThatDoNotFit) {
  using T = TypeParam;
  // Pitches count elements here. In the first case 5 + 5 columns exceed 9; in the second 4 + 4
  // rows exceed 7.
  struct Case {
    int w, h, W, H, top, left, src_pitch, dst_pitch;
  };
  // Source wider or taller than the room at the offset, negative values,
  // pitches below the width.
  const Case cases[] = {{5, 4, 9, 7, 1, 5, 8, 9},  {5, 4, 9, 7, 4, 0, 8, 9},
                        {5, 4, 9, 7, -1, 0, 8, 9}, {5, 4, 9, 7, 0, -2, 8, 9},
                        {-5, 4, 9, 7, 0, 0, 8, 9}, {5, 4, 9, -7, 0, 0, 8, 9},
                        {5, 4, 9, 7, 0, 0, 4, 9},  {5, 4, 9, 7, 0, 0, 8, 8}};
  for (const Case& c : cases) {
    std::vector<T> src(64), dst(128);
    memset(dst.data(), 0x3C, dst.size() * sizeof(T));
    const std::vector<T> before = dst;
    Member<T>::run(src.data(), c.src_pitch, ZRK_SIZE{c.w, c.h}, dst.data(), c.dst_pitch,
                   ZRK_SIZE{c.W, c.H}, c.top, c.left);
    // The functions return no status, so a refusal shows only as an unchanged buffer. Comparing
    // bytes over the whole allocation also catches stray writes outside the 9 × 7 area, and works
    // for Pair, which has no operator==.
    EXPECT_EQ(0, memcmp(dst.data(), before.data(), dst.size() * sizeof(T)))
        << c.w << "x" << c.h << " into " << c.W << "x" << c.H << " at " << c.top << "," << c.left;
  }
}

// 2 × 2 into 4 × 3 at (1, 1): row 0 is fill, rows 1-2 are fill, two source
// pixels, fill; there is no bottom band.
TEST(PadCopyU8, SmallExampleAndLowFillByte) {
  const uint8_t src[4] = {1, 2, 3, 4};
  uint8_t dst[12];
  // A non-zero start value tells written zeros from untouched bytes, since the fill 0x300 has a
  // low byte of 0.
  memset(dst, 0x77, sizeof(dst));
  zrkutil_pad_copy_u8(src, 2, ZRK_SIZE{2, 2}, dst, 4, ZRK_SIZE{4, 3}, 1, 1, 0x300);
  const uint8_t want[12] = {0, 0, 0, 0, 0, 1, 2, 0, 0, 3, 4, 0};
  EXPECT_EQ(0, memcmp(dst, want, sizeof(want)));
  // An empty source only fills.
  zrkutil_pad_copy_u8(src, 0, ZRK_SIZE{0, 0}, dst, 4, ZRK_SIZE{4, 3}, 0, 0, 9);
  // A pitch of 0 is accepted because it is not below the width of 0, and the pixels copied by the
  // earlier call are overwritten too.
  for (uint8_t v : dst) EXPECT_EQ(v, 9);
  // The 16-byte member with no value does nothing.
  Pair p[4] = {};
  // The layout itself fits, 1 + 1 columns within 3, so the null value is the only reason to do
  // nothing.
  zrkutil_pad_copy_128(p, 1, ZRK_SIZE{1, 1}, p + 1, 3, ZRK_SIZE{3, 1}, 0, 1, nullptr);
  for (const Pair& e : p) EXPECT_EQ(e.a, 0.0);
}

}  // namespace
