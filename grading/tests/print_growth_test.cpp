// Print growth on synthetic 10 x 10 symbols of 10 pixels a module: ink
// shares of the isolated clock-track modules, read through the three-pixel
// band, for both tracks and both polarities.
#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <vector>

#include "grading/datamatrix/symverify_print_growth.h"
#include "testkit/guard_buffer.h"

namespace {

constexpr int kN = 10, kC = 10, kB = 1, kSide = kN + 2 * kB, kPx = kSide * kC;

// A symbol in module and pixel truth: ink modules and ink pixels, flags.
struct Symbol {
  std::vector<uint8_t> ink = std::vector<uint8_t>(kSide * kSide, 0);
  std::vector<uint8_t> flags = std::vector<uint8_t>(kSide * kSide, 1);
  std::vector<uint8_t> px = std::vector<uint8_t>(kPx * kPx, 0);

  // Table cell of track position p (0 = the finder end).
  static int cell(bool vertical, int p) {
    return vertical ? (kB + kN - 1 - p) * kSide + kB + kN - 1 : kB * kSide + kB + p;
  }
  void paint_cell(int at, bool on) {
    const int r = at / kSide, k = at % kSide;
    for (int y = r * kC; y < r * kC + kC; ++y)
      for (int x = k * kC; x < k * kC + kC; ++x) px[y * kPx + x] = on ? 1 : 0;
  }
  // Pixels of a cell at offsets [from, to) along the track, every line across.
  void paint_along(bool vertical, int at, int from, int to, bool on) {
    const int r = at / kSide, k = at % kSide;
    for (int a = from; a < to; ++a)
      for (int b = 0; b < kC; ++b) {
        const int x = k * kC + (vertical ? b : a), y = r * kC + (vertical ? a : b);
        px[y * kPx + x] = on ? 1 : 0;
      }
  }
  // Pixels of a cell at offsets [from, to) across the track (the band is 4 .. 6).
  void paint_across(bool vertical, int at, int from, int to, bool on) {
    const int r = at / kSide, k = at % kSide;
    for (int a = from; a < to; ++a)
      for (int b = 0; b < kC; ++b) {
        const int x = k * kC + (vertical ? a : b), y = r * kC + (vertical ? b : a);
        px[y * kPx + x] = on ? 1 : 0;
      }
  }
};

// Finder L and both clock tracks, ink at the even track positions.
Symbol clean_symbol() {
  Symbol s;
  for (int i = 0; i < kN; ++i) {
    s.ink[(kB + i) * kSide + kB] = 1;
    s.ink[(kB + kN - 1) * kSide + kB + i] = 1;
  }
  for (int p = 0; p < kN; ++p)
    for (bool v : {false, true}) s.ink[Symbol::cell(v, p)] = p % 2 == 0;
  for (int at = 0; at < kSide * kSide; ++at) s.paint_cell(at, s.ink[at] != 0);
  return s;
}

// Runs one direction in exact-size guard buffers; inverted symbols swap the
// shades of pixels and modules and set a positive polarity.
float run(const Symbol& s, bool vertical, bool inverted, uint8_t dark = 1, int polarity = -1) {
  zrk_test::GuardBuffer image(kPx * kPx), map(kSide * kSide), flags(kSide * kSide);
  for (int i = 0; i < kPx * kPx; ++i) image.data()[i] = ((s.px[i] != 0) != inverted) ? dark : 0;
  for (int i = 0; i < kSide * kSide; ++i) {
    map.data()[i] = ((s.ink[i] != 0) != inverted) ? 255 : 0;
    flags.data()[i] = s.flags[i];
  }
  const ZRKSYMBOLVERIFY_MODULE_GRID grid{kN, kC, kB, polarity >= 0 ? polarity : inverted ? 1 : 0,
                                         0, 1, 0};
  float out = -99.0f;
  (vertical ? symverify_print_growth_v : symverify_print_growth_h)(image.data(), kPx, map.data(),
                                                                  flags.data(), &out, &grid);
  return out;
}

struct GrowthCase {
  const char* name;
  std::function<void(Symbol&, bool)> edit;
  float want;
};

TEST(PrintGrowth, IsolatedModuleSharesOnBothTracksAndPolarities) {
  const GrowthCase cases[] = {
      {"clean", [](Symbol&, bool) {}, 0.0f},
      // Light track modules one fifth inked: rl = 0.2.
      {"light modules 1/5 inked",
       [](Symbol& s, bool v) {
         for (int p = 1; p < kN; p += 2) s.paint_along(v, Symbol::cell(v, p), 0, 2, true);
       },
       (0.6f - 0.5f) / 0.15f},
      // Ink modules 70 per cent inked: rd = 0.7.
      {"ink modules 70%",
       [](Symbol& s, bool v) {
         for (int p = 0; p < kN; p += 2) s.paint_along(v, Symbol::cell(v, p), 7, 10, false);
       },
       -1.0f},
      // Ink only at positions 0, 4, 8: no light module has two ink
      // neighbours, so rl is 0 over an expected count of 0.
      {"no qualifying light module",
       [](Symbol& s, bool v) {
         for (int p : {2, 6}) {
           s.ink[Symbol::cell(v, p)] = 0;
           s.paint_cell(Symbol::cell(v, p), false);
         }
       },
       0.0f},
      // A neighbour without a sample disqualifies: nothing qualifies.
      {"unflagged track",
       [](Symbol& s, bool v) {
         for (int p = 0; p < kN; ++p) s.flags[Symbol::cell(v, p)] = 0;
       },
       -0.5f / 0.15f},
      // Ink off the band does not count; a band line of ink does.
      {"ink outside the band",
       [](Symbol& s, bool v) {
         for (int p = 1; p < kN; p += 2) {
           s.paint_across(v, Symbol::cell(v, p), 0, 4, true);
           s.paint_across(v, Symbol::cell(v, p), 7, 10, true);
         }
       },
       0.0f},
      {"one band line inked",
       [](Symbol& s, bool v) {
         for (int p = 1; p < kN; p += 2) s.paint_across(v, Symbol::cell(v, p), 6, 7, true);
       },
       ((1.0f + 1.0f / 3.0f) / 2.0f - 0.5f) / 0.15f},
  };
  for (const GrowthCase& c : cases)
    for (bool vertical : {false, true})
      for (bool inverted : {false, true}) {
        SCOPED_TRACE(testing::Message() << c.name << (vertical ? " vertical" : " horizontal")
                                        << (inverted ? " inverted" : ""));
        Symbol s = clean_symbol();
        c.edit(s, vertical);
        EXPECT_NEAR(run(s, vertical, inverted), c.want, 1e-5f);
        // The other track is untouched and clean.
        Symbol other = clean_symbol();
        c.edit(other, !vertical);
        EXPECT_NEAR(run(other, vertical, inverted), 0.0f, 1e-5f);
      }
}

// Any non-zero pixel byte is dark; a polarity that does not match the
// symbol leaves nothing qualifying.
TEST(PrintGrowth, PixelValuesAndPolarity) {
  Symbol s = clean_symbol();
  for (int p = 1; p < kN; p += 2) s.paint_along(false, Symbol::cell(false, p), 0, 2, true);
  EXPECT_NEAR(run(s, false, false, 255), (0.6f - 0.5f) / 0.15f, 1e-5f);
  EXPECT_NEAR(run(s, false, true, 17), (0.6f - 0.5f) / 0.15f, 1e-5f);
  EXPECT_NEAR(run(clean_symbol(), false, false, 1, 1), -0.5f / 0.15f, 1e-5f);
  EXPECT_NEAR(run(clean_symbol(), true, true, 1, 0), -0.5f / 0.15f, 1e-5f);
}

TEST(PrintGrowth, RefusedGridsWriteNothing) {
  zrk_test::GuardBuffer image(kPx * kPx), map(kSide * kSide), flags(kSide * kSide);
  memset(image.data(), 0, image.size());
  memset(map.data(), 0, map.size());
  memset(flags.data(), 1, flags.size());
  const ZRKSYMBOLVERIFY_MODULE_GRID bad[] = {
      {kN, kC, 0, 0, 0, 1, 0}, {0, kC, kB, 0, 0, 1, 0}, {kN, 0, kB, 0, 0, 1, 0}};
  for (const auto& g : bad)
    for (auto fn : {symverify_print_growth_h, symverify_print_growth_v}) {
      float out = 7.0f;
      fn(image.data(), kPx, map.data(), flags.data(), &out, &g);
      EXPECT_EQ(out, 7.0f);
    }
  const ZRKSYMBOLVERIFY_MODULE_GRID grid{kN, kC, kB, 0, 0, 1, 0};
  float out = 7.0f;
  symverify_print_growth_v(image.data(), kPx - 1, map.data(), flags.data(), &out, &grid);
  EXPECT_EQ(out, 7.0f);
  symverify_print_growth_h(nullptr, kPx, map.data(), flags.data(), &out, &grid);
  EXPECT_EQ(out, 7.0f);
}

}  // namespace
