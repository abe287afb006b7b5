// Canonical resampling: ideal points and finder entries, the cubic map fit
// against a double-precision fit of the truth, the resampler's border rule,
// the 3 x 3 clean-up filters, and whole tilted renderings resampled to the
// module matrix.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "codereader/code2d/code2d_boxsum.h"
#include "codereader/qr/qr_canonical.h"
#include "codereader/qr/qr_edge_trace.h"
#include "qr_loc_geom_scene.h"
#include "testkit/codegen_record.h"
#include "testkit/image_io.h"

namespace {

// Owns the scratch memory for a qr_fit_cubic_map call: ten polynomial terms per pair in at, a 10 x
// 10 system in ata and its right side in atb. lsq keeps bare pointers into the vectors, so it must
// stay declared after them, and a copied CubicWork would still point into the original's buffers.
struct CubicWork {
  std::vector<double> buf = std::vector<double>(qr_cubic_buffer_size(kQrCubicMaxPairs)),
                      at = std::vector<double>(10 * kQrCubicMaxPairs), ata = std::vector<double>(100),
                      atb = std::vector<double>(10);
  std::vector<int32_t> piv = std::vector<int32_t>(20);
  Code2dLsqWork<double> lsq{at.data(), ata.data(), atb.data(), piv.data()};
};

// Evaluates one coordinate of the map. The term order is the layout of the fitted coefficients, x
// in coef[0..9] and y in coef[10..19], so callers pass coef or coef + 10; reordering t would break
// the comparisons with the fit.
double cubic(const double* c, double u, double v) {
  const double t[10] = {1, u, v, u * v, u * u, v * v, u * u * v, u * v * v, u * u * u, v * v * v};
  double s = 0;
  for (int k = 0; k < 10; ++k) s += c[k] * t[k];
  return s;
}

TEST(QrLocCanonical, SidesAndIdealPoints) {
  // A side is 5 pixels a module plus a 9-pixel margin at both ends: version 1 has 21 modules, 5 *
  // 21 + 18 = 123, and version 30 has 137, 5 * 137 + 18 = 703.
  EXPECT_EQ(qr_canonical_side(1), 123);
  EXPECT_EQ(qr_canonical_side(30), 703);
  Code2dPoint p[kQrReferencePoints];
  qr_ideal_reference_points(5, 9, 123, p);
  // Module centres fall on half pixels. For the twelve finder corners the half goes away from the
  // finder's own centre: column 0 lies at 9 + 2.5 = 11.5 and gives 11, column 6 at 41.5 gives 42,
  // column 14 at 81.5 gives 81, column 20 at 111.5 gives 112.
  const int32_t want[kQrReferencePoints][2] = {{11, 42}, {11, 11}, {42, 11}, {42, 42}, {81, 11},
                                               {112, 11}, {112, 42}, {81, 42}, {42, 112}, {11, 112},
                                               {11, 81}, {42, 81}, {82, 82}, {112, 112}};
  for (int k = 0; k < kQrReferencePoints; ++k) {
    EXPECT_EQ(p[k].x, want[k][0]) << k;
    EXPECT_EQ(p[k].y, want[k][1]) << k;
  }
}

TEST(QrLocCanonical, IdealFinderEntries) {
  std::vector<QrEdgePoint> pts(3 * 130);
  QrFinderCandidate t[3];
  for (int k = 0; k < 3; ++k) t[k].points = pts.data() + 130 * k;
  int32_t count = 0;
  ASSERT_EQ(qr_ideal_finder_record(2, 20, 36, t, 130, &count), 0);
  EXPECT_EQ(count, 3);
  // With 20 units a module and an offset of 36, a near finder centre is 36 + 3.5 * 20 = 106. The
  // far one of version 2, 25 modules wide, is 36 + 21.5 * 20 = 466, the same as 80 * 2 + 306.
  EXPECT_EQ(t[0].x, 106);
  EXPECT_EQ(t[1].x, 80 * 2 + 306);
  EXPECT_EQ(t[2].y, 80 * 2 + 306);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(t[k].point_count, 124);
    EXPECT_EQ(t[k].mean_reach, 5);
    EXPECT_EQ(t[k].seed, 60);
    int per_class[4] = {0, 0, 0, 0};
    for (int i = 0; i < t[k].point_count; ++i) {
      const QrEdgePoint& q = t[k].points[i];
      ++per_class[q.word2];
      const int32_t dx = std::abs(q.x - t[k].x), dy = std::abs(q.y - t[k].y);
      // The larger of the two distances is constant on a square outline, here three modules (3 *
      // 20 = 60) from the centre, which is the middle of the finder's outer dark ring.
      EXPECT_EQ(std::max(dx, dy), 60);
    }
    for (int c = 0; c < 4; ++c) EXPECT_EQ(per_class[c], 31);
  }
  // Short of room the points stop at whole pairs inside it, never beyond.
  for (auto& q : pts) q = QrEdgePoint{-9, -9, -9, -9, -9};
  // Room for 123 points holds 61 whole pairs, hence 122 points, and entry 122 of each stretch must
  // keep the -9 painted in above.
  ASSERT_EQ(qr_ideal_finder_record(2, 20, 36, t, 123, &count), 0);
  EXPECT_EQ(count, 3);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(t[k].point_count, 122);
    for (int i = 0; i < t[k].point_count; ++i)
      EXPECT_EQ(std::max(std::abs(t[k].points[i].x - t[k].x), std::abs(t[k].points[i].y - t[k].y)),
                60);
    EXPECT_EQ(pts[130 * k + 122].x, -9);
  }
  // Checks: room for one pair, versions, pointers.
  EXPECT_EQ(qr_ideal_finder_record(2, 20, 36, t, 1, &count), -26);
  // The last accepted call left 3 in count, so a zero here shows that the refused call cleared it.
  EXPECT_EQ(count, 0);
  EXPECT_EQ(qr_ideal_finder_record(0, 20, 36, t, 130, &count), -26);
  EXPECT_EQ(qr_ideal_finder_record(41, 20, 36, t, 130, &count), -26);
  EXPECT_EQ(qr_ideal_finder_record(2, 20, 36, nullptr, 130, &count), -21);
  // This check comes last because t[1] loses its buffer here.
  t[1].points = nullptr;
  EXPECT_EQ(qr_ideal_finder_record(2, 20, 36, t, 130, &count), -21);
}

// Thirteen canonical points (p12 replaced by the symbol corner) for version v.
void thirteen(int version, Code2dPoint src[13], int mod[13][2]) {
  const int s = qr_canonical_side(version), n = 4 * version + 17;
  Code2dPoint p[kQrReferencePoints];
  qr_ideal_reference_points(5, 9, s, p);
  for (int k = 0; k < 12; ++k) src[k] = p[k];
  src[12] = p[13];
  // The pairs are {column, row} in the order of the ideal points, since src[k] and mod[k] must
  // name the same module. For version 1, n - 7 is 14, and 9 + 5 * 14 + 2 = 81 is the ideal x of
  // entry 4.
  const int t[13][2] = {{0, 6}, {0, 0}, {6, 0}, {6, 6}, {n - 7, 0}, {n - 1, 0}, {n - 1, 6},
                        {n - 7, 6}, {6, n - 1}, {0, n - 1}, {0, n - 7}, {6, n - 7}, {n - 1, n - 1}};
  for (int k = 0; k < 13; ++k) mod[k][0] = t[k][0], mod[k][1] = t[k][1];
}

TEST(QrLocCanonical, CubicFitMatchesADoublePrecisionFitOfTheTruth) {
  const qr_loc_test::TiltCase cases[] = {{2, 5, 15, 0}, {5, 6, 50, -8}, {4, 5, 35, 90}, {7, 4, 30, 10}};
  for (const auto& c : cases) {
    qr_loc_test::TiltScene s;
    ASSERT_TRUE(qr_loc_test::make_tilt_scene(c, &s));
    Code2dPoint src[13], dst[13];
    int mod[13][2];
    thirteen(c.version, src, mod);
    cv::Point2d truth[13];
    for (int k = 0; k < 13; ++k) {
      truth[k] = s.module_centre(mod[k][0], mod[k][1]);
      // Rounding moves each coordinate by up to half a pixel, which is why the bounds below are
      // looser against truth than against dst.
      dst[k] = {(int32_t)std::lround(truth[k].x), (int32_t)std::lround(truth[k].y)};
    }
    CubicWork w;
    double coef[20];
    int32_t ok = 0;
    // The return value reports bad arguments and ok reports whether the fit succeeded, so both are
    // asserted. Thirteen pairs for ten unknowns leave three spare equations per coordinate, so the
    // map need not pass through the points and the distances checked below carry information.
    ASSERT_EQ(qr_fit_cubic_map(src, dst, 13, coef, &ok, w.buf.data(), &w.lsq, nullptr), 0);
    ASSERT_EQ(ok, 1);
    // The same least squares by SVD in the test.
    cv::Mat a(13, 10, CV_64F), bx(13, 1, CV_64F), by(13, 1, CV_64F), cx, cy;
    // The rows must keep the term order of cubic(), which evaluates the solution below. SVD works
    // on this matrix directly and copes with its spread of magnitudes: in the version 1 layout u
    // reaches 112, so u cubed is 1404928 beside a constant 1.
    for (int k = 0; k < 13; ++k) {
      const double u = src[k].x, v = src[k].y;
      const double t[10] = {1, u, v, u * v, u * u, v * v, u * u * v, u * v * v, u * u * u, v * v * v};
      for (int j = 0; j < 10; ++j) a.at<double>(k, j) = t[j];
      bx.at<double>(k) = dst[k].x;
      by.at<double>(k) = dst[k].y;
    }
    ASSERT_TRUE(cv::solve(a, bx, cx, cv::DECOMP_SVD));
    ASSERT_TRUE(cv::solve(a, by, cy, cv::DECOMP_SVD));
    for (int k = 0; k < 13; ++k) {
      const double x = cubic(coef, src[k].x, src[k].y), y = cubic(coef + 10, src[k].x, src[k].y);
      // cv::solve allocates cx as a continuous 10 x 1 matrix of doubles, so its data can be read
      // as a plain coefficient array.
      EXPECT_NEAR(x, cubic((const double*)cx.data, src[k].x, src[k].y), 0.05) << k;
      EXPECT_NEAR(y, cubic((const double*)cy.data, src[k].x, src[k].y), 0.05) << k;
      // Within half a pixel of the whole-pixel points it was given, and of the
      // exact truth but for their rounding.
      EXPECT_NEAR(x, dst[k].x, 0.5) << "point " << k << " tilt " << c.tilt_deg;
      EXPECT_NEAR(y, dst[k].y, 0.5) << "point " << k << " tilt " << c.tilt_deg;
      EXPECT_NEAR(x, truth[k].x, 0.75) << "point " << k << " tilt " << c.tilt_deg;
      EXPECT_NEAR(y, truth[k].y, 0.75) << "point " << k << " tilt " << c.tilt_deg;
    }
  }
}

TEST(QrLocCanonical, CubicFitChecks) {
  CubicWork w;
  // The arrays have 21 entries to match the refused call with 21 pairs, and are zeroed so that all
  // points coincide for the 13-pair calls.
  Code2dPoint src[21] = {}, dst[21] = {};
  double coef[20];
  int32_t ok = 0;
  EXPECT_EQ(qr_fit_cubic_map(nullptr, dst, 13, coef, &ok, w.buf.data(), &w.lsq, nullptr), -21);
  EXPECT_EQ(qr_fit_cubic_map(src, dst, 13, coef, &ok, nullptr, &w.lsq, nullptr), -21);
  EXPECT_EQ(qr_fit_cubic_map(src, dst, 21, coef, &ok, w.buf.data(), &w.lsq, nullptr), -26);
  EXPECT_EQ(qr_fit_cubic_map(src, dst, 0, coef, &ok, w.buf.data(), &w.lsq, nullptr), -26);
  // Fewer rows than unknowns, or all points equal: a failed fit, not an error.
  ASSERT_EQ(qr_fit_cubic_map(src, dst, 9, coef, &ok, w.buf.data(), &w.lsq, nullptr), 0);
  EXPECT_EQ(ok, -1);
  // There are enough rows now, but with every point at the origin only the constant term is
  // nonzero. The system has rank one and cannot determine ten coefficients.
  ASSERT_EQ(qr_fit_cubic_map(src, dst, 13, coef, &ok, w.buf.data(), &w.lsq, nullptr), 0);
  EXPECT_EQ(ok, -1);
  // A missing lsq counts as a failed fit with return value 0, unlike the missing buffer above,
  // which gives -21.
  ASSERT_EQ(qr_fit_cubic_map(src, dst, 13, coef, &ok, w.buf.data(), nullptr, nullptr), 0);
  EXPECT_EQ(ok, -1);
}

TEST(QrLocCanonical, ResamplerInterpolatesAndClampsAtTheBorder) {
  // Image 8 x 4 with stride 10, pixel = 10 x + 50 y.
  const int w = 8, h = 4, stride = 10;
  // The two padding columns hold 255, above the largest pixel 10 * 7 + 50 * 3 = 220, so a read
  // past column 7 shows in the result.
  std::vector<uint8_t> img(stride * h, 255);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) img[y * stride + x] = (uint8_t)(10 * x + 50 * y);
  struct Case {
    const char* what;
    double x0, y0;  // X = x0 + u, Y = y0 (constant map per row 0)
    int want;
  };
  // The first point is worth 25 + 75 = 100; expecting 99 within 1 lets the result round down. At x
  // = 7.5 the right neighbour would be column 8: repeating column 7 gives 120, while mixing in the
  // padding would give about 187.
  const Case cases[] = {
      {"inside, halfway", 2.5, 1.5, 25 + 75 - 1},
      {"x0 + 1 = w takes the last column", 7.5, 1.0, 70 + 50},
      {"left of the image", -3.0, 2.0, 100},
      {"below the image", 3.0, 9.0, 30 + 150},
  };
  for (const Case& c : cases) {
    // With all but the two constant terms zero, the four output pixels sample the same source
    // point, so checking out[0] is enough.
    double coef[20] = {};
    coef[0] = c.x0;
    coef[10] = c.y0;
    std::vector<uint8_t> out(4, 0);
    ASSERT_EQ(qr_resample_cubic(img.data(), stride, {w, h}, coef, 2, out.data()), 0);
    EXPECT_NEAR(out[0], c.want, 1) << c.what;
  }
  double coef[20] = {};
  std::vector<uint8_t> out(4);
  EXPECT_EQ(qr_resample_cubic(nullptr, stride, {w, h}, coef, 2, out.data()), -21);
  EXPECT_EQ(qr_resample_cubic(img.data(), stride, {0, h}, coef, 2, out.data()), -27);
  EXPECT_EQ(qr_resample_cubic(img.data(), 7, {w, h}, coef, 2, out.data()), -28);
  EXPECT_EQ(qr_resample_cubic(img.data(), stride, {w, h}, coef, 0, out.data()), -26);
  EXPECT_EQ(qr_resample_cubic(img.data(), stride, {w, h}, coef, 704, out.data()), -26);
}

TEST(QrLocCanonical, CleanUpFilters) {
  // 5 x 5: centre with three set neighbours is cleared, one with five is filled;
  // borders copied; a grey level counts into the sum.
  const int w = 5, h = 5;
  std::vector<uint8_t> a(w * h, 0), out(w * h);
  a[0] = 255;  // border pixel stays
  a[1 * w + 1] = a[1 * w + 2] = a[1 * w + 3] = 255;
  a[2 * w + 2] = 255;
  // Input and output are separate buffers, so each pixel is judged on the unfiltered image: (1,2)
  // and (2,2) are both cleared although each counted the other as set.
  code2d_clear_minority(a.data(), out.data(), w, h);
  EXPECT_EQ(out[0], 255);
  EXPECT_EQ(out[2 * w + 2], 0);   // three neighbours
  EXPECT_EQ(out[1 * w + 2], 0);   // two neighbours (1,1), (1,3) + centre = 3
  std::vector<uint8_t> b(w * h, 0);
  for (int x = 0; x < 5; ++x) b[1 * w + x] = b[3 * w + x] = 255;  // rows 1 and 3 set
  // A pixel is filled when its neighbours sum to more than 1020, which is four at 255. The centre
  // has three set above and three below, 6 * 255 = 1530.
  code2d_fill_majority(b.data(), out.data(), w, h);
  EXPECT_EQ(out[2 * w + 2], 255);  // six set neighbours
  EXPECT_EQ(out[2 * w + 0], 0);    // border
  b[1 * w + 1] = 1;                 // 1020 - 254 + ... grey level lowers the sum
  b[1 * w + 2] = 1;
  code2d_fill_majority(b.data(), out.data(), w, h);
  EXPECT_EQ(out[2 * w + 2], 255);  // four at 255 + 255 + two at 1: 1022 > 1020
  // The fill call before left out[0] at 0, copied from b, so 255 shows that the copy really
  // happened.
  code2d_clear_minority(a.data(), out.data(), 2, 2);  // too small: plain copy
  EXPECT_EQ(out[0], 255);
}

TEST(QrLocCanonical, TiltedRenderingsResampleToTheModuleMatrix) {
  const qr_loc_test::TiltCase cases[] = {
      {2, 5, 15, 0}, {3, 4, 30, 5}, {5, 6, 50, -8}, {4, 5, 35, 90}, {6, 4, 20, 270}, {7, 5, 45, -4},
  };
  for (const auto& c : cases) {
    qr_loc_test::TiltScene s;
    ASSERT_TRUE(qr_loc_test::make_tilt_scene(c, &s));
    // Located points, then the traced corner.
    std::vector<Code2dPoint> lists(4 * kQrSideListCapacity);
    const QrGeomImage img = {s.binary.data(), s.w, s.w, s.h};
    const QrGeomWork gw = {lists.data(), nullptr};
    Code2dPoint ref[kQrReferencePoints];
    int32_t ext[2], st = 0;
    ASSERT_EQ(qr_locate_reference_points(s.triple, 3, ref, ext, &img, (int32_t)c.module_px, &st, &gw), 0);
    ASSERT_EQ(st, 1);
    const cv::Point2d corner = s.module_centre(s.n - 1, s.n - 1);
    // The corner comes from the known geometry, so this test judges the twelve located points, the
    // fit and the resampler without depending on a corner trace.
    ref[13] = {(int32_t)std::lround(corner.x), (int32_t)std::lround(corner.y)};
    Code2dPoint src[13], dst[13];
    int mod[13][2];
    thirteen(c.version, src, mod);
    for (int k = 0; k < 12; ++k) dst[k] = ref[k];
    // The corner sits in slot 12 of both lists; ref[12] is passed over because src has no partner
    // for it.
    dst[12] = ref[13];
    CubicWork w;
    double coef[20];
    int32_t ok = 0;
    ASSERT_EQ(qr_fit_cubic_map(src, dst, 13, coef, &ok, w.buf.data(), &w.lsq, nullptr), 0);
    ASSERT_EQ(ok, 1);
    const int side = qr_canonical_side(c.version);
    std::vector<uint8_t> out(side * side);
    ASSERT_EQ(qr_resample_cubic(s.grey.pixels.data(), s.w, {s.w, s.h}, coef, side, out.data()), 0);
    int wrong = 0;
    for (int r = 0; r < s.n; ++r)
      for (int q = 0; q < s.n; ++q) {
        // Reads the middle pixel of a module: 9 of margin, 5 for each module before it and 2 to
        // its centre, so module (0, 0) is read at pixel (11, 11).
        const bool dark = out[(9 + 5 * r + 2) * side + 9 + 5 * q + 2] < 128;
        wrong += dark != s.matrix.at(r, q);
      }
    // 4-pixel modules under tilt lose a few to the whole-pixel reference points.
    EXPECT_LE(wrong, s.n * s.n / 50 + 2) << "tilt " << c.tilt_deg << " rot " << c.rot_deg;
  }
}

}  // namespace

namespace {

#if defined(CODEGEN_SAMPLES)
const std::string kSamples = CODEGEN_SAMPLES;
#else
// Without the build setting the folder is found from this source's own path, which leads to
// codereader/tests/samples, so the source tree must be present when the test runs.
const std::string kSamples = std::string(__FILE__).substr(0, std::string(__FILE__).rfind('/')) +
                             "/../../tests/samples";
#endif

// QR folders of the sample set through the whole locating road, from finder
// rings taken off the truth: reference points, traced corner, cubic map and
// canonical image; an image counts when its canonical module matrix matches
// the truth but for 2 % of the modules.
TEST(QrLocCanonical, SampleSetResamplesToTheModuleMatrix) {
  struct Folder {
    const char* name;
    int min_ok;
  };
  // Pinned at the counts seen (8, 8, 4, 8 of 10), less one: at 3 px a module the
  // whole-pixel reference points cost a few modules, and far-turned symbols lose
  // their traces along the axis-bound probes.
  const Folder folders[] = {{"nominal/qr", 7}, {"perspective/qr", 7}, {"rotation/qr", 3}, {"blur/qr", 7}};
  std::ifstream in(kSamples + "/expected.tsv");
  ASSERT_TRUE(in.good());
  std::vector<zrk_test::CodeTruth> truths;
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    zrk_test::CodeTruth t;
    if (zrk_test::codegen_parse_record(line, &t)) truths.push_back(t);
  }
  for (const Folder& f : folders) {
    int ok_images = 0, images = 0;
    for (const auto& t : truths) {
      // The slash belongs to the compared prefix, so "blur/qr" does not take in a folder whose
      // name merely starts that way.
      if (t.file.compare(0, strlen(f.name) + 1, std::string(f.name) + "/") != 0) continue;
      zrk_test::GrayImage g;
      ASSERT_TRUE(zrk_test::read_png(kSamples + "/" + t.file, &g)) << t.file;
      ++images;
      const int w = g.width, h = g.height, n = t.symbol.matrix.cols;
      const int version = (n - 17) / 4;
      int lo = 255, hi = 0;
      for (uint8_t p : g.pixels) lo = std::min(lo, (int)p), hi = std::max(hi, (int)p);
      std::vector<uint8_t> bin(w * h);
      // Dark becomes 255. Comparing twice the pixel with lo + hi avoids rounding the midpoint:
      // with lo 20 and hi 231 a pixel of 125 is dark, as 250 < 251.
      for (int i = 0; i < w * h; ++i) bin[i] = 2 * g.pixels[i] < lo + hi ? 255 : 0;
      const zrk_test::CodeQuad& q = t.symbol.quad;
      const cv::Point2f img[4] = {{(float)q.x[0], (float)q.y[0]}, {(float)q.x[1], (float)q.y[1]},
                                  {(float)q.x[2], (float)q.y[2]}, {(float)q.x[3], (float)q.y[3]}};
      // These corners must follow the order of img. Coordinates count modules from the symbol's
      // corner, so the centre of module (0, 0) is (0.5, 0.5).
      const cv::Point2f mod[4] = {{0, 0}, {(float)n, 0}, {(float)n, (float)n}, {0, (float)n}};
      const cv::Matx33d map = cv::getPerspectiveTransform(mod, img);
      std::vector<QrEdgePoint> storage;
      QrFinderCandidate triple[3];
      qr_loc_test::build_truth_triple(map, n, t.module_px, &storage, triple);
      qr_loc_test::Corner k;
      const int32_t m = std::max(1, (int32_t)std::lround(t.module_px));
      const bool located = qr_loc_test::locate_and_trace(bin.data(), w, h, triple, m, &k);
      // The image has already been counted in images, so a failed location weighs the same as a
      // wrong matrix.
      if (!located || k.status != 1) continue;
      Code2dPoint src[13], dst[13];
      int mods[13][2];
      thirteen(version, src, mods);
      for (int i = 0; i < 12; ++i) dst[i] = k.ref[i];
      dst[12] = k.ref[13];
      CubicWork cw;
      double coef[20];
      int32_t ok = 0;
      ASSERT_EQ(qr_fit_cubic_map(src, dst, 13, coef, &ok, cw.buf.data(), &cw.lsq, nullptr), 0);
      if (ok != 1) continue;
      const int side = qr_canonical_side(version);
      std::vector<uint8_t> out(side * side);
      ASSERT_EQ(qr_resample_cubic(g.pixels.data(), w, {w, h}, coef, side, out.data()), 0);
      int wrong = 0;
      const int mid = (lo + hi) / 2;
      for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c)
          wrong += (out[(9 + 5 * r + 2) * side + 9 + 5 * c + 2] < mid) != t.symbol.matrix.at(r, c);
      // For 25 modules a side, 625 / 50 = 12 wrong modules still pass.
      if (wrong <= n * n / 50) ++ok_images;
    }
    EXPECT_EQ(images, 10) << f.name;
    EXPECT_GE(ok_images, f.min_ok) << f.name << ": " << ok_images << " of " << images;
  }
}

}  // namespace
