// The three grid builders on random images, triples and seeds: statuses only, nothing
// read or written outside the sized buffers (run under the sanitizers).
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "codereader/qr/qr_finder_types.h"
#include "codereader/qr/qr_grid_family2.h"
#include "codereader/qr/qr_grid_family3.h"
#include "codereader/qr/qr_grid_triple.h"

namespace {

// Runs the grid builders on inputs that mostly hold no readable symbol and checks return codes and
// statuses, not geometry. The first test feeds noise images, random centres, edge points and seeds
// to all three; the second gives rendered symbols with displaced finders to the first two.
// Arguments stay within what the checks accept, so a return of 0 is expected throughout and
// failure may show only in the status. The first test allocates its work blocks at exactly the
// reported size, which lets a sanitizer notice a step past the end.
TEST(QrDecGridRobust, RandomInputsGiveStatusesOnly) {
  std::mt19937 r(12345);
  auto below = [&](uint32_t n) { return static_cast<int32_t>(r() % n); };
  for (int iter = 0; iter < 60; ++iter) {
    const int32_t w = 64 + below(400), h = 64 + below(400), stride = w + below(4);
    std::vector<uint8_t> img(static_cast<size_t>(stride) * h);
    const int32_t density = below(16);
    // Density 0 gives an all-zero image; the highest, 15, sets about 15 of 16 pixels.
    for (auto& p : img) p = below(16) < density ? 255 : 0;
    std::vector<QrEdgePoint> pts[3];
    QrFinderCenter f[3];
    for (int k = 0; k < 3; ++k) {
      const int32_t n = 1 + below(60);
      // Edge points run from -2w to 6w - 1 in quarter pixels while the image covers 0 to 4w - 1,
      // so they may lie up to half an image width outside on either side, and likewise in height.
      for (int32_t i = 0; i < n; ++i)
        pts[k].push_back({below(8 * w) - 2 * w, below(8 * h) - 2 * h, 0, 0, 0});
      // The centre itself stays inside the image, as one outside is an argument error. The data
      // pointer is taken after the last push_back, since growth could move the points.
      f[k] = {below(4 * w), below(4 * h), pts[k].data(), n, 0};
    }
    uint32_t res[256], mem[256];
    QrRandomState rng{};
    qr_isaac_init(&rng, res, mem);
    std::vector<QrRegionTransform> cells(36);
    std::vector<uint32_t> mask(6 * 177);
    QrSamplingGrid grid{};
    for (auto& c : grid.cells) c = cells.data();
    grid.function_mask = mask.data();
    int64_t bytes = 0;
    // One block of this size serves both the first and the second builder below.
    ASSERT_EQ(qr_get_mem_size_b({w, h}, &bytes, nullptr, nullptr), 0);
    std::vector<uint8_t> work(static_cast<size_t>(bytes));
    uint32_t word = 0;
    CodeRecgTraceWord trace{&word};
    Code2dPoint c1[4], c2[4], c3[5], given[4];
    for (auto& g : given) g = {below(w), below(h)};
    const QrLocateOutput out{c1, c2, c3};
    const int32_t mode = below(3);
    const QrLocateImage li{img.data(), img.data(), stride, stride, mode, w, h};
    const QrLocateRequest req{below(2), 1 + below(40), given};
    grid.status = 0;
    EXPECT_EQ(qr_locate_grid(&li, &req, f, &rng, &grid, &out, work.data(), bytes, &trace), 0);
    EXPECT_TRUE(grid.status == 0 || grid.status == -1);
    // The random state is set up again so that the second builder does not continue from the draws
    // of the first.
    qr_isaac_init(&rng, res, mem);
    const QrLocateImageB lb{img.data(), stride, w, h, mode};
    const QrLocateOutputB ob{c1, c2};
    EXPECT_EQ(qr_locate_grid_b(&lb, f, &rng, &grid, &ob, work.data(), bytes, &trace), 0);
    int64_t bc = 0;
    ASSERT_EQ(qr_get_mem_size_c({w, h}, nullptr, nullptr, &bc), 0);
    std::vector<uint8_t> wc(static_cast<size_t>(bc)), binary(img.size());
    Code2dPoint inset[7], corners[4];
    const QrLocateOutputC oc{inset, binary.data(), corners};
    // The count of given points stays between 0 and 3, although the array holds four.
    const QrSeedRequest sr{below(80), below(w), below(h), below(4), given};
    EXPECT_EQ(qr_locate_grid_c(&lb, &sr, &grid, &oc, wc.data(), bc, &trace), 0);
  }
}

}  // namespace

#include "codereader/qr/tests/qr_grid_scene.h"

namespace {

TEST(QrDecGridRobust, BadlyPlacedFindersOnRenderingsGiveStatusesOnly) {
  // Centres up to four modules off and edge lists cut short: the fits and walks may fail,
  // never run outside their buffers.
  const cv::Point2f quad[4] = {{30, 20}, {420, 40}, {20, 400}, {410, 420}};
  for (int v : {1, 3, 6, 9, 17, 25}) {
    const qr_ref::Symbol s = qr_ref::encode({{QR_MODE_8, "robust"}}, v, QR_ECLEVEL_L);
    for (uint32_t seed = 0; seed < 6; ++seed) {
      qr_scene::Scene sc;
      qr_scene::render(&sc, s, quad, 440, 4.0, seed);
      // The remainder plus 1 lies between 1 and the list's full length, so a list is cut short but
      // never empty, which would be an argument error. Seed 0 leaves the first finder a single
      // point.
      for (int k = 0; k < 3; ++k) sc.finders[k].count = 1 + static_cast<int32_t>((seed * 7 + k) % sc.edges[k].size());
      qr_scene::Locator loc(440);
      // The same plane serves as both image inputs of the first builder.
      const QrLocateImage img{sc.plane.data(), sc.plane.data(), 440, 440, 2, 440, 440};
      const Code2dPoint none[4] = {};
      const QrLocateRequest req{0, 0, none};
      loc.grid.status = 0;
      EXPECT_EQ(qr_locate_grid(&img, &req, sc.finders, &loc.rng, &loc.grid, &loc.out,
                               loc.work.data(), static_cast<int64_t>(loc.work.size()), &loc.trace), 0);
      EXPECT_TRUE(loc.grid.status == 0 || loc.grid.status == -1);
      qr_isaac_init(&loc.rng, loc.results, loc.memory);
      const QrLocateImageB ib{sc.plane.data(), 440, 440, 440, 2};
      Code2dPoint c[4], fit[4];
      const QrLocateOutputB ob{c, fit};
      EXPECT_EQ(qr_locate_grid_b(&ib, sc.finders, &loc.rng, &loc.grid, &ob, loc.work.data(),
                                 static_cast<int64_t>(loc.work.size()), &loc.trace), 0);
    }
  }
}

}  // namespace
