// Module-grid fitting on rendered symbols and its repair steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "codereader/code2d/code2d_grid.h"
#include "testkit/codegen_render.h"

namespace {

// An ECC 200 style matrix: solid L on the left and bottom, clock track on the
// top and right, random data inside.
zrk_test::CodeMatrix dm_like(int n, uint32_t seed) {
  zrk_test::CodeMatrix m;
  m.rows = m.cols = n;
  m.dark.assign((size_t)n * n, 0);
  std::mt19937 rng(seed);
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c) {
      uint8_t v = (uint8_t)(rng() & 1);
      if (c == 0 || r == n - 1) v = 1;
      else if (r == 0) v = (uint8_t)(c % 2 == 0);
      else if (c == n - 1) v = (uint8_t)(r % 2 == 1);
      m.dark[(size_t)r * n + c] = v;
    }
  return m;
}

// Upright rendering with a one-module quiet zone: grid line k at pitch (k + 1).
zrk_test::GrayImage render(const zrk_test::CodeMatrix& m, int pitch, double blur, double noise,
                           uint32_t seed) {
  zrk_test::CodeScene sc;
  sc.width = sc.height = (m.cols + 2) * pitch;
  sc.blur = blur;
  sc.noise = noise;
  sc.seed = seed;
  zrk_test::PlacedSymbol s;
  s.matrix = m;
  s.quad = zrk_test::codegen_quad(m, pitch, pitch, pitch, 0, 0);
  sc.symbols.push_back(s);
  return zrk_test::codegen_render(sc);
}

struct Fit {
  std::vector<int32_t> a[4], b[4];
  Code2dGridLines lines{};
  int32_t status = 7;
};

Fit fit(const zrk_test::GrayImage& img, int modules, int pitch, int edge_mode, int pad = 9) {
  // Copy into a plane with a pitch above the width.
  const int stride = img.width + pad;
  std::vector<uint8_t> px((size_t)stride * img.height, 0xEE);
  for (int y = 0; y < img.height; ++y)
    std::copy_n(&img.pixels[(size_t)y * img.width], img.width, &px[(size_t)y * stride]);
  Fit f;
  for (int k = 0; k < 4; ++k) {
    f.a[k].assign(modules + 1, -1);
    f.b[k].assign(modules + 1, -1);
    f.lines.a.line[k] = f.a[k].data();
    f.lines.b.line[k] = f.b[k].data();
  }
  const Code2dImage rec{px.data(), stride, img.width, img.height};
  const Code2dGridRequest req{modules, modules, pitch, pitch};
  std::vector<uint8_t> work((size_t)code2d_grid_work_bytes({img.width, img.height}));
  uint32_t word = 0;
  CodeRecgTraceWord tr{&word};
  code2d_fit_module_grid(&rec, &req, &f.lines, work.data(), edge_mode, &f.status, &tr);
  EXPECT_EQ(word, f.status == 0 ? 150210u : word);
  return f;
}

TEST(Code2dGrid, BlurredNoisyRenderingsWithinAPixel) {
  // Pitch 7 (Data Matrix resampling) and 5 (QR retries), both edge modes.
  struct Case {
    int modules, pitch;
    double blur, noise;
  };
  const Case cases[] = {{10, 7, 0.0, 0.0}, {18, 7, 1.2, 6.0}, {24, 7, 1.6, 10.0},
                        {21, 5, 0.8, 6.0}, {25, 5, 1.1, 8.0}, {14, 5, 1.0, 10.0}};
  for (const Case& c : cases)
    for (uint32_t seed : {1u, 2u, 3u}) {
      const zrk_test::CodeMatrix m = dm_like(c.modules, seed * 17 + c.modules);
      const zrk_test::GrayImage img = render(m, c.pitch, c.blur, c.noise, seed);
      const Fit f = fit(img, c.modules, c.pitch, 0);
      ASSERT_EQ(f.status, 0) << c.modules << "/" << c.pitch << " seed " << seed;
      for (int k = 0; k < 4; ++k)
        for (int i = 0; i <= c.modules; ++i) {
          const int truth = c.pitch * (i + 1);
          EXPECT_NEAR(f.lines.a.line[k][i], truth, 1)
              << "profile " << k << " line " << i << " pitch " << c.pitch << " seed " << seed;
          // The second set is the first one, one line on: module k spans
          // a[k] .. b[k].
          if (i < c.modules) {
            EXPECT_EQ(f.lines.b.line[k][i], f.lines.a.line[k][i + 1]);
          }
        }
      if (c.blur == 0.0) {  // clean: the middle lines are the ones nearest the centre
        for (int k = 0; k < 4; ++k) {
          const int32_t pos = f.lines.a.line[k][f.lines.middle[k]];
          EXPECT_LT(std::abs(pos - (img.width - 1) / 2), c.pitch) << k;
        }
      }
      // Signed edges: on random modules a boundary's rows partly cancel, so
      // the sets may come from the regular fallback; both stay ordered lines
      // inside the image.
      const Fit s = fit(img, c.modules, c.pitch, 1);
      ASSERT_EQ(s.status, 0);
      for (const Code2dLineSet* set : {&s.lines.a, &s.lines.b})
        for (int k = 0; k < 4; ++k)
          for (int i = 0; i <= c.modules; ++i) {
            EXPECT_GE(set->line[k][i], i > 0 ? set->line[k][i - 1] + 1 : 1);
            EXPECT_LE(set->line[k][i], img.width - 2);
          }
    }
}

TEST(Code2dGrid, FlatImageHasNoGrid) {
  zrk_test::GrayImage img;
  img.width = img.height = 84;
  img.pixels.assign(84 * 84, 128);
  img.pixels[40 * 84 + 40] = 129;  // below the -2..2 suppression
  EXPECT_EQ(fit(img, 10, 7, 0).status, -1);
  EXPECT_EQ(fit(img, 10, 7, 1).status, -1);
}

TEST(Code2dGrid, RefusedRequests) {
  const zrk_test::GrayImage img = render(dm_like(10, 5), 7, 0.5, 0, 1);
  EXPECT_EQ(fit(img, 10, 7, 0).status, 0);
  EXPECT_EQ(fit(img, 84, 7, 0).status, -1);  // more lines than pixels
  EXPECT_EQ(fit(img, 10, 0, 0).status, -1);
  EXPECT_EQ(fit(img, 0, 7, 0).status, -1);
  std::vector<int32_t> a(11);
  Code2dGridLines lines{};
  for (auto& l : lines.a.line) l = a.data();
  const Code2dGridRequest req{10, 10, 7, 7};
  std::vector<uint8_t> work((size_t)code2d_grid_work_bytes({84, 84}));
  int32_t status = 5;
  const Code2dImage narrow{img.pixels.data(), 80, 84, 84};
  code2d_fit_module_grid(&narrow, &req, &lines, work.data(), 0, &status, nullptr);
  EXPECT_EQ(status, -1);
  status = 5;
  code2d_fit_module_grid(nullptr, &req, &lines, work.data(), 0, &status, nullptr);
  EXPECT_EQ(status, -1);
  status = 5;
  const Code2dImage rec{img.pixels.data(), 84, 84, 84};
  code2d_fit_module_grid(&rec, &req, &lines, work.data(), 1, &status, nullptr);  // no set b
  EXPECT_EQ(status, -1);
}

TEST(Code2dGrid, ProfilePostProcessing) {
  // |v| <= 2 dropped, x 64, [1 2 1] / 4 on the values before smoothing.
  const int32_t img[6] = {2, -3, 10, 1, -2, 5};
  int32_t out[6];
  code2d_column_profile(img, {6, 1}, out, nullptr);
  const int32_t p[6] = {0, -192, 640, 0, 0, 320};
  for (int i = 1; i < 5; ++i) EXPECT_EQ(out[i], (p[i - 1] + 2 * p[i] + p[i + 1]) >> 2) << i;
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[5], 320);
  const int32_t shortp[3] = {5, 1, -9};
  code2d_row_profile(shortp, {1, 3}, 1, out, nullptr);
  EXPECT_EQ(out[0], 320);
  EXPECT_EQ(out[1], 0);
  EXPECT_EQ(out[2], -576);
}

// A profile with a peak every `pitch` from `first`, `count` peaks.
std::vector<int32_t> comb(int n, int first, int pitch, int count, std::vector<int> skip = {}) {
  std::vector<int32_t> p(n, 0);
  for (int k = 0; k < count; ++k) {
    if (std::find(skip.begin(), skip.end(), k) != skip.end()) continue;
    p[first + k * pitch] = 1000 + 10 * k;
  }
  return p;
}

std::vector<int32_t> lines_of(const std::vector<int32_t>& p, int expected, int pitch) {
  std::vector<int32_t> lines(2 * p.size() + 4), work(6 * p.size() + 8);
  int32_t count = -1;
  code2d_find_profile_lines(p.data(), (int)p.size(), 1, expected, lines.data(), &count, pitch,
                            work.data(), nullptr);
  lines.resize(std::max(count, 0));
  return lines;
}

TEST(Code2dGrid, LineFindingBridgesGaps) {
  // Clean comb: exactly the peaks.
  EXPECT_EQ(lines_of(comb(84, 7, 7, 11), 11, 7), (std::vector<int32_t>{7, 14, 21, 28, 35, 42, 49,
                                                                       56, 63, 70, 77}));
  // Two peaks missing (a narrow gap of 3 pitches): filled at even spacing.
  EXPECT_EQ(lines_of(comb(84, 7, 7, 11, {4, 5}), 11, 7),
            (std::vector<int32_t>{7, 14, 21, 28, 35, 42, 49, 56, 63, 70, 77}));
  // A spurious peak between two lines is dropped.
  std::vector<int32_t> p = comb(84, 7, 7, 11);
  p[31] = 500;
  EXPECT_EQ(lines_of(p, 11, 7), (std::vector<int32_t>{7, 14, 21, 28, 35, 42, 49, 56, 63, 70, 77}));
  // A wide gap (seven pitches empty): lines at pitch + tolerance from its
  // start; the run kept is the one longer than half the expected count.
  p = comb(120, 7, 7, 16, {3, 4, 5, 6, 7, 8, 9});
  std::vector<int32_t> peaks = {7, 14, 21, 77, 84, 91, 98, 105, 112};
  std::vector<int32_t> out(2 * 120 + 4);
  std::copy(peaks.begin(), peaks.end(), out.begin());
  int32_t count = 9;
  const int32_t gaps[2] = {2, 3};
  code2d_bridge_profile_gaps(p.data(), 120, peaks.data(), 9, gaps, 1, 7, 1, out.data(), &count);
  out.resize(count);
  EXPECT_EQ(out, (std::vector<int32_t>{7, 14, 21, 30, 39, 48, 57, 66, 75, 77, 84, 91, 98, 105,
                                       112}));
  EXPECT_EQ(lines_of(p, 16, 7), (std::vector<int32_t>{7, 14, 21, 30, 39, 48, 57, 66, 75}));
}

TEST(Code2dGrid, CountRepairAndRegularFallback) {
  const int n = 84;
  std::vector<int32_t> p = comb(n, 7, 7, 11);
  // One missing at the right border: added at last + pitch, at most n - 2.
  {
    std::vector<int32_t> lines = {7, 14, 21, 28, 35, 42, 49, 56, 63, 70, 0, 0};
    int32_t count = 10;
    EXPECT_EQ(code2d_adjust_line_count(p.data(), n, 11, lines.data(), &count, 7), 1);
    EXPECT_EQ(lines[10], 77);
    std::vector<int32_t> edge = {7, 14, 21, 28, 35, 42, 49, 56, 63, 70, 0, 0};
    count = 10;
    code2d_adjust_line_count(p.data(), 84, 11, edge.data(), &count, 20);
    EXPECT_EQ(edge[0], 7);
    EXPECT_EQ(edge[10], 82);  // 90 clamped to n - 2
  }
  // Missing at the left (more room there): added before the first.
  {
    std::vector<int32_t> lines = {14, 21, 28, 35, 42, 49, 56, 63, 70, 77, 0, 0};
    int32_t count = 10;
    code2d_adjust_line_count(p.data(), 80, 11, lines.data(), &count, 7);
    EXPECT_EQ(lines[0], 7);
    EXPECT_EQ(lines[1], 14);
  }
  // One too many: the end nearer its border is dropped.
  {
    std::vector<int32_t> lines = {2, 7, 14, 21, 28, 35, 42, 49, 56, 63, 70, 77, 0};
    int32_t count = 12;
    EXPECT_EQ(code2d_adjust_line_count(p.data(), n, 11, lines.data(), &count, 7), 1);
    EXPECT_EQ(lines[0], 7);
    EXPECT_EQ(count, 11);
  }
  // Three off: left to the fallback.
  {
    std::vector<int32_t> lines(16, 0);
    int32_t count = 8;
    EXPECT_EQ(code2d_adjust_line_count(p.data(), n, 11, lines.data(), &count, 7), 0);
    EXPECT_EQ(count, 8);
  }
  // Fallback: the strongest peaks near both ends, evenly spread between.
  std::vector<int32_t> lines(11), work(n);
  int32_t st = 5;
  std::vector<int32_t> q(n, 0);
  q[6] = 400;
  q[8] = 900;
  q[77] = 700;
  q[40] = 100;
  code2d_regular_grid(q.data(), n, 1, 11, lines.data(), work.data(), 7, &st);
  EXPECT_EQ(st, 0);
  EXPECT_EQ(lines[0], 8);
  EXPECT_EQ(lines[10], 77);
  EXPECT_EQ(lines[5], 8 + 69 * 5 / 10);
  std::vector<int32_t> flat(n, 0);
  code2d_regular_grid(flat.data(), n, 1, 11, lines.data(), work.data(), 7, &st);
  EXPECT_EQ(st, -1);
}

TEST(Code2dGrid, Helpers) {
  const int32_t v[5] = {3, 5, 4, 10, -2};
  int32_t d[5];
  code2d_profile_diff(v, 5, d);
  EXPECT_EQ(std::vector<int32_t>(d, d + 5), (std::vector<int32_t>{0, 2, -1, 6, -12}));
  int64_t s = 0;
  code2d_sum_range(v, 1, 4, &s);
  EXPECT_EQ(s, 19);
}

}  // namespace
