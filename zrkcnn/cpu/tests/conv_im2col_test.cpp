// Column bands of the column matrix: every band of columns, whole rows or
// not, holds what the whole expansion holds there and nothing outside it is
// written.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "zrkcnn/cpu/conv_im2col.h"

namespace {

struct Geometry {
  const char* name;
  int32_t channels, in_h, in_w, kh, kw, pad_top, pad_left, sh, sw, dh, dw;
};

int32_t out_size(int32_t in, int32_t k, int32_t pad, int32_t stride, int32_t dil) {
  // The same padding counts on both sides, and dilation widens the kernel to (k - 1) * dil + 1.
  // The strided case has height (13 + 4 - 5) / 2 + 1 = 7.
  return (in + 2 * pad - ((k - 1) * dil + 1)) / stride + 1;
}

TEST(Im2colCols, BandsMatchTheWholeExpansion) {
  const Geometry cases[] = {
      {"3x3 pad 1", 3, 7, 9, 3, 3, 1, 1, 1, 1, 1, 1},
      {"strided dilated", 2, 13, 11, 3, 2, 2, 1, 2, 3, 2, 1},
      {"negative pads", 2, 9, 8, 1, 1, -1, -2, 2, 2, 1, 1},
      {"one column", 1, 5, 1, 3, 1, 1, 0, 1, 1, 1, 1},
  };
  for (const Geometry& g : cases) {
    const int32_t out_h = out_size(g.in_h, g.kh, g.pad_top, g.sh, g.dh);
    const int32_t out_w = out_size(g.in_w, g.kw, g.pad_left, g.sw, g.dw);
    // Stops before a size that is not positive can reach the buffer sizes below.
    ASSERT_GT(out_h, 0) << g.name;
    ASSERT_GT(out_w, 0) << g.name;
    const int64_t plane = (int64_t)out_h * out_w;
    const int64_t rows = (int64_t)g.channels * g.kh * g.kw;
    std::vector<float> image((size_t)g.channels * g.in_h * g.in_w);
    // Each pixel gets its own value from 1 up, so a misplaced one shows, and none can be mistaken
    // for the -7 filler.
    for (size_t i = 0; i < image.size(); ++i) image[i] = 1.0f + (float)i;
    std::vector<float> whole((size_t)(rows * plane), -7.0f);
    zrkcnn_im2col(image.data(), g.channels, g.in_h, g.in_w, g.kh, g.kw, g.pad_top, g.pad_left,
                  g.sh, g.sw, g.dh, g.dw, out_h, out_w, whole.data());
    // Bands inside one row, across rows, whole rows, all of it, clipped at
    // both ends, empty and reversed.
    const int64_t bands[][2] = {{0, 1},          {1, out_w - 1 > 1 ? out_w - 1 : 2},
                                {out_w - 1, out_w + 2}, {out_w, 3 * out_w},
                                {0, plane},      {plane - 3, plane},
                                {-5, 4},         {plane - 2, plane + 9},
                                {3, 3},          {6, 2}};
    for (const auto& b : bands) {
      // The band buffer has the full size because the columns keep the positions they have in the
      // whole matrix; the filler reveals any write outside the band.
      std::vector<float> band((size_t)(rows * plane), -7.0f);
      zrkcnn_im2col_cols(image.data(), g.channels, g.in_h, g.in_w, g.kh, g.kw, g.pad_top,
                         g.pad_left, g.sh, g.sw, g.dh, g.dw, out_h, out_w, b[0], b[1],
                         band.data());
      // Mirrors the clipping expected of the function: -5 .. 4 is checked as 0 .. 4. For 6 .. 2 no
      // column satisfies both bounds, so the whole buffer must still hold the filler.
      const int64_t lo = b[0] < 0 ? 0 : b[0], hi = b[1] > plane ? plane : b[1];
      int64_t wrong = 0;
      for (int64_t r = 0; r < rows; ++r)
        for (int64_t q = 0; q < plane; ++q) {
          const float want = q >= lo && q < hi ? whole[r * plane + q] : -7.0f;
          // Compares the bits, so a zero of the wrong sign also counts as wrong.
          if (std::memcmp(&band[r * plane + q], &want, 4) != 0) ++wrong;
        }
      // One check per band keeps a failure to a single message instead of one for each element.
      EXPECT_EQ(wrong, 0) << g.name << ", columns " << b[0] << " .. " << b[1];
    }
  }
}

}  // namespace
