// Reconstruction tiles: grey weights, the tile grid with its flush last
// row and column, the difference against a fake patch network and the
// seamless reassembly of planted patterns.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "zrkcnn/flaw/regions/flaw_strip_ops.h"

namespace {

TEST(FlawReconTiles, GreyWeights) {
  struct Case {
    uint8_t p0, p1, p2, want;
  };
  // Plane 1 weighs most and plane 0 least. The results fit weights of about 0.114, 0.587 and 0.299
  // with the fraction dropped: 1.14 + 11.74 + 8.97 = 21.85 gives 21.
  const Case cases[] = {{255, 0, 0, 29}, {0, 255, 0, 149}, {0, 0, 255, 76}, {10, 20, 30, 21}};
  for (const Case& c : cases) {
    // Three planes of 12 x 10 = 120 bytes each, one after the other, every plane filled with one
    // value.
    std::vector<uint8_t> planes(3 * 12 * 10);
    std::memset(planes.data(), c.p0, 120);
    std::memset(planes.data() + 120, c.p1, 120);
    std::memset(planes.data() + 240, c.p2, 120);
    std::vector<uint8_t> grey(120 + 8, 0xEE);
    ZRKCNN_FLAW_IMG strip{planes.data(), {12, 10, 12, 3}};
    // The output dimensions start at zero because the conversion has to fill them in.
    ZRKCNN_FLAW_IMG out{grey.data(), {0, 0, 0, 0}};
    int32_t cell = 0, *cp = &cell;
    ASSERT_EQ(ZRKCNN_FLAW_ToGrey(&strip, &out, &cp), 0);
    EXPECT_EQ(grey[0], c.want);
    EXPECT_EQ(grey[119], c.want);
    EXPECT_EQ(grey[120], 0xEE);
    EXPECT_EQ(out.dims.width, 12);
    EXPECT_EQ(out.dims.pitch, 12);
    EXPECT_EQ(out.dims.planes, 1);
    EXPECT_EQ(cell, 8502);
  }
  // A single-plane image is refused with -1 even though its buffer is valid, so callers must not
  // pass images that are already grey.
  ZRKCNN_FLAW_IMG one{nullptr, {12, 10, 12, 1}};
  std::vector<uint8_t> buf(120);
  one.data = buf.data();
  ZRKCNN_FLAW_IMG out{buf.data(), {}};
  EXPECT_EQ(ZRKCNN_FLAW_ToGrey(&one, &out, nullptr), -1);
}

TEST(FlawReconTiles, SplitGrid) {
  const int wp = 300, hp = 200;
  std::vector<uint8_t> img(wp * hp);
  for (int y = 0; y < hp; ++y)
    for (int x = 0; x < wp; ++x) img[y * wp + x] = uint8_t((x * 3 + y * 5) % 256);
  // Tiles of 128 with an overlap of 64 advance by 64 pixels.
  const ZRKCNN_FLAW_TILING tiling{128, 64};
  std::vector<uint8_t> tiles(128 * 128 * 12 + 16, 0xEE);
  ZRKCNN_FLAW_DIMS out{};
  ASSERT_EQ(ZRKCNN_FLAW_SplitTiles(img.data(), ZRK_SIZE{wp, hp}, &tiling, tiles.data(), &out,
                                   nullptr), 0);
  EXPECT_EQ(out.planes, 12);
  EXPECT_EQ(out.width, 128);
  // The fourth column would start at 192 and end at 320, past the width of 300, so it is moved
  // back to 300 - 128 = 172. The last row likewise moves from 128 to 200 - 128 = 72. That makes 4
  // x 3 = 12 tiles.
  const int xs[4] = {0, 64, 128, 172}, ys[3] = {0, 64, 72};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 4; ++j) {
      const uint8_t* t = tiles.data() + (i * 4 + j) * 128 * 128;
      // Tiles are stored row by row. The first, an inner and the last position are probed, which
      // is enough to reveal a wrong start or pitch.
      for (int r : {0, 77, 127})
        for (int c : {0, 5, 127}) ASSERT_EQ(t[r * 128 + c], img[(ys[i] + r) * wp + xs[j] + c]);
    }
  for (int i = 128 * 128 * 12; i < int(tiles.size()); ++i) ASSERT_EQ(tiles[i], 0xEE);
  // One tile exactly.
  ASSERT_EQ(ZRKCNN_FLAW_SplitTiles(img.data(), ZRK_SIZE{128, 128}, &tiling, tiles.data(), &out,
                                   nullptr), 0);
  EXPECT_EQ(out.planes, 1);
  // An overlap equal to the tile size would give a step of 0, so the grid could never advance.
  const ZRKCNN_FLAW_TILING same{64, 64};
  EXPECT_EQ(ZRKCNN_FLAW_SplitTiles(img.data(), ZRK_SIZE{wp, hp}, &same, tiles.data(), &out,
                                   nullptr), -1);
  // An image narrower than one tile is refused too; padding has to bring it up to the tile size
  // first.
  EXPECT_EQ(ZRKCNN_FLAW_SplitTiles(img.data(), ZRK_SIZE{100, hp}, &tiling, tiles.data(), &out,
                                   nullptr), -1);
}

TEST(FlawReconTiles, SplitThenMergeHasNoSeams) {
  // Pad, cut, reassemble and crop: the planted pattern comes back unchanged.
  struct Case {
    int w, h, T, ov;
  };
  // The third case is smaller than a tile and is padded to a single one. The last pads 97 to 97 +
  // 28 = 125 columns, which steps of 16 do not divide evenly, so it needs a flush last column.
  const Case cases[] = {{172, 72, 128, 64}, {250, 190, 64, 32}, {50, 40, 128, 32}, {97, 83, 30, 14}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.w);
    std::vector<uint8_t> strip(size_t(c.w) * c.h);
    // Setting the lowest bit makes every pixel non-zero, so a 0 in the merged image can only be an
    // area the merge left empty.
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x)
        strip[size_t(y) * c.w + x] = uint8_t(((x / 7) * 31 + (y / 5) * 17 + ((x * y) % 13)) | 1);
    const ZRKCNN_FLAW_TILING tiling{c.T, c.ov};
    const ZRKCNN_FLAW_DIMS sd{c.w, c.h, c.w, 1};
    ZRKCNN_FLAW_DIMS pd{};
    // A generous upper bound: padding adds at most 2 * ov, or fills up to one tile.
    std::vector<uint8_t> padded(size_t(c.w + 2 * c.T) * (c.h + 2 * c.T));
    ASSERT_EQ(ZRKCNN_FLAW_PadForTiles(strip.data(), &sd, &tiling, 1, padded.data(), &pd, nullptr), 0);
    std::vector<uint8_t> tiles(size_t(c.T) * c.T * 400);
    ZRKCNN_FLAW_DIMS td{};
    ASSERT_EQ(ZRKCNN_FLAW_SplitTiles(padded.data(), ZRK_SIZE{pd.width, pd.height}, &tiling,
                                     tiles.data(), &td, nullptr), 0);
    const ZRKCNN_FLAW_MERGE merge{c.w, c.h, c.ov};
    uint64_t size = 0;
    uint8_t* unused = nullptr;
    // A null base is enough to ask for the size alone, which is then used to allocate the output.
    ASSERT_EQ(ZRKCNN_FLAW_MergeLayout(nullptr, &td, &merge, &size, &unused, nullptr), 0);
    std::vector<uint8_t> merged(size + 32, 0xEE);
    ZRKCNN_FLAW_DIMS md{};
    int32_t cell = 0, *cp = &cell;
    ASSERT_EQ(ZRKCNN_FLAW_MergeTiles(tiles.data(), &td, &merge, merged.data(), &md, &cp), 0);
    EXPECT_EQ(cell, 2907);
    EXPECT_EQ(md.width, std::max(c.T, c.w + 2 * c.ov));
    // The layout size is an upper bound for the merged image, and the 32 bytes behind it must stay
    // untouched.
    EXPECT_LE(uint64_t(md.width) * md.height, size);
    for (size_t i = size; i < merged.size(); ++i) ASSERT_EQ(merged[i], 0xEE);
    // Half the overlap is cut from the leading edge of each tile, as its neighbour covers it. The
    // first row and column have no such neighbour, so this strip stays 0 at the top and left, 32
    // pixels for an overlap of 64.
    const int l = c.ov >> 1;
    for (int y = 0; y < md.height; ++y)
      for (int x = 0; x < md.width; ++x) {
        const uint8_t got = merged[size_t(y) * md.width + x];
        if (y < l || x < l) {
          ASSERT_EQ(got, 0);
          continue;
        }
        // Comparison is against the padded image, not the strip, so the right and bottom padding
        // from the flush tiles is covered as well.
        ASSERT_EQ(got, padded[size_t(y) * pd.width + x]) << x << "," << y;
      }
  }
}

TEST(FlawReconTiles, MergeCountAndGeometry) {
  // 172 + 128 = 300 and 72 + 128 = 200, the grid of 12 tiles from the split test. One tile fewer
  // must be refused, not merged with a gap.
  const ZRKCNN_FLAW_MERGE merge{172, 72, 64};
  std::vector<uint8_t> tiles(128 * 128 * 12), out(300 * 200);
  ZRKCNN_FLAW_DIMS td{128, 128, 128, 11}, md{};
  EXPECT_EQ(ZRKCNN_FLAW_MergeTiles(tiles.data(), &td, &merge, out.data(), &md, nullptr), -1);
  td.planes = 12;
  ASSERT_EQ(ZRKCNN_FLAW_MergeTiles(tiles.data(), &td, &merge, out.data(), &md, nullptr), 0);
  EXPECT_EQ(md.width, 300);
  EXPECT_EQ(md.height, 200);
  // Tiles have to be square, so 128 x 127 fails even with the right count.
  td.height = 127;
  EXPECT_EQ(ZRKCNN_FLAW_MergeTiles(tiles.data(), &td, &merge, out.data(), &md, nullptr), -1);
}

TEST(FlawReconTiles, Checks) {
  std::vector<uint8_t> buf(64 * 64 * 3);
  int32_t cell = 0, *cp = &cell;
  ZRKCNN_FLAW_IMG strip{buf.data(), {40, 30, 40, 3}}, out{buf.data(), {}};
  struct Case {
    ZRKCNN_FLAW_DIMS dims;
    ZRKCNN_FLAW_TILING tiling;
    int mode;
    int want;
  };
  // Tile sizes 29 and 257 are refused. For a tile of 64 an overlap of 32 passes and 33 does not,
  // so half the tile is the limit; negative overlaps fail as well.
  const Case cases[] = {
      {{40, 30, 40, 3}, {64, 32}, 1, 0},   {{9, 30, 9, 3}, {64, 32}, 0, -27},
      {{40, 30, 40, 2}, {64, 32}, 0, -27}, {{40, 30, 39, 1}, {64, 32}, 0, -28},
      {{40, 30, 40, 1}, {29, 10}, 0, -26}, {{40, 30, 40, 1}, {257, 10}, 0, -26},
      {{40, 30, 40, 1}, {64, 33}, 0, -26}, {{40, 30, 40, 1}, {64, -1}, 0, -26},
      {{40, 30, 40, 1}, {64, 32}, 2, -26},
  };
  for (const Case& c : cases) {
    strip.dims = c.dims;
    EXPECT_EQ(ZRKCNN_FLAW_CheckTileArgs(&strip, &c.tiling, buf.data(), c.mode, &out, &cp), c.want);
  }
  // The strip still has the dimensions of the last case, which are valid, so only the null
  // argument can cause the error.
  EXPECT_EQ(ZRKCNN_FLAW_CheckTileArgs(&strip, &cases[0].tiling, buf.data(), 0, &out, nullptr), -21);
  EXPECT_EQ(ZRKCNN_FLAW_CheckTileArgs(&strip, &cases[0].tiling, nullptr, 0, &out, &cp), -21);

  const ZRKCNN_FLAW_MERGE merge{40, 30, 16};
  ZRKCNN_FLAW_IMG maps{buf.data(), {32, 32, 32, 4}};
  EXPECT_EQ(ZRKCNN_FLAW_CheckMergeArgs(&maps, &merge, 1, buf.data(), &out, &cp), 0);
  EXPECT_EQ(ZRKCNN_FLAW_CheckMergeArgs(&maps, &merge, 0, buf.data(), &out, &cp), -26);
  maps.dims.width = 31;
  EXPECT_EQ(ZRKCNN_FLAW_CheckMergeArgs(&maps, &merge, 1, buf.data(), &out, &cp), -27);
  // The whole structure is reset so that the width is valid again and only the pitch of 31 is
  // wrong.
  maps.dims = {32, 32, 31, 4};
  EXPECT_EQ(ZRKCNN_FLAW_CheckMergeArgs(&maps, &merge, 1, buf.data(), &out, &cp), -28);

  uint64_t size = 0;
  uint8_t *grey = nullptr, *padded = nullptr;
  const ZRKCNN_FLAW_DIMS sd{100, 50, 100, 3};
  const ZRKCNN_FLAW_TILING tl{64, 32};
  // The pointers below are only compared: the layout needs 61,312 bytes, far more than buf holds,
  // so nothing may be written through them.
  uint8_t* base = buf.data();
  ASSERT_EQ(ZRKCNN_FLAW_TileLayout(base, &sd, &tl, &size, &grey, &padded, &cp), 0);
  // The padded image is 100 + 64 by 50 + 64. Both parts are rounded up to a multiple of 128: 5,000
  // becomes 5,120 and 56,088 becomes 56,192.
  EXPECT_EQ(size, 5120u + 56192u);  // r(100 * 50) + r(164 * 114 * 3)
  EXPECT_EQ(grey, base);
  EXPECT_EQ(padded, base + 5120);
}

}  // namespace
