// The sampling grid: mask and alignment positions against the standard's layout, and the
// cells of a perspective rendering placing every module.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <vector>

#include "codereader/qr/qr_sampling_grid.h"
#include "codereader/qr/qr_map.h"
#include "codereader/qr/tests/qr_test_ref.h"

namespace {

// Owns the storage that the grid points into: build_on stores the addresses of cells and mask in
// grid, so a copy of a Built would still point at the original's vectors, and resizing one after
// the build would leave the grid dangling.
struct Built {
  // 36 is the largest case, 6 by 6 regions: version 40 has 7 alignment positions along a side,
  // hence 6 gaps between them.
  std::vector<QrRegionTransform> cells = std::vector<QrRegionTransform>(36);
  std::vector<uint32_t> mask;
  QrSamplingGrid grid{};
  QrGridBuildWork work{};
  std::vector<uint8_t> scratch;
};

// Renders the symbol onto the quad (pixels) and builds its grid from the true centres.
void build_on(const qr_ref::Symbol& s, const cv::Point2f quad[4], int side, Built* b,
              std::vector<uint8_t>* img, cv::Mat* H) {
  const int n = s.n;
  const cv::Point2f unit[4] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  *H = cv::getPerspectiveTransform(unit, quad);
  // Rendering goes backwards, from each pixel to the unit square, so that the tilted symbol has no
  // holes.
  const cv::Mat inv = H->inv();
  img->assign(static_cast<size_t>(side * side), 0);
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) {
      const double px = x + 0.5, py = y + 0.5;
      const double W = inv.at<double>(2, 0) * px + inv.at<double>(2, 1) * py + inv.at<double>(2, 2);
      const double u = (inv.at<double>(0, 0) * px + inv.at<double>(0, 1) * py + inv.at<double>(0, 2)) / W;
      const double v = (inv.at<double>(1, 0) * px + inv.at<double>(1, 1) * py + inv.at<double>(1, 2)) / W;
      // Floor, not a plain cast: u * n = -0.3 lies outside the symbol and must give -1, which the
      // range check drops; a cast would give 0 and smear the first column into the margin.
      const int c = static_cast<int>(std::floor(u * n)), r = static_cast<int>(std::floor(v * n));
      if (c >= 0 && c < n && r >= 0 && r < n && s.dark[static_cast<size_t>(r * n + c)])
        (*img)[static_cast<size_t>(y * side + x)] = 1;
    }
  // Centre of module (c, r) in quarter pixels, the unit of the build input. For version 1 on the
  // upright quad from 20 to 180, c = 3 gives u = 3.5 / 21, x = 46.67 pixels and a stored value of
  // 187.
  auto centre = [&](double c, double r) {
    const double u = (c + 0.5) / n, v = (r + 0.5) / n;
    const double W = H->at<double>(2, 0) * u + H->at<double>(2, 1) * v + H->at<double>(2, 2);
    return Code2dPoint{
        static_cast<int32_t>(std::lround(4 * (H->at<double>(0, 0) * u + H->at<double>(0, 1) * v + H->at<double>(0, 2)) / W)),
        static_cast<int32_t>(std::lround(4 * (H->at<double>(1, 0) * u + H->at<double>(1, 1) * v + H->at<double>(1, 2)) / W))};
  };
  // One bit per module, each row padded to whole 32-bit words: 21 modules take 1 word a row, 177
  // take 6.
  b->mask.assign(static_cast<size_t>(((n + 31) / 32) * n), 0);
  b->grid.cells[0] = b->cells.data();
  b->grid.function_mask = b->mask.data();
  // Sized before its address goes to the layout, because a later resize could move the block.
  b->scratch.resize(static_cast<size_t>(qr_align_work_size(side, side)));
  qr_align_layout(&b->work.align, b->scratch.data(), side, side);
  QrGridBuildInput in{};
  in.plane = {img->data(), side, side, side};
  in.version = s.version;
  // A finder is 7 modules wide, so its middle is module 3 from the near edge and n - 4 from the
  // far one (17 for n = 21).
  in.ul = centre(3, 3);
  in.ur = centre(n - 4, 3);
  in.dl = centre(3, n - 4);
  // These are centres of the four corner modules, half a module inside the quad's own corners, in
  // the quad's row order: upper pair, then lower pair.
  in.corner[0] = centre(0, 0);
  in.corner[1] = centre(n - 1, 0);
  in.corner[2] = centre(0, n - 1);
  in.corner[3] = centre(n - 1, n - 1);
  qr_build_mapping(&in, &b->grid, &b->work, nullptr);
}

TEST(QrDecSamplingGrid, MaskAndAlignmentPositionsMatchTheStandardForAllVersions) {
  for (int v = 1; v <= 40; ++v) {
    const qr_ref::Symbol s = qr_ref::encode({{QR_MODE_8, "m"}}, v, QR_ECLEVEL_L);
    ASSERT_EQ(s.version, v);
    int32_t ap[7];
    const int32_t na = qr_alignment_positions(v, ap);
    const std::vector<int> want = qr_ref::alignment_positions(v);
    if (v == 1) {
      // Version 1 has no alignment patterns, but two positions still come back, so that the grid
      // has one region covering the whole symbol.
      EXPECT_EQ(na, 2);
    } else {
      ASSERT_EQ(static_cast<size_t>(na), want.size()) << v;
      for (int32_t i = 0; i < na; ++i) EXPECT_EQ(ap[i], want[static_cast<size_t>(i)]) << v;
    }
    Built b;
    std::vector<uint8_t> img;
    cv::Mat H;
    // Keeps at least 4 pixels per module inside the 20-pixel margins: version 40 gets 4 * 177 + 40
    // = 748.
    const int side = std::max(200, 4 * s.n + 40);
    const cv::Point2f quad[4] = {{20, 20}, {side - 20.f, 20}, {20, side - 20.f}, {side - 20.f, side - 20.f}};
    build_on(s, quad, side, &b, &img, &H);
    EXPECT_EQ(b.mask, qr_ref::to_bits(qr_ref::iso_function_modules(v), s.n)) << v;
    // Regions lie between neighbouring positions, with the outer ones stretched to the symbol's
    // edge. Version 7 has positions 6, 22 and 38, so 2 regions, ending at 22 and 45.
    EXPECT_EQ(b.grid.regions, na - 1);
    EXPECT_EQ(b.grid.ends[b.grid.regions - 1], s.n);
    for (int32_t k = 0; k + 1 < b.grid.regions; ++k) EXPECT_EQ(b.grid.ends[k], ap[k + 1]);
  }
}

TEST(QrDecSamplingGrid, CellsPlaceEveryModuleOnPerspectiveRenderings) {
  for (int v : {1, 2, 7, 13, 22, 40}) {
    const qr_ref::Symbol s = qr_ref::encode({{QR_MODE_8, "g"}}, v, QR_ECLEVEL_Q);
    const int side = 800;
    // Mild perspective: the centre pattern of versions 7 to 13 is placed at the midpoint of
    // the UR and DL centres, which strong perspective moves off the pattern.
    const cv::Point2f quad[4] = {{40, 30}, {760, 50}, {30, 750}, {750, 770}};
    Built b;
    std::vector<uint8_t> img;
    cv::Mat H;
    build_on(s, quad, side, &b, &img, &H);
    const int n = s.n;
    // The quad's sides are about 720 pixels long, so dividing by 700 overstates the errors by some
    // 3 percent, on the strict side.
    const double module_px = 700.0 / n;
    int worst_module = 0, total = 0, loose = 0;
    double worst = 0;
    for (int i = 0; i < b.grid.regions; ++i)
      for (int j = 0; j < b.grid.regions; ++j) {
        // Ends are exclusive, and each region starts where the previous one ended, so every module
        // is visited once.
        const int v0 = i == 0 ? 0 : b.grid.ends[i - 1], v1 = b.grid.ends[i];
        const int u0 = j == 0 ? 0 : b.grid.ends[j - 1], u1 = b.grid.ends[j];
        for (int vv = v0; vv < v1; ++vv)
          for (int uu = u0; uu < u1; ++uu) {
            if (s.function[static_cast<size_t>(vv * n + uu)]) continue;  // never sampled
            int32_t x = 0, y = 0;
            // The cell takes whole module indices and returns the module's centre in quarter
            // pixels; the truth below therefore adds the half module itself, and x and y are
            // divided by 4.
            qr_transform_point(&b.grid.cells[i][j], uu, vv, &x, &y);
            const double u = (uu + 0.5) / n, w = (vv + 0.5) / n;
            const double W = H.at<double>(2, 0) * u + H.at<double>(2, 1) * w + H.at<double>(2, 2);
            const double tx = (H.at<double>(0, 0) * u + H.at<double>(0, 1) * w + H.at<double>(0, 2)) / W;
            const double ty = (H.at<double>(1, 0) * u + H.at<double>(1, 1) * w + H.at<double>(1, 2)) / W;
            const double e = std::hypot(x / 4.0 - tx, y / 4.0 - ty) / module_px;
            ++total;
            // Loose modules may make up at most one in 200 of those counted, so 5 in 1000.
            if (e > 0.35) ++loose;
            if (e > worst) {
              worst = e;
              // Column and row packed for the failure message: 45012 is column 45, row 12. Rows
              // stay below 177, so the two cannot overlap.
              worst_module = uu * 1000 + vv;
            }
          }
      }
    // Nearly every data module lands well inside its own cell; the outermost rows, reached by
    // extrapolating past the last alignment row, stay inside theirs.
    EXPECT_LE(loose * 200, total) << v;
    EXPECT_LT(worst, 0.55) << v << " at " << worst_module;
  }
}

}  // namespace

#include "codereader/qr/qr_decode_symbol.h"

namespace {

// Takes the grids one step further, through the symbol decoder, so that mask, region ends and
// cells must work together and not just match their references.
TEST(QrDecSamplingGrid, BuiltGridsDecodeToTheText) {
  uint8_t log[256], exp[511];
  QrGfTables field{log, exp, 0};
  gf256_build_tables(&field, kGf256PolyQr);
  uint64_t size = 0;
  // Sized for version 40 once and reused for the smaller versions in the loop.
  ASSERT_EQ(qr_decode_work_size(40, &size), 0);
  std::vector<uint8_t> work(size);
  // More than the 7089 digits that the largest symbol can hold.
  std::vector<uint8_t> text(8192);
  const QRecLevel levels[] = {QR_ECLEVEL_L, QR_ECLEVEL_M, QR_ECLEVEL_Q, QR_ECLEVEL_H};
  const cv::Point2f quad[4] = {{40, 30}, {760, 50}, {30, 750}, {750, 770}};
  for (int v : {1, 2, 6, 7, 13, 22, 31, 40})
    for (QRecLevel level : levels) {
      // The text differs for each version and level, so a result left in the shared buffer by an
      // earlier round cannot pass for the current one.
      const std::string want = "g" + std::to_string(v) + std::to_string(level);
      const qr_ref::Symbol s = qr_ref::encode({{QR_MODE_8, want}}, v, level);
      ASSERT_EQ(s.version, v);
      Built b;
      std::vector<uint8_t> img;
      cv::Mat H;
      build_on(s, quad, 800, &b, &img, &H);
      // The decoder also needs the version and format word, which are set by hand here; both
      // format copies carry the same word.
      b.grid.version = v;
      b.grid.format_a = b.grid.format_b = qr_ref::format_word(s);
      // A featureless grey plane: the retries cannot read it, so the text comes from the grid.
      const std::vector<uint8_t> grey(img.size(), 128);
      Code2dPoint outline[4], second[4];
      for (int k = 0; k < 4; ++k)
        outline[k] = second[k] = {static_cast<int32_t>(quad[k].x), static_cast<int32_t>(quad[k].y)};
      const QrDecodeImage region{{img.data(), grey.data(), img.data(), grey.data()}, 800, 800, 800, 0};
      const QrDecodeOptions opt{0, 0, 40, 0, {outline, second}, {0, 0}};
      // A starting value that cannot be a real length: if the decoder left it untouched, the
      // comparison below would see an empty text and fail.
      int32_t count = -5;
      uint32_t word = 0;
      CodeRecgTraceWord trace{&word};
      ASSERT_EQ(qr_decode_symbol(&region, &opt, &b.grid, &field, text.data(), &count, work.data(), &trace), 0);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(text.data()), static_cast<size_t>(count < 0 ? 0 : count)), want)
          << v << " " << level;
    }
}

}  // namespace
