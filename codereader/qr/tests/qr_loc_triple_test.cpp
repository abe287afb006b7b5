// Finder-triple selection: the triangle score and its rejections, the size-word
// agreement, the legs and aspect checks, the polarity vote, the strong-cluster
// count, and the chosen triple on rendered symbols among decoy clusters.
#include <gtest/gtest.h>

#include <vector>

#include "codereader/qr/qr_triple.h"
#include "codereader/qr/tests/qr_cluster_rig.h"

namespace {

QrFinderCluster cluster_at(int32_t x, int32_t y, int32_t size, int32_t hits = 40) {
  return {x, y, nullptr, hits, size, 0};
}

}  // namespace

TEST(QrLocTriple, TriangleScoresAndRejections) {
  struct Case {
    const char* what;
    Code2dPoint p[3];
    int32_t reject, score;
  };
  // 59 degrees: legs of 200 quarter pixels, the second turned 59 degrees off the first.
  const Code2dPoint c59{103, 171};  // 200 (cos 59, sin 59)
  const Case cases[] = {
      {"axis legs 160", {{0, 0}, {160, 0}, {0, 160}}, 0, 0},
      {"diagonal legs 112", {{1000, 1000}, {1112, 1112}, {888, 1112}}, 0, 1434},
      {"legs 132 rejected", {{0, 0}, {132, 0}, {0, 132}}, 1, kQrTripleRejected},
      {"legs 133 kept", {{0, 0}, {133, 0}, {0, 133}}, 0, 0},
      {"59 degree corner", {{0, 0}, {200, 0}, c59}, 1, kQrTripleRejected},
      {"unequal legs", {{0, 0}, {400, 0}, {0, 200}}, 0, 500},
  };
  for (const Case& c : cases) {
    int32_t reject = -1, score = -1;
    qr_triangle_score(c.p, &reject, &score, nullptr);
    EXPECT_EQ(reject, c.reject) << c.what;
    EXPECT_EQ(score, c.score) << c.what;
  }
}

TEST(QrLocTriple, BestTripleNeedsAgreeingSizeWords) {
  // Two right triangles: the better-shaped one (axis legs) has sizes 10, 20, 30.
  struct Case {
    int32_t sizes[3];
    bool axis_triple_wins;
  };
  const Case cases[] = {{{12, 12, 20}, true}, {{10, 20, 30}, false}, {{20, 24, 100}, true}};
  for (const Case& c : cases) {
    std::vector<QrFinderCluster> list = {
        cluster_at(400, 400, c.sizes[0]), cluster_at(800, 400, c.sizes[1]),
        cluster_at(400, 800, c.sizes[2]),
        // A tilted triangle of agreeing sizes far away.
        cluster_at(2000, 2000, 18), cluster_at(2390, 2080, 18), cluster_at(1920, 2390, 18)};
    QrBestTriple best;
    qr_best_triple(list.data(), (int32_t)list.size(), &best, nullptr);
    ASSERT_EQ(best.found, 1);
    if (c.axis_triple_wins) {
      EXPECT_EQ(best.index[0], 0);
      EXPECT_EQ(best.index[1], 1);
      EXPECT_EQ(best.index[2], 2);
    } else {
      EXPECT_EQ(best.index[0], 3);
    }
  }
  // Nothing that qualifies: found 0.
  std::vector<QrFinderCluster> bad = {cluster_at(0, 0, 10), cluster_at(100, 0, 20),
                                      cluster_at(0, 100, 30)};
  QrBestTriple best;
  qr_best_triple(bad.data(), 3, &best, nullptr);
  EXPECT_EQ(best.found, 0);
}

// The shortest legs the best triple accepts follow the size words (about 1.5
// modules) down to 10 modules, never above the triangle score's 132.
TEST(QrLocTriple, BestTripleLegFloorFollowsTheSizeWords) {
  struct Case {
    const char* what;
    int32_t leg, size;
    int32_t found;
  };
  const Case cases[] = {
      {"version 1 at 2 px: legs 28 px, size 12", 112, 12, 1},
      {"same legs at 4 px modules", 112, 24, 0},
      {"legs 132, size 19 (floor 126)", 132, 19, 1},
      {"legs 132, size 20 (floor 132)", 132, 20, 0},
      {"legs 78, size 12 (floor 80)", 78, 12, 0},
  };
  for (const Case& c : cases) {
    std::vector<QrFinderCluster> list = {cluster_at(400, 400, c.size),
                                         cluster_at(400 + c.leg, 400, c.size),
                                         cluster_at(400, 400 + c.leg, c.size)};
    QrBestTriple best;
    qr_best_triple(list.data(), 3, &best, nullptr);
    EXPECT_EQ(best.found, c.found) << c.what;
  }
}

TEST(QrLocTriple, LegsAndAspectChecks) {
  struct Case {
    const char* what;
    Code2dPoint p[3];
    int32_t distorted, anisotropy;
    int32_t legs, aspect;
  };
  const Case cases[] = {
      {"square", {{400, 0}, {0, 0}, {0, 400}}, 0, 100, 0, 0},
      {"legs 132", {{0, 0}, {132, 0}, {0, 132}}, 0, 100, 1, 0},
      {"legs 132, distorted, anisotropy 99", {{0, 0}, {132, 0}, {0, 132}}, 1, 99, 1, 0},
      {"legs 132, distorted, anisotropy 101", {{0, 0}, {132, 0}, {0, 132}}, 1, 101, 0, 0},
      {"45 degrees to the axes", {{0, 0}, {300, 300}, {-300, 300}}, 0, 100, 0, 1},
      {"45 degrees, distorted", {{0, 0}, {300, 300}, {-300, 300}}, 1, 100, 0, 1},
      {"10 degrees", {{0, 0}, {394, 69}, {-69, 394}}, 0, 100, 0, 0},
      {"15 degrees", {{0, 0}, {386, 103}, {-103, 386}}, 0, 100, 0, 1},
      {"15 degrees, distorted", {{0, 0}, {386, 103}, {-103, 386}}, 1, 100, 0, 0},
      {"legs 1 : 2.1", {{0, 0}, {840, 0}, {0, 400}}, 0, 100, 1, 0},
      {"legs 1 : 2.1, anisotropy 110", {{0, 0}, {840, 0}, {0, 400}}, 1, 110, 0, 0},
      {"170 degree corner", {{0, 0}, {400, 0}, {-394, 69}}, 0, 100, 1, 0},
  };
  for (const Case& c : cases) {
    Code2dPoint ordered[3] = {{-1, -1}, {-1, -1}, {-1, -1}};
    EXPECT_EQ(qr_triple_legs_check(c.p, c.distorted, c.anisotropy, ordered), c.legs) << c.what;
    EXPECT_EQ(qr_triple_aspect_check(c.p, c.distorted), c.aspect) << c.what;
  }
  // The corner comes first.
  const Code2dPoint p[3] = {{400, 0}, {0, 0}, {0, 400}};
  Code2dPoint ordered[3];
  ASSERT_EQ(qr_triple_legs_check(p, 0, 100, ordered), 0);
  EXPECT_EQ(ordered[0].x, 0);
  EXPECT_EQ(ordered[0].y, 0);
}

TEST(QrLocTriple, PolarityVoteAndStrongCount) {
  // A finder of 6-pixel modules drawn dark on light, or light on dark.
  const int w = 120, mod = 6;
  for (bool light_on_dark : {false, true}) {
    std::vector<uint8_t> img(w * w, light_on_dark ? 20 : 230);
    for (int y = 0; y < 7 * mod; ++y)
      for (int x = 0; x < 7 * mod; ++x) {
        const int ring = std::max(std::abs(x / mod - 3), std::abs(y / mod - 3));
        const bool dark = ring != 2;
        img[(size_t)(30 + y) * w + 30 + x] = (dark != light_on_dark) ? 20 : 230;
      }
    // Hits: rows and columns through the centre, at the middles of the outer runs.
    std::vector<QrEdgePoint> hits;
    const int c = 4 * (30 + 21);
    for (int k = -6; k <= 6; ++k) {
      hits.push_back({c - 4 * 18, c + 4 * k, 0, 0, 0});
      hits.push_back({c + 4 * 18, c + 4 * k, 0, 0, 1});
      hits.push_back({c + 4 * k, c - 4 * 18, 0, 0, 2});
      hits.push_back({c + 4 * k, c + 4 * 18, 0, 0, 3});
    }
    QrFinderCluster cl{c, c, hits.data(), (int32_t)hits.size(), 36, 0};
    int32_t vote = 9;
    qr_cluster_polarity_vote(img.data(), w, {w, w}, &cl, &vote, nullptr);
    EXPECT_EQ(vote, light_on_dark ? 1 : 0);
    // A flat image decides nothing: too few decisive samples.
    std::vector<uint8_t> flat(w * w, 128);
    qr_cluster_polarity_vote(flat.data(), w, {w, w}, &cl, &vote, nullptr);
    EXPECT_EQ(vote, -1);
  }
  // Strong clusters: more than 10 m hits, m from the mean hit distance.
  std::vector<QrEdgePoint> near(60, QrEdgePoint{100 + 60, 100, 0, 0, 0});  // 60 quarter px
  std::vector<QrFinderCluster> list = {{100, 100, near.data(), 60, 20, 0},
                                       {100, 100, near.data(), 50, 20, 0},
                                       {100, 100, near.data(), 20, 20, 0}};
  // mean 60 -> E = (120 + 3) / 6 = 20, m = 5: strong above 50 hits.
  int32_t strong = -1, sum = -1;
  qr_count_strong_clusters(list.data(), 3, &strong, &sum, nullptr);
  EXPECT_EQ(strong, 1);
  EXPECT_EQ(sum, 60);
  qr_count_strong_clusters(list.data(), 0, &strong, &sum, nullptr);
  EXPECT_EQ(strong, 0);
  EXPECT_EQ(sum, 0);
}

TEST(QrLocTriple, RenderedSymbolsPickTheTrueTriple) {
  // Two symbols side by side give six finders; triples across them score worse.
  const zrk_test::CodeMatrix a = qr_loc::qr_symbol("triple one", 2);
  const zrk_test::CodeMatrix b = qr_loc::qr_symbol("the other symbol 42", 2);
  for (double px : {3.0, 5.0}) {
    zrk_test::CodeScene scene;
    scene.width = (int)(px * 25 * 2 + 60 + px * 8);
    scene.height = (int)(px * 25 + 40);
    scene.blur = 0.5;
    zrk_test::PlacedSymbol sa, sb;
    sa.matrix = zrk_test::CodeMatrix(a);
    sb.matrix = zrk_test::CodeMatrix(b);
    sa.quad = zrk_test::codegen_quad(a, 20, 20, px, 0, 0);
    sb.quad = zrk_test::codegen_quad(b, 20 + px * 25 + px * 8, 20, px, 0, 0);
    scene.symbols = {sa, sb};
    const zrk_test::GrayImage img = zrk_test::codegen_render(scene);
    for (qr_loc::Detector d : {qr_loc::Detector::kVariant0, qr_loc::Detector::kVariant1}) {
      qr_loc::Region r(img.pixels.data(), img.width, img.height);
      qr_loc::Clusters cl({img.width, img.height});
      ASSERT_EQ(qr_loc::detect(&r, d, &cl), 0);
      ASSERT_GE(cl.count, 6) << px;
      QrFinderCluster triple[3];
      int32_t triples = -1, module = -1, polarity = -1;
      qr_pick_triple(cl.slot, cl.count, triple, &triples, img.pixels.data(), img.width,
                     {img.width, img.height}, &module, &polarity, nullptr);
      ASSERT_EQ(triples, 3) << px;
      EXPECT_EQ(polarity, 0);
      EXPECT_NEAR(module, px, 0.1 * px + 0.01) << px;
      // All three on one symbol, each within half a module of a true centre.
      int on_a = 0, on_b = 0;
      for (const auto& t : triple) {
        double best = 1e9;
        int which = 0;
        for (int s = 0; s < 2; ++s)
          for (const auto& c : qr_loc::finder_centres(scene.symbols[s].quad, 25)) {
            const double dd = std::hypot(t.x / 4.0 - c.first, t.y / 4.0 - c.second);
            if (dd < best) {
              best = dd;
              which = s;
            }
          }
        EXPECT_LT(best, px / 2);
        (which == 0 ? on_a : on_b)++;
      }
      EXPECT_TRUE(on_a == 3 || on_b == 3) << on_a << " " << on_b;
      // The shape tests accept a triple of the same symbols.
      QrSelectedTriple sel;
      qr_select_finder_triple(cl.slot, cl.count, 0, 0, &sel, nullptr);
      EXPECT_GE(sel.strong, 3);
      EXPECT_EQ(sel.found, 1) << px;
    }
  }
}
