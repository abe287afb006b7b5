// Finder verification: the run-ratio test and size harmonisation as tables,
// entries built from measurements, argument checks, and the whole fallback
// road on renderings (box search, run-scan verification, finder entries)
// against the truth's finder centres.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <random>
#include <vector>

#include "codereader/code2d/code2d_boxsum.h"
#include "codereader/qr/qr_box_finder.h"
#include "codereader/qr/qr_finder_verify.h"
#include "codereader/qr/qr_profile_edges.h"
#include "qr_loc_geom_scene.h"
#include "testkit/codegen_record.h"
#include "testkit/codegen_render.h"
#include "testkit/image_io.h"

namespace {

// Each row feeds one run list of five or three widths to the ratio test and compares the verdict.
// Five runs can pass either as 1:1:3:1:1 or, when the core is shorter, through the sums of
// neighbouring runs: 32,32,64,32,32 gives 64,96,96,64 only in plain order, so a new row should
// state which road it is meant to take.
TEST(QrLocVerify, RunRatioTable) {
  struct Case {
    std::vector<int32_t> runs;
    int32_t ok;
  };
  const Case cases[] = {
      {{32, 32, 96, 32, 32}, 1},  // 1:1:3:1:1
      {{32, 32, 64, 32, 32}, 1},  // 1:1:2:1:1 through its pair sums 2:4:4:2
      {{64, 32, 96, 32, 32}, 0},
      {{32, 32, 0, 32, 32}, 0},   // a zero run
      {{40, 28, 100, 36, 30}, 1},
      {{32, 32, 160, 32, 32}, 0},
      {{32, 96, 32}, 1},          // three runs 1:3:1
      {{32, 150, 32}, 0},         // core too long for a quarter of the smallest
      {{16, 96, 48}, 0},
  };
  for (const Case& c : cases) {
    // Starting at -1, a value no row expects, makes a call that leaves the verdict unwritten fail
    // its row.
    int32_t ok = -1;
    qr_check_run_ratio(c.runs.data(), (int32_t)c.runs.size(), &ok, nullptr);
    EXPECT_EQ(ok, c.ok) << c.runs[0] << ":" << c.runs[1] << ":" << c.runs[2];
  }
}

// A hand-made verified triple. Words 0 and 1 of a record are the left and right ring distances,
// words 2 and 3 the vertical ones. The triple data holds pointers into this object's own records
// and positions, so use it in place: a copy would still point at the source object.
struct Triple {
  QrBoxCandidateList list{};
  int32_t rec[3][kQrMeasureWords] = {};
  Code2dPoint pos[3];
  QrTripleData t;
  Triple(const int32_t sizes[3], int32_t hsizes[3] = nullptr) {
    for (int k = 0; k < 3; ++k) {
      list.entry[k][0] = 1000 * (k + 1);
      list.entry[k][1] = 500;
      // The measured position sits 3 units off the candidate in x and y. That gap is what lets a
      // test tell a kept measurement from a fall back to the candidate.
      pos[k] = {1000 * (k + 1) + 3, 503};
      // Without separate horizontal sizes all four distances of a record get the same value, so
      // both directions agree.
      rec[k][0] = rec[k][1] = hsizes ? hsizes[k] : sizes[k];
      rec[k][2] = rec[k][3] = sizes[k];
      t.index[k] = k;
      t.verified[k] = 1;
      t.record[k] = rec[k];
      t.position[k] = &pos[k];
    }
    list.count = 3;
  }
};

// Checks how three finder sizes are brought into line. In 48, 52, 70 the first two differ by 4 and
// agree, while 70 is 18 from the nearer one, so it becomes their mean 50 and its position is given
// up. In 50, 20, 53 the mean 51.5 is cut to 51. In 48, 52, 60 the whole spread is 12, which still
// counts as agreement.
TEST(QrLocVerify, SizeHarmonisation) {
  struct Case {
    const char* what;
    int32_t in[3];
    int32_t hint;
    int32_t out[3];
    int replaced;  // record whose position falls back to the candidate, -1 none
  };
  const Case cases[] = {
      {"agree within 12", {48, 52, 60}, kQrNoSizeHint, {48, 52, 60}, -1},
      {"outlier 2 replaced by the mean of 0 and 1", {48, 52, 70}, kQrNoSizeHint, {48, 52, 50}, 2},
      {"outlier 0 replaced", {80, 50, 54}, kQrNoSizeHint, {52, 50, 54}, 0},
      {"outlier 1 replaced", {50, 20, 53}, kQrNoSizeHint, {50, 51, 53}, 1},
      {"no pair agrees: left alone", {20, 40, 60}, kQrNoSizeHint, {20, 40, 60}, -1},
      {"spread with a hint: the nearest size wins", {20, 40, 60}, 13, {40, 40, 40}, -1},
  };
  for (const Case& c : cases) {
    // A new triple per row, because the call rewrites records and positions in place.
    Triple tr(c.in);
    qr_harmonise_finder_sizes(&tr.list, &tr.t, c.hint, nullptr);
    for (int k = 0; k < 3; ++k) {
      for (int q = 0; q < 4; ++q) EXPECT_EQ(tr.rec[k][q], c.out[k]) << c.what << " record " << k;
      const bool back = tr.pos[k].x == tr.list.entry[k][0];
      // A replaced index of -1 equals no k, so such rows demand that all three measured positions
      // survive, even in the hint row where every size becomes 40.
      EXPECT_EQ(back, k == c.replaced) << c.what << " record " << k;
    }
  }
  // Variant 2: vertical and horizontal sizes on their own.
  const int32_t v[3] = {48, 52, 70}, h[3] = {60, 30, 61};
  // The cast drops const only to fit the constructor's parameter; the constructor reads the array
  // and never writes it. Vertically 70 is the outlier and becomes 50. Horizontally 60 and 61
  // agree, so 30 becomes 60 (121 / 2 cut down) while 61 stays.
  Triple tr(v, (int32_t*)h);
  qr_harmonise_finder_sizes_b(&tr.list, &tr.t, kQrNoSizeHint, nullptr);
  EXPECT_EQ(tr.rec[2][2], 50);
  EXPECT_EQ(tr.rec[2][3], 50);
  EXPECT_EQ(tr.rec[1][0], 60);
  EXPECT_EQ(tr.rec[2][0], 61);
  // Not all verified: nothing changes.
  Triple un(v);
  // The same sizes 48, 52, 70 would turn 70 into 50 if all three were verified, so an unchanged 70
  // shows that one unverified finder stops the whole step.
  un.t.verified[1] = 0;
  qr_harmonise_finder_sizes(&un.list, &un.t, kQrNoSizeHint, nullptr);
  EXPECT_EQ(un.rec[2][0], 70);
}

// Follows one triple into finder entries: a measured finder keeps its position, an unverified one
// takes the candidate's, and the ring distances decide how many edge points are written.
TEST(QrLocVerify, EntriesFromMeasurements) {
  const int32_t sizes[3] = {60, 60, 60};
  Triple tr(sizes);
  tr.t.verified[2] = 0;  // takes the candidate position and the running sizes
  tr.rec[1][1] = 64;     // right distance of finder 1
  int32_t module_record[kQrModuleRecordWords] = {5, 10, 25, 30, 35, 5, 0, -1, 5, kQrNoSizeHint, 1, 1000};
  // One buffer split into three slices of 130 points. The largest entry here needs 126, so every
  // slice suffices until the last case raises the distances.
  std::vector<QrEdgePoint> pts(3 * 130);
  QrFinderCandidate entries[3];
  for (int k = 0; k < 3; ++k) entries[k].points = pts.data() + 130 * k;
  QrFinderEntriesOut out = {entries, 130, 0};
  qr_finder_entries_from_triple(&tr.list, &tr.t, module_record, &out, nullptr);
  ASSERT_EQ(out.ok, 1);
  EXPECT_EQ(entries[0].x, tr.pos[0].x);
  EXPECT_EQ(entries[2].x, tr.list.entry[2][0]);
  EXPECT_EQ(entries[0].seed, 60);
  EXPECT_EQ(entries[0].mean_reach, 5);
  // (((r + l) >> 1) | 1) + 1 + (((u + d) >> 1) & ~1) + 2 points, each on its ring side.
  EXPECT_EQ(entries[0].point_count, 62 + 62);
  // Finder 1 has distances 60 and 64: their mean 62 becomes 63 through the low bit, plus 1 gives
  // 64 points. The vertical mean 60 stays even, plus 2 gives 62.
  EXPECT_EQ(entries[1].point_count, 64 + 62);
  for (int i = 0; i < entries[1].point_count; ++i) {
    const QrEdgePoint& p = entries[1].points[i];
    // word2 names the ring side: 0 is the left edge at centre minus 60, 1 the right edge at centre
    // plus 64. Points with another value are compared with themselves, so this loop pins just the
    // two vertical edges.
    const int32_t want_x = p.word2 == 0 ? entries[1].x - 60 : p.word2 == 1 ? entries[1].x + 64 : p.x;
    EXPECT_EQ(p.x, want_x) << i;
  }
  // Too large for the image, or for the point buffers.
  module_record[kQrModSizeLimit] = 120;
  qr_finder_entries_from_triple(&tr.list, &tr.t, module_record, &out, nullptr);
  EXPECT_EQ(out.ok, 0);
  // The limit goes back to 1000 first, so the next refusal comes from the point buffers: distances
  // of 200 ask for 202 points on one pair of sides alone, against room for 130.
  module_record[kQrModSizeLimit] = 1000;
  tr.rec[0][0] = tr.rec[0][1] = 200;
  qr_finder_entries_from_triple(&tr.list, &tr.t, module_record, &out, nullptr);
  EXPECT_EQ(out.ok, 0);
}

// Run tables of one tightly packed plane, for rows and columns. The vectors get their final size
// before the scan, and the table struct keeps raw pointers into them, so this object must outlive
// every use of t and must not be copied for use elsewhere.
struct Tables {
  std::vector<int32_t> rc, cc;
  std::vector<QrRun> rr, cr;
  QrRunTables t;
  Tables(const uint8_t* img, int w, int h)
      : rc(h), cc(w), rr((h / 2 + 1) * qr_profile_capacity(w) + 1), cr((w / 2 + 1) * qr_profile_capacity(h) + 1) {
    qr_scan_run_tables(img, w, {w, h}, rc.data(), rr.data(), cc.data(), cr.data());
    t = {rc.data(), rr.data(), cc.data(), cr.data()};
  }
};

TEST(QrLocVerify, VerifyArgumentChecksAndABlankCandidate) {
  const int w = 120, h = 120;
  std::vector<uint8_t> img(w * h, 200);
  Tables tab(img.data(), w, h);
  QrBoxCandidateList list{};
  // Candidate coordinates are in quarter pixels: 240 is pixel 60, the middle of the 120 pixel
  // plane.
  list.entry[0][0] = list.entry[0][1] = 240;
  list.count = 1;
  QrBoxTripleList triples{};
  std::vector<uint32_t> hist(6 * 4 * w);
  std::vector<int32_t> hits(3 * 256);
  // The variants below each break one thing against this work block and the image after it, so an
  // error code can be tied to a single cause.
  const QrVerifyWork work = {&list, &triples, hist.data(), hits.data(), 256};
  const QrVerifyWork no_hist = {&list, &triples, nullptr, hits.data(), 256};
  const QrVerifyWork neg = {&list, &triples, hist.data(), hits.data(), -1};
  const QrVerifyImage im = {img.data(), img.data(), &tab.t, &tab.t, w, w, h};
  const QrVerifyImage narrow = {img.data(), img.data(), &tab.t, &tab.t, w - 1, w, h};
  const QrVerifyImage empty = {img.data(), img.data(), &tab.t, &tab.t, w, 0, h};
  const QrVerifyImage no_grey = {img.data(), nullptr, &tab.t, &tab.t, w, w, h};
  int32_t rec[kQrModuleRecordWords] = {4, 8, 20, 24, 28, 4, 0, -1, 4, kQrNoSizeHint, 1, 160};
  // Differs from rec only in word 8, the slot where Road::run stores the module size; zero there
  // must be refused.
  int32_t rec0[kQrModuleRecordWords] = {4, 8, 20, 24, 28, 4, 0, -1, 0, kQrNoSizeHint, 1, 160};
  const int32_t member[kQrBoxCandidates] = {1};
  QrVerifyOutput out;
  struct Case {
    const char* what;
    const QrVerifyImage* im;
    int32_t* rec;
    const QrVerifyWork* work;
    int32_t want;
  };
  // The valid row has to stay last: the checks after the loop read the output that this final call
  // filled.
  const Case cases[] = {
      {"image", nullptr, rec, &work, -21},      {"grey plane", &no_grey, rec, &work, -21},
      {"histograms", &im, rec, &no_hist, -21},  {"empty", &empty, rec, &work, -27},
      {"stride", &narrow, rec, &work, -28},     {"module", &im, rec0, &work, -26},
      {"hit room", &im, rec, &neg, -26},        {"valid", &im, rec, &work, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(qr_verify_candidates(c.im, c.rec, c.work, member, &out, nullptr), c.want) << c.what;
  // A blank candidate has no peaks: unverified, position kept.
  EXPECT_EQ(out.verified[0][0], 0);
  EXPECT_EQ(out.verified[1][0], 0);
  EXPECT_EQ(out.position[0][0].x, 240);
  // No chosen triple: no entries.
  QrFinderCandidate entries[3] = {};
  // Null-like room is enough here: the triple list is zeroed, so its header is not 1 and no point
  // should be written.
  QrFinderEntriesOut eo = {entries, 0, 0};
  EXPECT_EQ(qr_build_finder_entries(rec, &work, &out, &eo, nullptr), 0);
}

// The fallback road: box search (halved from 6 px), triple, verification on
// a binary plane (dark 255) and the grey image, finder entries.
struct Road {
  // Room for 1000 edge points per finder. The entries point into this vector after run, so read
  // them while the Road is alive.
  std::vector<QrEdgePoint> pts = std::vector<QrEdgePoint>(3 * 1000);
  QrFinderCandidate entries[3];
  int32_t rec[kQrModuleRecordWords];
  bool run(const uint8_t* grey, int w, int h, int m) {
    // From 6 px per module the search runs on a half-size plane with the module size halved and
    // rounded up: 6 becomes 3 and 7 becomes 4, while 5 is searched at full size.
    const int sw = m >= 6 ? w / 2 : w, sh = m >= 6 ? h / 2 : h, sm = m >= 6 ? (m + 1) >> 1 : m;
    std::vector<uint8_t> half(sw * sh);
    if (m >= 6) code2d_halve_image(grey, w, {w, h}, half.data(), nullptr);
    std::vector<uint32_t> a(sw * sh), b(sw * sh), cc(sw * sh), d(sw * sh), e(sw);
    const QrBoxFinderWork bw = {a.data(), b.data(), cc.data(), d.data(), e.data()};
    // Word 8 keeps the full-size module and the last word limits the finder size to four thirds of
    // the shorter image side, so 120 pixels give 160. The multiples are then computed for the
    // plane that is really searched.
    const int32_t init[kQrModuleRecordWords] = {0, 0, 0, 0, 0, 0, 0, -1, m, kQrNoSizeHint, 1, std::min(w, h) * 4 / 3};
    std::copy(init, init + kQrModuleRecordWords, rec);
    qr_box_module_multiples(sm, rec);
    QrBoxCandidateList list{};
    if (qr_search_finder_candidates(m >= 6 ? half.data() : grey, {sw, sh}, sw, rec, &bw, &list, nullptr) != 0)
      return false;
    // Brings half-plane positions back to full scale. This must come before the triple is chosen
    // with the full module size m and before verification reads the full-size planes.
    if (m >= 6)
      for (int k = 0; k < list.count; ++k) list.entry[k][0] *= 2, list.entry[k][1] *= 2;
    QrBoxTripleList triples{};
    qr_choose_triple(&list, m, &triples, nullptr);
    // Without a chosen triple the member indices read from rec[0] below would mean nothing.
    if (triples.header != 1) return false;
    int lo = 255, hi = 0;
    for (int i = 0; i < w * h; ++i) lo = std::min(lo, (int)grey[i]), hi = std::max(hi, (int)grey[i]);
    std::vector<uint8_t> bin(w * h);
    // Threshold halfway between the darkest and brightest pixel. With 20 and 230 a pixel of 124
    // counts as dark (248 < 250) and 125 does not; in a flat image no pixel is dark.
    for (int i = 0; i < w * h; ++i) bin[i] = 2 * grey[i] < lo + hi ? 255 : 0;
    Tables tb(bin.data(), w, h), tg(grey, w, h);
    // Sized by the longer side, since one buffer serves work in both directions.
    std::vector<uint32_t> hist(6 * 4 * std::max(w, h));
    std::vector<int32_t> hits(3 * 8192);
    const QrVerifyWork vw = {&list, &triples, hist.data(), hits.data(), 8192};
    const QrVerifyImage im = {bin.data(), grey, &tb.t, &tg.t, w, w, h};
    int32_t member[kQrBoxCandidates] = {};
    // Flags just the candidates of the chosen triple, so the other slots of the list stay out of
    // verification.
    for (int k = 0; k < 3; ++k) member[triples.rec[0][k]] = 1;
    QrVerifyOutput out;
    if (qr_verify_candidates(&im, rec, &vw, member, &out, nullptr) != 0) return false;
    for (int k = 0; k < 3; ++k) entries[k].points = pts.data() + 1000 * k;
    QrFinderEntriesOut eo = {entries, 1000, 0};
    return qr_build_finder_entries(rec, &vw, &out, &eo, nullptr) == 3;
  }
  // Largest distance (px) of an entry from its nearest truth centre.
  double worst(const cv::Point2d truth[3]) const {
    double worst = 0;
    for (int k = 0; k < 3; ++k) {
      double best = 1e9;
      // Entries are stored in quarter pixels, hence the division by 4. Taking the nearest truth
      // centre makes the result independent of the order in which the finders were chosen.
      for (int t = 0; t < 3; ++t)
        best = std::min(best, std::hypot(entries[k].x / 4.0 - truth[t].x, entries[k].y / 4.0 - truth[t].y));
      worst = std::max(worst, best);
    }
    return worst;
  }
};

TEST(QrLocVerify, FallbackRoadOnRenderings) {
  struct Case {
    int version;
    double module_px;
    double angle;
    bool inverted;
  };
  // Module sizes 3 to 5 take the full-size search and 6 to 20 the halved one, so both branches of
  // Road::run are covered, each with an inverted symbol.
  const Case cases[] = {{1, 3, 0, false}, {2, 4, 3, false}, {3, 5, -4, true}, {2, 6, 90, false},
                        {4, 8, 2, false}, {2, 12, 0, true}, {1, 20, 1, false}};
  for (const Case& c : cases) {
    zrk_test::CodeMatrix mat;
    ASSERT_TRUE(qr_loc_test::qr_matrix_of_version(c.version, &mat));
    const double side = mat.cols * c.module_px, margin = 8 * c.module_px;
    zrk_test::CodeScene scene;
    scene.width = scene.height = (int)(side + 2 * margin);
    scene.inverted = c.inverted;
    scene.blur = 0.5;
    // Grey noise makes short runs whose small ring distances outvote the
    // finder's in the wide windows of large modules.
    scene.noise = c.module_px >= 12 ? 1 : 4;
    zrk_test::PlacedSymbol ps;
    ps.matrix = mat;
    ps.quad = zrk_test::codegen_quad(mat, margin, margin, c.module_px, c.angle, 0);
    scene.symbols.push_back(ps);
    const zrk_test::GrayImage g = zrk_test::codegen_render(scene);
    const int m = (int)c.module_px;
    Road road;
    ASSERT_TRUE(road.run(g.pixels.data(), g.width, g.height, m)) << "v" << c.version << " m " << m;
    EXPECT_GE(road.rec[kQrModHitClass], 1);
    // Truth centres come from turning module coordinates about the symbol's middle. Version 1 at 3
    // px and no rotation has margin 24 and side 63, so module 3.5 lands at 24 + 31.5 - 21 = 34.5,
    // the same as 24 + 3.5 * 3.
    const double n = mat.cols, ca = std::cos(c.angle * CV_PI / 180), sa = std::sin(c.angle * CV_PI / 180);
    auto centre = [&](double u, double v) {
      const double dx = (u - n / 2) * c.module_px, dy = (v - n / 2) * c.module_px;
      return cv::Point2d(margin + side / 2 + dx * ca - dy * sa, margin + side / 2 + dx * sa + dy * ca);
    };
    const cv::Point2d truth[3] = {centre(3.5, 3.5), centre(n - 3.5, 3.5), centre(3.5, n - 3.5)};
    EXPECT_LE(road.worst(truth), std::max(0.5 * c.module_px, 1.0)) << "v" << c.version << " m " << m;
    // The middle of a finder's dark ring lies 3 modules from its centre, which is 12 * module_px
    // in quarter pixels: 36 for 3 px modules, with a tolerance of 5.6.
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR(road.entries[k].seed, 12 * c.module_px, 1.2 * c.module_px + 2) << "v" << c.version << " m " << m;
  }
}

#if defined(CODEGEN_SAMPLES)
const std::string kSamples = CODEGEN_SAMPLES;
#else
// Goes up two folders from this source file. If the compiler was given a relative path, the
// samples are found only from the directory that path starts in.
const std::string kSamples = std::string(__FILE__).substr(0, std::string(__FILE__).rfind('/')) +
                             "/../../tests/samples";
#endif

// The QR folders of the sample set: images whose three entries all lie within
// half a module of the truth's finder centres (the box template is axis-bound,
// so rotated and perspective folders are left out).
TEST(QrLocVerify, FallbackRoadOnTheSampleSet) {
  struct Folder {
    const char* name;
    int min_found;
  };
  // Pinned at the counts seen (10, 10, 9, 10, 10, 9, 5 of 10), less one where not all pass.
  const Folder folders[] = {{"nominal/qr", 10},      {"blur/qr", 10},     {"noise/qr", 8},
                            {"low_contrast/qr", 10}, {"inverted/qr", 10}, {"lighting/qr", 8},
                            {"small_modules/qr", 4}};
  std::ifstream in(kSamples + "/expected.tsv");
  ASSERT_TRUE(in.good());
  std::vector<zrk_test::CodeTruth> truths;
  std::string line;
  // Drops the first line of the table before records are parsed.
  std::getline(in, line);
  while (std::getline(in, line)) {
    zrk_test::CodeTruth t;
    if (zrk_test::codegen_parse_record(line, &t)) truths.push_back(t);
  }
  for (const Folder& f : folders) {
    int found = 0, images = 0;
    for (const auto& t : truths) {
      // Comparing one character past the name includes the slash, so a folder whose name merely
      // starts the same way is not counted.
      if (t.file.compare(0, strlen(f.name) + 1, std::string(f.name) + "/") != 0) continue;
      zrk_test::GrayImage g;
      ASSERT_TRUE(zrk_test::read_png(kSamples + "/" + t.file, &g)) << t.file;
      ++images;
      Road road;
      // A failed road still counts as an image, so it lowers found without disturbing the count of
      // ten. The module size is rounded to the nearest pixel because the road works with whole
      // pixels.
      if (!road.run(g.pixels.data(), g.width, g.height, (int)std::lround(t.module_px))) continue;
      const zrk_test::CodeQuad& q = t.symbol.quad;
      const cv::Point2f img[4] = {{(float)q.x[0], (float)q.y[0]}, {(float)q.x[1], (float)q.y[1]},
                                  {(float)q.x[2], (float)q.y[2]}, {(float)q.x[3], (float)q.y[3]}};
      const float n = (float)t.symbol.matrix.cols;
      const cv::Point2f mod[4] = {{0, 0}, {n, 0}, {n, n}, {0, n}};
      // Maps module coordinates onto the image through the symbol's four outer corners, so the
      // finder centres can be taken at 3.5 modules from the edges whatever the placement.
      const cv::Matx33d hm = cv::getPerspectiveTransform(mod, img);
      auto at = [&](double u, double v) {
        const cv::Vec3d p = hm * cv::Vec3d(u, v, 1);
        return cv::Point2d(p[0] / p[2], p[1] / p[2]);
      };
      const cv::Point2d truth[3] = {at(3.5, 3.5), at(n - 3.5, 3.5), at(3.5, n - 3.5)};
      // The floor of one pixel matters below 2 px per module, where half a module would be tighter
      // than a pixel.
      if (road.worst(truth) <= std::max(0.5 * t.module_px, 1.0)) ++found;
    }
    // Guards the threshold below: truth lines that fail to parse are skipped silently, and a short
    // folder would otherwise look like poor detection.
    EXPECT_EQ(images, 10) << f.name;
    EXPECT_GE(found, f.min_found) << f.name;
  }
}

}  // namespace

namespace {

// Random planes of random sizes through search, verification and entries:
// whatever is found, nothing is written outside the caller's buffers.
TEST(QrLocVerify, RandomPlanesStayInsideTheirBuffers) {
  // The fixed seed gives the same twelve planes on every run; sizes fall in 64 to 303 and modules
  // in 1 to 6.
  std::mt19937 rng(11);
  for (int it = 0; it < 12; ++it) {
    const int w = 64 + (int)(rng() % 240), h = 64 + (int)(rng() % 240), m = 1 + (int)(rng() % 6);
    std::vector<uint8_t> g(w * h), bin(w * h);
    for (int i = 0; i < w * h; ++i) {
      g[i] = (uint8_t)(rng() & 255);
      bin[i] = g[i] < 128 ? 255 : 0;
    }
    std::vector<uint32_t> a(w * h), b(w * h), c(w * h), d(w * h), e(w);
    const QrBoxFinderWork bw = {a.data(), b.data(), c.data(), d.data(), e.data()};
    int32_t rec[kQrModuleRecordWords] = {0, 0, 0, 0, 0, 0, 0, -1, m, (int32_t)(rng() % 2) ? 16 : kQrNoSizeHint, 1,
                                         std::min(w, h) * 4 / 3};
    qr_box_module_multiples(m, rec);
    QrBoxCandidateList list{};
    // Finding nothing in noise is a normal result, so the status must be 0 whatever the candidate
    // count.
    ASSERT_EQ(qr_search_finder_candidates(g.data(), {w, h}, w, rec, &bw, &list, nullptr), 0);
    QrBoxTripleList triples{};
    qr_choose_triple(&list, m, &triples, nullptr);
    Tables tb(bin.data(), w, h), tg(g.data(), w, h);
    std::vector<uint32_t> hist(6 * 4 * std::max(w, h));
    // Deliberately tight room, 64 hits and later 40 points per finder, so that noisy planes press
    // against the limits passed to the routines.
    std::vector<int32_t> hits(3 * 64);
    const QrVerifyWork vw = {&list, &triples, hist.data(), hits.data(), 64};
    const QrVerifyImage im = {bin.data(), g.data(), &tb.t, &tg.t, w, w, h};
    int32_t member[kQrBoxCandidates];
    // Every slot is flagged, including those past the list's count, and a chosen triple is not
    // required.
    for (int k = 0; k < kQrBoxCandidates; ++k) member[k] = 1;
    QrVerifyOutput out;
    ASSERT_EQ(qr_verify_candidates(&im, rec, &vw, member, &out, nullptr), 0);
    std::vector<QrEdgePoint> pts(3 * 40);
    QrFinderCandidate entries[3];
    for (int k = 0; k < 3; ++k) entries[k].points = pts.data() + 40 * k;
    QrFinderEntriesOut eo = {entries, 40, 0};
    const int32_t n1 = qr_build_finder_entries(rec, &vw, &out, &eo, nullptr);
    const int32_t n2 = qr_build_finder_entries_b(rec, &vw, &out, &eo, nullptr);
    // Building entries is all or nothing: three finders or none, never a partial set.
    EXPECT_TRUE(n1 == 0 || n1 == 3);
    EXPECT_TRUE(n2 == 0 || n2 == 3);
    // The entries start uninitialised, so their counts are read only after at least one build
    // reported success.
    for (int k = 0; k < 3 && (n1 || n2); ++k) EXPECT_LE(entries[k].point_count, 40);
  }
}

}  // namespace
