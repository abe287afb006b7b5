// Finder-cluster detectors: run profiles of rendered symbols through variant 0,
// variant 1 and the two-polarity detector, the size limits, the grouping and
// crossing rules on hand-made hits, and the argument checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "codereader/qr/qr_cluster.h"
#include "codereader/qr/qr_run_profile.h"
#include "codereader/qr/tests/qr_cluster_rig.h"

namespace {

using qr_loc::Detector;

// Centres m in a square scene before turning it. The detector test works out its truth from the
// same codegen_quad arguments, so a change of placement here must be repeated there.
zrk_test::GrayImage render(const zrk_test::CodeMatrix& m, int size, double px, double angle,
                           double blur, double noise, bool inverted, int dark = 20,
                           int light = 230) {
  zrk_test::CodeScene scene;
  scene.width = scene.height = size;
  scene.blur = blur;
  scene.noise = noise;
  scene.inverted = inverted;
  scene.dark = dark;
  scene.light = light;
  zrk_test::PlacedSymbol s;
  s.matrix = zrk_test::CodeMatrix(m);
  const double side = px * m.cols;
  s.quad = zrk_test::codegen_quad(m, size / 2.0 - side / 2, size / 2.0 - side / 2, px, angle, 0);
  scene.symbols.push_back(s);
  return zrk_test::codegen_render(scene);
}

const char* name(Detector d) {
  return d == Detector::kVariant0 ? "variant 0" : d == Detector::kVariant1 ? "variant 1" : "2p";
}

}  // namespace

TEST(QrLocCluster, RenderedFindersEveryDetector) {
  const zrk_test::CodeMatrix m = qr_loc::qr_symbol("cluster detection 0123456789", 3);  // 29
  struct Case {
    double px, angle, blur, noise;
    int dark, light;
    bool inverted;
  };
  // The regions reach the detectors turned upright; small tilts remain.
  const Case cases[] = {
      {3, 0, 0.3, 0, 20, 230, false},   {4, 2, 0.8, 0, 20, 230, false},
      {6, -3, 1.2, 8, 20, 230, false},  {5, 0, 0.6, 0, 100, 150, false},
      {8, 1, 1.0, 4, 20, 230, false},   {4, 0, 0.5, 0, 20, 230, true},
      {7, -2, 0.9, 6, 30, 220, true},
  };
  for (const Case& c : cases) {
    // Leaves 30 pixels around an upright symbol: at 3 pixels a module, 3 * 29 + 60 = 147.
    const int size = (int)(c.px * m.cols) + 60;
    const zrk_test::GrayImage img = render(m, size, c.px, c.angle, c.blur, c.noise, c.inverted,
                                           c.dark, c.light);
    zrk_test::CodeQuad q = zrk_test::codegen_quad(m, size / 2.0 - c.px * m.cols / 2,
                                                  size / 2.0 - c.px * m.cols / 2, c.px, c.angle,
                                                  0);
    const auto truth = qr_loc::finder_centres(q, m.cols);
    for (Detector d : {Detector::kVariant0, Detector::kVariant1, Detector::kTwoPolarity}) {
      // Variant 0 and 1 read dark-on-light symbols; the two-polarity detector both.
      if (c.inverted && d != Detector::kTwoPolarity) continue;
      qr_loc::Region r(img.pixels.data(), img.width, img.height);
      qr_loc::Clusters cl({img.width, img.height});
      ASSERT_EQ(qr_loc::detect(&r, d, &cl), 0);
      const std::string what = std::string(name(d)) + " px " + std::to_string(c.px) +
                               (c.inverted ? " inverted" : "");
      ASSERT_GE(cl.count, 3) << what;
      EXPECT_EQ(cl.inverted, c.inverted ? 1 : 0) << what;
      // Clusters are ordered from most hits to fewest, which is why the search below looks at the
      // first three slots only.
      for (int k = 1; k < cl.count; ++k) EXPECT_LE(cl.slot[k].point_count, cl.slot[k - 1].point_count);
      for (const auto& t : truth) {
        // Stays -1 when no cluster is matched; the test then skips the size checks instead of
        // indexing slot[-1].
        int32_t which = -1;
        EXPECT_LT(qr_loc::nearest(cl, 3, t.first, t.second, &which), c.px / 2) << what;
        if (which < 0) continue;
        // The size word is 1.5 modules in quarter pixels. The binary image's
        // offset thins dark runs by a fraction of a pixel, which lengthens it.
        const double tol = d == Detector::kVariant1 ? 0.15 : 0.1;
        // One and a half modules in quarter pixels is 6 per pixel of module size, so a 4-pixel
        // module should give 24; a tolerance of 0.1 accepts 21.6 to 26.4.
        EXPECT_NEAR(cl.slot[which].mean_reach / 6.0, c.px, tol * c.px) << what;
        EXPECT_LE(cl.slot[which].point_count, qr_cluster_hit_limit({img.width, img.height}));
      }
    }
  }
}

TEST(QrLocCluster, RegionLimitsAndTwoLineClusters) {
  const zrk_test::CodeMatrix m = qr_loc::qr_symbol("limits", 1);  // 21 modules
  // 63 and 1001 pixels give nothing; 64 and 1000 are searched.
  struct Case {
    int w, h;
    bool found;
  };
  const Case cases[] = {{64, 64, true}, {63, 200, false}, {200, 63, false},
                        {1000, 80, true}, {1001, 80, false}};
  for (const Case& c : cases) {
    zrk_test::CodeScene scene;
    scene.width = c.w;
    scene.height = c.h;
    scene.blur = 0.4;
    zrk_test::PlacedSymbol s;
    s.matrix = zrk_test::CodeMatrix(m);
    // The symbol starts at 4 and has 21 modules. At 3 pixels it would end at 4 + 63 = 67, outside
    // a 64-pixel image, while at 2.5 it ends at 56.5.
    const double px = std::min(c.w, c.h) >= 80 ? 3 : 2.5;
    s.quad = zrk_test::codegen_quad(m, 4, 4, px, 0, 0);
    scene.symbols.push_back(s);
    const zrk_test::GrayImage img = zrk_test::codegen_render(scene);
    for (Detector d : {Detector::kVariant0, Detector::kVariant1, Detector::kTwoPolarity}) {
      qr_loc::Clusters cl({c.w, c.h});
      // Run profiles stop at 750, so the profiles are built here directly.
      const Code2dSize sz{c.w, c.h};
      qr_loc::Profiles prof(sz);
      qr_loc::Region r(img.pixels.data(), c.w, c.h);
      const QrRunProfiles& p = prof.p;
      ASSERT_EQ(qr_profile_rows_cols_extended(r.grey.data(), c.w, sz, &p), 0);
      std::vector<int32_t> labels(std::max(c.w, c.h));
      if (d == Detector::kVariant1) {
        // Variant 1 also needs the profiles of the binary image, so they are added to the extended
        // ones before the detector runs.
        ASSERT_EQ(qr_profile_rows_cols_merged(r.binary.data(), c.w, sz, &p, labels.data()), 0);
      }
      int64_t bytes = 0;
      // The two-polarity size serves both detectors, as its layout is that of the single one plus
      // two more blocks.
      qr_find_clusters_2p_mem_size(sz, &bytes);
      std::vector<uint8_t> work((size_t)bytes);
      uint32_t word = 0;
      CodeRecgTraceWord trace{&word};
      // A stale value, so that the zero expected for a refused size must have been written by the
      // detector.
      cl.count = 77;
      if (d == Detector::kTwoPolarity)
        ASSERT_EQ(qr_find_clusters_two_polarity(&sz, &p, cl.slot, &cl.count, &cl.inverted,
                                                work.data(), &trace), 0);
      else
        ASSERT_EQ(qr_find_clusters(&sz, &p, d == Detector::kVariant1 ? 1 : 0, cl.slot, &cl.count,
                                   work.data(), &trace), 0);
      EXPECT_EQ(cl.count >= 3, c.found) << c.w << "x" << c.h << " " << name(d);
      if (!c.found) {
        EXPECT_EQ(cl.count, 0);
      }
    }
  }
}

TEST(QrLocCluster, TwoRowLineClustersMakeNoFinderCluster) {
  // Two finders side by side in rows 0..20 and a third far below give three
  // column line clusters; cropping the third's rows leaves two row clusters.
  const Code2dSize sz{200, 200};
  std::vector<uint8_t> img(200 * 200, 230);
  // Paints a 7 x 7 module finder by its distance from module (3, 3): distances 0 and 1 form the
  // dark centre, 2 the light ring and 3 the dark border. A line through the middle then has runs
  // of 1:1:3:1:1 modules.
  auto finder = [&](int x0, int y0, int mod) {
    for (int y = 0; y < 7 * mod; ++y)
      for (int x = 0; x < 7 * mod; ++x) {
        const int u = x / mod, v = y / mod;
        const int ring = std::max(std::abs(u - 3), std::abs(v - 3));
        if (ring != 2) img[(size_t)(y0 + y) * 200 + x0 + x] = 20;
      }
  };
  for (int rows_wanted : {3, 2}) {
    // Clears the drawing of the previous pass, since both passes share one image.
    std::fill(img.begin(), img.end(), 230);
    // The first two finders cover the same rows, 20 to 47, but different columns, so they must be
    // told apart by their position along the row. The third finder of the first pass likewise
    // shares columns 20 to 47 with the first.
    finder(20, 20, 4);
    finder(120, 20, 4);
    if (rows_wanted == 3) finder(20, 120, 4);
    // A finder cut at the right border still gives column hits but no row hits.
    else
      finder(190, 120, 4);
    qr_loc::Region r(img.data(), 200, 200);
    qr_loc::Clusters cl(sz);
    // The second pass expects zero rather than two: whole finders are not reported on their own
    // when one direction has fewer than three line clusters.
    ASSERT_EQ(qr_loc::detect(&r, Detector::kVariant0, &cl), 0);
    if (rows_wanted == 3)
      EXPECT_EQ(cl.count, 3);
    else
      EXPECT_EQ(cl.count, 0);
  }
}

TEST(QrLocCluster, ArgumentChecks) {
  const Code2dSize sz{100, 100}, neg{-1, 100};
  qr_loc::Profiles prof(sz);
  qr_loc::Clusters cl(sz);
  // One MiB is ample: by the layout worked out below, the two-polarity detector needs 146928 bytes
  // for 100 x 100.
  std::vector<uint8_t> work(1 << 20);
  uint32_t word = 0;
  // Both a null trace and a trace whose word pointer is null have to be refused.
  CodeRecgTraceWord trace{&word}, no_word{nullptr};
  QrRunProfiles missing1 = prof.p;
  // The second set of profiles is read by variant 1 alone, so this gap gives -21 there but 0 for
  // variant 0 and the two-polarity detector. A gap in the first set is refused for variant 0 as
  // well.
  missing1.col_runs[1] = nullptr;
  QrRunProfiles missing0 = prof.p;
  missing0.row_counts[0] = nullptr;
  int32_t count = 0, inv = 0;
  struct Case {
    const Code2dSize* size;
    const QrRunProfiles* p;
    int32_t variant;
    QrFinderCluster* list;
    int32_t* count;
    void* work;
    CodeRecgTraceWord* trace;
    int32_t want;
  };
  const Case cases[] = {
      {&sz, &prof.p, 0, cl.slot, &count, work.data(), nullptr, -21},
      {&sz, &prof.p, 0, cl.slot, &count, work.data(), &no_word, -21},
      {nullptr, &prof.p, 0, cl.slot, &count, work.data(), &trace, -21},
      {&sz, nullptr, 0, cl.slot, &count, work.data(), &trace, -21},
      {&sz, &prof.p, 0, nullptr, &count, work.data(), &trace, -21},
      {&sz, &prof.p, 0, cl.slot, nullptr, work.data(), &trace, -21},
      {&sz, &prof.p, 0, cl.slot, &count, nullptr, &trace, -21},
      {&sz, &missing0, 0, cl.slot, &count, work.data(), &trace, -21},
      {&sz, &missing1, 1, cl.slot, &count, work.data(), &trace, -21},
      {&sz, &missing1, 0, cl.slot, &count, work.data(), &trace, 0},
      {&neg, &prof.p, 0, cl.slot, &count, work.data(), &trace, -27},
      {&sz, &prof.p, 2, cl.slot, &count, work.data(), &trace, -26},
      {&sz, &prof.p, -1, cl.slot, &count, work.data(), &trace, -26},
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(qr_find_clusters(c.size, c.p, c.variant, c.list, c.count, c.work, c.trace), c.want)
        << "case " << i;
    // The two-polarity detector takes no variant, so only the rows for variant 0 apply to it, with
    // the same expected codes.
    if (c.variant == 0) {
      EXPECT_EQ(qr_find_clusters_two_polarity(c.size, c.p, c.list, c.count, &inv, c.work,
                                              c.trace),
                c.want)
          << "case " << i;
    }
  }
  EXPECT_EQ(qr_find_clusters_two_polarity(&sz, &prof.p, cl.slot, &count, nullptr, work.data(),
                                          &trace),
            -21);
  int64_t bytes = 0, bytes2 = 0;
  EXPECT_EQ(qr_find_clusters_mem_size(sz, nullptr), -21);
  EXPECT_EQ(qr_find_clusters_mem_size(neg, &bytes), -27);
  EXPECT_EQ(qr_find_clusters_2p_mem_size({100, -5}, &bytes), -27);
  ASSERT_EQ(qr_find_clusters_mem_size(sz, &bytes), 0);
  ASSERT_EQ(qr_find_clusters_2p_mem_size(sz, &bytes2), 0);
  // n = 800 hits per direction, h = 400: the sizes of the layout plus the temporary list.
  const int64_t n = 800, h = 400;
  // Size of one block: 8 bytes plus the length rounded up to a multiple of 128. For example a(800)
  // is 8 + 896 = 904, and a(16000) is 16008 because 16000 is already a multiple.
  auto a = [](int64_t v) { return 8 + ((v + 127) / 128) * 128; };
  const int64_t plain = 2 * a(20 * n) + a(n) + 2 * a(8 * n) + 2 * a(16 * h) + 2 * a(8 * h) +
                        2 * a(h) + 8;
  EXPECT_EQ(bytes, plain);
  // The two extra blocks take 1032 and 79880 bytes, which brings 66016 up to 146896 + 32 = 146928.
  EXPECT_EQ(bytes2, plain + a(1024) + a(20 * 30 * 133));
  // Each side fits in int32, but even the sum of the two, 4000000000, does not. A positive result
  // shows that the size did not wrap to a negative number.
  ASSERT_EQ(qr_find_clusters_mem_size({2000000000, 2000000000}, &bytes), 0);
  EXPECT_GT(bytes, 0);
}
