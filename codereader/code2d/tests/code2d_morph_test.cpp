// Morphology kinds against OpenCV and naive loops, argument checks.
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <random>
#include <vector>

#include "codereader/code2d/code2d_binarize.h"
#include "codereader/code2d/code2d_morph.h"

namespace {

// Random image with a pitch above the width.
struct Img {
  // The generator fills the padding as well as the image, so code that reads past the width, or
  // steps by width where it should step by stride, meets noise and fails the comparison.
  int w, h, stride;
  std::vector<uint8_t> px;
  Img(int w_, int h_, uint32_t seed, int pad = 13) : w(w_), h(h_), stride(w_ + pad) {
    px.resize((size_t)stride * h);
    std::mt19937 rng(seed);
    for (auto& v : px) v = (uint8_t)(rng() & 255);
  }
  uint8_t at(int x, int y) const { return px[(size_t)y * stride + x]; }
  // Wraps the pixels without copying, so the matrix is valid only while this Img lives and keeps
  // its vector unresized. The const_cast is there because cv::Mat takes a mutable pointer; the
  // tests only read through it.
  cv::Mat view() const { return cv::Mat(h, w, CV_8U, const_cast<uint8_t*>(px.data()), stride); }
};

// The 0xAB fill also keeps a kind from passing just because its scratch happened to start at zero.
std::vector<uint8_t> scratch_for(int w, int h) {
  int64_t n = 0;
  EXPECT_TRUE(code2d_morph_scratch_bytes(w, h, &n));
  return std::vector<uint8_t>((size_t)n, 0xAB);  // exact size: asan sees any overrun
}

// The source keeps its wide stride while the result is packed at w bytes per row, which is why
// callers index it with im.w and not im.stride.
std::vector<uint8_t> run_kind(const Img& im, int kind) {
  std::vector<uint8_t> dst((size_t)im.w * im.h, 0);
  auto scratch = scratch_for(im.w, im.h);
  uint32_t word = 0;
  CodeRecgTraceWord tr{&word};
  EXPECT_EQ(code2d_morphology(im.px.data(), im.stride, {im.w, im.h}, dst.data(), scratch.data(),
                              kind, &tr),
            0);
  return dst;
}

// Reference for the kinds that have an OpenCV counterpart. The 1 x 3 kernel is one row of three
// columns, so 5 and 6 work along rows and 8 and 9 along columns. Kinds 7 and 10 have no case here
// and would give an empty matrix; they are checked against the naive loops below.
cv::Mat cv_kind(const Img& im, int kind) {
  cv::Mat out;
  const cv::Mat k33 = cv::Mat::ones(3, 3, CV_8U), k13 = cv::Mat::ones(1, 3, CV_8U),
                k31 = cv::Mat::ones(3, 1, CV_8U);
  const auto b = cv::BORDER_REPLICATE;
  const cv::Point a(-1, -1);
  switch (kind) {
    case 1: cv::erode(im.view(), out, k33, a, 1, b); break;
    case 2: cv::dilate(im.view(), out, k33, a, 1, b); break;
    case 3: cv::morphologyEx(im.view(), out, cv::MORPH_OPEN, k33, a, 1, b); break;
    case 4: cv::morphologyEx(im.view(), out, cv::MORPH_CLOSE, k33, a, 1, b); break;
    case 5: cv::erode(im.view(), out, k13, a, 1, b); break;
    case 6: cv::dilate(im.view(), out, k13, a, 1, b); break;
    case 8: cv::erode(im.view(), out, k31, a, 1, b); break;
    case 9: cv::dilate(im.view(), out, k31, a, 1, b); break;
  }
  return out;
}

TEST(Code2dMorph, MinMaxKindsMatchOpenCv) {
  for (int kind : {1, 2, 3, 4, 5, 6, 8, 9}) {
    for (auto sz : {std::pair<int, int>{40, 40}, {41, 57}, {97, 43}}) {
      Img im(sz.first, sz.second, 100 + kind);
      const auto ours = run_kind(im, kind);
      const cv::Mat ref = cv_kind(im, kind);
      // Mismatches are counted, so a broken kind reports one number per size and not thousands of
      // failed pixels.
      int bad = 0;
      for (int y = 0; y < im.h; ++y)
        for (int x = 0; x < im.w; ++x) bad += ours[(size_t)y * im.w + x] != ref.at<uint8_t>(y, x);
      EXPECT_EQ(bad, 0) << "kind " << kind << " " << im.w << "x" << im.h;
    }
  }
}

TEST(Code2dMorph, InPlaceKinds1To4) {
  for (int kind : {1, 2, 3, 4}) {
    // No padding here: the packed result can then overwrite the source exactly, and the whole
    // vector can be compared with it.
    Img im(45, 41, 7 + kind, 0);
    // Must run before the in-place call, which destroys the source.
    const auto expect = run_kind(im, kind);
    auto scratch = scratch_for(im.w, im.h);
    uint32_t word = 0;
    CodeRecgTraceWord tr{&word};
    ASSERT_EQ(code2d_morphology(im.px.data(), im.w, {im.w, im.h}, im.px.data(), scratch.data(),
                                kind, &tr),
              0);
    EXPECT_EQ(im.px, expect) << "kind " << kind;
  }
}

TEST(Code2dMorph, ErosionOfSpecks) {
  Img im(40, 40, 1, 0);
  for (auto& v : im.px) v = 255;
  // One black pixel at (20, 20) must spread to the 3 x 3 square of rows and columns 19 to 21 and
  // nowhere else.
  im.px[20 * 40 + 20] = 0;
  auto out = run_kind(im, 1);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x)
      EXPECT_EQ(out[y * 40 + x], (std::abs(x - 20) <= 1 && std::abs(y - 20) <= 1) ? 0 : 255);
  // Opening removes a 2 x 2 light speck and keeps a 3 x 3 one.
  for (auto& v : im.px) v = 0;
  for (int y = 5; y < 7; ++y)
    for (int x = 5; x < 7; ++x) im.px[y * 40 + x] = 200;
  for (int y = 20; y < 23; ++y)
    for (int x = 20; x < 23; ++x) im.px[y * 40 + x] = 200;
  // No 3 x 3 window fits inside the 2 x 2 speck, so the erosion half of the opening wipes it out.
  // Of the 3 x 3 speck the erosion leaves only (21, 21), and the dilation grows that back to the
  // full square, corner (22, 20) included.
  out = run_kind(im, 3);
  EXPECT_EQ(out[5 * 40 + 5], 0);
  EXPECT_EQ(out[21 * 40 + 21], 200);
  EXPECT_EQ(out[20 * 40 + 22], 200);
}

// Naive kind 7: block clip then the 3 x 3 mean, straight from the rules.
std::vector<uint8_t> naive_kind7(const Img& im) {
  // Both sides must be at least 16: a smaller side gives a block side of 0 and the loops below
  // would never advance.
  const int w = im.w, h = im.h, bw = w / 16, bh = h / 16;
  std::vector<int> xs, ys;
  // The strict bound leaves out a block that would end exactly at the border. With w = 40 and bw =
  // 2 the starts are 0, 2, ... 36, which is 19 blocks, and columns 38 and 39 have none of their
  // own.
  for (int x = 0; x < w - bw; x += bw) xs.push_back(x);
  for (int y = 0; y < h - bh; y += bh) ys.push_back(y);
  const int nbx = (int)xs.size(), nby = (int)ys.size();
  std::vector<int> c((size_t)nbx * nby);
  // A twentieth of the block's pixels, but only every second row and column is sampled, so it is
  // roughly a fifth of the samples. At 200 x 130 the blocks are 12 x 8, giving q = 4 and 24
  // samples; at 40 x 40 q is 0 and the single sample is both T and B.
  const int q = bw * bh / 20;
  int sum = 0, cnt = 0;
  for (int by = 0; by < nby; ++by)
    for (int bx = 0; bx < nbx; ++bx) {
      int hist[256] = {};
      for (int y = 0; y < bh; y += 2)
        for (int x = 0; x < bw; x += 2) hist[im.at(xs[bx] + x, ys[by] + y)]++;
      // T is the level reached when counting down from white passes q samples, B the same counting
      // up from black. With q = 4 they are the fifth brightest and the fifth darkest sample, so a
      // few outliers move neither.
      int T = 0, B = 255, acc = 0;
      for (int v = 255; v >= 0; --v)
        if ((acc += hist[v]) > q) { T = v; break; }
      acc = 0;
      for (int v = 0; v < 256; ++v)
        if ((acc += hist[v]) > q) { B = v; break; }
      // A zero marks a block that is not clipped. A kept T is at least 16, since it either exceeds
      // B by more than 15 or is no lower than a B of 129 or more, so it can't be mistaken for that
      // mark.
      const int cv = (T - B > 15 || (B >= 129 && B < 170)) ? T : 0;
      c[by * nbx + bx] = cv;
      if (cv) { sum += cv; cnt++; }
    }
  // The added one avoids a division by zero when no block is kept and also pulls the mean down:
  // levels 150 and 170 give 320 / 3 = 106.
  const int m = sum / (cnt + 1);
  // Each kept level moves a third of the way to the mean. The factor 21845 / 65536 is just under
  // 1/3, so exact thirds come out one lower: m = 106 and v = 150 give 406 and then 135, while a
  // sum of 300 gives 99. A plain division by 3 would not match.
  for (auto& v : c)
    if (v) v = ((m + 2 * v) * 21845) >> 16;
  std::vector<int> d((size_t)w * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Pixels right of or below the grid borrow the level of the nearest last block.
      const int bx = std::min(x / bw, nbx - 1), by = std::min(y / bh, nby - 1);
      const int cv = c[by * nbx + bx], p = im.at(x, y);
      // Only the rows under the grid have the exception, not the columns to its right. With a
      // level of 135 a pixel of 160 there stays 160, while 159 is cut to 135.
      const bool below = y >= nby * bh;
      d[y * w + x] = (cv == 0 || (below && p - cv >= 25)) ? p : std::min(p, cv);
    }
  // At an edge two values are averaged exactly, rounding down; elsewhere 85 / 256 stands in for
  // 1/3 and loses a little more, so three values of 255 give 254.
  auto mean3 = [](int a, int b, int cc, bool edge) { return edge ? (a + b) >> 1 : ((a + b + cc) * 85) >> 8; };
  // Columns first, then rows. Each pass rounds down by itself, so a single nine-pixel mean would
  // give other values.
  std::vector<int> t(d.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (y == 0) t[y * w + x] = mean3(d[x], d[w + x], 0, true);
      else if (y == h - 1) t[y * w + x] = mean3(d[(h - 2) * w + x], d[y * w + x], 0, true);
      else t[y * w + x] = mean3(d[(y - 1) * w + x], d[y * w + x], d[(y + 1) * w + x], false);
    }
  std::vector<uint8_t> out(d.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int* r = &t[y * w];
      int v = x == 0 ? mean3(r[0], r[1], 0, true)
              : x == w - 1 ? mean3(r[w - 2], r[w - 1], 0, true)
                           : mean3(r[x - 1], r[x], r[x + 1], false);
      out[y * w + x] = (uint8_t)v;
    }
  return out;
}

// The border is copied unchanged. Inside, the centre is counted twice, once as the start value and
// once in the loop, which makes ten weights and explains the division by 10; nine neighbours of
// 255 give 2550 / 10 = 255.
std::vector<uint8_t> naive_kind10(const Img& im) {
  std::vector<uint8_t> out((size_t)im.w * im.h);
  for (int y = 0; y < im.h; ++y)
    for (int x = 0; x < im.w; ++x) {
      if (x == 0 || y == 0 || x == im.w - 1 || y == im.h - 1) {
        out[y * im.w + x] = im.at(x, y);
        continue;
      }
      int s = im.at(x, y);
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) s += im.at(x + dx, y + dy);
      out[y * im.w + x] = (uint8_t)(s / 10);
    }
  return out;
}

TEST(Code2dMorph, Kinds7And10MatchNaive) {
  // 47 x 47 makes the largest block grid (23 x 23).
  for (auto sz : {std::pair<int, int>{40, 40}, {47, 47}, {63, 81}, {200, 130}}) {
    for (int variant = 0; variant < 3; ++variant) {
      Img im(sz.first, sz.second, 31 * variant + sz.first);
      // Variants: noise, a bright smooth ramp (B in 129..169), dark with highlights.
      for (int y = 0; y < im.h; ++y)
        for (int x = 0; x < im.w; ++x) {
          // Only pixels inside the width are rewritten, so the padding stays noise in all
          // variants.
          uint8_t& p = im.px[(size_t)y * im.stride + x];
          if (variant == 1) p = (uint8_t)(140 + (x + y) % 20);
          if (variant == 2) p = (uint8_t)(((x * 7 + y * 3) % 11 == 0) ? 250 : 20 + (p & 15));
        }
      EXPECT_EQ(run_kind(im, 7), naive_kind7(im)) << im.w << "x" << im.h << " v" << variant;
      EXPECT_EQ(run_kind(im, 10), naive_kind10(im)) << im.w << "x" << im.h;
    }
  }
}

TEST(Code2dMorph, MeanOfBrightIs254) {
  std::vector<uint8_t> img(40 * 40, 255), tmp(40 * 40);
  // The mean is written back into img; tmp only holds the intermediate pass.
  morph_mean_3x3(img.data(), {40, 40}, tmp.data());
  // One pass of three 255s gives 254: the top row takes one inner pass, the
  // centre two, the corner none.
  EXPECT_EQ(img[20], 254);
  // The second pass starts from 254: 3 x 254 = 762, and 762 x 85 / 256 rounds down to 253.
  EXPECT_EQ(img[20 * 40 + 20], 253);
  EXPECT_EQ(img[0], 255);
}

TEST(Code2dMorph, ArgumentTable) {
  std::vector<uint8_t> src(64 * 64, 9), dst(64 * 64, 77);
  auto scratch = scratch_for(64, 64);
  uint32_t word = 0;
  CodeRecgTraceWord tr{&word}, no_word{nullptr};
  // The first row is valid, and most of the others spoil a single argument of it, so the expected
  // code belongs to that argument. Kinds 0 and 11 lie just outside the accepted range of 1 to 10,
  // and 39 just under the smallest accepted side of 40.
  struct Case {
    const uint8_t* src;
    int stride, w, h;
    uint8_t* dst;
    uint8_t* scratch;
    int kind;
    CodeRecgTraceWord* tr;
    int expect;
  } cases[] = {
      {src.data(), 64, 40, 40, dst.data(), scratch.data(), 1, &tr, 0},
      {src.data(), 64, 39, 40, dst.data(), scratch.data(), 1, &tr, -27},
      {src.data(), 64, 40, 39, dst.data(), scratch.data(), 1, &tr, -27},
      {src.data(), 64, 40, 40, dst.data(), scratch.data(), 0, &tr, -26},
      {src.data(), 64, 40, 40, dst.data(), scratch.data(), 11, &tr, -26},
      {src.data(), 39, 40, 40, dst.data(), scratch.data(), 1, &tr, -28},
      {nullptr, 64, 40, 40, dst.data(), scratch.data(), 1, &tr, -21},
      {src.data(), 64, 40, 40, nullptr, scratch.data(), 1, &tr, -21},
      {src.data(), 64, 40, 40, dst.data(), nullptr, 1, &tr, -21},
      {src.data(), 64, 40, 40, dst.data(), scratch.data(), 1, nullptr, -21},
      {src.data(), 64, 40, 40, dst.data(), scratch.data(), 1, &no_word, -21},
      // 2^31-1 x 2^31-1: the scratch size passes 2^63 - 1 (checked before any access).
      {src.data(), INT32_MAX, INT32_MAX, INT32_MAX, dst.data(), scratch.data(), 1, &tr, -22},
  };
  for (const auto& c : cases) {
    // The valid row writes to dst, so the marker value has to be restored before each call.
    std::fill(dst.begin(), dst.end(), 77);
    EXPECT_EQ(code2d_morphology(c.src, c.stride, {c.w, c.h}, c.dst, c.scratch, c.kind, c.tr),
              c.expect)
        << c.w << "x" << c.h << " stride " << c.stride << " kind " << c.kind;
    if (c.expect != 0) {
      // A rejected call must leave the output untouched.
      for (uint8_t v : dst) ASSERT_EQ(v, 77);
    }
  }
  int64_t n = 0;
  EXPECT_TRUE(code2d_morph_scratch_bytes(40, 40, &n));
  // Pins the exact scratch size for the smallest accepted image, 8104 bytes.
  EXPECT_EQ(n, 2 * 3200 + 1704);
}

TEST(Code2dMorph, InvertAndMinFilters) {
  Img im(33, 5, 3);
  std::vector<uint8_t> out(im.px.size(), 1);
  code2d_invert_image(im.px.data(), im.stride, {im.w, im.h}, out.data(), nullptr);
  // The inverted image keeps the pitch of its input, not a packed one. A caller that needs packed
  // rows has to invert them one at a time.
  for (int y = 0; y < im.h; ++y)
    for (int x = 0; x < im.w; ++x) ASSERT_EQ(out[y * im.stride + x], 255 - im.at(x, y));
  // Differs from both the width and the source stride, so mixing up the two pitches shows.
  const int ds = im.w + 3;
  std::vector<uint8_t> h3((size_t)ds * im.h), v3((size_t)ds * im.h);
  code2d_min_filter_3(im.px.data(), im.stride, h3.data(), ds, {im.w, im.h});
  code2d_min_filter_3v(im.px.data(), im.stride, v3.data(), ds, {im.w, im.h});
  for (int y = 0; y < im.h; ++y)
    for (int x = 0; x < im.w; ++x) {
      int mh = 255, mv = 255;
      for (int d = -1; d <= 1; ++d) {
        mh = std::min<int>(mh, im.at(std::clamp(x + d, 0, im.w - 1), y));
        mv = std::min<int>(mv, im.at(x, std::clamp(y + d, 0, im.h - 1)));
      }
      ASSERT_EQ(h3[y * ds + x], mh);
      ASSERT_EQ(v3[y * ds + x], mv);
    }
}

// Naive clamped-window threshold.
std::vector<uint8_t> naive_local_mean(const Img& im, int window) {
  // The even window is not centred: it reaches h2 pixels back but only h2 - 1 forward. For window
  // 10 that is x - 5 to x + 4.
  const int W = window & ~1, h2 = W / 2;
  std::vector<uint8_t> out((size_t)im.w * im.h);
  for (int y = 0; y < im.h; ++y)
    for (int x = 0; x < im.w; ++x) {
      uint32_t s = 0;
      for (int r = y - h2; r < y + h2; ++r)
        for (int c = x - h2; c < x + h2; ++c)
          s += im.at(std::clamp(c, 0, im.w - 1), std::clamp(r, 0, im.h - 1));
      // Compares grey + 3 with the window mean without dividing, so no rounding enters. With W =
      // 10 a pixel of 97 is marked only when the sum exceeds 10000, a mean above 100.
      out[y * im.w + x] = (uint32_t)(im.at(x, y) + 3) * W * W < s;
    }
  return out;
}

TEST(Code2dBinarize, LocalMeanMatchesNaive) {
  // Windows wider and taller than the image too, odd windows round down.
  for (auto c : {std::tuple<int, int, int>{40, 40, 10}, {57, 31, 30}, {13, 9, 42}, {1, 1, 6},
                 {64, 20, 7}, {100, 3, 2}}) {
    Img im(std::get<0>(c), std::get<1>(c), 5 + std::get<2>(c));
    for (int y = 0; y < im.h; ++y)  // smooth background with dark dots
      for (int x = 0; x < im.w; ++x) {
        uint8_t& p = im.px[(size_t)y * im.stride + x];
        p = (uint8_t)(((x / 3 + y / 2) % 4 == 0) ? (p & 63) : 150 + (p & 31));
      }
    // The 9 is neither of the two legal outputs, so a pixel that was never written fails.
    std::vector<uint8_t> out((size_t)im.w * im.h, 9);
    std::vector<uint32_t> cols(im.w);
    code2d_binarize_local_mean(im.px.data(), im.stride, {im.w, im.h}, out.data(), std::get<2>(c),
                               cols.data());
    EXPECT_EQ(out, naive_local_mean(im, std::get<2>(c))) << im.w << "x" << im.h;
  }
}

// On a flat image each pixel equals its mean, and 126 x W x W is never below 123 x W x W, so the
// margin keeps empty areas clear.
TEST(Code2dBinarize, FlatImageIsClear) {
  std::vector<uint8_t> img(50 * 50, 123), out(50 * 50, 9);
  std::vector<uint32_t> cols(50);
  code2d_binarize_local_mean(img.data(), 50, {50, 50}, out.data(), 42, cols.data());
  for (uint8_t v : out) ASSERT_EQ(v, 0);
}

TEST(Code2dBinarize, ErodeImage) {
  Img im(70, 70, 11);
  std::vector<uint8_t> eroded(70 * 70), scratch(70 * 70), binary(70 * 70);
  Code2dImage rec{im.px.data(), im.stride, im.w, im.h};
  // The size argument 7 stands for a window of 6 x 7 = 42, the one given to the naive loop below.
  code2d_erode_image(&rec, eroded.data(), scratch.data(), {70, 70}, binary.data(), 7, nullptr);
  const cv::Mat ref = cv_kind(im, 1);
  // The noise is overwritten at once; this Img only lets the naive threshold run on the eroded
  // pixels, which proves that the binary image comes from them and not from the source.
  Img er(70, 70, 0, 0);
  for (int y = 0; y < 70; ++y)
    for (int x = 0; x < 70; ++x) {
      ASSERT_EQ(eroded[y * 70 + x], ref.at<uint8_t>(y, x));
      er.px[y * 70 + x] = eroded[y * 70 + x];
    }
  EXPECT_EQ(binary, naive_local_mean(er, 42));
}

}  // namespace
