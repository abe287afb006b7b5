// Padding amounts of the border, tile and size-grid users, and the border
// check.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <vector>

#include "zrkcnn/flaw/regions/flaw_strip_ops.h"

namespace {

// Builds a repeatable pattern that runs on across planes. Values wrap at 256, and the i / 7 term
// keeps the pattern from repeating exactly every 256 pixels.
std::vector<uint8_t> ramp(int w, int h, int planes) {
  std::vector<uint8_t> v(size_t(w) * h * planes);
  for (size_t i = 0; i < v.size(); ++i) v[i] = uint8_t(i * 13 + i / 7);
  return v;
}

// Builds the expected result with OpenCV, one plane at a time, because the data is planar and not
// interleaved. Note the order top, bottom, left, right.
std::vector<uint8_t> ref(const std::vector<uint8_t>& s, int w, int h, int planes, int t, int b,
                         int l, int r, int mode) {
  std::vector<uint8_t> out(size_t(w + l + r) * (h + t + b) * planes);
  for (int k = 0; k < planes; ++k) {
    // cv::Mat wraps the existing memory without copying. The const_cast is needed because its
    // constructor takes a non-const pointer; this plane is only read.
    cv::Mat a(h, w, CV_8UC1, const_cast<uint8_t*>(s.data()) + size_t(k) * w * h);
    // The size and type already match the output, so copyMakeBorder keeps this buffer and writes
    // straight into out.
    cv::Mat d(h + t + b, w + l + r, CV_8UC1, out.data() + size_t(k) * (w + l + r) * (h + t + b));
    cv::copyMakeBorder(a, d, t, b, l, r, mode, cv::Scalar(0));
  }
  return out;
}

TEST(FlawPadBorder, BorderSplitsLargerHalfFirst) {
  const int w = 40, h = 36;
  for (int planes : {1, 3})
    for (int mode : {0, 1}) {
      const auto src = ramp(w, h, planes);
      const ZRKCNN_FLAW_DIMS d{w, h, w, planes};
      // 31 extra rows and columns split into 16 before and 15 after the image. The last 8 bytes
      // are a guard against writing past the end.
      std::vector<uint8_t> dst(size_t(w + 31) * (h + 31) * planes + 8, 0xEE);
      int32_t cell = 0, *cp = &cell;
      ZRKCNN_FLAW_PadBorder(&d, ZRK_SIZE{31, 31}, planes, mode, src.data(), dst.data(), &cp);
      const auto want = ref(src, w, h, planes, 16, 15, 16, 15,
                            mode == 0 ? cv::BORDER_CONSTANT : cv::BORDER_REFLECT);
      EXPECT_TRUE(std::equal(want.begin(), want.end(), dst.begin())) << planes << mode;
      EXPECT_EQ(dst[want.size()], 0xEE);
      // The code left in the cell tells the four variants apart, so it also shows which filling
      // was chosen.
      EXPECT_EQ(cell, planes == 1 ? (mode == 0 ? 1213 : 1215) : (mode == 0 ? 1218 : 1220));
    }
  // Unknown mode or plane count leaves the destination as it was.
  const auto src = ramp(20, 20, 2);
  // The destination is larger than the 50 x 50 x 2 bytes a padded result would need, so an
  // unwanted write would land inside the vector and show up in the loop.
  const ZRKCNN_FLAW_DIMS d{20, 20, 20, 2};
  std::vector<uint8_t> dst(60 * 60 * 2, 0x5A);
  // Here only the mode is unknown, and in the next call only the plane count. Both pass a null
  // cell pointer, which this function has to tolerate.
  ZRKCNN_FLAW_PadBorder(&d, ZRK_SIZE{30, 30}, 1, 2, src.data(), dst.data(), nullptr);
  ZRKCNN_FLAW_PadBorder(&d, ZRK_SIZE{30, 30}, 2, 0, src.data(), dst.data(), nullptr);
  for (uint8_t v : dst) ASSERT_EQ(v, 0x5A);
}

TEST(FlawPadBorder, TilePadding) {
  struct Case {
    int w, h, T, ov, left, right, top, bottom;
  };
  // Each side grows to max(T, size + 2 * ov). For 50 x 100 the width 50 + 64 = 114 is raised to
  // 128, giving 39 + 39, while the height becomes 164 with 32 on each side. For 51 the odd total
  // of 77 splits into 38 before and 39 after, so here the smaller half comes first.
  const Case cases[] = {{50, 100, 128, 32, 39, 39, 32, 32}, {100, 60, 128, 32, 32, 32, 34, 34},
                        {51, 51, 128, 32, 38, 39, 38, 39}};
  for (const Case& c : cases)
    for (int mode : {0, 1}) {
      const auto src = ramp(c.w, c.h, 1);
      const ZRKCNN_FLAW_DIMS d{c.w, c.h, c.w, 1};
      const ZRKCNN_FLAW_TILING t{c.T, c.ov};
      ZRKCNN_FLAW_DIMS pd{};
      std::vector<uint8_t> dst(size_t(c.w + c.left + c.right) * (c.h + c.top + c.bottom) + 8, 0xEE);
      ASSERT_EQ(ZRKCNN_FLAW_PadForTiles(src.data(), &d, &t, mode, dst.data(), &pd, nullptr), 0);
      EXPECT_EQ(pd.width, c.w + c.left + c.right);
      EXPECT_EQ(pd.height, c.h + c.top + c.bottom);
      // The padded image is tightly packed whatever the padding, which the byte comparison below
      // depends on.
      EXPECT_EQ(pd.pitch, pd.width);
      const auto want = ref(src, c.w, c.h, 1, c.top, c.bottom, c.left, c.right,
                            mode == 0 ? cv::BORDER_CONSTANT : cv::BORDER_REFLECT);
      EXPECT_TRUE(std::equal(want.begin(), want.end(), dst.begin()));
      EXPECT_EQ(dst[want.size()], 0xEE);
    }
  const ZRKCNN_FLAW_DIMS d{50, 50, 50, 1};
  const ZRKCNN_FLAW_TILING t{128, 32};
  // The null source must be refused before any padding is written, so four bytes are enough for
  // the destination.
  uint8_t b[4];
  EXPECT_EQ(ZRKCNN_FLAW_PadForTiles(nullptr, &d, &t, 0, b, nullptr, nullptr), -21);
}

TEST(FlawPadBorder, SizeGridPadding) {
  const int w = 40, h = 33;
  struct Case {
    int placement, planes, rows, cols, top, left;
    bool even;
  };
  // Placement 0 centres the image: 31 rows give 31 >> 1 = 15 above and 16 below. Placement 1 puts
  // all padding at the bottom and right. The last case adds nothing and must be a plain copy.
  const Case cases[] = {{0, 1, 31, 6, 15, 3, false}, {1, 3, 7, 24, 0, 0, false},
                        {0, 3, 5, 5, 2, 2, true},    {0, 1, 0, 0, 0, 0, true}};
  for (const Case& c : cases) {
    const auto src = ramp(w, h, c.planes);
    const ZRKCNN_FLAW_DIMS d{w, h, w, c.planes};
    std::vector<uint8_t> dst(size_t(w + c.cols) * (h + c.rows) * c.planes + 8, 0xEE);
    if (c.even)
      ZRKCNN_FLAW_PadToMultipleEven(&d, c.rows, c.cols, c.planes, src.data(), dst.data(), nullptr);
    else
      ZRKCNN_FLAW_PadToMultiple(&d, c.rows, c.cols, c.placement, c.planes, src.data(), dst.data(),
                                nullptr);
    // Unlike the border and tile users, these functions mirror around the edge pixel without
    // repeating it.
    const auto want = ref(src, w, h, c.planes, c.top, c.rows - c.top, c.left, c.cols - c.left,
                          cv::BORDER_REFLECT_101);
    EXPECT_TRUE(std::equal(want.begin(), want.end(), dst.begin())) << c.rows;
    EXPECT_EQ(dst[want.size()], 0xEE);
  }
}

TEST(FlawPadBorder, Check) {
  // 4,096 bytes are fewer than the 40 x 40 x 3 = 4,800 that some cases describe, so the check must
  // work without reading pixels.
  std::vector<uint8_t> buf(64 * 64);
  int32_t cell = 0, *cp = &cell;
  ZRKCNN_FLAW_IMG out{buf.data(), {}};
  struct Case {
    ZRKCNN_FLAW_DIMS d;
    uint32_t border, mode;
    int want;
  };
  // Borders 30 and 256 pass while 29 and 257 give -26, as does mode 2. An image of 10 x 9 or with
  // two planes gives -27, and a pitch of 39 below the width of 40 gives -28.
  const Case cases[] = {{{40, 40, 40, 3}, 30, 1, 0},    {{40, 40, 40, 3}, 256, 0, 0},
                        {{10, 9, 10, 1}, 30, 0, -27},   {{40, 40, 40, 2}, 30, 0, -27},
                        {{40, 40, 39, 1}, 30, 0, -28},  {{40, 40, 40, 1}, 29, 0, -26},
                        {{40, 40, 40, 1}, 257, 0, -26}, {{40, 40, 40, 1}, 30, 2, -26}};
  for (const Case& c : cases) {
    ZRKCNN_FLAW_IMG strip{buf.data(), c.d};
    EXPECT_EQ(ZRKCNN_FLAW_CheckBorderArgs(&strip, c.border, buf.data(), c.mode, &out, &cp), c.want);
  }
  ZRKCNN_FLAW_IMG strip{buf.data(), {40, 40, 40, 1}};
  EXPECT_EQ(ZRKCNN_FLAW_CheckBorderArgs(&strip, 30, buf.data(), 0, &out, nullptr), -21);
  // A missing cell is refused in both forms: a null pointer to the cell pointer, and a valid one
  // that holds null.
  int32_t* none = nullptr;
  EXPECT_EQ(ZRKCNN_FLAW_CheckBorderArgs(&strip, 30, buf.data(), 0, &out, &none), -21);
  EXPECT_EQ(ZRKCNN_FLAW_CheckBorderArgs(&strip, 30, nullptr, 0, &out, &cp), -21);
  // Starts at a non-zero value so that the 0 expected below proves the function wrote it.
  uint64_t size = 7;
  EXPECT_EQ(ZRKCNN_FLAW_BorderSize(nullptr, &size), 0);
  EXPECT_EQ(size, 0u);
}

}  // namespace
