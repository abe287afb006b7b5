// Grey-profile edge scan, run tables, finder ratio test, module histogram and
// the binarisation and clean-up passes of the finder search; the region's run
// profiles (thin-run merges, builders), candidate measures and filters, the
// shrink test and the binarisation choice on dot-printed and inverted renderings.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "codereader/code2d/code2d_intmath.h"
#include "codereader/qr/qr_binarize_choice.h"
#include "codereader/qr/qr_line_profile.h"
#include "codereader/qr/qr_profile_binarize.h"
#include "codereader/qr/qr_profile_edges.h"
#include "codereader/qr/qr_run_profile.h"
#include "codereader/qr/tests/qr_cluster_rig.h"

namespace {

// Blurred bar [x0, x0 + width) of level 210 on 30, pixels sampled at their centres.
std::vector<uint8_t> blurred_bar(int n, double x0, double width, double sigma) {
  std::vector<uint8_t> p(n);
  for (int i = 0; i < n; ++i) {
    // Dividing by sigma * sqrt(2) turns erf into the Gaussian step response. A pixel centred on
    // the left edge of a wide bar gets 0.5 * (0 + 1), level 120, half way between 30 and 210.
    const double c = i + 0.5, k = sigma * std::sqrt(2.0);
    const double v = 0.5 * (std::erf((c - x0) / k) - std::erf((c - x0 - width) / k));
    p[i] = (uint8_t)std::lround(30 + 180 * v);
  }
  return p;
}

// Runs the scan with a buffer eight entries longer than the profile and filled with -7, so entries
// written past the reported count show up. A column is read by passing its stride as step; the
// sample count is then the buffer size divided by step.
std::vector<QrRun> scan(const std::vector<uint8_t>& p, int step = 1) {
  std::vector<QrRun> out(p.size() + 8, QrRun{-7, -7});
  int32_t n = -1;
  EXPECT_EQ(code2d_edge_profile(p.data(), (int32_t)(p.size() / step), step, out.data(), &n), 0);
  // A count left at -1 is treated as zero, so the whole buffer is checked and the result is empty
  // instead of a huge resize.
  for (size_t k = std::max<int32_t>(n, 0); k < out.size(); ++k)
    EXPECT_EQ(out[k].length, -7) << "written past the count";
  out.resize(std::max<int32_t>(n, 0));
  return out;
}

}  // namespace

TEST(QrLocProfile, BlurredStepsLandWithinAnEighthPixel) {
  // The scan reports edges a fixed lag after the step (smoothing and the
  // three-sample gradient); about that lag every edge is within 1/8 pixel, and
  // so the run between two edges is within 1/8 of the bar width.
  for (double sigma : {0.7, 1.0, 1.5}) {
    std::vector<double> lag;
    // An eighth is exact in binary, so the loop reaches 21.0 and tests nine positions.
    for (double x0 = 20.0; x0 <= 21.0; x0 += 0.125) {
      const std::vector<QrRun> r = scan(blurred_bar(60, x0, 12, sigma));
      // The four entries are the start marker, the rising edge, the falling edge and the
      // terminator. Positions are in 1/32 pixel, so the marker's 48 is 1.5 pixels, and a length is
      // the distance from the entry before.
      ASSERT_EQ(r.size(), 4u) << "sigma " << sigma << " x0 " << x0;
      EXPECT_EQ(r[0].length, 0);
      EXPECT_EQ(r[0].position, 48);
      EXPECT_EQ(r[3].length, 0);
      // The lag is common to both edges and cancels in the length, so the bar width can be
      // compared directly.
      EXPECT_NEAR(r[2].length / 32.0, 12.0, 0.125) << "sigma " << sigma << " x0 " << x0;
      lag.push_back(r[1].position / 32.0 - x0);
    }
    double mean = 0;
    for (double l : lag) mean += l / lag.size();
    // The lag itself is only held between 1 and 2 pixels. What matters is that it is the same for
    // each sub-pixel position, which the next loop checks.
    EXPECT_GT(mean, 1.0);
    EXPECT_LT(mean, 2.0);
    for (double l : lag) EXPECT_NEAR(l, mean, 0.125) << "sigma " << sigma;
  }
}

TEST(QrLocProfile, EdgeTablesCoverFlatStepsInsertedEdgesAndStrides) {
  // Flat: nothing.
  EXPECT_TRUE(scan(std::vector<uint8_t>(40, 100)).empty());
  // One rising step: marker, edge, terminator.
  std::vector<uint8_t> step(40, 30);
  for (int i = 20; i < 40; ++i) step[i] = 210;
  std::vector<QrRun> r = scan(step);
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].length, 0);
  EXPECT_EQ(r[0].position, 48);
  EXPECT_EQ(r[1].length, r[1].position - 48);
  // The step lies at 20, and the lag of about 1.5 pixels moves the reported edge to about 21.5.
  EXPECT_NEAR(r[1].position / 32.0, 21.5, 1.0);
  EXPECT_EQ(r[2].length, 0);
  // The terminator has length 0 and repeats the position of the last edge, so the lengths still
  // sum to the full extent.
  EXPECT_EQ(r[2].position, r[1].position);
  // Two rising steps 10 samples apart: a falling edge is inserted halfway.
  std::vector<uint8_t> stairs(50, 30);
  for (int i = 20; i < 50; ++i) stairs[i] = i < 30 ? 120 : 210;
  r = scan(stairs);
  ASSERT_EQ(r.size(), 5u);
  const int32_t e1 = r[1].position, e2 = r[3].position;
  EXPECT_NEAR((e2 - e1) / 32.0, 10.0, 0.5);
  // The inserted edge keeps rising and falling edges alternating, which code that selects runs by
  // index parity depends on. For edges 320 units apart it lands 160 after the first.
  EXPECT_EQ(r[2].position, e1 + ((e2 - e1) >> 1));
  EXPECT_EQ(r[2].length, r[3].length);
  EXPECT_NEAR(r[2].length, (e2 - e1) / 2, 1);
  // A column read with a stride gives the same list as the packed row.
  std::vector<uint8_t> strided(step.size() * 3, 0);
  // The bytes between the samples are 0, unlike the levels 30 and 210, so reading with the wrong
  // stride would change the edge list.
  for (size_t i = 0; i < step.size(); ++i) strided[3 * i] = step[i];
  const std::vector<QrRun> s = scan(strided, 3);
  const std::vector<QrRun> packed = scan(step);
  ASSERT_EQ(s.size(), packed.size());
  for (size_t k = 0; k < s.size(); ++k) EXPECT_EQ(s[k].position, packed[k].position);

  // Argument checks.
  QrRun out[8];
  int32_t n = 0;
  const uint8_t p[8] = {0};
  struct Arg {
    const uint8_t* p;
    int32_t n;
    QrRun* out;
    int32_t* count;
    int32_t want;
  };
  // Null pointers give -21. A profile of 3 or 0 samples gives 1, and 8 equal samples are valid
  // input with return 0. The noisy profiles below start at 4 samples, one above the refused 3.
  const Arg args[] = {{nullptr, 8, out, &n, -21}, {p, 8, nullptr, &n, -21},
                      {p, 8, out, nullptr, -21},  {p, 3, out, &n, 1},
                      {p, 0, out, &n, 1},         {p, 8, out, &n, 0}};
  for (const auto& a : args) EXPECT_EQ(code2d_edge_profile(a.p, a.n, 1, a.out, a.count), a.want);
}

TEST(QrLocProfile, NoisyProfilesStayWithinTheirCapacity) {
  std::mt19937 rng(3);
  for (int trial = 0; trial < 300; ++trial) {
    const int n = 4 + (int)(rng() % 120);
    std::vector<uint8_t> p(n);
    // About half of the samples are forced to 255, which gives many steep changes and so long edge
    // lists for the capacity check.
    for (auto& v : p) v = (uint8_t)(rng() % 2 ? 255 : rng() % 256);
    const std::vector<QrRun> r = scan(p);
    EXPECT_LE((int)r.size(), qr_profile_capacity(n));
  }
}

TEST(QrLocProfile, FinderRatioTable) {
  // Each row holds the widths of five successive runs, whose ideal ratio is 1:1:3:1:1. The limit
  // is strict: with a narrowest run of 3 a centre of 11 passes, as 11 < 12, and a centre of 12
  // fails. A zero or negative width is refused, and so is a last run that is far too wide.
  struct Case {
    int32_t r[5];
    int32_t want;
  };
  const Case cases[] = {
      {{4, 4, 12, 4, 4}, 1},      {{4, 4, 12, 4, 0}, 0},   {{2, 2, 12, 2, 9}, 0},
      {{32, 32, 96, 32, 32}, 1},  {{32, 32, 96, 32, 96}, 0}, {{5, 3, 11, 4, 4}, 1},
      {{5, 3, 12, 4, 4}, 0},  // widest run not below four times the narrowest
      {{4, 4, 4, 4, 4}, 0},       {{-4, 4, 12, 4, 4}, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(qr_finder_ratio_test(c.r), c.want) << c.r[0] << " " << c.r[1] << " " << c.r[2]
                                                 << " " << c.r[3] << " " << c.r[4];
}

TEST(QrLocProfile, RunTablesAndModuleHistogramOfAFinderRow) {
  // A 1:1:3:1:1 pattern of 6-pixel modules on every row and column.
  const int w = 120, h = 90;
  std::vector<uint8_t> img(w * h);
  // Modules 0, 2, 3, 4 and 6 are dark. The test v >= 30 is needed because integer division
  // truncates towards zero: 25 to 29 would otherwise give m = 0 and count as dark.
  auto dark = [](int v) {
    const int m = (v - 30) / 6;
    return v >= 30 && m < 7 && (m == 0 || m == 2 || m == 3 || m == 4 || m == 6);
  };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) img[y * w + x] = (dark(x) || dark(y)) ? 20 : 230;
  std::vector<int32_t> rc(h, -1), cc(w, -1);
  // Only every second line is scanned, so the pools hold h / 2 and w / 2 lists of the greatest
  // length.
  std::vector<QrRun> rr((h / 2) * qr_profile_capacity(w) + 1), cr((w / 2) * qr_profile_capacity(h) + 1);
  ASSERT_EQ(qr_scan_run_tables(img.data(), w, {w, h}, rc.data(), rr.data(), cc.data(), cr.data()),
            0);
  // Skipped lines keep their slot in the count table with 0. The entries were filled with -1, so
  // this also shows that the scan writes them.
  for (int y = 1; y < h; y += 2) EXPECT_EQ(rc[y], 0);
  // Row 0 is not covered by a dark row module and so shows the whole pattern. Seven entries are
  // what five runs need: a marker, five lengths and a terminator.
  EXPECT_GE(rc[0], 7);
  std::vector<uint32_t> hist(100);
  int32_t size = 0, votes = 0;
  qr_finder_module_histogram({w, h}, hist.data(), rc.data(), rr.data(), cc.data(), cr.data(),
                             &size, &votes);
  // A module of 6 pixels is 24 quarter pixels, and the tolerance of 4 is one pixel.
  EXPECT_NEAR(size, 24, 4);  // quarter pixels
  EXPECT_GT(votes, 40);
  EXPECT_EQ(qr_scan_run_tables(img.data(), w, {w, h}, nullptr, rr.data(), cc.data(), cr.data()),
            1);

  // Votes only in bin 1 give size 4 and no votes; no votes give 1020.
  std::vector<int32_t> one_row(8, 0);
  one_row[0] = 7;
  // The five runs 8, 8, 24, 8, 8 sum to 56 units. That is 1 whole pixel for seven modules, so the
  // module size rounds down to 0.
  const QrRun tiny[7] = {{0, 48}, {8, 56}, {8, 64}, {24, 88}, {8, 96}, {8, 104}, {0, 104}};
  qr_finder_module_histogram({8, 8}, hist.data(), one_row.data(), tiny, one_row.data(), tiny,
                             &size, &votes);
  EXPECT_EQ(hist[1], 0u);  // 56 / 32 = 1 pixel: bin 0
  std::vector<int32_t> none(8, 0);
  qr_finder_module_histogram({8, 8}, hist.data(), none.data(), tiny, none.data(), tiny, &size,
                             &votes);
  EXPECT_EQ(size, 1020);
  EXPECT_EQ(votes, 0);
  // Here the runs sum to 224 units, 7 pixels for seven modules, hence bin 1 and a size of 4
  // quarter pixels.
  const QrRun bin1[7] = {{0, 48}, {32, 80}, {32, 112}, {96, 208}, {32, 240}, {32, 272}, {0, 272}};
  std::vector<int32_t> rows(64, 0);
  // The two lists sit on rows 0 and 2, as odd rows are not used. Their entries follow each other
  // in the pool without a gap, because a line's list is found by adding up the counts before it.
  rows[0] = rows[2] = 7;
  const QrRun twice[14] = {bin1[0], bin1[1], bin1[2], bin1[3], bin1[4], bin1[5], bin1[6],
                           bin1[0], bin1[1], bin1[2], bin1[3], bin1[4], bin1[5], bin1[6]};
  const std::vector<int32_t> no_columns(64, 0);
  qr_finder_module_histogram({64, 64}, hist.data(), rows.data(), twice, no_columns.data(), tiny,
                             &size, &votes);
  EXPECT_EQ(hist[1], 2u);
  EXPECT_EQ(size, 4);
  EXPECT_EQ(votes, 0);
}

TEST(QrLocProfile, BinarisationAndCleanUpPasses) {
  // Window exponents from the size, against a naive mean with repeated borders.
  struct SizeCase {
    int w, h, ex, ey;
  };
  // The expected windows fit the largest power of two not above an eighth of the side, with 8 as
  // the smallest: 640 / 8 = 80 gives 64, 480 / 8 = 60 gives 32, and 37 still gives 8.
  const SizeCase sizes[] = {{100, 100, 3, 3}, {640, 480, 6, 5}, {37, 203, 3, 4}};
  std::mt19937 rng(5);
  for (const auto& c : sizes) {
    // Three padding bytes per row, preset to 9, show whether the width and the stride are kept
    // apart.
    const int stride = c.w + 3;
    std::vector<uint8_t> src(stride * c.h), dst(stride * c.h, 9), dst255(dst);
    for (auto& v : src) v = (uint8_t)(rng() % 256);
    std::vector<uint32_t> colsum(c.w);
    qr_local_mean_binarize(src.data(), stride, dst.data(), stride, {c.w, c.h}, colsum.data(), 0,
                           0, 0);
    qr_local_mean_binarize_255(src.data(), stride, dst255.data(), stride, {c.w, c.h},
                               colsum.data(), 0, 0, 0);
    const int nx = 1 << c.ex, ny = 1 << c.ey;
    int wrong = 0;
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) {
        uint64_t s = 0;
        // The window is half-open, from y - ny / 2 up to but not including y + ny / 2. Being even,
        // it reaches one pixel further up and left than down and right.
        for (int j = y - ny / 2; j < y + ny / 2; ++j)
          for (int i = x - nx / 2; i < x + nx / 2; ++i)
            s += src[std::min(std::max(j, 0), c.h - 1) * stride + std::min(std::max(i, 0), c.w - 1)];
        // Comparing with the sum instead of a divided mean avoids rounding. For an 8 x 8 window of
        // mean 100 the sum is 6400: a pixel of 96 gives 99 * 64 = 6336 and is dark, while 97 gives
        // exactly 6400 and is light.
        const bool d = (uint64_t)(src[y * stride + x] + 3) * nx * ny < s;
        wrong += dst[y * stride + x] != (d ? 1 : 0);
        // The two versions code the same decision differently: dark is 1 and light 0 in the first,
        // dark 255 and light 1 in the second.
        wrong += dst255[y * stride + x] != (d ? 255 : 1);
      }
    EXPECT_EQ(wrong, 0) << c.w << "x" << c.h;
    EXPECT_EQ(dst[c.w], 9) << "padding written";
  }

  uint8_t v[6] = {0, 1, 127, 128, 255, 200};
  // Values below 128 lose one and the others stay. The 0 wraps round to 255 and the 1 becomes 0,
  // so a 0/1 plane comes out as 255/0.
  qr_decrement_dark(v, {6, 1}, 6);
  const uint8_t want_v[6] = {255, 0, 126, 128, 255, 200};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(v[i], want_v[i]);

  // Gap closing: a lone pixel takes its row neighbours' value, then its column's.
  const uint8_t gaps[4 * 5] = {255, 0,   255, 255, 255,  //
                               255, 255, 0,   0,   255,  //
                               0,   255, 0,   0,   255,  //
                               255, 255, 0,   255, 255};
  uint8_t clean[20], plain[20];
  qr_clean_binary_gaps(gaps, {5, 4}, 5, clean, 5, 1);
  // With the last argument 0 nothing is closed, and the only change is that each 0 is written as
  // 1.
  qr_clean_binary_gaps(gaps, {5, 4}, 5, plain, 5, 0);
  // Row 2 fills in place (its second pixel takes the 1 on its left), then the
  // column pass lifts its first two pixels back; the 2 x 2 block stays.
  const uint8_t want_clean[20] = {255, 255, 255, 255, 255, 255, 255, 1, 1, 255,
                                  255, 255, 1,   1,   255, 255, 255, 255, 255, 255};
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(clean[i], want_clean[i]) << i;
    EXPECT_EQ(plain[i], gaps[i] == 0 ? 1 : gaps[i]) << i;
  }

  // Run-mean fill: rows, then columns; an open run keeps its last pixel.
  uint8_t grey[3 * 4] = {10, 20, 30, 40,  //
                         50, 60, 70, 80,  //
                         90, 99, 99, 99};
  const uint8_t bin[3 * 4] = {1, 1, 0, 1,  //
                              0, 0, 0, 0,  //
                              1, 1, 1, 1};
  int32_t bounds[16];
  uint8_t values[8];
  // A run of n pixels with sum s becomes (n + 2s) / (2n + 1) in integer division, and the pixel
  // that closes the run is left out. The column pass reads what the row pass wrote, so swapping
  // the passes would change the result.
  qr_fill_runs_with_mean(grey, bin, 4, {4, 3}, bounds, values);
  // Row 0: [0, 2) -> (2 + 60) / 5 = 12; [3, 3) is empty. Row 2: [0, 3) -> (3 + 576) / 7 = 82.
  // Columns on the updated grey: [0, 1) of columns 0, 1 -> (1 + 24) / 3 = 8, of
  // column 3 -> (1 + 80) / 3 = 27; the runs open at the bottom are empty.
  const uint8_t want_g[12] = {8, 8, 30, 27, 50, 60, 70, 80, 82, 82, 82, 99};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(grey[i], want_g[i]) << i;
}

namespace {

// Builds a list in the form the edge scan returns: a marker of length 0 at 48, one entry per run
// with its end position, then a terminator repeating the last one. Lengths 200 and 100 give
// positions 48, 248, 348, 348.
std::vector<QrRun> runs_of(const std::vector<int32_t>& lengths) {
  std::vector<QrRun> r;
  int32_t pos = 48;
  r.push_back({0, pos});
  for (int32_t l : lengths) {
    pos += l;
    r.push_back({l, pos});
  }
  r.push_back({0, pos});
  return r;
}

std::vector<int32_t> lengths_of(const QrRun* r, int32_t n) {
  std::vector<int32_t> l;
  for (int32_t i = 0; i < n; ++i) l.push_back(r[i].length);
  return l;
}

}  // namespace

TEST(QrLocLineProfile, ThinRunMerges) {
  // Parity refers to the index in the full list, where the marker is entry 0: in the first case
  // the run of 60 is entry 3 and matches parity 1. A thin run is joined with both neighbours, 100
  // + 60 + 110 = 270, so the list shrinks by two entries and the runs still alternate in colour.
  struct Case {
    const char* what;
    std::vector<int32_t> runs;  // between the start marker and the terminator
    int32_t parity;
    int32_t module;  // 0: fixed thresholds
    std::vector<int32_t> want;  // lengths, markers included
  };
  const Case cases[] = {
      {"60 between 100 and 110 merged", {200, 100, 60, 110, 300}, 1, 0, {0, 200, 270, 300, 0}},
      {"70 kept", {200, 100, 70, 110, 300}, 1, 0, {0, 200, 100, 70, 110, 300, 0}},
      {"other parity leaves it", {200, 100, 60, 110, 300}, 0, 0, {0, 200, 100, 60, 110, 300, 0}},
      {"two thin runs chain into one group", {200, 100, 40, 100, 40, 100, 300}, 1, 0,
       {0, 200, 380, 300, 0}},
      {"next to a marker never thin", {30, 200, 300}, 1, 0, {0, 30, 200, 300, 0}},
      // A 2-pixel module beside 3-pixel runs and the quiet zone is a module.
      {"64 beside 96 and 300 kept", {200, 96, 64, 300, 300}, 1, 0,
       {0, 200, 96, 64, 300, 300, 0}},
      {"63 beside 96 and 300 merged", {200, 96, 63, 300, 300}, 1, 0, {0, 200, 459, 300, 0}},
      // Module 10 px: T(128) = 128, T(192) = 192; 100 is thin, 200 is not.
      {"scaled: 100 thin at module 10", {400, 320, 100, 320, 400}, 1, 10, {0, 400, 740, 400, 0}},
      {"scaled: 200 kept at module 10", {400, 320, 200, 320, 400}, 1, 10,
       {0, 400, 320, 200, 320, 400, 0}},
  };
  for (const Case& c : cases) {
    const std::vector<QrRun> in = runs_of(c.runs);
    std::vector<QrRun> out(in.size(), QrRun{-5, -5});
    std::vector<int32_t> labels(in.size());
    int32_t n = -1;
    if (c.module == 0) {
      qr_merge_thin_runs(in.data(), (int32_t)in.size(), c.parity, out.data(), &n, labels.data());
    } else {
      qr_merge_thin_runs_scaled(in.data(), (int32_t)in.size(), c.parity, c.module, out.data(), &n,
                                labels.data());
    }
    EXPECT_EQ(lengths_of(out.data(), n), c.want) << c.what;
    // Merging must not move the end of the profile; only inner edges disappear.
    EXPECT_EQ(out[n - 1].position, in.back().position) << c.what;
    // In place gives the same.
    std::vector<QrRun> same = in;
    // Input and output may be the same array, which works only while the merge never writes ahead
    // of the entries it still has to read.
    int32_t m = -1;
    if (c.module == 0) {
      qr_merge_thin_runs(same.data(), (int32_t)same.size(), c.parity, same.data(), &m,
                         labels.data());
    } else {
      qr_merge_thin_runs_scaled(same.data(), (int32_t)same.size(), c.parity, c.module,
                                same.data(), &m, labels.data());
    }
    EXPECT_EQ(lengths_of(same.data(), m), c.want) << c.what;
  }
}

TEST(QrLocLineProfile, BuildersFillEveryLineWithinTheirPools) {
  // 65 x 67 (odd both ways): a dark bar across every row and column.
  const Code2dSize s{65, 67};
  // The image is a dark cross, 10 pixels wide in both directions, so a line outside the parallel
  // bar crosses exactly one bar.
  std::vector<uint8_t> img((size_t)s.width * s.height, 230);
  for (int y = 0; y < s.height; ++y)
    for (int x = 0; x < s.width; ++x)
      if ((x >= 20 && x < 30) || (y >= 20 && y < 30)) img[(size_t)y * s.width + x] = 20;
  // One label per entry of a line; the length covers the longer side, 67.
  std::vector<int32_t> labels(67);
  for (int kind = 0; kind < 4; ++kind) {
    qr_loc::Profiles p(s);
    int32_t rc = 0;
    if (kind == 0) rc = qr_profile_rows_cols(img.data(), s.width, s, &p.p);
    if (kind == 1) rc = qr_profile_rows_cols_extended(img.data(), s.width, s, &p.p);
    if (kind == 2) rc = qr_profile_rows_cols_dup(img.data(), s.width, s, &p.p);
    if (kind == 3) rc = qr_profile_rows_cols_merged(img.data(), s.width, s, &p.p, labels.data());
    ASSERT_EQ(rc, 0);
    const int32_t* rows = p.p.row_counts[0];
    // Lines are handled in pairs, so the last line of an odd dimension has no partner and must be
    // left with count 0.
    EXPECT_EQ(rows[s.height - 1], 0) << "odd last row, kind " << kind;
    EXPECT_EQ(p.p.col_counts[0][s.width - 1], 0) << "odd last column, kind " << kind;
    // Row 5 crosses the vertical bar: marker, light, dark, light, terminator.
    int32_t before = 0;
    // The pool stores no start offsets, so row 5 is located by adding the counts of rows 0 to 4.
    // One wrong count would shift each row after it.
    for (int y = 0; y < 5; ++y) before += rows[y];
    const QrRun* r5 = p.p.row_runs[0] + before;
    const int32_t want = kind == 1 ? 7 : 5;
    ASSERT_EQ(rows[5], want) << kind;
    // Entries 2 and 3 end at the left and right edge of the bar. Their difference is its width of
    // 10 pixels in 1/32 pixel, and the scan's lag cancels out.
    EXPECT_NEAR((r5[3].position - r5[2].position) / 32.0, 10, 0.5) << kind;
    if (kind == 1) {
      // Extended: the end runs on by two runs as long as the one before the end.
      EXPECT_EQ(r5[4].length, r5[3].length);
      EXPECT_EQ(r5[5].length, r5[3].length);
      EXPECT_EQ(r5[5].position, r5[4].position + r5[4].length);
      EXPECT_EQ(r5[6].length, 0);
    }
    if (kind == 2) {
      // In this form a scanned row is stored twice, for itself and its neighbour. Stepping back by
      // the count of row 4 reaches that row's own list.
      EXPECT_EQ(rows[4], rows[5]);
      EXPECT_EQ(r5[2].position, (r5 - rows[4])[2].position);
    }
    if (kind == 3) {
      // Variant 1 holds the merged lists. A bar of 10 pixels is 320 units, far from thin, so the
      // count stays at 5.
      EXPECT_EQ(p.p.row_counts[1][5], 5);
    }
    int64_t total = 0;
    for (int y = 0; y < s.height; ++y) total += rows[y];
    EXPECT_LE(total, qr_run_pool_entries(s));
  }
  // A missing pool is reported as 1.
  qr_loc::Profiles p(s);
  // Only the pointer in the passed struct is cleared, which is enough for the builder to refuse
  // the call.
  p.p.row_counts[0] = nullptr;
  EXPECT_EQ(qr_profile_rows_cols(img.data(), s.width, s, &p.p), 1);
}

TEST(QrLocLineProfile, PolaritySpreadAndBoxFilter) {
  // Vote on a dark-1 image: all light, mostly dark, mostly light with a spot.
  struct Vote {
    const char* what;
    int dark_from, dark_to;  // dark columns [from, to)
    int32_t want;
  };
  // An image that is all light and one that is all dark get the same answer, so the vote does not
  // simply follow the majority colour. The bar covers 10 of 200 columns, 5 percent, and contains
  // the tested centre.
  const Vote votes[] = {{"white", 0, 0, 90}, {"dark", 0, 200, 90}, {"light with a bar", 95, 105, 110}};
  for (const Vote& v : votes) {
    std::vector<uint8_t> b(200 * 200, 0);
    for (int y = 0; y < 200; ++y)
      for (int x = v.dark_from; x < v.dark_to; ++x) b[y * 200 + x] = 1;
    std::vector<uint32_t> sums(b.size());
    // The vote reads box sums from this table, so the table has to be built from the 0/1 plane
    // first and share its stride.
    code2d_integral_image(b.data(), 200, {200, 200}, sums.data());
    EXPECT_EQ(qr_polarity_vote({100, 100}, {200, 200}, sums.data(), 200), v.want) << v.what;
  }
  // Spread: empty 3; members 24 quarter pixels away give (48 + 3) / 6 = 8.
  EXPECT_EQ(qr_candidate_spread(nullptr, 0), 3);
  // The first two points differ from the centre in x and stand for row hits, the last two differ
  // in y and stand for column hits. The second candidate uses only the first two of them.
  std::vector<QrEdgePoint> pts = {{124, 100, 0, 0, 0}, {76, 100, 0, 0, 1}, {100, 136, 0, 0, 2},
                                  {100, 64, 0, 0, 3}};
  QrFinderCandidate c[3] = {{100, 100, pts.data(), 4, 10, 0}, {100, 100, pts.data(), 2, 10, 0},
                            {100, 100, nullptr, 0, 10, 0}};
  EXPECT_EQ(qr_candidate_spread(c, 1), 10);  // mean of 24, 24, 36, 36 = 30: 63 / 6
  int32_t ratio = 0, spread = 0;
  const int32_t idx[1] = {0};
  qr_candidate_spread_split(c, idx, 1, &ratio, &spread);
  EXPECT_EQ(spread, 10);
  // The ratio is the larger directional spread over the smaller, in percent: 1200 / 8 = 150.
  EXPECT_EQ(ratio, 100 * 12 / 8);  // rows (48 + 3) / 6 = 8, columns (72 + 3) / 6 = 12
  const int32_t idx_rows[1] = {1};  // row hits only
  qr_candidate_spread_split(c, idx_rows, 1, &ratio, &spread);
  EXPECT_EQ(spread, 3);
  // Without column hits that side counts as the empty value 3, so the ratio is 800 / 3 = 266. The
  // reported spread then drops to 3, not the 8 of the rows.
  EXPECT_EQ(ratio, 100 * 8 / 3);

  // Box filter: three wholly inside with the third strong keeps only those.
  std::vector<QrEdgePoint> in_pts(30, QrEdgePoint{400, 400, 0, 0, 0});
  std::vector<QrEdgePoint> edge_pts(30, QrEdgePoint{4 * 50, 400, 0, 0, 0});  // on the border
  // The box is in pixels and the candidates in quarter pixels: 400 is pixel 100, inside, and 1200
  // is pixel 300, outside. A point at 200 is pixel 50, exactly on the border, which does not count
  // as wholly inside.
  const int32_t box[4] = {50, 50, 150, 150};
  struct Filter {
    int32_t third_hits;
    int32_t want;
  };
  // The limit lies between 23 and 24 hits of the third best inside candidate. At 23 the filter
  // does not apply at all and the five candidates stay.
  for (const Filter f : {Filter{24, 3}, Filter{23, 5}}) {
    QrFinderCandidate list[5] = {{400, 400, in_pts.data(), 30, 10, 0},
                                 {400, 400, edge_pts.data(), 30, 10, 0},
                                 {420, 400, in_pts.data(), 30, 10, 0},
                                 {1200, 400, in_pts.data(), 30, 10, 0},
                                 {440, 400, in_pts.data(), f.third_hits, 10, 0}};
    int32_t n = 5;
    qr_filter_candidates_in_box(box, list, &n);
    EXPECT_EQ(n, f.want);
    if (n == 3) {
      // Kept candidates move to the front in their old order. The others stay in the array behind
      // the new count, which the last check confirms for the one on the border.
      EXPECT_EQ(list[0].x, 400);
      EXPECT_EQ(list[1].x, 420);
      EXPECT_EQ(list[2].x, 440);
      EXPECT_TRUE(list[3].points == edge_pts.data() || list[4].points == edge_pts.data());
    }
  }
}

TEST(QrLocLineProfile, ShrinkTestHalvesOrCrops) {
  struct Case {
    const char* what;
    Code2dPoint centre;
    int32_t distorted;
    int32_t shrink;
    int32_t box[4];
  };
  // A centred box is halved together with the centre and the corners, unless the symbol is
  // distorted. Near the left edge it is cropped to 100 pixels either side of the centre instead: x
  // 150 - 100 = 50 is held at the old side 100 and the right side is 250, while y runs from 300 to
  // 500.
  const Case cases[] = {
      {"centred", {400, 400}, 0, 1, {50, 50, 350, 350}},
      {"centred, distorted", {400, 400}, 1, 0, {100, 100, 700, 700}},
      {"near the left edge", {150, 400}, 0, 0, {100, 300, 250, 500}},
  };
  for (const Case& c : cases) {
    // The call rewrites centre, box and corners in place, so it works on copies and the case keeps
    // its input for comparison.
    Code2dPoint centre = c.centre;
    int32_t box[4] = {100, 100, 700, 700};
    Code2dPoint corners[4] = {{100, 100}, {700, 100}, {100, 700}, {700, 700}};
    int32_t shrink = -1;
    uint32_t word = 0;
    CodeRecgTraceWord trace{&word};
    qr_shrink_test({800, 800}, 0.0f, c.distorted, &centre, box, corners, &shrink, &trace);
    EXPECT_EQ(shrink, c.shrink) << c.what;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(box[i], c.box[i]) << c.what << " " << i;
    if (c.shrink == 1) {
      EXPECT_EQ(centre.x, c.centre.x / 2);
      EXPECT_EQ(corners[3].x, 350);
    } else {
      EXPECT_EQ(centre.x, c.centre.x);
      // When the box is only cropped, the corners must follow it, because later steps would
      // otherwise see two different regions.
      EXPECT_EQ(corners[0].x, box[0]);
      EXPECT_EQ(corners[3].y, box[3]);
    }
  }
}

TEST(QrLocLineProfile, RunProfileChecksAndLimits) {
  const Code2dSize s{100, 100};
  std::vector<uint8_t> g(100 * 100, 200), b(100 * 100, 0);
  QrImagePair img{g.data(), b.data(), 100, 100, 100};
  // Each copy breaks exactly one condition, so a return code can be traced to its cause.
  QrImagePair no_grey = img, no_bin = img, narrow = img;
  no_grey.grey = nullptr;
  no_bin.binary = nullptr;
  narrow.stride = 99;
  qr_loc::Profiles p(s);
  // A shallow copy: it shares the pools of p, and clearing one pointer in it leaves p usable for
  // the valid cases.
  QrRunProfiles hole = p.p;
  hole.col_counts[1] = nullptr;
  std::vector<uint8_t> work(1024);
  uint32_t word = 0;
  CodeRecgTraceWord trace{&word};
  struct Case {
    QrImagePair* img;
    int32_t kind;
    QrRunProfiles* p;
    void* work;
    CodeRecgTraceWord* trace;
    int32_t want;
  };
  // A null argument or plane gives -21, a stride below the width -28 and an unknown kind -26. The
  // size query adds -27 for a negative dimension. The work pointer and the trace are required as
  // well.
  const Case cases[] = {{nullptr, 0, &p.p, work.data(), &trace, -21},
                        {&no_grey, 0, &p.p, work.data(), &trace, -21},
                        {&no_bin, 1, &p.p, work.data(), &trace, -21},
                        {&img, 0, nullptr, work.data(), &trace, -21},
                        {&img, 0, &hole, work.data(), &trace, -21},
                        {&img, 0, &p.p, nullptr, &trace, -21},
                        {&img, 0, &p.p, work.data(), nullptr, -21},
                        {&narrow, 0, &p.p, work.data(), &trace, -28},
                        {&img, 2, &p.p, work.data(), &trace, -26},
                        {&img, 1, &p.p, work.data(), &trace, 0}};
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
    EXPECT_EQ(qr_run_profiles(cases[i].img, cases[i].kind, cases[i].p, cases[i].work,
                              cases[i].trace),
              cases[i].want)
        << i;
  int64_t bytes = 0;
  EXPECT_EQ(qr_run_profiles_mem_size(s, nullptr), -21);
  EXPECT_EQ(qr_run_profiles_mem_size({-1, 5}, &bytes), -27);
  ASSERT_EQ(qr_run_profiles_mem_size({100, 300}, &bytes), 0);
  EXPECT_EQ(bytes, 1280 + 16);
  // 63 and 751 pixels are not profiled: status -1, return 0.
  for (int32_t w : {63, 751}) {
    std::vector<uint8_t> gg((size_t)w * 100, 200);
    QrImagePair big{gg.data(), gg.data(), w, w, 100};
    qr_loc::Profiles pp({w, 100});
    std::vector<uint8_t> wk(4 * 751 + 256);
    ASSERT_EQ(qr_run_profiles(&big, 1, &pp.p, wk.data(), &trace), 0);
    EXPECT_EQ(pp.p.status, -1) << w;
  }
}

namespace {

// Owns the buffers a chooser call writes to. The output struct holds raw pointers into these
// vectors, so they must not be resized after construction, and a copied object would still point
// at the buffers of the first.
struct Choice {
  std::vector<uint8_t> grey, binary, work;
  qr_loc::Profiles prof;
  QrChoiceOutput out{};
  explicit Choice(Code2dSize s) : prof(s) {
    grey.resize((size_t)s.width * s.height);
    binary.resize(grey.size());
    int64_t bytes = 0;
    // EXPECT is used because the ASSERT macros contain a return that does not compile in a
    // constructor.
    EXPECT_EQ(qr_choose_binarisation_mem_size(s, &bytes), 0);
    work.resize((size_t)bytes);
    out.grey = grey.data();
    out.binary = binary.data();
    // Copies the pointers, not the pools. Results stored in the struct itself, such as a status,
    // are therefore read from out.profiles and not from prof.
    out.profiles = prof.p;
  }
};

}  // namespace

TEST(QrLocLineProfile, BinarisationChoiceOnDotPrintedSymbols) {
  const zrk_test::CodeMatrix m = qr_loc::qr_symbol("dots 2024", 2);  // 25 modules
  for (bool inverted : {false, true}) {
    for (double px : {5.0, 8.0}) {
      zrk_test::CodeScene scene;
      // Leaves a margin of 30 pixels on each side: modules of 5 pixels give 125 + 60 = 185.
      scene.width = scene.height = (int)(px * 25) + 60;
      scene.blur = 0.6;
      scene.inverted = inverted;
      zrk_test::PlacedSymbol sym;
      sym.matrix = zrk_test::CodeMatrix(m);
      sym.dots = true;
      sym.quad = zrk_test::codegen_quad(m, 30, 30, px, 0, 0);
      scene.symbols.push_back(sym);
      const zrk_test::GrayImage img = zrk_test::codegen_render(scene);
      const Code2dSize s{img.width, img.height};
      qr_loc::Region r(img.pixels.data(), s.width, s.height);
      // The chooser inverts the caller's planes in place when it finds light on dark, so the
      // originals are kept to restore them and to compare against.
      const std::vector<uint8_t> grey0 = r.grey, bin0 = r.binary;
      QrImagePair pair = r.pair();
      for (int32_t profile_flag : {0, 1}) {
        // The pair was built once and points into these vectors. Assigning a vector of equal
        // length reuses the storage, so the pointers stay valid.
        r.grey = grey0;
        r.binary = bin0;
        Choice ch(s);
        // Polarity detection is on and no prepared erosions are used, which is why the second
        // argument of the call may be null.
        const QrChoiceParams params{{s.width / 2, s.height / 2}, profile_flag, 1, 0};
        uint32_t word = 0;
        CodeRecgTraceWord trace{&word};
        ASSERT_EQ(qr_choose_binarisation(&pair, nullptr, &params, &ch.out, ch.work.data(), &trace),
                  0);
        const std::string what = std::string(inverted ? "inverted" : "dark") + " px " +
                                 std::to_string(px) + " flag " + std::to_string(profile_flag);
        ASSERT_EQ(ch.out.status, 0) << what;
        EXPECT_GE(ch.out.kind, 1) << what;
        EXPECT_LE(ch.out.kind, 3) << what;
        EXPECT_EQ(ch.out.inverted, inverted ? 1 : 0) << what;
        // With the polarity inverted, the caller's images come back inverted.
        EXPECT_EQ(r.grey[0], inverted ? 255 - grey0[0] : grey0[0]) << what;
        EXPECT_EQ(r.binary[5], inverted ? 255 - bin0[5] : bin0[5]) << what;
        // ASSERT stops at the first wrong byte instead of reporting thousands of them.
        for (uint8_t v : ch.binary) ASSERT_TRUE(v == 0 || v == 255);
        if (profile_flag == 0) {
          EXPECT_NEAR(ch.out.module_px, px, 1.0) << what;
        }
        // The choice's profiles show the three finders to variant 0.
        qr_loc::Clusters cl(s);
        int64_t bytes = 0;
        qr_find_clusters_mem_size(s, &bytes);
        // The cluster search has its own work size, so the chooser's buffer is not reused for it.
        std::vector<uint8_t> work((size_t)bytes);
        ASSERT_EQ(qr_find_clusters(&s, &ch.out.profiles, 0, cl.slot, &cl.count, work.data(),
                                   &trace),
                  0);
        if (profile_flag == 0) continue;  // the 255/1 plane's profiles: odd entries are light
        ASSERT_GE(cl.count, 3) << what;
        for (const auto& t : qr_loc::finder_centres(sym.quad, 25)) {
          int32_t which = -1;
          // The nearest cluster has to lie within half a module of the true finder centre, 2.5
          // pixels for modules of 5.
          EXPECT_LT(qr_loc::nearest(cl, cl.count, t.first, t.second, &which), px / 2) << what;
        }
      }
    }
  }
}

TEST(QrLocLineProfile, BinarisationChoiceChecksAndLimits) {
  const Code2dSize s{80, 80};
  std::vector<uint8_t> g(80 * 80, 128), b(80 * 80, 0), e(80 * 80, 128);
  QrImagePair img{g.data(), b.data(), 80, 80, 80};
  Choice ch(s);
  uint32_t word = 0;
  CodeRecgTraceWord trace{&word};
  QrChoiceParams ok{{40, 40}, 1, 0, 0};
  QrChoiceParams bad_flag = ok, prepared = ok, prepared2 = ok;
  bad_flag.polarity_flag = 2;
  prepared.prepared_flag = 1;
  prepared2.prepared_flag = 1;
  prepared2.polarity_flag = 1;
  // Holds just the first of the two erosions. That is enough without polarity detection; with it
  // the second is needed too, and the same struct is refused with -21.
  const QrPreparedErosion one{{e.data(), nullptr}, 80}, none{{nullptr, nullptr}, 80};
  QrImagePair narrow = img, no_grey = img, neg = img;
  narrow.stride = 79;
  no_grey.grey = nullptr;
  neg.width = -3;
  QrChoiceOutput no_buf = ch.out;
  no_buf.binary = nullptr;
  struct Case {
    const QrImagePair* img;
    const QrPreparedErosion* prep;
    const QrChoiceParams* params;
    QrChoiceOutput* out;
    CodeRecgTraceWord* trace;
    int32_t want;
  };
  // The flag check, -26, is separate from the null checks, -21, the stride check, -28, and the
  // size check, -27. The next to last row is the only one that succeeds.
  const Case cases[] = {
      {nullptr, nullptr, &ok, &ch.out, &trace, -21},   {&no_grey, nullptr, &ok, &ch.out, &trace, -21},
      {&img, nullptr, nullptr, &ch.out, &trace, -21},  {&img, nullptr, &ok, nullptr, &trace, -21},
      {&img, nullptr, &ok, &no_buf, &trace, -21},      {&img, nullptr, &ok, &ch.out, nullptr, -21},
      {&narrow, nullptr, &ok, &ch.out, &trace, -28},   {&neg, nullptr, &ok, &ch.out, &trace, -27},
      {&img, nullptr, &bad_flag, &ch.out, &trace, -26}, {&img, &none, &prepared, &ch.out, &trace, -21},
      {&img, &one, &prepared, &ch.out, &trace, 0},     {&img, &one, &prepared2, &ch.out, &trace, -21},
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(qr_choose_binarisation(c.img, c.prep, c.params, c.out, ch.work.data(), c.trace),
              c.want)
        << i;
  }
  EXPECT_EQ(qr_choose_binarisation(&img, nullptr, &ok, &ch.out, nullptr, &trace), -21);
  // A flat region shows no finder widths: status -1.
  ASSERT_EQ(qr_choose_binarisation(&img, nullptr, &ok, &ch.out, ch.work.data(), &trace), 0);
  EXPECT_EQ(ch.out.status, -1);
  int64_t bytes = 0;
  EXPECT_EQ(qr_choose_binarisation_mem_size(s, nullptr), -21);
  EXPECT_EQ(qr_choose_binarisation_mem_size({5, -1}, &bytes), -27);
  // The product of the sides, 4e18, still fits into 64 bits, but several bytes are needed per
  // pixel and the total does not, which is reported as -22.
  EXPECT_EQ(qr_choose_binarisation_mem_size({2000000000, 2000000000}, &bytes), -22);
  // 751 pixels: status -1 without touching the work.
  std::vector<uint8_t> wide(751 * 64, 128);
  // The work buffer was sized for 80 x 80, so this call is only valid because the width is refused
  // before the buffer is used.
  QrImagePair big{wide.data(), wide.data(), 751, 751, 64};
  ASSERT_EQ(qr_choose_binarisation(&big, nullptr, &ok, &ch.out, ch.work.data(), &trace), 0);
  EXPECT_EQ(ch.out.status, -1);
}

// The chooser's carving: every buffer after an 8-byte gap, in order, each at
// least as long as the chooser reads, all within the memory query's bytes.
TEST(QrLocLineProfile, BinarisationChoiceLayoutCarvesInOrder) {
  // The last size has the greatest accepted width, one below the refused 751, and unequal sides
  // show up a swap of width and height.
  for (const Code2dSize s : {Code2dSize{64, 64}, Code2dSize{100, 80}, Code2dSize{750, 300}}) {
    int64_t bytes = 0, total = -1;
    ASSERT_EQ(qr_choose_binarisation_mem_size(s, &bytes), 0);
    std::vector<uint8_t> mem((size_t)bytes);
    QrChoiceWork k{};
    ASSERT_EQ(qr_choose_binarisation_layout(s, mem.data(), &k, &total), 0);
    EXPECT_EQ(total, bytes);
    const int64_t w = s.width, h = s.height, wh = w * h;
    const struct {
      const void* p;
      // The rows must stand in carving order, because each buffer is checked against the end of
      // the one before. The need is the least length in bytes: the integral image takes 4 * wh for
      // its 32-bit sums.
      int64_t need;
    } bufs[] = {{k.scratch, wh},     {k.colsum, 8 * w},   {k.window, wh},       {k.e1, wh},
                {k.ei, wh},          {k.e2, wh},          {k.ei2, wh},          {k.e3, wh},
                {k.opened, wh},      {k.bin, wh},         {k.integral, 4 * wh}, {k.hist, 1664},
                {k.row_runs, 8 * wh}, {k.col_runs, 8 * wh}, {k.col_counts, 4 * w},
                {k.row_counts, 4 * h}, {k.values, std::max(w, h)}};
    int64_t end = 0;
    for (const auto& b : bufs) {
      // The offset is taken from the start of the block, so the test covers alignment relative to
      // the block, not the absolute address.
      const int64_t at = (const uint8_t*)b.p - mem.data();
      EXPECT_EQ(at % 8, 0) << s.width << "x" << s.height;
      // As end starts at 0, the first buffer also has to leave its gap of 8 bytes.
      EXPECT_GE(at, end + 8) << s.width << "x" << s.height;
      end = at + b.need;
    }
    EXPECT_LE(end, bytes);
  }
  QrChoiceWork k{};
  int64_t total = 0;
  // A null block is accepted here because the overflow is found while the sizes are added up,
  // before there is a layout to use.
  EXPECT_EQ(qr_choose_binarisation_layout(Code2dSize{INT32_MAX, INT32_MAX}, nullptr, &k, &total),
            -22);
}
