// The retry cascade and its helpers: finder-edge sampling, timing lines and levels, the
// corner search and refinement on exact resampled views, and the six retry routines on
// renderings.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <random>
#include <string>
#include <vector>

#include "codereader/qr/qr_corners.h"
#include "codereader/qr/qr_decode_modules.h"
#include "codereader/qr/qr_finder_edges.h"
#include "codereader/qr/qr_layout.h"
#include "codereader/qr/qr_retry.h"
#include "codereader/qr/qr_tables.h"
#include "codereader/qr/tests/qr_test_ref.h"
#include "testkit/codegen_render.h"

namespace {

// Scratch memory for decoding. The layout runs twice: with no memory it reports the size needed,
// then it places the blocks inside mem. The blocks point into that vector, so it must not be
// resized or the object copied for use elsewhere.
struct Work {
  std::vector<uint8_t> mem;
  QrDecodeWork w{};
  // The limit must cover the largest version a test handles; the tests below pass 10 for version 8
  // and 6 for version 6.
  explicit Work(int limit) {
    uint64_t size = 0;
    EXPECT_EQ(qr_layout_decode(limit, &size, &w, nullptr), 0);
    mem.resize(size);
    EXPECT_EQ(qr_layout_decode(limit, &size, &w, mem.data()), 0);
  }
};

// Log and antilog tables of GF(256) with the QR polynomial. The exp table has 511 entries, so the
// sum of two logs, at most 254 + 254 = 508, can index it without a reduction. The table struct
// points into this object, so pass it by reference.
struct Field {
  uint8_t log[256];
  uint8_t exp[511];
  QrGfTables f{log, exp, 0};
  Field() { gf256_build_tables(&f, kGf256PolyQr); }
};

// The symbol drawn at 5 pixels per module with a one-module border: 1 dark in `binary`,
// 20 / 230 in `grey`.
struct View {
  int side = 0;
  std::vector<uint8_t> binary, grey;
};

// Pixel p belongs to module p / 5 - 1, because of the one-module border. Module k covers pixels 5
// + 5k to 9 + 5k and its centre is 7 + 5k, the truth value used throughout these tests. Version 1
// has 21 modules and a side of 115.
View exact_view(const qr_ref::Symbol& s) {
  View v;
  v.side = 5 * (s.n + 2);
  v.binary.assign(static_cast<size_t>(v.side * v.side), 0);
  v.grey.assign(v.binary.size(), 230);
  for (int y = 5; y < v.side - 5; ++y)
    for (int x = 5; x < v.side - 5; ++x)
      if (s.dark[static_cast<size_t>((y / 5 - 1) * s.n + x / 5 - 1)]) {
        v.binary[static_cast<size_t>(y * v.side + x)] = 1;
        v.grey[static_cast<size_t>(y * v.side + x)] = 20;
      }
  return v;
}

// Sampling grid with the symbol's true version and format. Both format words get the same value,
// so reading either one gives the same answer. function_mask points into the mask vector, which
// has to live as long as the grid is used.
struct Grid {
  std::vector<uint32_t> mask;
  QrSamplingGrid g{};
  Grid(const qr_ref::Symbol& s, int format) {
    mask = qr_ref::to_bits(qr_ref::iso_function_modules(s.version), s.n);
    g.function_mask = mask.data();
    g.version = s.version;
    g.format_a = g.format_b = format;
    g.regions = 1;
  }
};

// Turns a table of sampled modules into text, using a block plan built from the grid's version and
// format. A failure yields a marker that no test text equals, so callers need just one comparison.
std::string decode_a(const Grid& grid, const int32_t* m, Work& work, Field& field) {
  QrBlockPlan plan{};
  qr_block_plan(grid.g.version, grid.g.format_a, &plan);
  std::vector<uint8_t> text(4096);
  QrDecodedText t{text.data(), 0};
  int32_t status = -1;
  qr_decode_modules_a(&plan, &grid.g, m, &work.w, &field.f, &t, &status, nullptr);
  return status == 0 ? std::string(reinterpret_cast<char*>(text.data()), static_cast<size_t>(t.length))
                     : std::string("<failed>");
}

}  // namespace

// On an undistorted view the finder-edge sampler must place every row and column close to its
// module centre, and both of its module tables must decode to the text.
TEST(QrFinderEdges, ExactViewGivesTheRingEdgesAndDecodes) {
  Work work(10);
  Field field;
  for (int v : {1, 3, 8}) {
    const std::string text = "edges v" + std::to_string(v);
    const qr_ref::Symbol s = qr_ref::encode({{QR_MODE_8, text}}, v, QR_ECLEVEL_M);
    const View view = exact_view(s);
    Grid grid(s, qr_ref::format_word(s));
    for (int with_reference = 0; with_reference < 2; ++with_reference) {
      // The bottom-right alignment centre, module (n - 7, n - 7), when the version has one.
      const int c = 7 + 5 * (s.n - 7);
      // The final pair is the alignment centre, with 0, 0 standing for none. Version 1 has no
      // alignment pattern, so its second pass repeats the first. For version 3, with 29 modules,
      // the centre is 7 + 5 * 22 = 117.
      QrResampledImage res{view.grey.data(), view.side, view.side, view.side, s.n, s.n, 5,
                           {with_reference && v > 1 ? c : 0, with_reference && v > 1 ? c : 0}};
      // The sampler's two results go to neighbouring blocks of the shared work memory, so they
      // must be decoded before the next call overwrites them.
      int32_t* centre = reinterpret_cast<int32_t*>(work.w.block[kQrWorkModules]);
      int32_t* majority = reinterpret_cast<int32_t*>(work.w.block[kQrWorkModules + 1]);
      qr_sample_finder_edges(&res, view.binary.data(), v, centre, majority, &work.w, nullptr);
      const QrCoordTables t = qr_work_coord_tables(&work.w);
      // The first six values are the exact centres 7 + 5k. The seventh is 36, one less than the
      // centre 37, and is pinned as the sampler produces it.
      const int left[7] = {7, 12, 17, 22, 27, 32, 36};
      for (int k = 0; k < 7; ++k) {
        EXPECT_EQ(t.left_y[k], left[k]) << "v " << v << " k " << k;
        EXPECT_EQ(t.top_x[k], left[k]) << "v " << v << " k " << k;
      }
      for (int k = 0; k < s.n; ++k) {
        const int truth = 7 + 5 * k;
        EXPECT_NEAR(t.top_x[k], truth, 1) << "v " << v << " k " << k;
        EXPECT_NEAR(t.left_y[k], truth, 1) << "v " << v << " k " << k;
        // The far right and bottom sides get one pixel more tolerance than the top and left ones.
        EXPECT_NEAR(t.right_y[k], truth, 2) << "v " << v << " k " << k;
        EXPECT_NEAR(t.bottom_x[k], truth, 2) << "v " << v << " k " << k;
      }
      EXPECT_EQ(decode_a(grid, centre, work, field), text);
      EXPECT_EQ(decode_a(grid, majority, work, field), text);
    }
  }
}

TEST(QrFinderEdges, BandEdgesAndNominalReplacement) {
  const qr_ref::Symbol s = qr_ref::encode({{QR_MODE_8, "bands"}}, 1, QR_ECLEVEL_L);
  View view = exact_view(s);
  QrResampledImage res{view.grey.data(), view.side, view.side, view.side, s.n, s.n, 5, {0, 0}};
  std::vector<int32_t> integral(static_cast<size_t>(view.side * view.side));
  qr_corner_integrals(&res, view.binary.data(), integral.data(), nullptr);
  int32_t pair[2];
  // Starts at pixel (22, 12), in the light ring between the finder's outer ring and its core. That
  // ring row is module 1, pixels 10 to 14, so the pair holds the last dark pixel before it and its
  // last light one: 9 and 14. Searching up from row 32 finds module 5 in the same way, 29 and 34.
  qr_find_band_down(integral.data(), view.side, view.side, 22, 12, pair);
  EXPECT_EQ(pair[0], 9);
  EXPECT_EQ(pair[1], 14);
  qr_find_band_up(integral.data(), view.side, view.side, 22, 32, pair);
  EXPECT_EQ(pair[0], 29);
  EXPECT_EQ(pair[1], 34);
  qr_find_band_right(integral.data(), view.side, view.side, 12, 22, pair);
  EXPECT_EQ(pair[0], 9);
  EXPECT_EQ(pair[1], 14);
  // An all-dark corner has no band: the nominal pair.
  std::vector<uint8_t> dark(view.binary.size(), 1);
  qr_corner_integrals(&res, dark.data(), integral.data(), nullptr);
  qr_find_band_left(integral.data(), view.side, view.side, 32, 22, pair);
  // The nominal pair is 30 and 34, whereas a measured band there would begin at 29, so this value
  // shows that the replacement was used.
  EXPECT_EQ(pair[0], 30);
  EXPECT_EQ(pair[1], 34);
  // The lower ring row of the top-left finder moved up: 10 pixels from the upper ring is
  // accepted, 9 replaces both rings by their nominal values.
  Work work(1);
  struct Shift {
    int shift;
    int left[7];
  };
  // The light row at module 5 moves up by 5 or 6 pixels. The upper band ends at 14 and the lower
  // one then starts after 24 or 23, giving distances of 10 and 9. The first is kept and squeezes
  // the centres together; the second yields the nominal centres 8 + 5k, ending at 37.
  const Shift shifts[] = {{-5, {7, 12, 16, 19, 23, 27, 31}}, {-6, {8, 13, 18, 23, 28, 33, 37}}};
  for (const Shift& sh : shifts) {
    View v2 = exact_view(s);
    for (int x = 10; x < 35; ++x) {
      // Paints the old light row dark over the ring's inner width, so that the shifted row drawn
      // next is the lower light band. The grey plane keeps its original finder.
      for (int y = 30; y < 35; ++y) v2.binary[static_cast<size_t>(y * v2.side + x)] = 1;
      for (int y = 30 + sh.shift; y < 35 + sh.shift; ++y) v2.binary[static_cast<size_t>(y * v2.side + x)] = 0;
    }
    QrResampledImage r2{v2.grey.data(), v2.side, v2.side, v2.side, s.n, s.n, 5, {0, 0}};
    int32_t* centre = reinterpret_cast<int32_t*>(work.w.block[kQrWorkModules]);
    int32_t* majority = reinterpret_cast<int32_t*>(work.w.block[kQrWorkModules + 1]);
    qr_sample_finder_edges(&r2, v2.binary.data(), 1, centre, majority, &work.w, nullptr);
    const QrCoordTables t = qr_work_coord_tables(&work.w);
    for (int k = 0; k < 7; ++k) EXPECT_EQ(t.left_y[k], sh.left[k]) << "shift " << sh.shift << " k " << k;
    // Every entry stays inside the image less its outer line.
    for (int k = 0; k < s.n; ++k) {
      for (int32_t e : {t.left_y[k], t.right_y[k], t.top_x[k], t.bottom_x[k]}) {
        EXPECT_GE(e, 1);
        EXPECT_LE(e, v2.side - 2);
      }
    }
  }
}

// Drives the timing tracer through its three methods in turn by spoiling the inputs one after
// another, and expects the same module centres from each.
TEST(QrTimingLine, FallsBackWhenTheTransitionsDoNotCount) {
  const int v = 2;
  const qr_ref::Symbol s = qr_ref::encode({{QR_MODE_8, "timing"}}, v, QR_ECLEVEL_L);
  const View exact = exact_view(s);
  std::vector<int32_t> table(static_cast<size_t>(s.n)), scratch(2000);
  // Both ends lie on the timing row: module 6 at 37 and module n - 7 at 97 for the 25 modules of
  // version 2.
  const Code2dPoint start{37, 37}, end{7 + 5 * (s.n - 7), 37};
  struct Case {
    const char* what;
    bool extra_transition;
    bool flat_grey;
  };
  const Case cases[] = {{"transitions", false, false},
                        {"grey extrema", true, false},
                        {"even spacing", true, true}};
  for (const Case& c : cases) {
    View view = exact;
    // Columns 51 and 52 lie inside module 9, which is light. Rows 34 to 40 reach one pixel beyond
    // the timing row on both sides, so a scan line shifted slightly still meets the speck and
    // counts too many transitions.
    if (c.extra_transition)  // a dark speck inside a light timing module, at every offset
      for (int y = 34; y <= 40; ++y)
        for (int x = 51; x <= 52; ++x) view.binary[static_cast<size_t>(y * view.side + x)] = 1;
    // A constant grey has no extrema either, which leaves even spacing between the two ends.
    if (c.flat_grey) std::fill(view.grey.begin(), view.grey.end(), 128);
    QrResampledImage res{view.grey.data(), view.side, view.side, view.side, s.n, s.n, 5, {0, 0}};
    // The table is shared by all cases, so old centres must be wiped or they could pass for new
    // ones. The same value proves below that the end modules 6 and n - 7 are not written.
    std::fill(table.begin(), table.end(), -100);
    qr_trace_timing_line(&res, view.binary.data(), v, start, end, table.data(), scratch.data(),
                         nullptr);
    for (int k = 7; k <= s.n - 8; ++k) EXPECT_NEAR(table[static_cast<size_t>(k)], 7 + 5 * k, 1) << c.what << " k " << k;
    EXPECT_EQ(table[6], -100) << c.what;
    EXPECT_EQ(table[static_cast<size_t>(s.n - 7)], -100) << c.what;
  }
}

// The timing pattern supplies the dark and light levels, so the routine can separate modules only
// when the pattern's dark modules really are darker.
TEST(QrTimingLevels, SeparateOnlyWhenDarkIsDarker) {
  const qr_ref::Symbol s = qr_ref::encode({{QR_MODE_8, "levels"}}, 3, QR_ECLEVEL_L);
  View view = exact_view(s);
  std::vector<int32_t> c(static_cast<size_t>(s.n * s.n)), lo(c.size()), hi(c.size());
  QrResampledImage res{view.grey.data(), view.side, view.side, view.side, s.n, s.n, 5, {0, 0}};
  int32_t status = 5;
  qr_sample_timing_levels(&res, 3, s.n, c.data(), lo.data(), hi.data(), &status, nullptr);
  EXPECT_EQ(status, 0);
  for (size_t i = 0; i < c.size(); ++i) ASSERT_EQ(c[i], s.dark[i]);
  // Inverting turns 20 into 235 and 230 into 25, so dark modules become the brighter ones. The
  // status must then change from 0 to -1.
  for (uint8_t& p : view.grey) p = static_cast<uint8_t>(255 - p);
  qr_sample_timing_levels(&res, 3, s.n, c.data(), lo.data(), hi.data(), &status, nullptr);
  EXPECT_EQ(status, -1);
}

TEST(QrCorners, BottomRightSearchAndRefinement) {
  // Version 1: a 125 x 125 view; a bright symbol whose outer corner pixel is (114, 114).
  const int side = 125;
  std::vector<uint8_t> img(side * side, 0);
  std::vector<int32_t> integral(90 * 90);
  // The square spans 105 pixels, 21 modules of 5, starting at 10. The search reports a point 3
  // pixels inside its outer corner: 114 - 3 = 111.
  for (int y = 10; y <= 114; ++y)
    for (int x = 10; x <= 114; ++x) img[static_cast<size_t>(y * side + x)] = 255;
  Code2dPoint found{};
  qr_find_br_corner(img.data(), side, &found, integral.data());
  EXPECT_EQ(found.x, 111);
  EXPECT_EQ(found.y, 111);
  // A symbol darker than its surroundings scores nothing.
  for (uint8_t& p : img) p = static_cast<uint8_t>(255 - p);
  qr_find_br_corner(img.data(), side, &found, integral.data());
  // When nothing scores, the search still writes its result, and (-3, -3) lies outside the image,
  // so a caller can recognise it.
  EXPECT_EQ(found.x, -3);
  EXPECT_EQ(found.y, -3);

  // Corners two pixels inside their modules move back onto the symbol's edges; a corner
  // placed more than a pitch away is left alone.
  const qr_ref::Symbol s = qr_ref::encode({{QR_MODE_8, "corners"}}, 2, QR_ECLEVEL_L);
  const View view = exact_view(s);
  std::vector<uint8_t> bin(view.binary.size());
  // The refinement gets a 0 / 255 plane in place of the grey one, with dark modules at 255.
  for (size_t i = 0; i < bin.size(); ++i) bin[i] = view.binary[i] ? 255 : 0;
  QrResampledImage res{bin.data(), view.side, view.side, view.side, s.n, s.n, 5, {0, 0}};
  // Centre of the last module: 135 - 8 = 127, which equals 7 + 5 * 24 for 25 modules.
  const int e = view.side - 8;
  const Code2dPoint truth[4] = {{7, 7}, {e, 7}, {7, e}, {e, e}};
  // Three corners are 2 pixels off, within the pitch of 5. The fourth is 14 pixels off in both
  // directions and must come back unchanged with flag 0.
  const Code2dPoint in[4] = {{9, 9}, {e - 2, 9}, {9, e - 2}, {e - 14, e - 14}};
  Code2dPoint out[4];
  int32_t flags[4];
  std::vector<int32_t> scratch(4 * view.side * view.side);
  qr_refine_corners(&res, in, out, flags, scratch.data(), nullptr);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(flags[k], 1) << k;
    EXPECT_NEAR(out[k].x, truth[k].x, 1) << k;
    EXPECT_NEAR(out[k].y, truth[k].y, 1) << k;
  }
  EXPECT_EQ(flags[3], 0);
  EXPECT_EQ(out[3].x, in[3].x);
  EXPECT_EQ(out[3].y, in[3].y);
}

// The six retry routines on renderings, including a strong lighting ramp that defeats the
// global timing threshold; each reads the exact text.
TEST(QrRetry, EveryRoutineReadsRenderings) {
  using Fn = void (*)(const QrRetryImage*, const QrSamplingGrid*, QrGfTables*, QrRetryOutput*,
                      int32_t, int32_t*, QrDecodeWork*, CodeRecgTraceWord*);
  // One row per retry routine. last_trace is the final trace word expected on success, so a
  // routine that reads the text but ends at a different trace point still fails.
  struct Routine {
    const char* name;
    Fn fn;
    bool transposed;  // reading B only
    int32_t fit_mode;
    uint32_t last_trace;
  };
  const Routine routines[] = {
      {"a", qr_retry_resampled_a, false, 0, 142516}, {"c", qr_retry_resampled_c, false, 1, 142832},
      {"plain", qr_retry_resampled, true, 0, 142712}, {"e", qr_retry_resampled_e, true, 1, 142930},
      {"b", qr_retry_resampled_b, false, 0, 142616}, {"d", qr_retry_resampled_d, true, 1, 143050},
  };
  struct Look {
    double angle, keystone, blur, noise, lighting;
  };
  const Look looks[] = {{0, 0, 0, 0, 0}, {17, 0.1, 0.8, 6, 0}, {0, 0, 0, 0, 0.8}, {9, 0, 1.0, 4, 0.7}};
  Work work(6);
  Field field;
  // Each scene draws its noise seed from this generator in loop order, so inserting a look or a
  // version changes the noise of all scenes after it.
  std::mt19937 rng(3);
  for (const Look& look : looks)
    for (int v : {2, 6}) {
      const std::string text = "retry routine v" + std::to_string(v);
      const qr_ref::Symbol s = qr_ref::encode({{QR_MODE_8, text}}, v, QR_ECLEVEL_L);
      zrk_test::PlacedSymbol placed;
      placed.matrix.rows = placed.matrix.cols = s.n;
      placed.matrix.dark = s.dark;
      const double px = 4.5, side = s.n * px;
      // Leaves room for rotation and keystone. Version 2 at 4.5 px has side 112.5, so the image is
      // 168 + 30 = 198 pixels wide and the symbol starts at 42.75.
      const int size = static_cast<int>(side * 1.5) + 30;
      placed.quad = zrk_test::codegen_quad(placed.matrix, (size - side) / 2, (size - side) / 2, px,
                                           look.angle, look.keystone);
      zrk_test::CodeScene scene;
      scene.width = scene.height = size;
      scene.blur = look.blur;
      scene.noise = look.noise;
      scene.lighting = look.lighting;
      scene.seed = rng();
      scene.symbols.push_back(placed);
      const zrk_test::GrayImage img = zrk_test::codegen_render(scene);
      // The outer corners run around the symbol, ending at the bottom left, to match the quad's
      // order. The retry corners below go top left, top right, bottom left, bottom right, so the
      // two lists must not be mixed.
      const cv::Point2f mod[4] = {{0.f, 0.f}, {float(s.n), 0.f}, {float(s.n), float(s.n)}, {0.f, float(s.n)}};
      cv::Point2f quad[4];
      for (int k = 0; k < 4; ++k) quad[k] = {float(placed.quad.x[k]), float(placed.quad.y[k])};
      const cv::Mat h = cv::getPerspectiveTransform(mod, quad);
      // Retry corners are the centres of the corner modules, half a module inside the outline, not
      // the outline itself.
      const double e = s.n - 0.5, centres[4][2] = {{0.5, 0.5}, {e, 0.5}, {0.5, e}, {e, e}};
      Code2dPoint corners[4];
      for (int k = 0; k < 4; ++k) {
        const cv::Mat p = h * (cv::Mat_<double>(3, 1) << centres[k][0], centres[k][1], 1);
        // Dividing by the third coordinate is needed under keystone. Rounding to whole pixels
        // moves each coordinate by up to half a pixel, which the routines have to tolerate.
        corners[k] = {static_cast<int32_t>(std::lround(p.at<double>(0) / p.at<double>(2))),
                      static_cast<int32_t>(std::lround(p.at<double>(1) / p.at<double>(2)))};
      }
      Grid grid(s, qr_ref::format_word(s));
      for (const Routine& r : routines) {
        // Each routine gets its own copy, so the swap for one cannot reach the next.
        Code2dPoint c[4] = {corners[0], corners[1], corners[2], corners[3]};
        // Exchanging top right and bottom left mirrors the symbol about its main diagonal, for the
        // routines that read it transposed.
        if (r.transposed) std::swap(c[1], c[2]);
        QrRetryImage retry{img.pixels.data(), size, size, size, c, 0, {0, 0}, 0};
        std::vector<uint8_t> buf(4096);
        int32_t length = -1;
        QrRetryOutput out{};
        out.text = buf.data();
        out.length = &length;
        int32_t status = 9;
        uint32_t word = 0;
        CodeRecgTraceWord trace{&word};
        r.fn(&retry, &grid.g, &field.f, &out, r.fit_mode, &status, &work.w, &trace);
        EXPECT_EQ(status, 0) << r.name << " v" << v << " look " << (&look - looks);
        // A length left at -1 would turn into a huge size, so negative values are taken as empty
        // and the comparison fails normally.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buf.data()), static_cast<size_t>(length < 0 ? 0 : length)), text)
            << r.name << " v" << v << " look " << (&look - looks);
        EXPECT_EQ(word, r.last_trace);
      }
    }
}

// A flat image holds nothing to read. The routine must report failure and length 0 and leave the
// text buffer alone; what happens to the output corners depends on the small flag.
TEST(QrRetry, FailureLeavesCornersUnlessTheSymbolIsSmall) {
  const qr_ref::Symbol s = qr_ref::encode({{QR_MODE_8, "nothing here"}}, 2, QR_ECLEVEL_L);
  Grid grid(s, qr_ref::format_word(s));
  Work work(2);
  Field field;
  const int size = 160;
  std::vector<uint8_t> flat(size * size, 128);
  Code2dPoint c[4] = {{20, 20}, {130, 20}, {20, 130}, {130, 130}};
  for (int small = 0; small < 2; ++small) {
    QrRetryImage retry{flat.data(), size, size, size, c, small, {0, 0}, 0};
    std::vector<uint8_t> text(64, 0xAB);
    int32_t length = -1;
    QrRetryOutput out{};
    // Marker values that a real result would not hold: corners at -7 and flags at 9 reveal whether
    // the routine wrote to them.
    for (auto& p : out.corners) p = {-7, -7};
    for (auto& f : out.flags) f = 9;
    out.text = text.data();
    out.length = &length;
    int32_t status = 9;
    qr_retry_resampled_a(&retry, &grid.g, &field.f, &out, 0, &status, &work.w, nullptr);
    EXPECT_EQ(status, -1);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(text[0], 0xAB);
    for (int k = 0; k < 4; ++k) {
      // For a small symbol the corners are handed back even on failure. A flag of 0 promises the
      // input corner unchanged, while 1 leaves the position open here. Otherwise the markers must
      // still be in place.
      if (small) {
        EXPECT_TRUE(out.flags[k] == 0 || out.flags[k] == 1);
        if (out.flags[k] == 0) {
          EXPECT_EQ(out.corners[k].x, c[k].x);
          EXPECT_EQ(out.corners[k].y, c[k].y);
        }
      } else {
        EXPECT_EQ(out.flags[k], 9);
        EXPECT_EQ(out.corners[k].x, -7);
      }
    }
  }
}

// Timing patterns washed out to one grey: the timing levels refuse, and every routine reads
// the symbol from its binarised image instead.
TEST(QrRetry, WashedOutTimingFallsThroughToTheBinarisedMethods) {
  Work work(4);
  Field field;
  for (int v : {1, 4}) {
    const std::string text = "washed v" + std::to_string(v);
    const qr_ref::Symbol s = qr_ref::encode({{QR_MODE_8, text}}, v, QR_ECLEVEL_L);
    View view = exact_view(s);
    // Covers row 6 and column 6 from module 6 to n - 8, up to the edge of the far finders: modules
    // 6 to 13 for version 1. The value 125 is midway between 20 and 230, so it favours neither
    // level.
    for (int k = 6; k <= s.n - 8; ++k)
      for (int d = 0; d < 5; ++d)
        for (int e = 0; e < 5; ++e) {
          view.grey[static_cast<size_t>((35 + d) * view.side + 5 + 5 * k + e)] = 125;
          view.grey[static_cast<size_t>((5 + 5 * k + e) * view.side + 35 + d)] = 125;
        }
    QrResampledImage res{view.grey.data(), view.side, view.side, view.side, s.n, s.n, 5, {0, 0}};
    std::vector<int32_t> c(static_cast<size_t>(s.n * s.n)), lo(c.size()), hi(c.size());
    int32_t status = 5;
    qr_sample_timing_levels(&res, v, s.n, c.data(), lo.data(), hi.data(), &status, nullptr);
    // Confirms the precondition: if the levels were still accepted, the routines could succeed
    // that way and the test would not reach the binarised methods.
    ASSERT_EQ(status, -1);
    Grid grid(s, qr_ref::format_word(s));
    const int e = view.side - 8;
    using Fn = void (*)(const QrRetryImage*, const QrSamplingGrid*, QrGfTables*, QrRetryOutput*,
                        int32_t, int32_t*, QrDecodeWork*, CodeRecgTraceWord*);
    // Here routine d gets the corners unswapped, and the last field of the retry image is 1. The
    // renderings test swaps them for d and passes 0, so the two set-ups are not interchangeable.
    const Fn fns[] = {qr_retry_resampled_a, qr_retry_resampled_c, qr_retry_resampled_b,
                      qr_retry_resampled_d};
    for (Fn fn : fns) {
      // Rebuilt for every routine, since the retry image passes a pointer to this array and not a
      // copy.
      Code2dPoint corners[4] = {{7, 7}, {e, 7}, {7, e}, {e, e}};
      QrRetryImage retry{view.grey.data(), view.side, view.side, view.side, corners, 0, {0, 0}, 1};
      std::vector<uint8_t> buf(256);
      int32_t length = -1;
      QrRetryOutput out{};
      out.text = buf.data();
      out.length = &length;
      fn(&retry, &grid.g, &field.f, &out, 0, &status, &work.w, nullptr);
      EXPECT_EQ(status, 0) << "v " << v;
      EXPECT_EQ(std::string(reinterpret_cast<char*>(buf.data()), static_cast<size_t>(length < 0 ? 0 : length)), text);
    }
  }
}
