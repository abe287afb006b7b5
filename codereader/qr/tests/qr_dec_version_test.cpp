// Version information: the table decode with wrong bits, and both copies read from qrencode
// symbols rendered straight and in perspective.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

#include "codereader/qr/qr_grid_map.h"
#include "codereader/qr/qr_grid_version.h"
#include "codereader/qr/tests/qr_test_ref.h"

namespace {

// Goes through the 4048 masks with at most four set bits (1 + 18 + 153 + 816 + 3060) for each
// version. Three wrong bits or fewer must still give the version; four must be refused with -1,
// not read as another version.
TEST(QrDecVersion, UpToThreeWrongBitsDecodeFourDoNot) {
  for (int32_t v = 7; v <= 40; ++v) {
    const uint32_t w = qr_version_info_word(v);
    ASSERT_EQ(w >> 12, static_cast<uint32_t>(v));
    for (uint32_t e = 0; e < (1u << 18); ++e) {
      const int n = __builtin_popcount(e);
      if (n > 4) continue;
      ASSERT_EQ(qr_decode_version_bits(w ^ e), n < 4 ? v : -1) << v << " " << std::hex << e;
    }
  }
  // Versions below 7 carry no version information and 41 does not exist, so both ends give the
  // word 0.
  EXPECT_EQ(qr_version_info_word(6), 0u);
  EXPECT_EQ(qr_version_info_word(41), 0u);
}

// Renders a module matrix onto a quad (pixels; TL, TR, BL, BR).
std::vector<uint8_t> render(const std::vector<uint8_t>& dark, int n, const cv::Point2f quad[4], int side) {
  const cv::Point2f unit[4] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  // The transform runs from pixels to the unit square, so each pixel looks up its own module and
  // no holes appear where perspective stretches the symbol.
  const cv::Mat H = cv::getPerspectiveTransform(quad, unit);
  std::vector<uint8_t> img(static_cast<size_t>(side * side), 0);
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) {
      const double px = x + 0.5, py = y + 0.5;
      const double W = H.at<double>(2, 0) * px + H.at<double>(2, 1) * py + H.at<double>(2, 2);
      const double u = (H.at<double>(0, 0) * px + H.at<double>(0, 1) * py + H.at<double>(0, 2)) / W;
      const double v = (H.at<double>(1, 0) * px + H.at<double>(1, 1) * py + H.at<double>(1, 2)) / W;
      // Floor, not a bare cast: a cast would turn -0.3 into 0 and smear the first row or column
      // outside the symbol.
      const int c = static_cast<int>(std::floor(u * n)), r = static_cast<int>(std::floor(v * n));
      if (c >= 0 && c < n && r >= 0 && r < n && dark[static_cast<size_t>(r * n + c)])
        img[static_cast<size_t>(y * side + x)] = 1;
    }
  return img;
}

TEST(QrDecVersion, ReadsBothCopiesOfRenderedSymbols) {
  std::mt19937 rng(11);
  const cv::Point2f straight[4] = {{16, 16}, {736, 16}, {16, 736}, {736, 736}};
  const cv::Point2f tilted[4] = {{40, 30}, {730, 90}, {20, 700}, {700, 740}};
  for (int v = 7; v <= 40; ++v) {
    qr_ref::Symbol s = qr_ref::encode({{QR_MODE_8, "version " + std::to_string(v)}}, v, QR_ECLEVEL_M);
    ASSERT_EQ(s.version, v);
    const int n = s.n;
    for (int wrong = 0; wrong <= 4; ++wrong) {
      // Flip `wrong` distinct bits of each copy in the matrix.
      std::vector<uint8_t> dark = s.dark;
      std::vector<int> ks(18);
      for (int k = 0; k < 18; ++k) ks[k] = k;
      // Shuffled positions are distinct, so no flip undoes an earlier one and each copy has
      // exactly `wrong` bad bits.
      std::shuffle(ks.begin(), ks.end(), rng);
      for (int i = 0; i < wrong; ++i) {
        const int k = ks[static_cast<size_t>(i)];
        // The second copy is the transpose of the first. For k = 7 and n = 45 this flips row 2,
        // column 35, and the next line row 35, column 2.
        dark[static_cast<size_t>((k / 3) * n + n - 11 + k % 3)] ^= 1;   // beside UR
        dark[static_cast<size_t>((n - 11 + k % 3) * n + k / 3)] ^= 1;   // beside DL
      }
      for (const cv::Point2f* quad : {straight, tilted}) {
        const int side = 760;
        const std::vector<uint8_t> img = render(dark, n, quad, side);
        Code2dPoint q[4];
        for (int i = 0; i < 4; ++i) q[i] = {static_cast<int32_t>(quad[i].x * 4), static_cast<int32_t>(quad[i].y * 4)};
        QrHomography map{};
        qr_mapping_from_quad(&map, q, 14, nullptr);
        // One module in a frame whose symbol side is 1 << 14: 16384 / 45 = 364 for version 7. The
        // upper right finder centre then lies at (15110, 1274).
        const int32_t unit = (1 << 14) / n;
        QrFinder ur{}, dl{};
        ur.size[0] = ur.size[1] = dl.size[0] = dl.size[1] = unit;
        ur.o[0] = static_cast<int32_t>(std::lround((n - 3.5) * (1 << 14) / n));
        ur.o[1] = static_cast<int32_t>(std::lround(3.5 * (1 << 14) / n));
        dl.o[0] = ur.o[1];
        dl.o[1] = ur.o[0];
        const int32_t want = wrong < 4 ? v : -1;
        QrVersionImage vi{img.data(), side, side, side, 0};
        EXPECT_EQ(qr_read_version_info(&ur, &map, &vi), want) << v << " " << wrong;
        // Axis 0 reads the copy beside the upper right finder, axis 1 the one beside the lower
        // left.
        vi.axis = 1;
        EXPECT_EQ(qr_read_version_info(&dl, &map, &vi), want) << v << " " << wrong;
      }
    }
  }
}

}  // namespace
