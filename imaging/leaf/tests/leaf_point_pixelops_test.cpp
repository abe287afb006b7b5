// Two-plane pixel operations and global/local thresholds: OpenCV's
// saturating arithmetic, min/max and bitwise results on binary planes, over
// every CPU road, odd widths, padded pitches and in-place destinations.
// Planes end at guard pages.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "imaging/leaf/zrkprepro_leaf_point.h"
#include "testkit/cpu_override.h"
#include "testkit/plane.h"

namespace {

using zrk_test::CpuLevel;
using zrk_test::PlaneU8;
using zrk_test::ScopedCpuLevel;

// One signature for the plain two-source operations, so that the tests can run them from a table.
typedef void (*Op2)(const uint8_t*, int32_t, const uint8_t*, int32_t, uint8_t*, int32_t, ZRK_SIZE);

// Copies the levels into a vector so that the tests can use range loops.
std::vector<CpuLevel> levels() {
  int n = 0;
  const CpuLevel* l = zrk_test::all_cpu_levels(&n);
  return std::vector<CpuLevel>(l, l + n);
}

cv::Mat bin(const cv::Mat& m) { return m != 0; }  // 255 where set

// OpenCV's answer for each mode of the image arithmetic.
cv::Mat reference(int mode, const cv::Mat& a, const cv::Mat& b) {
  // A mode without a case, such as 6, would leave c empty; kOps lists none.
  cv::Mat c;
  switch (mode) {
    case 1:
      cv::add(a, b, c);
      break;
    case 2:
      cv::subtract(a, b, c);
      break;
    case 3:
      cv::absdiff(a, b, c);
      break;
    case 4:
      c = cv::max(a, b);
      break;
    case 5:
      c = cv::min(a, b);
      break;
    case 7:
      // Both inputs are turned into 0 or 255 first, because the binary modes ask whether a pixel
      // is set, not which bits it has: 1 and 2 share no bit, yet their result is 255.
      cv::bitwise_and(bin(a), bin(b), c);
      break;
    case 8:
      cv::bitwise_or(bin(a), bin(b), c);
      break;
    case 9:
      cv::bitwise_xor(bin(a), bin(b), c);
      break;
  }
  return c;
}

// The mode selects the case in reference() and must stay paired with the function under test.
struct ModeOp {
  int mode;
  Op2 op;
  const char* name;
};
// The order matters: NamedValues matches entries to its expected columns by index. Modes from 7 up
// are the binary ones and get a narrower value range in the first test.
const ModeOp kOps[] = {
    {1, zrkprepro_add_sat, "add"}, {2, zrkprepro_sub_sat, "sub"}, {3, zrkprepro_absdiff, "absdiff"},
    {4, zrkprepro_max2, "max"},    {5, zrkprepro_min2, "min"},    {7, zrkprepro_and_bin, "and"},
    {8, zrkprepro_or_bin, "or"},   {9, zrkprepro_xor_bin, "xor"},
};

TEST(LeafPointPixelOps, MatchOpenCvOnEveryRoad) {
  // The widths sit just below, on and just above 8, 16 and 32, so whole blocks and leftover pixels
  // are both met.
  const int widths[] = {1, 7, 8, 9, 15, 16, 17, 31, 32, 33, 100};
  for (CpuLevel lv : levels()) {
    // Lives for one pass of the loop, so the calls below run under this level.
    ScopedCpuLevel force(lv);
    for (int w : widths) {
      for (const ModeOp& m : kOps) {
        PlaneU8 a(w, 5, 0, 3), b(w, 5, 0, 11), c(w, 5, 0, 1);
        // Binary modes see zeros often enough to matter.
        const double hi = m.mode >= 7 ? 3 : 255;
        a.randomize(10 + w, 0, hi);
        b.randomize(20 + w, 0, hi);
        m.op(a.data(), a.pitch(), b.data(), b.pitch(), c.data(), c.pitch(), a.size());
        EXPECT_TRUE(zrk_test::planes_equal(c.mat(), reference(m.mode, a.mat(), b.mat())))
            << m.name << " w=" << w << " " << zrk_test::cpu_level_name(lv);
      }
    }
  }
}

TEST(LeafPointPixelOps, InPlaceOnEitherSource) {
  for (CpuLevel lv : levels()) {
    ScopedCpuLevel force(lv);
    for (int w : {7, 8, 9, 17, 40}) {
      for (const ModeOp& m : kOps) {
        for (int into = 0; into < 2; ++into) {
          PlaneU8 a(w, 3), b(w, 3);
          a.randomize(1, 0, 255);
          b.randomize(2, 0, 255);
          // Must be computed before the call, which overwrites one of its two sources.
          const cv::Mat want = reference(m.mode, a.mat(), b.mat());
          // A reference, not a copy: the destination is the very memory of a or b.
          PlaneU8& c = into ? b : a;
          m.op(a.data(), a.pitch(), b.data(), b.pitch(), c.data(), c.pitch(), a.size());
          EXPECT_TRUE(zrk_test::planes_equal(c.mat(), want)) << m.name << " w=" << w;
        }
      }
    }
  }
}

// A destination one byte behind a source overlaps it partly: the result is
// that of the pixel-by-pixel rule, which reads each pixel before writing it.
TEST(LeafPointPixelOps, PartialOverlapFollowsPixelOrder) {
  for (CpuLevel lv : levels()) {
    ScopedCpuLevel force(lv);
    const int w = 40;
    std::vector<uint8_t> buf(w + 1), b(w), want(w + 1);
    for (int i = 0; i <= w; ++i) buf[i] = (uint8_t)(i * 37 + 5);
    for (int i = 0; i < w; ++i) b[i] = (uint8_t)(i * 11);
    // Plays the pixel rule on a copy. buf starts 5, 42, 79 and b starts 0, 11, so want starts |42
    // - 0| = 42, then |79 - 11| = 68. Going upward, want[x + 1] is still an original byte when
    // read. The last byte, want[w], is never written, so a write past the width shows as well.
    want = buf;
    for (int x = 0; x < w; ++x) {
      const int a = want[x + 1], d = b[x];
      want[x] = (uint8_t)(a > d ? a - d : d - a);
    }
    zrkprepro_absdiff(buf.data() + 1, w, b.data(), w, buf.data(), w, ZRK_SIZE{w, 1});
    EXPECT_EQ(buf, want) << zrk_test::cpu_level_name(lv);
  }
}

// In the first row 200 + 100 = 300 saturates to 255, while "and" gives 255 and "xor" 0 because
// both pixels are set. In the third row 1 - 255 stops at 0.
TEST(LeafPointPixelOps, NamedValues) {
  struct Case {
    uint8_t a, b;
    uint8_t add, sub, absd, mx, mn, andv, orv, xorv;
  } cases[] = {
      {200, 100, 255, 100, 100, 200, 100, 255, 255, 0},
      {100, 200, 255, 0, 100, 200, 100, 255, 255, 0},
      {1, 255, 255, 0, 254, 255, 1, 255, 255, 0},
      {0, 7, 7, 0, 7, 7, 0, 0, 255, 255},
      {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
  };
  for (const Case& k : cases) {
    // Listed in the order of kOps, since the same index picks the function and the expected value.
    const uint8_t want[] = {k.add, k.sub, k.absd, k.mx, k.mn, k.andv, k.orv, k.xorv};
    for (int i = 0; i < 8; ++i) {
      // 0x5A is none of the expected values, so an operation that wrote nothing would fail.
      uint8_t c = 0x5A;
      kOps[i].op(&k.a, 1, &k.b, 1, &c, 1, ZRK_SIZE{1, 1});
      EXPECT_EQ(c, want[i]) << kOps[i].name << " " << (int)k.a << "," << (int)k.b;
    }
  }
}

TEST(LeafPointPixelOps, SubtractIntoEitherPlane) {
  for (CpuLevel lv : levels()) {
    ScopedCpuLevel force(lv);
    PlaneU8 a(37, 4), b(37, 4);
    a.randomize(3, 0, 255);
    b.randomize(4, 0, 255);
    cv::Mat want;
    cv::subtract(a.mat(), b.mat(), want);
    // Both planes are saved: a0 proves that the first call leaves a alone, and b0 restores b
    // afterwards.
    const cv::Mat a0 = a.clone_mat(), b0 = b.clone_mat();
    zrkprepro_sub_sat_into_b(a.data(), a.pitch(), b.data(), b.pitch(), a.size());
    EXPECT_TRUE(zrk_test::planes_equal(b.mat(), want));
    EXPECT_TRUE(zrk_test::planes_equal(a.mat(), a0));
    // b now holds the difference. Without its old pixels back, the second call would subtract the
    // wrong plane and could not give the same result.
    b0.copyTo(b.mat());
    zrkprepro_sub_sat_into_a(a.data(), a.pitch(), b.data(), b.pitch(), a.size());
    EXPECT_TRUE(zrk_test::planes_equal(a.mat(), want));
    // a <= b everywhere leaves zeros.
    cv::Mat hi = cv::max(a.mat(), b.mat());
    // a holds the difference by now. Raising b to the larger of the two makes a <= b at each
    // pixel, so the subtraction saturates to zero everywhere.
    hi.copyTo(b.mat());
    zrkprepro_sub_sat_into_a(a.data(), a.pitch(), b.data(), b.pitch(), a.size());
    EXPECT_EQ(cv::countNonZero(a.mat()), 0);
  }
}

TEST(LeafPointPixelOps, EmptySizeWritesNothing) {
  // Each operand is a single byte, so a loop that ignored the zero or negative side would run out
  // of it. 0x77 is neither 1 + 2 = 3, nor |1 - 2| = 1, nor a threshold result.
  uint8_t a = 1, b = 2, c = 0x77;
  zrkprepro_add_sat(&a, 1, &b, 1, &c, 1, ZRK_SIZE{0, 5});
  zrkprepro_absdiff(&a, 1, &b, 1, &c, 1, ZRK_SIZE{5, 0});
  zrkprepro_threshold_gt_sse(&a, 1, 0, &c, 1, ZRK_SIZE{-1, 1});
  EXPECT_EQ(c, 0x77);
}

// ---- thresholds
// ------------------------------------------------------------------

TEST(LeafPointThreshold, GlobalMatchesOpenCvBothForms) {
  for (CpuLevel lv : levels()) {
    ScopedCpuLevel force(lv);
    for (int w : {1, 15, 16, 17, 33, 64, 70}) {
      // The ends matter: t = 0 passes every nonzero pixel, and t = 255 passes none because the
      // comparison is strict.
      for (int t : {0, 1, 77, 128, 254, 255}) {
        PlaneU8 s(w, 6, 0, 5), d1(w, 6), d2(w, 6, 0, 2);
        s.randomize(w * 7 + t, 0, 255);
        s.at(0, 0) = (uint8_t)t;  // equal to t never passes
        cv::Mat want;
        cv::threshold(s.mat(), want, t, 255, cv::THRESH_BINARY);
        zrkprepro_threshold_gt(s.data(), s.pitch(), (uint8_t)t, d1.data(), d1.pitch(), s.size());
        // Writes to a plane of its own, so each form is checked against OpenCV separately.
        zrkprepro_threshold_gt_sse(s.data(), s.pitch(), (uint8_t)t, d2.data(), d2.pitch(),
                                   s.size());
        EXPECT_TRUE(zrk_test::planes_equal(d1.mat(), want)) << w << " t=" << t;
        EXPECT_TRUE(zrk_test::planes_equal(d2.mat(), want)) << w << " t=" << t;
      }
    }
  }
}

TEST(LeafPointThreshold, GlobalInPlace) {
  PlaneU8 s(45, 3);
  s.randomize(9, 0, 255);
  cv::Mat want;
  // Taken before the call, since the source is also the destination.
  cv::threshold(s.mat(), want, 100, 255, cv::THRESH_BINARY);
  zrkprepro_threshold_gt_sse(s.data(), s.pitch(), 100, s.data(), s.pitch(), s.size());
  EXPECT_TRUE(zrk_test::planes_equal(s.mat(), want));
}

TEST(LeafPointThreshold, LabelPlane) {
  // With threshold 1, label 1 itself gives 0. INT32_MIN catches a comparison made by subtraction:
  // INT32_MIN - 1 would wrap to a positive number and pass.
  const int32_t labels[] = {0, 1, 2, 3, -5, 1000, INT32_MIN, INT32_MAX};
  uint8_t out[8];
  zrkprepro_threshold_i32(labels, 8, 1, out, 8, ZRK_SIZE{8, 1});
  const uint8_t want[] = {0, 0, 255, 255, 0, 255, 0, 255};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(out[i], want[i]) << i;
  // Signed comparison with a negative threshold; pitch in elements.
  zrk_test::Plane<int32_t> l(5, 3);
  l.randomize(5, -4, 4);
  PlaneU8 d(5, 3);
  // Read as unsigned, -2 would be a huge threshold and labels such as 0 or 3 would fail to pass.
  zrkprepro_threshold_i32(l.data(), l.pitch(), -2, d.data(), d.pitch(), l.size());
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(d.at(x, y), l.at(x, y) > -2 ? 255 : 0);
}

// Range form: method 0 is "mean + c <= s", which cv::inRange gives with the
// bounds [m + c, 255] (clamped) per pixel; the other methods follow from it.
TEST(LeafPointThreshold, LocalMethodsAgainstInRange) {
  const int w = 29, h = 7;
  PlaneU8 s(w, h), m(w, h, w, 0), d(w, h);
  s.randomize(31, 0, 255);
  m.randomize(32, 0, 255);
  // Makes the whole first row equal, so the equality cases at c = 0 are certain to occur.
  for (int x = 0; x < w; ++x) m.at(x, 0) = s.at(x, 0);  // s == m somewhere
  for (int c : {-255, -40, -1, 0, 1, 17, 255}) {
    // The bounds run from -255 to 510, so they are kept in 32 bits, unclamped, and the source is
    // widened to match.
    cv::Mat lo(h, w, CV_32S), hi(h, w, CV_32S);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        lo.at<int>(y, x) = m.at(x, y) + c;  // method 0 lower bound
        hi.at<int>(y, x) = m.at(x, y) - c;  // method 1 upper bound, method 2 value
      }
    cv::Mat s32;
    s.mat().convertTo(s32, CV_32S);
    cv::Mat want0, want1, want2;
    const cv::Mat top(h, w, CV_32S, cv::Scalar(INT32_MAX)),
        bottom(h, w, CV_32S, cv::Scalar(INT32_MIN));
    // inRange includes both bounds. With m = 100 and c = 17, method 0 passes s >= 117, method 1
    // passes s <= 83 and method 2 only s = 83.
    cv::inRange(s32, lo, top, want0);
    cv::inRange(s32, bottom, hi, want1);
    cv::inRange(s32, hi, hi, want2);
    // Method 3 is the complement of method 2, and a number outside 0 to 3, here 7, acts like
    // method 0.
    const cv::Mat wants[] = {want0, want1, want2, ~want2, want0};
    const uint32_t methods[] = {0, 1, 2, 3, 7};
    for (int i = 0; i < 5; ++i) {
      zrkprepro_local_threshold(s.data(), s.pitch(), m.data(), m.pitch(), d.data(), d.pitch(),
                                s.size(), c, methods[i]);
      EXPECT_TRUE(zrk_test::planes_equal(d.mat(), wants[i]))
          << "method " << methods[i] << " c=" << c;
    }
  }
}

TEST(LeafPointThreshold, LocalExtremeOffsets) {
  const uint8_t s[] = {0, 255, 255, 128};
  const uint8_t m[] = {0, 0, 1, 128};
  uint8_t d[4];
  // m - 255 is never above 0, so every pixel passes, even s = 0.
  zrkprepro_local_threshold(s, 4, m, 4, d, 4, ZRK_SIZE{4, 1}, -255, 0);
  for (uint8_t v : d) EXPECT_EQ(v, 255);
  // Only s = 255 with m = 0 reaches m + 255. For m = 1 the bound is 256; a sum kept in 8 bits
  // would wrap to 0 and let the third pixel pass.
  zrkprepro_local_threshold(s, 4, m, 4, d, 4, ZRK_SIZE{4, 1}, 255, 0);
  const uint8_t want[] = {0, 255, 0, 0};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(d[i], want[i]);
  // c = 0: s == m passes both method 0 and method 1.
  zrkprepro_local_threshold(s + 3, 1, m + 3, 1, d, 1, ZRK_SIZE{1, 1}, 0, 0);
  EXPECT_EQ(d[0], 255);
  zrkprepro_local_threshold(s + 3, 1, m + 3, 1, d, 1, ZRK_SIZE{1, 1}, 0, 1);
  EXPECT_EQ(d[0], 255);
}

}  // namespace
