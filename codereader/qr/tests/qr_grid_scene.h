// Perspective renderings for the grid builders: a 0 / 255 plane, the truth's module
// centres in quarter pixels, and finder centres with edge points on their outer rings.
#pragma once

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "codereader/qr/qr_decode_symbol.h"
#include "codereader/qr/qr_finder_types.h"
#include "codereader/qr/qr_grid_family1.h"
#include "codereader/qr/qr_grid_types.h"
#include "codereader/qr/tests/qr_test_ref.h"

namespace qr_scene {

// A rendered symbol with its ground truth. Each finder centre points into the edge vector of the
// same index, so a copied Scene still refers to the vectors of the one it was copied from.
struct Scene {
  int side = 0;
  int n = 0;
  std::vector<uint8_t> plane;  // 255 dark
  cv::Mat H;                   // unit square to pixels
  std::vector<QrEdgePoint> edges[3];
  QrFinderCenter finders[3]{};  // UL, UR, DL
  double module_px = 0;

  // Module-space point (module units, centre of module c at c + 0.5) to quarter pixels.
  Code2dPoint at(double c, double r) const {
    const double u = c / n, v = r / n;
    // The homogeneous divisor; without it a tilted quad would put the inner modules in the wrong
    // place.
    const double W = H.at<double>(2, 0) * u + H.at<double>(2, 1) * v + H.at<double>(2, 2);
    const double x = (H.at<double>(0, 0) * u + H.at<double>(0, 1) * v + H.at<double>(0, 2)) / W;
    const double y = (H.at<double>(1, 0) * u + H.at<double>(1, 1) * v + H.at<double>(1, 2)) / W;
    return {static_cast<int32_t>(std::lround(4 * x)), static_cast<int32_t>(std::lround(4 * y))};
  }
  Code2dPoint corner_px(int k) const {
    // Bit 0 of k picks the right column and bit 1 the bottom row, so 0 to 3 are UL, UR, DL and DR.
    // The point is the centre of the corner module, not the symbol's outer corner.
    const Code2dPoint q = at(k & 1 ? n - 0.5 : 0.5, k & 2 ? n - 0.5 : 0.5);
    return {q.x >> 2, q.y >> 2};
  }
};

// jitter: largest centre offset in modules; seed picks the offsets.
inline void render(Scene* out, const qr_ref::Symbol& s, const cv::Point2f quad[4], int side,
                   double jitter, uint32_t seed) {
  Scene& sc = *out;
  sc.side = side;
  sc.n = s.n;
  const cv::Point2f unit[4] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  sc.H = cv::getPerspectiveTransform(unit, quad);
  const cv::Mat inv = sc.H.inv();
  sc.plane.assign(static_cast<size_t>(side * side), 0);
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) {
      const double px = x + 0.5, py = y + 0.5;
      const double W = inv.at<double>(2, 0) * px + inv.at<double>(2, 1) * py + inv.at<double>(2, 2);
      const double u = (inv.at<double>(0, 0) * px + inv.at<double>(0, 1) * py + inv.at<double>(0, 2)) / W;
      const double v = (inv.at<double>(1, 0) * px + inv.at<double>(1, 1) * py + inv.at<double>(1, 2)) / W;
      const int c = static_cast<int>(std::floor(u * s.n)), r = static_cast<int>(std::floor(v * s.n));
      if (c >= 0 && c < s.n && r >= 0 && r < s.n && s.dark[static_cast<size_t>(r * s.n + c)])
        sc.plane[static_cast<size_t>(y * side + x)] = 255;
    }
  // Measured along the top edge only, so on a tilted quad it is the mean module size of that side.
  sc.module_px = std::hypot(quad[1].x - quad[0].x, quad[1].y - quad[0].y) / s.n;
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> off(-jitter, jitter);
  const double cx[3] = {3.5, s.n - 3.5, 3.5}, cy[3] = {3.5, 3.5, s.n - 3.5};
  for (int f = 0; f < 3; ++f) {
    // Edge points along the middle of the outer ring, corners left out.
    for (int side4 = 0; side4 < 4; ++side4)
      for (double t = -2.5; t <= 2.5; t += 0.5) {
        // Sides 0 to 3 are left, right, top and bottom. Three modules from the centre is the
        // middle of the outer ring, and t takes 11 steps of 0.5, which makes 44 points per finder.
        const double c = side4 < 2 ? cx[f] + (side4 == 0 ? -3 : 3) : cx[f] + t;
        const double r = side4 < 2 ? cy[f] + t : cy[f] + (side4 == 2 ? -3 : 3);
        const Code2dPoint q = sc.at(c, r);
        sc.edges[f].push_back({q.x, q.y, 0, 0, side4});
      }
    const Code2dPoint c = sc.at(cx[f] + off(rng), cy[f] + off(rng));
    // Taken only after the last push_back, since growth of the vector would leave data() pointing
    // at freed memory.
    sc.finders[f] = {c.x, c.y, sc.edges[f].data(), static_cast<int32_t>(sc.edges[f].size()), 0};
  }
}

// Field tables for the decoder. Logarithms reach 254, so the sum of two is at most 508 and stays
// inside the 511 powers without a reduction. `f` points at the arrays of this very object.
struct Gf {
  uint8_t log[256], exp[511];
  QrGfTables f{log, exp, 0};
  Gf() { gf256_build_tables(&f, kGf256PolyQr); }
};

// Everything one locate call needs, sized for the region.
struct Locator {
  // The members hold pointers to one another, so a Locator has to stay where it was built.
  uint32_t results[256], memory[256];
  QrRandomState rng{};
  std::vector<QrRegionTransform> cells = std::vector<QrRegionTransform>(36);
  // Six words are 192 bits, enough for the 177 modules across a version 40 symbol, times 177 rows.
  std::vector<uint32_t> mask = std::vector<uint32_t>(6 * 177);
  QrSamplingGrid grid{};
  Code2dPoint corners[4]{}, corners_fit[4]{}, fit[5]{};
  QrLocateOutput out{corners, corners_fit, fit};
  std::vector<uint8_t> work;
  uint32_t word = 0;
  CodeRecgTraceWord trace{&word};

  explicit Locator(int side) {
    // Every cell pointer of the grid starts at the same 36-entry buffer.
    for (auto& c : grid.cells) c = cells.data();
    grid.function_mask = mask.data();
    int64_t bytes = 0;
    qr_get_mem_size_b({side, side}, &bytes, nullptr, nullptr);
    work.resize(static_cast<size_t>(bytes));
    qr_isaac_init(&rng, results, memory);
  }
};

inline std::string decode(const qr_scene::Scene& sc, const QrSamplingGrid& grid, const Code2dPoint* corners) {
  // Built on the first call and shared by later ones.
  static Gf gf;
  uint64_t size = 0;
  qr_decode_work_size(40, &size);
  // The longest QR text, 7089 digits in version 40, fits the 8192 bytes.
  std::vector<uint8_t> work(size), text(8192);
  // A flat mid-grey plane stands beside the binary one, so it carries no module information.
  const std::vector<uint8_t> grey(sc.plane.size(), 128);
  Code2dPoint outline[4], second[4];
  for (int k = 0; k < 4; ++k) outline[k] = second[k] = corners[k];
  const QrDecodeImage region{{sc.plane.data(), grey.data(), sc.plane.data(), grey.data()},
                             sc.side, sc.side, sc.side, 0};
  const QrDecodeOptions opt{0, 0, 40, 0, {outline, second}, {0, 0}};
  int32_t count = 0;
  uint32_t word = 0;
  CodeRecgTraceWord trace{&word};
  // The decoder takes a mutable grid while the caller's is const. The copy is shallow: cells and
  // function mask are still the caller's buffers.
  QrSamplingGrid g = grid;
  if (qr_decode_symbol(&region, &opt, &g, &gf.f, text.data(), &count, work.data(), &trace) != 0)
    return "<status>";
  return std::string(reinterpret_cast<const char*>(text.data()), static_cast<size_t>(count < 0 ? 0 : count));
}

}  // namespace qr_scene
