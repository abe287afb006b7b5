// Integer helpers and the power-of-two window binarisers.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "codereader/code2d/code2d_binarize.h"
#include "codereader/code2d/code2d_intmath.h"
#include "codereader/code2d/code2d_morph.h"

namespace {

// The result is a mask and not a three-way sign: -1 for a negative value and 0 for the rest, so 0
// and INT32_MAX give the same answer.
TEST(Code2dIntMath, SignMask) {
  const std::pair<int32_t, int32_t> cases[] = {
      {INT32_MIN, -1}, {-5, -1}, {-1, -1}, {0, 0}, {1, 0}, {7, 0}, {INT32_MAX, 0}};
  for (const auto& c : cases) EXPECT_EQ(code2d_sign(c.first), c.second) << c.first;
  // The rounded division built on it, both signs of a and b; 32-bit wraps at the ends.
  const int32_t div[][3] = {{-6, 4, -2}, {6, 4, 2}, {-5, 4, -1}, {5, -4, 0}, {-5, -4, 0},
                            {INT32_MAX, 2, -1073741824}, {INT32_MIN, 2, 1073741823}};
  // Half of b is added when a >= 0 and subtracted when a < 0, then the quotient truncates: (-6 -
  // 2) / 4 = -2 and (-5 - 2) / 4 = -1. With b = -4 the half is -2, so 5 becomes 3 and the result
  // is 0. INT32_MAX + 1 wraps to INT32_MIN, which halves to -1073741824.
  for (const auto& d : div) EXPECT_EQ(code2d_round_div(d[0], d[1]), d[2]) << d[0] << "/" << d[1];
}

TEST(Code2dIntMath, ScalarTable) {
  EXPECT_EQ(code2d_round_div(-7, 2), -4);
  EXPECT_EQ(code2d_round_div(7, 2), 4);
  // A zero divisor has a defined result, 0, and the 64-bit form below keeps the same rule.
  EXPECT_EQ(code2d_round_div(5, 0), 0);
  EXPECT_EQ(code2d_round_div(-5, 3), -2);
  EXPECT_EQ(code2d_round_div(INT32_MIN, -1), INT32_MAX);  // (a - (b >> 1)) / b, no trap
  EXPECT_EQ(code2d_round_div64(-7, 2), -4);
  EXPECT_EQ(code2d_round_div64(9, 0), 0);
  EXPECT_EQ(code2d_muladd64(3, 5, 7), 22u);
  // The length is the index of the highest set bit plus one: 255 fits in 8 bits, 256 needs 9, and
  // 0 has length 0.
  for (auto c : {std::pair<uint32_t, uint32_t>{0, 0}, {1, 1}, {255, 8}, {256, 9}, {0x80000000u, 32}})
    EXPECT_EQ(code2d_bit_length(c.first), c.second) << c.first;
  EXPECT_EQ(code2d_isqrt(99), 9u);
  EXPECT_EQ(code2d_isqrt(0xFFFFFFFFu), 65535u);
  std::mt19937 rng(1);
  for (int i = 0; i < 2000; ++i) {
    const uint32_t v = rng();
    // The root is held in 64 bits because the check squares r + 1: for r = 65535 that is 2^32,
    // which would wrap to 0 in 32 bits and fail a correct root.
    const uint64_t r = code2d_isqrt(v);
    ASSERT_TRUE(r * r <= v && (r + 1) * (r + 1) > v) << v;
  }
  // The words differ in 25 bits, but the result stops at the bound of 7. Under a bound of 32 the
  // true count of 4 comes back, and a bound of 0 gives 0.
  EXPECT_EQ(code2d_hamming_bounded(0, 0x1FFFFFF, 7), 7u);
  EXPECT_EQ(code2d_hamming_bounded(0, 0xF, 32), 4u);
  EXPECT_EQ(code2d_hamming_bounded(0, 0xF, 0), 0u);
}

TEST(Code2dIntMath, GeometryHelpers) {
  Code2dPoint p{7, 7};
  int32_t st = 5;
  const int32_t a[3] = {1, 1, -4}, b[3] = {2, 2, 3}, vx[3] = {1, 0, -10}, hy[3] = {0, 4, -9};
  // Lines are (a, b, c) with a x + b y + c = 0. Here the determinant 1 * 2 - 1 * 2 is 0; the point
  // starts at (7, 7) to show that a failure also resets it to (0, 0).
  code2d_line_intersection(a, b, &p, &st);  // parallel
  EXPECT_EQ(st, -1);
  EXPECT_EQ(p.x, 0);
  EXPECT_EQ(p.y, 0);
  code2d_line_intersection(vx, hy, &p, &st);  // x = 10, y = 9 / 4 -> 2
  EXPECT_EQ(st, 0);
  EXPECT_EQ(p.x, 10);
  EXPECT_EQ(p.y, 2);
  // Right angle at (0, 0): every rotation of the input gives the same corner.
  const Code2dPoint tri[3][3] = {{{0, 0}, {10, 0}, {0, 10}}, {{10, 0}, {0, 10}, {0, 0}},
                                 {{0, 10}, {0, 0}, {10, 0}}};
  // The products are widened to 64 bits before subtracting. With the corner at the origin, first =
  // (10, 0) and second = (0, 10) give 0 * 0 - 10 * 10 = -100, while the swapped pair gives +100,
  // so the check fixes which arm comes first.
  for (const auto& t : tri) {
    Code2dPoint c, f, s;
    code2d_order_triple(t, &c, &f, &s);
    EXPECT_EQ(c.x, 0);
    EXPECT_EQ(c.y, 0);
    // The cross product about the corner of (first, second) is <= 0.
    EXPECT_LE((int64_t)(f.y - c.y) * (s.x - c.x) - (int64_t)(s.y - c.y) * (f.x - c.x), 0);
  }
  std::vector<uint8_t> img(5 * 8, 0);
  // Only pixel (4, 4) is set, to 9, and the pitch of 8 exceeds the width of 5. Coordinates are in
  // quarter pixels, so (16, 17) falls on that pixel, and the result is 1 for a set pixel, not its
  // value.
  img[4 * 8 + 4] = 9;
  const Code2dSize sz{5, 5};
  EXPECT_EQ(code2d_quarter_px(img.data(), 8, sz, 16, 17), 1);
  EXPECT_EQ(code2d_quarter_px(img.data(), 8, sz, 400, 400), 1);  // clamped to (4, 4)
  EXPECT_EQ(code2d_quarter_px(img.data(), 8, sz, -40, 16), 0);
  std::vector<uint32_t> bits(3 * 2, 0);
  // A 40-bit row takes two words. The rectangle covers rows 1 and 2, columns 30 to 33, so it
  // crosses a word boundary: bits 30 and 31 of the first word and bits 0 and 1 of the second. Bits
  // count from the low end.
  code2d_set_bit_rect(bits.data(), 40, 1, 30, 2, 4);
  EXPECT_EQ(bits[0], 0u);
  EXPECT_EQ(bits[2], 0xC0000000u);
  EXPECT_EQ(bits[3], 0x3u);
  EXPECT_EQ(bits[4], 0xC0000000u);
  // A rectangle of zero rows must write nothing, even at the origin.
  code2d_set_bit_rect(bits.data(), 40, 0, 0, 0, 4);
  EXPECT_EQ(bits[0], 0u);
}

TEST(Code2dIntMath, SortsAreStable) {
  // Five-word records: key fields 2, 3; field 0 numbers the input order.
  int32_t pts[6][5] = {{0, 0, 2, 1, 0}, {1, 0, 1, 5, 0}, {2, 0, 2, 1, 0},
                       {3, 0, 1, 2, 0}, {4, 0, 0, 9, 0}, {5, 0, 2, 0, 0}};
  // Records 0 and 2 share the key (2, 1), so only a stable sort is sure to leave 0 ahead of 2.
  code2d_sort_points(&pts[0][0], 6);
  const int order[6] = {4, 3, 1, 5, 0, 2};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(pts[i][0], order[i]);
  int32_t cand[4][8] = {{3, 1, 0, 0, 5, 0, 0, 0}, {1, 1, 0, 0, 5, 0, 0, 0},
                        {0, 0, 0, 0, 2, 0, 0, 0}, {2, 0, 0, 0, 5, 0, 0, 0}};
  // The record with 2 in field 4 goes last, behind the three with 5. Those three do not keep their
  // input order: they come out by field 1 and then field 0, as (0, 2), (1, 1), (1, 3).
  code2d_sort_candidates(&cand[0][0], 4);
  const int first[4] = {2, 1, 3, 0};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(cand[i][0], first[i]);
  // An empty list may come with a null pointer.
  code2d_sort_points(nullptr, 0);
}

TEST(Code2dIntMath, IntegralImageAndBox3) {
  const int w = 23, h = 17, stride = 29;
  std::vector<uint8_t> img((size_t)stride * h);
  std::mt19937 rng(3);
  for (auto& v : img) v = (uint8_t)rng();
  std::vector<uint32_t> s((size_t)stride * h);
  // The sums use the same pitch as the image, and each entry includes its own row and column, with
  // no extra zero border.
  code2d_integral_image(img.data(), stride, {w, h}, s.data());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint32_t ref = 0;
      for (int yy = 0; yy <= y; ++yy)
        for (int xx = 0; xx <= x; ++xx) ref += img[yy * stride + xx];
      ASSERT_EQ(s[y * stride + x], ref);
    }
  std::vector<uint8_t> scratch(w * h), di((size_t)stride * h), er((size_t)stride * h);
  // Both calls read the same source and share one scratch buffer, so neither may change the source
  // or rely on what scratch held before.
  code2d_dilate3x3(img.data(), stride, di.data(), stride, {w, h}, scratch.data());
  code2d_erode3x3(img.data(), stride, er.data(), stride, {w, h}, scratch.data());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int mx = 0, mn = 255;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          // Neighbours outside the image repeat the nearest edge pixel, so the border does not
          // pull in zeros or pitch bytes.
          const int v = img[std::clamp(y + dy, 0, h - 1) * stride + std::clamp(x + dx, 0, w - 1)];
          mx = std::max(mx, v);
          mn = std::min(mn, v);
        }
      ASSERT_EQ(di[y * stride + x], mx);
      ASSERT_EQ(er[y * stride + x], mn);
    }
}

TEST(Code2dBinarize, QrWindowsAndNaive) {
  int32_t lw, lh;
  // The logs are chosen per axis: 64 x 750 gives a window 8 wide and 64 high. A height of 1 still
  // gets log 3, a window taller than the image.
  qr_window_logs({64, 750}, &lw, &lh);
  EXPECT_EQ(lw, 3);
  EXPECT_EQ(lh, 6);
  qr_window_logs({5000, 1}, &lw, &lh);
  EXPECT_EQ(lw, 7);
  EXPECT_EQ(lh, 3);
  // Each case is width, height, offset and the fixed-window flag. The 9 x 7 image is smaller than
  // its 16 x 16 window, so edge repetition reaches every pixel.
  for (auto c : {std::tuple<int, int, int, int>{64, 64, 0, 0}, {130, 75, 5, 0}, {40, 90, 2, 1},
                 {9, 7, 3, 1}}) {
    const int w = std::get<0>(c), h = std::get<1>(c), off = std::get<2>(c);
    const bool fixed = std::get<3>(c);
    const int stride = w + 5, ds = w + 3;
    std::vector<uint8_t> img((size_t)stride * h), out((size_t)ds * h, 7), out2((size_t)ds * h, 7);
    std::mt19937 rng(w);
    for (auto& v : img) v = (uint8_t)(rng() % 3 ? 120 + rng() % 40 : rng() % 100);
    std::vector<uint8_t> cols(8 * w);
    qr_binarize(img.data(), stride, out.data(), ds, {w, h}, off, cols.data(), fixed);
    int lw2 = 4, lh2 = 4;
    if (!fixed) qr_window_logs({w, h}, &lw2, &lh2);
    const int W = 1 << lw2, H = 1 << lh2;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint32_t s = 0;
        for (int r = y - H / 2; r < y + H / 2; ++r)
          for (int q = x - W / 2; q < x + W / 2; ++q)
            s += img[std::clamp(r, 0, h - 1) * stride + std::clamp(q, 0, w - 1)];
        // Scaling the pixel by the window area replaces a division by it. Pixels darker than the
        // mean by more than the offset become 255; a tie gives 0.
        const uint8_t expect = ((uint32_t)(img[y * stride + x] + off) << (lw2 + lh2)) < s ? 255 : 0;
        ASSERT_EQ(out[y * ds + x], expect) << w << "x" << h << " at " << x << "," << y;
      }
    const int32_t logs[2] = {lw2, lh2};
    qr_binarize_fixed_offset(img.data(), stride, out2.data(), ds, {w, h}, cols.data(), 1, logs);
    // The variant takes its window logs from the caller but no offset, and it is expected to agree
    // only where the offset is 3. Comparing whole buffers also covers the row tails, prefilled
    // with 7 in both.
    if (off == 3) {
      EXPECT_EQ(out2, out);
    }
  }
  std::vector<uint8_t> flat(50 * 50, 77), o(50 * 50, 1), cols(8 * 50);
  // On a flat image with offset 0 both sides of the comparison are equal, so the strict test must
  // leave every pixel 0.
  qr_binarize(flat.data(), 50, o.data(), 50, {50, 50}, 0, cols.data(), 0);
  for (uint8_t v : o) ASSERT_EQ(v, 0);
}

}  // namespace

namespace {

TEST(Code2dIntMath, HypotWithinOneUnit) {
  std::mt19937 rng(9);
  EXPECT_EQ(code2d_hypot(0, 0), 0u);
  EXPECT_EQ(code2d_hypot(3, -4), 5u);
  EXPECT_EQ(code2d_hypot(-7, 0), 7u);
  for (int i = 0; i < 20000; ++i) {
    // Varying the shift spreads magnitudes from a single bit up to 31 bits, so small and
    // near-limit inputs are both covered.
    const int shift = (int)(rng() % 31);
    const int32_t x = (int32_t)(rng() >> (1 + shift)) * (rng() & 1 ? 1 : -1);
    const int32_t y = (int32_t)(rng() >> (1 + shift)) * (rng() & 1 ? 1 : -1);
    const double ref = std::sqrt((double)x * x + (double)y * y);
    ASSERT_LE(std::fabs((double)code2d_hypot(x, y) - ref), 1.0) << x << "," << y;
  }
}

TEST(Code2dIntMath, FitLineThroughPoints) {
  // Lines of several slopes, points in quarter pixels with unit jitter.
  std::mt19937 rng(4);
  for (double ang : {0.0, 0.3, 0.785, 1.2, 1.5707963, 2.5}) {
    std::vector<int32_t> pts;
    // This makes 81 points, 16 quarter pixels apart, about the centre (800, 600).
    for (int k = -40; k <= 40; ++k) {
      pts.push_back((int32_t)std::lround(800 + 16 * k * std::cos(ang)) + (int)(rng() % 3) - 1);
      pts.push_back((int32_t)std::lround(600 + 16 * k * std::sin(ang)) + (int)(rng() % 3) - 1);
    }
    int32_t l[3];
    // The argument 12 or 20 governs the size of the returned coefficients. At a length near 64,
    // one unit in a coefficient turns the normal by about 1/64, more than the 0.01 allowed below,
    // so accuracy is checked only on the finer fit.
    code2d_fit_line_points(pts.data(), (int32_t)pts.size() / 2, 12, l, nullptr);
    const double coarse = std::hypot((double)l[0], (double)l[1]);
    EXPECT_TRUE(coarse >= 16 && coarse < 128) << ang << " " << coarse;  // about 2^6
    code2d_fit_line_points(pts.data(), (int32_t)pts.size() / 2, 20, l, nullptr);
    const double norm = std::hypot((double)l[0], (double)l[1]);
    ASSERT_GT(norm, 250) << ang;
    // The normal is perpendicular to the direction and every point lies close.
    EXPECT_LT(std::fabs(l[0] * std::cos(ang) + l[1] * std::sin(ang)) / norm, 0.01) << ang;
    // Dividing by the length of the normal turns the residual into a distance in quarter pixels,
    // so 3.0 means three quarters of a pixel.
    for (size_t i = 0; i < pts.size(); i += 2)
      ASSERT_LT(std::fabs(l[0] * (double)pts[i] + l[1] * (double)pts[i + 1] + l[2]) / norm, 3.0) << ang;
  }
}

}  // namespace
