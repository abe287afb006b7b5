// Grey levels of procedure 2: histogram class statistics, the minimum
// variance split, highlight suppression with smoothing, and the circle, box
// and grid statistics, against double-precision references.
#include <gtest/gtest.h>
#include <math.h>

#include <algorithm>
#include <random>
#include <vector>

#include "grading/proc2/symverify_grey_stats.h"
#include "imaging/leaf/zrkprepro_leaf_filter.h"
#include "testkit/guard_buffer.h"
#include "testkit/plane.h"

namespace {

using zrk_test::GuardBuffer;
using zrk_test::PlaneU8;

// 256 bins ending at a guard page: a read of bin 256 faults.
struct Hist {
  GuardBuffer buf{256 * sizeof(uint32_t), sizeof(uint32_t)};
  Hist() { clear(); }
  uint32_t* h() { return buf.as<uint32_t>(); }
  void clear() { std::fill(h(), h() + 256, 0u); }
  // Roughly a third of the bins stay empty and the rest hold at most 49, so class boundaries often
  // fall on empty bins. The sequence is fixed by the seed, so a failing seed can be replayed.
  void randomize(uint32_t seed) {
    std::mt19937 rng(seed);
    for (int i = 0; i < 256; ++i) h()[i] = rng() % 3 == 0 ? 0 : rng() % 50;
  }
};

// Mean and variance of bins a .. b (clipped to the histogram) in double.
void ref_class(const uint32_t* h, int a, int b, double* mean, double* var) {
  a = std::max(a, 0);
  b = std::min(b, 255);
  double n = 0, s = 0;
  // When a > b after clipping, the loop takes no bin and the count stays 0. The test tables use
  // first 1, last 0 for exactly this.
  for (int i = a; i <= b; ++i) {
    n += h[i];
    s += (double)i * h[i];
  }
  *mean = *var = 0;
  // Leaves both results at 0 for an empty class instead of dividing by 0. The counts are whole
  // numbers, so the comparison is exact.
  if (n == 0) return;
  *mean = s / n;
  for (int i = a; i <= b; ++i) *var += h[i] * (i - *mean) * (i - *mean);
  *var /= n;
}

// Tries each t in lo .. hi - 1, with classes lo .. t and t + 1 .. hi, and scores it by the plain
// sum of the two variances, not weighted by class size. The result is half a level above the
// middle of the first and last best t: 20 and 199 give (20 + 199 + 1) / 2 = 110. With lo >= hi
// there is no candidate and the result is 0.5.
double ref_split(const uint32_t* h, int lo, int hi) {
  int first = 0, last = 0;
  float best = 0;
  for (int t = lo; t < hi; ++t) {
    double m, vl, vh;
    ref_class(h, lo, t, &m, &vl);
    ref_class(h, t + 1, hi, &m, &vh);
    // Scores compared at the routine's precision, single floats.
    const float score = (float)vl + (float)vh;
    // The first candidate sets the best score whatever its value. A strictly lower score restarts
    // the tie range.
    if (t == lo || score < best) {
      best = score;
      first = last = t;
    } else if (score == best) {
      // A tie moves only the far end, even when worse scores lie between, so separate runs of
      // equal scores are spanned as one range.
      last = t;
    }
  }
  return (first + last + 1) * 0.5;
}

struct Levels {
  uint32_t light = 0, dark = 0;
  uint32_t threshold = 0;
};

// Bins strictly below the split are dark and bins strictly above it are light. A whole-numbered
// split belongs to neither: 110 gives dark up to 109 and light from 111, while 110.5 gives dark up
// to 110 and light from 111. Means and threshold are truncated, not rounded.
Levels ref_levels(const uint32_t* h, int lo, int hi) {
  const double t = ref_split(h, lo, hi);
  double dark, light, v;
  ref_class(h, lo, (int)std::ceil(t) - 1, &dark, &v);
  ref_class(h, (int)std::floor(t) + 1, hi, &light, &v);
  return Levels{(uint32_t)light, (uint32_t)dark, (uint32_t)t};
}

TEST(SymverifyGreyStats, HistogramClassStatistics) {
  Hist hist;
  hist.randomize(5);
  struct Case {
    int start;
    float split;
    int first, last;  // bins taken; first > last for none
  };
  // The low class runs from start up to the bins strictly below the split: 17 with split 17.0 is
  // empty, with 17.5 it is bin 17 alone. Starts below 0 and splits above 255 are clipped, and a
  // NaN split takes nothing.
  const Case low[] = {{0, 100.5f, 0, 100},  {17, 17.0f, 1, 0},   {17, 17.5f, 17, 17},
                      {40, 300.0f, 40, 255}, {-5, 3.5f, 0, 3},   {200, NAN, 1, 0},
                      {30, 60.0f, 30, 59},   {250, 1e30f, 250, 255}};
  for (const Case& c : low) {
    SCOPED_TRACE(testing::Message() << "low from " << c.start << " below " << c.split);
    // Starting at -1, which neither a mean nor a variance can be, makes an output left unwritten
    // fail even where 0 is expected.
    float mean = -1, var = -1;
    symverify_hist_low_stats(c.start, c.split, hist.h(), &mean, &var);
    double rm, rv;
    ref_class(hist.h(), c.first, c.last, &rm, &rv);
    // The tolerance is relative for values above 1 and an absolute 1e-4 below that, so expected
    // zeros can still be compared.
    EXPECT_NEAR(rm, mean, 1e-4 * std::max(1.0, rm));
    EXPECT_NEAR(rv, var, 1e-4 * std::max(1.0, rv));
  }
  // Here start is the upper end and the class runs down to the bins strictly above the split: 90
  // with split 60.0 takes 61 .. 90. A start of 300 is clipped to 255.
  const Case high[] = {{255, 100.5f, 101, 255}, {17, 17.0f, 1, 0},     {17, 16.5f, 17, 17},
                       {300, 250.5f, 251, 255}, {5, -3.0f, 0, 5},      {200, NAN, 1, 0},
                       {90, 60.0f, 61, 90},     {10, -1e30f, 0, 10}};
  for (const Case& c : high) {
    SCOPED_TRACE(testing::Message() << "high from " << c.start << " above " << c.split);
    float mean = -1, var = -1;
    symverify_hist_high_stats(c.start, c.split, hist.h(), &mean, &var);
    double rm, rv;
    ref_class(hist.h(), c.first, c.last, &rm, &rv);
    EXPECT_NEAR(rm, mean, 1e-4 * std::max(1.0, rm));
    EXPECT_NEAR(rv, var, 1e-4 * std::max(1.0, rv));
  }
  // An empty class gives 0 and 0.
  hist.clear();
  float mean = -1, var = -1;
  symverify_hist_low_stats(0, 256.0f, hist.h(), &mean, &var);
  EXPECT_EQ(0.0f, mean);
  EXPECT_EQ(0.0f, var);
}

TEST(SymverifyGreyStats, MinimumVarianceSplit) {
  Hist hist;
  hist.h()[90] = 40;
  EXPECT_EQ(0.5f, symverify_hist_split(hist.h(), 90, 90));  // no candidate
  hist.clear();
  // Two levels: every split between them scores 0, first 20, last 199.
  hist.h()[20] = 7;
  hist.h()[200] = 3;
  EXPECT_EQ(110.0f, symverify_hist_split(hist.h(), 20, 200));
  hist.clear();
  // The least score is reached for t = 12 .. 29 and again for 32 .. 49.
  for (int b : {10, 12, 30, 32, 50, 52}) hist.h()[b] = 1;
  // For t = 12 .. 29 the low pair has variance 1 and the upper four bins 101, and 32 .. 49 mirrors
  // this, so both score 102. The split is (12 + 49 + 1) / 2 = 31.
  EXPECT_EQ(31.0f, symverify_hist_split(hist.h(), 10, 52));
  // Bounds beyond the histogram are clipped to it.
  EXPECT_EQ(31.0f, symverify_hist_split(hist.h(), -40, 900));
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    hist.randomize(seed);
    // The lower bound stays below 60 and the upper one above 185, so there are always candidates
    // to compare.
    const int lo = (int)(seed * 7 % 60), hi = 255 - (int)(seed * 11 % 70);
    // Exact equality is possible because a split is always a multiple of 0.5, which a float holds
    // without rounding.
    EXPECT_EQ(ref_split(hist.h(), lo, hi), symverify_hist_split(hist.h(), lo, hi)) << seed;
  }
}

// ---- highlight suppression -----------------------------------------------

int ref_highlight_level(const PlaneU8& p, double fraction) {
  std::vector<double> h(256, 0);
  for (int y = 0; y < p.height(); ++y)
    for (int x = 0; x < p.width(); ++x) h[p.at(x, y)] += 1;
  double acc = 0;
  for (int v = 255; v >= 0; --v) {
    acc += h[v];
    // The share must exceed the fraction, not just reach it. With fraction 0 the brightest level
    // present is returned, so no pixel lies above it and nothing is replaced.
    if (acc / ((double)p.width() * p.height()) > fraction) return v;
  }
  // Reached only if the whole plane does not exceed the fraction, that is for a fraction of 1 or
  // more or NaN.
  return 0;
}

// Replaces pixels brighter than the level by the median of their 3 x 3 window. The window is read
// from the source, never from the output, so the scan order has no effect.
std::vector<uint8_t> ref_clean(const PlaneU8& p, double fraction) {
  const int w = p.width(), h = p.height(), level = ref_highlight_level(p, fraction);
  std::vector<uint8_t> out((size_t)w * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t v = p.at(x, y);
      // Border pixels keep their value because their window would leave the plane. Planes under 3
      // pixels in either direction have no inner pixel and are copied unchanged.
      if (x > 0 && y > 0 && x < w - 1 && y < h - 1 && v > level) {
        uint8_t win[9];
        for (int j = 0; j < 9; ++j) win[j] = p.at(x + j % 3 - 1, y + j / 3 - 1);
        // Only the fifth smallest of the nine values has to be in place; the others need no order.
        std::nth_element(win, win + 4, win + 9);
        v = win[4];
      }
      out[(size_t)y * w + x] = v;
    }
  return out;
}

TEST(SymverifyGreyStats, HighlightSuppressionMatchesReference) {
  struct Case {
    int w, h;
    float fraction;
  };
  const Case cases[] = {{37, 23, 0.05f}, {64, 40, 0.0002f}, {20, 20, 0.5f}, {3, 3, 0.0f},
                        {2, 5, 0.0f},    {1, 1, 0.0f},      {9, 1, 0.0f}};
  uint32_t seed = 3;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << " fraction " << c.fraction);
    PlaneU8 src(c.w, c.h);
    src.randomize(seed += 5, 0, 180);
    std::mt19937 rng(seed);
    // At most 4 % of the pixels become bright specks, fewer than the 5 % fraction: 34 of 851 in
    // the first case. The level then falls into the background and every speck lies above it.
    // Planes under 25 pixels get none.
    for (int i = 0; i < c.w * c.h / 25; ++i) src.at(rng() % c.w, rng() % c.h) = 230 + rng() % 26;
    GuardBuffer clean((size_t)c.w * c.h);
    // With the smoothing flag at 0 the call gets neither a smoothed plane nor scratch memory.
    symverify_suppress_highlights(src.data(), src.pitch(), src.size(), c.fraction, clean.data(), 0,
                                  3, nullptr, nullptr);
    const std::vector<uint8_t> ref = ref_clean(src, c.fraction);
    int changed = 0;
    for (size_t i = 0; i < ref.size(); ++i) {
      ASSERT_EQ(ref[i], clean.data()[i]) << i;
      changed += clean.data()[i] != src.at((int)i % c.w, (int)i / c.w);
    }
    // Only the fractions 0.05 and 0.5 must change something. At 0.0002 a single pixel of 2560
    // already exceeds the fraction, so the level is the maximum and nothing changes.
    if (c.fraction >= 0.05f) {
      EXPECT_GT(changed, 0);
    }
  }
  {
    // More than 5 % of the pixels at 255: the level is 255, nothing changes.
    PlaneU8 src(30, 20);
    src.randomize(9, 0, 254);
    // Fills row 7 and, through x / 30, the first pixel of row 8. 31 / 600 is just over 0.05,
    // whereas 30 would not exceed it.
    for (int x = 0; x < 31; ++x) src.at(x % 30, 7 + x / 30) = 255;  // 31 of 600
    GuardBuffer clean(30 * 20);
    symverify_suppress_highlights(src.data(), src.pitch(), src.size(), 0.05f, clean.data(), 0, 3,
                                  nullptr, nullptr);
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 30; ++x) ASSERT_EQ(src.at(x, y), clean.data()[y * 30 + x]);
  }
}

TEST(SymverifyGreyStats, SmoothingIsTheTruncatedBoxMeanInside) {
  // The box mean service: inside the plane every pixel is the truncated
  // mean of the k x k window centred on it.
  const int w = 41, h = 29;
  PlaneU8 src(w, h);
  src.randomize(21, 0, 255);
  for (int k : {3, 5, 7}) {
    SCOPED_TRACE(testing::Message() << "k " << k);
    uint64_t bytes = 0;
    zrkprepro_box_mean_mem_size(src.size(), ZRK_SIZE{k, k}, &bytes);
    // The scratch block has exactly the size the box mean service reports for this plane and
    // window.
    GuardBuffer scratch(bytes, 16), clean((size_t)w * h), smooth((size_t)w * h);
    symverify_suppress_highlights(src.data(), src.pitch(), src.size(), 0.05f, clean.data(), 1, k,
                                  smooth.data(), scratch.data());
    // Asking for smoothing must leave the suppressed plane the same as without it.
    const std::vector<uint8_t> ref = ref_clean(src, 0.05);
    for (size_t i = 0; i < ref.size(); ++i) ASSERT_EQ(ref[i], clean.data()[i]) << i;
    // Pixels closer than r to the border have no full window and are not compared.
    const int r = k / 2;
    for (int y = r; y < h - r; ++y)
      for (int x = r; x < w - r; ++x) {
        double sum = 0;
        // The sum runs over the suppressed plane, not the source, since smoothing comes second.
        for (int j = -r; j <= r; ++j)
          for (int i = -r; i <= r; ++i) sum += clean.data()[(y + j) * w + x + i];
        ASSERT_EQ((int)std::floor(sum / (k * k)), smooth.data()[y * w + x]) << x << "," << y;
      }
  }
}

// ---- circle, box and grid --------------------------------------------------

struct Out {
  // 999 is no 8-bit grey level and no validity flag, so a result that was never written stands
  // out.
  uint32_t light = 999, dark = 999, valid = 999;
  uint8_t threshold = 77;
  uint8_t ret = 77;
};

Out circle(const PlaneU8& p, float d) {
  Out o;
  o.ret = symverify_circle_threshold(p.data(), p.pitch(), p.size(), d, &o.light, &o.dark,
                                     &o.threshold);
  return o;
}

Levels ref_circle(const PlaneU8& p, double d) {
  // Halves round away from zero, and one is taken off below to get the centre pixel: width 40
  // gives column 19, width 41 gives column 20. The radius rounds alike, so a diameter of 5 has
  // radius 3.
  const long cx = std::lround(p.width() * 0.5), cy = std::lround(p.height() * 0.5);
  const long r = std::lround(d * 0.5);
  std::vector<uint32_t> h(256, 0);
  int lo = 255, hi = 0;
  for (int y = 0; y < p.height(); ++y)
    for (int x = 0; x < p.width(); ++x) {
      const long dx = cx - 1 - x, dy = cy - 1 - y;
      // The sign needs its own test because squaring hides it: radius -3 would otherwise select
      // the same pixels as 3. Radius 0 keeps just the centre pixel.
      if (r < 0 || dx * dx + dy * dy > r * r) continue;
      ++h[p.at(x, y)];
      lo = std::min(lo, (int)p.at(x, y));
      hi = std::max(hi, (int)p.at(x, y));
    }
  return ref_levels(h.data(), lo, hi);
}

TEST(SymverifyGreyStats, CircleThresholdMatchesReference) {
  struct Case {
    int w, h;
    float d;
  };
  const Case cases[] = {{40, 30, 0.0f},  {40, 30, 12.6f}, {41, 33, 5.0f}, {41, 33, 1000.0f},
                        {7, 9, 1.0f},    {7, 9, 3.0f},    {1, 1, 2.0f},   {64, 17, 16.9f}};
  uint32_t seed = 40;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << " D " << c.d);
    PlaneU8 p(c.w, c.h);
    p.randomize(seed += 3, 0, 255);
    const Out o = circle(p, c.d);
    const Levels ref = ref_circle(p, c.d);
    EXPECT_EQ(ref.light, o.light);
    EXPECT_EQ(ref.dark, o.dark);
    EXPECT_EQ(ref.threshold, o.threshold);
    EXPECT_EQ(o.threshold, o.ret);
  }
}

TEST(SymverifyGreyStats, CircleDegenerateHistograms) {
  PlaneU8 p(30, 24);
  p.fill(140);  // one level: no split, T = 0.5
  Out o = circle(p, 10.0f);
  EXPECT_EQ(0u, o.threshold);
  EXPECT_EQ(0u, o.dark);
  // With T = 0.5 the light class is bins 1 .. 140, which holds every pixel, and the dark class is
  // empty.
  EXPECT_EQ(140u, o.light);
  // Two levels 20 and 200: T = 110.
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 30; ++x) p.at(x, y) = x < 15 ? 20 : 200;
  // The centre column is 14 and the radius 5, so the circle covers columns 9 .. 19 and sees both
  // levels.
  o = circle(p, 10.0f);
  EXPECT_EQ(110u, o.threshold);
  EXPECT_EQ(20u, o.dark);
  EXPECT_EQ(200u, o.light);
  EXPECT_EQ(110u, o.ret);
  // A negative or non-number diameter makes an empty circle.
  for (float d : {-6.0f, NAN}) {
    o = circle(p, d);
    EXPECT_EQ(0u, o.threshold);
    EXPECT_EQ(0u, o.dark);
    EXPECT_EQ(0u, o.light);
  }
}

struct Box {
  long x0, x1, y0, y1;
};

// Takes the upright bounding box of four x, y corner pairs in any order and rounds after the
// extremes are found. Both ends are inclusive: the first quad below gives columns 9 .. 30 and rows
// 6 .. 31.
Box ref_box(const float* c) {
  float lx = c[0], hx = c[0], ly = c[1], hy = c[1];
  for (int i = 1; i < 4; ++i) {
    lx = std::min(lx, c[2 * i]);
    hx = std::max(hx, c[2 * i]);
    ly = std::min(ly, c[2 * i + 1]);
    hy = std::max(hy, c[2 * i + 1]);
  }
  return Box{std::lround(lx), std::lround(hx), std::lround(ly), std::lround(hy)};
}

TEST(SymverifyGreyStats, BoxExtremesMatchReference) {
  PlaneU8 p(50, 40);
  p.randomize(77, 0, 255);
  const float quads[][8] = {{10.2f, 5.7f, 30.4f, 8.1f, 28.9f, 30.5f, 8.8f, 27.0f},
                            {1.0f, 1.0f, 49.4f, 1.0f, 49.4f, 39.4f, 1.0f, 39.4f},
                            {20.0f, 3.0f, 21.0f, 3.0f, 21.0f, 4.0f, 20.0f, 4.0f}};
  for (const auto& q : quads) {
    Out o;
    o.ret = symverify_box_extremes(p.data(), p.pitch(), p.size(), q, &o.light, &o.dark, &o.valid,
                                   &o.threshold);
    const Box b = ref_box(q);
    int lo = 255, hi = 0;
    for (long y = b.y0; y <= b.y1; ++y)
      for (long x = b.x0; x <= b.x1; ++x) {
        lo = std::min(lo, (int)p.at(x, y));
        hi = std::max(hi, (int)p.at(x, y));
      }
    EXPECT_EQ(1u, o.valid);
    EXPECT_EQ((uint32_t)hi, o.light);
    EXPECT_EQ((uint32_t)lo, o.dark);
    EXPECT_EQ((hi + lo) / 2, o.threshold);
    EXPECT_EQ(o.threshold, o.ret);
  }
}

TEST(SymverifyGreyStats, BoxesTouchingThePlaneEdgeAreInvalid) {
  PlaneU8 p(50, 40);
  p.randomize(78, 10, 240);
  // This one sample lies well inside the plane, so only the box can decide whether the grid call
  // is valid.
  const ZRK_POINT_F grid[1] = {{25.0f, 20.0f}};
  // Corners 0 .. 3 of an axis box; one coordinate moved per case.
  struct Case {
    float x0, y0, x1, y1;
    bool valid;
  };
  const Case cases[] = {
      {0.4f, 5, 30, 30, false},   {0.5f, 5, 30, 30, true},    // half rounds away from zero
      {5, 0.4f, 30, 30, false},   {5, 0.5f, 30, 30, true},
      {5, 5, 49.5f, 30, false},   {5, 5, 49.4f, 30, true},    // column w
      {5, 5, 30, 39.5f, false},   {5, 5, 30, 39.4f, true},    // row h
      {5, 5, 5.3f, 30, false},    {5, 5, 30, 5.2f, false},    // empty extent
      {-1e30f, 5, 30, 30, false}, {5, 5, 1e30f, 30, false}, {NAN, 5, 30, 30, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x0 << " " << c.y0 << " " << c.x1 << " " << c.y1);
    // The corners go round the box, so each moved coordinate shifts two corners and the box stays
    // upright.
    const float q[8] = {c.x0, c.y0, c.x1, c.y0, c.x1, c.y1, c.x0, c.y1};
    Out b;
    b.ret = symverify_box_extremes(p.data(), p.pitch(), p.size(), q, &b.light, &b.dark, &b.valid,
                                   &b.threshold);
    Out g;
    g.ret = symverify_grid_threshold(p.data(), p.pitch(), p.size(), q, grid, 1, &g.light, &g.dark,
                                     &g.valid, &g.threshold);
    EXPECT_EQ(c.valid ? 1u : 0u, b.valid);
    EXPECT_EQ(c.valid ? 1u : 0u, g.valid);
    if (!c.valid) {
      EXPECT_EQ(0, b.ret);
      EXPECT_EQ(0, g.ret);
      EXPECT_EQ(0u, g.light);
      EXPECT_EQ(0u, g.dark);
      EXPECT_EQ(0, g.threshold);
    }
  }
}

TEST(SymverifyGreyStats, GridThresholdMatchesReference) {
  const int w = 60, h = 45;
  PlaneU8 p(w, h);
  p.randomize(91, 0, 255);
  const float q[8] = {3.0f, 3.0f, 56.0f, 3.0f, 56.0f, 41.0f, 3.0f, 41.0f};
  // The call takes the side of the grid, so 12 stands for 144 points.
  const int n = 12;
  std::vector<ZRK_POINT_F> grid(n * n);
  std::mt19937 rng(4);
  std::uniform_real_distribution<float> ux(-2.0f, w + 1.0f), uy(-2.0f, h + 1.0f);
  for (ZRK_POINT_F& g : grid) g = ZRK_POINT_F{ux(rng), uy(rng)};
  // Crosses that touch the edge are kept, ones that would leave it skipped.
  grid[0] = ZRK_POINT_F{0.4f, 20.0f};
  // 0.5 rounds to column 1, whose left arm is column 0, while 0.4 rounds to column 0 and is
  // skipped. At the far side 58.4 rounds to 58 and is kept, while 58.5 rounds to 59 and is
  // skipped.
  grid[1] = ZRK_POINT_F{0.5f, 20.0f};
  grid[2] = ZRK_POINT_F{w - 1.5f, 20.0f};
  grid[3] = ZRK_POINT_F{w - 1.6f, 20.0f};
  grid[4] = ZRK_POINT_F{20.0f, h - 1.5f};
  grid[5] = ZRK_POINT_F{NAN, 20.0f};
  grid[6] = ZRK_POINT_F{20.0f, -INFINITY};

  std::vector<uint32_t> hist(256, 0);
  for (const ZRK_POINT_F& g : grid) {
    // Written as a negated "less than" so that NaN is skipped too. It also keeps infinite values
    // away from lround, whose result for them is unspecified.
    if (!(std::fabs(g.x) < 1e6f && std::fabs(g.y) < 1e6f)) continue;
    const long x = std::lround(g.x), y = std::lround(g.y);
    if (x < 1 || y < 1 || x > w - 2 || y > h - 2) continue;
    // Each kept point adds its pixel and the four direct neighbours, and pixels shared by several
    // crosses count each time. Samples outside the box count as well; only the plane limits them.
    for (const auto& o : {std::make_pair(0, 0), std::make_pair(1, 0), std::make_pair(-1, 0),
                          std::make_pair(0, 1), std::make_pair(0, -1)})
      ++hist[p.at(x + o.first, y + o.second)];
  }
  // The split range is that of the sampled levels, not of the box. Both searches end because
  // grid[1] is always kept.
  int lo = 0, hi = 255;
  while (hist[lo] == 0) ++lo;
  while (hist[hi] == 0) --hi;
  const Levels ref = ref_levels(hist.data(), lo, hi);
  Out o;
  o.ret = symverify_grid_threshold(p.data(), p.pitch(), p.size(), q, grid.data(), n, &o.light,
                                   &o.dark, &o.valid, &o.threshold);
  EXPECT_EQ(1u, o.valid);
  EXPECT_EQ(ref.light, o.light);
  EXPECT_EQ(ref.dark, o.dark);
  EXPECT_EQ(ref.threshold, o.threshold);
  EXPECT_EQ(o.threshold, o.ret);

  // One grey level in the samples: T = 0.5, threshold 0, dark 0, light g.
  PlaneU8 flat(w, h);
  flat.fill(60);
  o.ret = symverify_grid_threshold(flat.data(), flat.pitch(), flat.size(), q, grid.data(), n,
                                   &o.light, &o.dark, &o.valid, &o.threshold);
  EXPECT_EQ(0, o.threshold);
  EXPECT_EQ(0u, o.dark);
  EXPECT_EQ(60u, o.light);

  // No usable sample: the split runs between the box's extremes over an
  // empty histogram, so both class means are 0.
  for (ZRK_POINT_F& g : grid) g = ZRK_POINT_F{NAN, NAN};
  int bl = 255, bh = 0;
  for (int y = 3; y <= 41; ++y)
    for (int x = 3; x <= 56; ++x) {
      bl = std::min(bl, (int)p.at(x, y));
      bh = std::max(bh, (int)p.at(x, y));
    }
  o.ret = symverify_grid_threshold(p.data(), p.pitch(), p.size(), q, grid.data(), n, &o.light,
                                   &o.dark, &o.valid, &o.threshold);
  EXPECT_EQ(1u, o.valid);
  // Over an empty histogram every split scores 0, so the first and last best are bl and bh - 1,
  // and T = (bl + bh) / 2, truncated here. The result stays valid because validity depends on the
  // box, not on the samples.
  EXPECT_EQ((bl + bh) / 2, o.threshold);
  EXPECT_EQ(0u, o.light);
  EXPECT_EQ(0u, o.dark);
}

}  // namespace
