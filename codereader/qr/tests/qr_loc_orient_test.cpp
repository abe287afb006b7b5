// Orientation estimator: the fixed-point transforms against a double DFT, the
// profile and merge rules as tables, and edge directions of rendered symbols.
#include <gtest/gtest.h>
#include <qrencode.h>

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "codereader/code2d/code2d_orient_fft.h"
#include "codereader/qr/qr_orient.h"
#include "testkit/codegen_render.h"

namespace {

// Owns the memory behind the raw pointers of OrientWork. The widest window estimate() makes is 201
// x 201 (half 100 on both sides plus the centre pixel), and a crop of half 200 is halved before it
// is copied, so 301 x 301 is enough for each path.
struct OrientBuffers {
  std::vector<uint8_t> window = std::vector<uint8_t>(301 * 301);
  std::vector<uint8_t> half = std::vector<uint8_t>(301 * 301);
  std::vector<uint32_t> histogram = std::vector<uint32_t>(256);
  // An initialiser such as square = gradient copies an earlier member, and members are built in
  // declaration order, so a vector has to stay behind the one it copies.
  std::vector<int32_t> gradient = std::vector<int32_t>(301 * 301), square = gradient;
  std::vector<int32_t> resampled = std::vector<int32_t>(128 * 128), spectrum = resampled,
                       trans_re = resampled, trans_im = resampled;
  std::vector<int32_t> line_re = std::vector<int32_t>(128), line_im = line_re;
  std::vector<int32_t> lists[5] = {std::vector<int32_t>(96), std::vector<int32_t>(96),
                                   std::vector<int32_t>(96), std::vector<int32_t>(96),
                                   std::vector<int32_t>(96)};
  std::vector<int32_t> off_a = std::vector<int32_t>(240), off_b = off_a;
  std::vector<int32_t> scratch = std::vector<int32_t>(180), dir = scratch;
  // The list is positional: it has to follow the field order of OrientWork, and most entries are
  // int32_t pointers that would swap without a compile error. The pointers hold as long as this
  // object lives and no vector is resized.
  OrientWork work() {
    return {window.data(),      half.data(),     histogram.data(), gradient.data(),
            square.data(),      resampled.data(), spectrum.data(), line_re.data(),
            line_im.data(),     trans_re.data(), trans_im.data(),  lists[0].data(),
            lists[1].data(),    lists[2].data(), lists[3].data(),  lists[4].data(),
            off_a.data(),       off_b.data(),    scratch.data(),   dir.data()};
  }
};

// The caller's order for one candidate of size z centred at c.
OrientResult estimate(const zrk_test::GrayImage& img, Code2dPoint c, int z, OrientBuffers& b,
                      int* path_half = nullptr) {
  OrientWork w = b.work();
  const Code2dSize isz{img.width, img.height};
  // Size 200 takes half 67, 201 takes 100 and 301 takes 200. The same limits choose the halving
  // and the large or small spectrum below, so they have to change together.
  const int half = z >= 301 ? 200 : z >= 201 ? 100 : 67;
  if (path_half) *path_half = half;
  Code2dPoint centre = c, origin, reach;
  Code2dSize size;
  // Rewrites centre from image to window coordinates. The argument c keeps the image position,
  // which the refinement needs later.
  orient_crop_window(isz, &centre, half, &origin, &size, &reach);
  const uint8_t* src = img.pixels.data() + (int64_t)origin.y * img.width + origin.x;
  int32_t stride = img.width;
  // After halving, centre and reach must be halved too, since the steps below measure in pixels of
  // the smaller window.
  if (z >= 301) {
    Code2dSize out;
    orient_downsample(src, stride, size, 2, w.half, &out, nullptr);
    src = w.half;
    stride = out.width;
    size = out;
    centre = {centre.x / 2, centre.y / 2};
    reach = {reach.x / 2, reach.y / 2};
  }
  orient_copy_window(src, stride, size, w.window, w.histogram, nullptr);
  int32_t scale = 0;
  orient_edge_statistics(w.window, size.width, size, centre,
                         std::min(reach.x / 2, reach.y / 2), &scale, nullptr);
  // The floor of 1 keeps a scale of zero from reaching the gradient and the refinement.
  scale = std::max(scale, 1);
  orient_gradient_image(w.window, size.width, size, scale, w.gradient, nullptr);
  OrientResult r{};
  if (z > 200)
    orient_spectral_angles_large(w.gradient, size, centre, &r, &w, nullptr);
  else
    orient_spectral_angles_small(w.gradient, size, centre, &r, &w, nullptr);
  // Refinement reads the full image again, with c and half in unhalved pixels. It runs only if a
  // second angle was found and the candidate is larger than 150 pixels, and it must come before
  // the final pair is selected.
  if (r.angle2 != kOrientNoAngle && z > 150)
    orient_refine_angles(img.pixels.data(), img.width, isz, c, scale, half, &r, &w, nullptr);
  orient_select_angle_pair(&r, &w, nullptr);
  return r;
}

zrk_test::CodeMatrix qr_matrix(const char* text, int version) {
  QRcode* q = QRcode_encodeString(text, version, QR_ECLEVEL_M, QR_MODE_8, 1);
  zrk_test::CodeMatrix m;
  m.rows = m.cols = q->width;
  // Bit 0 of a libqrencode module byte is its colour, 1 for dark; the other bits describe the
  // module's role and are masked off. The modules are copied out before the library's symbol is
  // freed.
  for (int i = 0; i < q->width * q->width; ++i) m.dark.push_back(q->data[i] & 1);
  QRcode_free(q);
  return m;
}

// Directions repeat every 180 degrees: 179 against 1 differs by 178, which gives min(178, 2) = 2.
// The remainder is needed because a truth of t + 90 reaches 269: 5 against 265 is 260, then 80.
double mod180_distance(double a, double b) {
  double d = std::fmod(std::fabs(a - b), 180.0);
  return std::min(d, 180.0 - d);
}

// Worse of the two directions against the truth pair {t, t + 90}, either order.
double pair_error(const OrientResult& r, double t) {
  // Taking the maximum keeps one good angle from hiding a bad one. For angles 120 and 30 with t =
  // 30 the same order gives 90 and the swapped order 0, so the error is 0.
  const double same = std::max(mod180_distance(r.angle1, t), mod180_distance(r.angle2, t + 90));
  const double swapped =
      std::max(mod180_distance(r.angle1, t + 90), mod180_distance(r.angle2, t));
  return std::min(same, swapped);
}

}  // namespace

TEST(QrLocOrient, TwiddleTablesHoldConsumptionOrderAndCounts) {
  // One pair per butterfly: 6 stages of 32 make 192 for 64 points, and 7 stages of 64 make 448 for
  // 128.
  EXPECT_EQ(orient_twiddle_pairs(64), 192);
  EXPECT_EQ(orient_twiddle_pairs(128), 448);
  const int32_t* t = orient_twiddles_64_q10();
  // Stage m = 1: one pair (1024, 0) per group (32 groups); stage m = 2 starts after them.
  for (int g = 0; g < 32; ++g) {
    EXPECT_EQ(t[2 * g], 1024);
    EXPECT_EQ(t[2 * g + 1], 0);
  }
  // Pair 32 opens stage m = 2 with k = 0, and the next pair is k = 1, a quarter turn. Its sine is
  // stored as +1024, so the tables hold positive sines.
  EXPECT_EQ(t[64], 1024);
  EXPECT_EQ(t[66], 0);  // cos(pi / 2) truncated
  EXPECT_EQ(t[67], 1024);
  const int32_t* q = orient_twiddles_128_q16();
  const int last = 2 * (448 - 1);  // m = 64, k = 63
  // The cosine is negative here, so the rounding direction shows: about -65457.06 has to be stored
  // as -65457, where rounding down would give -65458.
  EXPECT_EQ(q[last], (int32_t)std::trunc(std::cos(M_PI * 63 / 64) * 65536));
  EXPECT_EQ(q[last + 1], (int32_t)std::trunc(std::sin(M_PI * 63 / 64) * 65536));
}

TEST(QrLocOrient, OneDimensionalTransformsMatchDftForEverySize) {
  // A fixed seed makes failures repeatable. The generator runs on from one check to the next, so
  // inserting a check changes the input of those after it.
  std::mt19937 rng(7);
  auto check = [&](auto fft, int n, double tol) {
    std::vector<int32_t> re(n), im(n);
    std::uniform_int_distribution<int> d(-200, 200);
    for (int i = 0; i < n; ++i) {
      re[i] = d(rng);
      im[i] = d(rng);
    }
    // The transforms overwrite their arguments, so the input is kept here for the reference sum.
    std::vector<double> r0(re.begin(), re.end()), i0(im.begin(), im.end());
    fft(re.data(), im.data());
    for (int k = 0; k < n; ++k) {
      double sr = 0, si = 0;
      for (int j = 0; j < n; ++j) {
        // The negative angle fixes the forward direction, and with no division by n the transforms
        // must return unscaled sums.
        const double a = -2 * M_PI * j * k / n;
        sr += r0[j] * std::cos(a) - i0[j] * std::sin(a);
        si += r0[j] * std::sin(a) + i0[j] * std::cos(a);
      }
      EXPECT_NEAR(re[k], sr, tol) << "n " << n << " k " << k;
      EXPECT_NEAR(im[k], si, tol) << "n " << n << " k " << k;
    }
  };
  // Q16: under one unit lost per butterfly, summed over the stages.
  check(orient_fft64_q16, 64, 64 / 4.0);
  check(orient_fft128_q16, 128, 128 / 4.0);
  check(orient_fft<256, 16>, 256, 256 / 4.0);
  // Q10: twiddles truncated to 1/1024 of values up to 200 n, over log2 n stages.
  check(orient_fft64_q10, 64, 64 * 200 * 6 / 1024.0);
  // The bound works out as 128 * 200 * 7 / 1024 = 175, against 75 for 64 points; the Q16 versions
  // are held to 32 and 16.
  check(orient_fft128_q10, 128, 128 * 200 * 7 / 1024.0);
}

TEST(QrLocOrient, TwoDimensionalSpectrumMatchesCvDft) {
  for (int n : {64, 128}) {
    std::mt19937 rng(n);
    std::uniform_int_distribution<int> d(0, 120);
    std::vector<int32_t> in(n * n);
    cv::Mat m(n, n, CV_64F);
    for (int i = 0; i < n * n; ++i) {
      in[i] = d(rng);
      m.at<double>(i / n, i % n) = in[i];
    }
    OrientBuffers b;
    OrientWork w = b.work();
    if (n == 64)
      orient_fft2d_64(in.data(), &w, nullptr);
    else
      orient_fft2d_128(in.data(), &w, nullptr);
    cv::Mat f;
    cv::dft(m, f, cv::DFT_COMPLEX_OUTPUT);
    double worst = 0, peak = 0;
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) {
        // The spectrum plane holds |re| + |im|, not the Euclidean magnitude, in the unshifted
        // layout of cv::dft with the zero frequency at index 0. With inputs averaging about 60
        // that term is near 60 * n * n, so the bound below is under one percent of it.
        const cv::Vec2d v = f.at<cv::Vec2d>(y, x);
        const double ref = std::fabs(v[0]) + std::fabs(v[1]);
        peak = std::max(peak, ref);
        worst = std::max(worst, std::fabs(ref - w.spectrum[y * n + x]));
      }
    // Each truncating butterfly loses under one unit, and later stages at most
    // double it: under n per value after the rows, times n after the columns.
    EXPECT_LT(worst, 0.5 * n * n) << "n " << n << " peak " << peak;
  }
}

TEST(QrLocOrient, PeakRecordsAndPassMergeFollowTheirTables) {
  OrientBuffers b;
  std::vector<int32_t> flat(90, 5), lm(90);
  OrientPassRecord rec;
  // A profile without a peak gives found 0 and main 0. Its second value, 235 for pass 1 and 215
  // for pass 2, lies outside the 90 bins and so cannot be mistaken for an angle.
  orient_pick_pass_peaks(flat.data(), 1, lm.data(), &rec, nullptr);
  EXPECT_EQ(rec.found, 0u);
  EXPECT_EQ(rec.main, 0.0f);
  EXPECT_EQ(rec.second, 235.0f);
  orient_pick_pass_peaks(flat.data(), 2, lm.data(), &rec, nullptr);
  EXPECT_EQ(rec.second, 215.0f);

  // Two peaks 45 bins apart: main at the higher, the other as secondary.
  std::vector<int32_t> two(90, 0);
  two[20] = 100, two[19] = two[21] = 50;
  two[65] = 80, two[64] = two[66] = 40;
  orient_pick_pass_peaks(two.data(), 1, lm.data(), &rec, nullptr);
  EXPECT_EQ(rec.found, 1u);
  EXPECT_EQ(rec.main, 20.0f);
  EXPECT_EQ(rec.second, 65.0f);

  // Fields are found, main, second. Mains 3 bins apart count as close and 10 as apart, measured
  // around 90 bins. In the fourth row 30 and 45 are 15 apart, so pass 1's main 30 becomes second
  // and displaces its own secondary 70.
  struct MergeCase {
    OrientPassRecord p1, p2;
    OrientMergedPeaks want;
  };
  const MergeCase cases[] = {
      {{0, 30, 235}, {0, 33, 215}, {0, 33, 255}},  // close mains, nothing secondary
      {{0, 30, 235}, {0, 40, 215}, {1, 40, 30}},   // apart: pass 1 main becomes second
      {{1, 30, 70}, {0, 33, 215}, {1, 33, 70}},    // pass-1 secondary kept
      {{1, 30, 70}, {0, 45, 215}, {1, 45, 30}},
      {{0, 10, 235}, {1, 12, 60}, {1, 12, 60}},    // pass 2 found wins
      {{0, 88, 235}, {0, 0, 215}, {0, 0, 255}},    // wrap: 88 vs 0 is 2 apart
      {{0, 0, 235}, {0, 3, 215}, {0, 3, 255}},
  };
  for (const auto& c : cases) {
    OrientMergedPeaks m;
    orient_merge_passes(&c.p1, &c.p2, &m, nullptr);
    EXPECT_EQ(m.found, c.want.found) << c.p1.main << "/" << c.p2.main;
    EXPECT_EQ(m.main, c.want.main);
    EXPECT_EQ(m.second, c.want.second) << c.p1.main << "/" << c.p2.main;
  }

  // A difference of 3 agrees and 4.5 does not. 89 and 1 are 2 apart across the end at 90, and the
  // test must give the same answer in both orders.
  struct AgreeCase {
    float x, y;
    bool agree;
  };
  const AgreeCase agree[] = {{10, 13, true}, {10, 14.5f, false}, {89, 1, true}, {1, 89, true},
                             {45, 50, false}};
  for (const auto& c : agree) EXPECT_EQ(orient_angles_agree(c.x, c.y, nullptr), c.agree);
}

TEST(QrLocOrient, WindowCopyClampsHighlightsAndCropsAtBorders) {
  // A fifth and more of the pixels at 255: the clamp level becomes 254.
  std::vector<uint8_t> src(20 * 10), dst(src.size());
  // Every fourth pixel is 255, 50 of 200, and the others stay at or below 199. A maximum of 254
  // can therefore only come from the clamp.
  for (size_t i = 0; i < src.size(); ++i) src[i] = i % 4 == 0 ? 255 : (uint8_t)(i % 200);
  std::vector<uint32_t> hist(256);
  orient_copy_window(src.data(), 20, {20, 10}, dst.data(), hist.data(), nullptr);
  EXPECT_EQ(*std::max_element(dst.begin(), dst.end()), 254);
  // Fewer than five pixels: copied unchanged.
  uint8_t tiny[4] = {0, 255, 255, 255}, out[4];
  orient_copy_window(tiny, 4, {4, 1}, out, hist.data(), nullptr);
  EXPECT_EQ(out[3], 255);

  Code2dPoint c{5, 90}, origin, reach;
  Code2dSize size;
  // In x the window would start at -62, so it is cut to 0 and ends at 5 + 67 = 72, width 73. In y
  // it runs from 23 to the last row 99, height 77. Reach is the distance to the nearer window
  // edge, 5 and 9, and the centre's y becomes 90 - 23 = 67.
  orient_crop_window({100, 100}, &c, 67, &origin, &size, &reach);
  EXPECT_EQ(origin.x, 0);
  EXPECT_EQ(origin.y, 23);
  EXPECT_EQ(size.width, 73);
  EXPECT_EQ(size.height, 77);
  EXPECT_EQ(reach.x, 5);
  EXPECT_EQ(reach.y, 9);
  EXPECT_EQ(c.x, 5);
  EXPECT_EQ(c.y, 67);
}

TEST(QrLocOrient, RenderedSymbolsGiveTheirEdgeDirection) {
  OrientBuffers b;
  const zrk_test::CodeMatrix m = qr_matrix("orientation 0123456789", 3);  // 29 modules
  int worst_angle = -1;
  double worst = 0;
  int checked = 0, outside_2 = 0;
  // The truth pair repeats after 90 degrees, but the symbol does not: the second half of the loop
  // shows the same directions with the finder patterns in other corners.
  for (int deg = 0; deg < 180; ++deg) {
    // The periods 5, 7 and 3 share no factor, so the combinations of module size, tilt and blur
    // repeat only after 105 degrees and each occurs in the loop.
    const double px = 2 + deg % 5;       // 2 .. 6 pixels per module
    const double tilt = (deg % 7) * 0.015;  // keystone up to about 10 degrees
    zrk_test::CodeScene scene;
    scene.width = scene.height = 420;
    scene.blur = 0.6 + 0.2 * (deg % 3);
    scene.noise = 4.0;
    scene.seed = (uint32_t)deg + 1;
    zrk_test::PlacedSymbol s;
    s.matrix = zrk_test::CodeMatrix(m);  // a move: copy-assigning trips a -Wnonnull false positive
    const double side = px * m.cols;
    s.quad = zrk_test::codegen_quad(m, 210 - side / 2, 210 - side / 2, px, deg, tilt);
    scene.symbols.push_back(s);
    const zrk_test::GrayImage img = zrk_test::codegen_render(scene);
    // The rotation itself: a keystone tilts the top side away from the module axes.
    const double truth = deg;
    // Sizes run from 64 (58 * 1.1) to 191 (174 * 1.1), so this test stays on the small path.
    // Modules of 5 and 6 pixels pass the limit of 150 and are refined as well.
    const int z = (int)std::lround(side * 1.1);
    const OrientResult r = estimate(img, {210, 210}, z, b);
    const double d = pair_error(r, truth);
    // An error above 2 degrees is counted and printed rather than failed at once, so one run lists
    // the outliers that the two limits at the end judge.
    if (d > 2) {
      ++outside_2;
      printf("deg %d px %g tilt %g got %g %g\n", deg, px, tilt, r.angle1, r.angle2);
    }
    if (d > worst) {
      worst = d;
      worst_angle = deg;
    }
    ++checked;
  }
  EXPECT_EQ(checked, 180);
  // One-degree bins over 7-degree ray windows: a few renderings land a bin
  // beyond 2 degrees, none beyond 3.
  EXPECT_LE(outside_2, 3);
  EXPECT_LE(worst, 3.0) << "worst at " << worst_angle << " degrees";
}

TEST(QrLocOrient, CandidateSizesTakeTheirPaths) {
  // 200, 201 and 301 pixels: small (half 67), large (half 100), halved (half 200).
  const zrk_test::CodeMatrix m = qr_matrix("size paths", 2);  // 25 modules
  OrientBuffers b;
  struct Case {
    int z;
    int half;
    double px;
  };
  // The candidate size only selects the path; it is not the drawn size. The symbols are 75, 150
  // and 250 pixels wide, which fits windows of 135, 201 and 401.
  const Case cases[] = {{200, 67, 3}, {201, 100, 6}, {301, 200, 10}};
  for (const auto& c : cases) {
    zrk_test::CodeScene scene;
    scene.width = scene.height = 640;
    scene.blur = 0.7;
    scene.seed = (uint32_t)c.z;
    zrk_test::PlacedSymbol s;
    s.matrix = zrk_test::CodeMatrix(m);  // a move: copy-assigning trips a -Wnonnull false positive
    const double side = c.px * m.cols;
    s.quad = zrk_test::codegen_quad(m, 320 - side / 2, 320 - side / 2, c.px, 23, 0);
    scene.symbols.push_back(s);
    const zrk_test::GrayImage img = zrk_test::codegen_render(scene);
    int half = 0;
    const OrientResult r = estimate(img, {320, 320}, c.z, b, &half);
    EXPECT_EQ(half, c.half);
    EXPECT_LE(pair_error(r, 23.0), 2.0) << "z " << c.z << " angles " << r.angle1 << " "
                                           << r.angle2;
  }
}

// An agreeing refined angle is averaged in: 10 and 12 give 11. If it agrees with a2 instead, a1
// becomes the mean of a2 and that angle, (50 + 52) / 2 = 51. Across the wrap, 89 counts as -1, so
// with 1 the mean is 0. The second angle and its flag must not change.
TEST(QrLocOrient, RefinedAngleMergeRules) {
  struct Case {
    const char* what;
    float a1, a2, r1, r2;
    float want_a1;
    uint32_t want_u1;
  };
  // u1 starts 0, the refinement's upper flag is 1: it moves only with a1 onto a2.
  const Case cases[] = {
      {"r1 agrees with a1", 10, 50, 12, 70, 11, 0},
      {"r2 agrees with a1", 10, 50, 70, 12, 11, 0},
      {"r1 agrees with a2", 10, 50, 52, 80, 51, 1},
      {"r2 agrees with a2", 10, 50, 80, 49, 49.5f, 1},
      {"both pairs agree: a1 stays", 10, 50, 11, 51, 10, 0},
      {"through the wrap", 1, 60, 89, 40, 0, 0},
  };
  for (const Case& c : cases) {
    OrientResult r{c.a1, c.a2, 0, 1};
    orient_merge_refined_angle(&r, c.r1, c.r2, 1, nullptr);
    EXPECT_FLOAT_EQ(r.angle1, c.want_a1) << c.what;
    EXPECT_EQ(r.upper1, c.want_u1) << c.what;
    EXPECT_EQ(r.angle2, c.a2) << c.what;
    EXPECT_EQ(r.upper2, 1u) << c.what;
  }
}

TEST(QrLocOrient, RefinePeaksArePassTwoPeaks) {
  std::vector<int32_t> flat(90, 5), two(90, 0), lm(90);
  two[20] = 100, two[19] = two[21] = 50;
  two[65] = 80, two[64] = two[66] = 40;
  // The flat profile is the one that tells the passes apart, since its second value differs
  // between pass 1 and pass 2.
  for (const std::vector<int32_t>* h : {&flat, &two}) {
    OrientPassRecord pass, refine;
    orient_pick_pass_peaks(h->data(), 2, lm.data(), &pass, nullptr);
    orient_pick_refine_peaks(h->data(), lm.data(), &refine, nullptr);
    EXPECT_EQ(refine.found, pass.found);
    EXPECT_EQ(refine.main, pass.main);
    EXPECT_EQ(refine.second, pass.second);
  }
}

// A 64 x 64 grating turned 30 degrees: the refinement spectrum finds 30 (mod
// 90), clears Acc first and adds to Dir.
TEST(QrLocOrient, RefineSpectrumFindsAGratingAndKeepsDir) {
  OrientBuffers b;
  OrientWork w = b.work();
  std::vector<int32_t> plane(64 * 64);
  const double t = 30 * M_PI / 180;
  // Stripes with a period of 8 pixels, measured along the 30 degree direction, thresholded to 0
  // and 255.
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x)
      plane[y * 64 + x] = sin(2 * M_PI * (x * cos(t) + y * sin(t)) / 8) > 0 ? 255 : 0;
  // A bin of Acc that is added to without being cleared would stay at or above 1 << 28, which the
  // check on lists[4] catches. Dir starts at 7, so a cleared or overwritten bin can show as a
  // value below 7 and the total must rise above 1260.
  std::fill(w.acc, w.acc + 96, 1 << 28);
  std::fill(w.dir, w.dir + 180, 7);
  // Start values outside the valid results, so an output that is not written fails the checks
  // below.
  float r1 = -1, r2 = -1;
  uint32_t u1 = 9, u2 = 9;
  orient_refine_spectrum(plane.data(), &w, &r1, &r2, &u1, &u2, nullptr);
  // Angles wrap at 90 here, so the distance is the shorter way round.
  const float d = std::fabs(r1 - 30.0f);
  EXPECT_LE(std::min(d, 90 - d), 2.0f) << r1;
  EXPECT_LE(u1, 1u);
  EXPECT_LE(u2, 1u);
  for (int i = 0; i < 90; ++i) EXPECT_LT(b.lists[4][i], 1 << 28) << i;
  int64_t dir = 0;
  for (int i = 0; i < 180; ++i) {
    EXPECT_GE(b.dir[i], 7) << i;
    dir += b.dir[i];
  }
  EXPECT_GT(dir, 7 * 180);
  // The evaluation alone on the same profiles gives the same angles.
  float e1 = -1, e2 = -1;
  uint32_t v1 = 9, v2 = 9;
  // Needs the profiles the spectrum call left in the work buffers, so it has to follow it. Exact
  // equality is intended, as both evaluate the same integers.
  orient_evaluate_refine(&w, &e1, &e2, &v1, &v2, nullptr);
  EXPECT_EQ(e1, r1);
  EXPECT_EQ(e2, r2);
  EXPECT_EQ(v1, u1);
  EXPECT_EQ(v2, u2);
}
