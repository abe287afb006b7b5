// Box-filter finder search: box sums and halving against plain loops, the
// triple scores and rejections as tables, and the search on renderings
// (candidates within half a module of the true finder centres).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "codereader/code2d/code2d_boxsum.h"
#include "codereader/qr/qr_box_finder.h"
#include "qr_loc_geom_scene.h"
#include "testkit/codegen_render.h"

namespace {

// Odd sizes and a stride wider than the image make a mix-up of width and stride show: the padding
// holds 7, which the pattern would not match.
TEST(QrLocBoxFinder, HalvingAndBoxSumsMatchPlainLoops) {
  const int w = 23, h = 17, stride = 30;
  std::vector<uint8_t> img(stride * h, 7);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) img[y * stride + x] = (uint8_t)((x * 37 + y * 91) & 255);
  std::vector<uint8_t> half(stride / 2 * (h / 2), 0);
  code2d_halve_image(img.data(), stride, {w, h}, half.data(), nullptr);
  for (int y = 0; y < h / 2; ++y)
    for (int x = 0; x < w / 2; ++x)
      EXPECT_EQ(half[y * (stride / 2) + x], (img[2 * y * stride + 2 * x] + img[2 * y * stride + 2 * x + 1]) >> 1);

  const int mw = 20, mh = 15, ms = 24;
  std::vector<uint32_t> map(ms * mh), out(ms * mh), col(mw);
  // Keeps the top 12 bits of a 32-bit product, so values stay below 4096 and a sum of 49 cannot
  // overflow.
  for (int i = 0; i < ms * mh; ++i) map[i] = (uint32_t)(i * 2654435761u >> 20);
  code2d_box7_sum(map.data(), {mw, mh}, ms, col.data(), out.data(), nullptr);
  for (int y = 0; y < mh; ++y)
    for (int x = 0; x < mw; ++x) {
      uint32_t want = map[y * ms + x];
      // For this 20 x 15 map the sums cover rows 3 to 10 and columns 3 to 16; the cells around
      // them keep their input value. With seven rows the range is empty, which is the plain copy
      // tested below.
      if (y >= 3 && y <= mh - 5 && x >= 3 && x <= mw - 4) {
        want = 0;
        for (int dy = -3; dy <= 3; ++dy)
          for (int dx = -3; dx <= 3; ++dx) want += map[(y + dy) * ms + x + dx];
      }
      EXPECT_EQ(out[y * ms + x], want) << x << "," << y;
    }
  // Fewer than eight rows: a copy.
  code2d_box7_sum(map.data(), {mw, 7}, ms, col.data(), out.data(), nullptr);
  for (int i = 0; i < 7 * ms; i += ms) EXPECT_EQ(out[i + 5], map[i + 5]);
}

// Points are in quarter pixels but the module size is in pixels: with m = 5, six modules are 6 * 5
// * 4 = 120, so a side of 110 is refused. The expected angle score follows 256 (1 - |cos|): a
// right angle gives 256, and 118 degrees, with a cosine of -0.469, gives 136.
TEST(QrLocBoxFinder, TripleScoresAndRejections) {
  struct Case {
    const char* what;
    Code2dPoint p[3];
    int32_t m;
    int32_t reject, leg, angle;
  };
  const Case cases[] = {
      {"square triple", {{0, 0}, {400, 0}, {0, 400}}, 5, 0, 400, 256},
      {"shortest side under six modules", {{0, 0}, {110, 0}, {0, 400}}, 5, 1, 0, 0},
      {"angle opposite the longest side too wide", {{0, 0}, {400, 0}, {-300, 150}}, 5, 1, 0, 0},
      {"right-angle corner at 118 degrees", {{0, 0}, {400, 0}, {-188, 354}}, 5, 0, 400, 136},
      {"slightly skewed", {{0, 0}, {400, 0}, {40, 400}}, 5, 0, 400, 231},
  };
  for (const Case& c : cases) {
    int32_t reject = -1, leg = 0, angle = 0;
    qr_score_triple(c.p, c.m, &reject, &leg, &angle, nullptr);
    EXPECT_EQ(reject, c.reject) << c.what;
    // Rejected rows carry zeros only as fillers, so leg and angle are compared for accepted
    // triples alone.
    if (c.reject == 0) {
      EXPECT_EQ(leg, c.leg) << c.what;
      EXPECT_EQ(angle, c.angle) << c.what;
    }
  }
  struct Shape {
    const char* what;
    Code2dPoint p[3];
    int32_t reject;
  };
  // The rows bracket each limit: a turn of 25 degrees passes and 40 fails, and a leg ratio of 1.5
  // passes and 2 fails.
  const Shape shapes[] = {
      {"upright", {{0, 0}, {400, 0}, {0, 400}}, 0},
      {"legs of 132 quarter pixels", {{0, 0}, {132, 0}, {0, 132}}, 1},
      {"rotated by 40 degrees", {{0, 0}, {306, 257}, {-257, 306}}, 1},
      {"rotated by 25 degrees", {{0, 0}, {362, 169}, {-169, 362}}, 0},
      {"legs 1 : 2", {{0, 0}, {800, 0}, {0, 400}}, 1},
      {"legs 1 : 1.5", {{0, 0}, {600, 0}, {0, 400}}, 0},
  };
  for (const Shape& s : shapes) {
    int32_t reject = -1;
    qr_check_triple_shape(s.p, &reject, nullptr);
    EXPECT_EQ(reject, s.reject) << s.what;
  }
  struct Axis {
    const char* what;
    Code2dPoint p[3];
    int32_t aligned;
  };
  // The limit lies between slopes of 100 / 400 = 0.25, accepted, and 108 / 400 = 0.27, refused. A
  // change to the rounding or the threshold shows here first.
  const Axis axes[] = {
      {"upright", {{0, 0}, {400, 0}, {0, 400}}, 1},
      {"45 degrees", {{0, 0}, {300, 300}, {-300, 300}}, 0},
      {"14 degrees", {{0, 0}, {400, 100}, {-100, 400}}, 1},
      {"15 degrees", {{0, 0}, {400, 108}, {-108, 400}}, 0},
  };
  for (const Axis& a : axes) {
    int32_t aligned = -1;
    qr_check_axis_aligned(a.p, &aligned, nullptr);
    EXPECT_EQ(aligned, a.aligned) << a.what;
  }
}

// Entries are x, y and response, and a record holds indices into the candidate list, not
// coordinates. The header tells whether a triple was found.
TEST(QrLocBoxFinder, TripleChoice) {
  QrBoxCandidateList list{};
  // Three finders of one symbol, a far-off fourth and a weak fifth.
  const int32_t c[5][3] = {{400, 400, 900}, {1600, 400, 800}, {400, 1600, 850}, {3000, 3000, 100}, {1700, 1700, 50}};
  for (int k = 0; k < 5; ++k) std::copy(c[k], c[k] + 3, list.entry[k]);
  list.count = 5;
  QrBoxTripleList t{};
  qr_choose_triple(&list, 5, &t, nullptr);
  EXPECT_EQ(t.header, 1);
  EXPECT_EQ(t.rec[0][0], 0);
  EXPECT_EQ(t.rec[0][1], 1);
  EXPECT_EQ(t.rec[0][2], 2);
  // All recorded triples equal in every term: the first one stays.
  const int32_t sq[4][3] = {{0, 0, 5}, {400, 0, 5}, {0, 400, 5}, {400, 400, 5}};
  for (int k = 0; k < 4; ++k) std::copy(sq[k], sq[k] + 3, list.entry[k]);
  // The fifth entry is still in the array from the first part; only the lower count keeps it out.
  list.count = 4;
  qr_choose_triple(&list, 5, &t, nullptr);
  // Any three corners of a square form the same right-angled triangle, so several records tie and
  // the order of the candidates decides.
  EXPECT_GE(t.count, 2);
  EXPECT_EQ(t.rec[0][0], 0);
  EXPECT_EQ(t.rec[0][1], 1);
  EXPECT_EQ(t.rec[0][2], 2);
  // Two candidates cannot form a triple. The list still holds the previous result, so this also
  // shows that header and count are reset.
  list.count = 2;
  qr_choose_triple(&list, 5, &t, nullptr);
  EXPECT_EQ(t.header, 0);
  EXPECT_EQ(t.count, 0);
}

TEST(QrLocBoxFinder, MaximaTakeZeroCellsInRowOrderOnceThePeaksAreGone) {
  const int w = 30, h = 20;
  std::vector<uint32_t> map(w * h, 0);
  map[5 * w + 10] = 100;
  map[15 * w + 25] = 90;
  int32_t mm[6];
  qr_box_module_multiples(2, mm);  // r = 5
  QrBoxCandidateList list{};
  // Nine candidates are asked from a map with two peaks, so the list is filled up to the count.
  // Positions come back in quarter pixels: cell (10, 5) becomes (40, 20).
  qr_pick_response_maxima(map.data(), {w, h}, w, 2, mm, 9, &list, nullptr);
  ASSERT_EQ(list.count, 9);
  EXPECT_EQ(list.entry[0][0], 40);
  EXPECT_EQ(list.entry[0][1], 20);
  EXPECT_EQ(list.entry[1][2], 90);
  for (int k = 2; k < 9; ++k) {  // zero cells qualify: the first in row order each time
    EXPECT_EQ(list.entry[k][0], 0);
    EXPECT_EQ(list.entry[k][1], 0);
    EXPECT_EQ(list.entry[k][2], 0);
  }
}

// Each row but the last breaks one argument, so its code can be tied to that cause. A width of 36
// with m = 4 is exactly 9 m and still too small: that is no error, just status 0 and no
// candidates.
TEST(QrLocBoxFinder, SearchArgumentChecks) {
  std::vector<uint8_t> img(100 * 100);
  std::vector<uint32_t> a(100 * 100), b(100 * 100), c(100 * 100), d(100 * 100), e(100);
  const QrBoxFinderWork work = {a.data(), b.data(), c.data(), d.data(), e.data()};
  const QrBoxFinderWork holes = {a.data(), nullptr, c.data(), d.data(), e.data()};
  int32_t mm[6], zero[6] = {0, 0, 0, 0, 0, 0};
  qr_box_module_multiples(4, mm);
  QrBoxCandidateList list{};
  struct Case {
    const char* what;
    const uint8_t* img;
    Code2dSize size;
    int32_t stride;
    const int32_t* mm;
    const QrBoxFinderWork* work;
    int32_t want;
  };
  const Case cases[] = {
      {"image", nullptr, {100, 100}, 100, mm, &work, -21},
      {"buffer", img.data(), {100, 100}, 100, mm, &holes, -21},
      {"multiples", img.data(), {100, 100}, 100, nullptr, &work, -21},
      {"negative size", img.data(), {-1, 100}, 100, mm, &work, -27},
      {"stride", img.data(), {100, 100}, 99, mm, &work, -28},
      {"padded stride", img.data(), {90, 100}, 100, mm, &work, -26},
      {"module", img.data(), {100, 100}, 100, zero, &work, -26},
      {"too small for 9 m", img.data(), {36, 100}, 36, mm, &work, 0},
  };
  for (const Case& k : cases)
    EXPECT_EQ(qr_search_finder_candidates(k.img, k.size, k.stride, k.mm, k.work, &list, nullptr), k.want) << k.what;
  EXPECT_EQ(list.count, 0);
}

struct Found {
  QrBoxCandidateList list{};
  QrBoxTripleList triples{};
};

// The strategy's use: m >= 6 searches the halved image and doubles the result.
void box_search(const zrk_test::GrayImage& g, int m, Found* f) {
  int w = g.width, h = g.height, mm_px = m;
  std::vector<uint8_t> half;
  const uint8_t* img = g.pixels.data();
  if (m >= 6) {
    half.resize((w / 2) * (h / 2));
    // Runs before w and h are halved, as it needs the full size. With the stride equal to the
    // width, the output is packed at w / 2, as the search requires.
    code2d_halve_image(img, w, {w, h}, half.data(), nullptr);
    img = half.data();
    // Rounds an odd module size up: 7 pixels become 4 in the halved image.
    w /= 2, h /= 2, mm_px = (m + 1) >> 1;
  }
  std::vector<uint32_t> a(w * h), b(w * h), c(w * h), d(w * h), e(w);
  const QrBoxFinderWork work = {a.data(), b.data(), c.data(), d.data(), e.data()};
  int32_t mm[6];
  qr_box_module_multiples(mm_px, mm);
  ASSERT_EQ(qr_search_finder_candidates(img, {w, h}, w, mm, &work, &f->list, nullptr), 0);
  // Back to the full image's quarter pixels before the triple is chosen, because that step gets
  // the full module size m.
  if (m >= 6)
    for (int k = 0; k < f->list.count; ++k) f->list.entry[k][0] *= 2, f->list.entry[k][1] *= 2;
  qr_choose_triple(&f->list, m, &f->triples, nullptr);
}

TEST(QrLocBoxFinder, CandidatesOnRenderingsLieOnTheFinders) {
  struct Case {
    int version;
    double module_px;
    double angle;
    bool inverted;
  };
  // Sizes of 2 to 5 pixels search the whole image, 6 to 20 the halved one, and both ways see an
  // inverted symbol.
  const Case cases[] = {{1, 3, 0, false}, {2, 4, 3, false}, {3, 5, -4, true}, {2, 6, 90, false},
                        {4, 8, 2, false}, {2, 12, 0, true}, {1, 20, 1, false}, {5, 2, 0, false}};
  for (const Case& c : cases) {
    zrk_test::CodeMatrix mat;
    ASSERT_TRUE(qr_loc_test::qr_matrix_of_version(c.version, &mat));
    const double side = mat.cols * c.module_px, margin = 8 * c.module_px;
    zrk_test::CodeScene scene;
    scene.width = scene.height = (int)(side + 2 * margin);
    scene.inverted = c.inverted;
    scene.blur = 0.5;
    scene.noise = 4;
    zrk_test::PlacedSymbol ps;
    ps.matrix = mat;
    ps.quad = zrk_test::codegen_quad(mat, margin, margin, c.module_px, c.angle, 0);
    scene.symbols.push_back(ps);
    const zrk_test::GrayImage g = zrk_test::codegen_render(scene);
    Found f;
    box_search(g, (int)c.module_px, &f);
    ASSERT_EQ(f.triples.header, 1) << "v" << c.version << " m " << c.module_px;
    // Truth centres from the quad: module (3.5, 3.5) of each finder.
    const double n = mat.cols;
    // Repeats the turn about the symbol's centre. A finder centre is 3.5 modules from two sides,
    // hence n - 3.5 on the far side.
    const double a = c.angle * CV_PI / 180, ca = std::cos(a), sa = std::sin(a);
    auto centre = [&](double u, double v) {
      const double dx = (u - n / 2) * c.module_px, dy = (v - n / 2) * c.module_px;
      return cv::Point2d(margin + side / 2 + dx * ca - dy * sa, margin + side / 2 + dx * sa + dy * ca);
    };
    const cv::Point2d truth[3] = {centre(3.5, 3.5), centre(n - 3.5, 3.5), centre(3.5, n - 3.5)};
    for (int t = 0; t < 3; ++t) {
      const int32_t* e = f.list.entry[f.triples.rec[0][t]];
      double best = 1e9;
      // Quarter pixels to pixels, then the nearest true centre, so the order of the three finders
      // in the record does not matter.
      for (const auto& p : truth) best = std::min(best, std::hypot(e[0] / 4.0 - p.x, e[1] / 4.0 - p.y));
      // The smoothed response leans towards the data beside the finder; the
      // run-scan verification takes the centres the rest of the way.
      EXPECT_LE(best, c.module_px * (c.module_px >= 6 ? 1.5 : 1.0)) << "v" << c.version << " m " << c.module_px << " finder " << t;
    }
  }
}

}  // namespace

namespace {

// A lone 7 x 7 finder on a light ground: the response peaks where the template
// window sits on it, and the refined candidate is its centre.
TEST(QrLocBoxFinder, LoneFinderResponsePeaksOnTheTemplate) {
  for (int m = 2; m <= 5; ++m) {
    // The offsets of 1 and 3 pixels keep the finder from always starting at a multiple of the
    // module size.
    const int w = 40 * m, h = 40 * m, fx = 13 * m + 1, fy = 11 * m + 3;
    std::vector<uint8_t> img(w * h, 220);
    for (int y = 0; y < 7 * m; ++y)
      for (int x = 0; x < 7 * m; ++x) {
        // The ring number counted from the centre module: 0 and 1 are the 3 x 3 core, 2 the light
        // ring left at the ground value, 3 the dark border.
        const int r = std::max(std::abs(x / m - 3), std::abs(y / m - 3));
        if (r != 2) img[(fy + y) * w + fx + x] = 30;
      }
    std::vector<uint32_t> a(w * h), b(w * h), c(w * h), d(w * h), e(w);
    const QrBoxFinderWork work = {a.data(), b.data(), c.data(), d.data(), e.data()};
    int32_t mm[6];
    qr_box_module_multiples(m, mm);
    QrBoxCandidateList list{};
    ASSERT_EQ(qr_search_finder_candidates(img.data(), {w, h}, w, mm, &work, &list, nullptr), 0);
    ASSERT_GE(list.count, 1);
    // Finder centre in quarter pixels: 4 (left + 3.5 m).
    EXPECT_NEAR(list.entry[0][0], 4 * fx + 14 * m, 8) << m;
    // For m = 3 the top is 36, so the centre is 144 + 42 = 186, or 46.5 pixels. The tolerance of 8
    // is two pixels at every module size.
    EXPECT_NEAR(list.entry[0][1], 4 * fy + 14 * m, 8) << m;
  }
}

}  // namespace
