// Decoding of grid-network results into flaw-score maps.
#include <gtest/gtest.h>

#include <vector>

#include "zrkcnn/flaw/flaw_net.h"
#include "zrkcnn/flaw/regions/flaw_regions.h"

namespace {

TEST(FlawGridDecode, SubCellsAndSquares) {
  int32_t cell = 0, *cp = &cell;
  // n = 4: 2 x 2 sub-cells; map (1, 0) reads block 2, map (0, 1) block 1.
  std::vector<float> d(4 * 2, 0.0f);
  d[1 * 2 + 1] = 0.999f;
  d[2 * 2 + 1] = 1.0f;
  ZRKCNN_FLAW_NET_OUT res{};
  res.n = 4, res.c = 2, res.h = 1, res.w = 1, res.data = d.data();
  uint8_t map[4] = {};
  ASSERT_EQ(ZRKCNN_FLAW_DecodeGridMap(&res, 2, 2, map, &cp), 0);
  EXPECT_EQ(map[0 * 2 + 1], 254);
  EXPECT_EQ(map[1 * 2 + 0], 255);
  EXPECT_EQ(map[0], 0);
  res.n = 3;
  EXPECT_EQ(ZRKCNN_FLAW_DecodeGridMap(&res, 2, 2, map, &cp), -27);
  res.n = 0;
  EXPECT_EQ(ZRKCNN_FLAW_DecodeGridMap(&res, 2, 2, map, &cp), -27);
  // A map larger than the windows' sub-cells would read past the result.
  res.n = 4;
  EXPECT_EQ(ZRKCNN_FLAW_DecodeGridMap(&res, 3, 2, map, &cp), -27);
}

TEST(FlawGridDecode, WindowsAndClasses) {
  // Three classes, 3 x 3 sub-cells over 2 x 3 windows: every map pixel reads
  // class 1 of its own sub-cell.
  const int s = 3, c = 3, h = 2, w = 3, R = 6, C = 8;
  std::vector<float> d(size_t(s) * s * c * h * w);
  for (int j = 0; j < R; ++j)
    for (int k = 0; k < C; ++k) {
      const size_t b = size_t(j % s) * s + k % s;
      d[b * c * h * w + (size_t(j / s) * w + k / s) * c + 1] = float(j * C + k) / 255.0f;
      d[b * c * h * w + (size_t(j / s) * w + k / s) * c + 0] = 0.9f;
    }
  ZRKCNN_FLAW_NET_OUT res{};
  res.n = s * s, res.c = c, res.h = h, res.w = w, res.data = d.data();
  std::vector<uint8_t> map(R * C + 4, 0xEE);
  int32_t cell = 0, *cp = &cell;
  ASSERT_EQ(ZRKCNN_FLAW_DecodeGridMap(&res, R, C, map.data(), &cp), 0);
  EXPECT_EQ(cell, 1917);
  for (int i = 0; i < R * C; ++i) EXPECT_NEAR(map[i], i, 1) << i;
  for (int i = R * C; i < R * C + 4; ++i) EXPECT_EQ(map[i], 0xEE);
}

}  // namespace
