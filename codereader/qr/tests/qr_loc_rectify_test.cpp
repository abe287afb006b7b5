// Rectification from finder clusters: perspective renderings resampled upright
// at 5 pixels per module read back as the symbol's modules, the version and
// size limits, and the argument checks; the blob-based finder search for
// module sizes of 1 to 20 pixels, its limits and checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "codereader/qr/qr_blob.h"
#include "codereader/qr/qr_rectify.h"
#include "codereader/qr/qr_rectify_layout.h"
#include "codereader/qr/tests/qr_cluster_rig.h"

namespace {

// Outcome of one run through rectify(). The status starts at -99, so a helper that stops at one of
// its own assertions leaves a value that fails the caller's check for 0. The count is kept apart
// from clusters.count because the rectification may set it to 0 while the detector's number stays
// readable.
struct Rectified {
  int32_t status = -99;
  int32_t count = 0;
  QrRectifyResult result{};
  std::vector<uint8_t> grey, binary;
  int32_t side = 0;
  qr_loc::Clusters clusters;
  explicit Rectified(Code2dSize s) : clusters(s) {}
};

// Clusters by variant 0 on the grey profiles, then the rectification.
void rectify(const zrk_test::GrayImage& img, Rectified* r) {
  // A failed ASSERT here leaves just this helper; the test goes on and notices it through the
  // untouched status.
  const Code2dSize s{img.width, img.height};
  qr_loc::Region reg(img.pixels.data(), s.width, s.height);
  ASSERT_EQ(qr_loc::detect(&reg, qr_loc::Detector::kVariant0, &r->clusters), 0);
  r->count = r->clusters.count;
  // The resampled symbol is written back into the buffers that held the region, and it can be the
  // larger of the two: an 87 x 87 region with a version 1 symbol becomes 123 x 123. Both planes
  // therefore get the full 750 x 750 capacity, which is also the largest region the two copies
  // below may bring.
  const int64_t cap = 750 * 750;
  r->grey.assign(cap, 0);
  r->binary.assign(cap, 0);
  // Copied after detection, so the rectification sees the planes as the detector left them, packed
  // at a stride equal to the region width.
  std::copy(reg.grey.begin(), reg.grey.end(), r->grey.begin());
  std::copy(reg.binary.begin(), reg.binary.end(), r->binary.begin());
  QrRectifyImages im{{r->binary.data(), nullptr}, {r->grey.data(), nullptr}, s.width, s.width,
                     s.height, cap};
  int64_t bytes = 0;
  ASSERT_EQ(qr_rectify_mem_size(s, &bytes), 0);
  std::vector<uint8_t> work((size_t)bytes);
  uint32_t word = 0;
  CodeRecgTraceWord trace{&word};
  // Takes the count by pointer as both input and output: it goes in as the number of clusters
  // found and comes back as 0 when the symbol is refused.
  r->status = qr_rectify_symbol(&im, 0, work.data(), &r->result, r->clusters.slot, &r->count,
                                &trace);
  // The call replaces the region's width by the side of the resampled square, which from here on
  // is also the row stride of grey and binary.
  r->side = im.width;
}

// Draws one symbol on a square canvas with the margin on each side and hands back its quad, the
// true module-to-pixel mapping that the tests measure against. For 21 modules at 6 pixels and a
// margin of 24 the canvas is 126 + 48 = 174 pixels a side.
zrk_test::GrayImage render(const zrk_test::CodeMatrix& m, double px, double angle,
                           double keystone, int margin, zrk_test::CodeQuad* quad) {
  zrk_test::CodeScene scene;
  scene.width = scene.height = (int)(px * m.cols) + 2 * margin;
  scene.blur = 0.6;
  zrk_test::PlacedSymbol s;
  s.matrix = zrk_test::CodeMatrix(m);
  s.quad = zrk_test::codegen_quad(m, margin, margin, px, angle, keystone);
  *quad = s.quad;
  scene.symbols.push_back(s);
  return zrk_test::codegen_render(scene);
}

}  // namespace

TEST(QrLocRectify, PerspectiveRenderingsResampleToTheirModules) {
  struct Case {
    const char* text;
    int version;
    double px, angle, keystone;
  };
  // Keystones of 0.1 to 0.3 stand for tilts of about 15 to 50 degrees.
  const Case cases[] = {{"rectify one", 1, 6, 0, 0.1, },  {"rectify two", 2, 5, 2, 0.15},
                        {"rectify three 0123", 3, 5, -3, 0.2},
                        {"rectify four, longer text here", 4, 4, 1, 0.25},
                        {"rectify two again", 2, 6, 0, 0.3}};
  for (const Case& c : cases) {
    const zrk_test::CodeMatrix m = qr_loc::qr_symbol(c.text, c.version);
    zrk_test::CodeQuad quad;
    const zrk_test::GrayImage img = render(m, c.px, c.angle, c.keystone, 24, &quad);
    Rectified r({img.width, img.height});
    rectify(img, &r);
    const std::string what = std::string(c.text) + " keystone " + std::to_string(c.keystone);
    ASSERT_EQ(r.status, 0) << what;
    // Status 0 alone doesn't prove a resampling, since a refused symbol also returns 0; the count
    // tells the two apart.
    ASSERT_GT(r.count, 0) << what;
    ASSERT_EQ(r.result.version, c.version) << what;
    const int n = m.cols;
    // A version has 17 + 4 * version modules; at 5 pixels each plus 9 pixels of border on both
    // sides that is 20 * version + 103. Version 2: 25 * 5 + 18 = 143.
    ASSERT_EQ(r.side, 20 * c.version + 103);
    // The outline's fourth corner lies within a module of the truth's bottom-right module.
    double bx, by;
    // In module coordinates n - 0.5 is the centre of the last row or column, so this is where the
    // bottom-right module really lies in the rendering.
    qr_loc::quad_point(quad, n, n - 0.5, n - 0.5, &bx, &by);
    EXPECT_NEAR(r.result.image.p[3].x, bx, c.px) << what;
    EXPECT_NEAR(r.result.image.p[3].y, by, c.px) << what;
    EXPECT_EQ(r.result.resampled.p[3].x, r.side - 11);
    // Module centres of the resampled image against the matrix.
    int wrong = 0;
    for (int v = 0; v < n; ++v)
      for (int u = 0; u < n; ++u) {
        // Module 0 covers pixels 9 to 13 after the border, so its centre is pixel 11 and each
        // further module adds 5. In version 1 the last centre is 11 + 5 * 20 = 111 of 123.
        const int x = 11 + 5 * u, y = 11 + 5 * v;
        // Dark modules are 255 in the binary plane, the inverse of their grey level.
        const bool dark = r.binary[(size_t)y * r.side + x] == 255;
        wrong += dark != m.at(v, u);
      }
    // Two percent of the modules may be misread, rounded down: 8 of 441 for version 1, 21 of 1089
    // for version 4.
    EXPECT_LE(wrong, n * n / 50) << what << ": " << wrong << " of " << n * n;
    // The three clusters sit at their ideal centres with hits three modules out.
    EXPECT_EQ(r.clusters.slot[0].x, 106);
    // Cluster coordinates are in quarter pixels. The finder centres lie n - 7 modules apart, so
    // the far one is at 26.5 + 5 * (10 + 4 * version) pixels, which times four gives 80 * version
    // + 306. Slot 1 is the top-right finder and slot 2 the bottom-left one.
    EXPECT_EQ(r.clusters.slot[1].x, 80 * c.version + 306);
    EXPECT_EQ(r.clusters.slot[2].y, 80 * c.version + 306);
    EXPECT_EQ(r.clusters.slot[0].point_count, 124);
  }
}

TEST(QrLocRectify, VersionOneGeometryAndLimits) {
  // Version 1: 123 x 123, finder centres 26.5 and 96.5 px, fourth corner (112, 112).
  const zrk_test::CodeMatrix v1 = qr_loc::qr_symbol("v1", 1);
  zrk_test::CodeQuad quad;
  const zrk_test::GrayImage img = render(v1, 5, 0, 0.1, 20, &quad);
  Rectified r({img.width, img.height});
  rectify(img, &r);
  ASSERT_EQ(r.status, 0);
  ASSERT_GT(r.count, 0);
  EXPECT_EQ(r.side, 123);
  EXPECT_EQ(r.clusters.slot[0].x, 106);  // 26.5 px
  EXPECT_EQ(r.clusters.slot[1].x, 386);  // 96.5 px
  EXPECT_EQ(r.result.resampled.p[3].x, 112);
  EXPECT_EQ(r.result.resampled.p[3].y, 112);

  // A version 1 symbol at 3 px in an 87-pixel region: its slots hold 116
  // hits, fewer than the 124 of an ideal finder, and it is still resampled.
  const zrk_test::GrayImage small = render(v1, 3, 0, 0.05, 12, &quad);
  // Keeps the scene in the range it is meant for: from 93 pixels on, 4 * 93 / 3 reaches the full
  // 124 hits and the shortage would no longer occur.
  ASSERT_LT(small.width, 93);
  Rectified rs({small.width, small.height});
  rectify(small, &rs);
  ASSERT_EQ(rs.status, 0);
  ASSERT_GT(rs.count, 0);
  EXPECT_EQ(rs.side, 123);
  int wrong = 0;
  for (int v = 0; v < 21; ++v)
    for (int u = 0; u < 21; ++u)
      wrong += (rs.binary[(size_t)(11 + 5 * v) * rs.side + 11 + 5 * u] == 255) != v1.at(v, u);
  EXPECT_LE(wrong, 21 * 21 / 50);
  // Hits a slot can hold for this region, made even below: 4 * 87 / 3 = 116. The detector's slot
  // size still limits the count after the rectification has rewritten the clusters.
  const int32_t room = 4 * std::min(small.width, small.height) / 3;
  for (int k = 0; k < 3; ++k) EXPECT_EQ(rs.clusters.slot[k].point_count, room - room % 2);

  // Version 31 (141 modules at 4 px) is refused although it is found.
  const zrk_test::CodeMatrix v31 = qr_loc::qr_symbol("version thirty-one", 31);
  ASSERT_EQ(v31.cols, 141);
  // The region is 141 * 4 + 40 = 604 pixels a side, below the 750 limit, so the refusal comes from
  // the version and not from the image size.
  const zrk_test::GrayImage big = render(v31, 4, 0, 0.05, 20, &quad);
  Rectified r31({big.width, big.height});
  rectify(big, &r31);
  EXPECT_EQ(r31.status, 0);
  // Shows that detection succeeded, without which the count of 0 below would prove nothing about
  // the version limit.
  ASSERT_GE(r31.clusters.count, 3);
  EXPECT_EQ(r31.count, 0);

  // 751 pixels a side: count 0 whatever the clusters.
  std::vector<uint8_t> g(751 * 100, 200), b(751 * 100, 0);
  QrRectifyImages im{{b.data(), nullptr}, {g.data(), nullptr}, 751, 751, 100, 751 * 100};
  qr_loc::Clusters cl({751, 100});
  // Starts at 3 so that the 0 expected afterwards must have been written by the call.
  int32_t count = 3;
  int64_t bytes = 0;
  qr_rectify_mem_size({751, 100}, &bytes);
  std::vector<uint8_t> work((size_t)bytes);
  uint32_t word = 0;
  CodeRecgTraceWord trace{&word};
  QrRectifyResult res;
  EXPECT_EQ(qr_rectify_symbol(&im, 0, work.data(), &res, cl.slot, &count, &trace), 0);
  EXPECT_EQ(count, 0);
}

// The rectification's carving: in order, each buffer after an 8-byte gap and
// as long as the rectification writes, extents clamped to 750, the memory
// query's bytes exactly.
TEST(QrLocRectify, LayoutCarvesInOrderWithinTheQuery) {
  // One size below the clamp, one that is not square, so that swapped extents would show, and one
  // with both sides above 750.
  for (const Code2dSize s : {Code2dSize{64, 64}, Code2dSize{300, 120}, Code2dSize{900, 751}}) {
    // The two totals start at different values, so an output that is never written cannot pass as
    // equal.
    int64_t bytes = 0, total = -1;
    ASSERT_EQ(qr_rectify_mem_size(s, &bytes), 0);
    std::vector<uint8_t> mem((size_t)bytes);
    QrRectifyWork k{};
    qr_rectify_layout(s, mem.data(), &k, &total);
    EXPECT_EQ(total, bytes);
    // Each trace buffer needs 8 bytes for every step of half the perimeter sum: 300 x 120 gives 8
    // * 210 = 1680, and anything clamped to 750 x 750 gives 6000.
    const int64_t w = std::min(s.width, 750), h = std::min(s.height, 750), t = 8 * ((w + h) / 2);
    // The rows must stay in carving order, because each start is compared with the end of the row
    // before it.
    const struct {
      const void* p;
      int64_t need;
    } bufs[] = {{k.side_lists, 2048},  {k.canonical, 750 * 750}, {k.packed[0], w * h},
                {k.packed[1], w * h},  {k.traces[0], t},         {k.traces[1], t},
                {k.traces[2], t},      {k.traces[3], t},         {k.traces[4], t},
                {k.curve_matrix, 256}, {k.lsq_f[0], 192},        {k.lsq_f[1], 36},
                {k.lsq_f[2], 12},      {k.piv_f, 24},            {k.cubic, 8 * 170},
                {k.lsq_d[0], 8 * 130}, {k.lsq_d[1], 800},        {k.lsq_d[2], 80},
                {k.piv_d, 80},         {k.colsum, 8 * 750}};
    int64_t end = 0;
    for (const auto& b : bufs) {
      const int64_t at = (const uint8_t*)b.p - mem.data();
      EXPECT_EQ(at % 8, 0) << s.width << "x" << s.height;
      // With end at 0 the first buffer also needs its gap. If the side lists start at 8 they end
      // at 2056, and the canonical image may start at 2064 at the earliest.
      EXPECT_GE(at, end + 8) << s.width << "x" << s.height;
      end = at + b.need;
    }
    EXPECT_LE(end, bytes);
  }
}

TEST(QrLocRectify, ArgumentChecks) {
  std::vector<uint8_t> g(100 * 100), b(100 * 100);
  const QrRectifyImages ok{{b.data(), b.data()}, {g.data(), g.data()}, 100, 100, 100, 10000};
  QrRectifyImages no_bin = ok, no_second = ok, narrow = ok, neg = ok;
  no_bin.binary[0] = nullptr;
  no_second.grey[1] = nullptr;
  narrow.stride = 99;
  neg.height = -1;
  qr_loc::Clusters cl({100, 100});
  // Only the third cluster loses its hits, so the check has to look at all three slots to return
  // -21.
  QrFinderCluster no_hits[3] = {cl.slot[0], cl.slot[1], cl.slot[2]};
  no_hits[2].points = nullptr;
  // Sixteen bytes are enough because qr_rectify_check is given no size for the work memory; the
  // accepted row below passes with it.
  std::vector<uint8_t> work(16);
  QrRectifyResult res;
  int32_t count = 3;
  uint32_t word = 0;
  CodeRecgTraceWord trace{&word};
  struct Case {
    const QrRectifyImages* img;
    int32_t flag;
    void* work;
    QrRectifyResult* res;
    QrFinderCluster* cl;
    int32_t* count;
    CodeRecgTraceWord* trace;
    int32_t want;
  };
  // Each row spoils one argument of a valid call, so its code has a single cause: -21 for a null
  // pointer, -26 for a flag out of range, -27 for a negative extent, -28 for a stride below the
  // width. The two no_second rows show that the second image is required with flag 1 and ignored
  // with flag 0.
  const Case cases[] = {
      {nullptr, 0, work.data(), &res, cl.slot, &count, &trace, -21},
      {&no_bin, 0, work.data(), &res, cl.slot, &count, &trace, -21},
      {&ok, 0, nullptr, &res, cl.slot, &count, &trace, -21},
      {&ok, 0, work.data(), nullptr, cl.slot, &count, &trace, -21},
      {&ok, 0, work.data(), &res, nullptr, &count, &trace, -21},
      {&ok, 0, work.data(), &res, no_hits, &count, &trace, -21},
      {&ok, 0, work.data(), &res, cl.slot, nullptr, &trace, -21},
      {&ok, 0, work.data(), &res, cl.slot, &count, nullptr, -21},
      {&ok, 2, work.data(), &res, cl.slot, &count, &trace, -26},
      {&no_second, 1, work.data(), &res, cl.slot, &count, &trace, -21},
      {&no_second, 0, work.data(), &res, cl.slot, &count, &trace, 0},
      {&narrow, 0, work.data(), &res, cl.slot, &count, &trace, -28},
      {&neg, 0, work.data(), &res, cl.slot, &count, &trace, -27},
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(qr_rectify_check(c.img, c.flag, c.work, c.res, c.cl, c.count, c.trace), c.want)
        << i;
  }
  int64_t a = 0, b750 = 0;
  EXPECT_EQ(qr_rectify_mem_size({10, 10}, nullptr), -21);
  EXPECT_EQ(qr_rectify_mem_size({-1, 10}, &a), -27);
  ASSERT_EQ(qr_rectify_mem_size({2000, 900}, &a), 0);
  ASSERT_EQ(qr_rectify_mem_size({750, 750}, &b750), 0);
  EXPECT_EQ(a, b750);  // extents clamped to 750
}

namespace {

// Outcome of one find_blobs() call, with the same -99 start as Rectified. The trace word is stored
// here so that it outlives the helper and can be printed when a test fails.
struct BlobRun {
  int32_t status = -99, count = 0;
  uint32_t trace_word = 0;
  QrBlobResult result{};
  qr_loc::Clusters clusters;
  explicit BlobRun(Code2dSize s) : clusters(s) {}
};

// The fallback's inputs: the region binarised again, here with a window of at
// least six modules so that no finder centre comes out light, and its
// profiles scaled by m.
void find_blobs(const zrk_test::GrayImage& img, int32_t m, int32_t reference, BlobRun* out) {
  const Code2dSize s{img.width, img.height};
  qr_loc::Region r(img.pixels.data(), s.width, s.height);
  // Smallest power of two that covers six modules: m = 4 needs 24 pixels and gets exponent 5, a
  // window of 32. A module size of 0 has no usable logarithm, hence the fixed 5.
  const int32_t e = m > 0 ? (int32_t)std::ceil(std::log2(6.0 * m)) : 5;
  const int32_t logs[2] = {e, e};
  std::vector<uint8_t> colsum(8 * (size_t)s.width);
  // Overwrites the region's binary plane and must come before the profiles, which are built from
  // that plane.
  qr_binarize_fixed_offset(r.grey.data(), s.width, r.binary.data(), s.width, s, colsum.data(), 1,
                           logs);
  qr_loc::Profiles prof(s);
  std::vector<int32_t> labels(std::max(s.width, s.height));
  ASSERT_EQ(qr_profile_rows_cols_scaled(r.binary.data(), s.width, s, m, &prof.p, labels.data()),
            0);
  // Holds pointers into r and prof, so both must live until the search has returned.
  const QrBlobParams p{r.binary.data(), r.grey.data(), s.width, s.width, s.height,
                       qr_run_tables_of(&prof.p, 0), m, reference, 0,
                       {s.width / 2, s.height / 2}};
  QrImagePair pair = r.pair();
  int64_t bytes = 0;
  ASSERT_EQ(qr_find_blob_mem_size(s, &bytes), 0);
  std::vector<uint8_t> work((size_t)bytes);
  CodeRecgTraceWord trace{&out->trace_word};
  out->count = 0;
  out->status = qr_find_blob_clusters(&pair, &p, 0, work.data(), out->clusters.slot, &out->count,
                                      &out->result, &trace);
  // The search receives the bare slot array and a separate count, so the Clusters object has to be
  // told how many were found.
  out->clusters.count = out->count;
}

}  // namespace

TEST(QrLocBlob, FinderBlobsForModulesOfOneToTwentyPixels) {
  // Finders closer than 33 pixels are not a triple: small modules take larger versions.
  const zrk_test::CodeMatrix v1 = qr_loc::qr_symbol("blob", 1), v3 = qr_loc::qr_symbol("blob", 3);
  for (int px : {2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 14, 16, 20}) {
    // At 2 pixels the finder centres of version 1 are 14 modules or 28 pixels apart, under the
    // limit of 33; version 3 has 22 modules between them, which makes 44.
    const zrk_test::CodeMatrix& m = px <= 3 ? v3 : v1;
    const int margin = std::max(4 * px, 24);
    zrk_test::CodeQuad quad;
    const zrk_test::GrayImage img = render(m, px, 0, 0, margin, &quad);
    BlobRun b({img.width, img.height});
    // A reference below 8 is refused: 1020 (none) instead.
    find_blobs(img, px, 4 * px >= 8 ? 4 * px : 1020, &b);
    ASSERT_EQ(b.status, 0) << px;
    EXPECT_GE(b.count, 3) << "module " << px << " trace " << b.trace_word;
    // The slots past the count hold no result, so the comparisons below would be meaningless; the
    // failure is already recorded.
    if (b.count < 3) continue;
    for (const auto& t : qr_loc::finder_centres(quad, m.cols)) {
      int32_t which = -1;
      // Allows half a module, but no less than 1.5 pixels, which matters at 2 pixels per module,
      // where half a module is just 1.
      EXPECT_LT(qr_loc::nearest(b.clusters, 3, t.first, t.second, &which),
                std::max(px / 2.0, 1.5))
          << "module " << px << " at " << t.first << "," << t.second << " got "
          << b.clusters.slot[which].x / 4.0 << "," << b.clusters.slot[which].y / 4.0;
    }
    EXPECT_EQ(b.result.polarity, 0) << px;
    EXPECT_EQ(b.result.centre[0].x, b.clusters.slot[0].x);
  }
}

TEST(QrLocBlob, LimitsAndChecks) {
  const zrk_test::CodeMatrix m = qr_loc::qr_symbol("blob", 1);
  zrk_test::CodeQuad quad;
  const zrk_test::GrayImage img = render(m, 4, 0, 0, 30, &quad);
  struct Case {
    int32_t module, reference;
    bool searched;
  };
  // The same 4-pixel rendering serves every row, so the parameters decide. Module sizes 0 and 21
  // and references 7 and 81 lie just outside their ranges, and 1020 means no reference. A refused
  // search is no error: the status stays 0 and the count falls short of 3.
  for (const Case& c : {Case{4, 16, true}, Case{4, 1020, true}, Case{21, 84, false},
                        Case{4, 81, false}, Case{0, 16, false}, Case{4, 7, false}}) {
    BlobRun b({img.width, img.height});
    find_blobs(img, c.module, c.reference, &b);
    EXPECT_EQ(b.status, 0);
    EXPECT_EQ(b.count >= 3, c.searched) << c.module << " " << c.reference;
  }
  // Argument checks.
  const Code2dSize s{img.width, img.height};
  qr_loc::Region r(img.pixels.data(), s.width, s.height);
  qr_loc::Profiles prof(s);
  const QrBlobParams ok{r.binary.data(), r.grey.data(), s.width, s.width, s.height,
                        qr_run_tables_of(&prof.p, 0), 4, 16, 0, {10, 10}};
  QrBlobParams no_bin = ok, narrow = ok, outside = ok, neg = ok, no_runs = ok;
  no_bin.binary = nullptr;
  narrow.stride = s.width - 1;
  // The first column past the right edge: a centre must be at most width - 1.
  outside.centre = {s.width, 3};
  neg.height = -2;
  no_runs.profiles.col_runs = nullptr;
  QrImagePair pair = r.pair();
  qr_loc::Clusters cl(s);
  std::vector<uint8_t> work(16);
  int32_t count = 0;
  QrBlobResult res;
  uint32_t word = 0;
  CodeRecgTraceWord trace{&word};
  struct Check {
    const QrImagePair* img;
    const QrBlobParams* p;
    int32_t mode;
    QrFinderCluster* cl;
    CodeRecgTraceWord* trace;
    int32_t want;
  };
  // As in the rectification's table, one argument differs per row and the codes have the same
  // meanings. Mode 3 is refused while mode 2 in the last row passes, and a centre outside the
  // image shares -26 with the bad mode.
  const Check checks[] = {{nullptr, &ok, 0, cl.slot, &trace, -21},
                          {&pair, nullptr, 0, cl.slot, &trace, -21},
                          {&pair, &no_bin, 0, cl.slot, &trace, -21},
                          {&pair, &no_runs, 0, cl.slot, &trace, -21},
                          {&pair, &ok, 0, nullptr, &trace, -21},
                          {&pair, &ok, 0, cl.slot, nullptr, -21},
                          {&pair, &narrow, 0, cl.slot, &trace, -28},
                          {&pair, &neg, 0, cl.slot, &trace, -27},
                          {&pair, &ok, 3, cl.slot, &trace, -26},
                          {&pair, &outside, 0, cl.slot, &trace, -26},
                          {&pair, &ok, 2, cl.slot, &trace, 0}};
  for (size_t i = 0; i < sizeof(checks) / sizeof(checks[0]); ++i) {
    const Check& c = checks[i];
    EXPECT_EQ(qr_find_blob_check(c.img, c.p, c.mode, work.data(), c.cl, &count, &res, c.trace),
              c.want)
        << i;
  }
  int64_t bytes = 0, capped = 0;
  EXPECT_EQ(qr_find_blob_mem_size(s, nullptr), -21);
  EXPECT_EQ(qr_find_blob_mem_size({-1, 4}, &bytes), -27);
  ASSERT_EQ(qr_find_blob_mem_size({5000, 3000}, &bytes), 0);
  ASSERT_EQ(qr_find_blob_mem_size({1000, 1000}, &capped), 0);
  // Equal sizes show that the query has stopped growing by 1000 x 1000; they don't fix the exact
  // extent at which it stops.
  EXPECT_EQ(bytes, capped);
}
