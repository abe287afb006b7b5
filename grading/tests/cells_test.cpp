// Cell means of a resampled grid: window means with range and mid-level,
// and module-centre means split into dark and light classes, against a
// double-precision reference, with the degenerate histograms.
#include <gtest/gtest.h>
#include <float.h>
#include <math.h>

#include <random>
#include <vector>

#include "grading/analysis/symverify_cells.h"
#include "testkit/guard_buffer.h"
#include "testkit/plane.h"

namespace {

using zrk_test::GuardBuffer;
using zrk_test::PlaneU8;

// Buffers for one grid of n x n modules of k pixels, with q extra cells on every side. For n 10, k
// 9, q 1 there are m = 12 cells a side and a plane of 108 x 108 pixels. vals() and flags() cover
// all m x m cells, while centres covers only the n x n modules.
struct Rig {
  ZRKSYMBOLVERIFY_CELL_GRID grid;
  int m, side;
  PlaneU8 image, mask;  // different paddings, so the two pitches differ
  GuardBuffer values, valid;
  std::vector<ZRK_POINT_F> centres;

  Rig(int n, int k, int q)
      : grid{n, k, q}, m(n + 2 * q), side(m * k), image(side, side, 0, 5),
        mask(side, side, 0, 11), values(sizeof(float) * m * m, sizeof(float)),
        valid((size_t)m * m), centres((size_t)n * n) {
    // Module (r, c) sits in cell (r + q, c + q), so its centre skips q cells first: with k 9 and q
    // 1, module 0 is centred on 9 + 4.5 = 13.5.
    for (int r = 0; r < n; ++r)
      for (int c = 0; c < n; ++c)
        centres[r * n + c] = ZRK_POINT_F{(c + q) * k + k / 2.0f, (r + q) * k + k / 2.0f};
    poison();
  }
  // No mean can be -7 and no flag is 0xEE, so a cell the routine leaves unwritten fails the
  // comparison instead of passing on an old zero.
  void poison() {
    for (int i = 0; i < m * m; ++i) {
      vals()[i] = -7.0f;
      flags()[i] = 0xEE;
    }
  }
  float* vals() { return values.as<float>(); }
  uint8_t* flags() { return valid.data(); }
  // r and c count cells of the whole m x m grid, border cells included, not modules.
  void fill_cell(int r, int c, uint8_t v, uint8_t mk) {
    const int k = grid.k;
    for (int y = r * k; y < r * k + k; ++y)
      for (int x = c * k; x < c * k + k; ++x) {
        image.at(x, y) = v;
        mask.at(x, y) = mk;
      }
  }
  void run_a(float* mid, float* step) {
    symverify_proc12_helper_a(image.data(), image.pitch(), mask.data(), mask.pitch(), vals(),
                              flags(), mid, step, &grid);
  }
  struct Split {
    float threshold = -1, light = -1, dark = -1, contrast = -1;
  };
  Split run_b() {
    Split s;
    symverify_proc12_helper_b(centres.data(), image.data(), image.pitch(), mask.data(),
                              mask.pitch(), vals(), flags(), &s.threshold, &s.light, &s.dark,
                              &s.contrast, &grid);
    return s;
  }
};

// ---- double-precision reference ---------------------------------------------

bool ref_window(const Rig& g, int r, int c, double* v) {
  // The window covers rows 4 .. k - 3 and columns 3 .. k - 4 of the cell, k - 6 pixels on either
  // axis, so the rows sit one pixel further along than the columns. k 9 gives 3 x 3 pixels, k 7 a
  // single one and k 6 none.
  const int k = g.grid.k;
  double sum = 0;
  int n = 0;
  for (int y = r * k + 4; y <= r * k + k - 3; ++y)
    for (int x = c * k + 3; x <= c * k + k - 4; ++x)
      if (g.mask.at(x, y) == 1) {
        sum += g.image.at(x, y);
        ++n;
      }
  if (n == 0) return false;
  *v = sum / n;
  return true;
}

bool ref_centre(const Rig& g, ZRK_POINT_F p, double* v) {
  // The test is negated so that NaN fails it too. It must come before lround, whose result is
  // unspecified for a value that does not fit a long.
  if (!(std::fabs(p.x) < 1e9f && std::fabs(p.y) < 1e9f)) return false;
  const long cx = std::lround((double)p.x), cy = std::lround((double)p.y);
  double sum = 0;
  int n = 0;
  for (long y = cy - 1; y <= cy + 1; ++y)
    for (long x = cx - 1; x <= cx + 1; ++x)
      if (x >= 0 && y >= 0 && x < g.side && y < g.side && g.mask.at(x, y) == 1) {
        sum += g.image.at(x, y);
        ++n;
      }
  if (n == 0) return false;
  *v = sum / n;
  return true;
}

// Variance of the bin numbers a .. b weighted by their counts. An empty range (a > b) or one
// without counts yields variance 0 and mean 0, which the empty and single-level grids depend on.
double class_var(const std::vector<double>& h, int a, int b, double* mean) {
  double n = 0, s = 0;
  for (int i = a; i <= b; ++i) {
    n += h[i];
    s += i * h[i];
  }
  if (n == 0) {
    if (mean) *mean = 0;
    return 0;
  }
  const double mu = s / n;
  double v = 0;
  for (int i = a; i <= b; ++i) v += h[i] * (i - mu) * (i - mu);
  if (mean) *mean = mu;
  return v / n;
}

struct RefB {
  std::vector<double> values;
  std::vector<uint8_t> valid;
  double threshold = 0, light = 0, dark = 0, contrast = 0;
};

RefB reference_b(const Rig& g) {
  const int m = g.m, n = g.grid.n, q = g.grid.q;
  RefB out;
  out.values.assign(m * m, 0.0);
  out.valid.assign(m * m, 0);
  std::vector<double> hist(256, 0.0);
  double lo_v = 1e300, hi_v = -1e300;
  // Below 7 pixels a cell has no window, and the module means are dropped with it: nothing is
  // valid, even where a centre would have pixels to read.
  for (int r = 0; r < m && g.grid.k >= 7; ++r)
    for (int c = 0; c < m; ++c) {
      // The outermost cells always take the window mean. With q 0 these are modules themselves, so
      // their centres go unread; with q 2 the inner border ring fails the module range test and
      // takes the window too.
      const bool ring = r == 0 || c == 0 || r == m - 1 || c == m - 1;
      const int mr = r - q, mc = c - q;
      double v = 0;
      const bool got = !ring && mr >= 0 && mr < n && mc >= 0 && mc < n
                           ? ref_centre(g, g.centres[mr * n + mc], &v)
                           : ref_window(g, r, c, &v);
      if (!got) continue;
      out.values[r * m + c] = v;
      out.valid[r * m + c] = 1;
      lo_v = std::min(lo_v, v);
      hi_v = std::max(hi_v, v);
      hist[std::lround(v)] += 1;
    }
  // Without a value, lo 255 and hi 0 leave the search below no candidate; a single level (lo ==
  // hi) does the same.
  const int lo = lo_v <= hi_v ? (int)std::lround(lo_v) : 255;
  const int hi = lo_v <= hi_v ? (int)std::lround(hi_v) : 0;
  // Scores compared at the routine's precision, single floats.
  int first = 0, last = 0;
  float best = 0;
  for (int t = lo; t < hi; ++t) {
    // Ties are decided by exact equality, so both variances are narrowed to float before they are
    // added. In double, scores that tie in the routine could differ in their last bits and move
    // the threshold.
    const float score = (float)class_var(hist, lo, t, nullptr) + (float)class_var(hist, t + 1, hi, nullptr);
    if (t == lo || score < best) {
      best = score;
      first = last = t;
    } else if (score == best) {
      // A tie moves only last, so first .. last may span worse scores in between; a strictly
      // better score resets both.
      last = t;
    }
  }
  // Midway between the first best bin and the bin after the last one: a lone best t of 40 gives
  // 40.5, dark up to 40 and light from 41. A whole threshold such as 31 leaves bin 31 in neither
  // class.
  out.threshold = (first + last + 1) * 0.5;
  // Bins strictly below and strictly above the split.
  class_var(hist, lo, (int)std::ceil(out.threshold) - 1, &out.dark);
  class_var(hist, (int)std::floor(out.threshold) + 1, std::max(hi, 0), &out.light);
  out.contrast = out.light != 0 ? (out.light - out.dark) / out.light : 0;
  return out;
}

struct GridCase {
  int n, k, q;
};
const GridCase kGrids[] = {{10, 9, 1}, {12, 7, 1}, {8, 10, 2}, {14, 11, 0}, {16, 9, 1}};

void randomize(Rig& g, uint32_t seed) {
  g.image.randomize(seed, 0, 255);
  // Mask bytes 0, 1 and 2: only 1 counts.
  g.mask.randomize(seed + 1, 0, 2);
  std::mt19937 rng(seed + 2);
  // The shift can move the pixel a centre rounds to: 13.5 rounds to 14 unshifted and to anything
  // from 12 to 15 shifted.
  std::uniform_real_distribution<float> jitter(-1.6f, 1.6f);
  for (ZRK_POINT_F& p : g.centres) {
    p.x += jitter(rng);
    p.y += jitter(rng);
  }
}

TEST(SymverifyCells, WindowMeansMatchReference) {
  uint32_t seed = 11;
  for (const GridCase& gc : kGrids) {
    SCOPED_TRACE(testing::Message() << "n " << gc.n << " k " << gc.k << " q " << gc.q);
    Rig g(gc.n, gc.k, gc.q);
    randomize(g, seed += 7);
    float mid = 0, step = 0;
    g.run_a(&mid, &step);
    double lo = 1e300, hi = -1e300;
    int without = 0;
    for (int r = 0; r < g.m; ++r)
      for (int c = 0; c < g.m; ++c) {
        double v = 0;
        const bool got = ref_window(g, r, c, &v);
        ASSERT_EQ(got ? 1 : 0, g.flags()[r * g.m + c]) << r << "," << c;
        EXPECT_NEAR(got ? v : 0.0, g.vals()[r * g.m + c], 1e-4);
        if (!got) {
          ++without;
          continue;
        }
        lo = std::min(lo, v);
        hi = std::max(hi, v);
      }
    EXPECT_NEAR((lo + hi) * 0.5, mid, 1e-4);
    EXPECT_NEAR((hi - lo) / 255.0, step, 1e-6);
    // One-pixel windows: some miss the mask.
    if (gc.k == 7) {
      EXPECT_GT(without, 0);
    }
  }
}

TEST(SymverifyCells, ModuleMeansAndSplitMatchReference) {
  uint32_t seed = 101;
  for (const GridCase& gc : kGrids) {
    SCOPED_TRACE(testing::Message() << "n " << gc.n << " k " << gc.k << " q " << gc.q);
    Rig g(gc.n, gc.k, gc.q);
    randomize(g, seed += 13);
    // Halves round away from zero; centres off the plane or not numbers
    // give no value.
    g.centres[1] = ZRK_POINT_F{g.grid.q * g.grid.k + 13.5f, g.grid.q * g.grid.k + 4.5f};
    // Centres 1 to 4 belong to module row 0. In the q 0 grid that row is on the outer ring, so
    // there they have no effect. This one reaches columns -6 .. -4, all off the plane.
    g.centres[2] = ZRK_POINT_F{-5.0f, 3.0f};
    g.centres[3] = ZRK_POINT_F{NAN, 20.0f};
    g.centres[4] = ZRK_POINT_F{20.0f, 3e30f};
    const Rig::Split s = g.run_b();
    const RefB ref = reference_b(g);
    for (int i = 0; i < g.m * g.m; ++i) {
      ASSERT_EQ(ref.valid[i], g.flags()[i]) << i;
      EXPECT_NEAR(ref.values[i], g.vals()[i], 1e-4) << i;
    }
    // A threshold is a whole number or a half, which float holds exactly, so no tolerance is
    // needed.
    EXPECT_EQ(ref.threshold, s.threshold);
    EXPECT_NEAR(ref.dark, s.dark, 1e-3);
    EXPECT_NEAR(ref.light, s.light, 1e-3);
    EXPECT_NEAR(ref.contrast, s.contrast, 1e-5);
  }
}

TEST(SymverifyCells, SingleLevelAndEmptyGrids) {
  {
    // One grey level v: no split candidate, T = 0.5, dark 0, light v.
    Rig g(10, 9, 1);
    g.image.fill(77);
    g.mask.fill(1);
    float mid = 0, step = -1;
    g.run_a(&mid, &step);
    EXPECT_EQ(77.0f, mid);
    EXPECT_EQ(0.0f, step);
    const Rig::Split s = g.run_b();
    EXPECT_EQ(0.5f, s.threshold);
    EXPECT_EQ(0.0f, s.dark);
    EXPECT_EQ(77.0f, s.light);
    // The only bin, 77, lies above 0.5 and counts as light, which makes the ratio (77 - 0) / 77 =
    // 1.
    EXPECT_EQ(1.0f, s.contrast);
  }
  {
    // All black: the light mean is 0 and so is the contrast ratio.
    Rig g(10, 9, 1);
    g.image.fill(0);
    g.mask.fill(1);
    const Rig::Split s = g.run_b();
    EXPECT_EQ(0.5f, s.threshold);
    // Bin 0 lies below the 0.5 split and counts as dark, so the light class is empty and its mean
    // falls back to 0.
    EXPECT_EQ(0.0f, s.light);
    EXPECT_EQ(0.0f, s.contrast);
  }
  // No counted pixel (mask 0 or 2 only), or cells too small for the
  // window: every cell is cleared and without value, the range keeps its
  // start values.
  const GridCase empty[] = {{10, 9, 1}, {10, 6, 1}, {10, 1, 1}};
  for (const GridCase& gc : empty) {
    SCOPED_TRACE(testing::Message() << "k " << gc.k);
    Rig g(gc.n, gc.k, gc.q);
    g.image.fill(200);
    // k 9 gets a mask of 2, so no pixel counts; k 6 and k 1 get a full mask, so only the missing
    // window empties them.
    g.mask.fill(gc.k >= 7 ? 2 : 1);
    float mid = 0, step = 0;
    g.run_a(&mid, &step);
    for (int i = 0; i < g.m * g.m; ++i) {
      ASSERT_EQ(0, g.flags()[i]);
      ASSERT_EQ(0.0f, g.vals()[i]);
    }
    // The low starts at FLT_MAX and the high at FLT_MIN, the smallest positive normal float. With
    // no cell to move them step is a huge negative number, so look at the flags before using
    // either result.
    EXPECT_EQ((FLT_MAX + FLT_MIN) * 0.5f, mid);
    EXPECT_EQ((FLT_MIN - FLT_MAX) / 255.0f, step);
    // run_a left zeros everywhere; poisoning again shows that run_b clears the flags by itself.
    g.poison();
    const Rig::Split s = g.run_b();
    for (int i = 0; i < g.m * g.m; ++i) ASSERT_EQ(0, g.flags()[i]);
    EXPECT_EQ(0.5f, s.threshold);
    EXPECT_EQ(0.0f, s.dark);
    EXPECT_EQ(0.0f, s.light);
    EXPECT_EQ(0.0f, s.contrast);
  }
}

TEST(SymverifyCells, TiedScoresSpanTheirRange) {
  // Six cells 10, 12, 30, 32, 50, 52: the least score (102) is reached for
  // t = 12 .. 29 and again for t = 32 .. 49, so T = (12 + 49 + 1) / 2 = 31
  // and the dark class is 10, 12, 30.
  Rig g(10, 9, 1);
  g.image.fill(0);
  g.mask.fill(0);
  // Rows 0 and 11 are on the outer ring and read by window, the other four cells by module centre.
  // Each cell is uniform, so both ways return its level.
  const int cells[6][3] = {{0, 3, 10}, {2, 2, 12}, {4, 7, 30}, {5, 5, 32}, {8, 1, 50}, {11, 6, 52}};
  for (const auto& c : cells) g.fill_cell(c[0], c[1], (uint8_t)c[2], 1);
  const Rig::Split s = g.run_b();
  int flagged = 0;
  for (int i = 0; i < g.m * g.m; ++i) flagged += g.flags()[i];
  EXPECT_EQ(6, flagged);
  // t = 12 parts 10, 12 (variance 1) from 30, 32, 50, 52 (variance 101), 102 in all, while t = 30
  // scores about 162. The two tied runs are therefore apart, and the threshold falls in the gap
  // between them.
  EXPECT_EQ(31.0f, s.threshold);
  EXPECT_NEAR(52.0 / 3.0, s.dark, 1e-5);
  EXPECT_NEAR(134.0 / 3.0, s.light, 1e-5);
  EXPECT_NEAR((134.0 - 52.0) / 134.0, s.contrast, 1e-6);
}

}  // namespace
