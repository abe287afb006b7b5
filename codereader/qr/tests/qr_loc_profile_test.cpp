// Grey-profile edge scan, run tables, finder ratio test, module histogram and
// the binarisation and clean-up passes of the finder search.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "codereader/qr/qr_profile_binarize.h"
#include "codereader/qr/qr_profile_edges.h"

namespace {

// Blurred bar [x0, x0 + width) of level 210 on 30, pixels sampled at their centres.
std::vector<uint8_t> blurred_bar(int n, double x0, double width, double sigma) {
  std::vector<uint8_t> p(n);
  for (int i = 0; i < n; ++i) {
    const double c = i + 0.5, k = sigma * std::sqrt(2.0);
    const double v = 0.5 * (std::erf((c - x0) / k) - std::erf((c - x0 - width) / k));
    p[i] = (uint8_t)std::lround(30 + 180 * v);
  }
  return p;
}

std::vector<QrRun> scan(const std::vector<uint8_t>& p, int step = 1) {
  std::vector<QrRun> out(p.size() + 8, QrRun{-7, -7});
  int32_t n = -1;
  EXPECT_EQ(code2d_edge_profile(p.data(), (int32_t)(p.size() / step), step, out.data(), &n), 0);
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
    for (double x0 = 20.0; x0 <= 21.0; x0 += 0.125) {
      const std::vector<QrRun> r = scan(blurred_bar(60, x0, 12, sigma));
      ASSERT_EQ(r.size(), 4u) << "sigma " << sigma << " x0 " << x0;
      EXPECT_EQ(r[0].length, 0);
      EXPECT_EQ(r[0].position, 48);
      EXPECT_EQ(r[3].length, 0);
      EXPECT_NEAR(r[2].length / 32.0, 12.0, 0.125) << "sigma " << sigma << " x0 " << x0;
      lag.push_back(r[1].position / 32.0 - x0);
    }
    double mean = 0;
    for (double l : lag) mean += l / lag.size();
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
  EXPECT_NEAR(r[1].position / 32.0, 21.5, 1.0);
  EXPECT_EQ(r[2].length, 0);
  EXPECT_EQ(r[2].position, r[1].position);
  // Two rising steps 10 samples apart: a falling edge is inserted halfway.
  std::vector<uint8_t> stairs(50, 30);
  for (int i = 20; i < 50; ++i) stairs[i] = i < 30 ? 120 : 210;
  r = scan(stairs);
  ASSERT_EQ(r.size(), 5u);
  const int32_t e1 = r[1].position, e2 = r[3].position;
  EXPECT_NEAR((e2 - e1) / 32.0, 10.0, 0.5);
  EXPECT_EQ(r[2].position, e1 + ((e2 - e1) >> 1));
  EXPECT_EQ(r[2].length, r[3].length);
  EXPECT_NEAR(r[2].length, (e2 - e1) / 2, 1);
  // A column read with a stride gives the same list as the packed row.
  std::vector<uint8_t> strided(step.size() * 3, 0);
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
    for (auto& v : p) v = (uint8_t)(rng() % 2 ? 255 : rng() % 256);
    const std::vector<QrRun> r = scan(p);
    EXPECT_LE((int)r.size(), qr_profile_capacity(n));
  }
}

TEST(QrLocProfile, FinderRatioTable) {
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
  auto dark = [](int v) {
    const int m = (v - 30) / 6;
    return v >= 30 && m < 7 && (m == 0 || m == 2 || m == 3 || m == 4 || m == 6);
  };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) img[y * w + x] = (dark(x) || dark(y)) ? 20 : 230;
  std::vector<int32_t> rc(h, -1), cc(w, -1);
  std::vector<QrRun> rr((h / 2) * qr_profile_capacity(w) + 1), cr((w / 2) * qr_profile_capacity(h) + 1);
  ASSERT_EQ(qr_scan_run_tables(img.data(), w, {w, h}, rc.data(), rr.data(), cc.data(), cr.data()),
            0);
  for (int y = 1; y < h; y += 2) EXPECT_EQ(rc[y], 0);
  EXPECT_GE(rc[0], 7);
  std::vector<uint32_t> hist(100);
  int32_t size = 0, votes = 0;
  qr_finder_module_histogram({w, h}, hist.data(), rc.data(), rr.data(), cc.data(), cr.data(),
                             &size, &votes);
  EXPECT_NEAR(size, 24, 4);  // quarter pixels
  EXPECT_GT(votes, 40);
  EXPECT_EQ(qr_scan_run_tables(img.data(), w, {w, h}, nullptr, rr.data(), cc.data(), cr.data()),
            1);

  // Votes only in bin 1 give size 4 and no votes; no votes give 1020.
  std::vector<int32_t> one_row(8, 0);
  one_row[0] = 7;
  const QrRun tiny[7] = {{0, 48}, {8, 56}, {8, 64}, {24, 88}, {8, 96}, {8, 104}, {0, 104}};
  qr_finder_module_histogram({8, 8}, hist.data(), one_row.data(), tiny, one_row.data(), tiny,
                             &size, &votes);
  EXPECT_EQ(hist[1], 0u);  // 56 / 32 = 1 pixel: bin 0
  std::vector<int32_t> none(8, 0);
  qr_finder_module_histogram({8, 8}, hist.data(), none.data(), tiny, none.data(), tiny, &size,
                             &votes);
  EXPECT_EQ(size, 1020);
  EXPECT_EQ(votes, 0);
  const QrRun bin1[7] = {{0, 48}, {32, 80}, {32, 112}, {96, 208}, {32, 240}, {32, 272}, {0, 272}};
  std::vector<int32_t> rows(64, 0);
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
  const SizeCase sizes[] = {{100, 100, 3, 3}, {640, 480, 6, 5}, {37, 203, 3, 4}};
  std::mt19937 rng(5);
  for (const auto& c : sizes) {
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
        for (int j = y - ny / 2; j < y + ny / 2; ++j)
          for (int i = x - nx / 2; i < x + nx / 2; ++i)
            s += src[std::min(std::max(j, 0), c.h - 1) * stride + std::min(std::max(i, 0), c.w - 1)];
        const bool d = (uint64_t)(src[y * stride + x] + 3) * nx * ny < s;
        wrong += dst[y * stride + x] != (d ? 1 : 0);
        wrong += dst255[y * stride + x] != (d ? 255 : 1);
      }
    EXPECT_EQ(wrong, 0) << c.w << "x" << c.h;
    EXPECT_EQ(dst[c.w], 9) << "padding written";
  }

  uint8_t v[6] = {0, 1, 127, 128, 255, 200};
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
  qr_fill_runs_with_mean(grey, bin, 4, {4, 3}, bounds, values);
  // Row 0: [0, 2) -> (2 + 60) / 5 = 12; [3, 3) is empty. Row 2: [0, 3) -> (3 + 576) / 7 = 82.
  // Columns on the updated grey: [0, 1) of columns 0, 1 -> (1 + 24) / 3 = 8, of
  // column 3 -> (1 + 80) / 3 = 27; the runs open at the bottom are empty.
  const uint8_t want_g[12] = {8, 8, 30, 27, 50, 60, 70, 80, 82, 82, 82, 99};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(grey[i], want_g[i]) << i;
}
