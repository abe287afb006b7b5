// Module clean-up steps of the module reader on a real symbol's modules: the
// fixed border, the ambiguity vote, grey classification and relaxation.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "codereader/dm/dm_module_votes.h"

namespace {

// A 14 x 14 symbol row by row, border included.
const char* kSymbol[14] = {
    "10101010101010",
    "10100101111111",
    "10010110010000",
    "11101100011001",
    "10000111110000",
    "11001000011101",
    "10011011010110",
    "10011001010011",
    "10101011010000",
    "11000100010101",
    "11110110000110",
    "11001011010111",
    "10010100001100",
    "11111111111111"
,
};

std::vector<uint8_t> full_symbol() {
  std::vector<uint8_t> m(14 * 14);
  for (int r = 0; r < 14; ++r)
    for (int c = 0; c < 14; ++c) m[r * 14 + c] = kSymbol[r][c] == '1';
  return m;
}

std::vector<uint8_t> interior(const std::vector<uint8_t>& full, int n) {
  std::vector<uint8_t> m;
  for (int r = 1; r < n - 1; ++r)
    for (int c = 1; c < n - 1; ++c) m.push_back(full[r * n + c]);
  return m;
}

// Greys of the modules with an uneven light level and some noise.
std::vector<uint8_t> greys_of(const std::vector<uint8_t>& full, int n, std::mt19937& rng,
                              int noise) {
  std::vector<uint8_t> g(full.size());
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c) {
      const int light = 170 + 3 * c, dark = 40 + r;
      g[r * n + c] = (uint8_t)((full[r * n + c] ? dark : light) + (noise ? (int)(rng() % (2 * noise + 1)) - noise : 0));
    }
  return g;
}

TEST(DmModuleVotes, FixedBorderMatchesASymbol) {
  const std::vector<uint8_t> sym = full_symbol();
  std::vector<uint8_t> full(14 * 14, 7);
  dm_fill_fixed_border(full.data(), 14, 14);
  for (int r = 0; r < 14; ++r)
    for (int c = 0; c < 14; ++c)
      if (r == 0 || c == 0 || r == 13 || c == 13) {
        EXPECT_EQ(full[r * 14 + c], sym[r * 14 + c]) << r << "," << c;
      }
}

TEST(DmModuleVotes, VoteUsesNeighboursAndBorder) {
  // 5 x 5 full grid: a 3 x 3 interior.
  struct Case {
    std::vector<uint8_t> in;
    int16_t c, r;
    uint8_t expect;
  } cases[] = {
      // Centre with four dark neighbours turns light, with none turns dark.
      {{0, 1, 0, 1, 1, 1, 0, 1, 0}, 1, 1, 0},
      {{1, 0, 1, 0, 0, 0, 1, 0, 1}, 1, 1, 1},
      // Two dark neighbours: unchanged either way.
      {{0, 1, 0, 1, 0, 0, 0, 0, 0}, 1, 1, 0},
      {{0, 1, 0, 1, 1, 0, 0, 0, 0}, 1, 1, 1},
      // Top-left corner: finder left (1), light clock above (column 0), neighbours 1 and 1.
      {{0, 1, 0, 1, 0, 0, 0, 0, 0}, 0, 0, 0},
      // Top-right corner: light clock above (column 2), dark right clock (row 0), two light.
      {{0, 0, 0, 0, 0, 0, 0, 0, 0}, 2, 0, 1},
      // Bottom-right corner: finder below, dark right clock (row 2), two light: a tie keeps it.
      {{0, 0, 0, 0, 0, 0, 0, 0, 1}, 2, 2, 1},
      {{0, 0, 0, 0, 0, 1, 0, 0, 1}, 2, 2, 0},
  };
  for (const Case& k : cases) {
    const int16_t list[2] = {k.c, k.r};
    std::vector<uint8_t> out(9, 9);
    dm_vote_ambiguous_modules(k.in.data(), 5, 5, list, 1, out.data());
    EXPECT_EQ(out[k.r * 3 + k.c], k.expect) << k.c << "," << k.r;
    for (int i = 0; i < 9; ++i)
      if (i != k.r * 3 + k.c) {
        EXPECT_EQ(out[i], k.in[i]);
      }
  }
}

TEST(DmModuleVotes, ClassificationAndRelaxationRecoverTheSymbol) {
  std::mt19937 rng(5);
  const std::vector<uint8_t> sym = full_symbol();
  const std::vector<uint8_t> want = interior(sym, 14);
  for (int trial = 0; trial < 20; ++trial) {
    const std::vector<uint8_t> noisy = greys_of(sym, 14, rng, 7);
    std::vector<uint8_t> full(14 * 14);
    dm_classify_module_greys(noisy.data(), 14, 14, 45, 180, full.data());
    EXPECT_EQ(interior(full, 14), want);
    // Isolated wrong modules come back. Uniform greys: with none or all four
    // neighbours dark a module flips on any grey below (above) their mean.
    const std::vector<uint8_t> g = greys_of(sym, 14, rng, 0);
    std::vector<uint8_t> bad = want;
    // Only modules with mixed neighbours: with none (all) dark the rule only
    // ever darkens (lightens), so a wrong module there is left as it is.
    for (int k = 0; k < 3; ++k) {
      const int r = 2 + 4 * k;  // full-grid row
      for (int c = 2 + (trial + 4 * k) % 10; c < 13; ++c) {
        const int s = sym[(r - 1) * 14 + c] + sym[(r + 1) * 14 + c] + sym[r * 14 + c - 1] +
                      sym[r * 14 + c + 1];
        if (s != 0 && s != 4) {
          bad[(r - 1) * 12 + (c - 1)] ^= 1;
          break;
        }
      }
    }
    std::vector<uint8_t> out(want.size()), scratch(14 * 14);
    dm_relax_modules(bad.data(), g.data(), 14, 14, out.data(), scratch.data());
    EXPECT_NE(bad, want);
    EXPECT_EQ(out, want) << trial;
  }
}

}  // namespace
