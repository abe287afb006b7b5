// Border fillings against cv::copyMakeBorder, and the zero fallback.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <random>
#include <vector>

#include "zrkcnn/flaw/regions/flaw_regions.h"

namespace {

using PadFn = void (*)(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, const uint8_t*,
                       uint8_t*);

// A fixed seed gives the same bytes on every run, since std::mt19937 has a standardised sequence;
// the cast keeps the low 8 bits of each draw.
std::vector<uint8_t> random_planes(int w, int h, int planes, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(size_t(w) * h * planes);
  for (auto& b : v) b = uint8_t(rng());
  return v;
}

// Pads each plane on its own with OpenCV. It takes the width before the height, whereas the
// functions under test take the height first, so arguments cannot be copied across.
std::vector<uint8_t> reference(const std::vector<uint8_t>& src, int w, int h, int planes, int top,
                               int bottom, int left, int right, int cv_mode) {
  const int ow = left + w + right, oh = top + h + bottom;
  std::vector<uint8_t> out(size_t(ow) * oh * planes);
  for (int k = 0; k < planes; ++k) {
    cv::Mat s(h, w, CV_8UC1, const_cast<uint8_t*>(src.data()) + size_t(k) * w * h);
    // This header over the output has the final size and type, so OpenCV fills it in place without
    // allocating.
    cv::Mat d(oh, ow, CV_8UC1, out.data() + size_t(k) * ow * oh);
    cv::copyMakeBorder(s, d, top, bottom, left, right, cv_mode, cv::Scalar(0));
  }
  return out;
}

struct Case {
  const char* name;
  PadFn fn;
  int planes;
  int cv_mode;
  int w, h, top, bottom, left, right;
};

TEST(FlawPadFill, MatchesCopyMakeBorder) {
  // The symmetric three-plane case pads 10 rows onto a height of 10 and 12 columns onto a width of
  // 12, the widest mirror that needs no second reflection. Zero filling has no such limit and uses
  // 64 rows on a height of 30.
  const Case cases[] = {
      {"reflect101 1p", ZRKCNN_FLAW_PadReflect101, 1, cv::BORDER_REFLECT_101, 40, 33, 5, 6, 7, 3},
      {"reflect101 3p", ZRKCNN_FLAW_PadReflect101Planar, 3, cv::BORDER_REFLECT_101, 37, 32, 0, 9, 4, 0},
      {"symmetric 1p", ZRKCNN_FLAW_PadSymmetric, 1, cv::BORDER_REFLECT, 41, 35, 16, 15, 16, 15},
      {"symmetric 3p", ZRKCNN_FLAW_PadSymmetricPlanar, 3, cv::BORDER_REFLECT, 12, 10, 10, 0, 12, 1},
      {"zero 1p", ZRKCNN_FLAW_PadZero, 1, cv::BORDER_CONSTANT, 30, 31, 3, 4, 5, 6},
      {"zero 3p", ZRKCNN_FLAW_PadZeroPlanar, 3, cv::BORDER_CONSTANT, 33, 30, 64, 64, 2, 2},
  };
  unsigned seed = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto src = random_planes(c.w, c.h, c.planes, seed++);
    const auto want = reference(src, c.w, c.h, c.planes, c.top, c.bottom, c.left, c.right, c.cv_mode);
    // 64 guard bytes follow the exact result size.
    std::vector<uint8_t> got(want.size() + 64, 0xA5);
    c.fn(c.h, c.w, c.top, c.bottom, c.left, c.right, src.data(), got.data());
    EXPECT_TRUE(std::equal(want.begin(), want.end(), got.begin()));
    for (size_t i = want.size(); i < got.size(); ++i) ASSERT_EQ(got[i], 0xA5) << "wrote past the end";
  }
}

TEST(FlawPadFill, RowExamples) {
  const uint8_t row[3] = {10, 20, 30};
  uint8_t out[16] = {};
  // Mirrors around the edge pixel, which is not repeated: 30, 20 come before 10, and 20, 10 follow
  // 30.
  ZRKCNN_FLAW_PadReflect101(1, 3, 0, 0, 2, 2, row, out);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 7), (std::vector<uint8_t>{30, 20, 10, 20, 30, 20, 10}));
  // Mirrors with the edge pixel repeated: 20, 10 come before 10, and 30, 20 follow 30.
  ZRKCNN_FLAW_PadSymmetric(1, 3, 0, 0, 2, 2, row, out);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 7), (std::vector<uint8_t>{20, 10, 10, 20, 30, 30, 20}));
  // A pad wider than the row falls back to zeros.
  ZRKCNN_FLAW_PadSymmetric(1, 3, 0, 0, 4, 0, row, out);
  // The fallback zeroes the pad of four but still copies the row itself behind it.
  EXPECT_EQ(std::vector<uint8_t>(out, out + 7), (std::vector<uint8_t>{0, 0, 0, 0, 10, 20, 30}));
}

TEST(FlawPadFill, Reflect101TopRowCopiesSourceRowOne) {
  // Two rows of three pixels. With one row added on top, the row next to the edge is the source of
  // the pad, not the edge row itself.
  const uint8_t img[3 * 2] = {1, 2, 3, 4, 5, 6};
  uint8_t out[3 * 3] = {};
  ZRKCNN_FLAW_PadReflect101(2, 3, 1, 0, 0, 0, img, out);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 9), (std::vector<uint8_t>{4, 5, 6, 1, 2, 3, 4, 5, 6}));
}

}  // namespace
