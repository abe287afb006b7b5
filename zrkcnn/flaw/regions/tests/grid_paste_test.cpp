// Paste-back of fine maps: doubling, rotated paste with averaging and hole
// filling, and the empty-box rule.
#include <gtest/gtest.h>

#include <vector>

#include "zrkcnn/flaw/regions/flaw_regions.h"

namespace {

// Pins down how fine maps are scaled and pasted into a larger output map. The paste tests pass a
// scratch map and an output map: values are gathered in scratch, and the touched box is then
// carried over to the output. Prefilled outputs show which pixels were left alone. The last test
// calls the hole filling directly on a 3 x 3 box.
TEST(FlawGridPaste, FineScale) {
  int32_t s = 0;
  const int32_t cases[][2] = {{1, 2}, {2, 2}, {4, 4}, {8, 8}};
  for (const auto& c : cases) {
    ZRKCNN_FLAW_FineNetScale(c[0], &s);
    EXPECT_EQ(s, c[1]);
  }
}

TEST(FlawGridPaste, Upsample2x) {
  const uint8_t map[4] = {10, 30, 50, 70};
  std::vector<uint8_t> t(16 + 8, 0xEE);
  ASSERT_EQ(ZRKCNN_FLAW_Upsample2x(map, 2, 2, t.data(), 4, 4), 0);
  // The four samples land on odd rows and columns, and pixels between them are averages: 20
  // between 10 and 30, 40 in the middle of all four. Row 0 and column 0 stay 0.
  const uint8_t want[16] = {0, 0, 0, 0, 0, 10, 20, 30, 0, 30, 40, 50, 0, 50, 60, 70};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(t[i], want[i]) << i;
  for (int i = 16; i < 24; ++i) ASSERT_EQ(t[i], 0xEE);
  // A target width of 6 does not match twice a source width of 2 and is refused.
  EXPECT_EQ(ZRKCNN_FLAW_Upsample2x(map, 2, 2, t.data(), 6, 4), -1);
  EXPECT_EQ(ZRKCNN_FLAW_Upsample2x(nullptr, 2, 2, t.data(), 4, 4), -21);
  // Odd targets keep their last row and column 0.
  std::vector<uint8_t> odd(25, 0xEE);
  ASSERT_EQ(ZRKCNN_FLAW_Upsample2x(map, 2, 2, odd.data(), 5, 5), 0);
  for (int x = 0; x < 5; ++x) EXPECT_EQ(odd[4 * 5 + x], 0);
  for (int y = 0; y < 5; ++y) EXPECT_EQ(odd[y * 5 + 4], 0);
}

TEST(FlawGridPaste, AngleZeroCopiesTheTouchedBoxWithZeros) {
  const int wm = 12, hm = 10;
  std::vector<uint8_t> map(4 * 6, 90);
  map[1 * 6 + 2] = 0;
  std::vector<uint8_t> scratch(wm * hm, 0), out(wm * hm, 7);
  // The map has 4 rows of 6, and its pixel (3, 2) is pinned to (5, 4), so the box starts at x = 2,
  // y = 2.
  const ZRKCNN_FLAW_PLACEMENT p{0, 4, 6, 3, 2};
  ZRKCNN_FLAW_PasteRotated(map.data(), &p, scratch.data(), ZRK_POINT{5, 4}, ZRK_SIZE{wm, hm},
                           out.data());
  for (int y = 0; y < hm; ++y)
    for (int x = 0; x < wm; ++x) {
      const bool inside = x >= 2 && x < 8 && y >= 2 && y < 6;
      // The zero placed at map column 2, row 1 arrives at (4, 3) as 0, although its four
      // neighbours are 90: at angle zero holes are not filled.
      const int want = !inside ? 7 : (x == 4 && y == 3) ? 0 : 90;
      EXPECT_EQ(out[y * wm + x], want) << x << "," << y;
    }
}

TEST(FlawGridPaste, OverlapAveragesAndSingleRowIsEmpty) {
  const int wm = 8, hm = 8;
  std::vector<uint8_t> scratch(wm * hm, 0), out(wm * hm, 0);
  const uint8_t a[4] = {200, 200, 200, 200}, b[4] = {100, 100, 100, 100};
  const ZRKCNN_FLAW_PLACEMENT p{0, 2, 2, 1, 1};
  ZRKCNN_FLAW_PasteRotated(a, &p, scratch.data(), ZRK_POINT{3, 3}, ZRK_SIZE{wm, hm}, out.data());
  // Scratch must carry over from the first paste; 200 and 100 then average to 150.
  ZRKCNN_FLAW_PasteRotated(b, &p, scratch.data(), ZRK_POINT{3, 3}, ZRK_SIZE{wm, hm}, out.data());
  EXPECT_EQ(out[2 * wm + 2], 150);
  // One row only: the box counts as empty and nothing is copied.
  std::vector<uint8_t> s2(wm * hm, 0), o2(wm * hm, 5);
  const ZRKCNN_FLAW_PLACEMENT row{0, 1, 4, 2, 0};
  ZRKCNN_FLAW_PasteRotated(a, &row, s2.data(), ZRK_POINT{4, 4}, ZRK_SIZE{wm, hm}, o2.data());
  for (uint8_t v : o2) EXPECT_EQ(v, 5);
  // The row did reach scratch, so it is the copy to the output that was skipped.
  EXPECT_NE(s2[4 * wm + 3], 0);
}

TEST(FlawGridPaste, RotatedPasteFillsClosedHolesOnly) {
  // Holes of a 30-degree paste: a zero pixel with four non-zero neighbours
  // takes their maximum; one next to a zero keeps the earlier output.
  const int wm = 40, hm = 40;
  std::vector<uint8_t> map(16 * 16);
  // Map values start at 100, so a zero in scratch means no sample landed there, and 33 in the
  // output can only be the earlier value.
  for (size_t i = 0; i < map.size(); ++i) map[i] = uint8_t(100 + i % 50);
  std::vector<uint8_t> scratch(wm * hm, 0), out(wm * hm, 33);
  const ZRKCNN_FLAW_PLACEMENT p{30, 16, 16, 8, 8};
  ZRKCNN_FLAW_PasteRotated(map.data(), &p, scratch.data(), ZRK_POINT{20, 20}, ZRK_SIZE{wm, hm},
                           out.data());
  int filled = 0, kept = 0;
  for (int y = 0; y < hm; ++y)
    for (int x = 0; x < wm; ++x) {
      const uint8_t s = scratch[y * wm + x], o = out[y * wm + x];
      if (s != 0) {
        EXPECT_EQ(o, s);
        continue;
      }
      const bool inner = x > 0 && y > 0 && x + 1 < wm && y + 1 < hm;
      // Pixels on the outer border lack four neighbours and are not judged here.
      if (!inner) continue;
      const uint8_t n[4] = {scratch[y * wm + x - 1], scratch[y * wm + x + 1],
                            scratch[(y - 1) * wm + x], scratch[(y + 1) * wm + x]};
      if (n[0] && n[1] && n[2] && n[3]) {
        EXPECT_EQ(o, std::max(std::max(n[0], n[1]), std::max(n[2], n[3])));
        ++filled;
      } else {
        EXPECT_EQ(o, 33);
        ++kept;
      }
    }
  // Both counts must be positive, otherwise the loop could pass without having met one of the two
  // cases.
  EXPECT_GT(filled, 0);
  EXPECT_GT(kept, 0);
}

TEST(FlawGridPaste, FillHolesAtBoxEdges) {
  // Corner and edge pixels look only at neighbours inside the box.
  const uint8_t s[9] = {0, 9, 0, 8, 0, 6, 0, 5, 0};
  uint8_t out[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
  ZRKCNN_FLAW_FillPasteHoles(s, 3, out, 0, 0, ZRK_SIZE{3, 3});
  // Zeros take the largest neighbour: the top left sees 9 and 8 and becomes 9, the bottom right
  // sees 6 and 5 and becomes 6. Non-zero pixels are copied over the prefilled 1.
  const uint8_t want[9] = {9, 9, 9, 8, 9, 6, 8, 5, 6};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(out[i], want[i]) << i;
}

}  // namespace
