// Data Matrix locating helpers: strip cutting along the sides, contrast
// stretch, 3-tap filters and morphology passes, the row-count rule, module
// counts against a double-precision spectrum, and the rectangular size tables.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <random>
#include <vector>

#include "codereader/dm/dm_locate_count.h"
#include "codereader/dm/dm_locate_filters.h"
#include "codereader/dm/dm_locate_sizes.h"
#include "codereader/dm/dm_locate_strips.h"

namespace {

// Pixel value that tells its position.
uint8_t code_at(int x, int y) { return (uint8_t)(x * 7 + y * 31 + 3); }

struct TestImage {
  int w, h, stride;
  std::vector<uint8_t> px;
  TestImage(int w_, int h_) : w(w_), h(h_), stride(w_ + 13), px((size_t)(w_ + 13) * h_, 0) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) px[(size_t)y * stride + x] = code_at(x, y);
  }
  DmStripSource source() const { return DmStripSource{px.data(), stride, w, h, 1, 12}; }
  uint8_t at(int x, int y) const {
    return x < 0 || y < 0 || x >= w || y >= h ? 0 : px[(size_t)y * stride + x];
  }
};

struct Cut {
  std::vector<uint8_t> a, b;
  int32_t la = -1, lb = -1;
};

Cut cut(const TestImage& im, const Code2dPoint q[4]) {
  Cut c;
  c.a.assign(kDmStripBytes, 0xEE);
  c.b.assign(kDmStripBytes, 0xEE);
  const DmStripSource src = im.source();
  dm_cut_side_strips(&src, q, c.a.data(), c.b.data(), &c.la, &c.lb, nullptr);
  return c;
}

TEST(DmLocateStrips, UprightQuadGivesImageRowsAndColumns) {
  // Strip A runs along the top side p3 -> p2 and steps down toward p0; strip B
  // runs up the right side p1 -> p2 and steps left toward p0.
  const TestImage im(120, 100);
  const Code2dPoint q[4] = {{20, 80}, {90, 80}, {90, 15}, {20, 15}};
  const Cut c = cut(im, q);
  ASSERT_EQ(c.la, 71);
  ASSERT_EQ(c.lb, 66);
  int bad = 0;
  for (int r = 0; r < 12; ++r) {
    for (int i = 0; i < 71; ++i) bad += c.a[(size_t)r * 71 + i] != im.at(20 + i, 15 + r);
    for (int i = 0; i < 66; ++i) bad += c.b[(size_t)r * 66 + i] != im.at(90 - r, 80 - i);
  }
  EXPECT_EQ(bad, 0);
}

TEST(DmLocateStrips, RowsStartOnTheSlantedSide) {
  // Side p0-p3 leans: row r of strip A starts where y = 15 + r meets it
  // (x = 30 - 10 r / 65, truncated), and keeps the strip length.
  const TestImage im(120, 100);
  const Code2dPoint q[4] = {{20, 80}, {90, 80}, {90, 15}, {30, 15}};
  const Cut c = cut(im, q);
  ASSERT_EQ(c.la, 61);
  for (int r = 0; r < 12; ++r) {
    const int x0 = (30 * 65 - 10 * r) / 65;
    for (int i = 0; i < 61; ++i)
      ASSERT_EQ(c.a[(size_t)r * 61 + i], im.at(x0 + i, 15 + r)) << r << " " << i;
  }
}

TEST(DmLocateStrips, DiagonalSideIsSampledAlongY) {
  // |dx| = |dy|: one sample per row of the image, on the diagonal itself.
  const TestImage im(80, 80);
  const Code2dPoint q[4] = {{10, 70}, {50, 70}, {50, 50}, {10, 10}};
  const Cut c = cut(im, q);
  ASSERT_EQ(c.la, 41);
  for (int i = 0; i < 41; ++i) EXPECT_EQ(c.a[i], im.at(10 + i, 10 + i)) << i;
}

TEST(DmLocateStrips, StripsThatCannotBeBuilt) {
  const TestImage im(60, 60);
  struct Case {
    const char* what;
    Code2dPoint q[4];
    int32_t la, lb;
  };
  const Case cases[] = {
      {"p3 on p2", {{5, 50}, {50, 50}, {50, 5}, {50, 5}}, 0, 46},
      // p0, p3 and p2 on one line: row lines run parallel to the start side.
      {"p0 p3 p2 collinear", {{5, 50}, {50, 50}, {50, 5}, {25, 30}}, 0, 46},
      {"side too long", {{0, 50}, {1600, 50}, {1600, 0}, {0, 0}}, 0, 51},
      {"corner beyond range", {{5, 50}, {50, 50}, {50, 5}, {-2000000000, 5}}, 0, 46},
  };
  for (const Case& k : cases) {
    const Cut c = cut(im, k.q);
    EXPECT_EQ(c.la, k.la) << k.what;
    EXPECT_EQ(c.lb, k.lb) << k.what;
  }
  // Pixels outside the image read 0.
  const Code2dPoint q[4] = {{-20, 40}, {40, 40}, {40, -5}, {-20, -5}};
  const Cut c = cut(im, q);
  ASSERT_EQ(c.la, 61);
  EXPECT_EQ(c.a[0], 0);                       // (-20, -5)
  EXPECT_EQ(c.a[(size_t)11 * 61 + 30], im.at(10, 6));
}

TEST(DmLocateStrips, ContrastStretch) {
  struct Case {
    const char* what;
    std::vector<uint8_t> in, out;
  };
  const Case cases[] = {
      {"mean 60 onto 70..180", {40, 60, 80, 60}, {70, 125, 180, 125}},
      {"mean 100 unchanged", {40, 160, 100, 100}, {40, 160, 100, 100}},
      {"mean 70 unchanged", {0, 140, 70, 70}, {0, 140, 70, 70}},
      {"mean 181 stretched", {170, 192, 181, 181}, {70, 180, 125, 125}},
      {"flat dark unchanged", {20, 20, 20, 20}, {20, 20, 20, 20}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> p = c.in;
    dm_stretch_contrast(p.data(), {2, 2}, nullptr);
    EXPECT_EQ(p, c.out) << c.what;
  }
}

TEST(DmLocateStrips, VerticalMinimumKeepsTheOuterRows) {
  std::mt19937 rng(3);
  for (int h : {1, 2, 3, 12}) {
    const int w = 17;
    std::vector<uint8_t> p((size_t)w * h), out(p.size(), 0xAB);
    for (auto& v : p) v = (uint8_t)rng();
    dm_vertical_min3(p.data(), {w, h}, out.data(), nullptr);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint8_t e = p[(size_t)y * w + x];
        if (y > 0 && y < h - 1)
          e = std::min({p[(size_t)(y - 1) * w + x], e, p[(size_t)(y + 1) * w + x]});
        ASSERT_EQ(out[(size_t)y * w + x], e) << h << " " << x << "," << y;
      }
  }
}

// cv reference: 3-tap extreme with the border replicated.
cv::Mat cv_filter(const cv::Mat& in, bool max, cv::Size k, int iterations = 1) {
  cv::Mat out;
  const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, k);
  if (max)
    cv::dilate(in, out, kernel, cv::Point(-1, -1), iterations, cv::BORDER_REPLICATE);
  else
    cv::erode(in, out, kernel, cv::Point(-1, -1), iterations, cv::BORDER_REPLICATE);
  return out;
}

TEST(DmLocateFilters, ThreeTapFiltersMatchOpenCv) {
  std::mt19937 rng(11);
  for (cv::Size s : {cv::Size(1, 2), cv::Size(2, 2), cv::Size(9, 5), cv::Size(31, 12)}) {
    const int stride = s.width + 5;
    std::vector<uint8_t> buf((size_t)stride * s.height);
    for (auto& v : buf) v = (uint8_t)rng();
    const cv::Mat in(s, CV_8U, buf.data(), stride);
    const Code2dSize size{s.width, s.height};
    cv::Mat hmax(s, CV_8U), hmin(s, CV_8U), vmax(s, CV_8U);
    code2d_max_filter_3h(buf.data(), stride, hmax.data, 0, size);
    code2d_min_filter_3h(buf.data(), stride, hmin.data, s.width, size);
    code2d_max_filter_3v(buf.data(), stride, vmax.data, 0, size);
    EXPECT_EQ(cv::norm(hmax, cv_filter(in, true, {3, 1}), cv::NORM_INF), 0) << s;
    EXPECT_EQ(cv::norm(hmin, cv_filter(in, false, {3, 1}), cv::NORM_INF), 0) << s;
    EXPECT_EQ(cv::norm(vmax, cv_filter(in, true, {1, 3}), cv::NORM_INF), 0) << s;
  }
}

TEST(DmLocateFilters, MorphologyPasses) {
  struct Count {
    int32_t p, passes;
  };
  const Count counts[] = {{0, 2}, {-7, 1}, {1, 1}, {8, 1},  {9, 2},
                          {16, 2}, {17, 3}, {24, 3}, {25, 4}, {1000, 4}};
  for (const Count& c : counts) EXPECT_EQ(dm_morph_pass_count(c.p), c.passes) << c.p;
  // Kinds 1 and 3 erode, 2 dilates, the rest leave the plane; the plane comes
  // back packed at its width.
  const int w = 40, h = 12, stride = 47;
  std::mt19937 rng(2);
  std::vector<uint8_t> orig((size_t)stride * h);
  for (auto& v : orig) v = (uint8_t)rng();
  const cv::Mat in(h, w, CV_8U, orig.data(), stride);
  struct Kind {
    int32_t kind, p;
  };
  for (const Kind& k : {Kind{1, 0}, Kind{3, 20}, Kind{2, 9}, Kind{2, 30}, Kind{0, 5}, Kind{4, 5}}) {
    std::vector<uint8_t> plane = orig, dst((size_t)w * h), work((size_t)w * h);
    ASSERT_EQ(dm_morph_dispatch(plane.data(), stride, {w, h}, dst.data(), work.data(), k.kind, k.p),
              0);
    if (k.kind < 1 || k.kind > 3) {
      EXPECT_EQ(plane, orig) << k.kind;
      continue;
    }
    const cv::Mat expect = cv_filter(in, k.kind == 2, {3, 3}, dm_morph_pass_count(k.p));
    const cv::Mat got(h, w, CV_8U, plane.data(), w);
    EXPECT_EQ(cv::norm(got, expect, cv::NORM_INF), 0) << k.kind << " " << k.p;
  }
}

TEST(DmLocateCount, RowCountRule) {
  const int w = 30;
  std::vector<uint8_t> strip((size_t)12 * w, 100);
  struct Setting {
    int32_t s, mode, rows;
  };
  const Setting settings[] = {{5, 1, 10}, {5, 2, 10}, {5, 3, 5}, {5, 4, 6},
                              {7, 1, 12}, {13, 3, 12}, {2, 0, 6}};
  for (const Setting& c : settings)
    EXPECT_EQ(dm_profile_row_count(strip.data(), {w, 12}, c.s, 12, c.mode, nullptr), c.rows)
        << c.s << "/" << c.mode;
  // A flat strip: no row difference, no drop, six rows.
  EXPECT_EQ(dm_profile_row_count(strip.data(), {w, 12}, 0, 12, 0, nullptr), 6);
  // Four rows of clock, then flat: H drops after row 3 (D = 4), the first
  // maximum is row 0 (M = 0), c = 2; the zero pairs take the two-step search,
  // which finds no change, so R = c = 2.
  for (int r = 0; r < 4; ++r)
    for (int x = 0; x < w; ++x) strip[(size_t)r * w + x] = (x / 3) % 2 ? 200 : 40;
  EXPECT_EQ(dm_profile_row_count(strip.data(), {w, 12}, 0, 12, 0, nullptr), 2);
  // The profiles average R' = max(R, 2) rows; the second sums the upper half
  // over the full R'.
  std::vector<uint8_t> p1(w), p2(w);
  for (int r = 0; r < 12; ++r)
    for (int x = 0; x < w; ++x) strip[(size_t)r * w + x] = (uint8_t)(10 * r + x);
  EXPECT_EQ(dm_strip_profiles(strip.data(), {w, 12}, 12, 5, 3, p1.data(), p2.data(), nullptr), 2);
  for (int x = 0; x < w; ++x) {
    EXPECT_EQ(p1[x], (5 * x + 100) / 5) << x;  // rows 0..4
    EXPECT_EQ(p2[x], (2 * x + 10) / 5) << x;   // rows 0..1 over 5
  }
}

// Clock-like strip: `periods` dark/light pairs over the length, same in every row.
std::vector<uint8_t> clock_strip(int length, double periods, double phase, double duty,
                                 int noise, std::mt19937* rng) {
  std::vector<uint8_t> s((size_t)12 * length);
  for (int r = 0; r < 12; ++r)
    for (int x = 0; x < length; ++x) {
      double t = (x + 0.5) * periods / length + phase;
      t -= std::floor(t);
      int v = t < duty ? 40 : 200;
      if (noise) v += (int)((*rng)() % (2 * noise + 1)) - noise;
      s[(size_t)r * length + x] = (uint8_t)std::clamp(v, 0, 255);
    }
  return s;
}

TEST(DmLocateCount, ClockStripsGiveTwiceTheirPeriods) {
  struct Case {
    int length;
    double periods;
  };
  const Case cases[] = {{100, 4}, {150, 7}, {301, 20}, {432, 72}, {1504, 50}, {64, 16}};
  std::mt19937 rng(1);
  DmCountWork work;
  for (const Case& c : cases) {
    const std::vector<uint8_t> s = clock_strip(c.length, c.periods, 0.25, 0.5, 0, &rng);
    const DmStrip strip{s.data(), c.length, 12};
    DmCountResult r{99, 99, 0};
    dm_count_modules_a(&strip, 0, 0, &work, &r, nullptr);
    EXPECT_EQ(r.count, (uint32_t)(2 * c.periods)) << c.length << " " << c.periods;
    // Both profiles agree, so the qualities add up past a single one.
    EXPECT_GT(r.quality, 1024) << c.length;
    DmCountPair pair{};
    dm_count_modules_b(&strip, 0, 0, &work, &pair, nullptr);
    EXPECT_EQ(pair.count[0], (uint32_t)(2 * c.periods));
    EXPECT_EQ(pair.count[1], (uint32_t)(2 * c.periods));
    EXPECT_LE(pair.quality, 1024);
  }
  // A flat strip has no peak: count 0, quality 0.
  const std::vector<uint8_t> flat((size_t)12 * 80, 120);
  const DmStrip strip{flat.data(), 80, 12};
  DmCountResult r{99, 99, 0};
  dm_count_modules_a(&strip, 0, 0, &work, &r, nullptr);
  EXPECT_EQ(r.count, 0u);
  EXPECT_EQ(r.quality, 0);
}

TEST(DmLocateCount, DisagreeingProfilesKeepTheCleanerOne) {
  // Eight rows averaged (setting 8, mode 3): rows 0..3 carry 10 clean periods,
  // rows 4..7 25 periods of stronger contrast. The first profile mixes both
  // and peaks at 25 with a weak margin; the second (rows 0..3) holds 10 alone
  // and wins on quality.
  const int length = 400;
  std::vector<uint8_t> s((size_t)12 * length, 128);
  for (int r = 0; r < 8; ++r)
    for (int x = 0; x < length; ++x) {
      const double periods = r < 4 ? 10 : 25;
      const bool dark = std::fmod((x + 0.5) * periods / length, 1.0) < 0.5;
      s[(size_t)r * length + x] = r < 4 ? (dark ? 40 : 200) : (dark ? 0 : 255);
    }
  const DmStrip strip{s.data(), length, 12};
  DmCountWork work;
  DmCountPair pair{};
  dm_count_modules_b(&strip, 8, 3, &work, &pair, nullptr);
  EXPECT_EQ(pair.count[0], 20u);
  EXPECT_EQ(pair.count[1], 50u);
  DmCountResult a{0, 0, 0};
  dm_count_modules_a(&strip, 8, 3, &work, &a, nullptr);
  EXPECT_EQ(a.count, 20u);
  EXPECT_EQ(a.quality, pair.quality);
  EXPECT_LE(a.quality, 1024);
}

// The peak rule on double powers: count and the two largest candidate bins.
struct RefPeak {
  uint32_t count = 0;
  double peak = 0, runner_up = 0;
};
RefPeak reference_peak(const std::vector<double>& p, int length) {
  RefPeak r;
  const int hi = std::min(length / 2 + 1, 73);
  double mx = 0, best = 0;
  int k_best = -1;
  for (int k = 4; k < hi; ++k) {
    mx = std::max(mx, p[k]);
    if (p[k] > best && p[k] >= p[k - 1] && p[k] >= p[k + 1]) {
      if (k_best >= 0) r.runner_up = std::max(r.runner_up, best);
      best = p[k];
      k_best = k;
    } else if (p[k] >= p[k - 1] && p[k] >= p[k + 1]) {
      r.runner_up = std::max(r.runner_up, p[k]);
    }
  }
  r.peak = best;
  if (k_best >= 0 && 2 * best >= mx) r.count = 2 * k_best;
  return r;
}

TEST(DmLocateCount, FixedPointSpectrumAgreesWithDoubleReference) {
  // Random clock strips: the count from the 32-bit transform equals the one
  // from cv::dft of the same resampled profile, except where the two largest
  // peaks lie within 10 % of each other.
  std::mt19937 rng(7);
  int compared = 0, checked_power = 0;
  for (int t = 0; t < 300; ++t) {
    const int length = 40 + (int)(rng() % 1400);
    const int max_periods = std::min(72, length / 4);
    const double periods = 4 + (rng() % 1000) / 1000.0 * (max_periods - 4);
    const double duty = 0.35 + (rng() % 300) / 1000.0;
    const std::vector<uint8_t> s =
        clock_strip(length, periods, (rng() % 100) / 100.0, duty, (int)(rng() % 40), &rng);
    const Code2dSize size{length, 12};
    std::vector<uint8_t> prof[2] = {std::vector<uint8_t>(length), std::vector<uint8_t>(length)};
    dm_strip_profiles(s.data(), size, 12, 0, 0, prof[0].data(), prof[1].data(), nullptr);
    for (int k = 0; k < 2; ++k) {
      int32_t re[256], im[256], pw[256];
      dm_resample_profile_256(prof[k].data(), length, re);
      cv::Mat in(1, 256, CV_64F), out;
      for (int i = 0; i < 256; ++i) in.at<double>(i) = re[i];
      cv::dft(in, out, cv::DFT_COMPLEX_OUTPUT);
      std::vector<double> power(256);
      for (int i = 0; i < 256; ++i) {
        const cv::Vec2d z = out.at<cv::Vec2d>(i);
        power[i] = (z[0] * z[0] + z[1] * z[1]) / 16.0;  // both parts >> 2
      }
      dm_profile_power_spectrum(re, im, pw, 8);
      DmCountResult got{0, 0, 0};
      dm_spectrum_peak_count(pw, length, &got);
      const RefPeak ref = reference_peak(power, length);
      if (ref.count != 0) {
        const int bin = (int)ref.count / 2;
        EXPECT_NEAR(pw[bin], power[bin], 0.03 * power[bin] + 64) << t;
        ++checked_power;
      }
      if (ref.runner_up > 0.9 * ref.peak) continue;
      EXPECT_EQ(got.count, ref.count) << "length " << length << " periods " << periods;
      ++compared;
    }
  }
  EXPECT_GT(compared, 500);
  EXPECT_GT(checked_power, 500);
}

TEST(DmLocateCount, TwiddlesInConsumptionOrder) {
  // Stage m holds m pairs per group, groups 256 / (2 m); pair k of stage m is
  // (trunc(cos(pi k / m) 1024), trunc(sin(pi k / m) 1024)).
  const int32_t* tw = dm_twiddles_256_q10();
  int at = 0;
  for (int m = 1; m < 256; m <<= 1)
    for (int g = 0; g < 256; g += 2 * m)
      for (int k = 0; k < m; ++k, at += 2) {
        ASSERT_EQ(tw[at], (int32_t)std::trunc(std::cos(M_PI * k / m) * 1024)) << m << " " << k;
        ASSERT_EQ(tw[at + 1], (int32_t)std::trunc(std::sin(M_PI * k / m) * 1024)) << m << " " << k;
      }
  EXPECT_EQ(at, 2048);
}

TEST(DmLocateSizes, RectangleTables) {
  struct Case {
    char table;
    int32_t a, b, r, index, long_out;  // long_out -1: left unwritten
  };
  const Case cases[] = {
      {'a', 18, 9, 500, 25, 18},  {'a', 32, 0, 0, 26, 32},    {'a', 26, 5, 0, 27, 26},
      {'a', 48, 1, 0, 30, 48},    {'a', 36, 12, 900, 28, 36}, {'a', 36, 16, 400, 29, 36},
      {'a', 36, 14, 380, 28, 36}, {'a', 36, 14, 389, 29, 36}, {'a', 36, 16, 100, 29, 36},
      {'a', 30, 8, 348, 25, 18},  {'a', 30, 8, 347, 26, 32},  {'a', 30, 12, 396, 28, 36},
      {'a', 30, 12, 397, 27, 26}, {'a', 30, 16, 389, 29, 36}, {'a', 30, 16, 388, 30, 48},
      {'a', 30, 10, 400, 0, -1},
      {'b', 18, 8, 0, 25, 18},    {'b', 32, 8, 0, 26, 32},    {'b', 26, 12, 0, 27, 26},
      {'b', 36, 12, 0, 28, 36},   {'b', 36, 16, 0, 29, 36},   {'b', 48, 16, 0, 30, 48},
      {'b', 18, 12, 0, 0, 0},
      {'c', 18, 0, 0, 25, 18},    {'c', 32, 0, 0, 26, 32},    {'c', 26, 0, 0, 27, 26},
      {'c', 48, 0, 0, 30, 48},    {'c', 36, 0, 389, 29, 36},  {'c', 36, 0, 388, 28, 36},
      {'c', 0, 8, 346, 26, 32},   {'c', 0, 8, 347, 25, 18},   {'c', 0, 12, 397, 27, 26},
      {'c', 0, 12, 396, 28, 36},  {'c', 0, 16, 388, 30, 48},  {'c', 0, 16, 389, 29, 36},
      {'c', 20, 0, 400, 0, 0},    {'c', 0, 10, 400, 0, 0},    {'c', 18, 8, 400, 0, 0},
      {'c', 0, 0, 400, 0, 0},
  };
  for (const Case& c : cases) {
    int32_t out = -1;
    int32_t index = 0;
    if (c.table == 'a') index = dm_size_limits_a(c.a, c.b, c.r, &out);
    if (c.table == 'b') index = dm_size_limits_b(c.a, c.b, &out);
    if (c.table == 'c') index = dm_size_limits_c(c.a, c.b, c.r, &out);
    EXPECT_EQ(index, c.index) << c.table << " " << c.a << " " << c.b << " " << c.r;
    EXPECT_EQ(out, c.long_out) << c.table << " " << c.a << " " << c.b << " " << c.r;
  }
}

}  // namespace
