// Format information: BCH(15,5) correction, the vote between the copies, and reading both
// copies from rendered symbols, straight, in perspective and mirrored.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

#include "codereader/qr/qr_format.h"
#include "codereader/qr/qr_grid_map.h"
#include "codereader/qr/tests/qr_test_ref.h"

namespace {

// Builds format words with its own small BCH encoder, then checks the decoder, the vote and the
// image readers against them. Words are damaged by flipping chosen bits, written into an otherwise
// light matrix at the places of both copies, rendered through a homography and read back by a
// Reader that holds the matching map and finder positions. A mirrored symbol is made by
// transposing the matrix and rendering it onto the same quad. The quad given to the renderer and
// to the Reader has to be the same one, or the sampled points miss their modules.
uint32_t codeword(uint32_t data) {
  uint32_t rem = data << 10;
  // Long division by the generator, from the top bit down, because each XOR also changes lower
  // bits that later rounds test. For data = 1 only bit 10 is set: 0x400 ^ 0x537 leaves remainder
  // 0x137, and the codeword is 0x537.
  for (int b = 14; b >= 10; --b)
    if (rem & (1u << b)) rem ^= 0x537u << (b - 10);
  return (data << 10) | rem;
}

// Compares against all 32 codewords by brute force, so it shares no logic with the decoder under
// test. The start value 15 is the word length, which no distance can exceed.
int distance_to_code(uint32_t w) {
  int best = 15;
  for (uint32_t d = 0; d < 32; ++d) best = std::min(best, __builtin_popcount(w ^ codeword(d)));
  return best;
}

// Codewords differ in at least 7 bits, so a word with up to 3 flips has one nearest codeword. That
// makes 1 + 15 + 105 + 455 = 576 error patterns per value, and the result must equal the number of
// flipped bits.
TEST(QrDecFormat, BchCorrectsUpToThreeBitsOfEveryValue) {
  for (uint32_t data = 0; data < 32; ++data) {
    const uint32_t clean = codeword(data);
    for (uint32_t e = 0; e < (1u << 15); ++e) {
      const int n = __builtin_popcount(e);
      if (n > 3) continue;
      uint32_t w = clean ^ e;
      int32_t result = 9;
      qr_bch_format_decode(&w, &result, nullptr);
      ASSERT_EQ(result, n) << data << " " << e;
      ASSERT_EQ(w, clean) << data << " " << e;
    }
  }
}

TEST(QrDecFormat, BchRefusesWordsFourFromEveryCodeword) {
  int seen = 0;
  for (uint32_t w = 0; w < (1u << 15); ++w) {
    if (distance_to_code(w) < 4) continue;
    // The decoder corrects through the pointer, so it gets a copy; a refused word must come back
    // unchanged.
    uint32_t x = w;
    int32_t result = 0;
    qr_bch_format_decode(&x, &result, nullptr);
    ASSERT_EQ(result, -1) << w;
    ASSERT_EQ(x, w);
    ++seen;
  }
  // Keeps the test from passing without having checked a single word.
  EXPECT_GT(seen, 0);
}

// Halves of a stored (masked) word: low = bits 0..7, high = bits 8..14.
uint32_t lo(uint32_t w) { return w & 0xFFu; }
// Both halves keep their bit positions, so lo(w) | hi(w) gives the 15-bit word back without any
// shift.
uint32_t hi(uint32_t w) { return w & 0x7F00u; }

TEST(QrDecFormat, VoteCases) {
  const uint32_t m = 0x5412;
  // Stored words carry the mask 0x5412, so the codeword is masked here just as in a symbol.
  const uint32_t s = codeword(21) ^ m;
  // Two wrong bits in the first copy, one in each half, second copy clean.
  const uint32_t bad = s ^ 0x0101u;
  // Four wrong bits in every candidate: a word that no codeword is within 3 of.
  uint32_t far = 0;
  while (distance_to_code(far) < 4) ++far;
  // Masked as well, so that removing the mask yields far again. Used for both copies, it makes
  // each mix of halves the same uncorrectable word.
  const uint32_t fs = far ^ m;
  struct Case {
    uint32_t a, b, c, d;
    // Zero is a valid value, so failure needs its own result, -1. Data 0 has codeword 0 and is
    // stored as the bare mask.
    int32_t want;
  } cases[] = {
      {lo(s), hi(s), lo(s), hi(s), 21},                  // identical clean copies
      {lo(bad), hi(bad), lo(s), hi(s), 21},              // clean copy wins the tie
      {lo(s), hi(bad), lo(s), hi(s), 21},                // equal low halves
      {lo(m), hi(m), lo(m), hi(m), 0},                   // all-zero data
      {lo(fs), hi(fs), lo(fs), hi(fs), -1},              // uncorrectable everywhere
      {lo(fs), hi(fs), lo(s), hi(s), 21},                // clean second copy
  };
  for (const Case& c : cases)
    EXPECT_EQ(qr_vote_format_words(c.a, c.b, c.c, c.d, nullptr), c.want)
        << std::hex << c.a << " " << c.b << " " << c.c << " " << c.d;
}

// An n x n matrix carrying only the two format copies of `data` (and the dark module).
std::vector<uint8_t> format_matrix(int n, uint32_t data, uint32_t flip_first, uint32_t flip_second) {
  std::vector<uint8_t> m(static_cast<size_t>(n * n), 0);
  auto set = [&](int x, int y, int bit) { m[static_cast<size_t>(y * n + x)] = static_cast<uint8_t>(bit); };
  const uint32_t w = codeword(data) ^ 0x5412u;
  const uint32_t w1 = w ^ flip_first, w2 = w ^ flip_second;
  // Row 6 is left out because the timing pattern runs there: bit 5 lies in row 5, bit 6 in row 7.
  // The row part below skips column 6 for the same reason.
  const int col8[8] = {0, 1, 2, 3, 4, 5, 7, 8};
  for (int i = 0; i < 8; ++i) set(8, col8[i], (w1 >> i) & 1);           // bits 0..7
  const int row8[7] = {7, 5, 4, 3, 2, 1, 0};
  for (int i = 0; i < 7; ++i) set(row8[i], 8, (w1 >> (8 + i)) & 1);     // bits 8..14
  // The second copy starts at the right edge. For n = 21, bits 0 to 7 run from x = 20 down to 13
  // in row 8, and bits 8 to 14 from y = 14 to 20 in column 8.
  for (int i = 0; i < 8; ++i) set(n - 1 - i, 8, (w2 >> i) & 1);         // bits 0..7
  for (int i = 0; i < 7; ++i) set(8, n - 7 + i, (w2 >> (8 + i)) & 1);   // bits 8..14
  set(8, n - 8, 1);
  return m;
}

std::vector<uint8_t> transpose(const std::vector<uint8_t>& m, int n) {
  std::vector<uint8_t> t(m.size());
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) t[static_cast<size_t>(x * n + y)] = m[static_cast<size_t>(y * n + x)];
  return t;
}

// Renders the matrix onto the quad (pixels; TL, TR, BL, BR) by inverse mapping.
struct Rendered {
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;
};

Rendered render(const std::vector<uint8_t>& m, int n, const cv::Point2f quad[4], int w, int h) {
  const cv::Point2f unit[4] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  // Computed straight from quad to unit square, so no inversion is needed for the lookup per
  // pixel.
  const cv::Mat H = cv::getPerspectiveTransform(quad, unit);
  Rendered r;
  r.width = w;
  r.height = h;
  r.pixels.assign(static_cast<size_t>(w * h), 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double px = x + 0.5, py = y + 0.5;
      const double W = H.at<double>(2, 0) * px + H.at<double>(2, 1) * py + H.at<double>(2, 2);
      const double u = (H.at<double>(0, 0) * px + H.at<double>(0, 1) * py + H.at<double>(0, 2)) / W;
      const double v = (H.at<double>(1, 0) * px + H.at<double>(1, 1) * py + H.at<double>(1, 2)) / W;
      const int c = static_cast<int>(std::floor(u * n)), rr = static_cast<int>(std::floor(v * n));
      if (c >= 0 && c < n && rr >= 0 && rr < n && m[static_cast<size_t>(rr * n + c)])
        r.pixels[static_cast<size_t>(y * w + x)] = 255;
    }
  return r;
}

struct Reader {
  QrHomography map{};
  QrFinder u{}, r{}, l{};
  Reader(int n, const cv::Point2f quad[4]) {
    Code2dPoint q[4];
    for (int i = 0; i < 4; ++i)
      q[i] = {static_cast<int32_t>(std::lround(quad[i].x * 4)), static_cast<int32_t>(std::lround(quad[i].y * 4))};
    qr_mapping_from_quad(&map, q, 14, nullptr);
    // Truncated to a whole number, 92 instead of 92.56 at n = 177. The centres are therefore
    // computed from n directly; as multiples of this unit they would drift by about a module
    // across the symbol.
    const int32_t unit = (1 << 14) / n;
    // Finder centres live in a frame where the symbol's side is 1 << 14. At n = 21 the module
    // position 3.5 becomes 3.5 * 16384 / 21 = 2731.
    auto centre = [&](double mx, double my, QrFinder* f) {
      f->o[0] = static_cast<int32_t>(std::lround(mx * (1 << 14) / n));
      f->o[1] = static_cast<int32_t>(std::lround(my * (1 << 14) / n));
      f->size[0] = f->size[1] = unit;
    };
    centre(3.5, 3.5, &u);
    centre(n - 3.5, 3.5, &r);
    centre(3.5, n - 3.5, &l);
  }
  int32_t read(const Rendered& img, bool transposed) {
    QrFormatImage fi{img.pixels.data(), img.width, img.height, img.width};
    // Neither a format value (0 to 31) nor the failure value -1, so a result that was never
    // written fails the comparison.
    int32_t result = 99;
    if (transposed)
      qr_read_format_info_transposed(&u, &r, &l, &map, &fi, &result, nullptr);
    else
      qr_read_format_info(&u, &r, &l, &map, &fi, &result, nullptr);
    return result;
  }
};

TEST(QrDecFormat, ReadsEveryValueWithUpToThreeWrongBitsPerCopy) {
  std::mt19937 rng(7);
  const int sizes[] = {21, 57, 177};
  const cv::Point2f straight[4] = {{20, 20}, {420, 20}, {20, 420}, {420, 420}};
  const cv::Point2f tilted[4] = {{40, 30}, {600, 80}, {20, 520}, {560, 640}};
  for (int n : sizes)
    for (const cv::Point2f* quad : {straight, tilted}) {
      Reader reader(n, quad);
      for (uint32_t data = 0; data < 32; ++data) {
        // Sets random bits until k different ones are set; drawing the same bit twice changes
        // nothing and the loop goes on.
        auto flips = [&](int k) {
          uint32_t f = 0;
          while (__builtin_popcount(f) < k) f |= 1u << (rng() % 15);
          return f;
        };
        const int k1 = static_cast<int>(rng() % 4), k2 = static_cast<int>(rng() % 4);
        const auto m = format_matrix(n, data, flips(k1), flips(k2));
        const Rendered img = render(m, n, quad, 680, 680);
        EXPECT_EQ(reader.read(img, false), static_cast<int32_t>(data)) << n << " " << data;
        // Mirrored: the same symbol with rows and columns exchanged.
        const Rendered mir = render(transpose(m, n), n, quad, 680, 680);
        EXPECT_EQ(reader.read(mir, true), static_cast<int32_t>(data)) << n << " " << data << " " << k1 << " " << k2;
      }
    }
}

TEST(QrDecFormat, ReadsTheFormatOfEncodedSymbols) {
  const cv::Point2f quad[4] = {{30, 40}, {610, 20}, {50, 600}, {640, 650}};
  const QRecLevel levels[] = {QR_ECLEVEL_L, QR_ECLEVEL_M, QR_ECLEVEL_Q, QR_ECLEVEL_H};
  for (int v : {1, 5, 12, 27, 40})
    for (QRecLevel level : levels) {
      const qr_ref::Symbol s = qr_ref::encode({{QR_MODE_8, "f" + std::to_string(v)}}, v, level);
      ASSERT_EQ(s.version, v);
      const int want = qr_ref::format_word(s);
      // A reference value of -1 would match a failed read, so it is ruled out before comparing.
      ASSERT_GE(want, 0);
      Reader reader(s.n, quad);
      EXPECT_EQ(reader.read(render(s.dark, s.n, quad, 680, 680), false), want) << v << " " << level;
      EXPECT_EQ(reader.read(render(transpose(s.dark, s.n), s.n, quad, 680, 680), true), want)
          << v << " " << level;
    }
}

TEST(QrDecFormat, FourWrongBitsInBothCopiesGiveMinusOne) {
  const int n = 25;
  const cv::Point2f quad[4] = {{10, 10}, {260, 10}, {10, 260}, {260, 260}};
  Reader reader(n, quad);
  for (uint32_t data = 0; data < 32; ++data) {
    // Four flips in the shared positions of both copies keep every candidate far.
    uint32_t flip = 0;
    // Four flips can bring a word within 3 bits of another codeword, as codewords may be just 7
    // apart, so the search takes the first pattern that stays at least 4 from all of them. Both
    // copies get the same flips; otherwise a mix of their halves might still be correctable.
    for (uint32_t f = 0; f < (1u << 15) && flip == 0; ++f)
      if (__builtin_popcount(f) == 4 && distance_to_code(codeword(data) ^ f) >= 4) flip = f;
    ASSERT_NE(flip, 0u);
    const Rendered img = render(format_matrix(n, data, flip, flip), n, quad, 280, 280);
    EXPECT_EQ(reader.read(img, false), -1) << data;
  }
}

TEST(QrDecFormat, PointsOutsideTheImageClampToItsBorder) {
  // The symbol fills the image, so the outer format modules sit on its last rows and columns.
  const int n = 21;
  // Modules are 4 pixels wide, so the centre of the last one is at 20.5 * 4 = 82, only 2 pixels
  // from the image border.
  const cv::Point2f quad[4] = {{0, 0}, {84, 0}, {0, 84}, {84, 84}};
  Reader reader(n, quad);
  const Rendered img = render(format_matrix(n, 13, 0, 0), n, quad, 84, 84);
  EXPECT_EQ(reader.read(img, false), 13);
}

}  // namespace
