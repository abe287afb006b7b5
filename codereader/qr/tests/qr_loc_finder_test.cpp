// Run-based finder search: the scan tests as tables, clustering and pairing on
// rendered symbols against the truth's finder centres, duplicates and limits.
#include <gtest/gtest.h>
#include <qrencode.h>

#include <cmath>
#include <set>
#include <vector>

#include "codereader/qr/qr_finder_candidates.h"
#include "codereader/qr/qr_finder_runs.h"
#include "codereader/qr/qr_profile_binarize.h"
#include "codereader/qr/qr_profile_edges.h"
#include "testkit/codegen_render.h"

namespace {

// One run list per row 0 (the only row), from run lengths in 1/32 pixel.
struct OneRow {
  std::vector<QrRun> runs;
  std::vector<int32_t> counts = std::vector<int32_t>(64, 0);
  std::vector<int32_t> no_cols = std::vector<int32_t>(64, 0);
  explicit OneRow(const std::vector<int32_t>& lengths) {
    int32_t pos = 48;
    runs.push_back({0, pos});
    for (int32_t l : lengths) {
      pos += l;
      runs.push_back({l, pos});
    }
    runs.push_back({0, pos});
    counts[0] = (int32_t)runs.size();
  }
  QrRunTables tables() const { return {counts.data(), runs.data(), no_cols.data(), runs.data()}; }
};

struct Search {
  std::vector<QrRunSegment> rows, cols;
  std::vector<const QrRunSegment*> rmem, cmem;
  std::vector<uint8_t> rused, cused;
  std::vector<QrSegmentCluster> rc, cc;
  int32_t nrc = 0, ncc = 0;
  std::vector<QrEdgePoint> storage;
  QrFinderCandidate slots[kQrMaxFinderCandidates];
  int32_t count = 0;
  int32_t module = 0, votes = 0;
};

// Run tables, scan, clusters, pairing, sort. The basic scan's windows start at
// odd entries, so it reads a plane whose dark runs are the low ones (the
// binarised image flipped here); the extended scan of polarity 0 reads the
// binarised image itself (dark 255).
void find(const zrk_test::GrayImage& img, Search* s, bool extended) {
  const int w = img.width, h = img.height;
  std::vector<uint8_t> bin(w * h);
  std::vector<uint32_t> colsum(w);
  qr_local_mean_binarize_255(img.pixels.data(), w, bin.data(), w, {w, h}, colsum.data(), 0, 0, 0);
  std::vector<int32_t> rcnt(h), ccnt(w);
  std::vector<QrRun> rr((h / 2 + 1) * qr_profile_capacity(w) + 1),
      cr((w / 2 + 1) * qr_profile_capacity(h) + 1);
  std::vector<uint8_t> flipped(bin.size());
  // Dark 1, light 255: no pixel 0, on which the edge scan drops its candidates.
  for (size_t i = 0; i < bin.size(); ++i) flipped[i] = bin[i] == 255 ? 1 : 255;
  const uint8_t* scanned = extended ? bin.data() : flipped.data();
  ASSERT_EQ(qr_scan_run_tables(scanned, w, {w, h}, rcnt.data(), rr.data(), ccnt.data(),
                               cr.data()),
            0);
  std::vector<uint32_t> hist(100);
  qr_finder_module_histogram({w, h}, hist.data(), rcnt.data(), rr.data(), ccnt.data(), cr.data(),
                             &s->module, &s->votes);
  const int32_t lim = qr_finder_segment_limit(w, h);
  s->rows.resize(lim);
  s->cols.resize(lim);
  int32_t nr = 0, nc = 0;
  const QrRunTables t{rcnt.data(), rr.data(), ccnt.data(), cr.data()};
  if (extended) {
    const QrRunTables sets[2] = {t, t};
    qr_scan_finder_runs_ext({w, h}, sets, s->rows.data(), &nr, s->cols.data(), &nc, 0);
  } else {
    qr_scan_finder_runs({w, h}, &t, s->rows.data(), &nr, s->cols.data(), &nc);
  }
  s->rmem.resize(nr + 1);
  s->cmem.resize(nc + 1);
  s->rused.resize(nr + 1);
  s->cused.resize(nc + 1);
  auto cluster = extended ? qr_cluster_segments_wide : qr_cluster_segments;
  s->rc.resize(nr / 3 + 1);
  s->cc.resize(nc / 3 + 1);
  cluster(s->rows.data(), nr, 0, s->rmem.data(), s->rc.data(), &s->nrc, s->rused.data());
  cluster(s->cols.data(), nc, 1, s->cmem.data(), s->cc.data(), &s->ncc, s->cused.data());
  s->storage.resize(kQrMaxFinderCandidates * qr_finder_point_limit(w, h));
  qr_init_candidate_slots({w, h}, s->slots, s->storage.data());
  std::vector<uint8_t> ru(s->rc.size()), cu(s->cc.size());
  std::vector<const QrSegmentCluster*> pr(s->rc.size()), pc(s->cc.size());
  const QrPairWork work{ru.data(), cu.data(), pr.data(), pc.data()};
  s->count = 0;
  if (s->nrc >= 3 && s->ncc >= 3) {
    if (extended) {
      qr_pair_segment_clusters_min18(s->rc.data(), s->nrc, s->cc.data(), s->ncc, s->slots, &s->count, &work,
                                     qr_finder_point_limit(w, h));
      qr_dedupe_finder_candidates(s->slots, &s->count);
    } else {
      qr_pair_segment_clusters(s->rc.data(), s->nrc, s->cc.data(), s->ncc, s->slots, &s->count, &work,
                               qr_finder_point_limit(w, h));
    }
  }
  qr_sort_finder_candidates(s->slots, s->count);
}

zrk_test::CodeMatrix qr_matrix(const char* text, int version) {
  QRcode* q = QRcode_encodeString(text, version, QR_ECLEVEL_M, QR_MODE_8, 1);
  zrk_test::CodeMatrix m;
  m.rows = m.cols = q->width;
  for (int i = 0; i < q->width * q->width; ++i) m.dark.push_back(q->data[i] & 1);
  QRcode_free(q);
  return m;
}

// Module (u, v) through the quad (bilinear; the renderings here are affine).
void map_point(const zrk_test::CodeQuad& q, double u, double v, double* x, double* y) {
  *x = (1 - u) * (1 - v) * q.x[0] + u * (1 - v) * q.x[1] + u * v * q.x[2] + (1 - u) * v * q.x[3];
  *y = (1 - u) * (1 - v) * q.y[0] + u * (1 - v) * q.y[1] + u * v * q.y[2] + (1 - u) * v * q.y[3];
}

}  // namespace

TEST(QrLocFinder, ScanTestsAsOneTable) {
  struct Case {
    std::vector<int32_t> runs;  // after the marker, 1/32 pixel
    int ext_polarity;           // -1: basic scan
    int want_rows;
  };
  // Windows of the basic scan start at entry 1, those of polarity 0 at entry 2.
  const Case cases[] = {
      {{32, 32, 96, 32, 32, 64}, -1, 1},        // 7-pixel minimum passes
      {{32, 32, 96, 32, 96, 64}, -1, 0},        // last run three modules
      {{31, 31, 93, 31, 31, 64}, -1, 0},        // S below 224
      {{64, 256, 64, 192, 64, 64, 64}, 0, 1},  // first run four modules: fallback
      {{64, 256, 64, 192, 64, 64, 64}, -1, 0},
      {{64, 64, 64, 192, 64, 64, 64}, 0, 1},   // plain window under the tight test
      {{64, 64, 64, 192, 64, 64, 64}, 1, 0},   // other parity
      {{64, 64, 64, 64, 64, 64, 64, 64}, 0, 1},  // centre split in three: 7 runs
      // A finder of the other colour inside two-module margins: its centre is
      // no break, and taking it as one would size the finder 5/3 too large.
      {{64, 128, 64, 64, 192, 64, 64, 128, 64}, 0, 0},
      {{64, 64, 64, 80, 32, 80, 64, 64, 64}, 0, 1},  // a narrow break still passes
  };
  for (const auto& c : cases) {
    OneRow row(c.runs);
    const QrRunTables t = row.tables();
    std::vector<QrRunSegment> rs(512), cs(512);
    int32_t nr = 0, nc = 0;
    if (c.ext_polarity < 0) {
      qr_scan_finder_runs(Code2dSize{64, 64}, &t, rs.data(), &nr, cs.data(), &nc);
    } else {
      const QrRunTables sets[2] = {t, t};
      qr_scan_finder_runs_ext(Code2dSize{64, 64}, sets, rs.data(), &nr, cs.data(), &nc,
                              c.ext_polarity);
    }
    EXPECT_EQ(nr, c.want_rows) << "case " << (&c - cases);
  }
  // The basic hit's segment: centre run start, row coordinate, reaches to the outer middles.
  OneRow row({32, 32, 96, 32, 32, 64});
  const QrRunTables t = row.tables();
  QrRunSegment rs[8], cs[8];
  int32_t nr = 0, nc = 0;
  qr_scan_finder_runs(Code2dSize{64, 64}, &t, rs, &nr, cs, &nc);
  ASSERT_EQ(nr, 1);
  EXPECT_EQ(rs[0].x, 64 >> 3);
  EXPECT_EQ(rs[0].y, 2);
  EXPECT_EQ(rs[0].length, 96 >> 3);
  EXPECT_EQ(rs[0].reach_in, (64 - (32 - 16)) >> 3);
  EXPECT_EQ(rs[0].reach_out, 6);  // 1.5 modules
}

TEST(QrLocFinder, RenderedSymbolsGiveTheirThreeFinders) {
  const zrk_test::CodeMatrix m = qr_matrix("finder search 12345", 2);  // 25 modules
  struct Case {
    double px, angle, blur, noise;
    int dark, light;
  };
  const Case cases[] = {{6, 0, 0.5, 0, 20, 230},  {5, 17, 0.8, 0, 20, 230},
                        {7, 33, 1.2, 6, 20, 230}, {6, 8, 0.7, 3, 100, 150},
                        {4, 0, 0.6, 0, 20, 230}};
  for (const auto& c : cases) {
    zrk_test::CodeScene scene;
    scene.width = scene.height = 300;
    scene.blur = c.blur;
    scene.noise = c.noise;
    scene.dark = c.dark;
    scene.light = c.light;
    zrk_test::PlacedSymbol s;
    s.matrix = zrk_test::CodeMatrix(m);  // a move: copy-assigning trips a -Wnonnull false positive
    const double side = c.px * m.cols;
    s.quad = zrk_test::codegen_quad(m, 150 - side / 2, 150 - side / 2, c.px, c.angle, 0);
    scene.symbols.push_back(s);
    const zrk_test::GrayImage img = zrk_test::codegen_render(scene);
    for (bool extended : {false, true}) {
      Search sr;
      find(img, &sr, extended);
      ASSERT_GE(sr.count, 3) << "extended " << extended << " px " << c.px << " angle "
                             << c.angle << " clusters " << sr.nrc << "/" << sr.ncc;
      const double n = m.cols;
      const double centres[3][2] = {{3.5, 3.5}, {n - 3.5, 3.5}, {3.5, n - 3.5}};
      for (const auto& f : centres) {
        double x, y;
        map_point(s.quad, f[0] / n, f[1] / n, &x, &y);
        double best = 1e9;
        for (int k = 0; k < sr.count; ++k)
          best = std::min(best, std::hypot(sr.slots[k].x / 4.0 - x, sr.slots[k].y / 4.0 - y));
        EXPECT_LT(best, c.px / 2) << "px " << c.px << " angle " << c.angle << " finder " << f[0]
                                  << "," << f[1];
      }
      // Module along the scan lines is px / cos of the angle: the candidates'
      // mean reach is 1.5 of it (within 15 %: a rotated finder's corners lengthen
      // some outer runs); the run-length vote (noise-free images only, as
      // noise adds short 1:1:3:1:1 windows) gives it within a pixel.
      const double along = c.px / std::cos(c.angle * M_PI / 180.0);
      for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(sr.slots[k].mean_reach / 4.0 / 1.5, along, 0.15 * along)
            << "px " << c.px << " angle " << c.angle;
      if (c.noise == 0) {
        EXPECT_NEAR(sr.module / 4.0, along, 0.1 * along + 1.0) << "px " << c.px;
      }
    }
  }
}

TEST(QrLocFinder, DuplicatesAndLimits) {
  // Duplicates: 9 pixels apart keeps the one with more points, 10 apart keeps both.
  struct Case {
    int32_t dx;
    int32_t points_a, points_b;
    int32_t want_count;
    int32_t want_first_points;
  };
  const Case cases[] = {{36, 20, 30, 1, 30}, {36, 30, 20, 1, 30}, {36, 25, 25, 1, 25},
                        {40, 20, 30, 2, 20}};
  for (const auto& c : cases) {
    QrEdgePoint pa[1], pb[1];
    QrFinderCandidate s[2] = {{100, 100, pa, c.points_a, 5, 1}, {100 + c.dx, 100, pb, c.points_b, 5, 2}};
    int32_t count = 2;
    qr_dedupe_finder_candidates(s, &count);
    EXPECT_EQ(count, c.want_count) << c.dx;
    EXPECT_EQ(s[0].point_count, c.want_first_points) << c.dx;
    EXPECT_TRUE((s[0].points == pa && s[1].points == pb) || (s[0].points == pb && s[1].points == pa));
  }
  // A cluster that loses to a later one still removes the weaker ones after
  // it: B (9 px right of A) beats A, then A beats C (9 px left of A, 18 from B).
  struct Chain {
    int32_t points_c;
    int32_t want_count;
  };
  for (const Chain& c : {Chain{5, 1}, Chain{10, 1}, Chain{15, 2}}) {
    QrEdgePoint p[3][1];
    QrFinderCandidate t[3] = {{100, 100, p[0], 10, 5, 1},
                              {136, 100, p[1], 20, 5, 2},
                              {64, 100, p[2], c.points_c, 5, 3}};
    int32_t count = 3;
    qr_dedupe_finder_candidates(t, &count);
    EXPECT_EQ(count, c.want_count) << c.points_c;
    EXPECT_EQ(t[0].point_count, 20) << c.points_c;
    if (c.want_count == 2) {
      EXPECT_EQ(t[1].point_count, c.points_c);
    }
  }
  // Sorting: more points first, then y, then x; equal keys keep their order.
  QrEdgePoint p[4][1];
  QrFinderCandidate s[4] = {{5, 9, p[0], 10, 1, 0}, {3, 4, p[1], 12, 1, 0},
                            {1, 4, p[2], 12, 1, 0}, {2, 9, p[3], 10, 1, 0}};
  qr_sort_finder_candidates(s, 4);
  EXPECT_EQ(s[0].points, p[2]);
  EXPECT_EQ(s[1].points, p[1]);
  EXPECT_EQ(s[2].points, p[3]);
  EXPECT_EQ(s[3].points, p[0]);

  // 31 crossing pairs stop at 30 candidates; points stop below the limit.
  std::vector<QrRunSegment> rows, cols;
  for (int k = 0; k < 31; ++k)
    for (int j = 0; j < 3; ++j) {
      rows.push_back({k * 100, 40 + 4 * j, 40, 8, 8});
      cols.push_back({k * 100 + 20, 30 + 0 * j, 40, 8, 8});
    }
  std::vector<const QrRunSegment*> mr(rows.size()), mc(cols.size());
  QrSegmentCluster rc[31], cc[31];
  for (int k = 0; k < 31; ++k) {
    for (int j = 0; j < 3; ++j) {
      mr[3 * k + j] = &rows[3 * k + j];
      mc[3 * k + j] = &cols[3 * k + j];
    }
    rc[k] = {&mr[3 * k], 3};
    cc[k] = {&mc[3 * k], 3};
  }
  std::vector<QrEdgePoint> storage(30 * 5, QrEdgePoint{-9, -9, -9, -9, -9});
  QrFinderCandidate slots[30];
  for (int k = 0; k < 30; ++k) slots[k].points = storage.data() + 5 * k;
  uint8_t ru[31], cu[31];
  const QrSegmentCluster* pr[31];
  const QrSegmentCluster* pc[31];
  const QrPairWork work{ru, cu, pr, pc};
  int32_t count = 0;
  qr_pair_segment_clusters(rc, 31, cc, 31, slots, &count, &work, 5);
  EXPECT_EQ(count, 30);
  for (int k = 0; k < 30; ++k) {
    EXPECT_EQ(slots[k].point_count, 4);
    EXPECT_EQ(storage[5 * k + 4].side, -9) << "point past the limit";
  }
}

// When the slots are full, a later candidate with more edge points than the
// weakest takes that one's slot (the last of equals); one with no more is
// dropped, as the search ended there before.
TEST(QrLocFinder, FullSlotsGiveWayToAStrongerLaterCandidate) {
  enum Form { kPlain, kMin18, kSorted };
  const struct {
    Form form;
    int members;       // per cluster of the first 30 pairs
    int last_members;  // per cluster of the 31st pair, the last row cluster
    bool kept;
  } cases[] = {{kPlain, 3, 6, true},  {kPlain, 3, 3, false},  {kMin18, 5, 8, true},
               {kMin18, 5, 4, false}, {kSorted, 3, 5, true}, {kSorted, 3, 2, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "form " << c.form << ", last " << c.last_members);
    std::vector<QrRunSegment> rows, cols;
    std::vector<int> first;
    for (int k = 0; k < 31; ++k) {
      first.push_back((int)rows.size());
      for (int j = 0; j < (k == 30 ? c.last_members : c.members); ++j) {
        rows.push_back({k * 100, 40 + 4 * j, 40, 8, 8});
        cols.push_back({k * 100 + 20, 30, 40, 8, 8});
      }
    }
    first.push_back((int)rows.size());
    std::vector<const QrRunSegment*> mr(rows.size()), mc(cols.size());
    QrSegmentCluster rc[31], cc[31];
    for (size_t i = 0; i < rows.size(); ++i) mr[i] = &rows[i], mc[i] = &cols[i];
    for (int k = 0; k < 31; ++k) {
      rc[k] = {&mr[first[k]], first[k + 1] - first[k]};
      cc[k] = {&mc[first[k]], first[k + 1] - first[k]};
    }
    constexpr int kLimit = 100;
    std::vector<QrEdgePoint> storage(30 * kLimit);
    QrFinderCandidate slots[30];
    for (int k = 0; k < 30; ++k) slots[k].points = storage.data() + kLimit * k;
    uint8_t ru[31], cu[31];
    const QrSegmentCluster* pr[31];
    const QrSegmentCluster* pc[31];
    const QrPairWork work{ru, cu, pr, pc};
    int32_t count = 0;
    if (c.form == kPlain) qr_pair_segment_clusters(rc, 31, cc, 31, slots, &count, &work, kLimit);
    if (c.form == kMin18)
      qr_pair_segment_clusters_min18(rc, 31, cc, 31, slots, &count, &work, kLimit);
    if (c.form == kSorted)
      qr_pair_segment_clusters_sorted(rc, 31, cc, 31, slots, &count, &work, kLimit);
    ASSERT_EQ(count, 30);
    std::set<int> pairs;
    for (int k = 0; k < 30; ++k) {
      const int pair = (slots[k].x - 20) / 100;
      pairs.insert(pair);
      const int members = pair == 30 ? c.last_members : c.members;
      EXPECT_EQ(slots[k].point_count, 4 * members) << pair;
      // The buffer holds the candidate's own points.
      EXPECT_EQ(slots[k].points[0].x, pair * 100 - 8) << pair;
    }
    EXPECT_EQ(pairs.size(), 30u);
    EXPECT_EQ(pairs.count(30), c.kept ? 1u : 0u);
    EXPECT_EQ(pairs.count(29), c.kept ? 0u : 1u);
  }
}
